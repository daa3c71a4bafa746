#ifndef TEST_SUPPORT_FAILING_ALLOCATION_H
#define TEST_SUPPORT_FAILING_ALLOCATION_H

// Replaces the global operator new and delete with malloc-based versions that fail chosen allocations
// while a FailAllocations object is alive, so a test can reach what the code does when memory runs out.
// Include it in exactly one file of a test binary of its own: the other binaries keep the sanitizers'
// allocator checks.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace failing_allocation
{
inline std::atomic<std::size_t> g_uiFromBytes{SIZE_MAX};  // allocations of at least this many bytes fail
inline std::atomic<std::size_t> g_uiExactBytes{0};         // one allocation of exactly this size fails
inline std::atomic<int> g_nFailed{0};

inline bool ShouldFail(std::size_t uiSize)
{
    std::size_t uiExact = g_uiExactBytes.load();
    if (uiExact != 0 && uiSize == uiExact && g_uiExactBytes.compare_exchange_strong(uiExact, 0))
    {
        ++g_nFailed;
        return true;
    }
    if (uiSize >= g_uiFromBytes.load())
    {
        ++g_nFailed;
        return true;
    }
    return false;
}

// While alive: the next allocation of exactly uiExactBytes fails (0: none), and every allocation of
// uiFromBytes or more (SIZE_MAX: none). Failed() counts the refusals.
class FailAllocations
{
public:
    FailAllocations(std::size_t uiExactBytes, std::size_t uiFromBytes)
    {
        g_nFailed = 0;
        g_uiExactBytes = uiExactBytes;
        g_uiFromBytes = uiFromBytes;
    }
    ~FailAllocations()
    {
        g_uiExactBytes = 0;
        g_uiFromBytes = SIZE_MAX;
    }
    FailAllocations(const FailAllocations&) = delete;
    FailAllocations& operator=(const FailAllocations&) = delete;
    int Failed() const { return g_nFailed.load(); }
};

inline void* Allocate(std::size_t uiSize)
{
    if (ShouldFail(uiSize))
        return nullptr;
    return std::malloc(uiSize == 0 ? 1 : uiSize);
}

// Out of line, so the compiler does not take the free of a block from operator new for a mismatch.
__attribute__((noinline)) inline void Release(void* p) noexcept { std::free(p); }
}  // namespace failing_allocation

void* operator new(std::size_t uiSize)
{
    void* p = failing_allocation::Allocate(uiSize);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t uiSize) { return ::operator new(uiSize); }
void* operator new(std::size_t uiSize, const std::nothrow_t&) noexcept { return failing_allocation::Allocate(uiSize); }
void* operator new[](std::size_t uiSize, const std::nothrow_t&) noexcept
{
    return failing_allocation::Allocate(uiSize);
}
void operator delete(void* p) noexcept { failing_allocation::Release(p); }
void operator delete[](void* p) noexcept { failing_allocation::Release(p); }
void operator delete(void* p, std::size_t) noexcept { failing_allocation::Release(p); }
void operator delete[](void* p, std::size_t) noexcept { failing_allocation::Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { failing_allocation::Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { failing_allocation::Release(p); }

#endif  // TEST_SUPPORT_FAILING_ALLOCATION_H
