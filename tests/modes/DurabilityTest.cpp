// What a power cut right after a mode's success line keeps: the calls the run made, recorded by the
// preloaded SyncTrace library, must have put every file it reports and every name that leads to it on the
// disk; a folder sync that fails must fail the run (the earlier outputs kept) or say that a power cut may
// undo it.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RunBoardTest.h"
#include "support/SyncTrace.h"

namespace fs = std::filesystem;
using namespace tool_test;

namespace
{
class Durability : public RunBoardTest<Durability>
{
protected:
    static void SetUpTestSuite()
    {
        const RsaKey key = MakeBoard("tarnwick-durability");
        ASSERT_TRUE(MakeFbf());
        ASSERT_TRUE(SignTim(key, "FbfTimNoDS.bin"));
    }
};

struct Mode
{
    const char* name;
    std::vector<std::string> (*args)(const std::string& dir, const std::string& out);
    std::vector<const char*> outputs;  // below out: the files (and folders) the run reports
};

const Mode kModes[] = {
    {"mode 1",
     [](const std::string& d, const std::string& o) -> std::vector<std::string> {
         return {"-m", "1", "-r", d + "/t.blf", "-t", "1", "-k", d + "/key.txt", "-i", o + "/TimNoDS.bin"};
     },
     {"TimNoDS.bin"}},
    {"mode 2",
     [](const std::string& d, const std::string& o) -> std::vector<std::string> {
         return {"-m", "2", "-r", d + "/t.blf", "-t", "101", "-i", d + "/FbfTimNoDS.bin", "-s", d + "/DS.bin", "-a",
                 "-o", o + "/Tim.bin"};
     },
     {"Tim.bin"}},
    {"mode 3",
     [](const std::string& d, const std::string& o) -> std::vector<std::string> {
         return {"-m", "3", "-r", d + "/t.blf", "-p", d + "/dtim-key.txt", "-n", o + "/Mod.bin", "-e", o + "/Exp.bin"};
     },
     {"Mod.bin", "Exp.bin"}},
    {"mode 4",
     [](const std::string& d, const std::string& o) -> std::vector<std::string> {
         return {"-m", "4", "-r", d + "/t.blf", "-k", d + "/key.txt", "-i", o + "/DkbTimNoDS.bin"};
     },
     {"DkbTimNoDS.bin"}},
    // The FBF folder is new: its own name must reach the disk too.
    {"mode 5",
     [](const std::string& d, const std::string& o) -> std::vector<std::string> {
         return {"-m", "5", "-r", d + "/t.blf", "-k", d + "/key.txt", "-i", o + "/FbfTimNoDS.bin", "-f", o + "/fbf"};
     },
     {"FbfTimNoDS.bin", "fbf"}},
    {"mode 6",
     [](const std::string& d, const std::string& o) -> std::vector<std::string> {
         return {"-m", "6", "-r", d + "/t.blf", "-d", d + "/DKB_signed.bin", "-b", d + "/FbfTimNoDS.bin", "-f",
                 d + "/fbf", "-z", o + "/DownloadPackage.zip"};
     },
     {"DownloadPackage.zip"}},
};

// A fresh out folder holding an earlier file at each file output (so that the run replaces it).
std::string FreshOut(const std::string& scratch, const Mode& mode)
{
    const std::string out = scratch + "/out";
    fs::remove_all(out);
    fs::create_directories(out);
    for (const char* name : mode.outputs)
        if (std::string(name) != "fbf")
            WriteText(out + "/" + name, "an earlier output\n");
    return out;
}

ProgramResult TracedTarnwick(const std::vector<std::string>& args,
                             std::vector<std::pair<std::string, std::string>> env)
{
    std::vector<std::string> argv{TARNWICK_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    env.emplace_back("LD_PRELOAD", ZQ_SYNC_TRACE_LIB);
    return RunArgvWithin(argv, std::chrono::minutes(2), env);
}
}  // namespace

#ifdef ZQ_SYNC_TRACE_LIB
TEST_F(Durability, EveryModeHasWhatItReportsOnTheDiskBeforeItsSuccessLine)
{
    for (const Mode& mode : kModes)
    {
        SCOPED_TRACE(mode.name);
        const std::string out = FreshOut(s_scratch->Path(), mode);
        const std::string trace = s_scratch->Path() + "/trace";
        fs::remove(trace);
        const ProgramResult r = TracedTarnwick(mode.args(s_dir, out), {{"ZQ_SYNC_TRACE", trace}});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        ASSERT_NE(r.output.find(kOk), std::string::npos) << r.output;
        const test_support::CSyncTrace calls(trace);
        ASSERT_GT(calls.Events(), 0) << "nothing was recorded";
        for (const char* name : mode.outputs)
        {
            const std::vector<std::string> lost = calls.Unsynced(out + "/" + name);
            EXPECT_TRUE(lost.empty()) << name << ":\n" << testing::PrintToString(lost);
        }
    }
}

TEST_F(Durability, AFolderSyncThatFailsFailsTheModeOrSaysAPowerCutMayUndoIt)
{
    for (const Mode& mode : kModes)
    {
        // Every folder sync fails from the first output's rename on: before it, nothing would be written.
        SCOPED_TRACE(mode.name);
        const std::string out = FreshOut(s_scratch->Path(), mode);
        const std::map<std::string, std::string> before = Snapshot(out);
        const ProgramResult r =
            TracedTarnwick(mode.args(s_dir, out), {{"ZQ_SYNC_FAIL", "d"}, {"ZQ_SYNC_FAIL_AFTER", mode.outputs[0]}});
        if (r.exitCode == 0)
        {
            EXPECT_NE(r.output.find("a power cut now may undo"), std::string::npos) << r.output;
            continue;
        }
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_EQ(r.output.find(kOk), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(strerror(EIO)), std::string::npos) << r.output;
        // Fails before its commit point: the earlier outputs stay.
        std::map<std::string, std::string> after = Snapshot(out);
        EXPECT_EQ(after, before) << r.output;
    }
}
#endif
