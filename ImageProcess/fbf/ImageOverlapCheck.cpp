/*
 * Runs the packed layout check for the combinations of vendor DDR group and eMMC type that the
 * configuration offers. The enabled images of the TIM and DTIM lists are first copied into a
 * working list; each round then overwrites paths and addresses in those copies and hands them to
 * CheckPackedImageLayout. With neither vendor groups nor an eMMC image list, no check is run.
 */
#include <memory>
#include <vector>

#include "AbSystemFilter.h"
#include "ImageDescription.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"

namespace
{
typedef std::vector<std::unique_ptr<CImageDescription>> CheckList;

// An entry matches by image ID and TIM number together, and just the first match is changed. A
// vendor image without a counterpart is skipped.
void SubstituteVendor(CheckList& check, const std::list<CImageDescription*>& vendorImages)
{
    for (const CImageDescription* pVendor : vendorImages) {
        for (auto& pImage : check) {
            if (pImage->ImageId() == pVendor->ImageId() && pImage->TimIncluded() == pVendor->TimIncluded()) {
                pImage->SetImageFilePath(pVendor->ImageFilePath());
                break;
            }
        }
    }
}

// Matches by image ID alone, and replaces the flash address along with the path.
void SubstituteEmmc(CheckList& check, const std::list<CImageDescription*>& emmcImages)
{
    for (const CImageDescription* pEmmc : emmcImages) {
        for (auto& pImage : check) {
            if (pImage->ImageId() == pEmmc->ImageId()) {
                pImage->SetImageFilePath(pEmmc->ImageFilePath());
                pImage->SetFlashEntryAddress40(pEmmc->FlashEntryAddress40());
                break;
            }
        }
    }
}
}  // namespace

bool CZUV_QEX::CheckImageOverlapwithMultipleDDRandEMMC()
{
    CheckList check;
    // Copies are needed because the substitutions would otherwise alter the descriptions held by
    // the TIM and DTIM lists.
    for (const CImageDescription* pImage : m_TimDescriptor.ImagesList())
        if (pImage->ImageEnable())
            check.emplace_back(new CImageDescription(*pImage));
    for (const CImageDescription* pImage : m_DtimList)
        if (pImage->ImageEnable() && !IsLeftOutByAbSystem(m_BlfHeaderInfo, *pImage))
            check.emplace_back(new CImageDescription(*pImage));

    auto runCheck = [&]() {
        // These pointers are borrowed; the entries of check keep ownership and are used again in
        // the next round.
        std::list<CImageDescription*> images;
        for (auto& pImage : check)
            images.push_back(pImage.get());
        CheckPackedImageLayout(images);
    };

    const std::list<EmmcTypeInfo*>& emmcSets = m_BlfParser.m_EmmcTypeList;
    if (m_bVendorDdrPresent) {
        for (const VendorTimGroup* pVendor : m_VendorTimGroups) {
            SubstituteVendor(check, *pVendor->pImages);
            if (!m_bHasEmmcImageList) {
                runCheck();
                continue;
            }
            // Two vendor groups and three eMMC types give six checks; without an eMMC image list
            // the two groups give two.
            for (const EmmcTypeInfo* pEmmc : emmcSets) {
                SubstituteEmmc(check, *pEmmc->pImageList);
                runCheck();
            }
        }
    } else if (m_bHasEmmcImageList) {
        for (const EmmcTypeInfo* pEmmc : emmcSets) {
            SubstituteEmmc(check, *pEmmc->pImageList);
            runCheck();
        }
    }
    return true;
}
