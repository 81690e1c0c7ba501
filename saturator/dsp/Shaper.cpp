#include "dsp/Shaper.h"

#include "QvFx/Halfband.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

namespace sat
{

namespace
{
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
    // gain 1 at DC and 2 at the top rate's Nyquist frequency.
    const double t = std::tan (pi * 3000.0 / ((4 << running) * sampleRate));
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
    return os.step (x, [this, &p] (double v) noexcept { return stage (v, p); });
}

double Shaper::stage (double v, const ShapeParams& p) noexcept
{
    const int n = di;
    dl[n] = v;
    di = (n + 1) & 31;
    const double u = dl[(n - pad) & 31];

    // Iron's pad and low-pass are made for the 4x rate and its curve needs no
    // extra doublings: running them would add their delay to its latency.
    if (model == Iron)
        return inner (u, p);

    auto top = [this, &p] (double s) noexcept { return inner (s, p); };

    switch (level)
    {
        case 2:  return more.step (u, [this, &top] (double s) noexcept { return more2.step (s, top); });
        case 1:  return more.step (u, top);
        default: return inner (u, p);
    }
}

double Shaper::inner (double v, const ShapeParams& p) noexcept
{
    const double k = p.drive;
    const double b = p.bias;
    const double r = p.curveAtBias;
    const double m = p.slopeAtBias;

    switch (model)
    {
        case Tape:
        {
            const double u = e0 * v + pre;
            pre = e1 * v - ea * u;
            const double c = (flat (k * u + b, p) - r) / (k * m);
            const double out = (c + ea * sat - e1 * de) / e0;
            sat = c;
            de = out;
            return out;
        }

        case Iron:
        {
            core = core + p.ironCoeff * (v - core);
            const double k2 = 1.6 * k;
            const double e = k2 * core + b;
            return (e / std::sqrt (e * e + 1.0) - r) / (k2 * m) + (v - core);
        }

        default:
            return (flat (k * v + b, p) - r) / (k * m);
    }
}

double Shaper::flat (double x, const ShapeParams& p) noexcept
{
    switch (model)
    {
        case Tube:
            return adaa.flat (x, [] (double v) noexcept { return tubeCurve (v); },
                                [] (double v) noexcept { return tubeAntiderivative (v); });

        case Diode:
        {
            const auto* table = p.diode;
            return adaa.flat (x, [] (double v) noexcept { return diodeCurve (v); },
                                [table] (double v) noexcept { return table->at (v) - table->zero; });
        }

        case Fold:
            return adaa.flat (x, [] (double v) noexcept { return foldCurve (v); },
                                [] (double v) noexcept { return foldAntiderivative (v); });

        default:
            return adaa.flat (x, [] (double v) noexcept { return tapeCurve (v); },
                                [] (double v) noexcept { return tapeAntiderivative (v); });
    }
}

} // namespace sat
