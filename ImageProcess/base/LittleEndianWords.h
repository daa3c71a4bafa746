#ifndef LITTLE_ENDIAN_WORDS_H
#define LITTLE_ENDIAN_WORDS_H

// 32-bit words in the byte order of every binary file here (TIM, container, packages): least
// significant byte first, whatever the host's order.

#include <cstdint>

namespace LittleEndian
{
inline uint32_t GetWord(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void PutWord(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
}  // namespace LittleEndian

#endif  // LITTLE_ENDIAN_WORDS_H
