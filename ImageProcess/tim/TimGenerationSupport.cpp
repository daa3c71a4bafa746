/*
 * Keeps a descriptor's package list and the SizeOfReserved count in its header in step while
 * packages come and go, and splits DDR variant names into their parts. A caller usually finds a
 * package by type, detaches it, which makes the caller its owner, and may append another in its
 * place. Appending and detaching both rely on a count of 0 meaning an empty area, so code that
 * changes the list directly must correct the count itself. Variant names are joined from PID and
 * flash text and later cut at a fixed position.
 */
#include "TimGenerationSupport.h"

#include <algorithm>

#include "ErdBase.h"
#include "ProgramOutput.h"
#include "ReservedPackageData.h"
#include "TimDescriptor.h"
#include "VendorDdrInit.h"
#include "ZUVQEXexception.h"
#include "TimLib.h"

namespace timgen
{
namespace
{
constexpr size_t DDR_PID_CHARS = 6;
constexpr size_t FLASH_TEXT_CHARS = 6;
// AppendErd adds this once for the first package, not for each one.
constexpr std::uint32_t RESERVED_FRAMING = 16;   // OPTH header and Term package
}  // namespace

std::vector<VendorDdrVariant> MatchVendorDdrVariants(CTimDescriptor& desc, const std::vector<DdrFlashPair>& pairs)
{
    std::vector<VendorDdrVariant> variants;
    for (const DdrFlashPair& pair : pairs)
    {
        for (const CErdBase* pErd : desc.ExtendedReservedData().ErdVec())
        {
            if (pErd == nullptr || pErd->GetType() != ERD_VENDOR_DDR_INITIALIZATION)
                continue;
            const auto* pVendor = dynamic_cast<const CVendorDDRInitialization*>(pErd);
            // The variant borrows the package pointer, so it is valid no longer than the package
            // stays alive in desc.
            if (pVendor != nullptr && pVendor->GetDdrPid() == pair.sDdrPid)
                variants.push_back({pair.sDdrPid + pair.sFlash, pVendor});
        }
    }
    return variants;
}

std::string VariantFlashText(const std::string& sVariant)
{
    // The name 123456ABCD gives ABCD. A name of exactly six characters gives an empty text, and
    // characters after the twelfth are dropped.
    return sVariant.size() > DDR_PID_CHARS ? sVariant.substr(DDR_PID_CHARS, FLASH_TEXT_CHARS) : std::string();
}

bool CheckVariantName(const std::string& sVariant)
{
    if (sVariant.size() < DDR_PID_CHARS)
    {
        PrintError("Variant name %s is shorter than the %zu characters of a DDR PID: no flash part.\n",
                   sVariant.c_str(), DDR_PID_CHARS);
        return false;
    }
    const std::string sFlash = VariantFlashText(sVariant);
    // An empty flash part is accepted, so a name made of the PID alone passes.
    if (!sFlash.empty() && !IsPlainNamePart(sFlash))
    {
        PrintError("Flash text %s of variant %s cannot be part of a file name.\n", sFlash.c_str(), sVariant.c_str());
        return false;
    }
    return true;
}

void RequireWorkFileId(const std::string& sImageId)
{
    if (IsPlainNamePart(sImageId))
        return;
    PrintLog("Image id %s cannot name a work file.\n", CTimLib::IdForLine(sImageId).c_str());
    throw CZUVQEXexception::Format("Image id %s cannot name a work file.", CTimLib::IdForLine(sImageId).c_str());
}

CErdBase* FindErd(CTimDescriptor& desc, std::uint32_t uiType)
{
    for (CErdBase* pErd : desc.ExtendedReservedData().ErdVec())
        if (pErd != nullptr && pErd->GetType() == uiType)
            return pErd;
    return nullptr;
}

void AddReserved(CTimDescriptor& desc, std::uint32_t uiBytes)
{
    desc.TimHeader()->SizeOfReserved += uiBytes;
}

void SubtractReserved(CTimDescriptor& desc, std::uint32_t uiBytes)
{
    std::uint32_t& uiReserved = desc.TimHeader()->SizeOfReserved;
    // Stops at 0 where an unsigned subtraction would wrap: 24 less 40 gives 0.
    uiReserved = uiReserved > uiBytes ? uiReserved - uiBytes : 0;
}

void AppendErd(CTimDescriptor& desc, CErdBase* pErd)
{
    // The first package of an empty area brings the area's own framing with it.
    if (desc.TimHeader()->SizeOfReserved == 0)
        AddReserved(desc, RESERVED_FRAMING);
    // In an empty area a package of 20 bytes brings the count to 36; a second one of 12 bytes
    // makes it 48.
    desc.ExtendedReservedData().ErdVec().push_back(pErd);
    AddReserved(desc, pErd->PackageSize());
}

bool DetachErd(CTimDescriptor& desc, CErdBase* pErd)
{
    t_ErdBaseVector& packages = desc.ExtendedReservedData().ErdVec();
    auto it = std::find(packages.begin(), packages.end(), pErd);
    if (it == packages.end())
        return false;
    packages.erase(it);
    // Erasing removed just the pointer, so the package can still be asked for its size. Taking the
    // last 20-byte package from a count of 36 leaves 16 framing bytes, which the test below clears
    // so that the next AppendErd sees an empty area.
    SubtractReserved(desc, pErd->PackageSize());
    // Without any package left there is no area, and no framing to count.
    if (desc.ExtendedReservedData().Size() == 0 && desc.SizeOfReservedData() == 0)
        desc.TimHeader()->SizeOfReserved = 0;
    return true;
}
}  // namespace timgen
