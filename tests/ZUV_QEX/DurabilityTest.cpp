// What a power cut right after an entry returned true keeps: the calls of a host running the entry (the
// fault sweep's driver), recorded by the preloaded SyncTrace library, must have put every file the entry
// made, and every name that leads to it, on the disk; a folder sync that fails must fail the call (the
// earlier files kept) or say that a power cut may undo it.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "TestProcess.h"
#include "ZUV_QEX/EntryTestSupport.h"
#include "RunCommit.h"
#include "ReplacementFile.h"
#include "support/FolderTree.h"
#include "support/ScratchFolder.h"
#include "support/SmallTmpfs.h"
#include "support/SyncTrace.h"

#if defined(ZQ_SYNC_TRACE_LIB) && defined(ZQ_ENTRY_DRIVER)
namespace
{
namespace fs = std::filesystem;
using test_support::ScratchFolder;

// A web-upgrade BLF of two images on the plain road.
const char kWebBlf[] = R"([BLF_Version]
Blf_Version_Number = V2.0.0
[TIM_Configuration]
Number_of_Images = 2
Number_of_Keys = 0
Processor_Type = QZ3210
Trusted = 0
Version = 0x00030400
Issue_Date = 0x20261215
OEM_UniqueID = 0x4F454D31
Boot_Flash_Signature = 0x4E414E44
SDTIM = 0
SkipTimBuilder = 1
FFOS_Type = ANDROID
[Flash_Properties]
Flash_Family = SPI-NOR
FBF_Sector_Size = 0x1000
Spare_Area_Size = 0x0
Data_Area_Size = 0x800
Flash_Block_Size = 0x1000
[Flash_Options]
Erase_All_Flash = 0
Reset_BBT = 0
[Image_List]
1_Image_Enable = 1
1_Image_Tim_Included = 0
1_Image_Image_ID = 0x4F534C4F
1_Image_ID_Name = OSLO
1_Image_Next_Image_ID = 0x41505041
1_Image_Path = os.bin
1_Image_Flash_Entry_Address = 0x100000
1_Image_Load_Address = 0x80000000
1_Image_Type = RAW
1_Image_Hash_Algorithm_ID = SHA-256
2_Image_Enable = 1
2_Image_Tim_Included = 0
2_Image_Image_ID = 0x41505041
2_Image_ID_Name = APPA
2_Image_Next_Image_ID = 0xFFFFFFFF
2_Image_Path = app.bin
2_Image_Flash_Entry_Address = 0x200000
2_Image_Load_Address = 0x80000000
2_Image_Type = RAW
2_Image_Hash_Algorithm_ID = SHA-256
)";

std::string Bytes(size_t n, unsigned seed, unsigned step = 0)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(((i * 131 + seed * 7) ^ (i >> 5)) + (step != 0 && i % step == 0 ? 0x3C : 0));
    return s;
}

// Writes the file, with the folders that hold it.
void Put(const ScratchFolder& w, const std::string& name, const std::string& text)
{
    fs::create_directories(fs::path(w.File(name)).parent_path());
    w.Write(name, text);
}

struct EntryCase
{
    const char* name;
    void (*setup)(const ScratchFolder& w);
    std::vector<std::string> (*args)(const std::string& w);
    const char* output;  // below the work folder: what the call reports (a file or a folder)
    bool bFailedBuildLeavesCopies = false;  // TimBuilder copies the TIMs it built before a later step failed
};

void Board(const ScratchFolder& w)
{
    Put(w, "board.blf", entrytest::kBoardBlf);
    Put(w, "obm.bin", std::string(4096, '\x5A'));
    Put(w, "app.bin", std::string(12288, '\xA5'));
    fs::create_directories(w.File("out"));
}

const EntryCase kEntries[] = {
    {"MakeDownloadPackage",
     [](const ScratchFolder& w) {
         Board(w);
         Put(w, "out/pkg.zip", "an earlier package\n");
     },
     [](const std::string& w) -> std::vector<std::string> {
         return {"make-package", w + "/board.blf", w + "/out/pkg.zip"};
     },
     "out/pkg.zip"},
    // The prepared folder is copied into place from the engine's root when TMPDIR is another file system.
    {"PrepareFbfFilesForDownload", [](const ScratchFolder& w) { Board(w); },
     [](const std::string& w) -> std::vector<std::string> {
         return {"prepare-fbf", w + "/board.blf", w + "/out/fbf"};
     },
     "out/fbf"},
    {"RNDBuilder",
     [](const ScratchFolder& w) {
         Put(w, "in/IMEI.bin", Bytes(300, 1));
         Put(w, "in/IMEI2.bin", Bytes(200, 2));
         Put(w, "out/data.rnd", "an earlier RND\n");
     },
     [](const std::string& w) -> std::vector<std::string> {
         return {"rnd-build", w + "/out/data.rnd", "0xCAFE0010", w + "/in/IMEI.bin", w + "/in/IMEI2.bin"};
     },
     "out/data.rnd"},
    // The patch folder is new: its own name must reach the disk too.
    {"DoWebUpgradePackage",
     [](const ScratchFolder& w) {
         Put(w, "old/os.bin", Bytes(8192, 3));
         Put(w, "new/os.bin", Bytes(8192, 3, 501));
         Put(w, "old/app.bin", Bytes(3000, 4));
         Put(w, "new/app.bin", Bytes(3000, 4, 97));
         Put(w, "new/web.blf", kWebBlf);
     },
     [](const std::string& w) -> std::vector<std::string> {
         return {"web-upgrade", w + "/new/web.blf", "", w + "/old", w + "/new"};
     },
     "new/patchfolder"},
    // Into a folder the call makes.
    {"TimBuilder",
     [](const ScratchFolder& w) {
         Board(w);
         std::string blf = entrytest::kBoardBlf;
         blf.replace(blf.find("QZ3410"), 6, "QZ3430");
         Put(w, "board.blf", blf);
     },
     [](const std::string& w) -> std::vector<std::string> {
         return {"tim-build", w + "/board.blf", w + "/out/tims"};
     },
     "out/tims", true},
};

ProgramResult Traced(const std::vector<std::string>& args, std::vector<std::pair<std::string, std::string>> env,
                     const std::string& tmp)
{
    env.emplace_back("TMPDIR", tmp);
    return test_support::RunUnderSyncTrace(ZQ_ENTRY_DRIVER, args, std::move(env), ZQ_SYNC_TRACE_LIB);
}
}  // namespace

TEST(Durability, EveryEntryHasWhatItMadeOnTheDiskBeforeItReturnsTrue)
{
    for (const EntryCase& entry : kEntries)
    {
        SCOPED_TRACE(entry.name);
        ScratchFolder w("entry-durability");
        ScratchFolder tmp("entry-durability-tmp");
        entry.setup(w);
        const std::string trace = tmp.Path() + "/../" + fs::path(tmp.Path()).filename().string() + ".trace";
        const ProgramResult r = Traced(entry.args(w.Path()), {{"ZQ_SYNC_TRACE", trace}}, tmp.Path());
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const test_support::CSyncTrace calls(trace);
        fs::remove(trace);
        ASSERT_GT(calls.Events(), 0) << "nothing was recorded";
        const std::vector<std::string> lost = calls.Unsynced(w.File(entry.output));
        EXPECT_TRUE(lost.empty()) << testing::PrintToString(lost) << "\n" << r.output;
    }
}

// Each fsync of a folder, then of a file, fails in turn (EIO, nothing synced).
TEST(Durability, ASyncThatFailsFailsTheEntryOrSaysAPowerCutMayUndoIt)
{
    for (const EntryCase& entry : kEntries)
    {
        ScratchFolder tmp("entry-durability-tmp");
        const std::string trace = tmp.Path() + "/../" + fs::path(tmp.Path()).filename().string() + ".trace";
        long nSyncs[2] = {0, 0};
        {
            ScratchFolder w("entry-durability");
            entry.setup(w);
            ASSERT_EQ(Traced(entry.args(w.Path()), {{"ZQ_SYNC_TRACE", trace}}, tmp.Path()).exitCode, 0);
            const test_support::CSyncTrace good(trace);
            fs::remove(trace);
            nSyncs[0] = good.Syncs('d');
            nSyncs[1] = good.Syncs('f');
        }
        for (const char kind : {'d', 'f'})
            for (long nAt = 1; nAt <= nSyncs[kind == 'd' ? 0 : 1]; ++nAt)
            {
                SCOPED_TRACE(std::string(entry.name) + ", " + (kind == 'd' ? "folder" : "file") + " sync " +
                             std::to_string(nAt) + " failing");
                ScratchFolder w("entry-durability");
                entry.setup(w);
                const std::map<std::string, std::string> before = test_support::FolderTree(w.Path());
                const ProgramResult r =
                    Traced(entry.args(w.Path()),
                           {{"ZQ_SYNC_FAIL", std::string(1, kind)}, {"ZQ_SYNC_FAIL_AT", std::to_string(nAt)}}, tmp.Path());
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
                EXPECT_NE(r.output.find(strerror(EIO)), std::string::npos) << r.output;
                if (!entry.bFailedBuildLeavesCopies)
                {
                    EXPECT_EQ(test_support::FolderTree(w.Path()), before) << r.output;
                }
            }
    }
}
#endif

#if defined(ZQ_SYNC_TRACE_LIB) && defined(ZQ_FAULT_LIB) && defined(ZQ_ENTRY_DRIVER)
namespace
{
// The driver with the fault library preloaded: the nAt-th call of the names in pszOnly fails (0: none, the
// calls counted into strCount when given).
ProgramResult Faulted(const std::vector<std::string>& args, const std::string& tmp, const char* pszOnly, int nAt,
                      std::vector<std::pair<std::string, std::string>> env = {})
{
    std::vector<std::string> argv{ZQ_ENTRY_DRIVER};
    argv.insert(argv.end(), args.begin(), args.end());
    env.emplace_back("LD_PRELOAD", ZQ_FAULT_LIB);
    env.emplace_back("TMPDIR", tmp);
    env.emplace_back("ZQ_FAULT_ONLY", pszOnly);
    if (nAt > 0)
        env.emplace_back("ZQ_FAULT_AT", std::to_string(nAt));
    return RunArgvWithin(argv, std::chrono::minutes(2), env);
}

int CountedCalls(const std::vector<std::string>& args, const std::string& tmp, const char* pszOnly,
                 std::vector<std::pair<std::string, std::string>> env = {})
{
    const std::string count = tmp + ".count";
    env.emplace_back("ZQ_FAULT_COUNT", count);
    const ProgramResult r = Faulted(args, tmp, pszOnly, 0, env);
    const int n = r.exitCode == 0 ? std::stoi(test_support::ReadFileText(count)) : -1;
    fs::remove(count);
    return n;
}

// The hidden folders a run made for itself (a staging folder, the engine's root) left in folder, each
// with whether its claim stands beside it.
std::map<std::string, bool> LeftFolders(const std::string& folder)
{
    std::map<std::string, bool> left;
    for (const auto& entry : fs::directory_iterator(folder))
    {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory() && (name.rfind(".fbf-prep-", 0) == 0 || name.rfind("QEX-", 0) == 0))
            left[name] = fs::exists(folder + "/" + (name[0] == '.' ? "" : ".") + name + ".claim");
    }
    return left;
}
}  // namespace

// Every folder removal of a preparation fails in turn: a staging folder or the engine's root that stays
// keeps its claim, a line says what is left, and the next call removes it.
TEST(FailedRemovals, AFolderThatCannotBeRemovedKeepsItsClaimIsNamedAndGoesWithTheNextCall)
{
    ScratchFolder w("failed-removals");
    ScratchFolder tmp("failed-removals-tmp");
    Board(w);
    const std::vector<std::string> args{"prepare-fbf", w.File("board.blf"), w.File("out/fbf")};
    // Each run below replaces an earlier prepared folder, as this one does.
    ASSERT_EQ(Faulted(args, tmp.Path(), "rmdir", 0).exitCode, 0);
    const int nCalls = CountedCalls(args, tmp.Path(), "rmdir");
    ASSERT_GT(nCalls, 0);
    bool bLeftOne = false;
    for (int nAt = 1; nAt <= nCalls; ++nAt)
    {
        SCOPED_TRACE("rmdir " + std::to_string(nAt) + " of " + std::to_string(nCalls) + " failing");
        const ProgramResult r = Faulted(args, tmp.Path(), "rmdir", nAt);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        for (const std::string& folder : {w.File("out"), tmp.Path()})
            for (const auto& [name, bClaimed] : LeftFolders(folder))
            {
                bLeftOne = true;
                EXPECT_TRUE(bClaimed) << folder << "/" << name << " is left without its claim";
                EXPECT_NE(r.output.find("Warning:"), std::string::npos) << "no line says what is left\n" << r.output;
            }
        const ProgramResult again = Faulted(args, tmp.Path(), "rmdir", 0);
        ASSERT_EQ(again.exitCode, 0) << again.output;
        EXPECT_TRUE(LeftFolders(w.File("out")).empty()) << again.output;
        EXPECT_TRUE(LeftFolders(tmp.Path()).empty()) << again.output;
    }
    EXPECT_TRUE(bLeftOne) << "no failed removal left a folder: the case shows nothing";
}

// Every removal of a second web-upgrade call fails in turn: the earlier call's fbf.bin never stays for a
// caller to take for this call's (the driver fails a false call that leaves one it does not name), and
// none is left named either.
TEST(FailedRemovals, AnEarlierFbfBinThatCannotBeRemovedIsNeverLeftForTheCaller)
{
    ScratchFolder w("failed-removals");
    ScratchFolder tmp("failed-removals-tmp");
    kEntries[3].setup(w);
    const std::vector<std::string> args{"web-upgrade-again", w.File("new/web.blf"), "", "", ""};
    const char* pszOnly = "unlink,unlinkat,remove";
    const int nCalls = CountedCalls(args, tmp.Path(), pszOnly, {{"ZQ_FAULT_WAIT", "1"}});
    ASSERT_GT(nCalls, 0);
    for (int nAt = 1; nAt <= nCalls; ++nAt)
    {
        SCOPED_TRACE("removal " + std::to_string(nAt) + " of " + std::to_string(nCalls) + " failing");
        const ProgramResult r = Faulted(args, tmp.Path(), pszOnly, nAt, {{"ZQ_FAULT_WAIT", "1"}});
        EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.output;
        EXPECT_EQ(r.output.find("Removing the earlier"), std::string::npos) << r.output;
    }
}

// A removal that fails with a cause of its own (a read-only file system here): the line that says what
// is left names that cause, for a staging folder and for an earlier fbf.bin set aside alike.
TEST(FailedRemovals, TheLineOfAFailedRemovalNamesTheCauseTheCallGave)
{
    const std::string strCause = std::string("failed: ") + std::strerror(EROFS) + ";";
    const std::vector<std::pair<std::string, std::string>> erofs{{"ZQ_FAULT_ERRNO", std::to_string(EROFS)}};
    const struct
    {
        const char* pszName;
        const char* pszOnly;
        const char* pszLine;  // the line that names the cause
        bool bWait;           // counting from the driver's second call on
    } kCases[] = {
        {"staging folder", "rmdir,unlink,unlinkat,remove", "Warning: removing a staging folder beside", false},
        {"earlier fbf.bin", "unlink,unlinkat,remove", "Warning: removing the earlier", true},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.pszName);
        ScratchFolder w("removal-cause");
        ScratchFolder tmp("removal-cause-tmp");
        std::vector<std::string> args;
        if (c.bWait)
        {
            kEntries[3].setup(w);
            args = {"web-upgrade-again", w.File("new/web.blf"), "", "", ""};
        }
        else
        {
            Board(w);
            args = {"prepare-fbf", w.File("board.blf"), w.File("out/fbf")};
            ASSERT_EQ(Faulted(args, tmp.Path(), c.pszOnly, 0).exitCode, 0);
        }
        std::vector<std::pair<std::string, std::string>> env = erofs;
        if (c.bWait)
            env.emplace_back("ZQ_FAULT_WAIT", "1");
        const int nCalls = CountedCalls(args, tmp.Path(), c.pszOnly, env);
        ASSERT_GT(nCalls, 0);
        int nNamed = 0;
        for (int nAt = 1; nAt <= nCalls; ++nAt)
        {
            const ProgramResult r = Faulted(args, tmp.Path(), c.pszOnly, nAt, env);
            const size_t nLine = r.output.find(c.pszLine);
            if (nLine == std::string::npos)
                continue;
            ++nNamed;
            const std::string strLine = r.output.substr(nLine, r.output.find('\n', nLine) - nLine);
            EXPECT_NE(strLine.find(strCause), std::string::npos) << "removal " << nAt << ": " << strLine;
        }
        EXPECT_GT(nNamed, 0) << "no failed removal gave the line: the case shows nothing";
    }
}

// TMPDIR on a file system with too few inodes for a root, its claim and the engine's test file: the line
// that says where the root is made instead names the cause the failing call gave (no space left), never
// a stand-in.
TEST(EngineStart, TheFallbackLineNamesWhyNoRootCouldBeMadeUnderTmpdir)
{
    ScratchFolder w("root-cause");
    Board(w);
    const std::vector<std::string> args{"prepare-fbf", w.File("board.blf"), w.File("out/fbf")};
    const std::string strCause = std::string("(") + std::strerror(ENOSPC) + ")";
    int nNamed = 0;
    for (int nInodes = 2; nInodes <= 5; ++nInodes)
    {
        SCOPED_TRACE("nr_inodes=" + std::to_string(nInodes));
        test_support::SmallTmpfs small("nr_inodes=" + std::to_string(nInodes));
        if (!small.Mounted())
            GTEST_SKIP() << small.SkipReason();
        const ProgramResult r = Faulted(args, small.Path(), "", 0);
        const size_t nLine = r.output.find("none could be made under " + small.Path() + " (");
        if (nLine == std::string::npos)
            continue;
        ++nNamed;
        const std::string strLine = r.output.substr(nLine, r.output.find('\n', nLine) - nLine);
        EXPECT_NE(strLine.find(strCause), std::string::npos) << strLine;
    }
    EXPECT_GT(nNamed, 0) << "no file system too small gave the fallback line: the case shows nothing";
}
#endif

#if defined(ZQ_SYNC_TRACE_LIB) && defined(ZQ_FAULT_LIB) && defined(ZQ_ENTRY_DRIVER)
// A preparation into a new folder killed at each of its renames, syncs and removals (its folder in place,
// the commit not done among them), then the call again: the recovery removes the killed call's folder, and the call puts its own in
// place (the folder it removed is no folder of the new call's own).
TEST(KilledRuns, APreparationKilledAtEachStepIsSettledByTheNextCall)
{
    ScratchFolder w("killed-runs");
    ScratchFolder tmp("killed-runs-tmp");
    Board(w);
    const std::vector<std::string> args{"prepare-fbf", w.File("board.blf"), w.File("out/fbf")};
    const char* pszRenames = "rename,renameat,renameat2,fsync,fdatasync,unlink,unlinkat,rmdir";
    const int nRenames = CountedCalls(args, tmp.Path(), pszRenames);
    ASSERT_GT(nRenames, 0);
    const std::map<std::string, std::string> good = test_support::FolderTree(w.File("out"));
    for (int nAt = 1; nAt <= nRenames + 1; ++nAt)
    {
        SCOPED_TRACE("killed at step " + std::to_string(nAt) + " of " + std::to_string(nRenames));
        fs::remove_all(w.File("out"));
        fs::create_directories(w.File("out"));
        Faulted(args, tmp.Path(), pszRenames, nAt, {{"ZQ_FAULT_KILL", "1"}});
        const ProgramResult again = Faulted(args, tmp.Path(), pszRenames, 0);
        ASSERT_EQ(again.exitCode, 0) << again.output;
        std::map<std::string, std::string> after = test_support::FolderTree(w.File("out"));
        EXPECT_EQ(after.size(), good.size()) << again.output;
        EXPECT_TRUE(fs::exists(w.File("out/fbf/BinFile.bin"))) << again.output;
    }
}
#endif

#if defined(ZQ_SYNC_TRACE_LIB) && defined(ZQ_ENTRY_DRIVER)
// A commit of two files into an entry's output folder killed between its two renames leaves its journal
// and an earlier file set aside there: the entry settles it before its first step (the earlier pair is
// back, nothing of the commit is left), though its own output is a single file that no commit moves.
TEST(KilledRuns, AnEntrySettlesAKilledCommitInItsOutputFolderFirst)
{
    for (const EntryCase& c : {kEntries[0], kEntries[2]})
    {
        SCOPED_TRACE(c.name);
        ScratchFolder w("killed-commit");
        ScratchFolder tmp("killed-commit-tmp");
        c.setup(w);
        Put(w, "out/a.bin", "old a");
        Put(w, "out/b.bin", "old b");
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
        {
            CRunCommit::SetTestHook([](const char* pszStep, const std::string&) {
                static int nPlaces = 0;
                if (std::string(pszStep) == "place" && ++nPlaces == 2)
                    raise(SIGKILL);
                return 0;
            });
            CReplacementFile a(w.File("out/a.bin")), b(w.File("out/b.bin"));
            if (!a.Create() || !a.Write("new a", 5) || !b.Create() || !b.Write("new b", 5))
                _exit(2);
            CRunCommit commit;
            commit.Add(a);
            commit.Add(b);
            commit.Apply();
            _exit(0);
        }
        int nStatus = 0;
        waitpid(pid, &nStatus, 0);
        ASSERT_TRUE(WIFSIGNALED(nStatus)) << "the commit was not killed between its renames";
        const auto leftOfCommit = [&] {
            std::vector<std::string> left;
            for (const auto& entry : fs::directory_iterator(w.File("out")))
                if (entry.path().filename().string().rfind(".zq-", 0) == 0)
                    left.push_back(entry.path().filename().string());
            return left;
        };
        ASSERT_FALSE(leftOfCommit().empty()) << "the killed commit left nothing to settle";
        std::vector<std::string> argv{ZQ_ENTRY_DRIVER};
        const std::vector<std::string> args = c.args(w.Path());
        argv.insert(argv.end(), args.begin(), args.end());
        const ProgramResult r = RunArgvWithin(argv, std::chrono::minutes(2), {{"TMPDIR", tmp.Path()}});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_TRUE(leftOfCommit().empty()) << r.output;
        EXPECT_EQ(test_support::ReadFileText(w.File("out/a.bin")), "old a") << r.output;
        EXPECT_EQ(test_support::ReadFileText(w.File("out/b.bin")), "old b") << r.output;
    }
}
#endif
