/*
 * Handles two small packages, one with a consumer id and its list of PIDs, the other with a model
 * string. Both read their BLF block through the same strict key = value reader, which hands each
 * line to a handler of the class, and write the block back under the same key names. For packing,
 * the ids become tag words behind a count, while the model text becomes a length word and
 * zero-padded words of four characters.
 */
#include "ConsumerIdCustomModel.h"

#include <cstdio>
#include <istream>
#include <ostream>

#include "LittleEndianWords.h"
#include "PackageLineReader.h"
#include "ProgramOutput.h"
#include "ReservedPackageData.h"

namespace
{
const char* const CID_FIELD = "CID";
const char* const PID_FIELD = "PID";
const char* const MODEL_FIELD = "Model";

// Reads key = value lines up to the end keyword. Each line goes to onKey, which returns false
// for a key it does not take; such a line (a comment or a line without "=" included) fails the
// block. The end of input ends the block with what was read.
template <class OnKey>
bool ReadKeyBlock(std::istream& in, const std::string& sBegin, const std::string& sEnd, OnKey onKey)
{
    std::string line;
    return ReadBlockLines(in, line, sBegin, sEnd, [&](const std::string& sLine) {
        std::string key, value;
        // A line that does not parse gets an empty key, which neither handler takes, so it ends in
        // the same error as an unknown key.
        if (!CTimLib::ParseKeyValueLine(sLine, key, value))
            key.clear();
        if (!onKey(key, value))
        {
            PrintError("Error: %s block: unexpected line: %s\n", sBegin.c_str(), sLine.c_str());
            return false;
        }
        return true;
    });
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Consumer ID

CConsumerID::CConsumerID() : TErdFamilyPackage(2)
{
    SetFieldName(0, CID_FIELD);
    // The record slot only carries the name; the PID values are kept in m_Pids, as there can be
    // several.
    SetFieldName(1, PID_FIELD);
}

CConsumerID::CConsumerID(const CConsumerID& other) : TErdFamilyPackage(other), m_Pids(other.m_Pids)
{
}

CConsumerID::~CConsumerID()
{
    m_Pids.clear();
}

CConsumerID& CConsumerID::operator=(const CConsumerID& other)
{
    // Without this test, Reset would empty the list before it is copied from itself.
    if (&other == this)
        return *this;
    Reset();
    CErdBase::operator=(other);
    m_Pids = other.m_Pids;
    return *this;
}

void CConsumerID::Reset()
{
    m_Pids.clear();
}

bool CConsumerID::ParseBlf(std::istream& in, std::string /*line*/)
{
    // A second CID line replaces the first, while each PID line adds an entry, so file order and
    // duplicates are kept.
    return ReadKeyBlock(in, ClassBeginTag(), ClassEndTag(), [this](const std::string& key, const std::string& value) {
        if (key == CID_FIELD)
            GetValues()[0] = value;
        else if (key == PID_FIELD)
            m_Pids.push_back(value);
        else
            return false;
        return true;
    });
}

bool CConsumerID::WriteBlf(std::ostream& out, bool /*flag*/)
{
    std::string text = ClassBeginTag() + "\n";
    text += std::string(CID_FIELD) + " = " + GetValues()[0] + "\n";
    for (const std::string& pid : m_Pids)
        text += std::string(PID_FIELD) + " = " + pid + "\n";
    text += ClassEndTag() + "\n";
    WriteText(out, text);
    return true;
}

std::uint32_t CConsumerID::PackageSize()
{
    // The 8 bytes are the CID word and the count word; three PIDs make 20.
    return static_cast<std::uint32_t>(8 + 4 * m_Pids.size());
}

std::uint32_t CConsumerID::ToPackage(CReservedPackageData& package)
{
    const std::string& cid = GetValues()[0];
    AddWord(package, MakeHexTag(cid), cid);
    // The count is taken from the list at packing time, so it cannot disagree with the PID words
    // that follow.
    AddWord(package, FormatHex32(static_cast<std::uint32_t>(m_Pids.size())), "num PIDs");
    for (const std::string& pid : m_Pids)
        AddWord(package, MakeHexTag(pid), pid);
    return PackageSize();
}

// ---------------------------------------------------------------------------------------------
// Custom model

CCustModel::CCustModel() : TErdFamilyPackage(1)
{
    SetFieldName(0, MODEL_FIELD);
    GetValues()[0].clear();
}

CCustModel::CCustModel(const CCustModel& other) : TErdFamilyPackage(other)
{
}

CCustModel::~CCustModel()
{
}

bool CCustModel::ParseBlf(std::istream& in, std::string /*line*/)
{
    return ReadKeyBlock(in, ClassBeginTag(), ClassEndTag(), [this](const std::string& key, const std::string& value) {
        if (key != MODEL_FIELD)
            return false;
        GetValues()[0] = value;
        return true;
    });
}

bool CCustModel::WriteBlf(std::ostream& out, bool /*flag*/)
{
    WriteText(out, ClassBeginTag() + "\n" + MODEL_FIELD + " = " + GetValues()[0] + "\n" + ClassEndTag() + "\n");
    return true;
}

std::uint32_t CCustModel::PackageSize()
{
    // The 12 bytes are the id, size and length words, and the text is rounded up to whole words: 5
    // characters take 8 bytes, 20 in all. Longer text counts as MAX_MODEL_LENGTH, matching the cut
    // in ToPackage.
    std::size_t length = GetValues()[0].size();
    if (length > MAX_MODEL_LENGTH)
        return 12 + MAX_MODEL_LENGTH;
    return static_cast<std::uint32_t>(12 + ((length + 3) & ~static_cast<std::size_t>(3)));
}

std::uint32_t CCustModel::ToPackage(CReservedPackageData& package)
{
    SetPackageIdNumber(package, PackageId());
    const std::string& model = GetValues()[0];
    // Zero-filled so that the padding bytes of the last word are zero.
    unsigned char buffer[MAX_MODEL_LENGTH] = {0};
    std::size_t n = 0;
    while (n < MAX_MODEL_LENGTH && n < model.size() && model[n] != '\0')
    {
        buffer[n] = static_cast<unsigned char>(model[n]);
        ++n;
    }
    // The length before padding, so a reader can tell text from fill.
    AddWord(package, FormatHex32(static_cast<std::uint32_t>(n)), "Model String Length");
    // MAX_MODEL_LENGTH has to be a multiple of 4, or this rounding could run past the buffer.
    std::size_t padded = (n + 3) & ~static_cast<std::size_t>(3);
    for (std::size_t i = 0; i < padded; i += 4)
    {
        // The first character lands in the lowest byte: "ABCDE" gives 0x44434241 and 0x00000045.
        std::uint32_t word = LittleEndian::GetWord(buffer + i);
        AddWord(package, FormatHex32(word), "Model String Length");
    }
    // Counts every data word the package holds, so it agrees with PackageSize only if the package
    // came in without any.
    return static_cast<std::uint32_t>(8 + 4 * package.DataWords().size());
}
