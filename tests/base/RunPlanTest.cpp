// The run plan: one identity for every spelling of a file, and no write or removal of a path the active
// plan does not hold.

#include "RunPlan.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "ClaimFile.h"
#include "FileIdentity.h"
#include "ReplacementFile.h"
#include "RunCommit.h"
#include "ZUVQEXexception.h"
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

class RunPlanTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = m_scratch.Path();
        fs::create_directories(m_dir + "/fbf");
        fs::create_directories(m_dir + "/x");
        fs::create_directory_symlink(m_dir + "/fbf", m_dir + "/fbf-link");
        Put(m_dir + "/fbf/there.bin", "there");
        fs::create_hard_link(m_dir + "/fbf/there.bin", m_dir + "/hard.bin");
    }
    ScratchFolder m_scratch{"run-plan"};
    std::string m_dir;
};

// Every spelling of a file names one identity, whether the file is there yet or not.
TEST_F(RunPlanTest, EverySpellingOfAFileNamesOneIdentity)
{
    for (const char* name : {"there.bin", "missing.bin"})
    {
        const FileIdentity plain = IdentifyPath(m_dir + "/fbf/" + name);
        for (const std::string& spelling :
             {m_dir + "/fbf/./" + name, m_dir + "/x/../fbf/" + name, m_dir + "//fbf//" + name,
              m_dir + "/fbf-link/" + name, m_dir + "/fbf/../fbf/" + name})
        {
            SCOPED_TRACE(spelling);
            EXPECT_TRUE(IdentifyPath(spelling) == plain);
            EXPECT_EQ(IdentifyPath(spelling).sResolved, plain.sResolved);
        }
        EXPECT_FALSE(IdentifyPath(m_dir + "/x/" + name) == plain);
    }
    EXPECT_TRUE(IdentifyPath(m_dir + "/hard.bin") == IdentifyPath(m_dir + "/fbf/there.bin"));
    // The folder itself, with a trailing slash or through its link.
    for (const std::string& spelling : {m_dir + "/fbf/", m_dir + "/fbf/.", m_dir + "/fbf-link"})
        EXPECT_TRUE(IdentifyPath(spelling) == IdentifyPath(m_dir + "/fbf")) << spelling;
    // Below a folder not made yet, the nearest existing folder decides, before and after it is made.
    EXPECT_TRUE(IsBelowFolder(m_dir + "/fbf-link/sub/deeper/new.bin", IdentifyPath(m_dir + "/fbf/")));
    EXPECT_FALSE(IsBelowFolder(m_dir + "/x/sub/new.bin", IdentifyPath(m_dir + "/fbf/")));
    fs::create_directories(m_dir + "/fbf/sub");
    EXPECT_TRUE(IsBelowFolder(m_dir + "/fbf-link/sub/new.bin", IdentifyPath(m_dir + "/fbf/")));
    EXPECT_FALSE(IsBelowFolder(m_dir + "/fbf", IdentifyPath(m_dir + "/fbf/")));
}

TEST_F(RunPlanTest, OutputsThatAreAnotherFileOfTheRunAreRefusedNamingBothPaths)
{
    CRunPlan plan;
    plan.AddInput(m_dir + "/hard.bin");
    plan.AddInputFolder(m_dir + "/x");
    plan.AddOwnedFile(m_dir + "/fbf/.lock", "lock file");
    plan.AddOutput(m_dir + "/out.bin", "first output");
    struct Case
    {
        std::string output;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {m_dir + "/fbf-link/there.bin", "would overwrite an input of this run.\nIt is the input "},
        {m_dir + "/x/./new.bin", "which this run reads whole."},
        // Below a folder the run has not made yet: judged by the folder that is there.
        {m_dir + "/x/new/x.bin", "which this run reads whole."},
        {m_dir + "/fbf-link/../x/new/deeper/x.bin", "which this run reads whole."},
        {m_dir + "/fbf/../out.bin", "is also the first output of this run: "},
        {m_dir + "/fbf-link/.lock", "is also the lock file of this run: "},
        {m_dir + "/fbf-link", "is a symbolic link: it is not replaced."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.output);
        try
        {
            plan.AddOutput(c.output, "second output");
            ADD_FAILURE() << "accepted";
        }
        catch (const CZUVQEXexception& e)
        {
            EXPECT_NE(e.GetMessage().find(c.expected), std::string::npos) << e.GetMessage();
        }
    }
    EXPECT_NO_THROW(plan.AddOutput(m_dir + "/out.bin", "first output"));
}

// An existing output is the place it names, not the file there now: another run's rename into it (a new
// inode) leaves it the run's own output, under every spelling of its folder. An output that is an input by
// inode (a hard link) is still refused, and a new file of another name in that folder is not held.
TEST_F(RunPlanTest, AnOutputIsItsFolderAndNameWhateverFileAnotherRunPutThere)
{
    Put(m_dir + "/fbf/out.bin", "earlier");
    CRunPlan plan;
    plan.AddInput(m_dir + "/fbf/there.bin");
    plan.AddOutput(m_dir + "/fbf/out.bin", "output");
    Put(m_dir + "/fbf/.other-run", "another run's output");
    fs::rename(m_dir + "/fbf/.other-run", m_dir + "/fbf/out.bin");
    for (const std::string& spelling :
         {m_dir + "/fbf/out.bin", m_dir + "/fbf-link/out.bin", m_dir + "/x/../fbf/out.bin"})
        EXPECT_TRUE(plan.HoldsWrite(spelling)) << spelling;
    fs::remove(m_dir + "/fbf/out.bin");
    EXPECT_TRUE(plan.HoldsWrite(m_dir + "/fbf/out.bin")) << "gone meanwhile";
    EXPECT_NO_THROW(plan.AddOutput(m_dir + "/fbf-link/out.bin", "output"));
    EXPECT_FALSE(plan.HoldsWrite(m_dir + "/fbf/other.bin"));
    EXPECT_THROW(plan.AddOutput(m_dir + "/hard.bin", "second output"), CZUVQEXexception);
    EXPECT_THROW(plan.AddOutput(m_dir + "/fbf-link/out.bin", "second output"), CZUVQEXexception);
}

// Within a run, the replace-on-commit class and the removal helper only touch what the plan holds.
TEST_F(RunPlanTest, WritesAndRemovalsOutsideThePlanAreRefused)
{
    const std::string scratch = m_dir + "/scratch";
    fs::create_directories(scratch);
    CRunPlan plan;
    CRunPlan::CScope scope(plan);
    plan.AddOwnedFolder(scratch);
    plan.AddOutput(m_dir + "/fbf-link/out.bin", "output");

    CReplacementFile stray(m_dir + "/x/stray.bin");
    EXPECT_FALSE(stray.Create());
    EXPECT_EQ(stray.ErrorNumber(), EPERM);
    EXPECT_FALSE(fs::exists(m_dir + "/x/stray.bin"));
    EXPECT_TRUE(fs::is_empty(m_dir + "/x"));

    for (const std::string& held : {m_dir + "/fbf/out.bin", scratch + "/deep.bin"})
    {
        CReplacementFile file(held);
        ASSERT_TRUE(file.Create()) << held;
        ASSERT_TRUE(file.Write("ok", 2));
        EXPECT_TRUE(file.Commit()) << held;
    }
    // A writer that fills the temporary by its name is the temporary's writer.
    CReplacementFile output(m_dir + "/fbf/out.bin");
    ASSERT_TRUE(output.Create());
    ASSERT_TRUE(output.Close());
    CReplacementFile byName(output.TempPath());
    EXPECT_TRUE(byName.Create());
    byName.Abandon();
    output.Abandon();

    EXPECT_FALSE(RemoveRunPath(m_dir + "/fbf/there.bin"));
    EXPECT_TRUE(fs::exists(m_dir + "/fbf/there.bin"));
    // A link in the run's folder goes as a link; what it points to stays.
    fs::create_directory_symlink(m_dir + "/fbf", scratch + "/to-fbf");
    Put(scratch + "/tree/a/b.bin", "b");
    fs::create_directory_symlink(m_dir + "/fbf", scratch + "/tree/a/link");
    EXPECT_TRUE(RemoveRunPath(scratch + "/to-fbf"));
    EXPECT_TRUE(RemoveRunPath(scratch + "/tree"));
    EXPECT_FALSE(fs::exists(scratch + "/tree"));
    EXPECT_TRUE(fs::exists(m_dir + "/fbf/there.bin"));
}

// A folder the run makes later is its own by name until it is there: its text-prefix siblings
// ("patchfolder.bak" beside "patchfolder") stay the user's, neither written nor removed.
TEST_F(RunPlanTest, AFolderNotMadeYetHoldsNothingOfItsSiblings)
{
    Put(m_dir + "/x/patchfolder.bak/kept.bin", "the user's");
    CRunPlan plan;
    CRunPlan::CScope scope(plan);
    plan.AddOwnedFolder(m_dir + "/x/patchfolder");
    EXPECT_TRUE(plan.IsOwnedFolder(m_dir + "/x/patchfolder/a.bin"));
    for (const std::string& sibling : {m_dir + "/x/patchfolder.bak", m_dir + "/x/patchfolder.bak/kept.bin",
                                       m_dir + "/x/patchfolder.bak/new.bin", m_dir + "/x/patchfolderX"})
    {
        SCOPED_TRACE(sibling);
        EXPECT_FALSE(plan.IsOwnedFolder(sibling));
        EXPECT_FALSE(plan.HoldsWrite(sibling));
    }
    CReplacementFile file(m_dir + "/x/patchfolder.bak/new.bin");
    EXPECT_FALSE(file.Create());
    EXPECT_FALSE(RemoveRunPath(m_dir + "/x/patchfolder.bak"));
    EXPECT_EQ(fs::file_size(m_dir + "/x/patchfolder.bak/kept.bin"), 10u);
    EXPECT_FALSE(fs::exists(m_dir + "/x/patchfolder.bak/new.bin"));
}

// A mount below a tree the run removes stops the removal there: nothing of the mounted folder goes.
TEST_F(RunPlanTest, RemovalNeverEntersAMount)
{
    const std::string tree = m_dir + "/tree";
    Put(tree + "/own.bin", "own");
    fs::create_directories(tree + "/mnt");
    Put(m_dir + "/outside/keep.bin", "keep");
    if (geteuid() != 0 || mount((m_dir + "/outside").c_str(), (tree + "/mnt").c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "no bind mount (needs root)";
    testing::internal::CaptureStdout();
    const bool bRemoved = RemoveRunPath(tree);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(bRemoved);
    EXPECT_NE(out.find(tree + "/mnt is a mount point"), std::string::npos) << out;
    EXPECT_FALSE(RemoveRunPath(tree + "/mnt"));
    umount2((tree + "/mnt").c_str(), MNT_DETACH);
    EXPECT_TRUE(fs::exists(m_dir + "/outside/keep.bin"));
    EXPECT_FALSE(fs::exists(tree + "/own.bin"));
}
// A folder replaced by a commit: the earlier one, moved aside, goes after the commit point the same way,
// so a mount inside it keeps its files.
TEST_F(RunPlanTest, ACommitsRemovalOfTheEarlierFolderNeverEntersAMount)
{
    const std::string target = m_dir + "/target";
    const std::string staged = m_dir + "/staged";
    Put(target + "/old.bin", "old");
    fs::create_directories(target + "/mnt");
    Put(staged + "/new.bin", "new");
    Put(m_dir + "/outside/keep.bin", "keep");
    if (geteuid() != 0 ||
        mount((m_dir + "/outside").c_str(), (target + "/mnt").c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "no bind mount (needs root)";
    testing::internal::CaptureStdout();
    CRunCommit commit;
    commit.Replace(staged, target);
    const bool bApplied = commit.Apply();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(bApplied) << out;
    EXPECT_TRUE(fs::exists(target + "/new.bin"));
    for (const auto& entry : fs::directory_iterator(m_dir))
        if (entry.path().filename().string().rfind(".zq-old-", 0) == 0)
            umount2((entry.path() / "mnt").c_str(), MNT_DETACH);
    EXPECT_TRUE(fs::exists(m_dir + "/outside/keep.bin")) << out;
}
}  // namespace

// A folder whose interrupted commit cannot be settled (here its journal is held past the wait) gets no
// output: AddOutput refuses it before any work, naming the folder, and asked again, or for a second output
// there, refuses again; a folder that settles takes its output.
TEST_F(RunPlanTest, AnOutputIsRefusedInAFolderThatCannotBeSettled)
{
    setenv("ZQ_COMMIT_WAIT_SECONDS", "0", 1);
    CClaimFile held;
    ASSERT_TRUE(held.Create(m_dir + "/x/.zq-commit-abcdef", "zq-commit 2", std::string("primary") + '\0', true));
    CRunPlan plan;
    CRunPlan::CScope scope(plan);
    plan.SettleOutputFoldersWith(&CRunCommit::Recover);
    std::string strOutput;
    for (const char* pszName : {"/x/out.bin", "/x/out.bin", "/x/second.bin"})
    {
        SCOPED_TRACE(pszName);
        std::string strRefusal = "accepted";
        testing::internal::CaptureStdout();
        try
        {
            plan.AddOutput(m_dir + pszName, "output");
        }
        catch (const CZUVQEXexception& e)
        {
            strRefusal = e.GetMessage();
        }
        strOutput += testing::internal::GetCapturedStdout();
        EXPECT_NE(strRefusal.find("What an interrupted run left in " + m_dir + "/x cannot be put right"),
                  std::string::npos)
            << strRefusal;
    }
    testing::internal::CaptureStdout();
    EXPECT_NO_THROW(plan.AddOutput(m_dir + "/fbf/new.bin", "output"));
    strOutput += testing::internal::GetCapturedStdout();
    EXPECT_NE(strOutput.find("another run is writing there"), std::string::npos) << strOutput;
    unsetenv("ZQ_COMMIT_WAIT_SECONDS");
}
