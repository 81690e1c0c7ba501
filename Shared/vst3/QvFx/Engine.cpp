/*
 * Settles a parameter's unit kind: an explicit kind or the unit text proposes one, then range and
 * type can demote it to Plain.
 */
#include "QvFx/Engine.h"

namespace qv
{

int ParamSpec::effectiveUnitKind() const
{
    int kind = unitKind;

    if (kind == Auto)
    {
        const auto u = unit.trim().toLowerCase();

        if (u == "hz" || u == "khz")
            kind = Frequency;
        else if (u == "ms" || u == "s" || u == "sec")
            kind = Time;
        else if (u == "db")
            kind = Decibels;
        else
            kind = Plain;
    }

    // A logarithmic frequency scale needs a positive, non-empty range.
    if (kind == Frequency && ! (min > 0.0f && min < max))
        kind = Plain;

    // Tested last so it overrides an explicit kind too: a Choice marked Time comes out Plain.
    if (type != Float || ! (min < max))
        return Plain;

    return kind;
}

} // namespace qv
