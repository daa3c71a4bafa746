// Labels of the DDR variants, used in vendor TIM, FBF and download-package names.

#include "HeaderTables.h"
#include "NumberText.h"
#include "ProgramOutput.h"
#include "VariantLabel.h"
#include "ZUV_QEX.h"

// Replaces the PID text by its label in place; an empty text stays empty and counts as success,
// and an unknown vendor leaves the text unchanged.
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
    const std::string strVendor = pszVendor;
    // PID 0x0208 is vendor 2 with code 8: the eMMC label ends in "_4.0G", the other one in "_128M"
    // (8 * 16).
    if (m_nFlashType == static_cast<uint32_t>(FLASH_TYPE_EMMC))
        strDdrPid = "DDR_" + strVendor + (uiCode == 1 ? std::string("_512M") : "_" + HalvesText(uiCode) + "G");
    else
        strDdrPid = "DDR_" + strVendor + "_" + std::to_string(uiCode * 16) + "M";
    return true;
}
