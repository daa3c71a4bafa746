// Turning the extended reserved data into the TIM's reserved packages.

#include "ExtendedReservedData.h"

#include <memory>

#include "ConsumerIdCustomModel.h"
#include "ErdBase.h"
#include "ErdFactory.h"
#include "HeaderTables.h"
#include "ImageMaps.h"
#include "NumberText.h"
#include "ReservedPackageData.h"

namespace
{

const char kConsumerIdPackageId[] = "0x43494450"; // CIDP

// Block whose package id each packed pair list takes; the QZ72x DDR_Custom list
// shares the DDR_Custom id.
const struct
{
    // Packages are appended in row order. RPL_UNUSED has no row and so never reaches the TIM; a
    // new pair list is packed only once it has a row here.
    eRegisterPairList List;
    eErdBlock Block;
} kPackedPairLists[] = {
    { RPL_CLOCK_ENABLE, ERD_BLOCK_CLOCK_ENABLE },
    { RPL_DDR_GEOMETRY, ERD_BLOCK_DDR_GEOMETRY },
    { RPL_DDR_TIMING, ERD_BLOCK_DDR_TIMING },
    { RPL_DDR_CUSTOM, ERD_BLOCK_DDR_CUSTOM },
    { RPL_QZ72X_DDR_CUSTOM, ERD_BLOCK_DDR_CUSTOM },
    { RPL_FREQUENCY, ERD_BLOCK_FREQUENCY },
    { RPL_VOLTAGES, ERD_BLOCK_VOLTAGES },
    { RPL_CONFIGURE_MEMORY_CONTROL, ERD_BLOCK_CONFIGURE_MEMORY_CONTROL },
    { RPL_TRUST_ZONE, ERD_BLOCK_TRUST_ZONE },
    { RPL_TRUST_ZONE_REGID, ERD_BLOCK_TRUST_ZONE_REGID },
    { RPL_OPDIV, ERD_BLOCK_OP_DIV },
    { RPL_OPMODE, ERD_BLOCK_OP_MODE },
};

// Takes the text by value, so the conversion works on a copy and cannot alter the field it came
// from.
std::uint32_t NumberOf(std::string text)
{
    return CTimLib::StringToNumber(text);
}

// The image type whose entry holds the image ID an A/B slot entry shares; false when the
// type has no partner.
bool PartnerImageType(std::uint32_t type, std::uint32_t& partner)
{
    // Type 11 pairs with 10 and 49 with 48. The types named as partners (0, 3 and the even ones
    // from 10 to 48) have no partner themselves, so an entry that lends its ID is never rewritten
    // and the order of the entries does not matter.
    if (type == 1)
        partner = 0;
    else if (type == 4)
        partner = 3;
    else if ((type & 1) != 0 && type >= 11 && type <= 49)
        partner = type - 1;
    else
        return false;
    return true;
}

// Layout version 1 keeps flash addresses in 512-byte units.
std::uint32_t PackWithSectorAddresses(const CImageMaps& maps, CReservedPackageData& record)
{
    // The conversion is done on a copy, so the container's own maps keep their byte addresses and
    // can be written or packed again.
    CImageMaps copy(maps);
    for (auto& entry : copy.Maps())
    {
        std::string& lo = entry->GetValues()[CImageMapInfo::FLASH_ADDRESS_LO];
        std::string text = lo;
        // Shifting right by 9 divides by 512: 0x00100000 becomes 0x800, and any remainder below
        // 512 is dropped. Only the low address field is converted.
        std::uint64_t address = TextToNumber64(text);
        lo = CTimLib::FormatHex32(static_cast<std::uint32_t>(address >> 9));
    }
    return copy.ToPackage(record);
}

// With the A/B system enabled, the second slot of an image carries the image ID of the
// first slot, so both slots boot the same image.
std::uint32_t PackWithSharedSlotIds(const CErdBase& maps, CReservedPackageData& record)
{
    // A clone takes the changed IDs, so the stored maps still hold the ID each entry was given.
    std::unique_ptr<CErdBase> clone(CloneErd(&maps));
    CImageMaps* pCopy = dynamic_cast<CImageMaps*>(clone.get());
    if (!pCopy)
        return const_cast<CErdBase&>(maps).ToPackage(record);

    auto& entries = pCopy->Maps();
    for (auto& entry : entries)
    {
        std::uint32_t partnerType = 0;
        if (!PartnerImageType(NumberOf(entry->GetValues()[CImageMapInfo::IMAGE_TYPE]), partnerType))
            continue;
        const std::uint32_t id = NumberOf(entry->GetValues()[CImageMapInfo::IMAGE_ID]);
        for (auto& candidate : entries)
        {
            if (NumberOf(candidate->GetValues()[CImageMapInfo::IMAGE_TYPE]) != partnerType)
                continue;
            // The IDs must be consecutive too: a type 11 entry with ID 5 takes ID 4 from a type 10
            // entry, but keeps 5 if that entry holds 3. The subtraction is unsigned, so a lower ID
            // wraps and does not match.
            if (id - NumberOf(candidate->GetValues()[CImageMapInfo::IMAGE_ID]) != 1u)
                continue;
            entry->GetValues()[CImageMapInfo::IMAGE_ID] = candidate->GetValues()[CImageMapInfo::IMAGE_ID];
            break;
        }
    }
    return pCopy->ToPackage(record);
}

} // namespace

// Appends the pair lists first, then one package for all consumer IDs, then the other packages in
// their stored order. Empty pair lists and an empty consumer-ID list add nothing.
std::uint32_t CExtendedReservedData::ToReservedPackages(t_ReservedDataList& list, std::uint32_t blfVersion)
{
    std::uint32_t total = 0;

    for (const auto& row : kPackedPairLists)
    {
        const t_RegisterPairList& pairs = m_PairLists[row.List];
        if (!pairs.empty())
            total += PackPairList(ErdBlockTable[row.Block].pszIdText, pairs, list);
    }

    if (!m_ConsumerIDVec.empty())
    {
        std::unique_ptr<CReservedPackageData> record(new CReservedPackageData);
        record->SetPackageId(kConsumerIdPackageId);
        record->AddDataWord(FormatHex32(static_cast<std::uint32_t>(m_ConsumerIDVec.size())), "num CIDs");
        // Three words: package ID, package size and the consumer-ID count. Each consumer ID adds
        // its own bytes below.
        total += 12;
        for (CConsumerID* pCid : m_ConsumerIDVec)
            total += pCid->ToPackage(*record);
        list.push_back(record.release());
    }

    // Looked up before anything from m_ErdVec is packed, because the image maps may stand ahead of
    // the A/B package. The first such package decides; without one the system counts as disabled.
    const CErdBase* pAbSystem = nullptr;
    for (const CErdBase* pErd : m_ErdVec)
    {
        if (pErd->GetType() == ERD_AB_SYSTEM)
        {
            pAbSystem = pErd;
            break;
        }
    }
    const bool bAbSystemEnabled = pAbSystem && NumberOf(pAbSystem->FieldValue(0)) != 0;

    for (CErdBase* pErd : m_ErdVec)
    {
        std::unique_ptr<CReservedPackageData> record(new CReservedPackageData);
        CImageMaps* pMaps = pErd->GetType() == ERD_IMAGE_MAPS ? dynamic_cast<CImageMaps*>(pErd) : nullptr;
        // A non-zero layout version takes precedence over the A/B setting, so in that case the
        // image IDs go out as stored.
        if (pMaps && blfVersion != 0)
            total += PackWithSectorAddresses(*pMaps, *record);
        else if (pMaps && bAbSystemEnabled)
            total += PackWithSharedSlotIds(*pMaps, *record);
        else
            total += pErd->ToPackage(*record);
        list.push_back(record.release());
    }
    return total;
}
