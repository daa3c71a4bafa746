// Platform, flash-type and layout-version detection of a BLF.
#include "BlfHeaderInfo.h"

#include <string>

#include <gtest/gtest.h>

#include "BlfParser.h"
#include "BlfTempFolder.h"
#include "ZUVQEXexception.h"

namespace
{

// Builds the smallest new-layout text the platform tests use, with underscores in section and key
// names. For ("QZ620", "V2.1.0") it yields a [BLF_Version] section holding Blf_Version_Number =
// V2.1.0, then a [TIM_Configuration] section holding Processor_Type = QZ620.
std::string NewLayoutBlf(const std::string& strProcessor, const std::string& strVersion)
{
    return "[BLF_Version]\nBlf_Version_Number = " + strVersion +
           "\n[TIM_Configuration]\nProcessor_Type = " + strProcessor + "\n";
}

struct PlatformCase
{
    const char* szProcessor;
    const char* szVersion;
    int32_t nId;
    // Compared with the whole captured output, so the trailing newline is part of the expectation
    // and extra output fails the row.
    const char* szPrinted;
};

TEST(PlatformType, RecognisedProcessors)
{
    // Several names are prefixes of others, such as QZ3540 and QZ3540_A0 or VEKA1S and VEKA1SL, so
    // matching on a prefix could pick the wrong platform. The printed name need not follow the
    // constant: PLATFORM_RPZ3 prints RZN3.
    const PlatformCase cases[] = {
        {"QZ620", "V2.1.0", PLATFORM_RZN2, "RZN2 platform type\n"},
        {"QZ3210", "V2.1.0", PLATFORM_PELLAR, "PELLAR platform type\n"},
        {"QZ3700", "V2.1.0", PLATFORM_RPZ3, "RZN3 platform type\n"},
        {"QZ3410", "V2.0.0", PLATFORM_VORNA, "VORNA platform type\n"},
        {"QZ3540", "V2.1.0", PLATFORM_MIRO, "MIRO platform type\n"},
        {"QZ3540_A0", "V2.1.0", PLATFORM_MIRO_A0, "MIRO_A0 platform type\n"},
        {"QZ3V00", "V2.1.0", PLATFORM_GARUN2, "GARUN2 platform type\n"},
        {"QZ3520", "V2.1.0", PLATFORM_ZEF2, "ZEF2 platform type\n"},
        {"VEKA1S", "V2.1.0", PLATFORM_VORNAC, "VEKA1S platform type\n"},
        {"VEKA1SL", "V2.1.0", PLATFORM_VORNAS, "VEKA1SL platform type\n"},
        {"VEKA2S", "V2.2.0", PLATFORM_POLT, "VEKA2S platform type\n"},
        {"VEKC1", "V2.1.0", PLATFORM_BRUV, "VEKC1 platform type\n"},
        // Not in the table, but a VEK processor.
        {"VEKZ9", "V2.1.0", PLATFORM_VEKEXT, "VEKEXT platform type\n"},
        {"NEWVEK", "V2.0.0", PLATFORM_VEKEXT, "VEKEXT platform type\n"},
        // What the old-layout converter writes: version V2.0.0 and the old processor name.
        {"QZ72x", "V2.0.0", PLATFORM_QZ72X, "QZ72x platform type\n"},
        {"QZ72X", "V2.0.0", PLATFORM_QZ72X, "QZ72x platform type\n"},
    };
    BlfTempFolder folder;
    for (const PlatformCase& c : cases)
    {
        // The file name is reused on each pass, so the new content has to replace the previous
        // row's before the parser reads it.
        const std::string strBlf = folder.Write("p.blf", NewLayoutBlf(c.szProcessor, c.szVersion));
        CBlfParser parser;
        // No row expects PLATFORM_UNKNOWN, so a call that returns true without storing an id still
        // fails the comparison below.
        ePlatForm eId = PLATFORM_UNKNOWN;
        // GoogleTest allows one stdout capture at a time, so it has to be ended by
        // GetCapturedStdout before the next pass starts another.
        testing::internal::CaptureStdout();
        const bool bResult = parser.GetPlatFormType(strBlf, &eId);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.szPrinted) << c.szProcessor;
        EXPECT_TRUE(bResult) << c.szProcessor;
        EXPECT_EQ(eId, c.nId) << c.szProcessor;
    }
}

TEST(PlatformType, OldLayoutBlf)
{
    BlfTempFolder folder;
    // The old layout is recognised from names with spaces instead of underscores and a hexadecimal
    // version inside the TIM section.
    const std::string strBlf =
        folder.Write("old.blf", "[TIM Configuration]\nProcessor Type = QZ72x\nVersion = 0x30102\n");
    CBlfParser parser;
    int32_t nId = -7;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(parser.GetPlatFormType(strBlf, &nId));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "QZ72x platform type\n");
    // The printed line is the same as for a new-layout QZ72x file; the stored id is what tells the
    // two layouts apart.
    EXPECT_EQ(nId, PLATFORM_QZ720_OLD);
}

// With V2.0.0 an unmatched processor is reported by the return value alone: no exception, no
// output, and the caller's variable keeps its value. Other versions throw instead, as the next
// test shows.
TEST(PlatformType, V200WithUnknownProcessorAnswersFalseSilently)
{
    BlfTempFolder folder;
    for (const char* szProcessor : {"QZ9999", "qz620", "NOT AVAILABLE"})
    {
        const std::string strBlf = folder.Write("p.blf", NewLayoutBlf(szProcessor, "V2.0.0"));
        CBlfParser parser;
        int32_t nId = 77;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(parser.GetPlatFormType(strBlf, &nId)) << szProcessor;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << szProcessor;
        EXPECT_EQ(nId, 77) << "nothing is stored";
    }
}

TEST(PlatformType, UnknownProcessorThrows)
{
    BlfTempFolder folder;
    // Lower case does not match (the comparison is exact); without a V2.0.0 version and
    // without an old-layout processor the file cannot be placed.
    for (const char* szVersion : {"V2.1.0", "V3.0.0"})
    {
        const std::string strBlf = folder.Write("p.blf", NewLayoutBlf("qz620", szVersion));
        CBlfParser parser;
        int32_t nId = 0;
        // Stays empty if nothing is thrown, so the message check below also proves that the
        // exception occurred.
        std::string strMessage;
        testing::internal::CaptureStdout();
        try
        {
            parser.GetPlatFormType(strBlf, &nId);
        }
        catch (const CZUVQEXexception& e)
        {
            strMessage = e.GetMessage();
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unknown platform type\n");
        EXPECT_EQ(strMessage, "Unknown platform type");
        // Here the id is overwritten before the throw, unlike the V2.0.0 case and the missing
        // file, where the caller's value survives.
        EXPECT_EQ(nId, PLATFORM_UNKNOWN);
    }
}

TEST(PlatformType, MissingFileStoresNothing)
{
    BlfTempFolder folder;
    CBlfParser parser;
    int32_t nId = 42;
    testing::internal::CaptureStdout();
    EXPECT_THROW(parser.GetPlatFormType(folder.Path() + "/none.blf", &nId), CZUVQEXexception);
    // The text is dropped unchecked; the call is still needed to end the capture before another
    // test starts one.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(nId, 42);
}

TEST(FlashType, Table)
{
    const struct
    {
        const char* szFamily;
        int32_t nType;
    } known[] = {
        {"NAND", FLASH_TYPE_NAND},
        {"eMMC", FLASH_TYPE_EMMC},
        {"SPI-NOR", FLASH_TYPE_SPI_NOR},
        {"SPI-NAND", FLASH_TYPE_SPI_NAND},
    };
    for (const auto& c : known)
    {
        int32_t nType = -1;
        EXPECT_TRUE(CBlfParser::GetFlashType(c.szFamily, &nType)) << c.szFamily;
        EXPECT_EQ(nType, c.nType) << c.szFamily;
    }
    // Near misses show that the family must match exactly: different case, an empty string and a
    // trailing space are all refused.
    for (const char* szFamily : {"nand", "EMMC", "NOT AVAILABLE", "", "NAND "})
    {
        int32_t nType = -1;
        std::string strMessage;
        testing::internal::CaptureStdout();
        try
        {
            CBlfParser::GetFlashType(szFamily, &nType);
        }
        catch (const CZUVQEXexception& e)
        {
            strMessage = e.GetMessage();
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unknown flash Type to support....\n");
        EXPECT_EQ(strMessage, "Unknown flash Type to support....") << szFamily;
        // The output is set to the unsupported value even though the call throws, so the initial
        // -1 must not survive.
        EXPECT_EQ(nType, FLASH_TYPE_NOT_SUPPORTED) << szFamily;
    }
}

TEST(BlfVersion, FromVersionText)
{
    const struct
    {
        const char* szText;
        bool bKnown;
        // Ignored when bKnown is false; those rows carry a filler value.
        eBLFVersion eVersion;
    } cases[] = {
        {"V2.0.0", true, BLF_VERSION_V2_0_0},
        {"V3.0.0", true, BLF_VERSION_V2_0_0},
        {"V2.1.0", true, BLF_VERSION_V2_1_0},
        {"V2.2.0_build7", true, BLF_VERSION_V2_1_0},
        {"Blf V2.1.0", true, BLF_VERSION_V2_1_0},
        {"V2.1.0 V2.0.0", true, BLF_VERSION_V2_0_0},  // V2.0.0 is tested first
        {"V4.0.0", false, BLF_VERSION_V2_0_0},
        {"NOT AVAILABLE", false, BLF_VERSION_V2_0_0},
    };
    for (const auto& c : cases)
    {
        // Starts at a value no row expects, which shows that unknown text leaves the output
        // untouched.
        eBLFVersion eVersion = static_cast<eBLFVersion>(7);
        EXPECT_EQ(BlfVersionFromText(c.szText, eVersion), c.bKnown) << c.szText;
        EXPECT_EQ(eVersion, c.bKnown ? c.eVersion : static_cast<eBLFVersion>(7)) << c.szText;
    }
}

}  // namespace
