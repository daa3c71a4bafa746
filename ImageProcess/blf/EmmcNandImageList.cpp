// Image lists that apply to one flash variant only: per eMMC size and per NAND signature
// and NAND id. The records belong to the parser until its next reset.
#include <cstdio>
#include <memory>

#include "AbsolutePath.h"
#include "BlfParser.h"
#include "ImageDescription.h"
#include "ImageListKeys.h"
#include "ProgramOutput.h"

namespace
{

// Reads the image lists that depend on the flash variant into two trees of heap records:
// m_EmmcTypeList holds one type per eMMC size with its images, and m_NandSignList holds
// signatures, their NAND ids and the images of each id. The helpers build key names from numbers
// counted from 1, and the two parse methods walk those numbers, checking running totals against
// BlfRecordLimit before they create the records. ParseImageInfo calls each reader when the BLF
// text contains the name of its section.
const char* const kEmmcSection = "EMMC_Images_list_Property";
const char* const kNandSection = "Nand_Images_list_Property";

// The pattern must take one int and then one string: "%d_%s" with 2 and "EMMC_Size" gives
// "2_EMMC_Size". A longer key would be cut at the buffer size.
std::string Format(const char* szFormat, int a, const char* szName)
{
    char szKey[BLF_TEXT_BUFFER_SIZE];
    snprintf(szKey, sizeof(szKey), szFormat, a, szName);
    return szKey;
}

// Type 1, image 2 and "Path" give "1_EmmcType_2_Image_Path".
std::string EmmcImageKey(int nType, int nImage, const char* szName)
{
    char szKey[BLF_TEXT_BUFFER_SIZE];
    snprintf(szKey, sizeof(szKey), "%d_%s_%d_Image_%s", nType, "EmmcType", nImage, szName);
    return szKey;
}

// Signature 1, id 2 and "NandSize" give "1_NandSign_2_NandSize". With "NandId_" as the name, the
// result is the prefix of that id's image keys.
std::string NandIdKey(int nSign, int nId, const char* szName)
{
    char szKey[BLF_TEXT_BUFFER_SIZE];
    snprintf(szKey, sizeof(szKey), "%d_%s_%d_%s", nSign, "NandSign", nId, szName);
    return szKey;
}

// Signature 1, id 2, image 3 and "Path" give "1_NandSign_2_NandId_3_Image_Path".
std::string NandImageKey(int nSign, int nId, int nImage, const char* szName)
{
    char szKey[BLF_TEXT_BUFFER_SIZE];
    snprintf(szKey, sizeof(szKey), "%d_%s_%d_%s_%d_Image_%s", nSign, "NandSign", nId, "NandId", nImage, szName);
    return szKey;
}

// List image paths are always put through the resolver, so an absolute one has its
// backslashes turned too; a failure is reported and the path kept.
void ResolveListPath(std::string& strPath, const std::string& strBlfPath)
{
    if (!GetAbsPath(strPath, strBlfPath, false))
        PrintError("GetAbsPath failed:%s\n", strPath.c_str());
}

}  // namespace

// Returns false only for a BLF version other than V2_0_0 and V2_1_0, and only once an image is
// reached; types completed before that stay in m_EmmcTypeList. A count above the limit leaves by
// exception instead.
bool CBlfParser::ParseEmmcImageList()
{
    const std::string& strBlf = m_szBlfPath;
    // Without the key one type is assumed, so a BLF that describes a single eMMC size need not
    // state the number.
    const int32_t nTypes = static_cast<int32_t>(GetProfileInt("Flash_Properties", "Number_of_EMMCTypes", 1, strBlf));
    // An absent count becomes -1 through the cast, so the image loop does not run for a type that
    // has no count of its own either.
    const int32_t nSharedImages = static_cast<int32_t>(GetProfileInt(kEmmcSection, "ImageID_num", 0xFFFFFFFFu, strBlf));
    if (nTypes <= 0)
        return true;
    const uint64_t nLimit = BlfRecordLimit();
    CheckBlfCount(static_cast<uint64_t>(nTypes), nLimit, "Number_of_EMMCTypes");
    // Only V2_0_0 on flash other than eMMC uses the eight-digit address form.
    const bool b40Bit = m_BlfHeaderInfo.BlfVersion != BLF_VERSION_V2_0_0 || m_nFlashType == FLASH_TYPE_EMMC;
    uint64_t nImagesRead = 0;

    for (int t = 1; t <= nTypes; ++t)
    {
        // The smart pointer owns the type until it joins m_EmmcTypeList, so the early return and
        // an exception from the count check both free it with its local owner.
        std::unique_ptr<EmmcTypeInfo> pType(new EmmcTypeInfo);
        GetProfileString(kEmmcSection, Format("%d_%s", t, "EMMC_Size"), "", pType->strEmmcSize, strBlf);

        // The writer gives every type its own count; a BLF without it shares one.
        const std::string strTypeCountKey = Format("%d_%s", t, "ImageID_num");
        int32_t nImages = nSharedImages;
        std::string strCountKey = "ImageID_num";
        // The key's presence is tested, not its value, so a type's own count of 0 is respected:
        // with ImageID_num = 5 and 2_ImageID_num = 0, type 2 gets no images.
        if (HasProfileKey(kEmmcSection, strTypeCountKey, strBlf))
        {
            nImages = static_cast<int32_t>(GetProfileInt(kEmmcSection, strTypeCountKey, 0xFFFFFFFFu, strBlf));
            strCountKey = strTypeCountKey;
        }
        if (nImages > 0)
        {
            // The check is on the total over all types. With a limit of 100, two types of 60
            // images each pass singly, but the second check sees 120 and throws. The 64-bit sum
            // cannot wrap here.
            CheckBlfCount(nImagesRead + static_cast<uint64_t>(nImages), nLimit, strCountKey);
            nImagesRead += static_cast<uint64_t>(nImages);
        }
        // The prefix, such as "1_EmmcType_", has to match what EmmcImageKey puts before the image
        // number, or surplus images go unnoticed.
        WarnImagesBeyondCount(kEmmcSection, Format("%d_%s", t, "EmmcType_"), nImages, strCountKey);

        for (int j = 1; j <= nImages; ++j)
        {
            std::string strIdName, strPath, strFlashEntry, strLoadAddress, strEraseSize, strSizeToHash;
            GetProfileString(kEmmcSection, EmmcImageKey(t, j, "ID_Name"), "", strIdName, strBlf);
            GetProfileString(kEmmcSection, EmmcImageKey(t, j, "Path"), "NOT AVAILABLE", strPath, strBlf);
            ResolveListPath(strPath, strBlf);
            GetProfileString(kEmmcSection, EmmcImageKey(t, j, "Flash_Entry_Address"), "0xFFFFFFFFFF", strFlashEntry,
                             strBlf);
            strFlashEntry = ImageListKeys::NormaliseEntryAddress(strFlashEntry, b40Bit);
            GetProfileString(kEmmcSection, EmmcImageKey(t, j, "Load_Address"), "0xFFFFFFFFFF", strLoadAddress, strBlf);
            GetProfileString(kEmmcSection, EmmcImageKey(t, j, "Erase_Size"), "", strEraseSize, strBlf);
            GetProfileString(kEmmcSection, EmmcImageKey(t, j, "Image_Size_To_Hash_in_bytes"), "", strSizeToHash,
                             strBlf);

            std::unique_ptr<CImageDescription> pImage(new CImageDescription);
            pImage->SetImageId(strIdName);
            pImage->SetFlashEntryAddress40(strFlashEntry);
            // The address in units of 512 bytes: 0x100000 becomes 0x800.
            const std::string strBlock = AddressToBlockString(strFlashEntry);
            pImage->SetFlashEntryBlock(strBlock);
            // V2_0_0 keeps the byte address as the entry and V2_1_0 the block number. Unlike
            // ParseImageInfo, this list makes no exception for particular images or partitions.
            if (m_BlfHeaderInfo.BlfVersion == BLF_VERSION_V2_0_0)
                pImage->SetFlashEntryAddress(strFlashEntry);
            else if (m_BlfHeaderInfo.BlfVersion == BLF_VERSION_V2_1_0)
                pImage->SetFlashEntryAddress(strBlock);
            else
                return false;  // the image and its type are dropped
            pImage->SetImageId(strIdName);
            pImage->SetLoadAddress(FormatHex32(StringToNumber(strLoadAddress)));
            pImage->SetImageFilePath(strPath);
            uint32_t nEraseSize = 0;
            // Must run before the text is stored, because it rewrites a valid hexadecimal text in
            // place: "0x1000" gives 4096 and an eight-digit text, while "4096" gives 0 and stays
            // as written.
            ImageListKeys::ConvertEraseSize(strEraseSize, nEraseSize);
            pImage->SetEraseSizeText(strEraseSize);
            pImage->SetImageEraseSize(nEraseSize);
            // The text is kept beside the number because an empty value and "0" both convert to 0.
            pImage->m_sImageSizeToHashText = strSizeToHash;
            pImage->SetImageSizeToHash(ImageListKeys::SizeToHashValue(strSizeToHash));

            std::string strStimSize, strStimConfig, strStimAppendix;
            GetProfileString(kEmmcSection, EmmcImageKey(t, j, "Stim_Size"), "", strStimSize, strBlf);
            pImage->SetStimSizeText(strStimSize);
            // Only the text carries the size in this list; the fallback to the flash block size
            // exists in ParseImageInfo alone.
            pImage->SetStimSize(0);
            GetProfileString(kEmmcSection, EmmcImageKey(t, j, "Stim_Config"), "", strStimConfig, strBlf);
            pImage->SetStimConfig(strStimConfig);
            GetProfileString(kEmmcSection, EmmcImageKey(t, j, "Stim_Appendix"), "", strStimAppendix, strBlf);
            // The base here is m_szBaseBlfPath, whereas the image path above is resolved against
            // m_szBlfPath.
            pImage->SetStimAppendix(ImageListKeys::ResolveStimAppendix(strStimAppendix, m_szBaseBlfPath));
            pType->pImageList->push_back(pImage.release());
        }
        // A type joins the list only after all its images have been read.
        m_EmmcTypeList.push_back(pType.release());
    }
    return true;
}

// Walks signatures, then ids, then images. Each record is linked to its parent as soon as it is
// created, so when a count check throws midway, what was read so far is still reachable from
// m_NandSignList and no record is orphaned.
bool CBlfParser::ParseNandImageList()
{
    const std::string& strBlf = m_szBlfPath;
    // Unlike the eMMC type count, an absent number means 0, and nothing is read.
    const int32_t nSigns = static_cast<int32_t>(GetProfileInt("Flash_Properties", "Nand_Signature_Number", 0, strBlf));
    if (nSigns <= 0)
        return true;
    const uint64_t nLimit = BlfRecordLimit();
    CheckBlfCount(static_cast<uint64_t>(nSigns), nLimit, "Nand_Signature_Number");
    // Both totals run across all signatures, so many small counts cannot add up past the limit
    // unnoticed.
    uint64_t nIdsRead = 0;
    uint64_t nImagesRead = 0;

    for (int s = 1; s <= nSigns; ++s)
    {
        NandSignInfo* pSign = new NandSignInfo;
        m_NandSignList.push_back(pSign);
        GetProfileString(kNandSection, Format("%d_%s", s, "NandSign_Value"), "", pSign->strNandSignValue, strBlf);
        const std::string strIdCountKey = Format("%d_%s", s, "NandSign_NandIdNumber");
        const int32_t nIds = static_cast<int32_t>(GetProfileInt(kNandSection, strIdCountKey, 0, strBlf));
        // A negative count skips the check, since the cast to unsigned would make it huge; the
        // loop below then does not run.
        if (nIds > 0)
        {
            CheckBlfCount(nIdsRead + static_cast<uint64_t>(nIds), nLimit, strIdCountKey);
            nIdsRead += static_cast<uint64_t>(nIds);
        }

        for (int k = 1; k <= nIds; ++k)
        {
            NandIdInfo* pId = new NandIdInfo;
            pSign->NandIdList.push_back(pId);
            GetProfileString(kNandSection, NandIdKey(s, k, "NandId"), "", pId->strNandId, strBlf);
            GetProfileString(kNandSection, NandIdKey(s, k, "NandSize"), "", pId->strNandSize, strBlf);
            char szCountKey[BLF_TEXT_BUFFER_SIZE];
            // Yields for example "1_NandSign_2_NandId_ImageNumber". WarnImagesBeyondCount passes
            // over this key because no digit follows the prefix.
            snprintf(szCountKey, sizeof(szCountKey), "%d_%s_%d_%s_%s", s, "NandSign", k, "NandId", "ImageNumber");
            const int32_t nImages = static_cast<int32_t>(GetProfileInt(kNandSection, szCountKey, 0, strBlf));
            if (nImages > 0)
            {
                CheckBlfCount(nImagesRead + static_cast<uint64_t>(nImages), nLimit, szCountKey);
                nImagesRead += static_cast<uint64_t>(nImages);
            }
            WarnImagesBeyondCount(kNandSection, NandIdKey(s, k, "NandId_"), nImages, szCountKey);

            for (int m = 1; m <= nImages; ++m)
            {
                CImageDescription* pImage = new CImageDescription;
                pId->ImageList.push_back(pImage);
                // One buffer serves all keys of the image, so each value has to be stored before
                // the next read.
                std::string strText;
                GetProfileString(kNandSection, NandImageKey(s, k, m, "ID_Name"), "", strText, strBlf);
                pImage->SetImageId(strText);
                GetProfileString(kNandSection, NandImageKey(s, k, m, "Path"), "", strText, strBlf);
                ResolveListPath(strText, strBlf);
                pImage->SetImageFilePath(strText);
                // NAND addresses are 32-bit in every layout.
                GetProfileString(kNandSection, NandImageKey(s, k, m, "Flash_Entry_Address"), "", strText, strBlf);
                const std::string strFlashEntry = FormatHex32(StringToNumber(strText));
                pImage->SetFlashEntryAddress40(strFlashEntry);
                pImage->SetFlashEntryBlock(AddressToBlockString(strFlashEntry));
                // The byte address is the entry whatever the BLF version, so this reader needs no
                // version test and has no failing return.
                pImage->SetFlashEntryAddress(strFlashEntry);
                GetProfileString(kNandSection, NandImageKey(s, k, m, "Load_Address"), "", strText, strBlf);
                pImage->SetLoadAddress(FormatHex32(StringToNumber(strText)));
                GetProfileString(kNandSection, NandImageKey(s, k, m, "Erase_Size"), "", strText, strBlf);
                uint32_t nEraseSize = 0;
                // As in the eMMC list, the conversion comes before the text is stored.
                ImageListKeys::ConvertEraseSize(strText, nEraseSize);
                pImage->SetEraseSizeText(strText);
                pImage->SetImageEraseSize(nEraseSize);
                GetProfileString(kNandSection, NandImageKey(s, k, m, "Image_Size_To_Hash_in_bytes"), "", strText,
                                 strBlf);
                pImage->m_sImageSizeToHashText = strText;
                pImage->SetImageSizeToHash(ImageListKeys::SizeToHashValue(strText));
                GetProfileString(kNandSection, NandImageKey(s, k, m, "Stim_Size"), "", strText, strBlf);
                pImage->SetStimSizeText(strText);
                pImage->SetStimSize(0);
                GetProfileString(kNandSection, NandImageKey(s, k, m, "Stim_Config"), "", strText, strBlf);
                pImage->SetStimConfig(strText);
                GetProfileString(kNandSection, NandImageKey(s, k, m, "Stim_Appendix"), "", strText, strBlf);
                pImage->SetStimAppendix(ImageListKeys::ResolveStimAppendix(strText, m_szBaseBlfPath));
            }
        }
    }
    return true;
}
