/*
 * Builds the image table of a TIM that lists FBF files. FindTimhImage picks the TIMH image that
 * serves as the template, and AppendFbfTimEntries turns it into entry 0 and adds one entry per FBF
 * file. Each entry names the id of its successor, so the order of fbfPaths is the order of the
 * chain.
 */
#include "FbfTimEntries.h"

#include "HeaderTables.h"
#include "ImageDescription.h"
#include "ProgramOutput.h"
#include "TimDescriptor.h"

namespace fbftim
{
namespace
{
const char kHeaderedSuffix[] = "_h.bin";
// sizeof counts the closing zero byte, so one is taken off: the suffix is 6 characters long.
constexpr size_t kHeaderedSuffixLength = sizeof(kHeaderedSuffix) - 1;
constexpr uint32_t kWholeImage = 0xFFFFFFFF;

// The fields every entry takes from the TIMH image.
void CopyCommonFields(const CImageDescription& timh, CImageDescription& entry)
{
    entry.SetImageSizeToCrc(timh.ImageSizeToCrc());
    entry.SetImageEnable(timh.ImageEnable());
    entry.SetPartitionNumber(timh.PartitionNumber());
    entry.SetImageEraseSize(timh.ImageEraseSize());
    entry.SetEraseSizeText(timh.EraseSizeText());
    entry.SetHashAlgorithmId(timh.HashAlgorithmId());
    // Each entry asks for its whole length to be hashed, whatever timh says; the image builder
    // puts the real size in place of this marker.
    entry.SetImageSizeToHash(kWholeImage);
}
}  // namespace

std::string FbfBinName(const std::string& sHeaderedName)
{
    // The length is tested first because the subtraction in the compare would wrap for a shorter
    // name. "FBF0_h.bin" gives "FBF0.bin".
    if (sHeaderedName.size() < kHeaderedSuffixLength ||
        sHeaderedName.compare(sHeaderedName.size() - kHeaderedSuffixLength, kHeaderedSuffixLength, kHeaderedSuffix) != 0)
        return std::string();
    return sHeaderedName.substr(0, sHeaderedName.size() - kHeaderedSuffixLength) + ".bin";
}

CImageDescription* FindTimhImage(CTimDescriptor& desc)
{
    for (CImageDescription* pImage : desc.ImagesList())
        if (pImage != nullptr && pImage->TimIncluded() == 1 && pImage->ImageId() == "TIMH")
            return pImage;
    return nullptr;
}

bool AppendFbfTimEntries(const CImageDescription& timh, const std::string& sTimPath,
                         const std::vector<std::string>& fbfPaths, std::list<CImageDescription*>& out)
{
    if (fbfPaths.size() > kMaxFbfEntries)
    {
        PrintError("Error: %zu FBF files cannot be listed in one TIM (at most %zu: FBF0 to FBF9)\n", fbfPaths.size(),
                   kMaxFbfEntries);
        return false;
    }
    // An empty path list also counts as single: entry 0 then names FBFD as its successor although
    // no FBF entry follows.
    const bool single = fbfPaths.size() < 2;

    CImageDescription* pTim = new CImageDescription();
    pTim->SetImageIdTag(timh.ImageIdTag());
    pTim->SetNextImageIdTag(single ? FBFD_ID : FBF0_ID);
    pTim->SetFlashEntryAddress(HEX_FFFFFFFF);
    pTim->SetImageFilePath(sTimPath);
    pTim->SetLoadAddress(timh.LoadAddress());
    pTim->SetImageFileType(timh.ImageFileType());
    pTim->SetTimIncluded(timh.TimIncluded());
    CopyCommonFields(timh, *pTim);
    out.push_back(pTim);

    for (size_t i = 0; i < fbfPaths.size(); ++i)
    {
        CImageDescription* pEntry = new CImageDescription();
        pEntry->SetImageId(single ? std::string("FBFD") : "FBF" + std::to_string(i));
        // With three files, FBF0 names FBF1, FBF1 names FBF2, and FBF2 ends the chain.
        if (single || i + 1 == fbfPaths.size())
            pEntry->SetNextImageIdTag(HEX_FFFFFFFF);
        else
            pEntry->SetNextImageId("FBF" + std::to_string(i + 1));
        pEntry->SetFlashEntryAddress(HEX_ZERO_UPPER_X);
        pEntry->SetImageFilePath(fbfPaths[i]);
        pEntry->SetLoadAddress(HEX_FFFFFFFF);
        pEntry->SetImageFileType("FBF");
        pEntry->SetTimIncluded(0);
        CopyCommonFields(timh, *pEntry);
        out.push_back(pEntry);
    }
    return true;
}
}  // namespace fbftim
