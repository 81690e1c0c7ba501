#include "QvFx/AntiderivativeTable.h"

#include <cmath>

namespace qv::fx
{

double AntiderivativeTable::at (double x) const noexcept
{
    if (x <= lo)
        return values[0] + slopes[0] * (x - lo);

    if (x >= hi)
        return values[(size_t) cells] + slopes[(size_t) cells] * (x - hi);

    const double u = (x - lo) / step;

    // Limited before the conversion, so a NaN lands in cell 0 and rounding at
    // the top stays in the last cell.
    double whole = std::floor (u);
    if (! (whole >= 0.0))
        whole = 0.0;
    if (whole > cells - 1)
        whole = cells - 1;

    const auto i = (size_t) whole;
    const double t = u - whole;
    const double t2 = t * t;
    const double t3 = t * t2;

    return (2.0 * t3 - 3.0 * t2 + 1.0) * values[i]
         + (t3 - 2.0 * t2 + t) * step * slopes[i]
         + (3.0 * t2 - 2.0 * t3) * values[i + 1]
         + (t3 - t2) * step * slopes[i + 1];
}

} // namespace qv::fx
