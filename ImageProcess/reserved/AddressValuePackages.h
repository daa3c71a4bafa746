// Packages holding a count record followed by an ordered list of two-field items:
// the GPIO set, the TBR transfer set and the customer transfer-AP-info set.
#ifndef ADDRESSVALUEPACKAGES_H
#define ADDRESSVALUEPACKAGES_H

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "ErdBase.h"

#define ADDRESS_VALUE_PACKAGE_MEMBERS(CLASS) ERD_PACKAGE_MEMBERS(CLASS)

// Items: two fields, packed inside their set's package without an id of their own.
class CGpio : public CErdBase
{
    ADDRESS_VALUE_PACKAGE_MEMBERS(CGpio)
    void SetAddressValue(const std::string& address, const std::string& value);
};

class CXfer : public CErdBase
{
    ADDRESS_VALUE_PACKAGE_MEMBERS(CXfer)
};

class CCustTransferAPInfo : public CErdBase
{
    ADDRESS_VALUE_PACKAGE_MEMBERS(CCustTransferAPInfo)
    void SetAddressValue(const std::string& address, const std::string& value);
};

// Sets: own their items. Their count fields are stored texts, never computed from the list.
// In a block, the item fields follow the set's fields, one group per item in order.
class CGpioSet : public CErdBase
{
    ADDRESS_VALUE_PACKAGE_MEMBERS(CGpioSet)
    static const std::uint32_t PACKAGE_ID;
    void Reset() override;
    std::vector<std::unique_ptr<CGpio>>& Items() { return m_Items; }
    const std::vector<std::unique_ptr<CGpio>>& Items() const { return m_Items; }
    // Word 0 is the count, then address/value pairs; a word count of 0 or an even
    // count gives an empty set.
    static CGpioSet* FromReservedPackage(const CReservedPackageData& package);

private:
    std::vector<std::unique_ptr<CGpio>> m_Items;
};

class CTBRXferSet : public CErdBase
{
    ADDRESS_VALUE_PACKAGE_MEMBERS(CTBRXferSet)
    static const std::uint32_t PACKAGE_ID;
    void Reset() override;
    std::vector<std::unique_ptr<CXfer>>& Items() { return m_Items; }
    const std::vector<std::unique_ptr<CXfer>>& Items() const { return m_Items; }

private:
    std::vector<std::unique_ptr<CXfer>> m_Items;
};

class CCustTransferAPInfoSet : public CErdBase
{
    ADDRESS_VALUE_PACKAGE_MEMBERS(CCustTransferAPInfoSet)
    static const std::uint32_t PACKAGE_ID;
    void Reset() override;
    std::vector<std::unique_ptr<CCustTransferAPInfo>>& Items() { return m_Items; }
    const std::vector<std::unique_ptr<CCustTransferAPInfo>>& Items() const { return m_Items; }
    static CCustTransferAPInfoSet* FromReservedPackage(const CReservedPackageData& package);

private:
    std::vector<std::unique_ptr<CCustTransferAPInfo>> m_Items;
};

#endif
