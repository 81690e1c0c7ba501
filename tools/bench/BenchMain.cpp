// sat_bench: throughput of sat::Engine::process on one core, as times real
// time (median of several runs of thread CPU time), for every flavour at drive
// 0, just above each oversampling threshold and at 36 dB, in blocks of 64, 512
// and 4096 samples at 44.1, 96 and 192 kHz, on stereo noise and on silence;
// with the bytes allocated per block (counted by the shared allocation
// counter) and the engine's own "load" figure. Beside it, in the same run,
// juce::dsp::Oversampling at 4x, 8x and 16x (FIR equiripple, max quality)
// around a plain tanh on the same signal, and the cost ratios at 48 kHz
// (median runs, and beside them the ratio of the best runs).
//
//   sat_bench [--quick] [--runs N] [--seconds S]
#include "AllocCounter.h"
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
#include <string>
#include <vector>

//==============================================================================
namespace
{
double cpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

struct Settings
{
    bool quick = false;
    int runs = 5;
    double seconds = 1.0;
};

// One second of stereo signal that the blocks are copied from.
juce::AudioBuffer<float> source (double rate, bool silent)
{
    juce::AudioBuffer<float> s (2, (int) rate);
    s.clear();
    if (! silent)
    {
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
    const juce::AudioBuffer<float>& from;
    juce::AudioBuffer<float> buffer;
    int pos = 0;

    Feeder (const juce::AudioBuffer<float>& f, int block) : from (f), buffer (2, block) {}

    juce::AudioBuffer<float>& next()
    {
        const int n = buffer.getNumSamples();
        if (pos + n > from.getNumSamples())
            pos = 0;
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, from, c, pos, n);
        pos += n;
        return buffer;
    }
};

int blocksFor (double rate, int block, double seconds)
{
    return std::max (1, (int) std::lround (seconds * rate / block));
}

struct EngineCase
{
    const char* flavour;
    int model;
    float drive;
};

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
    sat::Engine engine;
    std::vector<float> values;
    Feeder feeder;
    int blocks;

    EngineBench (double rate, int block, int model, float drive, const juce::AudioBuffer<float>& src, double seconds)
        : values (valuesFor (model, drive)), feeder (src, block), blocks (blocksFor (rate, block, seconds))
    {
        engine.prepare (rate, block, 2);
        engine.update (values.data());
        for (int b = 0; b < blocksFor (rate, block, 0.1); ++b)
            engine.process (feeder.next(), values.data(), {});
    }

    // CPU seconds of one run; bytes allocated are added to `bytes`.
    double once (unsigned long long& bytes)
    {
        const qv::test::AllocScope allocs;
        const double t0 = cpuSeconds();
        for (int b = 0; b < blocks; ++b)
            engine.process (feeder.next(), values.data(), {});
        const double t = cpuSeconds() - t0;
        bytes += allocs.bytes();
        return t;
    }

    double load()
    {
        juce::DynamicObject::Ptr report = new juce::DynamicObject();
        engine.telemetry (*report);
        return (double) report->getProperty ("load");
    }
};

struct JuceBench
{
    juce::dsp::Oversampling<float> os;
    Feeder feeder;
    int blocks;

    JuceBench (double rate, int block, int factorLog2, const juce::AudioBuffer<float>& src, double seconds)
        : os (2, (size_t) factorLog2, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, false),
          feeder (src, block), blocks (blocksFor (rate, block, seconds))
    {
        os.initProcessing ((size_t) block);
        for (int b = 0; b < blocksFor (rate, block, 0.1); ++b)
            step();
    }

    void step()
    {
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
    static const char* names[] = { "Tape", "Tube", "Iron", "Diode", "Fold" };
    std::vector<EngineCase> cases;
    for (int m = 0; m < 5; ++m)
    {
        cases.push_back ({ names[m], m, 0.0f });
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
                EngineBench loud (rate, block, c.model, c.drive, noise, s.seconds);
                EngineBench quiet (rate, block, c.model, c.drive, silence, s.seconds);
                std::vector<double> tLoud, tQuiet;
                unsigned long long bytes = 0;
                for (int r = 0; r < s.runs; ++r)
                {
                    tLoud.push_back (loud.once (bytes));
                    tQuiet.push_back (quiet.once (bytes));
                }
                const double audio = loud.blocks * (double) block / rate;
                const double xLoud = audio / median (tLoud);
                const double xQuiet = audio / median (tQuiet);
                const double perBlock = (double) bytes / (2.0 * s.runs * loud.blocks);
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

// The bounds, engine and oversampler timed in alternation on the same noise.
bool comparison (const Settings& s)
{
    const double rate = 48000.0;
    const auto noise = source (rate, false);
    const std::vector<int> blocks = s.quick ? std::vector<int> { 512 } : std::vector<int> { 64, 512, 4096 };
    struct Pair { const char* what; float drive; int factorLog2; double bound; };
    const Pair pairs[] = { { "Tape 10 dB (4x)  vs JUCE 4x ", 10.0f, 2, 1.5 },
                           { "Tape 18 dB (8x)  vs JUCE 8x ", 18.0f, 3, 0.0 },
                           { "Tape 36 dB (16x) vs JUCE 16x", 36.0f, 4, 1.3 } };
    const int runs = std::max (s.runs, 7);

    std::printf ("\nCost against juce::dsp::Oversampling around tanh, stereo noise at 48 kHz (median of %d alternating runs)\n", runs);
    std::printf ("%-30s %6s  %9s %9s %7s %7s %7s\n", "", "block", "engine", "JUCE", "cost", "best", "bound");
    bool ok = true;
    for (const auto& p : pairs)
        for (int block : blocks)
        {
            EngineBench e (rate, block, sat::Tape, p.drive, noise, s.seconds);
            JuceBench j (rate, block, p.factorLog2, noise, s.seconds);
            std::vector<double> te, tj;
            unsigned long long bytes = 0;
            for (int r = 0; r < runs; ++r)
            {
                te.push_back (e.once (bytes));
                tj.push_back (j.once());
            }
            const double xe = e.blocks * (double) block / rate / median (te);
            const double xj = j.blocks * (double) block / rate / median (tj);
            const double cost = xj / xe;
            // Other load on the machine only ever adds time: the best runs show the floor.
            const double best = *std::min_element (te.begin(), te.end()) / *std::min_element (tj.begin(), tj.end());
            const bool pass = p.bound == 0.0 || cost <= p.bound;
            ok = ok && pass;
            if (p.bound > 0.0)
                std::printf ("%-30s %6d  %9.1f %9.1f %6.2fx %6.2fx %6.2fx %s\n", p.what, block, xe, xj, cost, best,
                             p.bound, pass ? "ok" : "OVER");
            else
                std::printf ("%-30s %6d  %9.1f %9.1f %6.2fx %6.2fx %7s\n", p.what, block, xe, xj, cost, best, "-");
        }
    return ok;
}
} // namespace

int main (int argc, char** argv)
{
    Settings s;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--quick")
        {
            s.quick = true;
            s.runs = 3;
            s.seconds = 0.5;
        }
        else if (a == "--runs" && i + 1 < argc)
            s.runs = std::max (1, std::atoi (argv[++i]));
        else if (a == "--seconds" && i + 1 < argc)
            s.seconds = std::max (0.05, std::atof (argv[++i]));
        else
        {
            std::fprintf (stderr, "usage: sat_bench [--quick] [--runs N] [--seconds S]\n");
            return 2;
        }
    }

    juce::ScopedNoDenormals noDenormals;
    const bool ok = comparison (s);
    engineTable (s);
    juceTable (s);
    std::printf ("\n%s\n", ok ? "within bounds" : "OVER BOUNDS");
    return 0;
}
