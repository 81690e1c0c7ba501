// sat_render: runs a WAV file, or a generated sine, sweep or noise, through
// the saturation engine at any sample rate and writes the result as a WAV
// file. Prints the latency and the engine's final report as JSON (its scope
// rings only with --scope); names the instruction set it runs on on standard
// error.
//
//   sat_render [--in file.wav | --signal sine|sweep|noise --seconds S --freq F --amp A]
//              [--rate R] [--channels 1|2] [--block N] [--bits 16|24|32] [--out out.wav] [--scope]
//              [--target straight|SSSE3|SSE4|AVX2|AVX3]
//              [drive=20 model=tube bias=0 tone=0 lowcut=20 highcut=20000 mix=100 out=0 auto=1 bypass=0]
//
// Values not given keep their defaults; each is held to its range, with a
// warning. --seconds lies above 0 and at most 3600, and at most 2^30 samples
// at the rate. --target pins the instruction set of the voices' kernels (for
// profiling; straight: the sample-by-sample path). A file at another rate
// than --rate is resampled first.
#include "QvFx/SimdTarget.h"
#include "dsp/ParameterList.h"
#include "dsp/SatEngine.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

namespace
{
// Takes one signal held whole in memory through the engine, block by block and in place, then
// prints the report and writes the file if one was named. parse() fills these options and checks
// them. readInput() or generate() then makes the audio and replaces a rate or channel count still
// at 0, so the engine can be prepared only after that. Helpers report trouble through fail(),
// whose false travels up to main: exit code 2 for arguments, 1 for reading or writing.
struct Options
{
    juce::String in, out, signal { "sine" };
    // A rate of 0 means not given: a file then keeps its own rate, and a generated signal gets
    // 48000.
    double seconds = 2.0, freq = 1000.0, amp = 0.5, rate = 0.0;
    // Zero channels likewise means not given: the file's count held to 1 or 2, or stereo for a
    // generated signal.
    int channels = 0, block = 512, bits = 24;
    bool scope = false;
    int target = -1;
    std::vector<qv::ParamSpec> specs = sat::paramSpecs();
    // Runs parallel to specs, one value per entry at the same index. It is empty until parse()
    // puts in the defaults.
    std::vector<float> values;
};

void usage()
{
    std::cerr << "usage: sat_render [--in file.wav | --signal sine|sweep|noise --seconds S --freq F --amp A]\n"
                 "                  [--rate R] [--channels 1|2] [--block N] [--bits 16|24|32] [--out out.wav] [--scope]\n"
                 "                  [--target straight|SSSE3|SSE4|AVX2|AVX3]\n"
                 "                  [name=value ...]   names:";
    // The names are read from the parameter table, so the help follows it when a parameter is
    // added.
    for (const auto& s : sat::paramSpecs())
        std::cerr << ' ' << s.id;
    std::cerr << "\n  --seconds: above 0, at most 3600 and at most 2^30 samples at the rate (default 48000)\n";
}

// The result is always false, which lets callers report and leave in one return statement.
bool fail (const juce::String& message)
{
    std::cerr << "sat_render: " << message << "\n";
    return false;
}

void warn (const juce::String& message)
{
    std::cerr << "sat_render: warning: " << message << "\n";
}

bool parseNumber (const juce::String& text, double& out)
{
    const auto t = text.trim();
    // The character check turns away words, units and spellings such as inf or nan before
    // conversion; the test for a finite result then covers numbers too large to hold.
    if (t.isEmpty() || ! t.containsOnly ("0123456789+-.eE"))
        return false;
    out = t.getDoubleValue();
    return std::isfinite (out);
}

bool setValue (Options& o, const juce::String& name, const juce::String& text)
{
    for (size_t i = 0; i < o.specs.size(); ++i)
    {
        const auto& spec = o.specs[i];
        if (spec.id != name)
            continue;

        double v = 0.0;
        // Choice labels are tried first and without regard to case, so model=tube becomes the
        // index of that label. Only then come on/off and true/false, and plain numbers last.
        const int label = spec.choices.indexOf (text.trim(), true);
        if (label >= 0)
            v = label;
        else if (text.equalsIgnoreCase ("on") || text.equalsIgnoreCase ("true"))
            v = 1.0;
        else if (text.equalsIgnoreCase ("off") || text.equalsIgnoreCase ("false"))
            v = 0.0;
        else if (! parseNumber (text, v))
            return fail ("bad value for " + name + ": " + text);

        // Held to the range in double before it is stored as float, so the engine is never handed
        // a value beyond the limits of the table.
        o.values[i] = (float) juce::jlimit ((double) spec.min, (double) spec.max, v);
        if ((double) o.values[i] != v)
            warn (name + "=" + text.trim() + " lies outside " + juce::String (spec.min) + ".." + juce::String (spec.max)
                  + "; running at " + juce::String (o.values[i]));
        return true;
    }
    return fail ("unknown value name: " + name);
}

bool parse (int argc, char** argv, Options& o)
{
    // The defaults go in before any argument is read, because setValue() writes by index into a
    // list that must already have its full length.
    for (const auto& s : o.specs)
        o.values.push_back (s.def);

    for (int i = 1; i < argc; ++i)
    {
        const juce::String a (argv[i]);
        // Takes the following argument and moves i past it, so the main loop does not read it
        // again as an option.
        auto next = [&] (juce::String& out) {
            if (i + 1 >= argc)
                return fail ("missing argument after " + a);
            out = argv[++i];
            return true;
        };
        // A missing argument and a bad number each print their own message once; either way the
        // result is false.
        auto nextNumber = [&] (double& out) {
            juce::String t;
            return next (t) && (parseNumber (t, out) || fail ("bad number after " + a + ": " + t));
        };
        // Holds whole-number options while they are parsed. The cast drops a fraction, so --block
        // 64.9 runs as 64, and the range checks below see the cut value.
        double n = 0.0;

        if (a == "--in") { if (! next (o.in)) return false; }
        else if (a == "--out") { if (! next (o.out)) return false; }
        else if (a == "--signal") { if (! next (o.signal)) return false; }
        else if (a == "--seconds") { if (! nextNumber (o.seconds)) return false; }
        else if (a == "--freq") { if (! nextNumber (o.freq)) return false; }
        else if (a == "--amp") { if (! nextNumber (o.amp)) return false; }
        else if (a == "--rate") { if (! nextNumber (o.rate)) return false; }
        else if (a == "--channels") { if (! nextNumber (n)) return false; o.channels = (int) n; }
        else if (a == "--block") { if (! nextNumber (n)) return false; o.block = (int) n; }
        else if (a == "--bits") { if (! nextNumber (n)) return false; o.bits = (int) n; }
        else if (a == "--scope") { o.scope = true; }
        else if (a == "--target")
        {
            juce::String t;
            if (! next (t))
                return false;
            for (int k = 0; k < qv::fx::simd::targetCount; ++k)
                if (t.equalsIgnoreCase (qv::fx::simd::name ((qv::fx::simd::Target) k)))
                    o.target = k;
            if (o.target < 0 || ! qv::fx::simd::supported ((qv::fx::simd::Target) o.target))
                return fail ("no instruction set " + t + " on this machine");
        }
        else if (a == "--help" || a == "-h") { usage(); return false; }
        else if (a.containsChar ('=') && ! a.startsWith ("-"))
        {
            // Split at the first equals sign. Only a dash at the very start rules an argument out,
            // so bias=-3 still gets here with its negative value.
            if (! setValue (o, a.upToFirstOccurrenceOf ("=", false, false).trim(),
                            a.fromFirstOccurrenceOf ("=", false, false)))
                return false;
        }
        else
        {
            usage();
            return fail ("unknown argument: " + a);
        }
    }

    // The checks wait until all arguments are read, since the limit on the length depends on a
    // rate that may come after --seconds.
    if (o.signal != "sine" && o.signal != "sweep" && o.signal != "noise")
        return fail ("unknown signal: " + o.signal);
    // The sample limit takes over from the hour only at high rates: at 48 kHz 2^30 samples last
    // over 22000 s, so 3600 holds, while at 768 kHz they last about 1398 s. It also keeps the
    // length within an int.
    const double longest = std::min (3600.0, (double) (1 << 30) / (o.rate != 0.0 ? o.rate : 48000.0));
    if (o.in.isEmpty() && ! (o.seconds > 0.0 && o.seconds <= longest))
        return fail ("--seconds must lie above 0 and at most " + juce::String (longest, 1) + " at this rate");
    if (o.rate != 0.0 && ! (o.rate >= 8000.0 && o.rate <= 768000.0))
        return fail ("--rate must lie in 8000..768000");
    if (o.channels != 0 && o.channels != 1 && o.channels != 2)
        return fail ("--channels must be 1 or 2");
    if (o.block < 1 || o.block > 65536)
        return fail ("--block must lie in 1..65536");
    if (o.bits != 16 && o.bits != 24 && o.bits != 32)
        return fail ("--bits must be 16, 24 or 32");
    if (! (o.freq > 0.0))
        return fail ("--freq must be above 0");
    return true;
}

// A relative path is taken from the working directory; an absolute one is used as it is.
juce::File fileFor (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

// The frames an uncompressed file really holds: its reader fills a file cut
// short with silence. Found from where the first frame ends.
juce::int64 framesPresent (juce::AudioFormatReader& reader)
{
    // Bytes for one sample of every channel: stereo at 24 bits takes 6.
    const auto frameBytes = (juce::int64) reader.numChannels * reader.bitsPerSample / 8;
    const bool pcm = reader.getFormatName() == "WAV file" || reader.getFormatName() == "AIFF file";
    if (! pcm || reader.input == nullptr || frameBytes <= 0 || reader.lengthInSamples <= 0)
        return reader.lengthInSamples;

    juce::AudioBuffer<float> first ((int) reader.numChannels, 1);
    // Reading one frame leaves the stream right behind it, so stepping back by a frame finds where
    // the audio data begins. With a 44-byte header and 6-byte frames the position is 50 and the
    // start 44.
    reader.read (&first, 0, 1, 0, true, true);
    const auto dataStart = reader.input->getPosition() - frameBytes;
    // A file of 6044 bytes then holds 1000 frames. The smaller figure is taken because chunks
    // after the audio also count towards the file's length and could make it look longer than
    // announced.
    return std::min (reader.lengthInSamples, (reader.input->getTotalLength() - dataStart) / frameBytes);
}

bool readInput (Options& o, juce::AudioBuffer<float>& audio)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto file = fileFor (o.in);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return fail ("cannot read " + file.getFullPathName());
    // Refused before the length is narrowed to int below, where a larger count might not fit.
    if (reader->lengthInSamples > (juce::int64) 1 << 30)
        return fail ("input too long");

    const int channels = o.channels != 0 ? o.channels : (int) juce::jlimit (1u, 2u, reader->numChannels);
    if ((int) reader->numChannels > channels)
        warn (file.getFileName() + " has " + juce::String (reader->numChannels) + " channels; only the first "
              + juce::String (channels) + " are used");
    if (const auto present = framesPresent (*reader); present < reader->lengthInSamples)
        warn (file.getFileName() + " holds " + juce::String (present) + " of the " + juce::String (reader->lengthInSamples)
              + " samples its header announces; the rest runs as silence");
    const int length = (int) reader->lengthInSamples;
    juce::AudioBuffer<float> file_ (channels, length);
    // A mono file feeds both channels when two are asked for.
    reader->read (&file_, 0, length, 0, true, channels > 1);

    const double fileRate = reader->sampleRate;
    // At an equal rate the samples are moved over untouched, without going through the
    // interpolator.
    if (o.rate == 0.0 || o.rate == fileRate)
    {
        o.rate = fileRate;
        audio = std::move (file_);
    }
    else
    {
        // Input samples used per output sample. From 96 kHz to 48 kHz it is 2, and 1001 samples
        // become 501, since the length is rounded up.
        const double ratio = fileRate / o.rate;
        const int outLength = (int) std::ceil (length / ratio);
        audio.setSize (channels, outLength);
        audio.clear();
        for (int c = 0; c < channels; ++c)
        {
            // The interpolator remembers past samples, so each channel needs a new one; sharing it
            // would carry the end of one channel into the next. The input length passed along
            // keeps it from reading past the end of the file's audio.
            juce::WindowedSincInterpolator resampler;
            resampler.process (ratio, file_.getReadPointer (c), audio.getWritePointer (c), outLength,
                               length, 0);
        }
    }
    // From here on the option holds the count really in use, which the engine and the printed
    // summary take from it.
    o.channels = channels;
    return true;
}

void generate (Options& o, juce::AudioBuffer<float>& audio)
{
    if (o.rate == 0.0)
        o.rate = 48000.0;
    if (o.channels == 0)
        o.channels = 2;

    const int length = (int) std::ceil (o.seconds * o.rate);
    audio.setSize (o.channels, length);
    // A fixed seed, so noise of the same length and channel count comes out the same on every run
    // and two renders can be compared.
    juce::Random random (20240917);
    const double twoPi = juce::MathConstants<double>::twoPi;
    const double f0 = 20.0, f1 = std::min (20000.0, 0.45 * o.rate);
    // The sweep's growth over its whole length as a natural logarithm: from 20 Hz to 20 kHz it is
    // ln 1000, about 6.91. The phase below is the integral of 20 * exp(k * t / seconds) Hz, so the
    // pitch passes 632 Hz at the halfway point and reaches f1 at the end.
    const double k = std::log (f1 / f0);

    for (int i = 0; i < length; ++i)
    {
        const double t = i / o.rate;
        // Sine and sweep depend on time alone and are equal in both channels; noise draws a new
        // number for each, so its channels differ.
        for (int c = 0; c < o.channels; ++c)
        {
            double x = 0.0;
            if (o.signal == "sine")
                x = std::sin (twoPi * o.freq * t);
            else if (o.signal == "sweep") // exponential, 20 Hz up to 20 kHz (or 0.45 of the rate)
                x = std::sin (twoPi * f0 * o.seconds / k * (std::exp (t / o.seconds * k) - 1.0));
            else
                x = 2.0 * random.nextDouble() - 1.0;
            audio.setSample (c, i, (float) (o.amp * x));
        }
    }
}

bool writeOutput (const Options& o, const juce::AudioBuffer<float>& audio)
{
    const auto file = fileFor (o.out);
    file.getParentDirectory().createDirectory();
    // JUCE's file stream opens an existing file at its end, so without this an old render would
    // stay in front of the new one.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
        return fail ("cannot write " + file.getFullPathName());

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), o.rate, (unsigned int) audio.getNumChannels(), o.bits, {}, 0));
    // The stream still belongs to the unique_ptr at this point, so a refused format frees it on
    // return. It may be released only once a writer exists, or it would be deleted twice.
    if (writer == nullptr)
        return fail ("cannot write a WAV file with these settings");
    stream.release(); // the writer owns it now

    // The writer goes out of scope on return, which completes and closes the file before main
    // reports it as written.
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples())
           || fail ("writing " + file.getFullPathName() + " failed");
}
} // namespace

int main (int argc, char** argv)
{
    Options o;
    if (! parse (argc, argv, o))
        return 2;

    juce::AudioBuffer<float> audio;
    if (o.in.isNotEmpty())
    {
        if (! readInput (o, audio))
            return 1;
    }
    else
    {
        generate (o, audio);
    }

    // Decaying tails are flushed to zero instead of dragging the engine through slow denormal
    // arithmetic.
    juce::ScopedNoDenormals noDenormals;
    std::optional<qv::fx::simd::ScopedTarget> pin;
    if (o.target >= 0)
        pin.emplace ((qv::fx::simd::Target) o.target);
    // Goes to standard error, which leaves standard output to the results. The pin is set first so
    // that it is in force here and for the engine below.
    std::cerr << qv::fx::simd::describeChoice() << "\n";
    sat::Engine engine;
    engine.prepare (o.rate, o.block, o.channels);
    // The latency is only printed. Nothing shifts the audio by it, and the output keeps the
    // input's length.
    const int latency = engine.update (o.values.data());

    const qv::HostInfo host;
    for (int start = 0; start < audio.getNumSamples(); start += o.block)
    {
        const int n = std::min (o.block, audio.getNumSamples() - start);
        // This buffer refers to a stretch of the full one, so the engine's output replaces the
        // input in place. The last block may be shorter: 96000 samples in blocks of 512 make 187
        // full ones and one of 256.
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, n);
        engine.process (block, o.values.data(), host);
    }

    juce::DynamicObject::Ptr report = new juce::DynamicObject();
    // Asked for after the last block, so the report shows the state at the end of the signal.
    engine.telemetry (*report);
    if (! o.scope)
        for (const auto* key : { "scopePos", "scopeIn", "scopeOut" })
            report->removeProperty (key);

    std::cout << "rate " << o.rate << " Hz, " << o.channels << " channel(s), "
              << audio.getNumSamples() << " samples in blocks of " << o.block << "\n";
    std::cout << "values";
    // Prints the values the engine ran with, after labels were turned into numbers and ranges
    // applied.
    for (size_t i = 0; i < o.specs.size(); ++i)
        std::cout << ' ' << o.specs[i].id << '=' << o.values[i];
    std::cout << "\nlatency " << latency << " samples\n";
    std::cout << "report " << juce::JSON::toString (juce::var (report.get()), true) << "\n";

    if (o.out.isNotEmpty())
    {
        if (! writeOutput (o, audio))
            return 1;
        std::cout << "wrote " << fileFor (o.out).getFullPathName() << "\n";
    }
    return 0;
}
