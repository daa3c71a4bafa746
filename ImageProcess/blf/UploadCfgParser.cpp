// Upload configuration: which flash or DDR areas to read back, split into parts the
// download engine can carry.
#include "UploadCfgParser.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "InstanceParams.h"
#include "NumberText.h"
#include "PackageLineReader.h"
#include "ProgramOutput.h"

namespace
{

// Turns an upload configuration into a list of upload records, cutting each area into parts that
// fit the allowed transfer size. ParseUploadCfgFile first settles what applies to all areas: how
// many to read, the offset unit, the flash type, the part size and the reset options. It then
// reads the areas by number, fills a model record for each and copies that model into one record
// per part. The name helpers translate area and flash texts into the codes stored there. Only when
// all areas are split is the part count written to the records.
const char* const kPropertySection = "Upload_Property";
const char* const kAreasSection = "Upload_Areas_List";

// A key counts towards the highest area number only if its text after the number is one of these.
// The parser spells the same names again when it reads the values, so a change has to be made in
// both places.
const char* const kAreaKeyNames[] = {
    "Area_Type",
    "Area_SubType",
    "Area_Offset",
    "Area_DataSize",
    "Area_Partition",
    "Area_UploadData_SaveFile",
    "Area_UploadWithSpareArea",
};

struct SubTypeRow
{
    const char* szName;
    uint32_t nCode;
    bool bPrefixOnly;  // must start the text; otherwise contained anywhere
};

// Tested in this order on the upper-cased text; codes index FlashTypeNameTable.
const SubTypeRow kSubTypeTable[] = {
    {"DEFAULT_FLASH_PROBE", 0, false},
    {"HSI1", 1, false},
    {"X16_ONENAND", 2, false},
    {"XIP_FLASH_X16", 3, false},
    {"X16_NAND_HAMMING", 4, false},
    {"X16_XIP_SIBLEY", 5, false},
    {"NAND_X8_HAMMING", 6, false},
    {"SDMMC_FLASH_OPT0", 7, false},
    {"SDMMC_FLASH_OPT1", 8, false},
    {"SDMMC_FLASH_OPT2", 9, false},
    {"SPI_FLASH", 10, false},  // unless the text names QSPI_FLASH or BOOTSPI_FLASH
    {"SDMMC_FLASH_OPT3", 11, false},
    {"SDMMC_FLASH_OPT4", 12, false},
    {"X16_NAND_BCH", 13, false},
    {"X8_NAND_BCH", 14, false},
    {"CS1_XIP_FLASH", 15, true},
    {"NAND_FLASH_X16_BCH_OPT1", 16, true},
    {"NAND_FLASH_X8_BCH_OPT1", 17, true},
    {"NAND_FLASH_X16_NO_ECC", 18, true},
    {"NAND_FLASH_X8_NO_ECC", 19, true},
    {"SDIO_BUS", 20, true},
    {"BOOTSPI_FLASH", 21, true},
    {"SPI_NAND_FLASH", 26, true},
    {"QSPI_FLASH", 27, true},
    {"QSPI_NAND_FLASH", 28, true},
};

// Still fits the 8-bit SubType field of the record.
constexpr uint32_t kNoSubType = 255;
// Bytes taken off Max_Upload_Size before the part size is worked out; the platform type selects
// which reserve applies.
constexpr uint32_t kSmallReserve = 0x300000;
constexpr uint32_t kLargeReserve = 0x1E00000;
// Records the whole list may hold: a data size read from the file must not make an unbounded number.
constexpr uint64_t kMaxUploadRecords = 1u << 20;

// Area 3 with "Area_Type" gives "3_Area_Type".
std::string AreaKey(uint32_t n, const char* szName) { return std::to_string(n) + "_" + szName; }

// Index n of a "n_Area_..." key name, or 0 when the name is no area key.
uint32_t AreaIndexOfKey(const std::string& strName)
{
    size_t i = 0;
    uint64_t n = 0;
    while (i < strName.size() && isdigit(static_cast<unsigned char>(strName[i])))
    {
        n = n * 10 + static_cast<uint64_t>(strName[i] - '0');
        // Checked after each digit, so the 64-bit sum can't overflow however long the digit run
        // is.
        if (n > 0xFFFFFFFFull)
            return 0;
        ++i;
    }
    // There must be at least one digit followed by an underscore. "12_Area_Type" gives 12, while
    // "0_Area_Type" gives 0 and so counts as no area key.
    if (i == 0 || i >= strName.size() || strName[i] != '_')
        return 0;
    const std::string strRest = strName.substr(i + 1);
    for (const char* szKey : kAreaKeyNames)
        if (strRest == szKey)
            return static_cast<uint32_t>(n);
    return 0;
}

}  // namespace

CUploadCfgParser::CUploadCfgParser() = default;

CUploadCfgParser::~CUploadCfgParser() = default;

uint32_t CUploadCfgParser::AreaTypeFromName(const std::string& strName)
{
    // Tested first, so a name containing both words counts as Flash.
    if (LineContains(strName, "Flash"))
        return 0;
    if (LineContains(strName, "DDR"))
        return 1;
    return 2;
}

uint32_t CUploadCfgParser::FlashSubTypeFromName(std::string& strName)
{
    // The table names are upper case, so this makes the match independent of case. The caller's
    // string stays changed.
    for (char& c : strName)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    for (const SubTypeRow& row : kSubTypeTable)
    {
        if (row.bPrefixOnly)
        {
            // A text shorter than the row name compares unequal, so it needs no length check.
            if (strName.compare(0, strlen(row.szName), row.szName) == 0)
                return row.nCode;
            continue;
        }
        if (!LineContains(strName, row.szName))
            continue;
        // Both names contain "SPI_FLASH" and would stop here. Skipping lets them reach their own
        // rows further down, which match only at the start: "QSPI_FLASH" gives 27, but
        // "MY_QSPI_FLASH" falls through to 255.
        if (row.nCode == 10 && (LineContains(strName, "QSPI_FLASH") || LineContains(strName, "BOOTSPI_FLASH")))
            continue;
        return row.nCode;
    }
    return kNoSubType;
}

bool CUploadCfgParser::ParseUploadCfgFile(const std::string& strPath, InstanceParams* pParams)
{
    PrintLog("\nParsing UploadCfg file: %s\n\n", strPath.c_str());
    if (!pParams || !pParams->UploadAreaList)
    {
        PrintError("No parameter record for the upload areas\n");
        return false;
    }
    if (strPath.size() >= BLF_TEXT_BUFFER_SIZE)
    {
        PrintError("Path of UploadCfg file is longer than 1023 characters\n");
        return false;
    }
    m_sUploadCfgPath = strPath;
    const std::string& strFile = m_sUploadCfgPath;

    // The signed type lets the next test refuse negative counts together with zero.
    const int32_t nAreaCount = static_cast<int32_t>(GetProfileInt(kPropertySection, "Upload_Area_Nums", 0, strFile));
    if (nAreaCount < 1)
    {
        PrintError("there is no upload area in UploadCfg file, please check\n");
        return false;
    }
    // A count beyond the areas described would only add empty records.
    uint32_t nHighestArea = 0;
    // Takes the highest number, not the number of areas. If only areas 1 and 3 are described the
    // result is 3, and area 2 is then read with the default values.
    for (const std::string& strName : GetProfileKeyNames(kAreasSection, strFile))
        nHighestArea = std::max(nHighestArea, AreaIndexOfKey(strName));
    if (nHighestArea == 0)
    {
        PrintError("there is no upload area in UploadCfg file, please check\n");
        return false;
    }
    uint32_t nAreas = static_cast<uint32_t>(nAreaCount);
    if (nAreas > nHighestArea)
    {
        PrintError("Upload_Area_Nums %u is larger than the %u areas described, reading %u\n", nAreas, nHighestArea,
                   nHighestArea);
        nAreas = nHighestArea;
    }

    std::string strMaxSize;
    GetProfileString(kPropertySection, "Max_Upload_Size", "NOT AVAILABLE", strMaxSize, strFile);
    const uint32_t nMaxSize = StringToNumber(strMaxSize);
    std::string strVersion;
    GetProfileString(kPropertySection, "Blf_Version", "NOT AVAILABLE", strVersion, strFile);
    // True when record offsets count 512-byte blocks instead of bytes. Data sizes stay in bytes
    // either way.
    bool bBlockUnits = false;
    if (LineContains(strVersion, "V2.0.0") || LineContains(strVersion, "V3.0.0"))
    {
        bBlockUnits = false;
    }
    else if (LineContains(strVersion, "V2.1.0") || LineContains(strVersion, "V2.2.0"))
    {
        bBlockUnits = true;
    }
    else
    {
        PrintError("BLF version error, please check\n");
        return false;
    }

    std::string strFamily;
    GetProfileString(kPropertySection, "Flash_Family", "NAND", strFamily, strFile);
    int32_t nFlashType = FLASH_TYPE_NAND;
    GetFlashType(strFamily, &nFlashType);
    // Stored before the remaining checks, so a refusal further down still leaves the new flash
    // type in the parameters.
    pParams->FlashFamilyType = nFlashType;
    // For eMMC, block units apply whatever the BLF version says.
    if (nFlashType == FLASH_TYPE_EMMC)
        bBlockUnits = true;

    // A missing key reads as 0, which means no reserve at all; types not listed below get the
    // large one.
    const uint32_t nPlatform = GetProfileInt(kPropertySection, "PlatForm_Type", 0, strFile);
    uint32_t nReserve = kLargeReserve;
    if (nPlatform == 3 || nPlatform == 6 || nPlatform == 12 || nPlatform == 15)
        nReserve = kSmallReserve;
    else if (nPlatform == 0)
        nReserve = 0;
    // The first test keeps the unsigned subtraction from wrapping. The second guarantees a part
    // size of at least 512, which the division by it further down relies on.
    if (nMaxSize < nReserve || ((nMaxSize - nReserve) & ~511u) == 0)
    {
        PrintError("Max_Upload_Size is too small\n");
        return false;
    }
    // Rounded down to whole 512-byte blocks, so that each part of an area advances by a whole
    // number of blocks. A maximum of 0x2000123 less the large reserve leaves 0x200123, which
    // becomes 0x200000.
    const uint32_t nPartSize = (nMaxSize - nReserve) & ~511u;

    const uint32_t nResetUe = GetProfileInt(kPropertySection, "ResetUE_AfterUpload", 0, strFile);
    const uint32_t nResetDelay = GetProfileInt(kPropertySection, "Reset_DelayTime", 0, strFile);
    const uint32_t nBypassBbt = GetProfileInt(kPropertySection, "Upload_Bypass_BBT", 0, strFile);
    // The delay is stored in 8 bits, so a larger value would be cut off silently.
    if (nResetDelay > 255)
    {
        PrintError("ResetDelayTime can't be larger than 255\n");
        return false;
    }

    PrintLog("Number of Area in UploadCfg file is %d\n", static_cast<int>(nAreas));

    std::list<UploadAreaInfo*>& areas = *pParams->UploadAreaList;
    // Remembers where this call's records begin, so that a refusal removes those and leaves
    // earlier ones alone.
    const size_t nEarlierRecords = areas.size();
    for (uint32_t n = 1; n <= nAreas; ++n)
    {
        std::string strType;
        std::string strSubType;
        std::string strOffset;
        std::string strDataSize;
        std::string strSaveFile;
        GetProfileString(kAreasSection, AreaKey(n, "Area_Type"), "NOT AVAILABLE", strType, strFile);
        GetProfileString(kAreasSection, AreaKey(n, "Area_SubType"), "NOT AVAILABLE", strSubType, strFile);
        GetProfileString(kAreasSection, AreaKey(n, "Area_Offset"), "NOT AVAILABLE", strOffset, strFile);
        GetProfileString(kAreasSection, AreaKey(n, "Area_DataSize"), "NOT AVAILABLE", strDataSize, strFile);
        const uint32_t nPartition = GetProfileInt(kAreasSection, AreaKey(n, "Area_Partition"), 0, strFile);
        GetProfileString(kAreasSection, AreaKey(n, "Area_UploadData_SaveFile"), "NOT AVAILABLE", strSaveFile, strFile);
        const uint32_t nSpare = GetProfileInt(kAreasSection, AreaKey(n, "Area_UploadWithSpareArea"), 0, strFile);

        // Holds what all parts of the area share; addPart copies it and fills in the rest.
        UploadAreaInfo model{};
        model.Type = static_cast<uint8_t>(AreaTypeFromName(strType));
        model.SubType = static_cast<uint8_t>(FlashSubTypeFromName(strSubType));
        model.Partition = static_cast<uint8_t>(nPartition);
        // Bit 0 asks for the spare area and takes only the lowest bit of the setting; bit 1 is set
        // by any non-zero Upload_Bypass_BBT.
        model.Flags = static_cast<uint8_t>((nSpare & 1u) | (nBypassBbt != 0 ? 2u : 0u));
        model.ResetUE = static_cast<uint8_t>(nResetUe);
        model.ResetTimeDelay = static_cast<uint8_t>(nResetDelay);
        const uint64_t nOffset = TextToNumber64(strOffset);
        const uint64_t nDataSize = TextToNumber64(strDataSize);

        // Rounds up without adding to the size first, which could wrap near the 64-bit limit.
        // 0x500000 bytes in parts of 0x200000 give 2 + 1 = 3. An area of size zero still gets one
        // part.
        const uint64_t nParts = nDataSize <= nPartSize ? 1 : (nDataSize - 1) / nPartSize + 1;
        // Compares with the room left on the list. The min keeps the subtraction from wrapping if
        // the list is already over the limit. This runs before any part of the area is allocated.
        if (nParts > kMaxUploadRecords - std::min<uint64_t>(areas.size(), kMaxUploadRecords))
        {
            printf("Upload area %u of 0x%llx bytes needs more than %llu parts of 0x%x bytes\n", n,
                   static_cast<unsigned long long>(nDataSize), static_cast<unsigned long long>(kMaxUploadRecords),
                   nPartSize);
            while (areas.size() > nEarlierRecords)
            {
                DeleteUploadAreaInfo(areas.back());
                areas.pop_back();
            }
            return false;
        }
        auto addPart = [&](uint64_t nByteOffset, uint64_t nBytes, bool bFirst)
        {
            UploadAreaInfo* pPart = new UploadAreaInfo(model);
            // Shifting before narrowing lets block units reach past 4 GiB: byte offset 0x180000000
            // becomes block 0xC00000.
            pPart->Offset = bBlockUnits ? static_cast<uint32_t>(nByteOffset >> 9) : static_cast<uint32_t>(nByteOffset);
            pPart->DataSize = static_cast<uint32_t>(nBytes);
            pPart->SaveFile = CopyParamText(strSaveFile.c_str());
            pPart->SecondText = CopyParamText("");
            pPart->FirstPiece = bFirst ? 1 : 0;
            areas.push_back(pPart);
        };
        if (nDataSize <= nPartSize)
        {
            addPart(nOffset, nDataSize, true);
        }
        else
        {
            uint64_t nPartOffset = nOffset;
            uint64_t nRest = nDataSize;
            bool bFirst = true;
            // Stops while 1 to nPartSize bytes remain, so the last part is never empty. 0x400000
            // bytes in parts of 0x200000 pass once through the loop and leave a full second part.
            while (nRest > nPartSize)
            {
                addPart(nPartOffset, nPartSize, bFirst);
                bFirst = false;
                nPartOffset += nPartSize;
                nRest -= nPartSize;
            }
            addPart(nPartOffset, nRest, false);
        }

        // Logged once per area, with the byte offset and size from before the split.
        PrintLog("Upload Area %u parameter:\n", n);
        PrintLog("Type: %d\n", model.Type);
        PrintLog("SubType: %d\n", model.SubType);
        PrintLog("Partition: %d\n", model.Partition);
        PrintLog("Offset: %llx\n", static_cast<unsigned long long>(nOffset));
        PrintLog("DataSize: %llx\n", static_cast<unsigned long long>(nDataSize));
        PrintLog("ResetUE: %d\n", model.ResetUE);
        PrintLog("ResetTimeDelay: %d\n", model.ResetTimeDelay);
        PrintLog("Upload File name is: %s\n", strSaveFile.c_str());
    }

    const uint8_t nPartCount = static_cast<uint8_t>(areas.size());
    // Runs over the whole list, records from earlier calls included, and has to wait until the
    // last area is split.
    for (UploadAreaInfo* pPart : areas)
        pPart->PartCount = nPartCount;
    return true;
}
