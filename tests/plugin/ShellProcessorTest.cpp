// The shell processor's construction, framework overrides, bus rules, timer
// and helpers, on a fake engine.
#include "QvShell/ShellProcessor.h"
#include "ShellTestDefinition.h"

#include <gtest/gtest.h>

using qv::ShellProcessor;
using qv::test::FakeEngine;

namespace
{
// The setup is shared by all processors made in this program, so it is reset on both sides of each
// test: flags set in one must not shape the processors of the next.
class ShellProcessorTest : public ::testing::Test
{
protected:
    void SetUp() override { qv::test::resetShellSetup(); }
    void TearDown() override { qv::test::resetShellSetup(); }

    // Works only while the setup's factory makes fake engines. The reference is valid as long as
    // the processor lives.
    static FakeEngine& fake (ShellProcessor& p) { return *dynamic_cast<FakeEngine*> (p.engine.get()); }
};

using Set = juce::AudioChannelSet;

// Builds a layout by hand, bus by bus; the first input is the main one and a second one is the
// side chain.
juce::AudioProcessor::BusesLayout layout (std::vector<Set> ins, std::vector<Set> outs)
{
    juce::AudioProcessor::BusesLayout l;
    for (auto& s : ins)
        l.inputBuses.add (s);
    for (auto& s : outs)
        l.outputBuses.add (s);
    return l;
}

// Counts only those notifications that carry a latency change, so other processor changes do not
// disturb the numbers.
struct LatencyCounter : juce::AudioProcessorListener
{
    int changes = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override
    {
        if (d.latencyChanged)
            ++changes;
    }
};
} // namespace

TEST_F (ShellProcessorTest, FrameworkOverridesOfThisProduct)
{
    ShellProcessor p;
    EXPECT_EQ (p.getName(), "Tavrin Saturator Vesk");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_TRUE (p.getProgramName (0).isEmpty());
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 0.0);
    // Creating the editor starts a web view, which the editor tests do.
    EXPECT_TRUE (p.hasEditor());
}

TEST_F (ShellProcessorTest, BusesOfAnEffect)
{
    ShellProcessor p;
    ASSERT_EQ (p.getBusCount (true), 1);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getBus (true, 0)->getCurrentLayout(), Set::stereo());
    EXPECT_EQ (p.getBus (false, 0)->getCurrentLayout(), Set::stereo());
}

TEST_F (ShellProcessorTest, BusesByFlags)
{
    struct Case
    {
        bool sidechain, synth, midiEffect;
        int inputs, outputs;
    };

    // The last case sets all flags at once: being a MIDI effect wins over the other two and leaves
    // no buses at all. A synth has an output but no input.
    for (const auto& c : { Case { true, false, false, 2, 1 }, Case { false, true, false, 0, 1 },
                           Case { false, false, true, 0, 0 }, Case { true, true, true, 0, 0 } })
    {
        // makeBuses works on a definition alone, so no processor has to be made for each case.
        qv::PluginDefinition d;
        d.hasSidechain = c.sidechain;
        d.isSynth = c.synth;
        d.isMidiEffect = c.midiEffect;
        const auto buses = ShellProcessor::makeBuses (d);
        EXPECT_EQ (buses.inputLayouts.size(), c.inputs);
        EXPECT_EQ (buses.outputLayouts.size(), c.outputs);

        if (c.inputs == 2)
        {
            EXPECT_EQ (buses.inputLayouts[1].busName, "Sidechain");
            // The side chain is offered but off until the host switches it on, so by default the
            // effect has just its main input.
            EXPECT_FALSE (buses.inputLayouts[1].isActivatedByDefault);
            EXPECT_EQ (buses.inputLayouts[1].defaultLayout, Set::stereo());
        }
    }
}

TEST_F (ShellProcessorTest, AcceptedAndRefusedLayouts)
{
    ShellProcessor p;
    const auto mono = Set::mono(), stereo = Set::stereo(), off = Set::disabled();
    const auto three = Set::createLCR();

    struct Case
    {
        const char* what;
        juce::AudioProcessor::BusesLayout l;
        bool ok;
    };

    // The output must be mono or stereo, and the main input must be on and no wider than the
    // output: mono to stereo passes, stereo to mono does not. A side chain may be off, mono or
    // stereo.
    const Case cases[] = {
        { "stereo to stereo", layout ({ stereo }, { stereo }), true },
        { "mono to mono", layout ({ mono }, { mono }), true },
        { "mono to stereo", layout ({ mono }, { stereo }), true },
        { "stereo to mono", layout ({ stereo }, { mono }), false },
        { "disabled output", layout ({ stereo }, { off }), false },
        { "no output bus", layout ({ stereo }, {}), false },
        { "three-channel output", layout ({ three }, { three }), false },
        { "disabled input, stereo output", layout ({ off }, { stereo }), false },
        { "side chain disabled", layout ({ stereo, off }, { stereo }), true },
        { "side chain mono", layout ({ stereo, mono }, { stereo }), true },
        { "side chain stereo", layout ({ stereo, stereo }, { stereo }), true },
        { "side chain three channels", layout ({ stereo, three }, { stereo }), false },
    };

    // This processor has a single input bus, yet layouts with two are accepted: the rule looks at
    // the layout alone.
    for (const auto& c : cases)
        EXPECT_EQ (p.isBusesLayoutSupported (c.l), c.ok) << c.what;
}

TEST_F (ShellProcessorTest, LayoutsOfSynthAndMidiEffect)
{
    const auto stereo = Set::stereo(), mono = Set::mono(), off = Set::disabled();

    // Flags count at construction, so they are set before each processor is made.
    qv::test::shellSetup().isSynth = true;
    {
        ShellProcessor p;
        EXPECT_TRUE (p.acceptsMidi());
        EXPECT_TRUE (p.isBusesLayoutSupported (layout ({}, { stereo })));
        EXPECT_TRUE (p.isBusesLayoutSupported (layout ({}, { mono })));
        // A synth takes no audio input, not even next to a valid output.
        EXPECT_FALSE (p.isBusesLayoutSupported (layout ({ stereo }, { stereo })));
        EXPECT_FALSE (p.isBusesLayoutSupported (layout ({}, { off })));
    }

    // Clears the synth flag, so that the next processor is a MIDI effect and nothing else.
    qv::test::resetShellSetup();
    qv::test::shellSetup().isMidiEffect = true;
    {
        ShellProcessor p;
        EXPECT_TRUE (p.acceptsMidi());
        EXPECT_TRUE (p.producesMidi());
        EXPECT_TRUE (p.isMidiEffect());
        EXPECT_TRUE (p.isBusesLayoutSupported (layout ({}, {})));
        // Disabled buses count the same as no buses.
        EXPECT_TRUE (p.isBusesLayoutSupported (layout ({ off }, { off })));
        EXPECT_FALSE (p.isBusesLayoutSupported (layout ({}, { stereo })));
    }
}

TEST_F (ShellProcessorTest, ParamIndexAndBypassParameter)
{
    ShellProcessor p;
    // Indices follow the order of the product's list. An id that is not in it, written in other
    // case or empty, gives -1.
    EXPECT_EQ (p.paramIndex ("bypass"), 4);
    EXPECT_EQ (p.paramIndex ("drive"), 0);
    EXPECT_EQ (p.paramIndex ("out"), 3);
    EXPECT_EQ (p.paramIndex ("Bypass"), -1);
    EXPECT_EQ (p.paramIndex (""), -1);
    EXPECT_EQ (p.paramIndex ("bias"), -1);
    EXPECT_EQ (p.bypassIndex, 4);

    auto* bypass = p.getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass, p.apvts.getParameter ("bypass"));
    // One slot for each parameter in both lists.
    EXPECT_EQ (p.rawValues.size(), 5u);
    EXPECT_EQ (p.values.size(), 5u);
}

TEST_F (ShellProcessorTest, BypassIdThatIsNoSwitchOrMissing)
{
    // "drive" exists but is continuous, so the index is found while the host is offered no bypass
    // parameter.
    qv::test::shellSetup().bypassId = "drive";
    {
        ShellProcessor p;
        EXPECT_EQ (p.getBypassParameter(), nullptr);
        EXPECT_EQ (p.bypassIndex, 0);
    }

    qv::test::shellSetup().bypassId = "nothing";
    {
        ShellProcessor p;
        EXPECT_EQ (p.getBypassParameter(), nullptr);
        EXPECT_EQ (p.bypassIndex, -1);
    }

    // Without parameters the processor must still be constructible, and each search ends at -1.
    qv::test::shellSetup().params.clear();
    {
        ShellProcessor p;
        EXPECT_EQ (p.paramIndex ("drive"), -1);
        EXPECT_TRUE (p.rawValues.empty());
    }
}

TEST_F (ShellProcessorTest, CopyValuesReadsTheCurrentPlainValues)
{
    ShellProcessor p;
    float v[5] = {};
    // Writes one value per parameter in list order, so the array needs room for all five. The
    // values are plain, not 0..1: the mix reads 100.
    p.copyValues (v);
    EXPECT_FLOAT_EQ (v[0], 10.0f);
    EXPECT_FLOAT_EQ (v[2], 100.0f);
    EXPECT_FLOAT_EQ (v[4], 0.0f);

    auto* drive = p.apvts.getParameter ("drive");
    drive->setValueNotifyingHost (drive->convertTo0to1 (27.0f));
    p.apvts.getParameter ("bypass")->setValueNotifyingHost (1.0f);
    p.copyValues (v);
    EXPECT_NEAR (v[0], 27.0f, 1e-4f);
    EXPECT_FLOAT_EQ (v[4], 1.0f);
}

TEST_F (ShellProcessorTest, TimerWaitsForPreparationThenReportsLatencyChanges)
{
    ShellProcessor p;
    auto& e = fake (p);
    LatencyCounter counter;
    p.addListener (&counter);

    // Before the first preparation the timer must leave the engine alone; neither idle nor the
    // latency is called.
    p.timerCallback();
    EXPECT_EQ (e.idles, 0);
    EXPECT_EQ (e.latencyCalls, 0);

    e.latencyValue = 12;
    p.prepareToPlay (48000.0, 64);
    EXPECT_EQ (p.getLatencySamples(), 12);
    // The preparation itself reports the step from 0 to 12.
    EXPECT_EQ (counter.changes, 1);

    // The preparation may ask for the latency too, so the next check counts from here and not from
    // 0.
    const auto before = e.latencyCalls;
    p.timerCallback();
    EXPECT_EQ (e.idles, 1);
    EXPECT_EQ (e.latencyCalls, before + 1);
    EXPECT_EQ (counter.changes, 1); // unchanged latency is not reported again

    // The engine changes its latency between two preparations; the next timer call has to pick it
    // up and tell the host.
    e.latencyValue = 30;
    p.timerCallback();
    EXPECT_EQ (p.getLatencySamples(), 30);
    EXPECT_EQ (counter.changes, 2);
    // The dry copy keeps the delay of the preparation.
    EXPECT_EQ (p.bypassDelay.getNumSamples(), 13);

    // idle gets the current values.
    ASSERT_EQ (e.idleValues.size(), 5u);
    EXPECT_FLOAT_EQ (e.idleValues[0], 10.0f);

    // releaseResources keeps the processor prepared.
    p.releaseResources();
    p.timerCallback();
    // Three calls since the preparation. The one before it was not passed on, and the release did
    // not stop the last.
    EXPECT_EQ (e.idles, 3);
    // The counter is destroyed before the processor, which would otherwise keep a pointer to it.
    p.removeListener (&counter);
}

TEST_F (ShellProcessorTest, PreparationHandsRateBlockAndOutputChannels)
{
    ShellProcessor p;
    auto& e = fake (p);
    e.latencyValue = 7;
    p.prepareToPlay (96000.0, 256);
    EXPECT_EQ (e.prepares, 1);
    EXPECT_DOUBLE_EQ (e.preparedRate, 96000.0);
    EXPECT_EQ (e.preparedBlock, 256);
    EXPECT_EQ (e.preparedChannels, 2);
    // The preparation also hands the engine the current values once, so it does not start
    // processing without them.
    EXPECT_EQ (e.updates, 1);
    ASSERT_EQ (e.updateValues.size(), 5u);
    EXPECT_FLOAT_EQ (e.updateValues[2], 100.0f);
    EXPECT_TRUE (p.prepared);
    // The dry copy is sized here for the largest announced block, with one channel for each output
    // channel.
    EXPECT_EQ (p.dryCopy.getNumChannels(), 2);
    EXPECT_EQ (p.dryCopy.getNumSamples(), 256);
    EXPECT_EQ (p.sideCopy.getNumSamples(), 256);
    // The latency of 7 plus one place for the current sample.
    EXPECT_EQ (p.bypassDelay.getNumSamples(), 8);
    EXPECT_EQ (p.delayPos, 0);
    // The fade takes 1920 steps, which is 20 ms at 96 kHz (0.02 * 96000).
    EXPECT_FLOAT_EQ (p.fadeStep, 1.0f / 1920.0f);
}

TEST_F (ShellProcessorTest, MidiEffectPreparesWithoutChannels)
{
    qv::test::shellSetup().isMidiEffect = true;
    ShellProcessor p;
    p.prepareToPlay (44100.0, 128);
    // There are no output buses, so the engine is prepared for 0 channels and not for a default of
    // two.
    EXPECT_EQ (fake (p).preparedChannels, 0);
}

TEST_F (ShellProcessorTest, EachProcessorGetsItsOwnEngine)
{
    // Both processors come from the same setup and live at the same time, so a shared engine would
    // show up as equal pointers.
    ShellProcessor a, b;
    EXPECT_NE (a.engine.get(), nullptr);
    EXPECT_NE (a.engine.get(), b.engine.get());
}
