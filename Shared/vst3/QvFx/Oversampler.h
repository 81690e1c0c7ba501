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
// Besides one sample at a time (step), both run on a stretch of samples and
// on several signals in step (runTogether): each stage raises a run of inputs
// at once, hands the whole run to the function, then brings the results down.
// Every sample still gets exactly the arithmetic of step (the up sums never
// read the function's results, and the down sums read only results of earlier
// samples), but the sums of neighbouring samples and signals are independent
// chains that the processor overlaps instead of waiting on each one in turn.
//
// Neither owns its kernel: they point at kernels shared by every voice in the
// process. The owner clears them by zeroing the rings and counters.
#include "QvFx/Lanes.h"

#include <algorithm>

namespace qv::fx
{

namespace detail
{
// The rings and counter of one 2x stage of one signal.
struct StageRings
{
    double* x;
    double* w;
    int* i;
};

// sums[s] = the sum over t = 0 .. D - 1 of c[t] * (p[S s + A - T t] + p[S s + B + T t]),
// for s = 0 .. n - 1 and each of N signals, every sum in the order of t.
// Four samples share one loop over the taps, so 4N independent chains of
// additions run side by side.
template <int D, int S, int T, int A, int B, int N>
inline void tapSums (const double* c, const Lanes<N>* p, Lanes<N>* sums, int n) noexcept
{
    constexpr int group = 4;
    int s = 0;
    for (; s + group <= n; s += group)
    {
        Lanes<N> acc[group] {};
        for (int t = 0; t < D; ++t)
            for (int g = 0; g < group; ++g)
                for (int k = 0; k < N; ++k)
                    acc[g][k] += c[t] * (p[S * (s + g) + A - T * t][k] + p[S * (s + g) + B + T * t][k]);
        for (int g = 0; g < group; ++g)
            sums[s + g] = acc[g];
    }
    for (; s < n; ++s)
    {
        Lanes<N> acc {};
        for (int t = 0; t < D; ++t)
            for (int k = 0; k < N; ++k)
                acc[k] += c[t] * (p[S * s + A - T * t][k] + p[S * s + B + T * t][k]);
        sums[s] = acc;
    }
}

// One 2x stage for a kernel of D values, an input ring of X and a result ring
// of 2X (powers of two dividing 65536, so the counter's wrap is seamless), on
// n inputs of each of N signals. The first sample of each doubled pair is a
// plain copy and the centre tap's 0.5 is written out: the rest of a half-band
// filter's even taps are zero.
//
// fn (in, out, count, first) maps doubled samples to results in time order;
// first is the index of in[0] at the doubled rate, counted from this call's
// first input (firstIn at the input rate). The inputs go in runs: the rings'
// history for a run and its new samples are laid out in a line (one entry per
// time step, the signals side by side), so the sums read them without masking.
template <int D, int X, int N, typename Fn>
inline void halfbandRun (const double* c, const StageRings (&r)[N], const Lanes<N>* in, Lanes<N>* out, int n,
                         int firstIn, Fn& fn) noexcept
{
    constexpr int xm = X - 1;
    constexpr int wm = 2 * X - 1;
    constexpr int longest = 32; // bounds the stack the runs take
    constexpr int upHistory = 2 * D - 1;   // inputs before a run that its up sums read
    constexpr int downHistory = 4 * D - 1; // results before a run that its down sums read
    static_assert (upHistory <= X && downHistory <= 2 * X);

    alignas (16) Lanes<N> h[upHistory + longest];
    alignas (16) Lanes<N> up[2 * longest];
    alignas (16) Lanes<N> res[downHistory + 2 * longest];
    alignas (16) Lanes<N> sums[longest];

    for (int start = 0; start < n; start += longest)
    {
        const int m = std::min (longest, n - start);
        int i0[N];
        for (int k = 0; k < N; ++k)
            i0[k] = *r[k].i;

        // Up: h[j] is the input at time i0 - upHistory + j.
        for (int k = 0; k < N; ++k)
        {
            const double* x = r[k].x;
            for (int j = 0; j < upHistory; ++j)
                h[j][k] = x[(i0[k] - upHistory + j) & xm];
        }
        for (int s = 0; s < m; ++s)
            for (int k = 0; k < N; ++k)
            {
                h[upHistory + s][k] = in[start + s][k];
                r[k].x[(i0[k] + s) & xm] = in[start + s][k];
            }

        // The input at i sits at h[i - i0 + upHistory]; its copy is the one D
        // samples back, its odd taps reach D - 1 further back and D ahead.
        tapSums<D, 1, 1, D - 1, D, N> (c, h, sums, m);
        for (int s = 0; s < m; ++s)
            for (int k = 0; k < N; ++k)
            {
                up[2 * s][k] = h[s + D - 1][k];
                up[2 * s + 1][k] = 2.0 * sums[s][k];
            }

        // Down: res[j] is the result at doubled time 2 i0 - downHistory + j;
        // fn writes the run's own results after the history.
        for (int k = 0; k < N; ++k)
        {
            const double* w = r[k].w;
            for (int j = 0; j < downHistory; ++j)
                res[j][k] = w[(2 * i0[k] - downHistory + j) & wm];
        }
        fn (static_cast<const Lanes<N>*> (up), res + downHistory, 2 * m, 2 * (firstIn + start));
        for (int k = 0; k < N; ++k)
            for (int s = 0; s < 2 * m; ++s)
                r[k].w[(2 * i0[k] + s) & wm] = res[downHistory + s][k];

        // The sum for input i centres on the result at 2 (i - D), which sits
        // at res[2 s + 2 D - 1]: every value it reads is older than the input.
        tapSums<D, 2, 2, 2 * D - 2, 2 * D, N> (c, res, sums, m);
        for (int s = 0; s < m; ++s)
            for (int k = 0; k < N; ++k)
                out[start + s][k] = 0.5 * res[2 * s + 2 * D - 1][k] + sums[s][k];

        for (int k = 0; k < N; ++k)
            *r[k].i = (i0[k] + m) & 0xffff;
    }
}

// A function of one sample as a function of runs of one signal.
template <typename Fn>
auto sampleBySample (Fn& fn) noexcept
{
    return [&fn] (const Lanes<1>* in, Lanes<1>* out, int count, int) noexcept
    {
        for (int s = 0; s < count; ++s)
            out[s][0] = fn (in[s][0]);
    };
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
        Oversampler* self[1] = { this };
        const Lanes<1> in { v };
        Lanes<1> out;
        runTogether<1> (self, &in, &out, 1, detail::sampleBySample (fn));
        return out[0];
    }

    // n base-rate samples of each of N oversamplers in step. fn (in, out,
    // count, first) maps runs of four-times-rate samples to results in time
    // order; first is the index of in[0] at that rate, counted from this
    // call's first sample. The oversamplers must share their kernels, as every
    // voice's do. out may be in.
    template <int N, typename Fn>
    static void runTogether (Oversampler* const (&os)[N], const Lanes<N>* in, Lanes<N>* out, int n, Fn&& fn) noexcept
    {
        detail::StageRings outer[N], inner[N];
        for (int k = 0; k < N; ++k)
        {
            outer[k] = { os[k]->x, os[k]->w, &os[k]->i };
            inner[k] = { os[k]->bx, os[k]->bw, &os[k]->j };
        }
        const double* innerKernel = os[0]->hb2;
        auto innerStage = [&inner, innerKernel, &fn] (const Lanes<N>* u, Lanes<N>* y, int count, int first) noexcept
        {
            detail::halfbandRun<(innerReach + 1) / 2, 64, N> (innerKernel, inner, u, y, count, first, fn);
        };
        detail::halfbandRun<(outerReach + 1) / 2, 128, N> (os[0]->hb, outer, in, out, n, 0, innerStage);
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
        OversamplerMore* self[1] = { this };
        const Lanes<1> in { v };
        Lanes<1> out;
        runTogether<1> (self, &in, &out, 1, 0, detail::sampleBySample (fn));
        return out[0];
    }

    // As Oversampler::runTogether, for one doubling; first counts the doubled
    // samples from firstIn, the index of in[0] at the input rate.
    template <int N, typename Fn>
    static void runTogether (OversamplerMore* const (&more)[N], const Lanes<N>* in, Lanes<N>* out, int n, int firstIn,
                             Fn&& fn) noexcept
    {
        detail::StageRings rings[N];
        for (int k = 0; k < N; ++k)
            rings[k] = { more[k]->x, more[k]->w, &more[k]->i };
        detail::halfbandRun<(reach + 1) / 2, 32, N> (more[0]->hb3, rings, in, out, n, firstIn, fn);
    }

    const double* hb3;
    double x[32] {}; // input history
    double w[64] {}; // results at the doubled rate
    int i = 0;       // input counter
};

} // namespace qv::fx
