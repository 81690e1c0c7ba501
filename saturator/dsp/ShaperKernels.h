#pragma once
// The vector path of Shaper::processPair, one entry per instruction set.
#include "QvFx/SimdTarget.h"
#include "dsp/Shaper.h"

namespace sat
{

// Runs two voices of the same model (0 .. 4), level and pad in step, as
// Shaper::processPair describes.
using PairKernel = void (*) (Shaper& a, Shaper& b, const double* xa, const double* xb, double* ya, double* yb,
                             int n, const ShapeParams* p);

// The kernel compiled for the target, or null when the build holds none for it.
PairKernel pairKernel (qv::fx::simd::Target target) noexcept;

} // namespace sat
