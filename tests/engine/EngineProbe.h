#pragma once
// Test access to the saturation engine's state, and small helpers to drive it
// the way the shell does: prepare, then blocks of audio with a value array.
#include "dsp/ParameterList.h"
#include "dsp/SatEngine.h"

#include <array>
#include <cmath>

namespace qv::test
{

// The engine's ten values, every one at its default unless set.
struct Values
{
    std::array<float, sat::param::count> v = sat::defaultValues();

    Values& drive (float x) { v[sat::param::drive] = x; return *this; }
    Values& bias (float x) { v[sat::param::bias] = x; return *this; }
    Values& tone (float x) { v[sat::param::tone] = x; return *this; }
    Values& lowcut (float x) { v[sat::param::lowCut] = x; return *this; }
    Values& highcut (float x) { v[sat::param::highCut] = x; return *this; }
    Values& mix (float x) { v[sat::param::mix] = x; return *this; }
    Values& out (float x) { v[sat::param::out] = x; return *this; }
    Values& model (float x) { v[sat::param::model] = x; return *this; }
    Values& autoGain (float x) { v[sat::param::autoGain] = x; return *this; }
    Values& bypass (float x) { v[sat::param::bypass] = x; return *this; }
    const float* data() const { return v.data(); }
};

class EngineProbe : public sat::Engine
{
public:
    using sat::Engine::active;
    using sat::Engine::autoGain;
    using sat::Engine::bias;
    using sat::Engine::channels;
    using sat::Engine::drive;
    using sat::Engine::dryPower;
    using sat::Engine::fadePos;
    using sat::Engine::fadeWait;
    using sat::Engine::fading;
    using sat::Engine::heat;
    using sat::Engine::highCutHz;
    using sat::Engine::highCutWeight;
    using sat::Engine::lat;
    using sat::Engine::lowCutHz;
    using sat::Engine::lowCutWeight;
    using sat::Engine::primed;
    using sat::Engine::scopePos;
    using sat::Engine::snapshot;
    using sat::Engine::snapshotLock;
    using sat::Engine::snapshotNew;
    using sat::Engine::tone;
    using sat::Engine::wetPower;

    void resetNow() { reset(); }

    const sat::Shaper& activeVoice (int channel = 0) const { return channels[channel].shapers[active]; }
    const sat::Shaper& otherVoice (int channel = 0) const { return channels[channel].shapers[1 - active]; }
};

// Deterministic noise in -amp..amp.
struct Noise
{
    juce::uint32 state = 12345u;
    float amp = 0.5f;

    float next()
    {
        state = state * 1664525u + 1013904223u;
        return amp * ((float) (state >> 8) / 8388608.0f - 1.0f);
    }
};

// Sine of a given frequency and peak, sample by sample.
struct Sine
{
    double freq = 1000.0;
    double amp = 0.5;
    double rate = 48000.0;
    long long n = 0;

    float next() { return (float) (amp * std::sin (6.283185307179586 * freq * (double) n++ / rate)); }
};

// Fills every channel of the buffer from gen; with same, all channels get the
// same sample, otherwise each its own.
template <typename Gen>
void fill (juce::AudioBuffer<float>& buffer, Gen& gen, bool same = true)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        float x = gen.next();
        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            if (c > 0 && ! same)
                x = gen.next();
            buffer.setSample (c, i, x);
        }
    }
}

// Runs `blocks` blocks of the buffer's length from gen through the engine.
template <typename Gen>
void run (qv::Engine& e, juce::AudioBuffer<float>& buffer, const Values& values, Gen& gen, int blocks = 1, bool same = true)
{
    for (int b = 0; b < blocks; ++b)
    {
        fill (buffer, gen, same);
        e.process (buffer, values.data(), {});
    }
}

struct Silence
{
    float next() { return 0.0f; }
};

} // namespace qv::test
