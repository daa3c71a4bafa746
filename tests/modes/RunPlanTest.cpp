// Every tarnwick writer against the files of its own run, whatever the spelling: an output that is an
// input, another output, a file the run owns, or a file below a folder it reads whole is refused before
// any work and the work folder stays byte for byte as it was. A run removes only what it made or what a
// killed run of the same kind left.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "RunBoardTest.h"
#include "TestProcess.h"
#include "support/DeadClaims.h"

namespace fs = std::filesystem;

using namespace tool_test;

namespace
{
constexpr std::chrono::seconds kDeadline(60);

ProgramResult RunWithTmp(const std::vector<std::string>& args, const std::string& tmp)
{
    std::vector<std::string> argv{TARNWICK_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunArgvWithin(argv, kDeadline, {{"TMPDIR", tmp}});
}

std::vector<std::string> QexRoots(const std::string& tmp)
{
    std::vector<std::string> roots;
    for (const auto& entry : fs::directory_iterator(tmp))
        if (entry.path().filename().string().rfind("QEX-", 0) == 0)
            roots.push_back(entry.path().string());
    std::sort(roots.begin(), roots.end());
    return roots;
}

class RunPlan : public RunBoardTest<RunPlan>
{
protected:
    static void SetUpTestSuite()
    {
        const RsaKey key = MakeBoard("tarnwick-run-plan");
        fs::create_directories(s_dir + "/links");
        fs::create_directory_symlink(s_dir, s_scratch->Path() + "/alias");
        ASSERT_TRUE(MakeFbf());
        ASSERT_TRUE(fs::exists(s_dir + "/fbf/FBF_h.bin"));
        ASSERT_TRUE(SignTim(key, "FbfTimNoDS.bin"));
        fs::create_hard_link(s_dir + "/FbfTimNoDS.bin", s_dir + "/links/FbfTimNoDS.bin");
    }

public:
    static std::vector<std::string> Mode5(const std::string& out, const std::string& fbf)
    {
        return {"-m", "5", "-r", s_dir + "/t.blf", "-k", s_dir + "/key.txt", "-i", out, "-f", fbf};
    }
    static std::vector<std::string> Mode6(const std::string& zip, const std::string& fbf)
    {
        return {
            "-m", "6",  "-r", s_dir + "/t.blf", "-d", s_dir + "/DKB_signed.bin", "-b", s_dir + "/FbfTim.bin", "-f",
            fbf,  "-z", zip};
    }
};

// How one file of the work folder is named: rel is its path below the work folder.
struct Spelling
{
    const char* name;
    std::string (*spell)(const std::string& dir, const std::string& alias, const std::string& rel);
};
const Spelling kSpellings[] = {
    {"./", [](const std::string& d, const std::string&, const std::string& rel) { return d + "/./" + rel; }},
    {"x/../", [](const std::string& d, const std::string&, const std::string& rel) { return d + "/x/../" + rel; }},
    {"//",
     [](const std::string& d, const std::string&, const std::string& rel)
     {
         std::string doubled;
         for (char c : rel)
             doubled += c == '/' ? std::string("//") : std::string(1, c);
         return d + "//" + doubled;
     }},
    {"a symlinked folder",
     [](const std::string&, const std::string& alias, const std::string& rel) { return alias + "/" + rel; }},
};

struct OwnFileCase
{
    const char* name;
    const char* kind;  // which kind of the run's own files the output is
    const char* rel;   // the file below the work folder
    std::vector<std::string> (*args)(const std::string& dir, const std::string& spelled);
    const char* expected;  // in the refusal
};

const OwnFileCase kOwnFileCases[] = {
    {"mode 2 -o", "an input (its TIM without signature)", "FbfTimNoDS.bin",
     [](const std::string& d, const std::string& out) -> std::vector<std::string>
     {
         return {"-m", "2",           "-r", d + "/t.blf", "-t", "101", "-i", d + "/FbfTimNoDS.bin",
                 "-s", d + "/DS.bin", "-a", "-o",         out};
     },
     "would overwrite an input of this run."},
    {"mode 2 -o", "an input, by a hard link", "links/FbfTimNoDS.bin",
     [](const std::string& d, const std::string& out) -> std::vector<std::string>
     {
         return {"-m", "2",           "-r", d + "/t.blf", "-t", "101", "-i", d + "/FbfTimNoDS.bin",
                 "-s", d + "/DS.bin", "-a", "-o",         out};
     },
     "would overwrite an input of this run."},
    {"mode 3 -n", "another output (-e)", "m.bin",
     [](const std::string& d, const std::string& out) -> std::vector<std::string>
     { return {"-m", "3", "-r", d + "/t.blf", "-p", d + "/dtim-key.txt", "-n", out, "-e", d + "/m.bin"}; },
     "It is also the exponent output file"},
    {"mode 5 -i, -f with a trailing /", "another output (the set's FBF_h.bin)", "fbf/FBF_h.bin",
     [](const std::string& d, const std::string& out) { return RunPlan::Mode5(out, d + "/fbf/"); },
     "would replace an FBF file of"},
    {"mode 5 -i, -f as fbf/.", "another output (an FBF name the stale sweep removes)", "fbf/FBF7_h.bin",
     [](const std::string& d, const std::string& out) { return RunPlan::Mode5(out, d + "/fbf/."); },
     "would replace an FBF file of"},
    {"mode 5 -i, -f as x/../fbf", "a file the run owns (the folder's lock)", "fbf/.fbf-folder.lock",
     [](const std::string& d, const std::string& out) { return RunPlan::Mode5(out, d + "/x/../fbf"); },
     "is also the lock file of the FBF folder of this run"},
    {"mode 6 -z", "a file below the folder read whole (-f)", "fbf/pkg.zip",
     [](const std::string& d, const std::string& out) { return RunPlan::Mode6(out, d + "/fbf"); },
     "which this run reads whole."},
    {"mode 6 -z, -f with a trailing /", "a file below the folder read whole, in a sub-folder", "fbf/sub/pkg.zip",
     [](const std::string& d, const std::string& out) { return RunPlan::Mode6(out, d + "/fbf/"); },
     "which this run reads whole."},
};

TEST_F(RunPlan, EveryWriterRefusesEachKindOfItsOwnFilesUnderEverySpellingBeforeAnyWork)
{
    fs::create_directories(s_dir + "/fbf/sub");
    WriteBytes(s_dir + "/fbf/sub/notes.bin", Pattern(64, 7));
    const std::map<std::string, std::string> before = Snapshot(s_dir);
    const std::string alias = s_scratch->Path() + "/alias";
    for (const OwnFileCase& c : kOwnFileCases)
    {
        for (const Spelling& spelling : kSpellings)
        {
            const std::string spelled = spelling.spell(s_dir, alias, c.rel);
            SCOPED_TRACE(std::string(c.name) + " naming " + c.kind + " as " + spelled + " (" + spelling.name + ")");
            const ProgramResult r = Tarnwick(c.args(s_dir, spelled));
            EXPECT_EQ(r.exitCode, 1) << r.output;
            EXPECT_NE(r.output.find(c.expected), std::string::npos) << r.output;
            EXPECT_EQ(r.output.find("Wrote "), std::string::npos) << r.output;
            EXPECT_EQ(r.output.find("Command Line Execute Successfully"), std::string::npos) << r.output;
            EXPECT_EQ(Snapshot(s_dir), before);
        }
    }
    fs::remove_all(s_dir + "/fbf/sub");
}

// Only a staging folder a dead claim names is cleared, with its claim; the user's folders of the same
// shape (the exact one too), a link and a mount that a claim names stay, and so do the files behind them.
TEST_F(RunPlan, OnlyStagingFoldersADeadClaimNamesAreRemoved)
{
    const std::string f = s_scratch->Path() + "/stage";
    const std::string outside = s_scratch->Path() + "/outside";
    fs::create_directories(f);
    fs::create_directories(outside);
    WriteBytes(outside + "/precious.bin", Pattern(100, 1));
    const std::vector<std::string> mine{".fbf-new-keep", ".fbf-new-keep-my-data", ".fbf-new-abc12", ".fbf-new-Ab12Cd"};
    for (const std::string& keep : mine)
    {
        fs::create_directories(f + "/" + keep);
        WriteBytes(f + "/" + keep + "/notes.txt", Pattern(10, 2));
    }
    const std::string left = test_support::MakeDeadClaimedFolder(f, ".fbf-new-");
    ASSERT_FALSE(left.empty());
    fs::create_directories(left + "/deep");
    WriteBytes(left + "/deep/FBF_h.bin", Pattern(33, 3));
    // A claim whose folder is now a link: the link is not the folder it named.
    const std::string link = test_support::MakeDeadClaimedFolder(f, ".fbf-new-");
    ASSERT_TRUE(fs::remove(link));
    fs::create_directory_symlink(outside, link);
    // A bind mount of a folder of the same file system: same device, another mount.
    const std::string mountPoint = test_support::MakeDeadClaimedFolder(f, ".fbf-new-");
    const bool bMounted = geteuid() == 0 && mount(outside.c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr) == 0;

    const ProgramResult r = Tarnwick(Mode5(s_scratch->Path() + "/stage-tim.bin", f));
    if (bMounted)
        umount2(mountPoint.c_str(), MNT_DETACH);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    for (const std::string& keep : mine)
        EXPECT_EQ(ReadBytes(f + "/" + keep + "/notes.txt"), Pattern(10, 2)) << keep;
    EXPECT_FALSE(fs::exists(left)) << "a killed run's staging folder is cleared";
    EXPECT_FALSE(fs::exists(test_support::ClaimBeside(left)));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadBytes(outside + "/precious.bin"), Pattern(100, 1));
    EXPECT_TRUE(fs::exists(f + "/FBF_h.bin"));
    if (!bMounted)
        GTEST_SKIP() << "no bind mount (needs root): the mount row was not run";
    EXPECT_TRUE(fs::is_directory(mountPoint));
}

// TMPDIR inside -f: the engine's own root is not one of the folder's files.
TEST_F(RunPlan, Mode6WithTheTemporaryFolderInsideTheFbfFolderPacksTheSameMembers)
{
    const std::string f = s_scratch->Path() + "/fbf6";
    fs::create_directories(f);
    for (const auto& entry : fs::directory_iterator(s_dir + "/fbf"))
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
            fs::copy_file(entry.path(), f + "/" + entry.path().filename().string());
    const std::string plainTmp = s_scratch->Path() + "/tmp6";
    fs::create_directories(plainTmp);
    fs::create_directories(f + "/tmp");
    auto members = [](const std::string& zip)
    {
        const ProgramResult list = RunProgram(FindTool("unzip"), {"-Z1", zip});
        EXPECT_EQ(list.exitCode, 0) << list.output;
        return list.output;
    };
    const std::string zipA = s_scratch->Path() + "/a.zip";
    const std::string zipB = s_scratch->Path() + "/b.zip";
    const ProgramResult a = RunWithTmp(Mode6(zipA, f), plainTmp);
    ASSERT_EQ(a.exitCode, 0) << a.output;
    const ProgramResult b = RunWithTmp(Mode6(zipB, f), f + "/tmp");
    ASSERT_EQ(b.exitCode, 0) << b.output;
    EXPECT_EQ(members(zipB), members(zipA));
}

// A run killed with SIGKILL leaves its root; the next run removes it. A live run's root is kept.
TEST_F(RunPlan, AKilledRunsRootIsRemovedByTheNextRunAndALiveOneIsKept)
{
    const std::string data = std::string(TEST_DATA_DIR) + "/blf";
    const std::string w = s_scratch->Path() + "/roots";
    const std::string tmp = w + "/tmp";
    fs::create_directories(tmp);
    fs::copy(data + "/images", w + "/images");
    const std::string trusted = ReadText(data + "/trusted.blf");
    WriteText(w + "/quick.blf", trusted);
    // A payload large enough that the run is still hashing when it is looked at (sparse: no disk), in
    // a file of its own: the quick run beside it must not change what the slow one reads.
    std::string big = trusted + "2_Image_Image_Size_To_Hash_in_bytes = 0xFFFFFFFF\n";
    const size_t at = big.find("images/obm.bin");
    ASSERT_NE(at, std::string::npos);
    big.replace(at, std::string("images/obm.bin").size(), "images/big.bin");
    WriteText(w + "/big.blf", big);
    const std::string payload = w + "/images/big.bin";
    auto slowRun = [&]
    {
        fs::remove(payload);
        WriteBytes(payload, {});
        EXPECT_EQ(truncate(payload.c_str(), 0xFFFFFFFFLL), 0);
        return StartArgv({TARNWICK_PATH, "-m", "1", "-r", w + "/big.blf", "-t", "1", "-i", w + "/big.out"},
                         {{"TMPDIR", tmp}});
    };
    // Until the root holds its container: the slow run is at work in it.
    auto waitForRoot = [&]
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        auto locked = [&]
        {
            const std::vector<std::string> roots = QexRoots(tmp);
            return roots.size() == 1 && fs::exists(roots[0] + "/temp/BinFile.bin");
        };
        while (!locked() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return QexRoots(tmp);
    };
    auto quickRun = [&] {
        return RunWithTmp({"-m", "1", "-r", w + "/quick.blf", "-t", "1", "-i", w + "/quick.out"}, tmp);
    };

    RunningProgram killed = slowRun();
    ASSERT_GT(killed.pid, 0);
    const std::vector<std::string> left = waitForRoot();
    ASSERT_EQ(left.size(), 1u);
    kill(killed.pid, SIGKILL);
    const ProgramResult end = FinishArgv(killed, kDeadline);
    EXPECT_EQ(end.termSignal, SIGKILL);
    ASSERT_TRUE(fs::exists(left[0])) << "SIGKILL leaves the root";
    ASSERT_TRUE(fs::exists(test_support::ClaimBeside(left[0])));
    // Roots of runs killed while their root was made (claim only; an empty root), and removed (part of
    // it gone): each goes with its claim.
    const std::string claimOnly = test_support::MakeDeadClaimedFolder(tmp, "QEX-", false);
    const std::string empty = test_support::MakeDeadClaimedFolder(tmp, "QEX-");
    const std::string part = test_support::MakeDeadClaimedFolder(tmp, "QEX-");
    fs::create_directories(part + "/AbsBlfTemp");
    WriteBytes(part + "/AbsBlfTemp/a.blf", Pattern(7, 7));
    // A user's folders of the same name form that no claim names, an earlier version's lock file in one
    // of them (unlocked) too, are never entered.
    for (const char* name : {"QEX-mine01", "QEX-abcdef"})
    {
        fs::create_directories(tmp + "/" + name);
        WriteBytes(tmp + "/" + name + "/keep.bin", Pattern(5, 5));
    }
    WriteBytes(tmp + "/QEX-abcdef/.qex-root.lock", {});
    const ProgramResult next = quickRun();
    EXPECT_EQ(next.exitCode, 0) << next.output;
    for (const std::string& root : {left[0], claimOnly, empty, part})
    {
        EXPECT_FALSE(fs::exists(root)) << next.output;
        EXPECT_FALSE(fs::exists(test_support::ClaimBeside(root))) << root;
    }
    EXPECT_NE(next.output.find("Removed the temporary folder " + part + ", which a killed run left."),
              std::string::npos)
        << next.output;
    for (const char* name : {"QEX-mine01", "QEX-abcdef"})
        EXPECT_EQ(ReadBytes(tmp + "/" + name + "/keep.bin"), Pattern(5, 5)) << name;
    EXPECT_TRUE(fs::exists(tmp + "/QEX-abcdef/.qex-root.lock"));
    fs::remove_all(tmp + "/QEX-mine01");
    fs::remove_all(tmp + "/QEX-abcdef");

    RunningProgram live = slowRun();
    ASSERT_GT(live.pid, 0);
    const std::vector<std::string> held = waitForRoot();
    ASSERT_EQ(held.size(), 1u);
    const ProgramResult beside = quickRun();
    EXPECT_EQ(beside.exitCode, 0) << beside.output;
    // Looked at before the slow run is asked whether it still runs: a root gone while it runs is the fault.
    const bool bRootThere = fs::exists(held[0]);
    const bool bStillRunning = waitpid(live.pid, nullptr, WNOHANG) == 0;
    kill(live.pid, SIGKILL);
    FinishArgv(live, kDeadline);
    if (!bStillRunning)
        GTEST_SKIP() << "the slow run ended before the second one: the live row proved nothing";
    EXPECT_TRUE(bRootThere) << beside.output;
}
}  // namespace
