#pragma once
// The frame every effect engine is built on. It cleans the input, cuts each
// block into chunks of at most 128 samples, keeps the untouched signal aligned
// with the effect's latency for mix and bypass, hides a latency change behind a
// 10 ms fade, smooths mix, output level and bypass over 20 ms, silences
// non-finite or runaway output and measures peaks and processing load.
//
// An effect derives from it and supplies the hooks; its own signal processing
// is run() on one chunk of cleaned doubles, in place.
#include "QvFx/Engine.h"

#include <atomic>
#include <vector>

namespace qv::fx
{

class Processor : public qv::Engine
{
public:
    static constexpr int chunkLength = 128;
    static constexpr int ringLength = 131072;
    static constexpr int ringMask = ringLength - 1;
    static constexpr int maxLatency = ringLength - 4096;

    Processor();
    ~Processor() override;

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

protected:
    // Hooks. During the ones called from prepare, update and process, `values`
    // addresses numValues floats (all zero during prepare) and sampleRate holds
    // the prepared rate. report() runs on the message thread while audio may run.
    virtual void start() {}
    virtual void reset() {}
    virtual int latencyFor() { return 0; }
    virtual void changed() {}
    virtual void run (double* left, double* right, int numSamples) = 0;
    virtual void report (juce::DynamicObject& report) {}
    virtual void afterRun (const float* left, const float* right, int numSamples) {}
    virtual void onSet (const juce::String& key, const juce::var& value) {}
    virtual void onMessage (const juce::var& msg) {}

    double mixOverride = -1.0;
    double sampleRate = 48000.0;
    const float* values = nullptr;
    HostInfo host;
    double dryL[chunkLength] {};
    double dryR[chunkLength] {};
    double sideL[chunkLength] {};
    double sideR[chunkLength] {};
    bool hasSide = false;
    int lat = 0;
    int numValues = 10;
    int mixIndex = 5;
    int outIndex = 6;
    int bypassIndex = 9;
    std::vector<float> lastValues;
    std::vector<float> curValues;
    bool ready = false;
    bool started = false;
    double mix = 1.0;
    double gain = 1.0;
    double byp = 0.0;
    double gate = 1.0;
    double chunkInPeak = 0.0;
    double chunkOutPeak = 0.0;
    double busySeconds = 0.0;
    double spanSeconds = 0.0;
    int wait = 0;
    int dpos = 0;
    std::vector<float> dry[2];
    const float* sideInL = nullptr;
    const float* sideInR = nullptr;
    std::atomic<float> inPk { 0.0f };
    std::atomic<float> outPk { 0.0f };
    std::atomic<float> load { 0.0f };
    std::atomic<int> reportedLatency { 0 };
    std::atomic<int> chunks { 0 };
    std::atomic<int> samples { 0 };

private:
    // A value's start and end over one chunk.
    struct Ramp
    {
        double from = 0.0;
        double to = 0.0;
    };

    // One chunk of at most chunkLength samples, and its steps in order.
    void render (float* left, float* right, int numSamples, int offset);
    void cleanSidechain (int numSamples, int offset);
    void cleanInput (const float* left, const float* right, double* L, double* R, int numSamples);
    Ramp moveLatencyGate (int numSamples);
    void writeDryPath (const double* L, const double* R, int numSamples);
    bool mixIntoOutput (float* left, float* right, const double* L, const double* R, int numSamples,
                        const Ramp& gate);
    void recoverFromFault();
    void publishMeters (const float* left, const float* right, int numSamples);

    double mixTarget() const;
    double gainTarget() const;
    double bypassTarget() const;
    int wantedLatency();
    void clearRings();

    // sampleRate as the message thread's report reads it.
    std::atomic<double> reportRate { 48000.0 };

    JUCE_DECLARE_NON_COPYABLE (Processor)
};

} // namespace qv::fx
