// sat_twin: runs raw stereo audio through the native saturation engine with
// values that change at given samples, so that the browser preview's script
// twin can be compared with it sample for sample.
//
//   sat_twin --rate R --in in.f32 --out out.f32 [--block N] [name=value ...] [--at S name=value ...]...
//
// in.f32 and out.f32 hold interleaved stereo 32-bit floats (little-endian, as
// the machine stores them). Values before the first --at hold from sample 0;
// each --at S changes the named values from sample S on, the others keep
// theirs. Blocks are N samples long (128 by default) and are cut at every
// change, so a change always meets the start of a block. Values are held to
// their ranges; model takes a flavour name or its index.
#include "dsp/ParameterList.h"
#include "dsp/SatEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

namespace
{
struct Change
{
    long long at = 0;
    std::vector<std::pair<int, float>> values; // index into the full list, value
};

struct Options
{
    juce::String in, out;
    double rate = 48000.0;
    int block = 128;
    std::vector<Change> changes { Change {} };
};

int fail (const juce::String& message)
{
    std::cerr << "sat_twin: " << message << "\n";
    return 2;
}

bool parseValue (const std::vector<qv::ParamSpec>& specs, const juce::String& arg, Change& change)
{
    const auto name = arg.upToFirstOccurrenceOf ("=", false, false).trim();
    const auto text = arg.fromFirstOccurrenceOf ("=", false, false).trim();
    for (size_t i = 0; i < specs.size(); ++i)
    {
        if (specs[i].id != name)
            continue;
        double v = 0.0;
        const int label = specs[i].choices.indexOf (text, true);
        if (label >= 0)
            v = label;
        else if (text.isNotEmpty() && text.containsOnly ("0123456789+-.eE"))
            v = text.getDoubleValue();
        else
            return false;
        change.values.push_back ({ (int) i, (float) juce::jlimit ((double) specs[i].min, (double) specs[i].max, v) });
        return true;
    }
    return false;
}

bool readFloats (const juce::String& path, std::vector<float>& data)
{
    std::ifstream f (path.toStdString(), std::ios::binary);
    if (! f)
        return false;
    const std::vector<char> bytes ((std::istreambuf_iterator<char> (f)), std::istreambuf_iterator<char>());
    data.resize (bytes.size() / sizeof (float));
    std::copy_n (bytes.data(), data.size() * sizeof (float), reinterpret_cast<char*> (data.data()));
    return true;
}

bool writeFloats (const juce::String& path, const std::vector<float>& data)
{
    std::ofstream f (path.toStdString(), std::ios::binary);
    f.write (reinterpret_cast<const char*> (data.data()), (std::streamsize) (data.size() * sizeof (float)));
    return (bool) f;
}
} // namespace

int main (int argc, char** argv)
{
    const auto specs = sat::paramSpecs();
    Options o;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String a (argv[i]);
        const bool hasNext = i + 1 < argc;
        if (a == "--in" && hasNext)
            o.in = argv[++i];
        else if (a == "--out" && hasNext)
            o.out = argv[++i];
        else if (a == "--rate" && hasNext)
            o.rate = juce::String (argv[++i]).getDoubleValue();
        else if (a == "--block" && hasNext)
            o.block = juce::String (argv[++i]).getIntValue();
        else if (a == "--at" && hasNext)
        {
            Change c;
            c.at = juce::String (argv[++i]).getLargeIntValue();
            if (c.at < o.changes.back().at)
                return fail ("changes must come in time order");
            o.changes.push_back (c);
        }
        else if (a.containsChar ('=') && ! a.startsWith ("-"))
        {
            if (! parseValue (specs, a, o.changes.back()))
                return fail ("bad value: " + a);
        }
        else
            return fail ("unknown argument: " + a);
    }
    if (o.in.isEmpty() || o.out.isEmpty())
        return fail ("--in and --out are needed");
    if (! (o.rate >= 8000.0 && o.rate <= 768000.0) || o.block < 1 || o.block > 65536)
        return fail ("bad --rate or --block");

    std::vector<float> frames;
    if (! readFloats (o.in, frames))
        return fail ("cannot read " + o.in);
    const long long length = (long long) frames.size() / 2;

    std::vector<float> values;
    for (const auto& s : specs)
        values.push_back (s.def);

    juce::AudioBuffer<float> audio (2, (int) length);
    for (long long s = 0; s < length; ++s)
        for (int c = 0; c < 2; ++c)
            audio.setSample (c, (int) s, frames[(size_t) (2 * s + c)]);

    juce::ScopedNoDenormals noDenormals;
    sat::Engine engine;
    engine.prepare (o.rate, o.block, 2);

    const qv::HostInfo host;
    size_t next = 0;
    for (long long start = 0; start < length;)
    {
        while (next < o.changes.size() && o.changes[next].at <= start)
        {
            for (const auto& [index, v] : o.changes[next].values)
                values[(size_t) index] = v;
            ++next;
        }
        long long end = std::min (length, start + o.block);
        if (next < o.changes.size())
            end = std::min (end, o.changes[next].at);
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 2, (int) start, (int) (end - start));
        engine.process (block, values.data(), host);
        start = end;
    }

    for (long long s = 0; s < length; ++s)
        for (int c = 0; c < 2; ++c)
            frames[(size_t) (2 * s + c)] = audio.getSample (c, (int) s);
    if (! writeFloats (o.out, frames))
        return fail ("cannot write " + o.out);
    std::cout << "latency " << engine.latency() << " samples, " << length << " frames\n";
    return 0;
}
