#include "QvFx/Halfband.h"
#include "QvFx/Oversampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
using qv::fx::Oversampler;
using qv::fx::OversamplerMore;

// Kernels of the same designs the voices share, owned by the test.
struct Kernels
{
    std::vector<double> outer = qv::fx::halfband (Oversampler::outerReach, Oversampler::outerBeta);
    std::vector<double> inner = qv::fx::halfband (Oversampler::innerReach, Oversampler::innerBeta);

    std::unique_ptr<Oversampler> make() const { return std::make_unique<Oversampler> (outer.data(), inner.data()); }
};

template <typename Step>
int peakDelay (Step&& step, int length = 200)
{
    int best = 0;
    double bestValue = 0.0;
    for (int n = 0; n < length; ++n)
    {
        const double y = std::abs (step (n == 0 ? 1.0 : 0.0));
        if (y > bestValue)
        {
            bestValue = y;
            best = n;
        }
    }
    return best;
}

auto identity = [] (double v) { return v; };
} // namespace

TEST (Oversampler, ImpulseDelays)
{
    const Kernels k;

    auto os = k.make();
    EXPECT_EQ (peakDelay ([&] (double v) { return os->step (v, identity); }), Oversampler::latency);
    EXPECT_EQ (Oversampler::latency, 80);

    auto nested = k.make();
    OversamplerMore more;
    EXPECT_EQ (peakDelay ([&] (double v) { return nested->step (v, [&] (double u) { return more.step (u, identity); }); }), 83);

    OversamplerMore alone;
    EXPECT_EQ (peakDelay ([&] (double v) { return alone.step (v, identity); }), OversamplerMore::latency);
}

TEST (Oversampler, ConstantPassesAtUnity)
{
    const Kernels k;
    auto os = k.make();
    OversamplerMore more;
    double y = 0.0;
    for (int n = 0; n < 400; ++n)
        y = os->step (0.7, [&] (double u) { return more.step (u, identity); });
    EXPECT_NEAR (y, 0.7, 1e-12);
}

// fn has memory, so it must see every sample once and in time order: a ramp
// at the base rate arrives as a ramp of four (or eight) times as many steps.
TEST (Oversampler, CallsInTimeOrder)
{
    const Kernels k;
    auto os = k.make();
    OversamplerMore more;
    std::vector<double> seen;
    seen.reserve (8 * 300);
    for (int n = 0; n < 300; ++n)
        os->step (n, [&] (double u) { return more.step (u, [&] (double w) { seen.push_back (w); return w; }); });

    ASSERT_EQ (seen.size(), 8u * 300u);
    // Past the filters' start-up, the samples rise by 1/8 each.
    for (size_t s = 8 * 100; s < seen.size(); ++s)
        EXPECT_NEAR (seen[s] - seen[s - 1], 0.125, 1e-9) << s;
}

// The counters wrap at 65536; every ring length divides it, so a run across
// the wrap gives what a fresh one does.
TEST (Oversampler, CounterWrapIsSeamless)
{
    const Kernels k;
    auto fresh = k.make();
    auto late = k.make();
    late->i = 65500;
    late->j = 65500;
    OversamplerMore moreFresh, moreLate;
    moreLate.i = 65530;

    for (int n = 0; n < 300; ++n)
    {
        const double x = std::sin (0.3 * n) + (n == 17 ? 1.0 : 0.0);
        const double a = fresh->step (x, [&] (double u) { return moreFresh.step (u, identity); });
        const double b = late->step (x, [&] (double u) { return moreLate.step (u, identity); });
        ASSERT_EQ (a, b) << n;
    }
    EXPECT_LT (late->i, 65536);
    EXPECT_LT (late->j, 65536);
    EXPECT_LT (moreLate.i, 65536);
}

TEST (Oversampler, SharesTheTwentyThreeTapKernel)
{
    OversamplerMore a, b;
    EXPECT_EQ (a.hb3, b.hb3);
    const auto expected = qv::fx::halfband (OversamplerMore::reach, OversamplerMore::beta);
    for (size_t t = 0; t < expected.size(); ++t)
        EXPECT_EQ (a.hb3[t], expected[t]);
}

// Several oversamplers in step over runs of samples compute, for each of them,
// exactly what step does, and hand the function every sample once, in time
// order, with its index at the four-times rate.
TEST (Oversampler, RunsTogetherMatchStepBitForBit)
{
    const Kernels k;
    auto a = k.make(), b = k.make(), soloA = k.make(), soloB = k.make();
    OversamplerMore moreA, moreB, soloMoreA, soloMoreB;

    // A curve with memory, so any change of order would show.
    struct Memory
    {
        double y = 0.0;
        double operator() (double u) { return y = 0.5 * y + std::tanh (2.0 * u); }
    };
    Memory memA, memB, soloMemA, soloMemB;

    std::vector<double> seen;
    const int lengths[] = { 1, 7, 64, 65, 130, 2, 128 };
    int n = 0;
    for (int run = 0; run < 20; ++run)
    {
        const int length = lengths[run % std::size (lengths)];
        std::vector<qv::fx::Lanes<2>> in (length), out (length);
        for (auto& v : in)
        {
            v = { std::sin (0.3 * n) + (n == 17 ? 1.0 : 0.0), 0.4 * std::cos (0.11 * n) };
            ++n;
        }

        Oversampler* os[2] = { a.get(), b.get() };
        OversamplerMore* more[2] = { &moreA, &moreB };
        int expectedFirst = 0;
        Oversampler::runTogether<2> (os, in.data(), out.data(), length,
            [&] (const qv::fx::Lanes<2>* u, qv::fx::Lanes<2>* y, int count, int first)
            {
                EXPECT_EQ (first, expectedFirst);
                expectedFirst += count;
                OversamplerMore::runTogether<2> (more, u, y, count, first,
                    [&] (const qv::fx::Lanes<2>* w, qv::fx::Lanes<2>* z, int count2, int)
                    {
                        for (int s = 0; s < count2; ++s)
                            z[s] = { memA (w[s][0]), memB (w[s][1]) };
                    });
            });
        EXPECT_EQ (expectedFirst, 4 * length);

        for (int i = 0; i < length; ++i)
        {
            const double ya = soloA->step (in[i][0], [&] (double u) { return soloMoreA.step (u, soloMemA); });
            const double yb = soloB->step (in[i][1], [&] (double u) { return soloMoreB.step (u, soloMemB); });
            ASSERT_EQ (out[i][0], ya) << "run " << run << ", sample " << i;
            ASSERT_EQ (out[i][1], yb) << "run " << run << ", sample " << i;
        }
    }
    EXPECT_EQ (a->i, soloA->i);
    EXPECT_EQ (a->j, soloA->j);
    EXPECT_EQ (moreB.i, soloMoreB.i);
}
