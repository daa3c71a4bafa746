#ifndef FBF_FILE_H
#define FBF_FILE_H

// One FBF made from one BLF image set, written into an entry of a BinFile.bin container or, in one
// pass, into a disk file. Producers: construct, BuildFbfDevices (or the Legacy form), WriteFbf (or
// WriteFbfLegacy), DumpToFbfFile (or WriteFbfFile), destroy.

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "BlfParser.h"
#include "FBF_Format.h"

class CBinFile;
class CFbfDataSink;
class CFlashDevice;
class CFlasherBinary;
class CImageDescription;
class CReplacementFile;

inline constexpr uint32_t FBF_MODE_READ_IMAGES = 2;
inline constexpr uint32_t FBF_SMALL_BLOCK_HEADER_WRITE = 8192;

// The YAFFS padding chunk of this run: 4096, 1024 for the rest of the run once a small-block FBF
// was constructed.
uint32_t CurrentYaffsPadChunk();

class CFBF_File
{
public:
    // Block size 4096, no devices, not ready. bSmallBlock also lowers the run's YAFFS padding chunk.
    CFBF_File(const std::string& strBlfPath, uint32_t uiMode, uint64_t uiMainCommands, bool bSmallBlock);
    // Deletes the devices (and through them the readers handed over).
    virtual ~CFBF_File();
    CFBF_File(const CFBF_File&) = delete;
    CFBF_File& operator=(const CFBF_File&) = delete;

    // Creates the one device of the file from the BLF (Format_Version 11) and, with pFill and mode 2,
    // fills *pFill with one reader per image in data order (owned by the caller until WriteFbf). False
    // when an image file does not open. Throws CZUVQEXexception "unknown platform" for a
    // Processor_Type outside the table and the device's errors.
    bool BuildFbfDevices(std::list<CFlasherBinary*>* pFill, const std::list<CImageDescription*>& images,
                         const std::list<EraseOnlyArea*>& eraseAreas, uint32_t uiEraseAll, uint32_t uiResetBbt,
                         uint32_t uiNandId, uint32_t uiProductionMode, void* pReserved1 = nullptr,
                         void* pReserved2 = nullptr);
    // The same for Format_Version 10: the block size is FBF_Sector_Size, which must be 1..65535
    // (throws otherwise).
    bool BuildFbfDevicesLegacy(std::list<CFlasherBinary*>* pFill, const std::list<CImageDescription*>& images,
                               const std::list<EraseOnlyArea*>& eraseAreas);

    // Hand the readers to the device (now owned by it), place the images and lay out block 0.
    // Nonzero on success; 0 when not ready, pBinaries is null (legacy) or placement fails (then not
    // ready). Throws, naming the count, when the headers do not fit block 0.
    uint32_t WriteFbf(std::list<CFlasherBinary*>* pBinaries, uint32_t uiMainCommands);
    uint32_t WriteFbfLegacy(std::list<CFlasherBinary*>* pBinaries, uint32_t uiMainCommands);
    // After WriteFbf, before any data is written: a Format_Version 11 device of the download roads holds
    // at most 30 image records, the room of its 1804-byte device header that every reader of such a file
    // takes (the web upgrade's package, read piece by piece, is bounded by block 0 alone). Throws
    // CZUVQEXexception naming the device, the count and the limit.
    void RequireDeviceRecordsFit() const;

    // Writes the tag (when exactly 4 characters), block 0 and the image data into entry strEntry of
    // container, then rewrites block 0 with the checksums found while writing. Throws CZUVQEXexception
    // naming the entry when a write fails.
    void DumpToFbfFile(CBinFile& container, const std::string& strEntry, const std::string& strTag, uint32_t uiSlot);
    // The same into gBinFile.
    void DumpToFbfFile(const std::string& strEntry, const std::string& strTag, uint32_t uiSlot);
    // The same into file, created and not yet committed, in one pass: each image's bytes reach the file
    // once (copied in the kernel where the file system allows it), block 0 is rewritten in place. The
    // commit stays with the caller. Throws CZUVQEXexception naming the file's target when a write fails.
    void DumpToFbfFile(CReplacementFile& file, const std::string& strTag);
    // Writes the FBF as the disk file strPath, complete or absent (DumpToFbfFile, then commit); throws
    // as DumpToFbfFile does, and when the file cannot be created or committed.
    void WriteFbfFile(const std::string& strPath, const std::string& strTag);

    // Prints the headers of an FBF file (bounded as ReadFbfHeaders bounds them) and extracts each
    // programmed image beside it. True when all went well.
    static bool DumpFbfFile(const std::string& strPath);
    // Copies uiLength bytes from block uiFirstSector into a new file strOut (complete or absent).
    static bool ExtractImage(const std::string& strFbf, uint32_t uiFirstSector, uint32_t uiLength,
                             uint32_t uiBlockSize, const std::string& strOut);
    // Size of a file, 0 after "Open file \"%s\" failed!\n" when it cannot be opened.
    static uint32_t GetFbfFileSize(const std::string& strPath);
    // When pHeader starts with the signature, stores uiMainCommands into its Main_Commands; true.
    static bool CheckFbfSignature(uint8_t* pHeader, uint32_t uiMainCommands);

    // FBF block size for later builds (8192 for the web-upgrade blocks); 1..65535.
    void SetBlockSize(uint32_t uiBlockSize);
    uint32_t BlockSize() const { return m_nBlockSize; }
    bool IsReady() const { return m_bReady; }
    // Block 0 as laid out by the last header writer.
    const std::vector<uint8_t>& HeaderBlock() const { return m_pHeaderBlock; }
    const std::list<CFlashDevice*>& Devices() const { return m_Devices; }

    // Platform code of a Processor_Type (Format_Version 11); throws "unknown platform".
    static uint8_t PlatformCode(const std::string& strProcessorType, bool bSmallBlock);
    // Format_Version 10: 1 for the QZ72x family, else 255.
    static uint8_t PlatformCodeLegacy(const std::string& strProcessorType);

private:
    // Writes the data of every device through sink (the container form writes its own way) and
    // puts the checksums found while writing into block 0.
    void WriteDeviceData(CFbfDataSink& sink, const std::string& strTarget);
    template <class Traits>
    uint32_t WriteHeaders(std::list<CFlasherBinary*>* pBinaries, uint32_t uiMainCommands);
    std::string Profile(const char* pszSection, const char* pszKey, const char* pszDefault);
    bool BuildDevice(bool bLegacy, std::list<CFlasherBinary*>* pFill, const std::list<CImageDescription*>& images,
                     const std::list<EraseOnlyArea*>& eraseAreas, uint32_t uiEraseAll, uint32_t uiResetBbt,
                     uint32_t uiNandId, uint32_t uiProductionMode, void* pReserved1, void* pReserved2);

    std::string m_szBlfPath;
    std::string m_szFlashFamily = "NOT AVAILABLE";
    std::string m_strEntryName;
    bool m_bReady = false;
    uint32_t m_nMode;
    std::list<CFlashDevice*> m_Devices;
    uint32_t m_nBlockSize = FBF_BLOCK_SIZE_V11;
    uint32_t m_nShareSlot = 0;
    std::list<CFlasherBinary*>* m_pBinaries = nullptr;
    uint32_t m_nMainCommands;
    MasterBlockHeader m_Header11 = {};
    MasterBlockHeaderV10 m_Header10 = {};
    uint32_t m_nFlashBlockSize = 0x20000;
    uint32_t m_nDevicesWritten = 0;
    std::vector<uint8_t> m_pHeaderBlock;
    bool m_bSmallBlock;
    CBlfParser m_BlfReader;
};

#endif  // FBF_FILE_H
