/*
 * Reads, writes and packs the DDR, GPP and TZ initialization packages: a PID, a list of named
 * 32-bit settings and an instruction script. Text enters through the initialization's ParseBlf,
 * which hands nested blocks to the list or the script; the list looks up each name in its family's
 * table and appends a record. WriteBlf emits the same layout as text, and ToPackage turns it into
 * words. The PID, list and script helpers are static and take their data as arguments, so another
 * package class can use them with its own members.
 */
#include "OperationListPackages.h"

#include <cstdio>
#include <istream>
#include <ostream>

#include "PackageLineReader.h"
#include "ProgramOutput.h"
#include "ReservedPackageData.h"

// ---------------------------------------------------------------------------------------------
// Operation record

template <class F>
TErdOperation<F>::TErdOperation() : m_uiId(0), m_sName("NOP"), m_uiValue(0)
{
}

template <class F>
TErdOperation<F>::TErdOperation(std::uint32_t uiId, const std::string& sName) : m_uiId(uiId), m_sName(sName), m_uiValue(0)
{
}

template <class F>
const std::string& TErdOperation<F>::BeginTag()
{
    // Built on the first call and kept, one per family, so the returned reference stays valid
    // after the call.
    static const std::string tag(F::RECORD_BEGIN);
    return tag;
}

template <class F>
const std::string& TErdOperation<F>::EndTag()
{
    static const std::string tag(F::RECORD_END);
    return tag;
}

template <class F>
bool TErdOperation<F>::WriteBlf(std::ostream& out, bool /*flag*/)
{
    WriteText(out, m_sName + " = " + FormatHex32(m_uiValue) + "\n");
    return true;
}

template <class F>
const ErdOperationEntry* TErdOperation<F>::FindEntryByName(const std::string& sName)
{
    // The table is scanned because an id is not an index: in the GPP table id 6 sits in the second
    // row, and id 1 gives null. Names must match in full, including case.
    for (const ErdOperationEntry& entry : F::TABLE)
        if (sName == entry.pszName)
            return &entry;
    return nullptr;
}

template <class F>
const ErdOperationEntry* TErdOperation<F>::FindEntryById(std::uint32_t uiId)
{
    for (const ErdOperationEntry& entry : F::TABLE)
        if (entry.uiId == uiId)
            return &entry;
    return nullptr;
}

template <class F>
void TErdOperation<F>::AssignEntry(const ErdOperationEntry* entry)
{
    if (entry == nullptr)
        return;
    m_uiId = entry->uiId;
    m_sName = entry->pszName;
    // The old value belonged to the previous operation, so it is dropped with the old id and name.
    m_uiValue = 0;
}

template <class F>
bool TErdOperation<F>::SetFromName(const std::string& sName)
{
    AssignEntry(FindEntryByName(sName));
    return true;
}

template <class F>
bool TErdOperation<F>::SetFromId(std::uint32_t uiId)
{
    AssignEntry(FindEntryById(uiId));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Operation list

template <class R>
TErdOperations<R>::TErdOperations() : CErdBase(Family::LIST_TYPE, 0)
{
}

// Records are held by unique_ptr, so each one is cloned; the two lists share no record afterwards.
template <class R>
TErdOperations<R>::TErdOperations(const TErdOperations& other) : CErdBase(other)
{
    for (const auto& record : other.m_Operations)
        m_Operations.push_back(std::make_unique<R>(*record));
}

template <class R>
TErdOperations<R>::~TErdOperations()
{
    m_Operations.clear();
}

template <class R>
TErdOperations<R>& TErdOperations<R>::operator=(const TErdOperations& other)
{
    // Without this test, self-assignment would clear the very records it is about to copy.
    if (&other == this)
        return *this;
    m_Operations.clear();
    CErdBase::operator=(other);
    for (const auto& record : other.m_Operations)
        m_Operations.push_back(std::make_unique<R>(*record));
    return *this;
}

template <class R>
void TErdOperations<R>::Reset()
{
    m_Operations.clear();
}

template <class R>
void TErdOperations<R>::AddOperation(const R& record)
{
    m_Operations.push_back(std::make_unique<R>(record));
}

template <class R>
const std::string& TErdOperations<R>::ClassBeginTag()
{
    return ErdBeginKeyword(Family::LIST_TYPE);
}

template <class R>
const std::string& TErdOperations<R>::ClassEndTag()
{
    return ErdEndKeyword(Family::LIST_TYPE);
}

template <class R>
const std::string& TErdOperations<R>::BeginTag()
{
    return ClassBeginTag();
}

template <class R>
const std::string& TErdOperations<R>::EndTag()
{
    return ClassEndTag();
}

template <class R>
bool TErdOperations<R>::ParseBlf(std::istream& in, std::string line)
{
    // A line that does not open this block counts as success and nothing is taken from the stream.
    if (!LineContains(line, ClassBeginTag()))
        return true;
    // The end keyword contains the begin keyword, so an end line has passed the test above. For TZ
    // it stops here; for DDR and GPP it goes on to read a block.
    if (Family::END_LINE_OPENS_NOTHING && LineContains(line, ClassEndTag()))
        return true;
    // The by-value line doubles as the read buffer, so the caller's copy is untouched. Each call
    // appends to the records already held; call Reset first to replace them.
    return ReadBlockLines(in, line, ClassBeginTag(), ClassEndTag(), [this](const std::string& sLine) {
        std::string key, value;
        if (!ParseKeyValueLine(sLine, key, value))
        {
            PrintError("Error: %s block: line is not NAME = value: %s\n", ClassBeginTag().c_str(), sLine.c_str());
            return false;
        }
        const ErdOperationEntry* entry = R::FindEntryByName(key);
        if (entry == nullptr)
        {
            PrintError("Error: %s block: unknown operation name: %s\n", ClassBeginTag().c_str(), sLine.c_str());
            return false;
        }
        // Id and name come from the table, only the value from the text: "DDR_MEMTEST_SIZE = ..."
        // yields id 4. A name given twice makes two records, kept in input order.
        auto record = std::make_unique<R>(entry->uiId, entry->pszName);
        record->SetValue(StringToNumber(value));
        m_Operations.push_back(std::move(record));
        return true;
    });
}

template <class R>
bool TErdOperations<R>::WriteBlf(std::ostream& out, bool /*flag*/)
{
    WriteText(out, ClassBeginTag() + "\n");
    for (const auto& record : m_Operations)
        if (!record->WriteBlf(out, false))
            break;
    WriteText(out, ClassEndTag() + "\n");
    return true;
}

template <class R>
std::uint32_t TErdOperations<R>::PackageSize()
{
    // Two 4-byte words per record, so three records take 24 bytes. This must agree with the words
    // ToPackage adds.
    return static_cast<std::uint32_t>(8 * m_Operations.size());
}

template <class R>
std::uint32_t TErdOperations<R>::ToPackage(CReservedPackageData& package)
{
    for (const auto& record : m_Operations)
    {
        // The id word goes before the value word: DDR_MEMTEST_SIZE set to 0x100 packs as
        // 0x00000004, 0x00000100.
        AddWord(package, FormatHex32(record->GetId()), record->GetName());
        AddWord(package, FormatHex32(record->GetValue()), "Value");
    }
    return PackageSize();
}

// ---------------------------------------------------------------------------------------------
// Initialization package

template <class L>
TErdInitialization<L>::TErdInitialization() : CErdBase(Family::INIT_TYPE, 1)
{
    SetFieldName(0, Family::PID_FIELD);
}

template <class L>
TErdInitialization<L>::TErdInitialization(const TErdInitialization& other)
    : CErdBase(other), m_sPid(other.m_sPid), m_Operations(other.m_Operations), m_Script(other.m_Script)
{
}

template <class L>
TErdInitialization<L>::~TErdInitialization()
{
}

template <class L>
TErdInitialization<L>& TErdInitialization<L>::operator=(const TErdInitialization& other)
{
    if (&other == this)
        return *this;
    CErdBase::operator=(other);
    m_sPid = other.m_sPid;
    m_Operations = other.m_Operations;
    m_Script = other.m_Script;
    return *this;
}

template <class L>
const std::string& TErdInitialization<L>::ClassBeginTag()
{
    return ErdBeginKeyword(Family::INIT_TYPE);
}

template <class L>
const std::string& TErdInitialization<L>::ClassEndTag()
{
    return ErdEndKeyword(Family::INIT_TYPE);
}

template <class L>
const std::string& TErdInitialization<L>::BeginTag()
{
    return ClassBeginTag();
}

template <class L>
const std::string& TErdInitialization<L>::EndTag()
{
    return ClassEndTag();
}

template <class L>
bool TErdInitialization<L>::ParseBlf(std::istream& in, std::string line)
{
    if (!LineContains(line, ClassBeginTag()))
        return true;
    if (Family::END_LINE_OPENS_NOTHING && LineContains(line, ClassEndTag()))
        return true;
    return ReadBlockLines(in, line, ClassBeginTag(), ClassEndTag(), [this, &in](const std::string& sLine) {
        // Nested blocks are tried first. A nested reader consumes the stream through its own end
        // keyword, so this loop resumes on the line after it.
        const NestedBlock nested = ReadNestedBlock(in, sLine, Operations::ClassBeginTag(), ClassBeginTag().c_str(),
                                                   m_sPid, m_Operations, m_Script);
        if (nested != NestedBlock::NONE)
            return nested == NestedBlock::READ;
        // Other lines are skipped without an error, unlike in the operation list. If the PID
        // appears twice, the last one wins.
        std::string key, value;
        if (ParseKeyValueLine(sLine, key, value) && key == Family::PID_FIELD)
            m_sPid = value;
        return true;
    });
}

template <class L>
bool TErdInitialization<L>::WriteBlf(std::ostream& out, bool /*flag*/)
{
    WriteBody(out, ClassBeginTag(), m_sPid, m_Operations, m_Script, ClassEndTag());
    return true;
}

template <class L>
std::uint32_t TErdInitialization<L>::PackageSize()
{
    return BodySize(m_Operations, m_Script);
}

template <class L>
std::uint32_t TErdInitialization<L>::ToPackage(CReservedPackageData& package)
{
    return PackBody(package, m_sPid, m_Operations, m_Script);
}

template <class L>
typename TErdInitialization<L>::NestedBlock
TErdInitialization<L>::ReadNestedBlock(std::istream& in, const std::string& line, const std::string& sListKeyword,
                                       const char* pszBlock, const std::string& sPid, L& operations,
                                       CInstructions& script)
{
    bool bRead = false;
    if (LineContains(line, sListKeyword))
        bRead = operations.ParseBlf(in, line);
    else if (LineContains(line, CInstructions::ClassBeginTag()))
        bRead = script.ParseBlf(in, line);
    else
        return NestedBlock::NONE;
    if (bRead)
        return NestedBlock::READ;
    // The PID is named only if its line came before the failing block.
    ReportInvalidBlock(pszBlock, Family::PID_FIELD, sPid);
    return NestedBlock::FAILED;
}

template <class L>
void TErdInitialization<L>::WriteBody(std::ostream& out, const std::string& sBegin, const std::string& sPid,
                                      L& operations, CInstructions& script, const std::string& sEnd)
{
    // With the PID written first, reading the text back knows it before any nested block can fail.
    WriteText(out, sBegin + "\n" + Family::PID_FIELD + " = " + sPid + "\n");
    operations.WriteBlf(out, false);
    script.WriteBlf(out, false);
    WriteText(out, sEnd + "\n");
}

template <class L>
std::uint32_t TErdInitialization<L>::BodySize(L& operations, CInstructions& script)
{
    // Four header words make the 16; with three operations the total is 16 + 24 plus the script's
    // bytes.
    return 16 + operations.PackageSize() + script.PackageSize();
}

template <class L>
std::uint32_t TErdInitialization<L>::PackBody(CReservedPackageData& package, const std::string& sPid, L& operations,
                                              CInstructions& script)
{
    package.SetPackageId(MakeHexTag(sPid));
    // Both counts must precede the data, since the operation list packs no count of its own.
    AddWord(package, FormatHex32(static_cast<std::uint32_t>(operations.Operations().size())), "NumOps");
    AddWord(package, FormatHex32(script.CountScriptWords()), "NumInst");
    operations.ToPackage(package);
    // A script that cannot be packed (a PP_WRITE without its table header) reports 0.
    if (script.ToPackage(package) == 0 && script.PackageSize() != 0)
        return 0;
    // On the 0 return above, the words already added remain in the package, so the caller must
    // check the result before using it.
    return BodySize(operations, script);
}

// The template bodies live in this source file, so other sources can link only against the
// instantiations listed here. A new family needs a line in each of the three groups.
template class TErdOperation<DdrOperationFamily>;
template class TErdOperation<GppOperationFamily>;
template class TErdOperation<TzOperationFamily>;
template class TErdOperations<CDDROperation>;
template class TErdOperations<CGPPOperation>;
template class TErdOperations<CTzOperation>;
template class TErdInitialization<CDDROperations>;
template class TErdInitialization<CGPPOperations>;
template class TErdInitialization<CTzOperations>;
