#pragma once
// Second-order filter coefficients in the audio-EQ-cookbook forms, shared by
// the engines' cuts and shelves. The browser preview designs the same numbers,
// so the clamps and the order of operations stay as they are.

namespace qv::fx
{

// Every value other than Lowpass and Highpass designs the high shelf.
enum BiquadType : int
{
    Lowpass = 0,
    Highpass = 1,
    HighShelf = 2
};

// H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2), already divided by a0.
struct BiquadCoeffs
{
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
};

// freq is held to 5 Hz .. 0.45 * sampleRate and q to at least 0.05; gainDb
// matters only to the high shelf.
BiquadCoeffs biquad (int type, double freq, double q, double sampleRate, double gainDb) noexcept;

} // namespace qv::fx
