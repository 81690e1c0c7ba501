#pragma once
// First-order antiderivative anti-aliasing for a memoryless curve, followed by
// a symmetric 8-tap correction that lifts the two-point-average roll-off of the
// quotient back to flat across the audio band. Made for curves running at four
// or more times a base rate of 44.1 kHz or above; the step and its correction
// together are exactly 4 samples late at the rate they run at.
//
// The owner clears it: zeroes z and zi and seeds x1, F1 and primed.
#include "QvFx/Lanes.h"

#include <algorithm>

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
        Adaa* self[1] = { this };
        const Lanes<1> in { x };
        Lanes<1> out;
        flatRun<1> (self, &in, &out, 1, f, F);
        return out[0];
    }

    // n inputs in time order for each of N of them in step (the curve and its
    // antiderivative the same for all); every one computes exactly what flat
    // does, input by input. F must have no memory: the antiderivatives of a
    // run are taken before their quotients. out may be in.
    template <int N, typename Curve, typename Antiderivative>
    static void flatRun (Adaa* const (&a)[N], const Lanes<N>* in, Lanes<N>* out, int n, Curve&& f,
                         Antiderivative&& F) noexcept
    {
        for (int k = 0; k < N; ++k)
            if (! a[k]->primed)
            {
                a[k]->F1 = F (a[k]->x1);
                a[k]->primed = true;
            }

        constexpr int longest = 32;
        Lanes<N> x[longest], Fx[longest], q[longest];

        for (int start = 0; start < n; start += longest)
        {
            const int m = std::min (longest, n - start);
            for (int s = 0; s < m; ++s)
            {
                x[s] = in[start + s];
                for (int k = 0; k < N; ++k)
                    Fx[s][k] = F (x[s][k]);
            }

            double x1[N], F1[N];
            for (int k = 0; k < N; ++k)
            {
                x1[k] = a[k]->x1;
                F1[k] = a[k]->F1;
            }
            for (int s = 0; s < m; ++s)
                for (int k = 0; k < N; ++k)
                {
                    const double d = x[s][k] - x1[k];

                    // Close inputs (or a NaN difference) would divide by next
                    // to nothing: the quotient tends to the curve at the midpoint.
                    if (d > nearEqual || d < -nearEqual)
                        q[s][k] = (Fx[s][k] - F1[k]) / d;
                    else
                        q[s][k] = f ((x[s][k] + x1[k]) / 2);

                    x1[k] = x[s][k];
                    F1[k] = Fx[s][k];
                }
            for (int k = 0; k < N; ++k)
            {
                a[k]->x1 = x1[k];
                a[k]->F1 = F1[k];
            }

            for (int s = 0; s < m; ++s)
                for (int k = 0; k < N; ++k)
                {
                    double* z = a[k]->z;
                    const int i = a[k]->zi;
                    z[i] = q[s][k];
                    out[start + s][k] = gain * (tap0 * (z[(i - 3) & 7] + z[(i - 4) & 7])
                                              + tap1 * (z[(i - 2) & 7] + z[(i - 5) & 7])
                                              + tap2 * (z[(i - 1) & 7] + z[(i - 6) & 7])
                                              + tap3 * (z[i] + z[(i - 7) & 7]));
                    a[k]->zi = (i + 1) & 7;
                }
        }
    }
};

} // namespace qv::fx
