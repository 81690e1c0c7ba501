#pragma once
// The instruction sets a test runs the vector kernels on: the straight path
// first, then every target this machine supports.
#include "QvFx/SimdTarget.h"

#include <vector>

namespace qv::test
{
inline std::vector<qv::fx::simd::Target> targetsToTest()
{
    std::vector<qv::fx::simd::Target> targets;
    for (int t = 0; t < qv::fx::simd::targetCount; ++t)
        if (qv::fx::simd::supported ((qv::fx::simd::Target) t))
            targets.push_back ((qv::fx::simd::Target) t);
    return targets;
}
} // namespace qv::test
