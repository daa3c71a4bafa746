// The engine object: start-up order, the temporary folder tree under TMPDIR, ResetInstance and the
// option setters. Engines with another TMPDIR are built in forked children (which leave with _exit,
// so the parent's g_Engine and its folders are never torn down by a child).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "AbsolutePath.h"
#include "BinFile.h"
#include "ImageDescription.h"
#include "ZUV_QEX.h"
#include "support/ScratchFolder.h"
#include "support/SmallTmpfs.h"

namespace
{
namespace fs = std::filesystem;

// Reads through stream iterators, so spaces and line ends come back as they are in the file. A
// file that cannot be opened gives an empty string and no error, which the callers notice through
// a failed comparison or extraction.
std::string ReadText(const std::string& sPath)
{
    std::ifstream in(sPath);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Ten characters are the four of the prefix plus six more whose value is not looked at:
// "QEX-a1B2c3" passes, and "QEX-" alone already fails on its size.
bool IsRootName(const std::string& sName)
{
    return sName.size() == 10 && sName.compare(0, 4, "QEX-") == 0;
}

// What a child saw of one engine's life.
struct ChildReport
{
    // Stays false unless the child left with status 0 and its whole report could be read. Callers
    // assert it first, because the other fields may still hold their defaults.
    bool bOk = false;
    std::string sRoot;
    bool bPrivate = false;
    bool bTempExists = false;
    bool bAbsExists = false;
    bool bSplitExists = false;
    // The value -1 means that BinFile.bin is missing, which keeps that apart from 0, a file that
    // exists and is empty.
    long lBinFileSize = -1;
    // Both "after" flags start as true, the value the tests reject, so a report that was not
    // filled in cannot pass for a clean tear-down.
    bool bRootExistsAfter = true;
    bool bTempExistsAfter = true;
    std::string sPrinted;
};

// Builds and destroys one engine in a child with TMPDIR set to pszTmpDir (null: unset).
ChildReport RunEngineInChild(const char* pszTmpDir, const std::string& sScratch)
{
    // The child works on a copy of the parent's memory, so what it learns must come back through
    // files: child-out.txt takes what the engine prints and child-result.txt takes the values the
    // child measured. Both are rewritten at each call.
    ChildReport report;
    const std::string sOut = sScratch + "/child-out.txt";
    const std::string sResult = sScratch + "/child-result.txt";
    // Text still waiting in the stdout buffer would be duplicated by fork. The child would then
    // flush it into its own output file, and the exact comparison of sPrinted would fail.
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0)
    {
        // Unset and empty are different environments, so a null pointer removes the variable while
        // "" sets it to nothing. Either way it has to happen before the engine is constructed.
        if (pszTmpDir == nullptr)
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", pszTmpDir, 1);
        const int fd = open(sOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Descriptor 1 itself is replaced, so that C and C++ output both land in the file. After
        // that fd is a spare handle, and closing it leaves descriptor 1 open.
        dup2(fd, 1);
        close(fd);
        // Built on the heap so that the destructor runs at a chosen point, between the checks made
        // while the engine lives and those made after it is gone.
        CZUV_QEX* pEngine = new CZUV_QEX();
        // The child leaves through _exit, which does not flush stdio buffers. Without this flush
        // the start-up line could be lost.
        fflush(stdout);
        std::ofstream res(sResult);
        std::error_code ec;
        // Copied before the delete, as is sTemp below, because the paths are tested again when the
        // engine no longer exists.
        const std::string sRoot = pEngine->GetTempRoot();
        // The root gets a line of its own because a path may hold spaces. The flags follow as 0 or
        // 1, separated by blanks, in the order in which the parent extracts them; a change here
        // needs the same change there.
        res << sRoot << "\n"
            << pEngine->HasPrivateTempRoot() << " " << fs::is_directory(pEngine->GetTempFolder(), ec) << " "
            << fs::is_directory(pEngine->GetAbsBlfTempFolder(), ec) << " "
            << fs::exists(pEngine->GetTempSplitFolder(), ec) << " ";
        const std::string sBin = pEngine->GetTempFolder() + "/BinFile.bin";
        res << (fs::exists(sBin, ec) ? static_cast<long>(fs::file_size(sBin, ec)) : -1L) << " ";
        const std::string sTemp = pEngine->GetTempFolder();
        delete pEngine;
        res << fs::exists(sRoot, ec) << " " << fs::exists(sTemp, ec) << "\n";
        // Closed by hand because _exit runs no destructors, and buffered text would not reach the
        // file.
        res.close();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child that crashed, or left with another status, gives the default report with bOk false.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return report;
    std::istringstream in(ReadText(sResult));
    // Takes the whole first line as the path. The extractions after it read the seven remaining
    // values in the order the child wrote them.
    std::getline(in, report.sRoot);
    in >> report.bPrivate >> report.bTempExists >> report.bAbsExists >> report.bSplitExists >>
        report.lBinFileSize >> report.bRootExistsAfter >> report.bTempExistsAfter;
    report.sPrinted = ReadText(sOut);
    // Tests fail() and not good(), since reaching the end of the file after the last value is no
    // error. A missing or malformed value does set the fail state.
    report.bOk = !in.fail();
    return report;
}

TEST(EngineStartUpTest, BinFileExistsEmptyInTheTempFolder)
{
    // The engine here is the one static start-up made, so this test looks at the result of
    // start-up and builds nothing itself.
    const std::string sRoot = g_Engine.GetTempRoot();
    ASSERT_FALSE(sRoot.empty());
    EXPECT_EQ(g_Engine.GetTempFolder(), sRoot + "/temp");
    EXPECT_EQ(g_Engine.GetAbsBlfTempFolder(), sRoot + "/AbsBlfTemp");
    EXPECT_EQ(g_Engine.GetTempSplitFolder(), sRoot + "/TempSplit");
    EXPECT_TRUE(g_Engine.Folders().strPackage.empty());
    EXPECT_TRUE(fs::is_directory(g_Engine.GetTempFolder()));
    EXPECT_TRUE(fs::is_directory(g_Engine.GetAbsBlfTempFolder()));
    EXPECT_EQ(gBinFile.GetPath(), g_Engine.GetTempFolder() + "/BinFile.bin");
    EXPECT_TRUE(fs::exists(gBinFile.GetPath()));
    // Start-up leaves the file created but closed: the path is set and the file is on disk, yet no
    // handle is held.
    EXPECT_FALSE(gBinFile.IsOpen());
    // The name pattern and the owner-only mode are checked just for a root the engine reports as
    // private. For another root, the folder layout above is all that is required.
    if (g_Engine.HasPrivateTempRoot())
    {
        EXPECT_TRUE(IsRootName(fs::path(sRoot).filename().string())) << sRoot;
        // It holds copies of the user's images and keys: the owner's alone.
        EXPECT_EQ(fs::status(sRoot).permissions() & fs::perms::all, fs::perms::owner_all);
    }
    // The BLF reader redirects TIM images with the same root.
    EXPECT_EQ(g_Engine.m_BlfParser.m_strTempRoot, sRoot);
}

TEST(EngineStartUpTest, ProcessStartUpAndExitLeaveNothingBehind)
{
    // This very program, run with no test selected: static start-up makes the root under TMPDIR and
    // the exit removes it again.
    test_support::ScratchFolder scratch("engtest");
    const std::string sScratch = scratch.Path();
    const std::string sOut = sScratch + "/out.txt";
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0)
    {
        // Set before execl, so that the static start-up of the new program image already sees it.
        // The parent's environment does not change.
        setenv("TMPDIR", sScratch.c_str(), 1);
        // The output file lies in the same folder as the root, which is why it is the single entry
        // expected there at the end.
        const int fd = open(sOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        close(fd);
        // The filter "-*" excludes every test, so the program runs just its static start-up, an
        // empty test run and its exit. The cast gives the variadic list an end marker of pointer
        // type.
        execl("/proc/self/exe", "engine_tests", "--gtest_filter=-*", static_cast<char*>(nullptr));
        // Reached only when execl fails. The status 127 then makes the exit check in the parent
        // fail.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string sPrinted = ReadText(sOut);
    const std::string sLine = "Using temporary directories under " + sScratch + "/QEX-";
    // Compares just the beginning, because the rest of the root's name differs from run to run and
    // the output of the test framework follows. Position 0 also requires that nothing was printed
    // before this line.
    EXPECT_EQ(sPrinted.compare(0, sLine.size(), sLine), 0) << sPrinted;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(sScratch))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"out.txt"});
}

TEST(EngineTempRootTest, FollowsTmpDir)
{
    test_support::ScratchFolder scratch("engtest");
    const std::string sScratch = scratch.Path();
    const std::string sTmp = sScratch + "/tmpdir";
    fs::create_directory(sTmp);
    const std::string sFile = sScratch + "/plain-file";
    std::ofstream(sFile) << "x";
    // The parent folder expected whenever TMPDIR cannot be used.
    const std::string sProgramFolder = GetExecutableFolder();

    struct Case
    {
        const char* pszWhat;
        const char* pszTmpDir;  // null: unset
        std::string sParent;    // where the root must be made
        const char* pszCause;   // null: the root is under TMPDIR; else why it is not
    };
    // These strings are named variables because Case keeps raw pointers to their characters, so
    // they have to outlive the table.
    const std::string sSlashed = sTmp + "/";
    const std::string sMissing = sScratch + "/missing";
    // A TMPDIR on a read-only file system (a tmpfs of its own, where mounting is permitted).
    test_support::SmallTmpfs frozen("size=64k");
    // The remount is tried only if the mount succeeded. If either fails, the case is left out with
    // a printed note and the rest of the test still runs.
    const bool bFrozen = frozen.Mounted() && frozen.MakeReadOnly();
    if (!bFrozen)
        std::printf("No read-only TMPDIR case: %s\n",
                    frozen.Mounted() ? "the remount failed" : frozen.SkipReason().c_str());
    std::vector<Case> cases = {
        {"unset", nullptr, "/tmp", nullptr},
        {"empty", "", "/tmp", nullptr},
        {"without a trailing slash", sTmp.c_str(), sTmp, nullptr},
        {"with a trailing slash", sSlashed.c_str(), sTmp, nullptr},
        {"a folder that does not exist", sMissing.c_str(), sProgramFolder, "No such file or directory"},
        {"a file", sFile.c_str(), sProgramFolder, "Not a directory"},
    };
    if (bFrozen)
        cases.push_back({"a read-only file system", frozen.Path().c_str(), sProgramFolder, "Read-only file system"});
    for (const Case& c : cases)
    {
        // Each child has ended before the next one starts, so the cases can share one scratch
        // folder and its two report files.
        const ChildReport r = RunEngineInChild(c.pszTmpDir, sScratch);
        ASSERT_TRUE(r.bOk) << c.pszWhat;
        EXPECT_EQ(fs::path(r.sRoot).parent_path().string(), c.sParent) << c.pszWhat;
        EXPECT_TRUE(IsRootName(fs::path(r.sRoot).filename().string())) << c.pszWhat << ": " << r.sRoot;
        // The root beside the program counts as private too, so the same checks of layout and
        // removal hold for both places.
        EXPECT_TRUE(r.bPrivate) << c.pszWhat;
        EXPECT_TRUE(r.bTempExists) << c.pszWhat;
        EXPECT_TRUE(r.bAbsExists) << c.pszWhat;
        EXPECT_FALSE(r.bSplitExists) << c.pszWhat;
        EXPECT_EQ(r.lBinFileSize, 0) << c.pszWhat;
        EXPECT_FALSE(r.bRootExistsAfter) << c.pszWhat;
        EXPECT_FALSE(r.bTempExistsAfter) << c.pszWhat;
        // A root beside the program says so, with the folder it could not use and why.
        const std::string sExpected = c.pszCause == nullptr ? "Using temporary directories under " + r.sRoot + "\n"
                                                            : "Using temporary directories under " + r.sRoot +
                                                                  ", beside the program: none could be made under " +
                                                                  c.pszTmpDir + " (" + c.pszCause + ")\n";
        EXPECT_EQ(r.sPrinted, sExpected) << c.pszWhat;
    }
    // Some of the roots were made in this folder and removed again. Removing a root must not take
    // its parent with it.
    EXPECT_TRUE(fs::is_directory(sProgramFolder));

    // A folder the engine cannot write into (not testable as root, who writes anywhere).
    if (geteuid() != 0)
    {
        const std::string sLocked = sScratch + "/locked";
        fs::create_directory(sLocked);
        // Mode 0500 lets the owner list and enter the folder but not create anything in it, so
        // making the root there fails with "Permission denied".
        chmod(sLocked.c_str(), 0500);
        const ChildReport r = RunEngineInChild(sLocked.c_str(), sScratch);
        ASSERT_TRUE(r.bOk);
        EXPECT_EQ(fs::path(r.sRoot).parent_path().string(), sProgramFolder);
        EXPECT_EQ(r.sPrinted, "Using temporary directories under " + r.sRoot +
                                  ", beside the program: none could be made under " + sLocked +
                                  " (Permission denied)\n");
        // Gives write permission back before the scratch folder goes out of scope.
        chmod(sLocked.c_str(), 0700);
    }
}

// A root a killed run left on a file system that is read-only since: it cannot go, and the line says
// why, so its owner knows what keeps it.
TEST(EngineTempRootTest, ARootAKilledRunLeftThatCannotBeRemovedIsNamedWithItsCause)
{
    // Works in two stages: a first engine is killed so that its root stays behind, then the file
    // system is made read-only and a second engine meets the leftover.
    test_support::ScratchFolder scratch("engtest");
    test_support::SmallTmpfs frozen("size=64k");
    if (!frozen.Mounted())
        GTEST_SKIP() << frozen.SkipReason();
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0)
    {
        setenv("TMPDIR", frozen.Path().c_str(), 1);
        // The output of the first engine is of no interest here; the second engine prints the
        // warning under test.
        const int fd = open("/dev/null", O_WRONLY);
        dup2(fd, 1);
        close(fd);
        // The pointer is dropped on purpose: this engine must not be destroyed, or its root would
        // go with it.
        new CZUV_QEX();
        // SIGKILL cannot be caught, so no destructor or exit handler gets a chance to remove the
        // root. The _exit below is reached only if raising the signal fails.
        raise(SIGKILL);
        _exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    std::vector<std::string> left;
    // Entries with other names are passed over, so whatever else lies in the mount does not
    // disturb the count.
    for (const auto& entry : fs::directory_iterator(frozen.Path()))
        if (IsRootName(entry.path().filename().string()))
            left.push_back(entry.path().string());
    ASSERT_EQ(left.size(), 1u) << "the killed run left no root";
    // Comes after the child has died, because the root must first be written, and a file system
    // with files open for writing cannot be remounted read-only.
    if (!frozen.MakeReadOnly())
        GTEST_SKIP() << "the remount failed";
    const ChildReport r = RunEngineInChild(frozen.Path().c_str(), scratch.Path());
    ASSERT_TRUE(r.bOk);
    // Searches instead of comparing the whole text, because the engine also prints the line that
    // names its own root.
    EXPECT_NE(r.sPrinted.find("Warning: " + left[0] +
                              ", which a killed run left, could not be removed (Read-only file system); its "
                              "owner, or a user who may write it, can remove it.\n"),
              std::string::npos)
        << r.sPrinted;
    EXPECT_TRUE(fs::is_directory(left[0]));
}

TEST(EngineResetTest, ResetEmptiesRunStateAndKeepsOptions)
{
    // The engine keeps the address of this local record, so it has to be detached before the test
    // ends.
    InstanceParams params;
    const std::string sRoot = g_Engine.GetTempRoot();
    const std::string sTemp = g_Engine.GetTempFolder();

    g_Engine.SetInstanceParams(&params);
    g_Engine.SetUseAbsBlfCopy(true);
    g_Engine.SetVendorTimDisabled(false);
    g_Engine.SetTimIncludedCheck(3);
    g_Engine.SetDownloadMode(true);
    g_Engine.SetFbfSupplied(true);
    // This and the values below differ from what a reset leaves, so a field that the reset misses
    // shows up in the checks.
    g_Engine.m_nPlatformId = 21;
    g_Engine.m_bTrusted = 1;
    g_Engine.m_nEraseAllFlash = 2;
    g_Engine.m_szBlfFile = "/x/a.blf";
    g_Engine.m_szInputBlfFile = "/x/in.blf";
    g_Engine.m_nFbfFileCount = 4;
    g_Engine.m_BlfHeaderInfo.WtmFile = "/x/wtm.bin";
    g_Engine.m_BlfHeaderInfo.TziiFile = "/x/tzii.bin";
    g_Engine.m_BlfHeaderInfo.ObmFile = "/x/obm.bin";
    g_Engine.m_VendorTimFiles[VendorTimKey("0x0001", 1)] = "/x/v.bin";
    // The test keeps no pointers to these descriptors, so from here on they belong to the engine.
    // The same seven lists are checked after the reset; a list added here has to be added there.
    for (auto* pList : {&g_Engine.m_FbfList, &g_Engine.m_DkbList, &g_Engine.m_MainTimList,
                        &g_Engine.m_RecoveryTimList, &g_Engine.m_Partition3TimList, &g_Engine.m_DtimList,
                        &g_Engine.m_DtimImageList})
        pList->push_back(new CImageDescription());
    g_Engine.m_EraseOnlyAreas.push_back(new EraseOnlyArea());
    // Holds a file entry of its own, so the reset meets a variant with content, beside the empty
    // ones added below.
    FbfVariant* pVariant = new FbfVariant();
    pVariant->FbfFiles->push_back(new FbfFileEntry{"/x/FBF_h.bin", "DFBF"});
    g_Engine.m_DdrVariants.push_back(pVariant);
    g_Engine.m_EmmcVariants.push_back(new FbfVariant());
    g_Engine.m_DdrEmmcVariants.push_back(new FbfVariant());
    // Points at one of the engine's own lists, not at a separate object. The reset has to set it
    // to null as well as empty the list.
    g_Engine.m_pFbfSets = &g_Engine.m_DdrVariants;
    g_Engine.m_pStaticImages = new FbfVariant();
    VendorTimGroup* pGroup = new VendorTimGroup();
    pGroup->pImages->push_back(new CImageDescription());
    g_Engine.m_VendorTimGroups.push_back(pGroup);

    g_Engine.ResetInstance();

    // The platform goes back to 255, not to 0 like the counters and flags around it.
    EXPECT_EQ(g_Engine.m_nPlatformId, 255);
    EXPECT_EQ(g_Engine.m_bTrusted, 0);
    EXPECT_EQ(g_Engine.m_nEraseAllFlash, 0u);
    EXPECT_EQ(g_Engine.m_bDownloadMode, 0);
    EXPECT_EQ(g_Engine.m_bFbfSupplied, 0);
    EXPECT_TRUE(g_Engine.m_szBlfFile.empty());
    EXPECT_EQ(g_Engine.m_nFbfFileCount, 0u);
    // Of the three header names set above, these two are cleared, while ObmFile is expected to
    // survive further down.
    EXPECT_TRUE(g_Engine.m_BlfHeaderInfo.WtmFile.empty());
    EXPECT_TRUE(g_Engine.m_BlfHeaderInfo.TziiFile.empty());
    EXPECT_TRUE(g_Engine.m_VendorTimFiles.empty());
    for (auto* pList : {&g_Engine.m_FbfList, &g_Engine.m_DkbList, &g_Engine.m_MainTimList,
                        &g_Engine.m_RecoveryTimList, &g_Engine.m_Partition3TimList, &g_Engine.m_DtimList,
                        &g_Engine.m_DtimImageList})
        EXPECT_TRUE(pList->empty());
    EXPECT_TRUE(g_Engine.m_EraseOnlyAreas.empty());
    EXPECT_TRUE(g_Engine.m_DdrVariants.empty());
    EXPECT_TRUE(g_Engine.m_EmmcVariants.empty());
    EXPECT_TRUE(g_Engine.m_DdrEmmcVariants.empty());
    EXPECT_EQ(g_Engine.m_pFbfSets, nullptr);
    EXPECT_EQ(g_Engine.m_pStaticImages, nullptr);
    EXPECT_TRUE(g_Engine.m_VendorTimGroups.empty());

    // Kept across runs: options, the caller's record, the folder tree and the other header names.
    EXPECT_EQ(g_Engine.m_bUseAbsBlfCopy, 1);
    EXPECT_EQ(g_Engine.m_bVendorTimDisabled, 1);
    EXPECT_EQ(g_Engine.m_nTimIncludedCheck, 3);
    EXPECT_EQ(g_Engine.m_pInstanceParams, &params);
    EXPECT_EQ(g_Engine.m_szInputBlfFile, "/x/in.blf");
    EXPECT_EQ(g_Engine.m_BlfHeaderInfo.ObmFile, "/x/obm.bin");
    EXPECT_EQ(g_Engine.GetTempRoot(), sRoot);
    EXPECT_EQ(g_Engine.GetTempFolder(), sTemp);
    EXPECT_TRUE(fs::is_directory(sTemp));

    // Leave the shared engine as start-up made it.
    g_Engine.SetUseAbsBlfCopy(false);
    g_Engine.SetVendorTimDisabled(true);
    g_Engine.SetTimIncludedCheck(0);
    g_Engine.SetInstanceParams(nullptr);
    g_Engine.m_szInputBlfFile.clear();
    g_Engine.m_BlfHeaderInfo.ObmFile.clear();
    // The lists inside the record are freed by the test, not by the engine. The set list has to be
    // emptied while it still exists, so this comes before the deletes.
    EmptyFbfSetList(params.FbfSetList);
    delete params.FbfSetList;
    delete params.UploadAreaList;
}

TEST(EngineResetTest, ClearSkipTimBuilderClearsAllThreeCopies)
{
    // The flag exists as the engine's own number, in the engine's header record and in the
    // parser's header record. All three are set first, so that clearing just one or two of them
    // fails.
    g_Engine.m_bSkipTimBuilder = 1;
    g_Engine.m_BlfHeaderInfo.SkipTimBuilder = true;
    g_Engine.m_BlfParser.m_BlfHeaderInfo.SkipTimBuilder = true;
    g_Engine.ClearSkipTimBuilder();
    EXPECT_EQ(g_Engine.m_bSkipTimBuilder, 0);
    EXPECT_FALSE(g_Engine.m_BlfHeaderInfo.SkipTimBuilder);
    EXPECT_FALSE(g_Engine.m_BlfParser.m_BlfHeaderInfo.SkipTimBuilder);
}

}  // namespace
