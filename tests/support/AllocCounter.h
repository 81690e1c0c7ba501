#pragma once
// Counts calls of the global allocation functions on the current thread, so a
// test can prove that a real-time call allocates nothing:
//
//     qv::test::AllocScope scope;
//     engine.process (...);
//     EXPECT_EQ (scope.count(), 0);
#include <cstddef>

namespace qv::test
{
std::size_t allocationsOnThisThread() noexcept;

class AllocScope
{
public:
    AllocScope() noexcept : start (allocationsOnThisThread()) {}
    std::size_t count() const noexcept { return allocationsOnThisThread() - start; }

private:
    std::size_t start;
};
} // namespace qv::test
