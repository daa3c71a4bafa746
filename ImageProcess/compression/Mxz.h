#ifndef MXZ_H
#define MXZ_H

// MXZ, the chunked xz container: a byte stream of segments and nothing else. An xz segment is one
// complete xz stream (one block, CRC32 check) that starts with FD 37 7A 58 5A 00 00; a raw segment is a
// run of bytes up to the next place those seven bytes occur, or to the end. The writer here makes one
// xz segment per fixed-size chunk of its input, so each chunk can be decoded on its own.
//
// Buffer to buffer throughout: the caller gives input and output in full. Room parameters are in/out:
// capacity on entry, bytes produced on return. No read passes the input and no write passes the room.
// Nothing is printed; callers turn the codes into messages. Codes: 0 success, -1 bad arguments (or a
// preset liblzma rejects), -ENOENT when a coder cannot be set up or a stream does not fit the room.

#include <lzma.h>

#include <cstddef>
#include <cstdint>
#include <memory>

// The MXZ option array, as MxzCompressChunks takes it (and as an XZOP reserved-data package stores
// it). An entry applies when the count reaches it and its value is not negative; the preset fills the
// LZMA2 options first, the other entries then overwrite them.
struct MxzOptions
{
    enum Index
    {
        kChunkSize = 0,  // bytes per chunk, at least 1
        kDictSize = 1,   // LZMA2 dictionary size in bytes
        kPreset = 2,     // level = value & 31; any of bits 16-30 adds the extreme flag; default 6
        kBcjFilter = 3,  // liblzma id of a branch filter before LZMA2 (7 ARM, 8 ARM-Thumb), applies when > 0
        kLc = 4,
        kLp = 5,
        kPb = 6,
        kNiceLen = 7,
        kCount = 8       // entries past this are ignored
    };
    unsigned nCount = 0;
    const int* pValues = nullptr;
};

// One xz segment per chunk of pOptions[kChunkSize] bytes (the last one shorter), written back to back
// into pOut; *pnRoom becomes the total written. Chunks are encoded on worker threads (at most the
// CPUs the process may run on, fewer when their encoders would pass 1 GiB), each into a buffer of one
// chunk's worst-case stream, and joined in order: bytes and code do not depend on the thread count. One
// thread encodes straight into pOut. -1 for a null or empty buffer, a count of 0, a null array or a chunk size
// below 1; otherwise the code of the first failing chunk, -ENOENT when a chunk does not fit the room
// left. After a failure the streams before the failing chunk are in pOut.
int MxzCompressChunks(const uint8_t* pIn, size_t nInSize, uint8_t* pOut, size_t* pnRoom, unsigned nCount,
                      const int* pOptions);
// The same with at most nMaxThreads workers (0: as many as MxzCompressChunks uses).
int MxzCompressChunksThreads(const uint8_t* pIn, size_t nInSize, uint8_t* pOut, size_t* pnRoom, unsigned nCount,
                             const int* pOptions, unsigned nMaxThreads);

// Where streamed coding puts its bytes, in order.
class CMxzOutput
{
public:
    virtual ~CMxzOutput() = default;
    // Appends n bytes; false when they cannot be written.
    virtual bool Put(const uint8_t* p, size_t n) = 0;
    // Takes back the last n bytes put (at most those of the segment being decoded); false when it cannot.
    virtual bool Drop(size_t n) = 0;
};

// Where a streamed compression reads its chunks. Called from several worker threads at once.
class CMxzChunkSource
{
public:
    virtual ~CMxzChunkSource() = default;
    // The n input bytes at nOffset, read into pScratch (room for n) or found elsewhere and valid until
    // the calling thread asks again; null when they cannot be read.
    virtual const uint8_t* Chunk(uint64_t nOffset, size_t n, uint8_t* pScratch) = 0;
};

// MxzCompressChunksThreads over nInSize bytes read from in, the streams put to out in order, at most
// nRoom bytes in all; *pnWritten = bytes put, set on success only. Holds one chunk and one chunk's
// worst-case stream per worker, never the whole input or output, and workers read their chunks in
// parallel. Same bytes and codes as the buffer form, -EIO when in or out fails.
int MxzCompressChunksTo(CMxzChunkSource& in, size_t nInSize, CMxzOutput& out, size_t nRoom, size_t* pnWritten,
                        unsigned nCount, const int* pOptions, unsigned nMaxThreads = 0);

// One xz stream of the whole input. pOptions starts at the dictionary entry (MxzOptions index 1), so
// nCount counts from there; it may be 0 with a null array (preset 6, LZMA2 only).
int MxzCompressBuffer(const uint8_t* pIn, size_t nInSize, uint8_t* pOut, size_t* pnRoom, unsigned nCount,
                      const int* pOptions);

// One liblzma stream decoder kept across xz streams, so decoding stream after stream allocates the
// dictionary once (per dictionary size and filter chain) instead of once per stream. Not copyable;
// one thread at a time.
class CXzStreamDecoder
{
public:
    CXzStreamDecoder();
    ~CXzStreamDecoder();
    CXzStreamDecoder(const CXzStreamDecoder&) = delete;
    CXzStreamDecoder& operator=(const CXzStreamDecoder&) = delete;

    // Decodes one xz stream from pIn[*pnInPos, nInSize) into pOut[*pnOutPos, nOutSize), with the
    // results of lzma_stream_buffer_decode under memory limit nMemoryLimit and no flags: LZMA_OK with
    // both positions behind the stream; else the positions unchanged and LZMA_DATA_ERROR (input ends
    // inside the stream, or damage), LZMA_BUF_ERROR (output full) or liblzma's other error.
    lzma_ret Decode(uint64_t nMemoryLimit, const uint8_t* pIn, size_t* pnInPos, size_t nInSize, uint8_t* pOut,
                    size_t* pnOutPos, size_t nOutSize);
    // The same stream decode, handing the output to out piece by piece (kPieceSize bytes at most, so it
    // is written while still in cache) and putting at most nRoom bytes: LZMA_OK with *pnInUsed and
    // *pnProduced; otherwise the error as above (LZMA_BUF_ERROR when the stream needs more than nRoom),
    // LZMA_PROG_ERROR when out refuses bytes, with *pnProduced = the bytes already put.
    lzma_ret DecodeTo(uint64_t nMemoryLimit, const uint8_t* pIn, size_t nInSize, size_t nRoom, CMxzOutput& out,
                      size_t* pnInUsed, size_t* pnProduced);

    static constexpr size_t kPieceSize = 64 << 10;

private:
    lzma_stream m_strm;
    std::unique_ptr<uint8_t[]> m_pPiece;  // kPieceSize bytes once DecodeTo ran
};

// Decodes the segment at the start of pIn: *pnRoom = bytes produced, *ppNext = input behind the segment,
// *pbXz = 1 for an xz segment, 0 for a raw one. A stream that fails to decode for any reason (damage, the
// 33 MiB memory limit, no room) passes as a raw run; an input under 8 bytes gives a one-byte run, and a
// run longer than the room is cut to the room (*ppNext behind the bytes copied). -1 for a null pointer,
// an empty input or no room.
int MxzDecodeSegment(const uint8_t* pIn, size_t nInSize, uint8_t* pOut, size_t* pnRoom, const uint8_t** ppNext,
                     int* pbXz);
// The same through a decoder the caller keeps for the segments that follow.
int MxzDecodeSegment(CXzStreamDecoder& decoder, const uint8_t* pIn, size_t nInSize, uint8_t* pOut, size_t* pnRoom,
                     const uint8_t** ppNext, int* pbXz);
// The same segment put to out instead of a buffer, at most nRoom bytes, *pnProduced = bytes it put: a
// stream that fails after putting some is dropped from out again and passes as a raw run, so out
// receives exactly the bytes the buffer form writes. -1 as above; -EIO when out fails.
int MxzDecodeSegment(CXzStreamDecoder& decoder, const uint8_t* pIn, size_t nInSize, size_t nRoom, CMxzOutput& out,
                     size_t* pnProduced, const uint8_t** ppNext, int* pbXz);

// Decodes every segment of pIn; *pnRoom = total produced (also after a failure). An empty input gives
// 0 bytes and 0; -1 for null pointers, or once the room is used up with input left.
int MxzDecompressBuffer(const uint8_t* pIn, size_t nInSize, uint8_t* pOut, size_t* pnRoom);

// One raw filter over a buffer: id 0 copies min(input, room) bytes; ids 7 (ARM) and 8 (ARM-Thumb) run
// that liblzma filter alone (as encoder when the low byte of nEncode is set), -ENOENT when liblzma
// cannot set it up, which it refuses without an LZMA2 filter behind it; id 33 (LZMA2) needs options not
// taken here: -ENOENT; any other id, or a null or empty buffer: -1.
int MxzRawFilterCodec(const uint8_t* pIn, size_t nInSize, uint8_t* pOut, size_t* pnRoom, int nFilterId,
                      int nEncode);

#endif // MXZ_H
