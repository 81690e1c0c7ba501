/*
 * Works out which vector targets this machine can run and which one the kernels should use. The
 * feature checks run once each into local statics, so later calls only read a cached answer. A
 * single atomic pin, set and restored by ScopedTarget, takes precedence over the cached widest
 * target.
 */
#include "QvFx/SimdTarget.h"

#include <atomic>

namespace qv::fx::simd
{
namespace
{
// The features each target's code is compiled for. The compiler's own check
// also asks the operating system whether it saves the wider registers.
bool cpuHas (Target t) noexcept
{
    // Fills the feature data that the checks below read, in case a static initialiser gets here
    // before the runtime has done so; repeating it is harmless.
    __builtin_cpu_init();
    const bool ssse3 = __builtin_cpu_supports ("ssse3");
    // Each flag includes the one before it, so support is a ladder: a processor with AVX2 but no
    // FMA counts as sse4.
    const bool sse4 = ssse3 && __builtin_cpu_supports ("sse4.1") && __builtin_cpu_supports ("sse4.2")
                   && __builtin_cpu_supports ("pclmul") && __builtin_cpu_supports ("aes");
    const bool avx2 = sse4 && __builtin_cpu_supports ("avx") && __builtin_cpu_supports ("avx2")
                   && __builtin_cpu_supports ("bmi") && __builtin_cpu_supports ("bmi2")
                   && __builtin_cpu_supports ("fma") && __builtin_cpu_supports ("f16c");
    const bool avx3 = avx2 && __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl")
                   && __builtin_cpu_supports ("avx512dq") && __builtin_cpu_supports ("avx512bw");
    switch (t)
    {
        case Target::straight: return true;
        case Target::ssse3:  return ssse3;
        case Target::sse4:   return sse4;
        case Target::avx2:   return avx2;
        case Target::avx3:   return avx3;
    }
    return false;
}

Target widest() noexcept
{
    for (int t = targetCount - 1; t > 0; --t)
        if (cpuHas ((Target) t))
            return (Target) t;
    return Target::straight;
}

// -1: not pinned.
std::atomic<int> pinned { -1 };
} // namespace

bool supported (Target t) noexcept
{
    // The order must match the enum, because the target's number is the index.
    static const bool table[targetCount] = { cpuHas (Target::straight), cpuHas (Target::ssse3),
                                             cpuHas (Target::sse4), cpuHas (Target::avx2), cpuHas (Target::avx3) };
    const int i = (int) t;
    return i >= 0 && i < targetCount && table[i];
}

Target chosen() noexcept
{
    static const Target best = widest();
    const int p = pinned.load (std::memory_order_relaxed);
    // Zero is a valid pin (straight), so only negative values mean no pin.
    return p >= 0 ? (Target) p : best;
}

const char* name (Target t) noexcept
{
    switch (t)
    {
        case Target::straight: return "straight";
        case Target::ssse3:    return "SSSE3";
        case Target::sse4:     return "SSE4";
        case Target::avx2:     return "AVX2";
        case Target::avx3:     return "AVX3";
    }
    return "?";
}

std::string describeChoice()
{
    std::string line = std::string ("Instruction set chosen at run time: ") + name (chosen()) + " (supported here:";
    for (int t = 0; t < targetCount; ++t)
        if (supported ((Target) t))
            line += std::string (" ") + name ((Target) t);
    return line + ")";
}

// Keeping the former pin lets scopes nest: sse4 pinned inside avx2 goes back to avx2, then to -1.
ScopedTarget::ScopedTarget (Target t) noexcept : previous (pinned.exchange ((int) t)) {}

ScopedTarget::~ScopedTarget()
{
    pinned.store (previous);
}

} // namespace qv::fx::simd
