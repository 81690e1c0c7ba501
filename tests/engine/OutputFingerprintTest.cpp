// Bit-for-bit guards on the engine's and the voice's output. The arithmetic is
// fixed to the last rounding (a script twin of the engine must match it), so
// any reorganisation of the signal path has to leave these hashes unchanged.
// The straight path keeps the original hashes; each instruction set's vector
// path (which may fuse multiply and add, and reads exp, log, tanh, sin and cos
// from vector code) has hashes of its own, and stays within 1e-9 of the
// straight path on every signal here.
//
// The golden hashes depend on the compiler and the maths library: they were
// recorded with GCC 12 and glibc 2.36 on x86-64 (SSE2, ISO floating point: no
// FMA contraction, no fast-math; glibc picks its FMA code paths by CPU).
// Another compiler, libm or target may round tanh, exp, log, sin, cos, tan or
// pow differently; then record the hashes anew there from an unchanged tree.
#include "EngineProbe.h"
#include "SimdTargets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using qv::test::Noise;
using qv::test::Values;

namespace
{
// FNV-1a over the bit patterns of every sample.
struct Hash
{
    std::uint64_t h = 0xcbf29ce484222325ull;

    template <typename T>
    void add (T v)
    {
        unsigned char bytes[sizeof (T)];
        std::memcpy (bytes, &v, sizeof (T));
        for (unsigned char b : bytes)
        {
            h ^= b;
            h *= 0x100000001b3ull;
        }
    }
};

// Hashes the wet chunk in doubles as the engine leaves it, before the frame
// mixes it and converts it to floats.
// Also notes what the run went through, so the test can show that its
// schedule reaches every path it is meant to guard.
class HashingEngine : public sat::Engine
{
public:
    Hash wet;
    std::vector<double> wetSamples;
    bool sounded[5][3] {}; // flavour and level of a sounding voice
    int fadingChunks = 0;
    int cutChunks = 0;
    int resets = 0;

protected:
    void reset() override
    {
        sat::Engine::reset();
        ++resets;
    }

    void run (double* left, double* right, int n) override
    {
        sat::Engine::run (left, right, n);
        for (int i = 0; i < n; ++i)
        {
            wet.add (left[i]);
            wet.add (right[i]);
            wetSamples.push_back (left[i]);
            wetSamples.push_back (right[i]);
        }
        const Shaper& v = channels[0].shapers[active];
        sounded[v.model][v.level] = true;
        fadingChunks += fading ? 1 : 0;
        cutChunks += lowCutWeight > 0.0 && highCutWeight > 0.0 ? 1 : 0;
    }

    using Shaper = sat::Shaper;

public:
    void resetNow() { reset(); }
};

struct Segment
{
    Values values;
    int blocks;
    bool resetFirst = false; // as the frame's guard does
};

// Every flavour at levels 0, 1 and 2 (by drive), glides of drive, bias, tone
// and both cuts, cuts fading in and out, flavour and level changes with their
// crossfades (one during another), auto gain off, mix, output and bypass.
std::vector<Segment> schedule()
{
    std::vector<Segment> s;
    for (int m = 0; m < 5; ++m)
    {
        const float between = m == sat::Iron ? 18.0f : (float) sat::levelThresholds[m][0] + 1.0f;
        for (float d : { 0.0f, between, 36.0f })
            s.push_back ({ Values().model ((float) m).drive (d), 6 });
    }

    s.push_back ({ Values().model (0).drive (10).bias (60), 5 });
    s.push_back ({ Values().model (1).drive (29).bias (-70).tone (100), 3 });
    s.push_back ({ Values().model (3).drive (24).tone (-100).lowcut (400).highcut (3000), 6 });
    s.push_back ({ Values().model (3).drive (27).lowcut (800).highcut (1500).bias (30), 4 });
    s.push_back ({ Values().model (4).drive (31).lowcut (20).highcut (20000), 5 });
    s.push_back ({ Values().model (2).drive (12).bias (80).autoGain (0), 4 });
    s.push_back ({ Values().model (0).drive (23).mix (40).out (-6), 1 });
    s.push_back ({ Values().model (1).drive (15).mix (40).out (-6), 1 }); // changes during the crossfade
    s.push_back ({ Values().model (4).drive (5).bypass (1), 5 });
    s.push_back ({ Values().model (0).drive (36).bias (-100).out (24), 2 });
    s.push_back ({ Values().model (0).drive (36).bias (-100).out (24), 3, true }); // during a crossfade
    s.push_back ({ Values().model (3).drive (2).tone (50), 4 });
    return s;
}

// Block lengths cycle through odd sizes, shorter and longer than a chunk.
constexpr int blockLengths[] = { 1, 37, 128, 129, 250, 511, 77, 300 };
constexpr int maxBlock = 511;

struct Fingerprint
{
    std::vector<double> wetSamples;
    std::uint64_t wet = 0;
    std::uint64_t out = 0;
    int levelsSounded = 0; // flavour-level pairs that sounded
    int fadingChunks = 0;
    int cutChunks = 0;
    int resets = 0;
};

Fingerprint engineFingerprint (double rate, int numChannels)
{
    auto engine = std::make_unique<HashingEngine>();
    engine->prepare (rate, maxBlock, numChannels);

    Hash out;
    Noise noise;
    int block = 0;
    int step = 0;
    for (const auto& seg : schedule())
    {
        engine->update (seg.values.data());
        if (seg.resetFirst)
            engine->resetNow();
        for (int b = 0; b < seg.blocks; ++b)
        {
            const int n = blockLengths[block++ % std::size (blockLengths)];
            juce::AudioBuffer<float> buffer (numChannels, n);
            // Quiet, loud and silent stretches in turn.
            noise.amp = (step % 5 == 4) ? 0.0f : (step % 3 == 0 ? 0.02f : 1.5f);
            ++step;
            qv::test::fill (buffer, noise, false);
            engine->process (buffer, seg.values.data(), {});
            for (int c = 0; c < numChannels; ++c)
                for (int i = 0; i < n; ++i)
                    out.add (buffer.getSample (c, i));
        }
    }
    int levels = 0;
    for (const auto& m : engine->sounded)
        for (bool l : m)
            levels += l ? 1 : 0;
    return { std::move (engine->wetSamples), engine->wet.h, out.h, levels, engine->fadingChunks, engine->cutChunks,
             engine->resets };
}

// One voice per flavour and level, with the working point and drive moving.
std::uint64_t voiceFingerprint (double rate)
{
    const int rateClass = rate < 70000.0 ? 0 : (rate < 140000.0 ? 1 : 2);
    const int baseDelay = (int) std::ceil (sat::levelDelay[2 - rateClass]);
    const auto& diode = sat::diodeTable();

    Hash hash;
    Noise noise;
    noise.amp = 1.0f;
    auto voice = std::make_unique<sat::Shaper>();
    for (int m = 0; m < 5; ++m)
        for (int level = 0; level <= 2 - rateClass; ++level)
        {
            voice->prepare (m, level, baseDelay, rate, 0.3, diode);
            sat::ShapeParams p;
            p.diode = &diode;
            p.ironCoeff = 1.0 - std::exp (-6.283185307179586 * 140.0 / (4.0 * rate));
            for (int i = 0; i < 700; ++i)
            {
                p.drive = 1.0 + 0.02 * i;
                p.bias = 0.3 - 0.001 * i;
                p.curveAtBias = sat::rawCurve (m, p.bias);
                p.slopeAtBias = (sat::rawCurve (m, p.bias + 1e-4) - sat::rawCurve (m, p.bias - 1e-4)) / 2e-4;
                hash.add (voice->process (noise.next(), p));
            }
        }
    return hash.h;
}

const double rates[] = { 44100.0, 48000.0, 96000.0, 192000.0 };

std::string hex (std::uint64_t h)
{
    char text[24];
    std::snprintf (text, sizeof (text), "0x%016llxull", (unsigned long long) h);
    return text;
}
} // namespace

//==============================================================================
struct Golden { double rate; int channels; std::uint64_t wet, out; };
struct TargetGolden { qv::fx::simd::Target target; Golden golden[8]; };

using qv::fx::simd::Target;

// Recorded with GCC 12 and glibc 2.36 on an AMD EPYC (AVX-512).
const TargetGolden goldens[] = {
    { Target::straight, {
        { 44100.0, 1, 0xf7d934d4d23c72bdull, 0x964d4f3018893941ull },
        { 44100.0, 2, 0x8f97198f6342b0e8ull, 0xc99ae0e5a7e8026aull },
        { 48000.0, 1, 0xd25af947dd0170f9ull, 0xb24882b8bb09d6eaull },
        { 48000.0, 2, 0x44cdcc4045d6bfbaull, 0xd944ec651a79550cull },
        { 96000.0, 1, 0xabc43708055433c5ull, 0x58d29d77043c99c5ull },
        { 96000.0, 2, 0xbefcbac22d1d177cull, 0x0b64551f405b6572ull },
        { 192000.0, 1, 0xd7d969b5d84fe4f1ull, 0xfbebeedfd350520eull },
        { 192000.0, 2, 0xbdbe6de58d5a6e4eull, 0x5022ecc996c805f9ull } } },
    { Target::ssse3, {
        { 44100.0, 1, 0xaedc8030bce28f89ull, 0x964d4f3018893941ull },
        { 44100.0, 2, 0xb33d7bac1291cc80ull, 0x69abc4870b36a0e7ull },
        { 48000.0, 1, 0x04c234f7d9d7376dull, 0xb24882b8bb09d6eaull },
        { 48000.0, 2, 0x72a744b8c9de97e0ull, 0xd944ec651a79550cull },
        { 96000.0, 1, 0x20b0f2b801c82ed9ull, 0x58d29d77043c99c5ull },
        { 96000.0, 2, 0xfc97e38c04579584ull, 0x2cf0893023916f21ull },
        { 192000.0, 1, 0x853e5c8342b7f499ull, 0xfbebeedfd350520eull },
        { 192000.0, 2, 0x446c803f7e4ba3f9ull, 0x137af4fd331b23aeull } } },
    { Target::sse4, {
        { 44100.0, 1, 0xaedc8030bce28f89ull, 0x964d4f3018893941ull },
        { 44100.0, 2, 0xb33d7bac1291cc80ull, 0x69abc4870b36a0e7ull },
        { 48000.0, 1, 0x04c234f7d9d7376dull, 0xb24882b8bb09d6eaull },
        { 48000.0, 2, 0x72a744b8c9de97e0ull, 0xd944ec651a79550cull },
        { 96000.0, 1, 0x20b0f2b801c82ed9ull, 0x58d29d77043c99c5ull },
        { 96000.0, 2, 0xfc97e38c04579584ull, 0x2cf0893023916f21ull },
        { 192000.0, 1, 0x853e5c8342b7f499ull, 0xfbebeedfd350520eull },
        { 192000.0, 2, 0x446c803f7e4ba3f9ull, 0x137af4fd331b23aeull } } },
    { Target::avx2, {
        { 44100.0, 1, 0xfe236264b3bae22dull, 0xe31f53a73b016354ull },
        { 44100.0, 2, 0x9e4de674b4329f5bull, 0x54f6eec4218395eaull },
        { 48000.0, 1, 0xd349a3ff6566cd95ull, 0x695eeb19802aebdeull },
        { 48000.0, 2, 0xbf8264b9063860faull, 0x057f828e062f1425ull },
        { 96000.0, 1, 0x5f943d589d87e839ull, 0xf56f507316acd8bdull },
        { 96000.0, 2, 0x1a20e78fcf3b8263ull, 0x48125577a39aeb6full },
        { 192000.0, 1, 0x9c7406b89ef8c565ull, 0x53d11503a7bb74beull },
        { 192000.0, 2, 0x07bd89f56cf4c203ull, 0x6e75563adfc6c52eull } } },
    { Target::avx3, {
        { 44100.0, 1, 0xfe236264b3bae22dull, 0xe31f53a73b016354ull },
        { 44100.0, 2, 0x9e4de674b4329f5bull, 0x54f6eec4218395eaull },
        { 48000.0, 1, 0xd349a3ff6566cd95ull, 0x695eeb19802aebdeull },
        { 48000.0, 2, 0xbf8264b9063860faull, 0x057f828e062f1425ull },
        { 96000.0, 1, 0x5f943d589d87e839ull, 0xf56f507316acd8bdull },
        { 96000.0, 2, 0x1a20e78fcf3b8263ull, 0x48125577a39aeb6full },
        { 192000.0, 1, 0x9c7406b89ef8c565ull, 0x53d11503a7bb74beull },
        { 192000.0, 2, 0x07bd89f56cf4c203ull, 0x6e75563adfc6c52eull } } },
};

const double engineRates[] = { 44100.0, 48000.0, 96000.0, 192000.0 };

TEST (OutputFingerprint, OutputIsUnchangedBitForBit)
{
    for (auto target : qv::test::targetsToTest())
    {
        const qv::fx::simd::ScopedTarget pin (target);
        const TargetGolden* recorded = nullptr;
        for (const auto& g : goldens)
            if (g.target == target)
                recorded = &g;
        if (recorded == nullptr)
            std::printf ("%s: no hashes recorded for this instruction set\n", qv::fx::simd::name (target));

        for (double rate : engineRates)
            for (int channels : { 1, 2 })
            {
                SCOPED_TRACE (testing::Message() << qv::fx::simd::name (target) << ", " << rate << " Hz, " << channels
                                                 << " channel(s)");
                const Fingerprint f = engineFingerprint (rate, channels);
                bool matched = false;
                if (recorded != nullptr)
                    for (const auto& g : recorded->golden)
                        if (g.rate == rate && g.channels == channels)
                        {
                            matched = f.wet == g.wet && f.out == g.out;
                            EXPECT_TRUE (matched) << "now " << hex (f.wet) << ", " << hex (f.out);
                        }
                if (! matched) // the line to record
                    std::printf ("        { %.1f, %d, %s, %s },\n", rate, channels, hex (f.wet).c_str(), hex (f.out).c_str());

                // Iron stays at 4x; the rate class takes levels away.
                const int rateClass = rate < 70000.0 ? 0 : (rate < 140000.0 ? 1 : 2);
                EXPECT_EQ (f.levelsSounded, 1 + 4 * (3 - rateClass));
                EXPECT_GT (f.fadingChunks, 20);
                EXPECT_GT (f.cutChunks, 10);
                EXPECT_EQ (f.resets, 3); // prepare, the first chunk's latency switch, the one above
            }
    }
}

// The largest difference between two runs' wet samples.
double largestDifference (const std::vector<double>& a, const std::vector<double>& b)
{
    EXPECT_EQ (a.size(), b.size());
    double worst = 0.0;
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        worst = std::max (worst, std::abs (a[i] - b[i]));
    return worst;
}

// The vector paths against the straight one: the fingerprint schedule (every
// flavour, level, glide, crossfade, reset and odd block length, four rates,
// mono and stereo), and a second of full-scale noise through every flavour
// at 36 dB, and of noise up to the frame's input limit of 64, where the
// curves' arguments reach thousands (the vector sine and cosine hold up to
// 39000).
TEST (OutputFingerprint, VectorPathsMatchTheStraightPath)
{
    auto noiseAt36 = [] (int model, float amp = 1.0f)
    {
        auto engine = std::make_unique<HashingEngine>();
        engine->prepare (48000.0, 512, 2);
        const Values values = Values().model ((float) model).drive (36.0f);
        Noise noise;
        noise.amp = amp;
        juce::AudioBuffer<float> buffer (2, 512);
        for (int b = 0; b < 94; ++b)
        {
            qv::test::fill (buffer, noise, false);
            engine->process (buffer, values.data(), {});
        }
        return std::move (engine->wetSamples);
    };

    std::vector<std::vector<double>> straight;
    {
        const qv::fx::simd::ScopedTarget pin (Target::straight);
        for (double rate : engineRates)
            for (int channels : { 1, 2 })
                straight.push_back (engineFingerprint (rate, channels).wetSamples);
        for (int m = 0; m < 5; ++m)
            straight.push_back (noiseAt36 (m));
        for (int m = 0; m < 5; ++m)
            straight.push_back (noiseAt36 (m, 64.0f));
    }

    for (auto target : qv::test::targetsToTest())
    {
        if (target == Target::straight)
            continue;
        const qv::fx::simd::ScopedTarget pin (target);
        double schedule = 0.0, noise = 0.0;
        size_t k = 0;
        for (double rate : engineRates)
            for (int channels : { 1, 2 })
                schedule = std::max (schedule, largestDifference (engineFingerprint (rate, channels).wetSamples, straight[k++]));
        for (int m = 0; m < 5; ++m)
            noise = std::max (noise, largestDifference (noiseAt36 (m), straight[k++]));
        double limit = 0.0;
        for (int m = 0; m < 5; ++m)
            limit = std::max (limit, largestDifference (noiseAt36 (m, 64.0f), straight[k++]));
        std::printf ("%-6s largest difference from the straight path: %.3g (schedule), %.3g (noise at 36 dB), "
                     "%.3g (at the input limit)\n", qv::fx::simd::name (target), schedule, noise, limit);
        EXPECT_LE (schedule, 1e-9) << qv::fx::simd::name (target);
        EXPECT_LE (noise, 1e-9) << qv::fx::simd::name (target);
        EXPECT_LE (limit, 1e-9) << qv::fx::simd::name (target);
    }
}

TEST (OutputFingerprint, VoiceOutputIsUnchangedBitForBit)
{
    const std::uint64_t golden[] = { 0xd28fd5b5d105585eull, 0x069612d6198bc710ull, 0x5c6c6395b9ad2b57ull, 0x5e4bfbd4572dda2bull };

    for (size_t r = 0; r < std::size (rates); ++r)
    {
        SCOPED_TRACE (rates[r]);
        const std::uint64_t h = voiceFingerprint (rates[r]);
        EXPECT_TRUE (h == golden[r]) << "now " << hex (h);
    }
}
