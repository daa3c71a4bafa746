#ifndef FLASHER_BINARY_H
#define FLASHER_BINARY_H

// The reader of one image file of an FBF: its placement values, its open file, the FBF blocks it is
// given, its checksum and the writing of its data.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "FlashGeometry.h"

class CBinFile;
class CFbfDataSink;

inline constexpr char FLASHER_TYPE_ERASE_ONLY[] = "ERASEONLY";  // a reader without file
inline constexpr char FLASHER_TYPE_YAFFS[] = "YAFFS";           // converted while written
inline constexpr uint32_t FLASHER_PLATFORM_V10 = 1;             // platform code of Format_Version 10
inline constexpr uint32_t FLASHER_KIND_YAFFS = 2;

class CFlasherBinary
{
public:
    // Opens the image file "rb" unless strType is "ERASEONLY" (then there is neither name nor file).
    // The size is the file's size at this moment (uiSize is not kept); the erase size is uiEraseSize
    // when it is at least that size, else the size (a sparse image, any type holding "SPARSE", keeps a
    // non-zero uiEraseSize: its file is longer than its flash range only by headers); the delta values
    // start as 0xFFFFFFFF.
    // Throws CZUVQEXexception, naming the file, when the file does not open ("Unable to open file:
    // %s"), when the image is 4 GiB or more (its length, rounded to 4 off platform 1, must fit 32
    // bits), when uiBlockSize is 0, and for a "YAFFS" image that cannot be converted with
    // uiConvertType (the texts of CImageConvert::CanConvert).
    CFlasherBinary(const char* pszFileName, const std::string& strType, uint32_t uiConvertType, uint32_t uiPlatform,
                   uint32_t uiImageInTim, uint32_t uiImageId, uint32_t uiFlashAddress, uint32_t uiBlockSize,
                   uint32_t uiFirstBlock, uint32_t uiCommands, uint32_t uiSize, uint32_t uiSpareAreaSize,
                   uint32_t uiDataAreaSize, uint32_t uiPartition, uint32_t uiEraseSize, uint32_t uiFlashBlockSize,
                   uint32_t uiPartnerAddress);
    // Closes the file when it is still open.
    virtual ~CFlasherBinary();
    CFlasherBinary(const CFlasherBinary&) = delete;
    // Copies every value and reopens other's file by name (the file is read again from its start);
    // throws "Unable to open file: %s" when that fails. Self-assignment does nothing.
    CFlasherBinary& operator=(const CFlasherBinary& other);

    // Makes the reader stand for uiSize bytes of its file from byte ullOffset (a piece of a split image)
    // instead of the whole file: its size, erase size, checksum and data are those bytes, read in
    // place. Throws CZUVQEXexception, naming the file, when the file ends before the range does, and
    // for a "YAFFS" range that cannot be converted.
    void TakeFileRange(uint64_t ullOffset, uint32_t uiSize);
    uint64_t FileOffset() const { return m_ullFileOffset; }

    // The record's length: the file size on platform 1, else the size rounded up to a multiple of 4.
    uint32_t GetLength() const;
    // Gives the data its blocks from uiFirst on: last = first + ceil(size / block) - 1, returned;
    // for size 0 first and last become 0 and first - 1 is returned.
    uint32_t AssignBlocks(uint32_t uiFirst);
    // XOR of the little-endian words of uiLength bytes from uiOffset, bytes past the end of the file
    // counting as 0xFF, read in pieces of 256 KiB. A "YAFFS" image leaves *pChecksum untouched (its
    // checksum comes from the conversion); without a file *pChecksum is 0. False, after a message
    // naming the file, when the file holds fewer bytes than the size taken at construction.
    bool CalcChecksum(uint32_t* pChecksum, uint32_t uiOffset, uint32_t uiLength);
    // Checksum found by the YAFFS conversion (0 otherwise).
    uint32_t Checksum() const { return m_nChecksum; }
    void SetSpareSizeIfUnset(uint32_t uiSpareAreaSize);

    // Writes the data into container entry strEntry and advances *pBlockCounter by the blocks it
    // occupies: the file as it is, 0xFF up to a whole block; a "YAFFS" image converted (its
    // checksum kept) with its padding in pieces of uiYaffsPadChunk; nothing without a file. work is
    // a scratch buffer (resized as needed). Closes the file. False, after a message naming the file,
    // when the file ends before the size taken at construction or a write fails.
    bool WriteData(uint32_t* pBlockCounter, std::vector<uint8_t>& work, CBinFile& output, const std::string& strEntry,
                   uint32_t uiYaffsPadChunk = YaffsPadChunk);
    // The same, the data written as shared slot nSlot of the container (a YAFFS image still plainly).
    bool WriteDataShared(uint32_t* pBlockCounter, std::vector<uint8_t>& work, CBinFile& output,
                         const std::string& strEntry, int nSlot, uint32_t uiYaffsPadChunk = YaffsPadChunk);
    // The same into any sink; yaffsSink takes the converted YAFFS data. A reader whose checksum is
    // pending takes it from the bytes as they are written (DataChecksum), in one pass over the file.
    bool WriteDataTo(uint32_t* pBlockCounter, std::vector<uint8_t>& work, CFbfDataSink& sink,
                     CFbfDataSink& yaffsSink, uint32_t uiYaffsPadChunk = YaffsPadChunk);

    // Set by the device that leaves the record's checksum to the data write (see WriteDataTo): the
    // checksum of CalcChecksum(0, GetLength()) over the bytes written, valid once the write succeeded.
    bool ChecksumPending() const { return m_bChecksumPending; }
    void SetChecksumPending(bool bPending) { m_bChecksumPending = bPending; }
    uint32_t DataChecksum() const { return m_nDataChecksum; }

    bool HasFile() const { return m_pFile != nullptr; }
    bool HasFileName() const { return m_bHasFileName; }
    const std::string& FileName() const { return m_strFileName; }  // empty for an erase-only reader
    const std::string& Type() const { return m_strType; }
    uint32_t ConvertType() const { return m_nConvertType; }
    uint32_t Platform() const { return m_nPlatform; }
    uint32_t ImageId() const { return m_nImageId; }
    uint32_t FlashAddress() const { return m_nFlashAddress; }
    // Bytes per unit of FlashAddress(): 512 when the image list placed the image in 512-byte units (its
    // flash entry block, or any address of the unit layout), else 1.
    uint32_t AddressUnit() const { return m_nAddressUnit; }
    void SetAddressUnit(uint32_t uiUnit) { m_nAddressUnit = uiUnit; }
    uint32_t PartnerAddress() const { return m_nPartnerAddress; }
    // What the BLF gave before the image list scaled it to AddressUnit(): the image's name there, its
    // flash byte address and, when it was scaled too, its partner's; the device refuses an address the
    // scaling would cut before any record is written. kNoByteAddress: not scaled.
    static constexpr uint64_t kNoByteAddress = UINT64_MAX;
    void SetGivenAddresses(const std::string& strName, uint64_t ullAddress, uint64_t ullPartner = kNoByteAddress)
    {
        m_strGivenName = strName;
        m_ullGivenAddress = ullAddress;
        m_ullGivenPartner = ullPartner;
    }
    const std::string& GivenName() const { return m_strGivenName; }
    uint64_t GivenAddress() const { return m_ullGivenAddress; }
    uint64_t GivenPartnerAddress() const { return m_ullGivenPartner; }
    uint32_t FirstBlock() const { return m_nFirstBlock; }
    uint32_t LastBlock() const { return m_nLastBlock; }
    uint32_t Size() const { return m_nSize; }   // file (or range) size in bytes, 0 without a file
    uint32_t DeltaBaseSize() const { return m_nDeltaBaseSize; }
    uint32_t DeltaBaseCrc() const { return m_nDeltaBaseCrc; }
    void SetDeltaBase(uint32_t uiSize, uint32_t uiCrc)
    {
        m_nDeltaBaseSize = uiSize;
        m_nDeltaBaseCrc = uiCrc;
    }
    // Bytes of the image a patch record rebuilds on the device, as the packer knows it; FBF_NO_VALUE when
    // not told.
    uint32_t RebuiltSize() const { return m_nRebuiltSize; }
    void SetRebuiltSize(uint32_t uiSize) { m_nRebuiltSize = uiSize; }
    uint32_t Commands() const { return m_nCommands; }
    uint32_t BlockSize() const { return m_nBlockSize; }
    uint32_t Kind() const { return m_nKind; }   // FLASHER_KIND_YAFFS for "YAFFS", else 0
    bool IsYaffs() const { return m_nKind == FLASHER_KIND_YAFFS; }
    uint32_t SpareAreaSize() const { return m_nSpareAreaSize; }
    uint32_t DataAreaSize() const { return m_nDataAreaSize; }
    uint32_t FlashBlockSize() const { return m_nFlashBlockSize; }
    uint32_t EraseSize() const { return m_nEraseSize; }
    // The erase size given at construction, before the file size raised it.
    uint32_t GivenEraseSize() const { return m_nGivenEraseSize; }
    uint32_t Partition() const { return m_nPartition; }
    uint32_t ImageInTim() const { return m_nImageInTim; }
    // Set once a device took the reader into its data list.
    bool HandedOver() const { return m_bHandedOver; }
    void SetHandedOver(bool bHandedOver) { m_bHandedOver = bHandedOver; }

private:
    // Writes the file's bytes into sink through work while summing them into m_nDataChecksum; false
    // when the file ends early or the sink fails.
    bool SumAndWrite(CFbfDataSink& sink, std::vector<uint8_t>& work);
    void OpenFile();   // throws like the constructor
    void CloseFile();
    // The file size taken now; throws for 4 GiB or more.
    void TakeSize();
    // Print the failure naming the file; return false.
    bool ReadFailed(const char* pszWhat) const;
    bool WriteFailed(const CFbfDataSink& sink) const;

    std::string m_strFileName;
    bool m_bHasFileName;
    std::string m_strType;
    uint32_t m_nConvertType;
    uint32_t m_nPlatform;
    uint32_t m_nImageId;
    uint32_t m_nFlashAddress;
    uint32_t m_nAddressUnit = 1;
    bool m_bChecksumPending = false;
    uint32_t m_nDataChecksum = 0;
    std::string m_strGivenName;
    uint64_t m_ullGivenAddress = kNoByteAddress;
    uint64_t m_ullGivenPartner = kNoByteAddress;
    uint32_t m_nRebuiltSize = 0xFFFFFFFF;
    uint32_t m_nPartnerAddress;
    uint32_t m_nFirstBlock;
    uint32_t m_nLastBlock;
    uint32_t m_nChecksum;
    uint32_t m_nSize;
    uint64_t m_ullFileOffset = 0;  // where the bytes of m_nSize begin in the file
    uint32_t m_nDeltaBaseSize;
    uint32_t m_nDeltaBaseCrc;
    FILE* m_pFile;
    uint32_t m_nCommands;
    uint32_t m_nBlockSize;
    uint32_t m_nKind;
    uint32_t m_nSpareAreaSize;
    uint32_t m_nDataAreaSize;
    uint32_t m_nFlashBlockSize;
    uint32_t m_nEraseSize;
    uint32_t m_nGivenEraseSize;
    uint32_t m_nPartition;
    uint32_t m_nImageInTim;
    bool m_bHandedOver;
};

#endif  // FLASHER_BINARY_H
