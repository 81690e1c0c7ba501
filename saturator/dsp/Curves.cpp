/*
 * Tabulates the antiderivative of diodeCurve over -64 to 64 by numerical integration, with the
 * curve's own samples kept beside it as slopes. The table is built on the first diodeTable call
 * and shared from then on.
 */
#include "dsp/Curves.h"

namespace sat
{

namespace
{
qv::fx::AntiderivativeTable buildDiodeTable()
{
    qv::fx::AntiderivativeTable table;
    table.lo = -64.0;
    table.hi = 64.0;
    table.cells = 16384;
    // 128 / 16384, a power of two, so node 8192 falls exactly on 0.
    table.step = 0.0078125;
    table.values.assign ((size_t) table.cells + 1, 0.0);
    table.slopes.assign ((size_t) table.cells + 1, 0.0);

    const double lo = table.lo;
    const double step = table.step;

    for (int i = 0; i <= table.cells; ++i)
        table.slopes[(size_t) i] = diodeCurve (lo + i * step);

    // Boole's rule on every cell, summed from lo.
    for (int i = 0; i < table.cells; ++i)
    {
        // The weights add up to 90, so a constant curve of 1 adds exactly one step.
        const double a = lo + i * step;
        table.values[(size_t) i + 1] = table.values[(size_t) i]
            + step / 90.0 * (7.0 * table.slopes[(size_t) i]
                             + 32.0 * diodeCurve (a + step / 4.0)
                             + 12.0 * diodeCurve (a + step / 2.0)
                             + 32.0 * diodeCurve (a + 3.0 * step / 4.0)
                             + 7.0 * table.slopes[(size_t) i + 1]);
    }

    table.zero = table.at (0.0);
    return table;
}
} // namespace

const qv::fx::AntiderivativeTable& diodeTable()
{
    static const qv::fx::AntiderivativeTable table = buildDiodeTable();
    return table;
}

} // namespace sat
