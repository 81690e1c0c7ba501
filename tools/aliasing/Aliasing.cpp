// Measures how much a saturation curve folds back: a full-scale 5 kHz sine at
// 44.1 kHz goes through the curve, and the energy of every component that is
// not a harmonic of 5 kHz is set against the energy of the whole output.
//
// Printed for the shaper voice of every flavour at every level, at the drive
// thresholds where the engine steps up and at the top drive, and beside it
// for a plain std::tanh at the base rate and inside the framework's
// oversampler (4x, 8x, 16x; polyphase IIR and equiripple FIR, maximum quality).
#include "dsp/SatEngine.h"
#include "dsp/Shaper.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr double toneHz = 5000.0;
constexpr int fftOrder = 16;
constexpr int fftSize = 1 << fftOrder;
constexpr int settle = 16384;
constexpr double kaiserBeta = 20.0; // side lobes far below anything measured here
constexpr int guardBins = 16;       // the window's main lobe is about 6.5 bins each side
constexpr double pi = 3.141592653589793;

const char* flavourNames[] = { "Tape", "Tube", "Iron", "Diode", "Fold" };

struct Figures
{
    double totalDb;   // all non-harmonic energy
    double largestDb; // the strongest single non-harmonic line
};

// Runs the sine through `process` (one sample in, one out) and sets the
// non-harmonic energy against the whole output, in dB. The settled output of
// a time-invariant curve repeats every 441 samples, so every component lies on
// a multiple of 100 Hz; a line's energy is summed over its window lobe.
Figures aliasingDb (const std::function<void (const double* in, double* out, int n)>& process)
{
    const int total = settle + fftSize;
    std::vector<double> in ((size_t) total), out ((size_t) total);
    for (int n = 0; n < total; ++n)
        in[(size_t) n] = std::sin (2.0 * pi * toneHz * n / sampleRate);
    process (in.data(), out.data(), total);

    std::vector<float> data (2 * (size_t) fftSize, 0.0f);
    const double i0Beta = std::cyl_bessel_i (0.0, kaiserBeta);
    for (int n = 0; n < fftSize; ++n)
    {
        const double r = (2.0 * n - (fftSize - 1)) / (fftSize - 1);
        const double window = std::cyl_bessel_i (0.0, kaiserBeta * std::sqrt (std::max (0.0, 1.0 - r * r))) / i0Beta;
        data[(size_t) n] = (float) (out[(size_t) (settle + n)] * window);
    }

    juce::dsp::FFT fft (fftOrder);
    fft.performRealOnlyForwardTransform (data.data(), true);

    const double binHz = sampleRate / fftSize;
    constexpr double lineHz = 100.0;
    std::vector<double> lines ((size_t) (sampleRate / 2 / lineHz) + 1, 0.0);
    double all = 0.0, folded = 0.0;
    for (int k = 0; k <= fftSize / 2; ++k)
    {
        const double re = data[2 * (size_t) k];
        const double im = data[2 * (size_t) k + 1];
        const double e = re * re + im * im;
        const double f = k * binHz;
        all += e;
        const double harmonic = std::round (f / toneHz) * toneHz; // DC included
        if (std::abs (f - harmonic) > guardBins * binHz)
        {
            folded += e;
            const double line = std::round (f / lineHz);
            if (std::abs (f - line * lineHz) <= guardBins * binHz)
                lines[(size_t) line] += e;
        }
    }
    double largest = 0.0;
    for (double e : lines)
        largest = std::max (largest, e);

    return { 10.0 * std::log10 (folded / all + 1e-300), 10.0 * std::log10 (largest / all + 1e-300) };
}

Figures shaperAliasing (int model, int level, double driveDb)
{
    const auto& diode = sat::diodeTable();
    auto voice = std::make_unique<sat::Shaper>();
    voice->prepare (model, level, 5, sampleRate, 0.0, diode);

    sat::ShapeParams p;
    p.diode = &diode;
    p.drive = std::pow (10.0, driveDb / 20.0);
    p.bias = 0.0;
    p.curveAtBias = sat::rawCurve (model, 0.0);
    p.slopeAtBias = sat::slopeAt (model, 0.0);
    p.ironCoeff = 1.0 - std::exp (-2.0 * pi * 140.0 / (4.0 * sampleRate));

    return aliasingDb ([&] (const double* in, double* out, int n)
    {
        for (int i = 0; i < n; ++i)
            out[i] = voice->process (in[i], p);
    });
}

Figures plainTanh (double driveDb)
{
    const double k = std::pow (10.0, driveDb / 20.0);
    return aliasingDb ([&] (const double* in, double* out, int n)
    {
        for (int i = 0; i < n; ++i)
            out[i] = std::tanh (k * in[i]) / k;
    });
}

Figures frameworkTanh (int log2Factor, juce::dsp::Oversampling<float>::FilterType type, double driveDb)
{
    const float k = (float) std::pow (10.0, driveDb / 20.0);
    constexpr int block = 512;
    juce::dsp::Oversampling<float> os (1, (size_t) log2Factor, type, true, false);
    os.initProcessing (block);

    return aliasingDb ([&] (const double* in, double* out, int n)
    {
        std::vector<float> buffer (block);
        for (int start = 0; start < n; start += block)
        {
            const int len = std::min (block, n - start);
            for (int i = 0; i < len; ++i)
                buffer[(size_t) i] = (float) in[start + i];

            float* channels[] = { buffer.data() };
            juce::dsp::AudioBlock<float> base (channels, 1, (size_t) len);
            auto up = os.processSamplesUp (base);
            for (size_t i = 0; i < up.getNumSamples(); ++i)
                up.setSample (0, (int) i, std::tanh (k * up.getSample (0, (int) i)) / k);
            os.processSamplesDown (base);

            for (int i = 0; i < len; ++i)
                out[start + i] = buffer[(size_t) i];
        }
    });
}

void printCell (Figures f) { std::printf ("  %7.1f /%7.1f", f.totalDb, f.largestDb); }
} // namespace

int main()
{
    std::printf ("Aliasing of a full-scale %.0f Hz sine at %.1f kHz: energy of every non-harmonic\n"
                 "component relative to the whole output, in dB (%d-point FFT after %d samples,\n"
                 "Kaiser window, beta %.0f; working point 0).\n\n",
                 toneHz, sampleRate / 1000.0, fftSize, settle, kaiserBeta);

    const auto floor = aliasingDb ([] (const double* in, double* out, int n) { std::copy (in, in + n, out); });
    std::printf ("Each cell: all non-harmonic energy / the strongest single non-harmonic line.\n"
                 "Measurement floor (the sine itself): %.1f / %.1f dB\n\n", floor.totalDb, floor.largestDb);

    std::printf ("Shaper voice       drive thresholds    at the first      at the second     at 36 dB\n");
    for (int model = sat::Tape; model <= sat::Fold; ++model)
    {
        const double first = sat::levelThresholds[model][0];
        const double second = sat::levelThresholds[model][1];
        const bool steps = model != sat::Iron;
        for (int level = 0; level <= (steps ? 2 : 0); ++level)
        {
            if (steps)
                std::printf ("%-6s level %d (%2dx)   %4.0f / %2.0f dB", flavourNames[model], level, 4 << level, first, second);
            else
                std::printf ("%-6s level %d (%2dx)          -      ", flavourNames[model], level, 4 << level);

            if (steps)
            {
                printCell (shaperAliasing (model, level, first));
                printCell (shaperAliasing (model, level, second));
            }
            else
            {
                std::printf ("  %16s  %16s", "-", "-");
            }
            printCell (shaperAliasing (model, level, 36.0));
            std::printf ("\n");
        }
    }

    const double refFirst = sat::levelThresholds[sat::Tape][0];
    const double refSecond = sat::levelThresholds[sat::Tape][1];
    std::printf ("\nPlain tanh (k x) / k                  at %2.0f dB          at %2.0f dB          at 36 dB\n", refFirst, refSecond);

    std::printf ("std::tanh, 1x                      ");
    for (double d : { refFirst, refSecond, 36.0 })
        printCell (plainTanh (d));
    std::printf ("\n");

    using OS = juce::dsp::Oversampling<float>;
    struct Kind
    {
        const char* name;
        OS::FilterType type;
    };
    for (const Kind kind : { Kind { "polyphase IIR", OS::filterHalfBandPolyphaseIIR }, Kind { "FIR equiripple", OS::filterHalfBandFIREquiripple } })
        for (int order : { 2, 3, 4 })
        {
            std::printf ("juce %2dx %-14s            ", 1 << order, kind.name);
            for (double d : { refFirst, refSecond, 36.0 })
                printCell (frameworkTanh (order, kind.type, d));
            std::printf ("\n");
        }

    return 0;
}
