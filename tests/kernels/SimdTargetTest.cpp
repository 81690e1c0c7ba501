/*
 * Checks how the SIMD target is chosen at run time and pinned by a test. The choice must be
 * supported, with nothing above it in the enumeration supported, and support must have no gaps
 * below it. A scoped pin replaces the choice until its scope ends.
 */
#include "QvFx/SimdTarget.h"

#include <gtest/gtest.h>

using qv::fx::simd::Target;

// The choice is the widest target the machine runs; the straight path runs
// everywhere.
TEST (SimdTarget, ChoosesTheWidestSupported)
{
    const Target chosen = qv::fx::simd::chosen();
    EXPECT_TRUE (qv::fx::simd::supported (chosen));
    EXPECT_TRUE (qv::fx::simd::supported (Target::straight));
    // Starting one above the choice, the loop has nothing to check when the last target is chosen.
    for (int t = (int) chosen + 1; t < qv::fx::simd::targetCount; ++t)
        EXPECT_FALSE (qv::fx::simd::supported ((Target) t)) << qv::fx::simd::name ((Target) t);

    // A wider set implies the plainer ones.
    for (int t = 1; t < qv::fx::simd::targetCount; ++t)
        if (qv::fx::simd::supported ((Target) t))
            EXPECT_TRUE (qv::fx::simd::supported ((Target) (t - 1))) << qv::fx::simd::name ((Target) t);
}

TEST (SimdTarget, PinningNestsAndRestores)
{
    const Target chosen = qv::fx::simd::chosen();
    {
        const qv::fx::simd::ScopedTarget outer (Target::straight);
        EXPECT_EQ (qv::fx::simd::chosen(), Target::straight);
        {
            // The inner pin goes before the outer one, so leaving this scope must bring back
            // straight and not the machine's own choice.
            const qv::fx::simd::ScopedTarget inner (Target::ssse3);
            EXPECT_EQ (qv::fx::simd::chosen(), Target::ssse3);
        }
        EXPECT_EQ (qv::fx::simd::chosen(), Target::straight);
    }
    EXPECT_EQ (qv::fx::simd::chosen(), chosen);
}

TEST (SimdTarget, Names)
{
    EXPECT_STREQ (qv::fx::simd::name (Target::straight), "straight");
    EXPECT_STREQ (qv::fx::simd::name (Target::sse4), "SSE4");
    EXPECT_STREQ (qv::fx::simd::name (Target::avx3), "AVX3");
    EXPECT_FALSE (qv::fx::simd::supported ((Target) 99));
}
