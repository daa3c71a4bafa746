#ifndef TIM_GENERATION_SUPPORT_H
#define TIM_GENERATION_SUPPORT_H

// Pieces shared by the main TIM, vendor-DDR TIM, STIM and DTIM generation: the DDR / flash
// combinations of a BLF, the checks on texts that become parts of file names, and the bookkeeping
// of packages that a build adds to a descriptor for a while.

#include <cstdint>
#include <string>
#include <vector>

#include "DdrFlashMcpMap.h"
#include "PathText.h"

class CErdBase;
class CTimDescriptor;
class CVendorDDRInitialization;

namespace timgen
{
// The map reader and the name-part check live below this folder; the TIM generation names them here.
using ::DdrFlashPair;
using ::ReadDdrFlashMcpMap;
using ::IsPlainNamePart;

// One DDR / flash combination: the variant name (DDR PID text followed by the flash text) and the
// vendor DDR package of that PID (owned by the descriptor it came from).
struct VendorDdrVariant
{
    std::string sName;
    const CVendorDDRInitialization* pPackage;
};

// For each pair in order, every Vendor_DDR_Initialization package of desc whose PID text equals the
// pair's, in package order. A pair may give several combinations or none.
std::vector<VendorDdrVariant> MatchVendorDdrVariants(CTimDescriptor& desc, const std::vector<DdrFlashPair>& pairs);

// A variant name has a 6-character DDR PID and a flash part of at most six more characters, a plain
// name part. False after a message naming the variant.
bool CheckVariantName(const std::string& sVariant);
// The flash part of a variant name (characters 6 to 11); empty for a shorter name.
std::string VariantFlashText(const std::string& sVariant);

// Throws CZUVQEXexception (after printing it) when the image id cannot name a work file.
void RequireWorkFileId(const std::string& sImageId);

// The first package of that type in the descriptor's extended reserved data, or null.
CErdBase* FindErd(CTimDescriptor& desc, std::uint32_t uiType);
// SizeOfReserved of the descriptor grows / shrinks by the bytes (never below 0).
void AddReserved(CTimDescriptor& desc, std::uint32_t uiBytes);
void SubtractReserved(CTimDescriptor& desc, std::uint32_t uiBytes);
// Appends the package (taken over) to the extended reserved data and counts its bytes, and the
// area's 16 framing bytes when the area was empty.
void AppendErd(CTimDescriptor& desc, CErdBase* pErd);
// Takes the package (found by address) out of the extended reserved data and uncounts its bytes;
// the caller owns it again; SizeOfReserved becomes 0 when no package is left. False when it is not
// there.
bool DetachErd(CTimDescriptor& desc, CErdBase* pErd);

// Deletes the objects of a list of owned pointers and empties it.
template <class List>
void DeleteAll(List& list)
{
    for (auto* p : list)
        delete p;
    list.clear();
}
}  // namespace timgen

#endif  // TIM_GENERATION_SUPPORT_H
