/*
 * Keeps a package's record as three parallel text lists (names, values, comments) and reads and
 * writes it as a text block between two keywords. ReadRecordBlock hands ReadFieldBlock a callback
 * that stores lines through SetRecordField, and WriteRecordBlock puts the fields out again in
 * index order. The concrete class supplies the keywords and names its fields with SetFieldName,
 * which has to happen before reading, because a line is matched to its field by name.
 */
#include "ErdBase.h"

#include <cstdio>
#include <istream>
#include <ostream>

#include "ProgramOutput.h"
#include "ReservedPackageData.h"

CErdBase::CErdBase(std::uint32_t typeCode, std::uint32_t fieldCount)
    : CTimLib(), m_TypeCode(typeCode), m_FieldCount(fieldCount)
{
    ResetRecord();
}

CErdBase::CErdBase(const CErdBase& other)
    : CTimLib(other), m_TypeCode(other.m_TypeCode), m_FieldCount(other.m_FieldCount),
      m_FieldNames(other.m_FieldNames), m_FieldValues(other.m_FieldValues),
      m_FieldComments(other.m_FieldComments)
{
}

CErdBase::~CErdBase()
{
}

CErdBase& CErdBase::operator=(const CErdBase& other)
{
    // Without this check, assigning an object to itself would wipe its lists before they are
    // copied.
    if (&other == this)
        return *this;
    // The type code stays: it names this object's class, which assignment cannot change.
    m_FieldCount = other.m_FieldCount;
    // The new field count must be in place by now, since ResetRecord sizes the lists by it. Reset
    // is virtual and an override may empty only what its class adds, as the one in CConsumerID
    // does, so the record is reset separately.
    Reset();
    ResetRecord();
    m_FieldNames = other.m_FieldNames;
    m_FieldValues = other.m_FieldValues;
    m_FieldComments = other.m_FieldComments;
    return *this;
}

void CErdBase::Reset()
{
    ResetRecord();
}

void CErdBase::ResetRecord()
{
    // The names are blanked too, so no field can be found by its name until the class sets the
    // names again.
    m_FieldNames.assign(m_FieldCount, std::string());
    m_FieldValues.assign(m_FieldCount, std::string("0"));
    m_FieldComments.assign(m_FieldCount, std::string());
}

bool CErdBase::ParseBlf(std::istream&, std::string)
{
    return true;
}

bool CErdBase::WriteBlf(std::ostream&, bool)
{
    return true;
}

std::uint32_t CErdBase::PackageSize()
{
    return 0;
}

int CErdBase::FindField(const std::string& name) const
{
    for (std::size_t i = 0; i < m_FieldNames.size(); ++i)
        if (m_FieldNames[i] == name)
            return static_cast<int>(i);
    return -1;
}

std::string CErdBase::FieldValue(std::uint32_t i) const
{
    return i < m_FieldValues.size() ? m_FieldValues[i] : std::string("0");
}

void CErdBase::SetFieldName(std::uint32_t i, const std::string& name)
{
    if (i < m_FieldNames.size())
        m_FieldNames[i] = name;
}

bool CErdBase::SetRecordField(const std::string& name, const std::string& value, const std::string& comment)
{
    // Unnamed fields hold an empty name, so an empty key would otherwise match the first of them.
    if (name.empty())
        return false;
    int i = FindField(name);
    if (i < 0)
        return false;
    // A repeated line replaces both value and comment, so the last one wins.
    m_FieldValues[i] = value;
    m_FieldComments[i] = comment;
    return true;
}

bool CErdBase::ReadFieldBlock(std::istream& in,
                              const std::function<bool(const std::string&, const std::string&,
                                                       const std::string&)>& onField)
{
    const std::string& endTag = EndTag();
    std::string line;
    for (;;)
    {
        if (!in.good())
            break;
        line.clear();
        bool tooLong = false;
        ReadLine(in, line, tooLong);
        if (tooLong)
        {
            PrintError("Error: line too long in %s block: %s...\n", BeginTag().c_str(), line.c_str());
            return false;
        }
        // Text that arrives together with a failed read is still handled; only a failed read
        // without text ends the loop.
        if (in.fail() && line.empty())
            break;
        if (line.empty())
            continue;
        if (line[0] == ';')
            continue;

        // "A = 5 ; note" is split into the body "A = 5" and the comment "note". The end test below
        // uses the body, so an end keyword line may carry a comment too.
        std::string body = line;
        std::string comment;
        std::size_t semi = body.find(';');
        if (semi != std::string::npos)
        {
            comment = Trim(body.substr(semi + 1));
            body = Trim(body.substr(0, semi));
        }
        if (body == endTag)
            return true;

        std::string key, value;
        // Fields stored from earlier lines keep their new values when a later line fails the
        // block.
        if (!ParseKeyValueLine(body, key, value) || !onField(key, value, comment))
        {
            PrintError("Error: unknown field in %s block: %s\n", BeginTag().c_str(), line.c_str());
            return false;
        }
    }
    PrintError("Error: %s block ends without %s\n", BeginTag().c_str(), endTag.c_str());
    return false;
}

bool CErdBase::ReadRecordBlock(std::istream& in)
{
    return ReadFieldBlock(in, [this](const std::string& name, const std::string& value, const std::string& comment) {
        return SetRecordField(name, value, comment);
    });
}

void CErdBase::WriteFieldLine(std::ostream& out, const std::string& name, const std::string& value,
                              const std::string& comment)
{
    std::string text = name + " = " + value;
    if (!comment.empty())
        text += ";" + comment;
    text += "\n";
    WriteText(out, text);
}

bool CErdBase::WriteRecordBlock(std::ostream& out, const std::function<void(std::ostream&)>& extra)
{
    WriteText(out, BeginTag() + "\n");
    for (std::size_t i = 0; i < m_FieldNames.size(); ++i)
        WriteFieldLine(out, m_FieldNames[i], m_FieldValues[i], m_FieldComments[i]);
    // Calling an empty std::function would throw, and the default argument is an empty one.
    if (extra)
        extra(out);
    WriteText(out, EndTag() + "\n");
    return true;
}

void CErdBase::AddWord(CReservedPackageData& package, const std::string& value, const std::string& name)
{
    package.AddDataWord(value, name);
}

void CErdBase::SetPackageIdNumber(CReservedPackageData& package, std::uint32_t id)
{
    package.SetPackageId(FormatHex32(id));
}
