#include "AddressValuePackages.h"

#include <istream>
#include <functional>
#include <ostream>

#include "ReservedPackageData.h"

namespace
{
void NameFields(CErdBase& package, std::initializer_list<const char*> names)
{
    std::vector<std::string>& target = package.GetNames();
    std::size_t i = 0;
    for (const char* n : names)
    {
        if (i >= target.size())
            break;
        target[i++] = n;
    }
}

void SetPair(CErdBase& item, const std::string& first, const std::string& second)
{
    std::vector<std::string>& values = item.GetValues();
    if (values.size() > 0)
        values[0] = first;
    if (values.size() > 1)
        values[1] = second;
}

template <typename Item>
void CopyItems(std::vector<std::unique_ptr<Item>>& target, const std::vector<std::unique_ptr<Item>>& source)
{
    for (const auto& item : source)
        target.push_back(std::make_unique<Item>(*item));
}

// Field handler for a set's block: the set's own fields by name, then item fields. The item's
// first field, or a field the current item already has, starts the next item.
template <typename Item>
std::function<bool(const std::string&, const std::string&, const std::string&)>
SetFieldReader(std::function<bool(const std::string&, const std::string&, const std::string&)> setOwn,
               std::vector<std::unique_ptr<Item>>& items)
{
    auto seen = std::make_shared<std::vector<bool>>();
    return [setOwn, &items, seen](const std::string& name, const std::string& value, const std::string& comment) {
        if (setOwn(name, value, comment))
            return true;
        const Item prototype;
        int field = prototype.FindField(name);
        if (field < 0 || name.empty())
            return false;
        if (items.empty() || (*seen)[field])
        {
            items.push_back(std::make_unique<Item>());
            seen->assign(prototype.GetFieldCount(), false);
        }
        Item& item = *items.back();
        if (static_cast<std::size_t>(field) >= item.GetValues().size())
            return false;
        item.GetValues()[field] = value;
        item.GetComments()[field] = comment;
        (*seen)[field] = true;
        return true;
    };
}

template <typename Item>
void WriteItems(std::ostream& out, const std::vector<std::unique_ptr<Item>>& items,
                void (*writeLine)(std::ostream&, const std::string&, const std::string&, const std::string&))
{
    for (const auto& item : items)
        for (std::size_t i = 0; i < item->GetNames().size(); ++i)
            writeLine(out, item->GetNames()[i], item->GetValues()[i], item->GetComments()[i]);
}
} // namespace

// Items ---------------------------------------------------------------------------------------

#define ADDRESS_VALUE_ITEM(CLASS, TYPE, BEGIN, END, NAME1, NAME2)                                  \
    ERD_PACKAGE_KEYWORDS(CLASS, BEGIN, END)                                                        \
    CLASS::CLASS() : CErdBase(TYPE, 2) { NameFields(*this, {NAME1, NAME2}); }                      \
    CLASS::CLASS(const CLASS& other) : CErdBase(other) {}                                          \
    CLASS::~CLASS() {}                                                                             \
    CLASS& CLASS::operator=(const CLASS& other)                                                    \
    {                                                                                              \
        if (&other != this)                                                                        \
            CErdBase::operator=(other);                                                            \
        return *this;                                                                              \
    }                                                                                              \
    ERD_RECORD_FIELD_BLOCK(CLASS)                                                                  \
    std::uint32_t CLASS::PackageSize() { return 4 * GetFieldCount(); }                             \
    std::uint32_t CLASS::ToPackage(CReservedPackageData& package)                                  \
    {                                                                                              \
        for (std::uint32_t i = 0; i < GetFieldCount(); ++i)                                        \
            AddWord(package, GetValues()[i], GetNames()[i]);                                       \
        return PackageSize();                                                                      \
    }

ADDRESS_VALUE_ITEM(CGpio, ERD_GPIO, "Gpio", "End_Gpio", "ADDRESS", "VALUE")
ADDRESS_VALUE_ITEM(CXfer, ERD_XFER, "Xfer", "End_Xfer", "DATA_ID", "LOCATION")
ADDRESS_VALUE_ITEM(CCustTransferAPInfo, ERD_CUST_TRANSFER_AP_INFO, "TRANSFER_AP_INFO", "End_TRANSFER_AP_INFO",
                   "ADDRESS", "VALUE")

void CGpio::SetAddressValue(const std::string& address, const std::string& value)
{
    SetPair(*this, address, value);
}

void CCustTransferAPInfo::SetAddressValue(const std::string& address, const std::string& value)
{
    SetPair(*this, address, value);
}

// Sets ----------------------------------------------------------------------------------------

// The count words are the stored texts, packed as they stand; nothing derives them from the items.
#define ADDRESS_VALUE_SET(CLASS, ITEM, TYPE, ID, BEGIN, END, FIELD_COUNT, ...)                     \
    ERD_PACKAGE_KEYWORDS(CLASS, BEGIN, END)                                                        \
    const std::uint32_t CLASS::PACKAGE_ID = ID;                                                    \
    CLASS::CLASS() : CErdBase(TYPE, FIELD_COUNT) { NameFields(*this, {__VA_ARGS__}); }             \
    CLASS::CLASS(const CLASS& other) : CErdBase(other) { CopyItems(m_Items, other.m_Items); }      \
    CLASS::~CLASS() { CLASS::Reset(); }                                                            \
    CLASS& CLASS::operator=(const CLASS& other)                                                    \
    {                                                                                              \
        if (&other != this)                                                                        \
        {                                                                                          \
            CErdBase::operator=(other);                                                            \
            Reset();                                                                               \
            CopyItems(m_Items, other.m_Items);                                                     \
        }                                                                                          \
        return *this;                                                                              \
    }                                                                                              \
    void CLASS::Reset() { m_Items.clear(); }                                                       \
    bool CLASS::ParseBlf(std::istream& in, std::string)                                            \
    {                                                                                              \
        return ReadFieldBlock(                                                                     \
            in, SetFieldReader<ITEM>(                                                              \
                    [this](const std::string& n, const std::string& v, const std::string& c) {     \
                        return SetRecordField(n, v, c);                                            \
                    },                                                                             \
                    m_Items));                                                                     \
    }                                                                                              \
    bool CLASS::WriteBlf(std::ostream& out, bool)                                                  \
    {                                                                                              \
        return WriteRecordBlock(out, [this](std::ostream& o) { WriteItems(o, m_Items, &WriteFieldLine); }); \
    }                                                                                              \
    std::uint32_t CLASS::ToPackage(CReservedPackageData& package)                                  \
    {                                                                                              \
        SetPackageIdNumber(package, PACKAGE_ID);                                                   \
        for (std::uint32_t i = 0; i < GetFieldCount(); ++i)                                        \
            AddWord(package, GetValues()[i], GetNames()[i]);                                       \
        for (auto& item : m_Items)                                                                 \
            item->ToPackage(package);                                                              \
        return PackageSize();                                                                      \
    }

ADDRESS_VALUE_SET(CGpioSet, CGpio, ERD_GPIO_SET, 0x4750494F, "GpioSet", "End GpioSet", 1, "NUM_GPIOS")
ADDRESS_VALUE_SET(CTBRXferSet, CXfer, ERD_TBR_XFER_SET, 0x54425258, "TBR_Xfer_Set", "End TBR Xfer Set", 2,
                  "XFER_LOC", "NUM_DATA_PAIRS")
ADDRESS_VALUE_SET(CCustTransferAPInfoSet, CCustTransferAPInfo, ERD_CUST_TRANSFER_AP_INFO_SET, 0x4750494F,
                  "CustTransferAPInfoSet", "End CustTransferAPInfoSet", 1, "NUM_TRANSFERTAPINFOCFGS")

std::uint32_t CGpioSet::PackageSize()
{
    return 12 + 8 * static_cast<std::uint32_t>(m_Items.size());
}

std::uint32_t CTBRXferSet::PackageSize()
{
    return 4 * (GetFieldCount() + 2 + 2 * static_cast<std::uint32_t>(m_Items.size()));
}

std::uint32_t CCustTransferAPInfoSet::PackageSize()
{
    return 12 + 8 * static_cast<std::uint32_t>(m_Items.size());
}

namespace
{
template <typename Set, typename Item>
Set* SetFromReservedPackage(const CReservedPackageData& package)
{
    Set* set = new Set();
    const t_stringList& words = package.DataWords();
    const std::size_t n = words.size();
    if (n == 0 || n % 2 == 0)
        return set;
    auto it = words.begin();
    set->GetValues()[0] = *it++;
    while (it != words.end())
    {
        const std::string& address = *it++;
        const std::string& value = *it++; // n is odd, so pairs are complete
        auto item = std::make_unique<Item>();
        item->SetAddressValue(address, value);
        set->Items().push_back(std::move(item));
    }
    return set;
}
} // namespace

CGpioSet* CGpioSet::FromReservedPackage(const CReservedPackageData& package)
{
    return SetFromReservedPackage<CGpioSet, CGpio>(package);
}

CCustTransferAPInfoSet* CCustTransferAPInfoSet::FromReservedPackage(const CReservedPackageData& package)
{
    return SetFromReservedPackage<CCustTransferAPInfoSet, CCustTransferAPInfo>(package);
}
