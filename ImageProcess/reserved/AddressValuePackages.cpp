/*
 * Builds, copies, reads, writes and packs sets made of a count record and a list of two-field
 * items. The table of field names drives it all: its row for a type code fixes how many fields a
 * record has and what they are called, both in BLF text and as labels of packed words. A BLF block
 * comes in through a field handler that sorts lines between the set's record and its items, and
 * goes out again in the same order. Packing appends the record's words and then lets each item
 * append its own. Two of the sets can also be rebuilt from packed words.
 */
#include "AddressValuePackages.h"

#include <istream>
#include <functional>
#include <ostream>

#include "ReservedPackageData.h"

namespace
{
// Record field names of the sets and items, by type code.
const struct
{
    std::uint32_t uiType;
    std::vector<const char*> names;
} kFieldNames[] = {
    {ERD_GPIO, {"ADDRESS", "VALUE"}},
    {ERD_XFER, {"DATA_ID", "LOCATION"}},
    {ERD_CUST_TRANSFER_AP_INFO, {"ADDRESS", "VALUE"}},
    {ERD_GPIO_SET, {"NUM_GPIOS"}},
    {ERD_TBR_XFER_SET, {"XFER_LOC", "NUM_DATA_PAIRS"}},
    {ERD_CUST_TRANSFER_AP_INFO_SET, {"NUM_TRANSFERTAPINFOCFGS"}},
};

// Every class instantiated below has a row; an empty list stands for none.
const std::vector<const char*>& FieldNamesOf(std::uint32_t uiType)
{
    for (const auto& row : kFieldNames)
        if (row.uiType == uiType)
            return row.names;
    // Static because the function returns a reference: the empty list has to outlive the call.
    static const std::vector<const char*> none;
    return none;
}

std::uint32_t FieldCountOf(std::uint32_t uiType)
{
    // The constructors size their records with this, so the table row alone decides the length:
    // ERD_GPIO gives 2, ERD_GPIO_SET gives 1.
    return static_cast<std::uint32_t>(FieldNamesOf(uiType).size());
}

void NameFields(CErdBase& package)
{
    std::vector<std::string>& target = package.GetNames();
    const std::vector<const char*>& names = FieldNamesOf(package.GetType());
    // Bounded by both lists, so a row longer or shorter than the record leaves the surplus
    // untouched.
    for (std::size_t i = 0; i < names.size() && i < target.size(); ++i)
        target[i] = names[i];
}

// Writes only the slots the record has; a value without a slot is dropped without an error.
void SetPair(CErdBase& item, const std::string& first, const std::string& second)
{
    std::vector<std::string>& values = item.GetValues();
    if (values.size() > 0)
        values[0] = first;
    if (values.size() > 1)
        values[1] = second;
}

// Appends deep copies and does not clear the target, so callers start from an empty list: the copy
// constructor has a new one, the assignment calls Reset first.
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
    // Shared, because std::function may copy the handler and all copies must see the same flags
    // for the current item.
    auto seen = std::make_shared<std::vector<bool>>();
    return [setOwn, &items, seen](const std::string& name, const std::string& value, const std::string& comment) {
        // The set's own fields are tried first, so a name that the set takes never reaches an
        // item.
        if (setOwn(name, value, comment))
            return true;
        const Item prototype;
        int field = prototype.FindField(name);
        if (field < 0 || name.empty())
            return false;
        // For the lines ADDRESS, VALUE, ADDRESS the third finds its flag set and opens a second
        // item. The test for an empty list comes first because the flags have no entries until the
        // first item sizes them.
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
    // Nothing separates the items in the text; the repeated field names are what lets
    // SetFieldReader split them again.
    for (const auto& item : items)
        for (std::size_t i = 0; i < item->GetNames().size(); ++i)
            writeLine(out, item->GetNames()[i], item->GetValues()[i], item->GetComments()[i]);
}
} // namespace

// Items ---------------------------------------------------------------------------------------

template <class D, std::uint32_t TYPE>
TAddressValueItem<D, TYPE>::TAddressValueItem() : TErdRecordBlockPackage<D, TYPE>(FieldCountOf(TYPE))
{
    NameFields(*this);
}

template <class D, std::uint32_t TYPE>
std::uint32_t TAddressValueItem<D, TYPE>::PackageSize()
{
    // Two fields give 8 bytes, the share the set's PackageSize counts per item.
    return 4 * this->GetFieldCount();
}

template <class D, std::uint32_t TYPE>
std::uint32_t TAddressValueItem<D, TYPE>::ToPackage(CReservedPackageData& package)
{
    for (std::uint32_t i = 0; i < this->GetFieldCount(); ++i)
        this->AddWord(package, this->GetValues()[i], this->GetNames()[i]);
    return PackageSize();
}

// The template bodies are in this source file, so other sources can link only to the types
// instantiated here. A new item type needs a line here as well as a row in kFieldNames.
template class TAddressValueItem<CGpio, ERD_GPIO>;
template class TAddressValueItem<CXfer, ERD_XFER>;
template class TAddressValueItem<CCustTransferAPInfo, ERD_CUST_TRANSFER_AP_INFO>;

void CGpio::SetAddressValue(const std::string& address, const std::string& value)
{
    SetPair(*this, address, value);
}

void CCustTransferAPInfo::SetAddressValue(const std::string& address, const std::string& value)
{
    SetPair(*this, address, value);
}

// Sets ----------------------------------------------------------------------------------------

template <class D, class I, std::uint32_t TYPE>
TAddressValueSet<D, I, TYPE>::TAddressValueSet() : TErdFamilyPackage<D, TYPE>(FieldCountOf(TYPE))
{
    NameFields(*this);
}

// Written out because a list of unique_ptr cannot be copied; the new set gets items of its own.
template <class D, class I, std::uint32_t TYPE>
TAddressValueSet<D, I, TYPE>::TAddressValueSet(const TAddressValueSet& other) : TErdFamilyPackage<D, TYPE>(other)
{
    CopyItems(m_Items, other.m_Items);
}

template <class D, class I, std::uint32_t TYPE>
TAddressValueSet<D, I, TYPE>::~TAddressValueSet()
{
    // The qualified name calls this class's Reset without virtual dispatch.
    TAddressValueSet::Reset();
}

template <class D, class I, std::uint32_t TYPE>
TAddressValueSet<D, I, TYPE>& TAddressValueSet<D, I, TYPE>::operator=(const TAddressValueSet& other)
{
    // On self-assignment Reset would destroy the very items that are to be copied.
    if (&other != this)
    {
        CErdBase::operator=(other);
        Reset();
        CopyItems(m_Items, other.m_Items);
    }
    return *this;
}

template <class D, class I, std::uint32_t TYPE>
void TAddressValueSet<D, I, TYPE>::Reset()
{
    m_Items.clear();
}

template <class D, class I, std::uint32_t TYPE>
bool TAddressValueSet<D, I, TYPE>::ParseBlf(std::istream& in, std::string)
{
    return this->ReadFieldBlock(
        in, SetFieldReader<I>(
                [this](const std::string& n, const std::string& v, const std::string& c) {
                    return this->SetRecordField(n, v, c);
                },
                m_Items));
}

template <class D, class I, std::uint32_t TYPE>
bool TAddressValueSet<D, I, TYPE>::WriteBlf(std::ostream& out, bool)
{
    return this->WriteRecordBlock(out, [this](std::ostream& o) { WriteItems(o, m_Items, &CErdBase::WriteFieldLine); });
}

template <class D, class I, std::uint32_t TYPE>
std::uint32_t TAddressValueSet<D, I, TYPE>::PackageSize()
{
    // The 2 stands for the id and size words. A GPIO set with 3 items has one count word, so 4 *
    // (1 + 2 + 6) = 36 bytes.
    return 4 * (this->GetFieldCount() + 2 + 2 * static_cast<std::uint32_t>(m_Items.size()));
}

// The count words are the stored texts, packed as they stand; nothing derives them from the items.
template <class D, class I, std::uint32_t TYPE>
std::uint32_t TAddressValueSet<D, I, TYPE>::ToPackage(CReservedPackageData& package)
{
    this->SetPackageIdNumber(package, this->PackageId());
    for (std::uint32_t i = 0; i < this->GetFieldCount(); ++i)
        this->AddWord(package, this->GetValues()[i], this->GetNames()[i]);
    // The items' returned sizes are ignored, since PackageSize already counts them.
    for (auto& item : m_Items)
        item->ToPackage(package);
    return PackageSize();
}

template class TAddressValueSet<CGpioSet, CGpio, ERD_GPIO_SET>;
template class TAddressValueSet<CTBRXferSet, CXfer, ERD_TBR_XFER_SET>;
template class TAddressValueSet<CCustTransferAPInfoSet, CCustTransferAPInfo, ERD_CUST_TRANSFER_AP_INFO_SET>;

namespace
{
// Five words give the count and two items. The count word is stored as read and not compared with
// the number of pairs, which follows from the word count alone.
template <typename Set, typename Item>
Set* SetFromReservedPackage(const CReservedPackageData& package)
{
    Set* set = new Set();
    const t_stringList& words = package.DataWords();
    const std::size_t n = words.size();
    // Such a package still yields a new set, never null, with its record as constructed and no
    // items.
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

// The helper fits sets with a single count word whose item class has SetAddressValue; the TBR
// transfer set has two record fields, and its item class declares no such method.
CGpioSet* CGpioSet::FromReservedPackage(const CReservedPackageData& package)
{
    return SetFromReservedPackage<CGpioSet, CGpio>(package);
}

CCustTransferAPInfoSet* CCustTransferAPInfoSet::FromReservedPackage(const CReservedPackageData& package)
{
    return SetFromReservedPackage<CCustTransferAPInfoSet, CCustTransferAPInfo>(package);
}
