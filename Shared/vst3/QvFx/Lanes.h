#pragma once
// One sample of each of N signals that run in step, e.g. the two channels of
// a stereo pair. The building blocks with memory (oversamplers, antiderivative
// step, shaper voice) can run N of their kind together: each signal's
// arithmetic stays exactly its own, but the signals' independent chains of
// operations sit side by side, so the processor overlaps them.
#include <array>

namespace qv::fx
{

template <int N>
using Lanes = std::array<double, N>;

} // namespace qv::fx
