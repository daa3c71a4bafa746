#ifndef TESTS_MODES_HSM_BOARD_TEST_H
#define TESTS_MODES_HSM_BOARD_TEST_H

// What the mode-5 suites share: one scratch folder and one HSM key a suite (making the key is the slow
// part), and for each test a folder of its own below it, holding the key file, with m_fbf for -f.

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/HsmFlow.h"
#include "support/ScratchFolder.h"
#include "support/ToolTestSupport.h"

namespace tool_test
{
class HsmBoardTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        const std::string suite = ::testing::UnitTest::GetInstance()->current_test_suite()->name();
        s_scratch.reset(new test_support::ScratchFolder("tarnwick-" + suite));
        s_key = MakeRsaKey(s_scratch->Path(), "hsm", 2048);
    }
    static void TearDownTestSuite() { s_scratch.reset(); }

    void SetUp() override
    {
        m_dir = s_scratch->Path() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(m_dir);
        WriteText(m_dir + "/key.txt", KeyFileText("Digital_Signature_Data", "PKCS1_v1_5_Ippcp", s_key));
        m_fbf = m_dir + "/fbf";
    }

    static inline std::unique_ptr<test_support::ScratchFolder> s_scratch;
    static inline RsaKey s_key;
    std::string m_dir, m_fbf;
};

// A trusted NAND board with SkipTimBuilder: the TIMH image (of the given TIM-included type) is the
// signed TIM.bin the run packs, with OBMI in the TIM and OSLO outside it.
inline std::string NandBoardBlf(int timhType = 1)
{
    std::ostringstream t;
    t << "[BLF_Version]\nBlf_Version_Number = V2.1.0\n\n"
      << "[Flash_Properties]\nFlash_Family = NAND\nFlash_Block_Size = 0x20000\nFBF_Sector_Size = 0x800\n"
      << "Max_FBF_Split_Size = 0x10000000\n\n"
      << "[Flash_Options]\nErase_All_Flash = 0\nReset_BBT = 0\n\n"
      << "[TIM_Configuration]\nNumber_of_Images = 3\nNumber_of_Keys = 0\nTrusted = 1\nSkipTimBuilder = 1\n"
      << "Version = 0x00030400\nIssue_Date = 0x20261216\nOEM_UniqueID = 0x4558414D\nProcessor_Type = QZ3440\n"
      << "Boot_Flash_Signature = 0x4E414E08\n\n[Image_List]\n"
      << ImageRecordLines({1, "0x54494D48", "TIMH", timhType, "0x4F424D49", "TIM.bin", 0})
      << ImageRecordLines({2, "0x4F424D49", "OBMI", 1, "0xFFFFFFFF", "OBMI.bin", 0x20000})
      << ImageRecordLines({3, "0x4F534C4F", "OSLO", 0, "0xFFFFFFFF", "OSLO.bin", 0x40000});
    return t.str();
}
}  // namespace tool_test

#endif
