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
    std::vector<std::string> fields;
    std::vector<std::string> packedNames;
};

void NameFields(CErdBase& package, const std::vector<std::string>& names)
{
    std::vector<std::string>& target = package.GetNames();
    for (std::size_t i = 0; i < names.size() && i < target.size(); ++i)
        target[i] = names[i];
}

// Packs the class's fields in record order, one word per field, under the packed names.
std::uint32_t PackRecord(CErdBase& package, CReservedPackageData& target, std::uint32_t id,
                         const RecordLayout& layout, void (*setId)(CReservedPackageData&, std::uint32_t),
                         void (*addWord)(CReservedPackageData&, const std::string&, const std::string&))
{
    setId(target, id);
    for (std::size_t i = 0; i < layout.packedNames.size(); ++i)
        addWord(target, package.FieldValue(static_cast<std::uint32_t>(i)), layout.packedNames[i]);
    return package.PackageSize();
}
} // namespace

// Boilerplate shared by the classes whose record is described by one RecordLayout.
#define SINGLE_RECORD_COMMON(CLASS, TYPE, ID, BEGIN, END, LAYOUT)                              \
    const std::uint32_t CLASS::PACKAGE_ID = ID;                                                \
    ERD_PACKAGE_KEYWORDS(CLASS, BEGIN, END)                                                    \
    CLASS::CLASS() : CErdBase(TYPE, static_cast<std::uint32_t>(LAYOUT().fields.size()))        \
    {                                                                                          \
        NameFields(*this, LAYOUT().fields);                                                    \
    }                                                                                          \
    CLASS::CLASS(const CLASS& other) : CErdBase(other)                                         \
    {                                                                                          \
        NameFields(*this, LAYOUT().fields);                                                    \
    }                                                                                          \
    CLASS::~CLASS() {}                                                                         \
    CLASS& CLASS::operator=(const CLASS& other)                                                \
    {                                                                                          \
        if (&other != this)                                                                    \
        {                                                                                      \
            CErdBase::operator=(other);                                                        \
            NameFields(*this, LAYOUT().fields);                                                \
        }                                                                                      \
        return *this;                                                                          \
    }

// Classes whose block is their record's field lines.
#define SINGLE_RECORD_CLASS(CLASS, TYPE, ID, BEGIN, END, LAYOUT)                               \
    SINGLE_RECORD_COMMON(CLASS, TYPE, ID, BEGIN, END, LAYOUT)                                  \
    ERD_RECORD_FIELD_BLOCK(CLASS)                                                              \
    std::uint32_t CLASS::PackageSize()                                                         \
    {                                                                                          \
        return 8 + 4 * static_cast<std::uint32_t>(LAYOUT().fields.size());                     \
    }                                                                                          \
    std::uint32_t CLASS::ToPackage(CReservedPackageData& package)                              \
    {                                                                                          \
        return PackRecord(*this, package, PACKAGE_ID, LAYOUT(), &CErdBase::SetPackageIdNumber, \
                          &CErdBase::AddWord);                                                 \
    }

namespace
{
const RecordLayout& AutoBindLayout()
{
    static const RecordLayout l{{"AUTOBIND"}, {"AUTOBIND"}};
    return l;
}
const RecordLayout& EscapeSeqLayout()
{
    static const RecordLayout l{{"ESCAPE_SEQ_TIMEOUT_MS"}, {"ESCAPE_SEQ_TIMEOUT_MS"}};
    return l;
}
const RecordLayout& ResumeLayout()
{
    static const RecordLayout l{{"IMAGE_ADDRESS"}, {"IMAGE_ADDRESS"}};
    return l;
}
const RecordLayout& ResumeDdrLayout()
{
    static const RecordLayout l{{"RESUME_DDR_ADDRESS", "RESUME_DDR_PARAM", "RESUME_DDR_FLAG"},
                                {"RESUME_DDR_ADDR", "RESUME_DDR_PARAM", "RESUME_DDR_FLAG"}};
    return l;
}
const RecordLayout& PortLayout()
{
    static const RecordLayout l{{"PORT", "ENABLED"}, {"PORT", "ENABLED"}};
    return l;
}
const RecordLayout& CoreResetLayout()
{
    static const RecordLayout l{{"CORE ID", "ADDRESS_MAPPING"}, {"Core ID", "Address Mapping"}};
    return l;
}
const RecordLayout& BbmtLayout()
{
    static const RecordLayout l{{"BBMT_TYPE"}, {"BBMT Type"}};
    return l;
}
const RecordLayout& EscapeSeqV2Layout()
{
    static const RecordLayout l{
        {"ESCAPE_SEQV2_GPIONUMBER", "ESCAPE_SEQV2_GPIO_TRIGGERVAL", "ESCAPE_SEQV2_MFPR_NUM",
         "ESCAPE_SEQV2_MFPR_ADDR", "ESCAPE_SEQV2_MFPR_VALUE"},
        {"ESCAPE_SEQV2_GPIONUMBER", "ESCAPE_SEQV2_GPIO_TRIGGERVAL", "ESCAPE_SEQV2_MFPR_NUM",
         "ESCAPE_SEQV2_MFPR_ADDR", "ESCAPE_SEQV2_MFPR_VALUE"}};
    return l;
}
const RecordLayout& AbSystemLayout()
{
    static const RecordLayout l{{"ABSP_ENABLED", "BLOCK_ADDR_B_SHIFT"},
                                {"AB System Enabled", "Flash Entry Block Address B Shift"}};
    return l;
}
const RecordLayout& DdrFlashIndexLayout()
{
    static const RecordLayout l{{"DFIP_INDEX"}, {"DFIP_INDEX"}};
    return l;
}
// 128 slots; only the first group is named.
const RecordLayout& DualTimInfoLayout()
{
    static const RecordLayout l = [] {
        RecordLayout r;
        r.fields.assign(CDualTimInfoPackage::GROUP_COUNT * CDualTimInfoPackage::GROUP_SLOTS, std::string());
        r.fields[0] = "DTIP_IMAGE_ID";
        r.fields[1] = "DTIP_TIM_INC";
        r.fields[2] = "DTIP_FLASH_ENT_ADDR";
        r.fields[3] = "DTIP_PARTITION_NUM";
        r.packedNames = r.fields;
        return r;
    }();
    return l;
}

// Copies the reserved package's words into the record when it holds exactly as many.
void TakeWords(CErdBase& package, const CReservedPackageData& source)
{
    const t_stringList& words = source.DataWords();
    if (words.size() != package.GetValues().size())
        return;
    std::size_t i = 0;
    for (const std::string& w : words)
        package.GetValues()[i++] = w;
}
} // namespace

SINGLE_RECORD_CLASS(CAutoBind, ERD_AUTOBIND, 0x42494E44, "AutoBind", "End_AutoBind", AutoBindLayout)
SINGLE_RECORD_CLASS(CEscapeSeq, ERD_ESCAPE_SEQ, 0x45534353, "Escape_Sequence", "End_Escape_Sequence",
                    EscapeSeqLayout)
SINGLE_RECORD_CLASS(CResume, ERD_RESUME, 0x5265736D, "Resume", "End_Resume", ResumeLayout)
SINGLE_RECORD_CLASS(CResumeDdr, ERD_RESUME_DDR, 0x52736D32, "Resume_DDR", "End_Resume_DDR", ResumeDdrLayout)
SINGLE_RECORD_CLASS(CUart, ERD_UART, 0x55415254, "Uart", "End_Uart", PortLayout)
SINGLE_RECORD_CLASS(CUsb, ERD_USB, 0x00555342, "Usb", "End_Usb", PortLayout)
SINGLE_RECORD_CLASS(CCoreReset, ERD_CORE_RESET, 0x434F5245, "Core_Reset", "End_Core_Reset", CoreResetLayout)
SINGLE_RECORD_CLASS(CBbmt, ERD_BBMT, 0x42424D54, "BBMT", "End_BBMT", BbmtLayout)
SINGLE_RECORD_CLASS(CEscapeSeqV2, ERD_ESCAPE_SEQ_V2, 0x45537632, "Escape_SequenceV2", "End_Escape_SequenceV2",
                    EscapeSeqV2Layout)
SINGLE_RECORD_CLASS(CAbSystemPackage, ERD_AB_SYSTEM, 0x41425350, "ABSP", "End_ABSP", AbSystemLayout)
SINGLE_RECORD_CLASS(CDdrFlashIndexPackage, ERD_DDR_FLASH_INDEX, 0x44464950, "DFIP", "End_DFIP",
                    DdrFlashIndexLayout)
SINGLE_RECORD_COMMON(CDualTimInfoPackage, ERD_DUAL_TIM_INFO, 0x44544950, "DTIP", "End_DTIP", DualTimInfoLayout)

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
    return GetValues().empty() ? nullptr : &GetValues()[0];
}

// Dual-TIM image list ------------------------------------------------------------------------

std::uint32_t CDualTimInfoPackage::GroupsInUse() const
{
    std::uint32_t groups = 0;
    while (groups < GROUP_COUNT)
    {
        std::string id = FieldValue(groups * GROUP_SLOTS);
        if (StringToNumber(id) == 0)
            break;
        ++groups;
    }
    return groups;
}

std::uint32_t CDualTimInfoPackage::PackageSize()
{
    return 8 + 16 * GroupsInUse();
}

std::uint32_t CDualTimInfoPackage::ToPackage(CReservedPackageData& package)
{
    SetPackageIdNumber(package, PACKAGE_ID);
    const std::uint32_t groups = GroupsInUse();
    const std::vector<std::string>& names = DualTimInfoLayout().packedNames;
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
        while (slot < GROUP_SLOTS && DualTimInfoLayout().fields[slot] != name)
            ++slot;
        if (slot == GROUP_SLOTS)
            return false;
        if (seen.count(slot))
        {
            ++group;
            seen.clear();
        }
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
    for (std::uint32_t i = 0; i < values.size(); ++i)
        if (values[i] != "0" || !comments[i].empty())
            lastGroup = i / GROUP_SLOTS;
    WriteText(out, BeginTag() + "\n");
    const std::vector<std::string>& names = DualTimInfoLayout().fields;
    for (std::uint32_t g = 0; g <= lastGroup; ++g)
        for (std::uint32_t s = 0; s < GROUP_SLOTS; ++s)
        {
            std::uint32_t i = g * GROUP_SLOTS + s;
            WriteFieldLine(out, names[s], FieldValue(i), i < comments.size() ? comments[i] : std::string());
        }
    WriteText(out, EndTag() + "\n");
    return true;
}
