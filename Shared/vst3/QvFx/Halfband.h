#pragma once
// Kaiser-windowed half-band FIR design for the oversampling stages.
//
// A design of odd reach M gives the (M + 1) / 2 coefficients c[t] at the
// offsets +-(2t + 1) of a symmetric filter of 2M + 1 taps. The centre tap 0.5
// and the zero even taps are not stored: the stages that run the filter do
// their work. The values sum to 0.25, so the whole filter sums to 1.
#include <vector>

namespace qv::fx
{

std::vector<double> halfband (int reach, double beta);

} // namespace qv::fx
