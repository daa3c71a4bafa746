// USB vendor (control) request package: a setup packet and its data words.
#ifndef USBVENDORREQUEST_H
#define USBVENDORREQUEST_H

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "ErdFamilyPackage.h"

class CUsbVendorReq : public TErdFamilyPackage<CUsbVendorReq, ERD_USB_VENDOR_REQ>
{
public:
    CUsbVendorReq();
    CUsbVendorReq(const CUsbVendorReq& other);
    ~CUsbVendorReq() override;

    // Removes the data words and names; the six setup fields stay.
    void Reset() override;
    // Block: the six "NAME = value" field lines, then one "DATA[i] = word" line per data word.
    bool ParseBlf(std::istream& in, std::string line) override;
    bool WriteBlf(std::ostream& out, bool flag) override;
    std::uint32_t PackageSize() override;
    std::uint32_t ToPackage(CReservedPackageData& package) override;
    virtual CUsbVendorReq& operator=(const CUsbVendorReq& other);
    using CErdBase::operator=;

    std::vector<std::string>& DataWords() { return m_DataWords; }
    const std::vector<std::string>& DataWords() const { return m_DataWords; }
    // "DATA[0]", "DATA[1]", ... one per data word, rebuilt when the word count changed.
    std::vector<std::string>& DataNames();

private:
    std::vector<std::string> m_DataWords;
    std::vector<std::string> m_DataNames;
};

#endif
