// The cause that a failed copy, sync or folder creation names is the one the failing call gave, never a
// stand-in: a user reads it to know what to mend.

#include "FileCopy.h"
#include "FolderCommands.h"
#include "FolderSync.h"
#include "ProgramOutput.h"
#include "ReplacementFile.h"
#include "ZUVQEXexception.h"

#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using test_support::ScratchFolder;

// The two sources fail at different steps on Linux: a missing path cannot be opened (ENOENT),
// while a folder can be opened read-only and refuses with EISDIR once it is read.
TEST(ErrorCause, ACopyNamesWhyItsSourceCouldNotBeOpenedOrRead)
{
    ScratchFolder scratch("error-cause-copy");
    const std::string strMissing = scratch.Path() + "/missing.bin";
    const std::string strFolder = scratch.Path() + "/a-folder";
    fs::create_directories(strFolder);
    const struct
    {
        std::string strSource;
        int nError;
    } kCases[] = {{strMissing, ENOENT}, {strFolder, EISDIR}};
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.strSource);
        // The target is created first and must succeed, so a failure after this point comes from
        // the source.
        CReplacementFile out(scratch.Path() + "/out.bin");
        ASSERT_TRUE(out.Create());
        testing::internal::CaptureStdout();
        const bool bCopied = StageCopyInto(c.strSource, out);
        const std::string strPrinted = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(bCopied);
        EXPECT_NE(strPrinted.find(std::strerror(c.nError)), std::string::npos) << strPrinted;
        // The generic I/O error text must not appear: it would tell the user nothing about a
        // missing file or a folder given as a source.
        EXPECT_EQ(strPrinted.find(std::strerror(EIO)), std::string::npos) << strPrinted;
    }
}

TEST(ErrorCause, ASyncOfAMissingPathNamesItMissing)
{
    ScratchFolder scratch("error-cause-sync");
    const std::string strMissing = scratch.Path() + "/missing";
    int nError = 0;
    EXPECT_FALSE(SyncFolder(strMissing, nError));
    EXPECT_EQ(nError, ENOENT);
    // Reset, so that the ENOENT expected below must come from SyncTree and not be left over from
    // SyncFolder.
    nError = 0;
    std::string strFailed;
    EXPECT_FALSE(SyncTree(strMissing, nError, strFailed));
    EXPECT_EQ(nError, ENOENT);
    EXPECT_EQ(strFailed, strMissing);
}

TEST(ErrorCause, AFolderThatCannotBeMadeNamesWhy)
{
    ScratchFolder scratch("error-cause-folder");
    // A regular file stands where a parent folder is needed, so creating "a-file/sub" fails with
    // ENOTDIR even for root.
    std::ofstream(scratch.Path() + "/a-file") << "x";
    try
    {
        RequireFolder(scratch.Path() + "/a-file/sub");
        FAIL() << "a folder under a file was made";
    }
    catch (const CZUVQEXexception& e)
    {
        EXPECT_NE(e.GetMessage().find(std::strerror(ENOTDIR)), std::string::npos) << e.GetMessage();
    }
}
