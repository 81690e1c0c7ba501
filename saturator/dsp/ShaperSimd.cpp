// The shaper voices' pair path in vectors, compiled once per instruction set
// (hwy/foreach_target.h includes this file again for each target).
#undef HWY_TARGET_INCLUDE
// Runs two voices as interleaved pairs, channel a in the even slots and b in the odd ones, so that
// one vector advances both. processPair cuts the call into passes and picks the flavour, byLevel
// the oversampling depth, and pairRun drives the nested stages: up to 4x, through the pad,
// optionally up to 8x or 16x, through Top's curve and back down. Filter and curve memories live in
// the two voices: they are read in before the samples run and must be written back afterwards, or
// the next call would not continue the signal. Both voices must share model, level and pad, since
// these are read from the first one.
#define HWY_TARGET_INCLUDE "dsp/ShaperSimd.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include "QvFx/PairKernels-inl.h"
#include "dsp/Curves.h"
#include "dsp/ShaperKernels.h"

#include <cmath>

// The one-lane fallback target has no kernels: processors without SSSE3 run
// the straight path.
#if HWY_TARGET != HWY_SCALAR
HWY_BEFORE_NAMESPACE();
namespace sat::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;
namespace fx = qv::fx::HWY_NAMESPACE;
using fx::Full;
using fx::Two;

// Base-rate samples that pass the whole chain before the next ones start;
// small enough that every stage's lines stay in the first-level cache.
constexpr int part = 16;
// Sizes the buffers at the highest rate: 16 base-rate samples at 16x give 256 time steps, or 512
// doubles with both channels.
constexpr int maxTop = part * 16; // time steps at 16x
constexpr int longestCall = 128;   // base-rate samples per pass of pairRun

// What every sample of a base-rate sample uses, worked out once for it.
struct BaseParams
{
    // The arrays hold one pass, so pairRun must not be given more than longestCall samples.
    double drive[longestCall];
    double bias[longestCall];
    double curveAtBias[longestCall];
    double slopeAtBias[longestCall];
    double scale[longestCall]; // 1 / (drive * slopeAtBias)
    double ironCoeff = 0.0;
    const qv::fx::AntiderivativeTable* diode = nullptr;
};

//------------------------------------------------------------------------------
// The curves on vectors, with F the antiderivative the step reads.

struct TapeCurve
{
    // This is log cosh x, written as |x| + log (1 + e^(-2|x|)) - ln 2 because cosh itself would
    // overflow for large x. At 0 it gives 0 + ln 2 - ln 2 = 0, and for large |x| the exponential
    // fades and leaves |x| - ln 2.
    template <class V>
    HWY_INLINE V F (Full d, V x) const
    {
        const auto a = hn::Abs (x);
        const auto e = hn::Exp (d, hn::Mul (hn::Set (d, -2.0), a));
        return hn::Sub (hn::Add (a, hn::Log (d, hn::Add (hn::Set (d, 1.0), e))), hn::Set (d, ln2));
    }
    template <class V>
    HWY_INLINE V f (Full d, V x) const { return hn::Tanh (d, x); }
    double scalarF (double x) const { return tapeAntiderivative (x); }
};

// An asymmetric curve with slope 1 on both sides of 0: it levels off at 1 above and at -1 / 0.6,
// about -1.667, below.
struct TubeCurve
{
    // One exponential per sample: e^(-x) above 0, e^(0.6 x) below.
    template <class V>
    HWY_INLINE V F (Full d, V x) const
    {
        const auto pos = hn::Ge (x, hn::Zero (d));
        // The exponent is 0 or less on both branches, so the exponential stays within 0 .. 1 and
        // cannot overflow however hard the curve is driven.
        const auto e = hn::Exp (d, hn::IfThenElse (pos, hn::Neg (x), hn::Mul (hn::Set (d, 0.6), x)));
        const auto over = hn::Set (d, 1.0 / 0.6);
        // The constant joins the two halves. At x = 0 the lower one gives 1 / 0.36 + 1 - 2.7778 =
        // 1, the same as x + e^(-x); a gap here would come out as a spike whenever a step crosses
        // 0.
        const auto below = hn::Add (hn::Mul (hn::Sub (hn::Mul (e, over), x), over), hn::Set (d, 1.0 - 2.7777777777777777));
        return hn::IfThenElse (pos, hn::Add (x, e), below);
    }
    template <class V>
    HWY_INLINE V f (Full d, V x) const
    {
        const auto pos = hn::Ge (x, hn::Zero (d));
        const auto e = hn::Exp (d, hn::IfThenElse (pos, hn::Neg (x), hn::Mul (hn::Set (d, 0.6), x)));
        const auto one = hn::Set (d, 1.0);
        return hn::IfThenElse (pos, hn::Sub (one, e), hn::Mul (hn::Sub (e, one), hn::Set (d, 1.0 / 0.6)));
    }
    double scalarF (double x) const { return tubeAntiderivative (x); }
};

struct DiodeCurve
{
    const qv::fx::AntiderivativeTable* table;

    template <class V>
    HWY_INLINE V F (Full d, V x) const
    {
        // The table's zero is taken off here and in scalarF alike. The two must keep the same
        // constant, since a difference between a value of one and a value of the other would
        // otherwise contain the offset.
        return hn::Sub (fx::tableAt (*table, x), hn::Set (d, table->zero));
    }
    template <class V>
    HWY_INLINE V f (Full d, V x) const
    {
        // x / (1 + x^4)^(1/4), with the fourth root taken as two square roots; x = 1 gives 1 /
        // 2^(1/4), about 0.841.
        const auto a2 = hn::Mul (x, x);
        return hn::Div (x, hn::Sqrt (hn::Sqrt (hn::MulAdd (a2, a2, hn::Set (d, 1.0)))));
    }
    double scalarF (double x) const { return table->at (x) - table->zero; }
};

// A sine folder, (2 / pi) sin (pi x / 2), with slope 1 at 0. It peaks at about 0.637 for x = 1, is
// back at 0 for x = 2 and reaches -0.637 at x = 3.
struct FoldCurve
{
    template <class V>
    HWY_INLINE V F (Full d, V x) const
    {
        const auto c = hn::Cos (d, hn::Mul (hn::Mul (hn::Set (d, pi), x), hn::Set (d, 0.5)));
        return hn::Mul (c, hn::Set (d, -4.0 / piSquared));
    }
    template <class V>
    HWY_INLINE V f (Full d, V x) const
    {
        const auto s = hn::Sin (d, hn::Mul (hn::Mul (x, hn::Set (d, pi)), hn::Set (d, 0.5)));
        return hn::Mul (s, hn::Set (d, 2.0 / pi));
    }
    double scalarF (double x) const { return foldAntiderivative (x); }
};

//------------------------------------------------------------------------------
// The normalised curve at the top rate R, on runs of time steps; the run's
// time steps belong to base-rate samples in turn, R each.

template <int M, int R>
struct Top
{
    // Refers to the caller's array of voices, which must outlive this object, as must bp.
    Shaper* const (&v)[2];
    const BaseParams& bp;
    int pos = 0; // time steps at R since the chunk began

    void operator() (const double* u, double* y, int m)
    {
        // Finds the parameters for this run: at R = 8, a run that starts at pos = 128 begins with
        // base-rate sample 16. Runs must arrive in time order and m must be a multiple of R, or
        // later samples would read the wrong drive and bias.
        const int base = pos / R;
        pos += m;
        if constexpr (M == Iron)
            iron (u, y, m, base);
        else if constexpr (M == Tape)
            tape (u, y, m, base);
        else
            plain (u, y, m, base);
    }

    template <typename Curve>
    void step (const double* x, double* y, int m, const Curve& curve)
    {
        qv::fx::Adaa* const a[2] = { &v[0]->adaa, &v[1]->adaa };
        fx::adaaPair<maxTop> (a, x, y, m, curve);
    }

    void curveStep (const double* x, double* y, int m)
    {
        // Iron does not come through here, as operator() sends it to its own routine, so the last
        // branch is Tape.
        if constexpr (M == Tube)
            step (x, y, m, TubeCurve {});
        else if constexpr (M == Diode)
            step (x, y, m, DiodeCurve { bp.diode });
        else if constexpr (M == Fold)
            step (x, y, m, FoldCurve {});
        else
            step (x, y, m, TapeCurve {});
    }

    // drive x u + bias for the curve, per base-rate sample.
    void intoCurve (const double* u, double* x, int m, int base)
    {
        const Full d;
        const int lanes = (int) hn::Lanes (d);
        for (int j = 0; j < m / R; ++j)
        {
            const auto k = hn::Set (d, bp.drive[base + j]);
            const auto b = hn::Set (d, bp.bias[base + j]);
            // One base-rate sample covers 2 R doubles, at least 8 at the lowest rate. The vector
            // length must divide that, or a store would spill into the next sample's slots and use
            // the wrong drive; 8 lanes just fit. Each vector is loaded before it is stored, so x
            // may be u, as in tape.
            for (int s = 2 * R * j; s < 2 * R * (j + 1); s += lanes)
                hn::StoreU (hn::MulAdd (k, hn::LoadU (d, u + s), b), d, x + s);
        }
    }

    // (c - curveAtBias) / (drive x slopeAtBias), per base-rate sample.
    void normalise (double* y, int m, int base)
    {
        const Full d;
        const int lanes = (int) hn::Lanes (d);
        for (int j = 0; j < m / R; ++j)
        {
            const auto r = hn::Set (d, bp.curveAtBias[base + j]);
            const auto g = hn::Set (d, bp.scale[base + j]);
            // Subtracting curveAtBias makes the resting input come out as 0, and the scale undoes
            // the gain. With drive 4 and slope 0.5 a small u moves the curve by 2 u, and the scale
            // 1 / (4 x 0.5) = 0.5 brings it back to u.
            for (int s = 2 * R * j; s < 2 * R * (j + 1); s += lanes)
                hn::StoreU (hn::Mul (hn::Sub (hn::LoadU (d, y + s), r), g), d, y + s);
        }
    }

    void plain (const double* u, double* y, int m, int base)
    {
        alignas (64) double x[2 * maxTop];
        intoCurve (u, x, m, base);
        curveStep (x, y, m);
        normalise (y, m, base);
    }

    // Pre-emphasis, curve, de-emphasis. Both filters are first-order
    // recursions: w = e0 u + e1 u' - ea w' before the curve, and after it
    // o = (c + ea c') / e0 - (e1 / e0) o', each pair of channels one vector.
    void tape (const double* u, double* y, int m, int base)
    {
        const Two d2;
        // Coefficients are loaded per channel because each voice holds its own; e0 must not be 0,
        // as the inverse filter divides by it.
        const double e0v[2] = { v[0]->e0, v[1]->e0 }, e1v[2] = { v[0]->e1, v[1]->e1 }, eav[2] = { v[0]->ea, v[1]->ea };
        const double inv0[2] = { 1.0 / e0v[0], 1.0 / e0v[1] };
        const double back[2] = { e1v[0] * inv0[0], e1v[1] * inv0[1] };
        const auto e0 = hn::LoadU (d2, e0v), e1 = hn::LoadU (d2, e1v), ea = hn::LoadU (d2, eav);

        alignas (64) double x[2 * maxTop];
        {
            const double pre[2] = { v[0]->pre, v[1]->pre };
            // The first step has no previous u in the buffer, so pre stands in for the whole
            // remembered term e1 u' - ea w'.
            auto w = hn::Add (hn::Mul (e0, hn::LoadU (d2, u)), hn::LoadU (d2, pre));
            hn::StoreU (w, d2, x);
            for (int s = 1; s < m; ++s)
            {
                const auto g = hn::MulAdd (e0, hn::LoadU (d2, u + 2 * s), hn::Mul (e1, hn::LoadU (d2, u + 2 * s - 2)));
                w = hn::NegMulAdd (ea, w, g);
                hn::StoreU (w, d2, x + 2 * s);
            }
            double last[2];
            // Leaves the same term ready for the next run. It reads the last u, so m must be at
            // least 1, and it comes before y is written, so y may share memory with u.
            hn::StoreU (hn::NegMulAdd (ea, w, hn::Mul (e1, hn::LoadU (d2, u + 2 * m - 2))), d2, last);
            v[0]->pre = last[0];
            v[1]->pre = last[1];
        }
        intoCurve (x, x, m, base);
        curveStep (x, x, m);
        normalise (x, m, base);
        {
            const auto scale0 = hn::LoadU (d2, inv0), fall = hn::LoadU (d2, back);
            const double satv[2] = { v[0]->sat, v[1]->sat }, dev[2] = { v[0]->de, v[1]->de };
            auto cPrev = hn::LoadU (d2, satv);
            auto o = hn::LoadU (d2, dev);
            for (int s = 0; s < m; ++s)
            {
                const auto c = hn::LoadU (d2, x + 2 * s);
                // Inverts the emphasis exactly when the curve is left out. With e0 = 2, e1 = -1,
                // ea = 0.5 the input 1, 0 becomes w = 2, -2; back here, o = 2 / 2 = 1, then (-2 +
                // 0.5 x 2) / 2 + 0.5 x 1 = 0.
                o = hn::NegMulAdd (fall, o, hn::Mul (hn::MulAdd (ea, cPrev, c), scale0));
                hn::StoreU (o, d2, y + 2 * s);
                cPrev = c;
            }
            double cLast[2], oLast[2];
            hn::StoreU (cPrev, d2, cLast);
            hn::StoreU (o, d2, oLast);
            for (int k = 0; k < 2; ++k)
            {
                v[k]->sat = cLast[k];
                v[k]->de = oLast[k];
            }
        }
    }

    // Only the band below 140 Hz is saturated; the same arithmetic as one
    // sample at a time, both channels in one vector.
    void iron (const double* u, double* y, int m, int base)
    {
        const Two d2;
        const double corev[2] = { v[0]->core, v[1]->core };
        auto core = hn::LoadU (d2, corev);
        const auto coeff = hn::Set (d2, bp.ironCoeff);
        const auto one = hn::Set (d2, 1.0);
        for (int s = 0; s < m; ++s)
        {
            const int j = base + s / R;
            const auto w = hn::LoadU (d2, u + 2 * s);
            // The low-pass moves first and the curve then uses the new core; w - core below is the
            // rest of the band, passed on unsaturated.
            core = hn::Add (core, hn::Mul (coeff, hn::Sub (w, core)));
            const auto k2 = hn::Set (d2, 1.6 * bp.drive[j]);
            const auto e = hn::Add (hn::Mul (k2, core), hn::Set (d2, bp.bias[j]));
            const auto c = hn::Div (e, hn::Sqrt (hn::Add (hn::Mul (e, e), one)));
            // Divides by k2, which includes the 1.6, so the stored scale does not fit here. With
            // drive 1, bias 0, slope 1, core 0.5 and w 0.7: e = 0.8, c is about 0.625, n about
            // 0.390 and the output about 0.590.
            const auto n = hn::Div (hn::Sub (c, hn::Set (d2, bp.curveAtBias[j])), hn::Mul (k2, hn::Set (d2, bp.slopeAtBias[j])));
            hn::StoreU (hn::Add (n, hn::Sub (w, core)), d2, y + 2 * s);
        }
        double last[2];
        hn::StoreU (core, d2, last);
        v[0]->core = last[0];
        v[1]->core = last[1];
    }
};

// The pad ring at the 4x rate, in a line for the chunk.
struct Pad
{
    // The largest pad the line has room for, besides one part at 4x.
    static constexpr int longest = 20;
    Shaper* const (&v)[2];
    int pad = 0;
    int done = 0;
    alignas (64) double line[2 * (longest + 4 * part)];

    explicit Pad (Shaper* const (&voices)[2]) : v (voices), pad (voices[0]->pad)
    {
        // Unrolls the ring oldest first; each voice uses its own write position, so the two need
        // not agree. The mask wraps negative indices too: di = 2 with pad 5 reads slots 29, 30,
        // 31, 0, 1.
        for (int k = 0; k < 2; ++k)
            for (int j = 0; j < pad; ++j)
                line[2 * j + k] = v[k]->dl[(v[k]->di - pad + j) & 31];
    }

    void run (double* u, int m)
    {
        // Appends the new steps behind the remembered ones, hands back the oldest m and moves the
        // last pad steps to the front. With pad 3 and m = 4, p0 p1 p2 u0 u1 u2 u3 returns p0 p1 p2
        // u0 and keeps u1 u2 u3.
        fx::copySteps (line + 2 * pad, u, m);
        fx::copySteps (u, line, m);
        fx::copySteps (line, line + 2 * m, pad);
        done += m;
    }

    void store() const
    {
        for (int k = 0; k < 2; ++k)
        {
            // Moves the write position as far as sample-by-sample writing would have, then puts
            // the newest pad samples just behind it. Slots further back are not refreshed.
            const int di = (v[k]->di + done) & 31;
            for (int j = 0; j < pad; ++j)
                v[k]->dl[(di - pad + j) & 31] = line[2 * j + k];
            v[k]->di = di;
        }
    }
};

template <int M, int L>
void pairRun (Shaper& a, Shaper& b, const double* xa, const double* xb, double* ya, double* yb, int n,
              const ShapeParams* p)
{
    Shaper* const v[2] = { &a, &b };
    BaseParams bp;
    // Iron's coefficient and the Diode table are taken from the first sample and hold for the
    // whole pass, unlike drive and bias, which follow each sample.
    bp.ironCoeff = p[0].ironCoeff;
    for (int j = 0; j < n; ++j)
    {
        bp.drive[j] = p[j].drive;
        bp.bias[j] = p[j].bias;
        bp.curveAtBias[j] = p[j].curveAtBias;
        bp.slopeAtBias[j] = p[j].slopeAtBias;
        bp.scale[j] = 1.0 / (p[j].drive * p[j].slopeAtBias);
    }
    bp.diode = p[0].diode;

    qv::fx::Oversampler* const os[2] = { &a.os, &b.os };
    qv::fx::OversamplerMore* const more[2] = { &a.more, &b.more };
    qv::fx::OversamplerMore* const more2[2] = { &a.more2, &b.more2 };
    // One scratch set serves all the stages in turn, so each load must follow its own fill before
    // the next stage overwrites it.
    qv::fx::detail::StageRings rings[2];

    fx::OuterStage<part> outer;
    fx::outerRings (os, rings);
    outer.load (a.os.hb, rings);
    fx::InnerStage<2 * part> inner;
    fx::innerRings (os, rings);
    inner.load (a.os.hb2, rings);
    fx::MoreStage<4 * part> up8;
    fx::MoreStage<8 * part> up16;
    if constexpr (L >= 1)
    {
        fx::moreRings (more, rings);
        up8.load (a.more.hb3, rings);
    }
    if constexpr (L == 2)
    {
        fx::moreRings (more2, rings);
        up16.load (a.more2.hb3, rings);
    }
    Pad pad (v);
    Top<M, (4 << L)> top { v, bp };

    // The innermost part of the chain, called with 4x-rate steps. The pad comes before the extra
    // doublings, so its length in time does not depend on the level. A full part of 16 samples
    // arrives here as 64 steps and reaches the curve as 64, 128 or 256.
    auto stage = [&] (double* u, double* y, int m)
    {
        pad.run (u, m);
        if constexpr (L == 0)
            top (u, y, m);
        else if constexpr (L == 1)
            up8.run (u, y, m, top);
        else
            up8.run (u, y, m, [&] (double* u2, double* y2, int m2) { up16.run (u2, y2, m2, top); });
    };

    alignas (64) double run[2 * part];
    for (int start = 0; start < n; start += part)
    {
        const int m = std::min (part, n - start);
        // Both inputs of a part are copied before either output is written, which lets the outputs
        // be the inputs.
        for (int s = 0; s < m; ++s)
        {
            run[2 * s] = xa[start + s];
            run[2 * s + 1] = xb[start + s];
        }
        outer.run (run, run, m, [&] (double* u, double* y, int m1) { inner.run (u, y, m1, stage); });
        for (int s = 0; s < m; ++s)
        {
            ya[start + s] = run[2 * s];
            yb[start + s] = run[2 * s + 1];
        }
    }

    // Hands the stages' histories back to the voices after the last part. The curve's own memories
    // are not among them, as Top works on the voices directly.
    outer.store();
    inner.store();
    if constexpr (L >= 1)
        up8.store();
    if constexpr (L == 2)
        up16.store();
    pad.store();
}

template <int M>
void byLevel (Shaper& a, Shaper& b, const double* xa, const double* xb, double* ya, double* yb, int n,
              const ShapeParams* p)
{
    // Turns the run-time level into a template argument, so the loops know their rate when
    // compiled; anything but 1 or 2 runs at 4x.
    switch (a.level)
    {
        case 1:  pairRun<M, 1> (a, b, xa, xb, ya, yb, n, p); break;
        case 2:  pairRun<M, 2> (a, b, xa, xb, ya, yb, n, p); break;
        default: pairRun<M, 0> (a, b, xa, xb, ya, yb, n, p); break;
    }
}

// Cuts the call into passes that fit BaseParams: 300 samples run as 128, 128 and 44. An empty call
// does nothing, so pairRun can rely on p[0] being there. Iron goes straight to 4x whatever the
// level, because its coefficient is made for that rate, and Tape takes any model not listed.
void processPair (Shaper& a, Shaper& b, const double* xa, const double* xb, double* ya, double* yb, int n,
                  const ShapeParams* p)
{
    for (int start = 0; start < n; start += longestCall)
    {
        const int m = std::min (longestCall, n - start);
        const int o = start;
        switch (a.model)
        {
            case Tube:  byLevel<Tube> (a, b, xa + o, xb + o, ya + o, yb + o, m, p + o); break;
            case Iron:  pairRun<Iron, 0> (a, b, xa + o, xb + o, ya + o, yb + o, m, p + o); break;
            case Diode: byLevel<Diode> (a, b, xa + o, xb + o, ya + o, yb + o, m, p + o); break;
            case Fold:  byLevel<Fold> (a, b, xa + o, xb + o, ya + o, yb + o, m, p + o); break;
            default:    byLevel<Tape> (a, b, xa + o, xb + o, ya + o, yb + o, m, p + o); break;
        }
    }
}

} // namespace sat::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
#endif

#if HWY_ONCE
namespace sat
{

// Compiled once, after all the targets' passes. The guards match the targets in the build, since a
// namespace such as N_AVX2 exists only if its pass ran; a target left out falls to the default and
// gives null, which the caller must check for.
PairKernel pairKernel (qv::fx::simd::Target target) noexcept
{
    using qv::fx::simd::Target;
    switch (target)
    {
#if HWY_TARGETS & HWY_SSSE3
        case Target::ssse3: return &N_SSSE3::processPair;
#endif
#if HWY_TARGETS & HWY_SSE4
        case Target::sse4: return &N_SSE4::processPair;
#endif
#if HWY_TARGETS & HWY_AVX2
        case Target::avx2: return &N_AVX2::processPair;
#endif
#if HWY_TARGETS & HWY_AVX3
        case Target::avx3: return &N_AVX3::processPair;
#endif
        default: return nullptr;
    }
}

} // namespace sat
#endif
