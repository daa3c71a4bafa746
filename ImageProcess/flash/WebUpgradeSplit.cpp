/*
 * Cuts a descriptor's enabled images into files no longer than the given split size and gives the
 * descriptor a new list describing them. The new descriptions gather in a local WebUpgradeImages,
 * and the descriptor's own list is replaced after the last piece is committed, so an early return
 * leaves that list as it was. Path, flash address, size and erase size are set anew for each
 * piece, while the rest comes from a copy of the source description.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <vector>

#include "FileHelpers.h"
#include "ImageDescription.h"
#include "ReplacementFile.h"
#include "ShellCommands.h"
#include "WebUpgradeSupport.h"
#include "ZUV_QEX.h"

namespace
{
constexpr size_t kCopyBuffer = 0x800000;

typedef std::unique_ptr<FILE, int (*)(FILE*)> FilePtr;
} // namespace

// Owns the descriptions in images, so an early return from the split frees those gathered so far.
WebUpgradeImages::~WebUpgradeImages()
{
    for (CImageDescription* pImage : images)
        delete pImage;
}

bool CZUV_QEX::SplitImagesForWebUpgrade(uint32_t uiSplitSize)
{
    if (uiSplitSize == 0) {
        PrintError("Error: split size 0 can't split the web upgrade images\n");
        return false;
    }
    std::vector<uint8_t> buffer(kCopyBuffer, 0);
    WebUpgradeImages pieces;
    CreateFolder(m_szTempFolder);
    uint32_t uiPosition = 0;
    for (CImageDescription* pImage : m_TimDescriptor.ImagesList()) {
        // Counted before the skip below, so it is the place in the full list. It leads the piece's
        // file name and keeps two images with the same file name apart, as in 2_1_a.bin and
        // 5_1_a.bin.
        ++uiPosition;
        if (pImage == nullptr || !pImage->ImageEnable())
            continue;
        const std::string strPath = pImage->ImageFilePath();
        FilePtr in(fopen(strPath.c_str(), "rb"), fclose);
        struct stat st = {};
        if (!in || fstat(fileno(in.get()), &st) != 0 || !S_ISREG(st.st_mode)) {
            PrintError("Error: Can't open  %s file!\n", strPath.c_str());
            return false;
        }
        if (static_cast<uint64_t>(st.st_size) > UINT32_MAX) {
            PrintError("Error: %s is larger than 4 GiB\n", strPath.c_str());
            return false;
        }
        uint32_t uiLeft = static_cast<uint32_t>(st.st_size);
        uint32_t uiEraseLeft = pImage->ImageEraseSize();
        // An image that fits, an empty one included, gets no piece file: its copied description
        // still names the original path.
        if (uiLeft <= uiSplitSize) {
            pieces.images.push_back(new CImageDescription(*pImage));
            continue;
        }
        std::string strName = strPath;
        FileNameOfPath(strName);
        std::string strAddress = pImage->FlashEntryAddress40();
        uint64_t ullAddress = TextToNumber64(strAddress);
        for (uint32_t k = 1; uiLeft > 0; ++k, ullAddress += uiSplitSize) {
            const std::string strPiece =
                m_szTempFolder + "/" + std::to_string(uiPosition) + "_" + std::to_string(k) + "_" + strName;
            CReplacementFile piece(strPiece);
            piece.ReportFailures(false);
            if (!piece.Create()) {
                const int nError = piece.ErrorNumber();
                PrintLog("Save %s Blf file Failed,error:  %s with errno: %d\n", strPiece.c_str(), strerror(nError),
                         nError);
                return false;
            }
            std::unique_ptr<CImageDescription> pPiece(new CImageDescription(*pImage));
            pPiece->SetImageFilePath(strPiece);
            pPiece->SetFlashEntryAddress(CTimLib::FormatHex40(ullAddress));
            const bool bLast = uiLeft <= uiSplitSize;
            const uint32_t uiThis = bLast ? uiLeft : uiSplitSize;
            // The last piece takes all the erase size that remains. With a split size of 4, a
            // 10-byte image with erase size 12 gives sizes 4, 4, 2 and erase sizes 4, 4, 4.
            const uint32_t uiErase = bLast ? uiEraseLeft : uiSplitSize;
            pPiece->SetImageSize(uiThis);
            pPiece->SetImageEraseSize(uiErase);
            pPiece->SetEraseSizeText(CTimLib::FormatHex32(uiErase));
            for (uint32_t uiCopied = 0; uiCopied < uiThis;) {
                const size_t n = std::min<size_t>(buffer.size(), uiThis - uiCopied);
                if (fread(buffer.data(), 1, n, in.get()) != n) {
                    PrintError("Read file failed.%s\n", strPath.c_str());
                    return false;
                }
                if (!piece.Write(buffer.data(), n)) {
                    const int nError = piece.ErrorNumber();
                    PrintLog("Save %s Blf file Failed,error:  %s with errno: %d\n", strPiece.c_str(),
                             strerror(nError), nError);
                    return false;
                }
                uiCopied += static_cast<uint32_t>(n);
            }
            if (!piece.Commit())
                return false;
            uiLeft -= uiThis;
            // Stops at 0, since the unsigned subtraction would wrap when the erase size is smaller
            // than the image.
            uiEraseLeft = uiEraseLeft > uiSplitSize ? uiEraseLeft - uiSplitSize : 0;
            pieces.images.push_back(pPiece.release());
        }
    }
    m_TimDescriptor.DiscardImages();
    m_TimDescriptor.ImagesList().swap(pieces.images);
    return true;
}
