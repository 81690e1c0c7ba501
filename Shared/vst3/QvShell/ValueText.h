#pragma once
// Texts of parameter values in both directions, the reading of numbers from
// typed and stored texts, and the repair of names that arrived as UTF-8 bytes
// read one byte per character. Needs only the framework's core and audio
// basics (for the parameter record), so the fuzz build can take it alone.
#include "QvFx/Engine.h"

#include <algorithm>

namespace qv
{

// v within [lo, hi]; a NaN gives hi.
inline float limit (float v, float lo, float hi) noexcept
{
    return v < lo ? lo : std::min (hi, v);
}

// The number at the start of a text, read as the framework reads it
// (`juce::String::getDoubleValue`) but without its integer overflow on long
// exponents: an exponent too large for a double gives infinity or 0 with the
// number's sign. Stored texts may begin with "nan" or "inf", as the framework
// writes them; typed texts must begin with a number (optional sign, digits
// with one point, optional exponent) and read 0 otherwise.
enum class NumberWords
{
    accepted,
    refused
};

double readNumber (const juce::String& text, NumberWords words) noexcept;

// Whether the framework's own reader takes this text without overflowing;
// when it does, it gives exactly what readNumber gives.
bool frameworkReadsSafely (const juce::String& text) noexcept;

// The value text without its unit (the unit reaches the host as the label).
juce::String stringFromValue (const ParamSpec& spec, float value);

// Typed text to a value within the record's range; "k" multiplies by 1000, and
// seconds and milliseconds convert into a parameter kept in the other unit.
// A text that does not start with a number counts as 0.
float valueFromString (const ParamSpec& spec, const juce::String& text);

// Text that arrived as UTF-8 bytes read one byte per character becomes the
// characters those bytes encode; anything else, Latin-1 text among it, comes
// back unchanged.
juce::String repairUtf8 (const juce::String& text);

} // namespace qv
