#pragma once
// This product's definition: the five parameters the host sees, the flags,
// the page files and the engine (the saturation engine behind the edition
// adapter), and the framework's plug-in entry point.
#include "QvShell/PluginDefinition.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace qv
{

// A copy of entry index of the list, shown under another name.
ParamSpec exposedSpec (const std::vector<ParamSpec>& specs, int index, const char* name);

// The engine factory: a fresh saturation engine behind this edition's map.
std::unique_ptr<Engine> createVeskEngine();

} // namespace qv

// The framework's wrappers create the processor through this.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
