// Vector kernels for two signals in step (a stereo pair of shaper voices),
// compiled once per instruction set: include after hwy/foreach_target.h or
// hwy/highway.h. Each computes what the sample-by-sample blocks compute
// (Oversampler, OversamplerMore, Adaa), on whole runs and in vectors; the
// filter sums keep their order of taps, but the rounding may differ in the
// last place where the target fuses multiply and add, and the curves come
// from Highway's vector exp, log, tanh, sin and cos. The one-lane fallback
// target gets no kernels: they need two lanes a time step.
//
// Layout: a run of pairs, element 2 t + k holding signal k at time t. The
// histories that a run needs live in lines in front of it, loaded from the
// blocks' rings before a chunk and stored back after it, so the rings stay
// the state that the sample-by-sample code reads.

#if defined(QVFX_PAIR_KERNELS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef QVFX_PAIR_KERNELS_INL_H_
#undef QVFX_PAIR_KERNELS_INL_H_
#else
#define QVFX_PAIR_KERNELS_INL_H_
#endif

#include "QvFx/Adaa.h"
#include "QvFx/AntiderivativeTable.h"
#include "QvFx/Oversampler.h"

#include <hwy/contrib/math/math-inl.h>
#include <hwy/highway.h>

#include <algorithm>
#include <cstring>

#if HWY_TARGET != HWY_SCALAR
HWY_BEFORE_NAMESPACE();
namespace qv::fx::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

using Full = hn::ScalableTag<double>;
using Two = hn::FixedTag<double, 2>; // one time step of the pair

// Time steps in one full vector.
HWY_INLINE int stepsPerVector()
{
    return (int) hn::Lanes (Full()) / 2;
}

// Time steps that a last, part-filled vector may read or write past a run.
inline constexpr int slackSteps = 4;

inline void copySteps (double* to, const double* from, int steps)
{
    std::memmove (to, from, sizeof (double) * 2 * (size_t) steps);
}

// sums[s] = the sum over t = 0 .. D - 1 of c[t] * (p[s + D - 1 - t] + p[s + D + t]),
// for the time steps s = 0 .. m - 1 (rounded up to whole vectors), every sum
// in the order of t. Four vectors share a loop over the taps, so their chains
// of additions overlap.
template <int D>
HWY_INLINE void tapSums (const double* HWY_RESTRICT c, const double* HWY_RESTRICT p, double* HWY_RESTRICT sums,
                         int m)
{
    const Full d;
    const int vs = stepsPerVector();
    const int group = 4 * vs;
    int s = 0;
    for (; s + group <= m; s += group)
    {
        auto a0 = hn::Zero (d), a1 = hn::Zero (d), a2 = hn::Zero (d), a3 = hn::Zero (d);
        for (int t = 0; t < D; ++t)
        {
            const auto ct = hn::Set (d, c[t]);
            const double* lo = p + 2 * (s + D - 1 - t);
            const double* hi = p + 2 * (s + D + t);
            a0 = hn::MulAdd (ct, hn::Add (hn::LoadU (d, lo), hn::LoadU (d, hi)), a0);
            a1 = hn::MulAdd (ct, hn::Add (hn::LoadU (d, lo + 2 * vs), hn::LoadU (d, hi + 2 * vs)), a1);
            a2 = hn::MulAdd (ct, hn::Add (hn::LoadU (d, lo + 4 * vs), hn::LoadU (d, hi + 4 * vs)), a2);
            a3 = hn::MulAdd (ct, hn::Add (hn::LoadU (d, lo + 6 * vs), hn::LoadU (d, hi + 6 * vs)), a3);
        }
        hn::StoreU (a0, d, sums + 2 * s);
        hn::StoreU (a1, d, sums + 2 * (s + vs));
        hn::StoreU (a2, d, sums + 2 * (s + 2 * vs));
        hn::StoreU (a3, d, sums + 2 * (s + 3 * vs));
    }
    for (; s < m; s += vs)
    {
        auto a = hn::Zero (d);
        for (int t = 0; t < D; ++t)
            a = hn::MulAdd (hn::Set (d, c[t]),
                            hn::Add (hn::LoadU (d, p + 2 * (s + D - 1 - t)), hn::LoadU (d, p + 2 * (s + D + t))), a);
        hn::StoreU (a, d, sums + 2 * s);
    }
}

// One 2x half-band stage of a pair over a chunk, for a kernel of D values
// (a ring of X inputs and 2X results per signal) and runs of at most MaxIn
// inputs. run() raises a run, hands the doubled samples to the next stage in
// place and brings its results down; the up sums read only inputs, the down
// sums only results older than the input, as in the sample-by-sample stage.
template <int D, int X, int MaxIn>
struct PairStage
{
    static constexpr int upHistory = 2 * D - 1; // inputs before a run that its up sums read
    static constexpr int evenHistory = D;       // even and odd results before a run
    static constexpr int oddHistory = 2 * D;    // that its down sums read

    const double* c = nullptr;
    alignas (64) double in[2 * (upHistory + MaxIn + slackSteps)];
    alignas (64) double even[2 * (evenHistory + MaxIn + slackSteps)];
    alignas (64) double odd[2 * (oddHistory + MaxIn + slackSteps)];
    alignas (64) double sums[2 * (MaxIn + slackSteps)];
    alignas (64) double doubled[2 * 2 * MaxIn];
    detail::StageRings rings[2];
    int counter[2] {};
    int done = 0; // inputs since load

    void load (const double* kernel, const detail::StageRings (&r)[2])
    {
        constexpr int xm = X - 1, wm = 2 * X - 1;
        c = kernel;
        done = 0;
        for (int k = 0; k < 2; ++k)
        {
            rings[k] = r[k];
            const int i0 = counter[k] = *r[k].i;
            for (int j = 0; j < upHistory; ++j)
                in[2 * j + k] = r[k].x[(i0 - upHistory + j) & xm];
            for (int j = 0; j < evenHistory; ++j)
                even[2 * j + k] = r[k].w[(2 * (i0 - D + j)) & wm];
            for (int j = 0; j < oddHistory; ++j)
                odd[2 * j + k] = r[k].w[(2 * (i0 - 2 * D + j) + 1) & wm];
        }
    }

    void store() const
    {
        constexpr int xm = X - 1, wm = 2 * X - 1;
        for (int k = 0; k < 2; ++k)
        {
            const int i1 = counter[k] + done;
            for (int j = 0; j < upHistory; ++j)
                rings[k].x[(i1 - upHistory + j) & xm] = in[2 * j + k];
            for (int j = 0; j < evenHistory; ++j)
                rings[k].w[(2 * (i1 - D + j)) & wm] = even[2 * j + k];
            for (int j = 0; j < oddHistory; ++j)
                rings[k].w[(2 * (i1 - 2 * D + j) + 1) & wm] = odd[2 * j + k];
            *rings[k].i = i1 & 0xffff;
        }
    }

    // m inputs of the pair (m <= MaxIn) to m outputs; out may be src. next
    // (u, y, count) maps the 2m doubled samples to results in time order, in
    // place allowed.
    template <typename Next>
    void run (const double* src, double* out, int m, Next&& next)
    {
        copySteps (in + 2 * upHistory, src, m);
        std::fill_n (in + 2 * (upHistory + m), 2 * slackSteps, 0.0);

        // Up: the first of each doubled pair is the input D back, the second
        // the odd taps' sum.
        tapSums<D> (c, in, sums, m);
        for (int s = 0; s < m; ++s)
            for (int k = 0; k < 2; ++k)
            {
                doubled[4 * s + k] = in[2 * (s + D - 1) + k];
                doubled[4 * s + 2 + k] = 2.0 * sums[2 * s + k];
            }

        next (doubled, doubled, 2 * m);

        // Down: the centre tap on the even result D back, the odd taps on
        // the odd results around it.
        for (int s = 0; s < m; ++s)
            for (int k = 0; k < 2; ++k)
            {
                even[2 * (evenHistory + s) + k] = doubled[4 * s + k];
                odd[2 * (oddHistory + s) + k] = doubled[4 * s + 2 + k];
            }
        std::fill_n (odd + 2 * (oddHistory + m), 2 * slackSteps, 0.0);
        tapSums<D> (c, odd, sums, m);
        for (int s = 0; s < 2 * m; ++s)
            out[s] = 0.5 * even[s] + sums[s];

        copySteps (in, in + 2 * m, upHistory);
        copySteps (even, even + 2 * m, evenHistory);
        copySteps (odd, odd + 2 * m, oddHistory);
        done += m;
    }
};

// The outer (143-tap), inner (31-tap) and further (23-tap) stages of a pair.
template <int MaxIn>
using OuterStage = PairStage<(Oversampler::outerReach + 1) / 2, 128, MaxIn>;
template <int MaxIn>
using InnerStage = PairStage<(Oversampler::innerReach + 1) / 2, 64, MaxIn>;
template <int MaxIn>
using MoreStage = PairStage<(OversamplerMore::reach + 1) / 2, 32, MaxIn>;

inline void outerRings (Oversampler* const (&os)[2], detail::StageRings (&r)[2])
{
    for (int k = 0; k < 2; ++k)
        r[k] = { os[k]->x, os[k]->w, &os[k]->i };
}

inline void innerRings (Oversampler* const (&os)[2], detail::StageRings (&r)[2])
{
    for (int k = 0; k < 2; ++k)
        r[k] = { os[k]->bx, os[k]->bw, &os[k]->j };
}

inline void moreRings (OversamplerMore* const (&more)[2], detail::StageRings (&r)[2])
{
    for (int k = 0; k < 2; ++k)
        r[k] = { more[k]->x, more[k]->w, &more[k]->i };
}

// The antiderivative step with its correction on m time steps of a pair, in
// place allowed. Curve supplies F (d, v) and f (d, v) on vectors and
// scalarF (x) for priming. m must be a whole number of vectors' time steps.
template <int MaxRun, typename Curve>
HWY_INLINE void adaaPair (Adaa* const (&a)[2], const double* src, double* out, int m, const Curve& curve)
{
    const Full d;
    const int lanes = (int) hn::Lanes (d);
    constexpr int zHistory = 7;
    alignas (64) double x[2 * (1 + MaxRun)];
    alignas (64) double F[2 * (1 + MaxRun)];
    alignas (64) double q[2 * (zHistory + MaxRun)];

    for (int k = 0; k < 2; ++k)
    {
        if (! a[k]->primed)
        {
            a[k]->F1 = curve.scalarF (a[k]->x1);
            a[k]->primed = true;
        }
        x[k] = a[k]->x1;
        F[k] = a[k]->F1;
        for (int j = 0; j < zHistory; ++j)
            q[2 * j + k] = a[k]->z[(a[k]->zi - zHistory + j) & 7];
    }
    copySteps (x + 2, src, m);

    // Which vectors hold inputs far enough apart for the quotient; the rest
    // (a quiet or silent stretch) take the curve at the midpoint.
    const auto nearEqual = hn::Set (d, Adaa::nearEqual);
    const int vectors = 2 * m / lanes;
    unsigned char anyApart[MaxRun + 1], allApart[MaxRun + 1];
    for (int v = 0; v < vectors; ++v)
    {
        const auto dx = hn::Sub (hn::LoadU (d, x + 2 + v * lanes), hn::LoadU (d, x + v * lanes));
        const auto apart = hn::Gt (hn::Abs (dx), nearEqual);
        anyApart[v] = ! hn::AllFalse (d, apart);
        allApart[v] = hn::AllTrue (d, apart);
    }
    anyApart[vectors] = 0;

    // F only where a quotient reads it (its own vector's, or the next one's
    // first), and at the end, where it becomes the memory.
    for (int v = 0; v < vectors; ++v)
        if (anyApart[v] || anyApart[v + 1] || v == vectors - 1)
            hn::StoreU (curve.F (d, hn::LoadU (d, x + 2 + v * lanes)), d, F + 2 + v * lanes);

    // The quotient, or the curve at the midpoint where the inputs are close
    // (or their difference is not a number).
    const auto half = hn::Set (d, 0.5);
    for (int v = 0; v < vectors; ++v)
    {
        const int s = v * lanes;
        const auto xs = hn::LoadU (d, x + 2 + s);
        const auto xp = hn::LoadU (d, x + s);
        hn::Vec<Full> qs;
        if (allApart[v])
            qs = hn::Div (hn::Sub (hn::LoadU (d, F + 2 + s), hn::LoadU (d, F + s)), hn::Sub (xs, xp));
        else
        {
            qs = curve.f (d, hn::Mul (hn::Add (xs, xp), half));
            if (anyApart[v])
            {
                const auto dx = hn::Sub (xs, xp);
                const auto quotient = hn::Div (hn::Sub (hn::LoadU (d, F + 2 + s), hn::LoadU (d, F + s)), dx);
                qs = hn::IfThenElse (hn::Gt (hn::Abs (dx), nearEqual), quotient, qs);
            }
        }
        hn::StoreU (qs, d, q + 2 * zHistory + s);
    }

    // The symmetric 8-tap correction; z[n - j] is q at 2 (zHistory - j) + s.
    const auto tap0 = hn::Set (d, Adaa::tap0), tap1 = hn::Set (d, Adaa::tap1);
    const auto tap2 = hn::Set (d, Adaa::tap2), tap3 = hn::Set (d, Adaa::tap3);
    const auto gain = hn::Set (d, Adaa::gain);
    for (int s = 0; s < 2 * m; s += lanes)
    {
        auto z = [&] (int back) { return hn::LoadU (d, q + 2 * (zHistory - back) + s); };
        auto y = hn::Mul (tap0, hn::Add (z (3), z (4)));
        y = hn::MulAdd (tap1, hn::Add (z (2), z (5)), y);
        y = hn::MulAdd (tap2, hn::Add (z (1), z (6)), y);
        y = hn::MulAdd (tap3, hn::Add (z (0), z (7)), y);
        hn::StoreU (hn::Mul (gain, y), d, out + s);
    }

    for (int k = 0; k < 2; ++k)
    {
        a[k]->x1 = x[2 * m + k];
        a[k]->F1 = F[2 * m + k];
        const int zi = (a[k]->zi + m) & 7;
        for (int j = 0; j < 8; ++j)
            a[k]->z[(zi - 8 + j) & 7] = q[2 * (zHistory + m - 8 + j) + k];
        a[k]->zi = zi;
    }
}

// The antiderivative table's read-back on a vector (AntiderivativeTable::at).
HWY_INLINE hn::Vec<Full> tableAt (const AntiderivativeTable& table, hn::Vec<Full> x)
{
    const Full d;
    const hn::RebindToSigned<Full> di;
    const auto lo = hn::Set (d, table.lo);
    const auto hi = hn::Set (d, table.hi);
    const auto step = hn::Set (d, table.step);
    auto u = hn::Div (hn::Sub (x, lo), step);
    u = hn::IfThenElse (hn::Eq (u, u), u, hn::Zero (d)); // a NaN must not index the table
    const auto cell = hn::Min (hn::Max (hn::Floor (u), hn::Zero (d)), hn::Set (d, (double) (table.cells - 1)));
    const auto i = hn::ConvertTo (di, cell);
    const auto i1 = hn::Add (i, hn::Set (di, 1));
    const double* values = table.values.data();
    const double* slopes = table.slopes.data();
    const auto v0 = hn::GatherIndex (d, values, i), v1 = hn::GatherIndex (d, values, i1);
    const auto s0 = hn::GatherIndex (d, slopes, i), s1 = hn::GatherIndex (d, slopes, i1);

    const auto t = hn::Sub (u, cell);
    const auto t2 = hn::Mul (t, t);
    const auto t3 = hn::Mul (t, t2);
    const auto two = hn::Set (d, 2.0), three = hn::Set (d, 3.0);
    const auto h00 = hn::Add (hn::Sub (hn::Mul (two, t3), hn::Mul (three, t2)), hn::Set (d, 1.0));
    const auto h10 = hn::Add (hn::Sub (t3, hn::Mul (two, t2)), t);
    const auto h01 = hn::Sub (hn::Mul (three, t2), hn::Mul (two, t3));
    const auto h11 = hn::Sub (t3, t2);
    auto y = hn::Mul (h00, v0);
    y = hn::Add (y, hn::Mul (hn::Mul (h10, step), s0));
    y = hn::Add (y, hn::Mul (h01, v1));
    y = hn::Add (y, hn::Mul (hn::Mul (h11, step), s1));

    // Beyond the grid the curve counts as constant: F goes on as a line.
    const auto below = hn::MulAdd (hn::Set (d, table.slopes.front()), hn::Sub (x, lo), hn::Set (d, table.values.front()));
    const auto above = hn::MulAdd (hn::Set (d, table.slopes.back()), hn::Sub (x, hi), hn::Set (d, table.values.back()));
    y = hn::IfThenElse (hn::Le (x, lo), below, y);
    return hn::IfThenElse (hn::Ge (x, hi), above, y);
}

} // namespace qv::fx::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
#endif

#endif
