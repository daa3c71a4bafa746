// Upload configuration files: area records, the part-size split, units and refusals.
#include "UploadCfgParser.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BlfTempFolder.h"
#include "InstanceParams.h"
#include "ZUVQEXexception.h"

namespace
{

// The fields of an upload record that the split sets differently from piece to piece. nFirstPiece
// is 1 on the first record of an area and 0 on those that continue it.
struct Part
{
    uint32_t nOffset;
    uint32_t nDataSize;
    uint8_t nFirstPiece;
    // Needed by EXPECT_EQ, which compares whole vectors of parts through it.
    bool operator==(const Part& o) const
    {
        return nOffset == o.nOffset && nDataSize == o.nDataSize && nFirstPiece == o.nFirstPiece;
    }
};

// googletest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of Part. Without it a failed comparison would show raw bytes.
std::ostream& operator<<(std::ostream& os, const Part& p)
{
    // std::hex stays set on a stream, so std::dec restores it before the last field. The cast
    // makes the uint8_t print as a number and not as a character.
    return os << "{0x" << std::hex << p.nOffset << ", 0x" << p.nDataSize << std::dec << ", " << int(p.nFirstPiece)
              << "}";
}

// Offset and size of an area as they stand in the file. Being text, they can be hexadecimal,
// decimal or negative, like the "-0x30" of a refusal case.
struct Area
{
    std::string strOffset;
    std::string strDataSize;
};

// Parses generated files into one InstanceParams that lives as long as the test. The parser
// appends to UploadAreaList and does not clear it, so a test that parses repeatedly and expects a
// fresh list must empty it in between.
class UploadCfgTest : public ::testing::Test
{
protected:
    ~UploadCfgTest() override
    {
        // The records go first, because the calls reach them through the list objects that are
        // deleted next. Records a test pushes itself are released here as well.
        EmptyUploadAreaList(m_params.UploadAreaList);
        EmptyFbfSetList(m_params.FbfSetList);
        delete m_params.UploadAreaList;
        delete m_params.FbfSetList;
    }

    // Builds the whole file from the property lines and one block per area. The area count is part
    // of strProperty and is not taken from areas, so a test can make the two disagree.
    static std::string Config(const std::string& strProperty, const std::vector<Area>& areas)
    {
        std::string strText = "[Upload_Property]\n" + strProperty + "[Upload_Areas_List]\n";
        for (size_t i = 0; i < areas.size(); ++i)
        {
            // Area keys count from 1: areas[0] is written under the prefix "1_".
            const std::string n = std::to_string(i + 1) + "_";
            strText += n + "Area_Type = Flash\n" + n + "Area_SubType = SPI_NAND_FLASH\n";
            strText += n + "Area_Offset = " + areas[i].strOffset + "\n";
            strText += n + "Area_DataSize = " + areas[i].strDataSize + "\n";
            strText += n + "Area_UploadData_SaveFile = area" + std::to_string(i + 1) + ".bin\n";
        }
        return strText;
    }

    // Each line ends in a newline and Config puts the areas section after this text, so a caller
    // can append further property lines such as Reset_DelayTime.
    static std::string Property(const std::string& strMax, int nPlatform, const std::string& strVersion = "V2.0.0",
                                const std::string& strFamily = "NAND", int nCount = 1)
    {
        return "Upload_Area_Nums = " + std::to_string(nCount) + "\nMax_Upload_Size = " + strMax +
               "\nBlf_Version = " + strVersion + "\nFlash_Family = " + strFamily +
               "\nPlatForm_Type = " + std::to_string(nPlatform) + "\n";
    }

    // Writes the text to the same file name each time, parses it into m_params and leaves the
    // console output in m_strOutput, whether the parser returns or throws.
    bool Parse(const std::string& strText)
    {
        const std::string strFile = m_folder.Write("upload.cfg", strText);
        CUploadCfgParser parser;
        testing::internal::CaptureStdout();
        bool bResult = false;
        try
        {
            bResult = parser.ParseUploadCfgFile(strFile, &m_params);
        }
        catch (...)
        {
            // The capture has to end before the exception leaves, or the next CaptureStdout would
            // abort the test program. The output up to the throw is kept too.
            m_strOutput = testing::internal::GetCapturedStdout();
            throw;
        }
        m_strOutput = testing::internal::GetCapturedStdout();
        return bResult;
    }

    // The list reduced to comparable values, in list order; records from before the last Parse are
    // included if the list was not emptied.
    std::vector<Part> Parts() const
    {
        std::vector<Part> parts;
        for (const UploadAreaInfo* p : *m_params.UploadAreaList)
            parts.push_back({p->Offset, p->DataSize, p->FirstPiece});
        return parts;
    }

    BlfTempFolder m_folder;
    InstanceParams m_params;
    std::string m_strOutput;
};

// The limit is Max_Upload_Size less an amount set by the platform, rounded down to 512 bytes.
// Platforms 3, 6, 12 and 15 lose 0x300000 (0x10000000 gives 0x0FD00000), 8 and 22 lose 0x1E00000
// (giving 0x0E200000), and 0 loses nothing. For 0x300201 on platform 6, 0x201 remains and becomes
// 0x200. The last row is the decimal form of 0x10000000.
TEST_F(UploadCfgTest, LargestPartSizeByPlatform)
{
    const struct
    {
        const char* szMax;
        int nPlatform;
        uint32_t nPartSize;
    } cases[] = {
        {"0x10000000", 6, 0x0FD00000},  {"0x10000000", 3, 0x0FD00000}, {"0x10000000", 12, 0x0FD00000},
        {"0x10000000", 15, 0x0FD00000}, {"0x10000000", 8, 0x0E200000}, {"0x10000000", 22, 0x0E200000},
        {"0x10000000", 0, 0x10000000},  {"0x300201", 6, 0x200},  // lowered to a multiple of 512
        {"268435456", 0, 0x10000000},
    };
    for (const auto& c : cases)
    {
        // Without this the parts of the previous row would stand in front of the expected three.
        EmptyUploadAreaList(m_params.UploadAreaList);
        // An area of 2 * S + 100 bytes splits into S, S and 100.
        const uint64_t nSize = 2ull * c.nPartSize + 100;
        ASSERT_TRUE(Parse(Config(Property(c.szMax, c.nPlatform), {{"0x1000", std::to_string(nSize)}})))
            << c.szMax << " / " << c.nPlatform << "\n"
            << m_strOutput;
        // With V2.0.0 and NAND the offsets are in bytes, so each part starts one part size after
        // the one before, and the remainder of 100 bytes comes last.
        const std::vector<Part> expected = {
            {0x1000, c.nPartSize, 1},
            {0x1000 + c.nPartSize, c.nPartSize, 0},
            {0x1000 + 2 * c.nPartSize, 100, 0},
        };
        EXPECT_EQ(Parts(), expected) << c.szMax << " / " << c.nPlatform;
    }
}

TEST_F(UploadCfgTest, AreaNotAboveThePartSizeStaysWhole)
{
    // The size equals the limit exactly. One byte more makes two records, as
    // PartCountCoversTheWholeList shows with 0x10000001.
    ASSERT_TRUE(Parse(Config(Property("0x10000000", 0), {{"0x0", "0x10000000"}})));
    EXPECT_EQ(Parts(), (std::vector<Part>{{0, 0x10000000, 1}}));
}

// Checks when the record's offset is in bytes and when in 512-byte units: 0x400000 / 0x200 =
// 0x2000. Versions V2.1.0 and V2.2.0 give units on NAND and SPI-NOR, V2.0.0 and V3.0.0 keep bytes
// on NAND and SPI-NAND, and eMMC gives units even with V2.0.0.
TEST_F(UploadCfgTest, OffsetUnits)
{
    const struct
    {
        const char* szVersion;
        const char* szFamily;
        uint32_t nOffset;
        int32_t nFlashType;
    } cases[] = {
        {"V2.1.0", "NAND", 0x2000, FLASH_TYPE_NAND},   {"V2.2.0", "SPI-NOR", 0x2000, FLASH_TYPE_SPI_NOR},
        {"V2.0.0", "NAND", 0x400000, FLASH_TYPE_NAND}, {"V3.0.0", "SPI-NAND", 0x400000, FLASH_TYPE_SPI_NAND},
        {"V2.0.0", "eMMC", 0x2000, FLASH_TYPE_EMMC},
    };
    for (const auto& c : cases)
    {
        EmptyUploadAreaList(m_params.UploadAreaList);
        ASSERT_TRUE(Parse(Config(Property("0x10000000", 0, c.szVersion, c.szFamily), {{"0x400000", "0x100"}})));
        EXPECT_EQ(Parts(), (std::vector<Part>{{c.nOffset, 0x100, 1}})) << c.szVersion << " " << c.szFamily;
        EXPECT_EQ(m_params.FlashFamilyType, c.nFlashType);
    }
}

TEST_F(UploadCfgTest, SplitOffsetsUseTheUnitRuleOfEachPart)
{
    // Max 0x300400 on platform 6 gives parts of 0x400 bytes; in 512-byte units each part
    // advances the offset by 2.
    ASSERT_TRUE(Parse(Config(Property("0x300400", 6, "V2.1.0"), {{"0x400000", "0x900"}})));
    // Only the offsets are in units; the data sizes stay in bytes and add up to the area, 0x400 +
    // 0x400 + 0x100 = 0x900.
    EXPECT_EQ(Parts(), (std::vector<Part>{{0x2000, 0x400, 1}, {0x2002, 0x400, 0}, {0x2004, 0x100, 0}}));
}

// The first area sets its keys explicitly and the second gives only a type, so one file covers
// both the values read and the defaults. The reset keys stand in the property section and reach
// the area record from there.
TEST_F(UploadCfgTest, RecordFields)
{
    ASSERT_TRUE(Parse("[Upload_Property]\n" + Property("0x10000000", 0, "V2.0.0", "SPI-NAND", 2) +
                      "ResetUE_AfterUpload = 1\nReset_DelayTime = 255\nUpload_Bypass_BBT = 1\n"
                      "[Upload_Areas_List]\n"
                      "1_Area_Type = DDR\n1_Area_SubType = qspi_flash\n1_Area_Offset = 0x10\n"
                      "1_Area_DataSize = 0x20\n1_Area_Partition = 3\n1_Area_UploadData_SaveFile = ddr.bin\n"
                      "1_Area_UploadWithSpareArea = 1\n"
                      "2_Area_Type = Other\n"));
    // An ASSERT, because front() and back() on an empty list are undefined.
    ASSERT_EQ(m_params.UploadAreaList->size(), 2u);
    const UploadAreaInfo& first = *m_params.UploadAreaList->front();
    EXPECT_EQ(first.Type, 1);
    // The lower-case "qspi_flash" gets the same code as the upper-case name.
    EXPECT_EQ(first.SubType, 27);
    EXPECT_EQ(first.Partition, 3);
    // Two because the list holds two records, not because this area was split.
    EXPECT_EQ(first.PartCount, 2);
    EXPECT_EQ(first.Offset, 0x10u);
    EXPECT_EQ(first.DataSize, 0x20u);
    // This area sets UploadWithSpareArea and gets 3; the second has no such key and gets 2.
    EXPECT_EQ(first.Flags, 3);
    EXPECT_EQ(first.ResetUE, 1);
    EXPECT_EQ(first.ResetTimeDelay, 255);
    EXPECT_EQ(first.Spare, 0);
    EXPECT_STREQ(first.SaveFile, "ddr.bin");
    EXPECT_STREQ(first.SecondText, "");
    EXPECT_EQ(first.FirstPiece, 1);
    // Missing keys take their defaults.
    const UploadAreaInfo& second = *m_params.UploadAreaList->back();
    // "Other" contains neither "Flash" nor "DDR", which leaves the code for an unmatched type.
    EXPECT_EQ(second.Type, 2);
    // The same code that the name table gives for "NOT AVAILABLE", the text that also stands in
    // for the missing file name below.
    EXPECT_EQ(second.SubType, 255);
    EXPECT_EQ(second.DataSize, 0u);
    EXPECT_EQ(second.Flags, 2);
    EXPECT_STREQ(second.SaveFile, "NOT AVAILABLE");
    EXPECT_EQ(m_params.FlashFamilyType, FLASH_TYPE_SPI_NAND);
    // The log shows offset and size in hexadecimal without a prefix, so 0x10 appears as 10, while
    // the delay of 255 is decimal.
    EXPECT_NE(m_strOutput.find("Upload Area 1 parameter:\nType: 1\nSubType: 27\nPartition: 3\nOffset: 10\n"
                               "DataSize: 20\nResetUE: 1\nResetTimeDelay: 255\nUpload File name is: ddr.bin\n"),
              std::string::npos)
        << m_strOutput;
}

// A record already in the list is counted and also gets the new total, so PartCount is written to
// the whole list after the areas are added.
TEST_F(UploadCfgTest, PartCountCoversTheWholeList)
{
    // Zero-initialised, so its PartCount starts at 0 and can only become 4 through the parser. The
    // list takes the record over, and the fixture releases it with the others.
    UploadAreaInfo* pEarlier = new UploadAreaInfo{};
    pEarlier->SaveFile = CopyParamText("earlier");
    pEarlier->SecondText = CopyParamText("");
    m_params.UploadAreaList->push_back(pEarlier);
    // Two areas, the first split in two: three new records, four in the list.
    ASSERT_TRUE(
        Parse(Config(Property("0x10000000", 0, "V2.0.0", "NAND", 2), {{"0x0", "0x10000001"}, {"0x20000000", "0x10"}})));
    ASSERT_EQ(m_params.UploadAreaList->size(), 4u);
    for (const UploadAreaInfo* p : *m_params.UploadAreaList)
        EXPECT_EQ(p->PartCount, 4);
    // The record after the split area keeps its own offset and is marked as a first piece again.
    EXPECT_EQ(Parts()[3], (Part{0x20000000, 0x10, 1}));
}

// The file claims a million areas but describes two. Records are made for those two only, and the
// log reports the corrected count.
TEST_F(UploadCfgTest, AreaCountIsBoundedByTheAreasDescribed)
{
    ASSERT_TRUE(
        Parse(Config(Property("0x10000000", 0, "V2.0.0", "NAND", 1000000), {{"0x0", "0x10"}, {"0x100", "0x10"}})));
    EXPECT_EQ(m_params.UploadAreaList->size(), 2u);
    EXPECT_NE(m_strOutput.find("Number of Area in UploadCfg file is 2\n"), std::string::npos) << m_strOutput;
}

// A refusal returns false with a message and must not leave a record behind. The size limits are
// probed just below their edge: 0x1FF rounds down to 0, 0x1DFFFFF is one less than the 0x1E00000
// of platform 8, and 0x2FFFFF is one less than the 0x300000 of platform 6.
TEST_F(UploadCfgTest, RefusalsAppendNothing)
{
    const struct
    {
        std::string strProperty;
        const char* szMessage;
    } cases[] = {
        {Property("0x10000000", 0, "V2.0.0", "NAND", 0), "there is no upload area in UploadCfg file, please check\n"},
        {Property("0x10000000", 0, "V2.0.0", "NAND", -1), "there is no upload area in UploadCfg file, please check\n"},
        {Property("0x10000000", 0, "V4.0.0"), "BLF version error, please check\n"},
        {Property("0x10000000", 0) + "Reset_DelayTime = 256\n", "ResetDelayTime can't be larger than 255\n"},
        // A largest part of 0 bytes, or a subtraction below zero, would never finish.
        {"Upload_Area_Nums = 1\nBlf_Version = V2.0.0\nPlatForm_Type = 0\n", "Max_Upload_Size is too small\n"},
        {Property("0x1FF", 0), "Max_Upload_Size is too small\n"},
        {Property("0x1DFFFFF", 8), "Max_Upload_Size is too small\n"},
        {Property("0x2FFFFF", 6), "Max_Upload_Size is too small\n"},
    };
    for (const auto& c : cases)
    {
        EXPECT_FALSE(Parse(Config(c.strProperty, {{"0x0", "0x1000"}}))) << c.strProperty;
        EXPECT_NE(m_strOutput.find(c.szMessage), std::string::npos) << m_strOutput;
        // The list is not emptied between rows, so a record left by any refusal would show here.
        EXPECT_TRUE(m_params.UploadAreaList->empty()) << c.strProperty;
    }
    // The delay limit itself is accepted.
    EXPECT_TRUE(Parse(Config(Property("0x10000000", 0) + "Reset_DelayTime = 255\n", {{"0x0", "0x1000"}})));
}

// An earlier record stands in the list so that the test can tell "nothing added" from "list
// emptied". In the second row 0x1FFFFC00 / 0x200 is 1048574, and with the earlier record and the
// two of the first area that makes 1048577, one over 1048576. In the first row -0x30 wraps to
// 0xffffffffffffffd0 as a 64-bit value.
TEST_F(UploadCfgTest, DataSizeNeedingTooManyPartsIsRefusedWithoutRecords)
{
    UploadAreaInfo* pEarlier = new UploadAreaInfo{};
    pEarlier->SaveFile = CopyParamText("earlier");
    pEarlier->SecondText = CopyParamText("");
    m_params.UploadAreaList->push_back(pEarlier);
    // Parts of 0x200 bytes: a data size wrapped below zero, or one a single record over the limit of
    // 2^20 (1 earlier + 2 + 0x1FFFFC00 / 0x200), would otherwise append records without end.
    const struct
    {
        const char* szWhat;
        std::vector<Area> areas;
        const char* szMessage;
    } cases[] = {
        {"negative size",
         {{"0x0", "-0x30"}},
         "Upload area 1 of 0xffffffffffffffd0 bytes needs more than 1048576 parts of 0x200 bytes\n"},
        {"limit reached by the second area",
         {{"0x0", "0x400"}, {"0x0", "0x1FFFFC00"}},
         "Upload area 2 of 0x1ffffc00 bytes needs more than 1048576 parts of 0x200 bytes\n"},
    };
    for (const auto& c : cases)
    {
        EXPECT_FALSE(Parse(Config(Property("0x200", 0, "V2.0.0", "NAND", 2), c.areas))) << c.szWhat;
        EXPECT_NE(m_strOutput.find(c.szMessage), std::string::npos) << c.szWhat << ": " << m_strOutput;
        // In the second row the first area alone would have been accepted, so a size of 1 also
        // shows that its two records are not left behind.
        ASSERT_EQ(m_params.UploadAreaList->size(), 1u) << c.szWhat;
        // Compares addresses: the earlier record itself must survive, not a copy of it.
        EXPECT_EQ(m_params.UploadAreaList->front(), pEarlier);
    }
}

TEST_F(UploadCfgTest, UnknownFlashFamilyAndMissingFileThrow)
{
    // Family names are case-sensitive: "nand" is refused where "NAND" is accepted.
    EXPECT_THROW(Parse(Config(Property("0x10000000", 0, "V2.0.0", "nand"), {{"0x0", "0x10"}})), CZUVQEXexception);
    CUploadCfgParser parser;
    testing::internal::CaptureStdout();
    // Calls the parser directly, because Parse would first create the file. EXPECT_THROW catches
    // the exception, so the capture is still ended on the next line.
    EXPECT_THROW(parser.ParseUploadCfgFile(m_folder.Path() + "/none.cfg", &m_params), CZUVQEXexception);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(m_params.UploadAreaList->empty());
}

// Most names match anywhere in the text, so "MY_SPI_FLASH_X" counts as SPI_FLASH. QSPI_FLASH and
// BOOTSPI_FLASH contain SPI_FLASH as well, yet have codes of their own, so they must be matched
// ahead of it.
TEST(UploadCfgNames, SubTypeTable)
{
    const struct
    {
        const char* szText;
        uint32_t nCode;
    } cases[] = {
        {"DEFAULT_FLASH_PROBE", 0},   {"spi_flash", 10},        {"MY_SPI_FLASH_X", 10},
        {"QSPI_FLASH", 27},           {"qspi_flash_v2", 27},    {"BOOTSPI_FLASH", 21},
        {"CS1_XIP_FLASH", 15},        {"xCS1_XIP_FLASH", 255},  // prefix rows must start the text
        {"SPI_NAND_FLASH", 26},       {"QSPI_NAND_FLASH", 28},  {"x8_nand_bch", 14},
        {"NAND_FLASH_X8_NO_ECC", 19}, {"sdmmc_flash_opt4", 12}, {"SDIO_BUS_2", 20},
        {"NOT AVAILABLE", 255},
    };
    for (const auto& c : cases)
    {
        std::string strText = c.szText;
        EXPECT_EQ(CUploadCfgParser::FlashSubTypeFromName(strText), c.nCode) << c.szText;
    }
    std::string strText = "spi_Flash-1";
    CUploadCfgParser::FlashSubTypeFromName(strText);
    EXPECT_EQ(strText, "SPI_FLASH-1") << "upper-cased in place";
}

// The search is case-sensitive and "Flash" wins over "DDR", which is why "DDR_Flash" gives 0. Text
// with neither gives 2.
TEST(UploadCfgNames, AreaTypeTable)
{
    EXPECT_EQ(CUploadCfgParser::AreaTypeFromName("Flash"), 0u);
    EXPECT_EQ(CUploadCfgParser::AreaTypeFromName("DDR_Flash"), 0u);
    EXPECT_EQ(CUploadCfgParser::AreaTypeFromName("DDR"), 1u);
    EXPECT_EQ(CUploadCfgParser::AreaTypeFromName("flash"), 2u);
    EXPECT_EQ(CUploadCfgParser::AreaTypeFromName("NOT AVAILABLE"), 2u);
}

}  // namespace
