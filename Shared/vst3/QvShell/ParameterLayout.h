#pragma once
// The host parameters made from the definition's exposed parameter records:
// one framework parameter per record, with the plug-in's own value ranges for
// frequencies and times and its own value texts for continuous parameters.
#include "QvShell/PluginDefinition.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace qv
{

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout (const PluginDefinition& definition);

// Text that arrived as UTF-8 bytes read one byte per character becomes the
// characters those bytes encode; anything else comes back unchanged.
juce::String repairUtf8 (const juce::String& text);

// The range functions of a continuous parameter. Frequencies, and times that
// start above 0, map logarithmically; times from 0 or below map by square law.
float convertFrom0to1 (const ParamSpec& spec, float proportion);
float convertTo0to1 (const ParamSpec& spec, float value);
float snapToLegalValue (const ParamSpec& spec, float value);

// The value text without its unit (the unit reaches the host as the label).
juce::String stringFromValue (const ParamSpec& spec, float value);

// Typed text to a value within the record's range; "k" multiplies by 1000, and
// seconds and milliseconds convert into a parameter kept in the other unit.
float valueFromString (const ParamSpec& spec, const juce::String& text);

} // namespace qv
