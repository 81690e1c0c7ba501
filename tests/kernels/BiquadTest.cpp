/*
 * Checks biquad designs in two ways: coefficient sets are compared with each other, or a set's
 * transfer function is evaluated at chosen frequencies. The comparisons pin down how the arguments
 * reach the design without any expected coefficient being written out. The response checks go
 * through magnitudeDb, which takes a0 as already divided out.
 */
#include "QvFx/Biquad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace
{
using qv::fx::BiquadCoeffs;
using qv::fx::biquad;

constexpr double pi = 3.141592653589793;
constexpr double butterworthQ = 0.7071067811865476;

// Evaluates the transfer function on the unit circle, where one sample of delay is exp(-jw): z1 is
// 1 at DC and -1 at half the rate. A numerator of exactly zero gives minus infinity, which still
// passes the less-than checks in Responses.
double magnitudeDb (const BiquadCoeffs& c, double freq, double rate)
{
    const std::complex<double> z1 = std::polar (1.0, -2.0 * pi * freq / rate);
    const auto z2 = z1 * z1;
    const auto h = (c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2);
    return 20.0 * std::log10 (std::abs (h));
}

// Allows four units in the last place per coefficient. NaN equals nothing, so two designs that
// both break down still fail.
void expectSame (const BiquadCoeffs& a, const BiquadCoeffs& b)
{
    EXPECT_DOUBLE_EQ (a.b0, b.b0);
    EXPECT_DOUBLE_EQ (a.b1, b.b1);
    EXPECT_DOUBLE_EQ (a.b2, b.b2);
    EXPECT_DOUBLE_EQ (a.a1, b.a1);
    EXPECT_DOUBLE_EQ (a.a2, b.a2);
}
} // namespace

// Each row designs once with an argument outside its range and once with the
// value it must be held to.
TEST (Biquad, ClampsFrequencyAndQ)
{
    struct Case
    {
        int type;
        double freq, q, rate, heldFreq, heldQ;
    };
    // Frequency is held between 5 Hz and 0.45 of the rate (48000 gives 21600, 44100 gives 19845),
    // and Q at no less than 0.05.
    const Case cases[] = {
        { qv::fx::Lowpass, 1.0, butterworthQ, 48000.0, 5.0, butterworthQ },
        { qv::fx::Highpass, 1.0, butterworthQ, 48000.0, 5.0, butterworthQ },
        { qv::fx::Lowpass, 30000.0, butterworthQ, 48000.0, 21600.0, butterworthQ },
        { qv::fx::Highpass, 30000.0, butterworthQ, 44100.0, 19845.0, butterworthQ },
        { qv::fx::Lowpass, 1000.0, 0.01, 48000.0, 1000.0, 0.05 },
        { qv::fx::HighShelf, 1000.0, 0.0, 48000.0, 1000.0, 0.05 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "type " << c.type << " freq " << c.freq << " q " << c.q);
        expectSame (biquad (c.type, c.freq, c.q, c.rate, 3.0), biquad (c.type, c.heldFreq, c.heldQ, c.rate, 3.0));
    }
}

TEST (Biquad, OnlyTheShelfReadsTheGain)
{
    for (int type : { (int) qv::fx::Lowpass, (int) qv::fx::Highpass })
        expectSame (biquad (type, 1000.0, butterworthQ, 48000.0, 0.0), biquad (type, 1000.0, butterworthQ, 48000.0, 12.0));

    // Without this half, a design that ignored the gain for every type would pass the loop above.
    const auto flat = biquad (qv::fx::HighShelf, 1000.0, butterworthQ, 48000.0, 0.0);
    const auto lifted = biquad (qv::fx::HighShelf, 1000.0, butterworthQ, 48000.0, 12.0);
    EXPECT_NE (flat.b0, lifted.b0);
}

TEST (Biquad, EveryOtherTypeIsTheHighShelf)
{
    // The non-zero gain keeps the shelf from being flat, so a match shows that the shelf design
    // really ran.
    const auto shelf = biquad (qv::fx::HighShelf, 2500.0, 0.9, 44100.0, -4.5);
    for (int type : { 3, 7, -1 })
    {
        SCOPED_TRACE (type);
        expectSame (biquad (type, 2500.0, 0.9, 44100.0, -4.5), shelf);
    }
}

TEST (Biquad, ShelfAtZeroDecibelsIsFlat)
{
    const auto c = biquad (qv::fx::HighShelf, 3000.0, butterworthQ, 48000.0, 0.0);
    for (double f : { 0.0, 100.0, 3000.0, 10000.0, 23999.0 })
        EXPECT_NEAR (magnitudeDb (c, f, 48000.0), 0.0, 1e-12) << f;
}

// The responses the engine relies on: unity pass band, -3 dB at the corner
// with the Butterworth Q, full rejection at DC or Nyquist, the shelf's two ends.
TEST (Biquad, Responses)
{
    struct Case
    {
        int type;
        double freq, gainDb, at, expectedDb, tolerance;
    };
    const double rate = 48000.0;
    // Half power is about -3.0103 dB; a rounded -3 would miss the 1e-9 tolerance.
    const double minus3 = 20.0 * std::log10 (std::sqrt (0.5));
    const Case cases[] = {
        { qv::fx::Lowpass, 1000.0, 0.0, 0.0, 0.0, 1e-12 },
        { qv::fx::Lowpass, 1000.0, 0.0, 1000.0, minus3, 1e-9 },
        { qv::fx::Highpass, 200.0, 0.0, 24000.0, 0.0, 1e-9 },
        { qv::fx::Highpass, 200.0, 0.0, 200.0, minus3, 1e-9 },
        { qv::fx::HighShelf, 2000.0, 6.0, 0.0, 0.0, 1e-9 },
        { qv::fx::HighShelf, 2000.0, 6.0, 24000.0, 6.0, 1e-9 },
        { qv::fx::HighShelf, 2000.0, -6.0, 24000.0, -6.0, 1e-9 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "type " << c.type << " at " << c.at);
        EXPECT_NEAR (magnitudeDb (biquad (c.type, c.freq, butterworthQ, rate, c.gainDb), c.at, rate), c.expectedDb, c.tolerance);
    }

    // -200 dB is an amplitude of 1e-10, which leaves room for rounding where the ideal response is
    // zero.
    EXPECT_LT (magnitudeDb (biquad (qv::fx::Lowpass, 1000.0, butterworthQ, rate, 0.0), 24000.0, rate), -200.0);
    EXPECT_LT (magnitudeDb (biquad (qv::fx::Highpass, 200.0, butterworthQ, rate, 0.0), 0.0, rate), -200.0);
}
