// Image records of both forms made from their readers: the byte images, the printed texts and the
// accessors of each format.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "FlashImage.h"
#include "support/FlashTestSupport.h"
#include "FBF_Format.h"
#include "FlasherBinary.h"

namespace
{
using namespace flashtest;

// Makes readers over a real file in the scratch folder. Tests choose the platform, which decides
// whether the image length is rounded up to 4.
class FlashImageTest : public ScratchFolder
{
protected:
    // A 10-byte MXZ image: id "TIMH", TIM-included 1, partition 2, flash address 0x1000, flash block
    // 0x20000, partner 0x3000, delta base 0x55 / 0x66.
    std::unique_ptr<CFlasherBinary> Reader(uint32_t platform)
    {
        // The erase size is passed as 0, so the reader falls back to the file size; that is why
        // the records below carry 0x0A for it.
        auto r = std::make_unique<CFlasherBinary>(WriteFile("img.bin", Pattern(10)).c_str(), "MXZ", 8, platform, 1,
                                                  0x54494D48, 0x1000, 4096, 0, 0x13, 0, 64, 2048, 2, 0, 0x20000,
                                                  0x3000);
        r->SetDeltaBase(0x55, 0x66);
        return r;
    }
};

// With format 0 the record is thirteen 32-bit fields, low byte first, 52 bytes in all. Platform 0
// rounds the 10-byte length up to 12, while the erase size stays at the unrounded 10.
TEST_F(FlashImageTest, Version11RecordBytesAndText)
{
    auto reader = Reader(0);
    CFlashImage image(0, reader.get());
    // First sector and checksum are not taken from the reader here; they have to be set before
    // WriteRecord for the bytes to carry them.
    image.SetFirstSector(5);
    image.SetChecksum(0xCAFEBABE);
    std::vector<uint8_t> out = {0xAA};   // appended after what is there
    testing::internal::CaptureStdout();
    image.WriteRecord(out);
    const std::string text = testing::internal::GetCapturedStdout();
    const Bytes want = {0xAA,
                        0x48, 0x4D, 0x49, 0x54,   // Image_ID "TIMH"
                        0x01, 0x00, 0x00, 0x00,   // Image_In_TIM
                        0x02, 0x00, 0x00, 0x00,   // Flash_partition
                        0x0A, 0x00, 0x00, 0x00,   // Flash_erase_size: the file size
                        0x13, 0x00, 0x00, 0x00,   // commands
                        0x05, 0x00, 0x00, 0x00,   // First_Sector
                        0x0C, 0x00, 0x00, 0x00,   // length rounded to 4
                        0x00, 0x10, 0x00, 0x00,   // Flash_Start_Address
                        0x00, 0x30, 0x00, 0x00,   // Partner_Flash_Address
                        0x55, 0x00, 0x00, 0x00,   // Delta_Base_Size
                        0x66, 0x00, 0x00, 0x00,   // Delta_Base_Crc
                        0xFF, 0xFF, 0xFF, 0xFF,   // reserved
                        0xBE, 0xBA, 0xFE, 0xCA};  // ChecksumFormatVersion2
    EXPECT_EQ(out, want);
    // WriteRecord also prints the record, and the text is compared exactly. The partner address,
    // the delta base fields and the reserved word go into the bytes but not into the text.
    EXPECT_EQ(text,
              "\nimage header:\nimage->Image_ID = 0x54494d48 \nimage->Image_In_TIM = 0x1 \n"
              "image->Flash_partition = 0x00000002 \nimage->Flash_erase_size = 0x0000000a \nimage->commands = 0x13 \n"
              "image->First_Sector = 0x5 \nimage->length = 0x0000000c \nimage->Flash_Start_Address = 0x00001000 \n"
              "image->ChecksumFormatVersion2 = 0xcafebabe \n");
    EXPECT_EQ(image.RecordSize(), 52u);
}

// The shorter form has seven 32-bit fields, 28 bytes. It holds no image ID, TIM flag or partition,
// and with platform 1 the length stays at 10.
TEST_F(FlashImageTest, Version10RecordBytesAndText)
{
    auto reader = Reader(1);
    CFlashImage image(FLASH_IMAGE_FORMAT_V10, reader.get());
    image.SetFirstSector(5);
    image.SetChecksum(0x01020304);
    image.SetImageId(0x11111111);   // no such field in this form
    std::vector<uint8_t> out;
    testing::internal::CaptureStdout();
    image.WriteRecord(out);
    const std::string text = testing::internal::GetCapturedStdout();
    const Bytes want = {0x0A, 0x00, 0x00, 0x00,   // flash_partition_size
                        0x13, 0x00, 0x00, 0x00,   // commands
                        0x05, 0x00, 0x00, 0x00,   // First_Sector
                        0x0A, 0x00, 0x00, 0x00,   // length, not rounded
                        0x00, 0x10, 0x00, 0x00,   // Flash_Start_Address
                        0x00, 0x00, 0x02, 0x00,   // Flash_block_size
                        0x04, 0x03, 0x02, 0x01};  // ChecksumFormatVersion2
    EXPECT_EQ(out, want);
    // The printed order differs from the byte order: the checksum comes second in the text but
    // last in the record. Flash_block_size is printed in hex without a 0x prefix, so 0x20000 reads
    // 20000.
    EXPECT_EQ(text,
              "\nimage header:\nimage->flash_partition_size = 0xa \nimage->ChecksumFormatVersion2 = 0x1020304 \n"
              "image->commands = 0x13 \nimage->First_Sector = 0x5 \nimage->length = 0xa \n"
              "image->Flash_Start_Address = 0x1000 \nimage->Flash_block_size = 20000 \n");
    EXPECT_EQ(image.RecordSize(), 28u);
}

// Both record forms sit behind the same accessors, and the format given at construction decides
// which one a call reads or changes. A field the form lacks reads as 0, and setting it has no
// effect.
TEST_F(FlashImageTest, AccessorsActOnTheirOwnForm)
{
    auto reader = Reader(0);
    CFlashImage v11(0, reader.get());
    CFlashImage v10(FLASH_IMAGE_FORMAT_V10, reader.get());
    for (CFlashImage* image : {&v11, &v10})
    {
        image->SetLength(7);
        image->SetFlashAddress(0x8000);
        image->SetCommands(0x23);
        EXPECT_EQ(image->GetLength(), 7u);
        EXPECT_EQ(image->GetFlashAddress(), 0x8000u);
        EXPECT_EQ(image->GetCommands(), 0x23u);
        // The commands were just set to 0x23, yet the type code is still the high digit of the
        // reader's 0x13. The record's own commands count only when there is no reader, as the bare
        // image below shows with 0xE3 giving 0xE0.
        EXPECT_EQ(image->TypeCode(), 0x10u);   // from the reader's commands
        EXPECT_EQ(image->FileName(), reader->FileName());
        EXPECT_EQ(image->Type(), "MXZ");
    }
    EXPECT_EQ(v11.Record11().length, 7u);
    EXPECT_EQ(v10.Record10().length, 7u);
    // SetLength on the version 10 image must not leak into the version 11 record it also holds.
    EXPECT_EQ(v10.Record11().length, 0u);
    v11.SetFlashBlockSize(9);
    EXPECT_EQ(v11.GetFlashBlockSize(), 0u);
    EXPECT_EQ(v10.GetFlashBlockSize(), 0x20000u);
    EXPECT_EQ(v11.GetPartition(), 2u);
    EXPECT_EQ(v11.CopyPartition(), 2u);

    // Without a reader: the placeholder texts and the record's own type code.
    CFlashImage bare(0, nullptr);
    bare.SetCommands(0xE3);
    EXPECT_EQ(bare.FileName(), "Not a filename");
    EXPECT_EQ(bare.Type(), "Error");
    EXPECT_EQ(bare.TypeCode(), 0xE0u);
    EXPECT_EQ(bare.Record11().Reserved, 0xFFFFFFFFu);
}

// A reader without a file still gives a type, but no name, so FileName falls back to the same
// placeholder as an image without a reader. The erase size comes from the setting 0x4000, as there
// is no file size to compare it with.
TEST_F(FlashImageTest, EraseOnlyRecordHasNoLengthAndNoName)
{
    CFlasherBinary erase(nullptr, FLASHER_TYPE_ERASE_ONLY, 8, 0, 0, 0, 0x2000, 4096, 0, FBF_COMMANDS_ERASE_ONLY, 0, 0,
                         0, 0, 0x4000, 0x20000, 0xFFFFFFFF);
    CFlashImage image(0, &erase);
    EXPECT_EQ(image.GetLength(), 0u);
    EXPECT_EQ(image.GetCommands(), 2u);
    EXPECT_EQ(image.Record11().Flash_erase_size, 0x4000u);
    EXPECT_EQ(image.FileName(), "Not a filename");
    EXPECT_EQ(image.Type(), "ERASEONLY");
}

// The 5000 data bytes fill two 4096-byte blocks, so the file holds 52 record bytes, 5000 data
// bytes and 3192 bytes of 0xFF, and the sector counter moves from 1 to 3.
TEST_F(FlashImageTest, PlainFileWritersGiveRecordAndPaddedData)
{
    const Bytes data = Pattern(5000, 4);
    CFlasherBinary reader(WriteFile("d.bin", data).c_str(), "RAW", 8, 0, 0, 0x4F424D49, 0, 4096, 0, 3, 0, 0, 0, 0, 0,
                          0, 0xFFFFFFFF);
    CFlashImage image(0, &reader);
    const std::string outPath = (m_Dir / "out.bin").string();
    FILE* f = std::fopen(outPath.c_str(), "wb");
    ASSERT_TRUE(image.WriteRecordToFile(f));
    uint32_t sector = 1, sum = 0;
    // After the call the image's first sector equals the counter's value on entry, 1. The record
    // went to the file before that, so it was written without this value.
    ASSERT_TRUE(image.WriteDataToFile(f, &sector, 4096, &sum));
    // Closing flushes the buffered output; reading the file back earlier could miss its tail.
    std::fclose(f);
    EXPECT_EQ(sector, 3u);
    EXPECT_EQ(image.GetFirstSector(), 1u);
    uint32_t want = 0;
    for (uint8_t b : data)
        want += b;
    // The sum is a plain addition of the data bytes. The 0xFF padding is not part of it.
    EXPECT_EQ(sum, want);
    const Bytes file = ReadFile(outPath);
    ASSERT_EQ(file.size(), 52u + 8192u);
    EXPECT_EQ(Bytes(file.begin() + 52, file.begin() + 52 + 5000), data);
    EXPECT_EQ(file[52 + 8191], 0xFF);
    EXPECT_EQ(file[0], 0x49);   // Image_ID "OBMI", low byte first
}
}  // namespace
