/*
 * Holds one reserved package of a TIM: its id tag and name, its data words as texts with a
 * parallel list of word names, and separate field pairs and comments. SetPackageId should come
 * before AddDataWord, since default word names are looked up by the tag current at that moment.
 * PackedWords turns the texts into numbers behind an id and a size word, and AppendPacked writes
 * those as bytes. Names, pairs and comments do not enter the packed form.
 */
#include "ReservedPackageData.h"

#include "HeaderTables.h"
#include "LegacyFieldNames.h"

// Ids are tag characters, high byte first. The USB descriptor entries are the letters USB followed
// by a number byte (55 53 42 02), while USBID has the letters in the low three bytes. SetPackageId
// searches this table first.
const ReservedPackageIdEntry ReservedPackageIdTable[] = {
    {0x42494E44, "AUTOBIND"},
    {0x44447248, "DDRID"},
    {0x4750494F, "GPIOID"},
    {0x52736D32, "RESUMEBLID"},
    {0x54425258, "TBR_XFER"},
    {0x55415254, "UARTID"},
    {0x00555342, "USBID"},
    {0x55534202, "USB_CONFIG_DESCRIPTOR"},
    {0x5553420A, "USB_DEFAULT_STRING_DESCRIPTOR"},
    {0x55534200, "USB_DEVICE_DESCRIPTOR"},
    {0x5553420C, "USB_DEVICE_DESCRIPTOR_1"},
    {0x5553420D, "USB_DEVICE_DESCRIPTOR_2"},
    {0x5553420E, "USB_DEVICE_DESCRIPTOR_3"},
    {0x5553420B, "USB_ENDPOINT_DESCRIPTOR"},
    {0x55534204, "USB_INTERFACE_DESCRIPTOR"},
    {0x55534209, "USB_INTERFACE_STRING_DESCRIPTOR"},
    {0x55534205, "USB_LANGUAGE_STRING_DESCRIPTOR"},
    {0x55534206, "USB_MANUFACTURER_STRING_DESCRIPTOR"},
    {0x55534203, "USB_OTHERSPEED_DESCRIPTOR"},
    {0x55534207, "USB_PRODUCT_STRING_DESCRIPTOR"},
    {0x55534201, "USB_QUALIFIER_DESCRIPTOR"},
    {0x55534208, "USB_SERIAL_STRING_DESCRIPTOR"},
    {0x56524551, "USB_VENDORREQ"},
    {0x45534353, "ESCAPE_SEQUENCE"},
    {0x45537632, "ESCAPESEQUENCE_V2"},
    {0x43555354, "CUST"},
    {0x4E4F4643, "NOFC"},
    {0x4E4F4B44, "NOKD"},
    {0x4E4F4D43, "NOMONITORID"},
    {0x434F5245, "COREID"},
    {0x494D4150, "IMAPID"},
    {0x44464D50, "DDR_Flash_Mcp_Map"},
    {0x43495441, "CITA_CUMIZED_INFO_TRANSFER_TOAP_ID"},
};
const size_t ReservedPackageIdTableSize = sizeof(ReservedPackageIdTable) / sizeof(ReservedPackageIdTable[0]);

namespace
{

// Ids after the shared block table that keep names of their own.
const ReservedPackageIdEntry kLateIds[] = {
    {0x43494450, "CIPD"},  // the consumer-ID package: CIDP spelled CIPD
    {0x545A5249, "TZRI"},
};

// Converts a copy, so const members can be passed without being altered.
uint32_t NumberOf(const std::string& sText)
{
    std::string sCopy = sText;
    return CTimLib::StringToNumber(sCopy);
}

}  // namespace

CReservedPackageData::CReservedPackageData() : m_bChanged(false) {}

CReservedPackageData::CReservedPackageData(const CReservedPackageData& rhs)
    : CTimLib(rhs), m_sPackageName(rhs.m_sPackageName), m_sPackageIdTag(rhs.m_sPackageIdTag),
      m_DataWords(rhs.m_DataWords), m_FieldNames(rhs.m_FieldNames), m_FieldPairs(rhs.m_FieldPairs),
      m_Comments(rhs.m_Comments), m_bChanged(rhs.m_bChanged)
{
}

CReservedPackageData& CReservedPackageData::operator=(const CReservedPackageData& rhs)
{
    if (this != &rhs)
    {
        m_sPackageName = rhs.m_sPackageName;
        m_sPackageIdTag = rhs.m_sPackageIdTag;
        m_DataWords = rhs.m_DataWords;
        m_FieldNames = rhs.m_FieldNames;
        m_FieldPairs = rhs.m_FieldPairs;
        m_Comments = rhs.m_Comments;
        m_bChanged = rhs.m_bChanged;
    }
    return *this;
}

CReservedPackageData::~CReservedPackageData() { ClearData(); }

// Looks for a name in three places in turn: the id table by number, the block table by text, then
// the late ids by number. The number 0x44447248 gives DDRID at the first step. Names of words
// already added are not looked up again.
void CReservedPackageData::SetPackageId(const std::string& sId)
{
    m_sPackageIdTag = ToUpper(sId, true);
    const uint32_t uiId = NumberOf(m_sPackageIdTag);

    // Raised before the searches because each match returns early.
    m_bChanged = true;
    for (size_t i = 0; i < ReservedPackageIdTableSize; ++i)
    {
        if (ReservedPackageIdTable[i].uiId == uiId)
        {
            m_sPackageName = ReservedPackageIdTable[i].pszName;
            return;
        }
    }
    for (size_t i = 0; i < ERD_BLOCK_COUNT; ++i)
    {
        // Both sides go through the same ToUpper call, so they compare in the same form.
        if (m_sPackageIdTag == ToUpper(ErdBlockTable[i].pszIdText, true))
        {
            m_sPackageName = ErdBlockTable[i].pszName;
            return;
        }
    }
    for (const ReservedPackageIdEntry& entry : kLateIds)
    {
        if (entry.uiId == uiId)
        {
            m_sPackageName = entry.pszName;
            return;
        }
    }
    // An id found nowhere is named from its own tag text.
    m_sPackageName = HexTextToIdText(m_sPackageIdTag);
}

// Changes the name alone; the tag, which is packed and selects default word names, stays. A later
// SetPackageId overwrites this name.
void CReservedPackageData::SetPackageIdText(const std::string& sName)
{
    m_sPackageName = sName;
    m_bChanged = true;
}

void CReservedPackageData::AddDataWord(const std::string& sValue, const std::string& sName)
{
    // The value goes in first so that the list size is the new word's 1-based position: the first
    // word looks up position 1.
    m_DataWords.push_back(sValue);
    std::string sFieldName = sName;
    if (sFieldName.empty())
        DefaultFieldName(static_cast<uint32_t>(m_DataWords.size()), sFieldName);
    // Pushed even when no default was found, leaving an empty name, so that names stay in step
    // with words.
    m_FieldNames.push_back(sFieldName);
    m_bChanged = true;
}

// In bytes: 8 for the id and size words plus 4 per data word, so three words give 20.
uint32_t CReservedPackageData::PackageSize() const { return 8 + 4 * static_cast<uint32_t>(m_DataWords.size()); }

// Finds the word by address, not by text, so equal words stay distinct; pWord must point into this
// object's list and dangles after the removal. The name iterator advances alongside and is checked
// for its end because the name list may be shorter. The changed flag rises even when nothing
// matched.
void CReservedPackageData::RemoveDataWord(const std::string* pWord)
{
    t_stringListIter itName = m_FieldNames.begin();
    for (t_stringListIter it = m_DataWords.begin(); it != m_DataWords.end(); ++it)
    {
        if (&*it == pWord)
        {
            m_DataWords.erase(it);
            if (itName != m_FieldNames.end())
                m_FieldNames.erase(itName);
            break;
        }
        if (itName != m_FieldNames.end())
            ++itName;
    }
    m_bChanged = true;
}

// Leaves the names as they are; call SetFieldNames as well when the words' number or order
// changes.
void CReservedPackageData::SetDataWords(const t_stringList& words)
{
    m_DataWords = words;
    m_bChanged = true;
}

void CReservedPackageData::SetFieldNames(const t_stringList& names)
{
    m_FieldNames = names;
    m_bChanged = true;
}

// Each word is followed by a space, the last one too. The return value is the packed size in
// bytes, not the length of the text.
uint32_t CReservedPackageData::DataWordsText(std::string& sOut) const
{
    sOut.clear();
    for (const std::string& sWord : m_DataWords)
    {
        sOut += sWord;
        sOut += ' ';
    }
    return PackageSize();
}

void CReservedPackageData::AddFieldPair(const std::string& sKey, const std::string& sValue)
{
    m_FieldPairs.emplace_back(sKey, sValue);
    m_bChanged = true;
}

// A second comment for the same key replaces the first, whereas AddFieldPair keeps duplicates.
void CReservedPackageData::MergeFields(const std::string& sKey, const std::string& sComment)
{
    m_Comments[sKey] = sComment;
    m_bChanged = true;
}

// An unknown key leaves sComment alone; a stored empty comment is copied out but still reports
// false.
bool CReservedPackageData::FindField(const std::string& sKey, std::string& sComment) const
{
    const auto it = m_Comments.find(sKey);
    if (it == m_Comments.end())
        return false;
    sComment = it->second;
    return !sComment.empty();
}

// Leaves sName unchanged when the table has no name for this position.
void CReservedPackageData::DefaultFieldName(uint32_t uiPosition, std::string& sName) const
{
    if (const char* pszName = FindLegacyFieldName(m_sPackageIdTag, uiPosition))
        sName = pszName;
}

// Keeps the tag, name and comments, and does not raise the changed flag.
void CReservedPackageData::ClearData()
{
    m_DataWords.clear();
    m_FieldNames.clear();
    m_FieldPairs.clear();
}

uint32_t CReservedPackageData::PackageId() const { return NumberOf(m_sPackageIdTag); }

// The size word counts itself and the id: with one data word the result is the id, 12 and the
// value.
std::vector<uint32_t> CReservedPackageData::PackedWords() const
{
    std::vector<uint32_t> words;
    words.reserve(2 + m_DataWords.size());
    words.push_back(PackageId());
    words.push_back(PackageSize());
    for (const std::string& sWord : m_DataWords)
        words.push_back(NumberOf(sWord));
    return words;
}

void CReservedPackageData::AppendPacked(std::vector<uint8_t>& out) const
{
    // Low byte first whatever the host's byte order: 0x42494E44 is appended as 44 4E 49 42. Bytes
    // already in the buffer are kept.
    for (uint32_t uiWord : PackedWords())
        for (int b = 0; b < 4; ++b)
            out.push_back(static_cast<uint8_t>(uiWord >> (8 * b)));
}
