#ifndef TESTS_SUPPORT_MIXEDBYTES_H
#define TESTS_SUPPORT_MIXEDBYTES_H

// Deterministic test data that looks like a firmware image: stretches of noise, of repeated words, of
// text and of zero fill, so that compressors meet matches, literals and incompressible runs.

#include <cstddef>
#include <cstdint>
#include <string>

inline std::string MixedBytes(size_t nSize, uint32_t nSeed = 1)
{
    std::string data;
    data.reserve(nSize);
    uint32_t x = nSeed * 2654435761u + 1;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    static const char kText[] = "Image_ID = 0x4F424D49; Flash_Entry_Address = 0x00020000; Load_Address = 0x0 ";
    while (data.size() < nSize)
    {
        const size_t nRun = 256 + next() % 4096;
        const uint32_t nKind = next() % 4;
        for (size_t i = 0; i < nRun && data.size() < nSize; ++i)
        {
            if (nKind == 0)
                data.push_back(static_cast<char>(next()));
            else if (nKind == 1)
                data.push_back(static_cast<char>((i % 4 == 0) ? 0xE5 : (i * 7) & 0x3F));
            else if (nKind == 2)
                data.push_back(kText[i % (sizeof kText - 1)]);
            else
                data.push_back('\0');
        }
    }
    return data;
}

#endif // TESTS_SUPPORT_MIXEDBYTES_H
