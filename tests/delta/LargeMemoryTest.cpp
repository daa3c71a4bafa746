// Large working buffers: zeroed, on a huge-page boundary, freed by size alone without touching a
// neighbour; a vector on the allocator keeps its contents as it grows past the large size.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "LargeMemory.h"

namespace
{
constexpr size_t kHugePage = size_t{2} << 20;

TEST(LargeMemoryTest, BlocksAreZeroedAlignedAndFreedBySize)
{
    EXPECT_EQ(AllocateLarge(0), nullptr);
    for (size_t nBytes : {g_nLargeMemoryMin, kHugePage, kHugePage + 4, 3 * kHugePage - 1}) {
        SCOPED_TRACE(nBytes);
        uint8_t* pFirst = static_cast<uint8_t*>(AllocateLarge(nBytes));
        uint8_t* pSecond = static_cast<uint8_t*>(AllocateLarge(nBytes));
        ASSERT_NE(pFirst, nullptr);
        ASSERT_NE(pSecond, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(pFirst) % kHugePage, 0u);
        EXPECT_EQ(pFirst[0] | pFirst[nBytes / 2] | pFirst[nBytes - 1], 0);
        memset(pFirst, 0xA5, nBytes);
        memset(pSecond, 0x5A, nBytes);
        FreeLarge(pFirst, nBytes);
        // The second block survives the first one's release, whichever side of it the system mapped it.
        EXPECT_EQ(pSecond[0], 0x5A);
        EXPECT_EQ(pSecond[nBytes - 1], 0x5A);
        FreeLarge(pSecond, nBytes);
    }
    FreeLarge(nullptr, kHugePage);
}

TEST(LargeMemoryTest, VectorGrowsAcrossTheLargeSize)
{
    std::vector<int32_t, CLargeAllocator<int32_t>> values;
    for (int32_t i = 0; i < static_cast<int32_t>(3 * kHugePage / sizeof(int32_t)); ++i)
        values.push_back(i);
    bool bIntact = true;
    for (size_t i = 0; i < values.size(); ++i)
        bIntact = bIntact && values[i] == static_cast<int32_t>(i);
    EXPECT_TRUE(bIntact);
    values.resize(16);
    values.shrink_to_fit();
    EXPECT_EQ(values[15], 15);
}
} // namespace
