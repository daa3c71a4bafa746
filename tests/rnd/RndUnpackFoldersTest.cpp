// A failed RND unpack takes away the folders it made, the output folder and its parents too, and
// leaves the folders that were there before.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RndParser.h"
#include "rnd/RndTestSupport.h"

namespace
{
using namespace rndtest;

constexpr uint32_t kPlain = 0x00000007;

class RndUnpackFolders : public ScratchFolder
{
protected:
    bool Unpack(const Bytes& file, const std::string& folder, std::string& printed)
    {
        WriteBytes(Path("in.rnd"), file);
        testing::internal::CaptureStdout();
        CRndParser parser;
        std::vector<RndEntryInfo> infos;
        const bool ok = parser.OpenReliableDataFile(Path("in.rnd"), folder) && parser.CreateEntryFiles(infos);
        printed = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(infos.empty());
        return ok;
    }
};

TEST_F(RndUnpackFolders, SubFoldersMadeBeforeTheFailureAreRemoved)
{
    // "made/deep" is made for the second entry; the third finds a link where its folder should be.
    Write("out/keep", Bytes{'k'});
    fs::create_directories(Path("elsewhere"));
    fs::create_directory_symlink(Path("elsewhere"), Path("out/link"));
    std::string printed;
    EXPECT_FALSE(Unpack(Craft({PlainEntry(kPlain, "first", {1}), PlainEntry(kPlain, "made/deep/x", {2}),
                               PlainEntry(kPlain, "link/y", {3})}),
                        Path("out"), printed));
    EXPECT_NE(printed.find(Path("out/link") + " is not a folder"), std::string::npos) << printed;
    EXPECT_EQ(ListTree(Path("out")), (std::set<std::string>{"keep", "link"}));
    EXPECT_TRUE(ListTree(Path("elsewhere")).empty());
}

TEST_F(RndUnpackFolders, MissingOutputFolderAndItsParentsAreRemoved)
{
    // The output folder three levels below a new one, its path long enough that the second entry's
    // path passes the length limit after the first entry and its folder are written.
    std::string folder = Path("new");
    while (folder.size() < 960)
        folder += "/" + std::string(std::min<size_t>(200, 960 - folder.size()), 'f');
    ASSERT_GE(folder.size(), 960u);
    const std::string longName = "made/" + std::string(90, 'n');
    ASSERT_GT(folder.size() + 1 + longName.size(), 1023u);
    std::string printed;
    EXPECT_FALSE(
        Unpack(Craft({PlainEntry(kPlain, "made/x", {1}), PlainEntry(kPlain, longName, {2})}), folder, printed));
    EXPECT_NE(printed.find("Path is too long"), std::string::npos) << printed;
    EXPECT_EQ(ListTree(root), (std::set<std::string>{"in.rnd"}));
}
}  // namespace
