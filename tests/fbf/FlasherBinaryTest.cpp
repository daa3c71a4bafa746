// Flasher binaries: size and length, blocks, checksum, the data written into a container entry, and
// the images refused when their reader is made.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "BinFile.h"
#include "FbfDataSink.h"
#include "ReplacementFile.h"
#include "FBF_Format.h"
#include "support/FlashTestSupport.h"
#include "FlasherBinary.h"
#include "TimOutput.h"
#include "ZUVQEXexception.h"
#include "support/FbfDecoder.h"
#include "support/FileSizeLimit.h"

namespace
{
using namespace flashtest;

// Makes a reader with fixed settings, such as commands 3, spare size 64 and partition 2, so a test
// names just what it varies. The constructor opens the file and throws on a refused image, and the
// helper lets that exception through.
std::unique_ptr<CFlasherBinary> Reader(const std::string& path, const std::string& type = "RAW", uint32_t platform = 0,
                                       uint32_t convert = FLASH_GEOMETRY_NONE, uint32_t eraseSize = 0,
                                       uint32_t blockSize = 4096)
{
    return std::make_unique<CFlasherBinary>(path.c_str(), type, convert, platform, 1, 0x54494D48, 0x1000, blockSize, 0,
                                            3, 0, 64, 2048, 2, eraseSize, 0x20000, 0xFFFFFFFF);
}

// One image placed from block `first` on. firstBlock and lastBlock are inclusive, and `returned`
// is what AssignBlocks gives back: the last block used, or first - 1 when the image takes none.
struct PlacementCase
{
    const char* name;
    size_t size;
    uint32_t first;
    uint32_t platform;
    uint32_t length;        // GetLength
    uint32_t firstBlock, lastBlock, returned;
    // How far WriteDataTo moves the counter; the output is this many blocks of 4096 bytes.
    uint32_t blocksWritten;
};

// GoogleTest finds this overload by argument lookup and prints the case name instead of the
// struct's raw bytes.
void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }

class FlasherPlacementTest : public ScratchFolder, public testing::WithParamInterface<PlacementCase>
{
};

// Runs one image through the whole sequence: size and length, block assignment, then the write.
// For 5000 bytes from block 7 that gives blocks 7 and 8, a counter of 9 and 8192 bytes written,
// the last 3192 of them 0xFF.
TEST_P(FlasherPlacementTest, BlocksLengthAndData)
{
    const PlacementCase& c = GetParam();
    const Bytes data = Pattern(c.size);
    auto reader = Reader(WriteFile("img.bin", data), "RAW", c.platform);
    EXPECT_EQ(reader->Size(), c.size);
    EXPECT_EQ(reader->GetLength(), c.length);
    EXPECT_EQ(reader->AssignBlocks(c.first), c.returned);
    EXPECT_EQ(reader->FirstBlock(), c.firstBlock);
    EXPECT_EQ(reader->LastBlock(), c.lastBlock);

    CMemorySink sink;
    std::vector<uint8_t> work;
    uint32_t counter = c.first;
    ASSERT_TRUE(reader->WriteDataTo(&counter, work, sink, sink));
    EXPECT_EQ(counter, c.first + c.blocksWritten);
    ASSERT_EQ(sink.bytes.size(), size_t(c.blocksWritten) * 4096);
    EXPECT_EQ(Bytes(sink.bytes.begin(), sink.bytes.begin() + c.size), data);
    EXPECT_EQ(Bytes(sink.bytes.begin() + c.size, sink.bytes.end()), Bytes(sink.bytes.size() - c.size, 0xFF));
    EXPECT_FALSE(reader->HasFile());   // closed after writing
}

// Platform 0 rounds the length up to 4 (10 to 12, 6 to 8) and platform 1 keeps it, with the same
// blocks either way. The empty image from block 5 returns 4, so the next image can start at 5
// again. The lambda turns the case names into test names, which must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Block4096, FlasherPlacementTest,
    testing::Values(PlacementCase{"TenBytes", 10, 1, 0, 12, 1, 1, 1, 1},
                    PlacementCase{"TenBytesPlatform1", 10, 1, 1, 10, 1, 1, 1, 1},
                    PlacementCase{"ExactlyTwoBlocks", 8192, 1, 0, 8192, 1, 2, 2, 2},
                    PlacementCase{"FiveThousandFromBlock1", 5000, 1, 0, 5000, 1, 2, 2, 2},
                    PlacementCase{"FiveThousandFromBlock7", 5000, 7, 0, 5000, 7, 8, 8, 2},
                    PlacementCase{"Empty", 0, 5, 0, 0, 0, 0, 4, 0},
                    PlacementCase{"SixBytes", 6, 1, 0, 8, 1, 1, 1, 1},
                    PlacementCase{"SixBytesPlatform1", 6, 1, 1, 6, 1, 1, 1, 1}),
    [](const testing::TestParamInfo<PlacementCase>& info) { return std::string(info.param.name); });

class FlasherBinaryTest : public ScratchFolder
{
};

// The checksum is the XOR of 32-bit words, low byte first. Six bytes have a length of 8 here, so
// the second word is 0x66 0x55 in its low half with 0xFFFF above it.
TEST_F(FlasherBinaryTest, ChecksumOfSixBytesCompletesTheLastWordWithFF)
{
    const Bytes data = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    auto reader = Reader(WriteFile("six.bin", data));
    // A nonzero start value shows that CalcChecksum overwrites the variable and does not go on
    // from what it holds.
    uint32_t checksum = 0xDEAD;
    ASSERT_TRUE(reader->CalcChecksum(&checksum, 0, reader->GetLength()));
    EXPECT_EQ(checksum, 0x44332211u ^ 0xFFFF6655u);
    // The result goes to the caller's variable alone; the reader's own checksum stays 0.
    EXPECT_EQ(reader->Checksum(), 0u);
}

// At 9 MiB + 3 bytes the file needs more than one 8 MiB piece, and its length is rounded up by one
// byte. The words must line up across the piece border and the last one must be filled with 0xFF.
TEST_F(FlasherBinaryTest, ChecksumRunsAcrossEightMiBPieces)
{
    const Bytes data = Pattern(9 * 1024 * 1024 + 3, 7);
    auto reader = Reader(WriteFile("big.bin", data));
    uint32_t checksum = 0;
    ASSERT_TRUE(reader->CalcChecksum(&checksum, 0, reader->GetLength()));
    EXPECT_EQ(reader->GetLength(), data.size() + 1);
    EXPECT_EQ(checksum, fbfdecode::Xor(data));
    // From an offset: the words counted from there.
    ASSERT_TRUE(reader->CalcChecksum(&checksum, 4, 8 * 1024 * 1024));
    EXPECT_EQ(checksum, fbfdecode::Xor(Bytes(data.begin() + 4, data.begin() + 4 + 8 * 1024 * 1024)));
}

// An erase-only reader takes no blocks: AssignBlocks(3) returns 2, as for an empty file, and both
// block numbers stay 0. Its checksum and write succeed with a result of 0 and no bytes, so a
// caller needs no special case for it.
TEST_F(FlasherBinaryTest, EraseOnlyReaderHasNoFileAndWritesNothing)
{
    CFlasherBinary reader(nullptr, FLASHER_TYPE_ERASE_ONLY, 8, 0, 0, 0, 0x2000, 4096, 0, FBF_COMMANDS_ERASE_ONLY, 0, 0,
                          0, 0, 0x4000, 0x20000, 0xFFFFFFFF);
    EXPECT_FALSE(reader.HasFile());
    EXPECT_FALSE(reader.HasFileName());
    EXPECT_EQ(reader.Size(), 0u);
    EXPECT_EQ(reader.EraseSize(), 0x4000u);
    EXPECT_EQ(reader.AssignBlocks(3), 2u);
    EXPECT_EQ(reader.FirstBlock(), 0u);
    EXPECT_EQ(reader.LastBlock(), 0u);
    uint32_t checksum = 0xDEAD;
    ASSERT_TRUE(reader.CalcChecksum(&checksum, 0, 0));
    EXPECT_EQ(checksum, 0u);
    CMemorySink sink;
    std::vector<uint8_t> work;
    uint32_t counter = 3;
    ASSERT_TRUE(reader.WriteDataTo(&counter, work, sink, sink));
    EXPECT_EQ(counter, 3u);
    EXPECT_TRUE(sink.bytes.empty());
}

// A setting of 0 or 100 is below the file's 5000 bytes, so the file size wins; 0x10000 is above it
// and is kept.
TEST_F(FlasherBinaryTest, EraseSizeIsTheLargerOfSettingAndFile)
{
    const std::string path = WriteFile("img.bin", Pattern(5000));
    EXPECT_EQ(Reader(path, "RAW", 0, 8, 0)->EraseSize(), 5000u);
    EXPECT_EQ(Reader(path, "RAW", 0, 8, 100)->EraseSize(), 5000u);
    EXPECT_EQ(Reader(path, "RAW", 0, 8, 0x10000)->EraseSize(), 0x10000u);
}

// WriteData makes an entry of its own, while WriteDataShared adds the blocks to an entry that
// already has content. In both cases the padding counts towards the entry size.
TEST_F(FlasherBinaryTest, WritesIntoContainerEntriesPlainAndShared)
{
    const Bytes a = Pattern(5000, 1), b = Pattern(100, 2);
    const std::string pathA = WriteFile("a.bin", a), pathB = WriteFile("b.bin", b);
    CBinFile container;
    ASSERT_EQ(container.Open("wb", m_Dir.c_str()), 1);
    std::vector<uint8_t> work;
    uint32_t counter = 1;
    ASSERT_TRUE(Reader(pathA)->WriteData(&counter, work, container, "/t/one.bin"));
    EXPECT_EQ(counter, 3u);
    // This one-byte entry is what the shared write continues, so the second entry ends up with 1 +
    // 4096 bytes.
    ASSERT_TRUE(container.WriteEntry("H", 1, 1, "/t/two.bin"));
    counter = 1;
    ASSERT_TRUE(Reader(pathB)->WriteDataShared(&counter, work, container, "/t/two.bin", 0));
    EXPECT_EQ(counter, 2u);
    EXPECT_EQ(container.GetEntrySize("/t/one.bin"), 8192u);
    EXPECT_EQ(container.GetEntrySize("/t/two.bin"), 1u + 4096u);
    // The container is closed before BinFile.bin is read back, so that what it wrote is in the
    // file.
    container.CloseFile();
    // The first entry starts the container's data area.
    const Bytes file = ReadFile((m_Dir / "BinFile.bin").string());
    ASSERT_GE(file.size(), 8192u + 1 + 4096);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 5000), a);
    EXPECT_EQ(Bytes(file.begin() + 5000, file.begin() + 8192), Bytes(3192, 0xFF));
    // Offset 8192 is the end of the first entry and holds the "H"; the shared data follows at
    // 8193.
    EXPECT_EQ(Bytes(file.begin() + 8193, file.begin() + 8293), b);
}

// COutputSink lets the reader write into the output class the header writer uses. The target path
// does not exist until Finish, so stopping earlier leaves no file under that name.
TEST_F(FlasherBinaryTest, WritesThroughTheHeaderWritersOutput)
{
    const Bytes a = Pattern(5000, 5);
    const std::string target = (m_Dir / "out.fbf").string();
    CFileOutput output(target);
    ASSERT_TRUE(output.IsOpen());
    COutputSink sink(output);
    std::vector<uint8_t> work;
    uint32_t counter = 1;
    ASSERT_TRUE(Reader(WriteFile("a.bin", a))->WriteDataTo(&counter, work, sink, sink));
    EXPECT_FALSE(std::filesystem::exists(target));   // in place only once finished
    ASSERT_TRUE(output.Finish());
    const Bytes file = ReadFile(target);
    ASSERT_EQ(file.size(), 8192u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 5000), a);
}

// Geometry code 0 has 2048-byte pages with 64 spare bytes, so a YAFFS image must be a multiple of
// 2112 bytes; three pages are 6336.
TEST_F(FlasherBinaryTest, YaffsImageIsConvertedWithItsChecksum)
{
    const Bytes data = Pattern(3 * 2112, 9);
    auto reader = Reader(WriteFile("sys.yaffs", data), FLASHER_TYPE_YAFFS, 1, 0);
    EXPECT_TRUE(reader->IsYaffs());
    uint32_t untouched = 0xABCD;
    // For a YAFFS image CalcChecksum reports success but leaves the variable alone. The checksum
    // covers the converted bytes, so it can be read from Checksum() once the data has been
    // written.
    ASSERT_TRUE(reader->CalcChecksum(&untouched, 0, reader->GetLength()));
    EXPECT_EQ(untouched, 0xABCDu);
    CMemorySink sink;
    std::vector<uint8_t> work;
    uint32_t counter = 1;
    ASSERT_TRUE(reader->WriteDataTo(&counter, work, sink, sink, YaffsPadChunkSmallBlock));
    EXPECT_EQ(counter, 3u);
    ASSERT_EQ(sink.bytes.size(), 8192u);
    EXPECT_EQ(reader->Checksum(), fbfdecode::Xor(sink.bytes));
    // Three pages take 6336 of the 8192 bytes. The remaining 1856 are 1024 + 832, which makes the
    // last padding write 832 bytes long.
    EXPECT_EQ(sink.writes.back(), 832u);
}

// The constructor refuses these images with an exception, and the full message is compared. An
// empty YAFFS file is refused like one of odd size, although 0 is a multiple of 2112.
TEST_F(FlasherBinaryTest, RefusedWhenTheReaderIsMade)
{
    const std::string good = WriteFile("sys.yaffs", Pattern(2112));
    const std::string odd = WriteFile("odd.yaffs", Pattern(2000));
    const std::string empty = WriteFile("empty.yaffs", Bytes());
    const std::string missing = (m_Dir / "missing.bin").string();
    const struct
    {
        const char* name;
        // The callables capture the path strings above by reference, so those strings must outlive
        // the loop that runs them.
        std::function<void()> make;
        std::string message;
    } rows[] = {
        {"missing file", [&] { Reader(missing); }, "Unable to open file: " + missing + "\n" + missing + ": No such file or directory"},
        {"yaffs size not a multiple", [&] { Reader(odd, "YAFFS", 1, 0); },
         odd + ": Yaffs2 image size is not multiple of page size and oob area size"},
        {"yaffs of 0 bytes", [&] { Reader(empty, "YAFFS", 1, 0); },
         empty + ": Yaffs2 image size is not multiple of page size and oob area size"},
        {"yaffs on a Format_Version 11 reader", [&] { Reader(good, "YAFFS", 0, FLASH_GEOMETRY_NONE); },
         good + ": Yaffs2 image is not supported for this flash"},
        {"yaffs with code 30", [&] { Reader(good, "YAFFS", 1, 30); },
         good + ": Yaffs2 image is not supported for this flash"},
        {"block size 0", [&] { Reader(good, "RAW", 0, 8, 0, 0); }, "Image file " + good + ": the FBF block size is 0"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ThrowText(row.make), row.message) << row.name;
    // "yaffs" is not "YAFFS": a raw image, not checked for conversion.
    EXPECT_EQ(ThrowText([&] { Reader(odd, "yaffs", 0, FLASH_GEOMETRY_NONE); }), "");
}

// Sizes and lengths are 32-bit, so the limit lies at 4 GiB. On platform 0 it applies to the
// rounded length: 0xFFFFFFFD would become 0x100000000, while 0xFFFFFFFC is already a multiple of 4
// and passes.
TEST_F(FlasherBinaryTest, ImagesOfFourGiBAreRefused)
{
    const std::string path = WriteFile("huge.bin", Bytes());
    const struct
    {
        uintmax_t size;
        uint32_t platform;
        bool refused;
    } rows[] = {
        {4ull << 30, 0, true},
        {4ull << 30, 1, true},
        {0xFFFFFFFDull, 0, true},    // its length rounded to 4 does not fit 32 bits
        {0xFFFFFFFDull, 1, false},   // platform 1 keeps the length unrounded
        {0xFFFFFFFCull, 0, false},
    };
    for (const auto& row : rows)
    {
        // Sets the file size without the test having to write the bytes. The reader is made after
        // it, as the size is checked in the constructor.
        std::filesystem::resize_file(path, row.size);
        const std::string text = ThrowText([&] { Reader(path, "RAW", row.platform); });
        if (row.refused)
            EXPECT_NE(text.find("Image file " + path + " is "), std::string::npos) << row.size << ": " << text;
        else
            EXPECT_EQ(text, "") << row.size;
    }
    std::filesystem::resize_file(path, 0xFFFFFFFCull);
    EXPECT_EQ(Reader(path)->GetLength(), 0xFFFFFFFCu);
}

// Both readers are made while the file has 10000 bytes and then find 5000. Neither the checksum
// nor the write may pass off the short data as complete, and the failed write must leave the block
// counter at 1.
TEST_F(FlasherBinaryTest, FileCutShortAfterPlacementFailsNamingIt)
{
    const std::string path = WriteFile("img.bin", Pattern(10000));
    auto reader = Reader(path);
    auto checked = Reader(path);
    std::filesystem::resize_file(path, 5000);

    uint32_t checksum = 0x77;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(checked->CalcChecksum(&checksum, 0, checked->GetLength()));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(path), std::string::npos) << out;

    CMemorySink sink;
    std::vector<uint8_t> work;
    uint32_t counter = 1;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(reader->WriteDataTo(&counter, work, sink, sink));
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Writing of image file " + path + " failed"), std::string::npos) << out;
    EXPECT_EQ(counter, 1u);
}

// A piece of a split image is read in place: the reader stands for its range of the file alone, in its
// size, erase size, checksum (summed while written, or taken first) and data, a YAFFS range converted
// as a file of those bytes would be.
TEST_F(FlasherBinaryTest, AFileRangeStandsForItsBytesAlone)
{
    // The first range is exactly 384 blocks. The second starts at an odd offset and is one byte
    // more than 384 blocks, so it needs 385 and ends in 4095 padding bytes. The third is one byte
    // in one block.
    const Bytes data = Pattern(4 << 20, 5);
    const std::string path = WriteFile("img.bin", data);
    const struct
    {
        const char* name;
        uint64_t offset;
        uint32_t size;
    } rows[] = {
        {"the first piece", 0, 0x180000},
        {"across the writer's read pieces, off a word", 0x180003, 0x180001},
        {"the last byte", (4 << 20) - 1, 1},
    };
    for (const auto& row : rows)
        for (const bool bSummed : {true, false})
        {
            SCOPED_TRACE(std::string(row.name) + (bSummed ? ", summed" : ", copied"));
            const Bytes piece(data.begin() + static_cast<long>(row.offset),
                              data.begin() + static_cast<long>(row.offset + row.size));
            auto reader = Reader(path);
            // Narrows the reader to the range, so it has to come before the size, length, checksum
            // and data are asked for.
            reader->TakeFileRange(row.offset, row.size);
            EXPECT_EQ(reader->Size(), row.size);
            EXPECT_EQ(reader->EraseSize(), row.size) << "no erase size given: the range's size";
            uint32_t checksum = 0;
            ASSERT_TRUE(reader->CalcChecksum(&checksum, 0, reader->GetLength()));
            // The words are counted from the start of the range, not of the file; for the range at
            // 0x180003 the two would differ.
            EXPECT_EQ(checksum, fbfdecode::Xor(piece));
            // When set, the writer sums the data as it goes and DataChecksum holds the result
            // afterwards. Otherwise the checksum taken above is the one to use.
            reader->SetChecksumPending(bSummed);
            CMemorySink sink;
            std::vector<uint8_t> work;
            uint32_t counter = 1;
            ASSERT_TRUE(reader->WriteDataTo(&counter, work, sink, sink));
            EXPECT_EQ(counter, 1 + (row.size + 4095) / 4096);
            ASSERT_EQ(sink.bytes.size(), size_t(counter - 1) * 4096);
            EXPECT_TRUE(Bytes(sink.bytes.begin(), sink.bytes.begin() + row.size) == piece);
            EXPECT_EQ(Bytes(sink.bytes.begin() + row.size, sink.bytes.end()),
                      Bytes(sink.bytes.size() - row.size, 0xFF));
            if (bSummed)
            {
                EXPECT_EQ(reader->DataChecksum(), fbfdecode::Xor(piece));
            }
        }

    const Bytes pages = Pattern(6 * 2112, 9);
    const std::string yaffs = WriteFile("sys.yaffs", pages);
    const std::string alone = WriteFile("alone.yaffs", Bytes(pages.begin() + 2 * 2112, pages.begin() + 5 * 2112));
    CMemorySink fromRange, fromFile;
    std::vector<uint8_t> work;
    uint32_t counter = 1;
    auto ranged = Reader(yaffs, FLASHER_TYPE_YAFFS, 1, 0);
    // Pages 2 to 4 of the six. The range length, 6336, is again a whole number of 2112-byte pages.
    ranged->TakeFileRange(2 * 2112, 3 * 2112);
    ASSERT_TRUE(ranged->WriteDataTo(&counter, work, fromRange, fromRange));
    auto whole = Reader(alone, FLASHER_TYPE_YAFFS, 1, 0);
    // The counter is not reset and simply runs on from the first write; the comparison covers the
    // bytes and checksums, not the block numbers.
    ASSERT_TRUE(whole->WriteDataTo(&counter, work, fromFile, fromFile));
    EXPECT_TRUE(fromRange.bytes == fromFile.bytes) << "a YAFFS range is converted from its own bytes";
    EXPECT_EQ(ranged->Checksum(), whole->Checksum());
}

// The end of the range is checked when it is taken: 5000 + 5001 passes the 10000 bytes by one and
// throws, while 5000 + 5000 ends exactly at the end and is accepted.
TEST_F(FlasherBinaryTest, AFileRangePastTheFilesEndFails)
{
    const std::string path = WriteFile("img.bin", Pattern(10000));
    EXPECT_EQ(ThrowText([&] { Reader(path)->TakeFileRange(5000, 5001); }),
              "Image file " + path + " holds 10000 bytes: the 5001 bytes from byte 5000 run past its end");
    EXPECT_EQ(ThrowText([&] { Reader(path)->TakeFileRange(5000, 5000); }), "");
    // Cut after it was placed: the write fails naming the file, as a whole file does.
    for (const bool bSummed : {true, false})
    {
        SCOPED_TRACE(bSummed ? "summed" : "copied");
        // The file is written anew in both rounds, because the round before left it cut to 9999
        // bytes.
        auto reader = Reader(WriteFile("img.bin", Pattern(10000)));
        reader->TakeFileRange(5000, 5000);
        std::filesystem::resize_file(path, 9999);
        reader->SetChecksumPending(bSummed);
        CMemorySink sink;
        std::vector<uint8_t> work;
        uint32_t counter = 1;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(reader->WriteDataTo(&counter, work, sink, sink));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Writing of image file " + path + " failed"), std::string::npos) << out;
        EXPECT_EQ(counter, 1u);
    }
}

// With failAfter at 0 the sink refuses the data from the start. The message speaks of writing into
// the FBF, unlike the one for an image that can't be read in full, so the two causes can be told
// apart.
TEST_F(FlasherBinaryTest, FailedSinkFailsTheWrite)
{
    auto reader = Reader(WriteFile("img.bin", Pattern(100)));
    CMemorySink sink;
    sink.failAfter = 0;
    std::vector<uint8_t> work;
    uint32_t counter = 1;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(reader->WriteDataTo(&counter, work, sink, sink));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("into the FBF failed"), std::string::npos);
}

// A replacement file that cannot take the data (the disk full at a known byte) fails the write with the
// write's own cause on the cause line, whether the writer sums the pieces it writes or copies them whole.
TEST_F(FlasherBinaryTest, FailedWriteIntoAFileNamesTheWritesCause)
{
    // Three MiB against the limit of 1 MiB set below, so the write runs into the limit partway
    // through the data.
    const std::string path = WriteFile("img.bin", Pattern(3 << 20));
    for (const bool bSummed : {true, false})
    {
        SCOPED_TRACE(bSummed ? "summed" : "copied");
        auto reader = Reader(path);
        reader->SetChecksumPending(bSummed);
        const std::string strTarget = (m_Dir / "out.fbf").string();
        CReplacementFile file(strTarget);
        // The file's own reports are off, so the cause expected below has to come with the
        // writer's message.
        file.ReportFailures(false);
        ASSERT_TRUE(file.Create());
        CReplacementFileSink sink(file);
        std::vector<uint8_t> work;
        uint32_t counter = 1;
        testing::internal::CaptureStdout();
        {
            // The inner scope keeps the limit to the write itself, so the output checks after it
            // don't run under it. Writing past the limit gives EFBIG, whose text must follow the
            // target path on the second line.
            test_support::FileSizeLimit limit(1 << 20);
            ASSERT_TRUE(limit.IsSet());
            EXPECT_FALSE(reader->WriteDataTo(&counter, work, sink, sink));
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Writing image file " + path + " into the FBF failed.\n" + strTarget + ": " +
                           std::strerror(EFBIG) + "\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(counter, 1u);
    }
}

// Assignment has to carry over the placement and delta base as well as the name. The 5000 bytes
// placed from block 4 take blocks 4 and 5, and the target must report those in place of its own.
TEST_F(FlasherBinaryTest, AssignmentCopiesValuesAndReopensTheFile)
{
    const Bytes a = Pattern(5000, 3);
    auto source = Reader(WriteFile("a.bin", a));
    source->AssignBlocks(4);
    source->SetDeltaBase(0x55, 0x66);
    auto target = Reader(WriteFile("b.bin", Pattern(10)));
    *target = *source;
    EXPECT_EQ(target->FileName(), source->FileName());
    EXPECT_EQ(target->FirstBlock(), 4u);
    EXPECT_EQ(target->LastBlock(), 5u);
    EXPECT_EQ(target->DeltaBaseCrc(), 0x66u);
    CMemorySink sink;
    std::vector<uint8_t> work;
    uint32_t counter = 4;
    // Writing closes the target's file. That must not touch the source, which is why the two can't
    // share one handle.
    ASSERT_TRUE(target->WriteDataTo(&counter, work, sink, sink));
    EXPECT_EQ(Bytes(sink.bytes.begin(), sink.bytes.begin() + 5000), a);
    EXPECT_TRUE(source->HasFile());   // the source keeps its own file
}

// A spare size of 0 counts as unset. The helper's reader already has 64 and keeps it, so the
// second reader is made directly with 0 and takes the 128.
TEST_F(FlasherBinaryTest, SpareSizeIsSetOnlyWhenUnset)
{
    const std::string path = WriteFile("img.bin", Pattern(10));
    auto reader = Reader(path);
    reader->SetSpareSizeIfUnset(128);
    EXPECT_EQ(reader->SpareAreaSize(), 64u);
    CFlasherBinary unset(path.c_str(), "RAW", 8, 0, 0, 0, 0, 4096, 0, 3, 0, 0, 0, 0, 0, 0, 0);
    unset.SetSpareSizeIfUnset(128);
    EXPECT_EQ(unset.SpareAreaSize(), 128u);
}
}  // namespace
