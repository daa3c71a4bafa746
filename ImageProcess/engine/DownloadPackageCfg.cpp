/*
 * Builds, saves and reads back the one-section settings text of a download package. For writing,
 * WriteDownloadPackageCfg adds keys from the parameter record to the text builder and saves as its
 * last step, so an unknown DDR vendor or an oversized line stops it before the target is touched.
 * For reading, ReadDownloadPackageCfg fetches its numbers through CfgNumber, which applies the
 * defaults and range checks. Both sides share the section name constant. Refused values come out
 * as exceptions, while an unknown vendor or a failed save gives false.
 */
#include "DownloadPackageCfg.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <initializer_list>
#include <list>

#include "BlfParser.h"
#include "PathText.h"
#include "ProgramOutput.h"
#include "ReplacementFile.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"

CDownloadPackageCfgText::CDownloadPackageCfgText()
    : m_strText(std::string("[") + DOWNLOAD_PACKAGE_CFG_SECTION + "]\n")
{
}

void CDownloadPackageCfgText::Add(const std::string& strKey, const std::string& strValue, bool bSpaced)
{
    // A break inside a key or value would start a new line, which a reader could take for a key of
    // its own.
    if (strKey.find_first_of("\r\n") != std::string::npos || strValue.find_first_of("\r\n") != std::string::npos)
        throw CZUVQEXexception::Format("The cfg.ini value of %s holds a line break", strKey.c_str());
    const std::string strLine = strKey + (bSpaced ? " = " : "=") + strValue + "\n";
    if (strLine.size() > DOWNLOAD_PACKAGE_CFG_LINE_LIMIT)
        throw CZUVQEXexception::Format("The cfg.ini line of %s is longer than %zu bytes", strKey.c_str(),
                                       DOWNLOAD_PACKAGE_CFG_LINE_LIMIT);
    m_strText += strLine;
}

void CDownloadPackageCfgText::Add(const std::string& strKey, int32_t nValue, bool bSpaced)
{
    Add(strKey, std::to_string(nValue), bSpaced);
}

bool CDownloadPackageCfgText::Save(const std::string& strPath, bool bAnnounce) const
{
    if (bAnnounce)
        PrintLog("Write config file: %s\n\n", strPath.c_str());
    CReplacementFile file(strPath);
    if (!file.Create())
        return false;
    if (!file.Write(m_strText.data(), m_strText.size()))
    {
        // errno is saved first because the printing below may change it.
        const int nError = errno;
        PrintError("Writing %s failed: %s\n", strPath.c_str(), std::strerror(nError));
        // Drops the half-written replacement, so Commit is reached only with the complete text.
        file.Abandon();
        return false;
    }
    return file.Commit();
}

namespace
{
// A number of the section as its field means it: a missing key gives the default; anything else must
// be one whole number (base prefix as the profile reader takes it: "0x" hexadecimal, a leading "0"
// octal, else decimal) that fits the field, 0..2^32-1 for a count or a flag word (bUnsigned), else
// -2^31..2^31-1. Refused naming the key otherwise.
uint32_t CfgNumber(CBlfParser& parser, const std::string& strPath, const char* pszKey, uint32_t uiDefault,
                   bool bUnsigned)
{
    const std::string strSection = DOWNLOAD_PACKAGE_CFG_SECTION;
    // Asking for the key first separates a missing key, which takes the default, from a key with
    // an empty value, which is refused below as not a number.
    if (!parser.HasProfileKey(strSection, pszKey, strPath))
        return uiDefault;
    std::string strText;
    parser.GetProfileString(strSection, pszKey, "", strText, strPath);
    const char* pszText = strText.c_str();
    char* pszEnd = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise refuse a good value.
    errno = 0;
    const long long llValue = std::strtoll(pszText, &pszEnd, 0);
    // The first test catches text without digits, the second a leftover tail: "12ab" stops at 'a'
    // and is refused.
    if (pszEnd == pszText || *pszEnd != '\0')
        throw CZUVQEXexception::Format("The value %s of %s in %s is not a number.", strText.c_str(), pszKey,
                                       strPath.c_str());
    // The value is held in 64 bits so that the 32-bit limits can be tested before narrowing:
    // 4294967295 passes as a count but not as a signed field, and -1 the other way round.
    const long long llLowest = bUnsigned ? 0 : static_cast<long long>(INT32_MIN);
    const long long llHighest = bUnsigned ? static_cast<long long>(UINT32_MAX) : static_cast<long long>(INT32_MAX);
    if (errno == ERANGE || llValue < llLowest || llValue > llHighest)
        throw CZUVQEXexception::Format("The value %s of %s in %s cannot be right: it does not fit %s.",
                                       strText.c_str(), pszKey, strPath.c_str(),
                                       bUnsigned ? "an unsigned 32-bit number" : "a signed 32-bit number");
    // A negative signed value travels as its bit pattern: -1 leaves here as 0xFFFFFFFF, and
    // signedNumber turns it back into -1.
    return static_cast<uint32_t>(llValue);
}
}  // namespace

std::string ReadDownloadPackageCfgVersion(const std::string& strPath)
{
    CBlfParser parser;
    std::string strVersion;
    parser.GetProfileString(DOWNLOAD_PACKAGE_CFG_SECTION, "CfgVersion", "", strVersion, strPath);
    return strVersion;
}

DownloadPackageCfg ReadDownloadPackageCfg(const std::string& strPath)
{
    CBlfParser parser;
    DownloadPackageCfg cfg;
    const std::string strSection = DOWNLOAD_PACKAGE_CFG_SECTION;
    parser.GetProfileString(strSection, "CfgVersion", "", cfg.CfgVersion, strPath);
    auto count = [&](const char* pszKey, uint32_t uiDefault) {
        return CfgNumber(parser, strPath, pszKey, uiDefault, true);
    };
    auto signedNumber = [&](const char* pszKey, int32_t nDefault) {
        return static_cast<int32_t>(CfgNumber(parser, strPath, pszKey, static_cast<uint32_t>(nDefault), false));
    };
    // The fields still hold their initial values here, so passing them as defaults keeps the
    // struct's declaration the one place where these are set.
    cfg.FbfSetNum = count("FbfSetNum", cfg.FbfSetNum);
    cfg.DDRVendorTypeNum = count("DDRVendorTypeNum", cfg.DDRVendorTypeNum);
    cfg.FlashTypeNum = count("FlashTypeNum", cfg.FlashTypeNum);
    cfg.PlatFormType = signedNumber("PlatFormType", cfg.PlatFormType);
    cfg.FlashPageSize = signedNumber("FlashPageSize", 0);
    cfg.FlashFamilyType = signedNumber("FlashFamilyType", 0);
    cfg.Command = count("Command", 0);
    cfg.ProductionMode = signedNumber("ProductionMode", 0);
    // Not used by the download, but a negative image count marks a package that cannot be right.
    count("ImageNum", 0);
    return cfg;
}

namespace
{
std::string FileNameOf(const char* pszPath)
{
    // The "::" is needed: inside this namespace the pointer version hides the global string
    // version. A null path gives an empty name.
    return pszPath != nullptr ? ::FileNameOf(std::string(pszPath)) : std::string();
}

bool Holds(const char* pszPath) { return pszPath != nullptr && *pszPath != '\0'; }

bool IsOneOf(int32_t nValue, std::initializer_list<int32_t> values)
{
    for (int32_t n : values)
        if (n == nValue)
            return true;
    return false;
}
}  // namespace

bool CZUV_QEX::WriteDownloadPackageCfg(const InstanceParams& params, const std::string& strPath)
{
    static const std::list<FbfSetInfo*> kNoSets;
    // A null list is treated as an empty one, so the file then has FbfSetNum 0 and no numbered
    // keys.
    const std::list<FbfSetInfo*>& sets = params.FbfSetList != nullptr ? *params.FbfSetList : kNoSets;
    CDownloadPackageCfgText text;
    text.Add("CfgVersion", DOWNLOAD_PACKAGE_CFG_VERSION);
    text.Add("FbfSetNum", static_cast<int32_t>(sets.size()));
    // Without a set the counts take the reader's defaults.
    text.Add("DDRVendorTypeNum", sets.empty() ? 0 : static_cast<int32_t>(sets.front()->DDRVendorTypeNum));
    // Both type counts are taken from the first set alone; Initilizeparameter stores the same
    // totals in each set it builds.
    text.Add("FlashTypeNum", sets.empty() ? 1 : static_cast<int32_t>(sets.front()->FlashTypeNum));
    int nSet = 0;
    for (const FbfSetInfo* pSet : sets)
    {
        // The sets are numbered from 0 in list order, giving keys such as 0_DDRVendorName and
        // 1_DDRVendorName.
        const std::string strPrefix = std::to_string(nSet++) + "_";
        // The label is made in a copy because GetDdrVariantName overwrites its argument, and the
        // PID itself is still written under DDRVendorID.
        std::string strLabel = pSet->DDRVendorID;
        if (!GetDdrVariantName(strLabel))
            return false;
        text.Add(strPrefix + "DDRVendorName", strLabel);
        text.Add(strPrefix + "DDRVendorID", pSet->DDRVendorID);
        text.Add(strPrefix + "FlashInfo", pSet->FlashInfo);
        const size_t nNames = pSet->FbfFileList != nullptr ? pSet->FbfFileList->size() : 0;
        text.Add(strPrefix + "DDRVendorID_EMMC_ImageNum", static_cast<int32_t>(nNames));
        int nName = 0;
        if (pSet->FbfFileList != nullptr)
            for (const std::string* pName : *pSet->FbfFileList)
                text.Add(strPrefix + "DDRVendorID_EMMC_Image_" + std::to_string(nName++),
                         FileNameOf(pName != nullptr ? pName->c_str() : nullptr));
    }
    if (Holds(params.DkbBinPath))
        text.Add("DKBbin", FileNameOf(params.DkbBinPath));
    // Written even when the path is null or empty, unlike DKBbin above and the image keys below.
    text.Add("DKBTim", FileNameOf(params.DkbTimPath));
    const int32_t nPlatform = params.PlatFormType;
    // The platform decides which image keys appear, even if the record holds a path: platform 2
    // can have OBMFile and WTMFile, 10 can have WTMFile and TZIIFile, 16 just TZIIFile.
    if (Holds(params.ObmFilePath) && nPlatform == 2)
        text.Add("OBMFile", FileNameOf(params.ObmFilePath));
    if (Holds(params.WtmFilePath) && IsOneOf(nPlatform, {2, 10, 13, 14, 17, 18}))
        text.Add("WTMFile", FileNameOf(params.WtmFilePath));
    if (Holds(params.TziiFilePath) && IsOneOf(nPlatform, {10, 13, 14, 16, 17, 18, 19}))
        text.Add("TZIIFile", FileNameOf(params.TziiFilePath));
    text.Add("PlatFormType", params.PlatFormType);
    text.Add("FlashFamilyType", params.FlashFamilyType);
    text.Add("FlashPageSize", params.FlashPageSize, false);
    text.Add("ProductionMode", params.ProductionMode);
    text.Add("Command", static_cast<int32_t>(params.Command));
    return text.Save(strPath);
}
