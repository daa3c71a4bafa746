// The RND parser: the whole file is checked before anything is written (crafted damaged files, every
// truncation), the size limit and the Webdata exception, erased space, and rollback on a failed write.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "RndFormat.h"
#include "RndParser.h"
#include "rnd/RndTestSupport.h"

namespace
{
using namespace rndtest;

// The type word decides how an entry is treated: kMep data carries its own length in its first
// four bytes, and a kWeb entry lets a file pass the 0x20000 size limit. kPlain stands for neither
// case.
constexpr uint32_t kPlain = 0x00000007;
constexpr uint32_t kMep = 0xCAFE0015;
constexpr uint32_t kWeb = 0xCAFE1000;

class RndParserTest : public ScratchFolder
{
protected:
    // Opens and unpacks the file into "out"; the combined result, the list filled on success only.
    bool Parse(const Bytes& file, std::vector<RndEntryInfo>& infos, std::string* pOutput = nullptr)
    {
        WriteBytes(Path("in.rnd"), file);
        // The parser prints its messages to standard output, so the capture starts before the
        // parser exists and ends before the result is returned.
        testing::internal::CaptureStdout();
        CRndParser parser;
        // The && keeps CreateEntryFiles from running once the open has refused the file, so a
        // damaged image does not reach the writing step.
        const bool ok = parser.OpenReliableDataFile(Path("in.rnd"), Path("out")) && parser.CreateEntryFiles(infos);
        const std::string out = testing::internal::GetCapturedStdout();
        if (pOutput != nullptr)
            *pOutput = out;
        return ok;
    }
};

// Stores m in the first four data bytes, low byte first, so 162 becomes A2 00 00 00; the rest
// stays pattern. dataLength must be at least 4.
RawEntry MepEntry(uint32_t m, size_t dataLength)
{
    Bytes data = Pattern(dataLength, 5);
    for (int i = 0; i < 4; ++i)
        data[i] = static_cast<uint8_t>(m >> (8 * i));
    return PlainEntry(kMep, "mep.bin", data);
}

struct DamagedCase
{
    const char* name;
    // Called inside the test body, so each image is built when its case runs and not when the
    // table is registered.
    std::function<Bytes()> make;
    const char* fault;  // part of the printed message
};

// GoogleTest picks this up by name and prints the case name instead of the raw bytes of the
// struct.
void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

class DamagedRnd : public RndParserTest, public ::testing::WithParamInterface<DamagedCase>
{
};

TEST_P(DamagedRnd, IsRefusedWithNothingWritten)
{
    const DamagedCase& c = GetParam();
    fs::create_directories(Path("out"));
    // A file from before the call makes the listing below catch a removed file as well as an added
    // one.
    WriteBytes(Path("out/keep"), Bytes{1});
    // One element beforehand, so a failed call that clears the list or appends to it changes the
    // size checked below.
    std::vector<RndEntryInfo> infos(1);
    std::string out;
    EXPECT_FALSE(Parse(c.make(), infos, &out));
    EXPECT_NE(out.find(Path("in.rnd")), std::string::npos) << out;
    EXPECT_NE(out.find(c.fault), std::string::npos) << out;
    EXPECT_EQ(infos.size(), 1u);
    EXPECT_EQ(ListTree(Path("out")), (std::set<std::string>{"keep"}));
    // The name ../x would land here, one level above the output folder.
    EXPECT_FALSE(fs::exists(Path("x")));
}

// n must not exceed the size of b, because the unsigned subtraction would wrap to a huge size.
Bytes WithoutLast(Bytes b, size_t n)
{
    b.resize(b.size() - n);
    return b;
}

// The expected offsets follow from a 20-byte file header (0x14) and a 136-byte entry header: with
// data padded to 4 bytes, a second entry starts at 20 + 136 + 4 = 160, or 0xa0. The length word
// holds the padding count in its top byte and the length below it, so 0x04000008 means padding 4
// with length 8. TruncatedEntry is 196 bytes cut to 188, while its entry still claims 40 bytes of
// data.
INSTANTIATE_TEST_SUITE_P(
    Crafted, DamagedRnd,
    ::testing::Values(
        DamagedCase{"TruncatedEntry", [] { return WithoutLast(Craft({PlainEntry(kPlain, "a", Pattern(40, 1))}, false), 8); },
                    "entry at offset 0x14: the entry runs past the end of the file"},
        DamagedCase{"LengthPastTheEnd",
                    [] { return Craft({RawEntry{kPlain, 0x00FFFFFC, "a", Pattern(8, 1)}}); },
                    "entry at offset 0x14: the entry runs past the end of the file"},
        DamagedCase{"UnterminatedName", [] { return Craft({PlainEntry(kPlain, std::string(116, 'n'), {1, 2, 3, 4})}); },
                    "entry at offset 0x14: the name has no terminating zero"},
        DamagedCase{"MepLengthOf20", [] { return Craft({MepEntry(20, 165)}); }, "the MEP length 20 is not between 21"},
        DamagedCase{"MepLengthAboveItsData", [] { return Craft({MepEntry(166, 165)}); },
                    "the MEP length 166 is not between 21 and the data length 165"},
        DamagedCase{"NoEndMarker", [] { return Craft({PlainEntry(kPlain, "a", {1, 2, 3, 4})}, false); },
                    "entry at offset 0xa0: the file ends before an end marker"},
        DamagedCase{"ParentName", [] { return Craft({PlainEntry(kPlain, "../x", {1})}); }, "\"../x\" leaves the output folder"},
        DamagedCase{"RootedName", [] { return Craft({PlainEntry(kPlain, "/x", {1})}); }, "\"/x\" leaves the output folder"},
        DamagedCase{"EmptyComponent", [] { return Craft({PlainEntry(kPlain, "a//b", {1})}); }, "\"a//b\""},
        DamagedCase{"DotComponent", [] { return Craft({PlainEntry(kPlain, "a/./b", {1})}); }, "\"a/./b\""},
        DamagedCase{"EmptyName", [] { return Craft({PlainEntry(kPlain, "", {1})}); }, "\"\" leaves the output folder or is empty"},
        DamagedCase{"PaddingOf4", [] { return Craft({RawEntry{kPlain, 0x04000008, "a", Pattern(8, 1)}}); }, "padding count 4"},
        DamagedCase{"PaddingAboveLength", [] { return Craft({RawEntry{kPlain, 0x01000000, "a", {}}}); },
                    "padding count 1 is not possible for length 0"},
        DamagedCase{"SecondEntryDamaged",
                    [] { return Craft({PlainEntry(kPlain, "good", {1, 2, 3, 4}), PlainEntry(kPlain, "../x", {1})}); },
                    "entry at offset 0xa0"},
        DamagedCase{"WrongMagic",
                    [] {
                        Bytes b = Craft({});
                        // The word is stored low byte first as FE CA FE CA, so clearing byte 0
                        // makes it read 0xCAFECA00.
                        b[0] = 0;
                        return b;
                    },
                    "first word 0xCAFECA00 is not 0xCAFECAFE"},
        DamagedCase{"WrongChecksum",
                    [] {
                        Bytes b = Craft({PlainEntry(kPlain, "a", {1, 2, 3, 4})});
                        // Byte 156 = 20 + 136 is the first data byte. Flipping one bit there
                        // leaves the name and lengths valid, so the stored checksum is what gives
                        // the damage away.
                        b[156] ^= 1;
                        return b;
                    },
                    "stored, 0x"},
        DamagedCase{"NameOfAnEarlierEntry",
                    [] { return Craft({PlainEntry(kPlain, "same", {1}), PlainEntry(kPlain, "same", {2})}); },
                    "entry at offset 0xa0: the name \"same\" cannot be written: an earlier entry at offset 0x14 has "
                    "the same name"},
        DamagedCase{"FileWhereALaterEntryNeedsAFolder",
                    [] { return Craft({PlainEntry(kPlain, "a", {1}), PlainEntry(kPlain, "a/b", {2})}); },
                    "entry at offset 0xa0: the name \"a/b\" cannot be written: the entry at offset 0x14 is a file"},
        DamagedCase{"FolderOfAnEarlierEntryAsAFile",
                    [] { return Craft({PlainEntry(kPlain, "a/b/c", {1}), PlainEntry(kPlain, "a/b", {2})}); },
                    "the name \"a/b\" cannot be written: the entry at offset 0x14 needs a folder of this name"},
        DamagedCase{"ShorterThanItsHeader", [] { return Bytes{0xFE, 0xCA, 0xFE, 0xCA}; }, "shorter than its 20-byte header"}),
    [](const ::testing::TestParamInfo<DamagedCase>& info) { return std::string(info.param.name); });

// Covers both kinds of link: first a linked folder on the way to an entry, then a link standing
// where the entry's own file should go.
TEST_F(RndParserTest, SymbolicLinkInTheOutputFolderIsNotFollowed)
{
    fs::create_directories(Path("out"));
    fs::create_directories(Path("elsewhere"));
    fs::create_directory_symlink(Path("elsewhere"), Path("out/sub"));
    std::vector<RndEntryInfo> infos;
    EXPECT_FALSE(Parse(Craft({PlainEntry(kPlain, "first", {1}), PlainEntry(kPlain, "sub/x", {1, 2})}), infos));
    // The link's target stays empty, so neither sub/x nor a temporary file was written through it.
    EXPECT_TRUE(ListTree(Path("elsewhere")).empty());
    // The entry written before the failure is removed again.
    EXPECT_EQ(ListTree(Path("out")), (std::set<std::string>{"sub"}));
    EXPECT_TRUE(infos.empty());

    // This removes the link itself and leaves the folder it points to.
    fs::remove(Path("out/sub"));
    // The target does not exist yet. Opening out/x for writing in the ordinary way would follow
    // the link and create it, which the last check would notice.
    fs::create_symlink(Path("elsewhere/target"), Path("out/x"));
    EXPECT_FALSE(Parse(Craft({PlainEntry(kPlain, "x", {1})}), infos));
    EXPECT_FALSE(fs::exists(Path("elsewhere/target")));
}

TEST_F(RndParserTest, FailedWriteRemovesWhatThisCallMade)
{
    // "a" becomes a file, so the folder "a" that "a/b" needs cannot be made.
    std::vector<RndEntryInfo> infos;
    EXPECT_FALSE(Parse(Craft({PlainEntry(kPlain, "d/one", {1}), PlainEntry(kPlain, "a", {1}),
                              PlainEntry(kPlain, "a/b", {2})}),
                       infos));
    // ListTree gives an empty set for a missing folder too, so this holds whether out is absent or
    // merely empty.
    EXPECT_TRUE(ListTree(Path("out")).empty());
    EXPECT_TRUE(infos.empty());
}

TEST_F(RndParserTest, EntriesWithFoldersAndRecords)
{
    RawEntry withExtras = PlainEntry(kPlain, "cfg/deep/c.txt", {'c', 'f', 'g'});
    Bytes file = Craft({PlainEntry(0x11, "top.bin", {1, 2, 3, 4, 5}), withExtras});
    // Extra words 1 and 2 of the second entry (offset 20 + 136 + 8 = 164), the checksum made anew.
    file[164 + 124] = 0x21;
    // The extra words lie 124 and 128 bytes into the entry. Setting the low byte of each is enough
    // for values below 256.
    file[164 + 128] = 0x42;
    // Must come after the two changes above. The checksum rule starts at byte 8, so storing the
    // result in bytes 4 to 7 does not alter the sum.
    const uint32_t sum = RuleChecksum(file, file.size());
    for (int i = 0; i < 4; ++i)
        file[4 + i] = static_cast<uint8_t>(sum >> (8 * i));
    // The process umask masks the mode of a new folder, so it is fixed here: 022 leaves 0755 as it
    // is, while 077 would turn it into 0700.
    umask(022);
    std::vector<RndEntryInfo> infos;
    ASSERT_TRUE(Parse(file, infos));
    EXPECT_EQ(ReadBytes(Path("out/top.bin")), (Bytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(ReadBytes(Path("out/cfg/deep/c.txt")), (Bytes{'c', 'f', 'g'}));
    EXPECT_EQ(fs::status(Path("out/cfg")).permissions(), static_cast<fs::perms>(0755));
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0].EntryType, 0x11u);
    // The five data bytes are padded to 8 in the image, but the record counts the bytes of the
    // file as written.
    EXPECT_EQ(infos[0].BytesWritten, 5u);
    EXPECT_STREQ(infos[1].Name, "cfg/deep/c.txt");
    EXPECT_EQ(infos[1].ExtraWord1, 0x21u);
    EXPECT_EQ(infos[1].ExtraWord2, 0x42u);
    EXPECT_EQ(infos[1].BytesWritten, 3u);
}

TEST_F(RndParserTest, WalkEndsAtMarkerOrErasedSpace)
{
    std::vector<RndEntryInfo> infos;
    // An image with no entries, just an end marker and filler up to exactly the size limit, is
    // valid and unpacks to nothing.
    ASSERT_TRUE(Parse(Craft({}, true, 0x20000), infos));
    EXPECT_TRUE(infos.empty());
    EXPECT_TRUE(ListTree(Path("out")).empty());

    // Erased space after the entry: no marker; the sum runs to the erased type word.
    Bytes erased = Craft({PlainEntry(kPlain, "a", {7, 7, 7, 7})}, false);
    // The word at offset 160, where the next entry's type would be, now reads 0xFFFFFFFF and ends
    // the walk in place of a marker.
    erased.resize(erased.size() + 64, 0xFF);
    // A short last block leaves its final four bytes out of the sum, so an end of 164 covers bytes
    // 8 to 159 and the erased word itself does not count.
    const uint32_t sum = RuleChecksum(erased, 160 + 4);
    for (int i = 0; i < 4; ++i)
        erased[4 + i] = static_cast<uint8_t>(sum >> (8 * i));
    ASSERT_TRUE(Parse(erased, infos));
    EXPECT_EQ(infos.size(), 1u);
    EXPECT_EQ(ReadBytes(Path("out/a")), (Bytes{7, 7, 7, 7}));
}

// A MEP entry stores more data than its file needs: the file is the first length - 21 bytes
// followed by the last 21. With length 162 in 165 bytes, bytes 0 to 140 and 144 to 164 are kept
// and the three between them are dropped.
TEST_F(RndParserTest, MepEntryGivesBackItsOwnLength)
{
    std::vector<RndEntryInfo> infos;
    ASSERT_TRUE(Parse(Craft({MepEntry(162, 165)}), infos));
    const Bytes data = MepEntry(162, 165).body;
    Bytes expected(data.begin(), data.begin() + 141);
    expected.insert(expected.end(), data.begin() + 165 - 21, data.begin() + 165);
    EXPECT_EQ(ReadBytes(Path("out/mep.bin")), expected);
    EXPECT_EQ(infos[0].BytesWritten, 162u);
}

// The limit is inclusive: 0x20000 bytes pass and 0x20001 are refused, unless the image holds a
// Webdata entry.
TEST_F(RndParserTest, SizeLimitAndWebdata)
{
    std::vector<RndEntryInfo> infos;
    std::string out;
    EXPECT_TRUE(Parse(Craft({PlainEntry(kPlain, "a", {1})}, true, 0x20000), infos));
    EXPECT_FALSE(Parse(Craft({PlainEntry(kPlain, "b", {1})}, true, 0x20001), infos, &out));
    EXPECT_NE(out.find("Images length amount:0x20001 bytes exceeds 0x20000 bytes limit!"), std::string::npos) << out;
    EXPECT_TRUE(Parse(Craft({PlainEntry(kWeb, "w", {1})}, true, 0x20001), infos, &out));
    EXPECT_NE(out.find("RebiableDada is Webdata.bin file."), std::string::npos) << out;
    // The three calls share one output folder, so a and w are both present and the refused b has
    // left no trace.
    EXPECT_EQ(ListTree(Path("out")), (std::set<std::string>{"a", "w"}));

    CRndParser parser;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(parser.OpenReliableDataFile(Path("absent.rnd"), Path("made")));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Open Reliable Data File Failed!");
    // An input that cannot be opened fails before the output folder is made.
    EXPECT_FALSE(fs::exists(Path("made")));
}

// Every truncation of a valid file: refused until the end marker is whole again.
TEST(RndCheck, EveryTruncationFailsUnlessTheMarkerSurvives)
{
    const Bytes file = Craft({PlainEntry(kPlain, "a/b", Pattern(37, 1)), MepEntry(162, 165),
                              PlainEntry(0xCAFE0010, "IMEI.bin", Pattern(257, 2))},
                             true, 1024);
    // The first length at which the image is whole. The data is padded to 40, 168 and 260 bytes,
    // so the entries end at 896 and the marker at 900; cuts within the filler, from 900 to 1024,
    // still pass.
    const size_t end = Decode(file).markerOffset + 4;
    for (size_t n = 0; n <= file.size(); ++n)
    {
        // The source is told of n bytes only, so the check sees a file that really ends there.
        RndFormat::CRndMemorySource source(file.data(), n);
        RndFormat::Layout layout;
        std::string fault;
        EXPECT_EQ(RndFormat::CheckRndImage(source, layout, fault), n >= end) << n << ": " << fault;
    }
}

TEST(RndCheck, ChecksumFollowsTheRuleAndPythonAgrees)
{
    // Two full blocks of 0x20000 bytes and a remainder, so the sum has to carry over from block to
    // block.
    const Bytes data = Pattern(0x20000 * 2 + 100, 4);
    RndFormat::CRndMemorySource source(data.data(), data.size());
    char tmpl[] = "/tmp/rndsum-XXXXXX";
    const int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    // mkstemp is used for its unique name; the bytes are written by path afterwards, so the
    // descriptor is not needed.
    close(fd);
    WriteBytes(tmpl, data);
    // Summing starts at byte 8, which makes these ends the block edges. 24 gives one short block
    // of 16 bytes, of which 12 count. 0x20008 gives exactly one full block, counted whole. 0x2000C
    // adds a block of 4 bytes, all left out, so its sum equals the one before. The full size gives
    // two blocks and 92 bytes, of which 88 count.
    for (size_t end : {size_t{24}, size_t{0x20008}, size_t{0x2000C}, data.size()})
    {
        uint32_t sum = 0;
        ASSERT_TRUE(RndFormat::ComputeChecksum(source, end, sum));
        EXPECT_EQ(sum, PythonRuleChecksum(tmpl, end)) << end;
        EXPECT_EQ(sum, RuleChecksum(data, end)) << end;
    }
    unlink(tmpl);
}
}  // namespace
