#pragma once
// The instruction set that the vector kernels run on, chosen once at run
// time from what the processor and the operating system offer, so that one
// build runs on every x86-64 machine and uses the widest vectors it finds.
//
// Straight is the sample-by-sample code without vector kernels: the
// reference the kernels are measured against, and what processors without
// SSSE3 run. Tests can pin any target the machine supports; nothing else
// changes the choice.
#include <string>

namespace qv::fx::simd
{

// Ordered from the plainest to the widest.
enum class Target : int
{
    straight = 0,
    ssse3,
    sse4,
    avx2,    // with FMA
    avx3,    // AVX-512 F, VL, DQ and BW
};

inline constexpr int targetCount = 5;

// Whether this processor and operating system can run the target.
bool supported (Target t) noexcept;

// The widest supported target, or the pinned one while a test pins it.
Target chosen() noexcept;

// A short name: "AVX2", "SSE4", ...
const char* name (Target t) noexcept;

// One line for the tools' logs: the chosen target and every supported one.
std::string describeChoice();

// Pins the choice for its lifetime (tests and benchmarks only; not while
// audio runs on another thread).
class ScopedTarget
{
public:
    explicit ScopedTarget (Target t) noexcept;
    ~ScopedTarget();
    ScopedTarget (const ScopedTarget&) = delete;
    ScopedTarget& operator= (const ScopedTarget&) = delete;

private:
    int previous;
};

} // namespace qv::fx::simd
