// Instruction scripts run by the boot ROM inside DDR, TZ and GPP initialization packages.
#ifndef INSTRUCTIONS_H
#define INSTRUCTIONS_H

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "ErdFamilyPackage.h"

enum InstructionOpcode : std::uint32_t
{
    INSTR_NOP = 0,
    INSTR_WRITE = 1,
    INSTR_READ = 2,
    INSTR_DELAY = 3,
    INSTR_WAIT_FOR_BIT_SET = 4,
    INSTR_WAIT_FOR_BIT_CLEAR = 5,
    INSTR_AND_VAL = 6,
    INSTR_OR_VAL = 7,
    INSTR_SET_BITFIELD = 8,
    INSTR_WAIT_FOR_BIT_PATTERN = 9,
    INSTR_TEST_IF_ZERO_AND_SET = 10,
    INSTR_TEST_IF_NOT_ZERO_AND_SET = 11,
    INSTR_LOAD_SM_ADDR = 12,
    INSTR_LOAD_SM_VAL = 13,
    INSTR_STORE_SM_ADDR = 14,
    INSTR_MOV_SM_SM = 15,
    INSTR_RSHIFT_SM_VAL = 16,
    INSTR_LSHIFT_SM_VAL = 17,
    INSTR_AND_SM_VAL = 18,
    INSTR_OR_SM_VAL = 19,
    INSTR_OR_SM_SM = 20,
    INSTR_AND_SM_SM = 21,
    INSTR_TEST_SM_IF_ZERO_AND_SET = 22,
    INSTR_TEST_SM_IF_NOT_ZERO_AND_SET = 23,
    INSTR_LABEL = 24,
    INSTR_TEST_ADDR_AND_BRANCH = 25,
    INSTR_TEST_SM_AND_BRANCH = 26,
    INSTR_BRANCH = 27,
    INSTR_END = 28,
    INSTR_ADD_SM_VAL = 29,
    INSTR_ADD_SM_SM = 30,
    INSTR_SUB_SM_VAL = 31,
    INSTR_SUB_SM_SM = 32,
    INSTR_LOAD_SM_FROM_ADDR_IN_SM = 33,
    INSTR_STORE_SM_TO_ADDR_IN_SM = 34,
    INSTR_PP_WRITE = 10001,
    INSTR_PP_TABLEHEADER = 10002,
    INSTR_PP_RAW_WRITE = 10003
};

class CInstruction : public CTimLib
{
public:
    static constexpr std::uint32_t MAX_ARGS = 5;

    CInstruction(); // NOP
    CInstruction(std::uint32_t opcode, const std::string& mnemonic, std::uint32_t argCount,
                 const std::string& arg1 = "", const std::string& arg2 = "", const std::string& arg3 = "",
                 const std::string& arg4 = "", const std::string& arg5 = "");
    CInstruction(const CInstruction&) = default;
    CInstruction& operator=(const CInstruction&) = default;
    virtual ~CInstruction();

    // Writes "MNEMONIC = <0x...,0x...>" with the comment; the flag is not used.
    virtual bool WriteBlf(std::ostream& out, bool flag);

    // Take opcode, mnemonic, argument count and names from the first matching table entry;
    // values and comment stay. Always true; no match leaves the instruction unchanged.
    bool SetFromMnemonic(const std::string& mnemonic);
    bool SetFromOpcode(std::uint32_t opcode);

    std::uint32_t GetOpcode() const { return m_Opcode; }
    const std::string& GetMnemonic() const { return m_sMnemonic; }
    std::uint32_t GetArgCount() const { return m_ArgCount; }
    const std::string& GetArgName(std::uint32_t i) const;
    std::uint32_t GetArgValue(std::uint32_t i) const { return i < MAX_ARGS ? m_ArgValues[i] : 0; }
    void SetArgValue(std::uint32_t i, std::uint32_t value)
    {
        if (i < MAX_ARGS)
            m_ArgValues[i] = value;
    }
    const std::string& GetComment() const { return m_sComment; }
    void SetComment(const std::string& comment) { m_sComment = comment; }

    bool IsPp() const
    {
        return m_Opcode == INSTR_PP_WRITE || m_Opcode == INSTR_PP_TABLEHEADER || m_Opcode == INSTR_PP_RAW_WRITE;
    }
    // Bytes this instruction takes in a packed script.
    std::uint32_t PackedSize() const;

private:
    std::uint32_t m_Opcode;
    std::string m_sMnemonic;
    std::uint32_t m_ArgCount;
    std::string m_sArgNames[MAX_ARGS];
    std::uint32_t m_ArgValues[MAX_ARGS];
    std::string m_sComment;
};

// The 38 instructions in table order (opcodes 0 to 34, PP_WRITE, PP_TABLEHEADER, PP_RAW_WRITE).
const std::vector<CInstruction>& InstructionTable();
// Lookups walk this list: opcodes 0 to 34, then PP_RAW_WRITE, PP_WRITE, PP_TABLEHEADER.
const CInstruction* FindInstructionByMnemonic(const std::string& mnemonic);
const CInstruction* FindInstructionByOpcode(std::uint32_t opcode);

class CInstructions : public TErdFamilyPackage<CInstructions, ERD_INSTRUCTIONS>
{
public:
    CInstructions();
    CInstructions(const CInstructions& other);
    ~CInstructions() override;

    void Reset() override;
    bool ParseBlf(std::istream& in, std::string line) override;
    bool WriteBlf(std::ostream& out, bool flag) override;
    std::uint32_t PackageSize() override;
    // Appends the script's words; sets no package id and no count word. A PP_WRITE without a
    // table header before it packs nothing and makes the result 0 (with a message).
    std::uint32_t ToPackage(CReservedPackageData& package) override;
    virtual CInstructions& operator=(const CInstructions& other);
    using CErdBase::operator=;

    std::uint32_t CountScriptWords() const;
    std::uint32_t RemovePpInstructions();
    void RemoveNonPpInstructions();

    const std::vector<std::unique_ptr<CInstruction>>& Instructions() const { return m_Instructions; }
    // Appends a copy of the instruction.
    void AddInstruction(const CInstruction& instruction);

private:
    std::vector<std::unique_ptr<CInstruction>> m_Instructions;
    const CInstruction* m_CurrentTableHeader = nullptr;
};

#endif
