#pragma once
// An engine that stands in for a full engine with a shorter parameter list:
// every operation that takes values expands them with its map first, the rest
// pass straight through. The shell holds it like any other engine.
#include "QvFx/Engine.h"
#include "QvShell/ParamMap.h"

#include <memory>
#include <vector>

namespace qv
{

class VeskEngine : public Engine
{
public:
    VeskEngine (ParamMap map, std::unique_ptr<Engine> inner);
    ~VeskEngine() override;

    void prepare (double sampleRate, int maxBlockSize, int numChannels) override;
    void process (juce::AudioBuffer<float>& buffer, const float* values, const HostInfo& host) override;
    double tailSeconds (const float* values) override;
    int latency() override;
    int update (const float* values) override;
    void idle (const float* values) override;
    void telemetry (juce::DynamicObject& report) override;
    void setSidechain (const float* left, const float* right) override;
    void message (const juce::var& msg) override;
    juce::String getState() override;
    void processMidi (juce::MidiBuffer& midi, int numSamples, const float* values, const HostInfo& host) override;
    void setState (const juce::String& state) override;

    const ParamMap map;
    std::unique_ptr<Engine> inner;

private:
    // One full array per thread that passes values: audio and message.
    std::vector<float> processScratch;
    std::vector<float> idleScratch;

    JUCE_DECLARE_NON_COPYABLE (VeskEngine)
};

} // namespace qv
