// Image maps: where the images of each kind lie in flash. One Image_Maps package holds a list
// of Image_Map_Info entries (image ID, image type, flash address low and high, partition, and
// an enable flag that exists only in BLF text).
#ifndef IMAGEMAPS_H
#define IMAGEMAPS_H

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "ErdFamilyPackage.h"

// Image types of a map entry: BLF name and number.
struct ImageMapTypeEntry
{
    std::uint32_t uiNumber;
    const char* pszName;
};

inline constexpr std::size_t IMAGE_MAP_TYPE_COUNT = 25;
// PRIMARYIMAGE 0 ... PPSETINGIMAG_2 4, CUSTMOZIEDIMAGE_TYPE1 to _TYPE20 as 0xA to 0x1D.
extern const ImageMapTypeEntry ImageMapImageTypeTable[IMAGE_MAP_TYPE_COUNT];

// Reading: the number text ("0x0", "0x15") of the first type name the value contains, longer
// names tested before the names they contain; a value that names no type is returned unchanged.
std::string ImageMapTypeFromBlf(const std::string& sValue);
// Writing: the BLF name of a type number; UNKNOWN for 5 to 9, CUSTMOZIEDIMAGE_TYPE<n-9> from 10.
std::string ImageMapTypeToBlf(std::uint32_t uiType);

class CImageMapInfo : public TErdFamilyPackage<CImageMapInfo, ERD_IMAGE_MAP_INFO>
{
public:
    enum Field : std::uint32_t
    {
        IMAGE_ID = 0,
        IMAGE_TYPE = 1,
        FLASH_ADDRESS_LO = 2,
        FLASH_ADDRESS_HI = 3,
        PARTITION = 4,
        ENABLE = 5,
        FIELD_COUNT = 6
    };

    CImageMapInfo();
    CImageMapInfo(const CImageMapInfo& other);
    ~CImageMapInfo() override;

    // Reads nothing (the enclosing image maps read the entry's lines).
    bool ParseBlf(std::istream& in, std::string line) override;
    // Writes only the entry's two keyword lines.
    bool WriteBlf(std::ostream& out, bool flag) override;
    std::uint32_t PackageSize() override; // 4 x field count
    // Appends Image_ID, Type_ID, Flash_Address_Lo, Flash_Address_Hi and Partition.
    std::uint32_t ToPackage(CReservedPackageData& package) override;
    virtual CImageMapInfo& operator=(const CImageMapInfo& other);
    using CErdBase::operator=;
    // The six values (Enable included), each as a little-endian u32 of its number text. False when the
    // field count and the values disagree or the stream is no longer good.
    virtual bool WriteBinary(std::ostream& out);
};

class CImageMaps : public TErdFamilyPackage<CImageMaps, ERD_IMAGE_MAPS>
{
public:
    CImageMaps();
    // Copies every map; NUM_MAPS then holds the number of maps.
    CImageMaps(const CImageMaps& other);
    ~CImageMaps() override;

    void Reset() override;
    // Reads NUM_MAPS and the Image_Map_Info blocks up to End_Image_Maps. Never fails on content;
    // a map still open at End_Image_Maps or at the end of input is dropped with a message.
    // False only for a line too long to read.
    bool ParseBlf(std::istream& in, std::string line) override;
    // With bEnableValues the maps' Enable values are written, otherwise 1 for each.
    bool WriteBlf(std::ostream& out, bool bEnableValues) override;
    std::uint32_t PackageSize() override; // 12 + 20 per map
    // IMAP id, the number of maps, then five words per map.
    std::uint32_t ToPackage(CReservedPackageData& package) override;
    virtual CImageMaps& operator=(const CImageMaps& other);
    using CErdBase::operator=;
    // The IMAP id, the package size and the number of maps as little-endian u32 words, then each
    // map's WriteBinary. False when the field count and the values disagree, a map fails or the
    // stream is no longer good. Nothing in the engine writes packages this way; ToPackage is the
    // form the TIM carries.
    virtual bool WriteBinary(std::ostream& out);

    const std::vector<std::unique_ptr<CImageMapInfo>>& Maps() const { return m_Maps; }
    std::vector<std::unique_ptr<CImageMapInfo>>& Maps() { return m_Maps; }
    // Appends a copy of the map.
    void AddMap(const CImageMapInfo& map);

private:
    void CopyMapsFrom(const CImageMaps& other);

    std::vector<std::unique_ptr<CImageMapInfo>> m_Maps;
};

#endif // IMAGEMAPS_H
