/*
 * Feeds BLF texts to CExtendedReservedData and checks what ends up in the container: register
 * pairs, packages, consumer IDs, the return value and the printed messages. Most texts are built
 * inline, framed by Section and handed to ReadText, which puts them into a temporary file because
 * the reader takes a path. The results are then flattened by PairsOf and TypesOf, so that one
 * comparison covers count, content and order. Tests that expect register pairs set the processor
 * type first, since it selects the names a line is matched against.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "ConsumerIdCustomModel.h"
#include "ErdBase.h"
#include "ErdContainerTestSupport.h"
#include "ErdFactory.h"
#include "ExtendedReservedData.h"
#include "ImageMaps.h"
#include "OperationListPackages.h"
#include "SingleRecordPackages.h"

namespace
{

namespace fs = std::filesystem;

// Lets an expected pair name its register instead of a bare number. A missing name is reported but
// does not stop the test; the result is then names.size(), one past the last valid index.
std::uint32_t IndexOf(const t_RegisterNameList& names, const std::string& name)
{
    auto it = std::find(names.begin(), names.end(), name);
    EXPECT_NE(it, names.end()) << name;
    return static_cast<std::uint32_t>(it - names.begin());
}

// Reduces the packages to their type codes in container order, so a lost, extra or misplaced
// package shows up in a single vector comparison.
std::vector<std::uint32_t> TypesOf(const t_ErdBaseVector& erds)
{
    std::vector<std::uint32_t> types;
    for (const CErdBase* p : erds)
        types.push_back(p->GetType());
    return types;
}

// A BLF text in a file of its own, removed with the fixture.
class BlfFile
{
public:
    explicit BlfFile(const std::string& text)
    {
        // The process id keeps test programs running side by side apart, the counter keeps the
        // files of one process apart.
        static int counter = 0;
        m_path = fs::temp_directory_path() /
                 ("erd_reader_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + ".blf");
        // Binary mode brings "\r\n" and a missing final newline to disk unchanged. The stream
        // closes at the end of the constructor, so the text is complete before a reader opens the
        // path.
        std::ofstream out(m_path, std::ios::binary);
        out << text;
    }
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    ~BlfFile() { std::error_code ec; fs::remove(m_path, ec); }
    // The pointer belongs to m_path and is valid only while this object lives.
    const char* Path() const { return m_path.c_str(); }

private:
    fs::path m_path;
};

// Gives the reader's own result, 1 for success and 0 for failure. The file exists until the parse
// has returned, so nothing in the container may depend on it afterwards.
int ReadText(CExtendedReservedData& erd, const std::string& text)
{
    BlfFile file(text);
    return erd.ParseExtendedReservedData(file.Path());
}

// The body has to end with a newline, or its last line would run into the end line. Of the two end
// lines it is End_Reserved_Data that closes the section; SectionStructure has a row showing what
// happens without it.
std::string Section(const std::string& body)
{
    return "[Extended_Reserved_Data]\n" + body + "End_Extended_Reserved_Data\nEnd_Reserved_Data\n";
}

} // namespace

TEST(ExtendedReservedDataReader, FixtureSectionGivesBlocksAndPackagesInOrder)
{
    CExtendedReservedData erd;
    ASSERT_EQ(1, erd.SetProcessorType("QZ620"));
    ASSERT_EQ(1, erd.ParseExtendedReservedData(kFixture.c_str()));

    const t_RegisterNameList& sdram = erd.SdramRegisterNames();
    // Each pair is { register index, value }, the index being the position in the name list of the
    // same block.
    EXPECT_EQ((Pairs{ { 0, 1 }, { 1, 2 } }), PairsOf(erd.ClockEnableList()));
    // The line's own name wins over a shorter name it contains (SDRAM_S_tRC).
    EXPECT_EQ((Pairs{ { IndexOf(sdram, "SDRAM_S_tRCD"), 5 } }), PairsOf(erd.DdrGeometryList()));
    EXPECT_EQ((Pairs{ { IndexOf(sdram, "SDRAM_S_CL"), 3 }, { IndexOf(sdram, "SDRAM_S_tRC"), 8 } }),
              PairsOf(erd.DdrTimingList()));
    EXPECT_EQ((Pairs{ { 1, 0x10 } }), PairsOf(erd.DdrCustomList()));
    // The QZ620 name set has no names for this list, so no line can add a pair to it.
    EXPECT_TRUE(erd.QZ72xDdrCustomList().empty());
    EXPECT_EQ((Pairs{ { 0, 0x1A } }), PairsOf(erd.FrequencyList()));
    EXPECT_EQ((Pairs{ { 2, 3 } }), PairsOf(erd.ConfigureMemoryControlList()));
    EXPECT_EQ((Pairs{ { 0, 1 } }), PairsOf(erd.TrustZoneList()));
    EXPECT_EQ((Pairs{ { 0, 1 } }), PairsOf(erd.TrustZoneRegidList()));
    EXPECT_TRUE(erd.VoltagesList().empty());
    EXPECT_TRUE(erd.IsModified());

    // Consumer IDs are held in a vector of their own and therefore do not appear among the package
    // types below.
    ASSERT_EQ(1u, erd.ConsumerIDVec().size());
    EXPECT_EQ("TBRI", erd.ConsumerIDVec()[0]->GetCID());
    EXPECT_EQ((std::vector<std::string>{ "DDRA", "GPP1" }), erd.ConsumerIDVec()[0]->PidList());

    // Escape_SequenceV2 is its own package, not an Escape_Sequence; every block is one package.
    const std::vector<std::uint32_t> expected = { ERD_CUST_MODEL, ERD_DDR_INITIALIZATION,
                                                  ERD_VENDOR_DDR_INITIALIZATION, ERD_GPP_INITIALIZATION,
                                                  ERD_IMAGE_MAPS, ERD_UART, ERD_ESCAPE_SEQ_V2,
                                                  ERD_ESCAPE_SEQ, ERD_CORE_RESET };
    // This has to be an ASSERT: the lines below pick packages by position and use the result of
    // dynamic_cast directly, which would be null for a package of another class.
    ASSERT_EQ(expected, TypesOf(erd.ErdVec()));
    const t_ErdBaseVector& v = erd.ErdVec();
    EXPECT_EQ("Board X1", v[0]->GetValues()[0]);
    EXPECT_EQ("DDRA", dynamic_cast<CDDRInitialization*>(v[1])->GetPid());
    EXPECT_EQ("GPP1", dynamic_cast<CGPPInitialization*>(v[3])->GetPid());
    const CImageMaps* maps = dynamic_cast<CImageMaps*>(v[4]);
    ASSERT_NE(nullptr, maps);
    ASSERT_EQ(2u, maps->Maps().size());
    EXPECT_EQ("0x00040200", maps->Maps()[1]->GetValues()[CImageMapInfo::FLASH_ADDRESS_LO]);
    // Package values are kept as text, so they are compared as strings, unlike the numeric values
    // of register pairs.
    EXPECT_EQ((std::vector<std::string>{ "0x1", "0x1" }), v[5]->GetValues());
    EXPECT_EQ("0x7", v[6]->GetValues()[0]);
    EXPECT_EQ("0xC0", v[6]->GetValues()[4]);
    EXPECT_EQ("0x64", v[7]->GetValues()[0]);
    EXPECT_EQ((std::vector<std::string>{ "0x2", "0x1000" }), v[8]->GetValues());
}

// Shows where sections and blocks start and end. In the row with the missing end line, Uart and
// End_Reserved_Data are mere unmatched lines of the open Clock_Enable block; the second
// Clock_Enable line closes that block instead of opening a new one, so I2C = 2 still counts and
// Usb is the only package.
TEST(ExtendedReservedDataReader, SectionStructure)
{
    const struct
    {
        const char* name;
        std::string text;
        // For QZ620, index 0 is RZN2_CLOCK_ID_MCU and index 1 is RZN2_CLOCK_ID_I2C, so { 1, 2 }
        // stands for the line "RZN2_CLOCK_ID_I2C = 2".
        Pairs clock;
        Pairs trustZone;
        // Stays empty in the row where Trust_Zone_Regid closes an open Trust_Zone block: that line
        // is spent on closing, so the register lines after it belong to no block and are dropped.
        Pairs trustZoneRegid;
        std::vector<std::uint32_t> types;
    } cases[] = {
        { "no section at all", "[Image_List]\nClock_Enable\nRZN2_CLOCK_ID_MCU = 1\nUart\nEnd_Uart\n", {}, {}, {}, {} },
        { "a second section is read into the same container",
          Section("Clock_Enable\nRZN2_CLOCK_ID_MCU = 1\nEnd_Clock_Enable\n") + "[Other]\nUart\nEnd_Uart\n" +
              Section("Clock_Enable\nRZN2_CLOCK_ID_I2C = 2\nEnd_Clock_Enable\nUart\nEnd_Uart\n"),
          { { 0, 1 }, { 1, 2 } }, {}, {}, { ERD_UART } },
        { "without End_Reserved_Data the rest of the file is section",
          "[Extended_Reserved_Data]\nUart\nEnd_Uart\nEnd_Extended_Reserved_Data\n[Other]\nUsb\nEnd_Usb\n", {}, {}, {},
          { ERD_UART, ERD_USB } },
        { "a block without its end line runs to the next line naming it",
          Section("Clock_Enable\nRZN2_CLOCK_ID_MCU = 1\nUart\nEnd_Reserved_Data\nRZN2_CLOCK_ID_I2C = 2\n"
                  "Clock_Enable\nUsb\nEnd_Usb\n"),
          { { 0, 1 }, { 1, 2 } }, {}, {}, { ERD_USB } },
        { "Trust_Zone_Regid is not a Trust_Zone block",
          Section("Trust_Zone_Regid\nRZN2_TZSELECT_ID = 4\nEnd_Trust_Zone_Regid\n"), {}, {}, { { 0, 4 } }, {} },
        { "Trust_Zone_Regid ends an open Trust_Zone block and is used up",
          Section("Trust_Zone\nTZLOCK_ID = 1\nTrust_Zone_Regid\nRZN2_TZSELECT_ID = 4\nTZCS0_RANGE0_ID = 2\n"),
          {}, { { 0, 1 } }, {}, {} },
        { "a comment is no register line",
          Section("Clock_Enable\n;RZN2_CLOCK_ID_MCU = 1\nRZN2_CLOCK_ID_I2C = 2\nEnd_Clock_Enable\n"),
          { { 1, 2 } }, {}, {}, {} },
        { "a name without a value is no register line",
          Section("Clock_Enable\nRZN2_CLOCK_ID_MCU =\nRZN2_CLOCK_ID_I2C = 2\nEnd_Clock_Enable\n"),
          { { 1, 2 } }, {}, {}, {} },
        { "end lines and decorated DDR keywords start no package",
          Section("End_DDR_Initialization\nEND_Vendor_DDR_Initialization\nDDR_Initialization x\n"
                  "Vendor_DDR_Initialization ;old\n"),
          {}, {}, {}, {} },
        { "a comment line naming a block opens it",
          Section("; Clock_Enable\nRZN2_CLOCK_ID_I2C = 7\nEnd_Clock_Enable\n"), { { 1, 7 } }, {}, {}, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new container for each row, because reading adds to what is already held.
        CExtendedReservedData erd;
        ASSERT_EQ(1, erd.SetProcessorType("QZ620"));
        // Every row expects 1: a missing section, an unclosed block or an unmatched line is no
        // failure.
        EXPECT_EQ(1, ReadText(erd, c.text));
        EXPECT_EQ(c.clock, PairsOf(erd.ClockEnableList()));
        EXPECT_EQ(c.trustZone, PairsOf(erd.TrustZoneList()));
        EXPECT_EQ(c.trustZoneRegid, PairsOf(erd.TrustZoneRegidList()));
        EXPECT_EQ(c.types, TypesOf(erd.ErdVec()));
        EXPECT_TRUE(erd.ConsumerIDVec().empty());
    }
}

// A keyword that contains another (Usb_Vendor_Request and Usb, Resume_DDR and Resume,
// Escape_SequenceV2 and Escape_Sequence, TZ_Initialization and TZ_Operations) must still give
// its own class, whatever order the blocks come in.
TEST(ExtendedReservedDataReader, EveryPackageBlockAsWrittenReadsBackAsItsOwnClass)
{
    // Several contained keywords stand directly before the longer one, such as ERD_USB before
    // ERD_USB_VENDOR_REQ. ERD_CONSUMER_ID must remain last, because the expected list is formed by
    // cutting off the final element.
    const std::vector<std::uint32_t> types = {
        ERD_ESCAPE_SEQ, ERD_ESCAPE_SEQ_V2, ERD_USB, ERD_USB_VENDOR_REQ, ERD_RESUME, ERD_RESUME_DDR,
        ERD_GPIO_SET, ERD_UART, ERD_AUTOBIND, ERD_TBR_XFER_SET, ERD_CORE_RESET, ERD_BBMT, ERD_CUST_MODEL,
        ERD_DDR_INITIALIZATION, ERD_VENDOR_DDR_INITIALIZATION, ERD_GPP_INITIALIZATION, ERD_TZ_OPERATIONS,
        ERD_TZ_INITIALIZATION, ERD_IMAGE_MAPS, ERD_CUST_TRANSFER_AP_INFO_SET, ERD_AB_SYSTEM, ERD_DUAL_TIM_INFO,
        ERD_DDR_FLASH_INDEX, ERD_CONSUMER_ID,
    };
    std::ostringstream blocks;
    for (std::uint32_t type : types)
    {
        // Each type listed needs a row in the factory table, as the lookup result is used at once.
        // The package keeps the values its constructor gives it.
        std::unique_ptr<CErdBase> package(FindErdFamilyRow(type)->pfnCreate());
        ASSERT_TRUE(package->WriteBlf(blocks, true)) << type;
    }

    CExtendedReservedData erd;
    ASSERT_EQ(1, erd.SetProcessorType("QZ620"));
    ASSERT_EQ(1, ReadText(erd, Section(blocks.str()))) << blocks.str();
    // The consumer ID goes to ConsumerIDVec, so it is left out here and counted separately.
    std::vector<std::uint32_t> expected(types.begin(), types.end() - 1);
    EXPECT_EQ(expected, TypesOf(erd.ErdVec())) << blocks.str();
    EXPECT_EQ(1u, erd.ConsumerIDVec().size());
}

TEST(ExtendedReservedDataReader, DdrCustomFollowsTheProcessorFamily)
{
    // Both families read the same text. Each takes the line carrying its own prefix and passes
    // over the other one without failing.
    const std::string text =
        Section("DDR_Custom\nGWB_SDRCFGREG1_ID = 0x10\nRZN2_SDRCFGREG1_ID = 0x20\nEnd_DDR_Custom\n");

    CExtendedReservedData qz72x;
    ASSERT_EQ(1, qz72x.SetProcessorType("QZ72x"));
    ASSERT_EQ(1, ReadText(qz72x, text));
    EXPECT_EQ((Pairs{ { IndexOf(qz72x.QZ72xDdrCustomRegisterNames(), "GWB_SDRCFGREG1_ID"), 0x10 } }),
              PairsOf(qz72x.QZ72xDdrCustomList()));
    EXPECT_TRUE(qz72x.DdrCustomList().empty());

    CExtendedReservedData qz620;
    ASSERT_EQ(1, qz620.SetProcessorType("QZ620"));
    ASSERT_EQ(1, ReadText(qz620, text));
    // Index 1, since the RZN2 names begin with RZN2_SDRCFGREG0_ID.
    EXPECT_EQ((Pairs{ { 1, 0x20 } }), PairsOf(qz620.DdrCustomList()));
    EXPECT_TRUE(qz620.QZ72xDdrCustomList().empty());
}

TEST(ExtendedReservedDataReader, AddsToWhatTheContainerHolds)
{
    CExtendedReservedData erd;
    ASSERT_EQ(1, erd.SetProcessorType("QZ620"));
    const std::string text = Section("Clock_Enable\nRZN2_CLOCK_ID_MCU = 1\nEnd_Clock_Enable\nConsumer_ID\n"
                                     "CID = TBRI\nEnd_Consumer_ID\nUart\nEnd_Uart\n");
    ASSERT_EQ(1, ReadText(erd, text));
    // The second read neither clears nor merges: the same pair, consumer ID and package are all
    // there twice. A caller who wants a fresh result has to call Clear first.
    ASSERT_EQ(1, ReadText(erd, text));
    EXPECT_EQ((Pairs{ { 0, 1 }, { 0, 1 } }), PairsOf(erd.ClockEnableList()));
    EXPECT_EQ(2u, erd.ConsumerIDVec().size());
    EXPECT_EQ((std::vector<std::uint32_t>{ ERD_UART, ERD_UART }), TypesOf(erd.ErdVec()));
}

// Reading stops at the first failure. In the first row the unknown field makes Custom_Model fail,
// so that package is not added, and the Usb and Clock_Enable blocks behind it are not reached,
// while the earlier pair and Uart stay.
TEST(ExtendedReservedDataReader, FailuresGiveZeroAndKeepWhatWasRead)
{
    // Long enough to exceed the reader's line limit, which the 1100 characters used in Messages
    // already do. Such a line fails the read even in front of the section.
    const std::string longLine(1500, 'X');
    const struct
    {
        const char* name;
        std::string text;
        // A pair read before the over-long line stays, although its block was never completed.
        Pairs clock;
        std::vector<std::uint32_t> types;
    } cases[] = {
        { "a package reader fails",
          Section("Clock_Enable\nRZN2_CLOCK_ID_MCU = 1\nEnd_Clock_Enable\nUart\nEnd_Uart\n"
                  "Custom_Model\nModel = M\nNOT_A_FIELD = 1\nEnd_Custom_Model\nUsb\nEnd_Usb\n"
                  "Clock_Enable\nRZN2_CLOCK_ID_I2C = 2\nEnd_Clock_Enable\n"),
          { { 0, 1 } }, { ERD_UART } },
        { "an over-long line inside a block",
          Section("Uart\nEnd_Uart\nClock_Enable\nRZN2_CLOCK_ID_MCU = 1\n" + longLine +
                  "\nRZN2_CLOCK_ID_I2C = 2\nEnd_Clock_Enable\n"),
          { { 0, 1 } }, { ERD_UART } },
        { "an over-long line in the section",
          Section("Uart\nEnd_Uart\n" + longLine + "\nUsb\nEnd_Usb\n"), {}, { ERD_UART } },
        { "an over-long line before the section",
          "[Other]\n" + longLine + "\n" + Section("Uart\nEnd_Uart\n"), {}, {} },
        { "an over-long line inside a package",
          Section("Uart\nEnd_Uart\nUsb\nPORT = " + longLine + "\nEnd_Usb\n"), {}, { ERD_UART } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CExtendedReservedData erd;
        ASSERT_EQ(1, erd.SetProcessorType("QZ620"));
        EXPECT_EQ(0, ReadText(erd, c.text));
        EXPECT_EQ(c.clock, PairsOf(erd.ClockEnableList()));
        EXPECT_EQ(c.types, TypesOf(erd.ErdVec()));
    }
}

TEST(ExtendedReservedDataReader, Messages)
{
    CExtendedReservedData erd;
    testing::internal::CaptureStdout();
    EXPECT_EQ(1, ReadText(erd, "[Image_List]\n"));
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ("Parsing ExtendedReservedData\n\ncomplete to parse ExtendedReservedData\n", out);
    // A successful read that found no section leaves the container unmodified.
    EXPECT_FALSE(erd.IsModified());

    const fs::path missing = fs::temp_directory_path() / ("erd_missing_" + std::to_string(getpid()) + ".blf");
    testing::internal::CaptureStdout();
    // Called directly, because ReadText would create the file that has to be absent here.
    EXPECT_EQ(0, erd.ParseExtendedReservedData(missing.c_str()));
    std::fflush(stdout);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ("Parsing ExtendedReservedData\n\nOpen blf file failed\n", out);

    testing::internal::CaptureStdout();
    EXPECT_EQ(0, ReadText(erd, Section(std::string(1100, 'Y') + "\n")));
    std::fflush(stdout);
    out = testing::internal::GetCapturedStdout();
    // Looks for a part of the message only, so the check does not depend on the rest of its
    // wording.
    EXPECT_NE(std::string::npos, out.find("longer than")) << out;
    EXPECT_EQ(std::string::npos, out.find("complete to parse")) << out;
}

TEST(ExtendedReservedDataReader, LastLineWithoutNewlineAndCarriageReturns)
{
    CExtendedReservedData erd;
    ASSERT_EQ(1, erd.SetProcessorType("QZ620"));
    // Section is not used, since the text must end in the middle of its last line. Indentation,
    // trailing blanks and the "\r" must all be ignored, and End_Uart must count without a newline.
    ASSERT_EQ(1, ReadText(erd, "[Extended_Reserved_Data]\r\nClock_Enable\r\n  RZN2_CLOCK_ID_I2C = 0x3  \r\n"
                               "End_Clock_Enable\r\nUart\r\nPORT = 0x4\r\nEnd_Uart"));
    EXPECT_EQ((Pairs{ { 1, 3 } }), PairsOf(erd.ClockEnableList()));
    ASSERT_EQ((std::vector<std::uint32_t>{ ERD_UART }), TypesOf(erd.ErdVec()));
    // A "\r" left on the line would show here, as the value is compared as text.
    EXPECT_EQ("0x4", erd.ErdVec()[0]->GetValues()[0]);
}
