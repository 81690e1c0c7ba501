#pragma once
// The five saturation curves and the antiderivatives the shaper voice reads
// them through. Each passes through 0 with slope 1. The curves are inline
// because a voice evaluates them up to sixteen times per sample.
#include "QvFx/AntiderivativeTable.h"

#include <cmath>

namespace sat
{

// Flavour index; any other value counts as Tape.
enum Model : int
{
    Tape = 0,
    Tube = 1,
    Iron = 2,
    Diode = 3,
    Fold = 4
};

// Delay of the curve stage beyond the 4x oversampler, in base-rate samples, at
// oversampling level 0, 1 and 2 (4x, 8x, 16x): the antiderivative step is 4
// samples late at its rate, each extra doubling 12 samples at the rate it is
// fed at. Iron's curve stage has no delay of its own.
inline constexpr double levelDelay[3] = { 1.0, 3.5, 4.75 };

inline constexpr double pi = 3.141592653589793;
inline constexpr double ln2 = 0.6931471805599453;
inline constexpr double piSquared = 9.869604401089358;

inline double tapeCurve (double x) noexcept { return std::tanh (x); }

// ln cosh x, in the form that cannot overflow.
inline double tapeAntiderivative (double x) noexcept
{
    const double a = std::abs (x);
    return a + std::log (1.0 + std::exp (-2.0 * a)) - ln2;
}

// Uneven: positive inputs approach 1, negative ones -1 / 0.6.
inline double tubeCurve (double x) noexcept
{
    return x >= 0.0 ? 1.0 - std::exp (-x) : (std::exp (0.6 * x) - 1.0) / 0.6;
}

// 1 at 0 from both sides (the constant below 0 is 1 / 0.36).
inline double tubeAntiderivative (double x) noexcept
{
    return x >= 0.0 ? x + std::exp (-x)
                    : (std::exp (0.6 * x) / 0.6 - x) / 0.6 + 1.0 - 2.7777777777777777;
}

inline double ironCurve (double x) noexcept { return x / std::sqrt (1.0 + x * x); }

// x / (1 + x^4)^(1/4)
inline double diodeCurve (double x) noexcept
{
    const double a2 = x * x;
    return x / std::sqrt (std::sqrt (a2 * a2 + 1.0));
}

inline double foldCurve (double x) noexcept { return 2.0 * std::sin (x * pi * 0.5) / pi; }

inline double foldAntiderivative (double x) noexcept { return -4.0 * std::cos (pi * x / 2.0) / piSquared; }

// The bare curve of a flavour.
inline double rawCurve (int model, double x) noexcept
{
    switch (model)
    {
        case Tube:  return tubeCurve (x);
        case Iron:  return ironCurve (x);
        case Diode: return diodeCurve (x);
        case Fold:  return foldCurve (x);
        default:    return tapeCurve (x);
    }
}

// The bare curve's slope at x by central difference: what a voice divides by
// to keep unity small-signal gain around its working point.
inline double slopeAt (int model, double x) noexcept
{
    return (rawCurve (model, x + 1e-4) - rawCurve (model, x - 1e-4)) / 2e-4;
}

// The Diode curve's antiderivative over -64 .. 64 in 16384 cells, shared by
// every voice in the process; built on the first call (thread-safe), freed at
// exit. Subtract its zero to get the antiderivative that is 0 at 0.
const qv::fx::AntiderivativeTable& diodeTable();

} // namespace sat
