/*
 * Builds one set of FBF files for each DDR word of the BLF's DDR-to-flash map.
 * CreateFBFBinWithDdrFlashMcpMap reads the pairs, snapshots the shared image descriptions and,
 * pair by pair, puts the snapshot back, writes that pair's partner addresses, TIM files and NAND
 * settings into the descriptions and hands the list to CreateFBFBinForVariant. That method works
 * on private copies, which it compresses, splits, checks and sorts before packing. The finished
 * sets collect in m_DdrVariants, which m_pFbfSets points to at the end. The snapshot must be taken
 * before the first pair changes anything, as the pairs edit the same description objects.
 */
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "AbSystemFilter.h"
#include "BinFile.h"
#include "DdrFlashMcpMap.h"
#include "ErdBase.h"
#include "FbfPacking.h"
#include "FbfSets.h"
#include "FileSize.h"
#include "NumberText.h"
#include "PathText.h"
#include "ProgramOutput.h"
#include "HeaderTables.h"
#include "ImageDescription.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"

namespace
{
// Set names and records carry this text instead of the pair's own flash word, so a DDR word "D1"
// gives the set name "D10xFFFF" whatever flash it is paired with.
const char kVariantFlash[] = "0xFFFF";
constexpr uint16_t kVariantNandId = 0xFFFF;
constexpr uint32_t kSmallMargin = 0x300000;
constexpr uint32_t kLargeMargin = 0x1E00000;

// What a variant writes into a shared image description, so that every variant starts from the BLF's.
struct ImageSettings
{
    explicit ImageSettings(CImageDescription& image)
        : pImage(&image), strPath(image.ImageFilePath()), strLoad(image.LoadAddress()),
          strFlash(image.FlashEntryAddress()), strFlash40(image.FlashEntryAddress40()),
          strBlock(image.FlashEntryBlock()), strPartner(image.PartnerFlashEntryAddress()),
          strSizeToHash(image.m_sImageSizeToHashText), strErase(image.EraseSizeText()), uiSize(image.ImageSize()),
          uiSizeToHash(image.ImageSizeToHash()), uiErase(image.ImageEraseSize()),
          bConcatenated(image.ConcatenatedWithTim())
    {
    }
    // A setting that a variant step changes must be captured and put back here too, or it leaks
    // from one pair into the next.
    void Restore() const
    {
        CImageDescription& d = *pImage;
        d.SetImageFilePath(strPath);
        d.SetLoadAddress(strLoad);
        d.SetFlashEntryAddress(strFlash);
        d.SetFlashEntryAddress40(strFlash40);
        d.SetFlashEntryBlock(strBlock);
        d.SetPartnerFlashEntryAddress(strPartner);
        d.m_sImageSizeToHashText = strSizeToHash;
        d.SetEraseSizeText(strErase);
        d.SetImageSize(uiSize);
        d.SetImageSizeToHash(uiSizeToHash);
        d.SetImageEraseSize(uiErase);
        d.SetConcatenatedWithTim(bConcatenated);
    }

    CImageDescription* pImage;
    std::string strPath, strLoad, strFlash, strFlash40, strBlock, strPartner, strSizeToHash, strErase;
    uint32_t uiSize, uiSizeToHash, uiErase;
    bool bConcatenated;
};

// Folder + "/" (or the temp folder) + set name + "_": the start of every FBF name of the set.
std::string VariantNameBase(const CZUV_QEX& engine, const char* pszFolder, const std::string& strSetName)
{
    // With folder "out" and set "D10xFFFF" the base is "out/D10xFFFF_"; an empty set name adds no
    // underscore.
    std::string base = pszFolder != nullptr ? std::string(pszFolder) + "/" : engine.Folders().strRoot + "/temp/";
    if (!strSetName.empty())
        base += strSetName + "_";
    return base;
}

// J's settings for the NAND id of a variant, copied into X.
void TakeNandSettings(CImageDescription& x, const CImageDescription& j)
{
    x.SetImageFilePath(j.ImageFilePath());
    x.SetLoadAddress(j.LoadAddress());
    x.SetFlashEntryAddress(j.FlashEntryAddress());
    x.SetFlashEntryAddress40(j.FlashEntryAddress40());
    x.SetFlashEntryBlock(j.FlashEntryBlock());
    x.m_sImageSizeToHashText = j.m_sImageSizeToHashText;
    x.SetImageSizeToHash(j.ImageSizeToHash());
    x.SetImageEraseSize(j.ImageEraseSize());
    x.SetEraseSizeText(j.EraseSizeText());
    // The size is measured from the file just taken over rather than copied from J, so it matches
    // the path set above.
    x.SetImageSize(GetFileSizeOrZero(j.ImageFilePath()));
}

uint32_t VariantMargin(int nPlatform)
{
    return (nPlatform == PLATFORM_PELLAR || nPlatform == PLATFORM_VORNA || nPlatform == PLATFORM_VORNA2 ||
            nPlatform == PLATFORM_VORNA3)
               ? kSmallMargin
               : kLargeMargin;
}
}  // namespace

// The layout check runs before the version image joins the list, and the OBM images are appended
// after the sort so that the sort does not move them.
void CZUV_QEX::FinishFbfWorkList(std::list<CImageDescription*>& images)
{
    CheckPackedImageLayout(images);
    AddVersionImage(images);
    images.sort(CompareImagesByTimIncludedType);
    if (m_bTimhIncluded && !AppendAllOBMToNtim(&images))
        throw CZUVQEXexception("AppendAllOBMToNtim failed");
}

bool CZUV_QEX::CreateFBFBinForVariant(std::list<CImageDescription*>& images, const char* pszFolder,
                                      std::list<FbfFileEntry*>* pFiles, const std::string& strSetName)
{
    m_nFbfFileCount = 0;
    const BlfHeaderInfo& h = m_BlfHeaderInfo;
    PrintLog("EraseAll is %d\n", h.EraseAllFlash);
    PrintLog("ResetBBT is %d\n", h.ResetBbt ? 1 : 0);
    PrintLog("NandID is 0x%x\n", h.FlashNandId);

    FbfPackSettings settings;
    settings.strNameBase = VariantNameBase(*this, pszFolder, strSetName);
    settings.bClosingFileNameMessage = settings.bEarlyFileNameMessage = true;

    // The cast turns a negative mode into a large number, so it would take this branch as well.
    if (static_cast<uint32_t>(h.ProductionMode) > 3 || m_nEraseAllFlash == 2)
    {
        // One FBF with the flash options and, for a custom model, the TIMH image.
        std::list<CImageDescription*> batch;
        if (m_bTimhIncluded)
        {
            bool bCustomModel = false;
            for (const CErdBase* pErd : m_TimDescriptor.ExtendedReservedData().ErdVec())
                bCustomModel = bCustomModel || (pErd != nullptr && pErd->GetType() == ERD_CUST_MODEL);
            for (CImageDescription* p : m_TimDescriptor.ImagesList())
                if (bCustomModel && p->ImageId() == "TIMH")
                {
                    batch.push_back(p);
                    break;
                }
        }
        // The largest limit keeps size from splitting this FBF. The index is a local one, so
        // m_nFbfFileCount stays at 0 on this road.
        settings.uiLimit = UINT32_MAX;
        uint32_t nIndex = 0;
        PackFbfFiles(batch, settings, nIndex, *pFiles);
        return true;
    }

    const uint32_t uiMargin = VariantMargin(m_nPlatformId);
    // Without this test the unsigned subtractions below could wrap to a huge limit, or leave a
    // part size of 0.
    if (h.MaxFbfSplitSize <= uiMargin + kFbfBlockUnit)
    {
        PrintError("Error: Max_FBF_Split_Size 0x%X leaves no room for images above the margin 0x%X of this "
                   "platform\n",
                   h.MaxFbfSplitSize, uiMargin);
        return false;
    }
    // With a split size of 0x4000000 and the large margin the limit is 0x2200000. Parts stay one
    // kFbfBlockUnit below it, so a part of full size still leaves a block unit of room.
    const uint32_t uiLimit = h.MaxFbfSplitSize - uiMargin;
    const uint32_t uiPartSize = uiLimit - kFbfBlockUnit;

    // The walk works on copies: a variant's compressed paths, split parts, version image and TIM copy
    // with its OBM images stay out of the shared descriptions and are freed when it is done.
    OwnedImageList work;
    for (const CImageDescription* p : images)
        if (p->ImageEnable())
            work.AddCopy(*p);
    // Compression comes before the split, so that the size test and the parts use the compressed
    // file instead of the original.
    if ((m_nPlatformId == PLATFORM_VORNA3 || (m_nPlatformId >= 20 && m_nPlatformId <= 254)) &&
        !CompressSpecLzmaImage(work.list))
    {
        PrintError("CompressSpecLzmaImage failed.\n");
        return false;
    }
    SplitOversizedImages(uiPartSize, work.list);
    FinishFbfWorkList(work.list);

    settings.uiLimit = uiLimit;
    PackFbfFiles(work.list, settings, m_nFbfFileCount, *pFiles);
    return true;
}

// Returns false at the first pair that cannot be made; sets finished before it stay in
// m_DdrVariants, but m_pFbfSets is then not switched to them.
bool CZUV_QEX::CreateFBFBinWithDdrFlashMcpMap(const char* szOutFolder)
{
    EnsureFbfOutputFolder(szOutFolder);
    std::vector<DdrFlashPair> pairs;
    if (!ReadDdrFlashMcpMap(m_TimDescriptor, pairs))
    {
        PrintError("Error: the BLF has Vendor_DDR_Initialization packages but no DDR_Flash_Mcp_Map package, so "
                   "the FBF files of its DDR variants cannot be made\n");
        return false;
    }

    std::vector<ImageSettings> base;
    for (CImageDescription* p : m_TimDescriptor.ImagesList())
        base.emplace_back(*p);
    for (CImageDescription* p : m_DtimList)
        base.emplace_back(*p);

    std::set<std::string> packedDdrWords;
    for (const DdrFlashPair& pair : pairs)
    {
        const std::string& strDdr = pair.sDdrPid;
        if (!IsPlainNamePart(strDdr))
        {
            PrintError("Error: DDR word %s of DDR_Flash_Mcp_Map cannot be part of an FBF file name\n", strDdr.c_str());
            return false;
        }
        for (const ImageSettings& s : base)
            s.Restore();

        std::list<CImageDescription*> variant(m_TimDescriptor.ImagesList().begin(), m_TimDescriptor.ImagesList().end());
        if (m_BlfHeaderInfo.AbSystem != 0)
        {
            // Two enabled images with one id are folded into one: with entries at 0x100000 and
            // 0x900000 the first stays and gets 0x900000 as its partner address. Images whose
            // TimIncluded is 1 or 5 are left alone, as are disabled ones.
            std::map<std::string, CImageDescription*> firstById;
            for (auto it = variant.begin(); it != variant.end();)
            {
                CImageDescription* p = *it;
                if (!p->ImageEnable() || p->TimIncluded() == 1 || p->TimIncluded() == 5)
                {
                    ++it;
                    continue;
                }
                auto found = firstById.emplace(p->ImageId(), p);
                if (found.second)
                {
                    ++it;
                    continue;
                }
                found.first->second->SetPartnerFlashEntryAddress(p->FlashEntryAddress());
                it = variant.erase(it);
            }
        }
        // Added after the folding, so a DTIM image that shares an id with another is not turned
        // into its partner.
        for (CImageDescription* p : m_DtimList)
            if (p->ImageEnable() && !IsLeftOutByAbSystem(m_BlfHeaderInfo, *p))
                variant.push_back(p);

        // The TIM files are looked up under the pair's real flash word, unlike the set name, which
        // uses kVariantFlash.
        const std::string strVariantName = strDdr + pair.sFlash;
        for (CImageDescription* p : variant)
        {
            if (p->ImageId().find("TIM") == std::string::npos)
                continue;
            auto file = m_VendorTimFiles.find(VendorTimKey(strVariantName, p->TimIncluded()));
            // No vendor file for this key leaves the image on its BLF path and size.
            if (file == m_VendorTimFiles.end())
                continue;
            p->SetImageFilePath(file->second);
            p->SetImageSize(GetFileSizeOrZero(file->second));
        }

        const uint32_t uiNandId = TextToNumber(pair.sFlash);
        for (const NandSignInfo* pSign : m_BlfParser.m_NandSignList)
            for (const NandIdInfo* pNand : pSign->NandIdList)
            {
                if (TextToNumber(pNand->strNandId) != uiNandId)
                    continue;
                // Runs after the TIM lookup, so a NAND entry with the same image id replaces the
                // path set there; among several matches the last one wins.
                for (const CImageDescription* pJ : pNand->ImageList)
                    for (CImageDescription* pX : variant)
                        if (pX->ImageId() == pJ->ImageId())
                            TakeNandSettings(*pX, *pJ);
            }

        m_BlfHeaderInfo.FlashNandId = kVariantNandId;
        const std::string strSetName = strDdr + kVariantFlash;
        const std::string strNameBase = VariantNameBase(*this, szOutFolder, strSetName);
        if (gBinFile.EntryExists((strNameBase + FBF_HEADER_FILE_NAME).c_str()) || packedDdrWords.count(strDdr) != 0)
        {
            // One DDR word names one FBF set: packing it again would overwrite the first one's files.
            PrintLog("DDR_Flash_Mcp_Map pair (%s, %s) skipped: the FBF set %s was made already\n", strDdr.c_str(),
                     pair.sFlash.c_str(), strSetName.c_str());
            continue;
        }
        // Held by the unique_ptr until packing succeeds, so a failure or an exception there frees
        // the half-made record.
        std::unique_ptr<FbfVariant> pRecord(new FbfVariant());
        pRecord->DDRVendorID = strDdr;
        pRecord->FlashInfo = kVariantFlash;
        if (!CreateFBFBinForVariant(variant, szOutFolder, pRecord->FbfFiles, strSetName))
            return false;
        packedDdrWords.insert(strDdr);
        m_DdrVariants.push_back(pRecord.release());
    }
    m_pFbfSets = &m_DdrVariants;
    return true;
}
