// An FBF device header holds at most 30 image records (1804 bytes), as every reader takes it: mode 5
// writes a set of 30 records, and refuses one more before it writes anything, naming the device, the
// count and the limit.
#include <filesystem>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/FbfDecoder.h"
#include "support/ToolTestSupport.h"

#include "HsmBoardTest.h"

namespace fs = std::filesystem;

using namespace tool_test;

namespace
{
class FbfDeviceLimit : public HsmBoardTest
{
protected:
    // A trusted board whose TIM holds TIMH and OBMI, with n RAW images of 64 KiB outside the TIM.
    std::string Board(int n)
    {
        WriteBytes(m_dir + "/TIM.bin", Pattern(2048, 99));
        WriteBytes(m_dir + "/OBMI.bin", Pattern(4096, 3));
        std::ostringstream t;
        t << "[BLF_Version]\nBlf_Version_Number = V2.1.0\n\n"
          << "[Flash_Properties]\nFlash_Family = NAND\nFlash_Block_Size = 0x20000\nFBF_Sector_Size = 0x800\n"
          << "Max_FBF_Split_Size = 0x10000000\n\n[Flash_Options]\nErase_All_Flash = 0\nReset_BBT = 0\n\n"
          << "[TIM_Configuration]\nNumber_of_Images = " << n + 2
          << "\nNumber_of_Keys = 0\nTrusted = 1\nSkipTimBuilder = 1\n"
          << "Version = 0x00030400\nIssue_Date = 0x20261216\nOEM_UniqueID = 0x4558414D\nProcessor_Type = QZ3440\n"
          << "Boot_Flash_Signature = 0x4E414E08\n\n[Image_List]\n"
          << ImageRecordLines({1, "0x54494D48", "TIMH", 1, "0x4F424D49", "TIM.bin", 0})
          << ImageRecordLines({2, "0x4F424D49", "OBMI", 1, "0xFFFFFFFF", "OBMI.bin", 0x20000});
        for (int i = 0; i < n; ++i)
        {
            char id[16];
            std::snprintf(id, sizeof id, "0x494D%02X%02X", 'A' + i / 10, '0' + i % 10);
            const std::string name = "I" + std::string(1, char('A' + i / 10)) + std::string(1, char('0' + i % 10));
            const std::string path = "R" + name + ".bin";
            WriteBytes(m_dir + "/" + path, Pattern(65536, 100 + i));
            t << ImageRecordLines({i + 3, id, "IM" + name.substr(1), 0, "0xFFFFFFFF", path,
                                   0x40000 + uint64_t(i) * 0x20000});
        }
        WriteText(m_dir + "/t.blf", t.str());
        EXPECT_TRUE(MakeSignedBootTim(m_dir + "/t.blf", m_dir + "/key.txt", s_key.pem, "TIM.bin"));
        return m_dir + "/t.blf";
    }

    ProgramResult Mode5(const std::string& blf) const
    {
        return Tarnwick({"-m", "5", "-r", blf, "-k", m_dir + "/key.txt", "-i", m_dir + "/FbfTimNoDS.bin", "-f", m_fbf});
    }

    // The records of the single set's device, by the independent decoder.
    static size_t Records(const std::string& fbf)
    {
        const Bytes b = ReadBytes(fbf);
        fbfdecode::File f;
        EXPECT_EQ(fbfdecode::Read(Bytes(b.begin() + 4, b.end()), f), "");
        return f.devices.size() == 1 ? f.devices[0].images.size() : 0;
    }
};

TEST_F(FbfDeviceLimit, ThirtyRecordsAreWrittenAndOneMoreIsRefusedBeforeAnything)
{
    // How many records a set holds besides its RAW images, from a set of one.
    ProgramResult r = Mode5(Board(1));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const int nOthers = static_cast<int>(Records(m_fbf + "/FBF_h.bin")) - 1;
    ASSERT_GE(nOthers, 0);
    fs::remove_all(m_fbf);
    fs::remove(m_dir + "/FbfTimNoDS.bin");

    r = Mode5(Board(30 - nOthers));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(Records(m_fbf + "/FBF_h.bin"), 30u);
    fs::remove_all(m_fbf);
    fs::remove(m_dir + "/FbfTimNoDS.bin");

    for (const int nRecords : {31, 42})
    {
        SCOPED_TRACE(nRecords);
        r = Mode5(Board(nRecords - nOthers));
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find("Device 0 of the FBF would hold " + std::to_string(nRecords) +
                                " image records: its device header holds at most 30."),
                  std::string::npos)
            << r.output;
        EXPECT_FALSE(fs::exists(m_fbf)) << "no FBF folder is left";
        EXPECT_FALSE(fs::exists(m_dir + "/FbfTimNoDS.bin"));
    }
}
}  // namespace
