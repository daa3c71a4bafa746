// Download preparation up to the BLF: the AbsBlfTemp folder emptied or kept, and a missing BLF.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"
#include "support/ScratchFolder.h"

namespace
{
namespace fs = std::filesystem;

// Calls PreTempForDownload with a BLF path that does not exist, once with the Abs copy setting off
// and once with it on. The call is expected to throw, so the test looks at what was done before
// that: the printed text, the stored input name, the two folders and a file planted in AbsBlfTemp
// beforehand.
class DownloadPreparation : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override { g_Engine.ResetInstance(); }
    void TearDown() override
    {
        // The setting lives in the shared engine, so it is switched off again for the tests that
        // follow.
        g_Engine.SetUseAbsBlfCopy(false);
        g_Engine.ResetInstance();
    }
    test_support::ScratchFolder m_folder;
};

TEST_P(DownloadPreparation, MissingBlfStopsAfterTheFolders)
{
    const bool bUseCopy = GetParam();
    g_Engine.SetUseAbsBlfCopy(bUseCopy);
    fs::create_directories(g_Engine.GetAbsBlfTempFolder());
    const std::string strLeft = g_Engine.GetAbsBlfTempFolder() + "/left-by-an-earlier-run.blf";
    std::ofstream(strLeft) << "x";
    const std::string strBlf = m_folder.File("missing.blf");

    testing::internal::CaptureStdout();
    // Stays empty when nothing is thrown, which then fails the message comparison.
    std::string strThrown;
    try
    {
        g_Engine.PreTempForDownload(strBlf);
    }
    catch (const CZUVQEXexception& e)
    {
        strThrown = e.GetMessage();
    }
    const std::string strPrinted = testing::internal::GetCapturedStdout();
    EXPECT_EQ(strThrown, "ProcessBLF failed for some enable image is not exist \nThe BLF file " + strBlf +
                             " cannot be read: No such file or directory; no image was looked at.");
    // rfind with position 0 matches only at the very start, so this is a prefix test.
    EXPECT_EQ(strPrinted.rfind("\nPreTempForDownload....\n", 0), 0u) << strPrinted;
    EXPECT_NE(strPrinted.find(" file \"" + strBlf + "\" is not exist!\n"), std::string::npos) << strPrinted;
    EXPECT_EQ(g_Engine.m_szInputBlfFile, strBlf);
    EXPECT_TRUE(fs::is_directory(g_Engine.GetTempFolder()));
    EXPECT_TRUE(fs::is_directory(g_Engine.GetAbsBlfTempFolder()));
    EXPECT_EQ(fs::exists(strLeft), bUseCopy) << "the copy stays only when the run asks to use it";
    // Removes the file that the Kept run leaves behind; in the Emptied run it is already gone and
    // remove just returns false.
    fs::remove(strLeft);
}

INSTANTIATE_TEST_SUITE_P(AbsBlfCopy, DownloadPreparation, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Kept" : "Emptied");
                         });
}  // namespace
