/*
 * Checks that flash images are tested for overlap under each pairing of a vendor's images with an
 * eMMC size's addresses. The fixture fills the global engine with main images, the tests add
 * vendor groups and eMMC types as variants, and Run turns the outcome of the check into a text
 * that is empty on success. Ranges are chosen so that a clash appears in one known pairing, which
 * shows whether that pairing was tried. The engine is shared state, so tests that loop over cases
 * call TearDown and then SetUp before each one. The last test calls the A/B filter directly,
 * without the engine.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AbSystemFilter.h"
#include "support/FlashTestSupport.h"
#include "ImageDescription.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"

using namespace flashtest;

namespace
{
// A sparse header whose expanded size (blocks x 0x1000) is what the overlap check measures.
Bytes SparseOfBlocks(uint32_t blocks)
{
    // Eight words make a 32-byte header with no chunks behind it. The fourth word is the block
    // size and the fifth the block count, so 8 blocks stand for 0x8000 bytes although the file
    // stays 32 bytes long.
    Bytes b;
    for (uint32_t w : {0xED26FF3Au, 1u, 0x00100020u, 0x1000u, blocks, 0u, 0u, 0u})
        test_support::AppendWord(b, w);
    return b;
}

// Returns an enabled image that the caller owns. The size is fixed at 0x100, so a RAW image at
// 0x14000 covers 0x14000 to 0x140FF whether or not a file exists at its path.
CImageDescription* MakeImage(const std::string& id, int type, uint64_t address, const std::string& path,
                             const char* fileType)
{
    CImageDescription* p = new CImageDescription();
    p->SetImageId(id);
    p->SetTimIncluded(type);
    p->SetImageEnable(true);
    p->SetImageFileType(fileType);
    p->SetImageSize(0x100);
    p->SetFlashEntryAddress40(CTimLib::FormatHex40(address));
    p->SetImageFilePath(path);
    return p;
}

constexpr uint64_t kFar = 0x200000;

// Main images: sparse SPA at 0x10000 and SPB at 0x40000 (one block each), DATA far away. Vendor V1
// makes SPA 8 blocks long, V2 makes SPB 8 blocks long; eMMC size Ej moves DATA. So DATA at 0x14000
// overlaps only with V1, at 0x44000 only with V2.
class ImageOverlap : public ScratchFolder
{
protected:
    void SetUp() override
    {
        // The engine is global, so whatever an earlier test left in it has to go before the lists
        // are filled.
        g_Engine.ResetInstance();
        m_Small = WriteFile("small.sparse", SparseOfBlocks(1));
        m_Big = WriteFile("big.sparse", SparseOfBlocks(8));
        auto& main = g_Engine.m_TimDescriptor.ImagesList();
        main.push_back(MakeImage("SPA", 1, 0x10000, m_Small, "SPARSE"));
        main.push_back(MakeImage("SPB", 1, 0x40000, m_Small, "SPARSE"));
        main.push_back(MakeImage("DATA", 0, kFar, m_Scratch.File("data.img"), "RAW"));
        g_Engine.m_bVendorDdrPresent = 1;
        g_Engine.m_bHasEmmcImageList = 1;
    }
    void TearDown() override
    {
        // The lists hold plain pointers, so each object is deleted and its list cleared before the
        // reset, which then meets no dangling pointer.
        for (CImageDescription* p : g_Engine.m_TimDescriptor.ImagesList())
            delete p;
        g_Engine.m_TimDescriptor.ImagesList().clear();
        for (VendorTimGroup* p : g_Engine.m_VendorTimGroups)
            delete p;
        g_Engine.m_VendorTimGroups.clear();
        for (EmmcTypeInfo* p : g_Engine.m_BlfParser.m_EmmcTypeList)
            delete p;
        g_Engine.m_BlfParser.m_EmmcTypeList.clear();
        g_Engine.ResetInstance();
    }
    void AddVendor(const std::string& spa, const std::string& spb, int spaType = 1)
    {
        VendorTimGroup* g = new VendorTimGroup();
        g->strName = "V" + std::to_string(g_Engine.m_VendorTimGroups.size() + 1);
        // Vendor images carry address 0. A clash at 0x14000 can therefore appear only if the check
        // takes the vendor's file but keeps the main image's address.
        g->pImages->push_back(MakeImage("SPA", spaType, 0, spa, "SPARSE"));
        g->pImages->push_back(MakeImage("SPB", 1, 0, spb, "SPARSE"));
        g_Engine.m_VendorTimGroups.push_back(g);
    }
    void AddEmmc(uint64_t dataAddress, const std::string& id = "DATA")
    {
        EmmcTypeInfo* e = new EmmcTypeInfo();
        e->strEmmcSize = std::to_string(g_Engine.m_BlfParser.m_EmmcTypeList.size() + 1) + "GB";
        // The eMMC image differs from the main DATA in its address alone, so it moves the image
        // without changing its size.
        e->pImageList->push_back(MakeImage(id, 0, dataAddress, m_Scratch.File("data.img"), "RAW"));
        g_Engine.m_BlfParser.m_EmmcTypeList.push_back(e);
    }
    // The check's message, or "" when it passed.
    static std::string Run()
    {
        // The check either returns true or throws. The capture must be ended on both paths,
        // because GoogleTest aborts when a second one starts while the first is open.
        testing::internal::CaptureStdout();
        std::string message;
        try {
            EXPECT_TRUE(g_Engine.CheckImageOverlapwithMultipleDDRandEMMC());
        } catch (const CZUVQEXexception& e) {
            message = e.GetMessage();
        }
        testing::internal::GetCapturedStdout();
        return message;
    }
    std::string m_Small, m_Big;
};

TEST_F(ImageOverlap, EveryVendorAndEmmcCombinationIsChecked)
{
    for (int v = 1; v <= 2; ++v) {
        for (int e = 1; e <= 3; ++e) {
            SCOPED_TRACE("V" + std::to_string(v) + " E" + std::to_string(e));
            TearDown();
            SetUp();
            AddVendor(m_Big, m_Small);
            AddVendor(m_Small, m_Big);
            // Just one eMMC size gets a clashing address. For V1 and E2 the DATA addresses are
            // 0x201000, 0x14000 and 0x203000; the long SPA of V1 reaches 0x18000 and covers the
            // second, while the short one of V2 ends at 0x11000.
            for (int k = 1; k <= 3; ++k)
                AddEmmc(k == e ? (v == 1 ? 0x14000 : 0x44000) : kFar + k * 0x1000);
            const std::string message = Run();
            EXPECT_NE(message.find(v == 1 ? "SPA" : "SPB"), std::string::npos) << message;
            EXPECT_NE(message.find("DATA"), std::string::npos) << message;
            // The engine's own images keep their files and addresses.
            const auto& main = g_Engine.m_TimDescriptor.ImagesList();
            // Holds even though the check has just thrown: the variant must not stay behind in the
            // main list.
            EXPECT_EQ(main.front()->ImageFilePath(), m_Small);
            EXPECT_EQ(main.back()->FlashEntryAddress40(), CTimLib::FormatHex40(kFar));
        }
    }
    // Control case: the same long vendor images with DATA out of reach in all three sizes, so the
    // failures above come from the addresses.
    TearDown();
    SetUp();
    AddVendor(m_Big, m_Small);
    AddVendor(m_Small, m_Big);
    for (int k = 1; k <= 3; ++k)
        AddEmmc(kFar + k * 0x1000);
    EXPECT_EQ(Run(), "");
}

TEST_F(ImageOverlap, OnlyMatchingImagesAreSubstituted)
{
    // In the second row SPA keeps its short file and ends at 0x11000, below 0x14000. In the third
    // row DATA stays at 0x200000, and the unmatched eMMC image must not be checked on its own.
    struct Case { const char* name; int spaType; const char* emmcId; uint64_t address; bool throws; };
    const Case cases[] = {
        {"vendor image of the same id and type", 1, "DATA", 0x14000, true},
        {"vendor image of another TIM-included type", 2, "DATA", 0x14000, false},
        {"eMMC image of an id in no list", 1, "NONE", 0x14000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        g_Engine.m_bHasEmmcImageList = 1;
        AddVendor(m_Big, m_Small, c.spaType);
        AddEmmc(c.address, c.emmcId);
        EXPECT_EQ(!Run().empty(), c.throws);
    }
}

TEST_F(ImageOverlap, FlagsChooseTheVariants)
{
    // DATA overlaps SPA from the start: a check of any variant fails.
    g_Engine.m_TimDescriptor.ImagesList().back()->SetFlashEntryAddress40(CTimLib::FormatHex40(0x10800));
    AddVendor(m_Small, m_Small);
    AddEmmc(0x10800);
    // With both flags off the call passes despite the overlap, since no variant is asked for;
    // either flag alone is enough to find it.
    g_Engine.m_bVendorDdrPresent = 0;
    g_Engine.m_bHasEmmcImageList = 0;
    EXPECT_EQ(Run(), "");
    g_Engine.m_bVendorDdrPresent = 1;
    EXPECT_NE(Run(), "");
    g_Engine.m_bVendorDdrPresent = 0;
    g_Engine.m_bHasEmmcImageList = 1;
    EXPECT_NE(Run(), "");
}

TEST_F(ImageOverlap, DtimBCopiesOfAnAbSystemAreNotChecked)
{
    // A DTIM over SPA: checked (and failing) unless an A/B system leaves its type out; a disabled
    // DTIM is never checked.
    struct Case { const char* name; int type; bool enabled; int abSystem; uint16_t mark; bool throws; };
    // Leaving a DTIM out needs three things together: a listed type, AbSystem 2 and the mark 17.
    // The rows take them away one at a time, and each time the DTIM at 0x10800 is found inside
    // SPA, which covers 0x10000 to 0x10FFF.
    const Case cases[] = {
        {"type 3 on an A/B system", 3, true, 2, 17, false},
        {"type 13 on an A/B system", 13, true, 2, 17, false},
        {"type 2 on an A/B system", 2, true, 2, 17, true},
        {"type 3 without the B shift", 3, true, 2, 0, true},
        {"type 3 without AB_System", 3, true, 0, 17, true},
        {"disabled", 2, false, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        g_Engine.m_bVendorDdrPresent = 0;
        // DATA gets the address it already has, so the DTIM is the sole possible cause of an
        // overlap.
        AddEmmc(kFar);
        g_Engine.m_BlfHeaderInfo.AbSystem = c.abSystem;
        g_Engine.m_BlfHeaderInfo.AbSystemMark = c.mark;
        CImageDescription* pDtim = MakeImage("DTIM", c.type, 0x10800, m_Small, "RAW");
        pDtim->SetImageEnable(c.enabled);
        g_Engine.m_DtimList.push_back(pDtim);
        EXPECT_EQ(!Run().empty(), c.throws);
        g_Engine.m_BlfHeaderInfo.AbSystem = 0;
        g_Engine.m_BlfHeaderInfo.AbSystemMark = 0;
    }
}

TEST(AbSystemFilter, LeavesOutTheBCopiesOnlyOnAnAbSystem)
{
    BlfHeaderInfo info;
    CImageDescription image;
    const int leftOut[] = {3, 7, 11, 13, 47, 49};
    // The kept list has odd types such as 5, 9 and 51 and neighbours such as 12 and 48, so neither
    // an odd-or-even rule nor a plain range would pass.
    const int kept[] = {0, 1, 2, 5, 9, 10, 12, 48, 51};
    info.AbSystem = 2;
    info.AbSystemMark = 17;
    for (int t : leftOut) {
        image.SetTimIncluded(t);
        EXPECT_TRUE(IsLeftOutByAbSystem(info, image)) << t;
    }
    for (int t : kept) {
        image.SetTimIncluded(t);
        EXPECT_FALSE(IsLeftOutByAbSystem(info, image)) << t;
    }
    image.SetTimIncluded(3);
    info.AbSystemMark = 0;
    EXPECT_FALSE(IsLeftOutByAbSystem(info, image));
    info.AbSystemMark = 17;
    info.AbSystem = 0;
    EXPECT_FALSE(IsLeftOutByAbSystem(info, image));
}
}  // namespace
