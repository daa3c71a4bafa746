/*
 * Runs the making of FBF files from the first checks to the finished output folder. CreateFBFBin
 * prepares the folder, lets CreateFBFBinByRoad choose a way by flash type, vendor DDR data, eMMC
 * image list and flash options, and then commits or ends the folder. The general way works on
 * copies of the engine's images, cuts oversized ones and passes the list to PackFbfFiles. The file
 * counter m_nFbfFileCount and the variant lists are engine state that the different ways add to.
 * AddVersionImage separately turns a version text beside the OBMI image into an image of its own.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "AbSystemFilter.h"
#include "ErdBase.h"
#include "ExtendedReservedData.h"
#include "FbfPacking.h"
#include "FbfSets.h"
#include "FileIdentity.h"
#include "FileSize.h"
#include "ProgramOutput.h"
#include "ImageDescription.h"
#include "ReplacementFile.h"
#include "TimLib.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"

namespace fs = std::filesystem;

namespace
{
// Taken off Max_FBF_Split_Size in CreateGeneralRoadFbfFiles: 30 MiB for eMMC, 3 MiB for other
// flash types.
constexpr uint32_t kEmmcMargin = 0x1E00000;
constexpr uint32_t kFlashMargin = 0x300000;

// Whether the engine's descriptor holds a reserved-data package of the type.
bool HasPackage(CTimDescriptor& tim, uint32_t uiType)
{
    for (CErdBase* pErd : tim.ExtendedReservedData().ErdVec())
        if (pErd != nullptr && static_cast<uint32_t>(pErd->GetType()) == uiType)
            return true;
    return false;
}
}  // namespace

// The three Refuse calls come before the folder is touched. A null or empty folder name makes the
// files go to the temp folder, with no commit. When m_bHoldStagedFbfSet is set, a successful run
// returns with the staged set neither committed nor ended, which leaves both steps to the caller.
bool CZUV_QEX::CreateFBFBin(const char* szOutFolder)
{
    RefuseMissingEnabledImages();
    RefuseUnreadableEraseSizes();
    RefuseUnusableFlashGeometry();
    const bool bFolder = szOutFolder != nullptr && *szOutFolder != '\0';
    if (szOutFolder != nullptr)
        PrepareFbfOutputFolder(szOutFolder);
    bool bDone = false;
    try {
        bDone = CreateFBFBinByRoad(bFolder ? szOutFolder : nullptr);
        if (bDone && bFolder && !m_bHoldStagedFbfSet) {
            CommitFbfOutputFolder();
            EndFbfOutputFolder();
        }
    } catch (...) {
        // Also reached when the commit itself throws, so the output folder is ended before the
        // exception travels on.
        EndFbfOutputFolder();
        throw;
    }
    if (!bDone)
        EndFbfOutputFolder();
    return bDone;
}

bool CZUV_QEX::CreateFBFBinByRoad(const char* pszFolder)
{

    const uint32_t uiFlash = m_nFlashType;
    // Vendor DDR data on NAND or SPI flash leaves for the MCP map at once; eMMC does so only
    // without an eMMC image list and with BLF version 2.0.0. Other combinations go on to the
    // choices below.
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
    const std::string strBase = FbfFolderOrTemp(pszFolder, Folders().strRoot) + "/";

    // The cast turns a negative ProductionMode into a large number, so it counts as above 3 as
    // well.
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
        // Held by the smart pointer until packing has succeeded, so an exception frees the record
        // and no half-filled one reaches m_DdrVariants.
        std::unique_ptr<FbfVariant> pRecord(new FbfVariant());
        PackFbfFiles(batch, settings, m_nFbfFileCount, *pRecord->FbfFiles);
        m_DdrVariants.push_back(pRecord.release());
        return true;
    }

    if (uiFlash == FLASH_TYPE_EMMC) {
        // Removes OBM2 from the engine's own list, not from a copy, so it is gone for later steps
        // too. The loop must stop after the erase, which leaves the iterator invalid.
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
        // The && chain stops at the first failure. The static images come first because they
        // advance m_nFbfFileCount, from which the later sets take their first number. Only the
        // static set carries the flash options here.
        if (m_bVendorDdrPresent && m_bHasEmmcImageList)
            return step(CreateFBFBinWithStaticImages(true, pszFolder), pszStatic) &&
                   step(CreateFBFBinWithMultipleEMMCSize(false, pszFolder), pszEmmc) &&
                   step(CreateFBFBinWithMultipleVendorDDR(false, pszFolder), pszDdr);
        if (m_bVendorDdrPresent)
            return CreateFBFBinWithStaticImages(true, pszFolder) && CreateFBFBinWithMultipleVendorDDR(false, pszFolder);
        // Without vendor DDR data the flash options move from the static set to the eMMC sets,
        // hence the swapped flags. If neither kind of data exists, eMMC falls through to the
        // general way.
        if (m_bHasEmmcImageList)
            return step(CreateFBFBinWithStaticImages(false, pszFolder), pszStatic) &&
                   step(CreateFBFBinWithMultipleEMMCSize(true, pszFolder), pszEmmc);
    }
    return CreateGeneralRoadFbfFiles(pszFolder);
}

bool CZUV_QEX::CreateGeneralRoadFbfFiles(const char* szOutFolder)
{
    const int32_t nPlatform = m_nPlatformId;
    // Comes before the copies are made, so that whatever it changes in the engine's images reaches
    // them too.
    if ((nPlatform == 15 || (nPlatform >= 20 && nPlatform <= 254)) &&
        !CompressSpecLzmaImage(m_TimDescriptor.ImagesList())) {
        PrintError("CompressSpecLzmaImage failed.\n");
        return false;
    }
    const uint32_t uiMax = m_BlfHeaderInfo.MaxFbfSplitSize;
    const uint32_t uiMargin = m_nFlashType == FLASH_TYPE_EMMC ? kEmmcMargin : kFlashMargin;
    // With a maximum of 0x4000000 on eMMC the limit is 0x2200000. A maximum not above the margin
    // is used whole, because the unsigned subtraction would wrap or leave 0.
    const uint32_t uiLimit = uiMax > uiMargin ? uiMax - uiMargin : uiMax;
    if (uiLimit <= kFbfBlockUnit)
        throw CZUVQEXexception::Format("Error: Max_FBF_Split_Size 0x%X leaves an FBF size of 0x%X bytes, no room for "
                                       "images beside the 4096-byte headers.",
                                       uiMax, uiLimit);
    std::unique_ptr<FbfVariant> pRecord(new FbfVariant());

    // The DTIM copies stand ahead of the main images. Disabled ones may be among them, since
    // PackFbfFiles drops those itself.
    OwnedImageList work;
    for (const CImageDescription* p : m_DtimList)
        if (!IsLeftOutByAbSystem(m_BlfHeaderInfo, *p))
            work.AddCopy(*p);
    OwnedImageList mainCopies;
    for (CImageDescription* p : m_TimDescriptor.ImagesList()) {
        if (!p->ImageEnable())
            continue;
        // Refreshes the size in the engine's own image first, so the copy below takes it along.
        if (p->ImageId() == "TIMH")
            p->SetImageSize(static_cast<uint32_t>(GetFileSizeByStat(p->ImageFilePath())));
        mainCopies.AddCopy(*p);
    }
    // One block is held back for the headers. Since PackFbfFiles rounds up, the limit should be a
    // multiple of 4096: with 10000, an image of 5904 bytes would count as 8192 and come to 12288
    // with the headers.
    SplitOversizedImages(uiLimit - kFbfBlockUnit, mainCopies.list);
    // Moves the pointers and leaves mainCopies empty, so each copy is deleted once, by work.
    work.list.splice(work.list.end(), mainCopies.list);

    FinishFbfWorkList(work.list);

    FbfPackSettings settings;
    settings.uiLimit = uiLimit;
    settings.bWithFlashOptions = true;
    settings.bLegacyBuilders = nPlatform == PLATFORM_QZ72X;
    settings.strNameBase = FbfFolderOrTemp(szOutFolder, Folders().strRoot) + "/";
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
    // The slash is kept, so /a/obm.bin leads to /a/mversion; a path without a slash leads to
    // mversion in the current directory.
    const size_t nSlash = strObm.rfind('/');
    const std::string strSource = (nSlash == std::string::npos ? std::string() : strObm.substr(0, nSlash + 1)) +
                                  "mversion";
    if (!FileExists(strSource))
        return;
    const std::string strVersion = Folders().strAbsBlfTemp + "/mversion";

    std::unique_ptr<FILE, int (*)(FILE*)> in(fopen(strSource.c_str(), "r"), fclose);
    if (!in)
        throw CZUVQEXexception("mversion failed");
    // Takes at most 127 characters of the first line. An empty file leaves the line empty and
    // gives the text OTA0; in the end.
    char szLine[128] = {};
    if (fgets(szLine, sizeof(szLine), in.get()) == nullptr)
        szLine[0] = '\0';
    std::string strLine = szLine;
    const size_t nFeed = strLine.rfind('\n');
    if (nFeed != std::string::npos)
        strLine.erase(nFeed);
    const std::string strText = "OTA0" + strLine + ";";

    // An unchanged file is not written again. The text has at most 4 + 127 + 1 = 132 bytes, so the
    // 256-byte buffer also shows when the held file is longer.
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
    // Type 0 lets PackFbfFiles place the image on its own, without tying it to a TIM group.
    pFotv->SetTimIncluded(0);
    images.push_back(pFotv);
}
