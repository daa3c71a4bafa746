// YAFFS conversion: pages as they are, spare bytes placed by the layout of the geometry, 0xFF padding
// to a whole block; the checksum equals the XOR of the written stream.

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <vector>

#include "support/FlashTestSupport.h"
#include "ImageConvert.h"
#include "support/FbfDecoder.h"

namespace
{
using namespace flashtest;

// One flash geometry: its code, the page and spare sizes in bytes, and the spare runs as pairs of
// offset and length. An empty run list stands for a geometry without a layout: the converted spare
// is then expected to be all 0xFF and the incoming spare bytes are dropped.
struct GeometryCase
{
    const char* name;
    uint32_t code;
    uint32_t page, spare;
    std::vector<std::pair<int, int>> runs;   // where the incoming spare bytes go, in order
};

// GoogleTest finds this overload by argument-dependent lookup; without it a failing case would be
// printed as raw bytes.
void PrintTo(const GeometryCase& c, std::ostream* os) { *os << c.name; }

// The converted stream the test expects, built from the layouts as listed for the flash.
Bytes Expected(const Bytes& in, const GeometryCase& c, uint32_t block)
{
    Bytes out;
    // The input must hold whole units of page plus spare, since the copies below do not check for
    // its end.
    for (size_t at = 0; at < in.size(); at += c.page + c.spare)
    {
        out.insert(out.end(), in.begin() + at, in.begin() + at + c.page);
        Bytes spare(c.spare, 0xFF);
        // This index moves straight through the incoming spare while the runs jump about in the
        // outgoing one. For Code0 the run {2, 38} puts incoming bytes 0 to 37 at 2 to 39; the
        // other 26 are dropped, and positions 0, 1 and 40 to 63 stay 0xFF.
        size_t from = at + c.page;
        for (const auto& run : c.runs)
            for (int k = 0; k < run.second; ++k)
                spare[run.first + k] = in[from++];
        out.insert(out.end(), spare.begin(), spare.end());
    }
    // Two units of 2112 bytes make 4224, which grow to 8192; a length already on a block boundary
    // gets no padding.
    while (out.size() % block != 0)
        out.push_back(0xFF);
    return out;
}

class ImageConvertGeometryTest : public ScratchFolder, public testing::WithParamInterface<GeometryCase>
{
};

TEST_P(ImageConvertGeometryTest, ConvertsTwoUnits)
{
    const GeometryCase& c = GetParam();
    const Bytes in = Pattern(2 * (c.page + c.spare), c.code + 3);
    FILE* f = std::fopen(WriteFile("y.img", in).c_str(), "rb");
    ASSERT_NE(f, nullptr);
    CMemorySink sink;
    std::string message;
    // Starts non-zero, so a conversion that folded its XOR into the caller's old value would fail
    // the comparison below.
    uint32_t checksum = 0x12345678;
    CImageConvert convert;
    ASSERT_TRUE(convert.Convert(f, in.size(), c.code, 4096, message, checksum, sink)) << message;
    std::fclose(f);
    const Bytes want = Expected(in, c, 4096);
    EXPECT_EQ(sink.bytes, want);
    // Conversion keeps the length of a unit, so the first in.size() bytes of the stream are the
    // converted data and what follows is padding.
    EXPECT_EQ(checksum, fbfdecode::Xor(Bytes(want.begin(), want.begin() + in.size())));
}

// The eight runs take the first 20 incoming spare bytes: three go to 2 to 4, the next two to 14
// and 15, and so on.
const std::vector<std::pair<int, int>> kRuns2048A = {{2, 3}, {14, 2}, {18, 3}, {30, 2},
                                                      {34, 3}, {46, 2}, {50, 3}, {62, 2}};
const std::vector<std::pair<int, int>> kRuns4096A = {{2, 4}, {18, 4}, {34, 4}, {50, 4},
                                                      {66, 4}, {82, 4}, {98, 4}, {114, 4}};

INSTANTIATE_TEST_SUITE_P(
    Codes, ImageConvertGeometryTest,
    testing::Values(GeometryCase{"Code0", 0, 2048, 64, {{2, 38}}}, GeometryCase{"Code1", 1, 2048, 64, {{2, 30}}},
                    GeometryCase{"Code2NoLayout", 2, 4096, 128, {}}, GeometryCase{"Code3", 3, 4096, 128, {{2, 62}}},
                    GeometryCase{"Code4", 4, 2048, 64, kRuns2048A}, GeometryCase{"Code5NoLayout", 5, 2048, 64, {}},
                    GeometryCase{"Code6", 6, 4096, 128, kRuns4096A}, GeometryCase{"Code7NoLayout", 7, 4096, 128, {}}),
    [](const testing::TestParamInfo<GeometryCase>& info) { return std::string(info.param.name); });

class ImageConvertTest : public ScratchFolder
{
};

TEST_F(ImageConvertTest, ThreeUnitsPadToTwoBlocksInPiecesOfThePadChunk)
{
    const Bytes in = Pattern(3 * 2112);   // 6336 bytes
    const std::string path = WriteFile("y.img", in);
    for (uint32_t chunk : {YaffsPadChunk, YaffsPadChunkSmallBlock})
    {
        SCOPED_TRACE(chunk);
        FILE* f = std::fopen(path.c_str(), "rb");
        CMemorySink sink;
        std::string message;
        uint32_t checksum = 0;
        ASSERT_TRUE(CImageConvert().Convert(f, in.size(), 0, 4096, message, checksum, sink, chunk));
        std::fclose(f);
        // 6336 bytes need 1856 more to reach 8192. A wrong length must stop the test here, before
        // the iterators below leave the buffer.
        ASSERT_EQ(sink.bytes.size(), 8192u);
        EXPECT_EQ(Bytes(sink.bytes.begin() + 6336, sink.bytes.end()), Bytes(1856, 0xFF));
        // The written stream's XOR (the padding is an even number of 0xFFFFFFFF words).
        EXPECT_EQ(checksum, fbfdecode::Xor(sink.bytes));
        // A unit is expected to reach the sink as two writes, page and spare, so three units
        // account for the first six and the rest are padding.
        const std::vector<size_t> padWrites(sink.writes.begin() + 6, sink.writes.end());
        const std::vector<size_t> wantPad = chunk == 4096 ? std::vector<size_t>{1856} : std::vector<size_t>{1024, 832};
        EXPECT_EQ(padWrites, wantPad);
    }
}

TEST_F(ImageConvertTest, RefusalsWriteNothing)
{
    const struct
    {
        const char* name;
        size_t fileBytes;
        uint64_t size;
        uint32_t code;
        const char* message;
    } rows[] = {
        {"no geometry", 2112, 2112, 8, "Yaffs2 image is not supported for this flash"},
        {"geometry far out", 2112, 2112, 30, "Yaffs2 image is not supported for this flash"},
        {"not a multiple", 2113, 2113, 0, " Yaffs2 image size is not multiple of page size and oob area size"},
        {"empty", 0, 0, 0, " Yaffs2 image size is not multiple of page size and oob area size"},
        {"a 2048 unit on a 4096 page", 2112, 2112, 2,
         " Yaffs2 image size is not multiple of page size and oob area size"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        FILE* f = std::fopen(WriteFile("y.img", Pattern(row.fileBytes)).c_str(), "rb");
        CMemorySink sink;
        std::string message;
        uint32_t checksum = 5;
        EXPECT_FALSE(CImageConvert().Convert(f, row.size, row.code, 4096, message, checksum, sink));
        std::fclose(f);
        EXPECT_EQ(message, row.message);
        EXPECT_TRUE(sink.bytes.empty());
    }
}

TEST_F(ImageConvertTest, InputShorterThanItsSizeFails)
{
    FILE* f = std::fopen(WriteFile("y.img", Pattern(2112)).c_str(), "rb");
    CMemorySink sink;
    std::string message;
    uint32_t checksum = 0;
    // The declared 4224 bytes are two whole units, so the size itself is acceptable; the failure
    // has to come from reading the second unit, which the file does not hold.
    EXPECT_FALSE(CImageConvert().Convert(f, 2 * 2112, 0, 4096, message, checksum, sink));
    std::fclose(f);
    EXPECT_NE(message.find("ended before"), std::string::npos) << message;
}
}  // namespace
