/*
 * Models one device of an FBF: it reads the flash settings from the BLF, turns image descriptions
 * into flasher binaries, gives them block numbers and records, and writes header, records and
 * data. The constructor reads the settings; ReadImageList makes binaries for the caller,
 * SetFlasherBinaries takes ownership of the chosen ones, PlaceImages fills the records, and the
 * checks and writers work from these. Two header layouts exist, picked by IsLegacy(). The image
 * records are the tail of m_Records in the order of m_DataList, and later steps find a record by
 * that position, so the list must not change after placing.
 */
#include "FlashDevice.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <map>

#include "FileIdentity.h"
#include "BinFile.h"
#include "FlashGeometry.h"
#include "FlashImage.h"
#include "FlashText.h"
#include "FlasherBinary.h"
#include "ImageDescription.h"
#include "ProgramOutput.h"
#include "ZUVQEXexception.h"

namespace
{
bool Contains(const std::string& s, const char* p) { return TextContains(s, p); }
uint64_t TextNumber(const std::string& s) { return FlashTextNumber(s); }

// Throws instead of cutting the upper bits, so an address or size past 0xFFFFFFFF stops the build
// with the image named and cannot land somewhere else in flash.
uint32_t Fit32(uint64_t v, const char* pszWhat, const std::string& strImage)
{
    if (v > UINT32_MAX)
        throw CZUVQEXexception(std::string("The ") + pszWhat + " of image " + strImage +
                               " does not fit its 32-bit field");
    return static_cast<uint32_t>(v);
}

// "TIMH" becomes 0x54494D48, first character in the top byte. A shorter text is filled with zero
// bytes, so "AB" gives 0x41420000, and characters past the fourth do not count.
uint32_t IdOfText(const std::string& s)
{
    // Ids come as hex texts ("0x54494D48") or as four characters.
    if (Contains(s, "0x") || Contains(s, "0X"))
        return static_cast<uint32_t>(TextNumber(s));
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v = (v << 8) | (i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
    return v;
}

// The run of images a sharing slot's owner wrote, by container: paths and sizes. It stands only while
// the container's slot is taken: a container begun anew (the same object and path, a later preparation
// in the same process) has its slots free, and the first FBF to write through one owns it again.
typedef std::vector<std::pair<std::string, uint32_t>> ImageRun;
// One map for the whole process, shared by the CFlashDevice objects, because a run written by one
// device is reused by a later one that writes the same images to the same container slot.
std::map<std::pair<const CBinFile*, int>, ImageRun>& SharedRuns()
{
    static std::map<std::pair<const CBinFile*, int>, ImageRun> runs;
    return runs;
}
}  // namespace

CFlashDevice::CFlashDevice(const std::string& strBlfPath, uint32_t uiHeaderIndex, uint32_t uiBlockSize,
                           uint32_t uiMainCommands, uint32_t uiEraseAll, uint32_t uiResetBbt, uint32_t uiNandId,
                           uint32_t uiProductionMode, uint8_t ucUeBootOption, uint8_t ucPlatform, void* pReserved1,
                           void* pReserved2)
    : m_dev(), m_Qz72xdev(), m_szBlfPath(strBlfPath), m_nBlockSize(uiBlockSize), m_nMainCommands(uiMainCommands),
      m_nEraseAll(uiEraseAll), m_nResetBbt(uiResetBbt), m_nNandId(uiNandId), m_nProductionMode(uiProductionMode),
      m_pReserved1(pReserved1), m_pReserved2(pReserved2), m_bUeBootOption(ucUeBootOption), m_bPlatform(ucPlatform),
      m_nPlatform(ucPlatform)
{
    char szName[64];
    std::snprintf(szName, sizeof szName, FLASH_DEVICE_NAME_FORMAT, static_cast<int>(uiHeaderIndex));
    m_strName = szName;
    if (IsLegacy())
        ReadFlashIniLegacy();
    else
        ReadFlashIni();
}

// The device owns its records, the erase-only binaries it made and the binaries taken by
// SetFlasherBinaries, so pointers got from GetFlasherBinaries end with it.
CFlashDevice::~CFlashDevice()
{
    for (CFlashImage* p : m_Records)
        delete p;
    for (CFlasherBinary* p : m_EraseOnlyBinaries)
        delete p;
    for (CFlasherBinary* p : m_DataList)
        delete p;
}

std::string CFlashDevice::Profile(const char* pszSection, const char* pszKey, const char* pszDefault)
{
    return ProfileText(m_BlfReader, pszSection, pszKey, pszDefault, m_szBlfPath);
}

uint32_t CFlashDevice::ProfileInt(const char* pszSection, const char* pszKey, uint32_t uiDefault)
{
    return m_BlfReader.GetProfileInt(pszSection, pszKey, uiDefault, m_szBlfPath);
}

void CFlashDevice::ReadFlashIni()
{
    m_dev.DeviceFlags = 0;
    m_dev.UEBootOption = m_bUeBootOption;
    m_dev.PlatformId = m_bPlatform;
    m_dev.EraseAll = m_nEraseAll;
    m_dev.ResetBBT = m_nResetBbt;
    m_dev.NandID = m_nNandId;
    m_dev.ProductionMode = m_nProductionMode;
    // A 0/1 flag: any Enabled value but 0 enables the block, as the engine's own reading of the line says.
    m_dev.BBCSPresent =
        m_BlfReader.ParseReservedDataSection("BBCS", "Enabled", "End_BBCS", 0, m_szBlfPath.c_str()) != 0 ? 1 : 0;
    m_dev.CRCSPresent =
        m_BlfReader.ParseReservedDataSection("CRCS", "Enabled", "End_CRCS", 0, m_szBlfPath.c_str()) != 0 ? 1 : 0;
    m_dev.DownloaderVersion = DownloaderVersionCode("5.0.0.2");
    m_dev.ABSystem = ProfileInt("Flash_Options", "AB_System", 0);
    m_dev.FFOSType = FfosTypeCode(Profile("TIM_Configuration", "FFOS_Type", "NONE"));
    m_dev.ProcessorId = ParseProcessorId(Profile("TIM_Configuration", "Processor_Type", "NOT AVAILABLE"));
    m_dev.NumberOfSkipBlocks = ParseSkipBlocks(Profile("Flash_Properties", "Skip_Blocks_Number", ""), m_dev.SkipBlocks);
    m_szFlashFamily = Profile("Flash_Properties", "Flash_Family", "");
    m_szFamilyLegacy.clear();
    m_nSpareAreaSize = ProfileInt("Flash_Properties", "Spare_Area_Size", 0xFFFFFFFF);
    m_nDataAreaSize = ProfileInt("Flash_Properties", "Data_Area_Size", 0xFFFFFFFF);
    m_nFlashBlockSize = ProfileInt("Flash_Properties", "Flash_Block_Size", 0x20000);
    BootFlashSignatureCode(Profile("TIM_Configuration", "Boot_Flash_Signature", "NOT AVAILABLE"));
}

// Fills m_Qz72xdev and m_Sections. Section 0 has to be complete, while a later section without a
// Number_of_Blocks key ends the list.
void CFlashDevice::ReadFlashIniLegacy()
{
    m_Qz72xdev.DeviceFlags = 0;
    m_Qz72xdev.Sections[0].Reserved_Blocks = ProfileInt("Flash_Properties", "Number_of_Blocks_0", 0);
    m_Qz72xdev.Sections[0].Word3 = 0;
    m_nSpareAreaSize = ProfileInt("Flash_Properties", "Spare_Area_Size", 0);
    m_nDataAreaSize = ProfileInt("Flash_Properties", "Data_Area_Size", 0);
    m_nFlashBlockSize = ProfileInt("Flash_Properties", "Flash_Block_Size", 0xFFFFFFFF);
    m_Qz72xdev.Sections[0].Spare_Area_Size = m_nSpareAreaSize;
    const uint32_t c = BootFlashSignatureCode(Profile("TIM Configuration", "Boot_Flash_Signature", "NOT AVAILABLE"));
    m_szFamilyLegacy = Profile("Flash_Properties", "Flash_Family", "NOT AVAILABLE");

    // The code is picked by data area size, family and boot signature: NAND with signature 4 gives
    // 0 for 2048 bytes and 2 for 4096, with signature 13 it gives 1 and 3, ONENAND gives 4 or 6,
    // and another family 30. Other data area sizes keep 0, whatever the family.
    uint32_t convert = 0;
    if (m_nDataAreaSize == 2048 || m_nDataAreaSize == 4096)
    {
        const bool big = m_nDataAreaSize == 4096;
        if (m_szFamilyLegacy == "NAND")
            convert = c == 4 ? (big ? 2 : 0) : c == 13 ? (big ? 3 : 1) : 0;
        else if (m_szFamilyLegacy == "ONENAND")
            convert = big ? 6 : 4;
        else
            convert = 30;
    }
    m_nFlashConvertType = convert;
    m_Qz72xdev.FlashConvertType = static_cast<uint8_t>(convert);

    m_Sections.clear();
    for (uint32_t i = 0;; ++i)
    {
        const std::string startKey = "Start_Address_" + std::to_string(i);
        const std::string blocksKey = "Number_of_Blocks_" + std::to_string(i);
        const uint32_t start = ProfileInt("Flash_Properties", startKey.c_str(), 0xFFFFFFFF);
        if (start == 0xFFFFFFFF && i == 0)
        {
            PrintLog("pszDEV_HEADER_I=%s, pszStart_Address_I=%s\n", m_strName.c_str(), startKey.c_str());
            throw CZUVQEXexception("Missing Start_Address field in flash ini");
        }
        const uint64_t blockSize = TextNumber(Profile("Flash_Properties", "Flash_Block_Size", "0x20000"));
        if (blockSize == 0xFFFFFFFF && i == 0)
            throw CZUVQEXexception("Missing Block_Size field in flash ini");
        const uint32_t blocks = ProfileInt("Flash_Properties", blocksKey.c_str(), 0xFFFFFFFF);
        if (blocks == 0xFFFFFFFF)
        {
            if (i == 0)
                throw CZUVQEXexception("Missing Number_of_Blocks field in flash ini");
            break;
        }
        // Tested after the missing-key break, so exactly FLASH_MAX_SECTIONS sections are accepted
        // and one more throws before it is stored.
        if (i >= FLASH_MAX_SECTIONS)
            throw CZUVQEXexception("Flasher support only 3 Flash Sections!");
        const FlashSection s{static_cast<uint32_t>(blockSize), start, blocks};
        m_Sections.push_back(s);
        m_Qz72xdev.Sections[i].Number_of_Blocks = s.Number_of_Blocks;
        m_Qz72xdev.Sections[i].Block_Size = s.Block_Size;
        m_Qz72xdev.Sections[i].Start_Address = s.Start_Address;
    }
    m_Qz72xdev.Sections[1].Number_of_Blocks = 0;
    m_Qz72xdev.Sections[1].Block_Size = 0;
    m_Qz72xdev.Sections[1].Start_Address = 0;
}

uint32_t CFlashDevice::FfosTypeCode(const std::string& strType)
{
    static const struct
    {
        const char* pszName;
        uint32_t uiCode;
    } kTypes[] = {{"NONE", 0}, {"OWRT", 1}, {"RTOS", 2}, {"KRNL", 3}, {"ANDROID", 4}};
    for (const auto& t : kTypes)
        if (Contains(strType, t.pszName))
            return t.uiCode;
    return 255;
}

// Skips to the first digit, packs four characters as hexadecimal digits and puts what follows into
// the upper half: "X1802" gives 0x1802 and "X1802B" gives 0x421802, as 'B' is 0x42.
uint32_t CFlashDevice::ParseProcessorId(const std::string& strText)
{
    size_t i = 0;
    while (i < strText.size() && !(strText[i] >= '0' && strText[i] <= '9'))
        ++i;
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k, ++i)
    {
        const int c = i < strText.size() ? static_cast<uint8_t>(strText[i]) : 0;
        v = v * 16 + static_cast<uint32_t>(c - '0');
    }
    uint32_t w = 0;
    for (; i < strText.size(); ++i)
        w = w * 256 + static_cast<uint8_t>(strText[i]);
    return v | (w << 16);
}

// "3,7-9" gives 3, 7, 8, 9 and returns 4; "9-7" counts as "7-9". Blank text returns 0 without
// touching aOut. Numbers are read by strtoul, so an item without digits counts as block 0.
uint32_t CFlashDevice::ParseSkipBlocks(const std::string& strText, uint32_t aOut[FBF_MAX_SKIP_BLOCKS])
{
    uint32_t n = 0;
    auto add = [&](unsigned long v) {
        if (n >= static_cast<uint32_t>(FBF_MAX_SKIP_BLOCKS))
            throw CZUVQEXexception("Skip_Blocks_Number \"" + strText + "\" names more than 32 skip blocks");
        aOut[n++] = static_cast<uint32_t>(v);
    };
    size_t pos = strText.find_first_not_of(" \t\r\n");
    if (pos == std::string::npos)
        return 0;
    const std::string text = strText.substr(pos);
    size_t start = 0;
    while (start <= text.size())
    {
        size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string item = text.substr(start, end - start);
        const size_t dash = item.find('-');
        if (dash == std::string::npos)
            add(std::strtoul(item.c_str(), nullptr, 10));
        else
        {
            unsigned long a = std::strtoul(item.c_str(), nullptr, 10);
            unsigned long b = std::strtoul(item.c_str() + dash + 1, nullptr, 10);
            if (a > b)
                std::swap(a, b);
            for (unsigned long v = a;; ++v)
            {
                add(v);
                if (v == b)
                    break;
            }
        }
        start = end + 1;
    }
    return n;
}

uint32_t CFlashDevice::DownloaderVersionCode(const std::string& strText)
{
    uint32_t v = 0;
    for (char c : strText)
        if (c >= '0' && c <= '9')
            v = (v << 8) | static_cast<uint8_t>(c);
    return v;
}

bool CFlashDevice::ReadImageList(const std::string& strBlfPath, std::list<CFlasherBinary*>& outList,
                                 const std::list<CImageDescription*>& images, uint32_t uiFlashBlockSize,
                                 const std::string& strFamily)
{
    // Later Profile lookups, such as the version test in PlaceImages, read from this path too, so
    // the list and the placing agree on the BLF.
    m_szBlfPath = strBlfPath;
    return ReadImageListCommon(false, outList, images, uiFlashBlockSize, strFamily);
}

bool CFlashDevice::ReadImageListLegacy(const std::string& strBlfPath, std::list<CFlasherBinary*>& outList,
                                       const std::list<CImageDescription*>& images, uint32_t uiFlashBlockSize,
                                       const std::string& strFamily)
{
    m_szBlfPath = strBlfPath;
    return ReadImageListCommon(true, outList, images, uiFlashBlockSize, strFamily);
}

// Makes a binary for each image that passes the skip rules and appends it to outList as a raw
// pointer: the caller has to free the binaries or hand them to SetFlasherBinaries. A false return
// leaves those already made in the list.
bool CFlashDevice::ReadImageListCommon(bool bLegacy, std::list<CFlasherBinary*>& outList,
                                       const std::list<CImageDescription*>& images, uint32_t uiFlashBlockSize,
                                       const std::string& strFamily)
{
    const std::string version = Profile("BLF_Version", "Blf_Version_Number", "NOT AVAILABLE");
    // For these versions the address unit is 512 bytes whatever the flash family; for others it
    // becomes 512 when the family is eMMC and the layout is not the legacy one.
    const bool v2 = Contains(version, "V2.1.0") || Contains(version, "V2.2.0");
    if (bLegacy)
        m_Qz72xdev.nOfImages = 0;
    else
        m_dev.nOfImages = 0;
    // The walk goes backwards, so outList holds the images in reverse of the given order, and
    // first marks the front image, which is visited last.
    for (auto it = images.rbegin(); it != images.rend(); ++it)
    {
        const CImageDescription& img = **it;
        if (bLegacy && !img.ImageEnable())
            continue;
        const std::string id = img.ImageId();
        const uint64_t entry40 = TextNumber(img.FlashEntryAddress40());
        const uint64_t entry32 = TextNumber(img.FlashEntryAddress()) & 0xFFFFFFFF;
        const bool first = std::next(it) == images.rend();
        // An OBM image inside the first flash block of a NAND device is left out unless it is the
        // front image of the list. The legacy layout compares the 32-bit address and wants the
        // exact family name.
        if (img.ImageEnable() && Contains(id, "OBM") &&
            (bLegacy ? strFamily == "NAND" : Contains(strFamily, "NAND")) &&
            (bLegacy ? entry32 : entry40) < uiFlashBlockSize && !first)
            continue;
        m_szImageType = img.ImageFileType();
        m_nImageId = IdOfText(img.ImageIdTag().empty() ? id : img.ImageIdTag());
        const uint32_t eraseSize = img.EraseSizeText().empty() ? img.ImageSize() : img.ImageEraseSize();
        const std::string path = img.ImageFilePath();
        m_ImageNames.push_back(path);

        uint32_t address = static_cast<uint32_t>(entry32);
        // The unit layout keeps the 32-bit text of most images in 512-byte units too.
        uint32_t addressUnit = v2 ? 512 : 1;
        uint32_t partner = FBF_NO_VALUE;
        uint64_t partnerBytes = CFlasherBinary::kNoByteAddress;
        const std::string& family = bLegacy ? m_szFamilyLegacy : m_szFlashFamily;
        if (!bLegacy)
        {
            // Images in block units take their address from FlashEntryBlock, already counted in
            // 512-byte blocks, in place of the low 32 bits of the byte address. That reaches past
            // 4 GiB: block 0x800000 is byte 0x100000000.
            const bool blockUnits =
                v2 ? (img.PartitionNumber() == 3 || id == "TIMH" || id == "OBMI" || id == "WTMI" || id == "TZII")
                   : Contains(m_szFlashFamily, "eMMC");
            if (blockUnits)
            {
                address = Fit32(TextNumber(img.FlashEntryBlock()), "flash address", path);
                addressUnit = 512;
            }
            const std::string partnerText = img.PartnerFlashEntryAddress();
            if (!partnerText.empty())
            {
                if (Contains(m_szFlashFamily, "eMMC"))
                {
                    // The byte value is kept beside the divided one because the division drops a
                    // remainder: 0x200100 becomes 0x1000, and CheckAddressesOnUnit needs the
                    // original to report it.
                    partnerBytes = TextNumber(partnerText);
                    partner = Fit32(partnerBytes / 512, "partner address", path);
                }
                else
                    partner = static_cast<uint32_t>(TextNumber(partnerText));
            }
        }
        const bool familySkips = bLegacy ? (family == "NAND" || family == "SPI-NOR")
                                         : (Contains(family, "NAND") || family == "SPI-NOR");
        // Images starting in the first flash block are skipped on these families, except TIMH and,
        // in the unit layout, FOTV. The block size here is the one read from the BLF, not the
        // uiFlashBlockSize passed in.
        if (entry40 < m_nFlashBlockSize && familySkips && id != "TIMH" && (bLegacy || id != "FOTV"))
            continue;
        if (FILE* f = std::fopen(path.c_str(), "rb"))
            std::fclose(f);
        else
        {
            PrintLog("Unable to open file: %s\n", path.c_str());
            PrintFileCause(path, ReadError(path));
            return false;
        }
        const uint32_t commands = bLegacy ? FbfImageCommandsV10(m_szImageType, img.PartitionNumber())
                                          : FbfImageCommands(m_szImageType, m_nImageId);
        CFlasherBinary* p = new CFlasherBinary(
            path.c_str(), m_szImageType, bLegacy ? m_nFlashConvertType : FLASH_CONVERT_TYPE_V11, m_nPlatform,
            static_cast<uint32_t>(img.TimIncluded()), m_nImageId, address, m_nBlockSize, 0, commands, img.ImageSize(),
            m_nSpareAreaSize, m_nDataAreaSize, img.PartitionNumber(), eraseSize, m_nFlashBlockSize, partner);
        // An image that is a range of its file reads just that piece. The binary is not in outList
        // yet, so a throw has to delete it here.
        if (img.IsFileRange())
        {
            try
            {
                p->TakeFileRange(img.FileOffset(), img.ImageSize());
            }
            catch (...)
            {
                delete p;
                throw;
            }
        }
        if (!bLegacy)
            p->SetDeltaBase(static_cast<uint32_t>(img.DeltaBaseSize()), img.DeltaBaseCrc());
        p->SetAddressUnit(addressUnit);
        if (addressUnit != 1 || partnerBytes != CFlasherBinary::kNoByteAddress)
            p->SetGivenAddresses(id, addressUnit != 1 ? entry40 : CFlasherBinary::kNoByteAddress, partnerBytes);
        if (!bLegacy)
            p->SetRebuiltSize(img.RebuiltSize());
        outList.push_back(p);
    }
    return true;
}

void CFlashDevice::SetEraseAreas(const std::list<EraseOnlyArea*>& areas)
{
    m_EraseAreas.clear();
    for (const EraseOnlyArea* p : areas)
        if (p != nullptr)
            m_EraseAreas.push_back(*p);
}

// Takes over ownership. A binary in both the old and the new list survives; an old one missing
// from the new list is deleted, so pointers to it must not be used after the call.
void CFlashDevice::SetFlasherBinaries(const std::list<CFlasherBinary*>& binaries)
{
    for (CFlasherBinary* p : m_DataList)
        if (std::find(binaries.begin(), binaries.end(), p) == binaries.end())
            delete p;
    m_DataList.clear();
    for (CFlasherBinary* p : binaries)
    {
        p->SetHandedOver(true);
        m_DataList.push_back(p);
    }
}

void CFlashDevice::GetFlasherBinaries(std::list<CFlasherBinary*>& out) const
{
    out.insert(out.end(), m_DataList.begin(), m_DataList.end());
}

// Has to run before placing: block numbers follow the list order, and PutChecksum pairs the i-th
// binary with the i-th image record. Equal addresses keep their order, as list::sort is stable.
void CFlashDevice::SortFlasherBinaries()
{
    m_DataList.sort([](const CFlasherBinary* a, const CFlasherBinary* b) { return a->FlashAddress() < b->FlashAddress(); });
}

CFlashImage* CFlashDevice::MakeRecord(CFlasherBinary* pBinary)
{
    CFlashImage* p = new CFlashImage(IsLegacy() ? FLASH_IMAGE_FORMAT_V10 : 0, pBinary);
    m_Records.push_back(p);
    return p;
}

// The range travels as the erase size of a binary without data, while the record's length is 0, so
// it adds nothing to the byte sums.
void CFlashDevice::AddEraseOnlyImage(uint64_t uiStart, uint64_t uiLength, uint32_t uiPartition)
{
    const uint32_t start = Fit32(uiStart, "flash address", FLASH_ERASE_ONLY_NAME);
    const uint32_t length = Fit32(uiLength, "erase size", FLASH_ERASE_ONLY_NAME);
    CFlasherBinary* p = new CFlasherBinary(
        FLASH_ERASE_ONLY_NAME, FLASHER_TYPE_ERASE_ONLY, IsLegacy() ? m_nFlashConvertType : FLASH_CONVERT_TYPE_V11,
        m_nPlatform, 0, 0, start, m_nBlockSize, 0, FBF_COMMANDS_ERASE_ONLY, 0, m_nSpareAreaSize, m_nDataAreaSize,
        uiPartition, length, m_nFlashBlockSize, FBF_NO_VALUE);
    m_EraseOnlyBinaries.push_back(p);
    CFlashImage* r = MakeRecord(p);
    r->SetLength(0);
    r->SetFirstSector(0);
}

// Appends the erase-only records first and the image records after them, an order that PutChecksum
// and WriteImageDataToFile count on. It does not clear m_Records, so a second call would add the
// records again.
bool CFlashDevice::PlaceImages(uint32_t* pBlockCounter)
{
    const std::string version = Profile("BLF_Version", "Blf_Version_Number", "NOT AVAILABLE");
    const bool divide = Contains(version, "V2.1.0") || Contains(version, "V2.2.0") || Contains(m_szFlashFamily, "eMMC");
    for (const EraseOnlyArea& a : m_EraseAreas)
        if (a.nEnable != 0)
        {
            const uint64_t bytes = TextNumber(a.strStartAddress);
            // For unit-addressed flash the start is stored in 512-byte units, 0x100000 as 0x800,
            // and the bytes are kept for the later unit check. The size stays in bytes.
            AddEraseOnlyImage(divide ? bytes / 512 : bytes, TextNumber(a.strSize), static_cast<uint32_t>(a.nPartition));
            if (divide)
            {
                m_EraseOnlyBinaries.back()->SetAddressUnit(512);
                m_EraseOnlyBinaries.back()->SetGivenAddresses(FLASH_ERASE_ONLY_NAME, bytes);
            }
        }
    for (CFlasherBinary* b : m_DataList)
    {
        // AssignBlocks returns the last block of the image: from counter 5 a three-block image
        // ends at 7 and the counter moves to 8. An empty image leaves the counter where it was.
        const uint64_t last = b->AssignBlocks(*pBlockCounter);
        *pBlockCounter = b->Size() == 0 ? *pBlockCounter : Fit32(last + 1, "last FBF block", b->FileName());
        CFlashImage* r = MakeRecord(b);
        r->SetFirstSector(b->FirstBlock());
        r->SetLength(b->GetLength());
        // The data write takes the checksum from the bytes it writes (one pass over each image), or
        // TakePendingChecksums before a road that needs the records first.
        r->SetChecksum(0);
        b->SetChecksumPending(FbfCommandsCarryLength(r->GetCommands()) && !b->IsYaffs());
    }
    m_dev.nOfImages = NumberOfImages();
    return true;
}

// Unlike PlaceImages it takes the checksums right away, so nothing is left pending here, and it
// requires the image to lie in the flash sections.
bool CFlashDevice::PlaceImagesLegacy(uint32_t* pBlockCounter)
{
    for (const EraseOnlyArea& a : m_EraseAreas)
        if (a.nEnable != 0)
            AddEraseOnlyImage(static_cast<uint32_t>(TextNumber(a.strStartAddress)),
                              static_cast<uint32_t>(TextNumber(a.strSize)), static_cast<uint32_t>(a.nPartition));
    for (CFlasherBinary* b : m_DataList)
    {
        const uint64_t last = b->AssignBlocks(*pBlockCounter);
        *pBlockCounter = b->Size() == 0 ? *pBlockCounter : Fit32(last + 1, "last FBF block", b->FileName());
        const uint64_t len = b->GetLength();
        const uint64_t address = b->FlashAddress();
        auto end = [](const FlashSection& s) { return uint64_t(s.Start_Address) + uint64_t(s.Number_of_Blocks) * s.Block_Size; };
        // When no single section holds the whole image, s stays 0 and the sections that follow
        // without a gap are joined: with 0 to 0x100000 and 0x100000 to 0x300000, an image of
        // 0x100000 bytes at 0x80000 crosses the border and still fits.
        size_t s = 0;
        for (size_t i = 0; i < m_Sections.size(); ++i)
            if (m_Sections[i].Start_Address <= address && address + len <= end(m_Sections[i]))
            {
                s = i;
                break;
            }
        if (m_Sections.empty())
            throw CZUVQEXexception("No space for image: " + b->FileName() + " in flash address space\n");
        uint64_t rangeEnd = end(m_Sections[s]);
        for (size_t i = s + 1; i < m_Sections.size() && m_Sections[i].Start_Address == rangeEnd; ++i)
            rangeEnd = end(m_Sections[i]);
        // The test uses the last byte of the image; an empty one is tested by its address, as
        // address + len - 1 would wrap at address 0.
        if (!(m_Sections[s].Start_Address <= address && (len == 0 ? address : address + len - 1) < rangeEnd))
            throw CZUVQEXexception("No space for image: " + b->FileName() + " in flash address space\n");
        b->SetSpareSizeIfUnset(m_nSpareAreaSize);
        CFlashImage* r = MakeRecord(b);
        r->SetFlashBlockSize(m_Sections[s].Block_Size);
        r->SetFirstSector(b->FirstBlock());
        r->SetLength(static_cast<uint32_t>(len));
        if (FbfCommandsCarryLength(r->GetCommands()) && !b->IsYaffs())
        {
            uint32_t checksum = 0;
            if (!b->CalcChecksum(&checksum, 0, static_cast<uint32_t>(len)))
                return false;
            r->SetChecksum(checksum);
        }
    }
    m_Qz72xdev.nOfImages = static_cast<uint8_t>(NumberOfImages());
    return true;
}

// A record counts when it has at least one command bit of the mask; a mask of 0 counts them all.
// The sum is 64-bit because the lengths together can exceed 4 GiB.
uint64_t CFlashDevice::SumLengths(uint32_t uiCommandMask) const
{
    uint64_t n = 0;
    for (const CFlashImage* r : m_Records)
        if (uiCommandMask == 0 || (r->GetCommands() & uiCommandMask) != 0)
            n += r->GetLength();
    return n;
}

// Mask 0x7 takes in records with one or more of the three lowest command bits, and a record with
// several is still counted once.
uint64_t CFlashDevice::BytesToProgram() const { return SumLengths(0x7); }
uint64_t CFlashDevice::BytesToVerify() const { return SumLengths(FBF_COMMAND_PROGRAM); }
uint64_t CFlashDevice::BytesToErase() const { return SumLengths(FBF_COMMAND_ERASE); }
uint64_t CFlashDevice::TotalImageBytes() const { return SumLengths(0); }

size_t CFlashDevice::HeaderBytes() const
{
    return IsLegacy() ? DEVICE_HEADER_V10_SIZE + IMAGE_STRUCT_V10_SIZE * m_Records.size()
                      : DEVICE_HEADER_FIXED_SIZE + IMAGE_STRUCT_SIZE * m_Records.size();
}

// The returned size is where the records begin behind the header; pOut must have room for it, and
// HeaderBytes gives the size of both together.
uint32_t CFlashDevice::WriteDeviceHeader(uint8_t* pOut)
{
    if (IsLegacy())
    {
        PrintLog("\nWriting Device Header:\nm_Qz72xdev.nOfImages = %d\nm_Qz72xdev.DeviceFlags = %d\n",
                 m_Qz72xdev.nOfImages, static_cast<int>(m_Qz72xdev.DeviceFlags));
        PackDeviceHeaderV10(m_Qz72xdev, pOut);
        return DEVICE_HEADER_V10_SIZE;
    }
    PrintLog("\nWriting Device Header:\nm_dev.nOfImages = %d\nm_dev.DeviceFlags = %d\n",
             static_cast<int>(m_dev.nOfImages), static_cast<int>(m_dev.DeviceFlags));
    PackDeviceHeader(m_dev, pOut);
    return DEVICE_HEADER_FIXED_SIZE;
}

void CFlashDevice::WriteImageRecords(uint8_t* pOut)
{
    std::vector<uint8_t> out;
    for (const CFlashImage* r : m_Records)
    {
        PrintLog("\nImage file name:%s", r->FileName().c_str());
        r->WriteRecord(out);
    }
    // With no records the vector may hand out a null pointer, which memcpy must not get even for 0
    // bytes.
    if (!out.empty())
        std::memcpy(pOut, out.data(), out.size());
}

// Writes the images into a container entry, sharing a slot between FBFs that carry the same run of
// images. The first writer of a slot owns the run; a later one with equal paths and sizes reuses
// those bytes, and one with another run writes its images without the slot. Checksums are patched
// into pHeaderBlock in memory, so a header stored before this call would lack them.
void CFlashDevice::WriteImageData(uint32_t* pBlockCounter, std::vector<uint8_t>& work, uint8_t* pHeaderBlock,
                                  size_t uiHeaderOffset, CBinFile& container, const std::string& strEntry, int nSlot,
                                  uint32_t uiYaffsPadChunk)
{
    // The container takes the bytes in the kernel (and may share them): summed from the files first.
    if (!TakePendingChecksums(pHeaderBlock, uiHeaderOffset))
        throw CZUVQEXexception("Taking the checksums of the images of " + strEntry + " failed");
    const std::vector<CFlasherBinary*> data(m_DataList.begin(), m_DataList.end());
    const size_t n = data.size();
    std::vector<bool> shared(n, false);
    for (size_t i = 0; i < n; ++i)
    {
        shared[i] = !IsWrittenPlain(i, n, data[i]->ImageId()) && !data[i]->IsYaffs();
    }
    // The run that the slot's bytes would stand for: first shared to last shared, plain ones between.
    size_t firstShared = n, lastShared = 0;
    for (size_t i = 0; i < n; ++i)
        if (shared[i])
        {
            firstShared = std::min(firstShared, i);
            lastShared = i;
        }
    bool useSlot = firstShared < n && nSlot >= 0 && nSlot < BINFILE_SHARED_SLOTS;
    bool owner = false;
    if (useSlot)
    {
        ImageRun run;
        for (size_t i = firstShared; i <= lastShared; ++i)
        {
            if (data[i]->IsYaffs())
                useSlot = false;
            run.emplace_back(data[i]->FileName(), data[i]->Size());
        }
        auto& runs = SharedRuns();
        const auto key = std::make_pair(static_cast<const CBinFile*>(&container), nSlot);
        auto it = runs.find(key);
        // A run left from an earlier use counts for nothing once its slot is free, so the entry is
        // replaced and this device becomes the owner.
        if (useSlot && (it == runs.end() || !container.IsSlotTaken(nSlot)))
        {
            runs[key] = run;
            owner = true;
        }
        else if (useSlot && it->second != run)
            useSlot = false;
    }

    for (size_t i = 0; i < n; ++i)
    {
        CFlasherBinary* b = data[i];
        const bool inRun = useSlot && i >= firstShared && i <= lastShared;
        bool ok;
        // Three roads: a shared image goes through the slot; a plain one inside the span moves
        // just the block counter when another FBF owns the bytes; the rest, with the owner's plain
        // images in the span, are written normally. The counter has to move by the full block
        // count, or the images after it would no longer match the first sectors in their records.
        if (inRun && shared[i])
            ok = b->WriteDataShared(pBlockCounter, work, container, strEntry, nSlot, uiYaffsPadChunk);
        else if (inRun && !owner)
        {
            // The owner's shared bytes hold this image too.
            *pBlockCounter += static_cast<uint32_t>(FbfBlockCount(b->Size(), m_nBlockSize));
            ok = true;
        }
        else
            ok = b->WriteData(pBlockCounter, work, container, strEntry, uiYaffsPadChunk);
        if (!ok)
            throw CZUVQEXexception("Writing image " + b->FileName() + " into " + strEntry + " failed");
        KeepYaffsChecksum(i, *b, pHeaderBlock, uiHeaderOffset);
    }
}

// The sink form takes pending checksums while the bytes pass by, with no separate summing pass.
// The header block gets them image by image and is complete after the last one, so it must go out
// after the data.
void CFlashDevice::WriteImageData(uint32_t* pBlockCounter, std::vector<uint8_t>& work, uint8_t* pHeaderBlock,
                                  size_t uiHeaderOffset, CFbfDataSink& sink, const std::string& strTarget,
                                  uint32_t uiYaffsPadChunk)
{
    size_t i = 0;
    for (CFlasherBinary* b : m_DataList)
    {
        const bool pending = b->ChecksumPending();
        if (!b->WriteDataTo(pBlockCounter, work, sink, sink, uiYaffsPadChunk))
            throw CZUVQEXexception("Writing image " + b->FileName() + " into " + strTarget + " failed");
        if (pending)
        {
            PutChecksum(i, b->DataChecksum(), pHeaderBlock, uiHeaderOffset);
            b->SetChecksumPending(false);
        }
        KeepYaffsChecksum(i++, *b, pHeaderBlock, uiHeaderOffset);
    }
}

// Sums the images still marked pending through CalcChecksum and clears the mark, so a second call
// does nothing. A null pHeaderBlock updates the records alone.
bool CFlashDevice::TakePendingChecksums(uint8_t* pHeaderBlock, size_t uiHeaderOffset)
{
    size_t i = 0;
    for (CFlasherBinary* b : m_DataList)
    {
        if (b->ChecksumPending())
        {
            uint32_t checksum = 0;
            if (!b->CalcChecksum(&checksum, 0, b->GetLength()))
                return false;
            PutChecksum(i, checksum, pHeaderBlock, uiHeaderOffset);
            b->SetChecksumPending(false);
        }
        ++i;
    }
    return true;
}

void CFlashDevice::PutChecksum(size_t i, uint32_t uiChecksum, uint8_t* pHeaderBlock, size_t uiHeaderOffset)
{
    // Erase-only records sit in front: with 7 records and 5 binaries, binary 0 has record 2.
    const size_t index = m_Records.size() - m_DataList.size() + i;
    auto rit = std::next(m_Records.begin(), static_cast<long>(index));
    (*rit)->SetChecksum(uiChecksum);
    if (pHeaderBlock == nullptr)
        return;
    // The checksum field lies 24 bytes into a legacy record and 48 bytes into the other, counted
    // from the record's start.
    const size_t o = IsLegacy() ? uiHeaderOffset + DEVICE_HEADER_V10_SIZE + IMAGE_STRUCT_V10_SIZE * index + 24
                                : uiHeaderOffset + DEVICE_HEADER_FIXED_SIZE + IMAGE_STRUCT_SIZE * index + 48;
    // Lowest byte first, whatever the host's byte order: 0x11223344 is stored as 44 33 22 11.
    for (int k = 0; k < 4; ++k)
        pHeaderBlock[o + k] = static_cast<uint8_t>(uiChecksum >> (8 * k));
}

void CFlashDevice::KeepYaffsChecksum(size_t i, const CFlasherBinary& b, uint8_t* pHeaderBlock, size_t uiHeaderOffset)
{
    if (b.Type() != FLASHER_TYPE_YAFFS || pHeaderBlock == nullptr)
        return;
    PutChecksum(i, b.Checksum(), pHeaderBlock, uiHeaderOffset);
}

// Plain images are a leading TIM4 and a TIMH in one of the last two places, each in a list of two
// or more. In a list of three, a TIMH at index 1 or 2 is plain and one at index 0 is not.
bool CFlashDevice::IsWrittenPlain(size_t uiIndex, size_t uiCount, uint32_t uiImageId)
{
    const uint32_t TIM4 = 0x54494D34, TIMH = 0x54494D48;
    return (uiIndex == 0 && uiCount > 1 && uiImageId == TIM4) ||
           (uiIndex + 1 == uiCount && uiIndex >= 1 && uiImageId == TIMH) ||
           (uiCount >= 2 && uiIndex + 2 == uiCount && uiImageId == TIMH);
}

// Compares the records pair by pair and throws at the first clash. Ranges exclude their end, so an
// image ending at 0x1000 and one starting there do not clash. Different partitions are separate
// address spaces, and erase-only records and those whose commands carry no length are passed over.
void CFlashDevice::CheckImageOverlap() const
{
    const std::vector<const CFlashImage*> r(m_Records.begin(), m_Records.end());
    for (size_t i = 0; i < r.size(); ++i)
        for (size_t j = i + 1; j < r.size(); ++j)
        {
            const CFlashImage* a = r[i];
            const CFlashImage* b = r[j];
            if (a->Type() == FLASHER_TYPE_ERASE_ONLY || b->Type() == FLASHER_TYPE_ERASE_ONLY ||
                !FbfCommandsCarryLength(a->GetCommands()) || !FbfCommandsCarryLength(b->GetCommands()))
                continue;
            if (const_cast<CFlashImage*>(a)->GetPartition() != const_cast<CFlashImage*>(b)->GetPartition())
                continue;
            const uint64_t as = a->GetFlashAddress(), ae = as + a->GetLength();
            const uint64_t bs = b->GetFlashAddress(), be = bs + b->GetLength();
            if ((as >= bs && as < be) || (bs < ae && ae < be) || (bs >= as && bs < ae))
            {
                char sz[512];
                std::snprintf(sz, sizeof sz,
                              "FBF image#%d (flash offset=0x%" PRIx64 ") and image#%d (flash offset=0x%" PRIx64
                              ") overlap in flash address space",
                              static_cast<int>(i), as, static_cast<int>(j), bs);
                throw CZUVQEXexception(sz);
            }
        }
}

// Returns the message for the first clash or an empty string. After sorting by partition and
// start, one pass is enough, comparing each range with the one reaching furthest: 0x0 to 0x200 and
// 0x200 to 0x300 merely touch, while a third at 0x280 starts before 0x300 and is reported.
std::string OverlapOfRanges(std::vector<FlashRange> ranges)
{
    std::stable_sort(ranges.begin(), ranges.end(), [](const FlashRange& a, const FlashRange& b) {
        return a.partition != b.partition ? a.partition < b.partition : a.start < b.start;
    });
    // a is the range of the partition that reaches furthest so far.
    for (size_t i = 1, reach = 0; i < ranges.size(); ++i)
    {
        const FlashRange &a = ranges[reach], &b = ranges[i];
        if (a.partition != b.partition || a.end <= b.start)
        {
            if (a.partition != b.partition || b.end > a.end)
                reach = i;
            continue;
        }
        char sz[2400];
        std::snprintf(sz, sizeof sz,
                      "FBF images %s (flash bytes 0x%" PRIx64 " to 0x%" PRIx64 ") and %s (from 0x%" PRIx64
                      ") overlap in partition %u of the flash: no FBF is written with them.",
                      a.name.c_str(), a.start, a.end, b.name.c_str(), b.start, a.partition);
        return sz;
    }
    return std::string();
}

std::string AddressOffUnitLine(const std::string& strImage, const char* pszWhat, uint64_t ullBytes, uint32_t uiUnit)
{
    char sz[1024];
    std::snprintf(sz, sizeof sz,
                  "Error: image %s's %s 0x%" PRIX64 " is not a multiple of 0x%X bytes, the unit in which this flash "
                  "is addressed: no FBF is written with it.",
                  strImage.c_str(), pszWhat, ullBytes, uiUnit);
    return sz;
}

// Compares byte ranges, where CheckImageOverlap takes addresses as the records hold them. Records
// without the program command are passed over.
void CFlashDevice::CheckProgramRecordsApart() const
{
    std::vector<FlashRange> ranges;
    for (const CFlashImage* r : m_Records)
    {
        const CFlasherBinary* b = r->Binary();
        // A patch of the differential package stands for the image it rebuilds; one whose size the packer
        // did not tell is left out.
        const bool patch = b != nullptr && b->DeltaBaseSize() != FBF_NO_VALUE;
        if (b == nullptr || (r->GetCommands() & FBF_COMMAND_PROGRAM) == 0 ||
            (patch && b->RebuiltSize() == FBF_NO_VALUE))
            continue;
        // Sparse data expands on the device and a fragment piece is applied over its old fragment: such a
        // record stands for the range the BLF or the fragment size gives it, not for the bytes it carries.
        uint64_t length = r->GetLength();
        if (patch)
            length = b->RebuiltSize();
        else if (b->Type().find("SPARSE") != std::string::npos)
            length = b->EraseSize();
        else if (b->PartnerAddress() != FBF_NO_VALUE)
            length = b->GivenEraseSize();
        // Widened before the multiplication, as a 32-bit product would wrap: 0x800000 units of 512
        // bytes are 0x100000000.
        const uint64_t start = uint64_t(r->GetFlashAddress()) * b->AddressUnit();
        if (length != 0)
            ranges.push_back({b->Partition(), start, start + length, b->FileName()});
    }
    const std::string strOverlap = OverlapOfRanges(std::move(ranges));
    if (!strOverlap.empty())
        throw CZUVQEXexception(strOverlap);
}

// Tests the byte addresses given with the images, because an address already divided into units
// shows no remainder. In 512-byte units 0x200100 leaves 0x100 and throws, while 0x200000 passes.
void CFlashDevice::CheckAddressesOnUnit() const
{
    // The lowest such address is named: the image's own start, not one of its later pieces.
    const CFlasherBinary* worst = nullptr;
    const char* what = nullptr;
    uint64_t worstBytes = 0;
    for (const CFlashImage* r : m_Records)
    {
        const CFlasherBinary* b = r->Binary();
        if (b == nullptr || b->AddressUnit() <= 1)
            continue;
        const uint64_t given[2] = {b->GivenAddress(), b->GivenPartnerAddress()};
        for (int k = 0; k < 2; ++k)
            if (given[k] != CFlasherBinary::kNoByteAddress && given[k] % b->AddressUnit() != 0 &&
                (worst == nullptr || given[k] < worstBytes))
            {
                worst = b;
                worstBytes = given[k];
                what = k == 0 ? "flash address" : "partner flash address";
            }
    }
    if (worst != nullptr)
        throw CZUVQEXexception(AddressOffUnitLine(worst->GivenName(), what, worstBytes, worst->AddressUnit()));
}

void CFlashDevice::CheckFlashProtection() const
{
    for (const CFlashImage* r : m_Records)
    {
        if (!FbfCommandsCarryLength(r->GetCommands()))
            continue;
        const ProtectedRegion* p = FindProtectedRegion(r->GetFlashAddress(), r->GetLength());
        if (p != nullptr && p->uiProtected != 0)
        {
            const std::string name = r->Binary() != nullptr && r->Binary()->HasFileName() ? r->FileName() : "N/A";
            char sz[200];
            std::snprintf(sz, sizeof sz,
                          "Image: %s at flash offset: 0x%08x is breaching Flash Protection Table,See "
                          "Flash_Protection_Table.ini for more details on current protected flash blocks)\n",
                          name.c_str(), r->GetFlashAddress());
            throw CZUVQEXexception(sz);
        }
    }
}

// The end of a section is excluded and computed in 64 bits, so a section reaching 0x100000000 does
// not wrap to 0.
bool CFlashDevice::IsAddressInSections(uint32_t uiAddress) const
{
    for (const FlashSection& s : m_Sections)
        if (s.Start_Address <= uiAddress &&
            uiAddress < uint64_t(s.Start_Address) + uint64_t(s.Number_of_Blocks) * s.Block_Size)
            return true;
    return false;
}

// A region matches when its uiAddress lies from uiStart up to, but not including, uiStart +
// uiSize; the first match in table order is returned, or null. The pointer refers into
// m_ProtectedRegions.
const ProtectedRegion* CFlashDevice::FindProtectedRegion(uint32_t uiStart, uint32_t uiSize) const
{
    for (const ProtectedRegion& r : m_ProtectedRegions)
        if (r.uiAddress >= uiStart && r.uiAddress < uint64_t(uiStart) + uiSize)
            return &r;
    return nullptr;
}

void CFlashDevice::AddProtectedRegion(const ProtectedRegion& region)
{
    if (m_ProtectedRegions.size() < FLASH_MAX_PROTECTED_REGIONS)
        m_ProtectedRegions.push_back(region);
}

// Pending checksums are taken first because the records are packed right after and would otherwise
// go out with 0. There is no header block to patch yet, hence the null: the values reach the file
// through the records.
bool CFlashDevice::WriteDeviceHeaderToFile(FILE* pFile)
{
    if (!TakePendingChecksums(nullptr, 0))
        return false;
    std::vector<uint8_t> b(HeaderBytes());
    const uint32_t n = WriteDeviceHeader(b.data());
    WriteImageRecords(b.data() + n);
    return std::fwrite(b.data(), 1, b.size(), pFile) == b.size();
}

bool CFlashDevice::WriteImageDataToFile(FILE* pFile, uint32_t* pBlockCounter)
{
    // Starts behind the erase-only records, which carry no data. The same block counter is handed
    // from record to record.
    auto it = std::next(m_Records.begin(), static_cast<long>(m_Records.size() - m_DataList.size()));
    for (; it != m_Records.end(); ++it)
    {
        uint32_t sum = 0;
        if (!(*it)->WriteDataToFile(pFile, pBlockCounter, m_nBlockSize, &sum))
            return false;
    }
    return true;
}
