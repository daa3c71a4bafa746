/*
 * Compresses a file into a .lzma file or decompresses one, feeding the LZMA SDK through small
 * stream objects over stdio. LzmaCodeFile opens both files, runs Encode or Decode and commits the
 * output only when the coder succeeded. Encode writes the 13-byte header and then the stream;
 * Decode reads that header, limits the window and leaves the rest to LzmaDecodeToStream, which
 * works with any pair of SDK streams. Coder results travel up as SRes codes and become messages in
 * one place, ReportSdkCode.
 */
#include "LzmaFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <vector>

#include "LzmaFormat.h"
#include "LzmaSdk.h"
#include "PathText.h"
#include "ProgramOutput.h"
#include "ReplacementFile.h"

namespace
{
constexpr size_t kStreamBuffer = 1 << 16;

// The SDK's sequential streams over stdio files; reads are counted so the encoder's input can be
// checked against the length written into the header.
struct CFileInStream
{
    // Must stay the first member: the SDK hands the callbacks the address of vt, and they cast it
    // back to the whole struct. The same holds for the output stream.
    ISeqInStream vt;
    FILE* pFile;
    UInt64 ullRead;
};

struct CFileOutStream
{
    ISeqOutStream vt;
    FILE* pFile;
};

SRes FileRead(void* p, void* pBuffer, size_t* pnSize)
{
    CFileInStream* pStream = static_cast<CFileInStream*>(p);
    const size_t nWanted = *pnSize;
    *pnSize = nWanted == 0 ? 0 : std::fread(pBuffer, 1, nWanted, pStream->pFile);
    pStream->ullRead += *pnSize;
    // A short read without a stream error is the end of the file, reported as SZ_OK with the
    // smaller count; zero bytes then tell the caller that nothing is left.
    return *pnSize < nWanted && std::ferror(pStream->pFile) ? SZ_ERROR_READ : SZ_OK;
}

size_t FileWrite(void* p, const void* pBuffer, size_t nSize)
{
    CFileOutStream* pStream = static_cast<CFileOutStream*>(p);
    return nSize == 0 ? 0 : std::fwrite(pBuffer, 1, nSize, pStream->pFile);
}

// Owns the input file for one run.
class CInputFile
{
public:
    ~CInputFile()
    {
        if (m_pFile != nullptr)
            std::fclose(m_pFile);
    }
    bool Open(const std::string& strPath)
    {
        m_pFile = std::fopen(strPath.c_str(), "rb");
        if (m_pFile != nullptr)
            std::setvbuf(m_pFile, nullptr, _IOFBF, kStreamBuffer);
        return m_pFile != nullptr;
    }
    FILE* File() const { return m_pFile; }

private:
    FILE* m_pFile = nullptr;
};

// The message of each coder result; a write problem names the output, every other one the input.
const struct
{
    SRes nCode;
    const char* pszText;
    bool bNamesOutput;
} kSdkMessages[] = {
    {SZ_ERROR_MEM, "Can not allocate memory", false},
    {SZ_ERROR_DATA, "Data error", false},
    {SZ_ERROR_WRITE, "Can not write output file", true},
    {SZ_ERROR_READ, "Can not read input file", false},
    {SZ_ERROR_INPUT_EOF, "Input file is shorter than the 13-byte .lzma header", false},
    {SZ_ERROR_UNSUPPORTED, "Unsupported .lzma properties", false},
};

void ReportSdkCode(SRes nCode, const std::string& strInput, const std::string& strOutput)
{
    for (const auto& row : kSdkMessages)
    {
        if (row.nCode == nCode)
        {
            PrintError("%s: %s\n", row.pszText, (row.bNamesOutput ? strOutput : strInput).c_str());
            return;
        }
    }
    PrintError("LZMA coder error %d: %s\n", nCode, strInput.c_str());
}

// The header goes out before any input is read, so ullLength is a promise about the input;
// LzmaCodeFile compares it with the bytes counted in FileRead afterwards.
SRes Encode(CFileInStream& in, CFileOutStream& out, UInt64 ullLength)
{
    CLzmaEncHandle hEncoder = LzmaEnc_Create(&g_LzmaSdkAlloc);
    if (hEncoder == nullptr)
        return SZ_ERROR_MEM;
    CLzmaEncProps props;
    InitLzmaEncoderProps(props);
    Byte header[LzmaFormat::kHeaderSize];
    SizeT nProps = LzmaFormat::kPropsSize;
    SRes res = LzmaEnc_SetProps(hEncoder, &props);
    if (res == SZ_OK)
        res = LzmaEnc_WriteProperties(hEncoder, header, &nProps);
    if (res == SZ_OK)
    {
        LzmaFormat::PutSize(header, ullLength);
        if (out.vt.Write(&out, header, sizeof header) != sizeof header)
            res = SZ_ERROR_WRITE;
    }
    if (res == SZ_OK)
        res = LzmaEnc_Encode(hEncoder, &out.vt, &in.vt, nullptr, &g_LzmaSdkAlloc, &g_LzmaSdkAlloc);
    // Reached on each path after a successful create, so the encoder is released whether or not a
    // step failed.
    LzmaEnc_Destroy(hEncoder, &g_LzmaSdkAlloc, &g_LzmaSdkAlloc);
    return res;
}

// Decoder windows: the coder's smallest, and the largest taken from a header (this system writes 16 MiB,
// xz's largest preset 64 MiB).
constexpr uint64_t kMinWindow = 4096;
constexpr uint64_t kMaxWindow = 256u << 20;

SRes Decode(CFileInStream& in, CFileOutStream& out)
{
    Byte header[LzmaFormat::kHeaderSize];
    size_t nRead = sizeof header;
    SRes res = in.vt.Read(&in, header, &nRead);
    if (res != SZ_OK)
        return res;
    if (nRead < sizeof header)
        return SZ_ERROR_INPUT_EOF;
    const UInt64 ullSize = LzmaFormat::GetSize(header);
    PrintLog("___unpackSize=%x___", static_cast<unsigned>(ullSize));
    // The window never needs to hold more than the data: with a known size the dictionary is cut to
    // it, so a header cannot make the decoder allocate more than it may write; what is left over the
    // window limit is refused.
    Byte props[LzmaFormat::kPropsSize];
    std::memcpy(props, header, sizeof props);
    // Bytes 1 to 4 hold the dictionary size, lowest first. With 16 MiB there, a known size of 1000
    // gives a window of 4096, 100000 gives 100000, and 20 MiB leaves the 16 MiB as they are. The
    // result is put back into props, since LzmaDec_Allocate takes its window from there.
    uint64_t ullWindow = static_cast<uint64_t>(props[1]) | static_cast<uint64_t>(props[2]) << 8 |
                         static_cast<uint64_t>(props[3]) << 16 | static_cast<uint64_t>(props[4]) << 24;
    if (ullSize != LzmaFormat::kUnknownSize && ullSize < ullWindow)
        ullWindow = std::max<uint64_t>(ullSize, kMinWindow);
    if (ullWindow > kMaxWindow)
        return SZ_ERROR_UNSUPPORTED;
    for (int i = 0; i < 4; ++i)
        props[1 + i] = static_cast<Byte>(ullWindow >> (8 * i));
    CLzmaDec state;
    LzmaDec_Construct(&state);
    res = LzmaDec_Allocate(&state, props, LzmaFormat::kPropsSize, &g_LzmaSdkAlloc);
    if (res != SZ_OK)
        return res;
    res = LzmaDecodeToStream(&state, &out.vt, &in.vt, ullSize);
    LzmaDec_Free(&state, &g_LzmaSdkAlloc);
    return res;
}
} // namespace

// Each round refills the input when it is used up, decodes at most one output buffer and writes it
// out. When the size is known, ullSize counts down the bytes still owed and ends the loop at zero.
SRes LzmaDecodeToStream(CLzmaDec* pState, ISeqOutStream* pOutStream, ISeqInStream* pInStream, UInt64 ullSize)
{
    const bool bKnownSize = ullSize != LzmaFormat::kUnknownSize;
    std::vector<Byte> inBuffer(kStreamBuffer), outBuffer(kStreamBuffer);
    size_t nInPos = 0, nInSize = 0;
    LzmaDec_Init(pState);
    for (;;)
    {
        if (nInPos == nInSize)
        {
            nInSize = kStreamBuffer;
            nInPos = 0;
            const SRes res = pInStream->Read(pInStream, inBuffer.data(), &nInSize);
            if (res != SZ_OK)
                return res;
        }
        SizeT nOut = kStreamBuffer;
        ELzmaFinishMode eFinish = LZMA_FINISH_ANY;
        // The last piece asks for exactly the bytes still owed and tells the decoder that the
        // stream has to end there. With 100000 bytes and a full first round of 65536, the second
        // asks for 34464 this way.
        if (bKnownSize && ullSize < nOut)
        {
            nOut = static_cast<SizeT>(ullSize);
            eFinish = LZMA_FINISH_END;
        }
        SizeT nIn = nInSize - nInPos;
        ELzmaStatus eStatus;
        const SRes res = LzmaDec_DecodeToBuf(pState, outBuffer.data(), &nOut, inBuffer.data() + nInPos, &nIn,
                                             eFinish, &eStatus);
        nInPos += nIn;
        if (bKnownSize)
            ullSize -= nOut;
        // Written before res is looked at, so the bytes decoded ahead of an error still reach the
        // output stream.
        if (nOut != 0 && pOutStream->Write(pOutStream, outBuffer.data(), nOut) != nOut)
            return SZ_ERROR_WRITE;
        if (res != SZ_OK || (bKnownSize && ullSize == 0))
            return res;
        // No progress in either direction means the input has run out or the stream has ended.
        // With a known size bytes are still owed, so this is an error; with an unknown size only
        // the end marker makes it a good end.
        if (nIn == 0 && nOut == 0)
            return bKnownSize || eStatus != LZMA_STATUS_FINISHED_WITH_MARK ? SZ_ERROR_DATA : SZ_OK;
    }
}

bool LzmaCodeFile(const std::string& strInput, const std::string& strOutput, int nDecode)
{
    if (!CheckPathLength(strInput) || !CheckPathLength(strOutput))
        return false;
    CInputFile input;
    if (!input.Open(strInput))
    {
        PrintError("Can not open input file: %s\n", strInput.c_str());
        return false;
    }
    CReplacementFile output(strOutput);
    if (!output.Create())
    {
        PrintError("Can not open output file: %s\n", strOutput.c_str());
        return false;
    }
    std::setvbuf(output.Stream(), nullptr, _IOFBF, kStreamBuffer);
    CFileInStream in = {{FileRead}, input.File(), 0};
    CFileOutStream out = {{FileWrite}, output.Stream()};

    SRes res;
    if (nDecode != 0)
    {
        res = Decode(in, out);
    }
    else
    {
        struct stat st;
        // Asks the open file rather than the path, so the length belongs to the file that is read
        // even if the path is replaced meanwhile.
        if (fstat(fileno(input.File()), &st) != 0)
        {
            ReportSdkCode(SZ_ERROR_READ, strInput, strOutput);
            return false;
        }
        const UInt64 ullLength = static_cast<UInt64>(st.st_size);
        res = Encode(in, out, ullLength);
        // The encoder reads to the end of the file whatever the header says; a file that grew or
        // shrank would leave a header that does not match its stream.
        if (res == SZ_OK && in.ullRead != ullLength)
        {
            PrintError("Input file changed while it was compressed: %s\n", strInput.c_str());
            return false;
        }
    }
    if (res != SZ_OK)
    {
        ReportSdkCode(res, strInput, strOutput);
        return false;
    }
    if (!output.Commit())
    {
        ReportSdkCode(SZ_ERROR_WRITE, strInput, strOutput);
        return false;
    }
    return true;
}
