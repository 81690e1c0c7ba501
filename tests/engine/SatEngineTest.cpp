/*
 * Drives the saturation engine with noise, silence and sines and checks its latency, oversampling
 * levels, filters, glides, crossfades, power tracking, allocations and behaviour at low rates
 * against known figures. A test takes a fresh engine from prepared(), feeds it through
 * qv::test::run, and then reads both the buffer and the engine's own state through the probe. The
 * first chunk after prepare or a reset takes its targets at once, while later changes glide or
 * crossfade, so a test of a transition has to run some blocks before it changes the settings.
 * Glides and fades are counted in chunks of 128 samples, which makes the block counts passed to
 * run part of what is checked.
 */
#include "AllocCounter.h"
#include "EngineProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using qv::test::EngineProbe;
using qv::test::Noise;
using qv::test::Silence;
using qv::test::Sine;
using qv::test::Values;

namespace
{
// A buffer of this length makes one run one step of the engine's glides and fades, which is what
// lets the tests predict state after a given number of runs. At 48 kHz a step lasts 128 / 48000 s,
// about 2.7 ms.
constexpr int chunk = 128;

// The block length of 512 is no ceiling for the tests: some process 1024 or 4800 samples in one
// call, and some pass a mono buffer although two channels are prepared here.
std::unique_ptr<EngineProbe> prepared (double rate)
{
    auto e = std::make_unique<EngineProbe>();
    e->prepare (rate, 512, 2);
    return e;
}

double rmsOf (const juce::AudioBuffer<float>& b, int channel)
{
    return b.getRMSLevel (channel, 0, b.getNumSamples());
}
} // namespace

//==============================================================================
TEST (SatEngine, LatencyFollowsTheRateClassOnly)
{
    // The rows sit on both sides of the class limits: 69999 Hz still reports 85 samples and 70000
    // Hz already 84, while 140000 Hz itself belongs to the highest class with 81.
    struct Case { double rate; int latency; };
    const Case cases[] = { { 44100, 85 }, { 48000, 85 }, { 69999, 85 }, { 70000, 84 },
                           { 96000, 84 }, { 140000, 81 }, { 192000, 81 } };

    std::vector<Values> settings = {
        Values(),
        Values().drive (0).model (0),
        Values().drive (36).model (4),
        Values().drive (36).model (2).bias (100),
        Values().drive (29).model (1).bias (-100).tone (100),
        Values().drive (27).model (3).tone (-100).lowcut (500).highcut (2000),
        Values().mix (0).out (-24).autoGain (0),
        Values().bypass (1).out (24),
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        auto e = prepared (c.rate);
        EXPECT_EQ (e->update (Values().data()), c.latency);

        juce::AudioBuffer<float> buffer (2, chunk);
        Noise noise;
        for (const auto& v : settings)
        {
            // One engine takes all the settings in turn, two chunks apiece. At 48 kHz a crossfade
            // needs five chunks, so when the flavour changes the latency is also checked with a
            // crossfade under way, and the next setting can arrive before it has ended.
            EXPECT_EQ (e->update (v.data()), c.latency);
            qv::test::run (*e, buffer, v, noise, 2);
            EXPECT_EQ (e->latency(), c.latency);
            EXPECT_EQ (e->lat, c.latency);
        }
    }
}

//==============================================================================
TEST (SatEngine, OversamplingLevelFollowsFlavourDriveAndRate)
{
    struct Case { double rate; float model; float drive; int level; };
    // The level counts the thresholds that the drive exceeds, less one per rate class and not
    // below 0. The row at 96 kHz and 16 dB tells this from a mere cap: 16 dB lies between Tape's
    // 14 and 22 and gives level 1 at 48 kHz, a cap at 1 would keep it, and the expected level is
    // 0.
    const Case cases[] = {
        { 48000, 0, 14.0f, 0 },  // strict comparison at the first threshold
        { 48000, 0, 14.01f, 1 },
        { 48000, 0, 22.0f, 1 },  // and at the second
        { 48000, 0, 22.5f, 2 },
        { 96000, 0, 22.5f, 1 },  // one doubling less at twice the rate
        { 192000, 0, 22.5f, 0 }, // two less at four times
        { 96000, 0, 16.0f, 0 },
        { 48000, 1, 16.0f, 0 },
        { 48000, 1, 16.5f, 1 },
        { 48000, 1, 28.5f, 2 },
        { 48000, 3, 26.0f, 1 },
        { 48000, 3, 26.5f, 2 },
        { 44100, 4, 30.0f, 1 },
        { 44100, 4, 31.0f, 2 },
        { 44100, 2, 36.0f, 0 },  // Iron never leaves 4x
        { 48000, 2, 0.0f, 0 },
        { 96000, 2, 36.0f, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, model " << c.model << ", " << c.drive << " dB");
        auto e = prepared (c.rate);
        juce::AudioBuffer<float> buffer (2, chunk);
        Silence silence;
        qv::test::run (*e, buffer, Values().model (c.model).drive (c.drive), silence);
        EXPECT_EQ (e->activeVoice (0).level, c.level);
        EXPECT_EQ (e->activeVoice (1).level, c.level);
        EXPECT_EQ (e->activeVoice (0).model, (int) c.model);
        // These settings arrive in the first chunk, so the voice is set up directly. A crossfade
        // here would leave activeVoice on the old voice and make the level checks above
        // meaningless.
        EXPECT_FALSE (e->fading);
    }
}

TEST (SatEngine, FlavourIsRoundedHalfToEvenAndClamped)
{
    struct Case { float value; int model; };
    // 0.5 and 2.5 tell half-to-even from rounding halves up, which would give 1 and 3 instead of 0
    // and 2. 1.5 and 3.5 go up to 2 and 4 and so rule out truncation. -1 and 7 lie outside 0 to 4
    // and land on the nearest end.
    const Case cases[] = { { 2.5f, sat::Iron }, { 3.5f, sat::Fold }, { -1.0f, sat::Tape }, { 7.0f, sat::Fold },
                           { 0.5f, sat::Tape }, { 1.5f, sat::Iron }, { 1.4f, sat::Tube }, { 3.0f, sat::Diode } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        auto e = prepared (48000);
        juce::AudioBuffer<float> buffer (2, chunk);
        Silence silence;
        qv::test::run (*e, buffer, Values().model (c.value).drive (0), silence);
        EXPECT_EQ (e->activeVoice (0).model, c.model);
        EXPECT_EQ (e->activeVoice (1).model, c.model);
    }
}

//==============================================================================
TEST (SatEngine, CutsSwitchAtTheirThresholdsAndFadeOverTwentyMs)
{
    struct Case { bool low; float value; bool on; };
    const Case cases[] = { { true, 20.0f, false }, { true, 20.5f, false }, { true, 20.6f, true },
                           { false, 20000.0f, false }, { false, 19900.0f, false }, { false, 19899.0f, true } };

    // 128 / 960 is about 0.133 per chunk. Seven chunks reach 0.933, and the eighth would reach
    // 1.067 but is held at 1, which is why the check after it asks for exact equality.
    const double ramp = chunk / (0.02 * 48000); // weight per chunk

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << (c.low ? "low cut " : "high cut ") << c.value);
        const Values wanted = c.low ? Values().lowcut (c.value) : Values().highcut (c.value);
        auto weight = [&] (const EngineProbe& e) { return c.low ? e.lowCutWeight : e.highCutWeight; };

        // The first chunk takes the wanted state at once.
        {
            auto e = prepared (48000);
            juce::AudioBuffer<float> buffer (2, chunk);
            Noise noise;
            qv::test::run (*e, buffer, wanted, noise);
            EXPECT_EQ (weight (*e), c.on ? 1.0 : 0.0);
        }

        // Later it fades in linearly: 20 ms = 7.5 chunks.
        {
            auto e = prepared (48000);
            juce::AudioBuffer<float> buffer (2, chunk);
            Noise noise;
            qv::test::run (*e, buffer, Values(), noise, 2);
            // The fade needs a start from zero; were the cut already on under the default values,
            // the steps below would measure nothing.
            ASSERT_EQ (weight (*e), 0.0);
            qv::test::run (*e, buffer, wanted, noise);
            EXPECT_NEAR (weight (*e), c.on ? ramp : 0.0, 1e-12);
            qv::test::run (*e, buffer, wanted, noise, 6);
            EXPECT_NEAR (weight (*e), c.on ? 7 * ramp : 0.0, 1e-12);
            qv::test::run (*e, buffer, wanted, noise);
            EXPECT_EQ (weight (*e), c.on ? 1.0 : 0.0);

            // And out again.
            qv::test::run (*e, buffer, Values(), noise);
            EXPECT_NEAR (weight (*e), c.on ? 1.0 - ramp : 0.0, 1e-12);
            // With the chunk before, this makes nine, more than the eight a full fade-out takes,
            // so the weight must be exactly 0 and the filter memory must have been cleared as
            // well.
            qv::test::run (*e, buffer, Values(), noise, 8);
            EXPECT_EQ (weight (*e), 0.0);
            const double* z = c.low ? e->channels[0].lowCut : e->channels[0].highCut;
            EXPECT_EQ (z[0], 0.0); // a cut that is off keeps no memory
            EXPECT_EQ (z[1], 0.0);
        }
    }
}

// Quiet signals at 0 dB drive pass the curve linearly, so the chain's filters
// show through: cuts, tilt.
TEST (SatEngine, FiltersShapeQuietSignals)
{
    struct Case { const char* what; Values values; double freq; double gainDb; double tolDb; };
    const Values base = Values().drive (0).autoGain (0);
    // -40 dB is a second-order slope over the decade from 500 Hz down to 50 Hz. The high cut's -58
    // dB, also a decade away, fits the same order with bilinear warping near Nyquist: tan(pi * 20
    // / 48) / tan(pi * 2 / 48) is about 28.3, and 40 * log10 of that is about 58.
    const Case cases[] = {
        { "flat", base, 1000, 0.0, 0.05 },
        { "low cut at 500 Hz, 50 Hz tone", Values (base).lowcut (500), 50, -40.0, 0.5 },
        { "low cut at 500 Hz, 5 kHz tone", Values (base).lowcut (500), 5000, 0.0, 0.05 },
        { "high cut at 2 kHz, 20 kHz tone", Values (base).highcut (2000), 20000, -58.0, 1.0 },
        { "high cut at 2 kHz, 200 Hz tone", Values (base).highcut (2000), 200, 0.0, 0.05 },
        { "tone +100, 40 Hz", Values (base).tone (100), 40, -6.0, 0.15 },
        { "tone -100, 40 Hz", Values (base).tone (-100), 40, 6.0, 0.15 },
        { "tone +100, 15 kHz", Values (base).tone (100), 15000, 5.5, 0.5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto e = prepared (48000);
        // 4800 samples are 0.1 s and hold a whole number of periods of each test tone (four at 40
        // Hz, five at 50 Hz), so the RMS does not depend on the phase and the engine's delay does
        // not disturb the comparison.
        juce::AudioBuffer<float> buffer (2, 4800);
        Sine sine { c.freq, 0.001, 48000 };
        qv::test::run (*e, buffer, c.values, sine, 3); // settle
        // Filled by hand, because process overwrites the buffer and the input level has to be
        // taken first.
        qv::test::fill (buffer, sine);
        const double in = rmsOf (buffer, 0);
        e->process (buffer, c.values.data(), {});
        EXPECT_NEAR (20.0 * std::log10 (rmsOf (buffer, 0) / in), c.gainDb, c.tolDb);
    }
}

TEST (SatEngine, DcBlockerRemovesTheOffsetOfAnOffCentreWorkingPoint)
{
    auto e = prepared (48000);
    const Values v = Values().model (1).drive (24).bias (100).autoGain (0);
    juce::AudioBuffer<float> buffer (2, 4800);
    Sine sine { 200, 0.5, 48000 };
    qv::test::run (*e, buffer, v, sine, 10); // 1 s: the 5 Hz blocker has settled
    qv::test::fill (buffer, sine);
    e->process (buffer, v.data(), {});

    // The block holds exactly 20 periods of the 200 Hz tone. The tone and the harmonics the curve
    // adds therefore average to zero, and what is left in the mean is the offset.
    double mean = 0.0;
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        mean += buffer.getSample (0, i);
    mean /= buffer.getNumSamples();
    EXPECT_LT (std::abs (mean), 1e-3 * rmsOf (buffer, 0));
}

//==============================================================================
TEST (SatEngine, ControlsGlideOverTwentyMs)
{
    auto e = prepared (48000);
    juce::AudioBuffer<float> buffer (2, chunk);
    Noise noise;
    const Values from = Values().drive (0).lowcut (100).highcut (8000);
    qv::test::run (*e, buffer, from, noise, 2);

    // The share of the remaining way covered by one chunk, about 0.125. Drive glides as a linear
    // gain, so from 0 to 36 dB it goes from 1 to about 8.75 in the first chunk (target 63.1). The
    // low cut reaches 100 * 4^0.125, about 119 Hz; a glide in Hz would be at 137.
    const double a = 1.0 - std::exp (-chunk / (0.02 * 48000));
    const Values to = Values().drive (36).bias (100).tone (-100).lowcut (400).highcut (2000);
    qv::test::run (*e, buffer, to, noise);

    EXPECT_NEAR (e->drive, 1.0 + (std::pow (10.0, 36.0 / 20.0) - 1.0) * a, 1e-12);
    EXPECT_NEAR (e->bias, 0.8 * a, 1e-15);
    EXPECT_NEAR (e->tone, -100.0 * a, 1e-12);
    // Cut frequencies move in octaves, not in Hz.
    EXPECT_NEAR (e->lowCutHz, 100.0 * std::pow (4.0, a), 1e-9);
    EXPECT_NEAR (e->highCutHz, 8000.0 * std::pow (0.25, a), 1e-9);

    // Bias, tone and cut frequencies land on their targets exactly.
    qv::test::run (*e, buffer, to, noise, 150);
    // After 151 chunks the glide alone would leave a share of exp(-20.1), about 2e-9, so exact
    // equality proves a final snap. Drive has none: its remainder is about 62 * 2e-9, or 1e-7,
    // inside the tolerance below.
    EXPECT_EQ (e->bias, 0.8);
    EXPECT_EQ (e->tone, -100.0);
    EXPECT_EQ (e->lowCutHz, 400.0);
    EXPECT_EQ (e->highCutHz, 2000.0);
    EXPECT_NEAR (e->drive, std::pow (10.0, 36.0 / 20.0), 1e-6); // no snap: it only comes close
}

TEST (SatEngine, FirstChunkTakesEveryTargetAtOnce)
{
    auto e = prepared (48000);
    juce::AudioBuffer<float> buffer (2, chunk);
    Noise noise;
    const Values v = Values().model (4).drive (36).bias (50).tone (50).lowcut (100).highcut (5000);
    qv::test::run (*e, buffer, v, noise);

    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ (e->activeVoice (c).model, sat::Fold);
        EXPECT_EQ (e->activeVoice (c).level, 2);
        EXPECT_EQ (e->otherVoice (c).model, sat::Tape); // untouched since start
        EXPECT_EQ (e->otherVoice (c).level, 0);
    }
    EXPECT_FALSE (e->fading);
    EXPECT_EQ (e->drive, std::pow (10.0, 36.0 / 20.0));
    EXPECT_EQ (e->bias, 50.0 / 100.0 * 0.8);
    EXPECT_EQ (e->tone, 50.0);
    EXPECT_EQ (e->lowCutHz, 100.0);
    EXPECT_EQ (e->highCutHz, 5000.0);
    EXPECT_EQ (e->lowCutWeight, 1.0);
    EXPECT_EQ (e->highCutWeight, 1.0);

    // A second chunk with the same values must find nothing to change, which shows that the first
    // one really installed the voice and did not just put off a crossfade.
    qv::test::run (*e, buffer, v, noise);
    EXPECT_FALSE (e->fading);
}

//==============================================================================
// At 48 kHz in chunks of 128: the chunk that sees the change starts a wait of
// 85 + 16 samples, the next four move the blend; the old voice alone sounds
// until the blend moves, and the latency never changes.
TEST (SatEngine, CrossfadeWaitsThenBlendsOverTenMs)
{
    // The reference keeps the old values; where only the drive changes, its
    // glide alone makes the outputs differ, so there only the timing is compared.
    struct Case { const char* what; Values before, after; int model, level; bool sameSound; };
    // In the level case the new voice must have level 2 in the very chunk that first sees 23 dB,
    // when the glide has covered only an eighth of the way. The level therefore follows the drive
    // control, not the gliding gain.
    const Case cases[] = {
        { "flavour", Values(), Values().model (1), sat::Tube, 0, true },
        { "level", Values(), Values().drive (23), sat::Tape, 2, false },
        { "flavour and level", Values().drive (23), Values().drive (23).model (2), sat::Iron, 0, true },
    };
    // 480 samples are 10 ms at 48 kHz. The fourth step would reach 512 / 480 and is held at 1, and
    // the voices swap in that same chunk.
    const double blend[] = { 128.0 / 480.0, 256.0 / 480.0, 384.0 / 480.0, 1.0 };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto e = prepared (48000);
        auto reference = prepared (48000);
        juce::AudioBuffer<float> buffer (2, chunk), refBuffer (2, chunk);
        Noise noise, refNoise;

        qv::test::run (*e, buffer, c.before, noise, 10);
        qv::test::run (*reference, refBuffer, c.before, refNoise, 10);
        const int first = e->active;

        // The chunk that sees the change: the other voice starts, unheard.
        qv::test::run (*e, buffer, c.after, noise);
        qv::test::run (*reference, refBuffer, c.before, refNoise);
        EXPECT_TRUE (e->fading);
        // 101 - 128 = -27: the wait runs out within this chunk and may end below zero. The
        // overshoot is not credited to the blend, whose first step is 128 / 480 and not 155 / 480.
        EXPECT_EQ (e->fadeWait, 85 + 16 - chunk);
        EXPECT_EQ (e->fadePos, 0.0);
        EXPECT_EQ (e->active, first);
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ (e->otherVoice (ch).model, c.model);
            EXPECT_EQ (e->otherVoice (ch).level, c.level);
            // Exact equality with the engine that never changed shows that the new voice, though
            // already running, adds nothing to the output yet.
            for (int i = 0; i < chunk && c.sameSound; ++i)
                ASSERT_EQ (buffer.getSample (ch, i), refBuffer.getSample (ch, i)) << "sample " << i;
        }
        EXPECT_EQ (e->latency(), 85);

        for (int k = 0; k < 4; ++k)
        {
            SCOPED_TRACE (k);
            qv::test::run (*e, buffer, c.after, noise);
            qv::test::run (*reference, refBuffer, c.before, refNoise);
            EXPECT_NEAR (e->fadePos, blend[k], 1e-12);
            EXPECT_EQ (e->latency(), 85);
            EXPECT_EQ (e->lat, 85);
            // The last sample of the first blending chunk is where the new voice has had the most
            // time to come in, so it must differ from the reference.
            if (k == 0 && c.sameSound)
                EXPECT_NE (buffer.getSample (0, chunk - 1), refBuffer.getSample (0, chunk - 1));
            EXPECT_EQ (e->active, k < 3 ? first : 1 - first);
            EXPECT_EQ (e->fading, k < 3);
        }

        EXPECT_EQ (e->activeVoice().model, c.model);
        EXPECT_EQ (e->activeVoice().level, c.level);
        // Further chunks with unchanged values must not start another crossfade back or onward.
        qv::test::run (*e, buffer, c.after, noise, 3);
        EXPECT_FALSE (e->fading);
        EXPECT_EQ (e->latency(), 85);
    }
}

// A channel has two voice slots, and a crossfade occupies both. A third flavour therefore cannot
// start until the swap frees one: Tube is completed first even though Fold is already asked for.
TEST (SatEngine, ChangeDuringACrossfadeFollowsAfterTheSwap)
{
    auto e = prepared (48000);
    juce::AudioBuffer<float> buffer (2, chunk);
    Noise noise;
    qv::test::run (*e, buffer, Values(), noise, 4);

    qv::test::run (*e, buffer, Values().model (1), noise, 3); // wait, 0.267, 0.533
    ASSERT_TRUE (e->fading);
    ASSERT_EQ (e->otherVoice().model, sat::Tube);

    const Values fold = Values().model (4);
    qv::test::run (*e, buffer, fold, noise, 2); // 0.8, 1 and the swap to Tube
    EXPECT_FALSE (e->fading);
    EXPECT_EQ (e->activeVoice().model, sat::Tube);

    qv::test::run (*e, buffer, fold, noise); // the next chunk starts the second crossfade
    EXPECT_TRUE (e->fading);
    EXPECT_EQ (e->fadeWait, 101 - chunk);
    EXPECT_EQ (e->otherVoice().model, sat::Fold);
    EXPECT_EQ (e->activeVoice().model, sat::Tube);

    qv::test::run (*e, buffer, fold, noise, 4);
    EXPECT_FALSE (e->fading);
    EXPECT_EQ (e->activeVoice (0).model, sat::Fold);
    EXPECT_EQ (e->activeVoice (1).model, sat::Fold);
}

// A reset drops the crossfade but keeps the active slot. The next chunk then counts as a first one
// and sets the wanted voice up in that slot, so Tube sounds at once without a swap.
TEST (SatEngine, ResetDuringACrossfadeTakesTheNewVoiceAtOnce)
{
    auto e = prepared (48000);
    juce::AudioBuffer<float> buffer (2, chunk);
    Noise noise;
    qv::test::run (*e, buffer, Values(), noise, 4);
    const Values tube = Values().model (1).drive (20);
    qv::test::run (*e, buffer, tube, noise, 3);
    ASSERT_TRUE (e->fading);
    const int slot = e->active;

    e->resetNow();
    EXPECT_FALSE (e->fading);
    EXPECT_FALSE (e->primed);
    EXPECT_EQ (e->autoGain, 1.0);
    EXPECT_EQ (e->dryPower, 0.0);

    // Read after the reset, so that nothing is assumed about the value the reset leaves; that the
    // next chunk does not move it shows that no blend ran.
    const double fadeBefore = e->fadePos;
    qv::test::run (*e, buffer, tube, noise);
    EXPECT_FALSE (e->fading);
    EXPECT_TRUE (e->primed);
    EXPECT_EQ (e->active, slot);
    EXPECT_EQ (e->activeVoice (0).model, sat::Tube);
    EXPECT_EQ (e->activeVoice (1).model, sat::Tube);
    EXPECT_EQ (e->activeVoice().level, 1);
    EXPECT_EQ (e->fadePos, fadeBefore);
    EXPECT_EQ (e->drive, std::pow (10.0, 1.0)); // snapped, not glided
}

//==============================================================================
TEST (SatEngine, AutoGainSwitchIsOnOnlyAboveHalf)
{
    struct Case { float value; bool on; };
    const Case cases[] = { { 0.5f, false }, { 0.0f, false }, { 0.51f, true }, { 1.0f, true } };
    // Auto gain glides with 100 ms, so a chunk covers about 0.026 of the way. With the switch off
    // the target is 1: a gain of 3 would go to 3 - 2 * 0.026, about 2.95.
    const double glide = 1.0 - std::exp (-chunk / (0.1 * 48000));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        auto e = prepared (48000);
        juce::AudioBuffer<float> buffer (2, chunk);
        Sine sine { 100, 0.5, 48000 };
        qv::test::run (*e, buffer, Values().drive (30), sine, 60);
        const double g0 = e->autoGain;
        // The gain must be well away from 1, or a glide towards 1 could not be told from a gain
        // that the switch leaves in force.
        ASSERT_GT (g0, 2.0);

        qv::test::run (*e, buffer, Values().drive (30).autoGain (c.value), sine);
        const double towardOne = g0 + (1.0 - g0) * glide;
        if (c.on)
            EXPECT_GT (e->autoGain, towardOne + 1e-3);
        else
            EXPECT_NEAR (e->autoGain, towardOne, 1e-12);
    }
}

TEST (SatEngine, SilenceDecaysThePowersToZero)
{
    auto e = prepared (16000); // the decay counts in chunks; a low rate keeps the test short
    juce::AudioBuffer<float> buffer (2, chunk);
    Noise noise;
    noise.amp = 0.1f;
    const Values v = Values().drive (12);
    qv::test::run (*e, buffer, v, noise, 40);
    ASSERT_GT (e->heat, 0.0);
    ASSERT_NE (e->autoGain, 1.0);

    Silence silence;
    bool sawInvalid = false;
    int blocks = 0;
    // The powers must end at exactly zero and not just become tiny. The block limit lets the test
    // fail in the checks below instead of running forever.
    for (; blocks < 20000 && (e->dryPower != 0.0 || e->wetPower != 0.0); ++blocks)
    {
        const double before = e->dryPower;
        qv::test::run (*e, buffer, v, silence);
        // The first two silent blocks are exempt, as the engine's delay still brings out noise
        // after the input has stopped.
        if (blocks > 1)
            EXPECT_LE (e->dryPower, before);
        // Once either power is at or below 1e-9 there is no meaningful ratio, and heat must read
        // 0. The flag proves that the loop got there, so the check cannot pass by never being
        // reached.
        if (e->dryPower <= 1e-9 || e->wetPower <= 1e-9)
        {
            EXPECT_EQ (e->heat, 0.0);
            sawInvalid = true;
        }
    }
    EXPECT_TRUE (sawInvalid);
    EXPECT_EQ (e->dryPower, 0.0);
    EXPECT_EQ (e->wetPower, 0.0);
    EXPECT_EQ (e->heat, 0.0);
    EXPECT_NEAR (e->autoGain, 1.0, 1e-9);
}

// A quiet tone passes at unity; a full-scale 100 Hz tone into Tape at 36 dB
// becomes about a square wave of 1/63, some 33 dB below the input. Its auto
// gain would be 44.6, beyond the 40 it is held to.
TEST (SatEngine, HeatAndAutoGainFromKnownSignals)
{
    struct Case { const char* what; Values values; Sine sine; double heat, heatTol, gain, gainTol; };
    // Heat is the level lost, in dB: a sine's RMS of 0.707 against 1/63 is a ratio of 44.6, or
    // about 33 dB. It reads the same with auto gain off, where the tolerance of 0 demands a gain
    // of exactly 1.
    const Case cases[] = {
        { "quiet", Values().drive (0), { 1000, 0.001, 48000 }, 0.0, 0.02, 1.0, 0.003 },
        { "hot", Values().drive (36), { 100, 1.0, 48000 }, 33.1, 0.5, 40.0, 0.05 },
        { "hot, auto gain off", Values().drive (36).autoGain (0), { 100, 1.0, 48000 }, 33.1, 0.5, 1.0, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto e = prepared (48000);
        juce::AudioBuffer<float> buffer (2, 480);
        Sine sine = c.sine;
        double highest = 0.0;
        for (int b = 0; b < 80; ++b)
        {
            qv::test::run (*e, buffer, c.values, sine);
            // Tracks the peak over the whole run, so an overshoot beyond 40 that later settled
            // would still be caught.
            highest = std::max (highest, e->autoGain);
        }
        EXPECT_GE (e->heat, 0.0);
        EXPECT_NEAR (e->heat, c.heat, c.heatTol);
        EXPECT_NEAR (e->autoGain, c.gain, c.gainTol);
        EXPECT_LE (highest, 40.0);
    }
}

TEST (SatEngine, MonoBufferRunsBothChannelsOnTheSameInput)
{
    auto mono = prepared (48000);
    auto stereo = prepared (48000);
    juce::AudioBuffer<float> m (1, 300), s (2, 300);
    Noise n1, n2;
    const Values v = Values().drive (25).model (3).tone (40);

    for (int b = 0; b < 20; ++b)
    {
        qv::test::run (*mono, m, v, n1);
        qv::test::run (*stereo, s, v, n2);
        for (int i = 0; i < 300; ++i)
        {
            ASSERT_EQ (m.getSample (0, i), s.getSample (0, i));
            ASSERT_EQ (s.getSample (1, i), s.getSample (0, i));
        }
    }
    // The second channel's state must advance even when the buffer has one channel. The powers
    // then agree with a stereo run on equal channels, with no special case for mono.
    EXPECT_EQ (mono->channels[1].dcOut, mono->channels[0].dcOut);
    EXPECT_EQ (mono->channels[1].tilt, mono->channels[0].tilt);
    EXPECT_EQ (mono->dryPower, stereo->dryPower);
    EXPECT_EQ (mono->wetPower, stereo->wetPower);
    // Two powers of zero would also be equal, so this makes the comparison above count.
    EXPECT_GT (mono->wetPower, 0.0);
}

//==============================================================================
TEST (SatEngine, SteadyProcessingAllocatesNothing)
{
    struct Case { const char* what; double rate; int channels; int block; std::vector<Values> values; };
    const Case cases[] = {
        { "every flavour", 48000, 2, 512,
          { Values().model (0).drive (36), Values().model (1).drive (30), Values().model (2).drive (36),
            Values().model (3).drive (27), Values().model (4).drive (31) } },
        { "crossfades and glides", 44100, 2, 300,
          { Values(), Values().model (1).lowcut (300).highcut (3000).tone (80).bias (60),
            Values().model (4).drive (36).bias (-60), Values().drive (0).autoGain (0) } },
        { "mono, high rate", 192000, 1, 1024, { Values().drive (36), Values().model (3) } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto e = prepared (c.rate);
        juce::AudioBuffer<float> buffer (c.channels, c.block);
        Noise noise;
        qv::test::run (*e, buffer, c.values.front(), noise);

        for (const auto& v : c.values)
        {
            qv::test::fill (buffer, noise, false);
            // Opened after the fill, so that just the process calls are counted. Four blocks
            // outlast a crossfade: at 44.1 kHz they hold 1200 samples against a wait of 101 and a
            // blend of 441, so its start and its swap both fall inside the scope.
            qv::test::AllocScope scope;
            for (int b = 0; b < 4; ++b)
                e->process (buffer, v.data(), {});
            EXPECT_EQ (scope.count(), 0u);
        }
    }
}

//==============================================================================
// Hosts and validators set odd rates. A 0.25 sine at in-range values comes
// out at about the level it went in, for every flavour and at every drive,
// however low the rate.
TEST (SatEngine, VeryLowRatesStayBounded)
{
    for (const double rate : { 1000.0, 1234.5, 1500.0, 8000.0, 22050.0 })
        for (int model = 0; model <= 4; ++model)
            for (const float driveDb : { 0.0f, 18.0f, 36.0f })
            {
                SCOPED_TRACE (juce::String (rate) + " Hz, flavour " + juce::String (model) + ", drive "
                              + juce::String (driveDb));
                auto e = prepared (rate);
                juce::AudioBuffer<float> buffer (2, 256);
                // A tenth of the rate keeps the tone below Nyquist at ten samples a period. At
                // 1000 Hz a chunk lasts 128 ms, longer than auto gain's 100 ms, so one step covers
                // about 72 % of the way; glides must stay stable with such coarse steps.
                Sine sine { rate / 10.0, 0.25, rate };
                const auto v = Values().model ((float) model).drive (driveDb);
                float peak = 0.0f;

                for (int b = 0; b < (int) rate / 256 + 4; ++b) // about a second
                {
                    qv::test::run (*e, buffer, v, sine);
                    peak = std::max (peak, buffer.getMagnitude (0, buffer.getNumSamples()));
                }

                EXPECT_LT (peak, 2.0f);
                EXPECT_GT (peak, 0.05f); // not silenced by the frame's guard either
            }
}
