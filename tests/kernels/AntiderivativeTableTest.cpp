#include "QvFx/AntiderivativeTable.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// f(x) = x^2 on -1 .. 3 in 16 cells, F from lo: (x^3 - lo^3) / 3. A cubic, so
// the Hermite read-back with exact slopes reproduces it inside the grid.
qv::fx::AntiderivativeTable squareTable()
{
    qv::fx::AntiderivativeTable t;
    t.lo = -1.0;
    t.hi = 3.0;
    t.cells = 16;
    t.step = 0.25;
    for (int i = 0; i <= t.cells; ++i)
    {
        const double x = t.lo + i * t.step;
        t.values.push_back ((x * x * x - t.lo * t.lo * t.lo) / 3.0);
        t.slopes.push_back (x * x);
    }
    t.zero = t.at (0.0);
    return t;
}

double exact (double x) { return (x * x * x + 1.0) / 3.0; }
} // namespace

TEST (AntiderivativeTable, GridEndsAndPointsAreExact)
{
    const auto t = squareTable();
    EXPECT_EQ (t.at (t.lo), t.values[0]);
    EXPECT_EQ (t.at (t.hi), t.values[(size_t) t.cells]);
    for (int i : { 1, 4, 7, 15 })
        EXPECT_EQ (t.at (t.lo + i * t.step), t.values[(size_t) i]) << i;
}

TEST (AntiderivativeTable, HermiteBetweenPoints)
{
    const auto t = squareTable();
    for (double x : { -0.9, -0.3, 0.0, 0.1, 1.37, 2.99 })
        EXPECT_NEAR (t.at (x), exact (x), 1e-14) << x;
    EXPECT_NEAR (t.zero, 1.0 / 3.0, 1e-15);
}

// Beyond the grid the curve counts as constant: F goes on as a straight line.
TEST (AntiderivativeTable, StraightLineOutside)
{
    const auto t = squareTable();
    EXPECT_EQ (t.at (4000.0), t.values[16] + t.slopes[16] * (4000.0 - t.hi));
    EXPECT_EQ (t.at (-7.5), t.values[0] + t.slopes[0] * (-7.5 - t.lo));
}

TEST (AntiderivativeTable, NotANumberStaysInside)
{
    const auto t = squareTable();
    EXPECT_TRUE (std::isnan (t.at (std::nan (""))));
}
