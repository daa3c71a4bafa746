// Reading an image back from BinFile.bin: a read that ends before the entry does is a failure,
// so the hash of a damaged container is refused instead of being padded with 0xFF.
#include <gtest/gtest.h>

#include <unistd.h>

#include <vector>

#include "BinFile.h"
#include "TimOutput.h"
#include "TimTestSupport.h"
#include "ZUV_QEX.h"

namespace {

using tim_test::ResetContainer;

size_t ReadAll(CImageSource& source, std::vector<uint8_t>& data)
{
    data.assign(static_cast<size_t>(source.Size()) + 16, 0);
    size_t total = 0;
    for (;;) {
        const size_t n = source.Read(data.data() + total, 1000);
        if (n == 0)
            break;
        total += n;
    }
    return total;
}

TEST(TimOutputTest, EntrySourceReportsAReadThatStopsBeforeTheEntryEnds)
{
    ResetContainer();
    const std::string name = g_Engine.GetTempRoot() + "/temp/image_h.bin";
    const std::vector<uint8_t> content(5000, 0x5A);
    ASSERT_EQ(gBinFile.WriteEntry(content.data(), 1, content.size(), name.c_str()), 1);

    {
        std::unique_ptr<CImageSource> whole = OpenEntrySource(name);
        ASSERT_NE(whole, nullptr);
        std::vector<uint8_t> data;
        ASSERT_TRUE(whole->Rewind());
        EXPECT_EQ(ReadAll(*whole, data), content.size());
        EXPECT_FALSE(whole->Failed());
    }

    // The container loses its tail underneath the entry.
    ASSERT_EQ(truncate(gBinFile.GetPath().c_str(), 3000), 0);
    std::unique_ptr<CImageSource> damaged = OpenEntrySource(name);
    ASSERT_NE(damaged, nullptr);
    std::vector<uint8_t> data;
    ASSERT_TRUE(damaged->Rewind());
    EXPECT_LT(ReadAll(*damaged, data), content.size());
    EXPECT_TRUE(damaged->Failed());
    damaged.reset();
    ResetContainer();
}

}  // namespace
