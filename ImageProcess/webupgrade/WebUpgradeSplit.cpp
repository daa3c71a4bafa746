#include <algorithm>
#include <cstdio>
#include <memory>
#include <sys/stat.h>

#include "BlfParser.h"
#include "FolderCommands.h"
#include "ImageDescription.h"
#include "NumberText.h"
#include "ProgramOutput.h"
#include "WebUpgradeSupport.h"
#include "ZUV_QEX.h"

namespace
{
typedef std::unique_ptr<FILE, int (*)(FILE*)> FilePtr;
} // namespace

WebUpgradeImages::~WebUpgradeImages()
{
    for (CImageDescription* pImage : images)
        delete pImage;
}

std::string WebUpgradeSplitProblem(const CZUV_QEX& engine, uint32_t uiSplitSize)
{
    if (uiSplitSize == 0)
        return "Error: split size 0 can't split the web upgrade images\n";
    return engine.PieceSizeProblem("the web-upgrade split size", uiSplitSize, false, true);
}

bool CZUV_QEX::SplitImagesForWebUpgrade(uint32_t uiSplitSize, size_t nMaxRecords)
{
    const std::string strProblem = WebUpgradeSplitProblem(*this, uiSplitSize);
    if (!strProblem.empty()) {
        PrintError("%s", strProblem.c_str());
        return false;
    }
    // The records the pieces make are known from the sizes: too many are refused before the first cut.
    // An image that cannot be read counts one and fails below, with its own line.
    uint64_t ullRecords = 0;
    for (const CImageDescription* pImage : m_TimDescriptor.ImagesList()) {
        if (pImage == nullptr || !pImage->ImageEnable())
            continue;
        struct stat st = {};
        const bool bSized = stat(pImage->ImageFilePath().c_str(), &st) == 0 && S_ISREG(st.st_mode);
        const uint64_t ullSize = bSized ? static_cast<uint64_t>(st.st_size) : 0;
        ullRecords += ullSize <= uiSplitSize ? 1 : (ullSize + uiSplitSize - 1) / uiSplitSize;
    }
    if (ullRecords > nMaxRecords) {
        PrintError("%s", kWebUpgradeTooManyRecords);
        return false;
    }
    WebUpgradeImages pieces;
    RequireFolder(Folders().strTemp);
    for (CImageDescription* pImage : m_TimDescriptor.ImagesList()) {
        if (pImage == nullptr || !pImage->ImageEnable())
            continue;
        const std::string strPath = pImage->ImageFilePath();
        FilePtr in(fopen(strPath.c_str(), "rb"), fclose);
        struct stat st = {};
        if (!in || fstat(fileno(in.get()), &st) != 0 || !S_ISREG(st.st_mode)) {
            PrintError("Error: Can't open  %s file!\n", strPath.c_str());
            PrintFileCause(strPath, ReadError(strPath));
            return false;
        }
        if (static_cast<uint64_t>(st.st_size) > UINT32_MAX) {
            PrintError("Error: %s is larger than 4 GiB\n", strPath.c_str());
            return false;
        }
        uint32_t uiLeft = static_cast<uint32_t>(st.st_size);
        uint32_t uiEraseLeft = pImage->ImageEraseSize();
        // A cut patch: each piece stands for its share of the image the patch rebuilds, the first first.
        uint32_t uiRebuiltLeft = pImage->RebuiltSize();
        uint64_t uiOffset = 0;
        if (uiLeft <= uiSplitSize) {
            pieces.images.push_back(new CImageDescription(*pImage));
            continue;
        }
        // Each piece is its range of the image, read in place by the writer: no piece is copied out.
        std::string strAddress = pImage->FlashEntryAddress40();
        uint64_t ullAddress = TextToNumber64(strAddress);
        for (; uiLeft > 0; ullAddress += uiSplitSize) {
            std::unique_ptr<CImageDescription> pPiece(new CImageDescription(*pImage));
            // The writer places a piece by its unit text on eMMC, and by its 32-bit text elsewhere.
            const std::string strPlace = CTimLib::FormatHex40(ullAddress);
            pPiece->SetFlashEntryAddress(CBlfParser::PieceEntryAddress(m_BlfHeaderInfo.BlfVersion, strPlace));
            pPiece->SetFlashEntryBlock(CBlfParser::AddressToBlockString(strPlace));
            const bool bLast = uiLeft <= uiSplitSize;
            const uint32_t uiThis = bLast ? uiLeft : uiSplitSize;
            const uint32_t uiErase = bLast ? uiEraseLeft : uiSplitSize;
            pPiece->SetFileRange(uiOffset, uiThis);
            pPiece->SetImageEraseSize(uiErase);
            pPiece->SetEraseSizeText(CTimLib::FormatHex32(uiErase));
            if (uiRebuiltLeft != 0xFFFFFFFF) {
                const uint32_t uiShare = bLast ? uiRebuiltLeft : std::min(uiRebuiltLeft, uiSplitSize);
                pPiece->SetRebuiltSize(uiShare);
                uiRebuiltLeft -= uiShare;
            }
            uiOffset += uiThis;
            uiLeft -= uiThis;
            uiEraseLeft = uiEraseLeft > uiSplitSize ? uiEraseLeft - uiSplitSize : 0;
            pieces.images.push_back(pPiece.release());
        }
    }
    m_TimDescriptor.DiscardImages();
    m_TimDescriptor.ImagesList().swap(pieces.images);
    return true;
}
