// sat_bench: the engine's cost on one core, measured as thread CPU time.
//
// First the goals at 48 kHz stereo, in blocks of 64, 512 and 4096 samples:
// every flavour at 36 dB, a flavour crossfade (Tape to Tube at 36 dB) and a
// level crossfade (Tape 8x to 16x) kept running, each timed in alternation
// with juce::dsp::Oversampling 16x polyphase IIR around std::tanh on the same
// noise (the FIR beside it for scale), as ms of CPU per stereo second, the
// ratio of the medians and of the best runs; the 99th percentile of the time
// per 64-sample block; and quiet input (noise at 1e-6, silence) against
// full-scale noise. Then the full table: every flavour at drive 0, just above
// each oversampling threshold and at 36 dB, at 44.1, 96 and 192 kHz, with the
// bytes allocated per block and the engine's own "load" figure, and JUCE's
// FIR oversampling at 4x, 8x and 16x. The first line names the instruction
// set chosen at run time; --target pins another one (straight: no vectors).
//
//   sat_bench [--quick] [--goals] [--runs N] [--seconds S] [--target NAME]
//
// --goals stops after the goals.
#include "AllocCounter.h"
#include "QvFx/SimdTarget.h"
#include "dsp/ParameterList.h"
#include "dsp/SatEngine.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <optional>
#include <string>
#include <vector>

//==============================================================================
namespace
{
// Every figure here is CPU time spent per amount of audio pushed through a bench object. main
// turns the switches into Settings, pins an instruction set if asked, runs the goals and then,
// unless told to stop, the two tables. A bench draws its blocks through a Feeder, which only
// refers to the source buffer, so that buffer has to outlive the bench. Constructors prepare the
// processor and run about 0.1 s of audio before anything is timed, and each call to once() then
// carries on from the state the last one left. The verdict of goals() ends up as the last printed
// line; the exit code does not depend on it.
double cpuSeconds()
{
    // This clock stands still while the thread is not scheduled, so time taken by other processes
    // is not counted as such.
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

// Takes its list by value, so sorting leaves the caller's run order alone. The list must hold at
// least one entry. With an even count the two middle ones are averaged: 3, 1, 2, 10 sorts to 1, 2,
// 3, 10 and gives 2.5.
double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The argument loop keeps runs at 1 or more and seconds at 0.05 or more, which the medians and
// block counts rely on. goals() raises runs to at least 7 for itself.
struct Settings
{
    bool quick = false;
    bool goalsOnly = false;
    int runs = 5;
    double seconds = 1.0;
};

// One second of stereo signal that the blocks are copied from.
juce::AudioBuffer<float> source (double rate, bool silent)
{
    // The length in samples equals the rate, which makes it one second; a silent source stays as
    // cleared.
    juce::AudioBuffer<float> s (2, (int) rate);
    s.clear();
    if (! silent)
    {
        // The fixed seed gives the same noise on every call at one rate, so benches with separate
        // buffers still work on equal samples.
        juce::Random random (4711);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < s.getNumSamples(); ++i)
                s.setSample (c, i, random.nextFloat() - 0.5f);
    }
    return s;
}

// Feeds blocks from the source in turn; the copy is part of every figure.
struct Feeder
{
    // Held by reference and never copied: the buffer handed in must stay alive and in place as
    // long as the Feeder does.
    const juce::AudioBuffer<float>& from;
    juce::AudioBuffer<float> buffer;
    int pos = 0;

    Feeder (const juce::AudioBuffer<float>& f, int block) : from (f), buffer (2, block) {}

    juce::AudioBuffer<float>& next()
    {
        const int n = buffer.getNumSamples();
        // A block that would run past the end starts over at 0, so the source must be at least one
        // block long. With 48000 samples and blocks of 512, 93 blocks reach 47616; the next would
        // end at 48128, so it wraps and the last 384 samples go unused.
        if (pos + n > from.getNumSamples())
            pos = 0;
        // The callers process the returned buffer in place, so it has to be filled afresh for each
        // block.
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, from, c, pos, n);
        pos += n;
        return buffer;
    }
};

int blocksFor (double rate, int block, double seconds)
{
    // Rounds to the nearest whole block, and never below one. One second at 48 kHz in blocks of
    // 4096 is 11.72 blocks, so 12 are run, which is 1.024 s. That is why the tables work out the
    // audio length from the block count and not from the seconds asked for.
    return std::max (1, (int) std::lround (seconds * rate / block));
}

struct EngineCase
{
    const char* flavour;
    int model;
    float drive;
};

// Starts from the engine's full default list, so every value except drive and model stays at its
// default in all cases.
std::vector<float> valuesFor (int model, float drive)
{
    const auto defaults = sat::defaultValues();
    std::vector<float> values (defaults.begin(), defaults.end());
    values[sat::param::drive] = drive;
    values[sat::param::model] = (float) model;
    return values;
}

// An engine prepared for the case, warmed up, timed over `runs` runs.
struct EngineBench
{
    // feeder refers to the caller's source, while values is kept here because each process call is
    // handed a pointer to it.
    sat::Engine engine;
    std::vector<float> values;
    Feeder feeder;
    int blocks;

    EngineBench (double rate, int block, int model, float drive, const juce::AudioBuffer<float>& src, double seconds)
        : values (valuesFor (model, drive)), feeder (src, block), blocks (blocksFor (rate, block, seconds))
    {
        // The order matters: prepare sets rate, largest block and channels, update hands over the
        // values, and only then do blocks run. The untimed blocks keep start-up work out of the
        // first run.
        engine.prepare (rate, block, 2);
        engine.update (values.data());
        for (int b = 0; b < blocksFor (rate, block, 0.1); ++b)
            engine.process (feeder.next(), values.data(), {});
    }

    // CPU seconds of one run; bytes allocated are added to `bytes`.
    double once (unsigned long long& bytes)
    {
        // The counter is set up before the first clock reading and read after the second, so its
        // own cost stays out of the time.
        const qv::test::AllocScope allocs;
        const double t0 = cpuSeconds();
        for (int b = 0; b < blocks; ++b)
            engine.process (feeder.next(), values.data(), {});
        const double t = cpuSeconds() - t0;
        bytes += allocs.bytes();
        return t;
    }

    // The engine writes its report into a fresh object and one property is picked from it. The
    // table multiplies the result by 100, so it is treated as a fraction.
    double load()
    {
        juce::DynamicObject::Ptr report = new juce::DynamicObject();
        engine.telemetry (*report);
        return (double) report->getProperty ("load");
    }
};

// The yardstick: two channels oversampled by 2 to the power factorLog2 (2, 3, 4 for 4x, 8x, 16x),
// with a bare tanh on each raised sample and no drive gain.
struct JuceBench
{
    juce::dsp::Oversampling<float> os;
    Feeder feeder;
    int blocks;

    JuceBench (double rate, int block, int factorLog2, const juce::AudioBuffer<float>& src, double seconds,
               bool iir = false)
        : os (2, (size_t) factorLog2,
              iir ? juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR
                  : juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple,
              true, false),
          feeder (src, block), blocks (blocksFor (rate, block, seconds))
    {
        // The oversampler sizes its buffers here for the largest block, so this has to come before
        // the first step().
        os.initProcessing ((size_t) block);
        for (int b = 0; b < blocksFor (rate, block, 0.1); ++b)
            step();
    }

    void step()
    {
        // The block only points at the feeder's buffer, and the upsampled block points at storage
        // inside the oversampler. The tanh therefore works in place, and processSamplesDown picks
        // up its results from there and writes them back over the feeder's buffer.
        juce::dsp::AudioBlock<float> block (feeder.next());
        auto up = os.processSamplesUp (block);
        for (size_t c = 0; c < up.getNumChannels(); ++c)
        {
            float* x = up.getChannelPointer (c);
            for (size_t i = 0; i < up.getNumSamples(); ++i)
                x[i] = std::tanh (x[i]);
        }
        os.processSamplesDown (block);
    }

    double once()
    {
        const double t0 = cpuSeconds();
        for (int b = 0; b < blocks; ++b)
            step();
        return cpuSeconds() - t0;
    }
};

std::vector<EngineCase> engineCases (bool quick)
{
    // Indexed by flavour number, so the order must match the numbering the model value uses.
    static const char* names[] = { "Tape", "Tube", "Iron", "Diode", "Fold" };
    std::vector<EngineCase> cases;
    for (int m = 0; m < 5; ++m)
    {
        cases.push_back ({ names[m], m, 0.0f });
        // Half a dB above a threshold lands just inside the next oversampling level. Thresholds of
        // 100 or more are skipped, so a flavour gets between two and four rows, and two in a quick
        // run.
        if (! quick)
            for (int k = 0; k < 2; ++k)
                if (sat::levelThresholds[m][k] < 100.0)
                    cases.push_back ({ names[m], m, (float) sat::levelThresholds[m][k] + 0.5f });
        cases.push_back ({ names[m], m, 36.0f });
    }
    return cases;
}

void engineTable (const Settings& s)
{
    const std::vector<double> rates = s.quick ? std::vector<double> { 48000.0 } : std::vector<double> { 44100.0, 96000.0, 192000.0 };
    const std::vector<int> blocks = s.quick ? std::vector<int> { 512 } : std::vector<int> { 64, 512, 4096 };

    std::printf ("\nsat::Engine::process, stereo, times real time on one core (median of %d runs of %.2f s of audio)\n",
                 s.runs, s.seconds);
    std::printf ("%8s  %-6s %6s %6s %6s  %9s %9s %12s %7s %12s\n", "rate", "flavour", "drive", "os", "block",
                 "noise", "silence", "silent/noise", "load", "bytes/block");

    for (double rate : rates)
    {
        const auto noise = source (rate, false);
        const auto silence = source (rate, true);
        for (const auto& c : engineCases (s.quick))
            for (int block : blocks)
            {
                // Both benches are built alike and differ only in their source; their runs
                // alternate below, so slow drift of the machine touches both lists.
                EngineBench loud (rate, block, c.model, c.drive, noise, s.seconds);
                EngineBench quiet (rate, block, c.model, c.drive, silence, s.seconds);
                std::vector<double> tLoud, tQuiet;
                unsigned long long bytes = 0;
                for (int r = 0; r < s.runs; ++r)
                {
                    tLoud.push_back (loud.once (bytes));
                    tQuiet.push_back (quiet.once (bytes));
                }
                // Seconds of audio in one run. Divided by CPU time it gives the speed: 47 blocks
                // of 512 at 48 kHz are 0.501 s, and with 0.01 s of CPU that prints as 50.1 times
                // real time.
                const double audio = loud.blocks * (double) block / rate;
                const double xLoud = audio / median (tLoud);
                const double xQuiet = audio / median (tQuiet);
                // The byte count gathers both benches over all runs, hence the factor 2. Three
                // runs of 47 blocks make 282 blocks to divide by.
                const double perBlock = (double) bytes / (2.0 * s.runs * loud.blocks);
                // The level sets the printed factor by shifting: level 0 is 4x, 1 is 8x, 2 is 16x.
                // The silent/noise column divides speeds, which equals CPU time on silence over
                // CPU time on noise, so above 1 means silence costs more.
                std::printf ("%8.0f  %-6s %6.1f %5dx %6d  %9.1f %9.1f %12.2f %6.2f%% %12.0f\n", rate, c.flavour,
                             (double) c.drive, 4 << sat::levelFor (c.model, c.drive, sat::rateClassFor (rate)), block, xLoud, xQuiet,
                             xLoud / xQuiet, 100.0 * loud.load(), perBlock);
            }
    }
}

void juceTable (const Settings& s)
{
    const std::vector<double> rates = s.quick ? std::vector<double> { 48000.0 } : std::vector<double> { 44100.0, 96000.0, 192000.0 };
    const std::vector<int> blocks = s.quick ? std::vector<int> { 512 } : std::vector<int> { 64, 512, 4096 };

    std::printf ("\njuce::dsp::Oversampling (FIR equiripple, max quality) around tanh, stereo noise, times real time\n");
    std::printf ("%8s %6s  %9s %9s %9s\n", "rate", "block", "4x", "8x", "16x");
    for (double rate : rates)
    {
        const auto noise = source (rate, false);
        for (int block : blocks)
        {
            double x[3];
            for (int f = 0; f < 3; ++f)
            {
                // f + 2 is the power of two: 0, 1, 2 become 4x, 8x, 16x. Each factor has its own
                // oversampler and warm-up.
                JuceBench j (rate, block, f + 2, noise, s.seconds);
                std::vector<double> t;
                for (int r = 0; r < s.runs; ++r)
                    t.push_back (j.once());
                x[f] = j.blocks * (double) block / rate / median (t);
            }
            std::printf ("%8.0f %6d  %9.1f %9.1f %9.1f\n", rate, block, x[0], x[1], x[2]);
        }
    }
}

// The engine under a schedule that keeps a crossfade running: whenever the
// last one has ended, the value flips to the other flavour or level.
class FlippingEngine : public sat::Engine
{
public:
    // The derived class exists for this one reading of an inherited member, which CaseBench needs
    // before each block.
    bool isFading() const { return fading; }
};

struct Case
{
    const char* what;
    int model;
    float drive;
    float amp = 1.0f;      // full-scale noise, 1e-6 or 0
    // A negative value means no flip. For flipDrive that leaves 0 dB usable as a target, and a
    // case with both set would flip both at once.
    int flipModel = -1;    // crossfade between model and this flavour
    float flipDrive = -1;  // or between drive and this drive
};

// One engine case timed in runs, with the CPU time of every block kept for
// the percentiles.
struct CaseBench
{
    FlippingEngine engine;
    Case c;
    // The two value lists a flipping case switches between. Without a flip they are equal and only
    // the first is used.
    std::vector<float> values, other;
    // Must stay declared above feeder, which binds a reference to it during construction. For the
    // same reason a CaseBench must not be copied or moved: the feeder would still point at the old
    // buffer.
    juce::AudioBuffer<float> src;
    Feeder feeder;
    int blocks;
    bool flipped = false;
    // Grows over all runs of the case, so the percentiles cover every timed block; the warm-up
    // blocks are not in it.
    std::vector<double> blockTimes;

    CaseBench (const Case& k, double rate, int block, double seconds)
        : c (k), values (valuesFor (k.model, k.drive)),
          other (valuesFor (k.flipModel >= 0 ? k.flipModel : k.model, k.flipDrive >= 0 ? k.flipDrive : k.drive)),
          src (scaled (source (rate, k.amp == 0.0f), k.amp)), feeder (src, block), blocks (blocksFor (rate, block, seconds))
    {
        engine.prepare (rate, block, 2);
        engine.update (values.data());
        for (int b = 0; b < blocksFor (rate, block, 0.1); ++b)
            step();
    }

    static juce::AudioBuffer<float> scaled (juce::AudioBuffer<float> b, float amp)
    {
        // Twice the amplitude brings the noise to that peak: 1e-6 gives a gain of 2e-6 and noise
        // within 1e-6 of zero. For amplitude 0 the source is already silent, so a gain of 1
        // changes nothing.
        b.applyGain (amp == 0.0f ? 1.0f : 2.0f * amp); // the noise spans -0.5 .. 0.5
        return b;
    }

    bool flips() const { return c.flipModel >= 0 || c.flipDrive >= 0.0f; }

    void step()
    {
        // While a fade runs the values are left alone, so each fade can finish before the next
        // begins. The first warm-up block already flips, which means the timed runs begin with the
        // schedule under way.
        if (flips() && ! engine.isFading())
            flipped = ! flipped;
        engine.process (feeder.next(), (flipped ? other : values).data(), {});
    }

    double once (unsigned long long& bytes)
    {
        // Room for this run is reserved before the allocation counter starts. Otherwise the growth
        // of this list would be counted as the engine's, and a single byte fails the goals.
        blockTimes.reserve (blockTimes.size() + (size_t) blocks);
        const qv::test::AllocScope allocs;
        const double t0 = cpuSeconds();
        double last = t0;
        for (int b = 0; b < blocks; ++b)
        {
            step();
            // One clock reading both ends a block and begins the next, so the block times add up
            // to the run's time, with the cost of the reading and the bookkeeping included.
            const double now = cpuSeconds();
            blockTimes.push_back (now - last);
            last = now;
        }
        bytes += allocs.bytes();
        return last - t0;
    }
};

struct Percentiles
{
    double p99;
    double worst;
};

// The position is cut down to a whole index: with 101 values it is 99, the second largest. The
// list must not be empty.
Percentiles percentiles (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return { v[(size_t) ((double) (v.size() - 1) * 0.99)], v.back() };
}

// The goals: each case and JUCE's 16x polyphase IIR around tanh timed in
// alternation on the same noise, so that other load on the machine hits
// both. Cost = the engine's CPU time over JUCE's (median runs, and the best
// runs beside it, since other load only ever adds time).
bool goals (const Settings& s)
{
    const double rate = 48000.0;
    const std::vector<int> blocks = s.quick ? std::vector<int> { 512 } : std::vector<int> { 64, 512, 4096 };
    // At least seven runs, even in a quick pass, since a verdict hangs on these medians.
    const int runs = std::max (s.runs, 7);
    // A bound of 0 marks a row that is shown without a limit and always passes.
    struct Goal { Case c; double bound; };
    const Goal list[] = {
        { { "Tape 36 dB (16x)", sat::Tape, 36.0f }, 1.0 },
        { { "Tube 36 dB (16x)", sat::Tube, 36.0f }, 1.0 },
        { { "Iron 36 dB (4x)", sat::Iron, 36.0f }, 0.0 },
        { { "Diode 36 dB (16x)", sat::Diode, 36.0f }, 1.2 },
        { { "Fold 36 dB (16x)", sat::Fold, 36.0f }, 1.2 },
        { { "Tape to Tube 36 dB, fading", sat::Tape, 36.0f, 1.0f, sat::Tube }, 1.5 },
        { { "Tape 8x to 16x, fading", sat::Tape, 18.0f, 1.0f, -1, 36.0f }, 1.5 },
    };

    std::printf ("\nCost against juce::dsp::Oversampling 16x polyphase IIR around tanh, stereo noise at 48 kHz,\n"
                 "one core, ms of CPU per stereo second (median of %d alternating runs of %.2f s)\n", runs, s.seconds);
    std::printf ("%-28s %6s  %9s %9s %7s %7s %6s\n", "", "block", "engine", "JUCE IIR", "cost", "best", "goal");
    bool ok = true;
    // te and tj are CPU seconds per second of audio. With 0.011 and 0.010 the row shows 11.0 and
    // 10.0 ms and a cost of 1.10x, which passes a bound of 1.2 and misses one of 1.0. The ratio of
    // the best runs is shown but not judged.
    auto row = [&] (const char* what, int block, double te, double tj, double best, double bound)
    {
        const double cost = te / tj;
        const bool pass = bound == 0.0 || cost <= bound;
        ok = ok && pass;
        std::printf ("%-28s %6d  %9.1f %9.1f %6.2fx %6.2fx ", what, block, 1e3 * te, 1e3 * tj, cost, best);
        if (bound > 0.0)
            std::printf ("%5.1fx %s\n", bound, pass ? "ok" : "OVER");
        else
            std::printf ("%6s\n", "-");
    };

    std::printf ("(a crossfade is kept running by flipping the value whenever the last one has ended; values\n"
                 " change only between blocks, so in 4096-sample blocks it fills about 640 samples of each)\n");
    const auto noise = source (rate, false);
    // Index 0 collects the steady Tape case and index 1 the flavour crossfade, both for 64-sample
    // blocks only.
    std::vector<Percentiles> tails[2];
    for (int block : blocks)
    {
        // The FIR beside the IIR, for scale.
        {
            JuceBench fir (rate, block, 4, noise, s.seconds, false), iir (rate, block, 4, noise, s.seconds, true);
            std::vector<double> tf, ti;
            for (int r = 0; r < runs; ++r)
            {
                tf.push_back (fir.once());
                ti.push_back (iir.once());
            }
            const double audio = iir.blocks * (double) block / rate;
            row ("JUCE 16x FIR equiripple", block, median (tf) / audio, median (ti) / audio,
                 *std::min_element (tf.begin(), tf.end()) / *std::min_element (ti.begin(), ti.end()), 0.0);
        }
        for (const auto& g : list)
        {
            CaseBench e (g.c, rate, block, s.seconds);
            JuceBench j (rate, block, 4, noise, s.seconds, true);
            std::vector<double> te, tj;
            unsigned long long bytes = 0;
            for (int r = 0; r < runs; ++r)
            {
                te.push_back (e.once (bytes));
                tj.push_back (j.once());
            }
            // Both benches get their block count from the same rate, block and seconds, so one
            // audio length serves for both.
            const double audio = e.blocks * (double) block / rate;
            row (g.c.what, block, median (te) / audio, median (tj) / audio,
                 *std::min_element (te.begin(), te.end()) / *std::min_element (tj.begin(), tj.end()), g.bound);
            // Counted over all runs of the case; one allocated byte is enough to miss the goals,
            // however good the cost is.
            if (bytes != 0)
            {
                std::printf ("  %llu bytes allocated on the audio path\n", bytes);
                ok = false;
            }
            // Both flip fields are checked because the level crossfade is a Tape case too and must
            // not end up among the steady figures.
            if (block == 64 && (g.c.model == sat::Tape && g.c.flipModel < 0 && g.c.flipDrive < 0.0f))
                tails[0].push_back (percentiles (e.blockTimes));
            if (block == 64 && g.c.flipModel >= 0)
                tails[1].push_back (percentiles (e.blockTimes));
        }
    }

    // A quick pass has no 64-sample blocks, so nothing was collected and this part is left out.
    // Otherwise both lists were filled in the same pass, and testing one is enough.
    if (! tails[0].empty())
    {
        // The time the block lasts when played: 64 samples at 48 kHz are 1333 us, so a percentile
        // of 40 us shows as 3.0%.
        const double budget = 64.0 / rate;
        std::printf ("\nCPU time per 64-sample block (budget %.0f us), over every block of every run\n", 1e6 * budget);
        const char* names[2] = { "Tape 36 dB (16x)", "Tape to Tube 36 dB, fading" };
        for (int k = 0; k < 2; ++k)
            std::printf ("%-28s 99th percentile %6.1f us (%4.1f%% of the block), worst %6.1f us\n", names[k],
                         1e6 * tails[k][0].p99, 100.0 * tails[k][0].p99 / budget, 1e6 * tails[k][0].worst);
    }

    // Quiet input against full-scale noise, each flavour at 36 dB.
    std::printf ("\nQuiet input against full-scale noise, 36 dB, 48 kHz (median of %d alternating runs)\n", runs);
    std::printf ("%-8s %6s  %9s %9s %9s %9s %9s %6s\n", "flavour", "block", "noise", "1e-6", "silence", "1e-6/n", "silent/n", "goal");
    static const char* names[] = { "Tape", "Tube", "Iron", "Diode", "Fold" };
    for (int block : blocks)
        for (int m = 0; m < 5; ++m)
        {
            CaseBench loud ({ names[m], m, 36.0f, 1.0f }, rate, block, s.seconds);
            CaseBench quiet ({ names[m], m, 36.0f, 1e-6f }, rate, block, s.seconds);
            CaseBench silent ({ names[m], m, 36.0f, 0.0f }, rate, block, s.seconds);
            std::vector<double> tl, tq, ts;
            unsigned long long bytes = 0;
            for (int r = 0; r < runs; ++r)
            {
                tl.push_back (loud.once (bytes));
                tq.push_back (quiet.once (bytes));
                ts.push_back (silent.once (bytes));
            }
            const double audio = loud.blocks * (double) block / rate;
            // Ratios of medians against full-scale noise. At most 1.1 passes, so quiet input may
            // cost up to a tenth more; this catches work that slows down on tiny numbers.
            const double q = median (tq) / median (tl), z = median (ts) / median (tl);
            const bool pass = q <= 1.1 && z <= 1.1;
            ok = ok && pass && bytes == 0;
            std::printf ("%-8s %6d  %9.1f %9.1f %9.1f %8.2fx %8.2fx %s\n", names[m], block, 1e3 * median (tl) / audio,
                         1e3 * median (tq) / audio, 1e3 * median (ts) / audio, q, z, pass ? "ok" : "OVER");
        }
    return ok;
}
} // namespace

int main (int argc, char** argv)
{
    Settings s;
    int target = -1;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--quick")
        {
            // Overwrites runs and seconds too, so the order of arguments counts: --runs 9 holds
            // after --quick, but before it ends as 3.
            s.quick = true;
            s.runs = 3;
            s.seconds = 0.5;
        }
        else if (a == "--goals")
            s.goalsOnly = true;
        else if (a == "--runs" && i + 1 < argc)
            s.runs = std::max (1, std::atoi (argv[++i]));
        else if (a == "--seconds" && i + 1 < argc)
            s.seconds = std::max (0.05, std::atof (argv[++i]));
        else if (a == "--target" && i + 1 < argc)
        {
            const std::string want = argv[++i];
            for (int t = 0; t < qv::fx::simd::targetCount; ++t)
                if (juce::String (want).equalsIgnoreCase (qv::fx::simd::name ((qv::fx::simd::Target) t)))
                    target = t;
            // A known name may still be a set this processor lacks, so support is checked as well
            // as the name.
            if (target < 0 || ! qv::fx::simd::supported ((qv::fx::simd::Target) target))
            {
                std::fprintf (stderr, "sat_bench: no target %s on this machine\n", want.c_str());
                return 2;
            }
        }
        else
        {
            std::fprintf (stderr, "usage: sat_bench [--quick] [--goals] [--runs N] [--seconds S] [--target straight|SSSE3|SSE4|AVX2|AVX3]\n");
            return 2;
        }
    }

    // Flushes denormals on this thread until main ends, so the engine and JUCE are measured under
    // the same floating-point mode.
    juce::ScopedNoDenormals noDenormals;
    // Declared at this level so that a pin lasts through all the measurements; left empty, the
    // run-time choice stands. It has to be set before the choice is described and the benches are
    // built.
    std::optional<qv::fx::simd::ScopedTarget> pin;
    if (target >= 0)
        pin.emplace ((qv::fx::simd::Target) target);
    std::printf ("%s\n", qv::fx::simd::describeChoice().c_str());
    const bool ok = goals (s);
    if (! s.goalsOnly)
    {
        engineTable (s);
        juceTable (s);
    }
    std::printf ("\n%s\n", ok ? "all goals met" : "GOALS NOT MET");
    return 0;
}
