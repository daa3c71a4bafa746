#include "SdFota.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "Mxz.h"
#include "ProgramOutput.h"
#include "ReplacementFile.h"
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

// The step's line, then the file and the cause when the failing call gave one (nErrno).
[[noreturn]] void Fail(const std::string& sPath, const char* pszWhat, int nErrno = 0)
{
    const std::string sCause = FileCauseText(sPath, nErrno);
    throw CZUVQEXexception::Format("%s %s failed for SDFOTA.\n%s%s", sPath.c_str(), pszWhat, sCause.c_str(),
                                   sCause.empty() ? "" : "\n");
}

// Size of a regular input file of at most 0xFFFFFFFF bytes; throws the GetFileSize message.
uint64_t SdFotaInputSize(const std::string& sInput)
{
    struct stat st;
    if (stat(sInput.c_str(), &st) != 0)
        Fail(sInput, "GetFileSize", errno);
    if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > std::numeric_limits<uint32_t>::max())
        Fail(sInput, "GetFileSize");
    return static_cast<uint64_t>(st.st_size);
}

void WriteSdFotaOutput(const std::string& sOutput, const uint8_t* pData, size_t nSize)
{
    CReplacementFile out(sOutput);
    out.ReportFailures(false);
    if (!out.Create())
        Fail(sOutput, "open", out.ErrorNumber());
    if (!out.Write(pData, nSize) || !out.Commit())
        Fail(sOutput, "write", out.ErrorNumber());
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
    if (n > std::numeric_limits<uint32_t>::max() - pMeta->nSegments)
        throw CZUVQEXexception("Segment table too large for SDFOTA.\n");
    pMeta->nSegments += n;
    pMeta->pDecodedSize.resize(pMeta->nSegments, 0);
    pMeta->pEncodedSize.resize(pMeta->nSegments, 0);
    pMeta->pIsXz.resize(pMeta->nSegments, 0);
}

uint32_t StimHeaderBlockLength(const uint8_t* pImage, size_t nSize, uint32_t nRoom)
{
    if (pImage == nullptr || nSize < 76)
        return 0;
    if (U32At(pImage + 4) != 0x54494D48u || U32At(pImage + 56) != 0x5354494Du)
        return 0;
    const uint32_t nTim = U32At(pImage + 72);
    const uint32_t nBlock = U32At(pImage + 68);
    if (nTim < 76 || nBlock < nTim || nBlock > nSize || nBlock > nRoom)
        return 0;
    return nBlock;
}

std::vector<uint8_t> ReadSdFotaInput(const std::string& sInput)
{
    const uint64_t nSize = SdFotaInputSize(sInput);
    FILE* pFile = fopen(sInput.c_str(), "rb");
    if (pFile == nullptr)
        Fail(sInput, "open", errno);
    std::vector<uint8_t> data(static_cast<size_t>(nSize));
    const size_t nRead = data.empty() ? 0 : fread(data.data(), 1, data.size(), pFile);
    // A file that grew since stat is read no further than its stat size; one that shrank is short.
    fclose(pFile);
    if (nRead != data.size())
        Fail(sInput, "read");
    return data;
}

namespace
{
// The replacement file as the output of streamed coding: dropped bytes are written over, and whatever is
// left behind the last byte kept is cut off before the file is committed.
class CSdFotaFileOutput final : public CMxzOutput
{
public:
    explicit CSdFotaFileOutput(FILE* pFile) : m_pFile(pFile) {}
    bool Put(const uint8_t* p, size_t n) override
    {
        if (fwrite(p, 1, n, m_pFile) != n)
        {
            m_nError = errno != 0 ? errno : EIO;
            return false;
        }
        m_nPos += n;
        m_nEnd = std::max(m_nEnd, m_nPos);
        return true;
    }
    bool Drop(size_t n) override
    {
        if (n > m_nPos || fseeko(m_pFile, static_cast<off_t>(m_nPos - n), SEEK_SET) != 0)
            return false;
        m_nPos -= n;
        return true;
    }
    // Cuts off what dropped bytes left behind the last byte kept; false when it cannot.
    bool Finish()
    {
        if (m_nEnd == m_nPos ||
            (fflush(m_pFile) == 0 && ftruncate(fileno(m_pFile), static_cast<off_t>(m_nPos)) == 0))
            return true;
        m_nError = errno;
        return false;
    }
    // The errno of the write that failed; 0 when none did.
    int Error() const { return m_nError; }

private:
    FILE* m_pFile;
    int m_nError = 0;
    uint64_t m_nPos = 0;
    uint64_t m_nEnd = 0;
};

// The input file as a chunk source: each worker reads its own chunks, so reading overlaps encoding and
// the image is never held whole.
class CSdFotaFileSource final : public CMxzChunkSource
{
public:
    CSdFotaFileSource(int fd, uint64_t nBase) : m_fd(fd), m_nBase(nBase) {}
    const uint8_t* Chunk(uint64_t nOffset, size_t n, uint8_t* pScratch) override
    {
        if (!ReadAt(m_nBase + nOffset, pScratch, n))
        {
            m_bFailed = true;
            return nullptr;
        }
        return pScratch;
    }
    // pread of exactly n bytes at nOffset; false on an error or an early end.
    bool ReadAt(uint64_t nOffset, uint8_t* p, size_t n) const
    {
        for (size_t nDone = 0; nDone < n;)
        {
            const ssize_t nRead = pread(m_fd, p + nDone, n - nDone, static_cast<off_t>(nOffset + nDone));
            if (nRead < 0 && errno == EINTR)
                continue;
            if (nRead <= 0)
                return false;
            nDone += static_cast<size_t>(nRead);
        }
        return true;
    }
    bool Failed() const { return m_bFailed; }

private:
    int m_fd;
    uint64_t m_nBase;
    std::atomic<bool> m_bFailed{false};
};

class CFileDescriptor
{
public:
    explicit CFileDescriptor(int fd) : m_fd(fd) {}
    ~CFileDescriptor()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    CFileDescriptor(const CFileDescriptor&) = delete;
    CFileDescriptor& operator=(const CFileDescriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};
} // namespace

// Streamed from file to file: the image is read chunk by chunk by the encoding workers and the streams
// go to the output as they are joined, so neither the image nor the 32 MiB room is ever touched whole
// (fresh memory is what made the round slower than compression alone).
void Compress4SDFOTA(const std::string& sInput, const std::string& sOutput, uint32_t nCount, const int* pOptions)
{
    const uint64_t nInSize = SdFotaInputSize(sInput);
    const CFileDescriptor fd(open(sInput.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0)
        Fail(sInput, "open", errno);
    if (pOptions == nullptr || nCount == 0)
        Fail(sInput, "compress");
    CSdFotaFileSource source(fd.Get(), 0);
    uint8_t header[kStimHeaderProbeSize];
    const size_t nProbe = static_cast<size_t>(std::min<uint64_t>(nInSize, sizeof header));
    if (!source.ReadAt(0, header, nProbe))
        Fail(sInput, "read");
    const uint32_t nBlock = StimHeaderBlockLength(header, static_cast<size_t>(nInSize), kSdFotaRoom);
    CReplacementFile file(sOutput);
    file.ReportFailures(false);
    if (!file.Create())
        Fail(sOutput, "open", file.ErrorNumber());
    CSdFotaFileOutput out(file.Stream());
    std::vector<uint8_t> piece(std::min<size_t>(nBlock, 1 << 20));
    for (uint32_t nAt = 0; nAt < nBlock;)
    {
        const size_t n = std::min<size_t>(piece.size(), nBlock - nAt);
        if (!source.ReadAt(nAt, piece.data(), n))
            Fail(sInput, "read");
        if (!out.Put(piece.data(), n))
            Fail(sOutput, "write", out.Error());
        nAt += static_cast<uint32_t>(n);
    }
    size_t nSize = nBlock;
    if (nInSize > nBlock)
    {
        CSdFotaFileSource rest(fd.Get(), nBlock);
        size_t nWritten = 0;
        const int nCode = MxzCompressChunksTo(rest, static_cast<size_t>(nInSize - nBlock), out, kSdFotaRoom - nBlock,
                                              &nWritten, nCount, pOptions);
        if (rest.Failed())
            Fail(sInput, "read");
        if (nCode == -EIO)
            Fail(sOutput, "write", out.Error());
        if (nCode != 0)
            Fail(sInput, "compress");
        nSize += nWritten;
    }
    if (!file.Commit())
        Fail(sOutput, "write", file.ErrorNumber());
    PrintLog("%s compressed to %s (%ld bytes)\n", sInput.c_str(), sOutput.c_str(), static_cast<long>(nSize));
}

namespace
{
// Type 1, streamed: segments are decoded into the file piece by piece instead of into the room, as
// they are when the 32 MiB room is touched whole and written after (several times slower).
size_t DecodeMxzFile(const std::vector<uint8_t>& in, const std::string& sInput, const std::string& sOutput,
                     MetaMXZ* pMeta)
{
    if (pMeta == nullptr)
        Fail(sInput, "decompress");
    FreeMetaMXZ(pMeta);
    if (in.empty())
        Fail(sInput, "decompress");
    CReplacementFile file(sOutput);
    file.ReportFailures(false);
    if (!file.Create())
        Fail(sOutput, "open", file.ErrorNumber());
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
        const int nCode = nSize == kSdFotaRoom ? -1
                                               : MxzDecodeSegment(decoder, p, static_cast<size_t>(pEnd - p),
                                                                  kSdFotaRoom - nSize, out, &nProduced, &pNext, &bXz);
        if (nCode == -EIO)
            Fail(sOutput, "write", out.Error());
        if (nCode != 0)
            Fail(sInput, "decompress");
        GrowMetaMXZ(pMeta, 1);
        const uint32_t i = pMeta->nSegments - 1;
        pMeta->pDecodedSize[i] = static_cast<uint32_t>(nProduced);
        pMeta->pEncodedSize[i] = static_cast<uint32_t>(pNext - p);
        pMeta->pIsXz[i] = bXz != 0 ? 1 : 0;
        nSize += nProduced;
        p = pNext;
    }
    if (!out.Finish())
        Fail(sOutput, "write", out.Error());
    if (!file.Commit())
        Fail(sOutput, "write", file.ErrorNumber());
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
