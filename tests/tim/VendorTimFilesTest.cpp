// Vendor-DDR TIM files: names per variant, the DDR_Initialization and DFIP packages and the NAND boot
// signature in the files, the records of the run, and a descriptor left as it was on every way out.

#include <gtest/gtest.h>

#include "OperationListPackages.h"
#include "ReservedPackageData.h"
#include "SingleRecordPackages.h"
#include "TimGenTestSupport.h"
#include "TimGenerationSupport.h"
#include "VendorDdrInit.h"

using namespace timgen_test;

namespace
{
// DFIP picks out the package of that id in a decoded TIM.
constexpr uint32_t DFIP = 0x44464950;
// MAIN_SIGNATURE is the boot flash signature that FinishDescriptor() writes into the header, so
// finding it in a TIM or descriptor means that no variant's signature is in place there.
constexpr uint32_t MAIN_SIGNATURE = 0x4E414E44;

// Gives each test an engine whose main descriptor holds a TIMH image, an OBMI image and one
// DDR_Initialization package of its own. A test adds vendor packages, a map and NAND signatures to
// the engine, takes the stripped copy from Desc() and runs the engine on that copy. Desc() comes
// after these additions, because it copies the main descriptor as it stands at the call.
class VendorTimFiles : public EngineTest
{
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        g_Engine.m_nPlatformId = PLATFORM_RZN2;
        CTimDescriptor& main = g_Engine.m_TimDescriptor;
        Images().push_back(tim_test::MakeImage("TIMH", Path("TIMH.bin"), "SHA-256", 0xFFFFFFFF, 1));
        Images().push_back(FileImage("OBMI", 1, 500));
        // FinishDescriptor() starts by resetting the whole header, so it has to run before
        // SizeOfReserved is set below. It counts the images as well, so both must be in the list
        // by now.
        tim_test::FinishDescriptor(main, 0x30400);
        CDDRInitialization* own = new CDDRInitialization();
        own->SetPid("0x0001");
        main.ExtendedReservedData().ErdVec().push_back(own);
        // The package was added after FinishDescriptor() wrote a reserved size of 0, so the size
        // is set by hand: the packages plus 16. Desc() uses the same sum.
        main.TimHeader()->SizeOfReserved = main.ExtendedReservedData().Size() + 16;
    }

    // The pid is set before PackageSize() is asked, and the header's reserved size grows by that
    // amount, which keeps it in step with the package list.
    void AddVendor(const std::string& pid)
    {
        CVendorDDRInitialization* p = new CVendorDDRInitialization();
        p->SetDdrPid(pid);
        g_Engine.m_TimDescriptor.ExtendedReservedData().ErdVec().push_back(p);
        g_Engine.m_TimDescriptor.TimHeader()->SizeOfReserved += p->PackageSize();
    }
    // The first word is the number of pairs, then each pair gives a DDR pid and a flash id:
    // {"0x00000001", "0x0106", "0x2C38"} is one pair.
    void SetMap(const std::vector<std::string>& words)
    {
        CReservedPackageData* p = new CReservedPackageData();
        p->SetPackageIdText("DDR_Flash_Mcp_Map");
        for (const std::string& w : words)
            p->AddDataWord(w);
        g_Engine.m_TimDescriptor.ReservedDataList().push_back(p);
    }
    // Ties one boot signature to one flash id. The id has to be spelt as in the map for a NAND
    // variant to find it.
    void AddNandSignature(const std::string& nandId, const std::string& value)
    {
        NandSignInfo* sign = new NandSignInfo();
        sign->strNandSignValue = value;
        NandIdInfo* id = new NandIdInfo();
        id->strNandId = nandId;
        sign->NandIdList.push_back(id);
        g_Engine.m_BlfParser.m_NandSignList.push_back(sign);
    }
    // The descriptor that the TIMH TIM is built from (the BLF's main descriptor has the vendor packages).
    CTimDescriptor& Desc()
    {
        // The code below deletes packages through m_Desc, so the assignment must give m_Desc
        // packages of its own; with shared pointers the main descriptor would lose its map and its
        // vendor packages. Each call starts again from the main descriptor and drops what a test
        // changed in m_Desc.
        m_Desc = g_Engine.m_TimDescriptor;
        timgen::DeleteAll(m_Desc.ReservedDataList());
        for (auto it = m_Desc.ExtendedReservedData().ErdVec().begin(); it != m_Desc.ExtendedReservedData().ErdVec().end();)
        {
            if ((*it)->GetType() == ERD_VENDOR_DDR_INITIALIZATION)
            {
                // The package is freed while the iterator still points at it; erase() then drops
                // the dead pointer and gives the next position, so ++it is left to the other
                // branch.
                delete *it;
                it = m_Desc.ExtendedReservedData().ErdVec().erase(it);
            }
            else
                ++it;
        }
        // The copied header still counts the vendor packages that were just removed, so the size
        // is worked out anew.
        m_Desc.TimHeader()->SizeOfReserved = m_Desc.ExtendedReservedData().Size() + 16;
        return m_Desc;
    }
    // The parts of a descriptor that a variant's build touches: package types, reserved size, boot
    // signature and the path of the TIMH image. Two of them, taken before and after a run, show
    // whether everything was put back.
    struct Snapshot
    {
        std::vector<uint32_t> types;
        uint32_t reserved, signature;
        std::string timPath;
    };
    Snapshot Take(CTimDescriptor& d)
    {
        // The image list must not be empty here; its first entry is the TIMH image that SetUp()
        // put in front.
        return {ErdTypes(d), d.TimHeader()->SizeOfReserved, d.TimHeader()->BootFlashSignature,
                d.ImagesList().front()->ImageFilePath()};
    }
    void ExpectSame(const Snapshot& a, const Snapshot& b)
    {
        EXPECT_EQ(a.types, b.types);
        EXPECT_EQ(a.reserved, b.reserved);
        EXPECT_EQ(a.signature, b.signature);
        EXPECT_EQ(a.timPath, b.timPath);
    }
    CTimDescriptor m_Desc;
};

// One matched pair is followed from the map to the file. Pid 0x0106 gives the name part
// SAMSUNG_96M, flash id 0x2C38 is appended as written, and the records use both texts joined,
// "0x01060x2C38", as the variant.
TEST_F(VendorTimFiles, NandVariantGetsItsFileSignatureAndRecords)
{
    AddVendor("0x0106");
    SetMap({"0x00000001", "0x0106", "0x2C38"});
    AddNandSignature("0x2C38", "0x4E414E55");
    CTimDescriptor& desc = Desc();
    const uint32_t reserved = desc.TimHeader()->SizeOfReserved;
    const uint32_t ownSize = FindErd(desc, ERD_DDR_INITIALIZATION)->PackageSize();

    std::string log;
    ASSERT_EQ(Thrown([&] { EXPECT_TRUE(g_Engine.PrepareforVendorTimFiles(desc)); }, &log), "<no exception>") << log;
    const std::string file = Path("DDR_SAMSUNG_96M0x2C38_TIMH.bin");
    const decode::File tim = DecodeTim(file);
    // Header word 10 carries the boot signature; it must be the one registered for 0x2C38, which
    // differs from MAIN_SIGNATURE.
    EXPECT_EQ(tim.header[10], 0x4E414E55u);
    const decode::Package* dfip = FindPackage(tim, DFIP);
    ASSERT_NE(dfip, nullptr);
    EXPECT_EQ(decode::WordsOf(dfip->body, 0, 1), std::vector<uint32_t>{0});
    EXPECT_EQ(tim.packages.size(), 2u);   // the vendor's DDR_Initialization and DFIP
    // The build must go to the variant's path alone; a TIMH.bin here would mean that the path was
    // not swapped before the write.
    EXPECT_FALSE(std::filesystem::exists(Path("TIMH.bin")));

    const VendorTimKey key("0x01060x2C38", 1);
    ASSERT_EQ(g_Engine.m_VendorTimFiles.count(key), 1u);
    EXPECT_EQ(g_Engine.m_VendorTimFiles[key], file);
    ASSERT_EQ(g_Engine.m_VendorTimGroups.size(), 1u);
    EXPECT_EQ(g_Engine.m_VendorTimGroups.front()->strName, "0x01060x2C38");
    ASSERT_EQ(g_Engine.m_VendorTimGroups.front()->pImages->size(), 1u);
    EXPECT_EQ(g_Engine.m_VendorTimGroups.front()->pImages->front()->ImageFilePath(), file);

    // Afterwards: the old path, the BLF's signature, and only the own DDR_Initialization gone.
    EXPECT_EQ(desc.ImagesList().front()->ImageFilePath(), Path("TIMH.bin"));
    EXPECT_EQ(desc.TimHeader()->BootFlashSignature, MAIN_SIGNATURE);
    EXPECT_TRUE(ErdTypes(desc).empty());
    // Desc() left only the own package, so its size and the 16 that was added on top both leave
    // the header with it.
    EXPECT_EQ(desc.TimHeader()->SizeOfReserved, reserved - ownSize - 16);
}

TEST_F(VendorTimFiles, OnePidInTwoPairsGivesIndicesZeroAndOneAndEmmcKeepsTheSignature)
{
    // With this flash type no NAND signature is looked up: none is registered here, yet the run
    // succeeds and the files keep MAIN_SIGNATURE.
    g_Engine.m_nFlashType = 1;
    AddVendor("0x0104");
    AddVendor("0x0206");   // matched by no pair
    // The count says two pairs, so four words are read as pairs and the fifth, "0x0999", must lead
    // to no file.
    SetMap({"0x00000002", "0x0104", "0x2000", "0x0104", "0x4000", "0x0999"});
    CTimDescriptor& desc = Desc();
    std::string log;
    ASSERT_EQ(Thrown([&] { EXPECT_TRUE(g_Engine.PrepareforVendorTimFiles(desc)); }, &log), "<no exception>") << log;
    int index = 0;
    // The order must follow the map, since index counts up with it: 0x2000 expects 0 in the first
    // DFIP word and 0x4000 expects 1.
    for (const char* flash : {"0x2000", "0x4000"})
    {
        SCOPED_TRACE(flash);
        const decode::File tim = DecodeTim(Path(std::string("DDR_SAMSUNG_2.0G") + flash + "_TIMH.bin"));
        EXPECT_EQ(tim.header[10], MAIN_SIGNATURE);
        const decode::Package* dfip = FindPackage(tim, DFIP);
        ASSERT_NE(dfip, nullptr);
        EXPECT_EQ(decode::WordsOf(dfip->body, 0, 1), std::vector<uint32_t>{uint32_t(index++)});
    }
    EXPECT_EQ(g_Engine.m_VendorTimFiles.size(), 2u);
    EXPECT_EQ(g_Engine.m_VendorTimGroups.size(), 2u);
    EXPECT_EQ(tim_test::FolderNames(m_sDir).size(), 3u);   // the image and the two TIMs
}

// The map knows 0x0107 and the package is 0x0106. That is no error: the call returns true, and the
// folder still holds just the OBMI image file.
TEST_F(VendorTimFiles, UnmatchedPidBuildsNothing)
{
    AddVendor("0x0106");
    SetMap({"0x00000001", "0x0107", "0x2C38"});
    CTimDescriptor& desc = Desc();
    std::string log;
    ASSERT_EQ(Thrown([&] { EXPECT_TRUE(g_Engine.PrepareforVendorTimFiles(desc)); }, &log), "<no exception>") << log;
    EXPECT_EQ(tim_test::FolderNames(m_sDir).size(), 1u);
    EXPECT_TRUE(g_Engine.m_VendorTimFiles.empty());
    EXPECT_TRUE(g_Engine.m_VendorTimGroups.empty());
}

// One input that must make the run return false without an exception.
struct RefusalCase
{
    const char* name;
    const char* pid;
    const char* flash;
    // Whether a signature is registered for the flash id. It is true where another check has to
    // refuse the input, so that the failed lookup cannot be the reason.
    bool nandSignature;
    const char* printed;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// VendorTimFiles already brings gtest's Test base, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class VendorTimRefusals : public VendorTimFiles, public ::testing::WithParamInterface<RefusalCase>
{
};

TEST_P(VendorTimRefusals, LeaveTheDescriptorUnchangedAndBuildNothing)
{
    const RefusalCase& c = GetParam();
    AddVendor(c.pid);
    SetMap({"0x00000001", c.pid, c.flash});
    if (c.nandSignature)
        AddNandSignature(c.flash, "0x1");
    CTimDescriptor& desc = Desc();
    // Taken after Desc(), because the stripping there is the test's own change and not the
    // engine's.
    const Snapshot before = Take(desc);
    std::string log;
    ASSERT_EQ(Thrown([&] { EXPECT_FALSE(g_Engine.PrepareforVendorTimFiles(desc)); }, &log), "<no exception>");
    EXPECT_NE(log.find(c.printed), std::string::npos) << log;
    ExpectSame(before, Take(desc));
    EXPECT_EQ(tim_test::FolderNames(m_sDir).size(), 1u);
}

// In the first case pid and flash id join to "0x016", five characters, one short of the six that a
// pid such as "0x0106" takes. The last case is well formed and fails only because no signature is
// registered.
INSTANTIATE_TEST_SUITE_P(
    Cases, VendorTimRefusals,
    ::testing::Values(RefusalCase{"FiveCharacterVariant", "0x01", "6", true, "shorter than the 6 characters"},
                      RefusalCase{"FlashTextWithSlash", "0x0106", "a/b", true, "cannot be part of a file name"},
                      RefusalCase{"FlashTextDotDot", "0x0106", "..", true, "cannot be part of a file name"},
                      RefusalCase{"NandLookupFails", "0x0106", "0x2C38", false, "GetNandSignatureFromVendorDdrPid failed."}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// The main descriptor has a vendor package but no SetMap() was called. Through GenerateTim() the
// failure arrives as an exception, with the log line ahead of it.
TEST_F(VendorTimFiles, NoMapIsAFailureOfGenerateTim)
{
    AddVendor("0x0106");
    g_Engine.m_bTimhIncluded = 1;
    g_Engine.m_bVendorDdrPresent = 1;
    std::string log;
    EXPECT_EQ(Thrown([] { g_Engine.GenerateTim(); }, &log), "PrepareforVendorTimFiles for TIM failed");
    EXPECT_NE(log.find("BuildBinFile for TIM return false"), std::string::npos) << log;
}

TEST_F(VendorTimFiles, FailedBuildThrowsAndUndoesTheVariant)
{
    AddVendor("0x0106");
    SetMap({"0x00000001", "0x0106", "0x2C38"});
    AddNandSignature("0x2C38", "0x4E414E55");
    std::filesystem::create_directory(Path("DDR_SAMSUNG_96M0x2C38_TIMH.bin"));   // the commit fails on it
    CTimDescriptor& desc = Desc();
    // A run takes the own DDR_Initialization out and does not put it back. With the package
    // removed beforehand, the whole snapshot can be compared. It is freed before clear(), which
    // would otherwise drop the last pointer to it.
    delete FindErd(desc, ERD_DDR_INITIALIZATION);
    desc.ExtendedReservedData().ErdVec().clear();
    desc.TimHeader()->SizeOfReserved = 0;
    const Snapshot before = Take(desc);
    std::string log;
    EXPECT_EQ(Thrown([&] { g_Engine.PrepareforVendorTimFiles(desc); }, &log), "BuildBinFile for TIM failed");
    ExpectSame(before, Take(desc));
    // A variant enters the groups only once its file is built.
    EXPECT_TRUE(g_Engine.m_VendorTimGroups.empty());
}

// The high byte of pid 0xEE06 is the vendor, 0xee, which has no name. The signature is registered
// so that the run passes the lookup and fails on the vendor.
TEST_F(VendorTimFiles, UnknownDdrVendorThrowsWithTheVariantUndone)
{
    AddVendor("0xEE06");
    SetMap({"0x00000001", "0xEE06", "0x2C38"});
    AddNandSignature("0x2C38", "0x4E414E55");
    CTimDescriptor& desc = Desc();
    std::string log;
    EXPECT_EQ(Thrown([&] { g_Engine.PrepareforVendorTimFiles(desc); }, &log), "GenerateVendorTimFile for TIM failed");
    EXPECT_NE(log.find("DDR Vendor Id 0xee don't exist."), std::string::npos) << log;
    EXPECT_NE(log.find("GenerateVendorTimFile for TIM return false"), std::string::npos) << log;
    EXPECT_TRUE(ErdTypes(desc).empty());
    EXPECT_EQ(desc.TimHeader()->BootFlashSignature, MAIN_SIGNATURE);
    EXPECT_EQ(tim_test::FolderNames(m_sDir).size(), 1u);
}

TEST_F(VendorTimFiles, EmptyVariantBuildsUnderTheOwnNameAndRecordsNothing)
{
    CTimDescriptor& desc = Desc();
    std::string log;
    ASSERT_EQ(Thrown([&] { EXPECT_TRUE(g_Engine.GenerateVendorTimFile(desc, "")); }, &log), "<no exception>") << log;
    // Header word 11 is the image count, TIMH and OBMI.
    EXPECT_EQ(DecodeTim(Path("TIMH.bin")).header[11], 2u);
    EXPECT_TRUE(g_Engine.m_VendorTimFiles.empty());
    EXPECT_TRUE(g_Engine.m_VendorTimGroups.empty());

    // Twice with one variant: the first path stays, the group gets a second copy.
    ASSERT_EQ(Thrown([&] { EXPECT_TRUE(g_Engine.GenerateVendorTimFile(desc, "0x01060x2C38")); }, &log),
              "<no exception>") << log;
    // Both runs work out the same path, so the record is overwritten with a marker; only then can
    // the test tell a kept entry from one written again.
    g_Engine.m_VendorTimFiles[VendorTimKey("0x01060x2C38", 1)] = "first";
    ASSERT_EQ(Thrown([&] { EXPECT_TRUE(g_Engine.GenerateVendorTimFile(desc, "0x01060x2C38")); }, &log),
              "<no exception>") << log;
    EXPECT_EQ(g_Engine.m_VendorTimFiles[VendorTimKey("0x01060x2C38", 1)], "first");
    ASSERT_EQ(g_Engine.m_VendorTimGroups.size(), 1u);
    EXPECT_EQ(g_Engine.m_VendorTimGroups.front()->pImages->size(), 2u);
}
}  // namespace
