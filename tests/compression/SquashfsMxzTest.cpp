#include <gtest/gtest.h>

#include <lzma.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/FlashTestSupport.h"
#include "SdFota.h"
#include "SquashfsMxz.h"
#include "WorkerThreads.h"
#include "ZUVQEXexception.h"
#include "support/FoundationTestSupport.h"
#include "support/CpuAffinity.h"
#include "support/MixedBytes.h"

using namespace foundation_test;

namespace
{
typedef std::vector<uint8_t> Bytes;

const std::string kShapes = std::string(TEST_DATA_DIR) + "/squashfs/sqfs_shapes.py";
constexpr uint32_t kFailed = 0xFFFFFFFF;

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
uint64_t U64At(const Bytes& b, size_t n)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | b[n + i];
    return v;
}
void PutU16(Bytes& b, size_t n, uint16_t v)
{
    b[n] = static_cast<uint8_t>(v);
    b[n + 1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(Bytes& b, size_t n, uint32_t v)
{
    PutU16(b, n, static_cast<uint16_t>(v));
    PutU16(b, n + 2, static_cast<uint16_t>(v >> 16));
}
void PutU64(Bytes& b, size_t n, uint64_t v)
{
    PutU32(b, n, static_cast<uint32_t>(v));
    PutU32(b, n + 4, static_cast<uint32_t>(v >> 32));
}

// Converts in memory; the room is left as it was on failure.
uint32_t Convert(const Bytes& in, Bytes& out, size_t nRoom = 8 << 20)
{
    out.assign(nRoom, 0);
    size_t nUsed = nRoom;
    const uint32_t nResult = MxzConvertSquashfs(in.data(), in.size(), out.data(), &nUsed);
    if (nResult != 0)
    {
        EXPECT_EQ(nRoom, nUsed) << "room changed by a failed conversion";
    }
    out.resize(nResult == 0 ? nUsed : 0);
    return nResult;
}

class SquashfsTest : public ScratchTest
{
protected:
    // A tree with multi-block files, fragments and enough entries for inode and directory tables of
    // more than one metadata block.
    std::string MakeTree()
    {
        const std::string sTree = P("tree");
        std::filesystem::create_directories(sTree + "/etc/deep/er");
        std::string sNumbers;
        for (int i = 0; i < 60000; ++i)
            sNumbers += std::to_string(i * 7919 % 100003) + "\n";
        WriteFile(sTree + "/numbers.txt", sNumbers);
        WriteFile(sTree + "/mixed.bin", MixedBytes(300000, 11));
        WriteFile(sTree + "/etc/deep/er/small", "hi\n");
        for (int i = 0; i < 400; ++i)
            WriteFile(sTree + "/etc/entry-with-a-longer-name-" + std::to_string(i), std::string(i % 50, 'a' + i % 26));
        return sTree;
    }

    std::string Mksquashfs(const std::string& sTree, const std::vector<std::string>& extra, const std::string& sName)
    {
        std::vector<std::string> argv{"mksquashfs", sTree, P(sName), "-comp", "xz", "-noappend", "-no-xattrs",
                                      "-all-root", "-quiet", "-no-progress"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        std::string sOut;
        EXPECT_EQ(0, RunCapture(argv, sOut)) << sOut;
        return P(sName);
    }

    // Decompress4SDFOTA type 14 from sIn to sOut, its log checked.
    void Convert14(const std::string& sIn, const std::string& sOut)
    {
        testing::internal::CaptureStdout();
        Decompress4SDFOTA(sIn, sOut, kSdFotaTypeSquashfs, nullptr);
        const std::string sLog = testing::internal::GetCapturedStdout();
        EXPECT_EQ(sIn + " decompressed to " + sOut + " (" + std::to_string(ReadFile(sOut).size()) + " bytes)\n", sLog);
    }

    // The independent reader's summary of the unpacked form.
    std::string Walk(const std::string& sImage, const std::string& sUnpacked)
    {
        std::string sOut;
        EXPECT_EQ(0, RunCapture({"python3", kShapes, "walk", sImage, sUnpacked}, sOut)) << sOut;
        return sOut;
    }
};

struct ToolCase
{
    const char* name;
    std::vector<std::string> options;
    const char* summary;  // what the walker must report, past the xz and raw counts
};

void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

class SquashfsToolImages : public SquashfsTest, public ::testing::WithParamInterface<ToolCase>
{
};

// Every stream of a mksquashfs image re-encodes to its own bytes, so packing gives the image back; the
// squashfs tools read the packed image and its files are the tree's.
TEST_P(SquashfsToolImages, UnpackThenPackGivesTheImageBack)
{
    const ToolCase& c = GetParam();
    const std::string sTree = MakeTree();
    const std::string sImage = Mksquashfs(sTree, c.options, "image.sqfs");
    Convert14(sImage, P("unpacked"));
    const std::string sSummary = Walk(sImage, P("unpacked"));
    EXPECT_NE(std::string::npos, sSummary.find(c.summary)) << sSummary;
    EXPECT_EQ(std::string::npos, sSummary.find("xz=0 ")) << sSummary;
    Convert14(P("unpacked"), P("packed.sqfs"));
    ASSERT_EQ(ReadFile(sImage), ReadFile(P("packed.sqfs")));

    std::string sOut;
    EXPECT_EQ(0, RunCapture({"unsquashfs", "-s", P("packed.sqfs")}, sOut)) << sOut;
    EXPECT_NE(std::string::npos, sOut.find("Compression xz")) << sOut;
    EXPECT_EQ(0, RunCapture({"unsquashfs", "-l", P("packed.sqfs")}, sOut));
    EXPECT_NE(std::string::npos, sOut.find("etc/deep/er/small")) << sOut;
    EXPECT_EQ(0, RunCapture({"unsquashfs", "-no-progress", "-d", P("out"), P("packed.sqfs")}, sOut)) << sOut;
    EXPECT_EQ(0, RunCapture({"diff", "-r", sTree, P("out")}, sOut)) << sOut;
}

INSTANTIATE_TEST_SUITE_P(
    Mksquashfs, SquashfsToolImages,
    ::testing::Values(ToolCase{"Default", {}, "regions=5 "},
                      ToolCase{"NoFragmentsNoExportsHaveThreeRegions", {"-no-fragments", "-no-exports"}, "regions=3 "},
                      ToolCase{"UncompressedFragmentTable", {"-noF"}, "regions=5 "},
                      ToolCase{"SmallBlocks", {"-b", "4096"}, "regions=5 "},
                      ToolCase{"EndingBehindTheIdIndexHasAnEmptyFinalRecord", {"-nopad"}, "final=0\n"}),
    [](const ::testing::TestParamInfo<ToolCase>& i) { return std::string(i.param.name); });

struct ShapeCase
{
    const char* shape;
    const char* chosen;   // the builder's choice per data block
    const char* summary;  // the walker's counts, up to the final record
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.shape; }

class SquashfsShapes : public SquashfsTest, public ::testing::WithParamInterface<ShapeCase>
{
};

// Images written with the options block's settings pack back to their bytes: the ARM converter where
// it is smaller, both extreme flags with their lc/lp/pb, nice_len and dictionary, and a stream as long
// as its content, which stays raw.
TEST_P(SquashfsShapes, PackBackToTheirBytes)
{
    const ShapeCase& c = GetParam();
    std::string sChosen;
    ASSERT_EQ(0, RunCapture({"python3", kShapes, "build", c.shape, P("shape.sqfs")}, sChosen)) << sChosen;
    EXPECT_EQ(std::string(c.chosen) + "\n", sChosen);
    Convert14(P("shape.sqfs"), P("unpacked"));
    EXPECT_EQ(0u, Walk(P("shape.sqfs"), P("unpacked")).find(c.summary));
    Convert14(P("unpacked"), P("packed"));
    EXPECT_EQ(ReadFile(P("shape.sqfs")), ReadFile(P("packed")));
}

INSTANTIATE_TEST_SUITE_P(
    Builder, SquashfsShapes,
    ::testing::Values(ShapeCase{"arm", "arm lzma2 raw arm", "xz=3 raw=1 regions=5 "},
                      ShapeCase{"extreme4", "lzma2 lzma2 raw lzma2", "xz=3 raw=1 regions=5 "},
                      ShapeCase{"extreme16", "arm lzma2 raw arm", "xz=3 raw=1 regions=5 "},
                      ShapeCase{"ownlength", "lzma2 lzma2 raw lzma2 own", "xz=3 raw=2 regions=5 "}),
    [](const ::testing::TestParamInfo<ShapeCase>& i) { return std::string(i.param.shape); });

// A block written with the extreme preset flag, which the image does not ask for, unpacks, but its re-encoding differs in size: packing fails.
// Under an affinity mask of one CPU (as taskset -c 0 gives) the data blocks are packed on the calling
// thread alone, to the image's bytes; on every CPU they share several threads.
TEST_F(SquashfsTest, PackingFollowsTheAffinityMask)
{
    const Bytes image = test_support::ReadFileBytes(Mksquashfs(MakeTree(), {"-b", "4096"}, "image.sqfs"));
    Bytes unpacked, packed;
    ASSERT_EQ(0u, Convert(image, unpacked));
    TakeWorkerThreadsPeak();
    ASSERT_EQ(0u, Convert(unpacked, packed));
    if (UsableCpuCount() > 1)
    {
        EXPECT_GT(TakeWorkerThreadsPeak(), 1u) << "every CPU";
    }
    unsigned nPeak = 0;
    uint32_t nResult = 1;
    ASSERT_TRUE(RunOnFirstCpus(1, [&]() {
        TakeWorkerThreadsPeak();
        nResult = Convert(unpacked, packed);
        nPeak = TakeWorkerThreadsPeak();
    }));
    ASSERT_EQ(0u, nResult);
    EXPECT_EQ(1u, nPeak);
    EXPECT_TRUE(packed == image);
}

TEST_F(SquashfsTest, BlockOfOtherSettingsFailsPacking)
{
    std::string sOut;
    ASSERT_EQ(0, RunCapture({"python3", kShapes, "build", "preset9", P("p9.sqfs")}, sOut)) << sOut;
    Bytes unpacked, packed;
    ASSERT_EQ(0u, Convert(ToBytes(ReadFile(P("p9.sqfs"))), unpacked));
    EXPECT_EQ(kFailed, Convert(unpacked, packed));
}

struct Mutation
{
    const char* name;
    void (*apply)(Bytes& image);
};

void PrintTo(const Mutation& m, std::ostream* os) { *os << m.name; }

// Offsets of the superblock fields the mutations change.
enum : size_t
{
    kAtBlockSize = 12,
    kAtCompression = 20,
    kAtMajor = 28,
    kAtIdTable = 48,
    kAtInodeTable = 64,
    kAtDirectoryTable = 72,
    kAtFragmentTable = 80
};

const Mutation kImageMutations[] = {
    {"GzipId", [](Bytes& b) { PutU16(b, kAtCompression, 1); }},
    {"UnpackedGzipId", [](Bytes& b) { PutU16(b, kAtCompression, 0x8001); }},
    {"Magic", [](Bytes& b) { b[0] ^= 0x20; }},
    {"Major3", [](Bytes& b) { PutU16(b, kAtMajor, 3); }},
    {"BlockSizeNotTheLog", [](Bytes& b) { PutU32(b, kAtBlockSize, 0x10000); }},
    {"TruncatedInTheData", [](Bytes& b) { b.resize(b.size() / 3); }},
    {"TruncatedInTheIdIndex", [](Bytes& b) { b.resize(U64At(b, kAtIdTable) + 4); }},
    {"DirectoryBeforeInodes", [](Bytes& b) { PutU64(b, kAtDirectoryTable, U64At(b, kAtInodeTable) - 1); }},
    {"InodesPastTheEnd", [](Bytes& b) { PutU64(b, kAtInodeTable, b.size() + 100); }},
    {"IdTablePastTheEnd", [](Bytes& b) { PutU64(b, kAtIdTable, b.size() - 2); }},
    {"IdTableOver32Bits", [](Bytes& b) { PutU64(b, kAtIdTable, 0x100000010ull); }},
    {"FragmentIndexPointsBack", [](Bytes& b) { PutU64(b, U64At(b, kAtFragmentTable), U64At(b, kAtInodeTable)); }},
    {"MetadataBlockCutShort",
     [](Bytes& b) { PutU16(b, U64At(b, kAtInodeTable), static_cast<uint16_t>(b[U64At(b, kAtInodeTable)] - 1)); }},
    {"OptionsFlagWithoutOptions", [](Bytes& b) { b[25] |= 0x04; }},
};

class SquashfsImageRefusals : public SquashfsTest, public ::testing::WithParamInterface<Mutation>
{
protected:
    // One mksquashfs image for all mutations, made by the first that runs.
    const Bytes& Image()
    {
        static Bytes image;
        if (image.empty())
            image = ToBytes(ReadFile(Mksquashfs(MakeTree(), {}, "image.sqfs")));
        return image;
    }
};

TEST_P(SquashfsImageRefusals, FailWithTheRoomUnchanged)
{
    Bytes image = Image();
    Bytes out;
    ASSERT_EQ(0u, Convert(image, out));
    GetParam().apply(image);
    EXPECT_EQ(kFailed, Convert(image, out));
}

INSTANTIATE_TEST_SUITE_P(Mutations, SquashfsImageRefusals, ::testing::ValuesIn(kImageMutations),
                         [](const ::testing::TestParamInfo<Mutation>& i) { return std::string(i.param.name); });

// The unpacked form is refused where packing cannot rebuild the image from it.
TEST_F(SquashfsTest, DamagedUnpackedFormsAreRefused)
{
    const Bytes image = ToBytes(ReadFile(Mksquashfs(MakeTree(), {}, "image.sqfs")));
    Bytes unpacked, out;
    ASSERT_EQ(0u, Convert(image, unpacked));
    const size_t nFirst = 96;  // the first data record
    const struct
    {
        const char* name;
        void (*apply)(Bytes& b, size_t nFirst);
    } cases[] = {
        {"S 0 with P not 0", [](Bytes& b, size_t n) { PutU32(b, n, 0); }},
        {"P 0 with S not 0", [](Bytes& b, size_t n) { PutU32(b, n + 4, 0); }},
        {"a data record longer than its place", [](Bytes& b, size_t n) { PutU32(b, n + 4, 0x7FFFFFFF); }},
        {"one byte short", [](Bytes& b, size_t) { b.pop_back(); }},
        {"one byte more", [](Bytes& b, size_t) { b.push_back(0); }},
        {"a changed data byte", [](Bytes& b, size_t n) { b[n + 8 + 100] ^= 1; }},
        {"truncated behind the superblock", [](Bytes& b, size_t) { b.resize(96); }},
        {"no terminator behind the last data record",
         [](Bytes& b, size_t n) {
             while (b[n] | b[n + 1] | b[n + 2] | b[n + 3])
                 n += 8 + (b[n] | b[n + 1] << 8 | b[n + 2] << 16 | static_cast<size_t>(b[n + 3]) << 24);
             b.erase(b.begin() + static_cast<std::ptrdiff_t>(n), b.begin() + static_cast<std::ptrdiff_t>(n) + 8);
         }},
    };
    for (const auto& c : cases)
    {
        Bytes damaged = unpacked;
        c.apply(damaged, nFirst);
        EXPECT_EQ(kFailed, Convert(damaged, out)) << c.name;
    }
    EXPECT_EQ(kFailed, Convert(unpacked, out, image.size() - 1)) << "room too small";
    EXPECT_EQ(kFailed, Convert(image, out, 95)) << "room below the superblock";
    ASSERT_EQ(0u, Convert(unpacked, out));
    EXPECT_EQ(image, out);
}

// An xz file that squashfs cannot shrink is stored as it is and reads as a stream of other settings
// (CRC64 check, or an 8 MiB dictionary): packing could not give it back, so unpacking refuses it.
TEST_F(SquashfsTest, StoredXzFilesAreRefused)
{
    std::mt19937 rng(7);
    std::string sNoise(150000, '\0');
    for (char& ch : sNoise)
        ch = static_cast<char>(rng());
    const std::vector<std::vector<std::string>> xzOptions = {{}, {"-C", "crc32"}};
    for (size_t k = 0; k < xzOptions.size(); ++k)
    {
        const std::string sTree = P("tree" + std::to_string(k));
        std::filesystem::create_directories(sTree);
        WriteFile(sTree + "/noise", sNoise);
        std::vector<std::string> argv{"xz"};
        argv.insert(argv.end(), xzOptions[k].begin(), xzOptions[k].end());
        argv.push_back(sTree + "/noise");
        std::string sOut;
        ASSERT_EQ(0, RunCapture(argv, sOut));
        const Bytes image = ToBytes(ReadFile(Mksquashfs(sTree, {}, "image" + std::to_string(k))));
        Bytes out;
        EXPECT_EQ(kFailed, Convert(image, out)) << k;
    }
}

// Stored metadata blocks of 8191 bytes do not follow the 8192-byte cut that packing makes.
TEST_F(SquashfsTest, ShortMetadataBlockIsRefused)
{
    std::string sOut;
    ASSERT_EQ(0, RunCapture({"python3", kShapes, "build", "short8191", P("short.sqfs")}, sOut)) << sOut;
    Bytes out;
    EXPECT_EQ(kFailed, Convert(ToBytes(ReadFile(P("short.sqfs"))), out));
}

// Images whose table blocks packing would store differently, and images of another compressor or xz
// option layout, get the decompress message naming the file, and leave no output.
TEST_F(SquashfsTest, RefusedThroughSdFotaNamingTheFile)
{
    const std::string sTree = MakeTree();
    const std::vector<std::vector<std::string>> options = {
        {"-noD"}, {"-noI"}, {"-Xbcj", "arm"}, {"-Xdict-size", "50%"}};
    int k = 0;
    for (const auto& o : options)
    {
        const std::string sImage = Mksquashfs(sTree, o, "image" + std::to_string(k++) + ".sqfs");
        testing::internal::CaptureStdout();
        EXPECT_EQ(sImage + " decompress failed for SDFOTA.\n",
                  flashtest::ThrowText([&] { Decompress4SDFOTA(sImage, P("out"), kSdFotaTypeSquashfs, nullptr); }))
            << o[0];
        testing::internal::GetCapturedStdout();
        EXPECT_FALSE(std::filesystem::exists(P("out"))) << o[0];
    }
    std::string sOut;
    ASSERT_EQ(0, RunCapture({"mksquashfs", sTree, P("gzip.sqfs"), "-comp", "gzip", "-noappend", "-quiet", "-no-progress"},
                            sOut));
    WriteFile(P("out"), "older");
    testing::internal::CaptureStdout();
    EXPECT_EQ(P("gzip.sqfs") + " decompress failed for SDFOTA.\n",
              flashtest::ThrowText([&] { Decompress4SDFOTA(P("gzip.sqfs"), P("out"), kSdFotaTypeSquashfs, nullptr); }));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ("older", ReadFile(P("out")));
}

// A STIM header block in front stays as it is in both directions.
TEST_F(SquashfsTest, StimHeaderBlockInFrontIsKept)
{
    const std::string sImage = ReadFile(Mksquashfs(MakeTree(), {}, "image.sqfs"));
    std::string sStim = MixedBytes(512, 5);
    memcpy(&sStim[4], "HMIT", 4);
    memcpy(&sStim[56], "MITS", 4);
    const uint32_t nBlock = 512, nTim = 200;
    memcpy(&sStim[68], &nBlock, 4);
    memcpy(&sStim[72], &nTim, 4);
    WriteFile(P("stim.sqfs"), sStim + sImage);
    Convert14(P("stim.sqfs"), P("unpacked"));
    const std::string sUnpacked = ReadFile(P("unpacked"));
    EXPECT_EQ(sStim, sUnpacked.substr(0, 512));
    WriteFile(P("bare.unpacked"), sUnpacked.substr(512));
    WriteFile(P("bare.sqfs"), sImage);
    Walk(P("bare.sqfs"), P("bare.unpacked"));
    Convert14(P("unpacked"), P("packed"));
    EXPECT_EQ(sStim + sImage, ReadFile(P("packed")));
}

// The smaller of plain LZMA2 and ARM + LZMA2 at the given position, ties and larger results keeping
// the first; the chosen bytes are one xz stream of the input.
TEST(MxzEncodeBlockSmallest, ChoosesTheSmallerEncoding)
{
    Bytes arm;
    for (uint32_t k = 0; k < 16384; ++k)
    {
        const uint32_t w = k % 2 != 0 ? 0xEB000000u | ((0x1000 - k) & 0xFFFFFF) : 0xE1A00000u;
        for (int i = 0; i < 4; ++i)
            arm.push_back(static_cast<uint8_t>(w >> (8 * i)));
    }
    const Bytes text = ToBytes(std::string(20000, 'x') + MixedBytes(3000, 2));
    lzma_options_lzma options;
    ASSERT_FALSE(lzma_lzma_preset(&options, 6));
    options.dict_size = 1 << 16;
    for (const Bytes* pIn : std::vector<const Bytes*>{&arm, &text})
    {
        Bytes out(1 << 20);
        uint8_t* p = out.data();
        size_t nPlain = out.size();
        ASSERT_EQ(0, MxzEncodeBlockSmallest(pIn->data(), pIn->size(), 0, options, &p, &nPlain));
        EXPECT_EQ(out.data(), p);
        uint8_t* q = out.data();
        size_t nChosen = out.size();
        ASSERT_EQ(0, MxzEncodeBlockSmallest(pIn->data(), pIn->size(), 8, options, &q, &nChosen));
        if (pIn == &arm)
        {
            EXPECT_EQ(out.data() + nPlain, q);
            EXPECT_LT(nChosen, nPlain);
        }
        else
        {
            EXPECT_EQ(out.data(), q);
            EXPECT_EQ(nPlain, nChosen);
        }
        Bytes decoded(pIn->size() + 1);
        uint64_t nLimit = UINT64_MAX;
        size_t nInPos = 0, nOutPos = 0;
        ASSERT_EQ(LZMA_OK, lzma_stream_buffer_decode(&nLimit, 0, nullptr, q, &nInPos, nChosen, decoded.data(), &nOutPos,
                                                     decoded.size()));
        EXPECT_EQ(nChosen, nInPos);
        decoded.resize(nOutPos);
        EXPECT_EQ(*pIn, decoded);
        uint8_t* r = out.data();
        size_t nSmall = nPlain - 1;
        EXPECT_EQ(-1, MxzEncodeBlockSmallest(pIn->data(), pIn->size(), 0, options, &r, &nSmall));
    }
}

// Random byte flips in an image and in its unpacked form: every conversion either succeeds or fails
// with the room unchanged, and never reads or writes outside its buffers.
TEST_F(SquashfsTest, SeededByteFlipsFailCleanly)
{
    const std::string sTree = P("small");
    std::filesystem::create_directories(sTree + "/d");
    WriteFile(sTree + "/d/a", MixedBytes(9000, 3));
    WriteFile(sTree + "/b", std::string(5000, 'b') + "end\n");
    WriteFile(sTree + "/c", "c\n");
    const Bytes image = ToBytes(ReadFile(Mksquashfs(sTree, {"-b", "4096"}, "small.sqfs")));
    Bytes unpacked, out;
    ASSERT_EQ(0u, Convert(image, unpacked, 1 << 20));
    std::mt19937 rng(20261216);
    for (const Bytes* pBase : std::vector<const Bytes*>{&image, &unpacked})
    {
        for (int i = 0; i < 150; ++i)
        {
            Bytes damaged = *pBase;
            const int nFlips = 1 + static_cast<int>(rng() % 3);
            for (int f = 0; f < nFlips; ++f)
                damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            const uint32_t nResult = Convert(damaged, out, 1 << 20);
            EXPECT_TRUE(nResult == 0 || nResult == kFailed);
        }
    }
}
} // namespace
