// Labels of the eMMC size variants, used in FBF and download-package names.

#include "NumberText.h"
#include "VariantLabel.h"
#include "ZUV_QEX.h"

// Writes a count of halves as a decimal: 3 gives "1.5", 4 gives "2.0".
std::string HalvesText(uint32_t nHalves)
{
    return std::to_string(nHalves / 2) + ((nHalves % 2) != 0 ? ".5" : ".0");
}

bool CZUV_QEX::GetEmmcSizeName(std::string& strEmmcSize)
{
    if (strEmmcSize.empty())
        return true;
    std::string strText = strEmmcSize;
    const uint64_t ullSize = TextToNumber64(strText);
    // Sizes that are not a multiple of 8 MiB are refused.
    if ((ullSize & 0x7FFFFull) != 0)
        return false;
    // Counts whole 512 MiB units: 0x200000000 gives 16, hence "Emmc_8.0GB".
    const uint32_t nUnits = static_cast<uint32_t>(ullSize >> 29);
    strEmmcSize = nUnits == 1 ? std::string("Emmc_512MB") : "Emmc_" + HalvesText(nUnits) + "GB";
    return true;
}
