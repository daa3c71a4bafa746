// The RND builder: entry layouts by type and size, the end marker, fill and checksum (checked by an
// independent reader and python's zlib), folder walks, and output that is complete or absent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RndBuilder.h"
#include "RndParser.h"
#include "ZUVQEXexception.h"
#include "rnd/RndTestSupport.h"

namespace
{
using namespace rndtest;

// The type picks how an entry's data is stored. In these tests kPlain and kWeb keep the file's
// bytes, kImei adds a zero byte to a file of exactly 256 bytes, and kMep puts fill in front of the
// file's tail.
constexpr uint32_t kPlain = 0x00000007;
constexpr uint32_t kImei = 0xCAFE0010;
constexpr uint32_t kMep = 0xCAFE0015;
constexpr uint32_t kWeb = 0xCAFE1000;

class RndBuilderTest : public ScratchFolder
{
protected:
    // Builds one RND file at "out.rnd" from the given files; the result of FinishRnd.
    bool Build(const std::vector<std::pair<uint32_t, std::string>>& files, bool webdata = false)
    {
        // The builder is local, so an early return destroys it, and its temporary file goes with
        // it.
        CRndBuilder builder;
        if (!builder.CreateRnd(Path("out.rnd").c_str()))
            return false;
        // The entry takes the bare file name, so the folder part of the input path does not reach
        // the RND file.
        for (const auto& f : files)
            if (!builder.AddEntry(f.first, f.second, "", fs::path(f.second).filename().string()))
                return false;
        return builder.FinishRnd(webdata);
    }

    // The decoded file, with header, marker, fill and checksum checked.
    Image ReadChecked(bool webdata = false)
    {
        const Bytes b = ReadBytes(Path("out.rnd"));
        Image img = Decode(b);
        EXPECT_TRUE(img.ok) << img.error;
        // ASSERT macros need a void function, so a failed decode returns by hand before the fields
        // are looked at.
        if (!img.ok)
            return img;
        EXPECT_EQ(img.magic, 0xCAFECAFEu);
        EXPECT_EQ(img.version, 0x1019u);
        EXPECT_EQ(img.zero1, 0u);
        EXPECT_EQ(img.zero2, 0u);
        // The header (20), the entry headers (136) and the padded data are multiples of 4, so the
        // marker must be too.
        EXPECT_EQ(img.markerOffset % 4, 0u);
        // Webdata ends right behind its 4-byte marker; other files are filled up to 0x20000 bytes,
        // which is 128k.
        EXPECT_EQ(b.size(), webdata ? img.markerOffset + 4 : 0x20000u);
        EXPECT_EQ(img.fill, Bytes(img.fill.size(), 0xFF));
        EXPECT_EQ(img.checksum, PythonRuleChecksum(Path("out.rnd"), img.markerOffset + 4));
        return img;
    }

    std::vector<std::string> Temporaries() const
    {
        std::vector<std::string> v;
        // rfind with position 0 can match at the start alone, which makes this a prefix test.
        for (const std::string& n : ListTree(root))
            if (n.rfind(".zq-", 0) == 0)
                v.push_back(n);
        return v;
    }
};

// One input size with the lengths its entry must show. Padded counts the stored data plus the 0xFF
// bytes that round it up to 4, so dataLength is padded minus padding.
struct SizeCase
{
    const char* name;
    uint32_t type;
    uint32_t fileSize;
    uint32_t padded;      // Lp
    uint32_t padding;     // p
    uint32_t dataLength;  // Lp - p
};

// GoogleTest finds this by argument lookup and shows the case name where it would otherwise dump
// the struct's bytes.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class RndEntrySizes : public RndBuilderTest, public ::testing::WithParamInterface<SizeCase>
{
};

// The stored data of a MEP file: body, 0xFF to a 16-byte boundary, the 21-byte tail.
Bytes MepData(const Bytes& file)
{
    // The file must have at least 21 bytes, or this subtraction wraps around.
    const size_t k = file.size() - 21;
    Bytes d(file.begin(), file.begin() + k);
    // For 162 bytes the body is 141, 13 past a boundary, so 3 fill bytes make 144 and the tail
    // brings it to 165. The outer % 16 gives 0, not 16, for a body already on a boundary.
    d.insert(d.end(), (16 - k % 16) % 16, 0xFF);
    d.insert(d.end(), file.end() - 21, file.end());
    return d;
}

TEST_P(RndEntrySizes, EntryIsLaidOutAndReadBack)
{
    const SizeCase& c = GetParam();
    Bytes file = Pattern(c.fileSize, 3);
    // A MEP file carries its own length, lowest byte first, in its first four bytes: 162 gives A2
    // 00 00 00. The pattern there has to be overwritten for the file to be well formed.
    if (c.type == kMep)
        for (int i = 0; i < 4; ++i)
            file[i] = static_cast<uint8_t>(c.fileSize >> (8 * i));  // the MEP file's own length
    const std::string input = Write("in/entry.bin", file);
    ASSERT_TRUE(Build({{c.type, input}}));

    const Image img = ReadChecked();
    ASSERT_EQ(img.entries.size(), 1u);
    const Entry& e = img.entries[0];
    EXPECT_EQ(e.offset, 20u);
    EXPECT_EQ(e.type, c.type);
    EXPECT_EQ(e.padded, c.padded);
    EXPECT_EQ(e.padding, c.padding);
    EXPECT_EQ(e.name, "entry.bin");
    // The OR is 0 exactly when the three extra words are.
    EXPECT_EQ(e.extra[0] | e.extra[1] | e.extra[2], 0u);
    EXPECT_EQ(e.padBytes, Bytes(c.padding, 0xFF));
    // The marker follows the file header, one entry header and the padded data: for Mep162 that is
    // 20 + 136 + 168 = 324.
    EXPECT_EQ(img.markerOffset, 20u + 136u + c.padded);
    Bytes expected = file;
    if (c.type == kMep)
        expected = MepData(file);
    else if (c.type == kImei && c.fileSize == 256)
        expected.push_back(0x00);
    // The added IMEI byte counts as data, not padding: 256 becomes 257, then 3 bytes of 0xFF bring
    // it to 260.
    EXPECT_EQ(e.data, expected);
    ASSERT_EQ(e.data.size(), c.dataLength);

    CRndParser parser;
    std::vector<RndEntryInfo> infos;
    ASSERT_TRUE(parser.OpenReliableDataFile(Path("out.rnd"), Path("back")));
    ASSERT_TRUE(parser.CreateEntryFiles(infos));
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].EntryType, c.type);
    EXPECT_STREQ(infos[0].Name, "entry.bin");
    // The parser drops the padding to 4 but keeps the extra zero of a 256-byte IMEI file, so that
    // file comes back one byte longer than it went in.
    const Bytes back = ReadBytes(Path("back/entry.bin"));
    EXPECT_EQ(infos[0].BytesWritten, back.size());
    // The parser gives the stored data back; a MEP entry as its own file again.
    EXPECT_EQ(back, c.type == kMep ? file : expected);
}

// The sizes reach both sides of each rule: ImeiOf10 gets no extra byte, and PlainOf8Bytes and
// PlainEmpty need no padding. MEP data is a multiple of 16 plus 21 bytes, which leaves 1 over a
// multiple of 4, hence the padding of 3 in all five MEP cases.
INSTANTIATE_TEST_SUITE_P(
    Sizes, RndEntrySizes,
    ::testing::Values(SizeCase{"PlainOf3Bytes", kPlain, 3, 4, 1, 3}, SizeCase{"PlainOf8Bytes", kPlain, 8, 8, 0, 8},
                      SizeCase{"PlainEmpty", kPlain, 0, 0, 0, 0}, SizeCase{"ImeiOf256", kImei, 256, 260, 3, 257},
                      SizeCase{"ImeiOf10", kImei, 10, 12, 2, 10}, SizeCase{"Mep162", kMep, 162, 168, 3, 165},
                      SizeCase{"Mep166", kMep, 166, 184, 3, 181}, SizeCase{"Mep258", kMep, 258, 264, 3, 261},
                      SizeCase{"Mep2036", kMep, 2036, 2040, 3, 2037}, SizeCase{"Mep2040", kMep, 2040, 2056, 3, 2053}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

TEST_F(RndBuilderTest, MepFileOfAnotherSizeThrowsAndLeavesNoFile)
{
    const std::string input = Write("mep.bin", Pattern(161, 1));
    // An older output file stands at the target, so the test can tell whether a failed build
    // touches it.
    WriteBytes(Path("out.rnd"), Bytes{1, 2, 3});
    CRndBuilder builder;
    ASSERT_TRUE(builder.CreateRnd(Path("out.rnd").c_str()));
    try
    {
        builder.AddEntry(kMep, input, "", "mep.bin");
        ADD_FAILURE() << "no exception";
    }
    catch (const CZUVQEXexception& e)
    {
        EXPECT_EQ(e.GetMessage(), "Invalid input MEP file size for RD bin,please check if your MEP bin file is right !");
    }
    // The exception must leave the builder in a failed state; finishing afterwards must not put a
    // file in place.
    EXPECT_FALSE(builder.FinishRnd(false));
    EXPECT_EQ(ReadBytes(Path("out.rnd")), (Bytes{1, 2, 3}));
    EXPECT_TRUE(Temporaries().empty());
}

TEST_F(RndBuilderTest, MissingInputThrowsAndTheBuilderDropsItsTemporary)
{
    {
        // The inner scope ends the builder's life before the checks below. FinishRnd is not
        // called, so the destructor has to do the cleanup.
        CRndBuilder builder;
        ASSERT_TRUE(builder.CreateRnd(Path("out.rnd").c_str()));
        // Shows that a temporary exists while building, without which the empty list at the end
        // would prove nothing.
        EXPECT_FALSE(Temporaries().empty());
        try
        {
            builder.AddEntry(kPlain, Path("absent"), "", "absent");
            ADD_FAILURE() << "no exception";
        }
        catch (const CZUVQEXexception& e)
        {
            EXPECT_EQ(e.GetMessage(), "open file " + Path("absent") + " is not exist\n");
        }
    }
    EXPECT_FALSE(fs::exists(Path("out.rnd")));
    EXPECT_TRUE(Temporaries().empty());
}

TEST_F(RndBuilderTest, EmptyFolderGivesMarkerAtTwentyAndFullFill)
{
    fs::create_directories(Path("empty"));
    CRndBuilder builder;
    ASSERT_TRUE(builder.CreateRnd(Path("out.rnd").c_str()));
    ASSERT_TRUE(AddFolderFiles(builder, Path("empty"), kPlain, Path("empty")));
    ASSERT_TRUE(builder.FinishRnd(false));
    const Image img = ReadChecked();
    EXPECT_TRUE(img.entries.empty());
    // With no entries the marker follows the 20-byte header directly, and the fill takes the
    // remaining 0x20000 - 24 bytes.
    EXPECT_EQ(img.markerOffset, 20u);
}

TEST_F(RndBuilderTest, FolderFilesComeInByteOrderWithBackslashNames)
{
    // The files are created out of order on purpose. In byte order 'C' (0x43) comes before 'a'
    // (0x61), which a case-blind sort would turn round.
    Write("tree/b", Bytes{'b'});
    Write("tree/a", Bytes{'a'});
    Write("tree/C", Bytes{'C'});
    Write("tree/sub/x.txt", Bytes{'x', 'y'});
    fs::create_directory_symlink(Path("tree/sub"), Path("tree/link-to-sub"));
    CRndBuilder builder;
    ASSERT_TRUE(builder.CreateRnd(Path("out.rnd").c_str()));
    ASSERT_TRUE(AddFolderFiles(builder, Path("tree"), kPlain, Path("tree")));
    ASSERT_TRUE(builder.FinishRnd(false));
    const Image img = ReadChecked();
    std::vector<std::string> names;
    for (const Entry& e : img.entries)
        names.push_back(e.name);
    // The link to a folder is not walked, so sub's file appears once.
    EXPECT_EQ(names, (std::vector<std::string>{"C", "a", "b", "sub\\x.txt"}));

    // The parser does not split backslash names: one file of that name.
    CRndParser parser;
    std::vector<RndEntryInfo> infos;
    ASSERT_TRUE(parser.OpenReliableDataFile(Path("out.rnd"), Path("back")));
    ASSERT_TRUE(parser.CreateEntryFiles(infos));
    // Holds where a backslash is an ordinary file name character, as on Linux; there the name
    // makes one file and no folder.
    EXPECT_EQ(ListTree(Path("back")), (std::set<std::string>{"C", "a", "b", "sub\\x.txt"}));
    EXPECT_EQ(ReadBytes(Path("back/sub\\x.txt")), (Bytes{'x', 'y'}));
}

TEST_F(RndBuilderTest, FailureInASubFolderEndsTheWalk)
{
    Write("tree/a", Bytes{'a'});
    Write("tree/sub/" + std::string(120, 'n'), Bytes{'n'});  // its entry name is too long
    Write("tree/z", Bytes{'z'});
    CRndBuilder builder;
    ASSERT_TRUE(builder.CreateRnd(Path("out.rnd").c_str()));
    EXPECT_FALSE(AddFolderFiles(builder, Path("tree"), kPlain, Path("tree")));
    // The file "a" went in before the failure, yet the build as a whole must be refused, so that
    // no partial file appears.
    EXPECT_FALSE(builder.FinishRnd(false));
    EXPECT_FALSE(fs::exists(Path("out.rnd")));
    EXPECT_FALSE(AddFolderFiles(builder, Path("no-such-folder"), kPlain, Path("no-such-folder")));
}

TEST_F(RndBuilderTest, EntryNamesUpTo115BytesAreTaken)
{
    const std::string input = Write("in.bin", Bytes{1});
    // The accepted length goes first and leaves a finished file. The refused one must not replace
    // it, which is why the read after the loop still finds the 115-byte name.
    for (size_t length : {115u, 116u})
    {
        CRndBuilder builder;
        ASSERT_TRUE(builder.CreateRnd(Path("out.rnd").c_str()));
        EXPECT_EQ(builder.AddEntry(kPlain, input, "", std::string(length, 'n')), length == 115) << length;
        EXPECT_EQ(builder.FinishRnd(false), length == 115) << length;
    }
    const Image img = ReadChecked();
    ASSERT_EQ(img.entries.size(), 1u);
    EXPECT_EQ(img.entries[0].name, std::string(115, 'n'));
}

TEST_F(RndBuilderTest, WebdataOf0x20008BytesSumsItsMarker)
{
    // 20 + 136 + Lp + 4 = 0x20008: the bytes from offset 8 are one whole piece, marker included.
    const Bytes file = Pattern(0x20008 - 160, 9);
    const std::string input = Write("web.bin", file);
    ASSERT_TRUE(Build({{kWeb, input}}, true));
    const Bytes b = ReadBytes(Path("out.rnd"));
    ASSERT_EQ(b.size(), 0x20008u);
    const Image img = ReadChecked(true);
    // The marker takes the last four bytes, 0x20004 to 0x20007, and so falls inside the summed
    // range.
    EXPECT_EQ(img.markerOffset, 0x20004u);
    EXPECT_EQ(img.checksum, Adler32(b.data() + 8, 0x20000));

    CRndParser parser;
    std::vector<RndEntryInfo> infos;
    ASSERT_TRUE(parser.OpenReliableDataFile(Path("out.rnd"), Path("back")));
    ASSERT_TRUE(parser.CreateEntryFiles(infos));
    EXPECT_EQ(ReadBytes(Path("back/web.bin")), file);
}

TEST_F(RndBuilderTest, OversizeWithoutWebdataIsRefusedAndTheTargetKept)
{
    // Four bytes too many: the marker would start at 20 + 136 + 0x20000 - 156 = 0x20000, just past
    // the limit.
    const std::string input = Write("big.bin", Pattern(0x20000 - 160 + 4, 2));
    WriteBytes(Path("out.rnd"), Bytes{9, 9});
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Build({{kPlain, input}}, false));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("RND file length is larger than 128k.\n"), std::string::npos) << out;
    EXPECT_EQ(ReadBytes(Path("out.rnd")), (Bytes{9, 9}));
    EXPECT_TRUE(Temporaries().empty());

    // One word less fits exactly: marker at 0x1FFFC, no fill left.
    const std::string fits = Write("fits.bin", Pattern(0x20000 - 160, 2));
    ASSERT_TRUE(Build({{kPlain, fits}}, false));
    EXPECT_EQ(ReadChecked().markerOffset, 0x1FFFCu);
}

// Sparse inputs: the largest entry whose padded length fits 24 bits, and the first that would spill
// into the padding count.
TEST_F(RndBuilderTest, PaddedLengthStaysWithin24Bits)
{
    struct Case
    {
        uint64_t size;
        bool taken;
    };
    // 0xFFFFFD rounds up to 0x1000000, which needs 25 bits, while 0xFFFFF9 rounds up to 0xFFFFFC
    // with 3 bytes of padding. The refused case must run first, since the check that out.rnd is
    // absent would fail once the other has written it.
    for (const Case& c : {Case{0xFFFFFD, false}, Case{0xFFFFF9, true}})
    {
        const std::string input = Path("sparse.bin");
        WriteBytes(input, Bytes{});
        // Growing the empty file sets its length without writing 16 MB of data, on file systems
        // that support holes.
        fs::resize_file(input, c.size);
        testing::internal::CaptureStdout();
        CRndBuilder builder;
        ASSERT_TRUE(builder.CreateRnd(Path("out.rnd").c_str()));
        EXPECT_EQ(builder.AddEntry(kWeb, input, "", "sparse.bin"), c.taken) << c.size;
        // Webdata is needed here, as these sizes are far beyond 128k.
        EXPECT_EQ(builder.FinishRnd(true), c.taken) << c.size;
        const std::string out = testing::internal::GetCapturedStdout();
        if (!c.taken)
        {
            EXPECT_NE(out.find("is too large for an RND entry"), std::string::npos) << out;
            EXPECT_FALSE(fs::exists(Path("out.rnd")));
            continue;
        }
        const Image img = ReadChecked(true);
        ASSERT_EQ(img.entries.size(), 1u);
        EXPECT_EQ(img.entries[0].padded, 0xFFFFFCu);
        EXPECT_EQ(img.entries[0].padding, 3u);
        EXPECT_EQ(img.entries[0].data.size(), c.size);
    }
}

TEST_F(RndBuilderTest, FinishWithoutCreateAndCreateWithoutPathFail)
{
    CRndBuilder builder;
    EXPECT_FALSE(builder.FinishRnd(false));
    EXPECT_FALSE(builder.CreateRnd(nullptr));
    // The builder does not create a missing parent folder.
    EXPECT_FALSE(builder.CreateRnd(Path("no-folder/out.rnd").c_str()));
    // Without an open output AddEntry returns false. The input is missing as well, but that does
    // not throw here as it does once CreateRnd has succeeded.
    EXPECT_FALSE(builder.AddEntry(kPlain, Path("x"), "", "x"));
}
}  // namespace
