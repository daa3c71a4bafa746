// Claimed folders: made for the run alone, and a dead claim's folder removed only when it is still the
// folder its maker made.

#include "ClaimedFolder.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/DeadClaims.h"
#include "support/ScratchFolder.h"

namespace fs = std::filesystem;
using test_support::ScratchFolder;

namespace
{
void Put(const std::string& strPath, const std::string& strText)
{
    fs::create_directories(fs::path(strPath).parent_path());
    std::ofstream(strPath, std::ios::binary) << strText;
}

std::string ReadText(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The engine's root and every staging folder (copies of the user's images and keys) are the owner's
// alone, whatever the umask lets through.
TEST(ClaimedFolder, IsMadeForTheOwnerAlone)
{
    ScratchFolder scratch("claimed");
    const mode_t saved = umask(0);
    CClaimFile claim;
    std::string strPath;
    const bool bMade = MakeClaimedFolder(scratch.Path(), ".fbf-new-", claim, strPath);
    umask(saved);
    ASSERT_TRUE(bMade);
    struct stat st;
    ASSERT_EQ(stat(strPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(RemoveClaimedFolder(strPath, claim));
}

// A dead claim whose folder is now a mount point (a tmpfs, a bind mount of a folder of the same file
// system, whose device is the same): the mount is not the folder the claim's maker made, so nothing in
// it goes, nor the folder; only the claim does, and no line says the folder is removed. A plain dead
// one beside it goes.
TEST(ClaimedFolder, ADeadClaimNamingAMountPointLeavesTheMountAsItIs)
{
    ScratchFolder scratch("claimed");
    const std::string strFolder = scratch.Path() + "/stage";
    const std::string strOutside = scratch.Path() + "/outside";
    Put(strOutside + "/precious.bin", "the user's");
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root: not run";
    for (const bool bBind : {true, false})
    {
        SCOPED_TRACE(bBind ? "a bind mount" : "a tmpfs");
        fs::create_directories(strFolder);
        const std::string strPlain = test_support::MakeDeadClaimedFolder(strFolder, ".fbf-new-");
        const std::string strMount = test_support::MakeDeadClaimedFolder(strFolder, ".fbf-new-");
        ASSERT_FALSE(strPlain.empty());
        ASSERT_FALSE(strMount.empty());
        Put(strPlain + "/left.bin", "left");
        const int nMounted = bBind ? mount(strOutside.c_str(), strMount.c_str(), nullptr, MS_BIND, nullptr)
                                   : mount("tmpfs", strMount.c_str(), "tmpfs", 0, "size=64k");
        if (nMounted != 0)
            GTEST_SKIP() << "mount is not permitted here (" << std::strerror(errno) << "): not run";
        if (!bBind)
            Put(strMount + "/precious.bin", "the user's");
        testing::internal::CaptureStdout();
        RemoveDeadClaimedFolders(strFolder, ".fbf-new-", "run");
        const std::string strOut = testing::internal::GetCapturedStdout();
        EXPECT_EQ(ReadText(strMount + "/precious.bin"), "the user's") << strOut;
        umount2(strMount.c_str(), MNT_DETACH);
        EXPECT_TRUE(fs::is_directory(strMount));
        EXPECT_FALSE(fs::exists(test_support::ClaimBeside(strMount))) << "its claim goes";
        EXPECT_EQ(strOut.find(strMount), std::string::npos) << strOut;
        EXPECT_FALSE(fs::exists(strPlain)) << strOut;
        EXPECT_FALSE(fs::exists(test_support::ClaimBeside(strPlain)));
        fs::remove_all(strFolder);
    }
    EXPECT_EQ(ReadText(strOutside + "/precious.bin"), "the user's");
}
}  // namespace
