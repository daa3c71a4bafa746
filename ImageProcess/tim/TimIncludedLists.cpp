// The TIMs that include images of the main image list: the TIMH TIM (TIM-included type 1), its
// recovery TIM (type 5) and the TIM of flash partition 3, and the dual-TIM information package
// that tells the boot ROM where the two TIMH copies and their images lie.

#include <algorithm>
#include <string>
#include <vector>

#include "ErdBase.h"
#include "ErdFactory.h"
#include "FileSize.h"
#include "ImageDescription.h"
#include "PathText.h"
#include "ProgramOutput.h"
#include "SingleRecordPackages.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"

namespace
{
// ID of the image that holds a TIM's own header. PrepareTimIncludedList demands one in the main
// and in the recovery list, and skips it when it pairs the remaining images.
const char TIMH_ID[] = "TIMH";
const char LAST_NEXT_ID[] = "0xFFFFFFFF";

constexpr int TIM_INCLUDED_TIMH = 1;
constexpr int TIM_INCLUDED_TIMH_RECOVERY = 5;
constexpr uint32_t PARTITION_3 = 3;
// Bytes added once, when a TIM gets its first package: with SizeOfReserved at 0 and a package of
// 40 bytes, the field becomes 56; with 64 already there it becomes 104.
constexpr uint32_t RESERVED_FRAMING = 16;

// The TIM lists own their copies through raw pointers, so each image is deleted before the
// pointers are dropped; clear alone would leak them.
void DeleteImages(std::list<CImageDescription*>& images)
{
    for (CImageDescription* pImage : images)
        delete pImage;
    images.clear();
}

// Appends a copy of the image and chains the list's previous last copy to it.
CImageDescription* AppendChainedCopy(std::list<CImageDescription*>& images, const CImageDescription& image)
{
    // Later steps change the next ID and the partner address on this copy, so the image in the
    // main list keeps its own values.
    CImageDescription* pCopy = new CImageDescription(image);
    // Appending TIMH and then OBMI sets the next ID of TIMH to OBMI. The next ID of OBMI stays as
    // copied until another append or CloseChain sets it.
    if (!images.empty())
        images.back()->SetNextImageId(pCopy->ImageId());
    images.push_back(pCopy);
    return pCopy;
}

// Ends the chain. The last copy still carries the next ID it had in the full image list, which may
// name an image that is not in this list, so it has to be overwritten. An empty list is left
// alone.
void CloseChain(std::list<CImageDescription*>& images)
{
    if (!images.empty())
        images.back()->SetNextImageId(LAST_NEXT_ID);
}

// Logs the text and throws it, so callers need no return behind the call.
[[noreturn]] void ThrowLine(const char* pszText)
{
    PrintLog("%s\n", pszText);
    throw CZUVQEXexception::Format("%s\n", pszText);
}

// Returns the first dual-TIM package, or null if there is none. The vector may hold null entries,
// hence the test, and it keeps ownership of the package returned.
CErdBase* FindDualTimPackage(CTimDescriptor& descriptor)
{
    for (CErdBase* pErd : descriptor.ExtendedReservedData().ErdVec())
        if (pErd != nullptr && pErd->GetType() == ERD_DUAL_TIM_INFO)
            return pErd;
    return nullptr;
}

// Stops at 0 because the field is unsigned: taking 24 from 8 would otherwise wrap to a value near
// 4 GiB.
void SubtractReserved(CTimDescriptor& descriptor, uint32_t uiBytes)
{
    uint32_t& uiReserved = descriptor.TimHeader()->SizeOfReserved;
    uiReserved = uiReserved > uiBytes ? uiReserved - uiBytes : 0;
}

// Takes the first dual-TIM package out of the descriptor and deletes it. It returns right after
// the erase, which makes the iterator invalid.
void RemoveDualTimPackage(CTimDescriptor& descriptor)
{
    t_ErdBaseVector& packages = descriptor.ExtendedReservedData().ErdVec();
    for (auto it = packages.begin(); it != packages.end(); ++it)
    {
        if (*it == nullptr || (*it)->GetType() != ERD_DUAL_TIM_INFO)
            continue;
        CErdBase* pErd = *it;
        // The size has to be asked while the package still exists, so this comes before the
        // delete.
        SubtractReserved(descriptor, pErd->PackageSize());
        packages.erase(it);
        delete pErd;
        return;
    }
}

// Gives each image the flash entry address of the other. With A at 0x0 and B at 0x100000, A gets
// the partner address 0x100000 and B gets 0x0.
void CrossPartnerAddresses(CImageDescription& a, CImageDescription& b)
{
    const std::string sAddressA = a.FlashEntryAddress();
    a.SetPartnerFlashEntryAddress(b.FlashEntryAddress());
    b.SetPartnerFlashEntryAddress(sAddressA);
}
}  // namespace

// Rebuilds the requested lists in one pass over the image list, checks that each TIMH is there,
// brings the dual-TIM package up to date and then fills one descriptor per requested list. The
// package and SizeOfReserved are changed in m_TimDescriptor first, because the targets are copied
// from it at the end. A list that is not requested keeps its content. Failures throw, so the
// return value is true whenever the method returns.
bool CZUV_QEX::PrepareTimIncludedList(bool bTimh, bool bRecovery, bool bPartition3)
{
    if (!bTimh && !bRecovery && !bPartition3)
        return true;

    // A flag left from an earlier list must not satisfy this one's TIMH check.
    if (bTimh)
    {
        DeleteImages(m_MainTimList);
        m_bTimhInMainList = 0;
    }
    if (bRecovery)
    {
        DeleteImages(m_RecoveryTimList);
        m_bTimhInRecoveryList = 0;
    }
    if (bPartition3)
        DeleteImages(m_Partition3TimList);

    // Both pointers are set only if both lists were requested and each got a TIMH. That is the
    // condition for keeping a dual-TIM package. If a list has several TIMH images, the last one
    // counts.
    CImageDescription* pTimhCopy = nullptr;
    CImageDescription* pRecoveryTimhCopy = nullptr;
    uint32_t uiDualTimImages = 0;
    t_ImagesList& images = m_TimDescriptor.ImagesList();
    for (const CImageDescription* pImage : images)
    {
        const int iType = pImage->TimIncluded();
        // This is the same test as in the loop that fills the package, so the count equals the
        // number of groups written there.
        if (iType == TIM_INCLUDED_TIMH || iType == TIM_INCLUDED_TIMH_RECOVERY)
            ++uiDualTimImages;
        if (bTimh && iType == TIM_INCLUDED_TIMH)
        {
            CImageDescription* pCopy = AppendChainedCopy(m_MainTimList, *pImage);
            if (pCopy->ImageId() == TIMH_ID)
            {
                m_bTimhInMainList = 1;
                pTimhCopy = pCopy;
            }
        }
        if (bRecovery && iType == TIM_INCLUDED_TIMH_RECOVERY)
        {
            CImageDescription* pCopy = AppendChainedCopy(m_RecoveryTimList, *pImage);
            if (pCopy->ImageId() == TIMH_ID)
            {
                m_bTimhInRecoveryList = 1;
                pRecoveryTimhCopy = pCopy;
            }
        }
        // The partition alone decides here, whatever the TIM-included type, so an image of type 1
        // on partition 3 gets a copy in this list as well as one in the main list.
        if (bPartition3 && pImage->PartitionNumber() == PARTITION_3)
            AppendChainedCopy(m_Partition3TimList, *pImage);
    }
    if (bTimh)
        CloseChain(m_MainTimList);
    if (bRecovery)
        CloseChain(m_RecoveryTimList);
    if (bPartition3)
        CloseChain(m_Partition3TimList);

    // The partition 3 list has no such check and may be without a TIMH, or empty.
    if (bTimh && !m_bTimhInMainList)
        ThrowLine("TIMH file is not included but it is enable!");
    if (bRecovery && !m_bTimhInRecoveryList)
        ThrowLine("TIMH Recovery file is not included but it is enable!");

    // A package describes a pair of TIMH copies. Asking for one of the two TIMs alone also leads
    // here, and a package left from an earlier run would then describe a pair that is not being
    // built.
    if (pTimhCopy == nullptr || pRecoveryTimhCopy == nullptr)
    {
        RemoveDualTimPackage(m_TimDescriptor);
    }
    else
    {
        // Refused before anything changes: the package has one group of four values per image.
        if (uiDualTimImages > CDualTimInfoPackage::GROUP_COUNT)
        {
            const CZUVQEXexception error = CZUVQEXexception::Format(
                "DTIP holds at most %u images of TIM-included type 1 and 5, but the image list has %u",
                CDualTimInfoPackage::GROUP_COUNT, uiDualTimImages);
            PrintLog("%s\n", error.GetMessage().c_str());
            throw error;
        }

        // This works on the copies in the two lists and has to precede the loop at the end, which
        // hands the lists to the target descriptors.
        CrossPartnerAddresses(*pTimhCopy, *pRecoveryTimhCopy);

        // A package that is already there is used again and its values are overwritten, so
        // repeated calls do not add a second one.
        CErdBase* pDtip = FindDualTimPackage(m_TimDescriptor);
        if (pDtip == nullptr)
        {
            pDtip = CreateErdByType(ERD_DUAL_TIM_INFO);
            if (pDtip == nullptr)
            {
                PrintLog("Add %s failed\n", "DTIP");
                throw CZUVQEXexception::Format("Add %s failed", "DTIP");
            }
            m_TimDescriptor.ExtendedReservedData().ErdVec().push_back(pDtip);
            // A TIM without reserved data gets its area here: the OPTH header and the Term package
            // that frame the packages count as well.
            uint32_t& uiReserved = m_TimDescriptor.TimHeader()->SizeOfReserved;
            uiReserved += pDtip->PackageSize() + (uiReserved == 0 ? RESERVED_FRAMING : 0);
        }
        // The fill loop writes four values per image without a check of its own; three images, for
        // instance, need twelve slots.
        if (pDtip->GetValues().size() < uiDualTimImages * CDualTimInfoPackage::GROUP_SLOTS)
            throw CZUVQEXexception::Format("Add %s failed", "DTIP");

        // The size is taken before and after the fill, and the difference goes into
        // SizeOfReserved: 40 bytes before and 72 after add 32. A package created above was already
        // counted at its old size.
        const uint32_t uiOldSize = pDtip->PackageSize();
        std::vector<std::string>& values = pDtip->GetValues();
        size_t slot = 0;
        for (const CImageDescription* pImage : images)
        {
            const int iType = pImage->TimIncluded();
            if (iType != TIM_INCLUDED_TIMH && iType != TIM_INCLUDED_TIMH_RECOVERY)
                continue;
            values[slot] = pImage->ImageIdTag();
            values[slot + 1] = CTimLib::FormatHex32(static_cast<uint32_t>(iType));
            values[slot + 2] = pImage->FlashEntryAddress();
            values[slot + 3] = CTimLib::FormatHex32(pImage->PartitionNumber());
            // After the loop, slot is the first unused position: two images use 0 to 7, and the
            // end mark goes to 8.
            slot += CDualTimInfoPackage::GROUP_SLOTS;
        }
        // A full package needs no end mark.
        if (slot < values.size())
            values[slot] = "0";
        const uint32_t uiNewSize = pDtip->PackageSize();
        uint32_t& uiReserved = m_TimDescriptor.TimHeader()->SizeOfReserved;
        // The sizes are unsigned, so growing and shrinking are handled apart; a single subtraction
        // would wrap when the package shrinks.
        if (uiNewSize >= uiOldSize)
            uiReserved += uiNewSize - uiOldSize;
        else
            SubtractReserved(m_TimDescriptor, uiOldSize - uiNewSize);

        // Other images are paired by ID across the two lists. An image found in just one of them
        // keeps the partner address it was copied with.
        for (CImageDescription* pMain : m_MainTimList)
        {
            if (pMain->ImageId() == TIMH_ID)
                continue;
            for (CImageDescription* pRecovery : m_RecoveryTimList)
                if (pRecovery->ImageId() == pMain->ImageId() && pRecovery->TimIncluded() != pMain->TimIncluded())
                    CrossPartnerAddresses(*pMain, *pRecovery);
        }
    }

    // Ties a request flag to its list and descriptor, so the same steps serve all three TIMs.
    struct Target
    {
        bool bRequested;
        std::list<CImageDescription*>* pList;
        CTimDescriptor* pDescriptor;
    };
    const Target targets[] = {{bTimh, &m_MainTimList, &m_MainTimDescriptor},
                              {bRecovery, &m_RecoveryTimList, &m_RecoveryTimDescriptor},
                              {bPartition3, &m_Partition3TimList, &m_Partition3TimDescriptor}};
    for (const Target& target : targets)
    {
        if (!target.bRequested)
            continue;
        const BlfHeaderInfo& settings = m_BlfParser.m_BlfHeaderInfo;
        m_bTrusted = settings.Trusted ? 1 : 0;
        m_bSkipTimBuilder = settings.SkipTimBuilder ? 1 : 0;
        m_bSDTIM = settings.Sdtim ? 1 : 0;
        *target.pDescriptor = m_TimDescriptor;
        // The target starts as m_TimDescriptor, dual-TIM package and reserved size included. Its
        // images are then replaced by those of the list, and the header count is set to match.
        target.pDescriptor->DiscardImages();
        target.pDescriptor->CopyImages(*target.pList);
        target.pDescriptor->TimHeader()->NumImages = static_cast<uint32_t>(target.pList->size());
    }
    return true;
}

// Takes as many images off the end as m_DtimList has, which requires that they are the last ones:
// 7 images with 2 entries in m_DtimList leave the first 5. The minimum keeps pop_back away from an
// empty list.
void CZUV_QEX::RemoveAppendedDtimImages()
{
    t_ImagesList& images = m_TimDescriptor.ImagesList();
    // The images stay alive: they are the m_DtimList entries.
    for (size_t n = std::min(m_DtimList.size(), images.size()); n > 0; --n)
        images.pop_back();
}

// Returns an empty string if some TIM takes the image, otherwise the reason as the second half of
// a sentence. CBlfParser::TimOfTimhImage makes the decision and the rest only words it: type 5 on
// partition 1 of an eMMC board is told that the recovery TIM wants partition 2.
std::string CZUV_QEX::WhyNoTimTakes(const CImageDescription& image) const
{
    const bool bEmmc = m_nFlashType == static_cast<uint32_t>(FLASH_TYPE_EMMC);
    const int32_t nType = image.TimIncluded();
    const uint32_t uiPartition = image.PartitionNumber();
    if (CBlfParser::TimOfTimhImage(nType, uiPartition, bEmmc) != CBlfParser::ETimhTim::None)
        return std::string();
    const std::string strType = "Tim_Included = " + std::to_string(nType);
    if (bEmmc && (nType == TIM_INCLUDED_TIMH || nType == TIM_INCLUDED_TIMH_RECOVERY))
    {
        const bool bBoot = nType == TIM_INCLUDED_TIMH;
        return "it is on partition " + std::to_string(uiPartition) + " of an eMMC board with " + strType +
               ", and the " + (bBoot ? "boot" : "recovery") +
               " TIM of an eMMC board takes only a TIMH image on partition " + (bBoot ? "1" : "2") +
               " (Partition_Number)";
    }
    return "it has " + strType + ", and only a TIMH image of Tim_Included = 1 (the boot TIM) or 5 (the recovery TIM)" +
           (bEmmc ? ", or one on partition 3 of an eMMC board," : "") + " is built";
}

// Gives the path as the BLF names it, for use in messages. The ID must match, and then either the
// whole path or just the file name, so an image read from /tmp/x/timh.bin is still found under
// out/timh.bin. Without a match the image's own path is returned.
std::string CZUV_QEX::BlfNamedImagePath(const CImageDescription& image) const
{
    std::string strName = image.ImageFilePath();
    FileNameOfPath(strName);
    for (const auto& [strId, strPath] : m_BlfParser.m_NamedImageFiles)
    {
        std::string strGivenName = strPath;
        FileNameOfPath(strGivenName);
        if (strId == image.ImageId() && (strPath == image.ImageFilePath() || strGivenName == strName))
            return strPath;
    }
    return image.ImageFilePath();
}

// Throws for the first enabled TIMH image that WhyNoTimTakes gives a reason for. Disabled images
// and other IDs are passed over.
void CZUV_QEX::RefuseTimhImagesNoTimTakes()
{
    for (const CImageDescription* pImage : m_TimDescriptor.ImagesList())
    {
        if (!pImage->ImageEnable() || pImage->ImageId() != TIMH_ID)
            continue;
        const std::string strWhy = WhyNoTimTakes(*pImage);
        if (!strWhy.empty())
            throw CZUVQEXexception::Format("No TIM is built for the TIMH image %s: %s.",
                                           BlfNamedImagePath(*pImage).c_str(), strWhy.c_str());
    }
}

// GetFileSizeOrZero gives 0 for a missing file as for an empty one, which is why the message names
// both cases. The size is asked last, so files of disabled or other images are not looked at.
void CZUV_QEX::RefuseEmptyTimhImages()
{
    for (const CImageDescription* pImage : m_TimDescriptor.ImagesList())
        if (pImage->ImageEnable() && pImage->ImageId() == TIMH_ID && GetFileSizeOrZero(pImage->ImageFilePath()) == 0)
            throw CZUVQEXexception::Format("The TIMH image %s holds no TIM: its file %s is missing or empty.",
                                           BlfNamedImagePath(*pImage).c_str(), pImage->ImageFilePath().c_str());
}
