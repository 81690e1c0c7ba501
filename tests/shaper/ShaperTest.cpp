#include "dsp/SatEngine.h"
#include "dsp/Shaper.h"

#include "AllocCounter.h"
#include "SimdTargets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr double pi = 3.141592653589793;
constexpr double biases[] = { -0.8, 0.0, 0.8 };

int baseDelayOf (double rate) { return (int) std::ceil (sat::levelDelay[2 - sat::rateClassFor (rate)]); }

// The numbers the engine hands a voice at a fixed drive and working point.
sat::ShapeParams paramsFor (int model, double drive, double bias, double rate)
{
    sat::ShapeParams p;
    p.diode = &sat::diodeTable();
    p.drive = drive;
    p.bias = bias;
    p.curveAtBias = sat::rawCurve (model, bias);
    p.slopeAtBias = sat::slopeAt (model, bias);
    p.ironCoeff = 1.0 - std::exp (-2.0 * pi * 140.0 / (4.0 * rate));
    return p;
}

// Voices are a few kilobytes each; keep them off the test's stack.
std::unique_ptr<sat::Shaper> voiceFor (int model, int level, double rate, double bias)
{
    auto v = std::make_unique<sat::Shaper>();
    v->prepare (model, level, baseDelayOf (rate), rate, bias, sat::diodeTable());
    return v;
}

// Gain of a quiet sine through a settled voice, by correlation over whole periods.
double sineGainDb (sat::Shaper& v, const sat::ShapeParams& p, double freq, double rate)
{
    const double amp = 0.001;
    const int settle = 4800;
    const int length = (int) std::lround (rate / freq) * (int) std::lround (freq / 2.0); // half a second of whole periods
    double re = 0.0, im = 0.0;
    for (int n = 0; n < settle + length; ++n)
    {
        const double y = v.process (amp * std::sin (2.0 * pi * freq * n / rate), p);
        if (n >= settle)
        {
            re += y * std::cos (2.0 * pi * freq * n / rate);
            im += y * std::sin (2.0 * pi * freq * n / rate);
        }
    }
    return 20.0 * std::log10 (2.0 * std::hypot (re, im) / length / amp);
}

const char* nameOf (int model)
{
    static const char* names[] = { "Tape", "Tube", "Iron", "Diode", "Fold" };
    return names[model];
}
} // namespace

TEST (Shaper, NewVoice)
{
    sat::Shaper v;
    EXPECT_EQ (v.model, sat::Tape);
    EXPECT_EQ (v.level, 0);
    EXPECT_EQ (v.pad, 0);
    EXPECT_EQ (v.e0, 1.0);
    EXPECT_EQ (v.e1, 0.0);
    EXPECT_EQ (v.ea, 0.0);
    EXPECT_FALSE (v.adaa.primed);
    EXPECT_EQ (v.adaa.x1, 0.0);
    EXPECT_EQ (v.adaa.F1, 0.0);
    EXPECT_NE (v.os.hb, nullptr);
    EXPECT_NE (v.os.hb2, nullptr);
    EXPECT_EQ (v.more.hb3, v.more2.hb3);
}

TEST (Shaper, PadsPerRateClass)
{
    struct Case
    {
        double rate;
        int model, level, pad;
    };
    const Case cases[] = {
        { 44100.0, sat::Tape, 0, 16 }, { 48000.0, sat::Tape, 0, 16 }, { 48000.0, sat::Tube, 1, 6 },
        { 48000.0, sat::Fold, 2, 1 },  { 48000.0, sat::Iron, 0, 20 }, { 69999.0, sat::Diode, 2, 1 },
        { 70000.0, sat::Tape, 0, 12 }, { 96000.0, sat::Diode, 0, 12 }, { 96000.0, sat::Fold, 1, 2 },
        { 96000.0, sat::Iron, 0, 16 }, { 192000.0, sat::Tube, 0, 0 },  { 192000.0, sat::Iron, 0, 4 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << nameOf (c.model) << " level " << c.level << " at " << c.rate);
        EXPECT_EQ (voiceFor (c.model, c.level, c.rate, 0.0)->pad, c.pad);
    }
}

// Gain 1 at DC and 2 at the top rate's Nyquist frequency.
TEST (Shaper, TapeEmphasis)
{
    for (int level : { 0, 1, 2 })
    {
        auto v = voiceFor (sat::Tape, level, 48000.0, 0.0);
        const double t = std::tan (pi * 3000.0 / ((4 << level) * 48000.0));
        EXPECT_DOUBLE_EQ (v->e0, (t + 2.0) / (t + 1.0));
        EXPECT_NEAR ((v->e0 + v->e1) / (1.0 + v->ea), 1.0, 1e-13);
        EXPECT_NEAR ((v->e0 - v->e1) / (1.0 - v->ea), 2.0, 1e-13);
    }
}

// Below 1667 Hz the shelf's corner would pass the 4x rate's Nyquist frequency;
// it is held at 0.45 of that rate, where the shelf and its inverse stay
// stable. Every higher rate keeps the 3 kHz corner bit for bit.
TEST (Shaper, TapeEmphasisAtVeryLowRates)
{
    for (const double rate : { 500.0, 1000.0, 1234.5, 1500.0, 1600.0, 1666.0, 1667.0, 8000.0, 22050.0, 44100.0 })
        for (int level : { 0, 1, 2 })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, level " + juce::String (level));
            auto v = voiceFor (sat::Tape, level, rate, 0.0);
            const double top = (4 << level) * rate;
            EXPECT_LT (std::abs (v->ea), 1.0);           // the shelf's pole
            EXPECT_LT (std::abs (v->e1 / v->e0), 1.0);   // its zero, the inverse's pole
            EXPECT_NEAR ((v->e0 + v->e1) / (1.0 + v->ea), 1.0, 1e-12);

            if (3000.0 <= 0.45 * top)
                EXPECT_EQ (v->e0, (std::tan (pi * 3000.0 / top) + 2.0) / (std::tan (pi * 3000.0 / top) + 1.0));
            else
                EXPECT_NEAR (v->e0, (std::tan (pi * 0.45) + 2.0) / (std::tan (pi * 0.45) + 1.0), 1e-12);
        }
}

TEST (Shaper, ClearKeepsTheSetUp)
{
    const auto& diode = sat::diodeTable();
    auto v = voiceFor (sat::Diode, 1, 48000.0, 0.2);
    const auto p = paramsFor (sat::Diode, 3.0, 0.2, 48000.0);
    std::mt19937 rng (7);
    std::uniform_real_distribution<double> noise (-1.0, 1.0);
    for (int n = 0; n < 500; ++n)
        v->process (noise (rng), p);

    const int pad = v->pad;
    const double e0 = v->e0, e1 = v->e1, ea = v->ea;
    v->clear (0.5, diode);

    EXPECT_EQ (v->model, sat::Diode);
    EXPECT_EQ (v->level, 1);
    EXPECT_EQ (v->pad, pad);
    EXPECT_EQ (v->e0, e0);
    EXPECT_EQ (v->e1, e1);
    EXPECT_EQ (v->ea, ea);

    EXPECT_EQ (v->adaa.x1, 0.5);
    EXPECT_EQ (v->adaa.F1, diode.at (0.5) - diode.zero);
    EXPECT_TRUE (v->adaa.primed);
    EXPECT_EQ (v->adaa.zi, 0);
    for (double z : v->adaa.z)
        EXPECT_EQ (z, 0.0);

    EXPECT_EQ (v->os.i, 0);
    EXPECT_EQ (v->os.j, 0);
    EXPECT_EQ (v->more.i, 0);
    EXPECT_EQ (v->more2.i, 0);
    EXPECT_EQ (v->di, 0);
    for (double s : v->os.x) EXPECT_EQ (s, 0.0);
    for (double s : v->os.w) EXPECT_EQ (s, 0.0);
    for (double s : v->os.bx) EXPECT_EQ (s, 0.0);
    for (double s : v->os.bw) EXPECT_EQ (s, 0.0);
    for (double s : v->more.x) EXPECT_EQ (s, 0.0);
    for (double s : v->more.w) EXPECT_EQ (s, 0.0);
    for (double s : v->more2.w) EXPECT_EQ (s, 0.0);
    for (double s : v->dl) EXPECT_EQ (s, 0.0);
    EXPECT_EQ (v->pre, 0.0);
    EXPECT_EQ (v->sat, 0.0);
    EXPECT_EQ (v->de, 0.0);
    EXPECT_EQ (v->core, 0.0);
}

TEST (Shaper, ClearSeedsEachModelsAntiderivative)
{
    const auto& diode = sat::diodeTable();
    const double b = -0.6;
    struct Case
    {
        int model;
        double F1;
    };
    const Case cases[] = {
        { sat::Tape, sat::tapeAntiderivative (b) },  { sat::Tube, sat::tubeAntiderivative (b) },
        { sat::Iron, sat::tapeAntiderivative (b) },  { sat::Diode, diode.at (b) - diode.zero },
        { sat::Fold, sat::foldAntiderivative (b) },  { 9, sat::tapeAntiderivative (b) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.model);
        sat::Shaper v;
        v.prepare (c.model, 0, 5, 48000.0, b, diode);
        EXPECT_EQ (v.adaa.x1, b);
        EXPECT_EQ (v.adaa.F1, c.F1);
    }
}

// A cleared voice rests at its working point: silence in settles to silence
// out, with no offset. (Off centre, the correction's empty memories make a
// short start-up transient, which has passed by the end of the first 500.)
TEST (Shaper, SilenceAfterAClearIsSilent)
{
    for (int model = sat::Tape; model <= sat::Fold; ++model)
        for (double b : biases)
        {
            SCOPED_TRACE (testing::Message() << nameOf (model) << " at " << b);
            auto v = voiceFor (model, 0, 48000.0, b);
            const auto p = paramsFor (model, 4.0, b, 48000.0);
            double worst = 0.0;
            for (int n = 0; n < 1000; ++n)
            {
                const double y = v->process (0.0, p);
                if (n >= 500)
                    worst = std::max (worst, std::abs (y));
            }
            EXPECT_LT (worst, 1e-12);
        }
}

// The output belongs to the input 80 + baseDelay samples earlier, whatever the
// flavour, level and working point, so voices can be crossfaded.
TEST (Shaper, ImpulseDelay)
{
    struct Rate
    {
        double rate;
        int latency;
    };
    for (const Rate r : { Rate { 48000.0, 85 }, Rate { 44100.0, 85 }, Rate { 96000.0, 84 }, Rate { 192000.0, 81 } })
        for (int model = sat::Tape; model <= sat::Fold; ++model)
            for (int level = 0; level <= 2 - sat::rateClassFor (r.rate); ++level)
                for (double b : biases)
                {
                    SCOPED_TRACE (testing::Message() << nameOf (model) << " level " << level << " bias " << b << " at " << r.rate);
                    auto v = voiceFor (model, level, r.rate, b);
                    const auto p = paramsFor (model, 1.0, b, r.rate);
                    for (int n = 0; n < 1000; ++n)
                        v->process (0.0, p);

                    int peak = -1;
                    double peakValue = 0.0;
                    for (int n = 0; n < 300; ++n)
                    {
                        const double y = v->process (n == 0 ? 0.001 : 0.0, p);
                        if (std::abs (y) > peakValue)
                        {
                            peakValue = std::abs (y);
                            peak = n;
                        }
                    }
                    EXPECT_EQ (peak, r.latency);
                    EXPECT_GT (peakValue, 0.0009);
                }
}

TEST (Shaper, UnitySmallSignalGain)
{
    for (int model = sat::Tape; model <= sat::Fold; ++model)
        for (int level : { 0, 2 })
            for (double b : biases)
            {
                SCOPED_TRACE (testing::Message() << nameOf (model) << " level " << level << " bias " << b);
                auto v = voiceFor (model, level, 48000.0, b);
                EXPECT_NEAR (sineGainDb (*v, paramsFor (model, 1.0, b, 48000.0), 1000.0, 48000.0), 0.0, 0.01);
            }
}

// Iron runs only its band below 140 Hz through the curve; at a drive of 1 the
// curve's normalisation and the untouched rest add up to unity everywhere.
TEST (Shaper, IronIsUnityAtEveryFrequency)
{
    for (double f : { 40.0, 150.0, 1000.0, 12000.0 })
    {
        SCOPED_TRACE (f);
        auto v = voiceFor (sat::Iron, 0, 48000.0, 0.0);
        EXPECT_NEAR (sineGainDb (*v, paramsFor (sat::Iron, 1.0, 0.0, 48000.0), f, 48000.0), 0.0, 0.01);
    }
}

// With the curve linear, the de-emphasis undoes the emphasis exactly: Tape
// then sounds like the oversampling chain alone, as the other flavours do.
TEST (Shaper, LinearTapeIsTheBareChain)
{
    // Drive and level small enough that tanh's cubic term stays far below
    // the tolerance, large enough that rounding in the quotient does too.
    const double drive = 1e-3;
    for (int level : { 0, 1, 2 })
    {
        SCOPED_TRACE (level);
        auto tape = voiceFor (sat::Tape, level, 48000.0, 0.0);
        auto diode = voiceFor (sat::Diode, level, 48000.0, 0.0);
        const auto pt = paramsFor (sat::Tape, drive, 0.0, 48000.0);
        const auto pd = paramsFor (sat::Diode, drive, 0.0, 48000.0);
        std::mt19937 rng (3);
        std::uniform_real_distribution<double> noise (-0.25, 0.25);
        double worst = 0.0;
        for (int n = 0; n < 2000; ++n)
        {
            const double x = noise (rng);
            worst = std::max (worst, std::abs (tape->process (x, pt) - diode->process (x, pd)));
        }
        EXPECT_LT (worst, 1e-6);
    }
}

// Out-of-range levels run at 4x, like level 0, and keep level 0's delay.
TEST (Shaper, OtherLevelsRunAtFourTimes)
{
    auto odd = voiceFor (sat::Fold, 5, 48000.0, 0.0);
    auto zero = voiceFor (sat::Fold, 0, 48000.0, 0.0);
    EXPECT_EQ (odd->pad, zero->pad);
    EXPECT_EQ (odd->e0, zero->e0);
    const auto p = paramsFor (sat::Fold, 8.0, 0.0, 48000.0);
    for (int n = 0; n < 500; ++n)
    {
        const double x = 0.5 * std::sin (0.05 * n);
        ASSERT_EQ (odd->process (x, p), zero->process (x, p)) << n;
    }
}

TEST (Shaper, ProcessAllocatesNothing)
{
    for (int model = sat::Tape; model <= sat::Fold; ++model)
        for (int level : { 0, 1, 2 })
        {
            SCOPED_TRACE (testing::Message() << nameOf (model) << " level " << level);
            auto v = voiceFor (model, level, 48000.0, 0.3);
            const auto p = paramsFor (model, 20.0, 0.3, 48000.0);
            double sum = 0.0;
            qv::test::AllocScope scope;
            for (int n = 0; n < 2000; ++n)
                sum += v->process (0.9 * std::sin (0.37 * n), p);
            v->clear (0.3, sat::diodeTable());
            EXPECT_EQ (scope.count(), 0u);
            EXPECT_TRUE (std::isfinite (sum));
        }
}

// Two voices of the same model and level in step give each voice what its
// own process gives, sample by sample: exactly on the straight path (and in
// the fallback for two voices that differ), within 1e-9 in vectors on every
// instruction set this machine runs. Every call leaves the rings as the
// sample-by-sample code would, so the runs go on seamlessly between calls.
TEST (Shaper, PairMatchesTwoVoices)
{
    struct Case { int modelA, levelA, modelB, levelB; };
    std::vector<Case> cases;
    for (int model : { 0, 1, 2, 3, 4, 7 })
        for (int level : { 0, 1, 2 })
            cases.push_back ({ model, level, model, level });
    cases.push_back ({ sat::Tube, 1, sat::Fold, 0 });

    const double rate = 48000.0;
    const int lengths[] = { 1, 37, 128, 5, 200, 64, 3 };

    for (auto target : qv::test::targetsToTest())
    {
        const qv::fx::simd::ScopedTarget pin (target);
        const double tolerance = target == qv::fx::simd::Target::straight ? 0.0 : 1e-9;
        double worst = 0.0;
        std::mt19937 random (99);
        std::uniform_real_distribution<double> loud (-1.5, 1.5);

        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << qv::fx::simd::name (target) << ": " << c.modelA << "/" << c.levelA
                                             << " with " << c.modelB << "/" << c.levelB);
            auto a = voiceFor (c.modelA, c.levelA, rate, 0.2), b = voiceFor (c.modelB, c.levelB, rate, 0.2);
            auto soloA = voiceFor (c.modelA, c.levelA, rate, 0.2), soloB = voiceFor (c.modelB, c.levelB, rate, 0.2);

            int n = 0;
            for (int run = 0; run < 14; ++run)
            {
                const int length = lengths[run % std::size (lengths)];
                std::vector<double> xa (length), xb (length), ya (length), yb (length);
                std::vector<sat::ShapeParams> p (length);
                for (int i = 0; i < length; ++i, ++n)
                {
                    xa[i] = loud (random);
                    xb[i] = 0.3 * loud (random);
                    // Drive and working point glide; the pair shares them.
                    p[i] = paramsFor (c.modelA, 2.0 + 0.01 * n, 0.2 - 0.0005 * n, rate);
                }

                // In place every other run.
                const bool inPlace = run % 2 == 1;
                if (inPlace)
                {
                    ya = xa;
                    yb = xb;
                }
                {
                    qv::test::AllocScope scope;
                    sat::Shaper::processPair (*a, *b, inPlace ? ya.data() : xa.data(), inPlace ? yb.data() : xb.data(),
                                              ya.data(), yb.data(), length, p.data());
                    EXPECT_EQ (scope.count(), 0u);
                }

                for (int i = 0; i < length; ++i)
                {
                    const double wantA = soloA->process (xa[i], p[i]), wantB = soloB->process (xb[i], p[i]);
                    ASSERT_NEAR (ya[i], wantA, tolerance) << "run " << run << ", sample " << i;
                    ASSERT_NEAR (yb[i], wantB, tolerance) << "run " << run << ", sample " << i;
                    worst = std::max ({ worst, std::abs (ya[i] - wantA), std::abs (yb[i] - wantB) });
                }
            }
            EXPECT_NEAR (a->adaa.x1, soloA->adaa.x1, tolerance);
            EXPECT_NEAR (b->de, soloB->de, tolerance);
            EXPECT_EQ (a->os.i, soloA->os.i);
            EXPECT_EQ (a->os.j, soloA->os.j);
            EXPECT_EQ (b->more2.i, soloB->more2.i);
            EXPECT_EQ (a->di, soloA->di);
            EXPECT_EQ (a->adaa.zi, soloA->adaa.zi);
        }
        std::printf ("%-8s largest difference from sample by sample: %.3g\n", qv::fx::simd::name (target), worst);
    }
}
