// Runs audio through the processing frame with a plain gain effect and prints
// what the frame reports, for checking the frame by ear and its cost by figure.
//
//   fx_render [--in file.wav | --sine Hz | --noise] [--out file.wav]
//             [--seconds s] [--rate Hz] [--block n] [--gain dB]
//             [--latency n] [--mix %] [--output dB] [--bypass]
#include "QvFx/Processor.h"
#include "dsp/ParameterList.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <cmath>
#include <iostream>

namespace
{
// The frame calls run() with both channels and overwrites them in place. The effect keeps no state
// between blocks, so whatever else changes in the output comes from the frame.
class GainEffect : public qv::fx::Processor
{
public:
    double gainDb = 0.0;
    // Only reported through latencyFor(); run() itself delays nothing.
    int latencySamples = 0;

protected:
    int latencyFor() override { return latencySamples; }

    void run (double* left, double* right, int n) override
    {
        // Decibels to a linear factor: 20 dB gives 10, -6 dB about 0.501, 0 dB exactly 1.
        const double g = std::pow (10.0, gainDb / 20.0);
        for (int i = 0; i < n; ++i)
        {
            left[i] *= g;
            right[i] *= g;
        }
    }
};

// Returns the argument after the first match, or the fallback if the name is absent or comes last.
// The value is taken as it stands, even if it looks like another option.
juce::String option (const juce::StringArray& args, const char* name, const juce::String& fallback = {})
{
    const int i = args.indexOf (name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (argv[i]);

    double rate = option (args, "--rate", "48000").getDoubleValue();
    // At least 1, because the processing loop advances by this amount and would never end at 0,
    // which is also what text without a number parses to.
    const int block = juce::jmax (1, option (args, "--block", "512").getIntValue());
    const double seconds = option (args, "--seconds", "10").getDoubleValue();

    juce::AudioBuffer<float> audio;
    juce::AudioFormatManager formats;
    // Without registered formats createReaderFor() could not recognise any file.
    formats.registerBasicFormats();

    if (const auto in = option (args, "--in"); in.isNotEmpty())
    {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File::getCurrentWorkingDirectory().getChildFile (in)));
        if (reader == nullptr)
        {
            std::cerr << "cannot read " << in << "\n";
            return 1;
        }
        // The file's own rate replaces --rate, so the frame is prepared and the output written at
        // the speed of the recording.
        rate = reader->sampleRate;
        // Keeps at most the first two channels; a mono file stays mono.
        audio.setSize ((int) juce::jmin (2u, reader->numChannels), (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, audio.getNumChannels() > 1);
    }
    else
    {
        audio.setSize (2, (int) (seconds * rate));
        // The fixed seed makes the noise the same on every run, so outputs can be compared.
        juce::Random random (1);
        const double hz = option (args, "--sine", "1000").getDoubleValue();
        const bool noise = args.contains ("--noise");
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            // Both signals stay within half of full scale, leaving about 6 dB of headroom for the
            // gain. With --noise given, --sine has no effect.
            const float x = noise ? random.nextFloat() - 0.5f
                                  : (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * hz * i / rate));
            audio.setSample (0, i, x);
            audio.setSample (1, i, x);
        }
    }

    GainEffect fx;
    fx.gainDb = option (args, "--gain", "0").getDoubleValue();
    fx.latencySamples = option (args, "--latency", "0").getIntValue();

    // The frame reads mix, output and bypass at the saturator's places.
    std::array<float, sat::param::count> values {};
    values[sat::param::mix] = option (args, "--mix", "100").getFloatValue();
    values[sat::param::out] = option (args, "--output", "0").getFloatValue();
    values[sat::param::bypass] = args.contains ("--bypass") ? 1.0f : 0.0f;

    // prepare() comes first, then update() with the values, which returns the latency printed
    // below, and only then process().
    fx.prepare (rate, block, audio.getNumChannels());
    const int latency = fx.update (values.data());

    const auto t0 = juce::Time::getHighResolutionTicks();
    for (int pos = 0; pos < audio.getNumSamples(); pos += block)
    {
        // The last block may be shorter: 480000 samples in blocks of 512 end with one of 256.
        const int n = juce::jmin (block, audio.getNumSamples() - pos);
        // The view points into `audio` and copies nothing, so process() replaces the input there
        // and the file written later holds the result.
        juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), audio.getNumChannels(), pos, n);
        fx.process (view, values.data(), {});
    }
    // Elapsed wall time, unlike a CPU time figure, so other load on the machine slows the result.
    const double elapsed = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - t0);

    juce::DynamicObject report;
    fx.telemetry (report);
    const double audioSeconds = audio.getNumSamples() / rate;
    std::cout << "samples " << audio.getNumSamples() << ", rate " << rate << " Hz, block " << block << "\n"
              << "latency " << latency << " samples\n"
              << "in peak " << (double) report.getProperty ("inPk") << ", out peak " << (double) report.getProperty ("outPk") << "\n"
              << "load (frame's own) " << (double) report.getProperty ("load") << "\n"
              << "time " << elapsed * 1000.0 << " ms for " << audioSeconds << " s of audio ("
              << (elapsed > 0.0 ? audioSeconds / elapsed : 0.0) << "x real time)\n";

    if (const auto out = option (args, "--out"); out.isNotEmpty())
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (out);
        // A FileOutputStream on an existing file continues at its end, so the old file has to go
        // first.
        file.deleteFile();
        juce::WavAudioFormat wav;
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        std::unique_ptr<juce::AudioFormatWriter> writer;
        if (stream->openedOk())
            writer.reset (wav.createWriterFor (stream.get(), rate, (unsigned) audio.getNumChannels(), 24, {}, 0));
        // A writer that was created owns the stream, so it is released here to avoid deleting it
        // twice. If none was created, the unique_ptr still frees it.
        if (writer != nullptr)
            stream.release(); // the writer owns it now
        // A null writer covers both a file that could not be opened and a format the WAV writer
        // refused.
        if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
        {
            std::cerr << "cannot write " << out << "\n";
            return 1;
        }
    }

    return 0;
}
