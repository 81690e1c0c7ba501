#pragma once
// The saturation effect on the processing frame. Per chunk both channels go
// through low cut, the oversampled shaper voice of the chosen flavour, a DC
// blocker, a tone tilt around 1 kHz and a high cut; the result is matched in
// loudness to the untouched input (auto gain), its squeeze measured ("heat")
// and the last 256 samples published for the page.
//
// Each channel holds two voices: a change of flavour or oversampling level
// prepares the idle one, lets it fill unheard, crossfades to it over 10 ms and
// makes it the active one. Every voice is padded to the same delay, so the
// latency depends only on the sample-rate class: 85, 84 or 81 samples.
#include "QvFx/AntiderivativeTable.h"
#include "QvFx/Processor.h"
#include "dsp/ScopeSnapshot.h"
#include "dsp/Shaper.h"

#include <atomic>

namespace sat
{

// Drive in dB per flavour above which the curve runs at 8x (first) and 16x
// (second); Iron never leaves 4x.
inline constexpr double levelThresholds[5][2] = {
    { 14.0, 22.0 },   // Tape
    { 16.0, 28.0 },   // Tube
    { 1e9, 1e9 },     // Iron
    { 14.0, 26.0 },   // Diode
    { 22.0, 30.0 },   // Fold
};

// 0 below 70 kHz, 1 below 140 kHz, 2 above: each class runs one doubling less.
int rateClassFor (double sampleRate) noexcept;

// The oversampling level (0 .. 2) a flavour runs at for a drive in dB, in a
// rate class.
int levelFor (int model, float driveDb, int rateClass) noexcept;

class Engine : public qv::fx::Processor
{
public:
    Engine();
    ~Engine() override;

protected:
    void start() override;
    void reset() override;
    int latencyFor() override;
    void run (double* left, double* right, int numSamples) override;
    void report (juce::DynamicObject& report) override;

    struct Channel
    {
        Shaper shapers[2];
        double lowCut[2] {};
        double highCut[2] {};
        double tilt = 0.0;
        double dcIn = 0.0;
        double dcOut = 0.0;
    };

    Channel channels[2];
    const qv::fx::AntiderivativeTable* diode = nullptr;
    int rateClass = 0;
    int baseDelay = 5;
    int latencySamples = 85;
    int active = 0;
    int fadeWait = 0;
    bool fading = false;
    bool primed = false;
    double drive = 1.0;
    double bias = 0.0;
    double tone = 0.0;
    double lowCutHz = 20.0;
    double highCutHz = 20000.0;
    double lowCutWeight = 0.0;
    double highCutWeight = 0.0;
    double fadePos = 0.0;
    double dcCoeff = 0.9993;
    double tiltCoeff = 0.0; // the tilt's one-pole split at 1 kHz
    double ironCoeff = 0.0;
    double autoGain = 1.0;
    double dryPower = 0.0;
    double wetPower = 0.0;
    double heat = 0.0;
    float scopeIn[scopeLength] {};
    float scopeOut[scopeLength] {};
    int scopePos = 0;
    // 0 free, 1 held; the audio thread only ever tries it once per chunk.
    std::atomic<int> snapshotLock { 0 };
    ScopeSnapshot snapshot;
    bool snapshotNew = false; // guarded by snapshotLock

    // (i + 1) / n for sample i of the current chunk of n: where every ramp
    // over the chunk stands, worked out once per chunk.
    double chunkRamp[chunkLength] {};

    // The flavour that the values ask for.
    static int flavourFor (float value);

private:
    // A value's start and end over one chunk.
    struct Span
    {
        double from = 0.0;
        double to = 0.0;
    };

    // What the values ask for, in the engine's own units; readTargets() sets
    // every field.
    struct Targets
    {
        int model, level;
        bool lowWanted, highWanted;
        double drive, bias, tone, lowCutHz, highCutHz;
    };

    // Every glide and ramp of one chunk.
    struct Glides
    {
        Span drive, bias, tone, lowCutHz, highCutHz, lowCutWeight, highCutWeight;
    };

    struct Tilt
    {
        double k = 0.0;
        Span lows, highs;
    };

    struct Cut;
    using ChunkPair = double[2][chunkLength];

    // The steps of run(), in order.
    Targets readTargets() const;
    void snapTo (const Targets& targets);
    void startCrossfadeIfWanted (const Targets& targets);
    Span advanceCrossfade (int numSamples);
    Glides glideTowards (const Targets& targets, int numSamples);
    void runChain (double* left, double* right, int numSamples, const Glides& glides, const Span& fade);
    void endCrossfadeIfDone (const Span& fade);
    void followPowers (const double* left, const double* right, int numSamples);
    void applyAutoGain (double* left, double* right, int numSamples);
    void publishScope (const double* left, int numSamples);

    // The stages of runChain().
    void fillShapeParams (ShapeParams* active, ShapeParams* other, const Glides& glides, int numSamples) const;
    void shapeVoices (const ChunkPair& in, ChunkPair& out, const ShapeParams* active, const ShapeParams* other,
                      const Span& fade, int numSamples);
    Tilt tiltFor (const Span& tone) const;
    void finishChannel (Channel& channel, const double* shaped, double* out, const Cut& highCut, const Tilt& tilt,
                        int numSamples) const;
    void tidyMemories (const Cut& lowCut, const Cut& highCut);

    bool powersValid() const;

    JUCE_DECLARE_NON_COPYABLE (Engine)
};

} // namespace sat
