/*
 * Turns a frequency, Q and gain into one normalised filter section, built on the angle w and the
 * bandwidth term alpha that all three shapes share.
 */
#include "QvFx/Biquad.h"

#include <algorithm>
#include <cmath>

namespace qv::fx
{

BiquadCoeffs biquad (int type, double freq, double q, double sampleRate, double gainDb) noexcept
{
    constexpr double twoPi = 6.283185307179586;

    // With a positive rate this keeps w below pi and sn above 0: 30000 Hz at 48000 becomes 21600.
    const double fc = std::min (0.45 * sampleRate, std::max (freq, 5.0));
    const double w = twoPi * fc / sampleRate;
    const double cs = std::cos (w);
    const double sn = std::sin (w);
    const double alpha = sn / (2.0 * std::max (q, 0.05));

    double a0 = 1.0 + alpha;
    double a1 = -2.0 * cs;
    double a2 = 1.0 - alpha;
    double b0, b1, b2;

    if (type == Lowpass)
    {
        b0 = (1.0 - cs) / 2.0;
        b1 = 1.0 - cs;
        b2 = b0;
    }
    else if (type == Highpass)
    {
        b0 = (1.0 + cs) / 2.0;
        b1 = -(1.0 + cs);
        b2 = b0;
    }
    else
    {
        // The square root of the shelf's linear gain: +12 dB gives about 1.995, and the top end
        // settles at A * A, about 3.98.
        const double A = std::pow (10.0, gainDb / 40.0);
        const double s = 2.0 * std::sqrt (A) * alpha;
        b0 = A * ((A + 1.0) + (A - 1.0) * cs + s);
        b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * cs);
        b2 = A * ((A + 1.0) + (A - 1.0) * cs - s);
        a0 = (A + 1.0) - (A - 1.0) * cs + s;
        a1 = 2.0 * ((A - 1.0) - (A + 1.0) * cs);
        a2 = (A + 1.0) - (A - 1.0) * cs - s;
    }

    return { b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0 };
}

} // namespace qv::fx
