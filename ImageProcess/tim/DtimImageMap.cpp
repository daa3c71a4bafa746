// The DTIM entries of the image map packages, their (still empty) DTIM files, and the enable and
// inclusion rules that the whole image list must meet before a download is prepared.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ErdBase.h"
#include "FileIdentity.h"
#include "NumberText.h"
#include "ProgramOutput.h"
#include "ImageDescription.h"
#include "ImageMaps.h"
#include "TimFormat.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"
#include "TimLib.h"

namespace
{
// FindIMAPPackage prefers the hash algorithm of the image with this id for all DTIM entries.
const char TIMH_ID[] = "TIMH";
// The folder of the image with this id is where user-supplied DTIM files are expected.
const char OBMI_ID[] = "OBMI";
const char DTIM_FILE_TYPE[] = "DTIM";
const char ALL_F[] = "0xFFFFFFFF";
constexpr size_t MAX_PATH_CHARS = 1023;

// These two types are exempt from the SDTIM group rules in CheckTimIncludedImgEnableState and fall
// through to the other rule sets.
constexpr int TIM_INCLUDED_PP_SETTING = 6;
constexpr int TIM_INCLUDED_PP_SETTING_2 = 7;
constexpr int FIRST_CUSTOM_IMAGE_TYPE = 10;

struct DtimKind
{
    int iTimIncluded;
    std::string sFileName;
};

// The TIM-included type and DTIM file name of a map entry's image type; false for types that
// have no DTIM.
bool DtimKindOfImageType(int32_t iImageType, DtimKind& kind)
{
    // The image type is the index, so the order matters: 0 gives type 2, 1 gives 3, 2 gives 4, 3
    // gives 6 and 4 gives 7.
    static const DtimKind FIXED[] = {{2, "DTim.Primary"}, {3, "DTim.Recovery"}, {4, "DTim.CP"},
                                     {6, "DTim.PPsetting"}, {7, "DTim.PPsetting2"}};
    if (iImageType >= 0 && iImageType < static_cast<int32_t>(sizeof(FIXED) / sizeof(FIXED[0])))
    {
        kind = FIXED[iImageType];
        return true;
    }
    if (iImageType >= FIRST_CUSTOM_IMAGE_TYPE)
    {
        // Custom types keep their number as TIM-included type, while file names count from 1: type
        // 10 gives DTim.CustType1 and 11 gives DTim.CustType2. Negative types and 5 to 9 reach the
        // final false.
        kind.iTimIncluded = iImageType;
        kind.sFileName = "DTim.CustType" + std::to_string(iImageType - 9);
        return true;
    }
    return false;
}

// The A/B partner type of a DTIM type: the primary of a recovery copy; 0 for none.
int PartnerTimIncludedType(int iType)
{
    if (iType == 3)
        return 2;
    if (iType == 7)
        return 6;
    // Odd types in this range pair with the even type just below, so 13 gives 12. Even types and
    // 51 have no partner.
    if (iType >= 11 && iType <= 49 && (iType % 2) == 1)
        return iType - 1;
    return 0;
}

// A case-sensitive search anywhere in the id, so "TIMH" counts as well as an id that contains
// "DTIM".
bool ContainsTim(const CImageDescription& image)
{
    return image.ImageId().find("TIM") != std::string::npos;
}

// Prints the message as the configuration checks do and throws it.
[[noreturn]] void ThrowCheck(const CZUVQEXexception& error)
{
    const std::string sText = error.GetMessage();
    PrintLog("%s", sText.c_str());
    // The line break is added to the printed text only; the exception keeps its message as it was.
    if (sText.empty() || sText.back() != '\n')
        PrintLog("\n");
    throw error;
}

// Byte count of the image file, without its STIM header when bSdtim is set and it has one.
uint32_t ImageFileSize(const std::string& sPath, bool bSdtim)
{
    // The unique_ptr closes the file on every return and also when ThrowCheck throws.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(sPath.c_str(), "rb"), &std::fclose);
    if (!file)
        ThrowCheck(CZUVQEXexception("open " + sPath + " failed\n" + FileCauseText(sPath, errno) + "\n"));
    if (std::fseek(file.get(), 0, SEEK_END) != 0)
        ThrowCheck(CZUVQEXexception::Format("open %s failed\n", sPath.c_str()));
    const long lLength = std::ftell(file.get());
    if (lLength < 0)
        ThrowCheck(CZUVQEXexception::Format("open %s failed\n", sPath.c_str()));
    uint32_t uiSize = static_cast<uint32_t>(lLength);
    // A file shorter than a STIM header cannot carry one, so its full length counts.
    if (!bSdtim || static_cast<unsigned long>(lLength) < TimFormat::STIM_HEAD_BYTES)
        return uiSize;

    uint8_t header[TimFormat::STIM_HEAD_BYTES];
    std::rewind(file.get());
    if (std::fread(header, 1, sizeof(header), file.get()) != sizeof(header))
        return uiSize;
    uint32_t uiStimLength = 0;
    uint32_t uiImageStart = 0;
    // The second test keeps the unsigned subtraction from wrapping. A file of 10000 bytes whose
    // image starts at 4096 counts as 5904; a start of 12000 would leave it at 10000.
    if (TimFormat::IsStimHeader(header, sizeof(header), uiStimLength, uiImageStart) && uiSize >= uiImageStart)
        uiSize -= uiImageStart;
    return uiSize;
}
}  // namespace

// Turns every row of the image map packages into a DTIM entry on m_DtimList and rewrites the row's
// flash address in the layout of the BLF version. Each call appends, so PreProcessDTIMFiles guards
// it with m_bDtimPresent.
bool CZUV_QEX::FindIMAPPackage()
{
    t_ErdBaseVector& packages = m_TimDescriptor.ExtendedReservedData().ErdVec();
    // Having no packages is not an error; the DTIM list is left as it is.
    if (packages.empty())
        return true;

    t_ImagesList& images = m_TimDescriptor.ImagesList();

    // The user supplies the DTIM files next to the OBM image when the TIM builder is skipped.
    std::string sFolder = m_szInputBlfFile;
    // Stops at the OBM image. Without one, the path of the last image remains, and with no images
    // at all that of the BLF file.
    for (const CImageDescription* pImage : images)
    {
        sFolder = pImage->ImageFilePath();
        if (pImage->ImageId() == OBMI_ID)
            break;
    }
    const size_t slash = sFolder.rfind('/');
    if (slash != std::string::npos)
        sFolder.erase(slash);
    // When DTIMs are built here, the folder found above is dropped in favour of the temp folder.
    if (!m_bSkipTimBuilder)
        sFolder = Folders().strAbsBlfTemp;
    sFolder += "/";

    // Without any image there is nothing to take a hash algorithm from.
    std::string sHashAlgorithm;
    if (!images.empty())
    {
        // The last image is the fallback; the first TIMH image replaces it.
        const CImageDescription* pHashSource = images.back();
        for (const CImageDescription* pImage : images)
        {
            if (pImage->ImageId() == TIMH_ID)
            {
                pHashSource = pImage;
                break;
            }
        }
        sHashAlgorithm = pHashSource->HashAlgorithmId();
    }

    const bool bAbPartners = m_BlfHeaderInfo.AbSystem != 0 && m_BlfHeaderInfo.AbSystemMark != 0;
    const uint32_t uiLayout = static_cast<uint32_t>(m_BlfHeaderInfo.BlfVersion);

    for (CErdBase* pErd : packages)
    {
        if (pErd == nullptr || pErd->GetType() != ERD_IMAGE_MAPS)
            continue;
        CImageMaps* pMaps = dynamic_cast<CImageMaps*>(pErd);
        if (pMaps == nullptr)
            continue;
        for (const std::unique_ptr<CImageMapInfo>& pMap : pMaps->Maps())
        {
            // A reference, so the address changes below land in the map package of the main TIM as
            // well as in the new entry.
            std::vector<std::string>& values = pMap->GetValues();
            std::string sType = values[CImageMapInfo::IMAGE_TYPE];
            const int32_t iImageType = static_cast<int32_t>(CTimLib::StringToNumber(sType));
            DtimKind kind;
            // A single unknown type ends the whole read with false, not just this row.
            if (!DtimKindOfImageType(iImageType, kind))
            {
                PrintLog("Unknow iamgetype:%d\n", iImageType);
                return false;
            }
            const std::string sPath = sFolder + kind.sFileName;
            if (sPath.size() > MAX_PATH_CHARS)
            {
                PrintError("DTIM file path %s is longer than %zu characters.\n", sPath.c_str(), MAX_PATH_CHARS);
                return false;
            }

            // Held by a unique_ptr until the list takes it at the end of the loop, so an early
            // exit frees the entry.
            std::unique_ptr<CImageDescription> pEntry(new CImageDescription());
            pEntry->SetImageIdTag(values[CImageMapInfo::IMAGE_ID]);

            std::string sLo = values[CImageMapInfo::FLASH_ADDRESS_LO];
            if (uiLayout == BLF_VERSION_V2_0_0 && m_nFlashType == static_cast<uint32_t>(FLASH_TYPE_EMMC))
            {
                uint64_t ullAddress = TextToNumber64(sLo);
                // The high word is joined only if the low text fits in 32 bits. Low 0x00100000
                // with high 0x1 gives 0x100100000; a low text that already holds 0x100100000 is
                // taken whole and the high text is ignored.
                if (ullAddress <= 0xFFFFFFFFull)
                {
                    std::string sHi = values[CImageMapInfo::FLASH_ADDRESS_HI];
                    ullAddress |= TextToNumber64(sHi) << 32;
                }
                const std::string sAddress = CTimLib::FormatHex40(ullAddress);
                pEntry->SetFlashEntryAddress40(sAddress);
                pEntry->SetFlashEntryAddress(sAddress);
                pEntry->SetFlashEntryBlock(CBlfParser::AddressToBlockString(sAddress));
                // Splits the address again, so 0x100100000 is stored as low 0x00100000 and high
                // 0x00000001. Reading the row a second time gives the same address.
                values[CImageMapInfo::FLASH_ADDRESS_LO] = CTimLib::FormatHex32(static_cast<uint32_t>(ullAddress));
                values[CImageMapInfo::FLASH_ADDRESS_HI] = CTimLib::FormatHex32(static_cast<uint32_t>(ullAddress >> 32));
            }
            else if (uiLayout == BLF_VERSION_V2_0_0)
            {
                // On other flash types this layout uses the low word alone; the high word is
                // neither read nor changed.
                const std::string sAddress = CTimLib::FormatHex32(CTimLib::StringToNumber(sLo));
                pEntry->SetFlashEntryAddress40(sAddress);
                pEntry->SetFlashEntryAddress(sAddress);
                pEntry->SetFlashEntryBlock(CBlfParser::AddressToBlockString(sAddress));
                values[CImageMapInfo::FLASH_ADDRESS_LO] = sAddress;
            }
            else if (uiLayout == BLF_VERSION_V2_1_0)
            {
                const uint64_t ullAddress = TextToNumber64(sLo);
                const std::string sAddress = CTimLib::FormatHex40(ullAddress);
                // A shift by 9 divides by 512, so byte address 0x00400000 becomes block
                // 0x00002000. In this layout the entry address holds the block number and only the
                // 40-bit field keeps bytes, which is why HandleDTIMFiles converts addresses for
                // V2.0.0 alone.
                const std::string sBlock = CTimLib::FormatHex32(static_cast<uint32_t>(ullAddress >> 9));
                pEntry->SetFlashEntryAddress40(sAddress);
                pEntry->SetFlashEntryBlock(sBlock);
                pEntry->SetFlashEntryAddress(sBlock);
                values[CImageMapInfo::FLASH_ADDRESS_LO] = sAddress;
            }

            pEntry->SetTimIncluded(kind.iTimIncluded);
            pEntry->SetImageFilePath(sPath);
            pEntry->SetImageFileType(DTIM_FILE_TYPE);
            // Stands for "not known yet", as the DTIM has no content at this point.
            // CheckTimIncludedImgEnableState replaces this value by the file size, but only for
            // ids without "TIM".
            pEntry->SetImageSizeToHash(0xFFFFFFFFu);
            std::string sPartition = values[CImageMapInfo::PARTITION];
            pEntry->SetPartitionNumber(CTimLib::StringToNumber(sPartition));
            // Reads decimal text: "1" enables the entry, while "0", an empty text or "0x1" all
            // give 0 and disable it.
            pEntry->SetImageEnable(std::strtol(values[CImageMapInfo::ENABLE].c_str(), nullptr, 10) != 0);
            pEntry->SetHashAlgorithmId(sHashAlgorithm);
            pEntry->SetLoadAddress(ALL_F);

            const int iPartnerType = bAbPartners ? PartnerTimIncludedType(kind.iTimIncluded) : 0;
            if (iPartnerType != 0)
            {
                std::string sNewId = pEntry->ImageIdTag();
                const uint32_t uiNewId = CTimLib::StringToNumber(sNewId);
                // Searches only the entries read so far, so a primary entry must come before its
                // recovery copy in the map to be linked.
                for (CImageDescription* pEarlier : m_DtimList)
                {
                    if (pEarlier->TimIncluded() != iPartnerType)
                        continue;
                    std::string sOldId = pEarlier->ImageIdTag();
                    // Accepts an equal id or one exactly one higher. The subtraction is unsigned:
                    // 0x11 minus 0x10 gives 1 and matches, while 0x10 minus 0x11 wraps to a huge
                    // number and does not.
                    if (uiNewId - CTimLib::StringToNumber(sOldId) < 2)
                    {
                        // The address is copied in the form set above, so it must be filled in
                        // before this search. The first match ends the search.
                        pEarlier->SetPartnerFlashEntryAddress(pEntry->FlashEntryAddress());
                        break;
                    }
                }
            }
            m_DtimList.push_back(pEntry.release());
        }
    }
    return true;
}

// Reads the image map and creates an empty file for each enabled DTIM, so that the later existence
// checks find the file before the DTIM is built.
bool CZUV_QEX::PreProcessDTIMFiles()
{
    // The map is read once per run: a second read would list every DTIM twice, and recreating
    // the files would empty DTIMs that were built meanwhile.
    if (m_bDtimPresent)
        return true;
    if (!FindIMAPPackage())
    {
        PrintLog("FindIMAPPackage failed.\n");
        m_bDtimPresent = 0;
        return false;
    }
    // Set even if the map held no DTIM; it records that the map was read, not that entries exist.
    m_bDtimPresent = 1;
    // The DTIM files belong to the user in this case, and opening them with "wb" would empty them.
    if (m_bSkipTimBuilder)
        return true;
    for (const CImageDescription* pEntry : m_DtimList)
    {
        if (!pEntry->ImageEnable())
            continue;
        const std::string sPath = pEntry->ImageFilePath();
        FILE* pFile = std::fopen(sPath.c_str(), "wb");
        if (pFile == nullptr)
        {
            // Saved at once, since the print call may change errno before the cause is reported.
            const int nError = errno;
            PrintLog("Open file %s failed!\n", sPath.c_str());
            PrintFileCause(sPath, nError);
            return false;
        }
        std::fclose(pFile);
    }
    return true;
}

// Hands out copies, so the receiving list can change or delete its entries without touching
// m_DtimList.
void CZUV_QEX::AppendDtimImagesToList(std::list<CImageDescription*>& images)
{
    PreProcessDTIMFiles();
    for (const CImageDescription* pEntry : m_DtimList)
    {
        std::unique_ptr<CImageDescription> pCopy(new CImageDescription());
        *pCopy = *pEntry;
        images.push_back(pCopy.get());
        // Released only after the push succeeded; if the push throws, the copy is still freed.
        pCopy.release();
    }
}

// Checks every enabled image against the other members of its group, then records its file size. A
// broken rule is printed and thrown, so the only value returned is true. DTIM entries join the
// main list for the duration of the check.
bool CZUV_QEX::CheckTimIncludedImgEnableState()
{
    // Takes the DTIM entries off the main list again on every way out.
    struct AppendedDtimGuard
    {
        CZUV_QEX* pEngine = nullptr;
        ~AppendedDtimGuard()
        {
            if (pEngine != nullptr)
                pEngine->RemoveAppendedDtimImages();
        }
    } guard;

    t_ImagesList& images = m_TimDescriptor.ImagesList();
    if (m_nPlatformId > 6)
    {
        if (!PreProcessDTIMFiles())
            ThrowCheck(CZUVQEXexception("PreProcessDTIMFiles failed\n"));
        // Copies pointers, not images, so the sizes set below reach the entries of m_DtimList too.
        // The splice moves the nodes without allocating, and the guard is armed only once they are
        // on the list.
        t_ImagesList appended(m_DtimList.begin(), m_DtimList.end());
        images.splice(images.end(), appended);
        guard.pEngine = this;
    }

    const int32_t iPlatform = m_nPlatformId;
    // Platforms 3, 6 and 12 follow the erase-size rule regardless of trust, 15 and 20 to 254 only
    // when not trusted.
    const bool bEraseSizeRule = iPlatform == 3 || iPlatform == 6 || iPlatform == 12 ||
                                (!m_bTrusted && (iPlatform == 15 || (iPlatform >= 20 && iPlatform <= 254)));
    for (CImageDescription* pImage : images)
    {
        if (!pImage->ImageEnable())
            continue;
        const std::string sPath = pImage->ImageFilePath();
        const int iType = pImage->TimIncluded();
        const uint32_t uiPartition = pImage->PartitionNumber();
        const bool bIsTim = ContainsTim(*pImage);
        // An enabled image must have its file; this also covers the DTIM files that
        // PreProcessDTIMFiles created.
        if (const int nError = LookupError(sPath))
            ThrowCheck(CZUVQEXexception("file " + sPath + " is not exist\n" + FileCauseText(sPath, nError) + "\n"));

        // A group shares both the TIM-included type and the partition, so type 2 on partition 0
        // and type 2 on partition 1 are checked apart.
        auto sameGroup = [iType, uiPartition](const CImageDescription* pOther) {
            return pOther->TimIncluded() == iType && pOther->PartitionNumber() == uiPartition;
        };

        // Exactly one of three rule sets applies to an image. This one needs SDTIM without a full
        // erase; types below 2 and the PP settings go on to the next tests.
        if (m_bSDTIM && m_nEraseAllFlash == 0 && iType >= 2 && iType != TIM_INCLUDED_PP_SETTING &&
            iType != TIM_INCLUDED_PP_SETTING_2)
        {
            if (bIsTim)
            {
                // Any other member satisfies the rule, enabled or not; the TIM only must not be
                // alone in its group.
                bool bIncludesOther = false;
                for (const CImageDescription* pOther : images)
                    if (pOther != pImage && sameGroup(pOther))
                        bIncludesOther = true;
                if (!bIncludesOther)
                    ThrowCheck(CZUVQEXexception::Format(" %s has been enabled but no other image has been included\n",
                                                        CTimLib::IdForLine(pImage->ImageId()).c_str()));
            }
            else
            {
                // The opposite direction: an enabled image needs the TIM of its group enabled. A
                // group that has no TIM passes.
                for (const CImageDescription* pOther : images)
                    if (pOther != pImage && sameGroup(pOther) && ContainsTim(*pOther) && !pOther->ImageEnable())
                        ThrowCheck(CZUVQEXexception::Format(
                            " %s should be enabled since %s included in it has been enabled\n",
                            CTimLib::IdForLine(pOther->ImageId()).c_str(), CTimLib::IdForLine(pImage->ImageId()).c_str()));
            }
        }
        else if (bEraseSizeRule)
        {
            if (bIsTim)
            {
                // An included image may lack its file as long as an erase size is given for it.
                // Only an enabled TIM triggers this test; other images pass here unchecked.
                for (const CImageDescription* pOther : images)
                {
                    const std::string sOtherPath = pOther->ImageFilePath();
                    if (pOther != pImage && sameGroup(pOther) && !FileExists(sOtherPath) &&
                        pOther->EraseSizeText().empty())
                        ThrowCheck(CZUVQEXexception::Format(
                            " %s should be set erase size if the image is not exist because it is included in (D)Tim , "
                            "but %s is enable to download\n",
                            sOtherPath.c_str(), sPath.c_str()));
                }
            }
        }
        else
        {
            for (const CImageDescription* pOther : images)
            {
                // Types of 0 and below tie images to no group, so they are not held to a common
                // state.
                if (!sameGroup(pOther) || pOther->TimIncluded() <= 0)
                    continue;
                const std::string sOtherPath = pOther->ImageFilePath();
                // With the check value 0, one enabled member requires the whole group to be
                // enabled, while a fully disabled group is never looked at. With other values only
                // the files behind an enabled TIM must exist.
                if (m_nTimIncludedCheck == 0)
                {
                    if (!pOther->ImageEnable())
                        ThrowCheck(CZUVQEXexception::Format(
                            " %s and %s should have same enable/disable staus since they have same tim include "
                            "property\n",
                            sPath.c_str(), sOtherPath.c_str()));
                }
                else if (bIsTim && !FileExists(sOtherPath))
                {
                    ThrowCheck(CZUVQEXexception::Format(
                        " %s is not exist but it is included in (D)Tim, and (D)Tim file %s is enable to download",
                        sOtherPath.c_str(), sPath.c_str()));
                }
            }
        }

        // With SDTIM on, the size leaves out a STIM header, so the hash limit below is compared
        // with the image data alone.
        const uint32_t uiSize = ImageFileSize(sPath, m_bSDTIM != 0);
        pImage->SetImageSize(uiSize);
        // Fills in the unknown mark and cuts values beyond the file: for 5000 bytes, 0xFFFFFFFF
        // and 8000 both become 5000, while 2000 stays. TIM images keep their value.
        if (!bIsTim && (pImage->ImageSizeToHash() == 0xFFFFFFFFu || pImage->ImageSizeToHash() > uiSize))
            pImage->SetImageSizeToHash(uiSize);
    }
    return true;
}
