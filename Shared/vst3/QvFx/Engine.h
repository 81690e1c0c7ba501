#pragma once
// The interface through which the plug-in shell drives an effect, the record
// that describes one parameter, and what the song is doing.
//
// Parameter values travel as a float array that follows a list of parameter
// records: element i belongs to record i, in that record's own unit (dB, %,
// Hz), a Choice as its label index, a Bool as 0 or 1. The array belongs to the caller and is valid only
// during the call.
#include <juce_core/juce_core.h>
#include <juce_audio_basics/juce_audio_basics.h>

namespace qv
{

struct ParamSpec
{
    enum Type
    {
        Float = 0,
        Choice = 1,
        Bool = 2
    };

    enum UnitKind
    {
        Auto = 0,      // let the unit text decide
        Plain = 1,
        Frequency = 2, // Hz; needs 0 < min < max
        Time = 3,
        Decibels = 4
    };

    juce::String id;
    juce::String name;
    int type = Float;
    float min = 0.0f;
    float max = 1.0f;
    float def = 0.0f;
    juce::StringArray choices;
    juce::String unit;
    int unitKind = Auto;

    // The kind the host parameters and their text conversion use.
    int effectiveUnitKind() const;
};

// What the song is doing at the first sample of a block.
struct HostInfo
{
    double bpm = 120.0;
    bool hasBpm = false;
    bool playing = false;
    bool hasPosition = false;
    double ppq = 0.0;
    int numerator = 4;
    int denominator = 4;
};

class Engine
{
public:
    virtual ~Engine() = default;

    // Message side, never during process. The latency reads 0 until update.
    virtual void prepare (double sampleRate, int maxBlockSize, int numChannels) = 0;

    // Audio thread: channels 0 and 1 in place; neither blocks nor allocates.
    virtual void process (juce::AudioBuffer<float>& buffer, const float* values, const HostInfo& host) = 0;

    virtual double tailSeconds (const float* values) = 0;

    // Any thread, lock-free: the latency applied now.
    virtual int latency() = 0;

    // Right after prepare: the latency these values need.
    virtual int update (const float* values) = 0;

    virtual void idle (const float* values) = 0;

    // Message thread, while audio may run; never blocks the audio thread.
    virtual void telemetry (juce::DynamicObject& report) = 0;

    // Audio thread, just before process; null when there is no side chain,
    // a null right means left serves both sides.
    virtual void setSidechain (const float* left, const float* right) = 0;

    virtual void message (const juce::var& msg) = 0;

    virtual juce::String getState() = 0;

    virtual void processMidi (juce::MidiBuffer& midi, int numSamples, const float* values, const HostInfo& host) = 0;

    virtual void setState (const juce::String& state) = 0;
};

} // namespace qv
