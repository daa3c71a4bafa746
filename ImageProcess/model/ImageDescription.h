#ifndef IMAGEDESCRIPTION_H
#define IMAGEDESCRIPTION_H

#include <cstdint>
#include <string>

#include "TimLib.h"

// One image of a TIM: one entry of the BLF image list and one image record of the binary header.
// Mostly the texts the BLF gives, plus sizes the readers and builders derive. Most setters raise the
// changed flag; the enable, TIM-included, concatenated and delta setters do not.
class CImageDescription : public CTimLib
{
public:
    static constexpr unsigned kHashBytes = 64;

    CImageDescription();
    CImageDescription(const CImageDescription& rhs);
    CImageDescription& operator=(const CImageDescription& rhs);
    ~CImageDescription() override;

    // Back to the constructor values, except the partner address, the three stim texts, the erase size
    // text, and the changed, enable and TIM-included values.
    void Reset();

    // Numbers and flags.
    uint32_t PartitionNumber() const { return m_uiPartitionNumber; }
    void SetPartitionNumber(uint32_t uiValue) { m_uiPartitionNumber = uiValue; m_bChanged = true; }
    uint32_t ImageSizeToHash() const { return m_uiImageSizeToHash; }
    void SetImageSizeToHash(uint32_t uiValue) { m_uiImageSizeToHash = uiValue; m_bChanged = true; }
    uint32_t StimSize() const { return m_uiStimSize; }
    void SetStimSize(uint32_t uiValue) { m_uiStimSize = uiValue; m_bChanged = true; }
    uint32_t ImageSize() const { return m_uiImageSize; }
    void SetImageSize(uint32_t uiValue) { m_uiImageSize = uiValue; m_bChanged = true; }
    uint32_t ImageEraseSize() const { return m_uiImageEraseSize; }
    void SetImageEraseSize(uint32_t uiValue) { m_uiImageEraseSize = uiValue; m_bChanged = true; }
    int32_t DeltaBaseSize() const { return m_iDeltaBaseSize; }
    void SetDeltaBaseSize(int32_t iValue) { m_iDeltaBaseSize = iValue; }
    uint32_t DeltaBaseCrc() const { return m_uiDeltaBaseCrc; }
    void SetDeltaBaseCrc(uint32_t uiValue) { m_uiDeltaBaseCrc = uiValue; }
    // Bytes of the image a patch rebuilds on the device (the new image), so the FBF writer can measure
    // the patch's flash range; 0xFFFFFFFF when the image is no patch.
    uint32_t RebuiltSize() const { return m_uiRebuiltSize; }
    void SetRebuiltSize(uint32_t uiValue) { m_uiRebuiltSize = uiValue; }
    // A piece of a larger file: the image is ImageSize() bytes of ImageFilePath() from byte
    // FileOffset(), not the whole file. Read in place, so no copy of the piece is made.
    bool IsFileRange() const { return m_bFileRange; }
    uint64_t FileOffset() const { return m_ullFileOffset; }
    void SetFileRange(uint64_t ullOffset, uint32_t uiSize)
    {
        m_bFileRange = true;
        m_ullFileOffset = ullOffset;
        SetImageSize(uiSize);
    }
    bool ImageEnable() const { return m_bEnable; }
    void SetImageEnable(bool bValue) { m_bEnable = bValue; }
    int32_t TimIncluded() const { return m_iTimIncluded; }
    void SetTimIncluded(int32_t iValue) { m_iTimIncluded = iValue; }
    bool ConcatenatedWithTim() const { return m_bConcatenatedWithTim; }
    void SetConcatenatedWithTim(bool bValue) { m_bConcatenatedWithTim = bValue; }
    bool Changed() const { return m_bChanged; }
    void SetChanged(bool bValue) { m_bChanged = bValue; }

    // Identifier pairs: each setter keeps name and hex tag consistent.
    std::string ImageId() const { return m_sImageId; }
    void SetImageId(const std::string& sId);
    std::string ImageIdTag() const { return m_sImageIdTag; }
    void SetImageIdTag(const std::string& sTag);
    std::string NextImageId() const { return m_sNextImageId; }
    void SetNextImageId(const std::string& sId);
    std::string NextImageIdTag() const { return m_sNextImageIdTag; }
    void SetNextImageIdTag(const std::string& sTag);

    // Texts (every setter raises the changed flag).
    std::string FlashEntryAddress() const { return m_sFlashEntryAddress; }
    void SetFlashEntryAddress(const std::string& s) { m_sFlashEntryAddress = s; m_bChanged = true; }
    std::string PartnerFlashEntryAddress() const { return m_sPartnerFlashEntryAddress; }
    void SetPartnerFlashEntryAddress(const std::string& s) { m_sPartnerFlashEntryAddress = s; m_bChanged = true; }
    std::string FlashEntryAddress40() const { return m_sFlashEntryAddress40; }
    void SetFlashEntryAddress40(const std::string& s) { m_sFlashEntryAddress40 = s; m_bChanged = true; }
    std::string FlashEntryBlock() const { return m_sFlashEntryBlock; }
    void SetFlashEntryBlock(const std::string& s) { m_sFlashEntryBlock = s; m_bChanged = true; }
    std::string LoadAddress() const { return m_sLoadAddress; }
    void SetLoadAddress(const std::string& s) { m_sLoadAddress = s; m_bChanged = true; }
    std::string ImageSizeToCrc() const { return m_sImageSizeToCrc; }
    void SetImageSizeToCrc(const std::string& s) { m_sImageSizeToCrc = s; m_bChanged = true; }
    std::string ImageFilePath() const { return m_sImageFilePath; }
    void SetImageFilePath(const std::string& s) { m_sImageFilePath = s; m_bChanged = true; }
    std::string HashAlgorithmId() const { return m_sHashAlgorithmId; }
    void SetHashAlgorithmId(const std::string& s) { m_sHashAlgorithmId = s; m_bChanged = true; }
    std::string StimSizeText() const { return m_sStimSizeText; }
    void SetStimSizeText(const std::string& s) { m_sStimSizeText = s; m_bChanged = true; }
    std::string StimConfig() const { return m_sStimConfig; }
    void SetStimConfig(const std::string& s) { m_sStimConfig = s; m_bChanged = true; }
    std::string StimAppendix() const { return m_sStimAppendix; }
    void SetStimAppendix(const std::string& s) { m_sStimAppendix = s; m_bChanged = true; }
    // These two hand out the member itself; writing through them raises nothing.
    std::string& EraseSizeText() { return m_sEraseSizeText; }
    const std::string& EraseSizeText() const { return m_sEraseSizeText; }
    void SetEraseSizeText(const std::string& s) { m_sEraseSizeText = s; m_bChanged = true; }
    std::string& ImageFileType() { return m_sImageFileType; }
    const std::string& ImageFileType() const { return m_sImageFileType; }
    void SetImageFileType(const std::string& s) { m_sImageFileType = s; m_bChanged = true; }

    // The Image_Size_To_Hash_in_bytes text as the BLF gives it; the BLF reader assigns it directly.
    std::string m_sImageSizeToHashText;

    // Digest of the image, written by the TIM builder (up to 64 bytes; zero at construction).
    uint8_t m_ImageHash[kHashBytes];
    uint8_t* ImageHash() { return m_ImageHash; }
    const uint8_t* ImageHash() const { return m_ImageHash; }

private:
    void CopyFrom(const CImageDescription& rhs);

    std::string m_sImageId;
    std::string m_sImageIdTag;
    std::string m_sNextImageId;
    std::string m_sNextImageIdTag;
    std::string m_sFlashEntryAddress;
    std::string m_sPartnerFlashEntryAddress;
    std::string m_sFlashEntryAddress40;
    std::string m_sFlashEntryBlock;
    std::string m_sLoadAddress;
    std::string m_sImageSizeToCrc;
    std::string m_sImageFilePath;
    std::string m_sHashAlgorithmId;
    std::string m_sStimSizeText;
    std::string m_sStimConfig;
    std::string m_sStimAppendix;
    uint32_t m_uiImageSize;
    uint32_t m_uiImageSizeToHash;
    uint32_t m_uiPartitionNumber;
    uint32_t m_uiImageEraseSize;
    uint32_t m_uiStimSize;
    int32_t m_iDeltaBaseSize;
    uint32_t m_uiDeltaBaseCrc;
    uint32_t m_uiRebuiltSize = 0xFFFFFFFF;
    uint64_t m_ullFileOffset = 0;
    bool m_bFileRange = false;
    std::string m_sEraseSizeText;
    std::string m_sImageFileType;
    bool m_bChanged;
    bool m_bEnable;
    bool m_bConcatenatedWithTim;
    int32_t m_iTimIncluded;
};

#endif // IMAGEDESCRIPTION_H
