/*
 * Checks the half-band kernels through their coefficients and through the frequency response
 * rebuilt from them. The design function returns one side's odd taps, and response adds the centre
 * tap and the mirrored side. The tests share one table of designs, whose stop and pass bands are
 * then scanned at the rates the kernels run at.
 */
#include "QvFx/Halfband.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = 3.141592653589793;

// Response of the whole symmetric filter (centre 0.5, c[t] at +-(2t + 1)).
double response (const std::vector<double>& c, double freq, double rate)
{
    const double w = 2.0 * pi * freq / rate;
    double h = 0.5;
    for (size_t t = 0; t < c.size(); ++t)
        h += 2.0 * c[t] * std::cos ((2.0 * t + 1.0) * w);
    return h;
}

// Highest level on a grid that includes both band edges. The 1e-300 keeps the logarithm finite
// where the response is exactly zero.
double worstStopDb (const std::vector<double>& c, double rate, double from, double to)
{
    double worst = -1000.0;
    const int points = 40000;
    for (int n = 0; n <= points; ++n)
    {
        const double f = from + (to - from) * n / points;
        worst = std::max (worst, 20.0 * std::log10 (std::abs (response (c, f, rate)) + 1e-300));
    }
    return worst;
}

double worstPassDb (const std::vector<double>& c, double rate)
{
    double worst = 0.0;
    const int points = 4000;
    for (int n = 0; n <= points; ++n)
        worst = std::max (worst, std::abs (20.0 * std::log10 (response (c, 20000.0 * n / points, rate))));
    return worst;
}

// With reach the farthest tap from the centre, the full length is 2 * reach + 1 and one side holds
// (reach + 1) / 2 odd taps: 71 gives 143 and 36.
struct Design
{
    const char* name;
    int reach;
    double beta;
    size_t count;
    double first, last;
};

// StopBandAttenuation picks rows by index, so their order matters.
const Design designs[] = {
    { "143-tap", 71, 10.5, 36, 0.318003943, -1.89891233e-6 },
    { "31-tap", 15, 13.0, 8, 0.310631695, -7.66156094e-6 },
    { "23-tap", 11, 12.0, 6, 0.305841469, -3.46799336e-5 },
};
} // namespace

TEST (Halfband, KernelFigures)
{
    for (const auto& d : designs)
    {
        SCOPED_TRACE (d.name);
        const auto c = qv::fx::halfband (d.reach, d.beta);
        // Must stop the test here, since front and back need a non-empty vector.
        ASSERT_EQ (c.size(), d.count);

        double sum = 0.0;
        for (double v : c)
            sum += v;
        // At DC every cosine is 1, so the gain is 0.5 + 2 * 0.25 = 1; at Nyquist every cosine is
        // -1 and the sum cancels to 0.
        EXPECT_NEAR (sum, 0.25, 1e-15);

        // The figures are given to nine digits.
        EXPECT_NEAR (c.front(), d.first, 5e-10);
        // The tolerance scales with the value: a fixed 5e-10 would check only about four digits of
        // 1.9e-6.
        EXPECT_NEAR (c.back(), d.last, std::abs (d.last) * 5e-9);

        for (size_t t = 0; t < c.size(); ++t)
            EXPECT_EQ (c[t] > 0.0, t % 2 == 0) << "sign of c[" << t << "]";
    }
}

TEST (Halfband, SameDesignSameNumbers)
{
    const auto a = qv::fx::halfband (71, 10.5);
    const auto b = qv::fx::halfband (71, 10.5);
    EXPECT_EQ (a, b);
}

// Each kernel at the rate it runs at: the band it must remove is everything
// that folds back into 0 .. 20 kHz, from (its rate / 2 - 20 kHz) up to its
// Nyquist frequency. The figures are stated to a tenth of a dB.
TEST (Halfband, StopBandAttenuation)
{
    struct Case
    {
        int design;
        int factor; // the kernel runs at factor x the base rate
        double baseRate;
        double atLeastDb;
    };
    const Case cases[] = {
        { 0, 2, 44100.0, 102.9 }, { 0, 2, 48000.0, 106.9 }, { 0, 2, 96000.0, 114.5 },
        { 1, 4, 44100.0, 120.6 }, { 1, 4, 48000.0, 120.6 }, { 1, 4, 96000.0, 120.6 },
        { 2, 8, 44100.0, 110.0 }, { 2, 8, 48000.0, 110.0 }, { 2, 8, 96000.0, 110.0 },
        { 2, 16, 44100.0, 110.0 },
    };
    for (const auto& c : cases)
    {
        const auto& d = designs[c.design];
        SCOPED_TRACE (testing::Message() << d.name << " at " << c.factor << " x " << c.baseRate);
        const auto k = qv::fx::halfband (d.reach, d.beta);
        const double rate = c.factor * c.baseRate;
        // At 2 x 44100 the rate is 88200, so the scan runs from 24100 to 44100 Hz. The 0.05 covers
        // the rounding of the stated figures.
        EXPECT_LE (worstStopDb (k, rate, rate / 2 - 20000.0, rate / 2), -(c.atLeastDb - 0.05));
    }
}

TEST (Halfband, PassBandFlatTo20kHz)
{
    for (const auto& d : designs)
    {
        const auto k = qv::fx::halfband (d.reach, d.beta);
        // A design added to the table with another reach would be tested at 8 times the base rate.
        const int factor = d.reach == 71 ? 2 : d.reach == 15 ? 4 : 8;
        for (double base : { 44100.0, 48000.0, 96000.0 })
        {
            SCOPED_TRACE (testing::Message() << d.name << " at " << base);
            EXPECT_LT (worstPassDb (k, factor * base), 0.001);
        }
    }
}
