// DDR initialization for one DDR part, read from a Vendor_DDR_Initialization block. Bits 8-15
// of its DDR_PID number are the DDR vendor's id, which names the package's begin keyword.
#ifndef VENDORDDRINIT_H
#define VENDORDDRINIT_H

#include <cstdint>
#include <iosfwd>
#include <string>

#include "ErdFamilyPackage.h"
#include "Instructions.h"
#include "OperationListPackages.h"

class CVendorDDRInitialization : public TErdFamilyPackage<CVendorDDRInitialization, ERD_VENDOR_DDR_INITIALIZATION>
{
public:
    CVendorDDRInitialization();
    // Copies record, operations, script and PID text; the vendor keyword starts empty.
    CVendorDDRInitialization(const CVendorDDRInitialization& other);
    ~CVendorDDRInitialization() override;

    bool ParseBlf(std::istream& in, std::string line) override;
    bool WriteBlf(std::ostream& out, bool flag) override;
    std::uint32_t PackageSize() override;
    // The vendor keyword, such as SAMSUNG_DDR_Initialization ("_DDR_Initialization" for an
    // unlisted vendor). Puts "0x" in front of a PID text that has no hex prefix.
    const std::string& BeginTag() override;
    // Packed as a DDR initialization package: id from the PID text's first four characters.
    std::uint32_t ToPackage(CReservedPackageData& package) override;
    virtual CVendorDDRInitialization& operator=(const CVendorDDRInitialization& other);
    using CErdBase::operator=;

    std::string GetDdrPid() const { return m_sPid; }
    void SetDdrPid(const std::string& sPid) { m_sPid = sPid; }
    CDDROperations& GetOperations() { return m_Operations; }
    const CDDROperations& GetOperations() const { return m_Operations; }
    CInstructions& GetScript() { return m_Script; }
    const CInstructions& GetScript() const { return m_Script; }

    // The keyword that opens the block in the BLF: the row's begin keyword.
    static const std::string& BlfKeyword() { return ClassBeginTag(); }
    // The begin keyword for a DDR_PID number: the vendor name of bits 8-15 and
    // "_DDR_Initialization".
    static std::string VendorKeywordFor(std::uint32_t uiDdrPid);

private:
    CDDROperations m_Operations;
    CInstructions m_Script;
    std::string m_sPid;
    std::string m_sVendorKeyword;
};

#endif // VENDORDDRINIT_H
