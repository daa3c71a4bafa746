#include "LargeMemory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace
{
constexpr size_t kHugePage = size_t{2} << 20;

size_t MappedSize(size_t nBytes)
{
    return (nBytes + kHugePage - 1) / kHugePage * kHugePage;
}
} // namespace

void* AllocateLarge(size_t nBytes)
{
    if (nBytes == 0 || nBytes > SIZE_MAX - 2 * kHugePage)
        return nullptr;
    if (nBytes < g_nLargeMemoryMin)
        return std::calloc(nBytes, 1);
    // Map a huge page more than needed and trim both ends, so the block starts on a huge page and
    // FreeLarge can unmap it from its size alone.
    const size_t nMapped = MappedSize(nBytes);
    void* p = mmap(nullptr, nMapped + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    uint8_t* pStart = static_cast<uint8_t*>(p);
    uint8_t* pAligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + kHugePage - 1) / kHugePage *
                                                   kHugePage);
    if (pAligned > pStart)
        munmap(pStart, static_cast<size_t>(pAligned - pStart));
    const size_t nTail = kHugePage - static_cast<size_t>(pAligned - pStart);
    if (nTail > 0)
        munmap(pAligned + nMapped, nTail);
    // Huge pages for the whole ones only: a tail of a few bytes would otherwise hold a huge page.
    const size_t nWhole = nBytes / kHugePage * kHugePage;
    if (nWhole > 0)
        madvise(pAligned, nWhole, MADV_HUGEPAGE);
    return pAligned;
}

void FreeLarge(void* p, size_t nBytes)
{
    if (nBytes < g_nLargeMemoryMin)
        std::free(p);
    else if (p != nullptr)
        munmap(p, MappedSize(nBytes));
}
