// [EraseOnly_Option]: stretches of flash that a download erases without writing an image.
#include <cstdio>
#include <memory>

#include "BlfParser.h"
#include "ImageListKeys.h"
#include "ProgramOutput.h"

namespace
{

// Reads the erase-only areas into m_EraseOnlyAreas, one heap record per area number from 1 to the
// stated count. The count is checked before the loop, so an implausible one throws before a record
// exists. Each lookup has a default, so an area with absent keys still gets a record.
const char* const kEraseSection = "EraseOnly_Option";

std::string AreaKey(uint32_t n, const char* szName)
{
    char szKey[BLF_TEXT_BUFFER_SIZE];
    snprintf(szKey, sizeof(szKey), "%u_%s", n, szName);
    return szKey;
}

}  // namespace

bool CBlfParser::ParseEraseOnlyAreas()
{
    PrintLog("begin to parsing Erase Only Area\n\n");
    const std::string& strBlf = m_szBlfPath;
    const uint32_t nCount = GetProfileInt(kEraseSection, "Total_Eraseonly_Areas", 0, strBlf);
    if (nCount == 0)
        return true;
    // A negative count reads as a number near 2^32.
    CheckBlfCount(nCount, BlfRecordLimit(), "Total_Eraseonly_Areas");

    // Start addresses get eight digits only for V2_0_0 on flash other than eMMC, otherwise ten.
    const bool b40Bit = m_BlfHeaderInfo.BlfVersion != BLF_VERSION_V2_0_0 || m_nFlashType == FLASH_TYPE_EMMC;
    for (uint32_t n = 1; n <= nCount; ++n)
    {
        std::unique_ptr<EraseOnlyArea> pArea(new EraseOnlyArea);
        std::string strStart;
        GetProfileString(kEraseSection, AreaKey(n, "Eraseonly_Area_FlashStartAddress"), "NOT AVAILABLE", strStart,
                         strBlf);
        pArea->strStartAddress = ImageListKeys::NormaliseEntryAddress(strStart, b40Bit);
        GetProfileString(kEraseSection, AreaKey(n, "Eraseonly_Area_Size"), "NOT AVAILABLE", pArea->strSize, strBlf);
        // An absent partition is stored as -1, while an absent enable key below leaves nEnable at
        // 1.
        pArea->nPartition = static_cast<int32_t>(
            GetProfileInt(kEraseSection, AreaKey(n, "Eraseonly_Area_Partition"), 0xFFFFFFFFu, strBlf));
        pArea->nEnable =
            static_cast<int32_t>(GetProfileInt(kEraseSection, AreaKey(n, "Eraseonly_Area_Enable"), 1, strBlf));
        m_EraseOnlyAreas.push_back(pArea.release());
    }
    return true;
}
