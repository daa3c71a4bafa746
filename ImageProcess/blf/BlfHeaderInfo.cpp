// Layout version, platform and flash-type detection of a BLF.
#include "BlfHeaderInfo.h"

#include <cstdio>

#include "BlfParser.h"
#include "PackageLineReader.h"
#include "ProgramOutput.h"
#include "ZUVQEXexception.h"

namespace
{

// Several texts can share one layout: "V2.2.0" gives BLF_VERSION_V2_1_0.
struct VersionRow
{
    const char* szText;
    eBLFVersion eVersion;
};

// Tested in this order, as substrings.
const VersionRow kVersionTable[] = {
    {"V2.0.0", BLF_VERSION_V2_0_0},
    {"V3.0.0", BLF_VERSION_V2_0_0},
    {"V2.1.0", BLF_VERSION_V2_1_0},
    {"V2.2.0", BLF_VERSION_V2_1_0},
};

struct PlatformRow
{
    const char* szProcessor;  // exact Processor_Type
    ePlatForm eId;
    // Kept beside the id because the two names can differ: PLATFORM_VORNAC prints "VEKA1S platform
    // type".
    const char* szPrinted;
};

// Compared exactly and in this order; the first equal one wins.
const PlatformRow kPlatformTable[] = {
    {"QZ620", PLATFORM_RZN2, "RZN2 platform type"},           {"QZ3210", PLATFORM_PELLAR, "PELLAR platform type"},
    {"QZ3700", PLATFORM_RPZ3, "RZN3 platform type"},          {"QZ3410", PLATFORM_VORNA, "VORNA platform type"},
    {"QZ780", PLATFORM_TOLA, "TOLA platform type"},           {"QZ3100", PLATFORM_GARUN, "GARUN platform type"},
    {"QZ3540", PLATFORM_MIRO, "MIRO platform type"},          {"QZ3530", PLATFORM_GARUN_LTE, "GARUN_LTE platform type"},
    {"QZ3430", PLATFORM_VORNA2, "VORNA2 platform type"},      {"QZ3V00", PLATFORM_GARUN2, "GARUN2 platform type"},
    {"QZ3540_A0", PLATFORM_MIRO_A0, "MIRO_A0 platform type"}, {"QZ3440", PLATFORM_VORNA3, "VORNA3 platform type"},
    {"QZ3510", PLATFORM_ZEF1, "ZEF1 platform type"},          {"QZ3550", PLATFORM_GARUN3, "GARUN3 platform type"},
    {"QZ3560", PLATFORM_GARUN4, "GARUN4 platform type"},      {"QZ3520", PLATFORM_ZEF2, "ZEF2 platform type"},
    {"VEKA1S", PLATFORM_VORNAC, "VEKA1S platform type"},      {"VEKA1SL", PLATFORM_VORNAS, "VEKA1SL platform type"},
    {"VEKA2S", PLATFORM_POLT, "VEKA2S platform type"},        {"VEKB1", PLATFORM_WINDEL, "VEKB1 platform type"},
    {"VEKC1", PLATFORM_BRUV, "VEKC1 platform type"},
};

struct FlashRow
{
    const char* szFamily;
    eFlashType eType;
};

// Compared whole and case-sensitively, so "emmc" does not match "eMMC" and ends in the throw of
// GetFlashType.
const FlashRow kFlashTable[] = {
    {"NAND", FLASH_TYPE_NAND},
    {"eMMC", FLASH_TYPE_EMMC},
    {"SPI-NOR", FLASH_TYPE_SPI_NOR},
    {"SPI-NAND", FLASH_TYPE_SPI_NAND},
};

// A substring test for either case of the x; a concrete name such as "QZ720" does not count.
bool IsOldProcessorName(const std::string& strProcessor)
{
    return LineContains(strProcessor, "QZ72x") || LineContains(strProcessor, "QZ72X");
}

}  // namespace

bool BlfVersionFromText(const std::string& strVersionNumber, eBLFVersion& eVersion)
{
    for (const VersionRow& row : kVersionTable)
    {
        if (LineContains(strVersionNumber, row.szText))
        {
            eVersion = row.eVersion;
            return true;
        }
    }
    return false;
}

// Tries the exact table, then the VEK family, then the old processor names. There are three
// outcomes: true with the id stored, false with nothing stored, or an exception after
// PLATFORM_UNKNOWN was stored. A null pPlatformId only drops the id.
bool CBlfParser::GetPlatFormType(const std::string& strBlfPath, ePlatForm* pPlatformId)
{
    std::string strProcessor;
    GetProfileString("TIM_Configuration", "Processor_Type", "NOT AVAILABLE", strProcessor, strBlfPath);

    for (const PlatformRow& row : kPlatformTable)
    {
        // Equality, not a substring test, keeps "QZ3540_A0" from being taken for "QZ3540".
        if (strProcessor == row.szProcessor)
        {
            if (pPlatformId)
                *pPlatformId = row.eId;
            PrintLog("%s\n", row.szPrinted);
            return true;
        }
    }
    // Has to follow the table, since "VEKA1S" also contains "VEK" and would lose its own id. A
    // name without a row, such as "VEKD9", ends here with id 254.
    if (LineContains(strProcessor, "VEK"))
    {
        if (pPlatformId)
            *pPlatformId = PLATFORM_VEKEXT;
        PrintLog("VEKEXT platform type\n");
        return true;
    }

    std::string strVersion;
    GetProfileString("BLF_Version", "Blf_Version_Number", "NOT AVAILABLE", strVersion, strBlfPath);
    if (LineContains(strVersion, "V2.0.0"))
    {
        // A new-layout copy of an old-layout BLF keeps the old processor name.
        if (IsOldProcessorName(strProcessor))
        {
            if (pPlatformId)
                *pPlatformId = PLATFORM_QZ72X;
            PrintLog("QZ72x platform type\n");
            return true;
        }
        // In this layout an unlisted processor is reported by the return value alone: no message,
        // no exception, and the id keeps its former value.
        return false;
    }

    // The old layout spells the section and the key with spaces instead of underscores, so the
    // first lookup cannot find them.
    std::string strOldProcessor;
    GetProfileString("TIM Configuration", "Processor Type", "NOT AVAILABLE", strOldProcessor, strBlfPath);
    if (IsOldProcessorName(strOldProcessor))
    {
        if (pPlatformId)
            *pPlatformId = PLATFORM_QZ720_OLD;
        PrintLog("QZ72x platform type\n");
        return true;
    }

    // Stored before the throw so that the int32_t overload can still pass 255 to its caller.
    if (pPlatformId)
        *pPlatformId = PLATFORM_UNKNOWN;
    PrintError("Unknown platform type\n");
    fflush(stdout);
    throw CZUVQEXexception("Unknown platform type");
}

// Detects into a local enum, because an int32_t pointer cannot be passed as an ePlatForm pointer.
bool CBlfParser::GetPlatFormType(const std::string& strBlfPath, int32_t* pPlatformId)
{
    // Stays at the sentinel unless the detection stores an id (255 before its throw).
    ePlatForm eId = static_cast<ePlatForm>(-1);
    bool bResult = false;
    try
    {
        bResult = GetPlatFormType(strBlfPath, &eId);
    }
    catch (...)
    {
        // An exception raised before any id was stored leaves the caller's number untouched; the
        // original exception then goes on unchanged.
        if (pPlatformId && eId != static_cast<ePlatForm>(-1))
            *pPlatformId = eId;
        throw;
    }
    if (bResult && pPlatformId)
        *pPlatformId = eId;
    return bResult;
}

// Returns true or throws, but never returns false. On the throwing path the caller's number is
// already FLASH_TYPE_NOT_SUPPORTED (10).
bool CBlfParser::GetFlashType(const std::string& strFamily, int32_t* pFlashType)
{
    for (const FlashRow& row : kFlashTable)
    {
        if (strFamily == row.szFamily)
        {
            if (pFlashType)
                *pFlashType = row.eType;
            return true;
        }
    }
    if (pFlashType)
        *pFlashType = FLASH_TYPE_NOT_SUPPORTED;
    PrintError("Unknown flash Type to support....\n");
    fflush(stdout);
    throw CZUVQEXexception("Unknown flash Type to support....");
}
