#include "dsp/SatEngine.h"

#include "QvFx/Biquad.h"
#include "QvFx/Oversampler.h"
#include "dsp/Curves.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace sat
{
namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr double cutQ = 0.7071067811865476;

// Memories that hold a fault or a denormal-sized tail do not outlive a chunk.
inline double cleaned (double v) noexcept
{
    return (std::isfinite (v) && (v <= -1e-20 || v >= 1e-20)) ? v : 0.0;
}

inline double tinyToZero (double v) noexcept
{
    return (v > -1e-20 && v < 1e-20) ? 0.0 : v;
}

// One cut (low or high) for the chunk: faded in or out by its weight, with its
// coefficients interpolated only while the frequency glides.
struct Cut
{
    bool on = false;
    bool moving = false;
    bool full = false;
    double w0 = 0.0, w1 = 0.0;
    qv::fx::BiquadCoeffs from {}, to {};

    void setUp (int type, double c0, double c1, double weight0, double weight1, double rate)
    {
        w0 = weight0;
        w1 = weight1;
        on = w0 > 0.0 || w1 > 0.0;
        moving = on && c0 != c1;
        full = w0 == 1.0 && w1 == 1.0;
        if (on)
            to = qv::fx::biquad (type, c1, cutQ, rate, 0.0);
        else
            to = { 1.0, 0.0, 0.0, 0.0, 0.0 };
        from = moving ? qv::fx::biquad (type, c0, cutQ, rate, 0.0) : to;
    }

    // Transposed direct form II on the memories z.
    inline double apply (double* z, double x, double s) const noexcept
    {
        double b0 = to.b0, b1 = to.b1, b2 = to.b2, a1 = to.a1, a2 = to.a2;
        if (moving)
        {
            b0 = from.b0 + (to.b0 - from.b0) * s;
            b1 = from.b1 + (to.b1 - from.b1) * s;
            b2 = from.b2 + (to.b2 - from.b2) * s;
            a1 = from.a1 + (to.a1 - from.a1) * s;
            a2 = from.a2 + (to.a2 - from.a2) * s;
        }
        const double y = b0 * x + z[0];
        z[0] = b1 * x - a1 * y + z[1];
        z[1] = b2 * x - a2 * y;
        return full ? y : x + (w0 + (w1 - w0) * s) * (y - x);
    }

    void tidy (double* z) const noexcept
    {
        z[0] = on ? cleaned (z[0]) : 0.0;
        z[1] = on ? cleaned (z[1]) : 0.0;
    }
};

inline double percentToBias (float percent)
{
    return (double) percent / 100.0 * 0.8;
}
} // namespace

Engine::Engine() = default;
Engine::~Engine() = default;

int Engine::flavourFor (float value)
{
    // Halves go to the even neighbour; a value that is not a number counts as Tape.
    const double m = std::nearbyint ((double) value);
    if (! (m > 0.0))
        return 0;
    return m >= 4.0 ? 4 : (int) m;
}

int rateClassFor (double sampleRate) noexcept
{
    return sampleRate < 70000.0 ? 0 : (sampleRate < 140000.0 ? 1 : 2);
}

int levelFor (int model, float driveDb, int rateClass) noexcept
{
    const double* t = levelThresholds[model];
    const double d = driveDb;
    const int level = d > t[1] ? 2 : (d > t[0] ? 1 : 0);
    return std::max (0, level - rateClass);
}

void Engine::start()
{
    rateClass = rateClassFor (sampleRate);
    baseDelay = (int) std::ceil (levelDelay[2 - rateClass]);
    latencySamples = qv::fx::Oversampler::latency + baseDelay;
    diode = &diodeTable();

    drive = 1.0;
    bias = tone = 0.0;
    lowCutHz = 20.0;
    highCutHz = 20000.0;
    lowCutWeight = highCutWeight = 0.0;
    active = 0;
    fadeWait = 0;
    fading = primed = false;
    fadePos = 0.0;
    autoGain = 1.0;
    dryPower = wetPower = heat = 0.0;
    scopePos = 0;

    dcCoeff = std::exp (-twoPi * 5.0 / sampleRate);
    ironCoeff = 1.0 - std::exp (-twoPi * 140.0 / (4.0 * sampleRate));

    for (auto& c : channels)
        for (auto& v : c.shapers)
            v.prepare (Tape, 0, baseDelay, sampleRate, 0.0, *diode);

    std::fill (std::begin (scopeIn), std::end (scopeIn), 0.0f);
    std::fill (std::begin (scopeOut), std::end (scopeOut), 0.0f);
}

void Engine::reset()
{
    for (auto& c : channels)
    {
        for (auto& v : c.shapers)
            v.clear (bias, *diode);
        c.lowCut[0] = c.lowCut[1] = 0.0;
        c.highCut[0] = c.highCut[1] = 0.0;
        c.tilt = c.dcIn = c.dcOut = 0.0;
    }
    dryPower = wetPower = 0.0;
    autoGain = 1.0;
    fading = false;
    primed = false;
}

int Engine::latencyFor()
{
    return latencySamples;
}

void Engine::run (double* left, double* right, int n)
{
    const double rate = sampleRate;
    const double a = 1.0 - std::exp (-n / (0.02 * rate));
    const double ramp = n / (0.02 * rate);

    // Targets
    const int model = flavourFor (values[7]);
    const bool lowWanted = (double) values[3] > 20.5;
    const bool highWanted = (double) values[4] < 19900.0;
    const int level = levelFor (model, values[0], rateClass);
    const double driveTarget = std::pow (10.0, (double) values[0] / 20.0);
    const double biasTarget = percentToBias (values[1]);
    const double toneTarget = values[2];

    // The first chunk after a start or reset snaps to the targets.
    if (! primed)
    {
        primed = true;
        fading = false;
        drive = driveTarget;
        bias = biasTarget;
        tone = toneTarget;
        lowCutHz = values[3];
        highCutHz = values[4];
        lowCutWeight = lowWanted ? 1.0 : 0.0;
        highCutWeight = highWanted ? 1.0 : 0.0;
        for (auto& c : channels)
            c.shapers[active].prepare (model, level, baseDelay, rate, bias, *diode);
    }

    // A new flavour or level starts a crossfade; one that comes during a
    // crossfade is taken up after the swap.
    if (! fading)
    {
        const Shaper& now = channels[0].shapers[active];
        if (model != now.model || level != now.level)
        {
            fading = true;
            fadeWait = latencySamples + 16;
            fadePos = 0.0;
            for (auto& c : channels)
                c.shapers[1 - active].prepare (model, level, baseDelay, rate, bias, *diode);
        }
    }

    // Crossfade position: the new voice runs unheard until its filters are full.
    double f0 = 0.0, f1 = 0.0;
    if (fading)
    {
        if (fadeWait > 0)
        {
            fadeWait -= n;
        }
        else
        {
            f0 = fadePos;
            f1 = std::min (1.0, f0 + n / (0.01 * rate));
            fadePos = f1;
        }
    }

    // Glides
    const double d0 = drive;
    const double d1 = d0 + (driveTarget - d0) * a;
    drive = d1;
    const double driveStep = (d1 - d0) / n;

    const double bias0 = bias;
    double bias1 = bias0 + (biasTarget - bias0) * a;
    if (std::abs (biasTarget - bias1) < 1e-7)
        bias1 = biasTarget;
    bias = bias1;

    const double t0 = tone;
    double t1 = t0 + (toneTarget - t0) * a;
    if (std::abs (toneTarget - t1) < 1e-4)
        t1 = toneTarget;
    tone = t1;

    auto glideOctaves = [a] (double c0, double target) {
        double c1 = c0 * std::pow (target / c0, a);
        if (std::abs (target / c1 - 1.0) < 1e-5)
            c1 = target;
        return c1;
    };
    const double lc0 = lowCutHz, lc1 = glideOctaves (lc0, values[3]);
    const double hc0 = highCutHz, hc1 = glideOctaves (hc0, values[4]);
    lowCutHz = lc1;
    highCutHz = hc1;

    const double lw0 = lowCutWeight;
    const double lw1 = lowWanted ? std::min (1.0, lw0 + ramp) : std::max (0.0, lw0 - ramp);
    const double hw0 = highCutWeight;
    const double hw1 = highWanted ? std::min (1.0, hw0 + ramp) : std::max (0.0, hw0 - ramp);
    lowCutWeight = lw1;
    highCutWeight = hw1;

    // Per-chunk set-up
    const double k = 1.0 - std::exp (-twoPi * 1000.0 / rate);
    const double lows0 = std::pow (10.0, -0.06 * t0 / 20.0);
    const double highs0 = std::pow (10.0, 0.06 * t0 / 20.0);
    const double lows1 = t1 == t0 ? lows0 : std::pow (10.0, -0.06 * t1 / 20.0);
    const double highs1 = t1 == t0 ? highs0 : std::pow (10.0, 0.06 * t1 / 20.0);

    Cut lowCut, highCut;
    lowCut.setUp ((int) qv::fx::BiquadType::Highpass, lc0, lc1, lw0, lw1, rate);
    highCut.setUp ((int) qv::fx::BiquadType::Lowpass, hc0, hc1, hw0, hw1, rate);

    const int mA = channels[0].shapers[active].model;
    const double rA0 = rawCurve (mA, bias0);
    const double sA0 = slopeAt (mA, bias0);
    const double rA1 = bias1 == bias0 ? rA0 : rawCurve (mA, bias1);
    const double sA1 = bias1 == bias0 ? sA0 : slopeAt (mA, bias1);
    double rB0 = 0.0, sB0 = 1.0, rB1 = 0.0, sB1 = 1.0;
    if (fading)
    {
        const int mB = channels[0].shapers[1 - active].model;
        rB0 = rawCurve (mB, bias0);
        sB0 = slopeAt (mB, bias0);
        rB1 = bias1 == bias0 ? rB0 : rawCurve (mB, bias1);
        sB1 = bias1 == bias0 ? sB0 : slopeAt (mB, bias1);
    }

    // The chain, in stages over the chunk: each channel's arithmetic is done
    // in the same order as sample by sample, but the two channels' voices run
    // in step. The ramps divide by n so that the last sample lands exactly on
    // each chunk's end value; the drive grows by its step before each sample.
    ShapeParams pa[chunkLength], pb[chunkLength];
    double drv = d0;
    for (int i = 0; i < n; ++i)
    {
        const double s = (i + 1) / (double) n;
        drv += driveStep;
        pa[i].diode = pb[i].diode = diode;
        pa[i].ironCoeff = pb[i].ironCoeff = ironCoeff;
        pa[i].drive = pb[i].drive = drv;
        pa[i].bias = pb[i].bias = bias0 + (bias1 - bias0) * s;
        pa[i].curveAtBias = rA0 + (rA1 - rA0) * s;
        pa[i].slopeAtBias = sA0 + (sA1 - sA0) * s;
        pb[i].curveAtBias = rB0 + (rB1 - rB0) * s;
        pb[i].slopeAtBias = sB0 + (sB1 - sB0) * s;
    }

    double* bufs[2] = { left, right };
    double cut[2][chunkLength];
    if (lowCut.on)
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                cut[c][i] = lowCut.apply (channels[c].lowCut, bufs[c][i], (i + 1) / (double) n);
    else
        for (int c = 0; c < 2; ++c)
            std::copy_n (bufs[c], n, cut[c]);

    double shaped[2][chunkLength];
    Shaper::processPair (channels[0].shapers[active], channels[1].shapers[active], cut[0], cut[1], shaped[0],
                         shaped[1], n, pa);

    if (fading)
    {
        double other[2][chunkLength];
        Shaper::processPair (channels[0].shapers[1 - active], channels[1].shapers[1 - active], cut[0], cut[1],
                             other[0], other[1], n, pb);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
            {
                const double s = (i + 1) / (double) n;
                const double y = shaped[c][i];
                shaped[c][i] = y + (f0 + (f1 - f0) * s) * (other[c][i] - y);
            }
    }

    for (int c = 0; c < 2; ++c)
    {
        Channel& ch = channels[c];
        double* buf = bufs[c];

        for (int i = 0; i < n; ++i)
        {
            const double s = (i + 1) / (double) n;
            const double y = shaped[c][i];

            // DC blocker: an off-centre working point leaves DC.
            const double d = y - ch.dcIn + dcCoeff * ch.dcOut;
            ch.dcIn = y;
            ch.dcOut = d;

            ch.tilt += k * (d - ch.tilt);
            double out = ch.tilt * (lows0 + (lows1 - lows0) * s) + (d - ch.tilt) * (highs0 + (highs1 - highs0) * s);

            if (highCut.on)
                out = highCut.apply (ch.highCut, out, s);

            buf[i] = out;
        }

        lowCut.tidy (ch.lowCut);
        highCut.tidy (ch.highCut);
        ch.tilt = cleaned (ch.tilt);
        ch.dcIn = cleaned (ch.dcIn);
        ch.dcOut = cleaned (ch.dcOut);
        for (auto& v : ch.shapers)
        {
            v.pre = cleaned (v.pre);
            v.sat = cleaned (v.sat);
            v.de = cleaned (v.de);
            v.core = cleaned (v.core);
        }
    }

    // One sum over both channels, left first.
    double wetSum = 0.0;
    for (const double* buf : bufs)
        for (int i = 0; i < n; ++i)
            wetSum += buf[i] * buf[i];

    if (fading && f1 >= 1.0)
    {
        active = 1 - active;
        fading = false;
    }

    // Powers of the untouched and the wet signal, about 400 ms.
    double drySum = 0.0;
    for (int i = 0; i < n; ++i)
        drySum += dryL[i] * dryL[i] + dryR[i] * dryR[i];
    const double p = 1.0 - std::exp (-n / (0.4 * rate));
    dryPower = tinyToZero (dryPower + (drySum / (2 * n) - dryPower) * p);
    wetPower = tinyToZero (wetPower + (wetSum / (2 * n) - wetPower) * p);
    const bool valid = wetPower > 1e-9 && dryPower > 1e-9;

    // Auto gain follows slowly, so that it does not pump.
    const double target = (values[8] > 0.5f && valid)
                              ? std::min (40.0, std::max (0.05, std::sqrt (dryPower / wetPower)))
                              : 1.0;
    const double g0 = autoGain;
    const double g1 = g0 + (target - g0) * (1.0 - std::exp (-n / (0.1 * rate)));
    autoGain = g1;
    for (int i = 0; i < n; ++i)
    {
        const double g = g0 + (g1 - g0) * ((i + 1) / (double) n);
        left[i] *= g;
        right[i] *= g;
    }

    heat = valid ? std::max (0.0, 10.0 * std::log10 (dryPower / wetPower)) : 0.0;

    publishScope (left, n);
}

void Engine::publishScope (const double* left, int n)
{
    for (int i = 0; i < n; ++i)
    {
        scopeIn[scopePos] = (float) dryL[i];
        scopeOut[scopePos] = (float) left[i];
        scopePos = (scopePos + 1) % scopeLength;
    }

    // Assembled before the lock is tried, so the lock covers one copy.
    ScopeSnapshot picture;
    picture.heat = (float) heat;
    picture.autoGain = (float) autoGain;
    picture.pos = (float) scopePos;
    std::copy (std::begin (scopeIn), std::end (scopeIn), picture.in);
    std::copy (std::begin (scopeOut), std::end (scopeOut), picture.out);

    // Tried once: when the report holds the lock this chunk's picture is dropped.
    int expected = 0;
    if (snapshotLock.compare_exchange_strong (expected, 1))
    {
        snapshot = picture;
        snapshotNew = true;
        snapshotLock.exchange (0);
    }
}

void Engine::report (juce::DynamicObject& report)
{
    // The audio thread holds the lock for one copy only: spin briefly, then yield.
    for (int failed = 0;;)
    {
        int expected = 0;
        if (snapshotLock.compare_exchange_strong (expected, 1))
            break;
        if (++failed >= 22)
            std::this_thread::yield();
    }

    if (! snapshotNew)
    {
        snapshotLock.exchange (0);
        return;
    }

    const ScopeSnapshot picture = snapshot;
    snapshotNew = false;
    snapshotLock.exchange (0);

    report.setProperty ("heat", (double) picture.heat);
    report.setProperty ("autoGain", (double) picture.autoGain);
    report.setProperty ("scopePos", (int) picture.pos);
    report.setProperty ("scopeIn", scopeArray (picture.in));
    report.setProperty ("scopeOut", scopeArray (picture.out));
}

} // namespace sat
