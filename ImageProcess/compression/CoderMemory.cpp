#include "CoderMemory.h"

#include <sys/mman.h>

#include <cstdlib>

void* AllocateCoderMemory(size_t nSize)
{
    if (nSize == 0)
        return nullptr;
    if (nSize < kCoderHugeBlock)
        return std::malloc(nSize);
    // Whole huge pages, so the block's last one is not shared with another allocation.
    const size_t nRounded = (nSize + kCoderHugeBlock - 1) & ~(kCoderHugeBlock - 1);
    if (nRounded < nSize)
        return nullptr;
    void* p = nullptr;
    if (posix_memalign(&p, kCoderHugeBlock, nRounded) != 0)
        return nullptr;
#ifdef MADV_HUGEPAGE
    // Only advice: a kernel without transparent huge pages refuses it and the block works as it is.
    madvise(p, nRounded, MADV_HUGEPAGE);
#endif
    return p;
}
