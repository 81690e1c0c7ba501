#pragma once
// The shell's tests build their processors from this definition: the same five
// parameters as the product, a fake engine, and flags a test may change before
// it constructs a processor.
#include "FakeEngine.h"
#include "QvShell/PluginDefinition.h"

namespace qv::test
{

struct ShellSetup
{
    std::vector<ParamSpec> params;
    juce::String bypassId = "bypass";
    bool engineBypass = true;
    bool hasSidechain = false;
    bool wantsMidi = false;
    bool isSynth = false;
    bool isMidiEffect = false;
    int latency = 0;
};

ShellSetup& shellSetup();

// Back to the product-like set-up.
void resetShellSetup();

ParamSpec makeSpec (const char* id, const char* name, int type, float min, float max, float def,
                    const char* unit = "", int unitKind = ParamSpec::Auto);

// The five parameters this product exposes.
std::vector<ParamSpec> productLikeParams();

} // namespace qv::test
