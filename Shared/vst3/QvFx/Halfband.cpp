#include "QvFx/Halfband.h"

#include <cmath>

namespace qv::fx
{

namespace
{
// I0 by a fixed 40-term series, no convergence test: the browser preview sums
// the same terms, so both sides get the same kernels.
double besselI0 (double z) noexcept
{
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; k <= 39; ++k)
    {
        const double h = z / (2.0 * k);
        term *= h * h;
        sum += term;
    }
    return sum;
}
} // namespace

std::vector<double> halfband (int reach, double beta)
{
    constexpr double pi = 3.141592653589793;

    const int count = (reach + 1) / 2;
    std::vector<double> c (static_cast<size_t> (count), 0.0);
    const double norm = besselI0 (beta);

    for (int t = 0; t < count; ++t)
    {
        const double d = 2.0 * t + 1.0;
        // Measured against M + 1, not M, so the outermost tap keeps a little weight.
        const double r = d / (reach + 1);
        c[(size_t) t] = std::sin (pi * d / 2.0) / (pi * d) * besselI0 (beta * std::sqrt (1.0 - r * r)) / norm;
    }

    double sum = 0.0;
    for (double v : c)
        sum += v;

    const double scale = 0.25 / sum;
    for (double& v : c)
        v *= scale;

    return c;
}

} // namespace qv::fx
