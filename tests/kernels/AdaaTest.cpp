#include "QvFx/Adaa.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace
{
using qv::fx::Adaa;

constexpr double pi = 3.141592653589793;

// Cleared by its owner at a working point, as the voice does.
Adaa clearedAt (double x1, double F1)
{
    Adaa a;
    a.x1 = x1;
    a.F1 = F1;
    a.primed = true;
    return a;
}

auto line = [] (double x) { return x; };
auto lineF = [] (double x) { return 0.5 * x * x; };
} // namespace

// The quotient's last value sits in z just before zi.
TEST (Adaa, NearEqualInputsTakeTheMidpoint)
{
    struct Case
    {
        double next;
        bool midpoint;
    };
    const Case cases[] = { { 0.00001, true }, { -0.00001, true }, { 0.0, true }, { 0.0000101, false }, { -0.0000101, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.next);
        // A curve that disagrees with its "antiderivative" shows which rule ran.
        int curveCalls = 0;
        auto f = [&] (double) { ++curveCalls; return 100.0; };
        Adaa a;
        a.flat (c.next, f, line);
        EXPECT_EQ (curveCalls, c.midpoint ? 1 : 0);
        EXPECT_EQ (a.z[0], c.midpoint ? 100.0 : 1.0);
        EXPECT_EQ (a.x1, c.next);
    }
}

TEST (Adaa, PrimesFromItsPreviousInputOnce)
{
    int antiderivativeCalls = 0;
    auto F = [&] (double x) { ++antiderivativeCalls; return lineF (x); };
    Adaa a;
    a.x1 = 0.5;
    a.flat (1.5, line, F);
    EXPECT_EQ (antiderivativeCalls, 2);
    EXPECT_TRUE (a.primed);
    EXPECT_DOUBLE_EQ (a.z[0], 1.0); // mean of x along 0.5 .. 1.5
    a.flat (2.5, line, F);
    EXPECT_EQ (antiderivativeCalls, 3);
}

TEST (Adaa, FirstOutputAfterAClear)
{
    const double b = 0.8;
    auto a = clearedAt (b, std::log (std::cosh (b)));
    const double y = a.flat (b, [] (double x) { return std::tanh (x); }, [] (double x) { return std::log (std::cosh (x)); });
    EXPECT_DOUBLE_EQ (y, Adaa::tap3 * Adaa::gain * std::tanh (b));
}

TEST (Adaa, UnityAtDc)
{
    EXPECT_NEAR (Adaa::gain * 2.0 * (Adaa::tap0 + Adaa::tap1 + Adaa::tap2 + Adaa::tap3), 1.0, 1e-15);

    for (double x : { 0.3, -2.0, 40.0 })
    {
        auto a = clearedAt (x, std::log (std::cosh (x)));
        double y = 0.0;
        for (int n = 0; n < 8; ++n)
            y = a.flat (x, [] (double v) { return std::tanh (v); }, [] (double v) { return std::log (std::cosh (v)); });
        EXPECT_NEAR (y, std::tanh (x), 1e-15) << x;
    }
}

// On a straight line the step is a two-point average; with the correction the
// impulse response is symmetric about 4 samples and flat to 20 kHz at four
// times the base rates the engine runs at.
TEST (Adaa, FourSamplesLateAndFlat)
{
    Adaa a;
    std::vector<double> h;
    for (int n = 0; n < 16; ++n)
        h.push_back (a.flat (n == 0 ? 1.0 : 0.0, line, lineF));

    for (int n = 0; n <= 8; ++n)
        EXPECT_NEAR (h[(size_t) n], h[(size_t) (8 - n)], 1e-15) << n;
    for (int n = 9; n < 16; ++n)
        EXPECT_EQ (h[(size_t) n], 0.0);
    EXPECT_GT (h[4], std::abs (h[3]));

    for (double base : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        for (double f = 0.0; f <= 20000.0; f += 250.0)
        {
            std::complex<double> H;
            for (int n = 0; n < 16; ++n)
                H += h[(size_t) n] * std::polar (1.0, -2.0 * pi * f * n / (4.0 * base));
            EXPECT_NEAR (20.0 * std::log10 (std::abs (H)), 0.0, 0.001) << base << " Hz base, " << f << " Hz";
        }
    }
}

// Several in step over a run give what flat gives input by input, midpoint
// rule included.
TEST (Adaa, RunMatchesFlatBitForBit)
{
    auto f = [] (double x) { return std::tanh (x); };
    auto F = [] (double x) { return std::log (std::cosh (x)); };
    Adaa a = clearedAt (0.2, F (0.2)), b, soloA = a, soloB;

    std::vector<qv::fx::Lanes<2>> in;
    for (int n = 0; n < 90; ++n)
        in.push_back ({ n % 9 == 3 ? in.back()[0] + 4e-6 : std::sin (0.2 * n), 2.0 * std::cos (0.07 * n) });
    std::vector<qv::fx::Lanes<2>> out (in.size());

    Adaa* both[2] = { &a, &b };
    Adaa::flatRun<2> (both, in.data(), out.data(), (int) in.size(), f, F);
    for (size_t s = 0; s < in.size(); ++s)
    {
        ASSERT_EQ (out[s][0], soloA.flat (in[s][0], f, F)) << s;
        ASSERT_EQ (out[s][1], soloB.flat (in[s][1], f, F)) << s;
    }
    EXPECT_EQ (a.zi, soloA.zi);
    EXPECT_EQ (b.F1, soloB.F1);
}
