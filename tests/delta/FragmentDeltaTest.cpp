// Fragment delta building blocks: the old-image checksum, raw fragment patches applied by a python
// applier written from the layout, and the cut of reader cycles checked for a valid apply order.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "FragmentDelta.h"
#include "support/FragmentReplay.h"
#include "TestProcess.h"
#include "support/CaseNames.h"
#include "support/Bytes.h"
#include "support/ScratchFolder.h"

namespace
{
using test_support::Bytes;
using test_support::ScratchFolder;
using namespace fragment_replay;

// Arguments: patch, old fragment, output.
const std::string kApplier = kRawPatchPython + R"(
open(sys.argv[3], 'wb').write(apply(open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read()))
)";

// Five bytes hold one whole word, 0x12345678, and the trailing 0xEE is left out; three bytes hold
// none and give 0. In the eight-byte case 0x80000001 ^ 0x80000003 is 2. A null pointer is accepted
// with length 0.
TEST(FragmentDeltaTest, ChecksumXorsWholeLittleEndianWords)
{
    const Bytes five = {0x78, 0x56, 0x34, 0x12, 0xEE};
    EXPECT_EQ(XorWords32(five.data(), 5), 0x12345678u);
    EXPECT_EQ(XorWords32(five.data(), 3), 0u);
    const Bytes eight = {1, 0, 0, 0x80, 3, 0, 0, 0x80};
    EXPECT_EQ(XorWords32(eight.data(), 8), 2u);
    EXPECT_EQ(XorWords32(nullptr, 0), 0u);
}

struct RawCase {
    std::string name;
    Bytes oldData, newData;
};
std::string NameOf(const RawCase& c) { return c.name; }
void PrintTo(const RawCase& c, std::ostream* os) { *os << NameOf(c); }

class RawFragmentDiffTest : public ::testing::TestWithParam<RawCase>
{
};

// The patch is produced in memory and applied by python, so the check rests on the layout alone
// and not on a matching reader in C++.
TEST_P(RawFragmentDiffTest, PythonApplierRebuildsTheFragment)
{
    const RawCase& c = GetParam();
    Bytes patch;
    ASSERT_TRUE(RawFragmentDiff(c.oldData.data(), c.oldData.size(), c.newData.data(), c.newData.size(), patch));
    // Nothing is to be rebuilt here, so the patch is just its 40 fixed bytes, and the applier is
    // not run.
    if (c.newData.empty()) {
        EXPECT_EQ(patch.size(), 40u);
        return;
    }
    ScratchFolder dir{"fragdiff"};
    const std::string patchPath = dir.Write("patch", patch), oldPath = dir.Write("old", c.oldData);
    const ProgramResult r = RunArgv({"python3", "-c", kApplier, patchPath, oldPath, dir.File("new")}, true);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(test_support::ReadFileBytes(dir.File("new")), c.newData);
}

std::vector<RawCase> RawCases()
{
    const Bytes a = test_support::PatternBytes(4096, 1);
    // Every 97th byte is flipped, at offsets 0, 97 and on to 4074, which makes 43 changes with
    // equal stretches between them.
    Bytes changed = a;
    for (size_t i = 0; i < changed.size(); i += 97)
        changed[i] ^= 0x5A;
    // The result has 3996 + 300 = 4296 bytes, longer than the source. Its tail repeats the
    // source's first 300 bytes, so after reading to the end of the old data the patch has to go
    // back for them or store them.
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
                         test_support::CaseNamer());

// Fragments are numbered from 1 and entry i describes fragment i + 1, while a source of 0 stands
// for the empty source. Fields other than the source keep their initial values.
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
    // Applying piece j in place overwrites old fragment j, so each reader of old fragment t must
    // be applied before piece t. Such an order exists unless the readers form a ring, and the loop
    // looks for one by following sources from each fragment in turn.
    const size_t n = table.size();
    for (size_t start = 1; start <= n; ++start) {
        size_t at = start;
        // The step limit ends a walk that runs into a ring not containing its start. With sources
        // 2, 1, 1 the walk from 3 goes 1, 2, 1 and stops at the limit; the ring itself is found by
        // the walk from 1.
        for (size_t steps = 0; steps <= n; ++steps) {
            const uint32_t s = table[at - 1].nSource;
            // These sources put no order on other pieces: 0 reads nothing, a fragment reading its
            // own position is updated there, and an old fragment beyond the new count is not
            // overwritten.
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
    // Element j - 1 is the old fragment that new fragment j reads, or 0 for none.
    std::vector<uint32_t> sources;
    std::vector<uint32_t> cut;  // 1-based fragments that must be cut
};
std::string NameOf(const CycleCase& c) { return c.name; }
void PrintTo(const CycleCase& c, std::ostream* os) { *os << NameOf(c); }

class CutFragmentCyclesTest : public ::testing::TestWithParam<CycleCase>
{
};

TEST_P(CutFragmentCyclesTest, CutsTheExpectedFragments)
{
    const CycleCase& c = GetParam();
    FragmentOrderTable table = Table(c.sources);
    CutFragmentCycles(table);
    std::vector<uint32_t> cut;
    for (uint32_t j = 1; j <= table.size(); ++j) {
        const FragmentOrderEntry& e = table[j - 1];
        // The visiting mark is working state of the search, and it has to be cleared on each
        // entry, cut or not.
        EXPECT_EQ(e.nVisiting, 0u);
        // A cut fragment loses its source but keeps the former one in nSavedSource, and it is
        // marked to be made again. Fragments that were not cut must come through with their source
        // unchanged.
        if (e.nRedo) {
            cut.push_back(j);
            EXPECT_EQ(e.nSource, 0u);
            EXPECT_EQ(e.nSavedSource, c.sources[j - 1]);
        } else {
            EXPECT_EQ(e.nSource, c.sources[j - 1]);
        }
    }
    // The list was collected in ascending order, so the expected lists have to be written that way
    // too.
    EXPECT_EQ(cut, c.cut);
    EXPECT_TRUE(HasApplyOrder(table));
}

// In a ring the expected cut is the fragment that the lowest one reads: for 2, 3, 1 that is 2,
// which leaves the order 3, 1, 2. In the last case fragment 3 reads from the first pair without
// being part of it, so it is not cut. Source 5 with three fragments is never overwritten and needs
// no cut.
INSTANTIATE_TEST_SUITE_P(Tables, CutFragmentCyclesTest,
                         ::testing::Values(CycleCase{"SwappedPair", {2, 1}, {2}},
                                           CycleCase{"ThreeCycle", {2, 3, 1}, {2}},
                                           CycleCase{"ChainWithoutCycle", {2, 3, 0}, {}},
                                           CycleCase{"OwnPositionAndEmpty", {1, 0, 3}, {}},
                                           CycleCase{"OldFragmentBeyondNew", {5, 5, 1}, {}},
                                           CycleCase{"TwoPairsAndAReaderOfOne", {2, 1, 1, 5, 4}, {2, 5}}),
                         test_support::CaseNamer());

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

TEST(CutFragmentCyclesTest, OneLongCycleIsCutOnce)
{
    // Fragment j reads j + 1 and the last one reads 1, a single ring through all 1000. One cut
    // opens it, so a second would cost a fragment its source for nothing.
    const uint32_t n = 1000;
    std::vector<uint32_t> sources(n);
    for (uint32_t j = 1; j <= n; ++j)
        sources[j - 1] = j == n ? 1 : j + 1;
    FragmentOrderTable table = Table(sources);
    CutFragmentCycles(table);
    uint32_t cuts = 0;
    // The sum counts cuts because the redo mark is expected to be 0 or 1.
    for (const FragmentOrderEntry& e : table)
        cuts += e.nRedo;
    EXPECT_EQ(cuts, 1u);
    EXPECT_TRUE(HasApplyOrder(table));
}
} // namespace

namespace
{
struct DeltaCase {
    std::string name;
    Bytes oldData, newData;
    // Fragment size in bytes. The last fragment of an image may be shorter.
    int fragment;
    // True limits the old fragments tried for each new one to those near its position; false
    // selects full mode.
    bool window;
};
std::string NameOf(const DeltaCase& c) { return c.name; }
void PrintTo(const DeltaCase& c, std::ostream* os) { *os << NameOf(c); }

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<DeltaCase> DeltaCases()
{
    const int F = 2048;
    const Bytes a = test_support::PatternBytes(F, 1), b = test_support::PatternBytes(F, 2),
                c = test_support::PatternBytes(F, 3), half = test_support::PatternBytes(F / 2, 4);
    // The image has 2048 + 2048 + 1024 = 5120 bytes, so its third fragment is half full. Flipping
    // every 300th byte changes 18 of them.
    Bytes edited = Concat({a, b, half});
    for (size_t i = 0; i < edited.size(); i += 300)
        edited[i] ^= 0x11;
    std::vector<DeltaCase> cases;
    // The same image pairs are run in both modes, and the prefix keeps the test names distinct.
    for (bool window : {true, false}) {
        const std::string mode = window ? "Window" : "Full";
        cases.push_back({mode + "TwoAndAHalfFragments", Concat({a, b, half}), edited, F, window});
        cases.push_back({mode + "NewLonger", Concat({a, b}), Concat({a, c, b, half}), F, window});
        cases.push_back({mode + "NewShorter", Concat({a, b, c}), Concat({c, half}), F, window});
        cases.push_back({mode + "SwappedFragments", Concat({a, b}), Concat({b, a}), F, window});
        cases.push_back({mode + "ThreeCycle", Concat({a, b, c}), Concat({b, c, a}), F, window});
        // With fragments of 4 bytes, ten bytes make pieces of 4, 4 and 2.
        cases.push_back({mode + "TenByteImage", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {1, 2, 3, 9, 9, 6, 7, 8, 9, 10}, 4, window});
    }
    Bytes many;
    for (uint32_t i = 0; i < 10; ++i)
        many = Concat({many, test_support::PatternBytes(256, 10 + i)});
    // The old image is a single fragment. The window of fragment j begins at j - 6, so from
    // fragment 8 on it begins at 2 or later, where there is no old data left.
    cases.push_back({"WindowBeyondOldEnd", Bytes(many.begin(), many.begin() + 256), many, 256, true});
    return cases;
}

class MakeFragmentDeltaTest : public ::testing::TestWithParam<DeltaCase>
{
protected:
    ScratchFolder dir{"fragdelta"};
};

// Runs the whole delta and replays its pieces over the old image with python, in addition to
// checking the returned count, the source table, the checksum and the files left in the folder.
TEST_P(MakeFragmentDeltaTest, PiecesReplayedInPlaceRebuildTheNewImage)
{
    const DeltaCase& c = GetParam();
    const std::string oldPath = dir.Write("old", c.oldData), newPath = dir.Write("new", c.newData);
    const std::string base = dir.File("piece");
    // Sources are stored from index 1, so 64 elements serve a capacity of 63. The filler shows
    // below that element 0 is not written.
    std::vector<uint32_t> sources(64, 0xDEAD);
    uint32_t checksum = 0, oldSize = 0;
    testing::internal::CaptureStdout();
    const int n = MakeFragmentDelta(oldPath.c_str(), newPath.c_str(), base.c_str(), c.fragment, sources.data(), 63,
                                    &checksum, &oldSize, c.window);
    const std::string out = testing::internal::GetCapturedStdout();
    // Division rounded up: 5120 new bytes in fragments of 2048 give 7167 / 2048 = 3.
    const int expected = static_cast<int>((c.newData.size() + c.fragment - 1) / c.fragment);
    ASSERT_EQ(n, expected) << out;
    EXPECT_EQ(sources[0], 0xDEADu);
    EXPECT_EQ(oldSize, c.oldData.size());
    EXPECT_EQ(checksum, XorWords32(c.oldData.data(), static_cast<uint32_t>(c.oldData.size())));

    // Exactly the chosen piece of every fragment is left, and nothing else beside the inputs.
    std::vector<std::string> expectedFiles = {"new", "old"};
    // The replayer takes the old image, the base name, the fragment size and the output path,
    // followed by one source per fragment in order. Base, number and source together form the name
    // of each piece.
    std::vector<std::string> args = {"python3", "-c", kReplayer, oldPath, base, std::to_string(c.fragment),
                                     dir.File("rebuilt")};
    for (int j = 1; j <= n; ++j) {
        expectedFiles.push_back("piece_" + std::to_string(j) + "_" + std::to_string(sources[j]));
        args.push_back(std::to_string(sources[j]));
    }
    // The folder is listed before the replayer runs, since its output file would otherwise show up
    // as an unexpected entry. Both lists are sorted because a directory iterator has no set order.
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
        files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    std::sort(expectedFiles.begin(), expectedFiles.end());
    EXPECT_EQ(files, expectedFiles);

    const ProgramResult r = RunArgv(args, true);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(test_support::ReadFileBytes(dir.File("rebuilt")), c.newData);
    // Found by part of the name, as the case exists once for each mode. The two fragments read
    // each other, so one of them has to be cut.
    if (c.name.find("SwappedFragments") != std::string::npos) {
        EXPECT_EQ(sources[1], 2u);  // reads old fragment 2, so fragment 2's piece was cut and redone
        EXPECT_NE(sources[2], 1u);
        EXPECT_NE(out.find("patch_name["), std::string::npos) << out;
    }
    // Fragments 8 to 10 have no old fragment within reach and must fall back to the empty source.
    if (c.name == "WindowBeyondOldEnd") {
        for (int j = 8; j <= n; ++j)
            EXPECT_EQ(sources[j], 0u) << j;
        EXPECT_NE(out.find("arrSecond[1] = 1\n"), std::string::npos) << out;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MakeFragmentDeltaTest, ::testing::ValuesIn(DeltaCases()),
                         test_support::CaseNamer());

// The window of new fragment j begins at old fragment j - 6: fragment 8 finds a copy of old fragment 2
// and takes it as its source, while a copy of old fragment 1 lies outside its window. Every other new
// fragment equals its own old fragment, so no cycle is cut and the sources stay as chosen.
TEST(MakeFragmentDeltaEdgeTest, WindowOfFragmentEightStartsAtOldFragmentTwo)
{
    const int F = 256;
    std::vector<Bytes> old;
    for (uint32_t k = 0; k < 10; ++k)
        old.push_back(test_support::PatternBytes(F, 40 + k));
    const struct {
        uint32_t copied;  // the old fragment new fragment 8 copies
        bool found;
    } cases[] = {{2, true}, {1, false}};
    // In the second case old fragment 1 is a perfect match for fragment 8, but the window 2 to 14
    // excludes it, so it must not be chosen although it would give the smallest piece.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.copied);
        Bytes oldData, newData;
        for (uint32_t k = 1; k <= 10; ++k) {
            oldData = Concat({oldData, old[k - 1]});
            newData = Concat({newData, k == 8 ? old[c.copied - 1] : old[k - 1]});
        }
        ScratchFolder dir{"fragwindow"};
        const std::string oldPath = dir.Write("old", oldData), newPath = dir.Write("new", newData);
        std::vector<uint32_t> sources(16, 0xDEAD);
        uint32_t checksum = 0, oldSize = 0;
        testing::internal::CaptureStdout();
        const int n = MakeFragmentDelta(oldPath.c_str(), newPath.c_str(), dir.File("piece").c_str(), F,
                                        sources.data(), 15, &checksum, &oldSize, true);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(n, 10) << out;
        for (uint32_t j = 1; j <= 10; ++j) {
            if (j != 8) {
                EXPECT_EQ(sources[j], j) << j;
            }
        }
        // Compares two truth values. When the copy is out of reach the test does not say which
        // other source is taken, just that it is not the copied one.
        EXPECT_EQ(sources[8] == c.copied, c.found) << sources[8];
    }
}

// Old fragments 2 and 3 each differ from x in one byte, by different values, so new fragment 3 (x) gets
// pieces of equal size but different bytes from them: the earlier candidate, old fragment 2, is kept, its
// own bytes under its own name, so the pieces replayed in place rebuild the new image (window mode on one
// thread, full mode on several). New fragment 2 is old fragment 2 itself.
TEST(MakeFragmentDeltaEdgeTest, EqualPiecesKeepTheEarlierCandidate)
{
    const int F = 256;
    const Bytes a = test_support::PatternBytes(F, 61), x = test_support::PatternBytes(F, 62);
    Bytes x1 = x, x2 = x, edited = a;
    // The two old fragments differ from x at the same offset, 100, by one bit each, so their
    // patches against x have the same shape and differ in a value.
    x1[100] ^= 0x01;
    x2[100] ^= 0x02;
    for (size_t i = 0; i < edited.size(); i += 50)
        edited[i] ^= 0x5A;
    // New fragment 2 is byte for byte old fragment 2, and new fragment 3 is x, which equals
    // neither candidate exactly.
    const Bytes oldData = Concat({a, x1, x2}), newData = Concat({edited, x1, x});

    // The fixture holds a tie: both candidates of new fragment 3 give pieces of one size, not of one content.
    ScratchFolder tie{"fragtiepieces"};
    // Compresses the patch from each candidate on its own. The first result also serves below as
    // the expected content of the kept piece.
    std::vector<Bytes> pieces;
    for (const Bytes* pOld : {&x1, &x2}) {
        std::vector<uint8_t> patch;
        ASSERT_TRUE(RawFragmentDiff(pOld->data(), F, x.data(), F, patch));
        FragmentBest best;
        const std::string path = tie.File("piece" + std::to_string(pieces.size()));
        ASSERT_EQ(lzma_write(patch.data(), static_cast<uint32_t>(patch.size()), path, best), 1);
        pieces.push_back(test_support::ReadFileBytes(path));
    }
    // These are preconditions of the test: without equal sizes there is no tie to settle, and with
    // equal bytes the kept piece could not be traced to its candidate.
    ASSERT_EQ(pieces[0].size(), pieces[1].size());
    ASSERT_NE(pieces[0], pieces[1]);

    const struct
    {
        bool window;
        unsigned threads;
    } runs[] = {{true, 1}, {false, 4}};
    // A single thread meets the candidates in order, while with four a later candidate may finish
    // first; the result must be the same.
    for (const auto& run : runs) {
        SCOPED_TRACE(std::string(run.window ? "window" : "full") + ", threads " + std::to_string(run.threads));
        ScratchFolder dir{"fragtie"};
        const std::string oldPath = dir.Write("old", oldData), newPath = dir.Write("new", newData);
        const std::string base = dir.File("piece");
        std::vector<uint32_t> sources(8, 0xDEAD);
        uint32_t checksum = 0, oldSize = 0;
        testing::internal::CaptureStdout();
        const int n = MakeFragmentDelta(oldPath.c_str(), newPath.c_str(), base.c_str(), F, sources.data(), 7,
                                        &checksum, &oldSize, run.window, run.threads);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(n, 3) << out;
        EXPECT_EQ(sources[2], 2u) << "new fragment 2 is its own old fragment";
        EXPECT_EQ(sources[3], 2u) << "new fragment 3: old fragment 2 ties with its own and comes first";
        // The file name alone proves little, because a piece from old fragment 3 has the same size
        // and could sit under this name. The bytes settle which candidate it came from.
        EXPECT_TRUE(test_support::ReadFileBytes(base + "_3_2") == pieces[0]) << "the kept piece is old fragment 2's";
        std::vector<std::string> args = {"python3", "-c", kReplayer, oldPath, base, std::to_string(F),
                                         dir.File("rebuilt")};
        for (int j = 1; j <= n; ++j)
            args.push_back(std::to_string(sources[j]));
        const ProgramResult r = RunArgv(args, true);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_TRUE(test_support::ReadFileBytes(dir.File("rebuilt")) == newData) << "the pieces rebuild the new image";
    }
}

// An empty new image is a success with 0 pieces, not an error. The checksum and size of the old
// image are still stored: the five old bytes hold one whole word, and the size counts the fifth
// byte as well.
TEST(MakeFragmentDeltaEdgeTest, EmptyNewImageStoresChecksumAndSizeAndWritesNoPiece)
{
    ScratchFolder dir{"fragdelta"};
    const std::string oldPath = dir.Write("old", Bytes{0x78, 0x56, 0x34, 0x12, 0xEE});
    const std::string newPath = dir.Write("new", Bytes{});
    // A file with the bare base name exists beforehand and must be left alone. It is the third
    // entry in the count below.
    const std::string base = dir.Write("base", std::string("keep me"));
    uint32_t sources[4] = {7, 7, 7, 7}, checksum = 0, oldSize = 0;
    EXPECT_EQ(MakeFragmentDelta(oldPath.c_str(), newPath.c_str(), base.c_str(), 16, sources, 3, &checksum, &oldSize, true), 0);
    EXPECT_EQ(checksum, 0x12345678u);
    EXPECT_EQ(oldSize, 5u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 3);
    EXPECT_EQ(test_support::ReadFileText(base), "keep me");
}

TEST(MakeFragmentDeltaEdgeTest, FailuresGiveMinusOne)
{
    ScratchFolder dir{"fragdelta"};
    const std::string oldPath = dir.Write("old", test_support::PatternBytes(100, 1));
    const std::string newPath = dir.Write("new", test_support::PatternBytes(100, 2));
    const std::string base = dir.File("piece");
    // In the last case 100 bytes in fragments of 10 need ten sources, one more than the capacity
    // of 9. The messages are compared as they are printed, including their spelling.
    const struct {
        const char* name;
        std::string oldPath, base;
        int fragment;
        uint32_t capacity;
        const char* message;
    } cases[] = {
        {"ZeroFragment", oldPath, base, 0, 63, "get fragSzie 0\n"},
        {"NegativeFragment", oldPath, base, -5, 63, "get fragSzie -5\n"},
        {"MissingOld", dir.File("absent"), base, 10, 63, "open "},
        {"NoFolder", oldPath, dir.File("nowhere/piece"), 10, 63, " error\n"},
        {"TooManyFragments", oldPath, base, 10, 9, "10 fragments do not fit 9 sources\n"},
    };
    for (const auto& c : cases) {
        uint32_t sources[64] = {}, checksum = 0, oldSize = 0;
        testing::internal::CaptureStdout();
        const int n = MakeFragmentDelta(c.oldPath.c_str(), newPath.c_str(), c.base.c_str(), c.fragment, sources,
                                        c.capacity, &checksum, &oldSize, true);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(n, -1) << c.name;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.name << ": " << out;
    }
    // After all the failures just the two inputs are in the folder, so no case left a piece or a
    // temporary file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 2);
}
} // namespace

namespace
{
// Every file of a folder by name, with its bytes.
std::vector<std::pair<std::string, Bytes>> FolderFiles(const std::string& folder)
{
    std::vector<std::pair<std::string, Bytes>> files;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        files.emplace_back(e.path().filename().string(), test_support::ReadFileBytes(e.path().string()));
    // Sorted by name, since the iteration order may differ between folders that hold the same
    // files.
    std::sort(files.begin(), files.end());
    return files;
}

// Replaces each occurrence and searches again from the start, so the new text must not contain the
// old one, and the old one must not be empty, or the loop would not end.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at; (at = text.find(from)) != std::string::npos;)
        text.replace(at, from.size(), to);
    return text;
}

// Six whole fragments, all edited: two swapped pairs (cycles that are cut and redone), a moved one and a
// new one, so candidates of one fragment differ in size and finish out of order on several threads. Every
// candidate costs an encoder pass over the dictionary's tables: six fragments show what twelve did at a
// quarter of the candidates.
struct ThreadedDelta {
    static constexpr int F = 1024;
    static constexpr int N = 6;
    Bytes oldData, newData;
    ThreadedDelta()
    {
        std::vector<Bytes> old;
        for (uint32_t k = 0; k < N; ++k)
            old.push_back(test_support::PatternBytes(F, 100 + k));
        // New fragment i starts from old fragment order[i], both counted from 0, and -1 means
        // fresh data. Counted from 1, fragments 1 and 2 are swapped, 4 and 6 are swapped, 5 comes
        // from old 3, and 3 is new.
        const int order[N] = {1, 0, -1, 5, 2, 3};
        for (uint32_t k = 0; k < N; ++k)
            oldData.insert(oldData.end(), old[k].begin(), old[k].end());
        for (int i = 0; i < N; ++i) {
            Bytes part = order[i] >= 0 ? old[order[i]] : test_support::PatternBytes(F, 200 + i);
            // Offset and step grow with i, so the fragments get different numbers of edits:
            // fragment 0 has 11 changed bytes, from 0 to 970, and fragment 5 has 6, from 185 to
            // 995.
            for (size_t b = static_cast<size_t>(i) * 37; b < part.size(); b += 97 + 13 * i)
                part[b] ^= 0x5A;
            newData.insert(newData.end(), part.begin(), part.end());
        }
    }
};

// Compares files, captured output and sources of runs on 3 and 8 threads with those of one thread,
// in both modes. Neither the order in which candidates finish nor the redoing of cut fragments may
// show in the results.
TEST(MakeFragmentDeltaThreadsTest, OneAndManyThreadsWriteTheSamePiecesLinesAndSources)
{
    const ThreadedDelta d;
    for (bool window : {true, false}) {
        std::vector<std::pair<std::string, Bytes>> firstFiles;
        std::vector<uint32_t> firstSources;
        std::string firstOut;
        for (unsigned nThreads : {1u, 3u, 8u}) {
            ScratchFolder dir{"fragthreads"};
            const std::string oldPath = dir.Write("old", d.oldData), newPath = dir.Write("new", d.newData);
            std::vector<uint32_t> sources(64, 0);
            uint32_t checksum = 0, oldSize = 0;
            testing::internal::CaptureStdout();
            const int n = MakeFragmentDelta(oldPath.c_str(), newPath.c_str(), dir.File("piece").c_str(),
                                            ThreadedDelta::F, sources.data(), 63, &checksum, &oldSize, window,
                                            nThreads);
            // Each run has its own scratch folder, whose path can appear in the output, so it is
            // replaced by a fixed text before the lines are compared.
            const std::string out = Replaced(testing::internal::GetCapturedStdout(), dir.Path(), "<dir>");
            ASSERT_EQ(n, ThreadedDelta::N) << out;
            const auto files = FolderFiles(dir.Path());
            if (nThreads == 1) {
                firstFiles = files;
                firstSources = sources;
                firstOut = out;
                EXPECT_NE(out.find("patch_name["), std::string::npos) << "a cycle was cut and redone";
                continue;
            }
            const char* mode = window ? "window" : "full";
            EXPECT_EQ(sources, firstSources) << mode << ", " << nThreads << " threads";
            EXPECT_EQ(out, firstOut) << mode << ", " << nThreads << " threads";
            // The loop below indexes both lists with one counter, so it must not start if their
            // lengths differ.
            ASSERT_EQ(files.size(), firstFiles.size()) << mode << ", " << nThreads << " threads";
            for (size_t i = 0; i < files.size(); ++i) {
                EXPECT_EQ(files[i].first, firstFiles[i].first) << mode << ", " << nThreads << " threads";
                EXPECT_TRUE(files[i].second == firstFiles[i].second)
                    << files[i].first << ", " << mode << ", " << nThreads << " threads";
            }
        }
    }
}

TEST(MakeFragmentDeltaThreadsTest, PiecesOfAReusedEncoderEqualThoseOfAFreshOne)
{
    const ThreadedDelta d;
    ScratchFolder dir{"fragthreads"};
    const std::string oldPath = dir.Write("old", d.oldData), newPath = dir.Write("new", d.newData);
    std::vector<uint32_t> sources(64, 0);
    uint32_t checksum = 0, oldSize = 0;
    testing::internal::CaptureStdout();
    const int n = MakeFragmentDelta(oldPath.c_str(), newPath.c_str(), dir.File("piece").c_str(), ThreadedDelta::F,
                                    sources.data(), 63, &checksum, &oldSize, true, 2);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(n, ThreadedDelta::N);
    const size_t F = ThreadedDelta::F;
    // Each kept piece is made again by a separate lzma_write call from the same pair of fragments.
    // State carried over from one candidate to the next inside the delta would show as a
    // difference in bytes.
    for (int j = 1; j <= n; ++j) {
        // Whole fragments: old fragment j and the old bytes at j's own position are the same range.
        const uint32_t s = sources[j];
        std::vector<uint8_t> patch;
        // Source 0 becomes a null pointer with length 0; otherwise source s, counted from 1,
        // starts at (s - 1) * F.
        ASSERT_TRUE(RawFragmentDiff(s == 0 ? nullptr : d.oldData.data() + (s - 1) * F, s == 0 ? 0 : F,
                                    d.newData.data() + (j - 1) * F, F, patch));
        FragmentBest best;
        testing::internal::CaptureStdout();
        ASSERT_EQ(lzma_write(patch.data(), static_cast<uint32_t>(patch.size()), dir.File("fresh"), best), 1);
        testing::internal::GetCapturedStdout();
        const std::string piece = dir.File("piece_" + std::to_string(j) + "_" + std::to_string(s));
        EXPECT_TRUE(test_support::ReadFileBytes(piece) == test_support::ReadFileBytes(dir.File("fresh"))) << piece;
    }
}
// Every candidate compressed in full, in window order, the first smallest kept, then the cycle cut and
// its redone fragments (own position, then the empty source): the sources the delta must choose however
// early it gives up a losing candidate and whatever order its threads take them in.
TEST(MakeFragmentDeltaThreadsTest, SourcesAreThoseOfEveryCandidateCompressedInFull)
{
    // Four fragments: two swapped (a cycle, cut and redone), a new one, one in place; all edited.
    const uint32_t F = 1024, m = 4;
    struct { Bytes oldData, newData; } d;
    // Counted from 1, fragments 1 and 2 are swapped, 3 is new and 4 stays in place.
    const int order[m] = {1, 0, -1, 3};
    for (uint32_t k = 0; k < m; ++k) {
        const Bytes old = test_support::PatternBytes(F, 300 + k);
        d.oldData.insert(d.oldData.end(), old.begin(), old.end());
    }
    for (uint32_t i = 0; i < m; ++i) {
        Bytes part = order[i] >= 0 ? Bytes(d.oldData.begin() + order[i] * F, d.oldData.begin() + (order[i] + 1) * F)
                                   : test_support::PatternBytes(F, 400 + i);
        for (size_t b = i * 41; b < part.size(); b += 89 + 7 * i)
            part[b] ^= 0x3C;
        d.newData.insert(d.newData.end(), part.begin(), part.end());
    }
    ScratchFolder ref{"fragref"};
    // Size of the finished piece for new fragment j made from old fragment k, with k = 0 as the
    // empty source. The result starts out blank on each call, so no earlier candidate has a say in
    // it. Output is captured just to keep the log quiet.
    auto pieceSize = [&](uint32_t k, uint32_t j) {
        std::vector<uint8_t> patch;
        EXPECT_TRUE(RawFragmentDiff(k == 0 ? nullptr : d.oldData.data() + (k - 1) * F, k == 0 ? 0 : F,
                                    d.newData.data() + (j - 1) * F, F, patch));
        FragmentBest best;
        testing::internal::CaptureStdout();
        EXPECT_EQ(lzma_write(patch.data(), static_cast<uint32_t>(patch.size()), ref.File("p"), best), 1);
        testing::internal::GetCapturedStdout();
        return best.nSize;
    };
    FragmentOrderTable table(m);
    for (uint32_t j = 1; j <= m; ++j) {
        std::vector<uint32_t> tried;
        // The window is j - 6 to j + 6, clipped to the old fragments, and the empty source is
        // tried last if the window reaches past the end. With four fragments that gives 1, 2, 3,
        // 4, 0 for each j.
        for (uint32_t k = j > 6 ? j - 6 : 1; k <= std::min(j + 6, m); ++k)
            tried.push_back(k);
        if (j + 6 > m)
            tried.push_back(0);
        uint64_t nBest = UINT64_MAX;
        for (uint32_t k : tried) {
            const uint64_t n = pieceSize(k, j);
            // The strict comparison keeps the first of several equal sizes, so the order of the
            // tried list decides ties.
            if (n < nBest) {
                nBest = n;
                table[j - 1].nSource = k;
            }
        }
    }
    CutFragmentCycles(table);
    std::vector<uint32_t> expected(64, 0);
    // A cut fragment may use its own position or no source, since neither can close a ring again,
    // and its own position wins a tie. The others keep the source chosen above.
    for (uint32_t j = 1; j <= m; ++j)
        expected[j] = table[j - 1].nRedo != 0 ? (pieceSize(0, j) < pieceSize(j, j) ? 0 : j) : table[j - 1].nSource;

    for (unsigned nThreads : {1u, 4u}) {
        ScratchFolder dir{"fragthreads"};
        const std::string oldPath = dir.Write("old", d.oldData), newPath = dir.Write("new", d.newData);
        std::vector<uint32_t> sources(64, 0);
        uint32_t checksum = 0, oldSize = 0;
        testing::internal::CaptureStdout();
        const int n = MakeFragmentDelta(oldPath.c_str(), newPath.c_str(), dir.File("piece").c_str(), F,
                                        sources.data(), 63, &checksum, &oldSize, true, nThreads);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(n, 4);
        // The whole vectors are compared, so element 0 and the elements after the fourth must
        // still be 0.
        EXPECT_EQ(sources, expected) << nThreads << " threads";
    }
}
} // namespace
