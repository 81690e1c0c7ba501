#include "AllocCounter.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <vector>

// The counter itself: a test that relies on it to prove "no allocation"
// must fail when something does allocate.
TEST (AllocCounter, SeesHeapUseOnThisThread)
{
    qv::test::AllocScope scope;
    std::vector<int> v (100);
    juce::String s = juce::String::repeatedString ("x", 200);
    EXPECT_GE (scope.count(), 2u);
    EXPECT_GE (scope.bytes(), 100 * sizeof (int) + 200);
}
