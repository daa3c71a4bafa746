/*
 * Turns the values of one image reader into the header record of an FBF image and writes that
 * record and the image's data out. The constructor copies the reader's values once into the record
 * of the chosen format; the accessors then work on that record and the packing methods turn it
 * into bytes. The data stays with the reader, which WriteDataToFile lets stream through a sink
 * that also sums it. That step sets First_Sector but hands the sum back without storing it, so a
 * record that is to carry both has to be packed afterwards.
 */
#include "FlashImage.h"

#include "FbfDataSink.h"
#include "FlasherBinary.h"
#include "ProgramOutput.h"

namespace
{
// Writes to a stream and sums the first uiLimit bytes.
class CSummingSink : public CFbfDataSink
{
public:
    // For a plain image the limit is the size of the data, so the 0xFF padding that follows
    // through the same sink reaches the stream but not the sum: 10 data bytes in a 16-byte block
    // write 16 bytes and add up 10.
    CSummingSink(FILE* pFile, uint64_t uiLimit) : m_Stream(pFile), m_uiLeft(uiLimit) {}
    bool Write(const void* pData, size_t n) override
    {
        const uint8_t* p = static_cast<const uint8_t*>(pData);
        // m_uiLeft runs down across calls, so the limit may fall inside a piece: with 3 left and n
        // = 8, p[0] to p[2] are added and later calls add nothing. The sum wraps at 32 bits.
        for (size_t i = 0; i < n && m_uiLeft > 0; ++i, --m_uiLeft)
            m_uiSum += p[i];
        return m_Stream.Write(pData, n);
    }
    uint32_t Sum() const { return m_uiSum; }

private:
    CStreamSink m_Stream;
    uint64_t m_uiLeft;
    uint32_t m_uiSum = 0;
};
}  // namespace

// Both records start zeroed and just the one of uiFormat is filled, so First_Sector and the
// checksum read 0 until they are set.
CFlashImage::CFlashImage(uint32_t uiFormat, CFlasherBinary* pBinary)
    : m_Record11(), m_Record10(), m_pBinary(pBinary), m_nChecksumOffset(0), m_strFileName(FLASH_IMAGE_NO_FILE_NAME),
      m_strType(FLASH_IMAGE_NO_TYPE), m_nEraseSize(0), m_nPartition(0), m_nImageInTim(0), m_nImageId(0),
      m_nFormat(uiFormat)
{
    // Kept beside the record for both formats, because a Format_Version 10 record has no field for
    // the partition, the image ID or the TIM value.
    if (pBinary != nullptr)
    {
        if (pBinary->HasFileName())
            m_strFileName = pBinary->FileName();
        m_strType = pBinary->Type();
        m_nEraseSize = pBinary->EraseSize();
        m_nPartition = pBinary->Partition();
        m_nImageInTim = pBinary->ImageInTim();
        m_nImageId = pBinary->ImageId();
    }
    if (IsFormatV10())
    {
        if (pBinary != nullptr)
        {
            m_Record10.Flash_block_size = pBinary->FlashBlockSize();
            m_Record10.commands = pBinary->Commands();
            m_Record10.Flash_Start_Address = pBinary->FlashAddress();
            m_Record10.flash_partition_size = pBinary->EraseSize();
            // Without these command bits the length stays 0 even when the reader has a file.
            if (FbfCommandsCarryLength(m_Record10.commands))
                m_Record10.length = pBinary->GetLength();
        }
        return;
    }
    // Set before the reader is tested, so a record without a reader carries it too.
    m_Record11.Reserved = FBF_NO_VALUE;
    if (pBinary != nullptr)
    {
        m_Record11.Image_ID = pBinary->ImageId();
        m_Record11.Image_In_TIM = pBinary->ImageInTim();
        m_Record11.Flash_partition = pBinary->Partition();
        m_Record11.Flash_erase_size = pBinary->EraseSize();
        m_Record11.commands = pBinary->Commands();
        m_Record11.Flash_Start_Address = pBinary->FlashAddress();
        m_Record11.Partner_Flash_Address = pBinary->PartnerAddress();
        m_Record11.Delta_Base_Size = pBinary->DeltaBaseSize();
        m_Record11.Delta_Base_Crc = pBinary->DeltaBaseCrc();
        if (FbfCommandsCarryLength(m_Record11.commands))
            m_Record11.length = pBinary->GetLength();
    }
}

void CFlashImage::SetImageId(uint32_t uiImageId)
{
    if (!IsFormatV10())
        m_Record11.Image_ID = uiImageId;
}

void CFlashImage::SetImageInTim(uint32_t uiImageInTim)
{
    if (!IsFormatV10())
        m_Record11.Image_In_TIM = uiImageInTim;
}

// The value is the reader's erase size as it was at construction; a TakeFileRange on the reader
// after that is not seen here.
void CFlashImage::CopyEraseSize()
{
    if (!IsFormatV10())
        m_Record11.Flash_erase_size = m_nEraseSize;
}

uint32_t CFlashImage::CopyPartition()
{
    if (!IsFormatV10())
        m_Record11.Flash_partition = m_nPartition;
    return m_nPartition;
}

uint32_t CFlashImage::GetPartition()
{
    if (!IsFormatV10())
        m_nPartition = m_Record11.Flash_partition;
    return m_nPartition;
}

void CFlashImage::SetFirstSector(uint32_t v) { (IsFormatV10() ? m_Record10.First_Sector : m_Record11.First_Sector) = v; }
uint32_t CFlashImage::GetFirstSector() const { return IsFormatV10() ? m_Record10.First_Sector : m_Record11.First_Sector; }
void CFlashImage::SetLength(uint32_t v) { (IsFormatV10() ? m_Record10.length : m_Record11.length) = v; }
uint32_t CFlashImage::GetLength() const { return IsFormatV10() ? m_Record10.length : m_Record11.length; }
void CFlashImage::SetFlashAddress(uint32_t v)
{
    (IsFormatV10() ? m_Record10.Flash_Start_Address : m_Record11.Flash_Start_Address) = v;
}
uint32_t CFlashImage::GetFlashAddress() const
{
    return IsFormatV10() ? m_Record10.Flash_Start_Address : m_Record11.Flash_Start_Address;
}
void CFlashImage::SetCommands(uint32_t v) { (IsFormatV10() ? m_Record10.commands : m_Record11.commands) = v; }
uint32_t CFlashImage::GetCommands() const { return IsFormatV10() ? m_Record10.commands : m_Record11.commands; }
void CFlashImage::SetChecksum(uint32_t v)
{
    (IsFormatV10() ? m_Record10.ChecksumFormatVersion2 : m_Record11.ChecksumFormatVersion2) = v;
}
uint32_t CFlashImage::GetChecksum() const
{
    return IsFormatV10() ? m_Record10.ChecksumFormatVersion2 : m_Record11.ChecksumFormatVersion2;
}
void CFlashImage::SetFlashBlockSize(uint32_t v)
{
    if (IsFormatV10())
        m_Record10.Flash_block_size = v;
}
uint32_t CFlashImage::GetFlashBlockSize() const { return IsFormatV10() ? m_Record10.Flash_block_size : 0; }

// With a reader, a SetCommands on this record does not change the result, since the reader's own
// commands are asked.
uint32_t CFlashImage::TypeCode() const
{
    return FbfTypeCodeOfCommands(m_pBinary != nullptr ? m_pBinary->Commands() : GetCommands());
}

void CFlashImage::WriteRecord(std::vector<uint8_t>& out) const
{
    if (IsFormatV10())
    {
        const image_struct_V10& r = m_Record10;
        PrintLog("\nimage header:\nimage->flash_partition_size = 0x%x \nimage->ChecksumFormatVersion2 = 0x%x \n"
                 "image->commands = 0x%x \nimage->First_Sector = 0x%x \nimage->length = 0x%x \n"
                 "image->Flash_Start_Address = 0x%x \nimage->Flash_block_size = %x \n",
                 r.flash_partition_size, r.ChecksumFormatVersion2, r.commands, r.First_Sector, r.length,
                 r.Flash_Start_Address, r.Flash_block_size);
        AppendImageStructV10(out, r);
        return;
    }
    const image_struct& r = m_Record11;
    PrintLog("\nimage header:\nimage->Image_ID = 0x%08x \nimage->Image_In_TIM = 0x%x \n"
             "image->Flash_partition = 0x%08x \nimage->Flash_erase_size = 0x%08x \nimage->commands = 0x%x \n"
             "image->First_Sector = 0x%x \nimage->length = 0x%08x \nimage->Flash_Start_Address = 0x%08x \n"
             "image->ChecksumFormatVersion2 = 0x%x \n",
             r.Image_ID, r.Image_In_TIM, r.Flash_partition, r.Flash_erase_size, r.commands, r.First_Sector, r.length,
             r.Flash_Start_Address, r.ChecksumFormatVersion2);
    std::fflush(stdout);
    AppendImageStruct(out, r);
}

bool CFlashImage::WriteRecordToFile(FILE* pFile) const
{
    // Sized for the larger of the two formats; a Format_Version 10 record fills the first 28
    // bytes, and RecordSize keeps the rest out of the write.
    uint8_t buffer[IMAGE_STRUCT_SIZE];
    if (IsFormatV10())
        PackImageStructV10(m_Record10, buffer);
    else
        PackImageStruct(m_Record11, buffer);
    CStreamSink sink(pFile);
    return sink.Write(buffer, RecordSize());
}

bool CFlashImage::WriteDataToFile(FILE* pFile, uint32_t* pFirstSector, uint32_t uiBlockSize, uint32_t* pByteSum)
{
    if (m_pBinary == nullptr || uiBlockSize != m_pBinary->BlockSize())
    {
        PrintError("Image %s cannot be written with block size %u.\n", m_strFileName.c_str(), uiBlockSize);
        return false;
    }
    // Must come before the write, which moves *pFirstSector on to the block after this image.
    SetFirstSector(*pFirstSector);
    // One sink is passed for both plain and converted data, so either kind is summed.
    CSummingSink sink(pFile, m_pBinary->Size());
    std::vector<uint8_t> work;
    // On failure *pByteSum and *pFirstSector keep their values, though First_Sector is already set
    // in the record.
    if (!m_pBinary->WriteDataTo(pFirstSector, work, sink, sink))
        return false;
    *pByteSum = sink.Sum();
    return true;
}
