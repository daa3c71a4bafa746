/*
 * Turns instruction scripts between three forms: text lines in a BLF block, a list of instruction
 * objects, and the words of a reserved package. A constant table gives each known instruction its
 * opcode, mnemonic, argument count and argument names; parsing copies an entry from it and fills
 * in the values, so the argument count steers reading, writing and packing alike. The PP
 * instructions exist only in the text and the list: packing turns them into plain WRITE
 * instructions, with a PP_TABLEHEADER supplying the addresses for the PP_WRITEs after it. The size
 * and count methods describe this expanded form and must stay in step with the packing code.
 */
#include "Instructions.h"

#include <algorithm>
#include <cstdio>
#include <istream>
#include <ostream>

#include "ProgramOutput.h"
#include "ReservedPackageData.h"

// Table ---------------------------------------------------------------------------------------

const std::vector<CInstruction>& InstructionTable()
{
    // Each row holds opcode, mnemonic, argument count, then the argument names. The count must
    // match the names given: it decides how many values are parsed and how many words are packed,
    // so a wrong one shifts the words that follow in the script.
    static const std::vector<CInstruction> table = {
        {INSTR_NOP, "NOP", 0},
        {INSTR_WRITE, "WRITE", 2, "Address", "Value"},
        {INSTR_READ, "READ", 2, "Address", "Number of Reads"},
        {INSTR_DELAY, "DELAY", 1, "Value"},
        {INSTR_WAIT_FOR_BIT_SET, "WAIT_FOR_BIT_SET", 3, "Address", "Mask", "TimeOut Value"},
        {INSTR_WAIT_FOR_BIT_CLEAR, "WAIT_FOR_BIT_CLEAR", 3, "Address", "Mask", "TimeOut Value"},
        {INSTR_AND_VAL, "AND_VAL", 2, "Address", "Value"},
        {INSTR_OR_VAL, "OR_VAL", 2, "Address", "Value"},
        {INSTR_SET_BITFIELD, "SET_BITFIELD", 3, "Address", "Mask", "Value"},
        {INSTR_WAIT_FOR_BIT_PATTERN, "WAIT_FOR_BIT_PATTERN", 4, "Address", "Mask", "Value", "TimeoutValue"},
        {INSTR_TEST_IF_ZERO_AND_SET, "TEST_IF_ZERO_AND_SET", 5, "TestAddress", "TestMask", "SetAddress", "SetMask",
         "SetValue"},
        {INSTR_TEST_IF_NOT_ZERO_AND_SET, "TEST_IF_NOT_ZERO_AND_SET", 5, "TestAddress", "TestMask", "SetAddress",
         "SetMask", "SetValue"},
        {INSTR_LOAD_SM_ADDR, "LOAD_SM_ADDR", 2, "ScratchMemory", "Address"},
        {INSTR_LOAD_SM_VAL, "LOAD_SM_VAL", 2, "ScratchMemory", "Value"},
        {INSTR_STORE_SM_ADDR, "STORE_SM_ADDR", 2, "ScratchMemory", "Address"},
        {INSTR_MOV_SM_SM, "MOV_SM_SM", 2, "DestScratchMemory", "SrcScratchMemory"},
        {INSTR_RSHIFT_SM_VAL, "RSHIFT_SM_VAL", 2, "ScratchMemory", "Value"},
        {INSTR_LSHIFT_SM_VAL, "LSHIFT_SM_VAL", 2, "ScratchMemory", "Value"},
        {INSTR_AND_SM_VAL, "AND_SM_VAL", 2, "ScratchMemory", "Value"},
        {INSTR_OR_SM_VAL, "OR_SM_VAL", 2, "ScratchMemory", "Value"},
        {INSTR_OR_SM_SM, "OR_SM_SM", 2, "DestScratchMemory", "SrcScratchMemory"},
        {INSTR_AND_SM_SM, "AND_SM_SM", 2, "DestScratchMemory", "SrcScratchMemory"},
        {INSTR_TEST_SM_IF_ZERO_AND_SET, "TEST_SM_IF_ZERO_AND_SET", 5, "TestScratchMemoryID", "TestMask",
         "SetScratchMemoryID", "SetMask", "SetValue"},
        {INSTR_TEST_SM_IF_NOT_ZERO_AND_SET, "TEST_SM_IF_NOT_ZERO_AND_SET", 5, "TestScratchMemoryID", "TestMask",
         "SetScratchMemoryID", "SetMask", "SetValue"},
        {INSTR_LABEL, "LABEL", 1, "Label"},
        {INSTR_TEST_ADDR_AND_BRANCH, "TEST_ADDR_AND_BRANCH", 5, "TestAddress", "TestMask", "TestValue", "Operation",
         "BranchLabel"},
        {INSTR_TEST_SM_AND_BRANCH, "TEST_SM_AND_BRANCH", 5, "ScratchMemoryID", "Mask", "Value", "Operation",
         "BranchLabel"},
        {INSTR_BRANCH, "BRANCH", 1, "Label"},
        {INSTR_END, "END", 0},
        {INSTR_ADD_SM_VAL, "ADD_SM_VAL", 2, "ScratchMemoryID", "Value"},
        {INSTR_ADD_SM_SM, "ADD_SM_SM", 2, "DestScratchMemoryID", "SrcScratchMemoryID"},
        {INSTR_SUB_SM_VAL, "SUB_SM_VAL", 2, "ScratchMemoryID", "Value"},
        {INSTR_SUB_SM_SM, "SUB_SM_SM", 2, "DestScratchMemoryID", "SrcScratchMemoryID"},
        {INSTR_LOAD_SM_FROM_ADDR_IN_SM, "LOAD_SM_FROM_ADDR_IN_SM", 2, "DestScratchMemoryID", "SrcScratchMemoryID"},
        {INSTR_STORE_SM_TO_ADDR_IN_SM, "STORE_SM_TO_ADDR_IN_SM", 2, "SrcScratchMemoryID", "DestScratchMemoryID"},
        {INSTR_PP_WRITE, "PP_WRITE", 3, "Offset", "Value", "Index"},
        {INSTR_PP_TABLEHEADER, "PP_TABLEHEADER", 3, "Offset", "Value", "Index"},
        {INSTR_PP_RAW_WRITE, "PP_RAW_WRITE", 2, "Address", "Value"},
    };
    // Callers get a reference to the one shared table, and the lookups hand out pointers into it.
    return table;
}

namespace
{
// Lookup order: opcodes 0 to 34, then PP_RAW_WRITE, PP_WRITE, PP_TABLEHEADER.
const std::vector<const CInstruction*>& LookupList()
{
    // Built once, on first use. The pointers stay valid because the table is a constant static
    // that is never resized.
    static const std::vector<const CInstruction*> list = [] {
        const std::vector<CInstruction>& table = InstructionTable();
        std::vector<const CInstruction*> l;
        for (const CInstruction& entry : table)
            if (!entry.IsPp())
                l.push_back(&entry);
        // The PP entries are picked by name here, so a new opcode added to IsPp() must also be
        // added to this list or neither lookup will find it. Opcodes and mnemonics are unique in
        // the table, so the order does not change which entry is found.
        for (std::uint32_t op : {INSTR_PP_RAW_WRITE, INSTR_PP_WRITE, INSTR_PP_TABLEHEADER})
            for (const CInstruction& entry : table)
                if (entry.GetOpcode() == op)
                    l.push_back(&entry);
        return l;
    }();
    return list;
}

// Gives GetArgName a string that outlives the call, since it returns a reference and cannot return
// a temporary.
const std::string& EmptyText()
{
    static const std::string empty;
    return empty;
}
} // namespace

// The match is exact, including case. Returns null for an unknown mnemonic, which ParseBlf reports
// as an error.
const CInstruction* FindInstructionByMnemonic(const std::string& mnemonic)
{
    for (const CInstruction* entry : LookupList())
        if (entry->GetMnemonic() == mnemonic)
            return entry;
    return nullptr;
}

// Returns null when no entry has this opcode, so a caller with an opcode from outside must test
// the result.
const CInstruction* FindInstructionByOpcode(std::uint32_t opcode)
{
    for (const CInstruction* entry : LookupList())
        if (entry->GetOpcode() == opcode)
            return entry;
    return nullptr;
}

// One instruction -----------------------------------------------------------------------------

CInstruction::CInstruction() : CInstruction(INSTR_NOP, "NOP", 0)
{
}

// The count is capped at MAX_ARGS, so loops that run to m_ArgCount stay inside the two arrays.
// Argument values start at zero, and table entries therefore serve as blank instructions to copy.
CInstruction::CInstruction(std::uint32_t opcode, const std::string& mnemonic, std::uint32_t argCount,
                           const std::string& arg1, const std::string& arg2, const std::string& arg3,
                           const std::string& arg4, const std::string& arg5)
    : m_Opcode(opcode), m_sMnemonic(mnemonic), m_ArgCount(std::min(argCount, MAX_ARGS)),
      m_sArgNames{arg1, arg2, arg3, arg4, arg5}, m_ArgValues{0, 0, 0, 0, 0}
{
}

CInstruction::~CInstruction()
{
}

const std::string& CInstruction::GetArgName(std::uint32_t i) const
{
    // Tests against the array size, not the argument count, so an index from the count up to 4
    // normally gives an empty name and a larger one gives the shared empty string.
    return i < MAX_ARGS ? m_sArgNames[i] : EmptyText();
}

// Builds the line from the mnemonic and the values in hexadecimal. An instruction without
// arguments, such as END, comes out as "END = <>", which keeps the brackets that ParseBlf insists
// on.
bool CInstruction::WriteBlf(std::ostream& out, bool)
{
    std::string args;
    for (std::uint32_t i = 0; i < m_ArgCount; ++i)
    {
        if (i)
            args += ",";
        args += FormatHex32(m_ArgValues[i]);
    }
    std::string text = m_sMnemonic + " = <" + args + ">";
    if (!m_sComment.empty())
        text += "    ;" + m_sComment + "\n";
    else
        text += " \n";
    if (text.size() > 1023)
        text.resize(1023);
    WriteText(out, text);
    return true;
}

namespace
{
// Copies the definition but neither values nor comment. Only the names within the new count are
// overwritten: going from three arguments to two leaves the third name in place, so names must be
// read together with the argument count.
void CopyDefinition(std::uint32_t& opcode, std::string& mnemonic, std::uint32_t& argCount, std::string* names,
                    const CInstruction& entry)
{
    opcode = entry.GetOpcode();
    mnemonic = entry.GetMnemonic();
    argCount = entry.GetArgCount();
    for (std::uint32_t i = 0; i < argCount; ++i)
        names[i] = entry.GetArgName(i);
}
} // namespace

bool CInstruction::SetFromMnemonic(const std::string& mnemonic)
{
    if (const CInstruction* entry = FindInstructionByMnemonic(mnemonic))
        CopyDefinition(m_Opcode, m_sMnemonic, m_ArgCount, m_sArgNames, *entry);
    return true;
}

bool CInstruction::SetFromOpcode(std::uint32_t opcode)
{
    if (const CInstruction* entry = FindInstructionByOpcode(opcode))
        CopyDefinition(m_Opcode, m_sMnemonic, m_ArgCount, m_sArgNames, *entry);
    return true;
}

// Must agree with what ToPackage appends, at four bytes a word. A table header adds no words of
// its own, so it takes 0. A PP_WRITE becomes one WRITE of three words for each argument, 3 x 12 =
// 36 bytes. The rest take an opcode word and one word per argument: END 4, DELAY 8, PP_RAW_WRITE
// 12.
std::uint32_t CInstruction::PackedSize() const
{
    if (m_Opcode == INSTR_PP_TABLEHEADER)
        return 0;
    if (m_Opcode == INSTR_PP_WRITE)
        return 12 * m_ArgCount;
    return 4 + 4 * m_ArgCount;
}

// Script --------------------------------------------------------------------------------------

CInstructions::CInstructions() : TErdFamilyPackage(0)
{
    // Called for its side effect: it builds the table and the lookup list now instead of at the
    // first lookup.
    LookupList();
}

// Makes a deep copy, so the two scripts share no instruction. The current table header is not
// copied, as it would point at an instruction owned by the other script.
CInstructions::CInstructions(const CInstructions& other) : TErdFamilyPackage(other)
{
    for (const auto& instruction : other.m_Instructions)
        AddInstruction(*instruction);
}

CInstructions::~CInstructions()
{
    CInstructions::Reset();
}

CInstructions& CInstructions::operator=(const CInstructions& other)
{
    // Without this test, self-assignment would clear the very list that is about to be copied.
    if (&other == this)
        return *this;
    Reset();
    CErdBase::operator=(other);
    for (const auto& instruction : other.m_Instructions)
        AddInstruction(*instruction);
    return *this;
}

void CInstructions::Reset()
{
    // The header pointer refers to an element of this list without owning it, so both are cleared
    // together.
    m_Instructions.clear();
    m_CurrentTableHeader = nullptr;
}

void CInstructions::AddInstruction(const CInstruction& instruction)
{
    m_Instructions.push_back(std::make_unique<CInstruction>(instruction));
}

// Reads a block up to its end tag or the end of input and appends to the list without clearing it
// first. A line lacking the begin tag returns true with nothing read. On an error the result is
// false, but instructions parsed before the bad line stay in the list.
bool CInstructions::ParseBlf(std::istream& in, std::string line)
{
    if (line.find(ClassBeginTag()) == std::string::npos)
        return true;

    bool tableHeaderSeen = false;
    bool ppWriteSeen = false;
    for (;;)
    {
        if (!in.good())
            break;
        bool tooLong = false;
        ReadLine(in, line, tooLong);
        // Tested before the stream state, so an overlong line is reported as an error even if
        // reading it also left the stream failed; the other order could end the block quietly.
        if (tooLong)
        {
            PrintError("Error: line too long in Instructions block: %s...\n", line.c_str());
            return false;
        }
        // Tests fail() and not eof(), so a last line without a line break is still handled; the
        // good() test then ends the loop.
        if (in.fail())
            break;
        if (line.find(ClassEndTag()) != std::string::npos)
            break;

        std::string key, value;
        if (!ParseKeyValueLine(line, key, value))
            continue;
        const std::size_t close = value.find('>');
        // One comparison covers two faults in the input: a '<' after the '>', and a missing '<',
        // for which find returns npos, larger than any position.
        if (close == std::string::npos || value.find('<') > close)
        {
            PrintError("Error: instruction arguments must stand in <...>: %s\n", line.c_str());
            return false;
        }
        std::string comment;
        SplitBracketComment(value, comment);
        StripAngleBrackets(value);

        const CInstruction* entry = FindInstructionByMnemonic(key);
        if (!entry)
        {
            PrintError("Error: unknown instruction in Instructions block: %s\n", line.c_str());
            return false;
        }
        if (entry->GetOpcode() == INSTR_PP_TABLEHEADER)
            tableHeaderSeen = true;
        if (entry->GetOpcode() == INSTR_PP_WRITE)
        {
            // Any earlier header in this block is enough, and one header can serve several
            // PP_WRITEs.
            if (!tableHeaderSeen)
            {
                PrintError("Error: PP_WRITE before any PP_TABLEHEADER in Instructions block: %s\n", line.c_str());
                return false;
            }
            ppWriteSeen = true;
        }

        auto instruction = std::make_unique<CInstruction>(*entry);
        // Each argument is the number the rest of the list reads as, from the argument to the end: the
        // whole rest is hexadecimal when it holds "0x" anywhere (stored BLFs rely on it, so <16,0x10>
        // gives 0x16). Missing arguments repeat the last one given.
        std::string rest = value;
        // With three arguments and the list "0x10,0x4", the passes read "0x10,0x4", then "0x4",
        // then "0x4" again, because without a comma the rest is left as it is.
        for (std::uint32_t i = 0; i < instruction->GetArgCount(); ++i)
        {
            std::string arg = rest;
            instruction->SetArgValue(i, StringToNumber(arg));
            const std::size_t comma = rest.find(',');
            if (comma != std::string::npos)
                rest = rest.substr(comma + 1);
        }
        instruction->SetComment(comment);
        m_Instructions.push_back(std::move(instruction));
    }
    // A PP_WRITE without a header has already returned above, so a difference here can only mean a
    // header that no PP_WRITE followed.
    if (tableHeaderSeen != ppWriteSeen)
    {
        PrintError("Error: Instructions block holds a PP_TABLEHEADER without any PP_WRITE\n");
        return false;
    }
    return true;
}

bool CInstructions::WriteBlf(std::ostream& out, bool)
{
    WriteText(out, ClassBeginTag() + "\n");
    bool result = true;
    for (const auto& instruction : m_Instructions)
    {
        result = instruction->WriteBlf(out, false);
        if (!result)
            break;
    }
    // The end tag is written even after a failed instruction, so the block is closed in either
    // case.
    WriteText(out, ClassEndTag() + "\n");
    return result;
}

std::uint32_t CInstructions::PackageSize()
{
    std::uint32_t size = 0;
    for (const auto& instruction : m_Instructions)
        size += instruction->PackedSize();
    return size;
}

// Counts instructions as they stand after packing, not 32-bit words: a PP_WRITE counts as its
// three WRITEs, a table header as none. A header, a PP_WRITE, a DELAY and an END give 0 + 3 + 1 +
// 1 = 5, while PackageSize gives 36 + 8 + 4 = 48 bytes.
std::uint32_t CInstructions::CountScriptWords() const
{
    std::uint32_t count = 0;
    for (const auto& instruction : m_Instructions)
    {
        if (instruction->GetOpcode() == INSTR_PP_WRITE)
            count += 3;
        else if (instruction->GetOpcode() != INSTR_PP_TABLEHEADER)
            count += 1;
    }
    return count;
}

std::uint32_t CInstructions::ToPackage(CReservedPackageData& package)
{
    // A PP_WRITE refers to the table header before it; without one the script cannot be packed.
    bool header = false;
    // The whole script is checked before the first word is appended, so a refused script leaves
    // the package untouched. It also guarantees that the header pointer used below is set.
    for (const auto& instruction : m_Instructions)
    {
        if (instruction->GetOpcode() == INSTR_PP_TABLEHEADER)
            header = true;
        else if (instruction->GetOpcode() == INSTR_PP_WRITE && !header)
        {
            PrintError("Error: PP_WRITE without a PP_TABLEHEADER before it; instructions not packed\n");
            return 0;
        }
    }

    // The dereference relies on WRITE being in the table.
    const CInstruction& writeEntry = *FindInstructionByOpcode(INSTR_WRITE);
    m_CurrentTableHeader = nullptr;
    for (const auto& instruction : m_Instructions)
    {
        const CInstruction& in = *instruction;
        switch (in.GetOpcode())
        {
        case INSTR_PP_TABLEHEADER:
            // A later header replaces this one for the PP_WRITEs that follow it.
            m_CurrentTableHeader = &in;
            break;
        case INSTR_PP_WRITE:
            // Pairs argument i of the header, as the address, with argument i of the PP_WRITE, as
            // the value; both have three arguments. Header <0x10,0x14,0x18> and PP_WRITE <1,2,3>
            // give WRITE 0x10 1, WRITE 0x14 2 and WRITE 0x18 3.
            for (std::uint32_t i = 0; i < in.GetArgCount(); ++i)
            {
                AddWord(package, FormatHex32(INSTR_WRITE), writeEntry.GetMnemonic());
                AddWord(package, FormatHex32(m_CurrentTableHeader->GetArgValue(i)),
                        m_CurrentTableHeader->GetArgName(i));
                AddWord(package, FormatHex32(in.GetArgValue(i)), in.GetArgName(i));
            }
            break;
        case INSTR_PP_RAW_WRITE:
            // Already an address and a value, so only the opcode changes, to that of WRITE.
            AddWord(package, FormatHex32(INSTR_WRITE), writeEntry.GetMnemonic());
            for (std::uint32_t i = 0; i < in.GetArgCount(); ++i)
                AddWord(package, FormatHex32(in.GetArgValue(i)), in.GetArgName(i));
            break;
        default:
            AddWord(package, FormatHex32(in.GetOpcode()), in.GetMnemonic());
            for (std::uint32_t i = 0; i < in.GetArgCount(); ++i)
                AddWord(package, FormatHex32(in.GetArgValue(i)), in.GetArgName(i));
            break;
        }
    }
    m_CurrentTableHeader = nullptr;
    return PackageSize();
}

std::uint32_t CInstructions::RemovePpInstructions()
{
    // Summed before the erase, while the instructions still exist. The result is the number of
    // packed bytes the script loses, not the number of instructions: a header with one PP_WRITE
    // gives 36.
    std::uint32_t removed = 0;
    for (const auto& instruction : m_Instructions)
        if (instruction->IsPp())
            removed += instruction->PackedSize();
    m_Instructions.erase(std::remove_if(m_Instructions.begin(), m_Instructions.end(),
                                        [](const std::unique_ptr<CInstruction>& i) { return i->IsPp(); }),
                         m_Instructions.end());
    m_CurrentTableHeader = nullptr;
    return removed;
}

// The counterpart of RemovePpInstructions: only PP instructions remain, in their old order.
// Calling both on the same script empties it, so splitting a script takes two copies.
void CInstructions::RemoveNonPpInstructions()
{
    m_Instructions.erase(std::remove_if(m_Instructions.begin(), m_Instructions.end(),
                                        [](const std::unique_ptr<CInstruction>& i) { return !i->IsPp(); }),
                         m_Instructions.end());
    m_CurrentTableHeader = nullptr;
}
