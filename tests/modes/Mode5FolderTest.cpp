// tarnwick mode 5 and what it finds: earlier FBF files of this BLF with numbers of two digits and
// more are cleared from -f, a symbolic link at an FBF file name in -f is refused without touching
// what it points at, and a TIMH image outside the TIM is refused before any work.
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ScratchFolder.h"
#include "support/ToolTestSupport.h"

#include "HsmBoardTest.h"

namespace fs = std::filesystem;

using namespace tool_test;

namespace
{
// Every entry of a folder: a file's bytes, "->" and the target for a link, "/" for a folder.
std::map<std::string, std::string> FolderEntries(const std::string& folder)
{
    std::map<std::string, std::string> m;
    std::error_code ec;
    // With the error_code overload a folder that is missing or can't be opened gives the end
    // iterator, so the map comes back empty instead of the test throwing.
    for (const auto& e : fs::directory_iterator(folder, ec))
    {
        const std::string name = e.path().filename().string();
        // The link test has to come first: is_directory() follows links, so a link to a folder
        // would be recorded as "/", and a dangling one would reach ReadText.
        if (e.is_symlink())
            m[name] = "->" + fs::read_symlink(e.path()).string();
        else if (e.is_directory())
            m[name] = "/";
        else
            m[name] = ReadText(e.path().string());
    }
    return m;
}

class Mode5Folder : public HsmBoardTest
{
protected:
    void SetUp() override
    {
        HsmBoardTest::SetUp();
        WriteBytes(m_dir + "/TIM.bin", Pattern(2048, 99));
        WriteBytes(m_dir + "/OBMI.bin", Pattern(4096, 3));
        WriteBytes(m_dir + "/OSLO.bin", Pattern(12288, 4));
        WriteText(m_dir + "/t.blf", NandBoardBlf());
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs mode 5 on a
        // board without its signed boot TIM.
        ASSERT_TRUE(MakeSignedBootTim(m_dir + "/t.blf", m_dir + "/key.txt", s_key.pem, "TIM.bin"));
        m_tim = m_dir + "/FbfTimNoDS.bin";
    }

    ProgramResult Run(int timhType = 1)
    {
        // The BLF is rewritten on each call, while the boot TIM stays the one SetUp signed under
        // NandBoardBlf()'s default; timhType thus changes the BLF alone.
        WriteText(m_dir + "/t.blf", NandBoardBlf(timhType));
        return Tarnwick({"-m", "5", "-r", m_dir + "/t.blf", "-k", m_dir + "/key.txt", "-i", m_tim, "-f", m_fbf});
    }

    void ExpectRefused(const ProgramResult& r, const std::string& text)
    {
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find(text), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find(kOk), std::string::npos) << r.output;
        // This holds only if no earlier run in the same test has written m_tim, as nothing here
        // removes it.
        EXPECT_FALSE(fs::exists(m_tim));
    }

    std::string m_tim;
};


TEST_F(Mode5Folder, EarlierFbfFilesNumberedTenAndHigherAreRemoved)
{
    fs::create_directories(m_fbf);
    // 9 and 10 sit on either side of the step from one digit to two, and 123 covers three.
    for (const char* name : {"FBF9_h.bin", "FBF10_h.bin", "FBF11_h.bin", "FBF35_h.bin", "FBF123_h.bin"})
        WriteText(m_fbf + "/" + name, "stale");
    // Not names this BLF's set is written under.
    for (const char* name : {"myFBF10_h.bin", "FBF10_h.bin.txt", "FBF1x_h.bin", "notes.txt"})
        WriteText(m_fbf + "/" + name, "kept");
    const ProgramResult r = Run();
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::map<std::string, std::string> entries = FolderEntries(m_fbf);
    ASSERT_EQ(entries.count("FBF_h.bin"), 1u);
    entries.erase("FBF_h.bin");
    entries.erase(".fbf-folder.lock");
    // Comparing the whole map catches a stale file left behind, a kept file removed or altered,
    // and any unexpected new entry.
    EXPECT_EQ(
        entries,
        (std::map<std::string, std::string>{
            {"myFBF10_h.bin", "kept"}, {"FBF10_h.bin.txt", "kept"}, {"FBF1x_h.bin", "kept"}, {"notes.txt", "kept"}}));
}

TEST_F(Mode5Folder, SymbolicLinkAtAnFbfFileNameIsRefusedAndItsTargetKept)
{
    struct Row
    {
        const char* name;
        bool targetExists;
    };
    for (const Row& row : {Row{"a link to a file outside", true}, Row{"a dangling link", false}})
    {
        SCOPED_TRACE(row.name);
        fs::remove_all(m_fbf);
        // remove_all deletes the link but not what it points at, so the first row's victim.bin
        // would survive and the second row's link would not dangle.
        fs::remove(m_dir + "/victim.bin");
        fs::create_directories(m_fbf);
        if (row.targetExists)
            WriteText(m_dir + "/victim.bin", "precious");
        fs::create_symlink(m_dir + "/victim.bin", m_fbf + "/FBF_h.bin");
        // A numbered file that a successful run would clear: finding it afterwards shows the
        // refusal came before the clearing.
        WriteText(m_fbf + "/FBF3_h.bin", "earlier set");
        const auto before = FolderEntries(m_fbf);

        const ProgramResult r = Run();
        ExpectRefused(r, m_fbf + "/FBF_h.bin");
        EXPECT_NE(r.output.find("link"), std::string::npos) << r.output;
        // In the dangling row, a write through the link would create victim.bin, so its absence is
        // checked instead of its bytes.
        if (row.targetExists)
            EXPECT_EQ(ReadText(m_dir + "/victim.bin"), "precious");
        else
            EXPECT_FALSE(fs::exists(fs::symlink_status(m_dir + "/victim.bin")));
        auto after = FolderEntries(m_fbf);
        after.erase(".fbf-folder.lock");
        EXPECT_EQ(after, before);
    }
}

TEST_F(Mode5Folder, TimhImageOfAnotherTimIncludedTypeIsRefusedBeforeAnyWork)
{
    for (int type : {0, 2, 5})
    {
        SCOPED_TRACE(type);
        const ProgramResult r = Run(type);
        ExpectRefused(r, "The BLF " + m_dir + "/t.blf has no enabled TIMH image of TIM-included type 1");
        // The test never creates this folder, so its absence shows the run stopped before making
        // it.
        EXPECT_FALSE(fs::exists(m_fbf));
    }
}
}  // namespace
