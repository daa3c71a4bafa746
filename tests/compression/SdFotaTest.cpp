#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/FlashTestSupport.h"
#include "Mxz.h"
#include "SdFota.h"
#include "ZUVQEXexception.h"
#include "support/FoundationTestSupport.h"
#include "support/MixedBytes.h"
#include "support/SmallTmpfs.h"

using namespace foundation_test;

namespace
{
void PutU32(std::string& s, size_t nAt, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[nAt + i] = static_cast<char>(v >> (8 * i));
}

// An image of nSize bytes with the TIM/STIM identifiers and the two length words set.
std::string StimImage(size_t nSize, uint32_t nBlock, uint32_t nTim)
{
    std::string s = MixedBytes(nSize, 7);
    memcpy(&s[4], "HMIT", 4);   // u32 0x54494D48 little-endian
    memcpy(&s[56], "MITS", 4);  // u32 0x5354494D
    PutU32(s, 68, nBlock);
    PutU32(s, 72, nTim);
    return s;
}

struct StimCase
{
    const char* name;
    size_t size;
    uint32_t block, tim;
    uint32_t expected;  // K of the recognised block, 0 for none
};

void PrintTo(const StimCase& c, std::ostream* os) { *os << c.name; }

class SdFotaStim : public ScratchTest, public ::testing::WithParamInterface<StimCase>
{
};

// The block stays byte for byte in front, xz decodes the rest, and type 1 gives the block back as one
// raw segment followed by one xz stream per chunk.
TEST_P(SdFotaStim, HeaderBlockStaysRawAndTheRestIsChunked)
{
    const StimCase& c = GetParam();
    const std::string image = c.size < 76 ? MixedBytes(c.size, 3) : StimImage(c.size, c.block, c.tim);
    ASSERT_EQ(c.expected, StimHeaderBlockLength(reinterpret_cast<const uint8_t*>(image.data()), image.size(),
                                                kSdFotaRoom));
    WriteFile(P("in.bin"), image);
    const int options[] = {4096};
    testing::internal::CaptureStdout();
    Compress4SDFOTA(P("in.bin"), P("out.mxz"), 1, options);
    const std::string log = testing::internal::GetCapturedStdout();
    const std::string packed = ReadFile(P("out.mxz"));
    EXPECT_EQ(P("in.bin") + " compressed to " + P("out.mxz") + " (" + std::to_string(packed.size()) + " bytes)\n", log);

    ASSERT_EQ(image.substr(0, c.expected), packed.substr(0, c.expected));
    if (packed.size() > c.expected)
    {
        WriteFile(P("rest.xz"), packed.substr(c.expected));
        std::string decoded;
        ASSERT_EQ(0, RunCapture({"xz", "-dc", P("rest.xz")}, decoded));
        EXPECT_EQ(image.substr(c.expected), decoded);
        // The streamed file holds exactly what the buffer form writes.
        std::vector<uint8_t> buffer(2 * image.size() + 4096);
        size_t nRoom = buffer.size();
        ASSERT_EQ(0, MxzCompressChunks(reinterpret_cast<const uint8_t*>(image.data()) + c.expected,
                                       image.size() - c.expected, buffer.data(), &nRoom, 1, options));
        EXPECT_TRUE(packed.substr(c.expected) == std::string(buffer.begin(), buffer.begin() + nRoom));
    }
    else
    {
        EXPECT_EQ(image.size(), packed.size());
    }

    MetaMXZ meta;
    testing::internal::CaptureStdout();
    Decompress4SDFOTA(P("out.mxz"), P("back.bin"), kSdFotaTypeMxz, &meta);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(image, ReadFile(P("back.bin")));
    const size_t nChunks = (image.size() - c.expected + 4095) / 4096;
    const size_t nFirst = c.expected != 0 ? 1 : 0;
    ASSERT_EQ(nFirst + nChunks, meta.nSegments);
    ASSERT_EQ(meta.nSegments, meta.pDecodedSize.size());
    ASSERT_EQ(meta.nSegments, meta.pEncodedSize.size());
    ASSERT_EQ(meta.nSegments, meta.pIsXz.size());
    if (nFirst != 0)
    {
        EXPECT_EQ(c.expected, meta.pDecodedSize[0]);
        EXPECT_EQ(c.expected, meta.pEncodedSize[0]);
        EXPECT_EQ(0u, meta.pIsXz[0]);
    }
    size_t nDecoded = 0, nEncoded = 0;
    for (uint32_t i = 0; i < meta.nSegments; ++i)
    {
        if (i >= nFirst)
        {
            EXPECT_EQ(1u, meta.pIsXz[i]) << i;
        }
        nDecoded += meta.pDecodedSize[i];
        nEncoded += meta.pEncodedSize[i];
    }
    EXPECT_EQ(image.size(), nDecoded);
    EXPECT_EQ(packed.size(), nEncoded);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, SdFotaStim,
    ::testing::Values(StimCase{"SeventyFiveBytesAreNeverABlock", 75, 0, 0, 0},
                      StimCase{"LengthBelowTimLengthCompressesWhole", 9000, 100, 200, 0},
                      StimCase{"TimLengthBelow76CompressesWhole", 9000, 100, 75, 0},
                      StimCase{"BlockPastTheFileCompressesWhole", 9000, 9001, 200, 0},
                      StimCase{"BlockOver32MiBCompressesWhole", 9000, kSdFotaRoom + 1, 200, 0},
                      StimCase{"GoodBlockStaysInFront", 20000, 3000, 200, 3000},
                      StimCase{"BlockIsTheWholeFile", 3000, 3000, 76, 3000}),
    [](const ::testing::TestParamInfo<StimCase>& i) { return std::string(i.param.name); });

class SdFotaFailures : public ScratchTest
{
protected:
    // Expects f to throw sMessage, leaving the older output P("out") as it was.
    template <typename F> void ExpectRefused(F f, const std::string& sMessage)
    {
        WriteFile(P("out"), "older");
        testing::internal::CaptureStdout();
        EXPECT_EQ(sMessage, flashtest::ThrowText(f));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ("older", ReadFile(P("out")));
    }
};

TEST_F(SdFotaFailures, EachFailureNamesItsFileAndWritesNothing)
{
    const int options[] = {65536};
    WriteFile(P("in"), MixedBytes(5000));
    ExpectRefused([&] { Compress4SDFOTA(P("missing"), P("out"), 1, options); },
                  P("missing") + " GetFileSize failed for SDFOTA.\n" + P("missing") + ": No such file or directory\n");
    ExpectRefused([&] { Compress4SDFOTA(P("in"), P("out"), 1, nullptr); }, P("in") + " compress failed for SDFOTA.\n");
    ExpectRefused([&] { Compress4SDFOTA(P("in"), P("out"), 0, options); }, P("in") + " compress failed for SDFOTA.\n");
    MetaMXZ meta;
    ExpectRefused([&] { Decompress4SDFOTA(P("in"), P("out"), 7, &meta); }, P("in") + " decompress failed for SDFOTA.\n");
    ExpectRefused([&] { Decompress4SDFOTA(P("in"), P("out"), kSdFotaTypeMxz, nullptr); },
                  P("in") + " decompress failed for SDFOTA.\n");
    WriteFile(P("empty"), "");
    ExpectRefused([&] { Decompress4SDFOTA(P("empty"), P("out"), kSdFotaTypeMxz, &meta); },
                  P("empty") + " decompress failed for SDFOTA.\n");
    mkdir(P("folder").c_str(), 0700);
    ExpectRefused([&] { Decompress4SDFOTA(P("folder"), P("out"), kSdFotaTypeMxz, &meta); },
                  P("folder") + " GetFileSize failed for SDFOTA.\n");
    if (geteuid() != 0)
    {
        WriteFile(P("locked"), "x");
        chmod(P("locked").c_str(), 0);
        ExpectRefused([&] { Compress4SDFOTA(P("locked"), P("out"), 1, options); },
                      P("locked") + " open failed for SDFOTA.\n" + P("locked") + ": Permission denied\n");
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(P("nofolder/out") + " open failed for SDFOTA.\n" + P("nofolder/out") + ": No such file or directory\n",
              flashtest::ThrowText([&] { Compress4SDFOTA(P("in"), P("nofolder/out"), 1, options); }));
    testing::internal::GetCapturedStdout();
}

// An output that the disk cannot hold: the step's line, then the output and the cause.
TEST_F(SdFotaFailures, AFullDiskIsSaidWithItsCause)
{
    test_support::SmallTmpfs disk("size=64k");
    if (!disk.Mounted())
        GTEST_SKIP() << disk.SkipReason();
    std::string noise;  // xz cannot make it smaller than the disk
    for (uint32_t x = 12345; noise.size() < 300000;)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        noise.append(reinterpret_cast<const char*>(&x), 4);
    }
    WriteFile(P("in"), noise);
    const std::string sOut = disk.Path() + "/out.bin";
    const int options[] = {65536};
    for (int nType : {0, 1})
    {
        SCOPED_TRACE(nType == 0 ? "compress" : "decompress");
        testing::internal::CaptureStdout();
        const std::string sText = flashtest::ThrowText([&] {
            if (nType == 0)
                Compress4SDFOTA(P("in"), sOut, 1, options);
            else
            {
                MetaMXZ meta;
                Decompress4SDFOTA(P("in"), sOut, kSdFotaTypeMxz, &meta);
            }
        });
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(sText, sOut + " write failed for SDFOTA.\n" + sOut + ": No space left on device\n");
        EXPECT_FALSE(std::filesystem::exists(sOut));
    }
}

// Raw input of more than 32 MiB decodes to more than the room: decompress fails, and the table keeps
// the segments decoded so far.
TEST_F(SdFotaFailures, ResultsOver32MiBAreRefused)
{
    std::string big(kSdFotaRoom + 1, '\x11');
    WriteFile(P("big"), big);
    MetaMXZ meta;
    ExpectRefused([&] { Decompress4SDFOTA(P("big"), P("out"), kSdFotaTypeMxz, &meta); },
                  P("big") + " decompress failed for SDFOTA.\n");
    EXPECT_GE(meta.nSegments, 1u);
    FreeMetaMXZ(&meta);
    // Incompressible data whose streams are larger than the input cannot fit in the room. Preset 0 (the
    // dictionary left as the preset has it) makes the same too-large streams at a fraction of the default's
    // encoding time.
    std::string noise;
    noise.reserve(kSdFotaRoom);
    uint32_t x = 12345;
    while (noise.size() < kSdFotaRoom)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        noise.append(reinterpret_cast<const char*>(&x), 4);
    }
    WriteFile(P("noise"), noise);
    const int options[] = {1 << 20, -1, 0};
    ExpectRefused([&] { Compress4SDFOTA(P("noise"), P("out"), 3, options); },
                  P("noise") + " compress failed for SDFOTA.\n");
}

// A stream that fails only after decoding some pieces into the output file (check damaged, input cut
// short) is taken back out of the file and passes as a raw run; the segments behind it land in its
// place and nothing is left behind the last one. The buffer decoder agrees byte for byte.
struct FailingStreamCase
{
    const char* name;
    bool bFlipCheck;  // else the middle stream is cut in half
    bool bTail;       // a short stream behind the middle one
};

void PrintTo(const FailingStreamCase& c, std::ostream* os) { *os << c.name; }

class SdFotaFailingStream : public ScratchTest, public ::testing::WithParamInterface<FailingStreamCase>
{
protected:
    // xz -c --check=crc32 of data, and the data as xz -dc gives it back.
    std::string Stream(const std::string& sName, const std::string& data)
    {
        WriteFile(P(sName), data);
        std::string packed;
        EXPECT_EQ(0, RunCapture({"xz", "-c", "--check=crc32", P(sName)}, packed));
        return packed;
    }
};

TEST_P(SdFotaFailingStream, PassesRawAndLeavesNothingBehind)
{
    const FailingStreamCase& c = GetParam();
    const std::string a = MixedBytes(70000, 1), b = std::string(400000, 'b') + MixedBytes(9000, 2),
                      tail = MixedBytes(1000, 3);
    const std::string sa = Stream("a", a), st = Stream("t", tail);
    std::string sb = Stream("b", b);
    if (c.bFlipCheck)
        sb[sb.size() - 12 - 8 - 1] ^= 0x40;  // a byte of the block's CRC32, in front of index and footer
    else
        sb.resize(sb.size() / 2);
    const std::string mxz = sa + sb + (c.bTail ? st : std::string());
    WriteFile(P("in.mxz"), mxz);
    MetaMXZ meta;
    testing::internal::CaptureStdout();
    Decompress4SDFOTA(P("in.mxz"), P("out"), kSdFotaTypeMxz, &meta);
    testing::internal::GetCapturedStdout();
    const std::string expected = a + sb + (c.bTail ? tail : std::string());
    const std::string out = ReadFile(P("out"));
    EXPECT_EQ(expected.size(), out.size());
    EXPECT_TRUE(expected == out);
    std::vector<uint32_t> decoded = {uint32_t(a.size()), uint32_t(sb.size())},
                          encoded = {uint32_t(sa.size()), uint32_t(sb.size())}, xz = {1, 0};
    if (c.bTail)
    {
        decoded.push_back(uint32_t(tail.size()));
        encoded.push_back(uint32_t(st.size()));
        xz.push_back(1);
    }
    EXPECT_EQ(decoded, meta.pDecodedSize);
    EXPECT_EQ(encoded, meta.pEncodedSize);
    EXPECT_EQ(xz, meta.pIsXz);

    std::vector<uint8_t> buffer(expected.size() + 4096);
    size_t nRoom = buffer.size();
    ASSERT_EQ(0, MxzDecompressBuffer(reinterpret_cast<const uint8_t*>(mxz.data()), mxz.size(), buffer.data(), &nRoom));
    EXPECT_TRUE(out == std::string(buffer.begin(), buffer.begin() + nRoom));
}

INSTANTIATE_TEST_SUITE_P(Streams, SdFotaFailingStream,
                         ::testing::Values(FailingStreamCase{"DamagedCheckThenShortStream", true, true},
                                           FailingStreamCase{"DamagedCheckAtTheEnd", true, false},
                                           FailingStreamCase{"CutShortAtTheEnd", false, false}),
                         [](const ::testing::TestParamInfo<FailingStreamCase>& i) {
                             return std::string(i.param.name);
                         });

TEST(MetaMXZTable, GrowAddsZeroedEntriesAndFreeEmpties)
{
    MetaMXZ meta;
    GrowMetaMXZ(&meta, 2);
    meta.pDecodedSize[1] = 5;
    meta.pEncodedSize[1] = 6;
    meta.pIsXz[1] = 1;
    GrowMetaMXZ(&meta, 3);
    ASSERT_EQ(5u, meta.nSegments);
    EXPECT_EQ((std::vector<uint32_t>{0, 5, 0, 0, 0}), meta.pDecodedSize);
    EXPECT_EQ((std::vector<uint32_t>{0, 6, 0, 0, 0}), meta.pEncodedSize);
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 0, 0, 0}), meta.pIsXz);
    GrowMetaMXZ(&meta, 0);
    EXPECT_EQ(5u, meta.nSegments);
    FreeMetaMXZ(&meta);
    EXPECT_EQ(0u, meta.nSegments);
    EXPECT_TRUE(meta.pDecodedSize.empty() && meta.pEncodedSize.empty() && meta.pIsXz.empty());
    GrowMetaMXZ(nullptr, 1);
    FreeMetaMXZ(nullptr);
}
} // namespace
