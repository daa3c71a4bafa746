// Image size and overlap checks of CTimLib.
#include <cstdio>
#include <limits>
#include <memory>

#include "ImageDescription.h"
#include "LittleEndianWords.h"
#include "NumberText.h"
#include "ProgramOutput.h"
#include "TimLib.h"

namespace
{

// Read as a little-endian word, so the file begins with the bytes 3A FF 26 ED.
constexpr uint32_t kSparseMagic = 0xED26FF3A;
constexpr uint32_t kSparseHeaderSizes = 0x00100020;  // file header 32, chunk header 16
constexpr size_t kSparseHeaderBytes = 32;
constexpr size_t kErrorBufferSize = 1024;

// Sums that would wrap past 64 bits stay at the top, so a huge size cannot hide an overlap.
uint64_t AddSaturated(uint64_t a, uint64_t b)
{
    // The test subtracts because max - a cannot wrap while a + b can. With a = max - 1 and b = 5,
    // 5 > 1 holds and the result is max.
    return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max() : a + b;
}

// Bytes an image takes from its flash entry address on.
bool Footprint(CImageDescription& image, uint64_t& ullFootprint)
{
    // A set erase size is the whole reserved area, so it replaces the content size and no sparse
    // file is opened. An erase size of 0x20000 with 0x1000 bytes of content gives 0x20000.
    if (image.ImageEraseSize() != 0)
    {
        ullFootprint = image.ImageEraseSize();
        return true;
    }
    uint64_t ullContent = image.ImageSize();
    // A sparse file is smaller than the data it unpacks to, so its raw size replaces ImageSize. On
    // failure the footprint is not written.
    if (image.ImageFileType() == "SPARSE" && !CTimLib::GetSparseFileRawSize(image.ImageFilePath(), ullContent))
    {
        PrintError("GetSparseFileRawSize failed.%s", image.ImageFilePath().c_str());
        return false;
    }
    ullFootprint = AddSaturated(ullContent, image.StimSize());
    return true;
}

// Returns the first address after the image. A YAFFS footprint of 0x20000 loses 0x20000 >> 5 =
// 0x1000, so from start 0 the end is 0x1F000.
uint64_t EndOf(CImageDescription& image, uint64_t ullStart, uint64_t ullFootprint)
{
    // A YAFFS image carries 1/32 of spare data that does not land in the main area.
    if (image.ImageFileType() == "YAFFS")
        return AddSaturated(ullStart, ullFootprint - (ullFootprint >> 5));
    return AddSaturated(ullStart, ullFootprint);
}

// The two image IDs are shown as lines show IDs (CTimLib::IdForLine).
void StoreError(std::string& sError, const char* pszFormat, const std::string& sA, const std::string& sB = "")
{
    char szBuffer[kErrorBufferSize] = {0};
    // Both IDs are passed even when the format has one %s, since printf ignores surplus arguments.
    // Text beyond 1023 characters is cut off.
    snprintf(szBuffer, sizeof(szBuffer), pszFormat, CTimLib::IdForLine(sA).c_str(), CTimLib::IdForLine(sB).c_str());
    sError = szBuffer;
}

}  // namespace

bool CTimLib::GetSparseFileRawSize(const std::string& sPath, uint64_t& ullRawSize)
{
    // The deleter closes the file on every return path and is not called for a null pointer.
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(sPath.c_str(), "rb"), fclose);
    if (!file)
    {
        PrintError("Open sparse file failed:%s", sPath.c_str());
        return false;
    }
    uint8_t header[kSparseHeaderBytes] = {0};
    const size_t got = fread(header, 1, sizeof(header), file.get());
    if (got < sizeof(header) || LittleEndian::GetWord(header) != kSparseMagic)
    {
        PrintError("Parse sparse file error:Sparse_BadMagic.SparseFile:%s\n", sPath.c_str());
        return false;
    }
    const uint32_t uiMajor = static_cast<uint32_t>(header[4]) | static_cast<uint32_t>(header[5]) << 8;
    // One word comparison at offset 8 checks both header sizes: 32 in the low half and 16 in the
    // high half.
    if (uiMajor != 1 || LittleEndian::GetWord(header + 8) != kSparseHeaderSizes)
    {
        PrintError("Parse sparse file error:Sparse_IncompatibleFormat.SparseFile:%s\n", sPath.c_str());
        return false;
    }
    // Block size times block count, widened before multiplying: 4096 * 1048576 is 4294967296,
    // which would become 0 in 32 bits. The output is written on success alone.
    ullRawSize = static_cast<uint64_t>(LittleEndian::GetWord(header + 12)) * LittleEndian::GetWord(header + 16);
    return true;
}

bool CTimLib::CheckImageSizesAndOverlap(const std::list<CImageDescription*>& images, uint32_t uiFlashSignature,
                                        std::string& sError)
{
    (void)uiFlashSignature;  // the check is the same for every boot flash

    // This pass comes first because Footprint later takes a nonzero erase size as the full extent
    // without comparing it with the content.
    for (CImageDescription* pImage : images)
    {
        if (pImage->ImageEraseSize() != 0 && pImage->ImageEraseSize() < pImage->ImageSize())
        {
            StoreError(sError, "Error: ImageFileSize is larger than ImageEraseSize,ImageID: %s\n", pImage->ImageId());
            return false;
        }
    }

    for (auto itA = images.begin(); itA != images.end(); ++itA)
    {
        // The inner walk runs from the back until it meets the outer element, so each pair is
        // tested once: for three images (1,3), (1,2), (2,3). Comparing element addresses, not the
        // stored pointers, marks the meeting point.
        for (auto itB = images.rbegin(); itB != images.rend() && &*itB != &*itA; ++itB)
        {
            CImageDescription& a = **itA;
            CImageDescription& b = **itB;
            uint64_t ullSizeA = 0;
            uint64_t ullSizeB = 0;
            // Sizes are fetched before the partitions are compared, so an unreadable sparse file
            // fails the check even when the pair lies in different partitions. In that case sError
            // is left unchanged and the reason is only printed.
            if (!Footprint(a, ullSizeA) || !Footprint(b, ullSizeB))
                return false;
            if (a.PartitionNumber() != b.PartitionNumber())
                continue;

            std::string sStartA = a.FlashEntryAddress40();
            std::string sStartB = b.FlashEntryAddress40();
            const uint64_t ullStartA = TextToNumber64(sStartA);
            const uint64_t ullStartB = TextToNumber64(sStartB);
            const uint64_t ullEndA = EndOf(a, ullStartA, ullSizeA);
            const uint64_t ullEndB = EndOf(b, ullStartB, ullSizeB);

            // The image with the lower start must end at or before the other's start. An image
            // from 0 to 0x20000 and one starting at 0x20000 merely touch, since 0x20000 > 0x20000
            // is false.
            const bool bOverlap = ullStartA <= ullStartB ? ullEndA > ullStartB : ullEndB > ullStartA;
            if (bOverlap)
            {
                StoreError(sError, "Error: Images %s and %s overlap in flash\n", a.ImageId(), b.ImageId());
                PrintError("%s", sError.c_str());
                return false;
            }
        }
    }
    return true;
}
