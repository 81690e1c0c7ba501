/*
 * Describes the product to the shell: five parameters copied from the saturation engine's list,
 * the editor's size, the resource table and the engine factory. The order of d.params has to agree
 * with the targets in veskParamMap, which sends host value 0 to drive, 1 to tone and so on, so the
 * two lists must change together.
 */
#include "Plugin.h"

#include "BinaryData.h"
#include "QvShell/ShellProcessor.h"
#include "QvShell/VeskEngine.h"
#include "VeskParamMap.h"
#include "dsp/ParameterList.h"
#include "dsp/SatEngine.h"

namespace qv
{

ParamSpec exposedSpec (const std::vector<ParamSpec>& specs, int index, const char* name)
{
    auto spec = specs[(size_t) index];
    // Only the name changes; the id stays the engine's own, which is why bypassId can be written
    // out below.
    spec.name = name;
    return spec;
}

std::unique_ptr<Engine> createVeskEngine()
{
    auto map = veskParamMap();
    auto inner = std::make_unique<sat::Engine>();
    return std::make_unique<VeskEngine> (std::move (map), std::move (inner));
}

PluginDefinition pluginDefinition()
{
    PluginDefinition d;
    d.width = 900;
    d.height = 560;
    d.bypassId = "bypass";

    const auto specs = sat::paramSpecs();
    d.params = { exposedSpec (specs, sat::param::drive, "Drive"),
                 exposedSpec (specs, sat::param::tone, "Tone"),
                 exposedSpec (specs, sat::param::mix, "Mix"),
                 exposedSpec (specs, sat::param::out, "Output"),
                 exposedSpec (specs, sat::param::bypass, "Bypass") };

    d.engineBypass = true;
    d.hasSidechain = false;
    d.wantsMidi = false;
    d.isSynth = false;
    d.isMidiEffect = false;

    d.resourceNames = BinaryData::namedResourceList;
    d.resourceCount = BinaryData::namedResourceListSize;
    d.getNamedResource = BinaryData::getNamedResource;
    d.getNamedResourceOriginalFilename = BinaryData::getNamedResourceOriginalFilename;

    d.createEngine = createVeskEngine;
    return d;
}

} // namespace qv

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new qv::ShellProcessor();
}
