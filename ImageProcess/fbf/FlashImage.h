#ifndef FLASH_IMAGE_H
#define FLASH_IMAGE_H

// One image record of an FBF device header, in the form of its Format_Version, made from the
// reader of its image.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "FBF_Format.h"

class CFlasherBinary;

inline constexpr uint32_t FLASH_IMAGE_FORMAT_V10 = 1;   // any other format value: Format_Version 11
inline constexpr char FLASH_IMAGE_NO_FILE_NAME[] = "Not a filename";
inline constexpr char FLASH_IMAGE_NO_TYPE[] = "Error";

class CFlashImage
{
public:
    // Format 1 (Format_Version 10): Flash_block_size, commands, Flash_Start_Address and
    // flash_partition_size (the erase size) from the reader. Otherwise (Format_Version 11): Image_ID,
    // Image_In_TIM, Flash_partition, Flash_erase_size, commands, Flash_Start_Address,
    // Partner_Flash_Address and the delta base values from the reader, the reserved word 0xFFFFFFFF.
    // Both: checksum 0, length = the reader's GetLength when the commands have bit 0 or 1. pBinary
    // may be null and is not owned; it must outlive the record.
    CFlashImage(uint32_t uiFormat, CFlasherBinary* pBinary);
    virtual ~CFlashImage() {}

    bool IsFormatV10() const { return m_nFormat == FLASH_IMAGE_FORMAT_V10; }
    CFlasherBinary* Binary() const { return m_pBinary; }
    const image_struct& Record11() const { return m_Record11; }
    const image_struct_V10& Record10() const { return m_Record10; }

    // Format_Version 11 only (no effect on a Format_Version 10 record).
    void SetImageId(uint32_t uiImageId);
    void SetImageInTim(uint32_t uiImageInTim);
    void CopyEraseSize();   // m_nEraseSize into Flash_erase_size
    // m_nPartition into Flash_partition (Format_Version 11); returns it.
    uint32_t CopyPartition();
    // The partition; Format_Version 11 first takes it from Flash_partition.
    uint32_t GetPartition();

    // These act on the record of the image's own format.
    void SetFirstSector(uint32_t v);
    uint32_t GetFirstSector() const;
    void SetLength(uint32_t v);
    uint32_t GetLength() const;
    void SetFlashAddress(uint32_t v);
    uint32_t GetFlashAddress() const;
    void SetCommands(uint32_t v);
    uint32_t GetCommands() const;
    void SetChecksum(uint32_t v);   // ChecksumFormatVersion2
    uint32_t GetChecksum() const;
    // Flash_block_size exists in Format_Version 10 only: Format_Version 11 ignores the set, gets 0.
    void SetFlashBlockSize(uint32_t v);
    uint32_t GetFlashBlockSize() const;

    void SetChecksumOffset(uint32_t v) { m_nChecksumOffset = v; }
    uint32_t GetChecksumOffset() const { return m_nChecksumOffset; }
    // The reader's file name, "Not a filename" when it has none or there is no reader.
    const std::string& FileName() const { return m_strFileName; }
    // The reader's type text, "Error" without a reader.
    const std::string& Type() const { return m_strType; }
    // Bits 4..7 of the reader's commands, or of the record's without a reader.
    uint32_t TypeCode() const;

    // Size of the record in its format: 52 or 28 bytes.
    size_t RecordSize() const { return IsFormatV10() ? IMAGE_STRUCT_V10_SIZE : IMAGE_STRUCT_SIZE; }
    // Prints the record's text (the "\nimage header:\n" lines of its format; Format_Version 11 then
    // flushes standard output) and appends the packed record to out.
    void WriteRecord(std::vector<uint8_t>& out) const;
    // Writes the packed record to an open stream; false when the write fails.
    bool WriteRecordToFile(FILE* pFile) const;
    // Writes the reader's data to an open stream, padded with 0xFF to whole blocks of uiBlockSize
    // (which must be the reader's block size), sets First_Sector to *pFirstSector and advances it by
    // the blocks written; *pByteSum is the sum of the data bytes (the padding excluded). False, after
    // a message, without a reader, for another block size or when a read or write fails.
    bool WriteDataToFile(FILE* pFile, uint32_t* pFirstSector, uint32_t uiBlockSize, uint32_t* pByteSum);

private:
    image_struct m_Record11;
    image_struct_V10 m_Record10;
    CFlasherBinary* m_pBinary;
    uint32_t m_nChecksumOffset;
    std::string m_strFileName;
    std::string m_strType;
    uint32_t m_nEraseSize;
    uint32_t m_nPartition;
    uint32_t m_nImageInTim;
    uint32_t m_nImageId;
    uint32_t m_nFormat;
};

#endif  // FLASH_IMAGE_H
