// The processor as the framework's wrappers make it: this product's name,
// parameters, latency per sample-rate class, audio and stored state.
#include "AllocCounter.h"
#include "Plugin.h"
#include "QvShell/ShellProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Makes the processor through the entry function that the plug-in wrappers call, and hands it on
// under its concrete type so that the tests can reach the shell's members.
std::unique_ptr<qv::ShellProcessor> makeProcessor()
{
    std::unique_ptr<juce::AudioProcessor> p (createPluginFilter());
    auto* shell = dynamic_cast<qv::ShellProcessor*> (p.get());
    EXPECT_NE (shell, nullptr);
    // Gives up the first pointer's ownership before the typed one takes over; otherwise both would
    // delete the same processor.
    p.release();
    return std::unique_ptr<qv::ShellProcessor> (shell);
}

// Fills all channels with the same 220 Hz tone. t0 is the position of the first sample in the
// whole signal, so blocks made with b * blockSize join without a jump in phase.
void sine (juce::AudioBuffer<float>& b, long t0, double rate, float amp = 0.5f)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int j = 0; j < b.getNumSamples(); ++j)
            b.setSample (c, j, amp * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (double) (t0 + j) / rate));
}
} // namespace

TEST (ProductProcessor, IdentityAndParameters)
{
    auto p = makeProcessor();
    EXPECT_EQ (p->getName(), "Tavrin Saturator Vesk");
    EXPECT_FALSE (p->acceptsMidi());
    EXPECT_FALSE (p->producesMidi());
    EXPECT_DOUBLE_EQ (p->getTailLengthSeconds(), 0.0);
    EXPECT_EQ (p->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p->getBusCount (true), 1);

    const auto& params = p->getParameters();
    ASSERT_EQ (params.size(), 5);

    struct Row
    {
        const char* id;
        const char* name;
        const char* label;
        const char* text;
    };
    // The texts follow the size of the default: 10 has one decimal, 0 has two, 100 has none. The
    // switch shows a word instead.
    const Row rows[] = { { "drive", "Drive", "dB", "10.0" }, { "tone", "Tone", "%", "0.00" }, { "mix", "Mix", "%", "100" },
                         { "out", "Output", "dB", "0.00" },  { "bypass", "Bypass", "", "Off" } };

    for (int i = 0; i < 5; ++i)
    {
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (param, nullptr);
        EXPECT_EQ (param->getParameterID(), rows[i].id);
        EXPECT_EQ (param->getName (100), rows[i].name);
        EXPECT_EQ (param->getLabel(), rows[i].label);
        EXPECT_EQ (param->getCurrentValueAsText(), rows[i].text) << rows[i].id;
    }

    // The host must get the very parameter from the list, not a second one with the same meaning.
    EXPECT_EQ (p->getBypassParameter(), params[4]);
}

TEST (ProductProcessor, LatencyBySampleRateClass)
{
    // Each pair of rates shares one latency: 85 samples up to 48 kHz, 84 at 88.2 and 96 kHz, 81 at
    // 176.4 and 192 kHz.
    const std::pair<double, int> cases[] = { { 44100.0, 85 }, { 48000.0, 85 }, { 88200.0, 84 },
                                             { 96000.0, 84 }, { 176400.0, 81 }, { 192000.0, 81 } };

    // One processor goes through all rates, so latency and bypass delay have to be worked out anew
    // in each preparation.
    auto p = makeProcessor();
    for (const auto& [rate, latency] : cases)
    {
        p->prepareToPlay (rate, 512);
        EXPECT_EQ (p->getLatencySamples(), latency) << rate;
        // The delay line has one place more than the latency, for the current sample next to the
        // one 85 samples back: 86 places at 48 kHz.
        EXPECT_EQ (p->bypassDelay.getNumSamples(), latency + 1) << rate;
    }
}

TEST (ProductProcessor, AudioIsFiniteAndTheBlockRoadAllocatesNothing)
{
    auto p = makeProcessor();
    p->prepareToPlay (48000.0, 256);

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    sine (buffer, 0, 48000.0);
    // The first block runs before the counting starts, so whatever it allocates is not counted.
    p->processBlock (buffer, midi);

    // Counts from here on. The buffers exist already, and filling them only sets samples, so an
    // allocation would come from the block processing.
    qv::test::AllocScope scope;
    for (int b = 1; b < 40; ++b)
    {
        sine (buffer, b * 256L, 48000.0);
        p->processBlock (buffer, midi);
    }
    EXPECT_EQ (scope.count(), 0u);

    EXPECT_GT (buffer.getMagnitude (0, 256), 0.01f);
    EXPECT_GT (p->peak.load(), 0.01f);
    EXPECT_GT (p->rms.load(), 0.001f);

    // One bad value in each channel, at different positions; the whole block must still come out
    // finite in both.
    buffer.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    buffer.setSample (1, 20, std::numeric_limits<float>::infinity());
    p->processBlock (buffer, midi);
    for (int c = 0; c < 2; ++c)
        for (int j = 0; j < 256; ++j)
            ASSERT_TRUE (std::isfinite (buffer.getSample (c, j)));
}

TEST (ProductProcessor, BypassGivesTheInputDelayedByTheLatency)
{
    auto p = makeProcessor();
    // Switched on before the preparation, so the processor is prepared with bypass already active.
    p->apvts.getParameter ("bypass")->setValueNotifyingHost (1.0f);
    p->prepareToPlay (48000.0, 512);

    std::vector<float> in, out;
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;

    for (int b = 0; b < 20; ++b)
    {
        sine (buffer, b * 512L, 48000.0);
        // The input has to be saved first, because processBlock overwrites the buffer in place.
        for (int j = 0; j < 512; ++j)
            in.push_back (buffer.getSample (0, j));
        p->processBlock (buffer, midi);
        for (int j = 0; j < 512; ++j)
            out.push_back (buffer.getSample (0, j));
    }

    // Leaves out the first 8 blocks (8 * 512 = 4096 samples) and compares the rest with the input
    // 85 samples earlier, which is the latency at 48 kHz.
    for (size_t t = 4096; t < out.size(); ++t)
        ASSERT_NEAR (out[t], in[t - 85], 1e-5f) << t;
}

TEST (ProductProcessor, FreshStateAndRoundTrip)
{
    auto a = makeProcessor();
    juce::MemoryBlock b;
    a->getStateInformation (b);
    // The framework wraps the XML in a binary header; this gives null when the header does not
    // fit.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (b.getData(), (int) b.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "QVPLUGIN");
    EXPECT_TRUE (xml->hasAttribute ("ui"));
    EXPECT_TRUE (xml->hasAttribute ("eng"));
    // A processor whose window scale was never set writes no such attribute.
    EXPECT_FALSE (xml->hasAttribute ("winScale"));
    // One child for each of the five parameters.
    EXPECT_EQ (xml->getNumChildElements(), 5);

    auto* drive = a->apvts.getParameter ("drive");
    // The host side works in 0..1, so the 18 dB are converted first.
    drive->setValueNotifyingHost (drive->convertTo0to1 (18.0f));
    a->getStateInformation (b);

    // A second processor starts at the default of 10, so 18 can only come from the stored state.
    auto c = makeProcessor();
    c->setStateInformation (b.getData(), (int) b.getSize());
    // Near and not equal, because the value has been through its 0..1 form.
    EXPECT_NEAR (c->apvts.getRawParameterValue ("drive")->load(), 18.0f, 1e-4f);
    EXPECT_EQ (c->stateLoads.load(), 1);
}
