#include "CoderMemory.h"

#include <sys/mman.h>

#include <cstdlib>

void* AllocateCoderMemory(size_t nSize)
{
    if (nSize == 0)
        return nullptr;
    if (nSize < kCoderHugeBlock)
        return std::malloc(nSize);
    void* p = nullptr;
    if (posix_memalign(&p, kCoderHugeBlock, nSize) != 0)
        return nullptr;
#ifdef MADV_HUGEPAGE
    // The whole huge pages only: a tail of a few bytes would otherwise hold a huge page, and the page
    // it ends in may belong to another allocation. Only advice: a kernel without transparent huge pages
    // refuses it and the block works as it is.
    madvise(p, nSize / kCoderHugeBlock * kCoderHugeBlock, MADV_HUGEPAGE);
#endif
    return p;
}
