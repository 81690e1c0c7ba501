#include "dsp/SatEngine.h"

#include "QvFx/Biquad.h"
#include "QvFx/Oversampler.h"
#include "dsp/Curves.h"
#include "dsp/ParameterList.h"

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

inline double percentToBias (float percent)
{
    return (double) percent / 100.0 * 0.8;
}
} // namespace

// One cut (low or high) for the chunk: faded in or out by its weight, with its
// coefficients interpolated only while the frequency glides.
struct Engine::Cut
{
    bool on = false;
    bool moving = false;
    bool full = false;
    double w0 = 0.0, w1 = 0.0;
    qv::fx::BiquadCoeffs from {}, to {};

    void setUp (int type, const Span& hz, const Span& weight, double rate)
    {
        const double c0 = hz.from, c1 = hz.to;
        w0 = weight.from;
        w1 = weight.to;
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

    // The whole chunk, or a plain copy while the cut is off.
    void run (double* z, const double* in, double* out, const double* ramp, int n) const noexcept
    {
        if (! on)
        {
            std::copy_n (in, n, out);
            return;
        }
        for (int i = 0; i < n; ++i)
            out[i] = apply (z, in[i], ramp[i]);
    }

    void tidy (double* z) const noexcept
    {
        z[0] = on ? cleaned (z[0]) : 0.0;
        z[1] = on ? cleaned (z[1]) : 0.0;
    }
};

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
    tiltCoeff = 1.0 - std::exp (-twoPi * 1000.0 / sampleRate);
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
    const Targets targets = readTargets();

    for (int i = 0; i < n; ++i)
        chunkRamp[i] = (i + 1) / (double) n;

    if (! primed)
        snapTo (targets);

    startCrossfadeIfWanted (targets);
    const Span fade = advanceCrossfade (n);
    const Glides glides = glideTowards (targets, n);

    runChain (left, right, n, glides, fade);

    endCrossfadeIfDone (fade);
    followPowers (left, right, n);
    applyAutoGain (left, right, n);
    heat = powersValid() ? std::max (0.0, 10.0 * std::log10 (dryPower / wetPower)) : 0.0;

    publishScope (left, n);
}

Engine::Targets Engine::readTargets() const
{
    Targets t;
    t.model = flavourFor (values[param::model]);
    t.level = levelFor (t.model, values[param::drive], rateClass);
    t.lowWanted = (double) values[param::lowCut] > 20.5;
    t.highWanted = (double) values[param::highCut] < 19900.0;
    t.drive = std::pow (10.0, (double) values[param::drive] / 20.0);
    t.bias = percentToBias (values[param::bias]);
    t.tone = values[param::tone];
    t.lowCutHz = values[param::lowCut];
    t.highCutHz = values[param::highCut];
    return t;
}

// The first chunk after a start or reset snaps to the targets.
void Engine::snapTo (const Targets& t)
{
    primed = true;
    fading = false;
    drive = t.drive;
    bias = t.bias;
    tone = t.tone;
    lowCutHz = t.lowCutHz;
    highCutHz = t.highCutHz;
    lowCutWeight = t.lowWanted ? 1.0 : 0.0;
    highCutWeight = t.highWanted ? 1.0 : 0.0;
    for (auto& c : channels)
        c.shapers[active].prepare (t.model, t.level, baseDelay, sampleRate, bias, *diode);
}

// A new flavour or level starts a crossfade; one that comes during a
// crossfade is taken up after the swap.
void Engine::startCrossfadeIfWanted (const Targets& t)
{
    if (fading)
        return;

    const Shaper& now = channels[0].shapers[active];
    if (t.model == now.model && t.level == now.level)
        return;

    fading = true;
    fadeWait = latencySamples + 16;
    fadePos = 0.0;
    for (auto& c : channels)
        c.shapers[1 - active].prepare (t.model, t.level, baseDelay, sampleRate, bias, *diode);
}

// Crossfade position: the new voice runs unheard until its filters are full.
Engine::Span Engine::advanceCrossfade (int n)
{
    Span f;
    if (! fading)
        return f;

    if (fadeWait > 0)
    {
        fadeWait -= n;
        return f;
    }

    f.from = fadePos;
    f.to = std::min (1.0, f.from + n / (0.01 * sampleRate));
    fadePos = f.to;
    return f;
}

// Drive, bias, tone and the cut frequencies glide over about 20 ms; the cuts
// fade in or out linearly over 20 ms.
Engine::Glides Engine::glideTowards (const Targets& t, int n)
{
    const double a = 1.0 - std::exp (-n / (0.02 * sampleRate));
    const double ramp = n / (0.02 * sampleRate);
    Glides g;

    g.drive = { drive, drive + (t.drive - drive) * a };
    drive = g.drive.to;

    g.bias = { bias, bias + (t.bias - bias) * a };
    if (std::abs (t.bias - g.bias.to) < 1e-7)
        g.bias.to = t.bias;
    bias = g.bias.to;

    g.tone = { tone, tone + (t.tone - tone) * a };
    if (std::abs (t.tone - g.tone.to) < 1e-4)
        g.tone.to = t.tone;
    tone = g.tone.to;

    auto glideOctaves = [a] (double c0, double target) {
        double c1 = c0 * std::pow (target / c0, a);
        if (std::abs (target / c1 - 1.0) < 1e-5)
            c1 = target;
        return c1;
    };
    g.lowCutHz = { lowCutHz, glideOctaves (lowCutHz, t.lowCutHz) };
    g.highCutHz = { highCutHz, glideOctaves (highCutHz, t.highCutHz) };
    lowCutHz = g.lowCutHz.to;
    highCutHz = g.highCutHz.to;

    auto rampWeight = [ramp] (double w0, bool wanted) {
        return wanted ? std::min (1.0, w0 + ramp) : std::max (0.0, w0 - ramp);
    };
    g.lowCutWeight = { lowCutWeight, rampWeight (lowCutWeight, t.lowWanted) };
    g.highCutWeight = { highCutWeight, rampWeight (highCutWeight, t.highWanted) };
    lowCutWeight = g.lowCutWeight.to;
    highCutWeight = g.highCutWeight.to;
    return g;
}

// The chain, in stages over the chunk: each channel's arithmetic is done in
// the same order as sample by sample, but the two channels' voices run in
// step. The ramps divide by n so that the last sample lands exactly on each
// chunk's end value.
void Engine::runChain (double* left, double* right, int n, const Glides& g, const Span& fade)
{
    ShapeParams pa[chunkLength], pb[chunkLength];
    fillShapeParams (pa, pb, g, n);

    Cut lowCut, highCut;
    lowCut.setUp ((int) qv::fx::BiquadType::Highpass, g.lowCutHz, g.lowCutWeight, sampleRate);
    highCut.setUp ((int) qv::fx::BiquadType::Lowpass, g.highCutHz, g.highCutWeight, sampleRate);

    double* bufs[2] = { left, right };
    ChunkPair cut;
    for (int c = 0; c < 2; ++c)
        lowCut.run (channels[c].lowCut, bufs[c], cut[c], chunkRamp, n);

    ChunkPair shaped;
    shapeVoices (cut, shaped, pa, pb, fade, n);

    const Tilt tilt = tiltFor (g.tone);
    for (int c = 0; c < 2; ++c)
        finishChannel (channels[c], shaped[c], bufs[c], highCut, tilt, n);

    tidyMemories (lowCut, highCut);
}

// Per-sample voice settings; the drive grows by its step before each sample.
void Engine::fillShapeParams (ShapeParams* pa, ShapeParams* pb, const Glides& g, int n) const
{
    const double bias0 = g.bias.from, bias1 = g.bias.to;
    const double driveStep = (g.drive.to - g.drive.from) / n;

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

    double drv = g.drive.from;
    for (int i = 0; i < n; ++i)
    {
        const double s = chunkRamp[i];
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
}

// The active voices; during a crossfade the idle ones too, blended in.
void Engine::shapeVoices (const ChunkPair& in, ChunkPair& out, const ShapeParams* pa, const ShapeParams* pb,
                          const Span& fade, int n)
{
    Shaper::processPair (channels[0].shapers[active], channels[1].shapers[active], in[0], in[1], out[0], out[1],
                         n, pa);
    if (! fading)
        return;

    ChunkPair other;
    Shaper::processPair (channels[0].shapers[1 - active], channels[1].shapers[1 - active], in[0], in[1], other[0],
                         other[1], n, pb);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
        {
            const double s = chunkRamp[i];
            const double y = out[c][i];
            out[c][i] = y + (fade.from + (fade.to - fade.from) * s) * (other[c][i] - y);
        }
}

// The tilt's one-pole split at 1 kHz and its low and high gains over the
// chunk: at most +-6 dB at full tone.
Engine::Tilt Engine::tiltFor (const Span& tone) const
{
    const double t0 = tone.from, t1 = tone.to;
    Tilt tilt;
    tilt.k = tiltCoeff;
    tilt.lows.from = std::pow (10.0, -0.06 * t0 / 20.0);
    tilt.highs.from = std::pow (10.0, 0.06 * t0 / 20.0);
    tilt.lows.to = t1 == t0 ? tilt.lows.from : std::pow (10.0, -0.06 * t1 / 20.0);
    tilt.highs.to = t1 == t0 ? tilt.highs.from : std::pow (10.0, 0.06 * t1 / 20.0);
    return tilt;
}

// DC blocker, tone tilt around 1 kHz and high cut, into the channel's buffer.
void Engine::finishChannel (Channel& ch, const double* shaped, double* buf, const Cut& highCut, const Tilt& tilt,
                            int n) const
{
    const double k = tilt.k, lows0 = tilt.lows.from, lows1 = tilt.lows.to;
    const double highs0 = tilt.highs.from, highs1 = tilt.highs.to;

    for (int i = 0; i < n; ++i)
    {
        const double s = chunkRamp[i];
        const double y = shaped[i];

        // An off-centre working point leaves DC.
        const double d = y - ch.dcIn + dcCoeff * ch.dcOut;
        ch.dcIn = y;
        ch.dcOut = d;

        ch.tilt += k * (d - ch.tilt);
        double out = ch.tilt * (lows0 + (lows1 - lows0) * s) + (d - ch.tilt) * (highs0 + (highs1 - highs0) * s);

        if (highCut.on)
            out = highCut.apply (ch.highCut, out, s);

        buf[i] = out;
    }
}

// Memories that hold a fault or a denormal-sized tail do not outlive a chunk.
void Engine::tidyMemories (const Cut& lowCut, const Cut& highCut)
{
    for (auto& ch : channels)
    {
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
}

void Engine::endCrossfadeIfDone (const Span& fade)
{
    if (fading && fade.to >= 1.0)
    {
        active = 1 - active;
        fading = false;
    }
}

// Powers of the untouched and the wet signal, about 400 ms; one sum over both
// channels, left first.
void Engine::followPowers (const double* left, const double* right, int n)
{
    double wetSum = 0.0;
    for (const double* buf : { left, right })
        for (int i = 0; i < n; ++i)
            wetSum += buf[i] * buf[i];

    double drySum = 0.0;
    for (int i = 0; i < n; ++i)
        drySum += dryL[i] * dryL[i] + dryR[i] * dryR[i];

    const double p = 1.0 - std::exp (-n / (0.4 * sampleRate));
    dryPower = tinyToZero (dryPower + (drySum / (2 * n) - dryPower) * p);
    wetPower = tinyToZero (wetPower + (wetSum / (2 * n) - wetPower) * p);
}

bool Engine::powersValid() const
{
    return wetPower > 1e-9 && dryPower > 1e-9;
}

// Auto gain follows slowly, so that it does not pump.
void Engine::applyAutoGain (double* left, double* right, int n)
{
    const double target = (values[param::autoGain] > 0.5f && powersValid())
                              ? std::min (40.0, std::max (0.05, std::sqrt (dryPower / wetPower)))
                              : 1.0;
    const double g0 = autoGain;
    const double g1 = g0 + (target - g0) * (1.0 - std::exp (-n / (0.1 * sampleRate)));
    autoGain = g1;
    for (int i = 0; i < n; ++i)
    {
        const double g = g0 + (g1 - g0) * chunkRamp[i];
        left[i] *= g;
        right[i] *= g;
    }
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
