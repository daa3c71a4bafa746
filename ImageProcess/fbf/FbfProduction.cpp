#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <vector>

#include "AbSystemFilter.h"
#include "ErdBase.h"
#include "ExtendedReservedData.h"
#include "FbfPacking.h"
#include "FbfSets.h"
#include "FileHelpers.h"
#include "ImageDescription.h"
#include "ReplacementFile.h"
#include "ShellCommands.h"
#include "TimLib.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"

namespace fs = std::filesystem;

namespace
{
constexpr uint32_t kEmmcMargin = 0x1E00000;
constexpr uint32_t kFlashMargin = 0x300000;

bool IsFbfFileName(const std::string& strName)
{
    static const std::regex pattern("^.*FBF([0-9]+|[a-z])?_h\\.bin$");
    return std::regex_match(strName, pattern);
}

fs::path Canonical(const fs::path& path)
{
    std::error_code ec;
    fs::path result = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return ec ? path.lexically_normal() : result;
}

// Whether the engine's descriptor holds a reserved-data package of the type.
bool HasPackage(CTimDescriptor& tim, uint32_t uiType)
{
    for (CErdBase* pErd : tim.ExtendedReservedData().ErdVec())
        if (pErd != nullptr && static_cast<uint32_t>(pErd->GetType()) == uiType)
            return true;
    return false;
}
}  // namespace

void CZUV_QEX::PrepareFbfOutputFolder(const std::string& strFolder)
{
    if (strFolder.empty())
        throw CZUVQEXexception("Error: the FBF output folder is empty.");
    std::error_code ec;
    if (fs::is_symlink(fs::path(strFolder), ec) ||
        (strFolder.size() > 1 && strFolder.back() == '/' &&
         fs::is_symlink(fs::path(strFolder.substr(0, strFolder.find_last_not_of('/') + 1)), ec)))
        throw CZUVQEXexception::Format("Error: the FBF output folder \"%s\" is a symbolic link.", strFolder.c_str());
    const fs::path folder = Canonical(strFolder);
    const char* pszHome = std::getenv("HOME");
    if (folder == folder.root_path() ||
        (pszHome != nullptr && *pszHome != '\0' && folder == Canonical(pszHome)))
        throw CZUVQEXexception::Format("Error: \"%s\" cannot serve as FBF output folder: its FBF files would be "
                                       "removed.",
                                       strFolder.c_str());

    std::vector<std::string> inputs{m_szFbfFile, m_szBlfFile, m_szInputBlfFile, m_szOriginalBlfFile};
    for (const std::list<CImageDescription*>* pList : {&m_TimDescriptor.ImagesList(), &m_DtimList, &m_FbfList})
        for (const CImageDescription* p : *pList)
            inputs.push_back(p->ImageFilePath());
    for (const std::string& strInput : inputs) {
        if (strInput.empty())
            continue;
        const fs::path input = Canonical(strInput);
        if (input.parent_path() == folder && IsFbfFileName(input.filename().string()))
            throw CZUVQEXexception::Format("Error: input file \"%s\" bears an FBF file name in the FBF output "
                                           "folder \"%s\"; move or rename it.",
                                           strInput.c_str(), strFolder.c_str());
    }

    if (!fs::exists(folder, ec) && !CreateFolder(strFolder))
        throw CZUVQEXexception::Format("Create temp folder \"%s\" failed.", strFolder.c_str());
    if (!fs::is_directory(folder, ec))
        throw CZUVQEXexception::Format("Create temp folder \"%s\" failed.", strFolder.c_str());
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            continue;
        if (!IsFbfFileName(it->path().filename().string()))
            continue;
        std::error_code removeError;
        if (!fs::remove(it->path(), removeError) || removeError)
            throw CZUVQEXexception::Format("Delete temp files failed in folder \"%s\".", strFolder.c_str());
    }
    if (ec)
        throw CZUVQEXexception::Format("Delete temp files failed in folder \"%s\".", strFolder.c_str());
}

bool CZUV_QEX::CreateFBFBin(const char* szOutFolder)
{
    const bool bFolder = szOutFolder != nullptr && *szOutFolder != '\0';
    if (szOutFolder != nullptr)
        PrepareFbfOutputFolder(szOutFolder);
    const char* pszFolder = bFolder ? szOutFolder : nullptr;

    const uint32_t uiFlash = m_nFlashType;
    if (m_bVendorDdrPresent) {
        if (uiFlash == FLASH_TYPE_NAND || uiFlash == FLASH_TYPE_SPI_NOR || uiFlash == FLASH_TYPE_SPI_NAND)
            return CreateFBFBinWithDdrFlashMcpMap(pszFolder);
        if (uiFlash == FLASH_TYPE_EMMC && !m_bHasEmmcImageList && m_BlfHeaderInfo.BlfVersion == BLF_VERSION_V2_0_0)
            return CreateFBFBinWithDdrFlashMcpMap(pszFolder);
    }
    const BlfHeaderInfo& h = m_BlfHeaderInfo;
    PrintLog("EraseAll is %d\n", h.EraseAllFlash);
    PrintLog("ResetBBT is %d\n", h.ResetBbt ? 1 : 0);
    PrintLog("NandID is 0x%x\n", h.FlashNandId);
    const std::string strBase = FbfFolderOrTemp(pszFolder, m_szTempRoot) + "/";

    if (static_cast<uint32_t>(h.ProductionMode) > 3 || m_nEraseAllFlash == 2) {
        // The flash options, with the TIMH image when a Custom_Model package asks for it.
        std::list<CImageDescription*> batch;
        if (m_bTimhIncluded && HasPackage(m_TimDescriptor, ERD_CUST_MODEL))
            for (CImageDescription* p : m_TimDescriptor.ImagesList())
                if (p->ImageId() == "TIMH") {
                    batch.push_back(p);
                    break;
                }
        FbfPackSettings settings;
        settings.uiLimit = 0xFFFFFFFFu;
        settings.strNameBase = strBase;
        std::unique_ptr<FbfVariant> pRecord(new FbfVariant());
        PackFbfFiles(batch, settings, m_nFbfFileCount, *pRecord->FbfFiles);
        m_DdrVariants.push_back(pRecord.release());
        return true;
    }

    if (uiFlash == FLASH_TYPE_EMMC) {
        std::list<CImageDescription*>& main = m_TimDescriptor.ImagesList();
        for (auto it = main.begin(); it != main.end(); ++it)
            if ((*it)->ImageId() == "OBM2") {
                delete *it;
                main.erase(it);
                break;
            }
        if (!CheckImageOverlapwithMultipleDDRandEMMC())
            throw CZUVQEXexception("CheckImageOverlapwithMultipleDDRandEMMC failed");
        // Each writer in turn; the first failure ends the road with its message.
        auto step = [](bool bOk, const char* pszFailure) {
            if (!bOk)
                PrintError("%s", pszFailure);
            return bOk;
        };
        const char* const pszStatic = "CreateFBFBinWithStaticImages failed.\n";
        const char* const pszEmmc = "CreateFBFBinWithMultipleEMMCSize failed.\n";
        const char* const pszDdr = "CreateFBFBinWithMultipleVendorDDR failed.\n";
        if (m_bVendorDdrPresent && m_bHasEmmcImageList)
            return step(CreateFBFBinWithStaticImages(true, pszFolder), pszStatic) &&
                   step(CreateFBFBinWithMultipleEMMCSize(false, pszFolder), pszEmmc) &&
                   step(CreateFBFBinWithMultipleVendorDDR(false, pszFolder), pszDdr);
        if (m_bVendorDdrPresent)
            return CreateFBFBinWithStaticImages(true, pszFolder) && CreateFBFBinWithMultipleVendorDDR(false, pszFolder);
        if (m_bHasEmmcImageList)
            return step(CreateFBFBinWithStaticImages(false, pszFolder), pszStatic) &&
                   step(CreateFBFBinWithMultipleEMMCSize(true, pszFolder), pszEmmc);
    }
    return CreateGeneralRoadFbfFiles(pszFolder);
}

bool CZUV_QEX::CreateGeneralRoadFbfFiles(const char* szOutFolder)
{
    const int32_t nPlatform = m_nPlatformId;
    if ((nPlatform == 15 || (nPlatform >= 20 && nPlatform <= 254)) &&
        !CompressSpecLzmaImage(m_TimDescriptor.ImagesList())) {
        PrintError("CompressSpecLzmaImage failed.\n");
        return false;
    }
    const uint32_t uiMax = m_BlfHeaderInfo.MaxFbfSplitSize;
    const uint32_t uiMargin = m_nFlashType == FLASH_TYPE_EMMC ? kEmmcMargin : kFlashMargin;
    const uint32_t uiLimit = uiMax > uiMargin ? uiMax - uiMargin : uiMax;
    if (uiLimit <= kFbfBlockUnit)
        throw CZUVQEXexception::Format("Error: Max_FBF_Split_Size 0x%X leaves an FBF size of 0x%X bytes, no room for "
                                       "images beside the 4096-byte headers.",
                                       uiMax, uiLimit);
    std::unique_ptr<FbfVariant> pRecord(new FbfVariant());

    OwnedImageList work;
    for (const CImageDescription* p : m_DtimList)
        if (!IsLeftOutByAbSystem(m_BlfHeaderInfo, *p))
            work.AddCopy(*p);
    OwnedImageList mainCopies;
    for (CImageDescription* p : m_TimDescriptor.ImagesList()) {
        if (!p->ImageEnable())
            continue;
        if (p->ImageId() == "TIMH")
            p->SetImageSize(static_cast<uint32_t>(GetFileSizeByStat(p->ImageFilePath())));
        mainCopies.AddCopy(*p);
    }
    SplitOversizedImages(uiLimit - kFbfBlockUnit, mainCopies.list);
    work.list.splice(work.list.end(), mainCopies.list);

    FinishFbfWorkList(work.list);

    FbfPackSettings settings;
    settings.uiLimit = uiLimit;
    settings.bWithFlashOptions = true;
    settings.bLegacyBuilders = nPlatform == PLATFORM_QZ72X;
    settings.strNameBase = FbfFolderOrTemp(szOutFolder, m_szTempRoot) + "/";
    settings.bClosingFileNameMessage = true;
    PackFbfFiles(work.list, settings, m_nFbfFileCount, *pRecord->FbfFiles);
    m_DdrVariants.push_back(pRecord.release());
    PrintLog("Complete to Create FBF Bin\n");
    fflush(stdout);
    return true;
}

void CZUV_QEX::AddVersionImage(std::list<CImageDescription*>& images)
{
    const CImageDescription* pObm = nullptr;
    for (const CImageDescription* p : images)
        if (p->ImageId() == "OBMI") {
            pObm = p;
            break;
        }
    if (pObm == nullptr)
        return;
    const std::string strObm = pObm->ImageFilePath();
    const size_t nSlash = strObm.rfind('/');
    const std::string strSource = (nSlash == std::string::npos ? std::string() : strObm.substr(0, nSlash + 1)) +
                                  "mversion";
    if (!FileExists(strSource))
        return;
    const std::string strVersion = m_szAbsBlfTempFolder + "/mversion";

    std::unique_ptr<FILE, int (*)(FILE*)> in(fopen(strSource.c_str(), "r"), fclose);
    if (!in)
        throw CZUVQEXexception("mversion failed");
    char szLine[128] = {};
    if (fgets(szLine, sizeof(szLine), in.get()) == nullptr)
        szLine[0] = '\0';
    std::string strLine = szLine;
    const size_t nFeed = strLine.rfind('\n');
    if (nFeed != std::string::npos)
        strLine.erase(nFeed);
    const std::string strText = "OTA0" + strLine + ";";

    std::string strHeld;
    bool bSame = false;
    if (std::unique_ptr<FILE, int (*)(FILE*)> held{fopen(strVersion.c_str(), "rb"), fclose}) {
        char szHeld[256];
        const size_t n = fread(szHeld, 1, sizeof(szHeld), held.get());
        bSame = std::string(szHeld, n) == strText;
    }
    if (!bSame) {
        CReplacementFile out(strVersion);
        if (!out.Create() || !out.Write(strText.data(), strText.size()) || !out.Commit())
            throw CZUVQEXexception("mversion failed");
    }
    CImageDescription* pFotv = new CImageDescription();
    pFotv->SetImageId("FOTV");
    pFotv->SetImageFilePath(strVersion);
    pFotv->SetImageEnable(true);
    pFotv->SetTimIncluded(0);
    images.push_back(pFotv);
}
