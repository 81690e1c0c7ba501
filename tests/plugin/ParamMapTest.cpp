// The generic map from a short value list onto a full one, and the adapter
// engine that applies it before every operation that takes values.
#include "AllocCounter.h"
#include "FakeEngine.h"
#include "QvShell/VeskEngine.h"

#include <gtest/gtest.h>

using qv::ParamMap;
using qv::VeskEngine;
using qv::test::FakeEngine;

namespace
{
ParamMap threeOntoSix()
{
    ParamMap m;
    m.defaults = { 1, 2, 3, 4, 5, 6 };
    // Each pair is source, then target, and add gives the map back so that calls chain. Targets 1,
    // 2 and 4 get no source and keep their defaults 2, 3 and 5.
    m.add (0, 5).add (1, 0).add (2, 3);
    return m;
}
} // namespace

TEST (ParamMap, StartsFromTheDefaultsAndCopiesValuesUnchanged)
{
    const auto m = threeOntoSix();
    // The values lie far outside 0 to 1 so that any clamping or scaling on the way would show.
    const float in[] = { -100.0f, 0.5f, 1e6f };
    float out[6] = {};
    m.apply (in, out);
    const float expected[] = { 0.5f, 2, 3, 1e6f, 5, -100.0f };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (out[i], expected[i]) << i;
}

TEST (ParamMap, LaterMappingOfTheSameTargetWins)
{
    ParamMap m;
    m.defaults = { 0, 0 };
    m.add (0, 1).add (1, 1);
    const float in[] = { 7, 8 };
    // Starting at 9 shows that apply writes every target: slot 0 has no source and must still
    // become its default 0.
    float out[2] = { 9, 9 };
    m.apply (in, out);
    EXPECT_EQ (out[0], 0);
    // Both mappings stay in the list and run in order, so slot 1 first takes 7 and then 8.
    EXPECT_EQ (out[1], 8);
    EXPECT_EQ (m.mappings.size(), 2u);
    EXPECT_EQ (m.mappings[1].source, 1);
}

TEST (VeskEngine, ExpandsValuesForEveryValueTakingOperation)
{
    auto inner = std::make_unique<FakeEngine>();
    // The pointer is taken before the move, since the adapter then owns the fake; it stays valid
    // as long as the adapter keeps that engine.
    auto* fake = inner.get();
    // The fake copies this many values from a bare pointer, so it must match the map's six
    // targets, not the three sources.
    fake->numValues = 6;
    fake->latencyValue = 42;
    VeskEngine e (threeOntoSix(), std::move (inner));

    const float in[] = { 10, 20, 30 };
    const std::vector<float> full = { 20, 2, 3, 30, 5, 10 };

    EXPECT_EQ (e.update (in), 42);
    EXPECT_EQ (fake->updateValues, full);

    e.idle (in);
    EXPECT_EQ (fake->idleValues, full);

    EXPECT_DOUBLE_EQ (e.tailSeconds (in), 0.0);
    EXPECT_EQ (fake->tailValues, full);

    // This sizes lastValues ahead of time; process skips the copy otherwise, and with it done the
    // later allocation count sees no growth in the fake.
    fake->recordInput (2, 8);
    juce::AudioBuffer<float> buffer (2, 8);
    buffer.clear();
    qv::HostInfo host;
    host.bpm = 99.0;
    e.process (buffer, in, host);
    EXPECT_EQ (fake->lastValues, full);
    EXPECT_DOUBLE_EQ (fake->lastHost.bpm, 99.0);

    // process works on its own scratch array and allocates nothing.
    qv::test::AllocScope scope;
    e.process (buffer, in, host);
    EXPECT_EQ (scope.count(), 0u);
}

TEST (VeskEngine, PassesEverythingElseThrough)
{
    auto inner = std::make_unique<FakeEngine>();
    auto* fake = inner.get();
    fake->latencyValue = 17;
    fake->state = "inner text";
    VeskEngine e (threeOntoSix(), std::move (inner));

    e.prepare (88200.0, 333, 1);
    EXPECT_DOUBLE_EQ (fake->preparedRate, 88200.0);
    EXPECT_EQ (fake->preparedBlock, 333);
    EXPECT_EQ (fake->preparedChannels, 1);
    EXPECT_EQ (e.latency(), 17);
    EXPECT_EQ (e.getState(), "inner text");
    e.setState ("restored");
    EXPECT_EQ (fake->lastSetState, "restored");

    // Only the addresses matter here: the inner engine must get the caller's own pointers, not
    // copies.
    const float l[4] = {}, r[4] = {};
    e.setSidechain (l, r);
    EXPECT_EQ (fake->sideLeft, l);
    EXPECT_EQ (fake->sideRight, r);
    e.setSidechain (nullptr, nullptr);
    EXPECT_EQ (fake->sideLeft, nullptr);

    // MIDI is not this edition's: the inner engine is never asked.
    juce::MidiBuffer midi;
    const float in[3] = {};
    e.processMidi (midi, 16, in, {});
    EXPECT_EQ (fake->midiCalls, 0);
}
