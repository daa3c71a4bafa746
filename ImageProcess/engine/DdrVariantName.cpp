// Labels of the DDR variants, used in vendor TIM, FBF and download-package names.

#include <cstdio>

#include "FileHelpers.h"
#include "HeaderTables.h"
#include "ShellCommands.h"
#include "ZUV_QEX.h"

bool CZUV_QEX::GetDdrVariantName(std::string& strDdrPid)
{
    if (strDdrPid.empty())
        return true;
    const uint32_t uiPid = TextToNumber(strDdrPid);
    const uint32_t uiCode = uiPid & 0xFF;
    const uint32_t uiVendor = (uiPid >> 8) & 0xFF;
    const char* pszVendor = FindDdrVendorName(uiVendor);
    if (pszVendor == nullptr)
    {
        PrintError("DDR Vendor Id 0x%x don't exist.\n", uiVendor);
        return false;
    }
    char szLabel[256];
    if (m_nFlashType == static_cast<uint32_t>(FLASH_TYPE_EMMC))
    {
        if (uiCode == 1)
            std::snprintf(szLabel, sizeof(szLabel), "DDR_%s_512M", pszVendor);
        else
            std::snprintf(szLabel, sizeof(szLabel), "DDR_%s_%2.1fG", pszVendor, uiCode * 0.5);
    }
    else
    {
        std::snprintf(szLabel, sizeof(szLabel), "DDR_%s_%dM", pszVendor, static_cast<int>(uiCode * 16));
    }
    strDdrPid = szLabel;
    return true;
}
