// What a power cut right after a mode's success line keeps: the calls the run made, recorded by the
// preloaded SyncTrace library, must have put every file it reports and every name that leads to it on the
// disk; a folder sync that fails must fail the run (the earlier outputs kept) or say that a power cut may
// undo it.

#include <csignal>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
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
};

const Mode kModes[] = {
    {"mode 1",
     [](const std::string& d, const std::string& o) -> std::vector<std::string> {
         return {"-m", "1", "-r", d + "/t.blf", "-t", "1", "-k", d + "/key.txt", "-i", o + "/TimNoDS.bin"};
     },
     },
    {"mode 2",
     [](const std::string& d, const std::string& o) -> std::vector<std::string> {
         return {"-m", "2", "-r", d + "/t.blf", "-t", "101", "-i", d + "/FbfTimNoDS.bin", "-s", d + "/DS.bin", "-a",
                 "-o", o + "/Tim.bin"};
     },
     },
    {"mode 3",
     [](const std::string& d, const std::string& o) -> std::vector<std::string> {
         return {"-m", "3", "-r", d + "/t.blf", "-p", d + "/dtim-key.txt", "-n", o + "/Mod.bin", "-e", o + "/Exp.bin"};
     },
     },
    {"mode 4",
     [](const std::string& d, const std::string& o) -> std::vector<std::string> {
         return {"-m", "4", "-r", d + "/t.blf", "-k", d + "/key.txt", "-i", o + "/DkbTimNoDS.bin"};
     },
     },
    // The FBF folder is new: its own name must reach the disk too.
    {"mode 5",
     [](const std::string& d, const std::string& o) -> std::vector<std::string> {
         return {"-m", "5", "-r", d + "/t.blf", "-k", d + "/key.txt", "-i", o + "/FbfTimNoDS.bin", "-f", o + "/fbf"};
     },
     },
    {"mode 6",
     [](const std::string& d, const std::string& o) -> std::vector<std::string> {
         return {"-m", "6", "-r", d + "/t.blf", "-d", d + "/DKB_signed.bin", "-b", d + "/FbfTim.bin", "-f",
                 d + "/fbf", "-z", o + "/DownloadPackage.zip"};
     },
     },
};

// The files a run's lines say it wrote: "Wrote <path> (<n> bytes)", "Complete TIM written to <path>",
// "Compress file to <path> successfully".
std::vector<std::string> ReportedFiles(const std::string& output)
{
    static const std::regex kReport(R"((?:^Wrote (.+) \([0-9]+ bytes\)|^Complete TIM written to (.+)|^Compress file to (.+) successfully)$)");
    std::vector<std::string> files;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
    {
        std::smatch m;
        if (std::regex_match(line, m, kReport))
            for (size_t i = 1; i < m.size(); ++i)
                if (m[i].matched)
                    files.push_back(m[i].str());
    }
    return files;
}

// The user's files below out (hidden names, a run's locks, claims and staging, aside).
std::set<std::string> FilesBelow(const std::string& out)
{
    std::set<std::string> files;
    for (fs::recursive_directory_iterator it(out), end; it != end; ++it)
    {
        if (it->path().filename().string().rfind('.', 0) == 0)
        {
            if (it->is_directory())
                it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file())
            files.insert(it->path().string());
    }
    return files;
}

ProgramResult TracedTarnwick(const std::vector<std::string>& args,
                             std::vector<std::pair<std::string, std::string>> env)
{
    return test_support::RunUnderSyncTrace(TARNWICK_PATH, args, std::move(env), ZQ_SYNC_TRACE_LIB);
}

// The files a mode writes, as a run into an empty out folder reports them; every file it leaves there is
// one of them.
std::vector<std::string> FilesTheModeReports(const std::string& scratch, const std::string& dir, const Mode& mode)
{
    const std::string out = scratch + "/out";
    fs::remove_all(out);
    fs::create_directories(out);
    const ProgramResult r = RunArgvWithin([&] {
        std::vector<std::string> argv{TARNWICK_PATH};
        for (const std::string& a : mode.args(dir, out))
            argv.push_back(a);
        return argv;
    }(), std::chrono::minutes(2));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::vector<std::string> names;
    for (const std::string& file : ReportedFiles(r.output))
    {
        EXPECT_EQ(file.rfind(out + "/", 0), 0u) << mode.name << " reports " << file << ", which is not in " << out;
        names.push_back(file.substr(std::min(file.size(), out.size() + 1)));
    }
    std::set<std::string> reported;
    for (const std::string& name : names)
        reported.insert(out + "/" + name);
    EXPECT_EQ(FilesBelow(out), reported) << mode.name << ": the files it left and the files it reports differ\n"
                                         << r.output;
    EXPECT_FALSE(names.empty()) << mode.name << " reports no file:\n" << r.output;
    return names;
}

// A fresh out folder holding an earlier file at each file the mode reports (so that the run replaces it).
std::string FreshOut(const std::string& scratch, const std::vector<std::string>& outputs)
{
    const std::string out = scratch + "/out";
    fs::remove_all(out);
    fs::create_directories(out);
    for (const std::string& name : outputs)
    {
        fs::create_directories(fs::path(out + "/" + name).parent_path());
        WriteText(out + "/" + name, "an earlier output\n");
    }
    return out;
}
}  // namespace

// The files checked are those the traced run itself reports, over earlier files of the names an earlier
// run reported: a file a mode writes and does not report fails, and every one it reports is checked.
TEST_F(Durability, EveryModeHasWhatItReportsOnTheDiskBeforeItsSuccessLine)
{
    for (const Mode& mode : kModes)
    {
        SCOPED_TRACE(mode.name);
        const std::string out = FreshOut(s_scratch->Path(), FilesTheModeReports(s_scratch->Path(), s_dir, mode));
        const std::string trace = s_scratch->Path() + "/trace";
        fs::remove(trace);
        const ProgramResult r = TracedTarnwick(mode.args(s_dir, out), {{"ZQ_SYNC_TRACE", trace}});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        ASSERT_NE(r.output.find(kOk), std::string::npos) << r.output;
        const test_support::CSyncTrace calls(trace);
        ASSERT_GT(calls.Events(), 0) << "nothing was recorded";
        const std::vector<std::string> reported = ReportedFiles(r.output);
        ASSERT_FALSE(reported.empty()) << r.output;
        EXPECT_EQ(FilesBelow(out), std::set<std::string>(reported.begin(), reported.end())) << r.output;
        for (const std::string& file : reported)
        {
            const std::vector<std::string> lost = calls.Unsynced(file);
            EXPECT_TRUE(lost.empty()) << file << ":\n" << testing::PrintToString(lost);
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
        const std::vector<std::string> outputs = FilesTheModeReports(s_scratch->Path(), s_dir, mode);
        ASSERT_EQ(TracedTarnwick(mode.args(s_dir, FreshOut(s_scratch->Path(), outputs)), {{"ZQ_SYNC_TRACE", trace}}).exitCode, 0);
        const test_support::CSyncTrace good(trace);
        for (const char kind : {'d', 'f'})
            for (long nAt = 1; nAt <= good.Syncs(kind); ++nAt)
            {
                SCOPED_TRACE(std::string(mode.name) + ", " + (kind == 'd' ? "folder" : "file") + " sync " +
                             std::to_string(nAt) + " failing");
                const std::string out = FreshOut(s_scratch->Path(), outputs);
                const std::map<std::string, std::string> before = Snapshot(out);
                const ProgramResult r = TracedTarnwick(
                    mode.args(s_dir, out), {{"ZQ_SYNC_FAIL", std::string(1, kind)}, {"ZQ_SYNC_FAIL_AT", std::to_string(nAt)}});
                if (r.exitCode == 0)
                {
                    // Past the commit point: a power cut may undo the outputs, or only the removal of the
                    // earlier files, which the next run finishes; either way the line says so.
                    // Or the claim of the engine's root could not be synced, and the root is elsewhere.
                    EXPECT_TRUE(r.output.find("a power cut now may undo") != std::string::npos ||
                                r.output.find("the next run removes what is left of the earlier files") != std::string::npos ||
                                (r.output.find(", beside the program: none could be made under ") != std::string::npos &&
                                 r.output.find(std::string("(") + strerror(EIO) + ")") != std::string::npos))
                        << r.output;
                    continue;
                }
                EXPECT_EQ(r.exitCode, 1) << r.output;
                EXPECT_EQ(r.output.find(kOk), std::string::npos) << r.output;
                EXPECT_NE(r.output.find(strerror(EIO)), std::string::npos) << r.output;
                // Failed before its commit point: the earlier outputs stay (and the FBF folder's lock, which
                // stays by design once a run has locked the folder).
                std::map<std::string, std::string> after = Snapshot(out);
                after.erase(out + "/fbf/.fbf-folder.lock");
                EXPECT_EQ(after, before) << r.output;
            }
    }
}

#ifdef ZQ_FAULT_LIB
namespace
{
// The mode into out, the fault library set by env. The stop line is on the error output: joined to the
// output the result holds. The library is preloaded into the run alone (it leaves the environment of the
// first program it is in).
ProgramResult RunWithFaults(const Mode& mode, const std::string& dir, const std::string& out,
                            std::vector<std::pair<std::string, std::string>> env)
{
    std::vector<std::string> argv{"/bin/sh", "-c", "export LD_PRELOAD=\"$ZQ_PRELOAD\"; exec \"$@\" 2>&1", "sh",
                                  TARNWICK_PATH};
    for (const std::string& a : mode.args(dir, out))
        argv.push_back(a);
    env.emplace_back("ZQ_PRELOAD", ZQ_FAULT_LIB);
    return RunArgvWithin(argv, std::chrono::minutes(1), env);
}
}  // namespace

// Modes 1, 4 and 5 stopped by SIGINT, SIGTERM or SIGHUP at each of their renames and syncs (the signal
// raised at that call, waiting where the run holds signals back): the line says what the folder holds,
// the earlier outputs ("wrote none of its outputs") or every new one ("those stand complete"), never the
// one when the other is true; a run that ended first prints no such line.
TEST_F(Durability, AStoppedRunSaysWhichOfItsOutputsStand)
{
    const std::string kNone = ": this run wrote none of its outputs; the earlier outputs stand as they were.";
    const std::string kAll = " after this run had put its outputs in place: those stand complete.";
    const std::pair<int, const char*> kSignals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    const std::string calls = "rename,renameat,renameat2,fsync,fdatasync";
    const std::string count = s_scratch->Path() + "/count";
    for (const Mode& mode : kModes)
    {
        const std::string name = mode.name;
        if (name != "mode 1" && name != "mode 4" && name != "mode 5")
            continue;
        const std::vector<std::string> outputs = FilesTheModeReports(s_scratch->Path(), s_dir, mode);
        const auto run = [&](std::vector<std::pair<std::string, std::string>> env) {
            env.emplace_back("ZQ_FAULT_ONLY", calls);
            return RunWithFaults(mode, s_dir, s_scratch->Path() + "/out", env);
        };
        // The outputs alone: what a stopped run leaves beside them (its lock, a claim) the next run clears.
        const auto outputsOf = [&](const std::string& folder) {
            std::map<std::string, std::string> files;
            for (const std::string& file : FilesBelow(folder))
                files[file] = ReadText(file);
            return files;
        };
        const std::string out = FreshOut(s_scratch->Path(), outputs);
        const std::map<std::string, std::string> earlierOnes = outputsOf(out);
        fs::remove(count);
        ASSERT_EQ(run({{"ZQ_FAULT_COUNT", count}}).exitCode, 0);
        const std::map<std::string, std::string> newOnes = outputsOf(out);
        ASSERT_NE(newOnes, earlierOnes);
        const long nCalls = std::stol(ReadText(count));
        ASSERT_GT(nCalls, 2);
        bool bSawNone = false, bSawAll = false;
        for (long nAt = 1; nAt <= nCalls; ++nAt)
        {
            const auto& sig = kSignals[nAt % 3];
            SCOPED_TRACE(name + ", " + sig.second + " at call " + std::to_string(nAt) + " of " + std::to_string(nCalls));
            FreshOut(s_scratch->Path(), outputs);
            const ProgramResult r = run({{"ZQ_FAULT_AT", std::to_string(nAt)}, {"ZQ_FAULT_SIGNAL", std::to_string(sig.first)}});
            const std::map<std::string, std::string> now = outputsOf(out);
            const bool bEarlier = now == earlierOnes;
            if (r.exitCode == 0)
            {
                EXPECT_EQ(r.output.find("Stopped by"), std::string::npos) << r.output;
                continue;
            }
            ASSERT_EQ(r.termSignal, sig.first) << r.output;
            const bool bSaysNone = r.output.find("Stopped by " + std::string(sig.second) + kNone) != std::string::npos;
            const bool bSaysAll = r.output.find("Stopped by " + std::string(sig.second) + kAll) != std::string::npos;
            if (bEarlier)
                EXPECT_TRUE(bSaysNone) << "the earlier outputs stand, and the run says:\n" << r.output;
            else if (now == newOnes)
                EXPECT_TRUE(bSaysAll) << "the new outputs stand, and the run says:\n" << r.output;
            else
                ADD_FAILURE() << "neither the earlier outputs nor the new ones stand:\n" << r.output;
            bSawNone = bSawNone || (bEarlier && bSaysNone);
            bSawAll = bSawAll || (now == newOnes && bSaysAll);
        }
        EXPECT_TRUE(bSawNone && bSawAll) << name << ": the stops did not reach both sides of its commit";
    }
}

// Mode 1 stopped by SIGINT, SIGTERM or SIGHUP at each of its calls, the first ones too, which the engine
// makes while the program loads (its temporary root and the root's claim): the run ends by the signal
// with its line, its outputs the earlier ones or the new ones, and nothing of it is left in TMPDIR for
// the next run to remove.
TEST_F(Durability, AStopAtAnyCallFromTheFirstSaysSoAndLeavesNothingInTmpdir)
{
    const std::pair<int, const char*> kSignals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    const Mode& mode = kModes[0];
    const std::string tmp = s_scratch->Path() + "/stop-tmp";
    const std::string count = s_scratch->Path() + "/count";
    const auto run = [&](std::vector<std::pair<std::string, std::string>> env)
    {
        fs::remove_all(tmp);
        fs::create_directories(tmp);
        env.emplace_back("TMPDIR", tmp);
        return RunWithFaults(mode, s_dir, s_scratch->Path() + "/out", env);
    };
    const std::vector<std::string> outputs = FilesTheModeReports(s_scratch->Path(), s_dir, mode);
    const std::string out = FreshOut(s_scratch->Path(), outputs);
    const std::map<std::string, std::string> earlierOnes = Snapshot(out);
    fs::remove(count);
    ASSERT_EQ(run({{"ZQ_FAULT_COUNT", count}}).exitCode, 0);
    const std::map<std::string, std::string> newOnes = Snapshot(out);
    const long nCalls = std::stol(ReadText(count));
    ASSERT_GT(nCalls, 2);
    for (long nAt = 1; nAt <= nCalls; ++nAt)
    {
        const auto& sig = kSignals[nAt % 3];
        SCOPED_TRACE(std::string(sig.second) + " at call " + std::to_string(nAt) + " of " + std::to_string(nCalls));
        FreshOut(s_scratch->Path(), outputs);
        const ProgramResult r =
            run({{"ZQ_FAULT_AT", std::to_string(nAt)}, {"ZQ_FAULT_SIGNAL", std::to_string(sig.first)}});
        const std::map<std::string, std::string> now = Snapshot(out);
        EXPECT_TRUE(now == earlierOnes || now == newOnes) << r.output;
        std::set<std::string> left;
        for (const fs::directory_entry& entry : fs::directory_iterator(tmp))
            left.insert(entry.path().filename().string());
        EXPECT_EQ(left, std::set<std::string>()) << r.output;
        if (r.exitCode == 0)
            continue;
        EXPECT_EQ(r.termSignal, sig.first) << r.output;
        EXPECT_NE(r.output.find("Stopped by " + std::string(sig.second)), std::string::npos) << r.output;
    }
}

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
