// Fragment delta building blocks: the old-image checksum, raw fragment patches applied by a python
// applier written from the layout, and the cut of reader cycles checked for a valid apply order.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "FragmentDelta.h"
#include "TestProcess.h"
#include "support/Bytes.h"
#include "support/ScratchFolder.h"

namespace
{
using test_support::Bytes;
using test_support::ScratchFolder;

// Applies a raw fragment patch (parts not compressed) to old; refuses negative or out-of-range lengths
// and reads; writes the new fragment.
const char* const kApplier = R"(
import sys
p, old = open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read()
def num(b):
    v = int.from_bytes(b[:7] + bytes([b[7] & 0x7f]), 'little')
    return -v if b[7] & 0x80 else v
assert p[:8] == b'BSDIFF40'
c, d, n, o = (num(p[k:k + 8]) for k in (8, 16, 24, 32))
assert o == len(old) and c % 24 == 0 and c >= 0 and d >= 0 and 40 + c + d <= len(p)
ctrl, diff, extra = p[40:40 + c], p[40 + c:40 + c + d], p[40 + c + d:]
out, op, dp, ep = bytearray(), 0, 0, 0
for i in range(0, c, 24):
    x, y, z = (num(ctrl[i + k:i + k + 8]) for k in (0, 8, 16))
    assert x >= 0 and y >= 0 and len(out) + x + y <= n
    assert 0 <= op and op + x <= len(old) and dp + x <= d and ep + y <= len(extra)
    out += bytes((diff[dp + k] + old[op + k]) & 255 for k in range(x))
    out += extra[ep:ep + y]
    dp, ep, op = dp + x, ep + y, op + x + z
assert len(out) == n and dp == d and ep == len(extra)
open(sys.argv[3], 'wb').write(out)
)";

// The checksum takes only whole four-byte words, low byte first, so one to three bytes left at the
// end do not count.
TEST(FragmentDeltaTest, ChecksumXorsWholeLittleEndianWords)
{
    const Bytes five = {0x78, 0x56, 0x34, 0x12, 0xEE};
    // 78 56 34 12 reads as 0x12345678 and the fifth byte, 0xEE, is dropped. A length of 3 holds no
    // whole word and gives 0, the same as no data.
    EXPECT_EQ(XorWords32(five.data(), 5), 0x12345678u);
    EXPECT_EQ(XorWords32(five.data(), 3), 0u);
    const Bytes eight = {1, 0, 0, 0x80, 3, 0, 0, 0x80};
    // 0x80000001 ^ 0x80000003: the top bits cancel and 1 ^ 3 leaves 2.
    EXPECT_EQ(XorWords32(eight.data(), 8), 2u);
    EXPECT_EQ(XorWords32(nullptr, 0), 0u);
}

// The name becomes the end of the test's name, so it must be unique in the list and made of
// letters and digits.
struct RawCase {
    std::string name;
    Bytes oldData, newData;
};

class RawFragmentDiffTest : public ::testing::TestWithParam<RawCase>
{
};

// The patch is checked by a second reading of the layout, the python applier, and not by the
// project's own code, so a mistake shared by writer and reader cannot hide.
TEST_P(RawFragmentDiffTest, PythonApplierRebuildsTheFragment)
{
    const RawCase& c = GetParam();
    Bytes patch;
    ASSERT_TRUE(RawFragmentDiff(c.oldData.data(), c.oldData.size(), c.newData.data(), c.newData.size(), patch));
    // With nothing to rebuild, the patch is the 40-byte header alone, without control, diff or
    // extra bytes. The applier is not run for this case.
    if (c.newData.empty()) {
        EXPECT_EQ(patch.size(), 40u);
        return;
    }
    ScratchFolder dir{"fragdiff"};
    const std::string patchPath = dir.Write("patch", patch), oldPath = dir.Write("old", c.oldData);
    // With -c, python puts the arguments after the script into sys.argv from index 1: patch, old
    // fragment, then the file to write. A failed assert in the script gives a non-zero exit code.
    const ProgramResult r = RunArgv({"python3", "-c", kApplier, patchPath, oldPath, dir.File("new")}, true);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(test_support::ReadFileBytes(dir.File("new")), c.newData);
}

std::vector<RawCase> RawCases()
{
    const Bytes a = test_support::PatternBytes(4096, 1);
    Bytes changed = a;
    // Flips bits in the 43 bytes at 0, 97, ... 4074, so matches are long but never exact over the
    // whole fragment.
    for (size_t i = 0; i < changed.size(); i += 97)
        changed[i] ^= 0x5A;
    // 3996 bytes taken from offset 100, then the first 300 bytes of the old data again: 4296 in
    // all. Copying that tail from the old data needs a seek backwards.
    Bytes shifted(a.begin() + 100, a.end());
    shifted.insert(shifted.end(), a.begin(), a.begin() + 300);
    return {
        {"Identical", a, a},
        {"EmptySource", {}, a},
        {"EmptyNew", a, {}},
        {"ScatteredChanges", a, changed},
        {"ShiftedAndLonger", a, shifted},
        {"NewShorter", a, Bytes(a.begin(), a.begin() + 1000)},
        {"TenBytes", Bytes(10, 7), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, RawFragmentDiffTest, ::testing::ValuesIn(RawCases()),
                         [](const ::testing::TestParamInfo<RawCase>& info) { return info.param.name; });

// Entry i of the table stands for fragment i + 1, because a source of 0 is kept for "reads no old
// fragment".
FragmentOrderTable Table(const std::vector<uint32_t>& sources)
{
    FragmentOrderTable table(sources.size());
    for (size_t i = 0; i < sources.size(); ++i)
        table[i].nSource = sources[i];
    return table;
}

// Whether the pieces can be applied in place: no chain of readers (k reads old t, t != k) comes back.
bool HasApplyOrder(const FragmentOrderTable& table)
{
    const size_t n = table.size();
    for (size_t start = 1; start <= n; ++start) {
        size_t at = start;
        // The step limit ends a walk that runs into a cycle not containing start. That cycle is
        // still found when the outer loop starts from one of its own members.
        for (size_t steps = 0; steps <= n; ++steps) {
            const uint32_t s = table[at - 1].nSource;
            // The chain ends at a fragment that reads nothing old, reads its own position, or
            // reads an old fragment past the last new one, which no new piece overwrites.
            if (s == 0 || s == at || s > n)
                break;
            at = s;
            if (at == start)
                return false;
        }
    }
    return true;
}

struct CycleCase {
    std::string name;
    std::vector<uint32_t> sources;
    std::vector<uint32_t> cut;  // 1-based fragments that must be cut
};

class CutFragmentCyclesTest : public ::testing::TestWithParam<CycleCase>
{
};

// A cut entry must have its source cleared to 0 and the former value kept in nSavedSource; an
// uncut one must keep its source. The nVisiting marks must all be back at 0.
TEST_P(CutFragmentCyclesTest, CutsTheExpectedFragments)
{
    const CycleCase& c = GetParam();
    FragmentOrderTable table = Table(c.sources);
    CutFragmentCycles(table);
    std::vector<uint32_t> cut;
    for (uint32_t j = 1; j <= table.size(); ++j) {
        const FragmentOrderEntry& e = table[j - 1];
        EXPECT_EQ(e.nVisiting, 0u);
        if (e.nRedo) {
            cut.push_back(j);
            EXPECT_EQ(e.nSource, 0u);
            EXPECT_EQ(e.nSavedSource, c.sources[j - 1]);
        } else {
            EXPECT_EQ(e.nSource, c.sources[j - 1]);
        }
    }
    EXPECT_EQ(cut, c.cut);
    EXPECT_TRUE(HasApplyOrder(table));
}

// In {2, 1} each fragment reads what the other overwrites, so one is cut. In {5, 5, 1} old
// fragment 5 lies past the three new ones and blocks nothing. In {2, 1, 1, 5, 4} fragment 3 reads
// from a pair without being part of it, so only 2 and 5 are cut.
INSTANTIATE_TEST_SUITE_P(Tables, CutFragmentCyclesTest,
                         ::testing::Values(CycleCase{"SwappedPair", {2, 1}, {2}},
                                           CycleCase{"ThreeCycle", {2, 3, 1}, {2}},
                                           CycleCase{"ChainWithoutCycle", {2, 3, 0}, {}},
                                           CycleCase{"OwnPositionAndEmpty", {1, 0, 3}, {}},
                                           CycleCase{"OldFragmentBeyondNew", {5, 5, 1}, {}},
                                           CycleCase{"TwoPairsAndAReaderOfOne", {2, 1, 1, 5, 4}, {2, 5}}),
                         [](const ::testing::TestParamInfo<CycleCase>& info) { return info.param.name; });

// The seed is fixed, so a failing round can be repeated. Sources run from 0 to n + 1 and so
// include no source, the own position and one fragment past the end.
TEST(CutFragmentCyclesTest, RandomTablesAlwaysGetAnApplyOrder)
{
    std::mt19937 rng(42);
    for (int round = 0; round < 300; ++round) {
        const uint32_t n = 1 + rng() % 40;
        std::vector<uint32_t> sources(n);
        for (uint32_t& s : sources)
            s = rng() % (n + 2);
        FragmentOrderTable table = Table(sources);
        CutFragmentCycles(table);
        EXPECT_TRUE(HasApplyOrder(table)) << "round " << round;
    }
}

// Fragment 1 reads 2, 2 reads 3, and so on until 1000 reads 1. One cut opens the whole ring;
// further cuts would be needless, which the order check alone would not notice.
TEST(CutFragmentCyclesTest, OneLongCycleIsCutOnce)
{
    const uint32_t n = 1000;
    std::vector<uint32_t> sources(n);
    for (uint32_t j = 1; j <= n; ++j)
        sources[j - 1] = j == n ? 1 : j + 1;
    FragmentOrderTable table = Table(sources);
    CutFragmentCycles(table);
    uint32_t cuts = 0;
    for (const FragmentOrderEntry& e : table)
        cuts += e.nRedo;
    EXPECT_EQ(cuts, 1u);
    EXPECT_TRUE(HasApplyOrder(table));
}
} // namespace
