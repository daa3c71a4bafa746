#ifndef TEST_SUPPORT_BYTES_H
#define TEST_SUPPORT_BYTES_H

// Byte helpers of the tests: whole files as byte vectors or texts, little-endian words, hex dumps.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace test_support
{
typedef std::vector<uint8_t> Bytes;

// The file's bytes; empty when it cannot be read.
inline Bytes ReadFileBytes(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
inline std::string ReadFileText(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
// Writes the bytes whole, replacing the file.
inline bool WriteFileBytes(const std::string& strPath, const Bytes& bytes)
{
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return out.good();
}

// The little-endian word at offset; 0xDEADBEEF when the bytes end before it (a visible wrong value).
inline uint32_t Word(const Bytes& b, size_t offset)
{
    if (offset + 4 > b.size() || offset + 4 < offset)
        return 0xDEADBEEF;
    return uint32_t(b[offset]) | (uint32_t(b[offset + 1]) << 8) | (uint32_t(b[offset + 2]) << 16) |
           (uint32_t(b[offset + 3]) << 24);
}
inline void PutWord(Bytes& b, size_t offset, uint32_t v)
{
    if (b.size() < offset + 4)
        b.resize(offset + 4);
    for (int i = 0; i < 4; ++i)
        b[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void AppendWord(Bytes& b, uint32_t v) { PutWord(b, b.size(), v); }

// Lower-case hex of the bytes, no separators.
inline std::string Hex(const uint8_t* p, size_t n)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; ++i)
    {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}
inline std::string Hex(const Bytes& b) { return Hex(b.data(), b.size()); }

// A reproducible pseudo-random pattern (xorshift), different for each seed.
inline Bytes PatternBytes(size_t n, uint32_t seed)
{
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = static_cast<uint8_t>(x);
    }
    return b;
}
}  // namespace test_support

#endif  // TEST_SUPPORT_BYTES_H
