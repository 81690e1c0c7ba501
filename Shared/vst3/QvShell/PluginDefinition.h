#pragma once
// The record that makes the generic shell one product: editor design size,
// the parameters the host sees, which of them is the host's bypass, the
// behaviour switches, the page files and the engine factory.
//
// The product supplies qv::pluginDefinition(); the shell processor calls it
// while it is being constructed.
#include "QvFx/Engine.h"

#include <functional>
#include <memory>
#include <vector>

namespace qv
{

struct PluginDefinition
{
    int width = 0;
    int height = 0;
    std::vector<ParamSpec> params;
    juce::String bypassId;
    bool engineBypass = false;
    bool hasSidechain = false;
    bool wantsMidi = false;
    bool isSynth = false;
    bool isMidiEffect = false;

    // The resource table; these four travel together.
    const char* const* resourceNames = nullptr;
    int resourceCount = 0;
    const char* (*getNamedResource) (const char* resourceName, int& size) = nullptr;
    const char* (*getNamedResourceOriginalFilename) (const char* resourceName) = nullptr;

    std::function<std::unique_ptr<Engine>()> createEngine;
};

// Built fresh on every call; defined by the product.
PluginDefinition pluginDefinition();

} // namespace qv
