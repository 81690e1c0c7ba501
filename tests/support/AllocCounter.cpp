/*
 * Replaces the global operator new and delete so that heap use can be counted per thread. The
 * forms of new defined here go through allocate, which updates the counters; the deletes only
 * free. The counters never go down, so measuring a stretch of code means subtracting an earlier
 * reading.
 */
#include "AllocCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local std::size_t allocations = 0;
thread_local std::size_t allocatedBytes = 0;

void* allocate (std::size_t size, std::size_t align)
{
    // Counted before the attempt and with the size as requested: new of 0 bytes adds one
    // allocation and no bytes.
    ++allocations;
    allocatedBytes += size;
    // malloc (0) may return null, which the callers would take for a failure.
    if (size == 0)
        size = 1;
    // aligned_alloc gets a multiple of the alignment: 100 bytes at 64 become 128. Plain new passes
    // 0 and takes malloc.
    void* p = align > alignof (std::max_align_t) ? std::aligned_alloc (align, (size + align - 1) / align * align)
                                                   : std::malloc (size);
    return p;
}
} // namespace

std::size_t qv::test::allocationsOnThisThread() noexcept { return allocations; }
std::size_t qv::test::bytesAllocatedOnThisThread() noexcept { return allocatedBytes; }

void* operator new (std::size_t n)
{
    if (void* p = allocate (n, 0)) return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t n)
{
    if (void* p = allocate (n, 0)) return p;
    throw std::bad_alloc();
}
void* operator new (std::size_t n, std::align_val_t a)
{
    if (void* p = allocate (n, (std::size_t) a)) return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t n, std::align_val_t a)
{
    if (void* p = allocate (n, (std::size_t) a)) return p;
    throw std::bad_alloc();
}
void* operator new (std::size_t n, const std::nothrow_t&) noexcept { return allocate (n, 0); }
void* operator new[] (std::size_t n, const std::nothrow_t&) noexcept { return allocate (n, 0); }
// free accepts blocks from both malloc and aligned_alloc, so size and alignment can be ignored.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
