#ifndef LARGE_MEMORY_H
#define LARGE_MEMORY_H

// Large working buffers (input images, suffix arrays, bzip2 blocks) in transparent huge pages where
// the system allows them. Touching fresh memory for the first time is what a diff on many threads
// spends most on; a 2 MiB page faults in once where 4 KiB pages fault 512 times.

#include <cstddef>
#include <new>

// Requests below this size come from the heap.
constexpr size_t g_nLargeMemoryMin = size_t{1} << 20;

// nBytes of zeroed memory (from the heap below g_nLargeMemoryMin), nullptr for 0 bytes or when memory
// runs out; free with FreeLarge and the same size.
void* AllocateLarge(size_t nBytes);
void FreeLarge(void* p, size_t nBytes);

// For containers whose buffers grow large.
template <class T>
class CLargeAllocator
{
public:
    using value_type = T;
    CLargeAllocator() = default;
    template <class U>
    CLargeAllocator(const CLargeAllocator<U>&) noexcept
    {
    }
    T* allocate(size_t n)
    {
        if (n > static_cast<size_t>(-1) / sizeof(T))
            throw std::bad_alloc();
        void* p = AllocateLarge(n * sizeof(T));
        if (p == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t n) noexcept { FreeLarge(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const CLargeAllocator<U>&) const noexcept
    {
        return true;
    }
    template <class U>
    bool operator!=(const CLargeAllocator<U>&) const noexcept
    {
        return false;
    }
};

#endif // LARGE_MEMORY_H
