#ifndef TIM_DESCRIPTOR_H
#define TIM_DESCRIPTOR_H

// The in-memory TIM: the header texts of the BLF's TIM section and the binary
// header, the images, reserved packages, extended reserved data, keys and the
// signature block. The descriptor owns every object in its lists.

#include <cstdint>
#include <list>
#include <string>

#include "TimLib.h"
#include "DsaRecord.h"
#include "DigitalSignature.h"
#include "ExtendedReservedData.h"

class CImageDescription;
class CKey;
class CReservedPackageData;

typedef std::list<CImageDescription*> t_ImagesList;
typedef std::list<CKey*> t_KeyList;

// The binary TIM header: 14 little-endian 32-bit words, written as the first 56
// bytes of a binary TIM.
struct TimHeader
{
    std::uint32_t Version;                         // word 0, e.g. 0x00030201
    std::uint32_t Identifier;                      // word 1, 0x54494D48 "TIMH"
    std::uint32_t Trusted;                         // word 2, 1 or 0
    std::uint32_t IssueDate;                       // word 3
    std::uint32_t OEMUniqueID;                     // word 4
    std::uint32_t WTMSaveStateFlashSignature;      // word 5
    std::uint32_t WTMSaveStateFlashEntryAddress;   // word 6
    std::uint32_t WTMSaveStateBackUpEntryAddress;  // word 7
    std::uint32_t WTMPatchSign;                    // word 8, 0xFFFFFFFF
    std::uint32_t WTMPatchAddr;                    // word 9, 0xFFFFFFFF
    std::uint32_t BootFlashSignature;              // word 10
    std::uint32_t NumImages;                       // word 11
    std::uint32_t NumKeys;                         // word 12
    std::uint32_t SizeOfReserved;                  // word 13, bytes
};

static_assert(sizeof(TimHeader) == 56, "TimHeader must be 56 bytes");

class CTimDescriptor : public CTimLib
{
public:
    static constexpr std::uint32_t kMaxPatchDataLength = 16384;
    static constexpr std::uint32_t kTimIdentifier = 0x54494D48;

    CTimDescriptor();
    CTimDescriptor(const CTimDescriptor& rhs);
    CTimDescriptor& operator=(const CTimDescriptor& rhs);
    virtual ~CTimDescriptor();

    // Texts back to their reset values, lists emptied and their objects deleted;
    // the header words, the signature record and the patch bytes keep their values.
    void Reset();
    // Deletes every image, reserved package and key; clears the extended reserved
    // data and the signature block.
    void DiscardAll();

    // Header texts. Setters raise the header changed and TIM changed flags, except
    // SetFfosType, which raises nothing.
    std::string& Version() { return m_sVersion; }
    void SetVersion(const std::string& s);
    std::string& IssueDate() { return m_sIssueDate; }
    void SetIssueDate(const std::string& s);
    std::string& OemUniqueId() { return m_sOemUniqueId; }
    void SetOemUniqueId(const std::string& s);
    std::string& BootFlashSignature() { return m_sBootFlashSignature; }
    void SetBootFlashSignature(const std::string& s);
    std::string& ProcessorType() { return m_sProcessorType; }
    void SetProcessorType(const std::string& s);
    std::string& FfosType() { return m_sFfosType; }
    void SetFfosType(const std::string& s) { m_sFfosType = s; }
    std::string& WtmSaveStateFlashSignature() { return m_sWtmSaveStateFlashSignature; }
    void SetWtmSaveStateFlashSignature(const std::string& s);
    std::string& WtmSaveStateFlashEntryAddress() { return m_sWtmSaveStateFlashEntryAddress; }
    void SetWtmSaveStateFlashEntryAddress(const std::string& s);
    std::string& WtmSaveStateBackUpEntryAddress() { return m_sWtmSaveStateBackUpEntryAddress; }
    void SetWtmSaveStateBackUpEntryAddress(const std::string& s);

    bool Trusted() const { return m_bTrusted; }
    void SetTrusted(bool bSet);
    std::uint32_t TimType() const { return m_uiTimType; }
    void SetTimType(std::uint32_t type) { m_uiTimType = type; }

    ::TimHeader* TimHeader() { return &m_TimHeader; }
    const ::TimHeader* TimHeader() const { return &m_TimHeader; }
    void SetTimHeader(const ::TimHeader& header) { m_TimHeader = header; }
    ::DsaRecord* DsaRecord() { return &m_DsaRecord; }
    const ::DsaRecord* DsaRecord() const { return &m_DsaRecord; }
    void SetDsaRecord(const ::DsaRecord& record) { m_DsaRecord = record; }

    // The DTIM key: null in a new descriptor, owned by the descriptor (deleted by its
    // destructor), cloned by copies, left alone by Reset and DiscardAll.
    CKey*& DTIMKeyData() { return m_pDTIMKeyData; }
    CKey* DTIMKeyData() const { return m_pDTIMKeyData; }
    // Takes over pKey (may be null) and deletes the previous key.
    void SetDTIMKeyData(CKey* pKey);

    // Block_Addr_B_Shift of the BLF (0 when the A/B system is off); 0 after Reset.
    std::uint32_t BlockAddrBShift() const { return m_uiBlockAddrBShift; }
    void SetBlockAddrBShift(std::uint32_t shift) { m_uiBlockAddrBShift = shift; }

    // Patch data of a hot-fix (HTFX) reserved package; never more than 16384 bytes.
    std::uint32_t PatchDataLength() const { return m_uiPatchDataLength; }
    const unsigned char* PatchData() const { return m_PatchData; }
    // Copies length bytes in; false, nothing changed, when length exceeds the limit
    // or data is null with a non-zero length.
    bool SetPatchData(const void* data, std::uint32_t length);
    // False, nothing changed, when length exceeds the limit.
    bool SetPatchDataLength(std::uint32_t length);
    std::uint32_t HotfixPatchSize() const { return m_uiPatchDataLength; }
    const unsigned char* HotfixPatchData() const { return m_PatchData; }

    // The lists; objects put into them are owned by the descriptor.
    t_ImagesList& ImagesList() { return m_Images; }
    t_ReservedDataList& ReservedDataList() { return m_ReservedDataList; }
    t_KeyList& KeysList() { return m_Keys; }
    CExtendedReservedData& ExtendedReservedData() { return m_ExtendedReservedData; }
    CDigitalSignature& DigitalSignature() { return m_DigitalSignature; }
    void SetDigitalSignatureKey(const CDigitalSignature& ds) { m_DigitalSignature = ds; }

    // Images in TIM order.
    int ImageCount() const { return static_cast<int>(m_Images.size()); }
    // Null for a negative position or an empty list; the last image for a position past the end.
    CImageDescription* ImageAt(int position);
    // A "TIMH" image goes to the front, any other to the end; next ids are relinked.
    bool AddImage(CImageDescription* pImage);
    // The caller owns the removed image again.
    bool RemoveImage(CImageDescription* pImage);
    bool LinkNextImageIds();
    void CopyImages(const t_ImagesList& images);
    void DiscardImages();
    void EnableAllImages();

    // Sum of the reserved package sizes, 16 more when there is any, plus the patch length.
    std::uint32_t SizeOfReservedData();
    // Byte size of the binary TIM from the header words (version, images, keys, reserved size).
    std::uint32_t TimSize(bool useMinimum = false, std::uint32_t minimum = 0);

    // Change flags.
    bool HeaderChanged() const { return m_bHeaderChanged; }
    void SetHeaderChanged(bool bSet) { m_bHeaderChanged = bSet; }
    bool ImagesChanged() const { return m_bImagesChanged; }
    void SetImagesChanged(bool bSet) { m_bImagesChanged = bSet; }
    bool ReservedDataChanged() const { return m_bReservedDataChanged; }
    void SetReservedDataChanged(bool bSet) { m_bReservedDataChanged = bSet; }
    bool KeysChanged() const { return m_bKeysChanged; }
    void SetKeysChanged(bool bSet) { m_bKeysChanged = bSet; }
    bool TimChanged() const { return m_bTimChanged; }
    void SetTimChanged(bool bSet) { m_bTimChanged = bSet; }
    // Sets every flag of the descriptor and of everything it holds.
    void SetChanged(bool bSet);
    bool IsChanged();

private:
    void HeaderTextChanged() { m_bHeaderChanged = true; m_bTimChanged = true; }
    void DiscardReservedData();
    void DiscardKeys();
    void CopyFrom(const CTimDescriptor& rhs);

    std::uint32_t m_uiPatchDataLength;
    unsigned char m_PatchData[kMaxPatchDataLength];
    std::string m_sVersion;
    bool m_bTrusted;
    std::string m_sIssueDate;
    std::string m_sOemUniqueId;
    std::string m_sBootFlashSignature;
    std::string m_sProcessorType;
    std::string m_sFfosType;
    std::string m_sWtmSaveStateFlashSignature;
    std::string m_sWtmSaveStateFlashEntryAddress;
    std::string m_sWtmSaveStateBackUpEntryAddress;
    std::uint32_t m_uiTimType;
    ::TimHeader m_TimHeader;
    t_ImagesList m_Images;
    t_ReservedDataList m_ReservedDataList;
    CExtendedReservedData m_ExtendedReservedData;
    CDigitalSignature m_DigitalSignature;
    t_KeyList m_Keys;
    ::DsaRecord m_DsaRecord;
    bool m_bHeaderChanged;
    bool m_bImagesChanged;
    bool m_bReservedDataChanged;
    bool m_bKeysChanged;
    bool m_bTimChanged;
    CKey* m_pDTIMKeyData;
    std::uint32_t m_uiBlockAddrBShift;
};

#endif // TIM_DESCRIPTOR_H
