// The RND unpack when one of its final renames fails. A binary of its own: it replaces rename.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RndParser.h"
#include "rnd/RndTestSupport.h"
#include "support/FailingRename.h"

namespace
{
using namespace rndtest;

constexpr uint32_t kPlain = 0x00000007;

// Every file and folder below a folder (names starting with "." too), a file with its bytes.
std::map<std::string, Bytes> TreeBytes(const fs::path& folder)
{
    std::map<std::string, Bytes> m;
    for (const std::string& name : ListTree(folder))
        m[name] = fs::is_regular_file(folder / name) ? ReadBytes((folder / name).string()) : Bytes{'/'};
    return m;
}

class RndCommit : public ScratchFolder
{
protected:
    // Unpacks the file into the folder with the given rename failing; the combined result.
    bool Unpack(const Bytes& file, const std::string& folder, int nFailAt, std::vector<RndEntryInfo>& infos,
                std::string& printed, int& nFailed)
    {
        WriteBytes(Path("in.rnd"), file);
        testing::internal::CaptureStdout();
        CRndParser parser;
        parser.SyncToDisk(false);  // the rollback is the same; the syncs would be most of the time
        bool ok = parser.OpenReliableDataFile(Path("in.rnd"), folder);
        {
            failing_rename::FailRename fail(nFailAt);
            ok = ok && parser.CreateEntryFiles(infos);
            nFailed = fail.Failed();
        }
        printed = testing::internal::GetCapturedStdout();
        return ok;
    }
};

// Two files the unpack replaces, among new files and a new folder: whichever of the seven renames
// (each earlier file is moved aside first, then the new one renamed in) fails, the old files come back with their bytes and modes, and nothing new stays.
TEST_F(RndCommit, EachFailedRenameGivesBackTheEarlierFolder)
{
    const Bytes file = Craft({PlainEntry(kPlain, "a", Pattern(40, 1)), PlainEntry(kPlain, "new1", Pattern(9, 2)),
                              PlainEntry(kPlain, "sub/b", Pattern(33, 3)), PlainEntry(kPlain, "fresh/c", Pattern(5, 4)),
                              PlainEntry(kPlain, "d", Pattern(7, 5))});
    const int kRenames = 7;
    for (int nFailAt = 1; nFailAt <= kRenames + 1; ++nFailAt)
    {
        SCOPED_TRACE("rename " + std::to_string(nFailAt) + " fails");
        fs::remove_all(Path("out"));
        Write("out/a", Bytes{'o', 'l', 'd', 'A'});
        Write("out/sub/b", Bytes{'o', 'l', 'd', 'B'});
        Write("out/keep", Bytes{'k'});
        fs::permissions(Path("out/a"), static_cast<fs::perms>(0640));
        const std::map<std::string, Bytes> before = TreeBytes(Path("out"));

        std::vector<RndEntryInfo> infos(1);
        std::string printed;
        int nFailed = 0;
        const bool ok = Unpack(file, Path("out"), nFailAt, infos, printed, nFailed);
        if (nFailAt > kRenames)
        {
            // No rename failed: every entry is in place and no second name stays.
            ASSERT_TRUE(ok) << printed;
            EXPECT_EQ(nFailed, 0);
            EXPECT_EQ(ReadBytes(Path("out/a")), Pattern(40, 1));
            EXPECT_EQ(ReadBytes(Path("out/sub/b")), Pattern(33, 3));
            EXPECT_EQ(fs::status(Path("out/a")).permissions(), static_cast<fs::perms>(0640));
            EXPECT_EQ(ListTree(Path("out")),
                      (std::set<std::string>{"a", "new1", "sub", "sub/b", "fresh", "fresh/c", "d", "keep"}));
            EXPECT_EQ(infos.size(), 6u);
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(nFailed, 1);
        const char* const kTargets[] = {"a", "a", "new1", "sub/b", "sub/b", "fresh/c", "d"};
        EXPECT_NE(printed.find("Create File: \"" + Path("out/") + kTargets[nFailAt - 1] + "\"Failed!"),
                  std::string::npos)
            << printed;
        EXPECT_EQ(TreeBytes(Path("out")), before);
        EXPECT_EQ(fs::status(Path("out/a")).permissions(), static_cast<fs::perms>(0640));
        EXPECT_EQ(infos.size(), 1u);
    }
}

// The output folder and its parents were missing: a failed last rename takes them all away again.
TEST_F(RndCommit, FailedRenameRemovesTheOutputFolderItMade)
{
    const Bytes file = Craft({PlainEntry(kPlain, "x", Pattern(8, 1)), PlainEntry(kPlain, "deep/y", Pattern(8, 2))});
    Write("made/keep", Bytes{'k'});
    for (int nFailAt : {1, 2})
    {
        SCOPED_TRACE(nFailAt);
        std::vector<RndEntryInfo> infos;
        std::string printed;
        int nFailed = 0;
        EXPECT_FALSE(Unpack(file, Path("made/new/deeper"), nFailAt, infos, printed, nFailed));
        EXPECT_EQ(nFailed, 1);
        EXPECT_EQ(ListTree(Path("made")), (std::set<std::string>{"keep"})) << printed;
    }
}
}  // namespace
