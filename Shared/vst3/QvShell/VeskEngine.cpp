/*
 * Turns the value array a caller passes into a full one through the map before the inner engine
 * sees it, and forwards calls without values as they come, except that MIDI stops here. process
 * and idle each reuse an array of their own, so the audio and message threads never write the same
 * one.
 */
#include "QvShell/VeskEngine.h"

namespace qv
{

// The scratch sizes read the member map, which is declared before both arrays and so is already
// built.
VeskEngine::VeskEngine (ParamMap m, std::unique_ptr<Engine> e)
    : map (std::move (m)),
      inner (std::move (e)),
      processScratch (map.defaults.size(), 0.0f),
      idleScratch (map.defaults.size(), 0.0f)
{
}

VeskEngine::~VeskEngine() = default;

void VeskEngine::prepare (double sampleRate, int maxBlockSize, int numChannels)
{
    inner->prepare (sampleRate, maxBlockSize, numChannels);
}

void VeskEngine::process (juce::AudioBuffer<float>& buffer, const float* values, const HostInfo& host)
{
    map.apply (values, processScratch.data());
    inner->process (buffer, processScratch.data(), host);
}

double VeskEngine::tailSeconds (const float* values)
{
    // A fresh array for each call keeps this independent of the scratch that process and idle
    // fill, at the cost of an allocation.
    std::vector<float> full (map.defaults.size(), 0.0f);
    map.apply (values, full.data());
    return inner->tailSeconds (full.data());
}

int VeskEngine::latency()
{
    return inner->latency();
}

int VeskEngine::update (const float* values)
{
    std::vector<float> full (map.defaults.size(), 0.0f);
    map.apply (values, full.data());
    return inner->update (full.data());
}

void VeskEngine::idle (const float* values)
{
    map.apply (values, idleScratch.data());
    inner->idle (idleScratch.data());
}

void VeskEngine::telemetry (juce::DynamicObject& report)
{
    inner->telemetry (report);
}

void VeskEngine::setSidechain (const float* left, const float* right)
{
    inner->setSidechain (left, right);
}

void VeskEngine::message (const juce::var& msg)
{
    inner->message (msg);
}

juce::String VeskEngine::getState()
{
    return inner->getState();
}

void VeskEngine::processMidi (juce::MidiBuffer&, int, const float*, const HostInfo&)
{
    // This edition takes no MIDI; the inner engine is never asked.
}

void VeskEngine::setState (const juce::String& state)
{
    inner->setState (state);
}

} // namespace qv
