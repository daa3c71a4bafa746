// BSDIFF40 file patches: the integer encoding, patches checked against Debian's bsdiff and bspatch and
// decoded by python's bz2, and failures that leave no patch behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Bsdiff.h"
#include "BsdiffFormat.h"
#include "SdFota.h"
#include "TestProcess.h"
#include "support/CaseNames.h"
#include "support/Bytes.h"
#include "support/ScratchFolder.h"

namespace
{
using test_support::Bytes;
using test_support::ReadFileBytes;
using test_support::ScratchFolder;

// Decodes a BSDIFF40 patch from its layout: header values, then the three bzip2 blocks; prints
// "C D new old triples sumx sumy diff extra" and the triples, one per line.
const char* const kDecoder = R"(
import bz2, sys
d = open(sys.argv[1], 'rb').read()
assert d[:8] == b'BSDIFF40'
def num(b):
    v = int.from_bytes(b[:7] + bytes([b[7] & 0x7f]), 'little')
    return -v if b[7] & 0x80 else v
c, dl, new, old = (num(d[o:o + 8]) for o in (8, 16, 24, 32))
ctrl = bz2.decompress(d[40:40 + c])
diff = bz2.decompress(d[40 + c:40 + c + dl])
extra = bz2.decompress(d[40 + c + dl:])
assert len(ctrl) % 24 == 0
t = [tuple(num(ctrl[i + k:i + k + 8]) for k in (0, 8, 16)) for i in range(0, len(ctrl), 24)]
print(c, dl, new, old, len(t), sum(x for x, _, _ in t), sum(y for _, y, _ in t), len(diff), len(extra))
for x in t:
    print(*x)
)";

// Holds what kDecoder printed. The -1 defaults are values that no size, count or sum takes, so a
// field the stream did not reach cannot pass for a real one, and a triple count left at -1 makes
// the loop in Decode run zero times.
struct Decoded {
    long long c = -1, d = -1, newSize = -1, oldSize = -1, triples = -1, sumX = -1, sumY = -1, diff = -1, extra = -1;
    // One entry per control triple, as x, y, z: add x bytes of the diff block to old bytes, copy y
    // bytes of the extra block, then move the old position by z, which may be negative.
    std::vector<std::vector<long long>> list;
};

// Has python read the patch and parses the text it prints. A python failure is recorded with
// EXPECT, because ASSERT cannot be used in a function that returns a value; the caller goes on
// with whatever was parsed.
Decoded Decode(const std::string& patch)
{
    const ProgramResult r = RunArgv({"python3", "-c", kDecoder, patch}, true);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    Decoded out;
    std::istringstream in(r.output);
    in >> out.c >> out.d >> out.newSize >> out.oldSize >> out.triples >> out.sumX >> out.sumY >> out.diff >>
        out.extra;
    for (long long i = 0; i < out.triples; ++i) {
        std::vector<long long> t(3);
        in >> t[0] >> t[1] >> t[2];
        out.list.push_back(t);
    }
    return out;
}

// The patch in the 32-byte-header layout the Debian tools read.
Bytes WithoutOldSize(Bytes b)
{
    // The header is 8 magic bytes and four 8-byte numbers, 40 bytes in all, with the old size last
    // at bytes 32 to 39. Cutting it moves the compressed blocks up to offset 32. Input shorter
    // than the header is returned as it is, since the erase range would run past its end.
    if (b.size() >= 40)
        b.erase(b.begin() + 32, b.begin() + 40);
    return b;
}

// Equal arguments must give equal bytes: the Identical pair is made by two separate calls with
// 5000 and 1.
Bytes Random(size_t n, uint32_t seed) { return test_support::PatternBytes(n, seed); }

// A binary-like image: runs of code-like words, zero fill and tables.
Bytes Binary(size_t n, uint32_t seed)
{
    // The C++ standard fixes the sequence of mt19937, so a seed names one image. Runs are drawn
    // one after another and the last is cut at n, so a shorter image is a prefix of a longer one
    // with the same seed. A size of 0 gives an empty image.
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < n) {
        // Kind 0 is zero fill, kind 1 holds values from 0 to 15, and kind 2 is a ramp in steps of
        // 7 that repeats after 256 bytes. A run is 16 to 527 bytes long.
        const unsigned kind = rng() % 3, len = 16 + rng() % 512;
        for (unsigned i = 0; i < len; ++i)
            b.push_back(kind == 0 ? 0 : kind == 1 ? static_cast<uint8_t>(rng() % 16) : static_cast<uint8_t>(i * 7));
    }
    b.resize(n);
    return b;
}

// The same image after a rebuild: some bytes changed, a few ranges inserted and removed.
Bytes Related(const Bytes& old, uint32_t seed)
{
    // The old image must not be empty, because positions are drawn modulo its size. Inserts and
    // removals change the length, so a caller that needs a fixed size resizes the result.
    std::mt19937 rng(seed);
    Bytes b = old;
    // The XOR value is 1 to 255, so each hit changes its byte; a value of 0 would leave it as it
    // was.
    for (int i = 0; i < 200; ++i)
        b[rng() % b.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    for (int i = 0; i < 8; ++i) {
        const size_t at = rng() % b.size();
        const Bytes ins = Random(1 + rng() % 3000, rng());
        b.insert(b.begin() + at, ins.begin(), ins.end());
        // The removal is 0 to 1999 bytes long and is clipped at the end: with 5000 bytes, a start
        // of 4500 and a length of 1800, min(5000, 6300) removes the last 500.
        const size_t del = rng() % b.size();
        b.erase(b.begin() + del, b.begin() + std::min(b.size(), del + rng() % 2000));
    }
    return b;
}

struct PairCase {
    std::string name;
    Bytes oldData, newData;
};
std::string NameOf(const PairCase& c) { return c.name; }
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in its
// messages; without it the object would be dumped as raw bytes.
void PrintTo(const PairCase& c, std::ostream* os) { *os << NameOf(c); }

std::vector<PairCase> Pairs()
{
    const Bytes random64k = Random(64 * 1024, 7);
    // Each 4096-byte block is rotated within itself by 0 to 4095 bytes, so long matches remain at
    // moved offsets. The first block, 1024 words of 4 bytes, then has its words shuffled as well,
    // which breaks up its long matches.
    Bytes shuffled = random64k;
    std::mt19937 rng(3);
    for (size_t i = 0; i + 4096 <= shuffled.size(); i += 4096)
        std::rotate(shuffled.begin() + i, shuffled.begin() + i + rng() % 4096, shuffled.begin() + i + 4096);
    std::shuffle(reinterpret_cast<uint32_t*>(shuffled.data()),
                 reinterpret_cast<uint32_t*>(shuffled.data()) + 1024, rng);
    const Bytes bin = Binary(1 << 20, 11);
    return {
        {"Identical", Random(5000, 1), Random(5000, 1)},
        {"EmptyNew", Random(100, 2), {}},
        {"EmptyOld", {}, Random(100, 3)},
        {"BothEmpty", {}, {}},
        {"OneByte", {0x41}, {0x42}},
        {"RandomAgainstShuffle", random64k, shuffled},
        {"RelatedBinaries1MiB", bin, Related(bin, 5)},
        {"NewShorter", bin, Bytes(bin.begin() + 1000, bin.begin() + 300000)},
    };
}

class BsdiffPairTest : public ::testing::TestWithParam<PairCase>
{
protected:
    // GoogleTest builds a new fixture object for each case, so each pair works in a scratch folder
    // of its own.
    ScratchFolder dir{"bsdiff"};
};

// Checks one patch in three ways: its block lengths agree with its control triples, Debian's
// bspatch rebuilds the new file from it, and, where Debian's bsdiff can run, the bytes equal that
// tool's patch.
TEST_P(BsdiffPairTest, BspatchRebuildsNewAndPatchEqualsDebianBsdiff)
{
    const PairCase& c = GetParam();
    const std::string oldPath = dir.Write("old", c.oldData), newPath = dir.Write("new", c.newData);
    const std::string patch = dir.File("ours.patch");
    ASSERT_EQ(BsDiffFile(oldPath.c_str(), newPath.c_str(), patch.c_str()), 0);

    const Bytes ours = ReadFileBytes(patch);
    // Stops here if the header is incomplete, since WithoutOldSize would hand such a patch on
    // uncut.
    ASSERT_GE(ours.size(), 40u);
    const Decoded d = Decode(patch);
    EXPECT_EQ(d.newSize, static_cast<long long>(c.newData.size()));
    EXPECT_EQ(d.oldSize, static_cast<long long>(c.oldData.size()));
    // Each new byte comes either from an old byte plus a diff byte or straight from the extra
    // block, so the x and y sums together give the new size, and each sum equals the length of its
    // own block.
    EXPECT_EQ(d.sumX + d.sumY, static_cast<long long>(c.newData.size()));
    EXPECT_EQ(d.diff, d.sumX);
    EXPECT_EQ(d.extra, d.sumY);

    const std::string short32 = dir.Write("ours32.patch", WithoutOldSize(ours));
    ASSERT_EQ(RunArgv({"bspatch", oldPath, dir.File("rebuilt"), short32}, true).exitCode, 0);
    EXPECT_EQ(ReadFileBytes(dir.File("rebuilt")), c.newData);

    if (c.oldData.empty() || c.newData.empty())
        return;  // Debian's bsdiff cannot map an empty file
    // Equality of bytes asks for more than a patch that works: the same matches must be chosen and
    // the same bzip2 streams written, with the old size field as the one difference.
    ASSERT_EQ(RunArgv({"bsdiff", oldPath, newPath, dir.File("debian.patch")}, true).exitCode, 0);
    EXPECT_EQ(ReadFileBytes(dir.File("debian.patch")), WithoutOldSize(ours));
}

INSTANTIATE_TEST_SUITE_P(Pairs, BsdiffPairTest, ::testing::ValuesIn(Pairs()),
                         test_support::CaseNamer());

TEST(BsdiffTest, IdenticalFilesGiveOneTripleAndNoExtraBytes)
{
    ScratchFolder dir{"bsdiff"};
    const Bytes data = Random(3000, 9);
    const std::string a = dir.Write("a", data), b = dir.Write("b", data), patch = dir.File("p");
    ASSERT_EQ(BsDiffFile(a.c_str(), b.c_str(), patch.c_str()), 0);
    const Decoded d = Decode(patch);
    // This has to be an ASSERT, because the next check reads the first element.
    ASSERT_EQ(d.list.size(), 1u);
    // All 3000 bytes come from old plus diff and none from extra; the closing seek of -3000 takes
    // the old position from 3000 back to 0.
    EXPECT_EQ(d.list[0], (std::vector<long long>{3000, 0, -3000}));
    EXPECT_EQ(d.diff, 3000);
    EXPECT_EQ(d.extra, 0);
}

// The top bit of the last byte is the sign and the other 63 bits hold the magnitude. So -1 is 01
// followed by zeros and 80, where two's complement would be eight ff bytes; here eight ff bytes
// mean -INT64_MAX.
TEST(BsdiffTest, IntegersAreSignMagnitudeLittleEndian)
{
    const struct {
        int64_t value;
        const char* hex;
    } cases[] = {
        {0, "0000000000000000"},
        {-1, "0100000000000080"},
        {1, "0100000000000000"},
        {0x123456789A, "9a78563412000000"},
        {INT64_MAX, "ffffffffffffff7f"},
        {-INT64_MAX, "ffffffffffffffff"},
    };
    for (const auto& c : cases) {
        uint8_t buffer[8];
        WriteBsdiffInt64(c.value, buffer);
        EXPECT_EQ(test_support::Hex(buffer, 8), c.hex) << c.value;
    }
}

struct FailureCase {
    std::string name;
    std::string oldName;  // "old" is written; "folder" is a folder; anything else is absent
    std::string patchName;  // inside the scratch folder
    // A part of the text expected on stdout; the rest of the line, such as a path, is not
    // compared.
    std::string message;
};
std::string NameOf(const FailureCase& c) { return c.name; }
void PrintTo(const FailureCase& c, std::ostream* os) { *os << NameOf(c); }

class BsdiffFailureTest : public ::testing::TestWithParam<FailureCase>
{
};

TEST_P(BsdiffFailureTest, PrintsMessageReturnsOneAndWritesNoPatch)
{
    const FailureCase& c = GetParam();
    ScratchFolder dir{"bsdiff"};
    // For any name but "old" this is just a path. The case "folder" becomes a real folder through
    // MakeFolder below, and "absent" stays missing.
    const std::string oldPath = c.oldName == "old" ? dir.Write("old", Random(500, 1)) : dir.File(c.oldName);
    const std::string newPath = dir.Write("new", Random(500, 2));
    dir.MakeFolder("folder");
    const std::string patch = dir.File(c.patchName);
    // With an earlier patch already at the target path, the failed run must leave its content
    // untouched rather than truncate or delete it.
    const bool hadOlder = c.patchName == "older.patch";
    if (hadOlder)
        dir.Write(c.patchName, std::string("older patch"));

    // The capture covers the call alone and ends before the first check, so that failure messages
    // of the test itself still reach the console.
    testing::internal::CaptureStdout();
    const int result = BsDiffFile(oldPath.c_str(), newPath.c_str(), patch.c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 1);
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    // The case whose patch path is "folder" is in neither branch: that folder was made by the
    // test, so it exists whatever the call does.
    if (hadOlder) {
        EXPECT_EQ(test_support::ReadFileText(patch), "older patch");
    } else if (c.patchName != "folder") {
        EXPECT_FALSE(std::filesystem::exists(patch));
    }
    // A result of 0 from this rfind means the name begins with ".zq-"; finding no such entry shows
    // that no file with that prefix stays behind after a failure.
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        EXPECT_EQ(entry.path().filename().string().rfind(".zq-", 0), std::string::npos) << entry.path();
}

// Both cases with a bad old path aim at older.patch and so also check that it is kept. The other
// two have a good old file and fail on the output side.
INSTANTIATE_TEST_SUITE_P(Failures, BsdiffFailureTest,
                         ::testing::Values(FailureCase{"UnreadableOld", "absent", "older.patch", "Open failed :"},
                                           FailureCase{"NoFolder", "old", "nowhere/p", "Open failed "},
                                           FailureCase{"FolderAsPatch", "old", "folder", "fclose"},
                                           FailureCase{"FolderAsOld", "folder", "older.patch", "Open failed :"}),
                         test_support::CaseNamer());
} // namespace

namespace
{
// Splits a BSDIFF50 container from its layout: prints n, then per segment its five values and P, and
// writes segment i's patch (bytes 32 to 39 cut, for bspatch) to <prefix>.<i>.
const char* const kSplitter = R"(
import struct, sys
d = open(sys.argv[1], 'rb').read()
assert d[:8] == b'BSDIFF50'
n, = struct.unpack_from('<I', d, 8)
at = 12
print(n)
for i in range(n):
    v = struct.unpack_from('<6I', d, at)
    at += 24
    p = d[at:at + v[5]]
    assert len(p) == v[5] and p[:8] == b'BSDIFF40'
    at += v[5]
    open('%s.%d' % (sys.argv[2], i), 'wb').write(p[:32] + p[40:])
    print(*v)
assert at == len(d)
)";

struct SegmentedCase {
    std::string name;
    // Decoded sizes per segment, in order. Their sums are the sizes of the two files, and the
    // lists may differ in length if padWithGrow is set.
    std::vector<uint32_t> oldSizes, newSizes;
    bool padWithGrow;  // the shorter table grows by GrowMetaMXZ to the other's count
};
std::string NameOf(const SegmentedCase& c) { return c.name; }
void PrintTo(const SegmentedCase& c, std::ostream* os) { *os << NameOf(c); }

class BsdiffSegmentedTest : public ::testing::TestWithParam<SegmentedCase>
{
};

// Builds both images segment by segment together with their size tables, writes one container,
// splits it with python, and applies each segment's patch to its own old slice.
TEST_P(BsdiffSegmentedTest, EachSegmentPatchRebuildsItsNewSlice)
{
    const SegmentedCase& c = GetParam();
    ScratchFolder dir{"bsdiff50"};
    MetaMXZ before, after;
    Bytes oldData, newData;
    for (size_t i = 0; i < c.oldSizes.size(); ++i) {
        const Bytes part = Binary(c.oldSizes[i], 20 + i);
        oldData.insert(oldData.end(), part.begin(), part.end());
        before.pDecodedSize.push_back(c.oldSizes[i]);
        // The encoded sizes here and below are made-up numbers that differ from the decoded ones,
        // so a container that mixed up the columns would be noticed: 5000 gives 1667 for old, 6000
        // gives 3007 for new.
        before.pEncodedSize.push_back(c.oldSizes[i] / 3 + 1);
        before.pIsXz.push_back(1);
    }
    for (size_t i = 0; i < c.newSizes.size(); ++i) {
        // The seed is the one used for old segment i, so both share their leading bytes and the
        // patch has real matches to find. Related then edits this base; an empty segment skips
        // that and takes no bytes from it.
        const Bytes base = Binary(std::max<uint32_t>(c.newSizes[i], 1), 20 + i);
        Bytes part = c.newSizes[i] == 0 ? Bytes() : Related(base, 40 + i);
        // Related changes the length, so the segment is cut or filled with 0x5A to the size that
        // the table will state.
        part.resize(c.newSizes[i], 0x5A);
        newData.insert(newData.end(), part.begin(), part.end());
        after.pDecodedSize.push_back(c.newSizes[i]);
        after.pEncodedSize.push_back(c.newSizes[i] / 2 + 7);
        after.pIsXz.push_back(i % 2);
    }
    // The counts must be set before the padding, which is worked out from their difference: 3 old
    // and 5 new segments make the old table grow by 2.
    before.nSegments = static_cast<uint32_t>(c.oldSizes.size());
    after.nSegments = static_cast<uint32_t>(c.newSizes.size());
    if (c.padWithGrow) {
        if (before.nSegments < after.nSegments)
            GrowMetaMXZ(&before, after.nSegments - before.nSegments);
        else
            GrowMetaMXZ(&after, before.nSegments - after.nSegments);
    }
    ASSERT_EQ(before.nSegments, after.nSegments);
    const std::string oldPath = dir.Write("old", oldData), newPath = dir.Write("new", newData);
    const std::string patch = dir.File("p50");
    ASSERT_EQ(BsDiffSegmented(oldPath.c_str(), newPath.c_str(), patch.c_str(), before.nSegments,
                              before.pDecodedSize.data(), before.pEncodedSize.data(), after.pDecodedSize.data(),
                              after.pEncodedSize.data(), after.pIsXz.data()),
              0);

    const ProgramResult r = RunArgv({"python3", "-c", kSplitter, patch, dir.File("seg")}, true);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::istringstream in(r.output);
    uint32_t n = 0;
    in >> n;
    ASSERT_EQ(n, before.nSegments);
    // The container stores sizes but no offsets, so the position of each slice is the sum of the
    // sizes before it. For old sizes 5000, 0, 3000 the slices start at 0, 5000 and 5000.
    size_t oldAt = 0, newAt = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // The sixth value is the length of the patch, which the splitter has already used and
        // checked, so it is read here just to reach the next line.
        uint32_t v[6];
        for (uint32_t& x : v)
            in >> x;
        EXPECT_EQ(v[0], before.pDecodedSize[i]);
        EXPECT_EQ(v[1], before.pEncodedSize[i]);
        EXPECT_EQ(v[2], after.pDecodedSize[i]);
        EXPECT_EQ(v[3], after.pEncodedSize[i]);
        EXPECT_EQ(v[4], after.pIsXz[i]);
        const Bytes oldSlice(oldData.begin() + oldAt, oldData.begin() + oldAt + v[0]);
        const Bytes newSlice(newData.begin() + newAt, newData.begin() + newAt + v[2]);
        const std::string slice = dir.Write("oldslice", oldSlice), rebuilt = dir.File("rebuilt");
        ASSERT_EQ(RunArgv({"bspatch", slice, rebuilt, dir.File("seg." + std::to_string(i))}, true).exitCode, 0)
            << "segment " << i;
        EXPECT_EQ(ReadFileBytes(rebuilt), newSlice) << "segment " << i;
        oldAt += v[0];
        newAt += v[2];
    }
}

// With no segments the container is 12 bytes, the magic and the count, as the splitter's last
// assert demands. The names must be unique and made of letters and digits, because GoogleTest
// builds test names from them.
INSTANTIATE_TEST_SUITE_P(Containers, BsdiffSegmentedTest,
                         ::testing::Values(SegmentedCase{"NoSegments", {}, {}, false},
                                           SegmentedCase{"OneSegment", {70000}, {90000}, false},
                                           SegmentedCase{"EmptyPairInTheMiddle", {5000, 0, 3000}, {6000, 0, 100}, false},
                                           SegmentedCase{"OldThreeNewFivePadded", {4000, 4000, 4000},
                                                         {4100, 3900, 4000, 2000, 1000}, true},
                                           SegmentedCase{"NewShorterPadded", {3000, 3000}, {3500}, true}),
                         [](const ::testing::TestParamInfo<SegmentedCase>& info) { return info.param.name; });

TEST(BsdiffSegmentedTest, SizesThatDoNotAddUpLeaveNoPatch)
{
    ScratchFolder dir{"bsdiff50"};
    const std::string oldPath = dir.Write("old", Random(1000, 1)), newPath = dir.Write("new", Random(1000, 2));
    const std::string older = dir.Write("older", std::string("older patch"));
    // Both files have 1000 bytes. The first two cases add up to 999 on one side. In the third,
    // 0xFFFFFFFF + 1001 is 2^32 + 1000, which a 32-bit sum would wrap to exactly 1000 and accept,
    // so the sizes have to be added in a wider type.
    const struct {
        const char* name;
        std::vector<uint32_t> oldSizes, newSizes;
        const char* message;
    } cases[] = {
        {"old one byte short", {600, 399}, {500, 500}, "Size mismatch :" },
        {"new one byte short", {600, 400}, {500, 499}, "Size mismatch :"},
        {"old 2^32 over", {0xFFFFFFFFu, 1001}, {500, 500}, "Size mismatch :"},
    };
    for (const auto& c : cases) {
        const std::vector<uint32_t> zeros(2, 0);
        testing::internal::CaptureStdout();
        const int result = BsDiffSegmented(oldPath.c_str(), newPath.c_str(), older.c_str(), 2, c.oldSizes.data(),
                                           zeros.data(), c.newSizes.data(), zeros.data(), zeros.data());
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, 1) << c.name;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.name << ": " << out;
        // The existing file is the patch target in each case, so it must survive all of them, not
        // just the first.
        EXPECT_EQ(test_support::ReadFileText(older), "older patch") << c.name;
    }
}
} // namespace

namespace
{
TEST(BsdiffSegmentedThreadsTest, ContainerBytesDoNotDependOnTheThreadCount)
{
    ScratchFolder dir{"bsdiff50threads"};
    // Segments of very different sizes (and empty ones) finish out of order on several threads.
    const std::vector<uint32_t> oldSizes = {200000, 0, 3000, 90000, 1, 0, 40000, 7000, 120000};
    // Paired by index with the old sizes, these cover an empty old side (0 to 500), an empty new
    // side (3000 to 0), both empty, and a single byte.
    const std::vector<uint32_t> newSizes = {150000, 500, 0, 95000, 1, 0, 44000, 100, 130000};
    Bytes oldData, newData;
    for (size_t i = 0; i < oldSizes.size(); ++i) {
        const Bytes part = Binary(oldSizes[i], 60 + i);
        oldData.insert(oldData.end(), part.begin(), part.end());
        // An empty old segment cannot go through Related, so its new bytes are made independently.
        Bytes edited = part.empty() ? Random(newSizes[i], 80 + i) : Related(part, 70 + i);
        edited.resize(newSizes[i], 0x33);
        newData.insert(newData.end(), edited.begin(), edited.end());
    }
    const std::vector<uint32_t> encoded(oldSizes.size(), 9), isXz(oldSizes.size(), 1);
    const std::string oldPath = dir.Write("old", oldData), newPath = dir.Write("new", newData);
    Bytes first;
    for (unsigned nThreads : {1u, 2u, 8u}) {
        const std::string patch = dir.File("p50." + std::to_string(nThreads));
        ASSERT_EQ(BsDiffSegmented(oldPath.c_str(), newPath.c_str(), patch.c_str(),
                                  static_cast<uint32_t>(oldSizes.size()), oldSizes.data(), encoded.data(),
                                  newSizes.data(), encoded.data(), isXz.data(), nThreads),
                  0);
        const Bytes bytes = ReadFileBytes(patch);
        // The run on one thread comes first and sets the reference; a container has at least its
        // magic and count, so the vector is not empty afterwards. The comparison sits in
        // EXPECT_TRUE so that a mismatch does not print whole containers.
        if (first.empty())
            first = bytes;
        else
            EXPECT_TRUE(bytes == first) << nThreads << " threads";
    }
    // The one-thread container is a good one: every slice rebuilds (checked by the splitter and bspatch).
    const ProgramResult r = RunArgv({"python3", "-c", kSplitter, dir.File("p50.1"), dir.File("seg")}, true);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // Equal bytes on all thread counts could still be equally wrong, so the reference is also
    // applied, slice by slice, with offsets summed from the size tables.
    size_t oldAt = 0, newAt = 0;
    for (size_t i = 0; i < oldSizes.size(); ++i) {
        const std::string slice =
            dir.Write("oldslice", Bytes(oldData.begin() + oldAt, oldData.begin() + oldAt + oldSizes[i]));
        const std::string segment = dir.File("seg." + std::to_string(i));
        ASSERT_EQ(RunArgv({"bspatch", slice, dir.File("rebuilt"), segment}, true).exitCode, 0) << "segment " << i;
        EXPECT_TRUE(ReadFileBytes(dir.File("rebuilt")) ==
                    Bytes(newData.begin() + newAt, newData.begin() + newAt + newSizes[i]))
            << "segment " << i;
        oldAt += oldSizes[i];
        newAt += newSizes[i];
    }
}
} // namespace
