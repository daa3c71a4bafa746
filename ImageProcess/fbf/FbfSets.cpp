/*
 * Writes the sets of FBF files needed when one build serves several DDR vendors or eMMC sizes: one
 * static set, one per eMMC size and one per vendor package. Each set is a list of owned image
 * copies that goes through SplitImageForFBF and then GenerateMuitipleFBFFiles, which prepares
 * paths and names, calls PackFbfFiles and fills an FbfVariant. The sets are tied together by
 * m_nFbfFileCount: the static set advances it, the eMMC sets start from it and leave it at the end
 * of the last one, and the vendor sets only read it. They therefore have to run in that order.
 */
#include <cerrno>
#include <memory>

#include "AbSystemFilter.h"
#include "ErdBase.h"
#include "ExtendedReservedData.h"
#include "FbfPacking.h"
#include "FbfSets.h"
#include "FileIdentity.h"
#include "FileSize.h"
#include "FolderCommands.h"
#include "NumberText.h"
#include "ProgramOutput.h"
#include "ImageDescription.h"
#include "VendorDdrInit.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"

// The list owns its images, so a pointer moved elsewhere has to leave the list first, as a splice
// does.
OwnedImageList::~OwnedImageList()
{
    for (CImageDescription* p : list)
        delete p;
}

void OwnedImageList::AddCopy(const CImageDescription& image) { list.push_back(new CImageDescription(image)); }

// Null and empty both mean that no folder was given; /w as root then gives /w/temp.
std::string FbfFolderOrTemp(const char* szOutFolder, const std::string& strTempRoot)
{
    return szOutFolder != nullptr && *szOutFolder != '\0' ? std::string(szOutFolder) : strTempRoot + "/temp";
}

void EnsureFbfOutputFolder(const char* szOutFolder)
{
    if (szOutFolder == nullptr || *szOutFolder == '\0')
        return;
    if (!CreateFolder(szOutFolder))
    {
        // Saved at once, because later calls may overwrite errno before the message is put
        // together.
        const int nError = errno;
        throw CZUVQEXexception::Format("Create temp folder \"%s\" failed.\n%s", szOutFolder,
                                       FileCauseText(szOutFolder, nError).c_str());
    }
}

// Sort order for the static set, which matters because PackFbfFiles groups neighbouring images of
// equal type. The weights put types 1 and 5 first, then 0, then the others by number, with 6 and 7
// moved back to 262 and 263.
bool CZUV_QEX::CompareImagesByTimIncludedType(const CImageDescription* pA, const CImageDescription* pB)
{
    auto weight = [](const CImageDescription* p) {
        const uint32_t t = static_cast<uint32_t>(p->TimIncluded());
        if (t == 5)
            return 1.0;
        if (t == 0)
            return 1.5;
        if (t == 6 || t == 7)
            return t + 256.0;
        return static_cast<double>(t);
    };
    const double wA = weight(pA), wB = weight(pB);
    if (wA != wB)
        return wA < wB;
    const uint32_t uiA = TextToNumber(pA->FlashEntryAddress40());
    const uint32_t uiB = TextToNumber(pB->FlashEntryAddress40());
    // 0xFFFFFFFF on either side means the address cannot be used, so both images are compared by
    // block number in steps of 512. Blocks 512 and 1023 both give 1 and count as equal, and
    // std::list::sort then keeps their order.
    if (uiA == 0xFFFFFFFFu || uiB == 0xFFFFFFFFu)
        return (TextToNumber(pA->FlashEntryBlock()) >> 9) < (TextToNumber(pB->FlashEntryBlock()) >> 9);
    return uiA < uiB;
}

// Writes one set. nType 1 is a DDR vendor set, 2 an eMMC size set and 3 the static set. The vendor
// id or size is turned into a label that becomes the file name prefix, and an id without a name
// makes the call return false before any image is changed. nFbfIndex goes up by the number of
// files written, and pVariant must not be null.
bool CZUV_QEX::GenerateMuitipleFBFFiles(bool bWithFlashOptions, int nType, std::list<CImageDescription*>& images,
                                        const std::string& strDdrVendorId, uint32_t& nFbfIndex, FbfVariant* pVariant,
                                        const std::string& strEmmcSize, const char* szOutFolder)
{
    std::string strLabel;
    if (nType == 1 && !strDdrVendorId.empty()) {
        strLabel = strDdrVendorId;
        if (!GetDdrVariantName(strLabel))
            return false;
    } else if (nType == 2 && !strEmmcSize.empty()) {
        strLabel = strEmmcSize;
        if (!GetEmmcSizeName(strLabel))
            return false;
    }
    // The prefix keeps the sets apart on disk, since several of them start at the same file
    // number.
    const std::string strPrefix = strLabel.empty() ? std::string() : strLabel + "_";

    // The DDR vendor's TIM files stand in for the shared ones while this set is written; the TIM
    // then carries the OBM images, so the switch comes before they are appended.
    struct PathRestore
    {
        CZUV_QEX& engine;
        std::list<CImageDescription*>& images;
        bool bActive;
        ~PathRestore()
        {
            // Runs on every exit, exceptions included. CreateFBFBinWithMultipleVendorDDR passes
            // the same list for each vendor, so without this the next label would be put before a
            // name that already carries one. Only paths are put back; the size is set again with
            // the next vendor's file.
            if (!bActive)
                return;
            for (CImageDescription* p : images) {
                // TIMH is looked up in the main image list and TIM4 in the DTIM list; other images
                // are left alone. The TimIncluded comparison below tells apart images that share
                // an id.
                const std::list<CImageDescription*>* pSource =
                    p->ImageId() == "TIMH" ? &engine.m_TimDescriptor.ImagesList()
                                           : (p->ImageId() == "TIM4" ? &engine.m_DtimList : nullptr);
                if (pSource == nullptr)
                    continue;
                for (const CImageDescription* pMain : *pSource)
                    if (pMain->ImageId() == p->ImageId() && pMain->TimIncluded() == p->TimIncluded())
                        p->SetImageFilePath(pMain->ImageFilePath());
            }
        }
    } restore{*this, images, nType == 1};
    if (nType == 1 && !strLabel.empty()) {
        for (CImageDescription* p : images) {
            if (!p->ImageEnable() || (p->ImageId().find("TIMH") == std::string::npos && p->ImageId() != "TIM4"))
                continue;
            const std::string strPath = p->ImageFilePath();
            const size_t nSlash = strPath.rfind('/');
            const std::string strFolder = nSlash == std::string::npos ? std::string() : strPath.substr(0, nSlash + 1);
            const std::string strName = nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
            // With label V1, /w/tim.bin becomes /w/V10xFFFF_tim.bin if that file exists, otherwise
            // /w/V1_tim.bin.
            std::string strVendor = strFolder + strLabel + "0xFFFF_" + strName;
            if (!FileExists(strVendor))
                strVendor = strFolder + strLabel + "_" + strName;
            p->SetImageFilePath(strVendor);
            p->SetImageSize(GetFileSizeOrZero(strVendor));
        }
    }
    if (m_bTimhIncluded && !AppendAllOBMToNtim(&images))
        throw CZUVQEXexception("AppendAllOBMToNtim failed");

    FbfPackSettings settings;
    // The full Max_FBF_Split_Size applies here, without the margin that CreateGeneralRoadFbfFiles
    // takes off. Letter names let the numbers run up to 35.
    settings.uiLimit = m_BlfHeaderInfo.MaxFbfSplitSize;
    settings.bWithFlashOptions = bWithFlashOptions;
    settings.bLegacyBuilders = m_nPlatformId == PLATFORM_QZ72X;
    settings.bLetterNames = true;
    settings.strNameBase = FbfFolderOrTemp(szOutFolder, Folders().strRoot) + "/" + strPrefix;
    if (PackFbfFiles(images, settings, nFbfIndex, *pVariant->FbfFiles) > 0) {
        // The record keeps the id and size as they were passed in, not the label made from them.
        pVariant->DDRVendorID = strDdrVendorId;
        pVariant->FlashInfo = strEmmcSize;
        pVariant->VariantType = static_cast<uint32_t>(nType);
    }
    return true;
}

// The DTIM images every set of a DDR/eMMC run shares: enabled, not type 6, not left out by A/B.
static void AddStaticDtims(const CZUV_QEX& engine, OwnedImageList& set)
{
    for (const CImageDescription* p : engine.m_DtimList)
        if (p->ImageEnable() && p->TimIncluded() != 6 && !IsLeftOutByAbSystem(engine.m_BlfHeaderInfo, *p))
            set.AddCopy(*p);
}

// Collects the images that do not depend on vendor or eMMC size. The previous static record is
// replaced on each call.
bool CZUV_QEX::CreateFBFBinWithStaticImages(bool bWithFlashOptions, const char* szOutFolder)
{
    EnsureFbfOutputFolder(szOutFolder);
    OwnedImageList set;
    // Only the first eMMC type's list is consulted, and by image id alone, so an id found only in
    // a later list stays in the static set.
    const std::list<CImageDescription*>* pFirstEmmc =
        m_BlfParser.m_EmmcTypeList.empty() ? nullptr : m_BlfParser.m_EmmcTypeList.front()->pImageList;
    auto inFirstEmmcSet = [&](const CImageDescription& image) {
        if (pFirstEmmc != nullptr)
            for (const CImageDescription* p : *pFirstEmmc)
                if (p->ImageId() == image.ImageId())
                    return true;
        return false;
    };
    if (m_bVendorDdrPresent || m_bHasEmmcImageList) {
        if (m_bVendorDdrPresent)
            AddStaticDtims(*this, set);
        for (const CImageDescription* p : m_TimDescriptor.ImagesList()) {
            if (!p->ImageEnable())
                continue;
            // Types 1 and 5 are written with each vendor's set instead.
            if (m_bVendorDdrPresent && (p->TimIncluded() == 1 || p->TimIncluded() == 5))
                continue;
            if (m_bHasEmmcImageList && inFirstEmmcSet(*p))
                continue;
            set.AddCopy(*p);
        }
    }
    set.list.sort(CompareImagesByTimIncludedType);
    // The member points to the new record before the old one is deleted, so it never refers to
    // freed memory.
    FbfVariant* pOld = m_pStaticImages;
    m_pStaticImages = new FbfVariant();
    DeleteFbfVariantInfo(pOld);
    // A std::string must not be built from a null pointer, so null becomes the empty string.
    const std::string strFolder = szOutFolder != nullptr ? szOutFolder : "";
    if (!SplitImageForFBF(3, set.list, "", strFolder))
        return false;
    if (!GenerateMuitipleFBFFiles(bWithFlashOptions, 3, set.list, "", m_nFbfFileCount, m_pStaticImages, "",
                                  szOutFolder)) {
        PrintError("GenerateMuitipleFBFFiles failed for Fixed images");
        return false;
    }
    return true;
}

// Writes one set per eMMC size. If one fails, the records of earlier sizes stay in m_EmmcVariants
// and m_nFbfFileCount keeps its value.
bool CZUV_QEX::CreateFBFBinWithMultipleEMMCSize(bool bWithFlashOptions, const char* szOutFolder)
{
    EnsureFbfOutputFolder(szOutFolder);
    const std::string strFolder = szOutFolder != nullptr ? szOutFolder : "";
    uint32_t n = m_nFbfFileCount;
    for (const EmmcTypeInfo* pEmmc : m_BlfParser.m_EmmcTypeList) {
        // Each size starts at the same number. With the counter at 2 and sizes that need 3 and
        // then 4 files, both begin at 2 and the counter ends at 6, taken from the last size.
        n = m_nFbfFileCount;
        OwnedImageList set;
        for (const CImageDescription* pX : *pEmmc->pImageList) {
            const CImageDescription* pMain = nullptr;
            for (const CImageDescription* p : m_TimDescriptor.ImagesList())
                if (p->ImageId() == pX->ImageId()) {
                    pMain = p;
                    break;
                }
            // An eMMC entry without a main image of the same id is left out.
            if (pMain == nullptr)
                continue;
            // The main image supplies the type, the enable flag and whatever else is not
            // overwritten; addresses, hash size, path and erase size come from the eMMC entry. The
            // copy leaves the engine's image untouched for the next size.
            set.AddCopy(*pMain);
            CImageDescription& c = *set.list.back();
            c.SetFlashEntryAddress(pX->FlashEntryAddress());
            c.SetFlashEntryAddress40(pX->FlashEntryAddress40());
            c.SetFlashEntryBlock(pX->FlashEntryBlock());
            c.SetLoadAddress(pX->LoadAddress());
            c.SetImageSizeToHash(pX->ImageSizeToHash());
            c.m_sImageSizeToHashText = pX->m_sImageSizeToHashText;
            c.SetImageFilePath(pX->ImageFilePath());
            c.SetImageEraseSize(pX->ImageEraseSize());
            c.SetEraseSizeText(pX->EraseSizeText());
            // Measured from the file of this eMMC size, as the size copied from the main image
            // belongs to another path.
            c.SetImageSize(GetFileSizeOrZero(pX->ImageFilePath()));
        }
        std::unique_ptr<FbfVariant> pRecord(new FbfVariant());
        if (!SplitImageForFBF(2, set.list, "", strFolder) ||
            !GenerateMuitipleFBFFiles(bWithFlashOptions, 2, set.list, "", n, pRecord.get(), pEmmc->strEmmcSize,
                                      szOutFolder))
            return false;
        m_EmmcVariants.push_back(pRecord.release());
    }
    m_nFbfFileCount = n;
    return true;
}

// Writes one set per vendor DDR package and returns true without writing anything if there is
// none. All vendors share a single list of copies, so changes made to it for one vendor reach the
// next unless they are undone, as PathRestore does for the TIM paths.
bool CZUV_QEX::CreateFBFBinWithMultipleVendorDDR(bool bWithFlashOptions, const char* szOutFolder)
{
    EnsureFbfOutputFolder(szOutFolder);
    const std::string strFolder = szOutFolder != nullptr ? szOutFolder : "";
    OwnedImageList set;
    for (const CImageDescription* p : m_DtimList)
        if (p->ImageEnable() && (p->TimIncluded() == 6 || p->TimIncluded() == 7))
            set.AddCopy(*p);
    for (const CImageDescription* p : m_TimDescriptor.ImagesList())
        if (p->ImageEnable() && (p->TimIncluded() == 1 || p->TimIncluded() == 5))
            set.AddCopy(*p);
    for (CErdBase* pErd : m_TimDescriptor.ExtendedReservedData().ErdVec()) {
        const CVendorDDRInitialization* pVendor =
            pErd != nullptr && pErd->GetType() == ERD_VENDOR_DDR_INITIALIZATION
                ? dynamic_cast<const CVendorDDRInitialization*>(pErd)
                : nullptr;
        if (pVendor == nullptr)
            continue;
        // A local copy, so every vendor starts at the same number and m_nFbfFileCount stays as it
        // was. Sets that need fresh numbers must therefore be written before these.
        uint32_t n = m_nFbfFileCount;
        std::unique_ptr<FbfVariant> pRecord(new FbfVariant());
        const std::string strPid = pVendor->GetDdrPid();
        if (!SplitImageForFBF(1, set.list, strPid, strFolder) ||
            !GenerateMuitipleFBFFiles(bWithFlashOptions, 1, set.list, strPid, n, pRecord.get(), "", szOutFolder))
            return false;
        // Ownership passes to m_DdrVariants only after the set is complete; on the failure return
        // above, the smart pointer deletes the record.
        m_DdrVariants.push_back(pRecord.release());
    }
    return true;
}
