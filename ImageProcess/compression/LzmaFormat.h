#ifndef LZMA_FORMAT_H
#define LZMA_FORMAT_H

// Byte layout of a .lzma file (integers little-endian):
//   offset 0  1 byte   properties byte (pb * 5 + lp) * 9 + lc
//   offset 1  4 bytes  dictionary size
//   offset 5  8 bytes  uncompressed size; all ones = unknown, the stream then ends on an end marker
//   offset 13          the LZMA stream
// The first five bytes are the coder's property block, written by the encoder and read by the decoder.

#include <cstddef>
#include <cstdint>

namespace LzmaFormat
{
constexpr size_t kPropsSize = 5;
constexpr size_t kSizeOffset = 5;
constexpr size_t kHeaderSize = 13;
// What this system writes: lc 3, lp 0, pb 2 and a 16 MiB dictionary.
constexpr uint8_t kPropsByte = 0x5D;
constexpr uint32_t kDictionarySize = 0x01000000;
constexpr uint64_t kUnknownSize = ~0ull;

inline void PutSize(uint8_t* pHeader, uint64_t ullSize)
{
    for (size_t i = 0; i < 8; ++i)
        pHeader[kSizeOffset + i] = static_cast<uint8_t>(ullSize >> (8 * i));
}

inline uint64_t GetSize(const uint8_t* pHeader)
{
    uint64_t ullSize = 0;
    for (size_t i = 0; i < 8; ++i)
        ullSize |= static_cast<uint64_t>(pHeader[kSizeOffset + i]) << (8 * i);
    return ullSize;
}
} // namespace LzmaFormat

#endif // LZMA_FORMAT_H
