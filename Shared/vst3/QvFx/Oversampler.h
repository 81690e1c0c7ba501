#pragma once
// Half-band oversamplers for the shaper voices.
//
// Oversampler raises a signal to four times its rate through a 143-tap and a
// 31-tap half-band stage, calls a function on each of the four samples in time
// order and brings the results back down; it delays by 80 base-rate samples.
// OversamplerMore adds one doubling through a 23-tap stage and delays by 12
// samples of its input rate. The function is a template parameter so each
// stage calls the next directly.
//
// Neither owns its kernel: they point at kernels shared by every voice in the
// process. The owner clears them by zeroing the rings and counters.

namespace qv::fx
{

namespace detail
{
// One 2x stage for a kernel of D values, an input ring of X and a result ring
// of 2X (powers of two dividing 65536, so the counter's wrap is seamless). The
// first sample of each doubled pair is a plain copy and the centre tap's 0.5 is
// written out: the rest of a half-band filter's even taps are zero.
template <int D, int X, typename Fn>
inline double halfbandStage (const double* c, double* x, double* w, int& i, double v, Fn& fn) noexcept
{
    constexpr int xm = X - 1;
    constexpr int wm = 2 * X - 1;

    x[i & xm] = v;
    const int b = i - D;

    const double e = x[b & xm];
    double up = 0.0;
    for (int t = 0; t < D; ++t)
        up += c[t] * (x[(b - t) & xm] + x[(b + 1 + t) & xm]);
    const double o = 2.0 * up;

    // fn has memory: the earlier sample goes first.
    w[(2 * i) & wm] = fn (e);
    w[(2 * i + 1) & wm] = fn (o);

    const int s = 2 * b;
    double down = 0.0;
    for (int t = 0; t < D; ++t)
        down += c[t] * (w[(s - 2 * t - 1) & wm] + w[(s + 2 * t + 1) & wm]);

    i = (i + 1) & 0xffff;
    return 0.5 * w[s & wm] + down;
}
} // namespace detail

struct Oversampler
{
    static constexpr int latency = 80; // 72 for the 143-tap pair, 8 for the 31-tap pair

    // Designs of the two kernels it runs (qv::fx::halfband).
    static constexpr int outerReach = 71;
    static constexpr double outerBeta = 10.5;
    static constexpr int innerReach = 15;
    static constexpr double innerBeta = 13.0;

    // The 36 values of the 143-tap kernel and the 8 of the 31-tap kernel.
    Oversampler (const double* outerKernel, const double* innerKernel) noexcept
        : hb (outerKernel), hb2 (innerKernel)
    {
    }

    // One base-rate sample in, one out; fn is called four times, in time order.
    template <typename Fn>
    double step (double v, Fn&& fn) noexcept
    {
        auto innerStage = [this, &fn] (double u) noexcept
        {
            return detail::halfbandStage<(innerReach + 1) / 2, 64> (hb2, bx, bw, j, u, fn);
        };
        return detail::halfbandStage<(outerReach + 1) / 2, 128> (hb, x, w, i, v, innerStage);
    }

    const double* hb;
    const double* hb2;
    double x[128] {};  // base-rate input history
    double w[256] {};  // twice-rate results of the inner stage
    double bx[64] {};  // twice-rate input history of the inner stage
    double bw[128] {}; // four-times-rate results of fn
    int i = 0;         // base-rate counter
    int j = 0;         // twice-rate counter
};

struct OversamplerMore
{
    static constexpr int latency = 12; // samples of its input rate

    static constexpr int reach = 11;
    static constexpr double beta = 12.0;

    // Points at the shared 23-tap kernel, built by the first one constructed.
    OversamplerMore();

    // One sample in, one out; fn is called twice, in time order.
    template <typename Fn>
    double step (double v, Fn&& fn) noexcept
    {
        return detail::halfbandStage<(reach + 1) / 2, 32> (hb3, x, w, i, v, fn);
    }

    const double* hb3;
    double x[32] {}; // input history
    double w[64] {}; // results at the doubled rate
    int i = 0;       // input counter
};

} // namespace qv::fx
