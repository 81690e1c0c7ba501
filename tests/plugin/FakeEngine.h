#pragma once
// A small engine for the shell's tests: it records what the shell hands it,
// passes audio through (times `gain`) with a chosen latency, and can plant a
// non-finite sample in its output.
#include "QvFx/Engine.h"

#include <cmath>
#include <limits>
#include <vector>

namespace qv::test
{

class FakeEngine : public Engine
{
public:
    int latencyValue = 0;
    float gain = 1.0f;
    int nanAt = -1; // output sample index (channel 0) that becomes NaN, -1 for none
    juce::String state;

    int prepares = 0, processes = 0, updates = 0, idles = 0, latencyCalls = 0, midiCalls = 0, sidechains = 0;
    double preparedRate = 0.0;
    int preparedBlock = 0, preparedChannels = -1;
    int lastChannels = 0, lastSamples = 0;
    std::vector<float> lastValues, idleValues, updateValues, tailValues;
    HostInfo lastHost;
    std::vector<std::vector<float>> lastInput; // what process saw, per channel
    const float* sideLeft = nullptr;
    const float* sideRight = nullptr;
    juce::String lastSetState;
    std::vector<juce::var> messages;
    int numValues = 5;

    void prepare (double rate, int block, int channels) override
    {
        ++prepares;
        preparedRate = rate;
        preparedBlock = block;
        preparedChannels = channels;
    }

    void process (juce::AudioBuffer<float>& buffer, const float* values, const HostInfo& host) override
    {
        ++processes;
        lastChannels = buffer.getNumChannels();
        lastSamples = buffer.getNumSamples();
        // Sized once by the test before audio runs, so the copy allocates nothing.
        if ((int) lastValues.size() == numValues)
            std::copy (values, values + numValues, lastValues.begin());
        lastHost = host;

        for (int c = 0; c < lastChannels && c < (int) lastInput.size(); ++c)
            if ((int) lastInput[(size_t) c].size() >= lastSamples)
                std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + lastSamples, lastInput[(size_t) c].begin());

        for (int c = 0; c < lastChannels; ++c)
        {
            auto* d = buffer.getWritePointer (c);
            for (int j = 0; j < lastSamples; ++j)
                d[j] *= gain;
        }

        if (nanAt >= 0 && nanAt < lastSamples)
            buffer.setSample (0, nanAt, std::numeric_limits<float>::quiet_NaN());
    }

    double tailSeconds (const float* values) override
    {
        tailValues.assign (values, values + numValues);
        return 0.0;
    }

    int latency() override
    {
        ++latencyCalls;
        return latencyValue;
    }

    int update (const float* values) override
    {
        ++updates;
        updateValues.assign (values, values + numValues);
        return latencyValue;
    }

    void idle (const float* values) override
    {
        ++idles;
        idleValues.assign (values, values + numValues);
    }

    void telemetry (juce::DynamicObject& report) override { report.setProperty ("type", "meter"); }

    void setSidechain (const float* left, const float* right) override
    {
        ++sidechains;
        sideLeft = left;
        sideRight = right;
    }

    void message (const juce::var& msg) override { messages.push_back (msg); }
    juce::String getState() override { return state; }

    void processMidi (juce::MidiBuffer& midi, int, const float*, const HostInfo&) override
    {
        ++midiCalls;
        juce::ignoreUnused (midi);
    }

    void setState (const juce::String& s) override { lastSetState = s; }

    // Makes process keep copies of up to `samples` samples per channel.
    void recordInput (int channels, int samples)
    {
        lastInput.assign ((size_t) channels, std::vector<float> ((size_t) samples, 0.0f));
        lastValues.assign ((size_t) numValues, 0.0f);
    }
};

} // namespace qv::test
