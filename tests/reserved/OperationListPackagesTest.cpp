/*
 * Exercises the DDR, GPP and TZ initialization packages and their operation lists along one path:
 * BLF text is parsed into records, written back as text and packed into 32-bit words. ReadBlock
 * hands the first line to ParseBlf as the opening line, and the package takes the rest from the
 * stream. A packed package starts with four header words (id, size in bytes, operation count,
 * instruction count), followed by an id and value pair per operation and then the script words.
 * Tests that care where reading stops keep the stream themselves and look at the line left in it.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "OperationListPackages.h"
#include "PackageTestSupport.h"
#include "ReservedPackageData.h"

namespace
{
// Consumes a line from wherever the package left the stream, so a repeated call moves on and does
// not return the same line.
std::string NextLine(std::istream& in)
{
    std::string line;
    CTimLib::ReadLine(in, line);
    return line;
}

// Keeps ToPackage's return value beside the words, so a test can compare the reported byte count
// with the size word inside the package.
struct Packed
{
    std::uint32_t uiReturned;
    std::vector<std::uint32_t> words; // id, size, data words
};

// Packs into a fresh record on each call, so the words belong to this one package and index 0 is
// its id.
Packed Pack(CErdBase& package)
{
    CReservedPackageData record;
    Packed p;
    p.uiReturned = package.ToPackage(record);
    p.words = record.PackedWords();
    return p;
}

// Spelled exactly as the writer prints it, with eight hex digits and the empty Instructions
// section, so the same text serves as input and as expected output.
const char* const DDR_BLOCK = "DDR_Initialization\n"
                              "DDR_PID = DDRA\n"
                              "DDROperations\n"
                              "DDR_INIT_ENABLE = 0x00000001\n"
                              "DDR_MEMTEST_SIZE = 0x00100000\n"
                              "End_DDROperations\n"
                              "Instructions\n"
                              "End_Instructions\n"
                              "End_DDR_Initialization\n";
} // namespace

TEST(DdrInitializationTest, ReadsWritesBackAndPacksTheNineLineBlock)
{
    CDDRInitialization ddr;
    ASSERT_TRUE(ReadBlock(ddr, DDR_BLOCK));
    EXPECT_EQ("DDRA", ddr.GetDdrPid());
    ASSERT_EQ(2u, ddr.GetOperations().Operations().size());
    EXPECT_EQ(1u, ddr.GetOperations().Operations()[0]->GetId());
    EXPECT_EQ(1u, ddr.GetOperations().Operations()[0]->GetValue());
    EXPECT_EQ(4u, ddr.GetOperations().Operations()[1]->GetId());
    EXPECT_EQ(0x100000u, ddr.GetOperations().Operations()[1]->GetValue());
    EXPECT_TRUE(ddr.GetScript().Instructions().empty());
    EXPECT_EQ("0", ddr.GetValues()[0]); // the PID lives in the PID text, not the record

    EXPECT_EQ(DDR_BLOCK, Written(ddr));

    Packed p = Pack(ddr);
    // The id packs the PID characters with the first in the top byte: D, D, R, A give 0x44, 0x44,
    // 0x52, 0x41. Eight words of 4 bytes make the size 32, so the header counts itself.
    EXPECT_EQ((std::vector<std::uint32_t>{0x44445241, 32, 2, 0, 1, 1, 4, 0x100000}), p.words);
    EXPECT_EQ(32u, p.uiReturned);
    EXPECT_EQ(32u, ddr.PackageSize());
}

TEST(DdrInitializationTest, ScriptWordsFollowTheOperations)
{
    CDDRInitialization ddr;
    ASSERT_TRUE(ReadBlock(ddr, "DDR_Initialization\nDDR_PID = DDRA\nDDROperations\nDDR_INIT_ENABLE = 1\n"
                               "End_DDROperations\nInstructions\nWRITE = <0x100,0x1>\nDELAY = <10>\n"
                               "End_Instructions\nEnd_DDR_Initialization\n"));
    Packed p = Pack(ddr);
    // The second count is of instructions, not words: WRITE packs as 1, 0x100, 1 and DELAY as 3,
    // 10, five words for a count of 2. The 11 words give 44 bytes.
    EXPECT_EQ((std::vector<std::uint32_t>{0x44445241, 44, 1, 2, 1, 1, 1, 0x100, 1, 3, 10}), p.words);
    EXPECT_EQ(44u, ddr.PackageSize());
    EXPECT_EQ(44u, p.uiReturned);
}

TEST(DdrInitializationTest, OperationValuesUseTheNumberRule)
{
    // A leading 0 means octal, so "010" is 8, while 0x means hexadecimal. Text that is no number
    // gives 0 and does not fail the block.
    const struct
    {
        const char* text;
        std::uint32_t value;
    } cases[] = {{"010", 8}, {"10", 10}, {"0x10", 16}, {"junk", 0}};
    for (const auto& c : cases)
    {
        CDDRInitialization ddr;
        // The block has neither a DDR_PID line nor an Instructions section; both may be absent.
        ASSERT_TRUE(ReadBlock(ddr, std::string("DDR_Initialization\nDDROperations\nDDR_INIT_LOOP_COUNT = ") + c.text +
                                       "\nEnd_DDROperations\nEnd_DDR_Initialization\n"))
            << c.text;
        ASSERT_EQ(1u, ddr.GetOperations().Operations().size());
        EXPECT_EQ(5u, ddr.GetOperations().Operations()[0]->GetId());
        EXPECT_EQ(c.value, ddr.GetOperations().Operations()[0]->GetValue()) << c.text;
    }
}

TEST(DdrInitializationTest, BadLinesInsideOperationsFailTheBlockAndKeepEarlierRecords)
{
    // Inside the operations a line must match this package's own table, including case, and have
    // an equals sign. The cases are a lower-case name, a GPP name, a comment, a missing equals
    // sign and a TZ name.
    for (const char* bad : {"ddr_init_enable = 1", "GPP_IGNORE_INST_TO = 1", ";comment", "DDR_INIT_ENABLE 1",
                            "TZ_CONFIG_ENABLE = 1"})
    {
        // The stream is built here and not inside ReadBlock, so the text after the bad line can
        // still be read below.
        std::istringstream in(std::string("DDR_Initialization\nDDR_PID = DDRA\nDDROperations\nDDR_INIT_ENABLE = 1\n") +
                              bad + "\nDDR_MEMTEST_ENABLE = 1\nEnd_DDROperations\nEnd_DDR_Initialization\n");
        CDDRInitialization ddr;
        EXPECT_FALSE(ReadBlock(ddr, in)) << bad;
        // A failed read does not roll back: the PID and the record before the bad line stay in the
        // package, so only the return value tells that it is incomplete.
        EXPECT_EQ(1u, ddr.GetOperations().Operations().size()) << bad;
        EXPECT_EQ("DDRA", ddr.GetDdrPid());
        // Reading stopped at the bad line.
        EXPECT_EQ("DDR_MEMTEST_ENABLE = 1", NextLine(in)) << bad;
    }
}

TEST(DdrInitializationTest, BadScriptFailsTheBlock)
{
    CDDRInitialization ddr;
    // Only the lower-case mnemonic differs from an accepted WRITE line. The script's failure has
    // to come through as the result of the whole package.
    EXPECT_FALSE(ReadBlock(ddr, "DDR_Initialization\nInstructions\nwrite = <0x1,0x2>\nEnd_Instructions\n"
                                "End_DDR_Initialization\n"));
}

TEST(DdrInitializationTest, LinesOutsideTheNestedBlocks)
{
    CDDRInitialization ddr;
    // Outside the nested blocks, lines that are not understood are skipped, among them DDR_PIDX,
    // which merely begins like DDR_PID. The last DDR_PID wins. Inside DDROperations a blank line
    // is skipped too, though a comment there would fail the block.
    ASSERT_TRUE(ReadBlock(ddr, "DDR_Initialization\n\n   \nDDR_PID = DDRX\n;comment\nno equals here\nDDR_PIDX = 1\n"
                               "ddr_pid = lower\nDDR_PID = DDR12345 ;main\nDDROperations\n\nDDR_INIT_ENABLE = 1\n"
                               "End_DDROperations\nEnd_DDR_Initialization\n"));
    // A semicolon does not start a comment after a value; the rest of the line stays in the PID.
    EXPECT_EQ("DDR12345 ;main", ddr.GetDdrPid());
    EXPECT_EQ(1u, ddr.GetOperations().Operations().size());
    // Only the first four characters enter the id: D, D, R, 1 give 0x44, 0x44, 0x52, 0x31.
    EXPECT_EQ(0x44445231u, Pack(ddr).words[0]);
}

TEST(DdrInitializationTest, EmptyBlockAndPidForms)
{
    CDDRInitialization ddr;
    ASSERT_TRUE(ReadBlock(ddr, "DDR_Initialization\nEnd_DDR_Initialization\n"));
    EXPECT_EQ("", ddr.GetDdrPid());
    // Without a PID the id word is 0, and the size is 16 because the four header words are still
    // written.
    EXPECT_EQ((std::vector<std::uint32_t>{0, 16, 0, 0}), Pack(ddr).words);
    EXPECT_EQ("DDR_Initialization\nDDR_PID = \nDDROperations\nEnd_DDROperations\nInstructions\nEnd_Instructions\n"
              "End_DDR_Initialization\n",
              Written(ddr));

    CDDRInitialization numeric;
    numeric.SetPid("0x0101");
    // The characters 0, x, 0, 1 give 0x30, 0x78, 0x30, 0x31, and the rest of the text is dropped.
    EXPECT_EQ(0x30783031u, Pack(numeric).words[0]); // the id is made of the characters
}

TEST(DdrInitializationTest, EndOfInputEndsTheBlockWithWhatWasRead)
{
    CDDRInitialization ddr;
    // The text stops without a newline or any End line, in the middle of the nested block. The
    // last line is still recorded and both levels report success.
    EXPECT_TRUE(ReadBlock(ddr, "DDR_Initialization\nDDR_PID = DDRA\nDDROperations\nDDR_INIT_ENABLE = 1"));
    EXPECT_EQ("DDRA", ddr.GetDdrPid());
    EXPECT_EQ(1u, ddr.GetOperations().Operations().size());
}

TEST(DdrInitializationTest, OverlongLineFailsInsteadOfEndingTheBlock)
{
    CDDRInitialization ddr;
    // Plain end of input ends a block successfully, so an overlong line must be told apart from
    // it, or a cut-off PID would pass as a good read.
    std::string text = "DDR_Initialization\nDDR_PID = " + std::string(1100, 'A') + "\nEnd_DDR_Initialization\n";
    EXPECT_FALSE(ReadBlock(ddr, text));
}

TEST(DdrInitializationTest, OpeningLineWithoutKeywordReadsNothing)
{
    std::istringstream in("DDR_PID = DDRA\nEnd_DDR_Initialization\n");
    CDDRInitialization ddr;
    // A result of true does not prove that a block was consumed: with a foreign opening line the
    // package leaves the stream untouched and still succeeds.
    EXPECT_TRUE(ddr.ParseBlf(in, "Something_Else"));
    EXPECT_EQ("DDR_PID = DDRA", NextLine(in));
}

TEST(DdrInitializationTest, CopiesAreDeep)
{
    CDDRInitialization source;
    ASSERT_TRUE(ReadBlock(source, "DDR_Initialization\nDDR_PID = DDRA\nDDROperations\nDDR_INIT_ENABLE = 1\n"
                                  "End_DDROperations\nInstructions\nDELAY = <5>\nEnd_Instructions\n"
                                  "End_DDR_Initialization\n"));
    const std::string sourceText = Written(source);

    CDDRInitialization copy(source);
    EXPECT_EQ(sourceText, Written(copy));
    // The operations are reached through pointers, so a copy that shared them would change the
    // source text here.
    copy.GetOperations().Operations()[0]->SetValue(7);
    copy.GetScript().Reset();
    copy.SetPid("DDRB");
    EXPECT_EQ(sourceText, Written(source));

    CDDRInitialization assigned;
    assigned = source;
    EXPECT_EQ(sourceText, Written(assigned));
    assigned.GetOperations().Reset();
    EXPECT_EQ(1u, source.GetOperations().Operations().size());

    assigned = assigned; // self-assignment keeps the package
    EXPECT_EQ("DDRA", assigned.GetDdrPid());

    // A record reset leaves the package readable and writable under its keywords.
    CDDRInitialization reset;
    static_cast<CErdBase&>(reset).Reset();
    ASSERT_TRUE(ReadBlock(reset, DDR_BLOCK));
    EXPECT_EQ(DDR_BLOCK, Written(reset));
}

TEST(OperationListTest, PackedOnItsOwnHasNoIdAndNoCounts)
{
    CDDROperations ops;
    ASSERT_TRUE(ReadBlock(ops, "DDROperations\nDDR_INIT_ENABLE = 1\nDDR_IGNORE_INST_TO = 0x20\nEnd_DDROperations\n"));
    CReservedPackageData record;
    // Two operations of two words each make 16 bytes; the four header words are added by the
    // enclosing package.
    EXPECT_EQ(16u, ops.ToPackage(record));
    EXPECT_EQ("", record.PackageIdTag());
    EXPECT_EQ((t_stringList{"0x00000001", "0x00000001", "0x00000006", "0x00000020"}), record.DataWords());
    // Field names run parallel to the data words: the operation's name labels its id word and
    // "Value" labels the word after it.
    EXPECT_EQ((t_stringList{"DDR_INIT_ENABLE", "Value", "DDR_IGNORE_INST_TO", "Value"}), record.FieldNames());
}

TEST(OperationListTest, RecordLookupByNameAndId)
{
    CDDROperation op;
    EXPECT_EQ("NOP", op.GetName());
    EXPECT_TRUE(op.SetFromName("DDR_MEMTEST_START_ADDR"));
    EXPECT_EQ(3u, op.GetId());
    // The lookups return true even when nothing matches, so a caller has to check the name or id
    // to learn whether the record changed.
    EXPECT_TRUE(op.SetFromId(99)); // no entry: unchanged
    EXPECT_EQ("DDR_MEMTEST_START_ADDR", op.GetName());

    CGPPOperation gpp;
    EXPECT_TRUE(gpp.SetFromId(6));
    EXPECT_EQ("GPP_IGNORE_INST_TO", gpp.GetName());
    EXPECT_TRUE(gpp.SetFromName("DDR_INIT_ENABLE"));
    EXPECT_EQ("GPP_IGNORE_INST_TO", gpp.GetName());
}

TEST(GppInitializationTest, ReadsWritesAndPacks)
{
    const char* const block = "GPP\nGPP_PID = GPP1\nGPPOperations\nGPP_IGNORE_INST_TO = 0x00000001\n"
                              "End_GPPOperations\nInstructions\nEnd_Instructions\nEnd_GPP\n";
    CGPPInitialization gpp;
    ASSERT_TRUE(ReadBlock(gpp, block));
    EXPECT_EQ("GPP1", gpp.GetPid());
    EXPECT_EQ(block, Written(gpp));
    // G, P, P, 1 give 0x47505031; six words make 24 bytes, with one operation, no instructions,
    // and the pair 6, 1.
    EXPECT_EQ((std::vector<std::uint32_t>{0x47505031, 24, 1, 0, 6, 1}), Pack(gpp).words);
    EXPECT_EQ(112u, gpp.GetType());
}

TEST(GppInitializationTest, BadOperationNameFailsWithoutSwallowingTheNextBlock)
{
    // DDR_INIT_ENABLE is valid in a DDR block but has no entry in the GPP table, so reading stops
    // there. The later GPP_PID line must not replace GPP1, and the Consumer_ID block stays in the
    // stream for the caller.
    std::istringstream in("GPP\nGPP_PID = GPP1\nGPPOperations\nGPP_IGNORE_INST_TO = 1\nDDR_INIT_ENABLE = 1\n"
                          "GPP_PID = LATE\nEnd_GPPOperations\nEnd_GPP\nConsumer_ID\nCID = TBRI\nEnd_Consumer_ID\n");
    CGPPInitialization gpp;
    EXPECT_FALSE(ReadBlock(gpp, in));
    EXPECT_EQ("GPP1", gpp.GetPid());
    EXPECT_EQ(1u, gpp.GetOperations().Operations().size());
    EXPECT_EQ("GPP_PID = LATE", NextLine(in));
}

TEST(GppInitializationTest, BadScriptFailsTheBlock)
{
    CGPPInitialization gpp;
    EXPECT_FALSE(ReadBlock(gpp, "GPP\nGPP_PID = GPP1\nInstructions\nPP_WRITE = <0x0,0x5,0x1>\nEnd_Instructions\n"
                                "End_GPP\n"));
}

TEST(TzInitializationTest, ReadsWithTheDdrGrammarUnderTzKeywords)
{
    // The TZ keyword has an underscore where DDROperations has none. The space after the WRITE
    // arguments belongs to the written form, and the comparison with Written below needs it.
    const char* const block = "TZ_Initialization\nTZ_PID = TZP1\nTZ_Operations\nTZ_CONFIG_ENABLE = 0x00000001\n"
                              "End_TZ_Operations\nInstructions\nWRITE = <0x00000010,0x00000002> \nEnd_Instructions\n"
                              "End_TZ_Initialization\n";
    CTzInitialization tz;
    ASSERT_TRUE(ReadBlock(tz, block));
    EXPECT_EQ("TZP1", tz.GetPid());
    EXPECT_EQ(block, Written(tz));
    // T, Z, P, 1 give 0x545A5031. Nine words make 36 bytes: four of header, two for the operation
    // and three for WRITE.
    EXPECT_EQ((std::vector<std::uint32_t>{0x545A5031, 36, 1, 1, 1, 1, 1, 0x10, 2}), Pack(tz).words);
    EXPECT_EQ(36u, tz.PackageSize());

    // DDR_INIT_ENABLE and TZ_CONFIG_ENABLE both have id 1 in their own tables, so the name alone
    // has to tell them apart.
    CTzInitialization wrongTable;
    EXPECT_FALSE(ReadBlock(wrongTable, "TZ_Initialization\nTZ_Operations\nDDR_INIT_ENABLE = 1\nEnd_TZ_Operations\n"
                                       "End_TZ_Initialization\n"));
}

TEST(TzInitializationTest, StandaloneOperationsAndOrphanEndLines)
{
    CTzOperations ops;
    std::istringstream in("TZ_Operations\nTZ_CONFIG_ENABLE = 3\nEnd_TZ_Operations\nNext\n");
    ASSERT_TRUE(ReadBlock(ops, in));
    ASSERT_EQ(1u, ops.Operations().size());
    EXPECT_EQ(3u, ops.Operations()[0]->GetValue());
    EXPECT_EQ("Next", NextLine(in));

    // An end line contains its begin keyword; it must not open a block that eats the lines after it.
    std::istringstream orphan("TZ_CONFIG_ENABLE = 1\nUart\n");
    CTzOperations endOps;
    EXPECT_TRUE(endOps.ParseBlf(orphan, "End_TZ_Operations"));
    CTzInitialization endInit;
    EXPECT_TRUE(endInit.ParseBlf(orphan, "End_TZ_Initialization"));
    // Both calls above share this stream, so finding its first line still there shows that neither
    // consumed anything.
    EXPECT_EQ("TZ_CONFIG_ENABLE = 1", NextLine(orphan));
}

TEST(InitializationPackTest, UnpackableScriptReportsZero)
{
    CDDRInitialization ddr;
    CInstruction ppWrite;
    // The instruction is added directly, without going through the parser. Even an empty package
    // packs to 16 bytes, so a result of 0 cannot be mistaken for a real size.
    ppWrite.SetFromMnemonic("PP_WRITE");
    ddr.GetScript().AddInstruction(ppWrite);
    CReservedPackageData record;
    EXPECT_EQ(0u, ddr.ToPackage(record));
}
