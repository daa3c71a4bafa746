#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>
#include <vector>

#include "BlfParser.h"
#include "FBF_Format.h"
#include "FileSize.h"
#include "NumberText.h"
#include "PathText.h"
#include "ProgramOutput.h"
#include "FragmentDelta.h"
#include "ImageDescription.h"
#include "WebUpgradeSupport.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"
#include "TimLib.h"

namespace
{
constexpr uint32_t kMaxFragmentImages = 16;
constexpr uint32_t kMaxFragments = 1023;
// Records that block 0 of 4096 bytes holds: 76 + 244 + 52 n bytes of headers.
constexpr size_t kMaxFragmentRecords = 72;
constexpr uint64_t kMaxAddress = 0xFFFFFFFFull;
// The BLF's "no load address": kept as it is by every fragment, not an address to step.
constexpr uint64_t kNoLoadAddress = 0xFFFFFFFFull;
const char kBsdiffFailed[] = "bsdiffpatch fail for Differential Upgrading.\n";

std::string Hex(uint64_t ullValue)
{
    char sz[32];
    snprintf(sz, sizeof sz, "0x%llx", static_cast<unsigned long long>(ullValue));
    return sz;
}

uint64_t Number(std::string strText) { return TextToNumber64(strText); }

uint64_t FragmentCount(uint64_t ullSize, uint32_t uiFragment) { return (ullSize + uiFragment - 1) / uiFragment; }

// Refuses, before any patch, a fragment size below 1 (as the fragment delta would: its line, then the
// failure of the patch) or not a multiple of the unit the pieces are placed in, what the working tables
// cannot hold, addresses past 32 bits and images whose fragments would overlap in flash. Returns the
// records the package takes at least: one per new fragment of a changed image, and for a whole image
// the pieces uiSplit (0: none, or the sizes not final) cuts it into (a split only adds to them).
uint64_t CheckFragmentLimits(const CZUV_QEX& engine, std::list<CImageDescription*>& images,
                             const std::string& strBefore, const std::string& strAfter, uint32_t uiFragment,
                             uint32_t uiSplit, eBLFVersion eVersion)
{
    if (uiFragment == 0 || uiFragment > INT_MAX) {
        PrintError("get fragSzie %d\n", static_cast<int>(uiFragment));
        throw CZUVQEXexception(kBsdiffFailed);
    }
    const std::string strProblem = engine.PieceSizeProblem("the fragment size", uiFragment, false, false);
    if (!strProblem.empty()) {
        PrintError("%s", strProblem.c_str());
        throw CZUVQEXexception(kBsdiffFailed);
    }
    CheckWebUpgradeAddresses(engine, images);
    uint32_t uiEnabled = 0;
    uint64_t ullRecords = 0;
    const auto pathOf = [&](const CImageDescription& image) {
        std::string strName = image.ImageFilePath();
        FileNameOfPath(strName);
        return strAfter + "/" + strName;
    };
    // A whole image stands for its size, a changed one for its new fragments: each record is applied
    // over the fragment's whole range.
    const auto rangeOf = [&](const CImageDescription& image) -> uint64_t {
        const uint64_t ullNew = GetFileSizeByStat(pathOf(image));
        return strBefore == strAfter ? ullNew : FragmentCount(ullNew, uiFragment) * uiFragment;
    };
    for (CImageDescription* pImage : images) {
        if (!pImage->ImageEnable())
            continue;
        if (++uiEnabled > kMaxFragmentImages)
            throw CZUVQEXexception::Format("%s: more than %u enabled images for Differential Upgrading.\n",
                                           CTimLib::IdForLine(pImage->ImageId()).c_str(), kMaxFragmentImages);
        std::string strName = pImage->ImageFilePath();
        FileNameOfPath(strName);
        if (strBefore == strAfter) {
            const uint64_t ullSize = GetFileSizeByStat(strAfter + "/" + strName);
            ullRecords += uiSplit == 0 || ullSize <= uiSplit ? 1 : (ullSize + uiSplit - 1) / uiSplit;
            continue;
        }
        const uint64_t ullNew = FragmentCount(GetFileSizeByStat(strAfter + "/" + strName), uiFragment);
        const uint64_t ullOld = FragmentCount(GetFileSizeByStat(strBefore + "/" + strName), uiFragment);
        if (ullNew > kMaxFragments)
            throw CZUVQEXexception::Format("%s: %llu fragments are more than %u for Differential Upgrading.\n",
                                           CTimLib::IdForLine(pImage->ImageId()).c_str(), static_cast<unsigned long long>(ullNew),
                                           kMaxFragments);
        ullRecords += ullNew;
        const uint64_t ullSteps = std::max<uint64_t>(std::max(ullNew, ullOld), 1) - 1;
        const uint64_t ullFlash = WebUpgradeByteAddress(*pImage, eVersion), ullLoad = Number(pImage->LoadAddress());
        if (ullFlash + ullSteps * uiFragment > kMaxAddress ||
            (ullLoad != kNoLoadAddress && ullLoad + ullSteps * uiFragment > kMaxAddress))
            throw CZUVQEXexception::Format("%s: fragment addresses pass 0xFFFFFFFF for Differential Upgrading.\n",
                                           CTimLib::IdForLine(pImage->ImageId()).c_str());
    }
    if (ullRecords <= kMaxFragmentRecords)
        CheckWebUpgradeRanges(engine, images, rangeOf, pathOf);
    return ullRecords;
}

} // namespace

bool CZUV_QEX::DoFBFMakefileforWebUpgrade(const char* pszBlfPath, const char* pszSplitSize, const char* pszBefore,
                                           const char* pszAfter, uint32_t uiFragmentSize, int /*iReserved*/,
                                           bool bWindow)
{
    CPatchStaging staging;
    // Its pieces' names are known only as they are made: held as files of the patch folder.
    if (!BeginWebUpgrade(pszBlfPath, pszBefore, pszAfter, false))
        return false;
    if (pszBefore == nullptr || pszAfter == nullptr)
        throw CZUVQEXexception("Fragment upgrading needs a before and an after folder.\n");
    const std::string strBefore = pszBefore, strAfter = pszAfter;
    // The device rebuilds the new folder's TIM and images from what it runs and boots them: the old
    // folder is its present state, not what this package makes of it, so only the new one is held.
    RequireBootTimOfBlf(std::string(), std::string(), strAfter, true);
    std::list<CImageDescription*>& images = m_TimDescriptor.ImagesList();
    const eBLFVersion eVersion = m_BlfHeaderInfo.BlfVersion;
    uint32_t uiSplit = 0;
    if (!WebUpgradeSplitSize(pszSplitSize, uiSplit))
        return false;
    // Block 0 cannot hold the records: said before hours of deltas rather than after them.
    if (CheckFragmentLimits(*this, images, strBefore, strAfter, uiFragmentSize,
                            CompressesForWebUpgrade() ? 0 : uiSplit, eVersion) > kMaxFragmentRecords) {
        PrintError("%s", kWebUpgradeTooManyRecords);
        return false;
    }

    std::vector<uint32_t> checksums(kMaxFragmentImages, 0), sizes(kMaxFragmentImages, 0);
    std::vector<uint32_t> sources(kMaxFragments + 1);
    WebUpgradeImages records;
    uint32_t k = 0;
    for (CImageDescription* pImage : images) {
        if (!pImage->ImageEnable())
            continue;
        const WebUpgradePaths paths(*pImage, strBefore, strAfter);
        const std::string &strOld = paths.strOld, &strNew = paths.strNew, &strPatch = paths.strPatch;
        if (strOld == strNew) {
            std::unique_ptr<CImageDescription> pWhole(new CImageDescription(*pImage));
            uint32_t uiSize = 0;
            if (!GetFileSize(strOld, uiSize))
                throw CZUVQEXexception::Format("%s GetFileSize fail for Differential Upgrading.\n", strOld.c_str());
            pWhole->SetImageFilePath(strOld);
            pWhole->SetImageSize(uiSize);
            pWhole->SetImageEraseSize(uiSize);
            pWhole->SetEraseSizeText(Hex(uiSize));
            pWhole->SetPartnerFlashEntryAddress("0x0");
            records.images.push_back(pWhole.release());
            ++k;
            continue;
        }
        std::fill(sources.begin(), sources.end(), 0);
        const int n = MakeFragmentDelta(strOld.c_str(), strNew.c_str(), strPatch.c_str(),
                                        static_cast<int>(uiFragmentSize), sources.data(), kMaxFragments,
                                        &checksums[k], &sizes[k], bWindow);
        if (n <= 0)
            throw CZUVQEXexception(kBsdiffFailed);
        const uint64_t ullFlash = WebUpgradeByteAddress(*pImage, eVersion), ullLoad = Number(pImage->LoadAddress());
        for (int i = 1; i <= n; ++i) {
            std::unique_ptr<CImageDescription> pRecord(new CImageDescription(*pImage));
            const uint32_t ei = sources[i];
            const std::string strPiece = strPatch + "_" + std::to_string(i) + "_" + std::to_string(ei);
            uint32_t uiSize = 0;
            if (!GetFileSize(strPiece, uiSize))
                throw CZUVQEXexception(kBsdiffFailed);
            CPatchStaging::Keep(strPiece);
            pRecord->SetImageFilePath(strPiece);
            pRecord->SetImageSize(uiSize);
            pRecord->SetImageEraseSize(uiFragmentSize);
            pRecord->SetEraseSizeText(Hex(uiFragmentSize));
            if (i > 1) {
                const std::string strAddress = Hex(ullFlash + static_cast<uint64_t>(i - 1) * uiFragmentSize);
                pRecord->SetFlashEntryAddress(CBlfParser::PieceEntryAddress(eVersion, strAddress));
                pRecord->SetFlashEntryAddress40(strAddress);
                pRecord->SetFlashEntryBlock(CBlfParser::AddressToBlockString(strAddress));
                if (ullLoad != kNoLoadAddress)
                    pRecord->SetLoadAddress(Hex(ullLoad + static_cast<uint64_t>(i - 1) * uiFragmentSize));
            }
            pRecord->SetPartnerFlashEntryAddress(
                ei != 0 ? Hex(ullFlash + static_cast<uint64_t>(ei - 1) * uiFragmentSize) : std::string("0x0"));
            if (i < n) {
                pRecord->SetNextImageId(pImage->ImageId());
                pRecord->SetNextImageIdTag(pImage->ImageIdTag());
            }
            records.images.push_back(pRecord.release());
        }
        ++k;
    }
    if (!records.images.empty()) {
        m_TimDescriptor.DiscardImages();
        images.swap(records.images);
    }

    if (!CompressAndSplitForWebUpgrade(uiSplit, true, kMaxFragmentRecords))
        return false;
    return staging.CommitWith(PackWebUpgradeFbf(kMaxFragmentRecords, FBF_BLOCK_SIZE_V11, checksums.data(), sizes.data()),
                              Folders().strRoot + "/fbf.bin", images);
}
