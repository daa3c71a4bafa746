// The shared name tables: spot checks of their texts and the two lookups.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "HeaderTables.h"

namespace
{
// The four characters a hex word text spells, most significant byte first.
std::string Spell(const char* pszHex)
{
    // Base 16 accepts the 0x prefix and digits of either case, so the result does not depend on
    // how the text is written.
    const unsigned long v = std::strtoul(pszHex, nullptr, 16);
    std::string s;
    // Goes from the top byte down: 0x434c4b45 gives 0x43, 0x4c, 0x4b, 0x45, which is CLKE. The
    // result has four characters even if some bytes are zero.
    for (int shift = 24; shift >= 0; shift -= 8)
        s.push_back(static_cast<char>((v >> shift) & 0xFF));
    return s;
}

TEST(HeaderTablesTest, ErdBlocksKeepTheirOrderEndKeywordsAndIdTexts)
{
    struct Row
    {
        const char* pszName;
        const char* pszEnd;
        const char* pszId;
        const char* pszTag;
    };
    // The row position is the block's index in ErdBlockTable, so a new block must be inserted at
    // the same place in both. A row left out would leave null texts at the end and fail the
    // comparison.
    const Row rows[ERD_BLOCK_COUNT] = {
        {"Clock_Enable", "End_Clock_Enable", "0x434c4b45", "CLKE"},
        {"DDR_Geometry", "End_DDR_Geometry", "0x44445247", "DDRG"},
        {"DDR_Timing", "End_DDR_Timing", "0x44445254", "DDRT"},
        {"DDR_Custom", nullptr, "0x44445243", "DDRC"},
        {"Frequency", nullptr, "0x46524551", "FREQ"},
        {"Voltages", nullptr, "0x564f4c54", "VOLT"},
        {"Configure_Memory_Control", nullptr, "0x434d4343", "CMCC"},
        {"Trust_Zone", nullptr, "0x545A4944", "TZID"},
        {"Trust_Zone_Regid", nullptr, "0x545A4F4E", "TZON"},
        {"OpDiv", nullptr, "0x4F504456", "OPDV"},
        {"OpMode", nullptr, "0x4D4F4445", "MODE"},
    };
    for (int i = 0; i < ERD_BLOCK_COUNT; ++i)
    {
        EXPECT_STREQ(ErdBlockTable[i].pszName, rows[i].pszName);
        // A block without an end keyword must have a null pointer and not an empty text, so that
        // code can tell the two kinds apart by the pointer.
        if (rows[i].pszEnd == nullptr)
        {
            EXPECT_EQ(ErdBlockTable[i].pszEndKeyword, nullptr) << rows[i].pszName;
        }
        else
        {
            EXPECT_STREQ(ErdBlockTable[i].pszEndKeyword, rows[i].pszEnd);
        }
        // The table mixes lower and upper case hex digits, and this comparison keeps them as they
        // are. The tag check after it works on the number and would not notice a changed letter
        // case.
        EXPECT_STREQ(ErdBlockTable[i].pszIdText, rows[i].pszId);  // letter case included
        EXPECT_EQ(Spell(ErdBlockTable[i].pszIdText), rows[i].pszTag);
    }
}

TEST(HeaderTablesTest, FbfNamesInOrder)
{
    // The texts are compared exactly, including the capital X in 0X00000000, and by position, so
    // neither spelling nor order may be tidied up.
    const char* const expected[FBF_FILE_NAME_COUNT] = {
        "0xFFFFFFFF", "0X00000000", "0x00020000", "FBF.bin",    "FBF_h.bin",  "0x46424644", "0x46424630",
        "FBF_Ntimheader.bin", "Block_Size_0", "0x444b4249", "0x4F424D49", "0x57544D49", "0x545A4949"};
    for (size_t i = 0; i < FBF_FILE_NAME_COUNT; ++i)
        EXPECT_STREQ(FbfFileNames[i], expected[i]) << i;
    EXPECT_EQ(Spell(FBFD_ID), "FBFD");
    EXPECT_EQ(Spell(DKBI_ID), "DKBI");
    EXPECT_EQ(Spell(TZII_ID), "TZII");
}

TEST(HeaderTablesTest, PlatformNamesCoverEveryCode)
{
    EXPECT_STREQ(PlatformName(0), "QZ720_Old");
    EXPECT_STREQ(PlatformName(11), "GARUN_LTE");
    EXPECT_STREQ(PlatformName(24), "BRUV");
    for (int code = 25; code < 256; ++code)
    {
        // Unused codes 25 to 255 need an empty text of their own: entries merely left out of a
        // pointer array's initializer would be null.
        ASSERT_NE(PlatformNameTable[code], nullptr) << code;
        EXPECT_STREQ(PlatformNameTable[code], "") << code;
    }
    // One code below and one above the table must give the empty text too, so the lookup has to
    // check its range before indexing.
    EXPECT_STREQ(PlatformName(-1), "");
    EXPECT_STREQ(PlatformName(256), "");
}

TEST(HeaderTablesTest, ProcessorAndFlashTypeNames)
{
    EXPECT_STREQ(ProcessorTypeNameTable[0], "QZ410");
    EXPECT_STREQ(ProcessorTypeNameTable[13], "VOLKAR_PV_JX2");
    EXPECT_STREQ(ProcessorTypeNameTable[25], "PELLAR");
    EXPECT_STREQ(ProcessorTypeNameTable[30], "QZ3520");
    EXPECT_STREQ(FlashTypeNameTable[10], "SPI_Flash");
    EXPECT_STREQ(FlashTypeNameTable[21], "BOOTSPI_FLASH");
    // Four codes share one placeholder, whose spelling is part of the expected text. They hold the
    // places that keep SPI_Nand_Flash at 26.
    for (int i = 22; i <= 25; ++i)
        EXPECT_STREQ(FlashTypeNameTable[i], "UNKOWN_SUBTYPE");
    EXPECT_STREQ(FlashTypeNameTable[26], "SPI_Nand_Flash");
    EXPECT_STREQ(FlashTypeNameTable[28], "QSPI_NAND_Flash");
}

TEST(HeaderTablesTest, DdrVendorLookup)
{
    // The listed ids are not contiguous: 0, 31 and 250 are gaps, so the id cannot simply index a
    // dense list. FIDELIX at 18 and Fidelix at 248 are separate entries.
    const struct
    {
        uint32_t uiId;
        const char* pszName;  // null: not listed
    } cases[] = {{1, "SAMSUNG"},          {10, "RESERVED"}, {18, "FIDELIX"},         {27, "ReservedVendor9"},
                 {28, "JSC"},             {29, "ReservedVendor11"}, {30, "ReservedVendor12"},
                 {248, "Fidelix"},        {253, "ESMT2"},   {254, "Numonyx"},        {255, "Micron"},
                 {0, nullptr},            {31, nullptr},    {250, nullptr},          {256, nullptr}};
    for (const auto& c : cases)
    {
        if (c.pszName == nullptr)
        {
            // An unlisted id gives null, unlike PlatformName, which gives an empty text; a caller
            // has to test the result before using it as a string.
            EXPECT_EQ(FindDdrVendorName(c.uiId), nullptr) << c.uiId;
        }
        else
        {
            EXPECT_STREQ(FindDdrVendorName(c.uiId), c.pszName) << c.uiId;
        }
    }
}
}  // namespace
