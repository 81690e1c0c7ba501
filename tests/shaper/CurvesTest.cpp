/*
 * Checks the saturation curves, their antiderivatives and the diode lookup table against closed
 * forms and worked-out numbers. The curves are pinned through rawCurve first; each antiderivative
 * is then differentiated numerically and compared with its curve. A difference can't see an added
 * constant, so a separate test fixes the antiderivatives' own values.
 */
#include "dsp/Curves.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Central difference. Tube bends differently on each side of zero (second derivative 0.6 below, -1
// above), which leaves an error of 0.4 * 1e-6, still inside the caller's 1e-6.
double slopeAt (int model, double x)
{
    return (sat::rawCurve (model, x + 1e-6) - sat::rawCurve (model, x - 1e-6)) / 2e-6;
}
} // namespace

TEST (Curves, EveryFlavourPassesZeroWithSlopeOne)
{
    for (int m = sat::Tape; m <= sat::Fold; ++m)
    {
        SCOPED_TRACE (m);
        EXPECT_EQ (sat::rawCurve (m, 0.0), 0.0);
        EXPECT_NEAR (slopeAt (m, 0.0), 1.0, 1e-6);
    }
}

TEST (Curves, Shapes)
{
    struct Case
    {
        int model;
        double x, expected;
    };
    // At -80 Tube's exp (-48) is lost to rounding, leaving its floor of -1 / 0.6. Diode at -3 has
    // 1 + 3^4 = 82 under the root.
    const Case cases[] = {
        { sat::Tape, 1.0, std::tanh (1.0) },
        { sat::Tube, 1.0, 1.0 - std::exp (-1.0) },
        { sat::Tube, -1.0, -(1.0 - std::exp (-0.6)) / 0.6 },
        { sat::Tube, -80.0, -1.0 / 0.6 },
        { sat::Iron, 2.0, 2.0 / std::sqrt (5.0) },
        { sat::Diode, 1.0, 1.0 / std::pow (2.0, 0.25) },
        { sat::Diode, -3.0, -3.0 / std::pow (82.0, 0.25) },
        { sat::Fold, 1.0, 2.0 / 3.141592653589793 },
        { sat::Fold, 2.0, 0.0 }, // folded back to zero
        { 5, 0.5, std::tanh (0.5) }, // other values are Tape
        { -1, 0.5, std::tanh (0.5) },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (sat::rawCurve (c.model, c.x), c.expected, 1e-15) << c.model << " at " << c.x;
}

// Every antiderivative the voice uses is one of its curve: its central
// difference gives the curve back.
TEST (Curves, AntiderivativesMatchTheirCurves)
{
    const auto& diode = sat::diodeTable();
    // The diode table spans -64 to 64, so -70 and 70 test how it continues past its ends.
    for (double x : { -70.0, -5.0, -1.3, -0.2, 0.25, 0.9, 3.0, 63.0, 70.0 })
    {
        const double h = 1e-4;
        EXPECT_NEAR ((sat::tapeAntiderivative (x + h) - sat::tapeAntiderivative (x - h)) / (2 * h), sat::tapeCurve (x), 1e-8) << x;
        EXPECT_NEAR ((sat::tubeAntiderivative (x + h) - sat::tubeAntiderivative (x - h)) / (2 * h), sat::tubeCurve (x), 1e-7) << x;
        EXPECT_NEAR ((sat::foldAntiderivative (x + h) - sat::foldAntiderivative (x - h)) / (2 * h), sat::foldCurve (x), 1e-8) << x;
        // The table's offset cancels in the difference, so zero need not be subtracted here.
        EXPECT_NEAR ((diode.at (x + h) - diode.at (x - h)) / (2 * h), sat::diodeCurve (x), 1e-7) << x;
    }
}

TEST (Curves, AntiderivativeValues)
{
    const auto& d = sat::diodeTable();
    // The table integrates from -64, so it reads d.zero at x = 0; taking that off makes F (0) = 0.
    auto diodeF = [&] (double x) { return d.at (x) - d.zero; };

    struct Case
    {
        const char* what;
        double value, expected, tolerance;
    };
    // Past 64 the table runs on in a straight line: 63.4009302005 + 36 * diodeCurve (64) =
    // 99.4009296641 at 100.
    const Case cases[] = {
        { "Tube at 0", sat::tubeAntiderivative (0.0), 1.0, 0.0 },
        { "Tube just below 0", sat::tubeAntiderivative (-1e-12), 1.0, 1e-12 },
        { "Tube at -1", sat::tubeAntiderivative (-1.0), 1.4133656558, 1e-10 },
        { "Tube at 1", sat::tubeAntiderivative (1.0), 1.3678794412, 1e-10 },
        { "Fold at 0", sat::foldAntiderivative (0.0), -0.4052847346, 1e-10 },
        { "Tape at 0", sat::tapeAntiderivative (0.0), 0.0, 1e-16 },
        { "Tape at 700, no overflow", sat::tapeAntiderivative (700.0), 700.0 - sat::ln2, 1e-12 },
        { "Diode zero", d.zero, -63.4009302005, 1e-10 },
        { "Diode at 0", diodeF (0.0), 0.0, 0.0 },
        { "Diode at 1", diodeF (1.0), 0.4687448754, 1e-10 },
        { "Diode at -1", diodeF (-1.0), 0.4687448754, 1e-10 },
        { "Diode at 100", diodeF (100.0), 99.4009296641, 1e-10 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (c.value, c.expected, c.tolerance) << c.what;
}

TEST (Curves, DiodeTableGrid)
{
    const auto& d = sat::diodeTable();
    EXPECT_EQ (d.lo, -64.0);
    EXPECT_EQ (d.hi, 64.0);
    EXPECT_EQ (d.cells, 16384);
    // 128 / 16384 is 2^-7, exact in binary, so knot 8192 lands exactly on x = 0.
    EXPECT_EQ (d.step, 0.0078125);
    EXPECT_EQ (d.values.size(), 16385u);
    EXPECT_EQ (d.slopes.size(), 16385u);
    EXPECT_EQ (d.values[0], 0.0);
    EXPECT_EQ (d.slopes[8192], 0.0);
    EXPECT_EQ (d.slopes[16384], sat::diodeCurve (64.0));
    EXPECT_EQ (&d, &sat::diodeTable());
}
