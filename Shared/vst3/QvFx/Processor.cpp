/*
 * Runs an effect's run() inside a fixed frame. process copies the values, calls changed() when
 * they differ and hands the block to render chunk by chunk; render then writes the result back
 * over the host's buffer. prepare must come first, because it sizes the value arrays and dry rings
 * that the later steps index. The smoothed mix, gain, byp and gate carry over from chunk to chunk,
 * while peaks, load and counters reach telemetry through atomics.
 */
#include "QvFx/Processor.h"

#include "QvFx/AtomicPeak.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qv::fx
{

namespace
{
// NaN and near-denormal values become 0 and everything else stays within 64,
// so an effect never sees a non-finite sample.
inline double clean (float x) noexcept
{
    const double v = x;

    // Tested first because clamp would hand a NaN back unchanged; an infinity is caught by the
    // clamp and becomes 64 or -64.
    if (std::isnan (v))
        return 0.0;

    if (v > -1e-20 && v < 1e-20)
        return 0.0;

    return std::clamp (v, -64.0, 64.0);
}

// Moves x by the share k of its distance to target: from 0 towards 1 with k 0.125 it gives 0.125,
// then 0.234. The last 1e-5 is jumped so that the value lands on the target.
inline double glide (double x, double target, double k) noexcept
{
    const double y = x + (target - x) * k;
    return std::abs (target - y) < 1e-5 ? target : y;
}
} // namespace

Processor::Processor()
    : lastValues ((size_t) numValues, 0.0f),
      curValues ((size_t) numValues, 0.0f)
{
}

Processor::~Processor() = default;

//==============================================================================
void Processor::prepare (double rate, int, int)
{
    sampleRate = rate;
    reportRate.store (rate);

    byp = 0.0;
    mix = gain = gate = 1.0;
    lat = 0;
    wait = 0;
    dpos = 0;
    chunkInPeak = chunkOutPeak = 0.0;
    // With both false, the next process call takes its targets without gliding and its first chunk
    // sets the latency without a fade.
    ready = started = false;

    for (auto& ring : dry)
        ring.assign ((size_t) ringLength, 0.0f);

    // A derived effect may have set its own value count after construction.
    const auto count = (size_t) std::max (0, numValues);
    if (curValues.size() != count)
        curValues.resize (count);
    if (lastValues.size() != count)
        lastValues.resize (count);

    std::fill (curValues.begin(), curValues.end(), 0.0f);
    // Taken after the resize, which may move the storage, and before the hooks that may read it.
    values = curValues.data();

    start();
    reset();

    reportedLatency.store (0);
    busySeconds = spanSeconds = 0.0;
}

int Processor::update (const float* newValues)
{
    std::copy_n (newValues, numValues, curValues.data());
    values = curValues.data();

    changed();

    const int want = wantedLatency();
    // This changes the reported figure at once; lat follows in moveLatencyGate when the output is
    // silent.
    reportedLatency.store (want);
    return want;
}

void Processor::process (juce::AudioBuffer<float>& buffer, const float* newValues, const HostInfo& hostInfo)
{
    const int n = buffer.getNumSamples();
    const int c = std::min (buffer.getNumChannels(), 2);

    if (n <= 0 || c <= 0)
        return;

    jassert (! dry[0].empty()); // process needs a prepare first

    const auto t0 = juce::Time::getHighResolutionTicks();

    host = hostInfo;

    float* left = buffer.getWritePointer (0);
    float* right = c == 2 ? buffer.getWritePointer (1) : nullptr;

    std::copy_n (newValues, numValues, curValues.data());
    values = curValues.data();

    if (! ready)
    {
        mix = mixTarget();
        gain = gainTarget();
        byp = bypassTarget();
        ready = true;
        std::copy (curValues.begin(), curValues.end(), lastValues.begin());
        changed();
    }
    else if (std::memcmp (lastValues.data(), curValues.data(), curValues.size() * sizeof (float)) != 0)
    {
        // The comparison is by bytes, so a NaN that stays the same does not count as a change.
        std::copy (curValues.begin(), curValues.end(), lastValues.begin());
        changed();
    }

    for (int offset = 0; offset < n; offset += chunkLength)
    {
        const int len = std::min (chunkLength, n - offset);

        render (left + offset, right != nullptr ? right + offset : nullptr, len, offset);

        // Each chunk sees the position of its own first sample.
        if (host.playing && host.hasPosition)
            host.ppq += len / sampleRate * host.bpm / 60.0;
    }

    // The side-chain pointers serve one call only.
    sideInL = sideInR = nullptr;

    busySeconds += juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - t0);
    spanSeconds += n / sampleRate;

    // Load is averaged over at least one second of audio: 0.05 s of work for 1 s of sound gives
    // 0.05.
    if (spanSeconds >= 1.0)
    {
        load.store ((float) (busySeconds / spanSeconds));
        busySeconds = spanSeconds = 0.0;
    }
}

void Processor::render (float* left, float* right, int n, int offset)
{
    double L[chunkLength];
    double R[chunkLength];

    cleanSidechain (n, offset);
    cleanInput (left, right, L, R, n);
    // Must precede writeDryPath: a latency switch empties the rings and would otherwise wipe the
    // samples this chunk has just stored.
    const Ramp gateRamp = moveLatencyGate (n);
    writeDryPath (L, R, n);

    run (L, R, n);

    if (! mixIntoOutput (left, right, L, R, n, gateRamp))
        recoverFromFault();

    publishMeters (left, right, n);
}

void Processor::cleanSidechain (int n, int offset)
{
    hasSide = sideInL != nullptr;

    if (! hasSide)
    {
        std::fill_n (sideL, n, 0.0);
        std::fill_n (sideR, n, 0.0);
        return;
    }

    for (int i = 0; i < n; ++i)
    {
        sideL[i] = clean (sideInL[offset + i]);
        sideR[i] = clean (sideInR[offset + i]);
    }
}

// A mono chunk runs as two equal channels.
void Processor::cleanInput (const float* left, const float* right, double* L, double* R, int n)
{
    for (int i = 0; i < n; ++i)
    {
        L[i] = clean (left[i]);
        R[i] = right != nullptr ? clean (right[i]) : L[i];
        chunkInPeak = std::max ({ chunkInPeak, std::abs (L[i]), std::abs (R[i]) });
    }
}

// A latency change fades out, switches while silent, waits until the emptied
// rings hold the new latency's worth of input, then fades in. The first chunk
// after prepare switches at once with the gate open.
Processor::Ramp Processor::moveLatencyGate (int n)
{
    const int want = wantedLatency();
    // At 48 kHz a full chunk moves the gate by 128 / 480 = 0.267, so closing takes four chunks:
    // 0.733, 0.467, 0.2, 0.
    const double step = n / (sampleRate * 0.01);

    // After a switch to latency 256 with full chunks, the switching chunk and the next stay
    // silent. The third brings wait to 0 and opens the gate, and its first dry sample is the first
    // one stored after the switch.
    if (wait > 0)
        wait -= n;

    Ramp r { gate, 0.0 };

    if (want == lat && wait <= 0)
    {
        // Also reached when the wanted latency returns to lat during a fade-out: the gate turns
        // round and nothing is reset.
        r.to = std::min (r.from + step, 1.0);
    }
    else
    {
        r.to = std::max (r.from - step, 0.0);

        // The exact comparison works because the max above ends the fade on 0.0 itself.
        if (want != lat && (r.from == 0.0 || ! started))
        {
            lat = want;
            reportedLatency.store (want);
            wait = started ? want : 0;
            reset();
            clearRings();
            r.to = started ? 0.0 : 1.0;
        }
    }

    gate = r.to;
    started = true;
    return r;
}

// Written first, so with latency 0 the dry sample is the input.
void Processor::writeDryPath (const double* L, const double* R, int n)
{
    float* ringL = dry[0].data();
    float* ringR = dry[1].data();

    for (int i = 0; i < n; ++i)
    {
        const int w = (dpos + i) & ringMask;
        ringL[w] = (float) L[i];
        ringR[w] = (float) R[i];

        // The mask wraps negative positions too: dpos 0 with lat 100 reads slot 130972. This needs
        // ringLength to be a power of two and lat to stay below it.
        const int r = (dpos + i - lat) & ringMask;
        dryL[i] = ringL[r];
        dryR[i] = ringR[r];
    }

    dpos = (dpos + n) & ringMask;
}

// Dry and wet mixed, output level and bypass applied, the latency gate's
// smooth step on top. A runaway or non-number sample leaves as silence, and
// the answer is then false.
bool Processor::mixIntoOutput (float* left, float* right, const double* L, const double* R, int n,
                               const Ramp& gateRamp)
{
    // Keeps the 20 ms time constant for any chunk length; 128 samples at 48 kHz give k = 1 -
    // exp(-0.133) = 0.125.
    const double k = 1.0 - std::exp (-n / (sampleRate * 0.02));
    const double m0 = mix, g0 = gain, b0 = byp;
    const double m1 = glide (m0, mixTarget(), k);
    const double g1 = glide (g0, gainTarget(), k);
    const double b1 = glide (b0, bypassTarget(), k);
    mix = m1;
    gain = g1;
    byp = b1;

    bool healthy = true;

    for (int i = 0; i < n; ++i)
    {
        // The last sample reaches t = 1, where the next chunk's ramp begins, so the seams have no
        // step.
        const double t = (i + 1) / (double) n;
        const double b = b0 + (b1 - b0) * t;
        // Full bypass (b = 1) makes w 0 and g 1, so the delayed dry signal passes at unity
        // whatever mix and gain say.
        const double w = (m0 + (m1 - m0) * t) * (1.0 - b);
        const double G = g0 + (g1 - g0) * t;
        const double g = G + b * (1.0 - G);
        const double s = gateRamp.from + (gateRamp.to - gateRamp.from) * t;
        const double f = s * s * (3.0 - 2.0 * s);

        const double dL = dryL[i];
        const double dR = dryR[i];
        double outL = (dL + w * (L[i] - dL)) * g * f;
        double outR = (dR + w * (R[i] - dR)) * g * f;

        // NaN fails both comparisons.
        if (! (outL > -1e9 && outL < 1e9) || ! (outR > -1e9 && outR < 1e9))
        {
            outL = outR = 0.0;
            healthy = false;
        }

        left[i] = (float) outL;
        if (right != nullptr)
            right[i] = (float) outR;

        chunkOutPeak = std::max ({ chunkOutPeak, std::abs (outL), std::abs (outR) });
    }

    return healthy;
}

// The effect's state may hold the bad sample and feed it into the next chunk, so it is reset along
// with the rings. A non-finite smoother would stay so, because glide starts from the old value; it
// falls back to fully wet, unity gain or no bypass.
void Processor::recoverFromFault()
{
    reset();
    clearRings();

    if (! std::isfinite (mix))
        mix = 1.0;
    if (! std::isfinite (gain))
        gain = 1.0;
    if (! std::isfinite (byp))
        byp = 0.0;
}

void Processor::publishMeters (const float* left, const float* right, int n)
{
    raisePeak (inPk, (float) chunkInPeak);
    raisePeak (outPk, (float) chunkOutPeak);

    afterRun (left, right != nullptr ? right : left, n);

    chunkInPeak = chunkOutPeak = 0.0;
    chunks.fetch_add (1);
    samples.fetch_add (n);
}

//==============================================================================
double Processor::mixTarget() const
{
    // A negative mixOverride means none. Both sources are percentages, so 30 gives 0.3, and
    // without a mix index the effect is fully wet.
    if (mixOverride >= 0.0)
        return mixOverride / 100.0;

    return (mixIndex >= 0 ? (double) values[mixIndex] : 100.0) / 100.0;
}

double Processor::gainTarget() const
{
    return outIndex >= 0 ? std::pow (10.0, values[outIndex] / 20.0) : 1.0;
}

double Processor::bypassTarget() const
{
    return bypassIndex >= 0 && values[bypassIndex] > 0.5f ? 1.0 : 0.0;
}

int Processor::wantedLatency()
{
    // The upper limit of 126976 keeps the delayed read inside the ring.
    return std::clamp (latencyFor(), 0, maxLatency);
}

void Processor::clearRings()
{
    for (auto& ring : dry)
        std::fill (ring.begin(), ring.end(), 0.0f);
}

//==============================================================================
void Processor::telemetry (juce::DynamicObject& out)
{
    out.setProperty ("type", "meter");
    // exchange empties each peak and counter as it is read, so a report covers the time since the
    // previous one, and a second reader would take part of it away.
    out.setProperty ("inPk", (double) inPk.exchange (0.0f));
    out.setProperty ("outPk", (double) outPk.exchange (0.0f));
    out.setProperty ("latency", reportedLatency.load());
    out.setProperty ("load", (double) load.load());
    out.setProperty ("overruns", 0);
    out.setProperty ("sr", reportRate.load());
    out.setProperty ("live", chunks.exchange (0) > 0);
    out.setProperty ("span", samples.exchange (0));

    report (out);
}

void Processor::message (const juce::var& msg)
{
    const auto type = msg.isObject() ? msg.getProperty ("type", {}).toString() : juce::String();

    if (type == "set")
        onSet (msg.getProperty ("k", {}).toString(), msg.getProperty ("v", {}));
    else
        onMessage (msg);
}

void Processor::setSidechain (const float* left, const float* right)
{
    // The pointers are borrowed and must stay valid until process has read the whole block. A null
    // left means no side chain; a null right repeats left.
    sideInL = left;
    sideInR = right != nullptr ? right : left;
}

int Processor::latency() { return reportedLatency.load(); }
double Processor::tailSeconds (const float*) { return 0.0; }
void Processor::idle (const float*) {}
juce::String Processor::getState() { return {}; }
void Processor::processMidi (juce::MidiBuffer&, int, const float*, const HostInfo&) {}
void Processor::setState (const juce::String&) {}

} // namespace qv::fx
