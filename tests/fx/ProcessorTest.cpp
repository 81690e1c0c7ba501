/*
 * Drives qv::fx::Processor through a small derived effect and checks what the base class does
 * around the effect's own run: cutting blocks into chunks, cleaning input, delaying the dry
 * signal, mixing, fading, guarding and reporting. TestEffect supplies the hooks, records what they
 * receive and opens protected state, so a test can hold both the recorded chunks and the written
 * buffer against worked-out values. Tests call prepare, sometimes update, then process; the first
 * chunk after a prepare jumps to its targets and latency, while later changes glide or fade.
 * Reading a report empties its peaks and span, so the moment a test asks for one matters.
 */
#include "QvFx/Processor.h"
#include "dsp/ParameterList.h"

#include "AllocCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace
{
namespace param = sat::param;
constexpr float qnan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// The frame's default indices follow the saturator's list.
using Values = std::array<float, param::count>;

// Mix 100 %, output 0 dB, bypass off.
Values defaults()
{
    return sat::defaultValues();
}

// Takes the array by value, so the caller's copy stays unchanged and calls can be nested to set
// several values. The index is not checked and must be below param::count.
Values with (Values v, int index, float x)
{
    v[(size_t) index] = x;
    return v;
}

// A derived effect with a chosen latency and a chosen run hook; it records
// what each hook saw.
class TestEffect : public qv::fx::Processor
{
public:
    // Filled once per call of run, from the first sample of each signal, before the body changes
    // anything.
    struct Chunk
    {
        int n = 0;
        double ppq = 0.0;
        bool hasSide = false;
        double firstIn = 0.0;
        double firstDry = 0.0;
        double firstSide = 0.0;
    };

    // The bodies are chosen so that wet and dry can be told apart at the output: halve flips the
    // sign, constant ignores the input, rightDouble makes the two channels differ.
    enum class Body
    {
        identity,    // output = cleaned input
        halve,       // output = -0.5 x input
        rightDouble, // left as is, right = 2 x left
        nanAtTen,    // identity, but NaN at sample 10 when armed
        constant     // output = 0.25 everywhere
    };

    // In samples, handed over as it is, even when negative or too large. A test may change it
    // between blocks; nothing happens until the frame next asks through latencyFor.
    int latencyValue = 0;
    Body body = Body::identity;
    // Works once per setting: the chunk that writes the NaN clears it, so a block of several
    // chunks is spoiled in one place only.
    bool armNan = false;

    int starts = 0, resets = 0, changes = 0, reports = 0;
    // Keeps the first 64 chunks since logged was last 0; later chunks still run but leave no
    // entry.
    std::array<Chunk, 64> log {};
    int logged = 0;
    // Copies of the latest chunk only. After a shorter chunk, the entries from n on still hold
    // older samples. The 128 places match the longest chunk the frame hands over; a longer one
    // would write past the end.
    std::array<double, 128> lastIn {}, lastDryL {}, lastSideL {}, lastSideR {};
    const float* afterLeft = nullptr;
    const float* afterRight = nullptr;
    int afterCount = 0;

    juce::String setKey;
    juce::var setValue;
    juce::var otherMessage;
    int sets = 0, others = 0;

    using Processor::byp;
    using Processor::chunks;
    using Processor::gate;
    using Processor::gain;
    using Processor::lat;
    using Processor::mix;
    using Processor::mixIndex;
    using Processor::mixOverride;
    using Processor::ready;
    using Processor::samples;
    using Processor::started;
    using Processor::wait;

    int latencyNow() { return latencyFor(); }

protected:
    void start() override { ++starts; }
    void reset() override { ++resets; }
    int latencyFor() override { return latencyValue; }
    void changed() override { ++changes; }

    // Input arrives in left and right and the output goes back into the same arrays, so the
    // recording has to come before the switch; after it, lastIn would show the wet signal.
    void run (double* left, double* right, int n) override
    {
        if (logged < (int) log.size())
            log[(size_t) logged++] = { n, host.ppq, hasSide, left[0], dryL[0], sideL[0] };

        for (int i = 0; i < n; ++i)
        {
            lastIn[(size_t) i] = left[i];
            lastDryL[(size_t) i] = dryL[i];
            lastSideL[(size_t) i] = sideL[i];
            lastSideR[(size_t) i] = sideR[i];
        }

        switch (body)
        {
            case Body::identity:
                break;
            case Body::halve:
                for (int i = 0; i < n; ++i)
                {
                    left[i] *= -0.5;
                    right[i] *= -0.5;
                }
                break;
            case Body::rightDouble:
                for (int i = 0; i < n; ++i)
                    right[i] = 2.0 * left[i];
                break;
            case Body::nanAtTen:
                // A chunk of 10 samples or fewer leaves the flag set for a later one. Only the
                // left channel gets the NaN, which lets a test see that the right one is silenced
                // with it.
                if (armNan && n > 10)
                {
                    left[10] = std::numeric_limits<double>::quiet_NaN();
                    armNan = false;
                }
                break;
            case Body::constant:
                for (int i = 0; i < n; ++i)
                    left[i] = right[i] = 0.25;
                break;
        }
    }

    // Adding a property of its own shows both that the hook ran and where its keys land among the
    // frame's.
    void report (juce::DynamicObject& out) override
    {
        ++reports;
        out.setProperty ("extra", reports);
    }

    // Adds up the lengths but keeps only the latest pointers, so the total holds however the frame
    // divides its calls.
    void afterRun (const float* l, const float* r, int n) override
    {
        afterLeft = l;
        afterRight = r;
        afterCount += n;
    }

    void onSet (const juce::String& key, const juce::var& value) override
    {
        ++sets;
        setKey = key;
        setValue = value;
    }

    void onMessage (const juce::var& msg) override
    {
        ++others;
        otherMessage = msg;
    }
};

// Input ramp that is never 0, so delayed copies are easy to recognise.
float ramp (int i) { return 0.001f * (float) (i + 1); }

// Channels after the first carry the negated ramp, so swapped or copied channels show as a wrong
// sign. With start a ramp goes on across blocks: start 128 begins at 0.129.
juce::AudioBuffer<float> rampBuffer (int channels, int n, int start = 0)
{
    juce::AudioBuffer<float> b (channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            b.setSample (c, i, ramp (start + i) * (c == 0 ? 1.0f : -1.0f));
    return b;
}

// The output is lost with the local buffer, so this suits tests that look at the effect's recorded
// state. Without start, each call replays the same ramp.
void runBlock (TestEffect& fx, int n, const Values& v, int channels = 2, int start = 0)
{
    auto b = rampBuffer (channels, n, start);
    fx.process (b, v.data(), qv::HostInfo {});
}

// Not a plain read: telemetry begins a new span and clears the peaks, so a second call straight
// after the first finds a span of 0.
juce::DynamicObject::Ptr reportOf (qv::fx::Processor& fx)
{
    juce::DynamicObject::Ptr r = new juce::DynamicObject();
    fx.telemetry (*r);
    return r;
}
} // namespace

//==============================================================================
TEST (Frame, ChunksAndHostPosition)
{
    TestEffect fx;
    fx.prepare (48000.0, 512, 2);
    const auto v = defaults();

    qv::HostInfo host;
    host.playing = true;
    host.hasPosition = true;
    host.bpm = 90.0;
    host.ppq = 8.0;

    auto b = rampBuffer (2, 300);
    fx.process (b, v.data(), host);

    ASSERT_EQ (fx.logged, 3);
    EXPECT_EQ (fx.log[0].n, 128);
    EXPECT_EQ (fx.log[1].n, 128);
    EXPECT_EQ (fx.log[2].n, 44);

    // At 90 bpm a sample lasts 1.5 / 48000 quarter notes and a full chunk 0.004, so the three
    // chunks start at 8, 8.004 and 8.008.
    const double perSample = 90.0 / 60.0 / 48000.0;
    EXPECT_DOUBLE_EQ (fx.log[0].ppq, 8.0);
    EXPECT_NEAR (fx.log[1].ppq, 8.0 + 128 * perSample, 1e-12);
    EXPECT_NEAR (fx.log[2].ppq, 8.0 + 256 * perSample, 1e-12);
    EXPECT_EQ (fx.log[2].firstIn, (double) ramp (256));

    EXPECT_EQ (fx.chunks.load(), 3);
    EXPECT_EQ (fx.samples.load(), 300);
    EXPECT_EQ (fx.afterCount, 300);

    // Without a playing transport the position stands still.
    host.playing = false;
    // Rewinds the log so that the third chunk of the second call lands in entry 2 again.
    fx.logged = 0;
    fx.process (b, v.data(), host);
    EXPECT_DOUBLE_EQ (fx.log[2].ppq, 8.0);

    const auto r = reportOf (fx);
    // Both calls of 300 samples count, because no report was read between them.
    EXPECT_EQ ((int) r->getProperty ("span"), 600);
    EXPECT_TRUE ((bool) r->getProperty ("live"));
}

TEST (Frame, CleansInputAndSideChain)
{
    struct Case
    {
        float in;
        double expected;
    };
    // 1e-21 becomes 0 while 2e-20 passes unchanged, so the cut-off for tiny values lies between
    // them. That expected value is the float widened to double, because the comparison is exact
    // and 2e-20 has no exact float.
    const Case cases[] = {
        { qnan, 0.0 }, { 1e-21f, 0.0 }, { -1e-21f, 0.0 }, { inf, 64.0 }, { -inf, -64.0 },
        { -100.0f, -64.0 }, { 64.0f, 64.0 }, { 0.5f, 0.5 }, { 2e-20f, (double) 2e-20f },
    };

    TestEffect fx;
    fx.prepare (48000.0, 512, 2);
    const auto v = defaults();

    const int n = (int) std::size (cases);
    juce::AudioBuffer<float> b (2, n);
    std::vector<float> side ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        b.setSample (0, i, cases[i].in);
        b.setSample (1, i, cases[i].in);
        side[(size_t) i] = cases[i].in;
    }

    // With a left pointer and a null right one, the left signal serves both sides; the loop below
    // expects the same values in lastSideL and lastSideR.
    fx.setSidechain (side.data(), nullptr);
    fx.process (b, v.data(), {});

    for (int i = 0; i < n; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (fx.lastIn[(size_t) i], cases[i].expected);
        EXPECT_EQ (fx.lastSideL[(size_t) i], cases[i].expected);
        EXPECT_EQ (fx.lastSideR[(size_t) i], cases[i].expected);
        EXPECT_TRUE (std::isfinite (b.getSample (0, i)));
    }
    EXPECT_TRUE (fx.log[0].hasSide);

    const auto r = reportOf (fx);
    // The meter sees the cleaned input: infinity counts as 64 and the NaN as 0.
    EXPECT_EQ ((double) r->getProperty ("inPk"), 64.0);
}

TEST (Frame, SideChainServesOneCallAndFollowsTheChunk)
{
    TestEffect fx;
    fx.prepare (48000.0, 512, 2);
    const auto v = defaults();

    std::vector<float> sideL (300), sideR (300);
    for (int i = 0; i < 300; ++i)
    {
        // Steps of 1/8 are exact in float, so the checks can use equality. Chunk 1 starts at
        // sample 128, giving 16 + 0.5 = 16.5; chunk 2 at sample 256, giving 32.5 on the left and
        // -33 on the right.
        sideL[(size_t) i] = 0.125f * (float) i + 0.5f;
        sideR[(size_t) i] = -0.125f * (float) i - 1.0f;
    }

    fx.setSidechain (sideL.data(), sideR.data());
    runBlock (fx, 300, v);
    ASSERT_EQ (fx.logged, 3);
    EXPECT_TRUE (fx.log[2].hasSide);
    EXPECT_EQ (fx.log[1].firstSide, 16.5);
    EXPECT_EQ (fx.log[2].firstSide, 32.5);
    EXPECT_EQ (fx.lastSideR[0], -33.0);

    // No setSidechain came before this block. The pointers belong to the caller and may be gone by
    // now, so the frame must drop them after one call and show zeros, not the last chunk's
    // samples.
    runBlock (fx, 64, v);
    EXPECT_FALSE (fx.log[3].hasSide);
    EXPECT_EQ (fx.lastSideL[0], 0.0);
    EXPECT_EQ (fx.lastSideR[63], 0.0);
}

TEST (Frame, LatencyIsClamped)
{
    struct Case
    {
        int wanted, expected;
    };
    // A wish outside 0..126976 moves to the nearer bound, and update's result, the reported
    // latency and the delay in use must all agree on that value.
    const Case cases[] = { { -5, 0 }, { 0, 0 }, { 85, 85 }, { 126976, 126976 }, { 200000, 126976 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.wanted);
        TestEffect fx;
        fx.latencyValue = c.wanted;
        fx.prepare (48000.0, 512, 2);
        // After prepare alone the latency reads 0, whatever the effect wants; update makes it
        // known before any audio runs.
        EXPECT_EQ (fx.latency(), 0);

        const auto v = defaults();
        EXPECT_EQ (fx.update (v.data()), c.expected);
        EXPECT_EQ (fx.latency(), c.expected);

        runBlock (fx, 128, v);
        EXPECT_EQ (fx.lat, c.expected);
        EXPECT_EQ (fx.latency(), c.expected);
    }
}

TEST (Frame, FirstChunkTakesItsLatencyAtOnce)
{
    TestEffect fx;
    fx.latencyValue = 85;
    fx.prepare (48000.0, 512, 2);
    EXPECT_EQ (fx.starts, 1);
    EXPECT_EQ (fx.resets, 1);

    // Mix 0 shows the dry path at the output.
    const auto v = with (defaults(), param::mix, 0.0f);
    EXPECT_EQ (fx.update (v.data()), 85);
    // The reported latency and the delay in use are separate: latency() may already say 85 while
    // lat stays 0 until the first chunk switches.
    EXPECT_EQ (fx.lat, 0);

    auto b = rampBuffer (2, 256);
    fx.process (b, v.data(), {});

    // One reset came from prepare, the second from the first chunk's switch from 0 to 85. The gate
    // stays open, since nothing has sounded yet that a jump could break.
    EXPECT_EQ (fx.resets, 2);
    EXPECT_EQ (fx.lat, 85);
    EXPECT_EQ (fx.gate, 1.0);

    for (int i = 0; i < 256; ++i)
    {
        // Index 85 is the first to carry input, ramp (0) = 0.001; before it the empty delay gives
        // silence.
        const float expected = i < 85 ? 0.0f : ramp (i - 85);
        ASSERT_EQ (b.getSample (0, i), expected) << i;
        ASSERT_EQ (b.getSample (1, i), -expected) << i;
    }
}

TEST (Frame, LatencyChangeFadesSwitchesWaitsAndFadesIn)
{
    TestEffect fx;
    fx.latencyValue = 85;
    fx.prepare (48000.0, 512, 2);
    const auto v = defaults();
    fx.update (v.data());

    int pos = 0;
    // Each call is exactly one chunk, so the state can be checked after each step, and pos carries
    // the ramp on so that no two samples are alike.
    auto chunk = [&] {
        auto b = rampBuffer (2, 128, pos);
        fx.process (b, v.data(), {});
        pos += 128;
        return b;
    };

    for (int i = 0; i < 4; ++i)
        chunk();
    ASSERT_EQ (fx.gate, 1.0);
    const int resetsBefore = fx.resets;

    fx.latencyValue = 300;
    // A chunk moves the gate by 128 / 480 = 0.8 / 3, which makes the full way 10 ms at 48000 Hz.
    // The fourth step would reach about -0.067 and is held at 0.
    const double falling[] = { 1.0 - 0.8 / 3, 1.0 - 1.6 / 3, 0.2, 0.0 };
    for (double g : falling)
    {
        chunk();
        EXPECT_NEAR (fx.gate, g, 1e-12);
        EXPECT_EQ (fx.lat, 85);
        // The new latency is not reported early: until the switch the old delay still sounds, and
        // both numbers stay at 85.
        EXPECT_EQ (fx.latency(), 85);
    }

    // The chunk that starts at 0 switches and stays silent.
    auto switched = chunk();
    EXPECT_EQ (fx.lat, 300);
    EXPECT_EQ (fx.latency(), 300);
    EXPECT_EQ (fx.resets, resetsBefore + 1);
    EXPECT_EQ (fx.gate, 0.0);
    // The wait equals the new latency, the time the emptied delay needs to fill. The switching
    // chunk does not count towards it: two more chunks leave 44 samples, and the third passes the
    // end and already rises.
    EXPECT_EQ (fx.wait, 300);
    EXPECT_EQ (switched.getMagnitude (0, 128), 0.0f);
    EXPECT_EQ (fx.lastDryL[127], 0.0); // rings emptied

    // 300 samples must pass: two more silent chunks, then the fade-in.
    for (int i = 0; i < 2; ++i)
    {
        auto b = chunk();
        EXPECT_EQ (fx.gate, 0.0);
        EXPECT_EQ (b.getMagnitude (0, 128), 0.0f);
    }

    const double rising[] = { 0.8 / 3, 1.6 / 3, 0.8, 1.0 };
    for (double g : rising)
    {
        auto b = chunk();
        EXPECT_NEAR (fx.gate, g, 1e-12);
        EXPECT_GT (b.getMagnitude (0, 128), 0.0f);
    }
    EXPECT_EQ (fx.resets, resetsBefore + 1);

    // Fully open again: mix 100 % at 0 dB gives the effect's output unchanged.
    auto b = chunk();
    // The identity body claims a latency but does not delay, so at full mix the current block
    // comes out as it went in; the 300 samples of delay apply to the dry path alone.
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ (b.getSample (0, i), ramp (pos - 128 + i));
}

TEST (Frame, ChangeDuringTheWaitSwitchesAtOnceAndDuringFadeInTurnsDown)
{
    TestEffect fx;
    fx.prepare (48000.0, 512, 2);
    const auto v = defaults();
    runBlock (fx, 128, v);

    fx.latencyValue = 1000;
    // Four chunks close the gate and the fifth switches, so the loop ends at the start of the
    // wait.
    for (int i = 0; i < 5; ++i)
        runBlock (fx, 128, v);
    ASSERT_EQ (fx.lat, 1000);
    ASSERT_EQ (fx.gate, 0.0);
    const int resets = fx.resets;

    fx.latencyValue = 50; // still waiting: switches in the next chunk
    runBlock (fx, 128, v);
    EXPECT_EQ (fx.lat, 50);
    // The new wait replaces what was left of the old one instead of adding to it.
    EXPECT_EQ (fx.wait, 50);
    EXPECT_EQ (fx.resets, resets + 1);

    runBlock (fx, 128, v); // wait over: fade-in begins
    runBlock (fx, 128, v);
    EXPECT_NEAR (fx.gate, 1.6 / 3, 1e-12);

    fx.latencyValue = 60; // during the fade-in the gate turns down from where it is
    runBlock (fx, 128, v);
    // One step down from 1.6 / 3. The delay stays at 50 because a switch has to wait until the
    // gate has reached 0.
    EXPECT_NEAR (fx.gate, 0.8 / 3, 1e-12);
    EXPECT_EQ (fx.lat, 50);
}

TEST (Frame, BypassAndMixGiveTheAlignedDrySignal)
{
    const int lat = 10;
    const Values wetLoud = with (defaults(), param::out, 6.0f);
    const double loud = std::pow (10.0, 6.0 / 20.0);
    const double quiet = std::pow (10.0, -6.0 / 20.0);

    struct Case
    {
        const char* what;
        Values values;
        double dryShare, wetShare; // output = dry x dryShare + wet x wetShare
    };
    // In the last case, sample 100 has dry ramp (90) = 0.091 and wet -0.0505, so the output is
    // 0.0455 - 0.02525 = 0.02025. Bypass also gives the delayed dry signal, so the timing stays
    // the same whether it is on or off.
    const Case cases[] = {
        { "mix 100 at 0 dB", defaults(), 0.0, 1.0 },
        { "mix 100 at +6 dB", wetLoud, 0.0, loud },
        { "bypass on ignores mix and output", with (wetLoud, param::bypass, 1.0f), 1.0, 0.0 },
        { "mix 0 at -6 dB", with (with (defaults(), param::mix, 0.0f), param::out, -6.0f), quiet, 0.0 },
        { "mix 50", with (defaults(), param::mix, 50.0f), 0.5, 0.5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TestEffect fx;
        fx.body = TestEffect::Body::halve;
        fx.latencyValue = lat;
        fx.prepare (48000.0, 512, 2);
        fx.update (c.values.data());

        auto b = rampBuffer (2, 300);
        fx.process (b, c.values.data(), {});

        for (int i = 0; i < 300; ++i)
        {
            const double dry = i < lat ? 0.0 : ramp (i - lat);
            const double wet = -0.5 * ramp (i);
            const double expected = dry * c.dryShare + wet * c.wetShare;
            ASSERT_NEAR (b.getSample (0, i), expected, 1e-6) << i;
            ASSERT_NEAR (b.getSample (1, i), -expected, 1e-6) << i;
        }
    }
}

TEST (Frame, BypassGlidesToTheDrySignal)
{
    TestEffect fx;
    fx.body = TestEffect::Body::constant;
    fx.prepare (48000.0, 512, 2);
    const auto on = with (defaults(), param::bypass, 1.0f);
    juce::AudioBuffer<float> b (2, 128);

    // With wet fixed at 0.25 and dry at 0.75, the output shows the bypass position directly: 0.25
    // + 0.5 x position.
    auto block = [&] (const Values& v) {
        for (int i = 0; i < 128; ++i)
            b.setSample (0, i, 0.75f), b.setSample (1, i, 0.75f);
        fx.process (b, v.data(), {});
    };

    block (defaults());
    EXPECT_EQ (b.getSample (0, 127), 0.25f);

    // One chunk moves the bypass by 1 - e^(-128 / 960) of the way.
    block (on);
    // 960 samples are 20 ms. k is about 0.125, so the chunk ends near 0.312. Inside the chunk the
    // position runs in a straight line, which gives the first sample 1/128 of the step.
    const double k = 1.0 - std::exp (-128.0 / 960.0);
    EXPECT_NEAR (fx.byp, k, 1e-12);
    EXPECT_NEAR (b.getSample (0, 127), 0.25 + 0.5 * k, 1e-6);
    EXPECT_NEAR (b.getSample (0, 0), 0.25 + 0.5 * k / 128, 1e-6);

    // The glide snaps to the dry signal once within 1e-5, and stays there.
    for (int i = 0; i < 100; ++i) // 267 ms
        block (on);
    // The remaining distance after n chunks is e^(-n / 7.5), which falls below 1e-5 at the 87th;
    // the 101 chunks run here leave room.
    EXPECT_EQ (fx.byp, 1.0);
    EXPECT_EQ (b.getSample (0, 0), 0.75f);
    EXPECT_EQ (b.getSample (1, 127), 0.75f);
}

TEST (Frame, MixOverrideAndMissingIndices)
{
    TestEffect fx;
    fx.body = TestEffect::Body::constant;
    fx.prepare (48000.0, 512, 2);

    // Mix 0 over a cleared buffer would give silence, so the 0.25 below can come only from the
    // override.
    auto v = with (defaults(), param::mix, 0.0f);
    fx.mixOverride = 100.0;
    juce::AudioBuffer<float> b (2, 16);
    b.clear();
    fx.process (b, v.data(), {});
    EXPECT_EQ (b.getSample (0, 5), 0.25f);

    TestEffect noMix;
    noMix.body = TestEffect::Body::constant;
    // A negative index stands for an effect without a mix value: the 0 still in the array is not
    // read, and the output is fully wet.
    noMix.mixIndex = -1;
    noMix.prepare (48000.0, 512, 2);
    b.clear();
    noMix.process (b, v.data(), {});
    EXPECT_EQ (b.getSample (0, 5), 0.25f);
}

TEST (Frame, NonFiniteEffectOutputSilencesOnlyThatSample)
{
    TestEffect fx;
    fx.body = TestEffect::Body::nanAtTen;
    fx.latencyValue = 20;
    fx.prepare (48000.0, 512, 2);
    const auto v = defaults();
    fx.update (v.data());

    runBlock (fx, 128, v, 2, 0);
    const int resets = fx.resets;

    fx.armNan = true;
    auto b = rampBuffer (2, 128, 128);
    fx.process (b, v.data(), {});
    for (int i = 0; i < 128; ++i)
    {
        // The spoiled sample is silent in both channels, though the NaN was in the left one; its
        // neighbours keep their full level, with no fade around it.
        const float expected = i == 10 ? 0.0f : ramp (128 + i);
        ASSERT_EQ (b.getSample (0, i), expected) << i;
        ASSERT_EQ (b.getSample (1, i), -expected) << i;
    }
    EXPECT_EQ (fx.resets, resets + 1);

    // The rings were emptied: the next chunk's dry path starts from silence.
    runBlock (fx, 128, v, 2, 256);
    // Without the emptying, these 20 samples would still carry ramp (236) to ramp (255) from the
    // spoiled block.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ (fx.lastDryL[(size_t) i], 0.0) << i;
    EXPECT_EQ (fx.lastDryL[20], (double) ramp (256));
    EXPECT_EQ (fx.resets, resets + 1);

    const auto r = reportOf (fx);
    EXPECT_TRUE (std::isfinite ((double) r->getProperty ("outPk")));
}

TEST (Frame, RunawayOutputIsSilencedAndNonFiniteSmoothingRecovers)
{
    TestEffect fx;
    fx.prepare (48000.0, 512, 2);
    runBlock (fx, 128, defaults());

    // Infinite input arrives as 64 and passes the output bound.
    juce::AudioBuffer<float> b (2, 128);
    for (int i = 0; i < 128; ++i)
        b.setSample (0, i, inf), b.setSample (1, i, -inf);
    fx.process (b, defaults().data(), {});
    // The output bound includes 64 itself; otherwise a full-scale clean input would be silenced.
    EXPECT_EQ (b.getSample (0, 64), 64.0f);

    // A non-finite mix value makes every sample non-finite: all silenced,
    // and the smoothed mix is restored so that processing recovers.
    auto broken = with (defaults(), param::mix, qnan);
    b = rampBuffer (2, 128);
    fx.process (b, broken.data(), {});
    EXPECT_EQ (b.getMagnitude (0, 0, 128), 0.0f);
    EXPECT_EQ (b.getMagnitude (1, 0, 128), 0.0f);
    // A glide starts from its previous value, so a NaN left in the smoothed mix would spoil the
    // blocks that follow as well.
    EXPECT_EQ (fx.mix, 1.0);
    EXPECT_EQ (fx.gain, 1.0);
    EXPECT_EQ (fx.byp, 0.0);

    b = rampBuffer (2, 128);
    fx.process (b, defaults().data(), {});
    EXPECT_EQ (b.getSample (0, 100), ramp (100));
}

TEST (Frame, MonoAndWideBuffers)
{
    TestEffect fx;
    fx.body = TestEffect::Body::rightDouble;
    // Prepared for one channel but later given three: the channel count comes from the buffer of
    // each call, not from prepare.
    fx.prepare (48000.0, 512, 1);
    const auto v = defaults();

    juce::AudioBuffer<float> mono (1, 64);
    for (int i = 0; i < 64; ++i)
        mono.setSample (0, i, 0.25f);
    fx.process (mono, v.data(), {});

    EXPECT_EQ (mono.getSample (0, 10), 0.25f);
    EXPECT_EQ (fx.afterLeft, mono.getReadPointer (0));
    EXPECT_EQ (fx.afterRight, mono.getReadPointer (0));
    // The right result, 2 x 0.25, has no channel to go to in a mono buffer, yet the peak takes it
    // in.
    EXPECT_EQ ((double) reportOf (fx)->getProperty ("outPk"), 0.5); // internal right counts

    juce::AudioBuffer<float> wide (3, 64);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 64; ++i)
            wide.setSample (c, i, 0.125f);
    fx.process (wide, v.data(), {});
    EXPECT_EQ (wide.getSample (1, 0), 0.25f);
    // Only the first two channels are processed; further ones keep what the caller put there.
    EXPECT_EQ (wide.getSample (2, 0), 0.125f);
    EXPECT_EQ (wide.getSample (2, 63), 0.125f);
}

TEST (Frame, EmptyBlocksAreUntouched)
{
    TestEffect fx;
    fx.prepare (48000.0, 512, 2);
    const auto v = defaults();

    juce::AudioBuffer<float> none (0, 64);
    fx.process (none, v.data(), {});
    juce::AudioBuffer<float> empty (2, 0);
    fx.process (empty, v.data(), {});

    // An empty block must not use up the first-block state, or the first real block would glide
    // from stale values instead of jumping to its targets.
    EXPECT_FALSE (fx.ready);
    EXPECT_EQ (fx.changes, 0);
    EXPECT_EQ (fx.logged, 0);
    const auto r = reportOf (fx);
    EXPECT_FALSE ((bool) r->getProperty ("live"));
    EXPECT_EQ ((int) r->getProperty ("span"), 0);
}

TEST (Frame, ChangedOnlyWhenValueBytesDiffer)
{
    TestEffect fx;
    fx.prepare (48000.0, 512, 2);
    EXPECT_EQ (fx.changes, 0);

    auto v = with (defaults(), param::bias, 0.0f);
    fx.update (v.data());
    EXPECT_EQ (fx.changes, 1);

    // These are the same bytes update has just seen; the first block after a prepare calls changed
    // regardless.
    runBlock (fx, 64, v); // first block after prepare
    EXPECT_EQ (fx.changes, 2);
    runBlock (fx, 64, v);
    EXPECT_EQ (fx.changes, 2);

    v[param::bias] = -0.0f; // equal as a number, different as bytes
    runBlock (fx, 64, v);
    EXPECT_EQ (fx.changes, 3);
    runBlock (fx, 64, v);
    EXPECT_EQ (fx.changes, 3);

    v[param::model] = 2.0f;
    runBlock (fx, 64, v);
    EXPECT_EQ (fx.changes, 4);

    // A new prepare makes the next block count as the first again.
    fx.prepare (48000.0, 512, 2);
    runBlock (fx, 64, v);
    EXPECT_EQ (fx.changes, 5);
}

TEST (Frame, FirstBlockTakesTargetsWithoutGlide)
{
    TestEffect fx;
    fx.body = TestEffect::Body::constant;
    fx.prepare (44100.0, 512, 2);
    auto v = with (with (defaults(), param::mix, 40.0f), param::out, -12.0f);

    // 32 samples are too few for a glide to arrive, so exact targets show a jump.
    runBlock (fx, 32, v);
    EXPECT_EQ (fx.mix, 0.4);
    EXPECT_DOUBLE_EQ (fx.gain, std::pow (10.0, -12.0 / 20.0));
    EXPECT_EQ (fx.byp, 0.0);

    // A second prepare starts over: the smoothed values jump to new targets.
    fx.latencyValue = 30;
    fx.prepare (48000.0, 512, 2);
    EXPECT_FALSE (fx.ready);
    EXPECT_FALSE (fx.started);
    EXPECT_EQ (fx.lat, 0);
    EXPECT_EQ (fx.gate, 1.0);
    EXPECT_EQ (fx.latency(), 0);
    // The 0.4 from the block before is not kept; prepare puts the smoothed mix back to 1 until the
    // next block sets its target.
    EXPECT_EQ (fx.mix, 1.0);

    v = with (defaults(), param::bypass, 1.0f);
    runBlock (fx, 32, v);
    EXPECT_EQ (fx.byp, 1.0);
    EXPECT_EQ (fx.lat, 30);
    EXPECT_EQ ((double) reportOf (fx)->getProperty ("sr"), 48000.0);
}

TEST (Frame, HooksSeeZeroValuesDuringPrepare)
{
    struct Probe : TestEffect
    {
        // Starts at -1, so a start that was never called could not pass for one that saw zeros.
        float sum = -1.0f;
        double rate = 0.0;
        void start() override
        {
            sum = 0.0f;
            for (int i = 0; i < numValues; ++i)
                sum += std::abs (values[i]);
            rate = sampleRate;
        }
    };

    Probe fx;
    fx.prepare (48000.0, 512, 2);
    const auto v = defaults();
    // Leaves non-zero values behind, mix 100 among them, so the second prepare has something to
    // clear.
    runBlock (fx, 64, v);

    fx.prepare (96000.0, 512, 2);
    EXPECT_EQ (fx.sum, 0.0f);
    EXPECT_EQ (fx.rate, 96000.0);
}

TEST (Frame, ReportKeysAndExchange)
{
    // The order is checked too: "extra" comes last because the report hook adds to the object
    // after the frame's own keys are in.
    const char* keys[] = { "type", "inPk", "outPk", "latency", "load", "overruns", "sr", "live", "span", "extra" };

    TestEffect fx;
    {
        const auto r = reportOf (fx); // before any prepare
        const auto& props = r->getProperties();
        ASSERT_EQ (props.size(), (int) std::size (keys));
        for (int i = 0; i < props.size(); ++i)
            EXPECT_EQ (props.getName (i).toString(), keys[i]);
        EXPECT_EQ (r->getProperty ("type").toString(), "meter");
        EXPECT_EQ ((double) r->getProperty ("sr"), 48000.0);
        EXPECT_EQ ((int) r->getProperty ("latency"), 0);
        EXPECT_EQ ((double) r->getProperty ("load"), 0.0);
        EXPECT_EQ ((int) r->getProperty ("overruns"), 0);
        EXPECT_FALSE ((bool) r->getProperty ("live"));
        EXPECT_EQ ((double) r->getProperty ("inPk"), 0.0);
        EXPECT_EQ ((double) r->getProperty ("outPk"), 0.0);
        EXPECT_EQ ((int) r->getProperty ("extra"), 1);
    }

    fx.latencyValue = 7;
    fx.prepare (44100.0, 512, 2);
    const auto v = with (defaults(), param::out, 6.0f);
    fx.update (v.data());

    juce::AudioBuffer<float> b (2, 200);
    b.clear();
    // The larger peak is negative and on the left, the smaller one is on the right in the second
    // chunk, so the result must be the largest absolute value over both. The gain is already at
    // its target at sample 3, since a first block does not glide: 0.5 x 1.995 = 0.998.
    b.setSample (0, 3, -0.5f);
    b.setSample (1, 150, 0.25f);
    fx.process (b, v.data(), {});

    const auto first = reportOf (fx);
    EXPECT_EQ ((double) first->getProperty ("inPk"), 0.5);
    EXPECT_NEAR ((double) first->getProperty ("outPk"), 0.5 * std::pow (10.0, 6.0 / 20.0), 1e-6);
    EXPECT_TRUE ((bool) first->getProperty ("live"));
    EXPECT_EQ ((int) first->getProperty ("span"), 200);
    EXPECT_EQ ((int) first->getProperty ("latency"), 7);
    EXPECT_EQ ((double) first->getProperty ("sr"), 44100.0);

    // Properties already present are replaced in place.
    juce::DynamicObject::Ptr second = new juce::DynamicObject();
    // A stale value, put in first to show that telemetry overwrites it and that the key keeps its
    // place at the front.
    second->setProperty ("span", 1234);
    fx.telemetry (*second);
    EXPECT_EQ (second->getProperties().getName (0).toString(), "span");
    // The earlier report took the 200 samples and the peaks with it. Latency, sample rate and load
    // describe a state, not a span, and so remain.
    EXPECT_EQ ((int) second->getProperty ("span"), 0);
    EXPECT_EQ ((double) second->getProperty ("inPk"), 0.0);
    EXPECT_EQ ((double) second->getProperty ("outPk"), 0.0);
    EXPECT_FALSE ((bool) second->getProperty ("live"));
    EXPECT_EQ ((int) second->getProperty ("latency"), 7);
    EXPECT_EQ ((double) second->getProperty ("sr"), 44100.0);
    EXPECT_EQ (second->getProperty ("load"), first->getProperty ("load"));
}

TEST (Frame, LoadIsRenewedAfterOneSecondOfAudio)
{
    TestEffect fx;
    fx.prepare (48000.0, 512, 2);
    const auto v = defaults();

    // 93 x 512 = 47616 samples fall short of a second at 48000 Hz; the 94th block makes 48128 and
    // brings the first load value.
    for (int i = 0; i < 93; ++i) // 0.992 s
        runBlock (fx, 512, v);
    EXPECT_EQ ((double) reportOf (fx)->getProperty ("load"), 0.0);

    runBlock (fx, 512, v);
    const double load = reportOf (fx)->getProperty ("load");
    EXPECT_GT (load, 0.0);
    EXPECT_LT (load, 1.0);

    fx.prepare (48000.0, 512, 2);
    // A new prepare does not clear the last load; it stands until the next one is worked out.
    EXPECT_EQ ((double) reportOf (fx)->getProperty ("load"), load);
}

TEST (Frame, MessageDispatch)
{
    auto object = [] (std::initializer_list<std::pair<const char*, juce::var>> props) {
        auto* o = new juce::DynamicObject();
        for (auto& [k, x] : props)
            o->setProperty (k, x);
        // The var shares ownership of the object by reference count, so the plain new above needs
        // no delete.
        return juce::var (o);
    };

    TestEffect fx;
    fx.message (object ({ { "type", "set" }, { "k", "drive" }, { "v", 3 } }));
    EXPECT_EQ (fx.sets, 1);
    EXPECT_EQ (fx.setKey, "drive");
    EXPECT_EQ ((int) fx.setValue, 3);

    // A "set" message without key and value still reaches onSet, with an empty key and a void
    // value, so an effect has to cope with both.
    fx.message (object ({ { "type", "set" } }));
    EXPECT_EQ (fx.sets, 2);
    EXPECT_EQ (fx.setKey, "");
    EXPECT_TRUE (fx.setValue.isVoid());

    // The type must match "set" exactly, and messages that are no objects pass through onMessage
    // too. The void one comes last, so otherMessage must end up void.
    const juce::var others[] = {
        object ({ { "type", "SET" }, { "k", "drive" }, { "v", 3 } }),
        object ({ { "k", "drive" } }),
        juce::var ("set"),
        juce::var (5),
        juce::var(),
    };
    for (const auto& m : others)
        fx.message (m);
    EXPECT_EQ (fx.sets, 2);
    EXPECT_EQ (fx.others, 5);
    EXPECT_TRUE (fx.otherMessage.isVoid());
}

TEST (Frame, DefaultOperations)
{
    TestEffect fx;
    const auto v = defaults();
    EXPECT_EQ (fx.tailSeconds (v.data()), 0.0);
    EXPECT_TRUE (fx.getState().isEmpty());
    // The default setState drops its text, so an effect with state of its own has to override both
    // functions.
    fx.setState ("anything");
    EXPECT_TRUE (fx.getState().isEmpty());
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 0);
    fx.processMidi (midi, 64, v.data(), {});
    EXPECT_EQ (midi.getNumEvents(), 1);
}

TEST (Frame, ProcessDoesNotAllocate)
{
    TestEffect fx;
    fx.body = TestEffect::Body::nanAtTen;
    fx.latencyValue = 85;
    fx.prepare (48000.0, 1024, 2);
    auto v = defaults();
    fx.update (v.data());

    juce::AudioBuffer<float> b (2, 1000);
    b.clear();
    std::vector<float> side (1000, 0.1f);
    qv::HostInfo host;
    host.playing = host.hasPosition = true;
    // The first block after prepare, with its latency switch, runs before the counting starts.
    fx.process (b, v.data(), host);

    qv::test::AllocScope scope;
    for (int block = 0; block < 200; ++block)
    {
        for (int i = 0; i < 1000; ++i)
            b.setSample (0, i, std::sin ((float) i * 0.01f)), b.setSample (1, i, 0.5f);
        // A new mix in nearly every block keeps the changed-value and glide paths busy while
        // allocations are counted.
        v[param::mix] = (float) (block % 100);
        fx.latencyValue = block < 100 ? 85 : 300; // a latency switch on the way
        // Set anew for each block; in block 150 the first of its eight chunks uses it up.
        fx.armNan = block == 150;                 // and a faulty chunk
        fx.setSidechain (side.data(), nullptr);
        fx.process (b, v.data(), host);
        fx.latency();
    }
    EXPECT_EQ (scope.count(), 0u);
    // Shows that the latency switch really took place inside the counted loop.
    EXPECT_EQ (fx.lat, 300);
}

TEST (Frame, TelemetryWhileProcessing)
{
    TestEffect fx;
    fx.body = TestEffect::Body::halve;
    fx.latencyValue = 85;
    fx.prepare (48000.0, 512, 2);
    const auto v = defaults();
    fx.update (v.data());

    constexpr int blocks = 2000, blockSize = 256;
    std::atomic<bool> done { false };
    // These three are plain variables: the reader alone writes them while it runs, and this thread
    // touches them only after join, which orders the accesses.
    long long reportedSpan = 0;
    double highestIn = 0.0;
    int latencyReads = 0;

    std::thread reader ([&] {
        while (! done.load())
        {
            juce::DynamicObject r;
            fx.telemetry (r);
            reportedSpan += (int) r.getProperty ("span");
            highestIn = std::max (highestIn, (double) r.getProperty ("inPk"));
            latencyReads += fx.latency() == 85 ? 1 : 0;
            std::this_thread::yield();
        }
    });

    juce::AudioBuffer<float> b (2, blockSize);
    for (int block = 0; block < blocks; ++block)
    {
        // One louder sample among 512000. It would go missing if a report read the peak and
        // cleared it in two separate steps while process was writing.
        for (int i = 0; i < blockSize; ++i)
            b.setSample (0, i, i == 7 && block == 1000 ? 0.9f : 0.1f), b.setSample (1, i, 0.1f);
        fx.process (b, v.data(), {});
    }
    done = true;
    reader.join();

    juce::DynamicObject last;
    // Collects what was processed after the reader's last pass; without it the sum could fall
    // short of 2000 x 256 = 512000.
    fx.telemetry (last);
    reportedSpan += (int) last.getProperty ("span");
    highestIn = std::max (highestIn, (double) last.getProperty ("inPk"));

    // Every sample and every peak reaches exactly one report.
    EXPECT_EQ (reportedSpan, (long long) blocks * blockSize);
    EXPECT_EQ (highestIn, (double) 0.9f);
    EXPECT_GT (latencyReads, 0);
}
