/*
 * Cuts images that exceed the FBF part size into part files in the split folder and puts
 * descriptions of the parts into the image list in place of the original. SplitImageForFBF derives
 * the part size, and SplitOversizedImages picks the images and sends them to SplitSparseImage or
 * SplitSingleImage, which append their parts to the list being walked. A part's description joins
 * the list after its file is committed. Both splitters draw from the counter m_nSplitImageNumber,
 * so parts of images with equal file names get different paths.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "BlfParser.h"
#include "FileIdentity.h"
#include "FileSize.h"
#include "FolderCommands.h"
#include "NumberText.h"
#include "PathText.h"
#include "ProgramOutput.h"
#include "ImageDescription.h"
#include "ReplacementFile.h"
#include "SparseFormat.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"
#include "TimLib.h"

namespace
{
// Size of the copy buffer, 8 MiB, which bounds memory use however large the image is.
constexpr size_t kPieceBytes = 0x800000;
// Taken off Max_FBF_Split_Size to get the part size. The text below spells out the same 4096 and
// must change with it.
constexpr uint32_t kFbfHeaderReserve = 4096;
const char kPartSizeName[] = "the FBF part size (Max_FBF_Split_Size less its margin and 4096 header bytes)";

// Closes the input on every way out of a splitter, including the exceptions.
typedef std::unique_ptr<FILE, int (*)(FILE*)> FilePtr;

// Copies ullCount bytes from in to the part in pieces; false after a line naming the image (a read that
// comes short) or the part and the cause (a failed write).
bool CopyBytes(FILE* pIn, CReplacementFile& part, uint64_t ullCount, std::vector<uint8_t>& buffer,
               const std::string& strImage)
{
    while (ullCount > 0) {
        // A count of 20 MiB goes through the 8 MiB buffer as 8, 8 and 4 MiB. A count of 0 skips
        // the loop and succeeds, which SplitSparseImage relies on for chunks without data.
        const size_t n = ullCount < buffer.size() ? static_cast<size_t>(ullCount) : buffer.size();
        if (fread(buffer.data(), 1, n, pIn) != n) {
            PrintError("Read file failed.%s\n", strImage.c_str());
            return false;
        }
        if (!part.Write(buffer.data(), n)) {
            // Saved at once, since later calls may overwrite errno before the message is
            // formatted.
            const int nError = errno;
            PrintError("Writing %s, a part of %s, failed: %s\n", part.Target().c_str(), strImage.c_str(),
                       strerror(nError));
            return false;
        }
        ullCount -= n;
    }
    return true;
}

// Commit of a part; false after a line naming it and the cause.
bool CommitPart(CReplacementFile& part)
{
    if (part.Commit())
        return true;
    PrintError("Writing %s failed: %s\n", part.Target().c_str(), strerror(part.ErrorNumber()));
    return false;
}

// A part file in the split folder, complete or absent; prints the failure in the caller's form.
std::unique_ptr<CReplacementFile> CreatePart(const std::string& strPath, const char* pszFailure)
{
    std::unique_ptr<CReplacementFile> part(new CReplacementFile(strPath));
    part->ReportFailures(false);
    if (!part->Create()) {
        const int nError = part->ErrorNumber();
        // The caller's format must take the path, the cause text and the error number, in that
        // order.
        PrintLog(pszFailure, strPath.c_str(), strerror(nError), nError);
        return nullptr;
    }
    return part;
}
}  // namespace

// The address texts of a part at flash address ullAddress.
static void SetPartAddress(CImageDescription& part, uint64_t ullAddress, bool bSparse, eBLFVersion eVersion,
                           uint32_t uiFlashType)
{
    // From this version on, block and entry address share one text. For a sparse part it is the
    // address in 512-byte units, so 0x100000 becomes 0x800; other parts get theirs from
    // AddressToBlockString, which reads the 40-bit text set just before.
    if (eVersion >= BLF_VERSION_V2_1_0) {
        part.SetFlashEntryAddress40(CTimLib::FormatHex40(ullAddress));
        const std::string strBlock = bSparse ? CTimLib::FormatHex32(static_cast<uint32_t>(ullAddress >> 9))
                                             : CBlfParser::AddressToBlockString(part.FlashEntryAddress40());
        part.SetFlashEntryBlock(strBlock);
        part.SetFlashEntryAddress(strBlock);
    } else if (uiFlashType == static_cast<uint32_t>(FLASH_TYPE_EMMC)) {
        // Here the entry address repeats the 40-bit text and the block text is derived from it, so
        // the 40-bit text has to be set first.
        part.SetFlashEntryAddress40(CTimLib::FormatHex40(ullAddress));
        part.SetFlashEntryAddress(part.FlashEntryAddress40());
        part.SetFlashEntryBlock(CBlfParser::AddressToBlockString(part.FlashEntryAddress40()));
    } else {
        part.SetFlashEntryAddress40(CTimLib::FormatHex32(static_cast<uint32_t>(ullAddress)));
        part.SetFlashEntryAddress(part.FlashEntryAddress40());
    }
}

// The unit is 512 for versions other than V2_0_0, and on V2_0_0 for eMMC unless the FBF is legacy.
// What remains is V2_0_0 on other flash or with a legacy FBF: there a padded piece on a non-legacy
// FBF needs multiples of 4, and the rest may have any length.
uint32_t CZUV_QEX::PieceSizeUnit(bool bLegacyFbf, bool bPadded) const
{
    if (m_BlfHeaderInfo.BlfVersion != BLF_VERSION_V2_0_0 ||
        (!bLegacyFbf && m_nFlashType == static_cast<uint32_t>(FLASH_TYPE_EMMC)))
        return 512;
    return bPadded && !bLegacyFbf ? 4 : 1;
}

// An empty result means the size is usable. With a unit of 512, 0x1000 passes and 0x1001 returns
// the error text. Zero is tested separately because it would pass the remainder test.
std::string CZUV_QEX::PieceSizeProblem(const char* pszWhat, uint64_t ullSize, bool bLegacyFbf, bool bPadded) const
{
    const uint32_t uiUnit = PieceSizeUnit(bLegacyFbf, bPadded);
    if (ullSize != 0 && ullSize % uiUnit == 0)
        return std::string();
    char sz[400];
    snprintf(sz, sizeof sz,
             "Error: %s 0x%llX is not a positive multiple of 0x%X bytes, the unit in which the FBF writer places "
             "and pads the pieces on this flash: no image is cut by it.\n",
             pszWhat, static_cast<unsigned long long>(ullSize), uiUnit);
    return sz;
}

// Cuts a plain image into consecutive pieces of uiPartSize bytes, the last one taking the rest,
// and moves the flash address on by the bytes already placed. A disabled or empty image succeeds
// without parts. On failure, parts finished earlier stay in the list.
bool CZUV_QEX::SplitSingleImage(uint32_t uiPartSize, std::list<CImageDescription*>& images, CImageDescription& image)
{
    const std::string strPath = image.ImageFilePath();
    if (uiPartSize == 0) {
        PrintError("Error: part size %u can't split %s\n", uiPartSize, strPath.c_str());
        return false;
    }
    const std::string strProblem =
        PieceSizeProblem(kPartSizeName, uiPartSize, m_nPlatformId == PLATFORM_QZ72X, true);
    if (!strProblem.empty()) {
        PrintError("%s", strProblem.c_str());
        return false;
    }
    RequireFolder(Folders().strTempSplit);
    uint64_t ullLeft = GetFileSizeByStat(strPath);
    if (!image.ImageEnable())
        return true;
    FilePtr in(fopen(strPath.c_str(), "rb"), fclose);
    if (!in) {
        PrintError("Error: Can't open  %s file!\n", strPath.c_str());
        PrintFileCause(strPath, ReadError(strPath));
        return false;
    }
    // The erase size must cover the file, because ullErase is reduced by each part's length below
    // and would otherwise wrap. An erase size of 0 means none was given, and the file size stands
    // in.
    if (image.ImageEraseSize() != 0 && image.ImageEraseSize() < ullLeft) {
        PrintError("Error: ImageFileSize is larger than ImageEraseSize,ImageID: %s\n", CTimLib::IdForLine(image.ImageId()).c_str());
        return false;
    }
    uint64_t ullErase = image.ImageEraseSize() != 0 ? image.ImageEraseSize() : ullLeft;
    std::string strAddress = image.FlashEntryAddress40();
    uint64_t ullAddress = TextToNumber64(strAddress);
    if (ullLeft == 0)
        return true;

    std::vector<uint8_t> buffer(kPieceBytes);
    std::string strName = strPath;
    FileNameOfPath(strName);
    const uint32_t uiNumber = ++m_nSplitImageNumber;
    for (int k = 1; ullLeft > 0; ++k) {
        // Parts of a plain image count from 1: image number 3 with the file name system.img gives
        // 3_1_system.img, then 3_2_system.img. Sparse parts count from 0.
        const std::string strPart = Folders().strTempSplit + "/" + std::to_string(uiNumber) + "_" + std::to_string(k) +
                                    "_" + strName;
        std::unique_ptr<CReplacementFile> part =
            CreatePart(strPart, "Save %s Blf file Failed,error:  %s with errno: %d\n");
        if (!part)
            return false;
        // Starting from a copy of the image carries over its ID, type and other settings; only
        // path, addresses and sizes are replaced below.
        std::unique_ptr<CImageDescription> pPart(new CImageDescription(image));
        pPart->SetImageFilePath(strPart);
        SetPartAddress(*pPart, ullAddress, false, m_BlfHeaderInfo.BlfVersion, m_nFlashType);
        const uint64_t ullThis = uiPartSize < ullLeft ? uiPartSize : ullLeft;
        // Every part but the last erases just its own bytes, and the last takes the remaining
        // reservation. For a part size of 0x1000000, a file of 0x1800000 and an erase size of
        // 0x2000000, the first part has size and erase size 0x1000000, the second has size
        // 0x800000 and erase size 0x1000000.
        const uint32_t uiErase = static_cast<uint32_t>(uiPartSize < ullLeft ? uiPartSize : ullErase);
        pPart->SetImageEraseSize(uiErase);
        pPart->SetEraseSizeText(CTimLib::FormatHex32(uiErase));
        if (!CopyBytes(in.get(), *part, ullThis, buffer, strPath))
            return false;
        pPart->SetImageSize(static_cast<uint32_t>(ullThis));
        if (!CommitPart(*part))
            return false;
        ullLeft -= ullThis;
        ullErase -= ullThis;
        ullAddress += ullThis;
        // The list takes ownership here, after the commit, so an early return above frees the
        // description and leaves no entry for an unfinished file.
        images.push_back(pPart.release());
    }
    return true;
}

// Splits a sparse image between chunks, so that each part is a sparse file with its own header. A
// chunk is never divided; one that does not fit even an empty part raises an exception. Raw and
// don't-care chunks are accepted, other types fail.
bool CZUV_QEX::SplitSparseImage(uint32_t uiPartSize, std::list<CImageDescription*>& images, CImageDescription& image)
{
    PrintLog("SplitSparseImage......\n");
    const std::string strPath = image.ImageFilePath();
    // A smaller part could not hold the file header and even one chunk header.
    if (uiPartSize < kSparseFileHeaderBytes + kSparseChunkHeaderBytes) {
        PrintError("Error: part size %u can't split %s\n", uiPartSize, strPath.c_str());
        return false;
    }
    RequireFolder(Folders().strTempSplit);
    std::string strAddress = image.FlashEntryAddress40();
    uint64_t ullAddress = TextToNumber64(strAddress);

    FilePtr in(fopen(strPath.c_str(), "rb"), fclose);
    if (!in) {
        PrintError("Error: Can't open  %s file!\n", strPath.c_str());
        PrintFileCause(strPath, ReadError(strPath));
        return false;
    }
    const uint64_t ullFileSize = GetFileSizeByStat(strPath);
    uint8_t raw[kSparseFileHeaderBytes];
    if (fread(raw, 1, sizeof(raw), in.get()) != sizeof(raw)) {
        PrintError("Read file failed.%s\n", strPath.c_str());
        return false;
    }
    SparseHeader header;
    ReadSparseHeader(raw, header);
    // A block size of 0 must stop here, because closePart divides by it.
    if (header.Magic != kSparseFileMagic || header.BlockSize == 0) {
        PrintError("Sparse file format error.%s\n", strPath.c_str());
        return false;
    }
    // The expanded size the header promises; the chunks together may not exceed it.
    const uint64_t ullLimit = static_cast<uint64_t>(header.BlockSize) * header.TotalBlocks;
    // Without chunks the loop would open no part, and the closePart call after it would work on
    // null pointers.
    if (header.TotalChunks == 0)
        return true;

    std::vector<uint8_t> buffer(kPieceBytes);
    std::string strName = strPath;
    FileNameOfPath(strName);
    const uint32_t uiNumber = ++m_nSplitImageNumber;
    std::unique_ptr<CReplacementFile> part;
    std::unique_ptr<CImageDescription> pPart;
    uint64_t ullUsed = 0;
    uint64_t ullExpanded = 0;   // of the current part
    uint64_t ullTotal = 0;      // of the image, against the header's limit
    uint32_t uiChunks = 0;
    int nPart = 0;
    uint64_t ullInput = kSparseFileHeaderBytes;

    // Each part takes the flash range it expands to, so the parts tile the image's range; the last
    // one also keeps what the image's erase size reserves beyond its data.
    uint64_t ullPlaced = 0;
    // Finishes the open part: sets its erase size, writes the real header over the placeholder,
    // commits the file and hands the description to the list. Resetting part makes the loop open a
    // new one. Write failures return false, while an erase size beyond 32 bits throws.
    auto closePart = [&](bool bLast) -> bool {
        // With an image erase size of 0x5000000 and parts that expand to 0x2000000 and 0x1000000,
        // the first erases 0x2000000 and the last 0x3000000, which together give the whole
        // reservation.
        uint64_t ullErase = ullExpanded;
        if (bLast && image.ImageEraseSize() > ullPlaced + ullExpanded)
            ullErase = image.ImageEraseSize() - ullPlaced;
        if (ullErase > 0xFFFFFFFFull)
            throw CZUVQEXexception::Format("Error: a part of the sparse image %s expands to more than 4 GiB",
                                           strPath.c_str());
        pPart->SetImageEraseSize(static_cast<uint32_t>(ullErase));
        pPart->SetEraseSizeText(CTimLib::FormatHex32(static_cast<uint32_t>(ullErase)));
        ullPlaced += ullExpanded;
        // Block size and the other header fields stay those of the image; just the block and chunk
        // totals describe the part.
        SparseHeader partHeader = header;
        partHeader.TotalBlocks = static_cast<uint32_t>(ullExpanded / header.BlockSize);
        partHeader.TotalChunks = uiChunks;
        uint8_t bytes[kSparseFileHeaderBytes];
        WriteSparseHeader(partHeader, bytes);
        FILE* pOut = part->Stream();
        if (fflush(pOut) != 0)
            return false;
        // The length has to be read before seeking back to the start, while the position is still
        // at the end of the data.
        const off_t nLength = ftello(pOut);
        if (fseeko(pOut, 0, SEEK_SET) != 0 || fwrite(bytes, 1, sizeof(bytes), pOut) != sizeof(bytes))
            return false;
        pPart->SetImageSize(static_cast<uint32_t>(nLength));
        if (!CommitPart(*part))
            return false;
        images.push_back(pPart.release());
        part.reset();
        return true;
    };

    // Parts start where the chunks before them end: each start must be a whole number of address units
    // into the image, or the writer would place the part short of its data.
    const uint64_t ullImageStart = ullAddress;
    // Sparse parts are not padded, so the unit is 512 or 1 here, never 4.
    const uint32_t uiUnit = PieceSizeUnit(m_nPlatformId == PLATFORM_QZ72X, false);
    // The index moves on only after a chunk has been written, because a chunk that does not fit is
    // met a second time.
    for (uint32_t i = 0; i < header.TotalChunks;) {
        if (!part) {
            if ((ullAddress - ullImageStart) % uiUnit != 0) {
                PrintError("Error: a part of the sparse image %s would start 0x%llX bytes into it, which is not a "
                           "multiple of 0x%X bytes, the unit in which the FBF writer places parts on this flash.\n",
                           strPath.c_str(), static_cast<unsigned long long>(ullAddress - ullImageStart), uiUnit);
                return false;
            }
            const std::string strPart = Folders().strTempSplit + "/" + std::to_string(uiNumber) + "_" +
                                        std::to_string(nPart) + "_" + strName;
            part = CreatePart(strPart, "Open file %s failed,error:  %s with errno: %d\n");
            if (!part)
                return false;
            pPart.reset(new CImageDescription(image));
            pPart->SetImageFilePath(strPart);
            SetPartAddress(*pPart, ullAddress, true, m_BlfHeaderInfo.BlfVersion, m_nFlashType);
            // Reserves room for the header, whose totals are known only when the part is closed.
            const uint8_t zero[kSparseFileHeaderBytes] = {0};
            if (!part->Write(zero, sizeof(zero))) {
                PrintError("Writing %s failed: %s\n", strPart.c_str(), strerror(errno));
                return false;
            }
            // These three counters belong to one part and start afresh; ullTotal, ullPlaced,
            // ullAddress and ullInput run on through the whole image.
            ullUsed = kSparseFileHeaderBytes;
            uiChunks = 0;
            ullExpanded = 0;
            ++nPart;
        }
        uint8_t chunkBytes[kSparseChunkHeaderBytes];
        // The explicit seek is needed when a chunk comes round again after a part was closed,
        // since its header has already been read once.
        if (fseeko(in.get(), static_cast<off_t>(ullInput), SEEK_SET) != 0 ||
            fread(chunkBytes, 1, sizeof(chunkBytes), in.get()) != sizeof(chunkBytes))
            return false;
        SparseChunkHeader chunk;
        ReadSparseChunkHeader(chunkBytes, chunk);
        // Widened before multiplying, so a chunk that expands beyond 4 GiB keeps its true length.
        const uint64_t ullLength = static_cast<uint64_t>(chunk.ChunkBlocks) * header.BlockSize;
        uint64_t ullData = 0;
        if (chunk.ChunkType == kSparseChunkRaw) {
            // The chunk's total size includes its own header: two raw blocks of 4096 bytes must
            // show 8192 plus kSparseChunkHeaderBytes.
            if (chunk.TotalSize != ullLength + kSparseChunkHeaderBytes) {
                PrintLog("Sparse Error:Sparse_BadChunkSize.\n");
                return false;
            }
            // Testing against the file size first keeps a truncated image from being found out
            // halfway through copying the chunk.
            if (ullInput + kSparseChunkHeaderBytes + ullLength > ullFileSize) {
                PrintError("Sparse file format error.%s\n", strPath.c_str());
                return false;
            }
            ullData = ullLength;
        } else if (chunk.ChunkType == kSparseChunkDontCare) {
            // Such a chunk consists of its header alone, so ullData stays 0 although ullLength
            // still moves the flash address.
            if (chunk.TotalSize != kSparseChunkHeaderBytes) {
                PrintLog("Sparse Error:Sparse_BogusDontCareChunk.\n");
                return false;
            }
        } else {
            PrintLog("Sparse Error:Sparse_UnknownChunkId.\n");
            return false;
        }
        if (ullTotal + ullLength > ullLimit) {
            PrintLog("Sparse Error:Sparse_ImageLengthLimitExceeded.\n");
            return false;
        }
        // The limit applies to bytes in the part file, not to the expanded size, so a part may
        // cover far more flash than uiPartSize.
        if (ullUsed + kSparseChunkHeaderBytes + ullData > uiPartSize) {
            // The part is still empty, so closing it and opening another would meet the same chunk
            // again without end.
            if (uiChunks == 0) {
                const char* pszText =
                    "Splite sparse image error: one chunck size of sparese file is larger than FBF size.";
                PrintLog("%s\n\n", pszText);
                throw CZUVQEXexception(pszText);
            }
            if (!closePart(false)) {
                PrintError("Writing %s failed: %s\n", strPath.c_str(), strerror(errno));
                return false;
            }
            continue;   // the same chunk opens the next part
        }
        // The header goes out unchanged. The input now stands right behind it, which is where
        // CopyBytes must start reading the data.
        if (!part->Write(chunkBytes, sizeof(chunkBytes))) {
            PrintError("Writing %s, a part of %s, failed: %s\n", part->Target().c_str(), strPath.c_str(),
                       strerror(errno));
            return false;
        }
        if (!CopyBytes(in.get(), *part, ullData, buffer, strPath))
            return false;
        // File bytes and flash bytes advance separately: a don't-care chunk of 100 blocks of 4096
        // bytes adds one chunk header to ullUsed and ullInput, but 409600 to ullExpanded, ullTotal
        // and ullAddress.
        ullUsed += kSparseChunkHeaderBytes + ullData;
        ullExpanded += ullLength;
        ullTotal += ullLength;
        ullAddress += ullLength;
        ++uiChunks;
        ullInput += kSparseChunkHeaderBytes + ullData;
        ++i;
    }
    // A part is open at this point, because closing one inside the loop leads straight to the same
    // chunk opening the next.
    if (!closePart(true)) {
        PrintError("Writing %s failed: %s\n", strPath.c_str(), strerror(errno));
        return false;
    }
    return true;
}

bool CZUV_QEX::SplitImageForFBF(int iType, std::list<CImageDescription*>& images, const std::string& strDdrId,
                                const std::string& strFolder)
{
    (void)iType;
    (void)strDdrId;
    (void)strFolder;
    const uint32_t uiLimit = m_BlfHeaderInfo.MaxFbfSplitSize;
    // Equality is refused too, as it would leave a part size of 0; a smaller limit would make the
    // unsigned subtraction below wrap. A limit of 4097 gives a part size of 1.
    if (uiLimit <= kFbfHeaderReserve)
        throw CZUVQEXexception::Format("Error: Max_FBF_Split_Size %u is too small to split images.\n", uiLimit);
    return SplitOversizedImages(uiLimit - kFbfHeaderReserve, images);
}

// Replaces each image above uiPartSize by its parts. The list owns its descriptions, and the
// originals are deleted once the pass is over. Failures are thrown, not returned, and the list may
// then hold both an original and some of its parts.
bool CZUV_QEX::SplitOversizedImages(uint32_t uiPartSize, std::list<CImageDescription*>& images)
{
    // A part size that would misplace the parts of a plain image is refused before any part is written.
    for (const CImageDescription* pImage : images)
        if (pImage->ImageEnable() && pImage->ImageFileType().find("SPARSE") == std::string::npos &&
            GetFileSizeByStat(pImage->ImageFilePath()) > uiPartSize) {
            const std::string strProblem =
                PieceSizeProblem(kPartSizeName, uiPartSize, m_nPlatformId == PLATFORM_QZ72X, true);
            if (!strProblem.empty()) {
                PrintLog("%s", strProblem.c_str());
                throw CZUVQEXexception(strProblem);
            }
            // The outcome depends on the part size and not on the image, so the first oversized
            // plain image settles it.
            break;
        }
    std::list<CImageDescription*> removed;
    // The splitters append to this list during the walk, which leaves std::list iterators valid.
    // The walk reaches the new parts as well and passes over them, since none is larger than
    // uiPartSize.
    for (auto it = images.begin(); it != images.end(); ++it) {
        CImageDescription* pImage = *it;
        const uint64_t ullSize = GetFileSizeByStat(pImage->ImageFilePath());
        // The stored size of an image with TIM in its ID is refreshed from the file, whether or
        // not it gets split.
        if (pImage->ImageId().find("TIM") != std::string::npos)
            pImage->SetImageSize(static_cast<uint32_t>(ullSize));
        if (ullSize <= uiPartSize)
            continue;
        char szText[1200];
        if (m_bTrusted && pImage->TimIncluded() != 0) {
            snprintf(szText, sizeof(szText),
                     "Error:File %s is included in TIM %d in trusted mode, can't be splited to two FBF files.",
                     pImage->ImageFilePath().c_str(), pImage->TimIncluded());
            PrintLog("%s\n\n", szText);
            throw CZUVQEXexception(szText);
        }
        const bool bSparse = pImage->ImageFileType().find("SPARSE") != std::string::npos;
        const bool bDone = bSparse ? SplitSparseImage(uiPartSize, images, *pImage)
                                   : SplitSingleImage(uiPartSize, images, *pImage);
        if (!bDone) {
            snprintf(szText, sizeof(szText), bSparse ? "Error: SplitSparseImage %s file failed"
                                                     : "Error: SplitSingleImage %s file failed",
                     pImage->ImageFilePath().c_str());
            PrintLog("%s", szText);
            throw CZUVQEXexception(szText);
        }
        // Removal waits until the walk is done, because erasing the current element would
        // invalidate the iterator.
        removed.push_back(pImage);
    }
    for (CImageDescription* pImage : removed) {
        // The entry leaves the list before the object is deleted, so the list never holds a
        // dangling pointer.
        images.remove(pImage);
        delete pImage;
    }
    return true;
}
