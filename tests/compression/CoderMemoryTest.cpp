// The coders' memory: every block as long as asked, the large ones on huge-page boundaries in a mapping
// the kernel may back with huge pages, and all of them released with free.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "CoderMemory.h"

namespace
{
// Whether the kernel may give huge pages to a region that asks for them ("[never]" or no such file: no).
bool HugePagesOnRequest()
{
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string line;
    return std::getline(in, line) && line.find("[never]") == std::string::npos;
}

// The THPeligible line of the mapping that holds p in /proc/self/smaps: 1, 0, or -1 when not found.
int HugePageEligible(const void* p)
{
    std::ifstream in("/proc/self/smaps");
    const uintptr_t nAddress = reinterpret_cast<uintptr_t>(p);
    bool bInside = false;
    for (std::string line; std::getline(in, line);)
    {
        uintptr_t nStart = 0, nEnd = 0;
        char cDash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> nStart >> cDash >> nEnd && cDash == '-')
            bInside = nStart <= nAddress && nAddress < nEnd;
        else if (bInside && line.rfind("THPeligible:", 0) == 0)
            return std::atoi(line.c_str() + 12);
    }
    return -1;
}

TEST(CoderMemory, BlocksHoldWhatIsAskedAndLargeOnesMayUseHugePages)
{
    EXPECT_EQ(AllocateCoderMemory(0), nullptr);
    const bool bHuge = HugePagesOnRequest();
    for (size_t nSize : {size_t{1}, size_t{4096}, kCoderHugeBlock - 1, kCoderHugeBlock, kCoderHugeBlock + 1,
                         size_t{5} * kCoderHugeBlock + 3, size_t{64} << 20})
    {
        SCOPED_TRACE(nSize);
        void* p = AllocateCoderMemory(nSize);
        ASSERT_NE(p, nullptr);
        EXPECT_GE(malloc_usable_size(p), nSize);
        std::memset(p, 0xA5, nSize);  // every byte writable (the sanitizers see a short block here)
        if (nSize >= kCoderHugeBlock)
        {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kCoderHugeBlock, 0u);
            const int nEligible = HugePageEligible(p);
            if (bHuge && nEligible != -1)  // -1: a kernel whose smaps has no THPeligible line
            {
                EXPECT_EQ(nEligible, 1) << "the block's mapping may not take huge pages";
            }
        }
        std::free(p);
    }
    if (!bHuge)
        std::cout << "transparent huge pages are off on this machine: their use not checked\n";
}
} // namespace
