/*
 * Converts sparse image headers between bytes and structs field by field, so neither struct
 * padding nor the host's byte order matters. The read and write functions form pairs with the same
 * offsets and must change together. No length is passed, so the caller has to provide the whole 32
 * or 16 bytes.
 */
#include "SparseFormat.h"

#include <cstring>

#include "LittleEndianWords.h"

namespace
{
uint16_t GetHalf(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void PutHalf(uint8_t* p, uint16_t v)
{
    // Low byte first: 0xCAC1 is stored as C1 CA.
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
}  // namespace

void ReadSparseHeader(const uint8_t* pBytes, SparseHeader& header)
{
    header.Magic = LittleEndian::GetWord(pBytes);
    memcpy(header.Versions, pBytes + 4, sizeof(header.Versions));
    header.BlockSize = LittleEndian::GetWord(pBytes + 12);
    header.TotalBlocks = LittleEndian::GetWord(pBytes + 16);
    header.TotalChunks = LittleEndian::GetWord(pBytes + 20);
    memcpy(header.Checksum, pBytes + 24, sizeof(header.Checksum));
}

void WriteSparseHeader(const SparseHeader& header, uint8_t* pBytes)
{
    LittleEndian::PutWord(pBytes, header.Magic);
    // Written back as they were read; the checksum is not recomputed when the block or chunk
    // counts change.
    memcpy(pBytes + 4, header.Versions, sizeof(header.Versions));
    LittleEndian::PutWord(pBytes + 12, header.BlockSize);
    LittleEndian::PutWord(pBytes + 16, header.TotalBlocks);
    LittleEndian::PutWord(pBytes + 20, header.TotalChunks);
    memcpy(pBytes + 24, header.Checksum, sizeof(header.Checksum));
}

void ReadSparseChunkHeader(const uint8_t* pBytes, SparseChunkHeader& header)
{
    header.ChunkType = GetHalf(pBytes);
    memcpy(header.Unread, pBytes + 2, sizeof(header.Unread));
    header.ChunkBlocks = LittleEndian::GetWord(pBytes + 8);
    header.TotalSize = LittleEndian::GetWord(pBytes + 12);
}

void WriteSparseChunkHeader(const SparseChunkHeader& header, uint8_t* pBytes)
{
    PutHalf(pBytes, header.ChunkType);
    memcpy(pBytes + 2, header.Unread, sizeof(header.Unread));
    LittleEndian::PutWord(pBytes + 8, header.ChunkBlocks);
    LittleEndian::PutWord(pBytes + 12, header.TotalSize);
}
