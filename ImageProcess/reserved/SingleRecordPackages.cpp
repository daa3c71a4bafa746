/*
 * Gives the one-record package classes their field names, sizes and packed words from a table of
 * layouts keyed by package type. The template's constructors, size and packing look the layout up
 * by the type constant, so a class with plain fields needs a table row and an instantiation but no
 * packing code of its own. The dual-TIM class replaces size, packing, parsing and writing, because
 * its 128 slots form 32 groups and just the groups in use are packed. Three factories rebuild a
 * package from the words of a reserved package.
 */
#include "SingleRecordPackages.h"

#include <istream>
#include <ostream>
#include <set>

#include "ReservedPackageData.h"

namespace
{
// Record layout of a one-record class: its field names and the names its packed words carry.
struct RecordLayout
{
    std::uint32_t uiType;
    std::vector<std::string> fields;
    // Needs one entry per field, in the same order: ToPackage loops over this list while
    // PackageSize counts the fields. The texts may differ, as "CORE ID" in the block is packed
    // under "Core ID".
    std::vector<std::string> packedNames;
};

// 128 slots; only the first group is named.
RecordLayout DualTimInfoLayout()
{
    RecordLayout r;
    r.uiType = ERD_DUAL_TIM_INFO;
    // 32 groups of 4 make the 128 slots. Slot i is field i % 4 of group i / 4, so slot 6 is the
    // third field of group 1.
    r.fields.assign(CDualTimInfoPackage::GROUP_COUNT * CDualTimInfoPackage::GROUP_SLOTS, std::string());
    r.fields[0] = "DTIP_IMAGE_ID";
    r.fields[1] = "DTIP_TIM_INC";
    r.fields[2] = "DTIP_FLASH_ENT_ADDR";
    r.fields[3] = "DTIP_PARTITION_NUM";
    r.packedNames = r.fields;
    return r;
}

const std::vector<RecordLayout>& RecordLayouts()
{
    // Built on the first call, so a package constructed during static initialization already finds
    // its layout.
    static const std::vector<RecordLayout> layouts = {
        {ERD_AUTOBIND, {"AUTOBIND"}, {"AUTOBIND"}},
        {ERD_ESCAPE_SEQ, {"ESCAPE_SEQ_TIMEOUT_MS"}, {"ESCAPE_SEQ_TIMEOUT_MS"}},
        {ERD_RESUME, {"IMAGE_ADDRESS"}, {"IMAGE_ADDRESS"}},
        {ERD_RESUME_DDR,
         {"RESUME_DDR_ADDRESS", "RESUME_DDR_PARAM", "RESUME_DDR_FLAG"},
         {"RESUME_DDR_ADDR", "RESUME_DDR_PARAM", "RESUME_DDR_FLAG"}},
        {ERD_UART, {"PORT", "ENABLED"}, {"PORT", "ENABLED"}},
        {ERD_USB, {"PORT", "ENABLED"}, {"PORT", "ENABLED"}},
        {ERD_CORE_RESET, {"CORE ID", "ADDRESS_MAPPING"}, {"Core ID", "Address Mapping"}},
        {ERD_BBMT, {"BBMT_TYPE"}, {"BBMT Type"}},
        {ERD_ESCAPE_SEQ_V2,
         {"ESCAPE_SEQV2_GPIONUMBER", "ESCAPE_SEQV2_GPIO_TRIGGERVAL", "ESCAPE_SEQV2_MFPR_NUM",
          "ESCAPE_SEQV2_MFPR_ADDR", "ESCAPE_SEQV2_MFPR_VALUE"},
         {"ESCAPE_SEQV2_GPIONUMBER", "ESCAPE_SEQV2_GPIO_TRIGGERVAL", "ESCAPE_SEQV2_MFPR_NUM",
          "ESCAPE_SEQV2_MFPR_ADDR", "ESCAPE_SEQV2_MFPR_VALUE"}},
        {ERD_AB_SYSTEM, {"ABSP_ENABLED", "BLOCK_ADDR_B_SHIFT"},
         {"AB System Enabled", "Flash Entry Block Address B Shift"}},
        {ERD_DDR_FLASH_INDEX, {"DFIP_INDEX"}, {"DFIP_INDEX"}},
        DualTimInfoLayout(),
    };
    return layouts;
}

// Every class instantiated below has a layout; an empty one stands for none.
const RecordLayout& LayoutOf(std::uint32_t uiType)
{
    for (const RecordLayout& layout : RecordLayouts())
        if (layout.uiType == uiType)
            return layout;
    // Static because the function returns a reference, which has to outlive the call.
    static const RecordLayout none{0, {}, {}};
    return none;
}

// Stops at the end of the shorter list, so a record with fewer slots than the layout is not
// written past its end.
void NameFields(CErdBase& package, const std::vector<std::string>& names)
{
    std::vector<std::string>& target = package.GetNames();
    for (std::size_t i = 0; i < names.size() && i < target.size(); ++i)
        target[i] = names[i];
}

// Copies the reserved package's words into the record when it holds exactly as many.
void TakeWords(CErdBase& package, const CReservedPackageData& source)
{
    // The words are taken together or not at all. On a different count the record keeps the values
    // it was constructed with, and the caller gets no signal.
    const t_stringList& words = source.DataWords();
    if (words.size() != package.GetValues().size())
        return;
    std::size_t i = 0;
    for (const std::string& w : words)
        package.GetValues()[i++] = w;
}
} // namespace

// The base needs the record length before the body runs, so the layout is looked up once for its
// size and again for the names.
template <class D, std::uint32_t TYPE>
TSingleRecordPackage<D, TYPE>::TSingleRecordPackage()
    : TErdRecordBlockPackage<D, TYPE>(static_cast<std::uint32_t>(LayoutOf(TYPE).fields.size()))
{
    NameFields(*this, LayoutOf(TYPE).fields);
}

template <class D, std::uint32_t TYPE>
TSingleRecordPackage<D, TYPE>::TSingleRecordPackage(const TSingleRecordPackage& other)
    : TErdRecordBlockPackage<D, TYPE>(other)
{
    NameFields(*this, LayoutOf(TYPE).fields);
}

template <class D, std::uint32_t TYPE>
TSingleRecordPackage<D, TYPE>::~TSingleRecordPackage()
{
}

template <class D, std::uint32_t TYPE>
TSingleRecordPackage<D, TYPE>& TSingleRecordPackage<D, TYPE>::operator=(const TSingleRecordPackage& other)
{
    if (&other != this)
    {
        // The base copies the record; the names are then set from this type's own layout, so they
        // do not depend on what that copy carries over.
        CErdBase::operator=(other);
        NameFields(*this, LayoutOf(TYPE).fields);
    }
    return *this;
}

template <class D, std::uint32_t TYPE>
std::uint32_t TSingleRecordPackage<D, TYPE>::PackageSize()
{
    // 8 bytes for the package's leading part and 4 per field: UART with its two fields takes 16.
    return 8 + 4 * static_cast<std::uint32_t>(LayoutOf(TYPE).fields.size());
}

template <class D, std::uint32_t TYPE>
std::uint32_t TSingleRecordPackage<D, TYPE>::ToPackage(CReservedPackageData& package)
{
    this->SetPackageIdNumber(package, this->PackageId());
    const std::vector<std::string>& names = LayoutOf(TYPE).packedNames;
    // Slot i is paired with packed name i, so the order of the layout row is also the order of the
    // words in the package.
    for (std::size_t i = 0; i < names.size(); ++i)
        this->AddWord(package, this->FieldValue(static_cast<std::uint32_t>(i)), names[i]);
    return this->PackageSize();
}

// The template's members are defined in this source file, so a class based on it links only if it
// is instantiated here. A new class needs a line here, a row in RecordLayouts and its own type
// constant.
template class TSingleRecordPackage<CAutoBind, ERD_AUTOBIND>;
template class TSingleRecordPackage<CEscapeSeq, ERD_ESCAPE_SEQ>;
template class TSingleRecordPackage<CResume, ERD_RESUME>;
template class TSingleRecordPackage<CResumeDdr, ERD_RESUME_DDR>;
template class TSingleRecordPackage<CUart, ERD_UART>;
template class TSingleRecordPackage<CUsb, ERD_USB>;
template class TSingleRecordPackage<CCoreReset, ERD_CORE_RESET>;
template class TSingleRecordPackage<CBbmt, ERD_BBMT>;
template class TSingleRecordPackage<CEscapeSeqV2, ERD_ESCAPE_SEQ_V2>;
template class TSingleRecordPackage<CAbSystemPackage, ERD_AB_SYSTEM>;
template class TSingleRecordPackage<CDualTimInfoPackage, ERD_DUAL_TIM_INFO>;
template class TSingleRecordPackage<CDdrFlashIndexPackage, ERD_DDR_FLASH_INDEX>;

// The caller owns the returned object. It is not null when the word count differs; the package
// then holds its initial values. The UART and USB factories below work the same way.
CAutoBind* CAutoBind::FromReservedPackage(const CReservedPackageData& package)
{
    CAutoBind* p = new CAutoBind();
    TakeWords(*p, package);
    return p;
}

CUart* CUart::FromReservedPackage(const CReservedPackageData& package)
{
    CUart* p = new CUart();
    TakeWords(*p, package);
    return p;
}

CUsb* CUsb::FromReservedPackage(const CReservedPackageData& package)
{
    CUsb* p = new CUsb();
    TakeWords(*p, package);
    return p;
}

std::string* CAbSystemPackage::EnabledValue()
{
    // The pointer leads into the record's value vector, where slot 0 is ABSP_ENABLED. It lets the
    // caller change the value in place and becomes invalid when that vector is resized or the
    // package is destroyed.
    return GetValues().empty() ? nullptr : &GetValues()[0];
}

// Dual-TIM image list ------------------------------------------------------------------------

std::uint32_t CDualTimInfoPackage::GroupsInUse() const
{
    std::uint32_t groups = 0;
    while (groups < GROUP_COUNT)
    {
        // Slot 0 of a group is its image ID, and the first ID of 0 ends the count even if later
        // groups are filled. IDs 5, 7, 0, 9 give 2, so the group with ID 9 is not packed.
        std::string id = FieldValue(groups * GROUP_SLOTS);
        if (StringToNumber(id) == 0)
            break;
        ++groups;
    }
    return groups;
}

std::uint32_t CDualTimInfoPackage::PackageSize()
{
    // Two groups in use give 8 + 16 * 2 = 40 bytes. The template's size would count the full 128
    // slots.
    return 8 + 16 * GroupsInUse();
}

std::uint32_t CDualTimInfoPackage::ToPackage(CReservedPackageData& package)
{
    SetPackageIdNumber(package, PackageId());
    const std::uint32_t groups = GroupsInUse();
    const std::vector<std::string>& names = LayoutOf(ERD_DUAL_TIM_INFO).packedNames;
    // Packs the slots of the leading groups in use, the same count PackageSize works from, so the
    // returned size matches the words added.
    for (std::uint32_t slot = 0; slot < groups * GROUP_SLOTS; ++slot)
        AddWord(package, FieldValue(slot), names[slot]);
    return PackageSize();
}

// The block repeats the four named fields once per group; a name seen again starts the next group.
bool CDualTimInfoPackage::ParseBlf(std::istream& in, std::string)
{
    std::uint32_t group = 0;
    std::set<std::uint32_t> seen;
    return ReadFieldBlock(in, [&](const std::string& name, const std::string& value, const std::string& comment) {
        std::uint32_t slot = 0;
        while (slot < GROUP_SLOTS && LayoutOf(ERD_DUAL_TIM_INFO).fields[slot] != name)
            ++slot;
        if (slot == GROUP_SLOTS)
            return false;
        // With four complete lines per group, the fifth line repeats DTIP_IMAGE_ID, opens group 1
        // and lands in slot 1 * 4 + 0 = 4. Fields may come in a different order within a group,
        // since a repeat and not a position marks the boundary.
        if (seen.count(slot))
        {
            ++group;
            seen.clear();
        }
        // A repeat after group 31 would need a 33rd group, so the line is refused.
        if (group >= GROUP_COUNT)
            return false;
        seen.insert(slot);
        std::uint32_t index = group * GROUP_SLOTS + slot;
        if (index >= GetValues().size())
            return false;
        GetValues()[index] = value;
        GetComments()[index] = comment;
        return true;
    });
}

// Writes group 0 and every later group up to the last that holds anything but defaults, so
// the block reads back into the same 128 slots.
bool CDualTimInfoPackage::WriteBlf(std::ostream& out, bool)
{
    const std::vector<std::string>& values = GetValues();
    const std::vector<std::string>& comments = GetComments();
    std::uint32_t lastGroup = 0;
    // A slot counts as filled if its value is not "0" or it has a comment. If slot 9 is the last
    // such slot, lastGroup is 9 / 4 = 2 and twelve field lines are written.
    for (std::uint32_t i = 0; i < values.size(); ++i)
        if (values[i] != "0" || !comments[i].empty())
            lastGroup = i / GROUP_SLOTS;
    WriteText(out, BeginTag() + "\n");
    const std::vector<std::string>& names = LayoutOf(ERD_DUAL_TIM_INFO).fields;
    // Groups in between are written in full even if they hold defaults. ParseBlf finds groups by
    // repeated names, so leaving one out would move the later ones down.
    for (std::uint32_t g = 0; g <= lastGroup; ++g)
        for (std::uint32_t s = 0; s < GROUP_SLOTS; ++s)
        {
            std::uint32_t i = g * GROUP_SLOTS + s;
            WriteFieldLine(out, names[s], FieldValue(i), i < comments.size() ? comments[i] : std::string());
        }
    WriteText(out, EndTag() + "\n");
    return true;
}
