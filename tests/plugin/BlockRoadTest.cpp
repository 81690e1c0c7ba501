// The audio block road: the delayed dry copy, the channel rules, the guard
// against non-finite samples, the meters, the shell's own bypass crossfade
// and the host record, on a fake engine and a fake play head.
#include "AllocCounter.h"
#include "QvShell/ShellProcessor.h"
#include "ShellTestDefinition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using qv::ShellProcessor;
using qv::test::FakeEngine;

namespace
{
constexpr float aNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float anInf = std::numeric_limits<float>::infinity();

// The shell setup is shared by all tests, so it is reset on both sides of each one. A test changes
// it before it constructs its processor.
class BlockRoadTest : public ::testing::Test
{
protected:
    void SetUp() override { qv::test::resetShellSetup(); }
    void TearDown() override { qv::test::resetShellSetup(); }

    // Gives access to the engine's recordings and knobs. The processor must already hold its fake
    // engine, or the cast yields null and the dereference fails.
    static FakeEngine& fake (ShellProcessor& p) { return *dynamic_cast<FakeEngine*> (p.engine.get()); }

    // Input sample t of channel c: distinct and non-zero everywhere.
    static float signal (int c, long t) { return (float) (1 + t) * (c == 0 ? 0.001f : -0.002f); }

    // Runs a block of n samples that continues the signal at time t.
    static void run (ShellProcessor& p, juce::AudioBuffer<float>& buffer, long t, int n, int channels = 2)
    {
        // The old content is neither kept nor cleared, because the loops below write every sample.
        // Storage is reused where it is large enough.
        buffer.setSize (channels, n, false, false, true);
        for (int c = 0; c < channels; ++c)
            for (int j = 0; j < n; ++j)
                buffer.setSample (c, j, signal (c, t + j));
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
    }

    static void setBypass (ShellProcessor& p, bool on)
    {
        // Parameter values are normalised to 0 .. 1 here, and the switch sits at the two ends.
        p.apvts.getParameter ("bypass")->setValueNotifyingHost (on ? 1.0f : 0.0f);
    }
};

// Tells two cases apart: an empty info means no position at all, while a set one may still lack
// tempo, position or metre.
struct FakePlayHead : juce::AudioPlayHead
{
    std::optional<PositionInfo> info;
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (info)
            return *info;
        return {};
    }
};
} // namespace

// Follows one unbroken signal through blocks of uneven length, 149 samples in all, so that the
// delay has to carry over from block to block. The latency is set before the processor exists.
TEST_F (BlockRoadTest, DryCopyIsTheInputDelayedByTheLatency)
{
    for (const int latency : { 0, 1, 5, 37 })
    {
        qv::test::shellSetup().latency = latency;
        ShellProcessor p;
        p.prepareToPlay (48000.0, 16);

        juce::AudioBuffer<float> buffer;
        long t = 0;

        // Shorter and longer than the latency, and longer than announced.
        for (const int n : { 3, 16, 1, 7, 40, 16, 2, 64 })
        {
            run (p, buffer, t, n);

            for (int c = 0; c < 2; ++c)
                for (int j = 0; j < n; ++j)
                {
                    // With latency 5, sample 2 of the second block (t = 3) has when = 0 and must
                    // hold the first input sample, 0.001 on the left. The samples before it fall
                    // ahead of the start and must be silent. Exact comparison works because the
                    // signal is only moved, never scaled.
                    const auto when = t + j - latency;
                    const auto expected = when < 0 ? 0.0f : signal (c, when);
                    ASSERT_EQ (p.dryCopy.getSample (c, j), expected)
                        << "latency " << latency << " channel " << c << " time " << t + j;
                }

            t += n;
        }

        // A block longer than announced grew the copy; preparation undoes it.
        EXPECT_EQ (p.dryCopy.getNumSamples(), 64);
        // The size goes back to the announced 16 from the 64 that the last block needed.
        p.prepareToPlay (48000.0, 16);
        EXPECT_EQ (p.dryCopy.getNumSamples(), 16);

        // After a preparation the ring starts silent again.
        run (p, buffer, 1000, 8);
        // With latency 5, samples 0 to 4 are silent and sample 5 is the signal at time 1000. At
        // latency 37 the whole block of 8 is silent, so anything left from the earlier run would
        // show.
        for (int j = 0; j < 8; ++j)
            EXPECT_EQ (p.dryCopy.getSample (0, j), j < latency ? 0.0f : signal (0, 1000 + j - latency));
    }
}

// The block is more than three times the announced 32 samples. The engine's last call must carry
// all 100, so the block isn't cut into pieces.
TEST_F (BlockRoadTest, LongerBlockIsProcessedInFull)
{
    ShellProcessor p;
    p.prepareToPlay (44100.0, 32);
    auto& e = fake (p);
    // Halving is exact in binary floating point, so the output can be compared without a
    // tolerance.
    e.gain = 0.5f;

    juce::AudioBuffer<float> buffer;
    run (p, buffer, 0, 100);
    EXPECT_EQ (e.lastSamples, 100);
    for (int j = 0; j < 100; ++j)
        ASSERT_EQ (buffer.getSample (1, j), signal (1, j) * 0.5f);
}

// Bad samples must not linger in the delay, from where they would come out later than the block
// that brought them.
TEST_F (BlockRoadTest, NonFiniteInputEntersTheDryCopyAsZero)
{
    qv::test::shellSetup().latency = 4;
    ShellProcessor p;
    p.prepareToPlay (48000.0, 16);

    juce::AudioBuffer<float> buffer (2, 16);
    for (int j = 0; j < 16; ++j)
        for (int c = 0; c < 2; ++c)
            buffer.setSample (c, j, signal (c, j));
    // One bad sample per channel, at different times, so that a repair spilling over to the other
    // channel or a neighbour would be seen.
    buffer.setSample (0, 2, aNaN);
    buffer.setSample (1, 3, anInf);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);

    // The first 4 samples are the delay's opening silence. The NaN from time 2 is due at 2 + 4 = 6
    // on the left, the infinity from time 3 at 7 on the right.
    for (int j = 4; j < 16; ++j)
    {
        EXPECT_EQ (p.dryCopy.getSample (0, j), j == 6 ? 0.0f : signal (0, j - 4)) << j;
        EXPECT_EQ (p.dryCopy.getSample (1, j), j == 7 ? 0.0f : signal (1, j - 4)) << j;
    }

    // The pass-through engine gave them back; the shell silenced exactly those.
    EXPECT_EQ (buffer.getSample (0, 2), 0.0f);
    EXPECT_EQ (buffer.getSample (1, 3), 0.0f);
    // The sample right after the NaN, and level with the other channel's infinity, keeps its
    // value.
    EXPECT_EQ (buffer.getSample (0, 3), signal (0, 3));
    // A single NaN in the sum would have made the meters NaN as well.
    EXPECT_TRUE (std::isfinite (p.peak.load()));
    EXPECT_TRUE (std::isfinite (p.rms.load()));
}

// Here the input is clean of bad values and the engine makes one, so the guard has to act on the
// output too.
TEST_F (BlockRoadTest, NonFiniteEngineOutputLeavesAsZeroAndSkipsTheMeters)
{
    ShellProcessor p;
    p.prepareToPlay (48000.0, 8);
    fake (p).nanAt = 5;

    juce::AudioBuffer<float> buffer (2, 8);
    buffer.clear();
    // The only sound in the block, placed away from sample 5, so the expected meter values follow
    // from it alone.
    buffer.setSample (1, 0, 0.5f);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);

    EXPECT_EQ (buffer.getSample (0, 5), 0.0f);
    EXPECT_FLOAT_EQ (p.peak.load(), 0.5f);
    // The mean runs over all 2 x 8 = 16 samples, the silenced one included: 0.25 / 16 has the root
    // 0.125.
    EXPECT_FLOAT_EQ (p.rms.load(), std::sqrt (0.25f / 16.0f));
}

// The host's buffer has two channels although only the first is input. The second must be
// overwritten before the engine sees it.
TEST_F (BlockRoadTest, MonoInputUnderStereoOutputFeedsBothSides)
{
    ShellProcessor p;
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add (juce::AudioChannelSet::mono());
    l.outputBuses.add (juce::AudioChannelSet::stereo());
    ASSERT_TRUE (p.setBusesLayout (l));
    p.prepareToPlay (48000.0, 32);
    auto& e = fake (p);
    // Recording is prepared for both channels and the full block before any audio runs.
    e.recordInput (2, 32);

    juce::AudioBuffer<float> buffer (2, 32);
    for (int j = 0; j < 32; ++j)
    {
        buffer.setSample (0, j, signal (0, j));
        buffer.setSample (1, j, 99.0f); // whatever the host left there
    }
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);

    EXPECT_EQ (e.lastChannels, 2);
    EXPECT_EQ (e.lastInput[0], e.lastInput[1]);
    // Sample 7 is 8 * 0.001 = 0.008; the 99 would turn up here if the right side were left as the
    // host gave it.
    EXPECT_EQ (e.lastInput[1][7], signal (0, 7));
}

// Input and output have the same layout, so no channel is copied to another: mono reaches the
// engine as a single channel. Neither the guard nor the meters may alter a finite sample.
TEST_F (BlockRoadTest, StereoAndMonoPassUnchanged)
{
    for (const auto set : { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono() })
    {
        ShellProcessor p;
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (set);
        l.outputBuses.add (set);
        ASSERT_TRUE (p.setBusesLayout (l));
        p.prepareToPlay (48000.0, 32);

        const int channels = set.size();
        juce::AudioBuffer<float> buffer;
        run (p, buffer, 0, 32, channels);
        EXPECT_EQ (fake (p).lastChannels, channels);

        for (int c = 0; c < channels; ++c)
            for (int j = 0; j < 32; ++j)
                ASSERT_EQ (buffer.getSample (c, j), signal (c, j));
    }
}

TEST_F (BlockRoadTest, EmptyBlockCallsNoEngineAndKeepsTheMeters)
{
    ShellProcessor p;
    p.prepareToPlay (48000.0, 32);
    // Values no empty block could produce, set after the preparation, so that a reset or a
    // recalculation would be noticed.
    p.peak = 0.25f;
    p.rms = 0.125f;

    juce::AudioBuffer<float> buffer (2, 0);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);

    auto& e = fake (p);
    EXPECT_EQ (e.processes, 0);
    EXPECT_EQ (e.sidechains, 0);
    EXPECT_FLOAT_EQ (p.peak.load(), 0.25f);
    EXPECT_FLOAT_EQ (p.rms.load(), 0.125f);
}

// The two meters live differently: the peak gathers over blocks until somebody takes it, while the
// RMS is replaced by each block.
TEST_F (BlockRoadTest, PeakHoldsTheLargestSinceTakenAndRmsIsPerBlock)
{
    ShellProcessor p;
    p.prepareToPlay (48000.0, 4);
    juce::MidiBuffer midi;

    juce::AudioBuffer<float> buffer (2, 4);
    // The largest magnitude is the negative -0.9, so a peak taken without the absolute value would
    // read 0.3.
    const float loud[2][4] = { { 0.1f, -0.9f, 0.2f, 0.0f }, { 0.3f, 0.3f, -0.3f, 0.3f } };
    for (int c = 0; c < 2; ++c)
        for (int j = 0; j < 4; ++j)
            buffer.setSample (c, j, loud[c][j]);
    p.processBlock (buffer, midi);
    EXPECT_FLOAT_EQ (p.peak.load(), 0.9f);

    double sum = 0.0;
    // The squares add up to 1.22, and over 8 samples the RMS comes to about 0.39. Summing in
    // double keeps the reference more exact than the float it is compared with.
    for (auto& row : loud)
        for (auto v : row)
            sum += (double) v * v;
    EXPECT_FLOAT_EQ (p.rms.load(), (float) std::sqrt (sum / 8.0));

    // A quieter block keeps the peak, and sets its own RMS.
    buffer.clear();
    // One sample of 0.5 among 8 gives an RMS of about 0.177, with nothing carried over from the
    // loud block.
    buffer.setSample (0, 0, 0.5f);
    p.processBlock (buffer, midi);
    EXPECT_FLOAT_EQ (p.peak.load(), 0.9f);
    EXPECT_FLOAT_EQ (p.rms.load(), (float) std::sqrt (0.25 / 8.0));

    // Taken by the editor: the next block starts from nothing.
    EXPECT_FLOAT_EQ (p.peak.exchange (0.0f), 0.9f);
    // The buffer is processed in place and still holds the 0.5, so the same block runs again and
    // now sets the peak by itself.
    p.processBlock (buffer, midi);
    EXPECT_FLOAT_EQ (p.peak.load(), 0.5f);
}

// With the setup as reset, bypass is the engine's business. The shell must not mix in its dry
// copy, which at latency 10 would differ from the scaled input at every sample.
TEST_F (BlockRoadTest, EngineBypassLeavesTheEngineOutputAlone)
{
    qv::test::shellSetup().latency = 10;
    ShellProcessor p;
    setBypass (p, true);
    p.prepareToPlay (48000.0, 256);
    fake (p).gain = 0.25f;
    fake (p).recordInput (2, 256);

    juce::AudioBuffer<float> buffer;
    long t = 0;
    // Eight blocks make 2048 samples, so a fade that crept in slowly would be caught as well.
    for (int b = 0; b < 8; ++b, t += 256)
    {
        run (p, buffer, t, 256);
        for (int j = 0; j < 256; ++j)
            ASSERT_EQ (buffer.getSample (0, j), signal (0, t + j) * 0.25f);
    }

    // The engine is told of the bypass among its values.
    EXPECT_FLOAT_EQ (fake (p).lastValues[4], 1.0f);
}

// Covers the other setting, where the shell itself fades. Fading to a copy delayed by the latency
// keeps dry and processed sound aligned in time.
TEST_F (BlockRoadTest, ShellBypassCrossfadesToTheAlignedDryCopy)
{
    qv::test::shellSetup().engineBypass = false;
    qv::test::shellSetup().latency = 10;
    ShellProcessor p;
    p.prepareToPlay (10000.0, 50); // a full fade takes 200 samples
    fake (p).gain = 0.25f;

    juce::AudioBuffer<float> buffer;
    long t = 0;
    run (p, buffer, t, 50);
    t += 50;
    // Before the switch the output is purely the engine's.
    EXPECT_EQ (buffer.getSample (0, 49), signal (0, 49) * 0.25f);

    setBypass (p, true);
    // Five blocks of 50 are 250 samples, more than the 200 of a full fade. The fade must then rest
    // at exactly 1, since the next block is compared bit for bit with the dry copy.
    for (int b = 0; b < 5; ++b, t += 50)
        run (p, buffer, t, 50);
    EXPECT_EQ (p.bypassFade, 1.0f);

    run (p, buffer, t, 50);
    // Here t is 300, so sample 0 must be the input from time 290, without any of the 0.25 gain.
    for (int j = 0; j < 50; ++j)
        ASSERT_EQ (buffer.getSample (1, j), signal (1, t + j - 10));
    t += 50;

    setBypass (p, false);
    for (int b = 0; b < 5; ++b, t += 50)
        run (p, buffer, t, 50);
    // Exactly 0 again, so no trace of the dry copy remains in the block that follows.
    EXPECT_EQ (p.bypassFade, 0.0f);
    run (p, buffer, t, 50);
    for (int j = 0; j < 50; ++j)
        ASSERT_EQ (buffer.getSample (1, j), signal (1, t + j) * 0.25f);

    // A preparation with the switch on starts at the dry copy, without a fade.
    setBypass (p, true);
    // The fade stood at 0 just before, and no block has run since the switch, so the 1 can only
    // come from the preparation.
    p.prepareToPlay (10000.0, 50);
    EXPECT_FLOAT_EQ (p.bypassFade, 1.0f);
}

TEST_F (BlockRoadTest, NoAllocationAtTheAnnouncedBlockSize)
{
    qv::test::shellSetup().latency = 9;
    ShellProcessor p;
    FakePlayHead head;
    // A position with a tempo makes each block go through the reading of the play head too.
    head.info.emplace();
    head.info->setBpm (140.0);
    p.setPlayHead (&head);
    p.prepareToPlay (48000.0, 128);

    juce::AudioBuffer<float> buffer (2, 128);
    buffer.clear();
    juce::MidiBuffer midi;
    // One block runs uncounted, so that anything set up on first use is done before the counting
    // starts.
    p.processBlock (buffer, midi);

    // Counts from here on, across ten blocks of exactly the announced size.
    qv::test::AllocScope scope;
    for (int b = 0; b < 10; ++b)
        p.processBlock (buffer, midi);
    EXPECT_EQ (scope.count(), 0u);
    // The play head was declared after the processor and is destroyed first, so the processor must
    // let go of it.
    p.setPlayHead (nullptr);
}

TEST_F (BlockRoadTest, HostRecordFromThePlayHead)
{
    using PI = juce::AudioPlayHead::PositionInfo;
    using TS = juce::AudioPlayHead::TimeSignature;

    // What the play head offers, where an empty optional is a field it doesn't give, followed by
    // what must come out of it.
    struct Case
    {
        const char* what;
        std::optional<double> tempo;
        std::optional<double> position;
        std::optional<TS> metre;
        double bpm;
        // Tells a tempo of 120 given by the host from the 120 that stands in when none is usable.
        bool hasBpm;
        double ppq;
        bool hasPosition;
        int num, den;
    };

    const double nanD = std::numeric_limits<double>::quiet_NaN();
    // Rows sit on both sides of each limit: tempo 1 and 1.5, numerator 64 and 65, denominator 32
    // and 64. The 3/3 row shows that a denominator has to be a power of two, and that a refused
    // metre is replaced whole: its 3 does not survive, the result is 4/4. Position and tempo are
    // judged apart, so a position without a tempo still counts.
    const Case cases[] = {
        { "nothing given", {}, {}, {}, 120.0, false, 0.0, false, 4, 4 },
        { "tempo 1 refused", 1.0, {}, {}, 120.0, false, 0.0, false, 4, 4 },
        { "tempo 1.5 taken", 1.5, {}, {}, 1.5, true, 0.0, false, 4, 4 },
        { "tempo NaN", nanD, {}, {}, 120.0, false, 0.0, false, 4, 4 },
        { "tempo infinite", std::numeric_limits<double>::infinity(), {}, {}, 120.0, false, 0.0, false, 4, 4 },
        { "tempo 0", 0.0, {}, {}, 120.0, false, 0.0, false, 4, 4 },
        { "position", 98.0, 17.25, {}, 98.0, true, 17.25, true, 4, 4 },
        { "negative position", {}, -2.0, {}, 120.0, false, -2.0, true, 4, 4 },
        { "position NaN", {}, nanD, {}, 120.0, false, 0.0, false, 4, 4 },
        { "metre 7/8", {}, {}, TS { 7, 8 }, 120.0, false, 0.0, false, 7, 8 },
        { "metre 4/1", {}, {}, TS { 4, 1 }, 120.0, false, 0.0, false, 4, 1 },
        { "metre 64/32", {}, {}, TS { 64, 32 }, 120.0, false, 0.0, false, 64, 32 },
        { "metre 3/3", {}, {}, TS { 3, 3 }, 120.0, false, 0.0, false, 4, 4 },
        { "metre 0/4", {}, {}, TS { 0, 4 }, 120.0, false, 0.0, false, 4, 4 },
        { "metre 65/4", {}, {}, TS { 65, 4 }, 120.0, false, 0.0, false, 4, 4 },
        { "metre 4/64", {}, {}, TS { 4, 64 }, 120.0, false, 0.0, false, 4, 4 },
    };

    for (const bool isPlaying : { false, true })
        for (const auto& c : cases)
        {
            // A new processor for each row, so no value can carry over from the row before.
            ShellProcessor p;
            FakePlayHead head;
            PI info;
            info.setIsPlaying (isPlaying);
            // A field is set only when the row has it; otherwise the play head reports it as
            // absent.
            if (c.tempo)
                info.setBpm (*c.tempo);
            if (c.position)
                info.setPpqPosition (*c.position);
            if (c.metre)
                info.setTimeSignature (*c.metre);
            head.info = info;
            p.setPlayHead (&head);
            p.prepareToPlay (48000.0, 16);

            juce::AudioBuffer<float> buffer (2, 16);
            buffer.clear();
            juce::MidiBuffer midi;
            p.processBlock (buffer, midi);

            // The record as the engine received it with the block.
            const auto& h = fake (p).lastHost;
            EXPECT_DOUBLE_EQ (h.bpm, c.bpm) << c.what;
            EXPECT_EQ (h.hasBpm, c.hasBpm) << c.what;
            EXPECT_EQ (h.playing, isPlaying) << c.what;
            EXPECT_DOUBLE_EQ (h.ppq, c.ppq) << c.what;
            EXPECT_EQ (h.hasPosition, c.hasPosition) << c.what;
            EXPECT_EQ (h.numerator, c.num) << c.what;
            EXPECT_EQ (h.denominator, c.den) << c.what;

            // What the editor sees.
            EXPECT_FLOAT_EQ (p.bpm.load(), (float) c.bpm) << c.what;
            // The playing state passes through in every row, whatever happens to the other fields.
            EXPECT_EQ (p.playing.load(), isPlaying) << c.what;
            EXPECT_DOUBLE_EQ (p.ppq.load(), c.ppq) << c.what;
            EXPECT_EQ (p.hasPosition.load(), c.hasPosition) << c.what;
            p.setPlayHead (nullptr);
        }
}

TEST_F (BlockRoadTest, WithoutPlayHeadOrPositionTheDefaultsArePublished)
{
    ShellProcessor p;
    p.prepareToPlay (48000.0, 16);
    // All four start away from their defaults, so each one has to be written by the block to pass.
    p.bpm = 60.0f;
    p.playing = true;
    p.hasPosition = true;
    p.ppq = 3.0;

    juce::AudioBuffer<float> buffer (2, 16);
    buffer.clear();
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    EXPECT_FLOAT_EQ (p.bpm.load(), 120.0f);
    EXPECT_FALSE (p.playing.load());
    EXPECT_FALSE (p.hasPosition.load());
    EXPECT_DOUBLE_EQ (p.ppq.load(), 0.0);

    // The processor asks and gets an empty answer, which must end in the same defaults as having
    // nobody to ask.
    FakePlayHead empty; // a play head that gives no position
    p.setPlayHead (&empty);
    // Set again, because the block before has just cleared it.
    p.playing = true;
    p.processBlock (buffer, midi);
    EXPECT_FALSE (p.playing.load());
    EXPECT_EQ (fake (p).lastHost.numerator, 4);
    p.setPlayHead (nullptr);
}

// The side chain is the second input bus, so its one channel follows the two main ones in the
// host's buffer, at index 2.
TEST_F (BlockRoadTest, SideChainIsCopiedAndHandedToTheEngine)
{
    qv::test::shellSetup().hasSidechain = true;
    ShellProcessor p;
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add (juce::AudioChannelSet::stereo());
    l.inputBuses.add (juce::AudioChannelSet::mono());
    l.outputBuses.add (juce::AudioChannelSet::stereo());
    ASSERT_TRUE (p.setBusesLayout (l));
    p.prepareToPlay (48000.0, 8);

    juce::AudioBuffer<float> buffer (3, 12); // longer than announced
    for (int j = 0; j < 12; ++j)
    {
        buffer.setSample (0, j, 0.1f);
        buffer.setSample (1, j, 0.2f);
        // A ramp, unlike the constant main channels, shows both a wrong channel and a shifted
        // sample.
        buffer.setSample (2, j, (float) j);
    }
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);

    auto& e = fake (p);
    ASSERT_NE (e.sideLeft, nullptr);
    ASSERT_NE (e.sideRight, nullptr);
    // The copy was prepared for 8 samples and has to grow for a block of 12.
    EXPECT_GE (p.sideCopy.getNumSamples(), 12);
    for (int j = 0; j < 12; ++j)
    {
        EXPECT_EQ (e.sideLeft[j], (float) j);
        EXPECT_EQ (e.sideRight[j], (float) j); // a mono side chain feeds both
    }

    // Without a side-chain bus in use the pointers are null.
    qv::test::resetShellSetup();
    // Built after the reset, so it has no side-chain bus, while the first processor keeps its own.
    ShellProcessor plain;
    plain.prepareToPlay (48000.0, 8);
    juce::AudioBuffer<float> two (2, 8);
    two.clear();
    plain.processBlock (two, midi);
    EXPECT_EQ (fake (plain).sideLeft, nullptr);
    // The engine is still told once for the block, with null pointers, and so can't go on using
    // those of an earlier one.
    EXPECT_EQ (fake (plain).sidechains, 1);
}

TEST_F (BlockRoadTest, MidiEffectMarksNoteOnsAndSilencesAudio)
{
    qv::test::shellSetup().isMidiEffect = true;

    // A note-on with velocity 0 means note-off in MIDI, so it must leave no mark. Velocity 1 is
    // the quietest real note.
    for (const juce::uint8 velocity : { 0, 1 })
    {
        ShellProcessor p;
        p.prepareToPlay (48000.0, 16);
        juce::AudioBuffer<float> buffer (2, 16);
        for (int c = 0; c < 2; ++c)
            for (int j = 0; j < 16; ++j)
                buffer.setSample (c, j, 0.5f);
        // The audio of 0.5 must neither leave the processor nor reach the meter, as the peak of 0
        // for velocity 0 shows.
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, velocity), 3);
        p.processBlock (buffer, midi);

        EXPECT_EQ (fake (p).midiCalls, 1);
        EXPECT_EQ (fake (p).processes, 0);
        // The mark is a full 1 even at the lowest velocity, so it isn't scaled by how hard the
        // note was played.
        EXPECT_FLOAT_EQ (p.peak.load(), velocity == 0 ? 0.0f : 1.0f);
        EXPECT_EQ (buffer.getMagnitude (0, 16), 0.0f);
    }
}

// Checks that the setup flag decides whether the engine's MIDI call happens, next to the normal
// audio processing.
TEST_F (BlockRoadTest, MidiFlagsCallTheEngineBeforeProcess)
{
    qv::test::shellSetup().wantsMidi = true;
    {
        ShellProcessor p;
        p.prepareToPlay (48000.0, 16);
        juce::AudioBuffer<float> buffer (2, 16);
        buffer.clear();
        // The buffer holds no events, yet the engine is called once: the flag counts, not the
        // content.
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
        EXPECT_EQ (fake (p).midiCalls, 1);
        EXPECT_EQ (fake (p).processes, 1);
    }

    qv::test::resetShellSetup();
    {
        ShellProcessor p; // this product's flags: no MIDI at all
        p.prepareToPlay (48000.0, 16);
        juce::AudioBuffer<float> buffer (2, 16);
        buffer.clear();
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
        EXPECT_EQ (fake (p).midiCalls, 0);
    }
}
