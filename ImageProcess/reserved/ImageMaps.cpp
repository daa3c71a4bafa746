/*
 * Converts a block of image maps between BLF text, the words of a reserved package and a binary
 * stream. One object stands for the block and owns a list of map records, whose fields are kept as
 * text and turned into numbers on output. Parsing and BLF writing of the records are done by the
 * block, since a record's lines carry a running prefix and sit between the block's tags. Image
 * types are names in the BLF and numbers in the record, with two functions translating between
 * them. The number of records held, not the NUM_MAPS text, is the count that goes out.
 */
#include "ImageMaps.h"

#include <cstdio>
#include <istream>
#include <ostream>

#include "PackageLineReader.h"
#include "ProgramOutput.h"
#include "ReservedPackageData.h"

const ImageMapTypeEntry ImageMapImageTypeTable[IMAGE_MAP_TYPE_COUNT] = {
    {0x0, "PRIMARYIMAGE"},
    {0x1, "RECOVERYIMAGE"},
    {0x2, "CPIMAGE"},
    {0x3, "PPSETINGIMAG"},
    {0x4, "PPSETINGIMAG_2"},
    {0xA, "CUSTMOZIEDIMAGE_TYPE1"},
    {0xB, "CUSTMOZIEDIMAGE_TYPE2"},
    {0xC, "CUSTMOZIEDIMAGE_TYPE3"},
    {0xD, "CUSTMOZIEDIMAGE_TYPE4"},
    {0xE, "CUSTMOZIEDIMAGE_TYPE5"},
    {0xF, "CUSTMOZIEDIMAGE_TYPE6"},
    {0x10, "CUSTMOZIEDIMAGE_TYPE7"},
    {0x11, "CUSTMOZIEDIMAGE_TYPE8"},
    {0x12, "CUSTMOZIEDIMAGE_TYPE9"},
    {0x13, "CUSTMOZIEDIMAGE_TYPE10"},
    {0x14, "CUSTMOZIEDIMAGE_TYPE11"},
    {0x15, "CUSTMOZIEDIMAGE_TYPE12"},
    {0x16, "CUSTMOZIEDIMAGE_TYPE13"},
    {0x17, "CUSTMOZIEDIMAGE_TYPE14"},
    {0x18, "CUSTMOZIEDIMAGE_TYPE15"},
    {0x19, "CUSTMOZIEDIMAGE_TYPE16"},
    {0x1A, "CUSTMOZIEDIMAGE_TYPE17"},
    {0x1B, "CUSTMOZIEDIMAGE_TYPE18"},
    {0x1C, "CUSTMOZIEDIMAGE_TYPE19"},
    {0x1D, "CUSTMOZIEDIMAGE_TYPE20"},
};

namespace
{
// Serves as the field name, as the BLF keyword and as the label of the packed count word.
const char* const NUM_MAPS = "NUM_MAPS";

// Table rows in the order a value is tested on reading: every name before the names it
// contains (PPSETINGIMAG_2 before PPSETINGIMAG, TYPE10-TYPE19 before TYPE1, TYPE20 before TYPE2).
const std::size_t READ_ORDER[IMAGE_MAP_TYPE_COUNT] = {0,  1,  2,  4,  3,  7,  8,  9,  10, 11, 12, 13, 14,
                                                      15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 5,  6};

// Record fields in the order a map line is tested for them.
const char* const FIELD_NAMES[CImageMapInfo::FIELD_COUNT] = {"Image_ID",         "Image_Type", "Flash_Address_Lo",
                                                             "Flash_Address_Hi", "Partition",  "Enable"};
// Sized by ENABLE, the last field, so it labels just the five fields before it; Enable has no word
// in the package.
const char* const PACKED_NAMES[CImageMapInfo::ENABLE] = {"Image_ID", "Type_ID", "Flash_Address_Lo",
                                                         "Flash_Address_Hi", "Partition"};

void WriteWord(std::ostream& out, std::uint32_t uiWord)
{
    // Least significant byte first, whatever the host's byte order: 0x12345678 goes out as 78 56
    // 34 12.
    const char bytes[4] = {static_cast<char>(uiWord), static_cast<char>(uiWord >> 8), static_cast<char>(uiWord >> 16),
                           static_cast<char>(uiWord >> 24)};
    out.write(bytes, sizeof bytes);
}
} // namespace

// Returns the type as number text: "CUSTMOZIEDIMAGE_TYPE12" gives "0x15". A value that contains
// none of the names comes back unchanged, so a type already given as a number passes through.
std::string ImageMapTypeFromBlf(const std::string& sValue)
{
    for (std::size_t index : READ_ORDER)
    {
        const ImageMapTypeEntry& entry = ImageMapImageTypeTable[index];
        if (LineContains(sValue, entry.pszName))
        {
            char buf[16];
            // The longest result, "0xFFFFFFFF", takes 11 bytes with its terminator, so the buffer
            // cannot overflow.
            std::snprintf(buf, sizeof buf, "0x%X", entry.uiNumber);
            return buf;
        }
    }
    return sValue;
}

std::string ImageMapTypeToBlf(std::uint32_t uiType)
{
    // The table has no rows for 5 to 9; the custom types start at 10.
    if (uiType >= 5 && uiType <= 9)
        return "UNKNOWN";
    // Type 10 is TYPE1, hence the offset of 9: 0x15 is 21 and gives TYPE12, the reverse of the
    // reading example.
    if (uiType >= 10)
        return "CUSTMOZIEDIMAGE_TYPE" + std::to_string(uiType - 9);
    for (const ImageMapTypeEntry& entry : ImageMapImageTypeTable)
        if (entry.uiNumber == uiType)
            return entry.pszName;
    return "UNKNOWN";
}

// ---------------------------------------------------------------------------------------------
// One map

CImageMapInfo::CImageMapInfo() : TErdFamilyPackage(FIELD_COUNT)
{
    // FIELD_NAMES must follow the order of the field enum, because the same index picks the name
    // here and the value below.
    for (std::uint32_t i = 0; i < FIELD_COUNT; ++i)
        SetFieldName(i, FIELD_NAMES[i]);
    std::vector<std::string>& values = GetValues();
    values[IMAGE_ID] = "0";
    values[IMAGE_TYPE] = "PRIMARY";
    values[FLASH_ADDRESS_LO] = "0xFFFFFFFF";
    values[FLASH_ADDRESS_HI] = "0xFFFFFFFF";
    values[PARTITION] = "0";
    values[ENABLE] = "1";
}

CImageMapInfo::CImageMapInfo(const CImageMapInfo& other) : TErdFamilyPackage(other)
{
}

CImageMapInfo::~CImageMapInfo()
{
}

CImageMapInfo& CImageMapInfo::operator=(const CImageMapInfo& other)
{
    if (&other != this)
        CErdBase::operator=(other);
    return *this;
}

// Reads nothing: CImageMaps::ParseBlf fills the fields while it walks through the block.
bool CImageMapInfo::ParseBlf(std::istream& /*in*/, std::string /*line*/)
{
    return true;
}

// Writes only the bare tags; the numbered form with the fields comes from CImageMaps::WriteBlf.
bool CImageMapInfo::WriteBlf(std::ostream& out, bool /*flag*/)
{
    WriteText(out, ClassBeginTag() + "\n" + ClassEndTag() + "\n");
    return true;
}

std::uint32_t CImageMapInfo::PackageSize()
{
    return 4 * GetFieldCount();
}

std::uint32_t CImageMapInfo::ToPackage(CReservedPackageData& package)
{
    const std::vector<std::string>& values = GetValues();
    // The enum order of the fields is the order of the packed words, so moving an enumerator
    // changes the package layout.
    for (std::uint32_t i = 0; i < ENABLE && i < values.size(); ++i)
        AddWord(package, values[i], PACKED_NAMES[i]);
    return PackageSize();
}

bool CImageMapInfo::WriteBinary(std::ostream& out)
{
    const std::vector<std::string>& values = GetValues();
    if (values.size() != GetFieldCount())
        return false;
    for (std::string value : values)
        WriteWord(out, StringToNumber(value));
    return out.good();
}

// ---------------------------------------------------------------------------------------------
// The package

CImageMaps::CImageMaps() : TErdFamilyPackage(1)
{
    SetFieldName(0, NUM_MAPS);
}

CImageMaps::CImageMaps(const CImageMaps& other) : TErdFamilyPackage(other)
{
    CopyMapsFrom(other);
}

CImageMaps::~CImageMaps()
{
    m_Maps.clear();
}

// Appends deep copies, so both blocks own separate records. m_Maps must be empty beforehand or the
// old records stay in front. The count text is set from the records, not taken from the other
// block's NUM_MAPS.
void CImageMaps::CopyMapsFrom(const CImageMaps& other)
{
    for (const auto& map : other.m_Maps)
        m_Maps.push_back(std::make_unique<CImageMapInfo>(*map));
    SetFieldName(0, NUM_MAPS);
    GetValues()[0] = FormatHex32(static_cast<std::uint32_t>(m_Maps.size()));
}

CImageMaps& CImageMaps::operator=(const CImageMaps& other)
{
    // Needed for correctness, not just speed: on self-assignment, Reset would delete the very maps
    // that are to be copied.
    if (&other == this)
        return *this;
    CErdBase::operator=(other);
    // Drops the records held so far, which CopyMapsFrom relies on.
    Reset();
    CopyMapsFrom(other);
    return *this;
}

void CImageMaps::Reset()
{
    CErdBase::Reset();
    SetFieldName(0, NUM_MAPS);
    m_Maps.clear();
}

// Stores a copy, so the caller keeps its own object. The NUM_MAPS text is not updated; writing and
// packing count the records instead.
void CImageMaps::AddMap(const CImageMapInfo& map)
{
    m_Maps.push_back(std::make_unique<CImageMapInfo>(map));
}

// Works with one state, the map being read: while there is none, only a map's begin tag or
// NUM_MAPS matters; otherwise lines are fields or the map's end tag. A record joins m_Maps only at
// its end tag.
bool CImageMaps::ParseBlf(std::istream& in, std::string /*line*/)
{
    // The block always ends at End_Image_Maps, whether or not NUM_MAPS came and whether or not
    // the last map was closed, so a malformed block never swallows the lines after it.
    std::unique_ptr<CImageMapInfo> open;
    std::string line;
    for (;;)
    {
        // An over-long line fails the whole block, which makes ParseExtendedReservedData stop and
        // return 0.
        PackageLine got = ReadPackageLine(in, line, ClassBeginTag());
        if (got == PackageLine::TOO_LONG)
            return false;
        if (got == PackageLine::END)
            break;
        // Tested before the map state, so the block's end tag also counts while a map is still
        // open.
        if (LineContains(line, ClassEndTag()))
        {
            if (open)
                PrintLog("Warning: %s: map %u has no %s before %s; it is dropped\n", ClassBeginTag().c_str(),
                            static_cast<unsigned>(m_Maps.size() + 1), CImageMapInfo::ClassEndTag().c_str(),
                            ClassEndTag().c_str());
            return true;
        }
        if (!open)
        {
            std::string key, value;
            if (LineContains(line, CImageMapInfo::ClassBeginTag()))
                open = std::make_unique<CImageMapInfo>();
            else if (LineContains(line, NUM_MAPS) && ParseKeyValueLine(line, key, value))
                GetValues()[0] = value;
            continue;
        }
        if (LineContains(line, CImageMapInfo::ClassEndTag()))
        {
            // The move leaves the pointer null, which puts the loop back into the state between
            // maps.
            m_Maps.push_back(std::move(open));
            continue;
        }
        std::string key, value;
        if (!ParseKeyValueLine(line, key, value))
            continue;
        // The names are searched for inside the line because of the numeric prefix, as in
        // "2_Image_ID = 5". The first name found takes the value, and a repeated field overwrites
        // the earlier one.
        for (std::uint32_t i = 0; i < CImageMapInfo::FIELD_COUNT; ++i)
        {
            if (!LineContains(line, FIELD_NAMES[i]))
                continue;
            open->GetValues()[i] = (i == CImageMapInfo::IMAGE_TYPE) ? ImageMapTypeFromBlf(value) : value;
            break;
        }
    }
    // Input that stops without the block's end tag is still accepted, with the maps closed so far.
    if (open)
        PrintLog("Warning: %s: map %u ends with the input; it is dropped\n", ClassBeginTag().c_str(),
                    static_cast<unsigned>(m_Maps.size() + 1));
    return true;
}

bool CImageMaps::WriteBlf(std::ostream& out, bool bEnableValues)
{
    std::string text = ClassBeginTag() + "\n";
    text += std::string(NUM_MAPS) + " = " + std::to_string(m_Maps.size()) + "\n";
    int i = 0;
    for (const auto& map : m_Maps)
    {
        // Prefixes count from 1, so the second map's lines start with "2_".
        ++i;
        const std::string prefix = std::to_string(i) + "_";
        const std::vector<std::string>& values = map->GetValues();
        text += prefix + CImageMapInfo::ClassBeginTag() + "\n";
        text += prefix + FIELD_NAMES[CImageMapInfo::IMAGE_ID] + " = " + values[CImageMapInfo::IMAGE_ID] + "\n";
        // A copy is converted, so the stored type text stays as it is.
        std::string type = values[CImageMapInfo::IMAGE_TYPE];
        text += prefix + FIELD_NAMES[CImageMapInfo::IMAGE_TYPE] + " = " + ImageMapTypeToBlf(StringToNumber(type)) + "\n";
        for (std::uint32_t f = CImageMapInfo::FLASH_ADDRESS_LO; f <= CImageMapInfo::PARTITION; ++f)
            text += prefix + FIELD_NAMES[f] + " = " + values[f] + "\n";
        // Without bEnableValues each map is written as enabled, whatever its own field holds.
        text += prefix + FIELD_NAMES[CImageMapInfo::ENABLE] + " = " +
                (bEnableValues ? values[CImageMapInfo::ENABLE] : std::string("1")) + "\n";
        text += prefix + CImageMapInfo::ClassEndTag() + "\n";
    }
    text += ClassEndTag() + "\n";
    WriteText(out, text);
    return true;
}

std::uint32_t CImageMaps::PackageSize()
{
    // Three words for package ID, size and count, then five words per map: two maps take 12 + 40 =
    // 52 bytes.
    return static_cast<std::uint32_t>(12 + 20 * m_Maps.size());
}

std::uint32_t CImageMaps::ToPackage(CReservedPackageData& package)
{
    SetPackageIdNumber(package, PackageId());
    // The count the boot ROM reads is the number of map records that follow, whatever the
    // block's NUM_MAPS line said.
    AddWord(package, FormatHex32(static_cast<std::uint32_t>(m_Maps.size())), NUM_MAPS);
    for (const auto& map : m_Maps)
        map->ToPackage(package);
    return PackageSize();
}

bool CImageMaps::WriteBinary(std::ostream& out)
{
    const std::vector<std::string>& values = GetValues();
    // Checked before the first word goes out, so this failure leaves the stream untouched; a map
    // that fails later leaves the earlier words written.
    if (values.size() != GetFieldCount())
        return false;
    WriteWord(out, PackageId());
    WriteWord(out, PackageSize());
    // As in ToPackage: the count a reader goes by is the number of maps that follow.
    WriteWord(out, static_cast<std::uint32_t>(m_Maps.size()));
    for (const auto& map : m_Maps)
        if (!map->WriteBinary(out))
            return false;
    return out.good();
}
