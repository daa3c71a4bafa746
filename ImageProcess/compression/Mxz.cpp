/*
 * Writes and reads data made of xz streams placed one after another, with raw bytes allowed
 * between them when reading. Compression cuts the input into chunks, encodes each as a stream of
 * its own on several threads and joins the results in chunk order, into a buffer or through a
 * CMxzOutput. Decompression goes segment by segment: a stream that decodes is expanded, anything
 * else is copied up to the next possible stream start. Encoders and decoders are kept across
 * streams so that liblzma can reuse their memory, and all of them allocate through
 * kCoderAllocator.
 */
#include "Mxz.h"

#include <lzma.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "CoderMemory.h"
#include "WorkerThreads.h"

namespace
{
// Tested at the start of a segment and searched for by RawRunLength; both use the same bytes, so a
// raw run stops just where the next decode is tried.
const uint8_t kXzSegmentMagic[7] = {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00, 0x00};
// One byte more than the magic: the scan starts at offset 1, so a shorter input has no place left
// for a match.
constexpr size_t kRawScanMinimum = 8;
// 33 MiB for each segment's decoder. A stream that needs more fails to decode, and
// MxzDecodeSegment then copies it as raw bytes.
constexpr uint64_t kDecoderMemoryLimit = 0x2100000;
constexpr uint64_t kEncoderMemoryBudget = 1ull << 30;
constexpr int kDefaultPreset = 6;
constexpr uint32_t kPresetLevelMask = 31;
constexpr uint32_t kPresetExtremeBits = 0x7FFF0000;
constexpr int kLzma2FilterId = 33;

// The LZMA2 options and filter chain of one xz stream, from an option array that starts at the
// dictionary entry.
struct CStreamFilters
{
    // The chain holds a pointer to this member, so a copied CStreamFilters would still refer to
    // the original's options. Pass it by reference and keep it alive while encoders are being set
    // up.
    lzma_options_lzma lzma2;
    lzma_filter chain[3];
};

// The array lacks the chunk size entry, hence the index minus one. An entry past the end gives -1,
// so a short array and a negative value both mean "keep the default".
int Option(unsigned nCount, const int* pOptions, MxzOptions::Index eIndex)
{
    const unsigned nAt = static_cast<unsigned>(eIndex) - 1;
    return nAt < nCount ? pOptions[nAt] : -1;
}

// -1 when liblzma rejects the preset; bad individual values are left for the encoder to refuse.
int BuildStreamFilters(unsigned nCount, const int* pOptions, CStreamFilters& f)
{
    uint32_t nPreset = kDefaultPreset;
    const int nPresetEntry = Option(nCount, pOptions, MxzOptions::kPreset);
    if (nPresetEntry >= 0)
    {
        const uint32_t nValue = static_cast<uint32_t>(nPresetEntry);
        // The low five bits are the level and a bit among 16 to 30 selects the extreme variant: 6
        // stays level 6, and 0x10006 becomes level 6 extreme. liblzma rejects levels above 9 just
        // below.
        nPreset = (nValue & kPresetLevelMask) | ((nValue & kPresetExtremeBits) != 0 ? LZMA_PRESET_EXTREME : 0);
    }
    // Fills in the whole option set, so it has to run before the single values that override parts
    // of it.
    if (lzma_lzma_preset(&f.lzma2, nPreset))
        return -1;
    const int nDict = Option(nCount, pOptions, MxzOptions::kDictSize);
    if (nDict >= 0)
        f.lzma2.dict_size = static_cast<uint32_t>(nDict);
    const struct
    {
        MxzOptions::Index eIndex;
        uint32_t* pField;
    } fields[] = {{MxzOptions::kLc, &f.lzma2.lc},
                  {MxzOptions::kLp, &f.lzma2.lp},
                  {MxzOptions::kPb, &f.lzma2.pb},
                  {MxzOptions::kNiceLen, &f.lzma2.nice_len}};
    for (const auto& field : fields)
    {
        const int nValue = Option(nCount, pOptions, field.eIndex);
        // Zero is a real value here, for instance lc 0; only negative entries leave the preset's
        // value in place.
        if (nValue >= 0)
            *field.pField = static_cast<uint32_t>(nValue);
    }
    size_t n = 0;
    const int nBcj = Option(nCount, pOptions, MxzOptions::kBcjFilter);
    // Zero or a negative id means no extra filter. When there is one it precedes LZMA2, which
    // liblzma accepts only as the last filter of a chain.
    if (nBcj > 0)
        f.chain[n++] = {static_cast<lzma_vli>(nBcj), nullptr};
    f.chain[n++] = {LZMA_FILTER_LZMA2, &f.lzma2};
    f.chain[n] = {LZMA_VLI_UNKNOWN, nullptr};
    return 0;
}

// One xz stream through strm, which may be reused from an earlier call (liblzma keeps its memory).
int EncodeStream(lzma_stream& strm, const CStreamFilters& f, const uint8_t* pIn, size_t nInSize, uint8_t* pOut,
                 size_t& nRoom)
{
    if (lzma_stream_encoder(&strm, f.chain, LZMA_CHECK_CRC32) != LZMA_OK)
        return -ENOENT;
    strm.next_in = pIn;
    strm.avail_in = nInSize;
    strm.next_out = pOut;
    strm.avail_out = nRoom;
    lzma_ret ret;
    // LZMA_OK only means that the stream is unfinished. If the output fills up, liblzma answers
    // the repeated call without progress with LZMA_BUF_ERROR, which ends the loop and gives
    // -ENOENT, with nRoom unchanged.
    do
        ret = lzma_code(&strm, LZMA_FINISH);
    while (ret == LZMA_OK);
    if (ret != LZMA_STREAM_END)
        return -ENOENT;
    nRoom = static_cast<size_t>(strm.next_out - pOut);
    return 0;
}

void* CoderAlloc(void*, size_t nCount, size_t nSize)
{
    // The division finds a product that would wrap around size_t, which would otherwise yield a
    // block far smaller than liblzma asked for.
    return nSize != 0 && nCount > SIZE_MAX / nSize ? nullptr : AllocateCoderMemory(nCount * nSize);
}

void CoderFree(void*, void* p) { std::free(p); }

// liblzma's allocations through the coder memory: the encoder's match-finder tables and every
// dictionary of 2 MiB or more on huge pages.
const lzma_allocator kCoderAllocator = {CoderAlloc, CoderFree, nullptr};

// Ties lzma_end to the lifetime of the stream. Copying is disabled because two copies would
// release the same liblzma state.
class CEncoder
{
public:
    CEncoder() : m_strm(LZMA_STREAM_INIT) { m_strm.allocator = &kCoderAllocator; }
    ~CEncoder() { lzma_end(&m_strm); }
    CEncoder(const CEncoder&) = delete;
    CEncoder& operator=(const CEncoder&) = delete;
    lzma_stream& Stream() { return m_strm; }

private:
    lzma_stream m_strm;
};

// Takes the smallest of the usable CPUs, the caller's limit (0 for none), the encoders that fit
// the memory budget and the chunks. With 16 CPUs, no limit, 100 MiB per encoder and 40 chunks, the
// budget decides: 1024 / 100 gives 10 threads.
unsigned ChooseThreads(const CStreamFilters& f, size_t nChunks, unsigned nMaxThreads)
{
    unsigned nThreads = UsableCpuCount();
    if (nMaxThreads != 0)
        nThreads = std::min(nThreads, nMaxThreads);
    const uint64_t nPerEncoder = lzma_raw_encoder_memusage(f.chain);
    // liblzma returns UINT64_MAX for a chain it does not accept; one thread is enough to let the
    // encoder report that.
    if (nPerEncoder == UINT64_MAX || nPerEncoder == 0)
        return 1;
    nThreads = static_cast<unsigned>(std::min<uint64_t>(nThreads, std::max<uint64_t>(1, kEncoderMemoryBudget / nPerEncoder)));
    return static_cast<unsigned>(std::min<size_t>(nThreads, nChunks));
}

// A chunk encoded by a worker into a buffer of its own, waiting to be joined in order.
struct CChunkResult
{
    std::vector<uint8_t> input;  // the chunk, when read from a source
    std::vector<uint8_t> buffer;
    size_t nSize = 0;
    int nCode = 0;
};

// Counts the bytes to copy raw before the next possible stream. The search starts at offset 1
// because the caller has already failed to decode at offset 0; this also makes the result at least
// 1, so the caller advances. A magic at offset 5 gives 5, none gives the whole input, and inputs
// under eight bytes go one byte at a time.
size_t RawRunLength(const uint8_t* pIn, size_t nInSize)
{
    if (nInSize < kRawScanMinimum)
        return 1;
    // The last position where a whole magic still fits, so the memcmp below stays within the
    // input.
    const uint8_t* pLast = pIn + (nInSize - sizeof kXzSegmentMagic);
    for (const uint8_t* p = pIn + 1; p <= pLast; ++p)
    {
        p = static_cast<const uint8_t*>(std::memchr(p, kXzSegmentMagic[0], static_cast<size_t>(pLast - p) + 1));
        if (p == nullptr)
            break;
        if (std::memcmp(p, kXzSegmentMagic, sizeof kXzSegmentMagic) == 0)
            return static_cast<size_t>(p - pIn);
    }
    return nInSize;
}
} // namespace

int MxzCompressBuffer(const uint8_t* pIn, size_t nInSize, uint8_t* pOut, size_t* pnRoom, unsigned nCount,
                      const int* pOptions)
{
    if (pIn == nullptr || nInSize == 0 || pOut == nullptr || pnRoom == nullptr || *pnRoom == 0 ||
        (nCount != 0 && pOptions == nullptr))
        return -1;
    CStreamFilters filters;
    if (BuildStreamFilters(nCount, pOptions, filters) != 0)
        return -1;
    CEncoder encoder;
    return EncodeStream(encoder.Stream(), filters, pIn, nInSize, pOut, *pnRoom);
}

int MxzCompressChunks(const uint8_t* pIn, size_t nInSize, uint8_t* pOut, size_t* pnRoom, unsigned nCount,
                      const int* pOptions)
{
    return MxzCompressChunksThreads(pIn, nInSize, pOut, pnRoom, nCount, pOptions, 0);
}

namespace
{
// Where the chunk coder finds its chunks: a buffer, or a source that reads them into scratch.
struct CChunkInput
{
    // Exactly one of the two pointers is set, and the chunk coder tests pBuffer to tell which;
    // CChunkOutput follows the same rule.
    const uint8_t* pBuffer;
    CMxzChunkSource* pSource;
};

// Where it puts its streams: straight into a buffer, or through an output.
struct CChunkOutput
{
    uint8_t* pBuffer;
    CMxzOutput* pOutput;
};

// Works in batches of one chunk per thread: workers encode a batch in parallel, then this thread
// joins it in order before the next begins. 10 MiB in 4 MiB chunks make three chunks of 4, 4 and 2
// MiB; with two threads the batches are chunks 0 and 1, then chunk 2. *pnRoom is the room on entry
// and becomes the bytes written on success only.
int CompressChunks(const CChunkInput& in, size_t nInSize, const CChunkOutput& out, size_t* pnRoom, unsigned nCount,
                   const int* pOptions, unsigned nMaxThreads)
{
    const size_t nChunk = static_cast<size_t>(pOptions[MxzOptions::kChunkSize]);
    CStreamFilters filters;
    // Skips the chunk size entry, since the filter options are indexed from the dictionary entry
    // on.
    if (BuildStreamFilters(nCount - 1, pOptions + 1, filters) != 0)
        return -1;
    const size_t nChunks = nInSize / nChunk + (nInSize % nChunk != 0 ? 1 : 0);
    const size_t nRoom = *pnRoom;
    size_t nWritten = 0;
    try
    {
        const unsigned nThreads = ChooseThreads(filters, nChunks, nMaxThreads);
        std::vector<CEncoder> encoders(nThreads);
        // One thread into a buffer encodes straight into it: a chunk that does not fit the room left does
        // not end its stream. Otherwise a worker's buffer holds any stream of a chunk, and whether it fits
        // is decided when it is joined.
        const bool bDirect = nThreads == 1 && out.pBuffer != nullptr;
        const size_t nBound = lzma_stream_buffer_bound(std::min(nChunk, nInSize));
        std::vector<CChunkResult> results(nThreads);
        for (CChunkResult& r : results)
        {
            if (!bDirect)
                r.buffer.resize(nBound != 0 ? nBound : nRoom);
            if (in.pSource != nullptr)
                r.input.resize(std::min(nChunk, nInSize));
        }
        for (size_t nFirst = 0; nFirst < nChunks; nFirst += nThreads)
        {
            const size_t nBatch = std::min<size_t>(nThreads, nChunks - nFirst);
            // Runs on the workers without a lock: call t touches only results[t] and encoders[t],
            // and nWritten does not change until the batch has been joined.
            auto encodeOne = [&](size_t t) {
                const size_t nOffset = (nFirst + t) * nChunk;
                const size_t nLength = std::min(nChunk, nInSize - nOffset);
                CChunkResult& r = results[t];
                const uint8_t* pChunk = in.pBuffer != nullptr ? in.pBuffer + nOffset
                                                              : in.pSource->Chunk(nOffset, nLength, r.input.data());
                r.nSize = bDirect ? nRoom - nWritten : r.buffer.size();
                // A size of zero occurs when encoding directly and earlier chunks have filled the
                // room exactly; it counts as not fitting.
                if (pChunk == nullptr || r.nSize == 0)
                    r.nCode = pChunk == nullptr ? -EIO : -ENOENT;
                else
                    r.nCode = EncodeStream(encoders[t].Stream(), filters, pChunk, nLength,
                                           bDirect ? out.pBuffer + nWritten : r.buffer.data(), r.nSize);
            };
            std::atomic<size_t> nNext{0};
            RunOnWorkerThreads(static_cast<unsigned>(nBatch), [&]() {
                // The shared counter gives each index to one worker, and a worker stops when it
                // draws a number past the batch.
                for (size_t t; (t = nNext++) < nBatch;)
                    encodeOne(t);
            });
            // Going in chunk order makes the output independent of which worker finished first,
            // and the code returned is that of the earliest failed chunk. Streams joined before it
            // have already been delivered.
            for (size_t t = 0; t < nBatch; ++t)
            {
                const CChunkResult& r = results[t];
                if (r.nCode != 0)
                    return r.nCode;
                if (!bDirect)
                {
                    // nWritten never exceeds nRoom, so the subtraction cannot wrap.
                    if (r.nSize > nRoom - nWritten)
                        return -ENOENT;
                    if (out.pBuffer != nullptr)
                        std::memcpy(out.pBuffer + nWritten, r.buffer.data(), r.nSize);
                    else if (!out.pOutput->Put(r.buffer.data(), r.nSize))
                        return -EIO;
                }
                nWritten += r.nSize;
            }
        }
    }
    catch (const std::bad_alloc&)
    {
        // Running out of memory for the buffers gives the same code as a coder failure.
        return -ENOENT;
    }
    *pnRoom = nWritten;
    return 0;
}

bool ChunkArgumentsValid(size_t nInSize, unsigned nCount, const int* pOptions)
{
    return nInSize != 0 && nCount != 0 && pOptions != nullptr && pOptions[MxzOptions::kChunkSize] >= 1;
}
} // namespace

int MxzCompressChunksThreads(const uint8_t* pIn, size_t nInSize, uint8_t* pOut, size_t* pnRoom, unsigned nCount,
                             const int* pOptions, unsigned nMaxThreads)
{
    if (pIn == nullptr || pOut == nullptr || pnRoom == nullptr || *pnRoom == 0 ||
        !ChunkArgumentsValid(nInSize, nCount, pOptions))
        return -1;
    return CompressChunks({pIn, nullptr}, nInSize, {pOut, nullptr}, pnRoom, nCount, pOptions, nMaxThreads);
}

int MxzCompressChunksTo(CMxzChunkSource& in, size_t nInSize, CMxzOutput& out, size_t nRoom, size_t* pnWritten,
                        unsigned nCount, const int* pOptions, unsigned nMaxThreads)
{
    if (pnWritten == nullptr || nRoom == 0 || !ChunkArgumentsValid(nInSize, nCount, pOptions))
        return -1;
    // Carries the room in and the byte count out, so the caller's *pnWritten is touched only on
    // success.
    size_t nWritten = nRoom;
    const int nCode =
        CompressChunks({nullptr, &in}, nInSize, {nullptr, &out}, &nWritten, nCount, pOptions, nMaxThreads);
    if (nCode == 0)
        *pnWritten = nWritten;
    return nCode;
}

CXzStreamDecoder::CXzStreamDecoder() : m_strm(LZMA_STREAM_INIT) { m_strm.allocator = &kCoderAllocator; }

CXzStreamDecoder::~CXzStreamDecoder() { lzma_end(&m_strm); }

// Decodes one stream from *pnInPos into pOut at *pnOutPos. Both positions move only on success;
// after a failure they are unchanged although pOut may hold partial data. A null buffer is
// accepted only when nothing remains in it.
lzma_ret CXzStreamDecoder::Decode(uint64_t nMemoryLimit, const uint8_t* pIn, size_t* pnInPos, size_t nInSize,
                                  uint8_t* pOut, size_t* pnOutPos, size_t nOutSize)
{
    if (pnInPos == nullptr || pnOutPos == nullptr || *pnInPos > nInSize || *pnOutPos > nOutSize ||
        (pIn == nullptr && *pnInPos != nInSize) || (pOut == nullptr && *pnOutPos != nOutSize))
        return LZMA_PROG_ERROR;
    // Setting up the same lzma_stream again lets liblzma keep its allocations. With no flags it
    // stops at the end of one stream, so the bytes behind it stay unread for the next segment.
    lzma_ret ret = lzma_stream_decoder(&m_strm, nMemoryLimit, 0);
    if (ret != LZMA_OK)
        return ret;
    m_strm.next_in = pIn + *pnInPos;
    m_strm.avail_in = nInSize - *pnInPos;
    m_strm.next_out = pOut + *pnOutPos;
    m_strm.avail_out = nOutSize - *pnOutPos;
    // One call runs until the stream ends, the input ends or the output is full, as the buffer decoder's.
    ret = lzma_code(&m_strm, LZMA_FINISH);
    if (ret == LZMA_STREAM_END)
    {
        *pnInPos = nInSize - m_strm.avail_in;
        *pnOutPos = nOutSize - m_strm.avail_out;
        return LZMA_OK;
    }
    // The stream did not end: with no input left it is cut short, otherwise the output was too
    // small.
    if (ret == LZMA_OK)
        ret = m_strm.avail_in == 0 ? LZMA_DATA_ERROR : LZMA_BUF_ERROR;
    return ret;
}

// Same job as Decode, but the output leaves in pieces of at most kPieceSize, so the stream's full
// size is never held in memory here. *pnInUsed is set only on success, while *pnProduced also
// counts what was delivered before a failure.
lzma_ret CXzStreamDecoder::DecodeTo(uint64_t nMemoryLimit, const uint8_t* pIn, size_t nInSize, size_t nRoom,
                                    CMxzOutput& out, size_t* pnInUsed, size_t* pnProduced)
{
    *pnProduced = 0;
    if (pIn == nullptr || pnInUsed == nullptr)
        return LZMA_PROG_ERROR;
    // Allocated on first use and kept for the decoder's later calls.
    if (m_pPiece == nullptr)
        m_pPiece.reset(new uint8_t[kPieceSize]);
    uint8_t* const pPiece = m_pPiece.get();
    lzma_ret ret = lzma_stream_decoder(&m_strm, nMemoryLimit, 0);
    if (ret != LZMA_OK)
        return ret;
    m_strm.next_in = pIn;
    m_strm.avail_in = nInSize;
    size_t nProduced = 0;
    do
    {
        m_strm.next_out = pPiece;
        // Capped by the room that remains, so the pieces together never exceed nRoom.
        m_strm.avail_out = std::min(kPieceSize, nRoom - nProduced);
        ret = lzma_code(&m_strm, LZMA_FINISH);
        const size_t nPiece = static_cast<size_t>(m_strm.next_out - pPiece);
        // A refused piece comes back as LZMA_PROG_ERROR, which MxzDecodeSegment turns into -EIO
        // instead of falling back to a raw copy.
        if (nPiece != 0 && !out.Put(pPiece, nPiece))
            return LZMA_PROG_ERROR;
        nProduced += nPiece;
        *pnProduced = nProduced;
        // Input used up or room used up with the stream unfinished: no further call could end it.
        if (ret == LZMA_OK && nPiece == 0 && (m_strm.avail_in == 0 || nProduced == nRoom))
            return m_strm.avail_in == 0 ? LZMA_DATA_ERROR : LZMA_BUF_ERROR;
    } while (ret == LZMA_OK);
    if (ret != LZMA_STREAM_END)
        return ret;
    *pnInUsed = nInSize - m_strm.avail_in;
    return LZMA_OK;
}

int MxzDecodeSegment(const uint8_t* pIn, size_t nInSize, uint8_t* pOut, size_t* pnRoom, const uint8_t** ppNext,
                     int* pbXz)
{
    CXzStreamDecoder decoder;
    return MxzDecodeSegment(decoder, pIn, nInSize, pOut, pnRoom, ppNext, pbXz);
}

int MxzDecodeSegment(CXzStreamDecoder& decoder, const uint8_t* pIn, size_t nInSize, uint8_t* pOut, size_t* pnRoom,
                     const uint8_t** ppNext, int* pbXz)
{
    if (pIn == nullptr || nInSize == 0 || pOut == nullptr || pnRoom == nullptr || *pnRoom == 0 ||
        ppNext == nullptr || pbXz == nullptr)
        return -1;
    if (nInSize >= sizeof kXzSegmentMagic && std::memcmp(pIn, kXzSegmentMagic, sizeof kXzSegmentMagic) == 0)
    {
        size_t nInPos = 0, nOutPos = 0;
        // On failure control falls through to the raw copy, which starts again at pOut and so
        // overwrites partial output. The magic alone therefore does not make a segment xz.
        if (decoder.Decode(kDecoderMemoryLimit, pIn, &nInPos, nInSize, pOut, &nOutPos, *pnRoom) == LZMA_OK)
        {
            *pbXz = 1;
            *pnRoom = nOutPos;
            *ppNext = pIn + nInPos;
            return 0;
        }
    }
    // If the room is smaller than the run, only that part is copied and *ppNext points into the
    // run, where the next call goes on.
    const size_t nCopy = std::min(RawRunLength(pIn, nInSize), *pnRoom);
    std::memcpy(pOut, pIn, nCopy);
    *pbXz = 0;
    *pnRoom = nCopy;
    *ppNext = pIn + nCopy;
    return 0;
}

int MxzDecodeSegment(CXzStreamDecoder& decoder, const uint8_t* pIn, size_t nInSize, size_t nRoom, CMxzOutput& out,
                     size_t* pnProduced, const uint8_t** ppNext, int* pbXz)
{
    if (pIn == nullptr || nInSize == 0 || nRoom == 0 || pnProduced == nullptr || ppNext == nullptr || pbXz == nullptr)
        return -1;
    if (nInSize >= sizeof kXzSegmentMagic && std::memcmp(pIn, kXzSegmentMagic, sizeof kXzSegmentMagic) == 0)
    {
        size_t nInUsed = 0, nProduced = 0;
        const lzma_ret ret = decoder.DecodeTo(kDecoderMemoryLimit, pIn, nInSize, nRoom, out, &nInUsed, &nProduced);
        if (ret == LZMA_OK)
        {
            *pbXz = 1;
            *pnProduced = nProduced;
            *ppNext = pIn + nInUsed;
            return 0;
        }
        // Partial pieces of a failed stream have to be taken back before the raw bytes follow, or
        // both would end up in the output. When the output itself refused a piece, there is no
        // second attempt.
        if (ret == LZMA_PROG_ERROR || (nProduced != 0 && !out.Drop(nProduced)))
            return -EIO;
    }
    const size_t nCopy = std::min(RawRunLength(pIn, nInSize), nRoom);
    if (!out.Put(pIn, nCopy))
        return -EIO;
    *pbXz = 0;
    *pnProduced = nCopy;
    *ppNext = pIn + nCopy;
    return 0;
}

// Appends segment after segment until the input is used up: a stream of 100 bytes followed by 5
// raw bytes gives 105. If the room is full while input remains, the next segment call gets no room
// and returns -1. *pnRoom receives the bytes produced so far even then; empty input gives 0 bytes
// and success.
int MxzDecompressBuffer(const uint8_t* pIn, size_t nInSize, uint8_t* pOut, size_t* pnRoom)
{
    if (pIn == nullptr || pOut == nullptr || pnRoom == nullptr)
        return -1;
    const uint8_t* p = pIn;
    const uint8_t* const pEnd = pIn + nInSize;
    size_t nTotal = 0;
    int nCode = 0;
    CXzStreamDecoder decoder;
    while (p < pEnd)
    {
        size_t nRoom = *pnRoom - nTotal;
        const uint8_t* pNext = nullptr;
        int bXz = 0;
        nCode = MxzDecodeSegment(decoder, p, static_cast<size_t>(pEnd - p), pOut + nTotal, &nRoom, &pNext, &bXz);
        if (nCode != 0)
            break;
        nTotal += nRoom;
        p = pNext;
    }
    *pnRoom = nTotal;
    return nCode;
}

int MxzRawFilterCodec(const uint8_t* pIn, size_t nInSize, uint8_t* pOut, size_t* pnRoom, int nFilterId,
                      int nEncode)
{
    if (pIn == nullptr || nInSize == 0 || pOut == nullptr || pnRoom == nullptr || *pnRoom == 0)
        return -1;
    if (nFilterId == 0)
    {
        // Id 0 is a plain copy, cut to the room; the caller sees the cut only in *pnRoom.
        const size_t nCopy = std::min(nInSize, *pnRoom);
        std::memcpy(pOut, pIn, nCopy);
        *pnRoom = nCopy;
        return 0;
    }
    // LZMA2 gets a different code from the ids refused below, which return -1.
    if (nFilterId == kLzma2FilterId)
        return -ENOENT;
    if (nFilterId != static_cast<int>(LZMA_FILTER_ARM) && nFilterId != static_cast<int>(LZMA_FILTER_ARMTHUMB))
        return -1;
    const lzma_filter chain[2] = {{static_cast<lzma_vli>(nFilterId), nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    CEncoder coder;
    lzma_stream& strm = coder.Stream();
    const lzma_ret init = (nEncode & 0xFF) != 0 ? lzma_raw_encoder(&strm, chain) : lzma_raw_decoder(&strm, chain);
    if (init != LZMA_OK)
        return -ENOENT;
    strm.next_in = pIn;
    strm.avail_in = nInSize;
    strm.next_out = pOut;
    strm.avail_out = *pnRoom;
    const lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
    if (ret != LZMA_OK && ret != LZMA_STREAM_END)
        return -ENOENT;
    if (ret == LZMA_OK && strm.avail_in != 0 && strm.avail_in <= strm.avail_out)
    {
        std::memcpy(strm.next_out, strm.next_in, strm.avail_in);
        strm.next_out += strm.avail_in;
    }
    *pnRoom = static_cast<size_t>(strm.next_out - pOut);
    return 0;
}
