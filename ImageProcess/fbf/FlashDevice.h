#ifndef FLASH_DEVICE_H
#define FLASH_DEVICE_H

// The one flash device of an FBF: its settings read from the BLF, its device header in either
// Format_Version, the placement of its images and the writing of its header, records and data.

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "BlfParser.h"
#include "FBF_Format.h"

// A flash range one record (or one image of a package still to be cut) stands for.
struct FlashRange
{
    uint32_t partition;
    uint64_t start, end;  // bytes, end excluded
    std::string name;     // as the refusal names it
};
// Empty when no two ranges of one partition overlap (touching ones are apart); otherwise the line
// refusing the first two in address order, naming both.
std::string OverlapOfRanges(std::vector<FlashRange> ranges);
// The line refusing image strImage's pszWhat ("flash address", "partner flash address") ullBytes,
// which is off uiUnit, the unit in which the flash is addressed.
std::string AddressOffUnitLine(const std::string& strImage, const char* pszWhat, uint64_t ullBytes, uint32_t uiUnit);

class CBinFile;
class CFbfDataSink;
class CFlashImage;
class CFlasherBinary;
class CImageDescription;

inline constexpr uint32_t FLASH_CONVERT_TYPE_V11 = 8;     // no geometry: YAFFS of version 11 declines
inline constexpr uint32_t FLASH_MAX_SECTIONS = 3;
inline constexpr uint32_t FLASH_MAX_PROTECTED_REGIONS = 10;
inline constexpr char FLASH_DEVICE_NAME_FORMAT[] = "DEV_HEADER_%d";
inline constexpr char FLASH_ERASE_ONLY_NAME[] = "Erase Only Image";

struct FlashSection
{
    uint32_t Block_Size;
    uint32_t Start_Address;
    uint32_t Number_of_Blocks;
};

struct ProtectedRegion
{
    uint32_t uiAddress;
    uint32_t uiSize;
    uint32_t uiProtected;
};

class CFlashDevice
{
public:
    // Zeroes both headers, keeps the values, then reads the device settings of the BLF:
    // ReadFlashIniLegacy on platform 1, else ReadFlashIni. Throws CZUVQEXexception for the errors of
    // those readers. The two pointers are kept, never used.
    CFlashDevice(const std::string& strBlfPath, uint32_t uiHeaderIndex, uint32_t uiBlockSize, uint32_t uiMainCommands,
                 uint32_t uiEraseAll, uint32_t uiResetBbt, uint32_t uiNandId, uint32_t uiProductionMode,
                 uint8_t ucUeBootOption, uint8_t ucPlatform, void* pReserved1 = nullptr, void* pReserved2 = nullptr);
    // Deletes the records, the erase-only readers and the readers of the data list.
    virtual ~CFlashDevice();
    CFlashDevice(const CFlashDevice&) = delete;
    CFlashDevice& operator=(const CFlashDevice&) = delete;

    // Format_Version 11 header from the BLF. Throws for more than 32 skip blocks.
    void ReadFlashIni();
    // Format_Version 10 header: flash values, FlashConvertType and up to three sections. Throws
    // "Missing Start_Address field in flash ini", "Missing Block_Size ...", "Missing Number_of_Blocks
    // ..." (section 0) and "Flasher support only 3 Flash Sections!". Zeroes the first three words of
    // header slot 1 after filling it.
    void ReadFlashIniLegacy();

    // The first of "NONE" 0, "OWRT" 1, "RTOS" 2, "KRNL" 3, "ANDROID" 4 found in the text; else 255.
    static uint32_t FfosTypeCode(const std::string& strType);
    // Four characters from the first decimal digit as nibbles, the characters after them above bit 16.
    static uint32_t ParseProcessorId(const std::string& strText);
    // A comma-separated list of numbers and ranges a-b (ascending, both ends included) into aOut;
    // the count. Throws, naming the text, when it gives more than 32 entries.
    static uint32_t ParseSkipBlocks(const std::string& strText, uint32_t aOut[FBF_MAX_SKIP_BLOCKS]);
    // "5.0.0.2" as the word 0x35303032: the digit characters, the first in the high byte.
    static uint32_t DownloaderVersionCode(const std::string& strText);

    // Format_Version 11 image list: readers appended to outList in data order (the list walked from
    // its last element). False after "Unable to open file: %s" when an image does not open.
    bool ReadImageList(const std::string& strBlfPath, std::list<CFlasherBinary*>& outList,
                       const std::list<CImageDescription*>& images, uint32_t uiFlashBlockSize,
                       const std::string& strFamily);
    // The same for Format_Version 10 (disabled images skipped, partition in the commands).
    bool ReadImageListLegacy(const std::string& strBlfPath, std::list<CFlasherBinary*>& outList,
                             const std::list<CImageDescription*>& images, uint32_t uiFlashBlockSize,
                             const std::string& strFamily);

    // Replaces the erase-only areas by a copy.
    void SetEraseAreas(const std::list<EraseOnlyArea*>& areas);
    // Deletes the readers held, takes the given ones in order (now owned) and marks them handed over.
    void SetFlasherBinaries(const std::list<CFlasherBinary*>& binaries);
    // Appends the reader pointers of the data list to out (still owned by the device).
    void GetFlasherBinaries(std::list<CFlasherBinary*>& out) const;
    // Orders the data list by flash address (stable).
    void SortFlasherBinaries();
    // Adds an erase-only reader and its record (length 0, First_Sector 0).
    void AddEraseOnlyImage(uint64_t uiStart, uint64_t uiLength, uint32_t uiPartition);

    // Build the records: erase-only areas first, then one per reader from block *pBlockCounter on;
    // *pBlockCounter comes out as the next free block. PlaceImages leaves the checksum of each record
    // that carries one pending: the data write into a sink takes it from the bytes it writes, a road
    // that needs it before calls TakePendingChecksums. Throw, naming the image, when a value does not
    // fit its 32-bit field; the legacy form throws "No space for image: %s in flash address space\n".
    // False when a checksum cannot be taken (after the reader's message).
    bool PlaceImages(uint32_t* pBlockCounter);
    bool PlaceImagesLegacy(uint32_t* pBlockCounter);

    // Takes the checksums PlaceImages left pending from the image files, into the records and, when
    // pHeaderBlock is given, into this device's records there (header at uiHeaderOffset). False when a
    // checksum cannot be taken (after the reader's message).
    bool TakePendingChecksums(uint8_t* pHeaderBlock, size_t uiHeaderOffset);

    // Sums of record lengths: commands bits 0..2, bit 0, bit 1, all records.
    uint64_t BytesToProgram() const;
    uint64_t BytesToVerify() const;
    uint64_t BytesToErase() const;
    uint64_t TotalImageBytes() const;

    bool IsLegacy() const { return m_nPlatform == FLASHER_PLATFORM_V10_CODE; }
    uint32_t NumberOfImages() const { return static_cast<uint32_t>(m_Records.size()); }
    uint32_t SpareAreaSize() const { return m_nSpareAreaSize; }
    // Bytes of the device header with its records in the device's format.
    size_t HeaderBytes() const;

    // Prints the header text and packs the header (244 or 132 bytes) at pOut; returns that size.
    uint32_t WriteDeviceHeader(uint8_t* pOut);
    // Prints each image file name and packs the records one after another at pOut.
    void WriteImageRecords(uint8_t* pOut);
    // Writes the data of every reader into container entry strEntry, advancing *pBlockCounter; the
    // YAFFS checksum goes into the image's record inside pHeaderBlock at uiHeaderOffset (the offset of
    // this device's header). Shared writes use slot nSlot only when the run of images from the first
    // shared to the last equals the slot owner's in paths and sizes; else all is written plainly.
    // Throws CZUVQEXexception naming the image and the entry when a write fails.
    void WriteImageData(uint32_t* pBlockCounter, std::vector<uint8_t>& work, uint8_t* pHeaderBlock,
                        size_t uiHeaderOffset, CBinFile& container, const std::string& strEntry, int nSlot,
                        uint32_t uiYaffsPadChunk);
    // The same into sink, every image plainly (a disk file shares nothing); strTarget names the
    // destination in the failure.
    void WriteImageData(uint32_t* pBlockCounter, std::vector<uint8_t>& work, uint8_t* pHeaderBlock,
                        size_t uiHeaderOffset, CFbfDataSink& sink, const std::string& strTarget,
                        uint32_t uiYaffsPadChunk);

    // Whether image uiIndex of uiCount (id uiImageId) is written plainly rather than shared: "TIM4"
    // first of several, "TIMH" last (not alone) or next to last.
    static bool IsWrittenPlain(size_t uiIndex, size_t uiCount, uint32_t uiImageId);
    // Throws the overlap text for two programmed records of one partition whose ranges overlap.
    void CheckImageOverlap() const;
    // Throws, naming both images, when two records that program data overlap in flash within one
    // partition: in address order (bytes, 512-byte units scaled), each start plus its length must be at
    // most the next start. Left out: records without the program bit (erase-only, "FOTV") and patches
    // with a delta base whose rebuilt size is not known; a patch is measured by that size. A sparse image is measured by its erase size, a record with a partner address
    // (a fragment piece, a repeated image) by the erase size it was given: the range each stands for.
    void CheckProgramRecordsApart() const;
    // Throws, naming the image and the unit, when a record's address (or partner address) was scaled
    // from a byte address of the BLF that is not a multiple of the unit: the record would place the image
    // before where the BLF puts it. Records placed in bytes pass.
    void CheckAddressesOnUnit() const;
    // Throws for a programmed record whose range holds a region marked protected.
    void CheckFlashProtection() const;
    bool IsAddressInSections(uint32_t uiAddress) const;
    // The first protected region whose address lies in [start, start + size), or null.
    const ProtectedRegion* FindProtectedRegion(uint32_t uiStart, uint32_t uiSize) const;
    void AddProtectedRegion(const ProtectedRegion& region);

    // Plain-file forms: header with records, and the data of every reader; false on a write failure.
    bool WriteDeviceHeaderToFile(FILE* pFile);
    bool WriteImageDataToFile(FILE* pFile, uint32_t* pBlockCounter);

    const DeviceHeader& Header11() const { return m_dev; }
    const DeviceHeaderV10& Header10() const { return m_Qz72xdev; }
    const std::vector<FlashSection>& Sections() const { return m_Sections; }
    const std::list<CFlashImage*>& Records() const { return m_Records; }
    const std::string& FlashFamily() const { return m_szFlashFamily; }
    const std::string& FamilyLegacy() const { return m_szFamilyLegacy; }
    const std::vector<std::string>& ImageNames() const { return m_ImageNames; }

    static constexpr uint32_t FLASHER_PLATFORM_V10_CODE = 1;

private:
    // Puts the checksum of data reader i (when YAFFS) into its record and into pHeaderBlock.
    void KeepYaffsChecksum(size_t i, const CFlasherBinary& b, uint8_t* pHeaderBlock, size_t uiHeaderOffset);
    // Puts uiChecksum into the record of data reader i and, when given, into pHeaderBlock.
    void PutChecksum(size_t i, uint32_t uiChecksum, uint8_t* pHeaderBlock, size_t uiHeaderOffset);
    std::string Profile(const char* pszSection, const char* pszKey, const char* pszDefault);
    uint32_t ProfileInt(const char* pszSection, const char* pszKey, uint32_t uiDefault);
    // Sum of record lengths whose commands have a bit of the mask; every record for mask 0.
    uint64_t SumLengths(uint32_t uiCommandMask) const;
    CFlashImage* MakeRecord(CFlasherBinary* pBinary);
    bool ReadImageListCommon(bool bLegacy, std::list<CFlasherBinary*>& outList,
                             const std::list<CImageDescription*>& images, uint32_t uiFlashBlockSize,
                             const std::string& strFamily);

    DeviceHeader m_dev;
    DeviceHeaderV10 m_Qz72xdev;
    uint32_t m_nSpareAreaSize = 0, m_nDataAreaSize = 0, m_nFlashBlockSize = 0;
    std::string m_szBlfPath;
    std::string m_strName;
    std::vector<std::string> m_ImageNames;
    std::string m_szFamilyLegacy, m_szImageType, m_szFlashFamily;
    uint32_t m_nImageId = 0;
    std::vector<FlashSection> m_Sections;
    std::vector<ProtectedRegion> m_ProtectedRegions;
    std::list<CFlashImage*> m_Records;
    std::list<CFlasherBinary*> m_DataList;
    std::list<CFlasherBinary*> m_EraseOnlyBinaries;
    uint32_t m_nBlockSize;
    uint32_t m_nMainCommands;
    std::vector<EraseOnlyArea> m_EraseAreas;
    uint32_t m_nEraseAll, m_nResetBbt, m_nNandId, m_nProductionMode;
    void* m_pReserved1;
    void* m_pReserved2;
    uint8_t m_bUeBootOption, m_bPlatform;
    uint32_t m_nPlatform;
    uint32_t m_nFlashConvertType = 0;
    CBlfParser m_BlfReader;
};

#endif  // FLASH_DEVICE_H
