/*
 * Feeds CTimLib's sparse header reader and its size and overlap check with images built in memory
 * or in a scratch folder, and compares results, error strings and printed text. SparseHeader goes
 * through Bytes and WriteSparse to become a file on disk. Add puts descriptions into m_images, and
 * Check runs the library over that list while capturing stdout. The order of the list matters,
 * since it decides which pair is reported and how the two names are ordered.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "support/FoundationTestSupport.h"
#include "ImageDescription.h"
#include "TimLib.h"

namespace fs = std::filesystem;

namespace
{

// The defaults form a header the reader accepts, with a raw size of 3 * 4096 = 12288 bytes. A case
// changes just the field it wants rejected.
struct SparseHeader
{
    uint32_t magic = 0xED26FF3A;
    uint16_t major = 1;
    uint16_t minor = 0;
    uint16_t fileHeaderSize = 32;
    uint16_t chunkHeaderSize = 12 + 4;
    uint32_t blockSize = 4096;
    uint32_t totalBlocks = 3;
};

// Appends the low bytes of v, least significant first: Put(b, 0xED26FF3A, 4) adds 3A FF 26 ED.
// bytes may be at most 8, because a shift by 64 or more is undefined.
void Put(std::vector<uint8_t>& b, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Writes the fields in file order and then cuts or zero-pads the result to length, so one header
// can serve for complete, short, empty and overlong files.
std::vector<uint8_t> Bytes(const SparseHeader& h, size_t length = 32)
{
    std::vector<uint8_t> b;
    Put(b, h.magic, 4);
    Put(b, h.major, 2);
    Put(b, h.minor, 2);
    Put(b, h.fileHeaderSize, 2);
    Put(b, h.chunkHeaderSize, 2);
    Put(b, h.blockSize, 4);
    Put(b, h.totalBlocks, 4);
    // The fields above take 20 bytes; 12 zeros bring the header to the 32 bytes that
    // fileHeaderSize announces.
    b.insert(b.end(), 12, 0);
    b.push_back(0x55);  // chunk data the header reader must not need
    // There are 33 bytes at this point. A length of 32 drops the 0x55, 40 keeps it and adds seven
    // zeros, 31 cuts the header itself and 0 leaves an empty file.
    b.resize(length);
    return b;
}

// The fixture owns each description in m_images. A test that takes one out has to delete it
// itself.
class ImageChecksTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = m_scratch.Path();
        // A fatal failure in SetUp makes the framework skip the test body, so no test writes into
        // a folder that does not exist.
        ASSERT_TRUE(fs::is_directory(m_dir)) << m_dir;
    }
    void TearDown() override
    {
        for (CImageDescription* p : m_images)
            delete p;
    }

    // Replaces a file of the same name, so a table can reuse one name for its rows. The stream
    // closes on return, which puts the bytes on disk before the caller hands the path to the
    // library.
    std::string WriteSparse(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const fs::path path = m_dir / name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }

    // Appends a description to the end of the list and returns it for settings that have no
    // parameter here, such as the file path. The fixture keeps ownership. With eraseSize 0 the
    // image size alone decides the space taken.
    CImageDescription* Add(const char* id, uint64_t start, uint32_t size, uint32_t partition = 0,
                           const char* type = "RAW", uint32_t eraseSize = 0)
    {
        CImageDescription* p = new CImageDescription;
        p->SetImageId(id);
        p->SetFlashEntryAddress40(CTimLib::FormatHex40(start));
        p->SetImageSize(size);
        p->SetPartitionNumber(partition);
        p->SetImageFileType(type);
        p->SetImageEraseSize(eraseSize);
        m_images.push_back(p);
        return p;
    }

    // Returns the library's verdict. error goes straight through, so a caller can see whether its
    // old content survived, and printed receives what went to stdout.
    bool Check(std::string& error, std::string* printed = nullptr)
    {
        // The framework allows one stdout capture at a time, so a caller must not have its own
        // capture open around Check.
        testing::internal::CaptureStdout();
        const bool ok = CTimLib::CheckImageSizesAndOverlap(m_images, 0xDEADBEEF, error);
        const std::string out = testing::internal::GetCapturedStdout();
        if (printed)
            *printed = out;
        return ok;
    }

    test_support::ScratchFolder m_scratch{"fndtest"};
    fs::path m_dir;
    std::list<CImageDescription*> m_images;
};

}  // namespace

// Runs the header reader alone: on success it must deliver blockSize * totalBlocks and print
// nothing, on failure it must print one message and leave the output value as it was.
TEST_F(ImageChecksTest, SparseHeaderFields)
{
    struct Case
    {
        const char* what;
        SparseHeader header;
        size_t length;
        bool ok;
        // A printf format whose %s takes the path, which is known only at run time.
        const char* error;  // message after the path, or null
    };
    SparseHeader good;
    SparseHeader badMagic;
    // The accepted magic with its four bytes reversed, so a header in the opposite byte order has
    // to fail.
    badMagic.magic = 0x3AFF26ED;
    SparseHeader v2;
    v2.major = 2;
    SparseHeader chunk12;
    chunk12.chunkHeaderSize = 12;
    SparseHeader file28;
    file28.fileHeaderSize = 28;
    SparseHeader minor9;
    minor9.minor = 9;
    SparseHeader big;
    // 0xFFFFFFFF * 0x10 is 0xFFFFFFFF0, which needs 36 bits. A 32-bit product would come out as
    // 0xFFFFFFF0.
    big.blockSize = 0xFFFFFFFF;
    big.totalBlocks = 0x10;
    const Case cases[] = {
        {"good", good, 32, true, nullptr},
        {"minor version ignored", minor9, 40, true, nullptr},
        {"64-bit product", big, 32, true, nullptr},
        {"bad magic", badMagic, 32, false, "Parse sparse file error:Sparse_BadMagic.SparseFile:%s\n"},
        {"short file", good, 31, false, "Parse sparse file error:Sparse_BadMagic.SparseFile:%s\n"},
        {"empty file", good, 0, false, "Parse sparse file error:Sparse_BadMagic.SparseFile:%s\n"},
        {"major 2", v2, 32, false, "Parse sparse file error:Sparse_IncompatibleFormat.SparseFile:%s\n"},
        {"chunk header 12", chunk12, 32, false, "Parse sparse file error:Sparse_IncompatibleFormat.SparseFile:%s\n"},
        {"file header 28", file28, 32, false, "Parse sparse file error:Sparse_IncompatibleFormat.SparseFile:%s\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string path = WriteSparse("s.img", Bytes(c.header, c.length));
        // A marker value: failing rows expect to find 77 again, which shows the reader did not
        // write to size.
        uint64_t size = 77;
        testing::internal::CaptureStdout();
        EXPECT_EQ(CTimLib::GetSparseFileRawSize(path, size), c.ok);
        const std::string out = testing::internal::GetCapturedStdout();
        if (c.ok)
        {
            // Widen before multiplying, or the expected value would wrap in 32 bits for the
            // "64-bit product" row.
            EXPECT_EQ(size, static_cast<uint64_t>(c.header.blockSize) * c.header.totalBlocks);
            EXPECT_EQ(out, "");
        }
        else
        {
            char expected[1024];
            snprintf(expected, sizeof(expected), c.error, path.c_str());
            EXPECT_EQ(out, expected);
            EXPECT_EQ(size, 77u);
        }
    }

    // A file that cannot be opened has its own message, which ends with the path and has no line
    // break.
    uint64_t size = 0;
    const std::string missing = (m_dir / "missing.img").string();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(CTimLib::GetSparseFileRawSize(missing, size));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Open sparse file failed:" + missing);
}

// Images pile up over the three checks. Each has its own partition, so an overlap can't be the
// cause of the failure.
TEST_F(ImageChecksTest, SizePass)
{
    Add("HUGE", 0, 0xFFFFFFFF, 0);  // erase size 0: never a size error
    std::string error;
    EXPECT_TRUE(Check(error));

    // Size equal to erase size still fits; BIG1 below is one byte over its limit.
    Add("FITS", 0x100000000ull, 0x1000, 1, "RAW", 0x1000);
    EXPECT_TRUE(Check(error));
    Add("BIG1", 0x200000000ull, 0x1001, 2, "RAW", 0x1000);
    std::string printed;
    EXPECT_FALSE(Check(error, &printed));
    EXPECT_EQ(error, "Error: ImageFileSize is larger than ImageEraseSize,ImageID: BIG1\n");
    EXPECT_EQ(printed, "");  // the size failure is not printed
}

// An image covers the addresses from start up to, but not including, start plus its footprint. 0 +
// 0x1000 therefore only touches a neighbour at 0x1000, while 0x1001 overlaps it. A nonzero erase
// size replaces the image size as footprint: 0x10 bytes with erase size 0x2000 reach past 0x1000.
// For type "YAFFS", 0x2100 bytes, which is 4 * (2048 + 64), count as 4 * 2048 = 0x2000.
TEST_F(ImageChecksTest, OverlapTable)
{
    struct Img
    {
        const char* id;
        uint64_t start;
        uint32_t size;
        uint32_t partition;
        const char* type;
        uint32_t erase;
    };
    struct Case
    {
        const char* what;
        // List order is part of the input. Messages name the earlier entry first even if its
        // address is higher, and with AAAA overlapping both others, AAAA and CCCC are reported
        // because head and tail are compared before head and BBBB.
        std::vector<Img> images;
        // Null means the row must pass. Otherwise the same text is expected both in the error
        // string and on stdout.
        const char* error;
    } cases[] = {
        {"touching", {{"AAAA", 0, 0x1000, 0, "RAW", 0}, {"BBBB", 0x1000, 0x10, 0, "RAW", 0}}, nullptr},
        {"one byte more",
         {{"AAAA", 0, 0x1001, 0, "RAW", 0}, {"BBBB", 0x1000, 0x10, 0, "RAW", 0}},
         "Error: Images AAAA and BBBB overlap in flash\n"},
        {"later start first in list",
         {{"BBBB", 0x1000, 0x10, 0, "RAW", 0}, {"AAAA", 0, 0x1001, 0, "RAW", 0}},
         "Error: Images BBBB and AAAA overlap in flash\n"},
        {"erase size is the footprint",
         {{"AAAA", 0, 0x10, 0, "RAW", 0x2000}, {"BBBB", 0x1000, 0x10, 0, "RAW", 0}},
         "Error: Images AAAA and BBBB overlap in flash\n"},
        {"same start",
         {{"AAAA", 0x5000, 1, 0, "RAW", 0}, {"BBBB", 0x5000, 1, 0, "RAW", 0}},
         "Error: Images AAAA and BBBB overlap in flash\n"},
        {"YAFFS spare space", {{"YAFF", 0, 0x2100, 0, "YAFFS", 0}, {"RAWI", 0x2000, 0x10, 0, "RAW", 0}}, nullptr},
        {"YAFFS second in list", {{"RAWI", 0x2000, 0x10, 0, "RAW", 0}, {"YAFF", 0, 0x2100, 0, "YAFFS", 0}}, nullptr},
        {"YAFFS too big",
         {{"YAFF", 0, 0x2110, 0, "YAFFS", 0}, {"RAWI", 0x2000, 0x10, 0, "RAW", 0}},
         "Error: Images YAFF and RAWI overlap in flash\n"},
        {"yaffs lower case is plain",
         {{"YAFF", 0, 0x2100, 0, "yaffs", 0}, {"RAWI", 0x2000, 0x10, 0, "RAW", 0}},
         "Error: Images YAFF and RAWI overlap in flash\n"},
        {"other partition", {{"AAAA", 0, 0x10000, 0, "RAW", 0}, {"BBBB", 0, 0x10000, 1, "RAW", 0}}, nullptr},
        {"40-bit addresses",
         {{"AAAA", 0xFF00000000ull, 0x1000, 0, "RAW", 0}, {"BBBB", 0xFF00000800ull, 4, 0, "RAW", 0}},
         "Error: Images AAAA and BBBB overlap in flash\n"},
        {"first pair found is head with tail",
         {{"AAAA", 0, 0x3000, 0, "RAW", 0}, {"BBBB", 0x1000, 4, 0, "RAW", 0}, {"CCCC", 0x2000, 4, 0, "RAW", 0}},
         "Error: Images AAAA and CCCC overlap in flash\n"},
        {"empty list", {}, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Rows share the fixture's list, so the previous row's images are freed here. TearDown
        // frees those of the last row.
        for (CImageDescription* p : m_images)
            delete p;
        m_images.clear();
        for (const Img& i : c.images)
            Add(i.id, i.start, i.size, i.partition, i.type, i.erase);
        std::string error;
        std::string printed;
        const bool ok = Check(error, &printed);
        EXPECT_EQ(ok, c.error == nullptr);
        EXPECT_EQ(error, c.error ? c.error : "");
        EXPECT_EQ(printed, c.error ? c.error : "");
    }
}

// For type SPARSE the footprint comes from the header in the file plus the stim size, and the
// image size of 32 plays no part.
TEST_F(ImageChecksTest, SparseImagesUseTheirRawSize)
{
    SparseHeader h;
    h.blockSize = 0x1000;
    h.totalBlocks = 2;  // raw 0x2000, though the file itself is 32 bytes
    const std::string path = WriteSparse("system.img", Bytes(h));

    CImageDescription* sparse = Add("SPAR", 0, 32, 0, "SPARSE");
    sparse->SetImageFilePath(path);
    sparse->SetStimSize(0x10);
    Add("NEXT", 0x2010, 4);
    std::string error;
    EXPECT_TRUE(Check(error));  // 0x2000 + stim 0x10 ends where NEXT starts

    // back() is NEXT. Moved down one byte to 0x200F, it lies on the last byte of SPAR, which
    // covers 0 to 0x200F.
    m_images.back()->SetFlashEntryAddress40("0x000000200F");
    EXPECT_FALSE(Check(error));
    EXPECT_EQ(error, "Error: Images SPAR and NEXT overlap in flash\n");
}

// The raw size is read before partitions are compared: the images lie in partitions 0 and 7 and
// could never overlap, yet the check fails.
TEST_F(ImageChecksTest, UnreadableSparseFailsEvenAcrossPartitions)
{
    SparseHeader bad;
    bad.chunkHeaderSize = 12;
    const std::string path = WriteSparse("bad.img", Bytes(bad));
    CImageDescription* sparse = Add("SPAR", 0, 32, 0, "SPARSE");
    sparse->SetImageFilePath(path);
    Add("ELSE", 0, 4, 7);

    std::string error = "left as it was";
    std::string printed;
    EXPECT_FALSE(Check(error, &printed));
    EXPECT_EQ(error, "left as it was");
    // Two messages in a row: the reader's own, with a line break, then the one from the check,
    // without. Neither goes into error.
    EXPECT_EQ(printed, "Parse sparse file error:Sparse_IncompatibleFormat.SparseFile:" + path + "\n" +
                           "GetSparseFileRawSize failed." + path);

    // A single image forms no pair, so its sparse file is never read.
    delete m_images.back();
    // The pointer has to leave the list as well, or TearDown would delete it a second time.
    m_images.pop_back();
    EXPECT_TRUE(Check(error, &printed));
    EXPECT_EQ(printed, "");
}
