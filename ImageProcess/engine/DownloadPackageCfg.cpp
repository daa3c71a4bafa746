#include "DownloadPackageCfg.h"

#include <initializer_list>
#include <list>

#include "BlfParser.h"
#include "FileHelpers.h"
#include "ReplacementFile.h"
#include "ShellCommands.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"

CDownloadPackageCfgText::CDownloadPackageCfgText()
    : m_strText(std::string("[") + DOWNLOAD_PACKAGE_CFG_SECTION + "]\n")
{
}

void CDownloadPackageCfgText::Add(const std::string& strKey, const std::string& strValue, bool bSpaced)
{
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

bool CDownloadPackageCfgText::Save(const std::string& strPath) const
{
    PrintLog("Write config file: %s\n\n", strPath.c_str());
    CReplacementFile file(strPath);
    if (!file.Create())
        return false;
    if (!file.Write(m_strText.data(), m_strText.size()))
    {
        PrintError("Writing %s failed.\n", strPath.c_str());
        file.Abandon();
        return false;
    }
    return file.Commit();
}

DownloadPackageCfg ReadDownloadPackageCfg(const std::string& strPath)
{
    CBlfParser parser;
    DownloadPackageCfg cfg;
    const std::string strSection = DOWNLOAD_PACKAGE_CFG_SECTION;
    parser.GetProfileString(strSection, "CfgVersion", "", cfg.CfgVersion, strPath);
    auto number = [&](const char* pszKey, uint32_t nDefault) {
        return parser.GetProfileInt(strSection, pszKey, nDefault, strPath);
    };
    cfg.FbfSetNum = number("FbfSetNum", cfg.FbfSetNum);
    cfg.DDRVendorTypeNum = number("DDRVendorTypeNum", cfg.DDRVendorTypeNum);
    cfg.FlashTypeNum = number("FlashTypeNum", cfg.FlashTypeNum);
    cfg.PlatFormType = static_cast<int32_t>(number("PlatFormType", static_cast<uint32_t>(cfg.PlatFormType)));
    cfg.FlashPageSize = static_cast<int32_t>(number("FlashPageSize", 0));
    cfg.FlashFamilyType = static_cast<int32_t>(number("FlashFamilyType", 0));
    cfg.Command = number("Command", 0);
    cfg.ProductionMode = static_cast<int32_t>(number("ProductionMode", 0));
    return cfg;
}

namespace
{
std::string FileNameOf(const char* pszPath)
{
    std::string strName = pszPath != nullptr ? pszPath : "";
    FileNameOfPath(strName);
    return strName;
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
    const std::list<FbfSetInfo*>& sets = params.FbfSetList != nullptr ? *params.FbfSetList : kNoSets;
    CDownloadPackageCfgText text;
    text.Add("CfgVersion", DOWNLOAD_PACKAGE_CFG_VERSION);
    text.Add("FbfSetNum", static_cast<int32_t>(sets.size()));
    // Without a set the counts take the reader's defaults.
    text.Add("DDRVendorTypeNum", sets.empty() ? 0 : static_cast<int32_t>(sets.front()->DDRVendorTypeNum));
    text.Add("FlashTypeNum", sets.empty() ? 1 : static_cast<int32_t>(sets.front()->FlashTypeNum));
    int nSet = 0;
    for (const FbfSetInfo* pSet : sets)
    {
        const std::string strPrefix = std::to_string(nSet++) + "_";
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
    text.Add("DKBTim", FileNameOf(params.DkbTimPath));
    const int32_t nPlatform = params.PlatFormType;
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
