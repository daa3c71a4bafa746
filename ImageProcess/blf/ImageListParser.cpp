// [Image_List] of a new-layout BLF: one image description per image number, with its path
// resolved, its enable decision taken and its flash entry address normalised.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <set>
#include <string_view>

#include "AbsolutePath.h"
#include "BlfParser.h"
#include "FileIdentity.h"
#include "ImageDescription.h"
#include "ImageListKeys.h"
#include "PackageLineReader.h"
#include "PathText.h"
#include "ProgramOutput.h"
#include "ZUVQEXexception.h"
#include "TimLib.h"

namespace
{

// Records a count may ask for beyond the lines of the file (keys missing from a short file
// still give default records).
constexpr uint32_t kRecordMargin = 64;

const char* const kImageListSection = "Image_List";

// Image 3 and "Path" give "3_Image_Path".
std::string ImageKey(int nImage, const char* szName)
{
    char szKey[BLF_TEXT_BUFFER_SIZE];
    snprintf(szKey, sizeof(szKey), "%d_Image_%s", nImage, szName);
    return szKey;
}

// Images whose 32-bit entry stays a byte address in a layout that counts in 512-byte units.
bool KeepsByteAddress(const std::string& strImageId, uint32_t nPartition)
{
    // Partition 3 qualifies whatever the image is called; elsewhere the name decides. The test is
    // used for V2_1_0 only, as V2_0_0 stores byte addresses for all images.
    return nPartition == 3 || LineContains(strImageId, "TIMH") || LineContains(strImageId, "OBMI") ||
           LineContains(strImageId, "WTMI") || LineContains(strImageId, "TZII");
}

bool IsStimType(int32_t nTimIncluded)
{
    // The values 1 and 5, which TimOfTimhImage takes for boot and recovery, are outside this set.
    // An image with such a value gets a numeric Stim size of 0.
    return nTimIncluded == 2 || nTimIncluded == 3 || (nTimIncluded >= 10 && nTimIncluded <= 49);
}

// Logs the record as stored, so paths appear after resolving and addresses after normalising, not
// as written in the BLF.
void PrintImage(int i, CImageDescription& image)
{
    PrintLog("\n %d image info:\n", i);
    PrintLog("%d Image Enable is:          %d\n", i, image.ImageEnable() ? 1 : 0);
    PrintLog("%d ImageID is:              %s\n", i, CTimLib::IdForLine(image.ImageId()).c_str());
    PrintLog("%d ImageID Tag is           %s\n", i, image.ImageIdTag().c_str());
    PrintLog("%d NextImageID Tag is:     %s\n", i, image.NextImageIdTag().c_str());
    PrintLog("%d FlashEntryAddress is:     %s\n", i, image.FlashEntryAddress40().c_str());
    PrintLog("%d LoadAddress is:           %s\n", i, image.LoadAddress().c_str());
    PrintLog("%d ImageSizeToCrc is:        %s\n", i, image.ImageSizeToCrc().c_str());
    PrintLog("%d ImageFilePath is:         %s\n", i, image.ImageFilePath().c_str());
    PrintLog("%d Imagefiletype is:         %s\n", i, image.ImageFileType().c_str());
    PrintLog("%d HashAlgorithmId is:       %s\n", i, image.HashAlgorithmId().c_str());
    PrintLog("%d ImageEraseSize is:        0x%08x\n", i, image.ImageEraseSize());
    PrintLog("%d ImgIncluedInTim is:       %d\n", i, image.TimIncluded());
    PrintLog("%d ImgSizetohash is:         0x%x\n", i, image.ImageSizeToHash());
}

}  // namespace

// ---- shared by the list readers ----

bool CBlfParser::BlfTextContains(const char* szText)
{
    // The buffer holds one file at a time, so it is loaded again when it is empty or belongs to
    // another path.
    if (!m_pFileBuffer || m_strCachedFile != m_szBlfPath)
        LoadProfileFile(m_szBlfPath);
    if (!szText)
        return false;
    // Searches the raw text, so a name inside a comment or a value also counts as found. The
    // explicit length means the search does not depend on a terminating zero.
    return std::string_view(m_pFileBuffer.get(), m_nFileSize).find(szText) != std::string_view::npos;
}

// The limit grows with the file: 200 line breaks give 201 lines and a limit of 265. Callers use it
// to judge a count before they allocate records for it.
uint32_t CBlfParser::BlfRecordLimit()
{
    if (!m_pFileBuffer || m_strCachedFile != m_szBlfPath)
        LoadProfileFile(m_szBlfPath);
    const char* p = m_pFileBuffer.get();
    const uint32_t nLines = 1 + static_cast<uint32_t>(std::count(p, p + m_nFileSize, '\n'));
    return nLines + kRecordMargin;
}

// A count equal to the limit still passes. Above it, the message is printed and then thrown as
// CZUVQEXexception, so callers need no result to test, but whatever they own at that moment must
// survive an exception.
void CBlfParser::CheckBlfCount(uint64_t nCount, uint64_t nLimit, const std::string& strKey)
{
    if (nCount <= nLimit)
        return;
    char szMessage[BLF_TEXT_BUFFER_SIZE];
    snprintf(szMessage, sizeof(szMessage),
             "Count %" PRIu64 " of %s in %s is far above what the file describes (at most %" PRIu64 ")", nCount,
             strKey.c_str(), m_szBlfPath.c_str(), nLimit);
    PrintError("%s\n", szMessage);
    fflush(stdout);
    throw CZUVQEXexception(szMessage);
}

// Looks for image numbers in the key names of a section and logs those above the count; it changes
// no record. With an empty prefix and a count of 2, the key "5_Image_Path" leads to a warning
// about image 5.
void CBlfParser::WarnImagesBeyondCount(const std::string& strSection, const std::string& strPrefix, int32_t nCount,
                                       const std::string& strCountKey)
{
    const std::string strImage = "_Image_";
    // An image usually has several keys; the set reduces them to one warning per number, in
    // ascending order.
    std::set<uint32_t> beyond;
    for (const std::string& strKey : GetProfileKeyNames(strSection, m_szBlfPath))
    {
        // An empty prefix matches every key, which suits [Image_List], where keys begin with the
        // image number.
        if (strKey.compare(0, strPrefix.size(), strPrefix) != 0)
            continue;
        size_t nEnd = strPrefix.size();
        uint64_t ullNumber = 0;
        // At most ten digits are read, so the 64-bit value cannot overflow. In a longer number the
        // next character is still a digit, and the "_Image_" test below rejects the key. The cast
        // is needed because isdigit is undefined for negative char values.
        while (nEnd < strKey.size() && nEnd - strPrefix.size() < 10 && isdigit(static_cast<unsigned char>(strKey[nEnd])))
            ullNumber = ullNumber * 10 + static_cast<uint64_t>(strKey[nEnd++] - '0');
        if (nEnd == strPrefix.size() || strKey.compare(nEnd, strImage.size(), strImage) != 0)
            continue;
        // A negative count is treated as 0, so every image numbered from 1 is reported. Ten digits
        // can exceed 32 bits, hence the clamp before the number is narrowed.
        if (static_cast<int64_t>(ullNumber) > std::max<int64_t>(nCount, 0))
            beyond.insert(static_cast<uint32_t>(std::min<uint64_t>(ullNumber, UINT32_MAX)));
    }
    for (const uint32_t nImage : beyond)
    {
        const std::string strKeys = strPrefix + std::to_string(nImage) + strImage;
        std::string strId, strPath;
        GetProfileString(strSection, strKeys + "ID_Name", "", strId, m_szBlfPath);
        // The "(none)" default is given only on this second lookup; on the first it would hide
        // that ID_Name is absent.
        if (strId.empty())
            GetProfileString(strSection, strKeys + "Image_ID", "(none)", strId, m_szBlfPath);
        GetProfileString(strSection, strKeys + "Path", "(none)", strPath, m_szBlfPath);
        PrintLog("Warning: image %u of [%s] in %s (ID %s, path %s) is beyond %s = %d: it is left out; raise the "
                 "count to take it.\n",
                 nImage, strSection.c_str(), m_szBlfPath.c_str(), CTimLib::IdForLine(strId).c_str(), strPath.c_str(), strCountKey.c_str(),
                 nCount);
    }
}

// ---- addresses and paths ----

std::string CBlfParser::AddressToBlockString(const std::string& strAddress)
{
    // All ones stands for no address and must not be shifted: 0xFFFFFFFFFF >> 9 is 0x7FFFFFFF,
    // which would look like a real block number. The ten-digit form matches too, because it
    // contains the eight-digit one.
    if (LineContains(strAddress, "0xFFFFFFFF") || LineContains(strAddress, "0xffffffff"))
        return "0xFFFFFFFF";
    std::string strCopy(strAddress);
    // Division by 512, dropping any remainder: 0x100000 gives 0x800. A 40-bit address leaves at
    // most 31 bits, so the narrowing below loses nothing.
    const uint64_t nUnits = TextToNumber64(strCopy) >> 9;
    return FormatHex32(static_cast<uint32_t>(nUnits));
}

// Follows the same version rule as the list entries, but without the exceptions of
// KeepsByteAddress.
std::string CBlfParser::PieceEntryAddress(eBLFVersion eVersion, const std::string& strAddress)
{
    return eVersion == BLF_VERSION_V2_0_0 ? strAddress : AddressToBlockString(strAddress);
}

// Maps a path to the same file name under AbsBlfTemp and creates or empties that file. Folders of
// the original path are dropped, so two images with equal file names share one temporary file. If
// the file cannot be opened, the failure is reported and the path is returned all the same.
std::string CBlfParser::MakeAbsTempImagePath(const std::string& strPath)
{
    if (m_BlfHeaderInfo.SkipTimBuilder && !m_bAbsolutePathSet)
        return strPath;
    std::string strName(strPath);
    FileNameOfPath(strName);
    // Looked up on first use and kept for later calls.
    if (m_strTempRoot.empty())
        m_strTempRoot = GetExecutableFolder();
    const std::string strResult = m_strTempRoot + "/AbsBlfTemp/" + strName;
    FILE* pFile = fopen(strResult.c_str(), "wb");
    if (pFile)
        fclose(pFile);
    else
    {
        // Saved before anything is printed, since output calls may change errno.
        const int nError = errno;
        PrintError("Open file \"%s\" failed!", strResult.c_str());
        PrintError("\n");
        PrintFileCause(strResult, nError);
    }
    return strResult;
}

// ---- the image list ----

CBlfParser::ETimhTim CBlfParser::TimOfTimhImage(int32_t nTimIncluded, uint32_t uiPartition, bool bEmmc)
{
    // On eMMC the partition has to agree with the Tim_Included value; on other flash it is
    // ignored. For example, value 1 in partition 3 on eMMC fails this test and the next, and ends
    // as Partition3.
    if (nTimIncluded == 1 && (!bEmmc || uiPartition == 1))
        return ETimhTim::Boot;
    if (nTimIncluded == 5 && (!bEmmc || uiPartition == 2))
        return ETimhTim::Recovery;
    if (bEmmc && uiPartition == 3)
        return ETimhTim::Partition3;
    return ETimhTim::None;
}

// Rebuilds the image list from the BLF. It returns false when a relative path cannot be resolved
// or the BLF version is unsupported, and throws for an excessive count or an enabled path that is
// not a regular file. In these cases the images added so far remain in m_TimDescriptor.
bool CBlfParser::ParseImageInfo()
{
    PrintLog("begin to parsing image\n");
    // Results of an earlier parse are dropped first, or a second call would append to them.
    m_TimDescriptor.DiscardImages();
    m_MissingEnabledImages.clear();
    m_NamedImageFiles.clear();

    const std::string& strBlf = m_szBlfPath;
    // An absent count becomes -1: the limit check and the image loop are skipped, but the
    // flash-specific lists at the end are still looked for.
    const int32_t nCount =
        static_cast<int32_t>(GetProfileInt("TIM_Configuration", "Number_of_Images", 0xFFFFFFFFu, strBlf));
    m_TimDescriptor.TimHeader()->NumImages = static_cast<uint32_t>(nCount);
    PrintLog("Number of images in blf file is %d\n", nCount);
    if (nCount > 0)
        CheckBlfCount(static_cast<uint64_t>(nCount), BlfRecordLimit(), "Number_of_Images");
    WarnImagesBeyondCount(kImageListSection, "", nCount, "Number_of_Images");

    const bool b40Bit = m_BlfHeaderInfo.BlfVersion != BLF_VERSION_V2_0_0 || m_nFlashType == FLASH_TYPE_EMMC;
    const bool bEmmc = m_nFlashType == FLASH_TYPE_EMMC;
    // On this platform relative image paths start from the old-layout BLF, while the keys are
    // still read from m_szBlfPath.
    const std::string& strPathBase = (m_nPlatformId == PLATFORM_QZ72X) ? m_szOldLayoutBlfPath : m_szBlfPath;

    for (int i = 1; i <= nCount; ++i)
    {
        // An image without an Enable key counts as enabled; a value other than 1 disables it.
        const int32_t nEnable =
            static_cast<int32_t>(GetProfileInt(kImageListSection, ImageKey(i, "Enable"), 1, strBlf));
        const int32_t nTimIncluded =
            static_cast<int32_t>(GetProfileInt(kImageListSection, ImageKey(i, "Tim_Included"), 0, strBlf));
        std::string strImageId, strIdName, strNextImageId, strPath;
        GetProfileString(kImageListSection, ImageKey(i, "Image_ID"), "NOT AVAILABLE", strImageId, strBlf);
        GetProfileString(kImageListSection, ImageKey(i, "ID_Name"), "", strIdName, strBlf);
        GetProfileString(kImageListSection, ImageKey(i, "Next_Image_ID"), "NOT AVAILABLE", strNextImageId, strBlf);
        GetProfileString(kImageListSection, ImageKey(i, "Path"), "NOT AVAILABLE", strPath, strBlf);

        // Absolute paths skip the resolver here, unlike those in the eMMC and NAND lists, and a
        // failure ends the whole parse instead of keeping the path.
        if (!strPath.empty() && IsRelativePath(strPath) && !GetAbsPath(strPath, strPathBase, false))
            return false;
        // Reading a FIFO or a folder as an image would block or fail far from here.
        if (nEnable == 1 && IsPresentButNotRegular(strPath))
        {
            const std::string strLine = "The image file " + strPath + " is not a regular file" + NotRegularCause(strPath);
            PrintError("%s\n", strLine.c_str());
            fflush(stdout);
            throw CZUVQEXexception(strLine);
        }

        const bool bTimImage = LineContains(strIdName, "TIMH");
        // Recorded before the path may be redirected to AbsBlfTemp, so m_NamedImageFiles holds the
        // file the BLF named.
        if (nEnable == 1 && !strPath.empty())
            m_NamedImageFiles.emplace_back(strIdName, strPath);
        // Stays false unless Enable is 1 and a usable path results, so a missing ordinary file
        // turns the image off without stopping the parse.
        bool bEnabled = false;
        if (nEnable == 1)
        {
            if (!FileExists(strPath))
            {
                // A TIMH file need not exist beforehand: an empty file is created in its place and
                // the image stays enabled.
                if (bTimImage)
                {
                    strPath = MakeAbsTempImagePath(strPath);
                    bEnabled = true;
                }
                else
                {
                    PrintError("file %s is not exist\n", strPath.c_str());
                    PrintError("WARINING: file %s is not exist but enable in blf!!!!!!!!!!\n", strPath.c_str());
                    PrintFileCause(strPath, LookupError(strPath));
                }
            }
            else
            {
                // An existing TIMH file is redirected as well, so the file named in the BLF is not
                // the one opened for writing and emptied. The condition mirrors the early return
                // in MakeAbsTempImagePath.
                if (!(m_BlfHeaderInfo.SkipTimBuilder && !m_bAbsolutePathSet) && bTimImage)
                    strPath = MakeAbsTempImagePath(strPath);
                bEnabled = true;
            }
        }

        std::string strFlashEntry, strLoadAddress, strType, strEraseSize, strSizeToHash, strHashAlgorithm, strSizeToCrc,
            strStimSize, strStimConfig, strStimAppendix;
        GetProfileString(kImageListSection, ImageKey(i, "Flash_Entry_Address"), "0xFFFFFFFFFF", strFlashEntry, strBlf);
        // An absent address arrives as all ones, which AddressToBlockString later recognises.
        strFlashEntry = ImageListKeys::NormaliseEntryAddress(strFlashEntry, b40Bit);
        GetProfileString(kImageListSection, ImageKey(i, "Load_Address"), "0xFFFFFFFFFF", strLoadAddress, strBlf);
        strLoadAddress = FormatHex32(StringToNumber(strLoadAddress));
        GetProfileString(kImageListSection, ImageKey(i, "Type"), "0xFFFFFFFFFF", strType, strBlf);
        GetProfileString(kImageListSection, ImageKey(i, "Erase_Size"), "", strEraseSize, strBlf);
        uint32_t nEraseSize = 0;
        // Has to precede SetEraseSizeText, since it may replace the text by its canonical form.
        ImageListKeys::ConvertEraseSize(strEraseSize, nEraseSize);
        GetProfileString(kImageListSection, ImageKey(i, "Image_Size_To_Hash_in_bytes"), "", strSizeToHash, strBlf);
        GetProfileString(kImageListSection, ImageKey(i, "Hash_Algorithm_ID"), "", strHashAlgorithm, strBlf);
        GetProfileString(kImageListSection, ImageKey(i, "Size_To_CRC_in_bytes"), "", strSizeToCrc, strBlf);
        GetProfileString(kImageListSection, ImageKey(i, "Stim_Size"), "", strStimSize, strBlf);
        GetProfileString(kImageListSection, ImageKey(i, "Stim_Config"), "", strStimConfig, strBlf);
        GetProfileString(kImageListSection, ImageKey(i, "Stim_Appendix"), "", strStimAppendix, strBlf);
        strStimAppendix = ImageListKeys::ResolveStimAppendix(strStimAppendix, m_szBaseBlfPath);
        const uint32_t nPartition = GetProfileInt(kImageListSection, ImageKey(i, "Partition_Number"), 0, strBlf);

        // Owned by this function until it is added to ImagesList; an exit before that has to
        // delete it, as the unsupported-version branch does.
        CImageDescription* pImage = new CImageDescription;
        pImage->SetImageId(strIdName);
        pImage->SetImageIdTag(strImageId);
        pImage->SetNextImageIdTag(strNextImageId);
        pImage->SetFlashEntryAddress40(strFlashEntry);
        const std::string strBlock = AddressToBlockString(strFlashEntry);
        pImage->SetFlashEntryBlock(strBlock);
        if (m_BlfHeaderInfo.BlfVersion == BLF_VERSION_V2_0_0)
        {
            pImage->SetFlashEntryAddress(strFlashEntry);
        }
        else if (m_BlfHeaderInfo.BlfVersion == BLF_VERSION_V2_1_0)
        {
            // For address 0x100000, an ordinary image in partition 0 gets block 0x800, while an
            // image in partition 3 keeps the ten-digit byte address.
            pImage->SetFlashEntryAddress(KeepsByteAddress(pImage->ImageId(), nPartition) ? strFlashEntry : strBlock);
        }
        else
        {
            delete pImage;
            return false;
        }
        pImage->SetLoadAddress(strLoadAddress);
        pImage->SetImageSizeToCrc(strSizeToCrc);
        pImage->SetImageFilePath(strPath);
        pImage->SetImageFileType(strType);
        pImage->SetImageEnable(bEnabled);
        pImage->SetPartitionNumber(nPartition);
        pImage->SetHashAlgorithmId(strHashAlgorithm);
        pImage->SetEraseSizeText(strEraseSize);
        pImage->SetImageEraseSize(nEraseSize);
        pImage->m_sImageSizeToHashText = strSizeToHash;
        pImage->SetImageSizeToHash(ImageListKeys::SizeToHashValue(strSizeToHash));
        // The platform overrides the key with 1, so its images never get a numeric Stim size, and
        // their TIMH can count as Boot but not as Recovery.
        const int32_t nImageTimIncluded = (m_nPlatformId == PLATFORM_QZ72X) ? 1 : nTimIncluded;
        pImage->SetStimSizeText(strStimSize);
        uint32_t nStimSize = 0;
        // Needs both the Sdtim header setting and a fitting type. A size that reads as 0 falls
        // back to the flash block size; for other images the number stays 0 and only the text is
        // kept.
        if (m_BlfHeaderInfo.Sdtim && IsStimType(nImageTimIncluded))
        {
            std::string strCopy(strStimSize);
            nStimSize = StringToNumber(strCopy);
            if (nStimSize == 0)
                nStimSize = m_BlfHeaderInfo.FlashBlockSize;
        }
        pImage->SetStimSize(nStimSize);
        pImage->SetStimConfig(strStimConfig);
        pImage->SetStimAppendix(strStimAppendix);
        pImage->SetTimIncluded(nImageTimIncluded);
        // Disabled images are added too, so positions in the list follow the image numbers of the
        // BLF.
        m_TimDescriptor.ImagesList().push_back(pImage);
        // Keeps the images that were asked for but turned off because their file was not found.
        if (nEnable == 1 && !bEnabled)
            m_MissingEnabledImages.emplace_back(pImage->ImageId(), strPath);

        // Needs the exact name, whereas the redirect above accepts a name that merely contains
        // TIMH. The flags are only ever set here, not cleared.
        if (bEnabled && pImage->ImageId() == "TIMH")
        {
            switch (TimOfTimhImage(nImageTimIncluded, pImage->PartitionNumber(), bEmmc))
            {
            case ETimhTim::Boot: m_bTimhIncluded = true; break;
            case ETimhTim::Recovery: m_bRecoveryTimhIncluded = true; break;
            case ETimhTim::Partition3: m_bTimhInPartition3 = true; break;
            case ETimhTim::None: break;
            }
        }
        if (m_bPrintImageInfo)
            PrintImage(i, *pImage);
    }

    // A plain text search decides whether the list is read, and the flag records that the name was
    // found, not how many types or images followed.
    if (BlfTextContains("EMMC_Images_list_Property"))
    {
        m_bHasEmmcImageList = true;
        ParseEmmcImageList();
    }
    if (BlfTextContains("Nand_Images_list_Property"))
        ParseNandImageList();

    PrintLog("Complete to parsing image info in blf file\n");
    fflush(stdout);
    return true;
}
