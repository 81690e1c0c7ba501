/*
 * Runs a probe engine on known signals and compares what its telemetry call writes into a
 * juce::DynamicObject. Audio goes in through run or process; a chunk that ends publishes a picture
 * into e.snapshot and sets snapshotNew, and the next report adds that picture to the frame's keys.
 * Both sides share the snapshot under the snapshotLock word, so two tests hold that lock from a
 * helper thread to see which side waits. A report uses the picture up, so the order of run and
 * reportOf calls decides what each test sees.
 */
#include "EngineProbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using qv::test::EngineProbe;
using qv::test::Noise;
using qv::test::Silence;
using qv::test::Sine;
using qv::test::Values;

namespace
{
// Keeps the order in which the properties were first set, so comparing the result with a list
// checks the order of the keys as well as their names.
juce::StringArray keysOf (const juce::DynamicObject& o)
{
    juce::StringArray keys;
    for (const auto& p : o.getProperties())
        keys.add (p.name.toString());
    return keys;
}

// Starts from an empty object, so the keys found are exactly those this one call wrote. The call
// also takes a waiting picture: a second report straight after it has the frame's keys alone.
juce::DynamicObject::Ptr reportOf (qv::Engine& e)
{
    juce::DynamicObject::Ptr r = new juce::DynamicObject();
    e.telemetry (*r);
    return r;
}

// The lock word taken from another thread, the way the report takes it.
void takeLock (std::atomic<int>& lock)
{
    int expected = 0;
    while (! lock.compare_exchange_strong (expected, 1))
    {
        // A failed exchange stores the value it found, here 1, in expected. Without this reset the
        // next try would exchange 1 for 1 and succeed while the other side still holds the lock.
        expected = 0;
        std::this_thread::yield();
    }
}

const juce::StringArray frameKeys { "type", "inPk", "outPk", "latency", "load", "overruns", "sr", "live", "span" };
} // namespace

TEST (EngineReport, NewPictureAddsFiveKeysOnce)
{
    EngineProbe e;
    EXPECT_EQ (keysOf (*reportOf (e)), frameKeys); // before any prepare

    e.prepare (48000, 512, 2);
    // 128 samples fill one whole chunk, so this run ends a chunk and leaves a picture to report.
    juce::AudioBuffer<float> buffer (2, 128);
    Noise noise;
    qv::test::run (e, buffer, Values(), noise);

    auto first = reportOf (e);
    juce::StringArray all (frameKeys);
    all.addArray ({ "heat", "autoGain", "scopePos", "scopeIn", "scopeOut" });
    EXPECT_EQ (keysOf (*first), all);
    EXPECT_EQ (first->getProperty ("scopeIn").size(), 256);
    EXPECT_EQ (first->getProperty ("scopeOut").size(), 256);

    // No chunk in between: the frame's keys only.
    EXPECT_EQ (keysOf (*reportOf (e)), frameKeys);

    // An existing object keeps one entry per key.
    qv::test::run (e, buffer, Values(), noise);
    // Writes into the object that already holds the picture keys, so a key added twice or moved
    // would change the list.
    e.telemetry (*first);
    EXPECT_EQ (keysOf (*first), all);
}

// 128 + 128 + 44 samples: the rings hold samples 44..299 with the oldest at 44;
// the dry side is the input 85 samples late.
TEST (EngineReport, ScopeRingsHoldTheLastChunks)
{
    EngineProbe e;
    e.prepare (48000, 512, 2);
    juce::AudioBuffer<float> buffer (2, 300);
    std::vector<float> input (300);
    for (int i = 0; i < 300; ++i)
    {
        // The ramp starts at 0.001 and is never 0, so a zero in the dry ring can come from the
        // delay alone.
        input[(size_t) i] = 0.001f * (float) (i + 1);
        buffer.setSample (0, i, input[(size_t) i]);
        // The right channel is the negative of the left, so a ring filled from the wrong side
        // shows up as a flipped sign.
        buffer.setSample (1, i, -input[(size_t) i]);
    }
    e.process (buffer, Values().drive (0).data(), {});

    auto r = reportOf (e);
    // 300 samples were written into rings of 256, so the next slot to write is 300 - 256 = 44,
    // which is also the oldest sample.
    EXPECT_EQ (r->getProperty ("scopePos"), juce::var (44));
    EXPECT_TRUE (r->getProperty ("scopePos").isInt());
    const auto* in = r->getProperty ("scopeIn").getArray();
    const auto* out = r->getProperty ("scopeOut").getArray();
    ASSERT_NE (in, nullptr);
    ASSERT_NE (out, nullptr);

    for (int t = 44; t < 300; ++t)
    {
        // Sample 255 sits in slot 255, sample 256 wraps to slot 0 and sample 299 ends in slot 43.
        const int p = t % 256;
        // Samples 44 to 84 come before the delayed input arrives and read 0; sample 85 is input 0,
        // and sample 299 is input 214.
        const double dry = t >= 85 ? (double) input[(size_t) (t - 85)] : 0.0;
        EXPECT_EQ ((double) (*in)[p], dry) << "sample " << t;
        // Before the frame's mix the wet left channel is what leaves at full mix.
        EXPECT_NEAR ((double) (*out)[p], buffer.getSample (0, t), 1e-6) << "sample " << t;
    }
}

TEST (EngineReport, HeatAndAutoGainCarryFloatPrecision)
{
    EngineProbe e;
    e.prepare (48000, 512, 2);
    juce::AudioBuffer<float> buffer (2, 128);

    Silence silence;
    qv::test::run (e, buffer, Values(), silence);
    auto quiet = reportOf (e);
    EXPECT_TRUE (quiet->getProperty ("autoGain").isDouble());
    // Silence must leave the gain at exactly 1, so this is an exact comparison.
    EXPECT_EQ ((double) quiet->getProperty ("autoGain"), 1.0);
    EXPECT_EQ ((double) quiet->getProperty ("heat"), 0.0);

    Sine sine { 100, 0.9, 48000 };
    qv::test::run (e, buffer, Values().drive (30), sine, 40);
    auto hot = reportOf (e);
    EXPECT_TRUE (hot->getProperty ("heat").isDouble());
    EXPECT_GT (e.heat, 10.0);
    // The picture carries floats while the engine's own value is compared as a double, so the
    // expected value is rounded through float first. Without that the last digits would differ.
    EXPECT_EQ ((double) hot->getProperty ("heat"), (double) (float) e.heat);
    EXPECT_EQ ((double) hot->getProperty ("autoGain"), (double) (float) e.autoGain);
}

TEST (EngineReport, ScopeArrayKeepsStorageOrderAsDoubles)
{
    float values[256];
    for (int i = 0; i < 256; ++i)
        values[i] = 0.1f * (float) i - 3.0f;
    values[1] = 0.1f;
    const auto v = sat::scopeArray (values);
    ASSERT_TRUE (v.isArray());
    ASSERT_EQ (v.size(), 256);
    for (int i = 0; i < 256; ++i)
    {
        ASSERT_TRUE (v[i].isDouble());
        EXPECT_EQ ((double) v[i], (double) values[i]);
    }
    // This is the float nearest to 0.1 widened to double. An array built from shortened text would
    // give 0.1 and fail.
    EXPECT_EQ ((double) v[1], 0.10000000149011612);
}

//==============================================================================
// While the report side holds the lock, a chunk that ends publishes nothing,
// leaves the flag as it was, and process returns without waiting.
TEST (EngineReport, AudioThreadNeverWaitsForTheLock)
{
    for (const bool pending : { false, true })
    {
        SCOPED_TRACE (pending ? "a picture is waiting" : "no picture waiting");
        EngineProbe e;
        e.prepare (48000, 512, 2);
        juce::AudioBuffer<float> buffer (2, 128);
        Noise noise;
        qv::test::run (e, buffer, Values(), noise);
        // Taking a report uses up the picture, which gives the case where the flag is down before
        // the lock is held.
        if (! pending)
            reportOf (e);

        std::promise<void> held, processed;
        std::atomic<bool> flagSeen { false };
        std::atomic<float> posSeen { -1.0f };
        std::thread holder ([&] {
            takeLock (e.snapshotLock);
            held.set_value();
            // Keeps the lock until the audio side has returned or timed out, then reads the flag
            // and the position while still holding it, so no other thread can be writing them.
            processed.get_future().wait();
            flagSeen = e.snapshotNew;
            posSeen = e.snapshot.pos;
            e.snapshotLock.exchange (0);
        });
        // The audio thread must not start before the lock is really held, or its chunk could
        // publish.
        held.get_future().wait();

        auto audio = std::async (std::launch::async, [&] {
            juce::AudioBuffer<float> b (2, 44);
            qv::test::run (e, b, Values(), noise);
        });
        // The time limit turns a process call that waits for the lock into a failed check. Setting
        // processed afterwards frees the holder in either case, so the joins below can finish.
        const bool returned = audio.wait_for (std::chrono::seconds (10)) == std::future_status::ready;
        EXPECT_TRUE (returned);
        processed.set_value();
        holder.join();
        audio.wait();

        EXPECT_EQ (flagSeen.load(), pending);
        if (pending)
            EXPECT_EQ (posSeen.load(), 128.0f); // the earlier picture, not the blocked chunk's

        auto r = reportOf (e);
        if (pending)
            EXPECT_EQ (r->getProperty ("scopePos"), juce::var (128));
        else
            EXPECT_EQ (keysOf (*r), frameKeys);

        // With the lock free again the next chunk publishes.
        qv::test::run (e, buffer, Values(), noise);
        // The blocked chunk published nothing but still moved the rings on: 128 + 44 + 128 = 300,
        // which wraps to 44.
        EXPECT_EQ (reportOf (e)->getProperty ("scopePos"), juce::var ((128 + 44 + 128) % 256));
    }
}

TEST (EngineReport, ReportWaitsUntilTheAudioSideLetsGo)
{
    EngineProbe e;
    e.prepare (48000, 512, 2);
    juce::AudioBuffer<float> buffer (2, 128);
    Noise noise;
    qv::test::run (e, buffer, Values(), noise);

    std::promise<void> held;
    std::thread holder ([&] {
        takeLock (e.snapshotLock);
        held.set_value();
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        e.snapshotLock.exchange (0);
    });
    held.get_future().wait();
    auto r = reportOf (e); // spins, then yields, until the holder lets go
    holder.join();
    EXPECT_EQ (r->getProperty ("scopePos"), juce::var (128));
    // The report must give the lock back, or no later chunk could publish.
    EXPECT_EQ (e.snapshotLock.load(), 0);
}

// The report runs on the message thread while audio is processed; this is the
// case the ThreadSanitizer build checks.
TEST (EngineReport, TelemetryWhileProcessing)
{
    EngineProbe e;
    e.prepare (48000, 512, 2);
    juce::AudioBuffer<float> buffer (2, 256);
    Noise noise;
    qv::test::run (e, buffer, Values(), noise);

    std::atomic<bool> done { false };
    std::thread audio ([&] {
        Noise n;
        juce::AudioBuffer<float> b (2, 256);
        // Drive runs through 0 to 36 and the model steps from 0 to 4, once in 30 blocks, so
        // reports also meet the engine while its settings change.
        for (int k = 0; k < 150; ++k)
            qv::test::run (e, b, Values().drive ((float) (k % 37)).model ((float) (k / 30)), n);
        done = true;
    });

    int reports = 0, pictures = 0;
    while (! done.load())
    {
        auto r = reportOf (e);
        ++reports;
        if (r->hasProperty ("scopeIn"))
        {
            ++pictures;
            EXPECT_EQ (r->getProperty ("scopeIn").size(), 256);
            EXPECT_EQ (r->getProperty ("scopeOut").size(), 256);
            const int pos = r->getProperty ("scopePos");
            EXPECT_TRUE (pos >= 0 && pos < 256);
            EXPECT_GE ((double) r->getProperty ("heat"), 0.0);
        }
        EXPECT_EQ ((int) r->getProperty ("latency"), 85);
    }
    audio.join();
    // Collects a picture published after the loop's last report, so the count does not depend on
    // how the threads were timed.
    pictures += reportOf (e)->hasProperty ("scopeIn") ? 1 : 0;
    EXPECT_GT (reports, 0);
    EXPECT_GT (pictures, 0);
}
