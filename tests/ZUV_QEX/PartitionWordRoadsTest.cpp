// The image partition words of one platform-15 BLF on its two roads: the TIM that modes 1, 4 and 5 write
// for the HSM carries the BLF's partition number alone, the TIM that TimBuilder builds and signs adds the
// image-type code at bit 4. TIMs already signed on the HSM road must come out the same from the same BLF,
// so the two stay apart; this pins both.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ZUV_QEX/EntryTestSupport.h"
#include "ZUV_QEX_API.h"
#include "support/ScratchFolder.h"
#include "support/TimDecoder.h"
#include "support/ToolTestSupport.h"

namespace
{
using test_support::ScratchFolder;

// QZ3440 (platform 15), trusted, TIM version 0x30400 (the partition word at 92): the TIM, a boot loader of
// partition 0 and a YAFFS image (type code 2) of partition 3.
std::string PlatformFifteenBlf()
{
    std::string text = "[BLF_Version]\nBlf_Version_Number = V3.0.0\n\n"
                       "[Flash_Properties]\nFlash_Family = NAND\nFlash_Block_Size = 0x20000\nFBF_Sector_Size = 0x800\n"
                       "Max_FBF_Split_Size = 0x10000000\n\n"
                       "[Flash_Options]\nErase_All_Flash = 0\nReset_BBT = 0\n\n"
                       "[TIM_Configuration]\nNumber_of_Images = 3\nNumber_of_Keys = 0\nTrusted = 1\n"
                       "SkipTimBuilder = 0\nSDTIM = 0\nVersion = 0x00030400\nIssue_Date = 0x20261217\n"
                       "OEM_UniqueID = 0x4558414D\nProcessor_Type = QZ3440\nBoot_Flash_Signature = 0x4E414E08\n\n"
                       "[Image_List]\n";
    struct Line {
        const char *hexId, *id, *next, *path, *address, *type;
        int partition;
    };
    const Line images[] = {
        {"0x54494D48", "TIMH", "0x4F424D49", "TIM.bin", "0x00000000", "RAW", 0},
        {"0x4F424D49", "OBMI", "0x59414653", "obm.bin", "0x00020000", "RAW", 0},
        {"0x59414653", "YAFS", "0xFFFFFFFF", "fs.img", "0x00100000", "YAFFS", 3},
    };
    int n = 0;
    for (const Line& l : images) {
        const std::string p = std::to_string(++n) + "_Image_";
        text += p + "Enable = 1\n" + p + "Tim_Included = 1\n" + p + "Image_ID = " + l.hexId + "\n" + p +
                "ID_Name = " + l.id + "\n" + p + "Next_Image_ID = " + l.next + "\n" + p + "Path = " + l.path + "\n" +
                p + "Flash_Entry_Address = " + l.address + "\n" + p + "Load_Address = 0xD1000000\n" + p +
                "Type = " + l.type + "\n" + p + "Erase_Size = 0x00020000\n" + p + "Hash_Algorithm_ID = SHA-256\n" +
                p + "Image_Size_To_Hash_in_bytes = 0xFFFFFFFF\n" + p +
                "Partition_Number = " + std::to_string(l.partition) + "\n";
    }
    return text;
}

// Each record's partition word by its image ID's letters; the failure of the decoder in *pError.
std::map<std::string, uint32_t> PartitionWords(const entrytest::Bytes& tim, bool withSignature, std::string* pError)
{
    decode::File file;
    *pError = decode::Read(tim, file, withSignature);
    std::map<std::string, uint32_t> words;
    for (const decode::Record& r : file.records) {
        std::string id;
        for (int shift = 24; shift >= 0; shift -= 8)
            id += static_cast<char>(r.imageId >> shift);
        words[id] = r.hasPartition ? r.partition : 0xDEADBEEF;
    }
    return words;
}

TEST(PartitionWordRoads, TheHsmRoadKeepsThePartitionNumberWhereTimBuilderAddsTheImageType)
{
    ScratchFolder folder("partition-roads");
    folder.Write("obm.bin", std::string(3000, 'o'));
    folder.Write("fs.img", std::string(5000, 'y'));
    const tool_test::RsaKey key = tool_test::MakeRsaKey(folder.Path(), "hsm", 2048);
    const std::string keyFile = folder.File("key.txt");
    const ProgramResult made =
        RunProgram(std::string(ZUVQEX_BUILD_DIR) + "/tarnwick-key-file", {"--private", key.pem, "tim", keyFile});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    // TimBuilder signs by itself: the BLF holds the key section with its private words.
    const std::string blf = folder.Write("board.blf", PlatformFifteenBlf() + "\n" + tool_test::ReadText(keyFile));

    const ProgramResult mode1 = tool_test::Tarnwick(
        {"-m", "1", "-r", blf, "-t", "1", "-k", keyFile, "-i", folder.File("TimNoDS.bin")});
    ASSERT_EQ(mode1.exitCode, 0) << mode1.output;
    std::string error;
    const std::map<std::string, uint32_t> hsm =
        PartitionWords(entrytest::ReadBytes(folder.File("TimNoDS.bin")), false, &error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(hsm, (std::map<std::string, uint32_t>{{"TIMH", 0x00}, {"OBMI", 0x00}, {"YAFS", 0x03}}));

    const std::string out = folder.MakeFolder("out");
    testing::internal::CaptureStdout();
    const bool built = TimBuilder(blf.c_str(), out.c_str(), false, false, nullptr);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(built) << printed;
    const std::map<std::string, uint32_t> builder = PartitionWords(entrytest::ReadBytes(out + "/TIM.bin"), true, &error);
    ASSERT_EQ(error, "");
    // YAFFS is image type 2: 2 << 4 | partition 3.
    EXPECT_EQ(builder, (std::map<std::string, uint32_t>{{"TIMH", 0x00}, {"OBMI", 0x00}, {"YAFS", 0x23}}));
}
}  // namespace
