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

namespace fs = std::filesystem;

using namespace tool_test;

namespace
{
// A trusted NAND BLF packing TIM.bin as the TIMH image (of the given TIM-included type), OBMI in the
// TIM and OSLO outside it.
std::string BlfText(int timhType)
{
    std::ostringstream t;
    t << "[BLF_Version]\nBlf_Version_Number = V2.1.0\n\n"
      << "[Flash_Properties]\nFlash_Family = NAND\nFlash_Block_Size = 0x20000\nFBF_Sector_Size = 0x800\n"
      << "Max_FBF_Split_Size = 0x10000000\n\n"
      << "[Flash_Options]\nErase_All_Flash = 0\nReset_BBT = 0\n\n"
      << "[TIM_Configuration]\nNumber_of_Images = 3\nNumber_of_Keys = 0\nTrusted = 1\nSkipTimBuilder = 1\n"
      << "Version = 0x00030400\nIssue_Date = 0x20261215\nOEM_UniqueID = 0x4558414D\nProcessor_Type = QZ3440\n"
      << "Boot_Flash_Signature = 0x4E414E08\n\n[Image_List]\n"
      << ImageRecordLines({1, "0x54494D48", "TIMH", timhType, "0x4F424D49", "TIM.bin", 0})
      << ImageRecordLines({2, "0x4F424D49", "OBMI", 1, "0xFFFFFFFF", "OBMI.bin", 0x20000})
      << ImageRecordLines({3, "0x4F534C4F", "OSLO", 0, "0xFFFFFFFF", "OSLO.bin", 0x40000});
    return t.str();
}

// Every entry of a folder: a file's bytes, "->" and the target for a link, "/" for a folder.
std::map<std::string, std::string> FolderEntries(const std::string& folder)
{
    std::map<std::string, std::string> m;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
    {
        const std::string name = e.path().filename().string();
        if (e.is_symlink())
            m[name] = "->" + fs::read_symlink(e.path()).string();
        else if (e.is_directory())
            m[name] = "/";
        else
            m[name] = ReadText(e.path().string());
    }
    return m;
}

class Mode5Folder : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_scratch.reset(new test_support::ScratchFolder("tarnwick-mode5-folder"));
        s_key = MakeRsaKey(s_scratch->Path(), "hsm", 2048);
    }
    static void TearDownTestSuite() { s_scratch.reset(); }

    void SetUp() override
    {
        m_dir = s_scratch->Path() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(m_dir);
        WriteText(m_dir + "/key.txt", KeyFileText("Digital_Signature_Data", "PKCS1_v1_5_Ippcp", s_key));
        WriteBytes(m_dir + "/TIM.bin", Pattern(2048, 99));
        WriteBytes(m_dir + "/OBMI.bin", Pattern(4096, 3));
        WriteBytes(m_dir + "/OSLO.bin", Pattern(12288, 4));
        m_fbf = m_dir + "/fbf";
        m_tim = m_dir + "/FbfTimNoDS.bin";
    }

    ProgramResult Run(int timhType = 1)
    {
        WriteText(m_dir + "/t.blf", BlfText(timhType));
        return Tarnwick({"-m", "5", "-r", m_dir + "/t.blf", "-k", m_dir + "/key.txt", "-i", m_tim, "-f", m_fbf});
    }

    void ExpectRefused(const ProgramResult& r, const std::string& text)
    {
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find(text), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find(kOk), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(m_tim));
    }

    static std::unique_ptr<test_support::ScratchFolder> s_scratch;
    static RsaKey s_key;
    std::string m_dir, m_fbf, m_tim;
};

std::unique_ptr<test_support::ScratchFolder> Mode5Folder::s_scratch;
RsaKey Mode5Folder::s_key;

TEST_F(Mode5Folder, EarlierFbfFilesNumberedTenAndHigherAreRemoved)
{
    fs::create_directories(m_fbf);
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
        fs::remove(m_dir + "/victim.bin");
        fs::create_directories(m_fbf);
        if (row.targetExists)
            WriteText(m_dir + "/victim.bin", "precious");
        fs::create_symlink(m_dir + "/victim.bin", m_fbf + "/FBF_h.bin");
        WriteText(m_fbf + "/FBF3_h.bin", "earlier set");
        const auto before = FolderEntries(m_fbf);

        const ProgramResult r = Run();
        ExpectRefused(r, m_fbf + "/FBF_h.bin");
        EXPECT_NE(r.output.find("link"), std::string::npos) << r.output;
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
        EXPECT_FALSE(fs::exists(m_fbf));
    }
}
}  // namespace
