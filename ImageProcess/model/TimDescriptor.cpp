/*
 * Keeps one TIM in memory as header texts, a binary header and lists of heap objects that it owns.
 * Copies go through CopyFrom, which duplicates the listed images, packages and keys, so a copy and
 * its source share none of them; assignment and destruction free them through DiscardAll.
 * AddImage, RemoveImage and LinkNextImageIds keep the images' next ids in step with the list
 * order. TimSize counts from the binary header, not from the lists, so the header words must be
 * filled in before it is called.
 */
#include "TimDescriptor.h"

#include "ImageDescription.h"
#include "Key.h"
#include "ReservedPackageData.h"

#include <algorithm>
#include <cstring>

namespace
{
const char* const kNoneImageId = "<None>";
const char* const kTimImageId = "TIMH";
const char* const kDefaultFlashSignature = "0x4D4D4308";
const char* const kZeroAddress = "0x00000000";
}

// Members are built in declaration order, so m_sProcessorType already exists when
// m_ExtendedReservedData receives it. Version, issue date, OEM id and boot flash signature stay
// empty here; Reset is what gives them default texts. m_bTimChanged starts true, so a new
// descriptor counts as changed.
CTimDescriptor::CTimDescriptor()
    : m_uiPatchDataLength(0),
      m_bTrusted(false),
      m_sWtmSaveStateFlashSignature(kDefaultFlashSignature),
      m_sWtmSaveStateFlashEntryAddress(kZeroAddress),
      m_sWtmSaveStateBackUpEntryAddress(kZeroAddress),
      m_uiTimType(0),
      m_ExtendedReservedData(m_sProcessorType),
      m_bHeaderChanged(false),
      m_bImagesChanged(false),
      m_bReservedDataChanged(false),
      m_bKeysChanged(false),
      m_bTimChanged(true),
      m_pDTIMKeyData(nullptr),
      m_uiBlockAddrBShift(0)
{
    std::memset(m_PatchData, 0, sizeof(m_PatchData));
    std::memset(&m_TimHeader, 0, sizeof(m_TimHeader));
    // These two words are all ones while the rest of the header is zero, so they must be set after
    // the memset.
    m_TimHeader.WTMPatchSign = 0xFFFFFFFF;
    m_TimHeader.WTMPatchAddr = 0xFFFFFFFF;
    m_DsaRecord.Clear();
    m_DsaRecord.HashAlgorithmID() = 20;
}

// Delegating first gives CopyFrom empty lists and a null DTIM key to work on. It also makes the
// object count as constructed, so if a copy throws, the destructor runs and frees what was copied
// so far.
CTimDescriptor::CTimDescriptor(const CTimDescriptor& rhs)
    : CTimDescriptor()
{
    CopyFrom(rhs);
}

CTimDescriptor& CTimDescriptor::operator=(const CTimDescriptor& rhs)
{
    // Without this test, assigning a descriptor to itself would delete its lists before they could
    // be copied.
    if (this != &rhs)
    {
        DiscardAll();
        CopyFrom(rhs);
    }
    return *this;
}

CTimDescriptor::~CTimDescriptor()
{
    // DiscardAll leaves the DTIM key alone, so the key needs its own delete.
    DiscardAll();
    delete m_pDTIMKeyData;
}

void CTimDescriptor::SetDTIMKeyData(CKey* pKey)
{
    // Setting the key already held must do nothing; otherwise it would be deleted and then stored
    // as a dangling pointer.
    if (pKey == m_pDTIMKeyData)
        return;
    delete m_pDTIMKeyData;
    m_pDTIMKeyData = pKey;
}

// Copies every field into a descriptor whose lists are empty.
void CTimDescriptor::CopyFrom(const CTimDescriptor& rhs)
{
    m_sVersion = rhs.m_sVersion;
    m_bTrusted = rhs.m_bTrusted;
    m_sIssueDate = rhs.m_sIssueDate;
    m_sOemUniqueId = rhs.m_sOemUniqueId;
    m_sBootFlashSignature = rhs.m_sBootFlashSignature;
    m_sProcessorType = rhs.m_sProcessorType;
    m_sFfosType = rhs.m_sFfosType;
    m_sWtmSaveStateFlashSignature = rhs.m_sWtmSaveStateFlashSignature;
    m_sWtmSaveStateFlashEntryAddress = rhs.m_sWtmSaveStateFlashEntryAddress;
    m_sWtmSaveStateBackUpEntryAddress = rhs.m_sWtmSaveStateBackUpEntryAddress;
    m_uiTimType = rhs.m_uiTimType;

    m_bHeaderChanged = rhs.m_bHeaderChanged;
    m_bImagesChanged = rhs.m_bImagesChanged;
    m_bReservedDataChanged = rhs.m_bReservedDataChanged;
    m_bKeysChanged = rhs.m_bKeysChanged;
    m_bTimChanged = rhs.m_bTimChanged;

    m_TimHeader = rhs.m_TimHeader;
    m_uiPatchDataLength = rhs.m_uiPatchDataLength;
    // The whole buffer is copied, not just the used length, because SetPatchDataLength can later
    // bring bytes beyond that length into use.
    std::memcpy(m_PatchData, rhs.m_PatchData, sizeof(m_PatchData));

    for (const CImageDescription* pImage : rhs.m_Images)
        m_Images.push_back(new CImageDescription(*pImage));
    for (const CReservedPackageData* pPackage : rhs.m_ReservedDataList)
        m_ReservedDataList.push_back(new CReservedPackageData(*pPackage));
    m_ExtendedReservedData = rhs.m_ExtendedReservedData;
    for (const CKey* pKey : rhs.m_Keys)
        m_Keys.push_back(pKey->Clone());
    m_DigitalSignature = rhs.m_DigitalSignature;
    m_DsaRecord = rhs.m_DsaRecord;
    SetDTIMKeyData(rhs.m_pDTIMKeyData ? rhs.m_pDTIMKeyData->Clone() : nullptr);
    m_uiBlockAddrBShift = rhs.m_uiBlockAddrBShift;
}

// Raises only the descriptor's header and TIM flags; its image, reserved data and key flags stay
// as they were.
void CTimDescriptor::Reset()
{
    m_uiPatchDataLength = 0;
    m_sVersion = "0x030201";
    m_bTrusted = false;
    m_sIssueDate = "0x08042008";
    m_sOemUniqueId = "0xFEDCBA98";
    m_sBootFlashSignature = kDefaultFlashSignature;
    m_sProcessorType.clear();
    m_sFfosType.clear();
    m_sWtmSaveStateFlashSignature = kDefaultFlashSignature;
    m_sWtmSaveStateFlashEntryAddress = kZeroAddress;
    m_sWtmSaveStateBackUpEntryAddress = kZeroAddress;
    m_uiTimType = 0;
    m_uiBlockAddrBShift = 0;
    DiscardAll();
    HeaderTextChanged();
}

void CTimDescriptor::DiscardReservedData()
{
    for (CReservedPackageData* pPackage : m_ReservedDataList)
        delete pPackage;
    m_ReservedDataList.clear();
}

void CTimDescriptor::DiscardKeys()
{
    for (CKey* pKey : m_Keys)
        delete pKey;
    m_Keys.clear();
}

void CTimDescriptor::DiscardAll()
{
    DiscardImages();
    DiscardReservedData();
    DiscardKeys();
    m_ExtendedReservedData.Clear();
    m_DigitalSignature.Reset();
}

void CTimDescriptor::SetVersion(const std::string& s) { m_sVersion = s; HeaderTextChanged(); }
void CTimDescriptor::SetIssueDate(const std::string& s) { m_sIssueDate = s; HeaderTextChanged(); }
void CTimDescriptor::SetOemUniqueId(const std::string& s) { m_sOemUniqueId = s; HeaderTextChanged(); }
void CTimDescriptor::SetBootFlashSignature(const std::string& s) { m_sBootFlashSignature = s; HeaderTextChanged(); }
void CTimDescriptor::SetProcessorType(const std::string& s) { m_sProcessorType = s; HeaderTextChanged(); }

void CTimDescriptor::SetWtmSaveStateFlashSignature(const std::string& s)
{
    m_sWtmSaveStateFlashSignature = s;
    HeaderTextChanged();
}

void CTimDescriptor::SetWtmSaveStateFlashEntryAddress(const std::string& s)
{
    m_sWtmSaveStateFlashEntryAddress = s;
    HeaderTextChanged();
}

void CTimDescriptor::SetWtmSaveStateBackUpEntryAddress(const std::string& s)
{
    m_sWtmSaveStateBackUpEntryAddress = s;
    HeaderTextChanged();
}

void CTimDescriptor::SetTrusted(bool bSet)
{
    m_bTrusted = bSet;
    HeaderTextChanged();
}

// A length of 16384 is accepted and 16385 is refused. Length 0 is valid even with null data: it
// sets the length to 0 and leaves the old bytes in the buffer.
bool CTimDescriptor::SetPatchData(const void* data, std::uint32_t length)
{
    if (length > kMaxPatchDataLength || (length > 0 && data == nullptr))
        return false;
    if (length > 0)
        std::memcpy(m_PatchData, data, length);
    m_uiPatchDataLength = length;
    return true;
}

// Changes the length only. Growing it exposes whatever the buffer already holds, which is zeros in
// a new descriptor.
bool CTimDescriptor::SetPatchDataLength(std::uint32_t length)
{
    if (length > kMaxPatchDataLength)
        return false;
    m_uiPatchDataLength = length;
    return true;
}

CImageDescription* CTimDescriptor::ImageAt(int position)
{
    // The sign is tested before the cast below, since -1 as size_t would be huge and would select
    // the last image. With three images, position 1 gives the second and position 5 the third.
    if (position < 0 || m_Images.empty())
        return nullptr;
    if (static_cast<size_t>(position) >= m_Images.size())
        return m_Images.back();
    t_ImagesList::iterator it = m_Images.begin();
    std::advance(it, position);
    return *it;
}

// Takes ownership and keeps the chain of next ids whole. With A and B listed, adding C points B to
// C and C to "<None>"; adding a TIMH image then points it to A, and no other image changes. A null
// image is refused.
bool CTimDescriptor::AddImage(CImageDescription* pImage)
{
    if (pImage == nullptr)
        return false;
    CImageDescription* pLast = m_Images.empty() ? nullptr : m_Images.back();
    if (pImage->ImageId() == kTimImageId)
    {
        // The TIM's own record always comes first.
        pImage->SetNextImageId(m_Images.empty() ? std::string(kNoneImageId) : m_Images.front()->ImageId());
        m_Images.push_front(pImage);
    }
    else
    {
        pImage->SetNextImageId(kNoneImageId);
        if (pLast)
            pLast->SetNextImageId(pImage->ImageId());
        m_Images.push_back(pImage);
    }
    m_bImagesChanged = true;
    return true;
}

bool CTimDescriptor::RemoveImage(CImageDescription* pImage)
{
    t_ImagesList::iterator it = std::find(m_Images.begin(), m_Images.end(), pImage);
    if (pImage == nullptr || it == m_Images.end())
    {
        m_bImagesChanged = true;
        return false;
    }
    // The predecessor inherits the removed image's next id: in A, B, C, removing B points A to C,
    // and removing C gives B "<None>". This relies on the ids being up to date. The first image
    // has no predecessor to relink.
    if (it != m_Images.begin())
    {
        t_ImagesList::iterator prev = it;
        --prev;
        (*prev)->SetNextImageId(pImage->NextImageId());
    }
    m_Images.remove(pImage);
    m_bImagesChanged = true;
    return true;
}

// Rebuilds all next ids from the list order, for use after the list was changed directly through
// ImagesList(). Each image starts with "<None>" and is overwritten when its successor is reached,
// so only the last one keeps it.
bool CTimDescriptor::LinkNextImageIds()
{
    CImageDescription* pPrev = nullptr;
    for (CImageDescription* pImage : m_Images)
    {
        pImage->SetNextImageId(kNoneImageId);
        if (pPrev)
            pPrev->SetNextImageId(pImage->ImageId());
        pPrev = pImage;
    }
    m_bImagesChanged = true;
    return true;
}

// Replaces the images with duplicates, so the caller keeps its own objects. Raising the images
// flag and relinking the next ids are left to the caller.
void CTimDescriptor::CopyImages(const t_ImagesList& images)
{
    // Copy first: the source may be this descriptor's own list.
    t_ImagesList copies;
    for (const CImageDescription* pImage : images)
        copies.push_back(new CImageDescription(*pImage));
    DiscardImages();
    m_Images.swap(copies);
}

void CTimDescriptor::DiscardImages()
{
    for (CImageDescription* pImage : m_Images)
        delete pImage;
    m_Images.clear();
}

void CTimDescriptor::EnableAllImages()
{
    for (CImageDescription* pImage : m_Images)
        pImage->SetImageEnable(true);
}

// One package with 3 data words takes 8 + 12 = 20 bytes, and the extra 16 make 36; with 100 bytes
// of patch data the result is 136. Without packages only the patch length counts.
std::uint32_t CTimDescriptor::SizeOfReservedData()
{
    std::uint32_t size = 0;
    for (const CReservedPackageData* pPackage : m_ReservedDataList)
        size += pPackage->PackageSize();
    // The OPTH header and the terminator package come with the first package.
    if (static_cast<std::int32_t>(size) > 0)
        size += 16;
    return size + m_uiPatchDataLength;
}

// Example for version 0x30201, trusted, 2 images, 1 key and 36 reserved bytes: 56 + 2 * 64 + 36 =
// 220, plus 560 + 812 gives 1592. With useMinimum a minimum of 4096 returns 4096, while 1000 still
// returns 1592. Whether key records count depends on m_bTrusted, not on the header's Trusted word.
std::uint32_t CTimDescriptor::TimSize(bool useMinimum, std::uint32_t minimum)
{
    const std::uint32_t version = m_TimHeader.Version;
    std::uint32_t imageRecordSize;
    if (version <= 0x301FF)
        imageRecordSize = 60;
    else if (version <= 0x303FF)
        imageRecordSize = 64;
    else if (version == 0x30400)
        imageRecordSize = 96;
    else
        imageRecordSize = 108;

    std::uint32_t size = 56 + m_TimHeader.NumImages * imageRecordSize + m_TimHeader.SizeOfReserved;
    if (m_bTrusted)
    {
        // The key record sizes the TIM writer emits.
        std::uint32_t keyRecordSize;
        if (version <= 0x302FF)
            keyRecordSize = 560;
        else if (version <= 0x303FF)
            keyRecordSize = 564;
        else
            keyRecordSize = 596;
        size += m_TimHeader.NumKeys * keyRecordSize + 812;
    }
    if (useMinimum && minimum > size)
        return minimum;
    return size;
}

// Passes the value down to each image, package and key, so clearing the flags after a save needs
// this one call.
void CTimDescriptor::SetChanged(bool bSet)
{
    m_bHeaderChanged = bSet;
    m_bImagesChanged = bSet;
    m_bReservedDataChanged = bSet;
    m_bKeysChanged = bSet;
    m_DigitalSignature.SetChanged(bSet);
    m_bTimChanged = bSet;
    m_ExtendedReservedData.SetModified(bSet);
    for (CImageDescription* pImage : m_Images)
        pImage->SetChanged(bSet);
    for (CReservedPackageData* pPackage : m_ReservedDataList)
        pPackage->SetChanged(bSet);
    for (CKey* pKey : m_Keys)
        pKey->SetChanged(bSet);
}

// Reads the descriptor's own flags, the signature block and the extended reserved data, but not
// the flags of single images, packages or keys. Code that edits one of those in place must also
// raise the matching list flag.
bool CTimDescriptor::IsChanged()
{
    return m_bHeaderChanged || m_bImagesChanged || m_bReservedDataChanged || m_bKeysChanged || m_bTimChanged
        || m_DigitalSignature.IsChanged() || m_ExtendedReservedData.IsModified();
}
