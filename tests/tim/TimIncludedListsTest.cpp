// The TIM-included image lists: TIMH, TIMH-recovery and partition-3 lists, their next-id chains,
// the TIMH checks, the dual-TIM information package and the removal of appended DTIM entries.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ErdBase.h"
#include "ImageBuilder.h"
#include "ImageDescription.h"
#include "ReservedPackageData.h"
#include "SingleRecordPackages.h"
#include "TimTestSupport.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"

namespace
{
// Makes an image whose path has no file behind it. The type goes into the path, so TIMH_1.bin and
// TIMH_5.bin tell the two copies of an image apart. The caller passes the raw pointer on to a
// list.
CImageDescription* MakeImage(const std::string& sId, int iType, uint32_t uiPartition, const std::string& sAddress,
                             bool bEnable = true)
{
    CImageDescription* p = new CImageDescription();
    p->SetImageId(sId);
    p->SetTimIncluded(iType);
    p->SetPartitionNumber(uiPartition);
    p->SetFlashEntryAddress(sAddress);
    p->SetImageFilePath("/images/" + sId + "_" + std::to_string(iType) + ".bin");
    p->SetImageEnable(bEnable);
    return p;
}

// Finds the first dual-TIM information package among the descriptor's extended reserved data.
// nullptr means there is none, which several tests expect; the package stays in the descriptor's
// list.
CErdBase* FindDtip(CTimDescriptor& descriptor)
{
    for (CErdBase* p : descriptor.ExtendedReservedData().ErdVec())
        if (p->GetType() == ERD_DUAL_TIM_INFO)
            return p;
    return nullptr;
}

std::vector<std::string> Ids(const std::list<CImageDescription*>& images)
{
    std::vector<std::string> ids;
    for (const CImageDescription* p : images)
        ids.push_back(p->ImageId());
    return ids;
}

std::vector<std::string> NextTags(const std::list<CImageDescription*>& images)
{
    std::vector<std::string> tags;
    for (const CImageDescription* p : images)
        tags.push_back(p->NextImageIdTag());
    return tags;
}

// Turns a refusal into a string for comparison. When the call goes through, the marker text is
// returned, so a test expecting a message fails with a readable difference.
std::string ThrownText(bool bTimh, bool bRecovery, bool bPartition3)
{
    try
    {
        g_Engine.PrepareTimIncludedList(bTimh, bRecovery, bPartition3);
    }
    catch (const CZUVQEXexception& e)
    {
        return e.GetMessage();
    }
    return "<no exception>";
}

// Fixture for the list preparation in the global g_Engine. Tests fill the main descriptor's
// images, call PrepareTimIncludedList and read the results from the engine's lists and from the
// descriptors it makes for the separate TIMs. With the images used here type 1 goes to the main
// list, type 5 to the recovery list, and partition 3 to a list of its own.
class TimIncludedListsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_Engine.ResetInstance();
        // The tests count reserved bytes from a known start, so the header field is set to 0
        // besides the reset.
        SizeOfReserved() = 0;
    }
    void TearDown() override
    {
        // BuildSettingsComeFromTheBlfReader changes the parser's header data; a default object is
        // put back so that the next test does not read those flags.
        g_Engine.m_BlfParser.m_BlfHeaderInfo = BlfHeaderInfo();
        g_Engine.ResetInstance();
        SizeOfReserved() = 0;
    }

    t_ImagesList& Images() { return g_Engine.m_TimDescriptor.ImagesList(); }
    // Returned by reference: an assignment such as SizeOfReserved() = 40 writes the main TIM's
    // header.
    uint32_t& SizeOfReserved() { return g_Engine.m_TimDescriptor.TimHeader()->SizeOfReserved; }

    // A stale DTIP package of the BLF with the given number of groups, counted in SizeOfReserved.
    void AddDtip(uint32_t uiGroups)
    {
        CErdBase* p = new CDualTimInfoPackage();
        // A group takes four values. Writing the first of them is enough for the group to count in
        // PackageSize, which is 8 bytes plus 16 per group.
        for (uint32_t g = 0; g < uiGroups; ++g)
            p->GetValues()[g * 4] = "0x4F424D49";
        g_Engine.m_TimDescriptor.ExtendedReservedData().ErdVec().push_back(p);
        // Counts the package alone; the 16 bytes of framing around the reserved area are not added
        // here.
        SizeOfReserved() += p->PackageSize();
    }

    // TIMH and OBMI in both lists, WTMI only in the main one, a DTIM image between them.
    void AddDualTimImages()
    {
        // WTMI of type 1 stands between the two type 5 images, so list order differs from the main
        // images followed by the recovery images.
        Images().push_back(MakeImage("TIMH", 1, 1, "0x00000000"));
        Images().push_back(MakeImage("OBMI", 1, 1, "0x00001000"));
        Images().push_back(MakeImage("TIM1", 2, 1, "0x00300000"));
        Images().push_back(MakeImage("TIMH", 5, 2, "0x00080000"));
        Images().push_back(MakeImage("WTMI", 1, 1, "0x00002000"));
        Images().push_back(MakeImage("OBMI", 5, 2, "0x00081000"));
    }
};

TEST_F(TimIncludedListsTest, BothTimhListsFillDtipInListOrderAndCrossPartners)
{
    AddDualTimImages();
    // With a nonzero start the framing of the area counts as present, so the package adds its own
    // 88 bytes and no more. DtipGroupCapacity covers the start from 0.
    SizeOfReserved() = 40;

    ASSERT_TRUE(g_Engine.PrepareTimIncludedList(true, true, false));

    CErdBase* pDtip = FindDtip(g_Engine.m_TimDescriptor);
    ASSERT_NE(pDtip, nullptr);
    // Four values per group: image id, type, flash address and partition. TIM1 is left out because
    // its type is 2, and a single 0 at index 20 closes the groups.
    const std::vector<std::string> expected = {
        "0x54494D48", "0x00000001", "0x00000000", "0x00000001",  // TIMH 1
        "0x4F424D49", "0x00000001", "0x00001000", "0x00000001",  // OBMI 1
        "0x54494D48", "0x00000005", "0x00080000", "0x00000002",  // TIMH 5
        "0x57544D49", "0x00000001", "0x00002000", "0x00000001",  // WTMI 1
        "0x4F424D49", "0x00000005", "0x00081000", "0x00000002",  // OBMI 5
        "0"};
    const std::vector<std::string>& values = pDtip->GetValues();
    // The package may hold more values than were filled, so just the first 21 are compared.
    ASSERT_GE(values.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(values.begin(), values.begin() + expected.size()), expected);
    EXPECT_EQ(pDtip->PackageSize(), 8u + 16u * 5);
    EXPECT_EQ(SizeOfReserved(), 40u + 8u + 16u * 5);

    // The binary package carries exactly the five groups.
    CReservedPackageData package;
    pDtip->ToPackage(package);
    // 20 is five groups of four words; the closing 0 of the value list is not written out.
    EXPECT_EQ(package.DataWords().size(), 20u);
    EXPECT_EQ(package.PackageSize(), pDtip->PackageSize());

    auto& main = g_Engine.m_MainTimList;
    auto& recovery = g_Engine.m_RecoveryTimList;
    EXPECT_EQ(Ids(main), (std::vector<std::string>{"TIMH", "OBMI", "WTMI"}));
    // Links run inside one list: OBMI of type 1 points to WTMI, while OBMI of type 5 ends the
    // recovery chain.
    EXPECT_EQ(NextTags(main), (std::vector<std::string>{"0x4F424D49", "0x57544D49", "0xFFFFFFFF"}));
    EXPECT_EQ(Ids(recovery), (std::vector<std::string>{"TIMH", "OBMI"}));
    EXPECT_EQ(NextTags(recovery), (std::vector<std::string>{"0x4F424D49", "0xFFFFFFFF"}));

    std::vector<std::string> mainPartners, recoveryPartners;
    for (auto* p : main)
        mainPartners.push_back(p->PartnerFlashEntryAddress());
    for (auto* p : recovery)
        recoveryPartners.push_back(p->PartnerFlashEntryAddress());
    // A partner is the image with the same id in the other list. TIMH at 0x00000000 gets
    // 0x00080000 and the other way round; WTMI has no copy of type 5 and stays empty.
    EXPECT_EQ(mainPartners, (std::vector<std::string>{"0x00080000", "0x00081000", ""}));
    EXPECT_EQ(recoveryPartners, (std::vector<std::string>{"0x00000000", "0x00001000"}));

    // The main descriptor's own images are not touched.
    for (auto* p : Images())
        EXPECT_EQ(p->PartnerFlashEntryAddress(), "");
    EXPECT_TRUE(g_Engine.m_bTimhInMainList);
    EXPECT_TRUE(g_Engine.m_bTimhInRecoveryList);

    // Each TIM is the main descriptor with its own images and the new DTIP package.
    CTimDescriptor& timh = g_Engine.m_MainTimDescriptor;
    EXPECT_EQ(timh.TimHeader()->NumImages, 3u);
    EXPECT_EQ(Ids(timh.ImagesList()), Ids(main));
    EXPECT_EQ(timh.ImagesList().front()->PartnerFlashEntryAddress(), "0x00080000");
    // The copy has to be made after the package is in, so that both headers count 40 + 88 = 128
    // bytes.
    EXPECT_EQ(timh.TimHeader()->SizeOfReserved, SizeOfReserved());
    EXPECT_NE(FindDtip(timh), nullptr);
    CTimDescriptor& rec = g_Engine.m_RecoveryTimDescriptor;
    EXPECT_EQ(rec.TimHeader()->NumImages, 2u);
    // The path shows that the recovery TIM got the type 5 copy of TIMH, which the id alone would
    // not tell.
    EXPECT_EQ(rec.ImagesList().front()->ImageFilePath(), "/images/TIMH_5.bin");
    EXPECT_NE(FindDtip(rec), nullptr);
    // Not requested: left alone.
    EXPECT_TRUE(g_Engine.m_Partition3TimDescriptor.ImagesList().empty());
}

// The TIMs are built from the prepared descriptors: their reserved area (OPTH header, packages, Term)
// must be exactly SizeOfReserved long, also when the DTIP package is the only package.
TEST_F(TimIncludedListsTest, PreparedTimsBuildWithTheDtipPackageInTheirReservedArea)
{
    // Runs once with the DTIP package alone and once after a plain package. In the first case the
    // preparation also has to bring in the framing of a reserved area that did not exist.
    for (bool bOtherPackage : {false, true})
    {
        SCOPED_TRACE(bOtherPackage ? "with a plain reserved package" : "no other reserved data");
        g_Engine.ResetInstance();
        const test_support::ScratchFolder scratch("timtest");
        const std::string sDir = scratch.Path();
        struct Entry
        {
            const char* pszId;
            int iType;
            const char* pszFile;
        };
        for (const Entry& e : {Entry{"TIMH", 1, "tim.bin"}, Entry{"OBMI", 1, "obm.bin"}, Entry{"TIMH", 5, "timr.bin"},
                               Entry{"OBMI", 5, "obmr.bin"}})
        {
            // The TIMH files are what the builder writes, so just the payload files are made
            // beforehand.
            if (std::string(e.pszId) != "TIMH")
                tim_test::WriteBytes(sDir + "/" + e.pszFile, tim_test::PatternBytes(600, e.iType));
            Images().push_back(tim_test::MakeImage(e.pszId, sDir + "/" + e.pszFile, "SHA-256", 0xFFFFFFFF, e.iType));
        }
        tim_test::FinishDescriptor(g_Engine.m_TimDescriptor, 0x30400);
        if (bOtherPackage)
        {
            CReservedPackageData* pPackage = new CReservedPackageData();
            pPackage->SetPackageId("0x43524353");
            // One data word makes this package 12 bytes long: id, size and the word.
            pPackage->AddDataWord("0x00000001");
            g_Engine.m_TimDescriptor.ReservedDataList().push_back(pPackage);
        }
        // As the BLF reader counts it: the packages and, once there is one, the framing.
        SizeOfReserved() = g_Engine.m_TimDescriptor.SizeOfReservedData();

        ASSERT_TRUE(g_Engine.PrepareTimIncludedList(true, true, false));
        for (CTimDescriptor* pTim : {&g_Engine.m_MainTimDescriptor, &g_Engine.m_RecoveryTimDescriptor})
        {
            // The first image of a prepared descriptor is its TIMH, whose path is the builder's
            // output file.
            const std::string sPath = pTim->ImagesList().front()->ImageFilePath();
            SCOPED_TRACE(sPath);
            testing::internal::CaptureStdout();
            CImageBuilder builder(0);
            const bool bBuilt = builder.BuildBinFile(*pTim, BLF_VERSION_V2_0_0, PLATFORM_RZN2, "", false, false, false);
            const std::string sLog = testing::internal::GetCapturedStdout();
            ASSERT_TRUE(bBuilt) << sLog;
            const tim_test::Bytes tim = tim_test::ReadBytes(sPath);
            const uint32_t uiReserved = tim_test::Word(tim, 52);
            // The reserved area starts after the 56-byte header and two image records of 96 bytes,
            // at byte 248. The header holds its length at byte 52.
            const size_t area = 56 + 2 * 96;
            ASSERT_EQ(tim.size(), area + uiReserved);
            EXPECT_EQ(tim_test::Word(tim, area), 0x4F505448u);
            // The count takes in Term: DTIP and Term make 2, the plain package makes 3.
            EXPECT_EQ(tim_test::Word(tim, area + 4), bOtherPackage ? 3u : 2u);
            // DTIP comes after the 8-byte area header and, when present, the 12-byte plain
            // package, so it starts at byte 256 or 268.
            const size_t dtip = area + 8 + (bOtherPackage ? 12 : 0);
            EXPECT_EQ(tim_test::Word(tim, dtip), 0x44544950u);
            // Four images are listed here, two of type 1 and two of type 5: 8 + 64 = 72 bytes.
            EXPECT_EQ(tim_test::Word(tim, dtip + 4), 8u + 16u * 4);
            // Term is the last package and takes 8 bytes. The whole area is then 8 + 72 + 8 = 88
            // bytes, or 100 with the plain package.
            EXPECT_EQ(tim_test::Word(tim, tim.size() - 8), 0x5465726Du);
        }
        EXPECT_EQ(SizeOfReserved(), g_Engine.m_MainTimDescriptor.TimHeader()->SizeOfReserved);

        // With one TIMH list the DTIP package goes again, and the TIM still builds.
        ASSERT_TRUE(g_Engine.PrepareTimIncludedList(true, false, false));
        EXPECT_EQ(FindDtip(g_Engine.m_TimDescriptor), nullptr);
        testing::internal::CaptureStdout();
        CImageBuilder builder(0);
        EXPECT_TRUE(builder.BuildBinFile(g_Engine.m_MainTimDescriptor, BLF_VERSION_V2_0_0, PLATFORM_RZN2, "", false,
                                         false, false));
        testing::internal::GetCapturedStdout();
        // With no package left the framing goes too, and the file is 248 bytes long. With the
        // plain package 12 + 16 bytes stay, which gives 276.
        EXPECT_EQ(tim_test::ReadBytes(sDir + "/tim.bin").size(), 56u + 2 * 96 + (bOtherPackage ? 12u + 16u : 0u));
    }
}

TEST_F(TimIncludedListsTest, ExistingDtipIsRewrittenAndSizeOfReservedFollowsItsNewSize)
{
    AddDualTimImages();
    SizeOfReserved() = 24;
    AddDtip(8);  // 8 + 128 bytes
    ASSERT_EQ(SizeOfReserved(), 24u + 136u);

    ASSERT_TRUE(g_Engine.PrepareTimIncludedList(true, true, false));

    ASSERT_EQ(g_Engine.m_TimDescriptor.ExtendedReservedData().ErdVec().size(), 1u);
    CErdBase* pDtip = FindDtip(g_Engine.m_TimDescriptor);
    // Index 20 is the first value of stale group 5, which held an id. The 0 written there ends the
    // five new groups ahead of the old ones.
    EXPECT_EQ(pDtip->GetValues()[20], "0");
    EXPECT_EQ(pDtip->PackageSize(), 88u);
    // 160 goes down to 112: the count loses the old 136 bytes and gains the new 88.
    EXPECT_EQ(SizeOfReserved(), 24u + 88u);
}

TEST_F(TimIncludedListsTest, DtipIsRemovedWhenEitherTimhCopyIsMissing)
{
    struct Case
    {
        bool bTimh, bRecovery, bPartition3;
    };
    // The last case asks for two lists, yet not for both TIMH lists; partition 3 does not stand in
    // for recovery.
    for (const Case& c : {Case{true, false, false}, Case{false, true, false}, Case{false, false, true},
                          Case{true, false, true}})
    {
        SCOPED_TRACE(std::to_string(c.bTimh) + std::to_string(c.bRecovery) + std::to_string(c.bPartition3));
        // SetUp runs once for the whole test, so the state has to be cleared again for each case.
        g_Engine.ResetInstance();
        SizeOfReserved() = 0;
        AddDualTimImages();
        Images().push_back(MakeImage("ZIMG", 0, 3, "0x00500000"));
        SizeOfReserved() = 16;
        // Three groups take 8 + 48 = 56 bytes, so the count goes from 16 to 72 and must return to
        // 16.
        AddDtip(3);

        ASSERT_TRUE(g_Engine.PrepareTimIncludedList(c.bTimh, c.bRecovery, c.bPartition3));
        EXPECT_EQ(FindDtip(g_Engine.m_TimDescriptor), nullptr);
        EXPECT_EQ(SizeOfReserved(), 16u);
        if (c.bTimh)
        {
            EXPECT_EQ(FindDtip(g_Engine.m_MainTimDescriptor), nullptr);
            // The TIM's descriptor is a copy of the main one, so the removal has to come before
            // the copy.
            EXPECT_EQ(g_Engine.m_MainTimDescriptor.TimHeader()->SizeOfReserved, 16u);
        }
        if (c.bPartition3)
        {
            // A one-image list ends its chain at once.
            EXPECT_EQ(Ids(g_Engine.m_Partition3TimList), std::vector<std::string>{"ZIMG"});
            EXPECT_EQ(NextTags(g_Engine.m_Partition3TimList), std::vector<std::string>{"0xFFFFFFFF"});
            EXPECT_EQ(g_Engine.m_Partition3TimDescriptor.TimHeader()->NumImages, 1u);
        }
        // The type 5 images are present in each case, but the recovery list is filled on request
        // only.
        EXPECT_EQ(g_Engine.m_RecoveryTimList.empty(), !c.bRecovery);
    }
}

TEST_F(TimIncludedListsTest, NoListRequestedChangesNothing)
{
    AddDualTimImages();
    SizeOfReserved() = 16;
    AddDtip(2);
    // Planted leftovers: with nothing requested the call has to return true without clearing the
    // lists or the flags.
    g_Engine.m_MainTimList.push_back(MakeImage("KEEP", 1, 1, "0x0"));
    g_Engine.m_bTimhInMainList = 1;

    ASSERT_TRUE(g_Engine.PrepareTimIncludedList(false, false, false));

    EXPECT_NE(FindDtip(g_Engine.m_TimDescriptor), nullptr);
    // Two groups take 8 + 32 = 40 bytes on top of the 16.
    EXPECT_EQ(SizeOfReserved(), 16u + 8u + 32u);
    EXPECT_EQ(Ids(g_Engine.m_MainTimList), std::vector<std::string>{"KEEP"});
    EXPECT_TRUE(g_Engine.m_bTimhInMainList);
    EXPECT_FALSE(g_Engine.m_bTimhInRecoveryList);
}

TEST_F(TimIncludedListsTest, RequestedListWithoutTimhIsRefused)
{
    Images().push_back(MakeImage("OBMI", 1, 1, "0x00001000"));
    Images().push_back(MakeImage("OBMI", 5, 2, "0x00081000"));
    Images().push_back(MakeImage("TIMH", 2, 1, "0x00000000"));  // a TIMH of another type does not count

    // The refusal is both printed and thrown, with the same text and its line end.
    testing::internal::CaptureStdout();
    EXPECT_EQ(ThrownText(true, false, false), "TIMH file is not included but it is enable!\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "TIMH file is not included but it is enable!\n");
    EXPECT_EQ(ThrownText(false, true, false), "TIMH Recovery file is not included but it is enable!\n");
    // The descriptors are only built after the checks.
    EXPECT_TRUE(g_Engine.m_MainTimDescriptor.ImagesList().empty());
    EXPECT_TRUE(g_Engine.m_RecoveryTimDescriptor.ImagesList().empty());
}

TEST_F(TimIncludedListsTest, DisabledTimhStillCountsAndIsCopied)
{
    // The last argument disables the image. Neither the TIMH check nor the copying into the
    // descriptor may leave an image out for that.
    Images().push_back(MakeImage("TIMH", 1, 1, "0x0", false));
    Images().push_back(MakeImage("OBMI", 1, 1, "0x1000", false));
    ASSERT_TRUE(g_Engine.PrepareTimIncludedList(true, false, false));
    EXPECT_EQ(Ids(g_Engine.m_MainTimDescriptor.ImagesList()), (std::vector<std::string>{"TIMH", "OBMI"}));
}

TEST_F(TimIncludedListsTest, SecondListInOneEngineDoesNotInheritTimhFlags)
{
    AddDualTimImages();
    ASSERT_TRUE(g_Engine.PrepareTimIncludedList(true, true, false));
    // Both flags have to be set first, otherwise the refusals below would not show that old values
    // are dropped.
    ASSERT_TRUE(g_Engine.m_bTimhInMainList && g_Engine.m_bTimhInRecoveryList);

    // Same run, the BLF's lists lost their TIMH images.
    g_Engine.m_TimDescriptor.DiscardImages();
    Images().push_back(MakeImage("OBMI", 1, 1, "0x1000"));
    Images().push_back(MakeImage("OBMI", 5, 2, "0x81000"));
    // Types 1 and 5 still have images, but no TIMH. If the flags of the first call survived, both
    // requests would pass the check.
    EXPECT_EQ(ThrownText(true, false, false), "TIMH file is not included but it is enable!\n");
    EXPECT_EQ(ThrownText(false, true, false), "TIMH Recovery file is not included but it is enable!\n");

    // A new run starts clear.
    g_Engine.m_bTimhInMainList = g_Engine.m_bTimhInRecoveryList = 1;
    g_Engine.ResetInstance();
    EXPECT_FALSE(g_Engine.m_bTimhInMainList);
    EXPECT_FALSE(g_Engine.m_bTimhInRecoveryList);
}

TEST_F(TimIncludedListsTest, DtipGroupCapacity)
{
    // 32 images of types 1 and 5 fill the package exactly; a 33rd is refused before any change.
    for (uint32_t uiCount : {32u, 33u})
    {
        SCOPED_TRACE(uiCount);
        g_Engine.ResetInstance();
        SizeOfReserved() = 0;
        // The two TIMH images are needed for the checks to pass, and the loop adds the rest from i
        // = 2. 10 + i keeps the ids at four characters, IM12 up to IM42, and an odd i makes type
        // 5.
        Images().push_back(MakeImage("TIMH", 1, 1, "0x0"));
        Images().push_back(MakeImage("TIMH", 5, 2, "0x80000"));
        for (uint32_t i = 2; i < uiCount; ++i)
            Images().push_back(MakeImage("IM" + std::to_string(10 + i), i % 2 ? 5 : 1, 1, "0x1000"));
        if (uiCount == 32)
        {
            ASSERT_TRUE(g_Engine.PrepareTimIncludedList(true, true, false));
            CErdBase* pDtip = FindDtip(g_Engine.m_TimDescriptor);
            ASSERT_NE(pDtip, nullptr);
            EXPECT_EQ(pDtip->PackageSize(), 8u + 16u * 32);
            // Starting from an empty area the sum is 16 + 8 + 512 = 536 bytes.
            EXPECT_EQ(SizeOfReserved(), 16u + 8u + 16u * 32) << "the package and the area's framing";
        }
        else
        {
            testing::internal::CaptureStdout();
            const std::string sText = ThrownText(true, true, false);
            testing::internal::GetCapturedStdout();
            // The message must name both the count found and the limit.
            EXPECT_NE(sText.find("33"), std::string::npos) << sText;
            EXPECT_NE(sText.find("32"), std::string::npos) << sText;
            EXPECT_EQ(FindDtip(g_Engine.m_TimDescriptor), nullptr);
            EXPECT_EQ(SizeOfReserved(), 0u);
            // The main list is filled by then, but the refusal comes before partner addresses are
            // written.
            EXPECT_EQ(g_Engine.m_MainTimList.front()->PartnerFlashEntryAddress(), "");
        }
    }
}

TEST_F(TimIncludedListsTest, BuildSettingsComeFromTheBlfReader)
{
    Images().push_back(MakeImage("TIMH", 1, 1, "0x0"));
    g_Engine.m_BlfParser.m_BlfHeaderInfo.Trusted = true;
    g_Engine.m_BlfParser.m_BlfHeaderInfo.SkipTimBuilder = true;
    g_Engine.m_BlfParser.m_BlfHeaderInfo.Sdtim = false;
    // Set to the opposite of the parser's value, so that the 0 expected below shows the flag was
    // copied.
    g_Engine.m_bSDTIM = 1;
    ASSERT_TRUE(g_Engine.PrepareTimIncludedList(true, false, false));
    EXPECT_EQ(g_Engine.m_bTrusted, 1);
    EXPECT_EQ(g_Engine.m_bSkipTimBuilder, 1);
    EXPECT_EQ(g_Engine.m_bSDTIM, 0);
}

TEST_F(TimIncludedListsTest, RemoveAppendedDtimImagesTakesTheTailWithoutFreeing)
{
    for (const char* pszId : {"TIMH", "OBMI", "WTMI"})
        Images().push_back(MakeImage(pszId, 1, 1, "0x0"));

    g_Engine.RemoveAppendedDtimImages();  // no DTIM entries: nothing happens
    EXPECT_EQ(Images().size(), 3u);

    for (const char* pszId : {"TIM1", "TIM2", "TIM3"})
    {
        g_Engine.m_DtimList.push_back(MakeImage(pszId, 2, 1, "0x0"));
        // Both lists hold the same pointer. After the removal the image list keeps its first three
        // entries and the DTIM list alone refers to the others.
        Images().push_back(g_Engine.m_DtimList.back());
    }
    g_Engine.RemoveAppendedDtimImages();
    EXPECT_EQ(Ids(Images()), (std::vector<std::string>{"TIMH", "OBMI", "WTMI"}));
    // Still owned by the DTIM list (ResetInstance frees them once; a sanitizer build checks that).
    EXPECT_EQ(Ids(g_Engine.m_DtimList), (std::vector<std::string>{"TIM1", "TIM2", "TIM3"}));
}
}  // namespace
