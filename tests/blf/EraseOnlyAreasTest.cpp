// Erase-only areas of a BLF: defaults, address forms by layout and flash type, and counts
// that the file cannot describe.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BlfParser.h"
#include "BlfTempFolder.h"
#include "ZUVQEXexception.h"
#include "support/CaseNames.h"

namespace
{

// What one parsed area must hold. Start address and size are compared as text, so their width and
// spelling count; partition and enable are numbers. An area without keys reads as a zero address,
// size "NOT AVAILABLE", partition -1 and enable 1.
struct AreaExpect
{
    const char* szStart;
    const char* szSize;
    int32_t nPartition;
    int32_t nEnable;
};

// One row of the table: a BLF text with the layout version and flash type to parse it under, and
// the areas it must give, in order. An empty list means that no area may be created.
struct EraseCase
{
    const char* szName;
    const char* szSection;  // BLF text
    eBLFVersion eVersion;
    int32_t nFlashType;
    std::vector<AreaExpect> expected;
};

std::string NameOf(const EraseCase& c) { return c.szName; }
// gtest finds this overload through the argument's namespace and prints the row's name instead of
// its raw bytes, so it has to stay in the namespace of EraseCase.
void PrintTo(const EraseCase& c, std::ostream* os) { *os << NameOf(c); }

// V2.1.0 writes ten digits on NAND too, while V2.0.0 does so only on eMMC. On V2.0.0 NAND the
// address is cut to its low 32 bits, so 0x0100000040 becomes 0x00000040. Decimal input is accepted
// for the address, 4096 becoming 0x00001000, but a size keeps the text it was written with.
const EraseCase kCases[] = {
    {"no section", "[TIM_Configuration]\nNumber_of_Images = 0\n", BLF_VERSION_V2_0_0, FLASH_TYPE_NAND, {}},
    {"count 0",
     "[EraseOnly_Option]\nTotal_Eraseonly_Areas = 0\n1_Eraseonly_Area_Size = 0x1000\n",
     BLF_VERSION_V2_0_0,
     FLASH_TYPE_NAND,
     {}},
    {"count 2, keys of area 1 only",
     "[EraseOnly_Option]\nTotal_Eraseonly_Areas = 2\n1_Eraseonly_Area_FlashStartAddress = 0x20000\n"
     "1_Eraseonly_Area_Size = 0x40000\n1_Eraseonly_Area_Partition = 2\n1_Eraseonly_Area_Enable = 0\n",
     BLF_VERSION_V2_0_0,
     FLASH_TYPE_NAND,
     {{"0x00020000", "0x40000", 2, 0}, {"0x00000000", "NOT AVAILABLE", -1, 1}}},
    {"missing start address in a 40-bit layout",
     "[EraseOnly_Option]\nTotal_Eraseonly_Areas = 1\n",
     BLF_VERSION_V2_1_0,
     FLASH_TYPE_NAND,
     {{"0x0000000000", "NOT AVAILABLE", -1, 1}}},
    {"40-bit address in V2.1.0",
     "[EraseOnly_Option]\nTotal_Eraseonly_Areas = 1\n1_Eraseonly_Area_FlashStartAddress = 0x1000000000\n"
     "1_Eraseonly_Area_Size = 4096\n",
     BLF_VERSION_V2_1_0,
     FLASH_TYPE_NAND,
     {{"0x1000000000", "4096", -1, 1}}},
    {"all-F address in V2.0.0 on eMMC",
     "[EraseOnly_Option]\nTotal_Eraseonly_Areas = 1\n1_Eraseonly_Area_FlashStartAddress = 0xFFFFFFFFFF\n",
     BLF_VERSION_V2_0_0,
     FLASH_TYPE_EMMC,
     {{"0xFFFFFFFFFF", "NOT AVAILABLE", -1, 1}}},
    {"decimal address in V2.0.0 on NAND",
     "[EraseOnly_Option]\nTotal_Eraseonly_Areas = 1\n1_Eraseonly_Area_FlashStartAddress = 4096\n",
     BLF_VERSION_V2_0_0,
     FLASH_TYPE_NAND,
     {{"0x00001000", "NOT AVAILABLE", -1, 1}}},
    {"40-bit address cut to 32 bits on NAND V2.0.0",
     "[EraseOnly_Option]\nTotal_Eraseonly_Areas = 1\n1_Eraseonly_Area_FlashStartAddress = 0x0100000040\n",
     BLF_VERSION_V2_0_0,
     FLASH_TYPE_NAND,
     {{"0x00000040", "NOT AVAILABLE", -1, 1}}},
    {"keys in another section are not read",
     "[EraseOnly_Option]\nTotal_Eraseonly_Areas = 1\n[Other]\n1_Eraseonly_Area_Size = 0x10\n",
     BLF_VERSION_V2_0_0,
     FLASH_TYPE_NAND,
     {{"0x00000000", "NOT AVAILABLE", -1, 1}}},
};

// Holds no state: each case makes its own folder and parser.
class EraseOnlyAreasTest : public ::testing::TestWithParam<EraseCase>
{
};

TEST_P(EraseOnlyAreasTest, ReadsAreas)
{
    const EraseCase& c = GetParam();
    BlfTempFolder folder;
    CBlfParser parser;
    parser.m_szBlfPath = folder.Write("e.blf", c.szSection);
    // ParseEraseOnlyAreas is called alone, so the header values that choose the address form are
    // set by hand.
    parser.m_BlfHeaderInfo.BlfVersion = c.eVersion;
    parser.m_nFlashType = c.nFlashType;

    testing::internal::CaptureStdout();
    // A non-fatal check, so that a failure still reaches the line that ends the capture.
    EXPECT_TRUE(parser.ParseEraseOnlyAreas());
    const std::string strOut = testing::internal::GetCapturedStdout();
    EXPECT_NE(strOut.find("begin to parsing Erase Only Area\n\n"), std::string::npos);

    // The loop below indexes the expected areas, so a size mismatch has to stop the test here.
    ASSERT_EQ(parser.m_EraseOnlyAreas.size(), c.expected.size());
    size_t i = 0;
    for (const EraseOnlyArea* pArea : parser.m_EraseOnlyAreas)
    {
        // The index is raised at once, so the messages number the areas from 1, as the keys do.
        const AreaExpect& e = c.expected[i++];
        EXPECT_EQ(pArea->strStartAddress, e.szStart) << "area " << i;
        EXPECT_EQ(pArea->strSize, e.szSize) << "area " << i;
        EXPECT_EQ(pArea->nPartition, e.nPartition) << "area " << i;
        EXPECT_EQ(pArea->nEnable, e.nEnable) << "area " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EraseOnlyAreasTest, ::testing::ValuesIn(kCases), test_support::CaseNamer());

// A negative count is refused in the same way as one far too large. The message must name both the
// key and the file, and the list must stay empty even though keys of area 1 are present.
TEST(EraseOnlyAreasCount, CountFarAboveTheFileIsRefused)
{
    for (const char* szCount : {"-1", "0x7FFFFFFF", "100000"})
    {
        BlfTempFolder folder;
        CBlfParser parser;
        parser.m_szBlfPath = folder.Write("e.blf", std::string("[EraseOnly_Option]\nTotal_Eraseonly_Areas = ") +
                                                       szCount + "\n1_Eraseonly_Area_Size = 0x10\n");
        testing::internal::CaptureStdout();
        std::string strMessage;
        try
        {
            parser.ParseEraseOnlyAreas();
        }
        catch (const CZUVQEXexception& e)
        {
            // Stays empty when nothing is thrown, which makes the searches below fail.
            strMessage = e.GetMessage();
        }
        testing::internal::GetCapturedStdout();
        EXPECT_NE(strMessage.find("Total_Eraseonly_Areas"), std::string::npos) << szCount;
        EXPECT_NE(strMessage.find(parser.m_szBlfPath), std::string::npos) << szCount;
        EXPECT_TRUE(parser.m_EraseOnlyAreas.empty()) << szCount;
    }
}

// The limit is not the number of areas described: 20 areas are accepted although the file has no
// key for any of them, and each is filled with defaults.
TEST(EraseOnlyAreasCount, CountAboveTheKeysPresentStillGivesDefaults)
{
    BlfTempFolder folder;
    CBlfParser parser;
    parser.m_szBlfPath = folder.Write("e.blf", "[EraseOnly_Option]\nTotal_Eraseonly_Areas = 20\n");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(parser.ParseEraseOnlyAreas());
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(parser.m_EraseOnlyAreas.size(), 20u);
    EXPECT_EQ(parser.m_EraseOnlyAreas.back()->strSize, "NOT AVAILABLE");
}

// A file that cannot be read is an error, unlike a file without the section, which gives an empty
// list.
TEST(EraseOnlyAreasFile, MissingFileThrows)
{
    CBlfParser parser;
    parser.m_szBlfPath = "/nonexistent-dir-h11/none.blf";
    testing::internal::CaptureStdout();
    // The macro catches the exception, so the capture is ended on the next line either way.
    EXPECT_THROW(parser.ParseEraseOnlyAreas(), CZUVQEXexception);
    testing::internal::GetCapturedStdout();
}

}  // namespace
