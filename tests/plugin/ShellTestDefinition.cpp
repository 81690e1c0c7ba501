/*
 * Keeps one shared, mutable set-up for the shell's tests and turns it into a plugin definition. A
 * test edits the object behind shellSetup() first, because pluginDefinition() takes the flags and
 * parameters as they stand when it is called. Resetting between tests keeps one test's edits out
 * of the next.
 */
#include "ShellTestDefinition.h"

namespace qv::test
{

ShellSetup& shellSetup()
{
    static ShellSetup setup { productLikeParams() };
    return setup;
}

void resetShellSetup()
{
    // Assigns into the same object, so references already taken stay valid; flags and latency fall
    // back to their member defaults.
    shellSetup() = ShellSetup { productLikeParams() };
}

ParamSpec makeSpec (const char* id, const char* name, int type, float min, float max, float def,
                    const char* unit, int unitKind)
{
    ParamSpec s;
    s.id = id;
    s.name = juce::String::fromUTF8 (name);
    s.type = type;
    s.min = min;
    s.max = max;
    s.def = def;
    s.unit = unit;
    s.unitKind = unitKind;
    return s;
}

std::vector<ParamSpec> productLikeParams()
{
    return { makeSpec ("drive", "Drive", ParamSpec::Float, 0.0f, 36.0f, 10.0f, "dB", ParamSpec::Decibels),
             makeSpec ("tone", "Tone", ParamSpec::Float, -100.0f, 100.0f, 0.0f, "%", ParamSpec::Plain),
             makeSpec ("mix", "Mix", ParamSpec::Float, 0.0f, 100.0f, 100.0f, "%", ParamSpec::Plain),
             makeSpec ("out", "Output", ParamSpec::Float, -24.0f, 24.0f, 0.0f, "dB", ParamSpec::Decibels),
             makeSpec ("bypass", "Bypass", ParamSpec::Bool, 0.0f, 1.0f, 0.0f) };
}

} // namespace qv::test

namespace qv
{

PluginDefinition pluginDefinition()
{
    const auto& s = test::shellSetup();
    PluginDefinition d;
    d.width = 900;
    d.height = 560;
    d.params = s.params;
    d.bypassId = s.bypassId;
    d.engineBypass = s.engineBypass;
    d.hasSidechain = s.hasSidechain;
    d.wantsMidi = s.wantsMidi;
    d.isSynth = s.isSynth;
    d.isMidiEffect = s.isMidiEffect;
    // Reads the set-up when an engine is created, so a latency changed after the definition was
    // built still reaches it.
    d.createEngine = []
    {
        auto e = std::make_unique<test::FakeEngine>();
        e->latencyValue = test::shellSetup().latency;
        e->numValues = (int) test::shellSetup().params.size();
        return std::unique_ptr<Engine> (std::move (e));
    };
    return d;
}

} // namespace qv
