// Reading an image back from BinFile.bin: a read that ends before the entry does is a failure,
// so the hash of a damaged container is refused instead of being padded with 0xFF.
#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "BinFile.h"
#include "support/Bytes.h"
#include "support/ScratchFolder.h"
#include "TimOutput.h"
#include "tim/TimTestSupport.h"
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

namespace {

// The TIM builder's disk output follows the one output policy: a link at the path is refused (it used to
// be replaced silently by the rename), and an existing file keeps its mode (it used to get the umask's).
TEST(FileOutputTest, LinkAtThePathIsRefused)
{
    test_support::ScratchFolder folder;
    const std::string strVictim = folder.Write("victim.bin", "earlier");
    const std::string strPath = folder.File("tim.bin");
    ASSERT_EQ(symlink(strVictim.c_str(), strPath.c_str()), 0);
    testing::internal::CaptureStdout();
    CFileOutput output(strPath);
    const std::string strOutput = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(output.IsOpen());
    EXPECT_EQ(output.OpenErrno(), ELOOP);
    EXPECT_EQ(strOutput, strPath + " is a symbolic link: it is not replaced.\n");
    EXPECT_FALSE(output.Finish());
    EXPECT_EQ(test_support::ReadFileText(strVictim), "earlier");
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"tim.bin", "victim.bin"}));
}

TEST(FileOutputTest, ExistingFileKeepsItsModeAndGetsTheNewBytes)
{
    test_support::ScratchFolder folder;
    const std::string strPath = folder.Write("tim.bin", "earlier content");
    ASSERT_EQ(chmod(strPath.c_str(), 0640), 0);
    {
        CFileOutput output(strPath);
        ASSERT_TRUE(output.IsOpen());
        ASSERT_TRUE(output.Write("abcdef", 6));
        ASSERT_TRUE(output.Seek(2));
        ASSERT_TRUE(output.Write("XY", 2));
        char back[3] = {};
        ASSERT_TRUE(output.Read(1, back, 2));
        EXPECT_STREQ(back, "bX");
        EXPECT_EQ(output.Size(), 6u);
        ASSERT_TRUE(output.Finish());
    }
    EXPECT_EQ(test_support::ReadFileText(strPath), "abXYef");
    struct stat st;
    ASSERT_EQ(stat(strPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"tim.bin"});
}

}  // namespace
