/*
 * Tests the instruction table and CInstructions, the script of such instructions that four package
 * kinds hold. Script lines are parsed against the table, which supplies opcode and argument count,
 * then written back as text or packed into 32-bit words for a reserved package record. The PP
 * instructions are the special case: a table header supplies addresses with which later PP_WRITEs
 * turn into plain WRITEs, so header and writes depend on each other and on their order. Refusals
 * are checked through the message printed to standard output, which is captured.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Instructions.h"
#include "OperationListPackages.h"
#include "PackageTestSupport.h"
#include "ReservedPackageData.h"
#include "VendorDdrInit.h"

namespace
{
// Reads the lines as the body of an Instructions block.
bool ReadScript(CInstructions& script, const std::string& body, std::string* printed = nullptr)
{
    // The closing keyword is appended here, so a body has to end in a newline; otherwise its last
    // line would run into that keyword. The opening line is not part of the stream and is passed
    // to ParseBlf as text.
    std::istringstream in(body + "End_Instructions\n");
    testing::internal::CaptureStdout();
    bool ok = script.ParseBlf(in, "Instructions");
    // Ends the capture before returning. This has to happen on success and failure alike, as
    // GoogleTest accepts one stdout capture at a time.
    std::string out = testing::internal::GetCapturedStdout();
    if (printed)
        *printed = out;
    return ok;
}

std::vector<std::uint32_t> PackedNumbers(CInstructions& script, std::vector<std::string>* names = nullptr)
{
    CReservedPackageData package;
    script.ToPackage(package);
    std::vector<std::uint32_t> words;
    // The package gives its words as text, so each is converted to a number; tests can then
    // compare values without depending on their spelling.
    for (std::string w : package.DataWords())
        words.push_back(CTimLib::StringToNumber(w));
    if (names)
        names->assign(package.FieldNames().begin(), package.FieldNames().end());
    return words;
}

std::string Written(CInstructions& script)
{
    std::ostringstream out;
    script.WriteBlf(out, false);
    return out.str();
}
} // namespace

TEST(InstructionTable, HoldsTheThirtyEightInstructionsInOrder)
{
    const std::vector<CInstruction>& table = InstructionTable();
    ASSERT_EQ(table.size(), 38u);
    // Position equals opcode just for the first 35 entries. The three PP entries at 35 to 37 have
    // opcodes 10001 to 10003, so a plain index by opcode does not work for them.
    for (std::uint32_t op = 0; op <= 34; ++op)
        EXPECT_EQ(table[op].GetOpcode(), op);
    struct Row
    {
        std::size_t index;
        const char* mnemonic;
        std::uint32_t count;
        std::vector<std::string> names;
    };
    const Row rows[] = {
        {0, "NOP", 0, {}},
        {2, "READ", 2, {"Address", "Number of Reads"}},
        {4, "WAIT_FOR_BIT_SET", 3, {"Address", "Mask", "TimeOut Value"}},
        {9, "WAIT_FOR_BIT_PATTERN", 4, {"Address", "Mask", "Value", "TimeoutValue"}},
        {23, "TEST_SM_IF_NOT_ZERO_AND_SET", 5,
         {"TestScratchMemoryID", "TestMask", "SetScratchMemoryID", "SetMask", "SetValue"}},
        {25, "TEST_ADDR_AND_BRANCH", 5, {"TestAddress", "TestMask", "TestValue", "Operation", "BranchLabel"}},
        {28, "END", 0, {}},
        {34, "STORE_SM_TO_ADDR_IN_SM", 2, {"SrcScratchMemoryID", "DestScratchMemoryID"}},
        {35, "PP_WRITE", 3, {"Offset", "Value", "Index"}},
        {36, "PP_TABLEHEADER", 3, {"Offset", "Value", "Index"}},
        {37, "PP_RAW_WRITE", 2, {"Address", "Value"}},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.mnemonic);
        const CInstruction& e = table[r.index];
        EXPECT_EQ(e.GetMnemonic(), r.mnemonic);
        EXPECT_EQ(e.GetArgCount(), r.count);
        for (std::uint32_t i = 0; i < CInstruction::MAX_ARGS; ++i)
            EXPECT_EQ(e.GetArgName(i), i < r.names.size() ? r.names[i] : "");
    }
    EXPECT_EQ(table[35].GetOpcode(), 10001u);
    EXPECT_EQ(table[36].GetOpcode(), 10002u);
    EXPECT_EQ(table[37].GetOpcode(), 10003u);

    CInstruction i;
    EXPECT_EQ(i.GetMnemonic(), "NOP");
    // The value set here must survive the change to DELAY: switching the instruction changes its
    // opcode and mnemonic but not the argument values.
    i.SetArgValue(0, 9);
    i.SetFromMnemonic("DELAY");
    EXPECT_EQ(i.GetOpcode(), 3u);
    EXPECT_EQ(i.GetArgValue(0), 9u);
    i.SetFromOpcode(10003);
    EXPECT_EQ(i.GetMnemonic(), "PP_RAW_WRITE");
    // Lookup is case-sensitive, and a failed lookup leaves the instruction as it was instead of
    // resetting it to NOP.
    i.SetFromMnemonic("delay");
    EXPECT_EQ(i.GetMnemonic(), "PP_RAW_WRITE");
}

// The boot ROM reads an opcode and then exactly its argument count of words, so every mnemonic
// must map to its opcode and count; five values are given and only the first count are packed.
TEST(InstructionTable, EveryMnemonicPacksItsOpcodeAndArgumentCount)
{
    // PP_WRITE and PP_TABLEHEADER are not listed, as a script with one but not the other is
    // refused; their packing is tested separately.
    const struct
    {
        const char* mnemonic;
        std::uint32_t opcode;
        std::uint32_t count;
    } rows[] = {
        {"NOP", 0, 0},
        {"WRITE", 1, 2},
        {"READ", 2, 2},
        {"DELAY", 3, 1},
        {"WAIT_FOR_BIT_SET", 4, 3},
        {"WAIT_FOR_BIT_CLEAR", 5, 3},
        {"AND_VAL", 6, 2},
        {"OR_VAL", 7, 2},
        {"SET_BITFIELD", 8, 3},
        {"WAIT_FOR_BIT_PATTERN", 9, 4},
        {"TEST_IF_ZERO_AND_SET", 10, 5},
        {"TEST_IF_NOT_ZERO_AND_SET", 11, 5},
        {"LOAD_SM_ADDR", 12, 2},
        {"LOAD_SM_VAL", 13, 2},
        {"STORE_SM_ADDR", 14, 2},
        {"MOV_SM_SM", 15, 2},
        {"RSHIFT_SM_VAL", 16, 2},
        {"LSHIFT_SM_VAL", 17, 2},
        {"AND_SM_VAL", 18, 2},
        {"OR_SM_VAL", 19, 2},
        {"OR_SM_SM", 20, 2},
        {"AND_SM_SM", 21, 2},
        {"TEST_SM_IF_ZERO_AND_SET", 22, 5},
        {"TEST_SM_IF_NOT_ZERO_AND_SET", 23, 5},
        {"LABEL", 24, 1},
        {"TEST_ADDR_AND_BRANCH", 25, 5},
        {"TEST_SM_AND_BRANCH", 26, 5},
        {"BRANCH", 27, 1},
        {"END", 28, 0},
        {"ADD_SM_VAL", 29, 2},
        {"ADD_SM_SM", 30, 2},
        {"SUB_SM_VAL", 31, 2},
        {"SUB_SM_SM", 32, 2},
        {"LOAD_SM_FROM_ADDR_IN_SM", 33, 2},
        {"STORE_SM_TO_ADDR_IN_SM", 34, 2},
        {"PP_RAW_WRITE", 1, 2}, // packs as a WRITE
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.mnemonic);
        CInstructions script;
        ASSERT_TRUE(ReadScript(script, std::string(r.mnemonic) + " = <0x11,0x22,0x33,0x44,0x55>\n"));
        std::vector<std::uint32_t> expected{r.opcode};
        // Argument i was given as 0x11 * (i + 1), so WRITE with two arguments packs as 1, 0x11,
        // 0x22 and takes 12 bytes.
        for (std::uint32_t i = 0; i < r.count; ++i)
            expected.push_back(0x11 * (i + 1));
        EXPECT_EQ(PackedNumbers(script), expected);
        EXPECT_EQ(script.PackageSize(), 4 * expected.size());
        // Counts instructions, not 32-bit words: the result is 1 even for an opcode followed by
        // five arguments.
        EXPECT_EQ(script.CountScriptWords(), 1u);
    }
}

TEST(InstructionScript, ReadsAndWritesInstructionLines)
{
    struct Case
    {
        const char* line;
        std::uint32_t opcode;
        std::vector<std::uint32_t> args;
        // Text after the first semicolon: trailing blanks are cut but leading ones stay, so "; a;b
        // " gives " a;b". On output a comment follows four spaces and a semicolon, and a line
        // without one ends in a single space.
        const char* comment;
        const char* written;
    };
    // A list that is too short repeats its last value: <0x10> fills both WRITE arguments. Surplus
    // values are dropped, 010 is octal 8, and zz reads as 0.
    const Case cases[] = {
        {"WRITE = <0x100,0x1>", 1, {0x100, 1}, "", "WRITE = <0x00000100,0x00000001> \n"},
        {"DELAY = <100>    ;wait", 3, {100}, "wait", "DELAY = <0x00000064>    ;wait\n"},
        {"WRITE = <0x10>", 1, {0x10, 0x10}, "", "WRITE = <0x00000010,0x00000010> \n"},
        // An argument is read from the rest of the list, which is hexadecimal when it holds "0x".
        {"WRITE = <16,0x10>", 1, {0x16, 0x10}, "", "WRITE = <0x00000016,0x00000010> \n"},
        {"WRITE = <16,32>", 1, {16, 32}, "", "WRITE = <0x00000010,0x00000020> \n"},
        {"WRITE = <0x10, 12>", 1, {0x10, 12}, "", "WRITE = <0x00000010,0x0000000C> \n"},
        {"DELAY = <010>", 3, {8}, "", "DELAY = <0x00000008> \n"},
        {"NOP = <>", 0, {}, "", "NOP = <> \n"},
        {"END = <>", 28, {}, "", "END = <> \n"},
        {"READ = <0x1,2,3,4>", 2, {1, 2}, "", "READ = <0x00000001,0x00000002> \n"},
        {"LABEL = <zz>   ; a;b ", 24, {0}, " a;b", "LABEL = <0x00000000>    ; a;b\n"},
        {"TEST_SM_AND_BRANCH = <1,2,3,4,5>", 26, {1, 2, 3, 4, 5}, "",
         "TEST_SM_AND_BRANCH = <0x00000001,0x00000002,0x00000003,0x00000004,0x00000005> \n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        CInstructions script;
        ASSERT_TRUE(ReadScript(script, std::string(c.line) + "\n"));
        ASSERT_EQ(script.Instructions().size(), 1u);
        const CInstruction& in = *script.Instructions()[0];
        EXPECT_EQ(in.GetOpcode(), c.opcode);
        ASSERT_EQ(in.GetArgCount(), c.args.size());
        for (std::size_t i = 0; i < c.args.size(); ++i)
            EXPECT_EQ(in.GetArgValue(static_cast<std::uint32_t>(i)), c.args[i]);
        EXPECT_EQ(in.GetComment(), c.comment);
        EXPECT_EQ(Written(script), std::string("Instructions\n") + c.written + "End_Instructions\n");
    }
}

// Every package that holds a script packs each argument as the rest of the list from that argument
// reads: hexadecimal as a whole when that rest holds "0x" or "0X" anywhere, else C integer syntax. The
// packed bytes, the tail of each package's record, are compared whole.
TEST(InstructionScript, EveryPackageKindPacksTheArgumentsAsTheRestOfTheListReads)
{
    struct Case
    {
        const char* line;
        std::vector<std::uint32_t> words;  // the script's packed words
    };
    // In <1,10,0x64> the second argument is read from "10,0x64" and so becomes 0x10, while <16,32>
    // holds no hexadecimal mark and stays decimal. PP_RAW_WRITE packs with opcode 1, that of
    // WRITE.
    const Case cases[] = {
        {"WRITE = <0x100,0x1>", {1, 0x100, 1}},
        {"DELAY = <100>    ;wait", {3, 100}},
        {"WRITE = <0x10>", {1, 0x10, 0x10}},
        {"WRITE = <16,0x10>", {1, 0x16, 0x10}},
        {"WRITE = <16,32>", {1, 16, 32}},
        {"WRITE = <20,0X5>", {1, 0x20, 5}},
        {"WRITE = < 16 , 0x10 >", {1, 0x16, 0x10}},
        {"WAIT_FOR_BIT_SET = <1,10,0x64>", {4, 1, 0x10, 0x64}},
        {"WRITE = <010,010>", {1, 8, 8}},
        {"DELAY = <010>", {3, 8}},
        {"NOP = <>", {0}},
        {"END = <>", {28}},
        {"PP_RAW_WRITE = <256,0x7>", {1, 0x256, 7}},
    };
    struct Kind
    {
        const char* name;
        std::function<std::unique_ptr<CErdBase>()> make;
        std::string before, after;  // the block around the script
    };
    // Each block places its operation list before the script. The end keywords are not uniform:
    // the vendor block closes with END_ in capitals.
    const Kind kinds[] = {
        {"DDR", [] { return std::unique_ptr<CErdBase>(new CDDRInitialization); },
         "DDR_Initialization\nDDR_PID = DDRA\nDDROperations\nDDR_INIT_ENABLE = 1\nEnd_DDROperations\n",
         "End_DDR_Initialization\n"},
        {"TZ", [] { return std::unique_ptr<CErdBase>(new CTzInitialization); },
         "TZ_Initialization\nTZ_PID = TZP1\nTZ_Operations\nTZ_CONFIG_ENABLE = 1\nEnd_TZ_Operations\n",
         "End_TZ_Initialization\n"},
        {"GPP", [] { return std::unique_ptr<CErdBase>(new CGPPInitialization); },
         "GPP\nGPP_PID = GPP1\nGPPOperations\nGPP_IGNORE_INST_TO = 1\nEnd_GPPOperations\n", "End_GPP\n"},
        {"vendor DDR", [] { return std::unique_ptr<CErdBase>(new CVendorDDRInitialization); },
         "Vendor_DDR_Initialization\nDDR_PID = 0x0101\nDDROperations\nDDR_INIT_ENABLE = 1\nEnd_DDROperations\n",
         "END_Vendor_DDR_Initialization\n"},
    };
    for (const Kind& kind : kinds)
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(kind.name) + ": " + c.line);
            std::unique_ptr<CErdBase> package = kind.make();
            ASSERT_TRUE(ReadBlock(*package, kind.before + "Instructions\n" + c.line + "\nEnd_Instructions\n" +
                                                kind.after));
            CReservedPackageData record;
            package->ToPackage(record);
            std::vector<std::uint8_t> bytes;
            record.AppendPacked(bytes);
            std::vector<std::uint8_t> expected;
            // Least significant byte first: 0x100 becomes 00 01 00 00.
            for (std::uint32_t w : c.words)
                for (int shift = 0; shift < 32; shift += 8)
                    expected.push_back(static_cast<std::uint8_t>(w >> shift));
            ASSERT_GE(bytes.size(), expected.size());
            EXPECT_EQ(std::vector<std::uint8_t>(bytes.end() - static_cast<std::ptrdiff_t>(expected.size()), bytes.end()),
                      expected);
            // The record's size word counts the whole record, script included.
            ASSERT_GE(bytes.size(), 8u);
            // Rebuilds the second little-endian word, bytes 4 to 7. The top byte is widened before
            // the shift, as shifting it by 24 as an int could reach the sign bit.
            EXPECT_EQ(bytes[4] | bytes[5] << 8 | bytes[6] << 16 | static_cast<std::uint32_t>(bytes[7]) << 24,
                      bytes.size());
        }
}

TEST(InstructionScript, SkipsCommentsAndStopsAtTheEndKeyword)
{
    CInstructions script;
    // The comment, the line without an equals sign and the blank line are passed over without
    // failing the parse. The WRITE after End_Instructions must stay in the stream for the next
    // reader.
    std::istringstream in("; WRITE = <1,2>\nno equals here\n\nDELAY = <1>\nEnd_Instructions\nWRITE = <3,4>\n");
    ASSERT_TRUE(script.ParseBlf(in, "  Instructions  "));
    ASSERT_EQ(script.Instructions().size(), 1u);
    std::string next;
    CTimLib::ReadLine(in, next);
    EXPECT_EQ(next, "WRITE = <3,4>");

    // A last line without its newline still counts; the end of input ends the block.
    CInstructions unterminated;
    std::istringstream tail("DELAY = <1>\nWRITE = <2,3>");
    EXPECT_TRUE(unterminated.ParseBlf(tail, "Instructions"));
    EXPECT_EQ(unterminated.Instructions().size(), 2u);

    // A line that is not the block's opening line reads nothing.
    CInstructions other;
    std::istringstream untouched("DELAY = <1>\n");
    // True does not prove that a block was read: with a different opening keyword the call
    // succeeds, leaving both the script and the stream untouched.
    EXPECT_TRUE(other.ParseBlf(untouched, "DDROperations"));
    EXPECT_TRUE(other.Instructions().empty());
    CTimLib::ReadLine(untouched, next);
    EXPECT_EQ(next, "DELAY = <1>");
}

TEST(InstructionScript, RefusesBadLinesWithAMessage)
{
    struct Case
    {
        const char* name;
        const char* body;
        const char* message;
    };
    // The PP rows show the pairing rule: the header must come before the first PP_WRITE, and a
    // header with no PP_WRITE is refused too.
    const Case cases[] = {
        {"mnemonic in lower case", "write = <0x1,0x2>\n", "write = <0x1,0x2>"},
        {"no angle brackets", "WRITE = 0x1,0x2\n", "WRITE = 0x1,0x2"},
        {"brackets reversed", "WRITE = >0x1<\n", "WRITE = >0x1<"},
        {"PP_WRITE without header", "PP_WRITE = <0x0,0x5,0x1>\n", "PP_WRITE = <0x0,0x5,0x1>"},
        {"PP_WRITE before header", "PP_WRITE = <0x0,0x5,0x1>\nPP_TABLEHEADER = <0x100,0x104,0x108>\n",
         "PP_WRITE"},
        {"header without PP_WRITE", "PP_TABLEHEADER = <0x100,0x104,0x108>\nWRITE = <1,2>\n", "PP_TABLEHEADER"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CInstructions script;
        std::string printed;
        EXPECT_FALSE(ReadScript(script, c.body, &printed));
        EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
    }

    // A comment naming a PP instruction is only a comment.
    CInstructions script;
    EXPECT_TRUE(ReadScript(script, "WRITE = <1,2> ; PP_WRITE comes later\n"));
}

TEST(InstructionScript, ExpandsPpWritesThroughTheTableHeader)
{
    CInstructions script;
    ASSERT_TRUE(ReadScript(script, "PP_TABLEHEADER = <0x100,0x104,0x108>\nPP_WRITE = <0x0,0x5,0x1>\n"));
    // The PP_WRITE becomes three WRITEs, pairing header and write arguments by position: 0x0 goes
    // to 0x100, 0x5 to 0x104 and 0x1 to 0x108. That makes 3 * 3 words, 36 bytes; the header itself
    // packs to nothing.
    EXPECT_EQ(script.CountScriptWords(), 3u);
    EXPECT_EQ(script.PackageSize(), 36u);
    std::vector<std::string> names;
    EXPECT_EQ(PackedNumbers(script, &names),
              (std::vector<std::uint32_t>{1, 0x100, 0, 1, 0x104, 5, 1, 0x108, 1}));
    // Both operands of an expanded WRITE take the PP argument's name, as the same argument
    // position supplies the address and the value.
    EXPECT_EQ(names, (std::vector<std::string>{"WRITE", "Offset", "Offset", "WRITE", "Value", "Value", "WRITE",
                                               "Index", "Index"}));
    // Packing twice gives the same words.
    EXPECT_EQ(PackedNumbers(script), PackedNumbers(script));

    CInstructions raw;
    ASSERT_TRUE(ReadScript(raw, "PP_RAW_WRITE = <0x100,7>\nWAIT_FOR_BIT_SET = <0x200,0x1,0x64>\n"));
    EXPECT_EQ(raw.CountScriptWords(), 2u);
    // Three words for the raw write and four for the wait, 7 * 4 = 28. PP_RAW_WRITE needs no
    // header.
    EXPECT_EQ(raw.PackageSize(), 28u);
    EXPECT_EQ(PackedNumbers(raw, &names), (std::vector<std::uint32_t>{1, 0x100, 7, 4, 0x200, 1, 0x64}));
    EXPECT_EQ(names, (std::vector<std::string>{"WRITE", "Address", "Value", "WAIT_FOR_BIT_SET", "Address", "Mask",
                                               "TimeOut Value"}));
}

TEST(InstructionScript, PackingNeverReadsAMissingHeader)
{
    CInstructions script;
    script.AddInstruction(*FindInstructionByOpcode(INSTR_WRITE));
    // AddInstruction builds a script that the parser would refuse, so the check in ToPackage
    // itself is what is exercised here.
    script.AddInstruction(*FindInstructionByOpcode(INSTR_PP_WRITE));
    CReservedPackageData package;
    testing::internal::CaptureStdout();
    EXPECT_EQ(script.ToPackage(package), 0u);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("PP_TABLEHEADER"), std::string::npos);
    // The valid WRITE in front must not be left in the record either; a refused script packs
    // nothing.
    EXPECT_TRUE(package.DataWords().empty());
}

TEST(InstructionScript, EmptyScriptAndRemovals)
{
    CInstructions empty;
    EXPECT_EQ(Written(empty), "Instructions\nEnd_Instructions\n");
    EXPECT_EQ(empty.PackageSize(), 0u);
    EXPECT_EQ(empty.CountScriptWords(), 0u);
    EXPECT_TRUE(PackedNumbers(empty).empty());
    std::ostringstream out;
    EXPECT_TRUE(empty.WriteBlf(out, true));

    const std::string body = "PP_TABLEHEADER = <1,2,3>\nPP_WRITE = <4,5,6>\nWRITE = <7,8>\nPP_WRITE = <9,10,11>\n";
    CInstructions a;
    ASSERT_TRUE(ReadScript(a, body));
    // Copied before the first removal, since each of the two removal methods needs the full
    // script.
    CInstructions b(a);
    // The return value is the packed size removed: two PP_WRITEs at 36 bytes each, with the header
    // counting for nothing.
    EXPECT_EQ(a.RemovePpInstructions(), 72u);
    ASSERT_EQ(a.Instructions().size(), 1u);
    EXPECT_EQ(a.Instructions()[0]->GetMnemonic(), "WRITE");

    b.RemoveNonPpInstructions();
    ASSERT_EQ(b.Instructions().size(), 3u);
    EXPECT_EQ(b.Instructions()[0]->GetMnemonic(), "PP_TABLEHEADER");
    EXPECT_EQ(b.Instructions()[1]->GetArgValue(0), 4u);
    EXPECT_EQ(b.Instructions()[2]->GetArgValue(0), 9u);
}

TEST(InstructionScript, CopiesAreDeepAndWrittenScriptsReadBack)
{
    const std::string body = "WRITE = <0x100,0x1>    ;first\nPP_TABLEHEADER = <0x10,0x14,0x18>\n"
                             "PP_WRITE = <1,2,3>\nLABEL = <5>\nEND = <>\n";
    CInstructions a;
    ASSERT_TRUE(ReadScript(a, body));
    const std::string text = Written(a);

    CInstructions back;
    std::istringstream in(text);
    std::string open;
    // The written text starts with the opening line, which ParseBlf expects as an argument and not
    // in the stream.
    CTimLib::ReadLine(in, open);
    ASSERT_TRUE(back.ParseBlf(in, open));
    EXPECT_EQ(Written(back), text);
    EXPECT_EQ(PackedNumbers(back), PackedNumbers(a));

    CInstructions copy;
    copy = a;
    // Clearing the source shows that the copy owns its instructions instead of sharing them.
    a.Reset();
    EXPECT_TRUE(a.Instructions().empty());
    EXPECT_EQ(Written(copy), text);
    // Self-assignment must not clear the instructions before they are copied.
    copy = copy;
    EXPECT_EQ(Written(copy), text);
    std::unique_ptr<CErdBase> clone(copy.Clone());
    copy.RemovePpInstructions();
    CReservedPackageData package;
    // WRITE takes 12 bytes, the PP_WRITE 36, LABEL 8 and END 4. The clone was made before the PP
    // instructions were removed from copy, so it still packs them.
    EXPECT_EQ(clone->ToPackage(package), 12u + 36u + 8u + 4u);
}
