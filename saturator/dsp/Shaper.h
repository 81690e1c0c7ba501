#pragma once
// One channel's oversampled, anti-aliased saturation curve.
//
// Each base-rate sample is raised to 4x (two half-band stages), delayed by a
// short pad, raised to 8x or 16x when the level asks for it, sent through the
// flavour's curve (read through its antiderivative, except Iron) and brought
// back down. The output is normalised to unity small-signal gain around the
// working point and comes 80 + baseDelay base-rate samples after its input,
// whatever the flavour and level, so the engine can crossfade between voices
// without moving its latency. Tape wraps its curve in a pre-emphasis and the
// exact inverse; Iron saturates only its band below 140 Hz.
//
// A voice owns no heap memory: the kernels and the Diode table are shared.
#include "QvFx/Adaa.h"
#include "QvFx/AntiderivativeTable.h"
#include "QvFx/Oversampler.h"
#include "dsp/Curves.h"

namespace sat
{

// What the engine hands a voice for each sample.
struct ShapeParams
{
    const qv::fx::AntiderivativeTable* diode = nullptr;
    double drive = 1.0;       // linear gain into the curve, above 0
    double bias = 0.0;        // working point, added after the drive
    double curveAtBias = 0.0; // rawCurve (model, bias)
    double slopeAtBias = 1.0; // the curve's slope at bias, never 0
    double ironCoeff = 0.0;   // Iron's one-pole low-pass at the 4x rate
};

struct Shaper
{
    Shaper();

    // Sets the voice up for a flavour at a level (0 .. 2 - rate class) and
    // clears it at the working point bias.
    void prepare (int model, int level, int baseDelay, double sampleRate, double bias,
                  const qv::fx::AntiderivativeTable& diode) noexcept;

    // Empties every memory and seeds the antiderivative step at bias, as if
    // the input had rested at the working point; keeps model, level, pad and
    // the emphasis.
    void clear (double bias, const qv::fx::AntiderivativeTable& diode) noexcept;

    // One base-rate sample; the result belongs to the input 80 + baseDelay
    // samples earlier.
    double process (double x, const ShapeParams& p) noexcept;

    // Two voices of the same model and level, e.g. the channels of a stereo
    // pair, in step over n samples: ya[i] = a.process (xa[i], p[i]) and yb[i] =
    // b.process (xb[i], p[i]), with the flavour chosen once. On the straight
    // path that holds bit for bit; the vector kernels of the instruction set
    // chosen at run time (qv::fx::simd) compute the same formulas in another
    // rounding, within 1e-9. Voices that differ run one after the other,
    // sample by sample. The outputs may be the inputs.
    static void processPair (Shaper& a, Shaper& b, const double* xa, const double* xb, double* ya, double* yb,
                             int n, const ShapeParams* p) noexcept;

    // The pad and the level's extra doublings, at the 4x rate.
    double stage (double v, const ShapeParams& p) noexcept;

    // The normalised curve of the model, at the voice's top rate.
    double inner (double v, const ShapeParams& p) noexcept;

    // The model's antiderivative step with its correction.
    double flat (double x, const ShapeParams& p) noexcept;

    qv::fx::Oversampler os;
    qv::fx::OversamplerMore more;  // 4x -> 8x
    qv::fx::OversamplerMore more2; // 8x -> 16x
    qv::fx::Adaa adaa;

    double dl[32] {}; // pad ring at the 4x rate
    int di = 0;

    int model = Tape;
    int level = 0; // 4x, 8x or 16x
    int pad = 0;   // in 4x-rate samples

    // Tape emphasis (e0 + e1 z^-1) / (1 + ea z^-1); none until prepared.
    double e0 = 1.0;
    double e1 = 0.0;
    double ea = 0.0;

    double pre = 0.0;  // emphasis memory
    double sat = 0.0;  // de-emphasis previous input
    double de = 0.0;   // de-emphasis previous output
    double core = 0.0; // Iron's low-pass state
};

} // namespace sat
