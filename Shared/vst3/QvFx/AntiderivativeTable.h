#pragma once
// A curve's antiderivative sampled on a uniform grid, for curves without a
// closed form. The read-back is a cubic Hermite that takes the curve itself as
// its slope at every grid point, so the difference quotient the antiderivative
// step forms stays smooth across cell borders. Beyond the grid the curve counts
// as constant and the antiderivative goes on as a straight line.
#include <vector>

namespace qv::fx
{

struct AntiderivativeTable
{
    std::vector<double> values; // F at lo + i * step, values[0] = 0 (cells + 1 entries)
    std::vector<double> slopes; // the curve at the same points (cells + 1 entries)
    double lo = 0.0;
    double hi = 0.0;
    double step = 0.0;
    double zero = 0.0; // at (0) when lo < 0 < hi, else 0; users subtract it
    int cells = 0;

    // Reads only and does not subtract zero; costs one division, no search.
    double at (double x) const noexcept;
};

} // namespace qv::fx
