#pragma once
// Counts calls of the global allocation functions, and the bytes they hand
// out, on the current thread, so a test or benchmark can prove that a
// real-time call allocates nothing:
//
//     qv::test::AllocScope scope;
//     engine.process (...);
//     EXPECT_EQ (scope.count(), 0);
#include <cstddef>

namespace qv::test
{
std::size_t allocationsOnThisThread() noexcept;
std::size_t bytesAllocatedOnThisThread() noexcept;

class AllocScope
{
public:
    AllocScope() noexcept : start (allocationsOnThisThread()), startBytes (bytesAllocatedOnThisThread()) {}
    std::size_t count() const noexcept { return allocationsOnThisThread() - start; }
    std::size_t bytes() const noexcept { return bytesAllocatedOnThisThread() - startBytes; }

private:
    std::size_t start, startBytes;
};
} // namespace qv::test
