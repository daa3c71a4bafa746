/*
 * Holds the description of one image and keeps each image ID in step with its hex tag. The ID
 * setters derive the tag, the tag setters derive the ID, and all four mark the object as changed.
 * Construction and assignment go through Reset, which restores defaults, and copies then take
 * their values from CopyFrom.
 */
#include "ImageDescription.h"

#include <cstring>

namespace
{
const char* const NONE_ID = "<None>";
const char* const NONE_TAG = "0xFFFFFFFF";

// The four bytes of a value, most significant first, as characters (zero bytes included).
std::string IdFromValue(uint32_t uiValue)
{
    // The string has four characters whatever the value: 0x4F424D49 gives "OBMI", while 0x41 gives
    // three zero bytes and "A". Use its size, not a C string length.
    std::string sId(4, '\0');
    sId[0] = static_cast<char>((uiValue >> 24) & 0xFF);
    sId[1] = static_cast<char>((uiValue >> 16) & 0xFF);
    sId[2] = static_cast<char>((uiValue >> 8) & 0xFF);
    sId[3] = static_cast<char>(uiValue & 0xFF);
    return sId;
}
}

CImageDescription::CImageDescription()
    : m_uiImageSize(0), m_uiImageSizeToHash(0), m_uiPartitionNumber(0), m_uiImageEraseSize(0), m_uiStimSize(0),
      m_iDeltaBaseSize(-1), m_uiDeltaBaseCrc(0xFFFFFFFF), m_bChanged(false), m_bEnable(false),
      m_bConcatenatedWithTim(false), m_iTimIncluded(0)
{
    // Reset fills in the defaults but does not touch m_bChanged, m_bEnable or m_iTimIncluded,
    // which is why the initialiser list must set them.
    Reset();
    m_bChanged = false;
}

CImageDescription::CImageDescription(const CImageDescription& rhs) : CTimLib(rhs)
{
    Reset();
    CopyFrom(rhs);
}

CImageDescription& CImageDescription::operator=(const CImageDescription& rhs)
{
    // Without this test, assigning an object to itself would let Reset wipe the values before
    // CopyFrom reads them.
    if (this != &rhs)
    {
        Reset();
        CopyFrom(rhs);
    }
    return *this;
}

CImageDescription::~CImageDescription() {}

void CImageDescription::Reset()
{
    m_sImageId.clear();
    m_sImageIdTag.clear();
    // No next image is stored as a pair, the "<None>" ID and the 0xFFFFFFFF tag; both must change
    // together.
    m_sNextImageId = NONE_ID;
    m_sNextImageIdTag = NONE_TAG;
    m_sFlashEntryAddress = "0x00000000";
    m_sFlashEntryAddress40 = "0x0000000000";
    m_sFlashEntryBlock = "0x00000000";
    m_sLoadAddress = "0x00000000";
    m_sImageSizeToCrc = "0";
    m_sImageFilePath.clear();
    m_sHashAlgorithmId.clear();
    m_sImageSizeToHashText.clear();
    m_uiImageSize = 0;
    m_uiImageSizeToHash = 0;
    m_uiPartitionNumber = 0;
    m_uiImageEraseSize = 0;
    m_uiStimSize = 0;
    // -1 stands for no delta base because 0 would be a possible size; as a 32-bit word it is
    // 0xFFFFFFFF, like the CRC default below.
    m_iDeltaBaseSize = -1;
    m_uiDeltaBaseCrc = 0xFFFFFFFF;
    m_uiRebuiltSize = 0xFFFFFFFF;
    m_ullFileOffset = 0;
    m_bFileRange = false;
    m_sImageFileType.clear();
    m_bConcatenatedWithTim = false;
    std::memset(m_ImageHash, 0, sizeof(m_ImageHash));
}

// Copying is written out by hand, so a new member must be added here too, or copies will silently
// lack its value. The changed flag is copied as well: a copy of a modified description counts as
// modified.
void CImageDescription::CopyFrom(const CImageDescription& rhs)
{
    m_sImageId = rhs.m_sImageId;
    m_sImageIdTag = rhs.m_sImageIdTag;
    m_sNextImageId = rhs.m_sNextImageId;
    m_sNextImageIdTag = rhs.m_sNextImageIdTag;
    m_sFlashEntryAddress = rhs.m_sFlashEntryAddress;
    m_sPartnerFlashEntryAddress = rhs.m_sPartnerFlashEntryAddress;
    m_sFlashEntryAddress40 = rhs.m_sFlashEntryAddress40;
    m_sFlashEntryBlock = rhs.m_sFlashEntryBlock;
    m_sLoadAddress = rhs.m_sLoadAddress;
    m_sImageSizeToCrc = rhs.m_sImageSizeToCrc;
    m_sImageFilePath = rhs.m_sImageFilePath;
    m_sHashAlgorithmId = rhs.m_sHashAlgorithmId;
    m_sImageSizeToHashText = rhs.m_sImageSizeToHashText;
    m_sStimSizeText = rhs.m_sStimSizeText;
    m_sStimConfig = rhs.m_sStimConfig;
    m_sStimAppendix = rhs.m_sStimAppendix;
    m_uiImageSize = rhs.m_uiImageSize;
    m_uiImageSizeToHash = rhs.m_uiImageSizeToHash;
    m_uiPartitionNumber = rhs.m_uiPartitionNumber;
    m_uiImageEraseSize = rhs.m_uiImageEraseSize;
    m_uiStimSize = rhs.m_uiStimSize;
    m_iDeltaBaseSize = rhs.m_iDeltaBaseSize;
    m_uiDeltaBaseCrc = rhs.m_uiDeltaBaseCrc;
    m_uiRebuiltSize = rhs.m_uiRebuiltSize;
    m_ullFileOffset = rhs.m_ullFileOffset;
    m_bFileRange = rhs.m_bFileRange;
    m_sEraseSizeText = rhs.m_sEraseSizeText;
    m_sImageFileType = rhs.m_sImageFileType;
    m_bChanged = rhs.m_bChanged;
    m_bEnable = rhs.m_bEnable;
    m_bConcatenatedWithTim = rhs.m_bConcatenatedWithTim;
    m_iTimIncluded = rhs.m_iTimIncluded;
    // sizeof gives the full byte count only while m_ImageHash is an array; with a pointer member
    // this would copy just the pointer.
    std::memcpy(m_ImageHash, rhs.m_ImageHash, sizeof(m_ImageHash));
}

void CImageDescription::SetImageId(const std::string& sId)
{
    m_sImageId = sId;
    // An empty ID and "<None>" both get the 0xFFFFFFFF tag and never reach MakeHexTag, but the ID
    // text itself is kept as given.
    if (!m_sImageId.empty() && m_sImageId != NONE_ID)
        m_sImageIdTag = MakeHexTag(m_sImageId);
    else
        m_sImageIdTag = NONE_TAG;
    m_bChanged = true;
}

void CImageDescription::SetNextImageId(const std::string& sId)
{
    // Callers may pass the "none" tag in place of an ID; it is turned into "<None>" first so that
    // it is not encoded as ordinary text. The comparison is exact, including letter case.
    m_sNextImageId = (sId == NONE_TAG) ? std::string(NONE_ID) : sId;
    if (!m_sNextImageId.empty() && m_sNextImageId != NONE_ID)
        m_sNextImageIdTag = MakeHexTag(m_sNextImageId);
    else
        m_sNextImageIdTag = NONE_TAG;
    m_bChanged = true;
}

void CImageDescription::SetImageIdTag(const std::string& sTag)
{
    m_sImageIdTag = sTag;
    // StringToNumber gets its own copy, so the stored tag keeps the caller's spelling whatever the
    // conversion does to its argument.
    std::string sCopy(sTag);
    m_sImageId = IdFromValue(StringToNumber(sCopy));
    m_bChanged = true;
}

void CImageDescription::SetNextImageIdTag(const std::string& sTag)
{
    m_sNextImageIdTag = sTag;
    std::string sCopy(sTag);
    // The ID is rebuilt from the number, not from the tag's spelling, so upper-case and lower-case
    // hex digits lead to the same ID.
    m_sNextImageId = IdFromValue(StringToNumber(sCopy));
    m_bChanged = true;
}
