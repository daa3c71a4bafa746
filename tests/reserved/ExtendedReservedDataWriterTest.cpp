/*
 * Checks the section text and the readable listing of CExtendedReservedData. Containers are filled
 * by parsing, by adding register pairs or by pushing packages, then written to a string.
 * Round-trip tests send that string through a temporary file into a second container and compare
 * both sides by pair lists, package types and packed bytes, and some also by a second written
 * text. Table-driven tests pin the exact text of small containers together with the boolean
 * result. Before text is parsed or pairs are expected by name, the processor type is set, because
 * it decides which register names apply.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "ConsumerIdCustomModel.h"
#include "ErdBase.h"
#include "ErdFactory.h"
#include "ErdContainerTestSupport.h"
#include "ExtendedReservedData.h"
#include "ImageMaps.h"
#include "OperationListPackages.h"
#include "ReservedPackageData.h"
#include "SingleRecordPackages.h"
#include "VendorDdrInit.h"

namespace
{

namespace fs = std::filesystem;

std::vector<std::uint32_t> TypesOf(const t_ErdBaseVector& erds)
{
    std::vector<std::uint32_t> types;
    for (const CErdBase* p : erds)
        types.push_back(p->GetType());
    return types;
}

// The text is returned even when the writer reports false, so a caller can check both: the empty
// container gives an empty string and false.
std::string Written(CExtendedReservedData& erd, bool enableValues = true, bool* result = nullptr)
{
    std::ostringstream out;
    const bool r = erd.WriteExtendedReservedData(out, enableValues);
    if (result)
        *result = r;
    return out.str();
}

std::string Listed(CExtendedReservedData& erd, bool* result = nullptr)
{
    std::ostringstream out;
    const bool r = erd.WriteReadableText(out);
    if (result)
        *result = r;
    return out.str();
}

// Reads text through a file, as the BLF reader hands the section over.
int ReadBack(CExtendedReservedData& erd, const std::string& text)
{
    // The process id keeps parallel test processes apart in the shared temporary directory, and
    // the counter keeps successive calls within one process apart.
    static int counter = 0;
    const fs::path path = fs::temp_directory_path() /
                          ("erd_writer_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + ".blf");
    {
        // The inner scope closes the stream before the parser opens the path; otherwise the text
        // could still sit in the stream's buffer. Binary mode keeps line ends as given.
        std::ofstream out(path, std::ios::binary);
        out << text;
    }
    const int r = erd.ParseExtendedReservedData(path.c_str());
    std::error_code ec;
    fs::remove(path, ec);
    return r;
}

std::vector<std::uint8_t> PackedBytes(CExtendedReservedData& erd)
{
    t_ReservedDataList list;
    // The list comes back holding raw record pointers that this helper has to delete. Each is
    // freed right after its bytes are appended, so the result is one byte run in list order.
    erd.ToReservedPackages(list, 0);
    std::vector<std::uint8_t> bytes;
    for (CReservedPackageData* p : list)
    {
        p->AppendPacked(bytes);
        delete p;
    }
    return bytes;
}

void ExpectSameContent(CExtendedReservedData& a, CExtendedReservedData& b)
{
    // EXPECT rather than ASSERT lets the loop report each differing list, and the trace names its
    // index. Further down, consumer IDs are compared by count, not by CID.
    for (int i = 0; i < RPL_COUNT; ++i)
    {
        SCOPED_TRACE(i);
        const eRegisterPairList which = static_cast<eRegisterPairList>(i);
        EXPECT_EQ(PairsOf(a.PairList(which)), PairsOf(b.PairList(which)));
    }
    EXPECT_EQ(TypesOf(a.ErdVec()), TypesOf(b.ErdVec()));
    EXPECT_EQ(a.ConsumerIDVec().size(), b.ConsumerIDVec().size());
    EXPECT_EQ(PackedBytes(a), PackedBytes(b));
}

CConsumerID* NewConsumer(const std::string& cid, const std::vector<std::string>& pids)
{
    CConsumerID* p = new CConsumerID;
    p->SetCID(cid);
    p->PidList() = pids;
    return p;
}

} // namespace

// The fixture is parsed, written, parsed again and written again. Equal content shows that the
// text carries the state, and equal text shows that the writer's output is stable under its own
// parser.
TEST(ExtendedReservedDataWriter, FixtureWrittenAndReadAgainGivesTheSameState)
{
    CExtendedReservedData first;
    ASSERT_EQ(1, first.SetProcessorType("QZ620"));
    ASSERT_EQ(1, first.ParseExtendedReservedData(kFixture.c_str()));
    bool result = false;
    const std::string text = Written(first, true, &result);
    EXPECT_TRUE(result);

    // Blocks in the writer's order, all before the packages; consumer IDs before other packages.
    EXPECT_EQ(0u, text.find("[Extended_Reserved_Data]\nClock_Enable\nRZN2_CLOCK_ID_MCU = 0x00000001\n"
                            "RZN2_CLOCK_ID_I2C = 0x00000002\nEnd_Clock_Enable\nDDR_Geometry\nSDRAM_S_tRCD = 0x00000005\n"));
    // The newline on both sides makes each keyword match a whole line. Without it "Trust_Zone"
    // would also be found inside "Trust_Zone_Regid", and "DDR_Initialization" inside the vendor
    // block's name.
    const std::vector<const char*> order = { "\nDDR_Timing\n", "\nDDR_Custom\n", "\nFrequency\n",
                                             "\nConfigure_Memory_Control\n", "\nTrust_Zone\n",
                                             "\nTrust_Zone_Regid\n", "\nConsumer_ID\n", "\nCustom_Model\n",
                                             "\nDDR_Initialization\n", "\nVendor_DDR_Initialization\n", "\nGPP\n",
                                             "\nImage_Maps\n", "\nUart\n", "\nEscape_SequenceV2\n",
                                             "\nEscape_Sequence\n", "\nCore_Reset\n" };
    std::size_t last = 0;
    for (const char* keyword : order)
    {
        const std::size_t at = text.find(keyword);
        // A missing keyword has to stop the test here: npos is the largest size_t, so it would
        // pass the order check below.
        ASSERT_NE(std::string::npos, at) << keyword;
        EXPECT_LT(last, at) << keyword;
        last = at;
    }
    const std::string tail = "End_Extended_Reserved_Data\n";
    ASSERT_GT(text.size(), tail.size());
    EXPECT_EQ(tail, text.substr(text.size() - tail.size()));

    CExtendedReservedData second;
    ASSERT_EQ(1, second.SetProcessorType("QZ620"));
    // The writer's text stops at End_Extended_Reserved_Data, so the line closing the outer section
    // is added by hand. Other tests here reread the text without it and also expect 1.
    ASSERT_EQ(1, ReadBack(second, text + "End_Reserved_Data\n"));
    ExpectSameContent(first, second);
    EXPECT_EQ(text, Written(second));
}

TEST(ExtendedReservedDataWriter, EveryPackageTheBuilderMakesIsReadBack)
{
    CExtendedReservedData first;
    ASSERT_EQ(1, first.SetProcessorType("QZ620"));
    // Runs through the factory's whole type range. It relies on each number in the range having a
    // row, since the lookup result is dereferenced directly.
    for (std::uint32_t type = ERD_FIRST_TYPE; type <= ERD_LAST_TYPE; ++type)
    {
        const ErdFamilyRow* row = FindErdFamilyRow(type);
        // Items, scripts and operation lists live inside other packages; TZ_Operations also
        // stands alone.
        if (row->eIdKind == ERD_ID_NONE && type != ERD_CONSUMER_ID && type != ERD_TZ_OPERATIONS)
            continue;
        CErdBase* p = row->pfnCreate();
        if (type == ERD_CONSUMER_ID)
        {
            static_cast<CConsumerID*>(p)->SetCID("TBRI");
            first.ConsumerIDVec().push_back(static_cast<CConsumerID*>(p));
        }
        else
            first.ErdVec().push_back(p);
    }
    // Values other than the defaults, in the records the builder fills.
    for (CErdBase* p : first.ErdVec())
    {
        // Assigning a list replaces all values, so this record ends up with exactly two, one short
        // and one padded to eight digits. The index assignments below change single entries and
        // leave the rest at their defaults.
        if (p->GetType() == ERD_AB_SYSTEM)
            p->GetValues() = { "0x1", "0x0000000A" };
        if (p->GetType() == ERD_DUAL_TIM_INFO)
        {
            p->GetValues()[0] = "0x54494D48";
            p->GetValues()[2] = "0x00004000";
        }
        if (p->GetType() == ERD_DDR_FLASH_INDEX)
            p->GetValues()[0] = "0x00000002";
        if (p->GetType() == ERD_GPP_INITIALIZATION)
            static_cast<CGPPInitialization*>(p)->SetPid("GPP1");
        if (p->GetType() == ERD_DDR_INITIALIZATION)
            static_cast<CDDRInitialization*>(p)->SetPid("DDRA");
        if (p->GetType() == ERD_VENDOR_DDR_INITIALIZATION)
            static_cast<CVendorDDRInitialization*>(p)->SetDdrPid("0x0101");
    }

    const std::string text = Written(first);
    CExtendedReservedData second;
    ASSERT_EQ(1, second.SetProcessorType("QZ620"));
    ASSERT_EQ(1, ReadBack(second, text)) << text;
    ExpectSameContent(first, second);
    EXPECT_EQ(text, Written(second));
}

TEST(ExtendedReservedDataWriter, SectionText)
{
    const struct
    {
        const char* name;
        const char* processor;
        std::function<void(CExtendedReservedData&)> fill;
        bool result;
        // Values are written as eight hexadecimal digits whatever their size: the pair (1, 31)
        // ends in 0x0000001F and (3, 16) in 0x00000010.
        std::string text;
    } cases[] = {
        { "empty container", "QZ620", [](CExtendedReservedData&) {}, false, "" },
        { "GWB clock pair", "QZ72x",
          [](CExtendedReservedData& e) { e.AddClockEnablePair(new CRegisterPair(1, 31)); }, true,
          "[Extended_Reserved_Data]\nClock_Enable\nGWB_CLOCK_ID_I2C = 0x0000001F\nEnd_Clock_Enable\n"
          "End_Extended_Reserved_Data\n" },
        { "RZN2 Trust_Zone_Regid pair", "QZ620",
          [](CExtendedReservedData& e) { e.AddTrustZoneRegidPair(new CRegisterPair(0, 1)); }, true,
          "[Extended_Reserved_Data]\nTrust_Zone_Regid\nRZN2_TZSELECT_ID = 0x00000001\nEnd_Trust_Zone_Regid\n"
          "End_Extended_Reserved_Data\n" },
        { "QZ72x DDR_Custom pairs go out under their own names", "QZ72x",
          [](CExtendedReservedData& e) { e.AddQZ72xDdrCustomPair(new CRegisterPair(3, 16)); }, true,
          "[Extended_Reserved_Data]\nDDR_Custom\nGWB_SDRCFGREG1_ID = 0x00000010\nEnd_DDR_Custom\n"
          "End_Extended_Reserved_Data\n" },
        { "a register the loaded set lacks is left out", "QZ620",
          [](CExtendedReservedData& e) {
              // Register 5 has no name in this set, so its pair produces no line, while register 0
              // added after it is still written and the result stays true.
              e.AddFrequencyPair(new CRegisterPair(5, 1));
              e.AddFrequencyPair(new CRegisterPair(0, 2));
          },
          true,
          "[Extended_Reserved_Data]\nFrequency\nRZN2_FREQ_ID_MCU = 0x00000002\nEnd_Frequency\n"
          "End_Extended_Reserved_Data\n" },
        { "one consumer ID", "QZ620",
          [](CExtendedReservedData& e) { e.ConsumerIDVec().push_back(NewConsumer("TBRI", { "DDRA" })); }, true,
          "[Extended_Reserved_Data]\nConsumer_ID\nCID = TBRI\nPID = DDRA\nEnd_Consumer_ID\n"
          "End_Extended_Reserved_Data\n" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CExtendedReservedData erd;
        ASSERT_EQ(1, erd.SetProcessorType(c.processor));
        c.fill(erd);
        // Starts as the opposite of the expected value, so the check cannot pass on a result that
        // was never assigned.
        bool result = !c.result;
        EXPECT_EQ(c.text, Written(erd, true, &result));
        EXPECT_EQ(c.result, result);
    }
}

TEST(ExtendedReservedDataWriter, QZ72xDdrCustomPairsSurviveARoundTrip)
{
    CExtendedReservedData first;
    ASSERT_EQ(1, first.SetProcessorType("QZ72x"));
    ASSERT_EQ(1, ReadBack(first, "[Extended_Reserved_Data]\nDDR_Custom\nGWB_SDRCFGREG1_ID = 0x10\n"
                                 "GWB_SDRREVREG_ID = 0x2\nEnd_DDR_Custom\nEnd_Reserved_Data\n"));
    ASSERT_EQ(2u, first.QZ72xDdrCustomList().size());
    CExtendedReservedData second;
    ASSERT_EQ(1, second.SetProcessorType("QZ72x"));
    ASSERT_EQ(1, ReadBack(second, Written(first)));
    ExpectSameContent(first, second);
}

TEST(ExtendedReservedDataWriter, OnlyImageMapsGetTheEnableFlag)
{
    CExtendedReservedData erd;
    CImageMaps* maps = new CImageMaps;
    CImageMapInfo info;
    // A stored 0 is the value that tells the two modes apart: with the flag it is written as 0,
    // without it as 1. The default of 1 would look the same either way.
    info.GetValues()[CImageMapInfo::ENABLE] = "0";
    maps->AddMap(info);
    erd.ErdVec().push_back(maps);
    erd.ErdVec().push_back(new CUart);

    const std::string with = Written(erd, true);
    const std::string without = Written(erd, false);
    EXPECT_NE(std::string::npos, with.find("1_Enable = 0\n")) << with;
    EXPECT_NE(std::string::npos, without.find("1_Enable = 1\n")) << without;
    EXPECT_NE(std::string::npos, with.find("\nUart\n"));
}

TEST(ExtendedReservedDataWriter, StreamNotGoodReceivesNothing)
{
    CExtendedReservedData erd;
    erd.AddClockEnablePair(new CRegisterPair(0, 1));
    std::ostringstream out;
    out.setstate(std::ios::failbit);
    // True here goes with the container holding a pair; it does not mean that the text reached the
    // stream.
    EXPECT_TRUE(erd.WriteExtendedReservedData(out, true));
    EXPECT_EQ("", out.str());
}

// The listing differs from the section text in its spaced title and block names and its
// "name:value" lines. Its result is false if just the general DDR_Custom list is filled, yet true
// for a lone package, which gives an empty frame.
TEST(ExtendedReservedDataListing, OldLayoutText)
{
    const struct
    {
        const char* name;
        std::function<void(CExtendedReservedData&)> fill;
        bool result;
        std::string text;
    } cases[] = {
        { "empty container", [](CExtendedReservedData&) {}, false, "" },
        { "only the general DDR_Custom list",
          [](CExtendedReservedData& e) { e.AddDdrCustomPair(new CRegisterPair(0, 1)); }, false, "" },
        { "QZ72x DDR_Custom pair",
          [](CExtendedReservedData& e) { e.AddQZ72xDdrCustomPair(new CRegisterPair(3, 16)); }, true,
          "[Extended Reserved Data]\nDDR Custom:\nGWB_SDRCFGREG1_ID:0x00000010\nEnd DDR Custom:\n"
          "End Extended Reserved Data:\n" },
        { "blocks in the listing's order",
          [](CExtendedReservedData& e) {
              // Added before the clock pairs but expected after them: block order belongs to the
              // listing, while pairs inside a block keep the order in which they were added.
              e.AddConfigureMemoryControlPair(new CRegisterPair(2, 3));
              e.AddClockEnablePair(new CRegisterPair(0, 1));
              e.AddClockEnablePair(new CRegisterPair(1, 2));
          },
          true,
          "[Extended Reserved Data]\nClock Enable:\nGWB_CLOCK_ID_MCU:0x00000001\nGWB_CLOCK_ID_I2C:0x00000002\n"
          "End Clock Enable:\nConfigure Memory Control:\nCMCC_CONSUMER_ID:0x00000003\n"
          "End Configure Memory Control:\nEnd Extended Reserved Data:\n" },
        { "only the first consumer ID",
          [](CExtendedReservedData& e) {
              // The second consumer leaves no trace in the text, and an empty PID list gives no
              // PID line.
              e.ConsumerIDVec().push_back(NewConsumer("TBRI", {}));
              e.ConsumerIDVec().push_back(NewConsumer("OBMI", {}));
          },
          true, "[Extended Reserved Data]\nConsumer_ID\nCID = TBRI\nEnd_Consumer_ID\nEnd Extended Reserved Data:\n" },
        { "packages have no place in the old layout",
          [](CExtendedReservedData& e) { e.ErdVec().push_back(new CUart); }, true,
          "[Extended Reserved Data]\nEnd Extended Reserved Data:\n" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CExtendedReservedData erd;
        ASSERT_EQ(1, erd.SetProcessorType("QZ72x"));
        c.fill(erd);
        bool result = !c.result;
        EXPECT_EQ(c.text, Listed(erd, &result));
        EXPECT_EQ(c.result, result);
    }
}
