// What a power cut right after a mode's success line keeps: the calls the run made, recorded by the
// preloaded SyncTrace library, must have put every file it reports and every name that leads to it on the
// disk; a folder sync that fails must fail the run (the earlier outputs kept) or say that a power cut may
// undo it.

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RunBoardTest.h"
#include "support/SyncTrace.h"

// The sanitizer trees build no trace library (a preloaded library does not mix with their runtimes).
#ifdef ZQ_SYNC_TRACE_LIB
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
         return {"-m", "6", "-r", d + "/t.blf", "-d", d + "/DKB_signed.bin", "-b", d + "/FbfTim.bin", "-f",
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
    return test_support::RunUnderSyncTrace(TARNWICK_PATH, args, std::move(env), ZQ_SYNC_TRACE_LIB);
}
}  // namespace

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

// Each fsync of a folder, then of a file, fails in turn (EIO, nothing synced).
TEST_F(Durability, ASyncThatFailsFailsTheModeOrSaysAPowerCutMayUndoIt)
{
    const std::string trace = s_scratch->Path() + "/trace";
    for (const Mode& mode : kModes)
    {
        fs::remove(trace);
        ASSERT_EQ(TracedTarnwick(mode.args(s_dir, FreshOut(s_scratch->Path(), mode)), {{"ZQ_SYNC_TRACE", trace}}).exitCode, 0);
        const test_support::CSyncTrace good(trace);
        for (const char kind : {'d', 'f'})
            for (long nAt = 1; nAt <= good.Syncs(kind); ++nAt)
            {
                SCOPED_TRACE(std::string(mode.name) + ", " + (kind == 'd' ? "folder" : "file") + " sync " +
                             std::to_string(nAt) + " failing");
                const std::string out = FreshOut(s_scratch->Path(), mode);
                const std::map<std::string, std::string> before = Snapshot(out);
                const ProgramResult r = TracedTarnwick(
                    mode.args(s_dir, out), {{"ZQ_SYNC_FAIL", std::string(1, kind)}, {"ZQ_SYNC_FAIL_AT", std::to_string(nAt)}});
                if (r.exitCode == 0)
                {
                    // Past the commit point: a power cut may undo the outputs, or only the removal of the
                    // earlier files, which the next run finishes; either way the line says so.
                    EXPECT_TRUE(r.output.find("a power cut now may undo") != std::string::npos ||
                                r.output.find("the next run removes what is left of the earlier files") != std::string::npos)
                        << r.output;
                    continue;
                }
                EXPECT_EQ(r.exitCode, 1) << r.output;
                EXPECT_EQ(r.output.find(kOk), std::string::npos) << r.output;
                EXPECT_NE(r.output.find(strerror(EIO)), std::string::npos) << r.output;
                // Failed before its commit point: the earlier outputs stay.
                EXPECT_EQ(Snapshot(out), before) << r.output;
            }
    }
}

#ifdef ZQ_FAULT_LIB
// A mode 3 killed at each of its renames (a power cut between the two that put its pair in place), then a
// mode 1 run twice into the same folder: the pair is both earlier files or both new ones, never a mix.
TEST_F(Durability, AKilledPairIsSettledByTheNextSingleFileWriterIntoItsFolder)
{
    const std::string out = s_scratch->Path() + "/pair";
    const auto mode3 = [&]() -> std::vector<std::string> {
        return {TARNWICK_PATH, "-m", "3", "-r", s_dir + "/t.blf", "-p", s_dir + "/dtim-key.txt", "-n", out + "/Mod.bin",
                "-e", out + "/Exp.bin"};
    };
    const std::vector<std::string> mode1{TARNWICK_PATH, "-m", "1", "-r", s_dir + "/t.blf", "-t", "1", "-k",
                                         s_dir + "/key.txt", "-i", out + "/TimNoDS.bin"};
    const auto earlier = [&]() {
        fs::remove_all(out);
        fs::create_directories(out);
        WriteText(out + "/Mod.bin", "the earlier modulus\n");
        WriteText(out + "/Exp.bin", "the earlier exponent\n");
    };
    const auto pair = [&]() { return std::make_pair(ReadText(out + "/Mod.bin"), ReadText(out + "/Exp.bin")); };
    earlier();
    const auto before = pair();
    const ProgramResult good = RunArgvWithin(mode3(), std::chrono::minutes(1));
    ASSERT_EQ(good.exitCode, 0) << good.output;
    const auto after = pair();
    ASSERT_NE(after, before);

    bool bMixSeenBeforeSettling = false;
    for (int nRename = 1;; ++nRename)
    {
        SCOPED_TRACE("mode 3 killed at its rename " + std::to_string(nRename));
        earlier();
        const ProgramResult killed =
            RunArgvWithin(mode3(), std::chrono::minutes(1),
                          {{"LD_PRELOAD", ZQ_FAULT_LIB}, {"ZQ_FAULT_ONLY", "rename,renameat,renameat2"},
                           {"ZQ_FAULT_AT", std::to_string(nRename)}, {"ZQ_FAULT_KILL", "1"}});
        if (killed.exitCode == 0)
            break;  // past its last rename
        ASSERT_EQ(killed.termSignal, SIGKILL) << killed.output;
        bMixSeenBeforeSettling = bMixSeenBeforeSettling || !fs::exists(out + "/Mod.bin") ||
                                 (pair() != before && pair() != after);
        for (int nRun = 0; nRun < 2; ++nRun)
        {
            const ProgramResult r = RunArgvWithin(mode1, std::chrono::minutes(1));
            ASSERT_EQ(r.exitCode, 0) << r.output;
        }
        EXPECT_TRUE(fs::exists(out + "/Mod.bin") && fs::exists(out + "/Exp.bin"));
        EXPECT_TRUE(pair() == before || pair() == after);
        for (const auto& entry : fs::directory_iterator(out))
            EXPECT_EQ(entry.path().filename().string().rfind(".zq-", 0), std::string::npos) << entry.path();
    }
    EXPECT_TRUE(bMixSeenBeforeSettling) << "no kill left the pair mixed: the case shows nothing";
}
#endif
#endif  // ZQ_SYNC_TRACE_LIB
