#pragma once
// First-order antiderivative anti-aliasing for a memoryless curve, followed by
// a symmetric 8-tap correction that lifts the two-point-average roll-off of the
// quotient back to flat across the audio band. Made for curves running at four
// or more times a base rate of 44.1 kHz or above; the step and its correction
// together are exactly 4 samples late at the rate they run at.
//
// The owner clears it: zeroes z and zi and seeds x1, F1 and primed.

namespace qv::fx
{

struct Adaa
{
    static constexpr double tap0 = 0.7368669226425726;
    static constexpr double tap1 = -0.30801216332569653;
    static constexpr double tap2 = 0.08130957840902053;
    static constexpr double tap3 = -0.010165467411389073;
    // 1 / (2 * (tap0 + tap1 + tap2 + tap3)): a constant passes at unity gain.
    static constexpr double gain = 1.0000022593760896;
    static constexpr double nearEqual = 1e-5;

    double x1 = 0.0;      // previous input
    double F1 = 0.0;      // antiderivative at x1
    double z[8] {};       // last eight quotients
    int zi = 0;           // where the next one goes
    bool primed = false;  // F1 belongs to x1

    // One input at the curve's rate; f is the curve and F its antiderivative.
    template <typename Curve, typename Antiderivative>
    double flat (double x, Curve&& f, Antiderivative&& F) noexcept
    {
        if (! primed)
        {
            F1 = F (x1);
            primed = true;
        }

        const double d = x - x1;
        const double Fx = F (x);
        double q;

        // Close inputs (or a NaN difference) would divide by next to nothing:
        // the quotient tends to the curve at the midpoint.
        if (d > nearEqual || d < -nearEqual)
            q = (Fx - F1) / d;
        else
            q = f ((x + x1) / 2);

        x1 = x;
        F1 = Fx;

        const int n = zi;
        z[n] = q;
        const double y = gain * (tap0 * (z[(n - 3) & 7] + z[(n - 4) & 7])
                               + tap1 * (z[(n - 2) & 7] + z[(n - 5) & 7])
                               + tap2 * (z[(n - 1) & 7] + z[(n - 6) & 7])
                               + tap3 * (z[n] + z[(n - 7) & 7]));
        zi = (n + 1) & 7;
        return y;
    }
};

} // namespace qv::fx
