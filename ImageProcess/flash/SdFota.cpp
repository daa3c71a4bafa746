#include "SdFota.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <limits>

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
    struct stat st;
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
    std::vector<uint8_t> out(kSdFotaRoom);
    const uint32_t nBlock = StimHeaderBlockLength(in.data(), in.size(), kSdFotaRoom);
    if (nBlock != 0)
        memcpy(out.data(), in.data(), nBlock);
    size_t nRoom = kSdFotaRoom - nBlock;
    size_t nSize = nBlock;
    if (in.size() > nBlock)
    {
        if (MxzCompressChunks(in.data() + nBlock, in.size() - nBlock, out.data() + nBlock, &nRoom, nCount,
                              pOptions) != 0)
            Fail(sInput, "compress");
        nSize += nRoom;
    }
    WriteSdFotaOutput(sOutput, out.data(), nSize);
    PrintLog("%s compressed to %s (%ld bytes)\n", sInput.c_str(), sOutput.c_str(), static_cast<long>(nSize));
}

void Decompress4SDFOTA(const std::string& sInput, const std::string& sOutput, uint32_t nImageType,
                       MetaMXZ* pMeta)
{
    const std::vector<uint8_t> in = ReadSdFotaInput(sInput);
    std::vector<uint8_t> out(kSdFotaRoom);
    size_t nSize = 0;
    if (nImageType == kSdFotaTypeMxz)
    {
        if (pMeta == nullptr)
            Fail(sInput, "decompress");
        FreeMetaMXZ(pMeta);
        if (in.empty())
            Fail(sInput, "decompress");
        const uint8_t* p = in.data();
        const uint8_t* const pEnd = in.data() + in.size();
        while (p < pEnd)
        {
            size_t nRoom = kSdFotaRoom - nSize;
            const uint8_t* pNext = nullptr;
            int bXz = 0;
            if (nRoom == 0 ||
                MxzDecodeSegment(p, static_cast<size_t>(pEnd - p), out.data() + nSize, &nRoom, &pNext, &bXz) != 0)
                Fail(sInput, "decompress");
            GrowMetaMXZ(pMeta, 1);
            const uint32_t i = pMeta->nSegments - 1;
            pMeta->pDecodedSize[i] = static_cast<uint32_t>(nRoom);
            pMeta->pEncodedSize[i] = static_cast<uint32_t>(pNext - p);
            pMeta->pIsXz[i] = bXz != 0 ? 1 : 0;
            nSize += nRoom;
            p = pNext;
        }
    }
    else if (nImageType == kSdFotaTypeSquashfs)
    {
        const uint32_t nBlock = StimHeaderBlockLength(in.data(), in.size(), kSdFotaRoom);
        if (nBlock != 0)
            memcpy(out.data(), in.data(), nBlock);
        size_t nRoom = kSdFotaRoom - nBlock;
        if (MxzConvertSquashfs(in.data() + nBlock, in.size() - nBlock, out.data() + nBlock, &nRoom) != 0)
            Fail(sInput, "decompress");
        nSize = nBlock + nRoom;
    }
    else
    {
        Fail(sInput, "decompress");
    }
    WriteSdFotaOutput(sOutput, out.data(), nSize);
    PrintLog("%s decompressed to %s (%ld bytes)\n", sInput.c_str(), sOutput.c_str(), static_cast<long>(nSize));
}
