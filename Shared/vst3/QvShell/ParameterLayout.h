#pragma once
// The host parameters made from the definition's exposed parameter records:
// one framework parameter per record, with the plug-in's own value ranges for
// frequencies and times and its own value texts for continuous parameters.
#include "QvShell/PluginDefinition.h"
#include "QvShell/ValueText.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace qv
{

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout (const PluginDefinition& definition);

// The range functions of a continuous parameter. Frequencies, and times that
// start above 0, map logarithmically; times from 0 or below map by square law.
float convertFrom0to1 (const ParamSpec& spec, float proportion);
float convertTo0to1 (const ParamSpec& spec, float value);
float snapToLegalValue (const ParamSpec& spec, float value);

} // namespace qv
