// Mode 6 and mode 5 into one FBF folder at once, each stopped by the fault library at the call where the
// other can come between: mode 6 after it has settled and checked the folder, before it reads the files
// it packs; mode 5 between two renames of its commit. The package holds one set whole, the earlier or
// the new one, never a mix. The set is split over three FBF files, so that a mix can be seen.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "RunBoardTest.h"

namespace fs = std::filesystem;
using namespace tool_test;

namespace
{
#ifdef ZQ_FAULT_LIB
const char* const kSet[] = {"FBF0_h.bin", "FBF1_h.bin", "FBF2_h.bin"};

// A trusted board whose three RAW images of 8 KiB lie outside the TIM, one FBF file each.
std::string SplitBoardBlf()
{
    std::ostringstream t;
    t << "[BLF_Version]\nBlf_Version_Number = V2.1.0\n\n"
      << "[Flash_Properties]\nFlash_Family = NAND\nFlash_Block_Size = 0x20000\nFBF_Sector_Size = 0x800\n"
      << "Max_FBF_Split_Size = 0x3000\n\n[Flash_Options]\nErase_All_Flash = 0\nReset_BBT = 0\n\n"
      << "[TIM_Configuration]\nNumber_of_Images = 5\nNumber_of_Keys = 0\nTrusted = 1\nSkipTimBuilder = 1\n"
      << "Version = 0x00030400\nIssue_Date = 0x20261216\nOEM_UniqueID = 0x4558414D\nProcessor_Type = QZ3440\n"
      << "Boot_Flash_Signature = 0x4E414E08\n\n[Image_List]\n"
      << ImageRecordLines({1, "0x54494D48", "TIMH", 1, "0x4F424D49", "TIM.bin", 0})
      << ImageRecordLines({2, "0x4F424D49", "OBMI", 1, "0xFFFFFFFF", "OBMI.bin", 0x20000});
    for (int i = 0; i < 3; ++i)
        t << ImageRecordLines({3 + i, "0x494D473" + std::to_string(i), "IMG" + std::to_string(i), 0, "0xFFFFFFFF",
                               "IMG" + std::to_string(i) + ".bin", 0x40000 + uint64_t(i) * 0x20000});
    return t.str();
}

using FbfSet = std::map<std::string, std::string>;

// A started run's output so far, read while it runs, so that it never waits on a full pipe.
void Drain(const RunningProgram& run, std::string& output)
{
    char buffer[4096];
    for (ssize_t n; (n = read(run.outFd, buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<size_t>(n));
}

// Waits until the run has stopped itself at its fault point (true), or ended (false).
bool WaitStopped(RunningProgram& run, std::string& output)
{
    fcntl(run.outFd, F_SETFL, fcntl(run.outFd, F_GETFL) | O_NONBLOCK);
    for (int i = 0; i < 12000; ++i)
    {
        Drain(run, output);
        int status = 0;
        const pid_t r = waitpid(run.pid, &status, WNOHANG | WUNTRACED);
        if (r == run.pid && WIFSTOPPED(status))
            return true;
        if (r == run.pid)
        {
            run.pid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

ProgramResult Continue(RunningProgram& run, std::string& output)
{
    kill(run.pid, SIGCONT);
    fcntl(run.outFd, F_SETFL, fcntl(run.outFd, F_GETFL) & ~O_NONBLOCK);
    ProgramResult r = FinishArgv(run, std::chrono::minutes(2));
    r.output = output + r.output;
    return r;
}

class Mode6WhileMode5 : public RunBoardTest<Mode6WhileMode5>
{
protected:
    // Build A of the board: its FBF set in fbf, its DKB and FBF TIMs signed (DkbTim.bin, FbfTim.bin).
    static void SetUpTestSuite()
    {
        const RsaKey key = MakeBoard("tarnwick-mode6-while-mode5");
        WriteText(s_dir + "/t.blf", SplitBoardBlf());
        WriteBuild('A');
        ASSERT_EQ(Tarnwick(Mode5()).exitCode, 0);
        for (const char* name : kSet)
            ASSERT_TRUE(fs::exists(s_dir + "/fbf/" + name)) << name;
        ASSERT_EQ(Tarnwick({"-m", "4", "-r", s_dir + "/t.blf", "-k", s_dir + "/key.txt", "-i",
                            s_dir + "/DkbTimNoDS.bin"})
                      .exitCode,
                  0);
        for (const auto& [tim, kind] : {std::make_pair("DkbTim", "100"), std::make_pair("FbfTim", "101")})
        {
            const std::string noDs = s_dir + "/" + tim + "NoDS.bin";
            ASSERT_EQ(Openssl({"dgst", "-sha256", "-sign", key.pem, "-out", s_dir + "/" + tim + "DS.bin", noDs}).exitCode, 0);
            const ProgramResult done = Tarnwick({"-m", "2", "-r", s_dir + "/t.blf", "-t", kind, "-i", noDs, "-s",
                                                 s_dir + "/" + tim + "DS.bin", "-a", "-o", s_dir + "/" + tim + ".bin"});
            ASSERT_EQ(done.exitCode, 0) << done.output;
        }
        s_a = Set();
    }

    // The images of build A or B: the same sizes, other bytes.
    static void WriteBuild(char build)
    {
        for (int i = 0; i < 3; ++i)
            WriteBytes(s_dir + "/IMG" + std::to_string(i) + ".bin", Pattern(8192, (build == 'A' ? 200 : 300) + i));
    }
    static std::vector<std::string> Mode5()
    {
        return {"-m", "5", "-r", s_dir + "/t.blf", "-k", s_dir + "/key.txt", "-i", s_dir + "/FbfTimNoDS.bin", "-f",
                s_dir + "/fbf"};
    }
    std::vector<std::string> Mode6() const
    {
        return {TARNWICK_PATH, "-m", "6", "-r", s_dir + "/t.blf", "-d", s_dir + "/DkbTim.bin", "-b",
                s_dir + "/FbfTim.bin", "-f", s_dir + "/fbf", "-z", m_zip};
    }
    static FbfSet Set()
    {
        FbfSet set;
        for (const char* name : kSet)
            set[name] = ReadText(s_dir + "/fbf/" + name);
        return set;
    }
    FbfSet Packed() const
    {
        FbfSet set;
        for (const char* name : kSet)
            set[name] = RunArgv({"unzip", "-p", m_zip, name}, true).output;
        return set;
    }
    // Puts build A back, images and set.
    static void BackToA()
    {
        WriteBuild('A');
        for (const auto& [name, bytes] : s_a)
            WriteText(s_dir + "/fbf/" + name, bytes);
    }

    void SetUp() override
    {
        // Not beside mode 5's FBF TIM: settling the package's folder would wait for mode 5's commit there.
        fs::create_directories(s_dir + "/packages");
        m_zip = s_dir + "/packages/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".zip";
        fs::remove(m_zip);
        BackToA();
    }

    static inline FbfSet s_a;
    std::string m_zip;
};

TEST_F(Mode6WhileMode5, AWriterWhileMode6ReadsLeavesItTheSetItChecked)
{
    // With the folder's lock file, and without one (no writer has been there since it went): mode 6 then
    // holds the folder itself, which a commit into it takes.
    for (const bool bLockFile : {true, false})
    {
        SCOPED_TRACE(bLockFile ? "the folder's lock file there" : "no lock file in the folder");
        BackToA();
        if (!bLockFile)
            fs::remove(s_dir + "/fbf/.fbf-folder.lock");
        ASSERT_EQ(fs::exists(s_dir + "/fbf/.fbf-folder.lock"), bLockFile);
        // Mode 6's stop: the first sync in the package's folder, its package's first step after the
        // checks and before it reads what it packs; found from a traced run.
        const std::string trace = s_dir + "/mode6.trace";
        fs::remove(trace);
        const ProgramResult traced =
            RunArgvWithin(Mode6(), std::chrono::minutes(1), {{"LD_PRELOAD", ZQ_FAULT_LIB}, {"ZQ_FAULT_TRACE", trace}});
        ASSERT_EQ(traced.exitCode, 0) << traced.output;
        ASSERT_EQ(fs::exists(s_dir + "/fbf/.fbf-folder.lock"), bLockFile) << "a reader makes nothing";
        fs::remove(m_zip);
        long nStop = 0;
        std::istringstream lines(ReadText(trace));
        for (std::string line; nStop == 0 && std::getline(lines, line);)
            if (line.find(" fsync " + s_dir + "/packages/") != std::string::npos)
                nStop = std::stol(line);
        ASSERT_GT(nStop, 0) << ReadText(trace);

        RunningProgram mode6 = StartArgv(Mode6(),
                                         {{"LD_PRELOAD", ZQ_FAULT_LIB},
                                          {"ZQ_FAULT_AT", std::to_string(nStop)},
                                          {"ZQ_FAULT_SIGNAL", std::to_string(SIGSTOP)}},
                                         false, "", true);
        std::string output;
        ASSERT_TRUE(WaitStopped(mode6, output)) << output;
        // Another mode 6 on the folder meanwhile shares it: it packs the same set at once.
        fs::create_directories(s_dir + "/packages2");
        const std::string zip2 = s_dir + "/packages2/beside.zip";
        fs::remove(zip2);
        std::vector<std::string> beside = Mode6();
        beside.back() = zip2;
        const ProgramResult second = RunArgvWithin(beside, std::chrono::minutes(2));
        EXPECT_EQ(second.exitCode, 0) << second.output;
        EXPECT_EQ(second.output.find("waiting for it"), std::string::npos) << second.output;
        for (const char* name : kSet)
            EXPECT_EQ(RunArgv({"unzip", "-p", zip2, name}, true).output, s_a.at(name)) << name;
        // Build B, and mode 5 into the folder mode 6 is reading: refused (after a short wait for the
        // reader, which stays stopped), the folder is as it was.
        WriteBuild('B');
        std::vector<std::string> writerArgv{TARNWICK_PATH};
        for (const std::string& arg : Mode5())
            writerArgv.push_back(arg);
        const ProgramResult writer =
            RunArgvWithin(writerArgv, std::chrono::minutes(2), {{"ZQ_COMMIT_WAIT_SECONDS", "1"}});
        EXPECT_EQ(writer.exitCode, 1) << writer.output;
        // The writer waits at the lock file, or (without one) at its commit into the folder.
        const std::string refusal = bLockFile ? "The FBF folder " + s_dir + "/fbf is in use by another run."
                                              : "The FBF files of " + s_dir +
                                                    "/fbf are not written; the folder "
                                                    "holds the earlier set.";
        EXPECT_NE(writer.output.find(refusal), std::string::npos) << writer.output;
        EXPECT_TRUE(Set() == s_a);
        const ProgramResult reader = Continue(mode6, output);
        ASSERT_EQ(reader.exitCode, 0) << reader.output;
        EXPECT_TRUE(Packed() == s_a) << "the package holds build A whole";
        fs::remove(m_zip);
    }
}

// Mode 5's commit of build B killed at each of its renames in turn, build A's images then put back: mode 6
// settles the folder before it reads it, so it packs build A whole where the commit had not passed its
// point (and refuses build B's files, which its BLF's images no longer make, where it had); never the
// half-placed set, and the asides go.
TEST_F(Mode6WhileMode5, Mode6AfterAKilledCommitPacksTheSetTheFolderSettlesTo)
{
    const auto hidden = []
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(s_dir + "/fbf"))
            if (entry.path().filename().string().rfind(".zq-", 0) == 0)
                names.push_back(entry.path().filename().string());
        return names;
    };
    bool bPackedHalfPlaced = false;
    int nRename = 1;
    for (; nRename < 40; ++nRename)
    {
        SCOPED_TRACE("mode 5 killed before its rename " + std::to_string(nRename));
        BackToA();
        WriteBuild('B');
        std::vector<std::string> argv{TARNWICK_PATH};
        for (const std::string& arg : Mode5())
            argv.push_back(arg);
        const ProgramResult killed = RunArgvWithin(argv, std::chrono::minutes(2),
                                                   {{"LD_PRELOAD", ZQ_FAULT_LIB},
                                                    {"ZQ_FAULT_ONLY", "rename,renameat,renameat2"},
                                                    {"ZQ_FAULT_AT", std::to_string(nRename)},
                                                    {"ZQ_FAULT_KILL", "1"}});
        if (killed.exitCode == 0)
            break;  // past its last rename
        WriteBuild('A');
        const bool bHalfPlaced = !hidden().empty() && !(Set() == s_a);

        fs::remove(m_zip);
        const ProgramResult r = RunArgvWithin(Mode6(), std::chrono::minutes(2));
        EXPECT_EQ(hidden(), std::vector<std::string>{}) << "mode 6 settled the folder\n" << r.output;
        if (r.exitCode != 0)
        {
            EXPECT_FALSE(fs::exists(m_zip)) << r.output;
            continue;
        }
        EXPECT_TRUE(Packed() == s_a) << "the package holds build A whole\n" << r.output;
        const std::string names = RunArgv({"unzip", "-Z1", m_zip}, true).output;
        EXPECT_EQ(names.find("\n."), std::string::npos) << names;
        EXPECT_NE(names.rfind('.', 0), 0u) << names;
        bPackedHalfPlaced = bPackedHalfPlaced || bHalfPlaced;
    }
    EXPECT_GT(nRename, 1) << "mode 5 was never killed in its commit";
    EXPECT_TRUE(bPackedHalfPlaced) << "mode 6 packed no folder that a killed commit had left half-placed";
}

TEST_F(Mode6WhileMode5, Mode6WaitsForACommitInProgressAndPacksTheNewSetWhole)
{
    // Build B in place, then build A's commit over it stopped at each rename in turn until the folder
    // holds a mix: mode 6 started then waits for the commit, and packs build A whole.
    WriteBuild('B');
    ASSERT_EQ(Tarnwick(Mode5()).exitCode, 0);
    const FbfSet b = Set();
    ASSERT_FALSE(b == s_a);
    bool bMixSeen = false;
    for (int nRename = 1; !bMixSeen && nRename < 40; ++nRename)
    {
        SCOPED_TRACE("mode 5 stopped before its rename " + std::to_string(nRename));
        for (const auto& [name, bytes] : b)
            WriteText(s_dir + "/fbf/" + name, bytes);
        WriteBuild('A');
        std::vector<std::string> argv{TARNWICK_PATH};
        for (const std::string& arg : Mode5())
            argv.push_back(arg);
        RunningProgram mode5 = StartArgv(argv,
                                         {{"LD_PRELOAD", ZQ_FAULT_LIB},
                                          {"ZQ_FAULT_ONLY", "rename,renameat,renameat2"},
                                          {"ZQ_FAULT_AT", std::to_string(nRename)},
                                          {"ZQ_FAULT_SIGNAL", std::to_string(SIGSTOP)}},
                                         false, "", true);
        std::string output5;
        if (!WaitStopped(mode5, output5))
            break;  // past its last rename
        FbfSet now;
        for (const char* name : kSet)
            now[name] = fs::exists(s_dir + "/fbf/" + name) ? ReadText(s_dir + "/fbf/" + name) : "<none>";
        bMixSeen = !(now == s_a) && !(now == b);
        RunningProgram mode6;
        std::string output6;
        if (bMixSeen)
        {
            mode6 = StartArgv(Mode6());
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        const ProgramResult writer = Continue(mode5, output5);
        ASSERT_EQ(writer.exitCode, 0) << writer.output;
        if (!bMixSeen)
            continue;
        const ProgramResult reader = FinishArgv(mode6, std::chrono::minutes(2));
        ASSERT_EQ(reader.exitCode, 0) << reader.output;
        EXPECT_TRUE(Packed() == s_a) << "the package holds build A whole";
    }
    EXPECT_TRUE(bMixSeen) << "no rename of the commit left the folder mixed";
}
#endif
}  // namespace
