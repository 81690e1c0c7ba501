#pragma once
// The live picture the saturation engine hands to the page: heat, auto gain
// and the last 256 samples of the untouched and the processed left channel.
// The audio thread publishes it under a try-once lock word; the report takes
// it on the message thread (see sat::Engine).
#include <juce_core/juce_core.h>

namespace sat
{

inline constexpr int scopeLength = 256;

struct ScopeSnapshot
{
    float heat = 0.0f;     // dB
    float autoGain = 0.0f; // linear
    float pos = 0.0f;      // ring write position: the index of the oldest sample
    float in[scopeLength] {};
    float out[scopeLength] {};
};

// The 256 values of a ring, in storage order, as an array of doubles for the
// page. Allocates: message thread only.
juce::var scopeArray (const float* values);

} // namespace sat
