/*
 * Exercises CExtendedReservedData without reading a file: loading register names by processor
 * type, matching register lines to indexes, adding pairs, computing the size, clearing, removing a
 * GPP package, packing and copying. SetProcessorType fills the name lists, FindRegisterIndex turns
 * a line into a position in one of them, and register pairs carry that position with a value.
 * Objects made with new and put into a container are left to it; pairs and packages kept in plain
 * local lists are deleted by the test. The size tables near the top are shared by several tests
 * and follow the order of the eRegisterNameList values.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ConsumerIdCustomModel.h"
#include "ErdBase.h"
#include "ExtendedReservedData.h"
#include "HeaderTables.h"
#include "OperationListPackages.h"
#include "ReservedPackageData.h"
#include "SingleRecordPackages.h"

namespace
{

// Expected word for word as the first Clock_Enable name of QZ410 and BREVA410.
const char* const kPlaceholder = "STRINGIZE(field_enum)";

// Walks the name lists in enum order, so position n of a size table belongs to enum value n.
// Adding or moving an enum value means changing all the tables below.
std::vector<size_t> ListSizes(CExtendedReservedData& erd)
{
    std::vector<size_t> sizes;
    for (int i = 0; i < RNL_COUNT; i++)
        sizes.push_back(erd.RegisterNameList(static_cast<eRegisterNameList>(i)).size());
    return sizes;
}

// An empty list gives an empty string, which lets a table expect "" and avoids calling front() on
// an empty vector, which is undefined.
std::string FirstName(CExtendedReservedData& erd, eRegisterNameList list)
{
    const t_RegisterNameList& names = erd.RegisterNameList(list);
    return names.empty() ? std::string() : names.front();
}

// The result is a heap object that the caller must pass on to a container. PidList() gives access
// to the stored list itself, so the assignment replaces the object's PIDs.
CConsumerID* NewConsumer(const std::string& cid, const std::vector<std::string>& pids)
{
    CConsumerID* pCid = new CConsumerID;
    pCid->SetCID(cid);
    pCid->PidList() = pids;
    return pCid;
}

// Sets the PID alone; the other values stay as the constructor left them. As with NewConsumer, the
// caller must hand the object on.
CGPPInitialization* NewGpp(const std::string& pid)
{
    CGPPInitialization* pGpp = new CGPPInitialization;
    pGpp->SetPid(pid);
    return pGpp;
}

//                      CE DDRC Q72 FREQ SDRAM VOLT CMC TZ TZR OPDIV OPMODE
const std::vector<size_t> kNoLists = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
// Expected for an empty processor type. The 81 SDRAM and 3 CMC names recur in the other non-empty
// tables too.
const std::vector<size_t> kSdramOnly = { 0, 0, 0, 0, 81, 0, 3, 0, 0, 0, 0 };
// Shared by types whose Trust_Zone_Regid names start with RZN2 and those where they start with
// RZN3: the counts are equal, so the first name has to be checked as well.
const std::vector<size_t> kRznLists = { 2, 69, 0, 1, 81, 0, 3, 10, 4, 0, 0 };
// The custom DDR names sit in the Q72 column instead of DDRC, and there are no trust zone names.
const std::vector<size_t> kGwbLists = { 2, 0, 49, 1, 81, 0, 3, 0, 0, 0, 0 };
// The one table here with OPDIV and OPMODE names; like the GWB one it has none for the trust zone.
const std::vector<size_t> kQz410Lists = { 2, 49, 0, 1, 81, 0, 3, 0, 0, 14, 17 };

} // namespace

TEST(ExtendedReservedData, NewContainerHoldsSdramRzn2AndGwbNames)
{
    // The constructor stores the type but does not choose names by it. Despite "QZ620" the clock
    // names are the GWB ones; it takes a call of SetProcessorType to get the RZN2 names.
    CExtendedReservedData erd("QZ620");
    EXPECT_EQ(0u, erd.Size());
    EXPECT_FALSE(erd.IsModified());
    EXPECT_EQ("QZ620", erd.ProcessorType());
    // GWB is loaded last and replaces the RZN2 Clock_Enable and Frequency names.
    const std::vector<size_t> expected = { 2, 69, 49, 1, 81, 0, 3, 10, 4, 0, 0 };
    EXPECT_EQ(expected, ListSizes(erd));
    EXPECT_EQ("GWB_CLOCK_ID_MCU", FirstName(erd, RNL_CLOCK_ENABLE));
    EXPECT_EQ("GWB_CLOCK_ID_I2C", erd.ClockEnableRegisterNames()[1]);
    EXPECT_EQ("GWB_FREQ_ID_MCU", FirstName(erd, RNL_FREQUENCY));
    EXPECT_EQ("RZN2_SDRCFGREG0_ID", FirstName(erd, RNL_DDR_CUSTOM));
    EXPECT_EQ("GWB_SDRREVREG_ID", FirstName(erd, RNL_QZ72X_DDR_CUSTOM));
    EXPECT_EQ("RZN2_TZSELECT_ID", FirstName(erd, RNL_TRUST_ZONE_REGID));
    for (int i = 0; i < RPL_COUNT; i++)
        EXPECT_TRUE(erd.PairList(static_cast<eRegisterPairList>(i)).empty());
    EXPECT_TRUE(erd.ErdVec().empty());
    EXPECT_TRUE(erd.ConsumerIDVec().empty());
}

// Type names match without regard to case but otherwise as a whole: "qz620" is accepted, "QZ620 "
// and "QZ62" are not. Acceptance does not imply names, as QZ52x gives 1 and leaves all lists
// empty.
TEST(ExtendedReservedData, ProcessorTypeChoosesRegisterNameSets)
{
    struct Row { const char* Type; int Result; std::vector<size_t> Sizes; const char* ClockEnable; const char* Regid; };
    const Row rows[] = {
        { "QZ620", 1, kRznLists, "RZN2_CLOCK_ID_MCU", "RZN2_TZSELECT_ID" },
        { "qz620", 1, kRznLists, "RZN2_CLOCK_ID_MCU", "RZN2_TZSELECT_ID" },
        { "QZ3700", 1, kRznLists, "RZN2_CLOCK_ID_MCU", "RZN2_TZSELECT_ID" },
        { "PELLAR", 1, kRznLists, "RZN2_CLOCK_ID_MCU", "RZN3_TZSELECT_ID" },
        { "dunmo_lte", 1, kRznLists, "RZN2_CLOCK_ID_MCU", "RZN3_TZSELECT_ID" },
        { "QZ3520", 1, kRznLists, "RZN2_CLOCK_ID_MCU", "RZN3_TZSELECT_ID" },
        { "QZ72x", 1, kGwbLists, "GWB_CLOCK_ID_MCU", "" },
        { "qz75X", 1, kGwbLists, "GWB_CLOCK_ID_MCU", "" },
        { "QZ410", 1, kQz410Lists, kPlaceholder, "" },
        { "BREVA410", 1, kQz410Lists, kPlaceholder, "" },
        { "QZ52x", 1, kNoLists, "", "" },
        { "QZ54X", 1, kNoLists, "", "" },
        { "", 1, kSdramOnly, "", "" },
        { "NOT AVAILABLE", 0, kNoLists, "", "" },
        { "QZ620 ", 0, kNoLists, "", "" },
        { "QZ62", 0, kNoLists, "", "" },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::string("processor '") + row.Type + "'");
        // A new container already holds names, so the rows with kNoLists also prove that the old
        // names are dropped, even when the type is refused.
        CExtendedReservedData erd;
        EXPECT_EQ(row.Result, erd.SetProcessorType(row.Type));
        // The text is stored exactly as given, whether or not the type was accepted.
        EXPECT_EQ(row.Type, erd.ProcessorType());
        EXPECT_EQ(row.Sizes, ListSizes(erd));
        EXPECT_EQ(row.ClockEnable, FirstName(erd, RNL_CLOCK_ENABLE));
        EXPECT_EQ(row.Regid, FirstName(erd, RNL_TRUST_ZONE_REGID));
    }
}

// Runs over the table itself, so a type added there is covered without a change here.
TEST(ExtendedReservedData, EveryKnownProcessorTypeIsAccepted)
{
    for (size_t i = 0; i < PROCESSOR_TYPE_COUNT; i++)
    {
        CExtendedReservedData erd;
        EXPECT_EQ(1, erd.SetProcessorType(ProcessorTypeNameTable[i])) << ProcessorTypeNameTable[i];
    }
}

TEST(ExtendedReservedData, SizeCountsBlocksPackagesAndConsumerIds)
{
    {
        CExtendedReservedData erd;
        erd.AddClockEnablePair(new CRegisterPair(0, 1));
        // A block takes 8 bytes plus 8 for each pair, so one pair makes 8 + 8 = 16.
        EXPECT_EQ(16u, erd.Size());
        EXPECT_TRUE(erd.IsModified());
        erd.AddClockEnablePair(new CRegisterPair(1, 2));
        erd.AddClockEnablePair(new CRegisterPair(1, 3));
        erd.AddDdrTimingPair(new CRegisterPair(41, 5));
        // Three clock pairs share one block, 8 + 3 * 8 = 32, and the timing pair opens a second
        // block of 16.
        EXPECT_EQ(32u + 16u, erd.Size());
    }
    {
        // One pair in each of the twelve block lists; the thirteenth list never counts.
        CExtendedReservedData erd;
        for (int i = 0; i < RPL_COUNT; i++)
            erd.PairList(static_cast<eRegisterPairList>(i)).push_back(new CRegisterPair(0, 0));
        EXPECT_EQ(12u * 16u, erd.Size());
    }
    {
        CExtendedReservedData erd;
        erd.ConsumerIDVec().push_back(NewConsumer("TBRI", { "GPP1", "DDR1" }));
        // All consumers together cost 12 bytes once; each adds 8 and another 4 for each PID. Two
        // PIDs give 8 + 2 * 4 = 16.
        EXPECT_EQ(12u + 16u, erd.Size());
        erd.ConsumerIDVec().push_back(NewConsumer("OBMI", {}));
        // A consumer without PIDs still adds its 8 bytes, and the 12 are not charged again.
        EXPECT_EQ(12u + 16u + 8u, erd.Size());
        CCustModel* pModel = new CCustModel;
        pModel->SetModel("ABCDE");
        erd.ErdVec().push_back(pModel);
        // A package adds its own size on top, 20 bytes for this model name.
        EXPECT_EQ(12u + 16u + 8u + 20u, erd.Size());
    }
}

TEST(ExtendedReservedData, EveryAdderFeedsItsOwnList)
{
    // A pointer to member function lets one loop call every adder in the table.
    typedef void (CExtendedReservedData::*Adder)(CRegisterPair*);
    const struct { Adder Add; eRegisterPairList List; } adders[] = {
        { &CExtendedReservedData::AddClockEnablePair, RPL_CLOCK_ENABLE },
        { &CExtendedReservedData::AddDdrGeometryPair, RPL_DDR_GEOMETRY },
        { &CExtendedReservedData::AddDdrTimingPair, RPL_DDR_TIMING },
        { &CExtendedReservedData::AddDdrCustomPair, RPL_DDR_CUSTOM },
        { &CExtendedReservedData::AddQZ72xDdrCustomPair, RPL_QZ72X_DDR_CUSTOM },
        { &CExtendedReservedData::AddFrequencyPair, RPL_FREQUENCY },
        { &CExtendedReservedData::AddVoltagesPair, RPL_VOLTAGES },
        { &CExtendedReservedData::AddConfigureMemoryControlPair, RPL_CONFIGURE_MEMORY_CONTROL },
        { &CExtendedReservedData::AddTrustZonePair, RPL_TRUST_ZONE },
        { &CExtendedReservedData::AddTrustZoneRegidPair, RPL_TRUST_ZONE_REGID },
        { &CExtendedReservedData::AddOpDivPair, RPL_OPDIV },
        { &CExtendedReservedData::AddOpModePair, RPL_OPMODE },
    };
    for (const auto& a : adders)
    {
        CExtendedReservedData erd;
        (erd.*a.Add)(new CRegisterPair(7, 9));
        EXPECT_TRUE(erd.IsModified());
        // Looks at all lists, not just the intended one, so an adder feeding a wrong or a second
        // list is caught. RPL_UNUSED has no adder and must stay empty throughout.
        for (int i = 0; i < RPL_COUNT; i++)
            EXPECT_EQ(i == a.List ? 1u : 0u, erd.PairList(static_cast<eRegisterPairList>(i)).size())
                << "adder for list " << a.List << ", list " << i;
        ASSERT_EQ(1u, erd.PairList(a.List).size());
        EXPECT_EQ(7u, erd.PairList(a.List).front()->Index);
        EXPECT_EQ(9u, erd.PairList(a.List).front()->Value);
    }
}

TEST(ExtendedReservedData, ClearKeepsNamesResetDropsThem)
{
    CExtendedReservedData erd;
    erd.SetProcessorType("QZ620");
    erd.AddFrequencyPair(new CRegisterPair(0, 1));
    erd.ErdVec().push_back(NewGpp("GPP1"));
    erd.ConsumerIDVec().push_back(NewConsumer("TBRI", { "GPP1" }));

    // Clear drops pairs, packages, consumer IDs and the modified flag. The processor type and its
    // names stay, so register lines can be matched again right away.
    erd.Clear();
    EXPECT_FALSE(erd.IsModified());
    EXPECT_EQ(0u, erd.Size());
    EXPECT_TRUE(erd.ErdVec().empty());
    EXPECT_TRUE(erd.ConsumerIDVec().empty());
    EXPECT_EQ(kRznLists, ListSizes(erd));
    EXPECT_EQ("QZ620", erd.ProcessorType());

    // Gives Reset something to remove; after Clear alone the size and flag checks below would hold
    // without it doing anything.
    erd.AddFrequencyPair(new CRegisterPair(0, 1));
    erd.Reset();
    EXPECT_FALSE(erd.IsModified());
    EXPECT_EQ(0u, erd.Size());
    // With the names gone no register line can be matched until a processor type is set again.
    EXPECT_EQ(kNoLists, ListSizes(erd));
}

// Each line is what the BLF writer produces for the register; reading it back must give the
// register's own index, also where its name begins with another register's name
// (tRC/tRCD, tCK/tCKE, tRP/tRPA, tXARD/tXARDS, tAON/tAOND/tAONPD, ...).
TEST(ExtendedReservedData, WrittenRegisterLinesReadBackToTheirIndex)
{
    // These three cover the RZN2 names, the RZN3 names of Trust_Zone_Regid and the GWB names.
    const char* const processors[] = { "QZ620", "PELLAR", "QZ72x" };
    for (const char* processor : processors)
    {
        CExtendedReservedData erd;
        erd.SetProcessorType(processor);
        for (int l = 0; l < RNL_COUNT; l++)
        {
            const t_RegisterNameList& names = erd.RegisterNameList(static_cast<eRegisterNameList>(l));
            for (std::uint32_t i = 0; i < names.size(); i++)
            {
                // Adding the position to 0x100 gives each register of a list a value of its own,
                // and one that cannot be confused with its index.
                const std::string line = names[i] + " = " + CTimLib::FormatHex32(0x100 + i);
                // 0xFFFF lies beyond every list, so an index that was never written cannot pass
                // for register 0.
                std::uint32_t index = 0xFFFF, value = 0;
                ASSERT_TRUE(erd.FindRegisterIndex(line, index, names, value)) << processor << ": " << line;
                EXPECT_EQ(i, index) << processor << ": " << line;
                EXPECT_EQ(0x100 + i, value) << processor << ": " << line;
            }
        }
    }
}

// The whole name has to match, not its beginning: tRC is 40 and tRCD is 41. The separator may be
// "=", with or without blanks, or blanks alone. Without the 0x prefix a number is decimal, so "10"
// gives ten, and text after the number is ignored.
TEST(ExtendedReservedData, FindRegisterIndexLineForms)
{
    CExtendedReservedData erd;
    erd.SetProcessorType("PELLAR");
    const t_RegisterNameList& sdram = erd.SdramRegisterNames();
    struct Case { const char* Line; bool Found; std::uint32_t Index; std::uint32_t Value; };
    const Case cases[] = {
        { "SDRAM_S_tRCD = 0x00000005", true, 41, 5 },
        { "SDRAM_S_tRCD=7", true, 41, 7 },
        { "SDRAM_S_tRCD = 10", true, 41, 10 },
        { "SDRAM_S_tRC = 0x1F", true, 40, 0x1F },
        { "SDRAM_S_tRPA 3", true, 44, 3 },
        { "SDRAM_S_CL = 3 ; comment", true, 2, 3 },
        // The name is the key but no value follows: not a register line, and not tRC either.
        { "SDRAM_S_tRCD =", false, 0, 0 },
        { ";SDRAM_S_tRC = 5", false, 0, 0 },
        { "End_DDR_Timing", false, 0, 0 },
    };
    for (const Case& c : cases)
    {
        std::uint32_t index = 0, value = 0;
        EXPECT_EQ(c.Found, erd.FindRegisterIndex(c.Line, index, sdram, value)) << c.Line;
        // For a line that is not found only the return value counts; the two outputs are not
        // examined.
        if (c.Found)
        {
            EXPECT_EQ(c.Index, index) << c.Line;
            EXPECT_EQ(c.Value, value) << c.Line;
        }
    }

    // RZN3 numbers its Trust_Zone_Regid registers under its own prefix, DDR_Custom under RZN2's.
    std::uint32_t index = 0, value = 0;
    ASSERT_TRUE(erd.FindRegisterIndex("RZN3_TZRANGE1_ID = 5", index, erd.TrustZoneRegidRegisterNames(), value));
    EXPECT_EQ(2u, index);
    EXPECT_EQ(5u, value);
    ASSERT_TRUE(erd.FindRegisterIndex("RZN2_OPREAD_ID = 0x1", index, erd.DdrCustomRegisterNames(), value));
    // The last of the 69 DDR_Custom names, so the search reaches the end of the list.
    EXPECT_EQ(68u, index);
    // For PELLAR this list knows the register under the RZN3 prefix, so the RZN2 spelling is not
    // accepted as the same one.
    EXPECT_FALSE(erd.FindRegisterIndex("RZN2_TZSELECT_ID = 1", index, erd.TrustZoneRegidRegisterNames(), value));

    // Voltages has no names under any set.
    EXPECT_FALSE(erd.FindRegisterIndex("VOLT = 1", index, erd.VoltagesRegisterNames(), value));
}

TEST(ExtendedReservedData, Qz72xTestIsCaseSensitiveSearch)
{
    // "QZ72" must be in capitals, but the x may have either case and the text may stand anywhere
    // in the type. This differs from SetProcessorType, which ignores case and compares the whole
    // name. A digit in place of the x, as in QZ720, does not match.
    const struct { const char* Type; bool Expected; } cases[] = {
        { "QZ72x", true }, { "QZ72X", true }, { "MY_QZ72x_BOARD", true }, { "qz72x", false }, { "QZ720", false },
    };
    for (const auto& c : cases)
    {
        CExtendedReservedData erd;
        erd.SetProcessorType(c.Type);
        EXPECT_EQ(c.Expected, erd.IsQZ72xProcessor()) << c.Type;
    }
}

TEST(ExtendedReservedData, RemoveGppPackageDropsPackageAndOnePidPerConsumer)
{
    CExtendedReservedData erd;
    // With no GPP package there is nothing to remove and the result is 0.
    EXPECT_EQ(0u, erd.RemoveGppPackage());

    CCustModel* pModel = new CCustModel;
    CGPPInitialization* pGpp = NewGpp("0x0101");
    CGPPInitialization* pSecondGpp = NewGpp("0x0202");
    erd.ErdVec() = { pModel, pGpp, pSecondGpp };
    // Taken beforehand, because pGpp must not be used once the package has been removed.
    const std::uint32_t gppSize = pGpp->PackageSize();
    erd.ConsumerIDVec().push_back(NewConsumer("TBRI", { "0x0101", "DDR1" }));
    // The entry with the trailing blank is a different PID, and of the two exact ones just the
    // first is to go.
    erd.ConsumerIDVec().push_back(NewConsumer("OBMI", { "0x0101", "0x0101 ", "0x0101" }));
    // Gives the flag a known state, so the check further down shows that the removal leaves it
    // alone.
    erd.SetModified(false);

    // The result is the number of bytes saved: the package itself plus 4 for each PID taken out,
    // here one from each of two consumers.
    EXPECT_EQ(gppSize + 8u, erd.RemoveGppPackage());
    ASSERT_EQ(2u, erd.ErdVec().size());
    EXPECT_EQ(pModel, erd.ErdVec()[0]);
    EXPECT_EQ(pSecondGpp, erd.ErdVec()[1]);
    EXPECT_EQ(std::vector<std::string>({ "DDR1" }), erd.ConsumerIDVec()[0]->PidList());
    EXPECT_EQ(std::vector<std::string>({ "0x0101 ", "0x0101" }), erd.ConsumerIDVec()[1]->PidList());
    EXPECT_FALSE(erd.IsModified());

    // The next call removes the second GPP package; no consumer lists its PID.
    const std::uint32_t secondSize = pSecondGpp->PackageSize();
    // No PID goes with this one, so the result is the bare package size.
    EXPECT_EQ(secondSize, erd.RemoveGppPackage());
    EXPECT_EQ(1u, erd.ErdVec().size());
}

TEST(ExtendedReservedData, PackPairListMakesOneBareRecord)
{
    CExtendedReservedData erd;
    t_RegisterPairList pairs = { new CRegisterPair(0, 0x1), new CRegisterPair(1, 0x2) };
    // The package already in the list must stay; the new record is appended behind it.
    t_ReservedDataList target = { new CReservedPackageData };

    // 8 bytes plus 2 pairs of 8 make 24. The ID is given in lower-case hex and comes back in upper
    // case.
    EXPECT_EQ(24u, erd.PackPairList("0x434c4b45", pairs, target));
    // Packing marks the container as modified, although the pairs come from a local list and none
    // of its own lists has changed.
    EXPECT_TRUE(erd.IsModified());
    ASSERT_EQ(2u, target.size());
    const CReservedPackageData* pPackage = target.back();
    EXPECT_EQ("0x434C4B45", pPackage->PackageIdTag());
    EXPECT_EQ("Clock_Enable", pPackage->PackageIdText());
    // The words are laid out flat as index, value, index, value, each with eight hex digits.
    EXPECT_EQ(t_stringList({ "0x00000000", "0x00000001", "0x00000001", "0x00000002" }), pPackage->DataWords());
    EXPECT_EQ(24u, pPackage->PackageSize());

    // Packing does not take over the pairs, and the target list is local as well, so both are
    // freed here.
    for (CRegisterPair* p : pairs)
        delete p;
    for (CReservedPackageData* p : target)
        delete p;
}

namespace
{

// A container with content of every kind.
void Fill(CExtendedReservedData& erd)
{
    erd.SetProcessorType("QZ410");
    erd.AddClockEnablePair(new CRegisterPair(1, 0x11));
    erd.AddDdrTimingPair(new CRegisterPair(41, 5));
    // Index 40 follows 41 on purpose of the comparison: a copy that sorted its pairs would differ.
    erd.AddDdrTimingPair(new CRegisterPair(40, 6));
    // This list does not count in Size, so a copy that lost it is noticed only by comparing the
    // pairs themselves.
    erd.PairList(RPL_UNUSED).push_back(new CRegisterPair(3, 3));
    CCustModel* pModel = new CCustModel;
    pModel->SetModel("MODEL");
    erd.ErdVec().push_back(pModel);
    erd.ErdVec().push_back(new CResume);
    erd.ErdVec().push_back(NewGpp("GPP1"));
    erd.ConsumerIDVec().push_back(NewConsumer("TBRI", { "GPP1" }));
}

// Requires equal values at different addresses: a copy sharing a pair, package or consumer with
// its source fails although everything reads the same.
void ExpectSameContent(CExtendedReservedData& a, CExtendedReservedData& b)
{
    EXPECT_EQ(a.ProcessorType(), b.ProcessorType());
    EXPECT_EQ(a.IsModified(), b.IsModified());
    EXPECT_EQ(a.Size(), b.Size());
    for (int l = 0; l < RNL_COUNT; l++)
        EXPECT_EQ(a.RegisterNameList(static_cast<eRegisterNameList>(l)),
                  b.RegisterNameList(static_cast<eRegisterNameList>(l))) << "name list " << l;
    for (int l = 0; l < RPL_COUNT; l++)
    {
        const t_RegisterPairList& pa = a.PairList(static_cast<eRegisterPairList>(l));
        const t_RegisterPairList& pb = b.PairList(static_cast<eRegisterPairList>(l));
        // The loop below stops at the end of pa alone, so unequal lengths would take ib past its
        // end. The ASSERT leaves this function but not the calling test.
        ASSERT_EQ(pa.size(), pb.size()) << "pair list " << l;
        for (auto ia = pa.begin(), ib = pb.begin(); ia != pa.end(); ++ia, ++ib)
        {
            EXPECT_NE(*ia, *ib);
            EXPECT_EQ((*ia)->Index, (*ib)->Index);
            EXPECT_EQ((*ia)->Value, (*ib)->Value);
        }
    }
    ASSERT_EQ(a.ErdVec().size(), b.ErdVec().size());
    for (size_t i = 0; i < a.ErdVec().size(); i++)
    {
        EXPECT_NE(a.ErdVec()[i], b.ErdVec()[i]);
        // The type shows that each package was copied as its own class and not as a mere CErdBase.
        EXPECT_EQ(a.ErdVec()[i]->GetType(), b.ErdVec()[i]->GetType());
        EXPECT_EQ(a.ErdVec()[i]->GetValues(), b.ErdVec()[i]->GetValues());
    }
    ASSERT_EQ(a.ConsumerIDVec().size(), b.ConsumerIDVec().size());
    for (size_t i = 0; i < a.ConsumerIDVec().size(); i++)
    {
        EXPECT_NE(a.ConsumerIDVec()[i], b.ConsumerIDVec()[i]);
        EXPECT_EQ(a.ConsumerIDVec()[i]->GetCID(), b.ConsumerIDVec()[i]->GetCID());
        EXPECT_EQ(a.ConsumerIDVec()[i]->PidList(), b.ConsumerIDVec()[i]->PidList());
    }
}

} // namespace

TEST(ExtendedReservedData, CopiesAreDeepAndIndependent)
{
    // Made on the heap so that it can be destroyed while the copy lives on.
    CExtendedReservedData* pSource = new CExtendedReservedData;
    Fill(*pSource);
    CExtendedReservedData copy(*pSource);
    ExpectSameContent(*pSource, copy);
    EXPECT_EQ(ERD_GPP_INITIALIZATION, copy.ErdVec()[2]->GetType());
    EXPECT_EQ("GPP1", dynamic_cast<CGPPInitialization*>(copy.ErdVec()[2])->GetPid());

    // Changing or destroying the source leaves the copy as it was.
    const std::uint32_t size = copy.Size();
    pSource->ClockEnableList().front()->Value = 0x99;
    pSource->ConsumerIDVec()[0]->PidList().push_back("X");
    pSource->RegisterNameList(RNL_SDRAM)[0] = "changed";
    // From here on any object still shared with the source would be dangling, and the checks below
    // would read freed memory.
    delete pSource;
    EXPECT_EQ(0x11u, copy.ClockEnableList().front()->Value);
    EXPECT_EQ(size, copy.Size());
    EXPECT_EQ("SDRAM_S_tCK_Hz", copy.SdramRegisterNames()[0]);
}

TEST(ExtendedReservedData, AssignmentReplacesContentAndNames)
{
    CExtendedReservedData source;
    Fill(source);

    // The target starts with other names, a pair in a list the source leaves empty and a package
    // of its own, so leftovers of each kind would show.
    CExtendedReservedData target("QZ620");
    target.AddOpModePair(new CRegisterPair(0, 1));
    target.ErdVec().push_back(NewGpp("OLD"));
    target = source;
    ExpectSameContent(source, target);
    EXPECT_TRUE(target.OpModeList().empty());
    EXPECT_EQ(kQz410Lists, ListSizes(target));

    // Assigning to itself changes nothing.
    CExtendedReservedData& self = target;
    target = self;
    ExpectSameContent(source, target);

    // An empty source empties the target, register names included.
    CExtendedReservedData empty;
    // A new container already has register names, so Reset is needed to make it really empty.
    empty.Reset();
    target = empty;
    EXPECT_EQ(kNoLists, ListSizes(target));
    EXPECT_EQ(0u, target.Size());
}
