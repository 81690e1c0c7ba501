/*
 * Boxes one scope ring for the page, reserving storage once so adding never regrows it.
 */
#include "dsp/ScopeSnapshot.h"

namespace sat
{

juce::var scopeArray (const float* values)
{
    juce::Array<juce::var> list;
    list.ensureStorageAllocated (scopeLength);
    for (int i = 0; i < scopeLength; ++i)
        list.add (juce::var ((double) values[i]));
    return juce::var (list);
}

} // namespace sat
