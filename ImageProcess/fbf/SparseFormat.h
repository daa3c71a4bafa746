#ifndef SPARSEFORMAT_H
#define SPARSEFORMAT_H

// The sparse image layout as the splitter reads and writes it: a 32-byte file header, then chunks of a
// 16-byte header and (raw chunks only) blocks x block size data bytes. All fields little-endian.

#include <cstdint>

constexpr uint32_t kSparseFileMagic = 0xED26FF3A;
constexpr uint16_t kSparseChunkRaw = 0xCAC1;
constexpr uint16_t kSparseChunkDontCare = 0xCAC3;
constexpr uint32_t kSparseFileHeaderBytes = 32;
constexpr uint32_t kSparseChunkHeaderBytes = 16;

struct SparseHeader
{
    uint32_t Magic;          // bytes 0-3
    uint8_t Versions[8];     // bytes 4-11: version and header sizes, copied unchanged
    uint32_t BlockSize;      // bytes 12-15
    uint32_t TotalBlocks;    // bytes 16-19
    uint32_t TotalChunks;    // bytes 20-23
    uint8_t Checksum[8];     // bytes 24-31: checksum and 4 more bytes, copied unchanged
};

struct SparseChunkHeader
{
    uint16_t ChunkType;      // bytes 0-1
    uint8_t Unread[6];       // bytes 2-7, copied with the header
    uint32_t ChunkBlocks;    // bytes 8-11
    uint32_t TotalSize;      // bytes 12-15: header and data bytes
};

void ReadSparseHeader(const uint8_t* pBytes, SparseHeader& header);
void WriteSparseHeader(const SparseHeader& header, uint8_t* pBytes);
void ReadSparseChunkHeader(const uint8_t* pBytes, SparseChunkHeader& header);
void WriteSparseChunkHeader(const SparseChunkHeader& header, uint8_t* pBytes);

#endif // SPARSEFORMAT_H
