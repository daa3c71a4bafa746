// Flash geometry codes, spare-area layouts and the flash type codes of a Boot_Flash_Signature text.

#include <gtest/gtest.h>

#include <cstring>

#include "FlashGeometry.h"
#include "ImageConvert.h"

namespace
{
// The wanted rows follow the bits of the code: bit 1 picks 4096/128 over 2048/64, bit 2 is the
// third field and bit 0 the fourth. Code 6 (binary 110) therefore gives {4096, 128, 1, 0}.
TEST(FlashGeometryTest, CodesZeroToSevenAndNoOther)
{
    const uint32_t want[8][4] = {{2048, 64, 0, 0}, {2048, 64, 0, 1}, {4096, 128, 0, 0}, {4096, 128, 0, 1},
                                 {2048, 64, 1, 0}, {2048, 64, 1, 1}, {4096, 128, 1, 0}, {4096, 128, 1, 1}};
    for (uint32_t code = 0; code < 8; ++code)
    {
        uint32_t got[4] = {};
        ASSERT_TRUE(GetFlashGeometry(code, got)) << code;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(got[i], want[code][i]) << "code " << code << " field " << i;
    }
    for (uint32_t code : {8u, 30u, 0xFFFFFFFFu})
    {
        // A refused code must leave the caller's array as it was, so the array starts with 7, a
        // value no geometry field holds.
        uint32_t untouched[4] = {7, 7, 7, 7};
        EXPECT_FALSE(GetFlashGeometry(code, untouched)) << code;
        for (uint32_t v : untouched)
            EXPECT_EQ(v, 7u);
    }
}

// The match is case-sensitive and finds a row's text anywhere in the input; 255 stands for no
// match. In the rows that match, the code equals the last two hex digits: 0x5350491C ends in 1C,
// which is 28.
TEST(FlashGeometryTest, BootFlashSignatureCodes)
{
    const struct
    {
        const char* text;
        uint32_t code;
    } rows[] = {
        {"0x4D4D4308", 8},           {"0x4d4d4308", 255},         {"", 255},
        {"0x00000000", 0},           {"0x4E414E01", 1},           {"0x5350491C", 28},
        {"0x53444914", 20},          {"0x53504917", 23},          {"0x5849500F", 15},
        {"Boot: 0x4E414E0D (NAND)", 13},  // inside a longer text
        {"0x4E414E0", 255},                // a prefix of a row is no match
    };
    for (const auto& row : rows)
        EXPECT_EQ(BootFlashSignatureCode(row.text), row.code) << '"' << row.text << '"';
    // Every row of the table finds itself.
    EXPECT_EQ(FlashTypeCodeCount, 25u);
    for (size_t i = 0; i < FlashTypeCodeCount; ++i)
        EXPECT_EQ(BootFlashSignatureCode(FlashTypeCodeTable[i].pszText), FlashTypeCodeTable[i].uiCode)
            << FlashTypeCodeTable[i].pszText;
}

// Five of the eight combinations have a layout. The other three give a null pointer, so a caller
// must check the result before dereferencing it.
TEST(FlashGeometryTest, LayoutsExistOnlyForTheirGeometries)
{
    EXPECT_NE(FindOobLayout(2048, 0, 0), nullptr);
    EXPECT_NE(FindOobLayout(2048, 0, 1), nullptr);
    EXPECT_NE(FindOobLayout(2048, 1, 0), nullptr);
    EXPECT_NE(FindOobLayout(4096, 0, 1), nullptr);
    EXPECT_NE(FindOobLayout(4096, 1, 0), nullptr);
    EXPECT_EQ(FindOobLayout(2048, 1, 1), nullptr);
    EXPECT_EQ(FindOobLayout(4096, 0, 0), nullptr);
    EXPECT_EQ(FindOobLayout(4096, 1, 1), nullptr);
}

TEST(FlashGeometryTest, CopyOobLayoutPlacesRunsFromConsecutiveSourceBytes)
{
    uint8_t source[64];
    for (int i = 0; i < 64; ++i)
        source[i] = static_cast<uint8_t>(0x80 + i);

    // (2048, 1, 0): eight runs of 20 bytes in all, although the total says 28.
    uint8_t dest[64];
    std::memset(dest, 0xFF, sizeof(dest));
    EXPECT_EQ(CImageConvert::CopyOobLayout(dest, *FindOobLayout(2048, 1, 0), source, 28), 20);
    // Pairs of offset and length in the spare area. The source is read without gaps: the run at 2
    // takes source bytes 0 to 2, and the run at 14 goes on with bytes 3 and 4.
    const int runs[8][2] = {{2, 3}, {14, 2}, {18, 3}, {30, 2}, {34, 3}, {46, 2}, {50, 3}, {62, 2}};
    uint8_t want[64];
    std::memset(want, 0xFF, sizeof(want));
    int from = 0;
    for (const auto& run : runs)
        for (int k = 0; k < run[1]; ++k)
            want[run[0] + k] = source[from++];
    EXPECT_EQ(0, std::memcmp(dest, want, 64));

    // A smaller total stops inside a run; a total below 1 copies nothing.
    std::memset(dest, 0xFF, sizeof(dest));
    // The first run starts at offset 2, so a total of 5 fills offsets 2 to 6 with 0x80 to 0x84 and
    // leaves offset 7 at the filler value.
    EXPECT_EQ(CImageConvert::CopyOobLayout(dest, *FindOobLayout(2048, 0, 0), source, 5), 5);
    EXPECT_EQ(dest[1], 0xFF);
    EXPECT_EQ(dest[2], 0x80);
    EXPECT_EQ(dest[6], 0x84);
    EXPECT_EQ(dest[7], 0xFF);
    EXPECT_EQ(CImageConvert::CopyOobLayout(dest, *FindOobLayout(2048, 0, 0), source, 0), 0);
}
}  // namespace
