/*
 * Compresses and decompresses whole files for SDFOTA, where an image may start with a header block
 * that is carried over unchanged. Compress4SDFOTA and the squashfs road of Decompress4SDFOTA build
 * the result in a 32 MiB memory room, while the type 1 road decodes segment by segment into the
 * replacement file and records their sizes in MetaMXZ. Failures throw through Fail, and the output
 * is put in place by Commit, so a throw before that leaves an older file alone.
 */
#include "SdFota.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "Mxz.h"
#include "ReplacementFile.h"
#include "ShellCommands.h"
#include "SquashfsMxz.h"
#include "ZUVQEXexception.h"

namespace
{
uint32_t U32At(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The 32 MiB room, left uninitialised: only the pages a result reaches are ever touched.
std::unique_ptr<uint8_t[]> NewRoom() { return std::unique_ptr<uint8_t[]>(new uint8_t[kSdFotaRoom]); }

[[noreturn]] void Fail(const std::string& sPath, const char* pszWhat)
{
    throw CZUVQEXexception::Format("%s %s failed for SDFOTA.\n", sPath.c_str(), pszWhat);
}

void WriteSdFotaOutput(const std::string& sOutput, const uint8_t* pData, size_t nSize)
{
    CReplacementFile out(sOutput);
    out.ReportFailures(false);
    if (!out.Create())
        Fail(sOutput, "open");
    if (!out.Write(pData, nSize) || !out.Commit())
        Fail(sOutput, "write");
}
} // namespace

void FreeMetaMXZ(MetaMXZ* pMeta)
{
    if (pMeta == nullptr)
        return;
    *pMeta = MetaMXZ();
}

void GrowMetaMXZ(MetaMXZ* pMeta, uint32_t n)
{
    if (pMeta == nullptr || n == 0)
        return;
    // Written as a subtraction because the sum itself would wrap.
    if (n > std::numeric_limits<uint32_t>::max() - pMeta->nSegments)
        throw CZUVQEXexception("Segment table too large for SDFOTA.\n");
    pMeta->nSegments += n;
    pMeta->pDecodedSize.resize(pMeta->nSegments, 0);
    pMeta->pEncodedSize.resize(pMeta->nSegments, 0);
    pMeta->pIsXz.resize(pMeta->nSegments, 0);
}

uint32_t StimHeaderBlockLength(const uint8_t* pImage, size_t nSize, uint32_t nRoom)
{
    // The last field read is the word at offset 72, so 76 bytes are the least that can be
    // examined.
    if (pImage == nullptr || nSize < 76)
        return 0;
    if (U32At(pImage + 4) != 0x54494D48u || U32At(pImage + 56) != 0x5354494Du)
        return 0;
    const uint32_t nTim = U32At(pImage + 72);
    const uint32_t nBlock = U32At(pImage + 68);
    // The block must hold the fields read here and fit both the input and the output room, so
    // callers may copy it unchecked. 0 means no block, and the whole input is then treated as
    // payload.
    if (nTim < 76 || nBlock < nTim || nBlock > nSize || nBlock > nRoom)
        return 0;
    return nBlock;
}

std::vector<uint8_t> ReadSdFotaInput(const std::string& sInput)
{
    struct stat st;
    // Directories and devices are refused, and so are files whose size does not fit 32 bits, as
    // segment sizes are stored in uint32_t.
    if (stat(sInput.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) > std::numeric_limits<uint32_t>::max())
        Fail(sInput, "GetFileSize");
    FILE* pFile = fopen(sInput.c_str(), "rb");
    if (pFile == nullptr)
        Fail(sInput, "open");
    std::vector<uint8_t> data(static_cast<size_t>(st.st_size));
    const size_t nRead = data.empty() ? 0 : fread(data.data(), 1, data.size(), pFile);
    // A file that grew since stat is read no further than its stat size; one that shrank is short.
    fclose(pFile);
    if (nRead != data.size())
        Fail(sInput, "read");
    return data;
}

void Compress4SDFOTA(const std::string& sInput, const std::string& sOutput, uint32_t nCount, const int* pOptions)
{
    const std::vector<uint8_t> in = ReadSdFotaInput(sInput);
    if (pOptions == nullptr || nCount == 0)
        Fail(sInput, "compress");
    const std::unique_ptr<uint8_t[]> out = NewRoom();
    const uint32_t nBlock = StimHeaderBlockLength(in.data(), in.size(), kSdFotaRoom);
    if (nBlock != 0)
        memcpy(out.get(), in.data(), nBlock);
    // Goes in as the space left behind the header block and comes back as the number of bytes
    // produced.
    size_t nRoom = kSdFotaRoom - nBlock;
    size_t nSize = nBlock;
    // An input that is just a header block, or empty, is written out as it is.
    if (in.size() > nBlock)
    {
        if (MxzCompressChunks(in.data() + nBlock, in.size() - nBlock, out.get() + nBlock, &nRoom, nCount,
                              pOptions) != 0)
            Fail(sInput, "compress");
        nSize += nRoom;
    }
    WriteSdFotaOutput(sOutput, out.get(), nSize);
    PrintLog("%s compressed to %s (%ld bytes)\n", sInput.c_str(), sOutput.c_str(), static_cast<long>(nSize));
}

namespace
{
// The replacement file as a segment decoder's output: dropped bytes are written over, and whatever is
// left behind the last byte kept is cut off before the file is committed.
class CSdFotaFileOutput final : public CMxzOutput
{
public:
    explicit CSdFotaFileOutput(FILE* pFile) : m_pFile(pFile) {}
    bool Put(const uint8_t* p, size_t n) override
    {
        if (fwrite(p, 1, n, m_pFile) != n)
            return false;
        m_nPos += n;
        // m_nEnd is the furthest point ever written, m_nPos the end of what counts. Put 100, Drop
        // 40, Put 10 leaves m_nPos at 70 and m_nEnd at 100.
        m_nEnd = std::max(m_nEnd, m_nPos);
        return true;
    }
    bool Drop(size_t n) override
    {
        // Dropping more than was written is refused, as the position would go below 0. The bytes
        // stay in the file until later ones cover them or Finish cuts them off.
        if (n > m_nPos || fseeko(m_pFile, static_cast<off_t>(m_nPos - n), SEEK_SET) != 0)
            return false;
        m_nPos -= n;
        return true;
    }
    // Flushed first, so that no buffered bytes reach the file after the cut. Without a tail there
    // is nothing to cut.
    bool Finish() { return m_nEnd == m_nPos || (fflush(m_pFile) == 0 && ftruncate(fileno(m_pFile), static_cast<off_t>(m_nPos)) == 0); }

private:
    FILE* m_pFile;
    uint64_t m_nPos = 0;
    uint64_t m_nEnd = 0;
};

// Type 1, streamed: segments are decoded into the file piece by piece instead of into the room, as
// they are when the 32 MiB room is touched whole and written after (several times slower).
size_t DecodeMxzFile(const std::vector<uint8_t>& in, const std::string& sInput, const std::string& sOutput,
                     MetaMXZ* pMeta)
{
    if (pMeta == nullptr)
        Fail(sInput, "decompress");
    // Entries of an earlier call would otherwise stay in front of the new segments.
    FreeMetaMXZ(pMeta);
    if (in.empty())
        Fail(sInput, "decompress");
    CReplacementFile file(sOutput);
    file.ReportFailures(false);
    if (!file.Create())
        Fail(sOutput, "open");
    CSdFotaFileOutput out(file.Stream());
    CXzStreamDecoder decoder;
    size_t nSize = 0;
    const uint8_t* p = in.data();
    const uint8_t* const pEnd = in.data() + in.size();
    while (p < pEnd)
    {
        size_t nProduced = 0;
        const uint8_t* pNext = nullptr;
        int bXz = 0;
        // With the room full but input left, no further segment is tried and the file is refused.
        // Otherwise a segment may produce at most what remains of the room, which keeps nSize
        // within kSdFotaRoom.
        const int nCode = nSize == kSdFotaRoom ? -1
                                               : MxzDecodeSegment(decoder, p, static_cast<size_t>(pEnd - p),
                                                                  kSdFotaRoom - nSize, out, &nProduced, &pNext, &bXz);
        // -EIO is reported against the output path, any other code against the input.
        if (nCode == -EIO)
            Fail(sOutput, "write");
        if (nCode != 0)
            Fail(sInput, "decompress");
        GrowMetaMXZ(pMeta, 1);
        const uint32_t i = pMeta->nSegments - 1;
        pMeta->pDecodedSize[i] = static_cast<uint32_t>(nProduced);
        // Counts the input bytes the segment used, so after a full run these sizes add up to the
        // input size.
        pMeta->pEncodedSize[i] = static_cast<uint32_t>(pNext - p);
        pMeta->pIsXz[i] = bXz != 0 ? 1 : 0;
        nSize += nProduced;
        p = pNext;
    }
    // The tail has to be cut before Commit puts the file in place.
    if (!out.Finish() || !file.Commit())
        Fail(sOutput, "write");
    return nSize;
}
} // namespace

void Decompress4SDFOTA(const std::string& sInput, const std::string& sOutput, uint32_t nImageType,
                       MetaMXZ* pMeta)
{
    const std::vector<uint8_t> in = ReadSdFotaInput(sInput);
    size_t nSize = 0;
    if (nImageType == kSdFotaTypeMxz)
    {
        nSize = DecodeMxzFile(in, sInput, sOutput, pMeta);
    }
    else if (nImageType == kSdFotaTypeSquashfs)
    {
        // This road fills the room and writes it out in one go; pMeta is not touched and may be
        // null.
        const std::unique_ptr<uint8_t[]> out = NewRoom();
        const uint32_t nBlock = StimHeaderBlockLength(in.data(), in.size(), kSdFotaRoom);
        if (nBlock != 0)
            memcpy(out.get(), in.data(), nBlock);
        size_t nRoom = kSdFotaRoom - nBlock;
        if (MxzConvertSquashfs(in.data() + nBlock, in.size() - nBlock, out.get() + nBlock, &nRoom) != 0)
            Fail(sInput, "decompress");
        nSize = nBlock + nRoom;
        WriteSdFotaOutput(sOutput, out.get(), nSize);
    }
    else
    {
        Fail(sInput, "decompress");
    }
    PrintLog("%s decompressed to %s (%ld bytes)\n", sInput.c_str(), sOutput.c_str(), static_cast<long>(nSize));
}
