/*
 * Rewrites page-plus-spare units for a target NAND geometry while streaming them from a file into
 * a sink. Convert lets CanConvert vet the size and geometry code, then takes one unit at a time:
 * it reads page and spare, rearranges the spare through CopyOobLayout, folds both into the
 * checksum and writes them. The fill up to a whole block follows the last unit and stays out of
 * the checksum.
 */
#include "ImageConvert.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "FBF_Format.h"
#include "FbfDataSink.h"

bool CImageConvert::CanConvert(uint64_t uiSize, uint32_t uiCode, std::string& strMessage)
{
    uint32_t geometry[4];
    if (!GetFlashGeometry(uiCode, geometry))
    {
        strMessage = YAFFS_FLASH_MESSAGE;
        return false;
    }
    // With a 2048-byte page and a 64-byte spare the unit is 2112, so 4224 bytes pass as two units
    // while 4096 are refused.
    const uint64_t unit = geometry[GEOMETRY_PAGE_SIZE] + geometry[GEOMETRY_SPARE_SIZE];
    if (uiSize == 0 || uiSize % unit != 0)
    {
        strMessage = YAFFS_SIZE_MESSAGE;
        return false;
    }
    return true;
}

bool CImageConvert::Convert(FILE* pInput, uint64_t uiSize, uint32_t uiCode, uint32_t uiBlockSize,
                            std::string& strMessage, uint32_t& uiChecksum, CFbfDataSink& sink, uint32_t uiPadChunk,
                            uint64_t ullFrom)
{
    uiChecksum = 0;
    if (!CanConvert(uiSize, uiCode, strMessage))
        return false;
    if (uiBlockSize == 0 || pInput == nullptr)
    {
        strMessage = "no block size or no input for the Yaffs2 conversion";
        return false;
    }
    uint32_t geometry[4];
    // The result needs no test here, because CanConvert has already looked up the same code
    // successfully.
    GetFlashGeometry(uiCode, geometry);
    const uint32_t page = geometry[GEOMETRY_PAGE_SIZE];
    const uint32_t spare = geometry[GEOMETRY_SPARE_SIZE];
    const OobLayout* pLayout = FindOobLayout(page, geometry[GEOMETRY_FLAG_A], geometry[GEOMETRY_FLAG_B]);
    const uint64_t remainder = uiSize % uiBlockSize;
    // For 4224 bytes and a block size of 131072 the remainder is 4224 and the pad 126848; an exact
    // multiple gets no pad.
    const uint64_t pad = remainder != 0 ? uiBlockSize - remainder : 0;
    if (fseeko(pInput, static_cast<off_t>(ullFrom), SEEK_SET) != 0)
    {
        strMessage = "the Yaffs2 image cannot be read";
        return false;
    }

    std::vector<uint8_t> pageBuffer(page), incoming(spare), outgoing(spare);
    // CanConvert ensured that uiSize is a multiple of page + spare, so this unsigned countdown
    // lands exactly on 0 and cannot wrap.
    for (uint64_t left = uiSize; left > 0; left -= page + spare)
    {
        std::fill(pageBuffer.begin(), pageBuffer.end(), 0xFF);
        std::fill(incoming.begin(), incoming.end(), 0xFF);
        // Spare bytes that no run of the layout covers must go out as 0xFF, not as leftovers of
        // the previous unit.
        std::fill(outgoing.begin(), outgoing.end(), 0xFF);
        if (std::fread(pageBuffer.data(), 1, page, pInput) != page ||
            std::fread(incoming.data(), 1, spare, pInput) != spare)
        {
            strMessage = "the Yaffs2 image ended before its size";
            return false;
        }
        if (pLayout != nullptr)
            CopyOobLayout(outgoing.data(), *pLayout, incoming.data(), pLayout->nTotal);
        FbfXorWords(pageBuffer.data(), page, uiChecksum);
        FbfXorWords(outgoing.data(), spare, uiChecksum);
        if (!sink.Write(pageBuffer.data(), page) || !sink.Write(outgoing.data(), spare))
        {
            strMessage = "writing the converted Yaffs2 image failed";
            return false;
        }
    }
    const uint32_t chunk = uiPadChunk != 0 ? uiPadChunk : YaffsPadChunk;
    const std::vector<uint8_t> padBuffer(chunk, 0xFF);
    for (uint64_t left = pad; left > 0;)
    {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, chunk));
        if (!sink.Write(padBuffer.data(), n))
        {
            strMessage = "writing the converted Yaffs2 image failed";
            return false;
        }
        left -= n;
    }
    return true;
}

int CImageConvert::CopyOobLayout(uint8_t* pDestination, const OobLayout& layout, const uint8_t* pSource, int nTotal)
{
    int copied = 0;
    for (int i = 0; i < layout.nRuns && i < OOB_MAX_RUNS && copied < nTotal; ++i)
    {
        // The last run is cut to what is still wanted: for runs of 2 and 30 bytes and nTotal 10,
        // the first copies 2 and the second 8.
        const int n = std::min<int>(layout.Runs[i].uiLength, nTotal - copied);
        std::memcpy(pDestination + layout.Runs[i].uiOffset, pSource + copied, static_cast<size_t>(n));
        copied += n;
    }
    return copied;
}
