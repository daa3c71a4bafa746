// Packages holding a count record followed by an ordered list of two-field items:
// the GPIO set, the TBR transfer set and the customer transfer-AP-info set.
#ifndef ADDRESSVALUEPACKAGES_H
#define ADDRESSVALUEPACKAGES_H

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "ErdFamilyPackage.h"

// An item class D of type TYPE: two fields, packed inside its set's package without an id of
// its own.
template <class D, std::uint32_t TYPE>
class TAddressValueItem : public TErdRecordBlockPackage<D, TYPE>
{
public:
    TAddressValueItem();
    using CErdBase::operator=;

    std::uint32_t PackageSize() override; // 4 per field
    // Appends the field values under the field names; sets no package id.
    std::uint32_t ToPackage(CReservedPackageData& package) override;
};

class CGpio : public TAddressValueItem<CGpio, ERD_GPIO>
{
public:
    void SetAddressValue(const std::string& address, const std::string& value);
};

class CXfer : public TAddressValueItem<CXfer, ERD_XFER>
{
};

class CCustTransferAPInfo : public TAddressValueItem<CCustTransferAPInfo, ERD_CUST_TRANSFER_AP_INFO>
{
public:
    void SetAddressValue(const std::string& address, const std::string& value);
};

// A set class D of type TYPE that owns its items of class I. Its count fields are stored texts,
// never computed from the list. In a block, the item fields follow the set's fields, one group
// per item in order.
template <class D, class I, std::uint32_t TYPE>
class TAddressValueSet : public TErdFamilyPackage<D, TYPE>
{
public:
    TAddressValueSet();
    TAddressValueSet(const TAddressValueSet& other);
    ~TAddressValueSet() override;
    TAddressValueSet& operator=(const TAddressValueSet& other);
    using CErdBase::operator=;

    // Drops the items; the record stays.
    void Reset() override;
    bool ParseBlf(std::istream& in, std::string line) override;
    bool WriteBlf(std::ostream& out, bool flag) override;
    std::uint32_t PackageSize() override; // id, size, the count words and 8 per item
    // The row's package id, the count words as they stand, then each item's words.
    std::uint32_t ToPackage(CReservedPackageData& package) override;

    std::vector<std::unique_ptr<I>>& Items() { return m_Items; }
    const std::vector<std::unique_ptr<I>>& Items() const { return m_Items; }

private:
    std::vector<std::unique_ptr<I>> m_Items;
};

class CGpioSet : public TAddressValueSet<CGpioSet, CGpio, ERD_GPIO_SET>
{
public:
    // New set; word 0 is the count, then address/value pairs; a word count of 0 or an even
    // count gives an empty set. The caller owns the set.
    static CGpioSet* FromReservedPackage(const CReservedPackageData& package);
};

class CTBRXferSet : public TAddressValueSet<CTBRXferSet, CXfer, ERD_TBR_XFER_SET>
{
};

class CCustTransferAPInfoSet
    : public TAddressValueSet<CCustTransferAPInfoSet, CCustTransferAPInfo, ERD_CUST_TRANSFER_AP_INFO_SET>
{
public:
    // As CGpioSet::FromReservedPackage.
    static CCustTransferAPInfoSet* FromReservedPackage(const CReservedPackageData& package);
};

#endif
