/*
 * Holds a USB control request as six named record fields plus a growing list of data words.
 * Parsing fills the fields first and appends the numbered data lines; packing folds five of the
 * fields into two setup words and adds the data words after them.
 */
#include "UsbVendorRequest.h"

#include <istream>
#include <ostream>

#include "ReservedPackageData.h"

namespace
{
// These values are record slots and also index FieldNames, so both lists have to keep the same
// order.
enum UsbVendorField : std::uint32_t
{
    REQUEST_TYPE,
    REQUEST,
    VALUE,
    INDEX,
    LENGTH,
    DATA,
    FIELD_COUNT
};

const char* const FieldNames[FIELD_COUNT] = {"REQUEST_TYPE", "REQUEST", "VALUE", "INDEX", "LENGTH", "DATA"};

std::string DataName(std::size_t i)
{
    return "DATA[" + std::to_string(i) + "]";
}
} // namespace

CUsbVendorReq::CUsbVendorReq() : TErdFamilyPackage(FIELD_COUNT)
{
    for (std::uint32_t i = 0; i < FIELD_COUNT; ++i)
        SetFieldName(i, FieldNames[i]);
}

// The data names are not copied; DataNames rebuilds them from the word count.
CUsbVendorReq::CUsbVendorReq(const CUsbVendorReq& other) : TErdFamilyPackage(other), m_DataWords(other.m_DataWords)
{
}

CUsbVendorReq::~CUsbVendorReq()
{
    CUsbVendorReq::Reset();
}

CUsbVendorReq& CUsbVendorReq::operator=(const CUsbVendorReq& other)
{
    if (&other == this)
        return *this;
    CErdBase::operator=(other);
    // Also drops the cached names. The self-assignment test above matters here, because this call
    // would otherwise empty the words about to be copied.
    Reset();
    m_DataWords = other.m_DataWords;
    return *this;
}

void CUsbVendorReq::Reset()
{
    m_DataWords.clear();
    m_DataNames.clear();
}

std::vector<std::string>& CUsbVendorReq::DataNames()
{
    // A name depends on its index alone, so an equal count means the cached names still fit.
    if (m_DataNames.size() == m_DataWords.size())
        return m_DataNames;
    m_DataNames.clear();
    for (std::size_t i = 0; i < m_DataWords.size(); ++i)
        m_DataNames.push_back(DataName(i));
    return m_DataNames;
}

std::uint32_t CUsbVendorReq::PackageSize()
{
    // 8 bytes of leading part, two setup words and 4 bytes per data word: three data words give
    // 28.
    return 16 + 4 * static_cast<std::uint32_t>(m_DataWords.size());
}

std::uint32_t CUsbVendorReq::ToPackage(CReservedPackageData& package)
{
    SetPackageIdNumber(package, PackageId());
    auto number = [this](std::uint32_t field) {
        std::string text = FieldValue(field);
        return StringToNumber(text);
    };
    // VALUE 2, REQUEST 1 and REQUEST_TYPE 0x40 give 0x00020140. The masks keep an oversized field
    // out of its neighbour's bits.
    const std::uint32_t setup1 = (number(VALUE) << 16) | ((number(REQUEST) << 8) & 0xFFFF) | (number(REQUEST_TYPE) & 0xFF);
    AddWord(package, FormatHex32(setup1), "wVALUE, bREQUEST, bREQUEST_TYPE");
    const std::uint32_t setup2 = (number(LENGTH) << 16) | (number(INDEX) & 0xFFFF);
    AddWord(package, FormatHex32(setup2), "wLENGTH, wINDEX");
    for (const std::string& word : m_DataWords)
        AddWord(package, word, "data");
    return PackageSize();
}

// The six setup fields by name, then the data words as "DATA[0]", "DATA[1]", ... in order.
bool CUsbVendorReq::ParseBlf(std::istream& in, std::string)
{
    return ReadFieldBlock(in, [this](const std::string& name, const std::string& value, const std::string& comment) {
        if (SetRecordField(name, value, comment))
            return true;
        // Data lines must be numbered without gaps: with two words stored, the next accepted name
        // is DATA[2].
        if (name != DataName(m_DataWords.size()))
            return false;
        m_DataWords.push_back(value);
        return true;
    });
}

bool CUsbVendorReq::WriteBlf(std::ostream& out, bool)
{
    return WriteRecordBlock(out, [this](std::ostream& o) {
        for (std::size_t i = 0; i < m_DataWords.size(); ++i)
            WriteFieldLine(o, DataName(i), m_DataWords[i], std::string());
    });
}
