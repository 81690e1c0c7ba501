#include "dsp/Shaper.h"

#include "QvFx/Halfband.h"
#include "QvFx/SimdTarget.h"
#include "dsp/ShaperKernels.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <type_traits>
#include <vector>

namespace sat
{

namespace
{
using qv::fx::Lanes;

template <typename T, size_t N>
void zero (T (&ring)[N]) noexcept
{
    std::fill (std::begin (ring), std::end (ring), T {});
}

// The antiderivative of the model that the step reads, 0 at 0 for Diode.
double antiderivativeOf (int model, double x, const qv::fx::AntiderivativeTable& diode) noexcept
{
    switch (model)
    {
        case Tube:  return tubeAntiderivative (x);
        case Diode: return diode.at (x) - diode.zero;
        case Fold:  return foldAntiderivative (x);
        default:    return tapeAntiderivative (x);
    }
}

// Any level other than 1 or 2 runs the curve at 4x.
int runningLevel (int level) noexcept
{
    return level == 1 || level == 2 ? level : 0;
}

// The Tape emphasis shelf's pole, and the highest corner the shelf may take
// as a share of the rate it runs at (the biquad design's limit).
constexpr double emphasisCorner = 3000.0;
constexpr double maxCornerRatio = 0.45;

// Stands for every model value outside 0 .. 4: the plain normalisation
// around the Tape curve.
constexpr int otherModel = -1;

// The voice's path with its model and level fixed at compile time, so the
// flavour is chosen once per run instead of at every curve evaluation. It runs
// N voices of the same model and level in step, on runs of samples: every
// stage passes a whole run to the next, and each phase of a stage goes over
// all samples and voices before the next phase starts, so their independent
// chains of operations overlap. Each voice's arithmetic stays exactly that of
// one sample at a time.
//
// A run at the voice's rate R times the base rate carries `first`, the index
// of its first sample at that rate from the start of the voice's call; the
// sample at index s takes the parameters p[s / R], its base-rate sample's.

template <int M, int N>
void flatRun (Shaper* const (&v)[N], const Lanes<N>* in, Lanes<N>* out, int n, const ShapeParams& p) noexcept
{
    qv::fx::Adaa* a[N];
    for (int k = 0; k < N; ++k)
        a[k] = &v[k]->adaa;

    if constexpr (M == Tube)
        qv::fx::Adaa::flatRun<N> (a, in, out, n, [] (double u) noexcept { return tubeCurve (u); },
                                  [] (double u) noexcept { return tubeAntiderivative (u); });
    else if constexpr (M == Diode)
    {
        const auto* table = p.diode;
        qv::fx::Adaa::flatRun<N> (a, in, out, n, [] (double u) noexcept { return diodeCurve (u); },
                                  [table] (double u) noexcept { return table->at (u) - table->zero; });
    }
    else if constexpr (M == Fold)
        qv::fx::Adaa::flatRun<N> (a, in, out, n, [] (double u) noexcept { return foldCurve (u); },
                                  [] (double u) noexcept { return foldAntiderivative (u); });
    else
        qv::fx::Adaa::flatRun<N> (a, in, out, n, [] (double u) noexcept { return tapeCurve (u); },
                                  [] (double u) noexcept { return tapeAntiderivative (u); });
}

// The normalised curve at rate R: the sample at index s takes p[s / R].
template <int M, int R, int N>
void innerRun (Shaper* const (&v)[N], const Lanes<N>* in, Lanes<N>* out, int n, int first,
               const ShapeParams* p) noexcept
{
    constexpr int longest = 32;
    Lanes<N> x[longest];

    for (int start = 0; start < n; start += longest)
    {
        const int m = std::min (longest, n - start);
        const Lanes<N>* u = in + start;
        Lanes<N>* y = out + start;
        auto params = [p, first, start] (int s) noexcept -> const ShapeParams& { return p[(first + start + s) / R]; };

        if constexpr (M == Tape)
        {
            // Pre-emphasis, curve, de-emphasis; the filters' memories stay in
            // registers through the run, and the voices' recursions interleave.
            double e0[N], e1[N], ea[N], pre[N], sat[N], de[N];
            for (int k = 0; k < N; ++k)
            {
                const Shaper& voice = *v[k];
                e0[k] = voice.e0;
                e1[k] = voice.e1;
                ea[k] = voice.ea;
                pre[k] = voice.pre;
                sat[k] = voice.sat;
                de[k] = voice.de;
            }

            for (int s = 0; s < m; ++s)
                for (int k = 0; k < N; ++k)
                {
                    const double w = e0[k] * u[s][k] + pre[k];
                    pre[k] = e1[k] * u[s][k] - ea[k] * w;
                    x[s][k] = params (s).drive * w + params (s).bias;
                }

            flatRun<M, N> (v, x, x, m, params (0));

            for (int s = 0; s < m; ++s)
                for (int k = 0; k < N; ++k)
                {
                    const ShapeParams& q = params (s);
                    const double c = (x[s][k] - q.curveAtBias) / (q.drive * q.slopeAtBias);
                    const double o = (c + ea[k] * sat[k] - e1[k] * de[k]) / e0[k];
                    sat[k] = c;
                    de[k] = o;
                    y[s][k] = o;
                }

            for (int k = 0; k < N; ++k)
            {
                Shaper& voice = *v[k];
                voice.pre = pre[k];
                voice.sat = sat[k];
                voice.de = de[k];
            }
        }
        else if constexpr (M == Iron)
        {
            double core[N];
            for (int k = 0; k < N; ++k)
                core[k] = v[k]->core;
            for (int s = 0; s < m; ++s)
                for (int k = 0; k < N; ++k)
                {
                    const ShapeParams& q = params (s);
                    const double w = u[s][k];
                    core[k] = core[k] + q.ironCoeff * (w - core[k]);
                    const double k2 = 1.6 * q.drive;
                    const double e = k2 * core[k] + q.bias;
                    y[s][k] = (e / std::sqrt (e * e + 1.0) - q.curveAtBias) / (k2 * q.slopeAtBias) + (w - core[k]);
                }
            for (int k = 0; k < N; ++k)
                v[k]->core = core[k];
        }
        else
        {
            for (int s = 0; s < m; ++s)
                for (int k = 0; k < N; ++k)
                    x[s][k] = params (s).drive * u[s][k] + params (s).bias;

            flatRun<M, N> (v, x, x, m, params (0));

            for (int s = 0; s < m; ++s)
                for (int k = 0; k < N; ++k)
                {
                    const ShapeParams& q = params (s);
                    y[s][k] = (x[s][k] - q.curveAtBias) / (q.drive * q.slopeAtBias);
                }
        }
    }
}

// The pad and the level's extra doublings, on a run at the 4x rate.
template <int M, int L, int N>
void stageRun (Shaper* const (&v)[N], const Lanes<N>* in, Lanes<N>* out, int n, int first,
               const ShapeParams* p) noexcept
{
    for (int k = 0; k < N; ++k)
    {
        Shaper& voice = *v[k];
        int di = voice.di;
        for (int s = 0; s < n; ++s)
        {
            voice.dl[di] = in[s][k];
            out[s][k] = voice.dl[(di - voice.pad) & 31];
            di = (di + 1) & 31;
        }
        voice.di = di;
    }

    // Iron's pad and low-pass are made for the 4x rate and its curve needs no
    // extra doublings: running them would add their delay to its latency.
    if constexpr (M == Iron || L == 0)
        innerRun<M, 4, N> (v, out, out, n, first, p);
    else
    {
        qv::fx::OversamplerMore* more[N];
        for (int k = 0; k < N; ++k)
            more[k] = &v[k]->more;

        if constexpr (L == 1)
        {
            qv::fx::OversamplerMore::runTogether<N> (more, out, out, n, first,
                [&v, p] (const Lanes<N>* u, Lanes<N>* y, int count, int at) noexcept
                {
                    innerRun<M, 8, N> (v, u, y, count, at, p);
                });
        }
        else
        {
            qv::fx::OversamplerMore* more2[N];
            for (int k = 0; k < N; ++k)
                more2[k] = &v[k]->more2;

            qv::fx::OversamplerMore::runTogether<N> (more, out, out, n, first,
                [&v, &more2, p] (const Lanes<N>* u, Lanes<N>* y, int count, int at) noexcept
                {
                    qv::fx::OversamplerMore::runTogether<N> (more2, u, y, count, at,
                        [&v, p] (const Lanes<N>* w, Lanes<N>* z, int count2, int at2) noexcept
                        {
                            innerRun<M, 16, N> (v, w, z, count2, at2, p);
                        });
                });
        }
    }
}

// n base-rate samples through the whole voice; sample s takes p[s].
template <int M, int L, int N>
void processRun (Shaper* const (&v)[N], const Lanes<N>* in, Lanes<N>* out, int n, const ShapeParams* p) noexcept
{
    qv::fx::Oversampler* os[N];
    for (int k = 0; k < N; ++k)
        os[k] = &v[k]->os;
    qv::fx::Oversampler::runTogether<N> (os, in, out, n,
        [&v, p] (const Lanes<N>* u, Lanes<N>* y, int count, int first) noexcept
        {
            stageRun<M, L, N> (v, u, y, count, first, p);
        });
}

template <int M, typename Fn>
void byLevel (int level, Fn&& fn)
{
    switch (runningLevel (level))
    {
        case 2:  fn (std::integral_constant<int, M> {}, std::integral_constant<int, 2> {}); break;
        case 1:  fn (std::integral_constant<int, M> {}, std::integral_constant<int, 1> {}); break;
        default: fn (std::integral_constant<int, M> {}, std::integral_constant<int, 0> {}); break;
    }
}

// Calls fn (model, level) with both as compile-time constants.
template <typename Fn>
void dispatch (int model, int level, Fn&& fn)
{
    switch (model)
    {
        case Tape:  byLevel<Tape> (level, fn); break;
        case Tube:  byLevel<Tube> (level, fn); break;
        case Iron:  fn (std::integral_constant<int, Iron> {}, std::integral_constant<int, 0> {}); break;
        case Diode: byLevel<Diode> (level, fn); break;
        case Fold:  byLevel<Fold> (level, fn); break;
        default:    byLevel<otherModel> (level, fn); break;
    }
}

PairKernel chosenKernel() noexcept;
} // namespace

// The 143-tap and 31-tap kernels are built by the first voice, before its
// members that point at them; every later voice only points at them.
Shaper::Shaper()
    : os ([] {
          static const std::vector<double> outer = qv::fx::halfband (qv::fx::Oversampler::outerReach,
                                                                     qv::fx::Oversampler::outerBeta);
          static const std::vector<double> inner = qv::fx::halfband (qv::fx::Oversampler::innerReach,
                                                                     qv::fx::Oversampler::innerBeta);
          return qv::fx::Oversampler (outer.data(), inner.data());
      }())
{
    // The instruction set is chosen here, not on the audio thread.
    (void) chosenKernel();
}

void Shaper::prepare (int newModel, int newLevel, int baseDelay, double sampleRate, double bias,
                      const qv::fx::AntiderivativeTable& diode) noexcept
{
    model = newModel;
    level = newLevel;

    const int running = runningLevel (level);
    const double delay = model == Iron ? 0.0 : levelDelay[running];
    pad = (int) std::lround (4.0 * (baseDelay - delay));

    // Bilinear first-order shelf prewarped at the top rate: pole at 3 kHz,
    // gain 1 at DC and 2 at the top rate's Nyquist frequency. At very low
    // rates the corner stays below Nyquist, as in the biquad design; past it
    // the tangent would turn negative and the shelf and its inverse unstable.
    const double topRate = (4 << running) * sampleRate;
    const double corner = std::min (emphasisCorner, maxCornerRatio * topRate);
    const double t = std::tan (pi * corner / topRate);
    e0 = (t + 2.0) / (t + 1.0);
    e1 = (t - 2.0) / (t + 1.0);
    ea = (t - 1.0) / (t + 1.0);

    clear (bias, diode);
}

void Shaper::clear (double bias, const qv::fx::AntiderivativeTable& diode) noexcept
{
    for (auto* o : { &more, &more2 })
    {
        zero (o->x);
        zero (o->w);
        o->i = 0;
    }
    zero (os.x);
    zero (os.w);
    zero (os.bx);
    zero (os.bw);
    os.i = 0;
    os.j = 0;

    zero (dl);
    di = 0;
    pre = sat = de = core = 0.0;

    zero (adaa.z);
    adaa.zi = 0;
    adaa.x1 = bias;
    adaa.F1 = antiderivativeOf (model, bias, diode);
    adaa.primed = true;
}

double Shaper::process (double x, const ShapeParams& p) noexcept
{
    Shaper* self[1] = { this };
    const Lanes<1> in { x };
    Lanes<1> out;
    dispatch (model, level, [&] (auto m, auto l) noexcept
    {
        processRun<decltype (m)::value, decltype (l)::value, 1> (self, &in, &out, 1, &p);
    });
    return out[0];
}

namespace
{
// Sample by sample, or in runs of exactly the same arithmetic.
void processPairStraight (Shaper& a, Shaper& b, const double* xa, const double* xb, double* ya, double* yb, int n,
                          const ShapeParams* p) noexcept
{
    const bool alike = a.model == b.model && runningLevel (a.level) == runningLevel (b.level)
                    && a.os.hb == b.os.hb && a.os.hb2 == b.os.hb2 && a.more.hb3 == b.more.hb3
                    && a.more2.hb3 == b.more2.hb3;
    if (! alike)
    {
        for (int i = 0; i < n; ++i)
        {
            const double u = xa[i], v = xb[i];
            ya[i] = a.process (u, p[i]);
            yb[i] = b.process (v, p[i]);
        }
        return;
    }

    Shaper* both[2] = { &a, &b };
    dispatch (a.model, a.level, [&] (auto m, auto l) noexcept
    {
        constexpr int longest = 128;
        Lanes<2> run[longest];
        for (int start = 0; start < n; start += longest)
        {
            const int count = std::min (longest, n - start);
            for (int i = 0; i < count; ++i)
                run[i] = { xa[start + i], xb[start + i] };
            processRun<decltype (m)::value, decltype (l)::value, 2> (both, run, run, count, p + start);
            for (int i = 0; i < count; ++i)
            {
                ya[start + i] = run[i][0];
                yb[start + i] = run[i][1];
            }
        }
    });
}

// The vector kernel for the chosen instruction set; the nearest plainer one
// when the build holds none for it; null for the straight path.
PairKernel chosenKernel() noexcept
{
    for (int t = (int) qv::fx::simd::chosen(); t > 0; --t)
        if (qv::fx::simd::supported ((qv::fx::simd::Target) t))
            if (PairKernel k = pairKernel ((qv::fx::simd::Target) t))
                return k;
    return nullptr;
}
} // namespace

void Shaper::processPair (Shaper& a, Shaper& b, const double* xa, const double* xb, double* ya, double* yb, int n,
                          const ShapeParams* p) noexcept
{
    const bool vectors = a.model >= Tape && a.model <= Fold && a.model == b.model
                      && runningLevel (a.level) == runningLevel (b.level) && a.level == runningLevel (a.level)
                      && a.pad == b.pad && a.os.hb == b.os.hb && a.os.hb2 == b.os.hb2
                      && a.more.hb3 == b.more.hb3 && a.more2.hb3 == b.more2.hb3;
    if (vectors)
        if (PairKernel k = chosenKernel())
        {
            k (a, b, xa, xb, ya, yb, n, p);
            return;
        }
    processPairStraight (a, b, xa, xb, ya, yb, n, p);
}

double Shaper::stage (double v, const ShapeParams& p) noexcept
{
    Shaper* self[1] = { this };
    const Lanes<1> in { v };
    Lanes<1> out;
    dispatch (model, level, [&] (auto m, auto l) noexcept
    {
        stageRun<decltype (m)::value, decltype (l)::value, 1> (self, &in, &out, 1, 0, &p);
    });
    return out[0];
}

double Shaper::inner (double v, const ShapeParams& p) noexcept
{
    Shaper* self[1] = { this };
    const Lanes<1> in { v };
    Lanes<1> out;
    dispatch (model, level, [&] (auto m, auto) noexcept
    {
        innerRun<decltype (m)::value, 1, 1> (self, &in, &out, 1, 0, &p);
    });
    return out[0];
}

double Shaper::flat (double x, const ShapeParams& p) noexcept
{
    Shaper* self[1] = { this };
    const Lanes<1> in { x };
    Lanes<1> out;
    switch (model)
    {
        case Tube:  flatRun<Tube, 1> (self, &in, &out, 1, p); break;
        case Diode: flatRun<Diode, 1> (self, &in, &out, 1, p); break;
        case Fold:  flatRun<Fold, 1> (self, &in, &out, 1, p); break;
        default:    flatRun<Tape, 1> (self, &in, &out, 1, p); break;
    }
    return out[0];
}

} // namespace sat
