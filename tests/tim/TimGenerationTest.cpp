// Main TIM generation: the A/B pairing and its refusals, the ABSP package, the GPP rule of platform
// 14, the write test and the early exit with a supplied FBF.

#include <gtest/gtest.h>

#include "ErdBase.h"
#include "OperationListPackages.h"
#include "SingleRecordPackages.h"
#include "TimGenTestSupport.h"

using namespace timgen_test;

namespace
{
// The type is part of the path, for example "/images/OSLO_3.bin", so after a merge the path tells
// which entry it came from. No file is created.
CImageDescription* AbImage(const std::string& id, int type, const std::string& address, bool enable = true)
{
    CImageDescription* p = tim_test::MakeImage(id, "/images/" + id + "_" + std::to_string(type) + ".bin", "SHA-256",
                                               0xFFFFFFFF, type);
    p->SetFlashEntryAddress(address);
    p->SetImageEnable(enable);
    return p;
}

// One pairing run and its outcome. The test reads mergedType, address and partner only when thrown
// is empty, which is why the refused cases fill them with 0 and "".
struct AbCase
{
    const char* name;
    struct Entry
    {
        int type;
        const char* address;
        bool enable;
    };
    std::vector<Entry> entries;   // all with the id "OSLO"
    // Goes into AbSystemMark. The cases try both ends of the accepted range: 12 and 22 pass, 11
    // and 23 are refused.
    uint16_t shift;
    const char* thrown;           // "" when the pairing succeeds
    int mergedType;
    const char* address;
    const char* partner;
};

// GoogleTest finds this by argument lookup and prints the case name in failures, instead of a dump
// of the struct's bytes.
void PrintTo(const AbCase& c, std::ostream* os) { *os << c.name; }

// EngineTest already is a ::testing::Test, so only the parameter interface is added to it.
class AbPairing : public EngineTest, public ::testing::WithParamInterface<AbCase>
{
};

TEST_P(AbPairing, MergesOrRefusesWithItsText)
{
    const AbCase& c = GetParam();
    g_Engine.m_BlfHeaderInfo.AbSystem = 2;
    g_Engine.m_BlfHeaderInfo.AbSystemMark = c.shift;
    // TIMH has no partner in any case, yet the successful cases expect it to stay in the list.
    // Pairing must leave it alone.
    Images().push_back(AbImage("TIMH", 1, "0x00000000"));
    for (const AbCase::Entry& e : c.entries)
        Images().push_back(AbImage("OSLO", e.type, e.address, e.enable));
    // Noted before the run because merging changes the list. The merged image keeps the path of
    // the entry listed first, even when its type and address come from the other: in
    // TypeThreeThenTwo the path is OSLO_3.bin while the type becomes 2.
    const std::string first = Images().back() == Images().front() ? "" : (*std::next(Images().begin()))->ImageFilePath();

    std::string log;
    EXPECT_EQ(Thrown([] { g_Engine.GenerateTim(); }, &log), *c.thrown ? c.thrown : "<no exception>");
    if (*c.thrown)
    {
        // A refusal must be printed as well as thrown.
        EXPECT_NE(log.find(c.thrown), std::string::npos) << log;
        return;
    }
    // TIMH and one merged OSLO entry remain.
    ASSERT_EQ(Images().size(), 2u);
    const CImageDescription& merged = *Images().back();
    EXPECT_EQ(merged.TimIncluded(), c.mergedType);
    EXPECT_EQ(merged.FlashEntryAddress(), c.address);
    EXPECT_EQ(merged.PartnerFlashEntryAddress(), c.partner);
    EXPECT_EQ(merged.ImageFilePath(), first);
    // The shift has to reach both the main and the DTIM descriptor.
    EXPECT_EQ(g_Engine.m_TimDescriptor.BlockAddrBShift(), c.shift);
    EXPECT_EQ(g_Engine.m_DtimDescriptor.BlockAddrBShift(), c.shift);
}

// In the accepted cases types 2 and 3, or 10 and 11, pair up in either order; the lower type
// supplies the main address and the higher one the partner address. Type 255 is accepted as the
// partner of an entry before it, but not as the first entry. In the texts for type 4 the last
// number is the type of the first entry, hence "OSLO 2" in one case and "OSLO 4" in the other. The
// two spaces in "Bad address B  for OSLO" enclose an empty address, while BankBAddressZero shows
// the address as written.
INSTANTIATE_TEST_SUITE_P(
    Cases, AbPairing,
    ::testing::Values(
        AbCase{"TypeTwoThenThree", {{2, "0x00100000", true}, {3, "0x00200000", true}}, 17, "", 2, "0x00100000", "0x00200000"},
        AbCase{"TypeThreeThenTwo", {{3, "0x00200000", true}, {2, "0x00100000", true}}, 17, "", 2, "0x00100000", "0x00200000"},
        AbCase{"CustomTypesTenAndEleven", {{11, "0x00600000", true}, {10, "0x00500000", true}}, 12, "", 10, "0x00500000",
               "0x00600000"},
        AbCase{"AnyTypeAgainst255", {{2, "0x00100000", true}, {255, "0x00200000", true}}, 22, "", 2, "0x00100000",
               "0x00200000"},
        AbCase{"ThirdEntry", {{2, "0x00100000", true}, {3, "0x00200000", true}, {3, "0x00300000", true}}, 17,
               "Too many images for OSLO", 0, "", ""},
        AbCase{"DifferingEnables", {{2, "0x00100000", true}, {3, "0x00200000", false}}, 17,
               "Conflicting state for OSLO", 0, "", ""},
        AbCase{"TypesTwoAndFour", {{2, "0x00100000", true}, {4, "0x00200000", true}}, 17,
               "Unexpected Tim-included Type 4 for OSLO 2", 0, "", ""},
        AbCase{"TypeFourFirst", {{4, "0x00100000", true}, {3, "0x00200000", true}}, 17,
               "Unexpected Tim-included Type 4 for OSLO 4", 0, "", ""},
        AbCase{"Type255First", {{255, "0x00100000", true}, {3, "0x00200000", true}}, 17, "Bad address B  for OSLO", 0,
               "", ""},
        AbCase{"BankBAddressZero", {{2, "0x00100000", true}, {3, "0x0", true}}, 17, "Bad address B 0x0 for OSLO", 0, "",
               ""},
        AbCase{"LoneTypeTwo", {{2, "0x00100000", true}}, 17, "Too few images for OSLO", 0, "", ""},
        AbCase{"ShiftEleven", {{2, "0x00100000", true}, {3, "0x00200000", true}}, 11, "Bad value of Block_Addr_B_Shift: 11",
               0, "", ""},
        AbCase{"ShiftTwentyThree", {{2, "0x00100000", true}, {3, "0x00200000", true}}, 23,
               "Bad value of Block_Addr_B_Shift: 23", 0, "", ""}),
    [](const ::testing::TestParamInfo<AbCase>& info) { return std::string(info.param.name); });

// MainTim sets up a TIM that GenerateTim writes to disk, and AddErd adds packages to its reserved
// area. A test that looks only at the descriptor can use AddErd without MainTim.
class TimGeneration : public EngineTest
{
protected:
    // A TIMH TIM of version 0x30400 with one OBMI image, to be built as the main TIM.
    void MainTim(const std::string& timPath)
    {
        // TIMH goes in first: its path is where the built TIM is written, and tests look for it at
        // the front of the list.
        Images().push_back(tim_test::MakeImage("TIMH", timPath, "SHA-256", 0xFFFFFFFF, 1));
        Images().push_back(FileImage("OBMI", 1, 700));
        tim_test::FinishDescriptor(g_Engine.m_TimDescriptor, 0x30400);
        g_Engine.m_bTimhIncluded = 1;
        g_Engine.m_nPlatformId = PLATFORM_RZN2;
    }
    // Keeps SizeOfReserved in step with the package list. The first package adds 16 bytes on top
    // of its own size and later ones add only their size, so packages of 12 and 20 bytes would
    // give 12 + 16 + 20 = 48.
    void AddErd(CErdBase* p)
    {
        // Has to be read before the push, after which the list is never empty.
        const bool first = g_Engine.m_TimDescriptor.ExtendedReservedData().ErdVec().empty();
        g_Engine.m_TimDescriptor.ExtendedReservedData().ErdVec().push_back(p);
        g_Engine.m_TimDescriptor.TimHeader()->SizeOfReserved += p->PackageSize() + (first ? 16 : 0);
    }
};

TEST_F(TimGeneration, AbSystemAddsAbspThatTheBuiltTimCarries)
{
    MainTim(Path("TIMH.bin"));
    // Listed with type 3 before type 2, so the pairing has to sort out the banks before the
    // package is made.
    Images().push_back(AbImage("OSLO", 3, "0x00200000"));
    Images().push_back(AbImage("OSLO", 2, "0x00100000"));
    g_Engine.m_BlfHeaderInfo.AbSystem = 2;
    g_Engine.m_BlfHeaderInfo.AbSystemMark = 17;
    g_Engine.m_bVendorTimDisabled = 1;
    // The DTIM image is not part of the TIMH TIM; only the ABSP package is asked for here.
    std::string log;
    ASSERT_EQ(Thrown([] { g_Engine.GenerateTim(); }, &log), "<no exception>") << log;
    EXPECT_NE(log.find("\nGenerateTim  Successfully....."), std::string::npos);

    CErdBase* absp = FindErd(g_Engine.m_TimDescriptor, ERD_AB_SYSTEM);
    ASSERT_NE(absp, nullptr);
    EXPECT_EQ(absp->GetValues()[0], "1");
    // The shift of 17 written as hex text, 0x11. The decoded package below must hold the same two
    // values as numbers.
    EXPECT_EQ(absp->GetValues()[1], "0x00000011");
    const decode::File tim = DecodeTim(Path("TIMH.bin"));
    // The package id as ASCII: 41 'A', 42 'B', 53 'S', 50 'P'.
    const decode::Package* p = FindPackage(tim, 0x41425350);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(decode::WordsOf(p->body, 0, 2), (std::vector<uint32_t>{1, 0x11}));
}

TEST_F(TimGeneration, AbSystemOffRemovesAbspAndItsBytes)
{
    // With another package in front, the 16 bytes of the first package are already counted and
    // must remain. Removing ABSP may then take off its own size and nothing more.
    AddErd(new CDdrFlashIndexPackage());
    CErdBase* absp = new CAbSystemPackage();
    AddErd(absp);
    const uint32_t before = g_Engine.m_TimDescriptor.TimHeader()->SizeOfReserved;
    // Read before the run, because absp is no longer in the descriptor afterwards.
    const uint32_t size = absp->PackageSize();
    std::string log;
    ASSERT_EQ(Thrown([] { g_Engine.GenerateTim(); }, &log), "<no exception>") << log;
    EXPECT_EQ(ErdTypes(g_Engine.m_TimDescriptor), std::vector<uint32_t>{ERD_DDR_FLASH_INDEX});
    EXPECT_EQ(g_Engine.m_TimDescriptor.TimHeader()->SizeOfReserved, before - size);
    EXPECT_EQ(g_Engine.m_TimDescriptor.BlockAddrBShift(), 0u);
}

TEST_F(TimGeneration, PlatformFourteenBuildsWithoutGppAndPutsItBackLast)
{
    MainTim(Path("TIMH.bin"));
    // Must follow MainTim, which sets another platform.
    g_Engine.m_nPlatformId = PLATFORM_MIRO_A0;
    // GPP is added first on purpose: finding it last afterwards shows that it was taken out and
    // appended again.
    AddErd(new CGPPInitialization());
    AddErd(new CDdrFlashIndexPackage());
    std::string log;
    ASSERT_EQ(Thrown([] { g_Engine.GenerateTim(); }, &log), "<no exception>") << log;

    const decode::File tim = DecodeTim(Path("TIMH.bin"));
    ASSERT_EQ(tim.packages.size(), 1u);
    EXPECT_EQ(tim.packages[0].id, 0x44464950u);   // DFIP only
    CTimDescriptor& main = g_Engine.m_MainTimDescriptor;
    EXPECT_EQ(ErdTypes(main), (std::vector<uint32_t>{ERD_DDR_FLASH_INDEX, ERD_GPP_INITIALIZATION}));
    // Taking GPP out and putting it back must leave the reserved size where it was, or later steps
    // would work with a size that does not fit the packages.
    EXPECT_EQ(main.TimHeader()->SizeOfReserved, g_Engine.m_TimDescriptor.TimHeader()->SizeOfReserved);
}

TEST_F(TimGeneration, GppGoesBackWhenTheBuildThrows)
{
    // A folder at the TIM's path fails the build's commit.
    MainTim(Path("TIMH.bin"));
    std::filesystem::create_directory(Path("TIMH.bin"));
    g_Engine.m_nPlatformId = PLATFORM_MIRO_A0;
    AddErd(new CGPPInitialization());
    // Taken after AddErd, so it includes the GPP package that has to be counted again after the
    // failure.
    const uint32_t reserved = g_Engine.m_TimDescriptor.TimHeader()->SizeOfReserved;
    std::string log;
    // The exception and the log carry different texts for the same failure, and both are checked.
    EXPECT_EQ(Thrown([] { g_Engine.GenerateTim(); }, &log), "BuildBinFile for TIM failed");
    EXPECT_NE(log.find("BuildBinFile for TIM return false"), std::string::npos) << log;
    EXPECT_EQ(ErdTypes(g_Engine.m_MainTimDescriptor), std::vector<uint32_t>{ERD_GPP_INITIALIZATION});
    EXPECT_EQ(g_Engine.m_MainTimDescriptor.TimHeader()->SizeOfReserved, reserved);
}

TEST_F(TimGeneration, SuppliedFbfOnlyPrintsTheFirstLine)
{
    MainTim(Path("TIMH.bin"));
    g_Engine.m_bFbfSupplied = 1;
    g_Engine.m_BlfHeaderInfo.AbSystem = 2;
    // A shift of 99 is outside the accepted range and would be refused if pairing ran. Returning
    // without an exception shows that the supplied FBF ends the step before that.
    g_Engine.m_BlfHeaderInfo.AbSystemMark = 99;
    std::string log;
    ASSERT_EQ(Thrown([] { EXPECT_TRUE(g_Engine.GenerateTim()); }, &log), "<no exception>");
    // Compared as a whole, so any further output, such as the success line, fails the test.
    EXPECT_EQ(log, "\nGenerateTim.....\n");
    EXPECT_FALSE(std::filesystem::exists(Path("TIMH.bin")));
}

TEST_F(TimGeneration, WriteTestReplacesUnopenableTimAndRedirectsAnUnwritableFolderIntoTheContainer)
{
    // A TIM that cannot be opened for reading and writing (here: not there yet) is reported and built.
    MainTim(Path("TIMH.bin"));
    std::string log;
    ASSERT_EQ(Thrown([] { g_Engine.GenerateTim(); }, &log), "<no exception>") << log;
    EXPECT_NE(log.find("delete read-only file: " + Path("TIMH.bin")), std::string::npos) << log;
    EXPECT_EQ(DecodeTim(Path("TIMH.bin")).header[11], 2u);

    // A folder that cannot take files (a plain file stands at its name, which binds root too): the
    // TIM goes into the temp folder's container, and the main list follows it.
    Clean();
    const std::string folder = Path("not-a-folder");
    tim_test::WriteBytes(folder, tim_test::Bytes(4, 1));
    MainTim(folder + "/TIMH.bin");
    // Starts from an empty container, so the entry read below can only come from this run.
    tim_test::ResetContainer();
    ASSERT_EQ(Thrown([] { g_Engine.GenerateTim(); }, &log), "<no exception>") << log;
    const std::string redirected = g_Engine.GetTempRoot() + "/temp/TIMH.bin";
    EXPECT_NE(log.find("Dircetory have not written permission: " + folder + "."), std::string::npos) << log;
    EXPECT_NE(log.find("TIM " + folder + "/TIMH.bin goes to " + redirected), std::string::npos) << log;
    // The new path must appear in the main descriptor as well as in the list it was built from; a
    // step that used the old path would look under a folder that does not exist.
    EXPECT_EQ(g_Engine.m_MainTimDescriptor.ImagesList().front()->ImageFilePath(), redirected);
    EXPECT_EQ(Images().front()->ImageFilePath(), redirected);
    decode::File tim;
    // The redirected TIM is an entry of the container and not a file on disk, so it is read with
    // ReadEntryBytes instead of through DecodeTim.
    EXPECT_EQ(decode::Read(tim_test::ReadEntryBytes(redirected), tim), "");
    EXPECT_EQ(tim.header[11], 2u);
    // gBinFile is global and outlives the fixture, so it is closed and reset here for the tests
    // that follow.
    gBinFile.CloseFile();
    gBinFile.Reset();
}
}  // namespace
