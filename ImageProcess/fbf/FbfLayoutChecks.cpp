// Checks the FBF roads make before any FBF file is written: every enabled image is there, its erase
// size could be read, the flash geometry is one the writer can use, and the images as packed fit
// their room without overlapping.
#include <cstdio>
#include <list>
#include <memory>
#include <string>

#include "BlfParser.h"
#include "FileSize.h"
#include "ImageDescription.h"
#include "ImageListKeys.h"
#include "SparseFormat.h"
#include "TimLib.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"

namespace
{
// Powers of two the flash block may have: one 512-byte eMMC unit up to far above any NAND block.
constexpr uint32_t kMinFlashBlock = 0x200;
constexpr uint32_t kMaxFlashBlock = 0x4000000;
// The FBF block of Format_Version 10 must hold its headers and fit the 16-bit Size_of_Block.
constexpr uint32_t kMinFbfSector = 512;
constexpr uint32_t kMaxFbfSector = 0x8000;
constexpr uint32_t kNoValue = 0xFFFFFFFF;

bool IsPowerOfTwo(uint32_t uiValue) { return uiValue != 0 && (uiValue & (uiValue - 1)) == 0; }

void RefuseEraseSizeText(const CImageDescription& image)
{
    const std::string& strText = image.EraseSizeText();
    if (strText.find_first_not_of(" \t") == std::string::npos || ImageListKeys::IsHexEraseSizeText(strText))
        return;
    throw CZUVQEXexception::Format("The image %s %s has Erase_Size \"%s\", which is not a hexadecimal number "
                                   "written with 0x: no FBF is packed by an erase size that could not be read.",
                                   CTimLib::IdForLine(image.ImageId()).c_str(), image.ImageFilePath().c_str(), strText.c_str());
}

// The bytes an image takes in flash as it is packed: its file, or the range a sparse file expands to.
uint32_t PackedSize(const CImageDescription& image)
{
    const std::string strPath = image.ImageFilePath();
    uint64_t ullSize = GetFileSizeOrZero(strPath);
    if (image.ImageFileType().find("SPARSE") != std::string::npos) {
        std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(strPath.c_str(), "rb"), fclose);
        uint8_t raw[kSparseFileHeaderBytes];
        if (file && fread(raw, 1, sizeof(raw), file.get()) == sizeof(raw)) {
            SparseHeader header;
            ReadSparseHeader(raw, header);
            if (header.Magic == kSparseFileMagic)
                ullSize = static_cast<uint64_t>(header.BlockSize) * header.TotalBlocks;
        }
    }
    return ullSize > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(ullSize);
}
}  // namespace

void CZUV_QEX::RefuseMissingEnabledImages() const
{
    if (m_MissingEnabledImages.empty())
        return;
    const std::pair<std::string, std::string>& missing = m_MissingEnabledImages.front();
    throw CZUVQEXexception::Format("The image %s %s is enabled in the BLF but its file is missing: no FBF is made "
                                   "without it.",
                                   missing.first.c_str(), missing.second.c_str());
}

void CZUV_QEX::RefuseUnreadableEraseSizes()
{
    for (const CImageDescription* p : m_TimDescriptor.ImagesList())
        if (p->ImageEnable())
            RefuseEraseSizeText(*p);
    for (const EmmcTypeInfo* pSet : m_BlfParser.m_EmmcTypeList)
        for (const CImageDescription* p : *pSet->pImageList)
            RefuseEraseSizeText(*p);
    for (const NandSignInfo* pSign : m_BlfParser.m_NandSignList)
        for (const NandIdInfo* pId : pSign->NandIdList)
            for (const CImageDescription* p : pId->ImageList)
                RefuseEraseSizeText(*p);
}

void CZUV_QEX::RefuseUnusableFlashGeometry() const
{
    const uint32_t uiBlock = m_BlfHeaderInfo.FlashBlockSize;
    if (!IsPowerOfTwo(uiBlock) || uiBlock < kMinFlashBlock || uiBlock > kMaxFlashBlock)
        throw CZUVQEXexception::Format("Flash_Block_Size 0x%X in %s cannot be used by the FBF writer: it must be a "
                                       "power of two from 0x%X to 0x%X.",
                                       uiBlock, m_szBlfFile.c_str(), kMinFlashBlock, kMaxFlashBlock);
    // Only Format_Version 10 takes its FBF block from FBF_Sector_Size; version 11 blocks are 4096 bytes.
    const uint32_t uiSector = m_BlfHeaderInfo.FbfSectorSize;
    if (m_nPlatformId == PLATFORM_QZ72X && uiSector != kNoValue &&
        (!IsPowerOfTwo(uiSector) || uiSector < kMinFbfSector || uiSector > kMaxFbfSector))
        throw CZUVQEXexception::Format("FBF_Sector_Size %u in %s cannot be used by the FBF writer: it must be a "
                                       "power of two from %u to %u.",
                                       uiSector, m_szBlfFile.c_str(), kMinFbfSector, kMaxFbfSector);
}

void CZUV_QEX::CheckPackedImageLayout(const std::list<CImageDescription*>& images) const
{
    std::list<std::unique_ptr<CImageDescription>> copies;
    std::list<CImageDescription*> check;
    for (const CImageDescription* p : images) {
        if (!p->ImageEnable())
            continue;
        copies.emplace_back(new CImageDescription(*p));
        copies.back()->SetImageSize(PackedSize(*p));
        check.push_back(copies.back().get());
    }
    std::string strError;
    if (!CTimLib::CheckImageSizesAndOverlap(check, m_TimDescriptor.TimHeader()->BootFlashSignature, strError))
        throw CZUVQEXexception(strError);
}
