/*
 * Builds an FBF image in memory and writes it to a container entry or a disk file; it can also
 * read one back, print its headers and extract its images. BuildDevice turns the BLF settings into
 * a CFlashDevice, WriteHeaders places the images and fills the header block, and a DumpToFbfFile
 * overload writes that block, the image data and the block again. The steps must run in this
 * order, and the later ones rely on m_Devices, m_pHeaderBlock and m_nBlockSize as the earlier ones
 * left them. Formats 10 and 11 share the code through traits classes and IsLegacy.
 */
#include "FbfFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "FileIdentity.h"
#include "BinFile.h"
#include "FbfDataSink.h"
#include "FlashDevice.h"
#include "FlashGeometry.h"
#include "FlashText.h"
#include "FlasherBinary.h"
#include "ReplacementFile.h"
#include "ProgramOutput.h"
#include "ZUVQEXexception.h"

namespace
{
// One value for the whole process, not for each CFBF_File: constructing an object in small-block
// mode changes it, and the dumps read it when they run.
uint32_t g_nYaffsPadChunk = YaffsPadChunk;

bool Contains(const std::string& s, const char* p) { return TextContains(s, p); }

// Totals are summed in 64 bits and narrowed here, so an overflow throws instead of wrapping:
// 0xFFFFFFFF passes, 0x100000000 does not.
uint32_t Fit32(uint64_t v, const char* pszWhat)
{
    if (v > UINT32_MAX)
        throw CZUVQEXexception(std::string(pszWhat) + " of the FBF does not fit its 32-bit field");
    return static_cast<uint32_t>(v);
}

// What WriteHeaders needs to know about format 11 at compile time. SIZE_MAX switches off the image
// count limit there, so only the room in the header block bounds the records.
struct FbfTraits11
{
    static constexpr uint16_t Version = FBF_FORMAT_VERSION_11;
    static constexpr size_t MasterSize = MASTER_BLOCK_HEADER_SIZE;
    static constexpr size_t MaxImages = SIZE_MAX;
    typedef MasterBlockHeader Master;
    static constexpr int Offsets = FBF_MAX_DEVICES;
    static bool Place(CFlashDevice& d, uint32_t* pCounter) { return d.PlaceImages(pCounter); }
    static void Pack(const Master& m, uint8_t* p) { PackMasterBlockHeader(m, p); }
    static bool SkipEmpty() { return false; }
};

// The format 10 counterpart. Devices without images get no header here, and the dump loops skip
// the same devices through IsLegacy; the two tests must agree or the header offsets drift apart.
struct FbfTraits10
{
    static constexpr uint16_t Version = FBF_FORMAT_VERSION_10;
    static constexpr size_t MasterSize = MASTER_BLOCK_HEADER_V10_SIZE;
    static constexpr size_t MaxImages = 255;   // one-byte nOfImages
    typedef MasterBlockHeaderV10 Master;
    static constexpr int Offsets = FBF_MAX_DEVICES_V10;
    static bool Place(CFlashDevice& d, uint32_t* pCounter) { return d.PlaceImagesLegacy(pCounter); }
    static void Pack(const Master& m, uint8_t* p) { PackMasterBlockHeaderV10(m, p); }
    static bool SkipEmpty() { return true; }
};

// Selects the master header by type at compile time, so WriteHeaders can fill either layout
// through one reference. A new Traits::Master type needs its own specialization, since this
// template has no body.
template <class M>
M& PickMaster(MasterBlockHeader& h11, MasterBlockHeaderV10& h10);
template <>
MasterBlockHeader& PickMaster<MasterBlockHeader>(MasterBlockHeader& h11, MasterBlockHeaderV10&)
{
    return h11;
}
template <>
MasterBlockHeaderV10& PickMaster<MasterBlockHeaderV10>(MasterBlockHeader&, MasterBlockHeaderV10& h10)
{
    return h10;
}
}  // namespace

uint32_t CurrentYaffsPadChunk() { return g_nYaffsPadChunk; }

CFBF_File::CFBF_File(const std::string& strBlfPath, uint32_t uiMode, uint64_t uiMainCommands, bool bSmallBlock)
    : m_szBlfPath(strBlfPath), m_nMode(uiMode), m_nMainCommands(static_cast<uint32_t>(uiMainCommands)),
      m_bSmallBlock(bSmallBlock)
{
    if (bSmallBlock)
        g_nYaffsPadChunk = YaffsPadChunkSmallBlock;
}

CFBF_File::~CFBF_File()
{
    // The devices are owned through raw pointers, so a device in m_Devices must not be deleted
    // elsewhere.
    for (CFlashDevice* p : m_Devices)
        delete p;
}

std::string CFBF_File::Profile(const char* pszSection, const char* pszKey, const char* pszDefault)
{
    return ProfileText(m_BlfReader, pszSection, pszKey, pszDefault, m_szBlfPath);
}

// Looks for an exact name first and falls back afterwards. In small-block mode only table codes
// below 8 count and anything else becomes 6: "QZ3210" gives 3 in both modes, while "QZ3540" gives
// 10 normally and 6 with small blocks. Outside small-block mode an unlisted name containing "VEK"
// gives 15, and other names throw.
uint8_t CFBF_File::PlatformCode(const std::string& t, bool bSmallBlock)
{
    static const struct
    {
        const char* pszType;
        uint8_t ucCode;
    } kPlatforms[] = {{"QZ72x", 1},      {"QZ72X", 1},  {"QZ620", 2},  {"QZ3210", 3},  {"QZ3700", 5},
                      {"QZ3410", 6},     {"QZ780", 8},  {"QZ3100", 9}, {"QZ3540", 10}, {"QZ3530", 11},
                      {"QZ3430", 12},    {"QZ3V00", 13}, {"QZ3540_A0", 14}, {"QZ3440", 15}, {"QZ3510", 16},
                      {"QZ3550", 17},    {"QZ3560", 18}, {"QZ3520", 19}};
    for (const auto& p : kPlatforms)
        if (t == p.pszType && (!bSmallBlock || p.ucCode < 8))
            return p.ucCode;
    if (bSmallBlock)
        return 6;
    if (Contains(t, "VEK"))
        return 15;
    throw CZUVQEXexception("unknown platform");
}

// Matches part of the text, not the whole, and answers 255 for an unknown platform where
// PlatformCode would throw.
uint8_t CFBF_File::PlatformCodeLegacy(const std::string& t)
{
    return Contains(t, "QZ72x") || Contains(t, "QZ72X") ? 1 : 255;
}

// Makes one device and appends it to m_Devices. False means that reading the image list failed;
// bad settings and lack of memory throw. m_bReady is set only at the very end, so after a failed
// first build WriteHeaders returns 0.
bool CFBF_File::BuildDevice(bool bLegacy, std::list<CFlasherBinary*>* pFill, const std::list<CImageDescription*>& images,
                            const std::list<EraseOnlyArea*>& eraseAreas, uint32_t uiEraseAll, uint32_t uiResetBbt,
                            uint32_t uiNandId, uint32_t uiProductionMode, void* pReserved1, void* pReserved2)
{
    m_szFlashFamily = Profile("Flash_Properties", "Flash_Family", "NOT AVAILABLE");
    const std::string blockText = Profile("Flash_Properties", "Flash_Block_Size", "0x20000");
    m_nFlashBlockSize = static_cast<uint32_t>(FlashTextNumber(blockText));
    uint8_t platform, ueBoot = 0;
    if (bLegacy)
    {
        // The default 0xFFFFFFFF marks a missing key. It lies above 0xFFFF, so the range test
        // catches it too and only the message differs. The upper bound comes from the 16-bit
        // Size_of_Block field, where 65536 would be stored as 0.
        const uint32_t sector = m_BlfReader.GetProfileInt("Flash_Properties", "FBF_Sector_Size", 0xFFFFFFFF, m_szBlfPath);
        if (sector == 0 || sector > 0xFFFF)
            throw CZUVQEXexception(sector == 0xFFFFFFFF
                                       ? "FBF_Sector_Size is missing in " + m_szBlfPath
                                       : "FBF_Sector_Size " + std::to_string(sector) + " in " + m_szBlfPath +
                                             " is not 1..65535");
        m_nBlockSize = sector;
        platform = PlatformCodeLegacy(Profile("TIM_Configuration", "Processor_Type", "NOT AVAILIABLE"));
    }
    else
    {
        platform = PlatformCode(Profile("TIM_Configuration", "Processor_Type", "NOT AVAILABLE"), m_bSmallBlock);
        ueBoot = static_cast<uint8_t>(m_BlfReader.GetProfileInt("UE_Options", "UE_Boot_Option", 0, m_szBlfPath));
    }
    // The buffer gets its size here, while later bounds checks use m_nBlockSize. SetBlockSize
    // therefore has to come before the build; a legacy build replaces its value with
    // FBF_Sector_Size.
    m_pHeaderBlock.assign(m_nBlockSize, 0);
    CFlashDevice* pDevice = nullptr;
    try
    {
        pDevice = bLegacy ? new CFlashDevice(m_szBlfPath, 0, m_nBlockSize, m_nMainCommands, 0, 0, 0, 0, 0, platform)
                          : new CFlashDevice(m_szBlfPath, 0, m_nBlockSize, m_nMainCommands, uiEraseAll, uiResetBbt,
                                             uiNandId, uiProductionMode, ueBoot, platform, pReserved1, pReserved2);
    }
    catch (const std::bad_alloc&)
    {
        throw CZUVQEXexception("Not enough memory");
    }
    // Without a list to fill, or in another mode, no image list is read and the build still
    // succeeds.
    if (pFill != nullptr && m_nMode == FBF_MODE_READ_IMAGES)
    {
        bool ok;
        try
        {
            ok = bLegacy ? pDevice->ReadImageListLegacy(m_szBlfPath, *pFill, images, m_nFlashBlockSize, m_szFlashFamily)
                         : pDevice->ReadImageList(m_szBlfPath, *pFill, images, m_nFlashBlockSize, m_szFlashFamily);
        }
        catch (...)
        {
            // The device is not in m_Devices yet, so the destructor would not free it; both
            // failure paths delete it here.
            delete pDevice;
            throw;
        }
        if (!ok)
        {
            delete pDevice;
            return false;
        }
    }
    pDevice->SetEraseAreas(eraseAreas);
    m_Devices.push_back(pDevice);
    m_bReady = true;
    return true;
}

bool CFBF_File::BuildFbfDevices(std::list<CFlasherBinary*>* pFill, const std::list<CImageDescription*>& images,
                                const std::list<EraseOnlyArea*>& eraseAreas, uint32_t uiEraseAll, uint32_t uiResetBbt,
                                uint32_t uiNandId, uint32_t uiProductionMode, void* pReserved1, void* pReserved2)
{
    return BuildDevice(false, pFill, images, eraseAreas, uiEraseAll, uiResetBbt, uiNandId, uiProductionMode,
                       pReserved1, pReserved2);
}

bool CFBF_File::BuildFbfDevicesLegacy(std::list<CFlasherBinary*>* pFill, const std::list<CImageDescription*>& images,
                                      const std::list<EraseOnlyArea*>& eraseAreas)
{
    return BuildDevice(true, pFill, images, eraseAreas, 0, 0, 0, 0, nullptr, nullptr);
}

// Works in two passes: the first places the images, checks the limits and sums the totals, the
// second writes the records. Returns 0 when no device is ready or placement is refused. Otherwise
// the result is Bytes_To_Program, with bit 0 also set when there are no flasher binaries: 0x1000
// bytes without binaries give 0x1001, and an erase-only image without binaries gives 1. With
// binaries but nothing to program it is 0 although the headers were written.
template <class Traits>
uint32_t CFBF_File::WriteHeaders(std::list<CFlasherBinary*>* pBinaries, uint32_t uiMainCommands)
{
    // Both headers are reset, so a second call starts without values from the first.
    m_Header11 = MasterBlockHeader();
    m_Header10 = MasterBlockHeaderV10();
    typename Traits::Master& master = PickMaster<typename Traits::Master>(m_Header11, m_Header10);
    m_pBinaries = pBinaries;
    m_nMainCommands = uiMainCommands;
    if (!m_bReady)
        return 0;
    std::list<CFlasherBinary*> none;
    std::list<CFlasherBinary*>& binaries = pBinaries != nullptr ? *pBinaries : none;
    uint32_t result = binaries.empty() ? 1 : 0;
    uint32_t counter = 1;   // block 0 holds the headers
    uint64_t program = 0, verify = 0, erase = 0;
    size_t offset = Traits::MasterSize;
    int index = 0;
    for (CFlashDevice* d : m_Devices)
    {
        d->SetFlasherBinaries(binaries);
        if (index < 4)
            master.Spare_Area_Size[index] = static_cast<uint16_t>(d->SpareAreaSize());
        bool placed;
        try
        {
            // The counter runs on from device to device, so the blocks of one device follow those
            // of the device before it.
            placed = Traits::Place(*d, &counter);
            // The last check before any header or data of the device is made.
            if (placed)
            {
                d->CheckAddressesOnUnit();
                d->CheckProgramRecordsApart();
            }
        }
        catch (...)
        {
            // A failed placement or check closes the object for writing: further calls return 0
            // until a build sets m_bReady again.
            m_bReady = false;
            throw;
        }
        if (!placed)
        {
            m_bReady = false;
            return 0;
        }
        // This test guards the raw writes of the second pass into m_pHeaderBlock, so it has to
        // come before them. For format 10 a device with 256 images throws even if the block has
        // room, since the count is one byte.
        if (d->NumberOfImages() > Traits::MaxImages || offset + d->HeaderBytes() > m_nBlockSize)
        {
            m_bReady = false;
            throw CZUVQEXexception(std::to_string(d->NumberOfImages()) + " image records do not fit the " +
                                   std::to_string(m_nBlockSize) + "-byte header block of the FBF");
        }
        // Also counts devices that the second pass skips, so this sum is never below the space
        // really used.
        offset += d->HeaderBytes();
        program += d->BytesToProgram();
        verify += d->BytesToVerify();
        erase += d->BytesToErase();
        ++index;
    }
    std::memcpy(master.Signature, FBF_SIGNATURE, FBF_SIGNATURE_SIZE);
    master.Format_Version = Traits::Version;
    master.Size_of_Block = static_cast<uint16_t>(m_nBlockSize);
    master.Bytes_To_Program = Fit32(program, "Bytes_To_Program");
    master.Bytes_To_Verify = Fit32(verify, "Bytes_To_Verify");
    master.Number_of_Bytes_To_Erase = Fit32(erase, "Number_of_Bytes_To_Erase");
    master.Main_Commands = uiMainCommands;
    master.DLerVersion = FBF_DLER_VERSION;

    // Clears the records of an earlier call, which a shorter set of headers would otherwise leave
    // behind.
    std::fill(m_pHeaderBlock.begin(), m_pHeaderBlock.end(), 0);
    offset = Traits::MasterSize;
    m_nDevicesWritten = 0;
    for (CFlashDevice* d : m_Devices)
    {
        if (Traits::SkipEmpty() && d->NumberOfImages() == 0)
            continue;
        if (m_nDevicesWritten >= static_cast<uint32_t>(Traits::Offsets))
            break;
        master.DeviceHeaderOffsets[m_nDevicesWritten++] = static_cast<uint32_t>(offset);
        // WriteDeviceHeader returns its own length, which is where the image records start;
        // HeaderBytes then steps over both.
        const uint32_t n = d->WriteDeviceHeader(m_pHeaderBlock.data() + offset);
        d->WriteImageRecords(m_pHeaderBlock.data() + offset + n);
        offset += d->HeaderBytes();
    }
    master.nOfDevices = m_nDevicesWritten;
    // The entry after the last device holds where its records end; the rest are cleared.
    for (int i = static_cast<int>(m_nDevicesWritten); i < Traits::Offsets; ++i)
        master.DeviceHeaderOffsets[i] = i == static_cast<int>(m_nDevicesWritten) ? static_cast<uint32_t>(offset) : 0;
    // Packed last, because the device count and offsets are known only now. It fills the first
    // MasterSize bytes, which the device loop left free.
    Traits::Pack(master, m_pHeaderBlock.data());
    return result | master.Bytes_To_Program;
}

uint32_t CFBF_File::WriteFbf(std::list<CFlasherBinary*>* pBinaries, uint32_t uiMainCommands)
{
    return WriteHeaders<FbfTraits11>(pBinaries, uiMainCommands);
}

// A null list is refused here, while WriteFbf treats it as an empty one.
uint32_t CFBF_File::WriteFbfLegacy(std::list<CFlasherBinary*>* pBinaries, uint32_t uiMainCommands)
{
    if (pBinaries == nullptr)
        return 0;
    return WriteHeaders<FbfTraits10>(pBinaries, uiMainCommands);
}

void CFBF_File::DumpToFbfFile(const std::string& strEntry, const std::string& strTag, uint32_t uiSlot)
{
    DumpToFbfFile(gBinFile, strEntry, strTag, uiSlot);
}

// Writes the entry in the order tag, header block, image data, header block again. A failing step
// throws, so a return means that the checked steps succeeded.
void CFBF_File::DumpToFbfFile(CBinFile& container, const std::string& strEntry, const std::string& strTag,
                              uint32_t uiSlot)
{
    PrintLog("\ndump to fbf file\n");
    m_strEntryName = strEntry;
    m_nShareSlot = uiSlot;
    const char* pszEntry = strEntry.c_str();
    auto fail = [&](const char* pszWhat) {
        throw CZUVQEXexception(std::string("Writing ") + pszWhat + " of FBF entry " + strEntry + " failed");
    };
    // The sizes differ when no device was built or when SetBlockSize was called after the build.
    if (m_pHeaderBlock.size() != m_nBlockSize)
        fail("the header block");
    // A container copies the data in the kernel: the checksums are taken before, and before anything of
    // the entry is written.
    {
        // The offset must follow the same walk as in WriteHeaders: start behind the master header,
        // skip legacy devices without images, add HeaderBytes for each other one. Otherwise a
        // checksum would land in the wrong record. The first device decides the master size for
        // all, so formats cannot be mixed in one object.
        size_t headerOffset = !m_Devices.empty() && m_Devices.front()->IsLegacy() ? MASTER_BLOCK_HEADER_V10_SIZE
                                                                                  : MASTER_BLOCK_HEADER_SIZE;
        for (CFlashDevice* d : m_Devices)
        {
            if (d->IsLegacy() && d->NumberOfImages() == 0)
                continue;
            if (!d->TakePendingChecksums(m_pHeaderBlock.data(), headerOffset))
                fail("the image checksums");
            headerOffset += d->HeaderBytes();
        }
    }
    // Only a tag of exactly FBF_TAG_SIZE bytes is written; a tag of another length, the empty one
    // included, is left out without an error.
    const bool tagged = strTag.size() == FBF_TAG_SIZE;
    if (tagged && container.WriteEntry(strTag.data(), 1, FBF_TAG_SIZE, pszEntry) == 0)
        fail("the tag");
    if (container.WriteEntry(m_pHeaderBlock.data(), 1, m_pHeaderBlock.size(), pszEntry) == 0)
        fail("block 0");
    std::vector<uint8_t> work;
    // Starts again at 1, as in WriteHeaders, so that the data follows the same block numbering
    // that the headers were made with.
    uint32_t counter = 1;
    size_t offset = !m_Devices.empty() && m_Devices.front()->IsLegacy() ? MASTER_BLOCK_HEADER_V10_SIZE
                                                                        : MASTER_BLOCK_HEADER_SIZE;
    for (CFlashDevice* d : m_Devices)
    {
        if (d->IsLegacy() && d->NumberOfImages() == 0)
            continue;
        // The slot turns signed here: 0xFFFFFFFF becomes -1, and CBinFileEntrySink takes a
        // negative slot as plain, unshared data.
        d->WriteImageData(&counter, work, m_pHeaderBlock.data(), offset, container, strEntry,
                          static_cast<int>(m_nShareSlot), g_nYaffsPadChunk);
        offset += d->HeaderBytes();
    }
    // The data pass was handed the header block, so the block goes out a second time with what the
    // records hold now. The position skips the tag, which must stay in front.
    if (container.SeekEntry(pszEntry, tagged ? FBF_TAG_SIZE : 0, 0) != 0)
        fail("block 0 again");
    // Small-block mode rewrites one block: the data begins right after it.
    if (container.WriteEntry(m_pHeaderBlock.data(), 1, m_pHeaderBlock.size(), pszEntry) == 0)
        fail("block 0 again");
    // Returns to the end of the entry, so that a later write appends instead of overwriting the
    // image data.
    container.SeekEntry(pszEntry, 0, 2);
    PrintLog("Finish to dump to fbf file\n");
}

// The sink version of the data loop in the container dump; skipping, counter and offset must stay
// the same in both.
void CFBF_File::WriteDeviceData(CFbfDataSink& sink, const std::string& strTarget)
{
    std::vector<uint8_t> work;
    uint32_t counter = 1;
    size_t offset = !m_Devices.empty() && m_Devices.front()->IsLegacy() ? MASTER_BLOCK_HEADER_V10_SIZE
                                                                        : MASTER_BLOCK_HEADER_SIZE;
    for (CFlashDevice* d : m_Devices)
    {
        if (d->IsLegacy() && d->NumberOfImages() == 0)
            continue;
        d->WriteImageData(&counter, work, m_pHeaderBlock.data(), offset, sink, strTarget, g_nYaffsPadChunk);
        offset += d->HeaderBytes();
    }
}

// Writes the same layout as the container dump, but does not commit: the caller does that once
// this returns without an exception.
void CFBF_File::DumpToFbfFile(CReplacementFile& file, const std::string& strTag)
{
    PrintLog("\ndump to fbf file\n");
    const std::string& strTarget = file.Target();
    m_strEntryName = strTarget;
    // Called right after the failed call, so errno is its cause.
    auto fail = [&](const char* pszWhat) {
        // Saved first, because building the message may itself change errno.
        const int nError = errno;
        throw CZUVQEXexception(std::string("Writing ") + pszWhat + " of FBF file " + strTarget + " failed" +
                               (nError != 0 ? std::string(": ") + std::strerror(nError) : std::string()));
    };
    if (m_pHeaderBlock.size() != m_nBlockSize || file.Stream() == nullptr)
    {
        // No system call failed here, so errno is cleared to keep an unrelated cause out of the
        // message.
        errno = 0;
        fail("the header block");
    }
    const bool tagged = strTag.size() == FBF_TAG_SIZE;
    if (tagged && !file.Write(strTag.data(), FBF_TAG_SIZE))
        fail("the tag");
    if (!file.Write(m_pHeaderBlock.data(), m_pHeaderBlock.size()))
        fail("block 0");
    CReplacementFileSink sink(file);
    WriteDeviceData(sink, strTarget);
    FILE* pStream = file.Stream();
    // The chain stops at its first failing step, which leaves that step's errno for the message.
    // The last seek puts the position behind the data again.
    if (fseeko(pStream, tagged ? FBF_TAG_SIZE : 0, SEEK_SET) != 0 ||
        !file.Write(m_pHeaderBlock.data(), m_pHeaderBlock.size()) || fseeko(pStream, 0, SEEK_END) != 0)
        fail("block 0 again");
    PrintLog("Finish to dump to fbf file\n");
}

// An exception from the dump leaves before Commit, and only Commit makes the file whole under
// strPath.
void CFBF_File::WriteFbfFile(const std::string& strPath, const std::string& strTag)
{
    CReplacementFile file(strPath);
    auto fail = [&]() {
        throw CZUVQEXexception("Writing FBF file " + strPath + " failed: " + std::strerror(file.ErrorNumber()));
    };
    if (!file.Create())
        fail();
    DumpToFbfFile(file, strTag);
    if (!file.Commit())
        fail();
}

// Besides testing the signature it changes the header: the main commands are overwritten in place,
// low byte first, so 0x12345678 is stored as 78 56 34 12. No length is passed, so the caller must
// supply a buffer that reaches past the Main_Commands field.
bool CFBF_File::CheckFbfSignature(uint8_t* pHeader, uint32_t uiMainCommands)
{
    if (pHeader == nullptr || !HasFbfSignature(pHeader, FBF_SIGNATURE_SIZE))
        return false;
    for (int k = 0; k < 4; ++k)
        pHeader[FbfOffset::MAIN_COMMANDS + k] = static_cast<uint8_t>(uiMainCommands >> (8 * k));
    return true;
}

void CFBF_File::SetBlockSize(uint32_t uiBlockSize)
{
    // The block size ends up in a 16-bit header field, and 0 would leave no room for headers.
    if (uiBlockSize == 0 || uiBlockSize > 0xFFFF)
        throw CZUVQEXexception("FBF block size " + std::to_string(uiBlockSize) + " is not 1..65535");
    m_nBlockSize = uiBlockSize;
}

uint32_t CFBF_File::GetFbfFileSize(const std::string& strPath)
{
    FILE* f = std::fopen(strPath.c_str(), "rb");
    if (f == nullptr)
    {
        PrintLog("Open file \"%s\" failed!\n", strPath.c_str());
        PrintFileCause(strPath, ReadError(strPath));
        return 0;
    }
    std::fseek(f, 0, SEEK_END);
    const long n = std::ftell(f);
    std::fclose(f);
    // A return of 0 can mean an empty file as well as one that could not be opened or measured.
    return n < 0 ? 0 : static_cast<uint32_t>(n);
}

// The first sector counts blocks of uiBlockSize from the start of the file: sector 3 with
// 0x1000-byte blocks starts at 0x3000. The output appears through Commit only after every byte was
// copied.
bool CFBF_File::ExtractImage(const std::string& strFbf, uint32_t uiFirstSector, uint32_t uiLength,
                             uint32_t uiBlockSize, const std::string& strOut)
{
    FILE* in = std::fopen(strFbf.c_str(), "rb");
    if (in == nullptr)
    {
        PrintLog("Open file \"%s\" failed!\n", strFbf.c_str());
        PrintFileCause(strFbf, ReadError(strFbf));
        return false;
    }
    CReplacementFile out(strOut);
    bool ok = out.Create();
    // The product is formed in 64 bits, since sector times block size can pass 4 GB.
    if (ok && fseeko(in, static_cast<off_t>(uint64_t(uiFirstSector) * uiBlockSize), SEEK_SET) != 0)
        ok = false;
    // A length of 0 gives an empty buffer and no loop pass, and an empty file is committed.
    std::vector<uint8_t> buffer(std::min<uint32_t>(uiLength, FBF_CHECKSUM_CHUNK));
    for (uint32_t left = uiLength; ok && left > 0;)
    {
        const size_t n = std::min<size_t>(left, buffer.size());
        // A short read counts as failure, so a truncated FBF does not yield a shortened image.
        ok = std::fread(buffer.data(), 1, n, in) == n && out.Write(buffer.data(), n);
        left -= static_cast<uint32_t>(n);
    }
    std::fclose(in);
    if (ok)
        ok = out.Commit();
    if (!ok)
    {
        out.Abandon();
        PrintLog("Extracting %s from %s failed\n", strOut.c_str(), strFbf.c_str());
    }
    return ok;
}

// Prints the headers of an FBF and writes each record that carries data to a file named after the
// FBF, the flash address and, when it is not 0, the partition. Returns false for an unreadable or
// invalid FBF, and also when a single extraction failed.
bool CFBF_File::DumpFbfFile(const std::string& strPath)
{
    FILE* f = std::fopen(strPath.c_str(), "rb");
    if (f == nullptr)
    {
        PrintLog("Open file \"%s\" failed!\n", strPath.c_str());
        PrintFileCause(strPath, ReadError(strPath));
        return false;
    }
    std::fseek(f, 0, SEEK_END);
    const long fileBytes = std::ftell(f);
    std::vector<uint8_t> head(FBF_BLOCK_SIZE_V11 * 16);
    std::rewind(f);
    // Cut down to what was really read, so the size tests below also hold for files shorter than
    // the buffer.
    head.resize(std::fread(head.data(), 1, head.size(), f));
    std::fclose(f);
    if (head.size() < MASTER_BLOCK_HEADER_SIZE || !HasFbfSignature(head.data(), head.size()))
    {
        PrintLog("Error: Not a valid FBF file\n");
        return false;
    }
    FbfHeaders h;
    std::string problem;
    // Read by hand, low byte first, because the block size is needed before the headers can be
    // parsed: bytes 00 10 give 0x1000.
    const uint32_t blockBytes = head[FbfOffset::SIZE_OF_BLOCK] | (uint32_t(head[FbfOffset::SIZE_OF_BLOCK + 1]) << 8);
    // The headers must lie within block 0, so image data read along with it is kept out of the
    // parsing.
    const size_t headerBytes = std::min<size_t>(head.size(), blockBytes);
    // A failed ftell gives -1, which has to be caught before the cast turns it into a huge size.
    if (fileBytes < 0 || !ReadFbfHeaders(head.data(), headerBytes, static_cast<uint64_t>(fileBytes), h, problem))
    {
        PrintLog("Error: Not a valid FBF file: %s: %s\n", strPath.c_str(), problem.c_str());
        return false;
    }
    const bool v10 = h.FormatVersion == FBF_FORMAT_VERSION_10;
    // The printout reads six fields through this pointer, pm[0] to pm[5]. Both master structs must
    // keep them adjacent, 32 bits wide and in the printed order.
    const uint32_t* pm = v10 ? &h.MasterV10.Bytes_To_Program : &h.Master.Bytes_To_Program;
    PrintLog("MasterBlockHeader.Format_Version=%d\nMasterBlockHeader.Size_of_Block=0x%08x\n"
             "MasterBlockHeader.Bytes_To_Program=0x%08x\nMasterBlockHeader.Bytes_To_Verify=0x%08x\n"
             "MasterBlockHeader.Number_of_Bytes_To_Erase=0x%08x\nMasterBlockHeader.Main_Commands=0x%08x\n"
             "MasterBlockHeader.nOfDevices=%d\nMasterBlockHeader.DLerVersion=%d\n\n\n\n",
             h.FormatVersion, h.BlockSize, pm[0], pm[1], pm[2], pm[3], static_cast<int>(pm[4]),
             static_cast<int>(pm[5]));
    bool ok = true;
    const size_t devices = v10 ? h.DevicesV10.size() : h.Devices.size();
    for (size_t d = 0; d < devices; ++d)
    {
        const uint32_t flags = v10 ? h.DevicesV10[d].DeviceFlags : h.Devices[d].DeviceFlags;
        const uint32_t n = v10 ? h.DevicesV10[d].nOfImages : h.Devices[d].nOfImages;
        PrintLog("DeviceHeader[%d]:\nDeviceHeader[%d].DeviceFlags=0x%08x\nDeviceHeader[%d].nOfImages=0x%08x\n\n",
                 static_cast<int>(d), static_cast<int>(d), flags, static_cast<int>(d), n);
        for (uint32_t i = 0; i < n; ++i)
        {
            image_struct r = {};
            if (v10)
            {
                const image_struct_V10& q = h.ImagesV10[d][i];
                // Format 10 keeps the partition in the upper bits of the commands, so it is
                // shifted out here and both formats share the code below.
                r.Flash_partition = q.commands >> FBF_COMMAND_PARTITION_SHIFT;
                r.commands = q.commands;
                r.First_Sector = q.First_Sector;
                r.length = q.length;
                r.Flash_Start_Address = q.Flash_Start_Address;
                r.ChecksumFormatVersion2 = q.ChecksumFormatVersion2;
            }
            else
                r = h.Devices[d].imageStruct[i];
            const int k = static_cast<int>(i);
            PrintLog("image_struct[%d].Flash_partition=0x%08x\nimage_struct[%d].commands=0x%08x\n"
                     "image_struct[%d].First_Sector=0x%08x\nimage_struct[%d].length=0x%08x\n"
                     "image_struct[%d].Flash_Start_Address=0x%08x\nimage_struct[%d].ChecksumFormatVersion2=0x%08x\n\n",
                     k, r.Flash_partition, k, r.commands, k, r.First_Sector, k, r.length, k, r.Flash_Start_Address, k,
                     r.ChecksumFormatVersion2);
            // Records without a length are printed but get no file.
            if (!FbfCommandsCarryLength(r.commands))
                continue;
            // The longest name takes 26 characters: 3 for "_0x", 8 hex digits, an underscore, 10
            // decimal digits and ".bin".
            char szName[64];
            if (r.Flash_partition != 0)
                std::snprintf(szName, sizeof szName, "_0x%08x_%u.bin", r.Flash_Start_Address, r.Flash_partition);
            else
                std::snprintf(szName, sizeof szName, "_0x%08x.bin", r.Flash_Start_Address);
            const std::string out = strPath + szName;
            if (out.size() >= 1024)
            {
                PrintLog("The name %s is longer than 1023 characters\n", out.c_str());
                ok = false;
                continue;
            }
            // The extraction stands before the && so that it still runs after an earlier image has
            // failed.
            ok = ExtractImage(strPath, r.First_Sector, r.length, h.BlockSize, out) && ok;
        }
    }
    return ok;
}

// A separate check for the caller, since WriteHeaders sets no count limit for format 11. Exactly
// FBF_MAX_IMAGES records pass and one more throws, naming the first such device counted from 0.
// Legacy devices are passed over; their limit of 255 is tested in WriteHeaders.
void CFBF_File::RequireDeviceRecordsFit() const
{
    int index = 0;
    for (const CFlashDevice* d : m_Devices)
    {
        if (!d->IsLegacy() && d->NumberOfImages() > static_cast<uint32_t>(FBF_MAX_IMAGES))
            throw CZUVQEXexception("Device " + std::to_string(index) + " of the FBF would hold " +
                                   std::to_string(d->NumberOfImages()) + " image records: its device header holds at "
                                   "most " + std::to_string(FBF_MAX_IMAGES) + ".");
        ++index;
    }
}
