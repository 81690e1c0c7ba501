/*
 * Races two threads through their first voice constructions and diode table lookups, then compares
 * what they saw. Each thread checks its kernels straight after construction and records the result
 * with the addresses; the main thread compares these after both joins.
 */
#include "dsp/Shaper.h"

#include "QvFx/Halfband.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

// Two threads construct their first voices at the same moment, in a process
// where no kernel has been built yet. Each must find all three kernels
// complete, and every voice must point at the same ones.
TEST (SharedKernels, BuiltOnceAndNeverSeenHalfBuilt)
{
    // Reference kernels, made by direct calls before the threads start; the coefficients must
    // match them bit for bit.
    const auto outer = qv::fx::halfband (71, 10.5);
    const auto inner = qv::fx::halfband (15, 13.0);
    const auto more = qv::fx::halfband (11, 12.0);

    struct Seen
    {
        const double* hb = nullptr;
        const double* hb2 = nullptr;
        const double* hb3 = nullptr;
        const qv::fx::AntiderivativeTable* diode = nullptr;
        bool complete = true;
    };

    constexpr int voicesPerThread = 8;
    // Start gate: each thread adds one and spins until both have arrived, so neither gets a head
    // start.
    std::atomic<int> ready { 0 };
    std::vector<Seen> seen (2 * voicesPerThread);

    // Slots don't overlap (thread 1, k = 3 writes slot 11) and the vector never grows, so no lock
    // is needed.
    auto build = [&] (int thread)
    {
        ready.fetch_add (1);
        while (ready.load() < 2)
            std::this_thread::yield();

        for (int k = 0; k < voicesPerThread; ++k)
        {
            // The voice is freed after each pass; its saved pointers are later only compared, not
            // read through.
            auto v = std::make_unique<sat::Shaper>();
            const auto& table = sat::diodeTable();
            auto& s = seen[(size_t) (thread * voicesPerThread + k)];
            s.hb = v->os.hb;
            s.hb2 = v->os.hb2;
            s.hb3 = v->more.hb3;
            s.diode = &table;
            for (size_t t = 0; t < outer.size(); ++t)
                s.complete = s.complete && v->os.hb[t] == outer[t];
            for (size_t t = 0; t < inner.size(); ++t)
                s.complete = s.complete && v->os.hb2[t] == inner[t];
            for (size_t t = 0; t < more.size(); ++t)
                s.complete = s.complete && v->more.hb3[t] == more[t] && v->more2.hb3[t] == more[t];
            // A finished table has zero near -63.4, so one still holding 0.0 there would fail.
            s.complete = s.complete && table.values.size() == 16385u && table.zero < -63.0;
        }
    };

    std::thread a (build, 0);
    std::thread b (build, 1);
    a.join();
    b.join();

    for (const auto& s : seen)
    {
        EXPECT_TRUE (s.complete);
        EXPECT_EQ (s.hb, seen[0].hb);
        EXPECT_EQ (s.hb2, seen[0].hb2);
        EXPECT_EQ (s.hb3, seen[0].hb3);
        EXPECT_EQ (s.diode, seen[0].diode);
    }
    EXPECT_NE (seen[0].hb, seen[0].hb2);
}
