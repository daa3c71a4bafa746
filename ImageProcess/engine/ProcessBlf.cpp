// BLF processing: a BLF of either layout into the engine's TIM descriptor and settings, and the
// configuration checks of the DDR/flash map and the eMMC and NAND image-list properties.
#include "ZUV_QEX.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "AbsolutePath.h"
#include "ErdBase.h"
#include "ExtendedReservedData.h"
#include "FileIdentity.h"
#include "ImageDescription.h"
#include "NumberText.h"
#include "PathText.h"
#include "ProgramOutput.h"
#include "ReservedPackageData.h"
#include "VendorDdrInit.h"
#include "ZUVQEXexception.h"
#include "TimLib.h"

namespace
{
const char* const kProcessBlfReturn = "\nProcessBLF return.....\n";
const char* const kDdrFlashMapId = "DDR_Flash_Mcp_Map";
const char* const kNandNeedsMap =
    "Nand flash should config DDR_Flash_Map reserved data package to support mutilpe Flash type.";
// A map entry with this flash word is skipped when the map's flash words are looked up in the NAND
// or eMMC property. The DDR PID paired with it is still checked.
constexpr uint32_t kFlashWordExempt = 0xFFFF;

// A substring search, so an id text that merely contains "ERAS" counts as well. A null entry is no
// match, which lets both callers walk the list without a test of their own.
bool HasEraseId(const CReservedPackageData* pPackage)
{
    return pPackage && pPackage->PackageIdText().find("ERAS") != std::string::npos;
}

// eMMC sizes need 64 bits: 4 GiB is already 4294967296, one more than 32 bits can hold.
uint64_t Number64(std::string strText)
{
    return TextToNumber64(strText);
}

// The result holds the descriptor's own objects, not copies, so it is good only while the
// descriptor keeps those packages. Nothing that calls this deletes them.
std::vector<CVendorDDRInitialization*> VendorDdrPackages(CTimDescriptor& tim)
{
    std::vector<CVendorDDRInitialization*> packages;
    for (CErdBase* pErd : tim.ExtendedReservedData().ErdVec())
    {
        if (!pErd || pErd->GetType() != ERD_VENDOR_DDR_INITIALIZATION)
            continue;
        // Both the type and the class must fit. A package that reports the type but is of another
        // class is left out, so callers can use every pointer without a null test.
        if (CVendorDDRInitialization* pVendor = dynamic_cast<CVendorDDRInitialization*>(pErd))
            packages.push_back(pVendor);
    }
    return packages;
}
} // namespace

// Builds the path from the file name alone: "/a/b/x.blf" becomes "Cvt_x.blf" in the AbsBlfTemp
// folder, and a BLF of the same name from another folder gets the same path. The member is set
// only once the length has passed, so a refusal leaves the earlier value.
bool CZUV_QEX::MakeConvertedFileName(const std::string& strBlfPath)
{
    std::string strName = strBlfPath;
    FileNameOfPath(strName);
    const std::string strPath = Folders().strAbsBlfTemp + "/Cvt_" + strName;
    if (strPath.size() > MAX_PATH_TEXT)
    {
        PrintError("Path of the converted blf %s is longer than %zu characters\n", strPath.c_str(), MAX_PATH_TEXT);
        return false;
    }
    m_szCvtBlfFile = strPath;
    return true;
}

// The two names are taken out before the assignment overwrites the whole structure and are put
// back after it. The values in src for these two never reach dest, even when those of dest are
// empty.
void CZUV_QEX::CopyBlfHeaderInfo(BlfHeaderInfo& dest, const BlfHeaderInfo& src)
{
    // The DKB list step fills these two in the engine's copy; a parse must not undo that.
    const std::string strWtmFile = dest.WtmFile;
    const std::string strTziiFile = dest.TziiFile;
    dest = src;
    dest.WtmFile = strWtmFile;
    dest.TziiFile = strTziiFile;
}

// Calling this again adds nothing, since a package found by HasEraseId ends the search. The new
// package must come from the heap, because RemoveErasePackage deletes what it takes off the list.
void CZUV_QEX::AddErasePackage()
{
    t_ReservedDataList& packages = m_TimDescriptor.ReservedDataList();
    for (const CReservedPackageData* pPackage : packages)
    {
        if (HasEraseId(pPackage))
            return;
    }
    CReservedPackageData* pErase = new CReservedPackageData();
    pErase->SetPackageId("0x45524153");  // "ERAS"
    pErase->AddDataWord("0x00000000");
    packages.push_back(pErase);
}

// Takes out the first match only. Returning at once matters, as the iterator is no longer valid
// after the erase.
void CZUV_QEX::RemoveErasePackage()
{
    t_ReservedDataList& packages = m_TimDescriptor.ReservedDataList();
    for (t_ReservedDataListIter it = packages.begin(); it != packages.end(); ++it)
    {
        if (HasEraseId(*it))
        {
            // The pointer is read before the erase, since the list node holding it is gone
            // afterwards.
            CReservedPackageData* pErase = *it;
            packages.erase(it);
            delete pErase;
            return;
        }
    }
}

// Never returns. The cause is added only if the path can be resolved and looking it up gives an
// error; a path that is too long, cannot be resolved or names a file that is there gets the plain
// message.
void CZUV_QEX::ThrowProcessBlfFailed(const std::string& strBlfPath)
{
    const char szLine[] = "ProcessBLF failed for some enable image is not exist ";
    std::string strPath = strBlfPath;
    const bool bResolved = strPath.size() <= MAX_PATH_TEXT && SetAbsolutePath(strPath, false);
    const int nError = bResolved ? LookupError(strPath) : 0;
    if (nError == 0)
        throw CZUVQEXexception(szLine);
    throw CZUVQEXexception::Format("%s\nThe BLF file %s cannot be read: %s; no image was looked at.", szLine,
                                   strPath.c_str(), std::strerror(nError));
}

// Finds the platform, parses the BLF directly or after conversion, then copies the parser's
// results into the engine. Most failures return false, but an unresolvable path or unknown
// platform throws, so callers must handle both. A failed parse returns before copyCommon, leaving
// the earlier descriptor and header settings in place, while m_nPlatformId has already been
// updated.
bool CZUV_QEX::ProcessBLF(const std::string& strBlfPath, bool bParseTimDsInfo, bool bParseDtimKeyInfo)
{
    PrintLog("\nProcessBLF.....\n");
    if (strBlfPath.size() > MAX_PATH_TEXT)
    {
        PrintError("Path of blf file is longer than %zu characters\n", MAX_PATH_TEXT);
        return false;
    }
    std::string strPath = strBlfPath;
    // The length is tested a second time because a short relative path can grow past the limit
    // once it is made absolute.
    if (!SetAbsolutePath(strPath, false) || strPath.size() > MAX_PATH_TEXT)
        throw CZUVQEXexception("SetAbsolutePath failed ");

    if (const int nError = LookupError(strPath))
    {
        PrintError(" file \"%s\" is not exist!\n", strPath.c_str());
        PrintFileCause(strPath, nError);
        return false;
    }

    m_BlfParser.FreeBlfBuffer();
    m_BlfParser.m_szBaseBlfPath = m_szInputBlfFile;

    // The parser writes to a local, so the engine's platform changes only after the call has
    // succeeded.
    int32_t nPlatformId = m_nPlatformId;
    if (!m_BlfParser.GetPlatFormType(strPath, &nPlatformId))
    {
        PrintError("GetPlatFormType failed in blf %s\n", strPath.c_str());
        throw CZUVQEXexception("GetPlatFormType failed");
    }
    m_nPlatformId = nPlatformId;

    CBlfParser& parser = m_BlfParser;
    // A reference into the parser, so copyCommon sees the values of the parse that ran just before
    // it. Calling it before ParseBlfFile would copy those of an earlier BLF.
    const BlfHeaderInfo& parsed = parser.m_BlfHeaderInfo;
    // The settings every road takes from a successful parse.
    auto copyCommon = [&]() {
        m_TimDescriptor = parser.m_TimDescriptor;
        CopyBlfHeaderInfo(m_BlfHeaderInfo, parsed);
        m_bTrusted = parsed.Trusted ? 1 : 0;
        m_bSkipTimBuilder = parsed.SkipTimBuilder ? 1 : 0;
        m_bSDTIM = parsed.Sdtim ? 1 : 0;
        m_bTimhIncluded = parser.m_bTimhIncluded ? 1 : 0;
        m_bRecoveryTimhIncluded = parser.m_bRecoveryTimhIncluded ? 1 : 0;
        m_bTimhInPartition3 = parser.m_bTimhInPartition3 ? 1 : 0;
        m_nEraseAllFlash = static_cast<uint32_t>(parsed.EraseAllFlash);
        m_szBlfFile = parser.m_szBlfPath;
        m_MissingEnabledImages = parser.m_MissingEnabledImages;
    };

    if (m_nPlatformId == PLATFORM_QZ720_OLD)
    {
        parser.SetOriginalBlfPath(strBlfPath);
        if (!MakeConvertedFileName(strPath))
            return false;
        if (!ConvertOldBlf2New(strPath))
        {
            PrintError("\nConvertOldBlf2New failed....\n");
            return false;
        }
        if (!parser.ParseBlfFile(m_szCvtBlfFile, m_bDownloadMode != 0, bParseTimDsInfo, bParseDtimKeyInfo))
        {
            PrintError("ParseBlfFile failed for qz72x\n");
            return false;
        }
        m_szOriginalBlfFile = strPath;
        copyCommon();
        m_nPlatformId = PLATFORM_QZ72X;
        PrintLog("%s", kProcessBlfReturn);
    }
    else
    {
        std::string strParseFile = strPath;
        // The copy stands for the BLF it was saved from; any other BLF, or one whose copy is gone, is
        // read from its own file.
        if (m_bUseAbsBlfCopy && !m_strAbsBlfSource.empty() && IsSameFile(m_strAbsBlfSource, strPath))
        {
            if (!MakeAbsTempPath(strPath))
                return false;
            if (LookupError(m_szAbsBlfFile) == 0)
            {
                // The platform was read from strPath but the parse reads the copy, so the buffer
                // is dropped between the two files.
                if (m_nPlatformId != PLATFORM_QZ72X && m_szAbsBlfFile != strPath)
                    parser.FreeBlfBuffer();
                strParseFile = m_szAbsBlfFile;
            }
        }
        if (!parser.ParseBlfFile(strParseFile, m_bDownloadMode != 0, bParseTimDsInfo, bParseDtimKeyInfo))
        {
            PrintError("Parse blf failed:%s\n", strParseFile.c_str());
            return false;
        }
        copyCommon();
        m_bResetBBT = parsed.ResetBbt ? 1 : 0;
        if (m_nPlatformId == PLATFORM_QZ72X)
        {
            // The setting decides, not the BLF's own list: with 1 an erase package is present
            // afterwards, and with any other value the first one found is removed even if the BLF
            // listed it.
            if (m_nEraseAllFlash == 1)
                AddErasePackage();
            else
                RemoveErasePackage();
        }
        else
        {
            m_nProductionMode = static_cast<uint32_t>(parsed.ProductionMode);
            m_bHasEmmcImageList = parser.m_bHasEmmcImageList ? 1 : 0;
            m_bNandImageListPresent = parser.m_NandSignList.empty() ? 0 : 1;
            m_bBbcsEnabled = parser.m_bBbcsEnabled ? 1 : 0;
            m_bCrcsEnabled = parser.m_bCrcsEnabled ? 1 : 0;
            if (!VendorDdrPackages(m_TimDescriptor).empty())
                m_bVendorDdrPresent = 1;
            PrintLog("%s", kProcessBlfReturn);
        }
    }

    // Each area is copied into a new object, so the engine's list does not share pointers with the
    // parser's.
    for (const EraseOnlyArea* pArea : parser.m_EraseOnlyAreas)
        m_EraseOnlyAreas.push_back(new EraseOnlyArea(*pArea));
    // The parser has the last word on the platform, over both the value from GetPlatFormType and
    // the one set for a converted BLF.
    m_nPlatformId = parser.m_nPlatformId;
    int32_t nFlashType = static_cast<int32_t>(m_nFlashType);
    CBlfParser::GetFlashType(m_BlfHeaderInfo.FlashFamily, &nFlashType);
    m_nFlashType = static_cast<uint32_t>(nFlashType);
    PrintLog("%s", kProcessBlfReturn);
    fflush(stdout);
    return true;
}

// Returns true or throws, never false. It compares the parser's flash lists with the engine's
// descriptor, so ProcessBLF has to run first. The check goes one way: an image of the BLF that no
// flash list names is accepted, and empty lists pass.
bool CZUV_QEX::CheckFlashImagelistcfg()
{
    auto isInImageList = [this](const CImageDescription* pImage) {
        for (const CImageDescription* pListed : m_TimDescriptor.ImagesList())
        {
            if (pListed->ImageId() == pImage->ImageId())
                return true;
        }
        return false;
    };
    char szMessage[1024];
    for (const EmmcTypeInfo* pType : m_BlfParser.m_EmmcTypeList)
    {
        if (!pType->pImageList)
            continue;
        for (const CImageDescription* pImage : *pType->pImageList)
        {
            if (!isInImageList(pImage))
            {
                snprintf(szMessage, sizeof(szMessage),
                         "Image ID %s in emmc image list is not found in blf image list configuration.please check "
                         "your blf configuration",
                         CTimLib::IdForLine(pImage->ImageId()).c_str());
                throw CZUVQEXexception(szMessage);
            }
        }
    }
    for (const NandSignInfo* pSign : m_BlfParser.m_NandSignList)
    {
        for (const NandIdInfo* pId : pSign->NandIdList)
        {
            for (const CImageDescription* pImage : pId->ImageList)
            {
                if (!isInImageList(pImage))
                {
                    snprintf(szMessage, sizeof(szMessage),
                             "Image ID %s in Nand image list is not found in blf image list configuration.please "
                             "check your blf configuration",
                             CTimLib::IdForLine(pImage->ImageId()).c_str());
                    throw CZUVQEXexception(szMessage);
                }
            }
        }
    }
    return true;
}

// Cross-checks the map, the vendor DDR packages and the NAND or eMMC property in both directions,
// and throws at the first entry without a partner. True means that they agree or that no map is
// needed.
bool CZUV_QEX::CheckDdrFlashMapConfig()
{
    const CReservedPackageData* pMap = nullptr;
    for (const CReservedPackageData* pPackage : m_TimDescriptor.ReservedDataList())
    {
        if (pPackage && pPackage->PackageIdText() == kDdrFlashMapId)
        {
            pMap = pPackage;
            break;
        }
    }

    const bool bNand = m_nFlashType == static_cast<uint32_t>(FLASH_TYPE_NAND);
    const bool bEmmc = m_nFlashType == static_cast<uint32_t>(FLASH_TYPE_EMMC);
    // NAND with an image list needs vendor DDR packages and a map; NAND with vendor DDR packages
    // alone needs the map. In other cases a missing map ends the check with success, but a map
    // that is there is checked whatever the flash type.
    if (bNand && m_bNandImageListPresent)
    {
        if (!m_bVendorDdrPresent)
            throw CZUVQEXexception("Please config Vendor_DDR_Initialization to support mutliple NandId.");
        if (!pMap)
            throw CZUVQEXexception(kNandNeedsMap);
    }
    else if (bNand && m_bVendorDdrPresent)
    {
        if (!pMap)
            throw CZUVQEXexception(kNandNeedsMap);
    }
    else if (!pMap)
    {
        return true;
    }

    // Word 0 counts the (DDR PID, flash) pairs that follow; a PID without its flash word is refused.
    const t_stringList& words = pMap->DataWords();
    const size_t nWords = words.size();
    // Five words starting with 2 pass: (5 - 1) / 2 is 2 with no remainder. Four words starting
    // with 1 would pass the division, as 3 / 2 is 1, so the remainder test is what refuses them.
    // The test for words comes first because an empty list has no front.
    if (nWords > 0 && (TextToNumber(words.front()) != (nWords - 1) / 2 || (nWords - 1) % 2 != 0))
        throw CZUVQEXexception("DDR_Flash_Map reserved data package config error.");
    std::vector<std::string> ddrPids;
    std::vector<std::string> flashes;
    size_t nIndex = 0;
    for (const std::string& strWord : words)
    {
        // Odd positions are PIDs and even ones flash words: 2, A, X, B, Y gives PIDs A, B and
        // flashes X, Y.
        if (nIndex > 0)
            (nIndex % 2 == 1 ? ddrPids : flashes).push_back(strWord);
        ++nIndex;
    }

    const std::vector<CVendorDDRInitialization*> vendors = VendorDdrPackages(m_TimDescriptor);
    for (const std::string& strPid : ddrPids)
    {
        bool bFound = false;
        // Compared as numbers, so a different spelling of the same value still matches.
        for (const CVendorDDRInitialization* pVendor : vendors)
            bFound = bFound || TextToNumber(pVendor->GetDdrPid()) == TextToNumber(strPid);
        if (!bFound)
            throw CZUVQEXexception("DDR_PID \"" + strPid + "\" don't exist in Vendor_DDR_Initialization.");
    }

    const std::list<NandSignInfo*>& nandSigns = m_BlfParser.m_NandSignList;
    const std::list<EmmcTypeInfo*>& emmcTypes = m_BlfParser.m_EmmcTypeList;
    for (const std::string& strFlash : flashes)
    {
        const uint32_t nFlash = TextToNumber(strFlash);
        if (nFlash == kFlashWordExempt)
            continue;
        if (bNand)
        {
            bool bFound = false;
            for (const NandSignInfo* pSign : nandSigns)
                for (const NandIdInfo* pId : pSign->NandIdList)
                    bFound = bFound || TextToNumber(pId->strNandId) == nFlash;
            if (!bFound)
                throw CZUVQEXexception("NandId \"" + strFlash + "\" don't exist in Nand_Images_list_Property.");
        }
        else if (bEmmc)
        {
            // The map gives the size in GiB and the property in bytes: a map word of 8 becomes 8
            // << 30, or 8589934592.
            const uint64_t nSize = Number64(strFlash) << 30;
            bool bFound = false;
            for (const EmmcTypeInfo* pType : emmcTypes)
                bFound = bFound || Number64(pType->strEmmcSize) == nSize;
            if (!bFound)
                throw CZUVQEXexception("eMMC size \"" + CTimLib::FormatHex40(nSize) +
                                       "\" don't exist in EMMC_Images_list_Property.");
        }
    }

    // Now the other way round: each NAND id or eMMC size of the property must appear in the map.
    // The exempt word has no special meaning here and does not stand in for a missing entry.
    if (bNand)
    {
        for (const NandSignInfo* pSign : nandSigns)
        {
            for (const NandIdInfo* pId : pSign->NandIdList)
            {
                bool bFound = false;
                for (const std::string& strFlash : flashes)
                    bFound = bFound || TextToNumber(strFlash) == TextToNumber(pId->strNandId);
                if (!bFound)
                    throw CZUVQEXexception("NandId \"" + pId->strNandId +
                                           "\" don't exist in DDR_Flash_Map reserved data package.");
            }
        }
    }
    else if (bEmmc)
    {
        for (const EmmcTypeInfo* pType : emmcTypes)
        {
            const uint64_t nSize = Number64(pType->strEmmcSize);
            bool bFound = false;
            for (const std::string& strFlash : flashes)
                bFound = bFound || (Number64(strFlash) << 30) == nSize;
            if (!bFound)
                throw CZUVQEXexception("eMMC size \"" + pType->strEmmcSize +
                                       "\" don't exist in DDR_Flash_Map reserved data package.");
        }
    }

    // An empty map gets this far with no PIDs, so it is refused as soon as there is one vendor DDR
    // package.
    for (const CVendorDDRInitialization* pVendor : vendors)
    {
        bool bFound = false;
        for (const std::string& strPid : ddrPids)
            bFound = bFound || TextToNumber(strPid) == TextToNumber(pVendor->GetDdrPid());
        if (!bFound)
            throw CZUVQEXexception("Vendor DDR Pid\"" + pVendor->GetDdrPid() +
                                   "\" don't exist in DDR_Flash_Map reserved data package.");
    }
    return true;
}
