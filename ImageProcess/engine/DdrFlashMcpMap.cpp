/*
 * Copies the DDR and flash texts out of the first reserved-data package whose id text matches; the
 * result is emptied beforehand, so a false return leaves no old pairs.
 */
#include "DdrFlashMcpMap.h"

#include "ReservedPackageData.h"
#include "TimDescriptor.h"

namespace
{
const char kDdrFlashMcpMap[] = "DDR_Flash_Mcp_Map";
}  // namespace

bool ReadDdrFlashMcpMap(CTimDescriptor& desc, std::vector<DdrFlashPair>& pairs)
{
    pairs.clear();
    for (const CReservedPackageData* pPackage : desc.ReservedDataList())
    {
        if (pPackage == nullptr || pPackage->PackageIdText() != kDdrFlashMcpMap)
            continue;
        const std::vector<std::string> words(pPackage->DataWords().begin(), pPackage->DataWords().end());
        // With six words, i takes 1 and 3, then stops at 5.
        for (size_t i = 1; i + 1 < words.size(); i += 2)
            pairs.push_back({words[i], words[i + 1]});
        return true;
    }
    return false;
}
