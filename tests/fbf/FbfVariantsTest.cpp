// The FBF files of the DDR_Flash_Mcp_Map variants: one set per (DDR, flash) pair, each from the BLF's
// image settings with the variant's vendor TIM, NAND images and A/B partners, numbered from 0.

#include <gtest/gtest.h>

#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include "BinFile.h"
#include "FbfSetTestSupport.h"
#include "ReservedPackageData.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"

using namespace fbfset;

namespace
{
// Runs the engine's FBF creation for DDR/flash variants on small images and checks the sets,
// files, tags and log text. A test fills the global engine with images through Main and NandImage
// and with pairs through Map; Run then makes the sets, and Names, DecodeFile and Find read them
// back. Images and map must be in place before Run, because the sets are built during that call.
// The engine and the container gBinFile are shared, so SetUp and TearDown bring both to a known
// state around each test.
class FbfVariants : public FbfSetFixture
{
protected:
    void SetUp() override
    {
        // Goes first because the base resets the engine and the BLF header; values set before it
        // would be lost.
        FbfSetFixture::SetUp();
        g_Engine.m_nFlashType = FLASH_TYPE_SPI_NOR;
        g_Engine.m_BlfHeaderInfo.FlashFamily = "SPI-NOR";
        g_Engine.m_BlfHeaderInfo.FlashBlockSize = 0x10000;
        g_Engine.m_BlfHeaderInfo.FlashNandId = 0x2C;
        m_SavedAbs = g_Engine.Folders().strAbsBlfTemp;
        g_Engine.Folders().strAbsBlfTemp = m_Scratch.MakeFolder("AbsBlfTemp");
        gBinFile.Reset();
        // "wb" creates an empty container; "rb+" then opens it for reading and writing, which
        // needs an existing file. If an ASSERT fails here the test body is skipped, but TearDown
        // still runs.
        ASSERT_EQ(gBinFile.Open("wb", g_Engine.GetTempFolder().c_str()), 1);
        gBinFile.CloseFile();
        ASSERT_EQ(gBinFile.Open("rb+"), 1);
    }
    void TearDown() override
    {
        gBinFile.Reset();
        for (NandSignInfo* p : g_Engine.m_BlfParser.m_NandSignList)
            delete p;
        g_Engine.m_BlfParser.m_NandSignList.clear();
        g_Engine.m_VendorTimFiles.clear();
        g_Engine.Folders().strAbsBlfTemp = m_SavedAbs;
        FbfSetFixture::TearDown();
    }

    // An image of the main descriptor (owned by it).
    CImageDescription* Main(const std::string& id, uint32_t size, const std::string& address, int type = 0)
    {
        CImageDescription* p = Image(id, size, address, type);
        // Image has just put the pointer at the end of m_Owned. Taking it off leaves the
        // descriptor as the owner; otherwise TearDown would delete the image a second time.
        m_Owned.pop_back();
        g_Engine.m_TimDescriptor.ImagesList().push_back(p);
        return p;
    }
    // The first word is the number of pairs, then come a DDR word and a flash word for each: "2",
    // "0x0101", "0x2C", "0x0202", "0x98" holds (0x0101, 0x2C) and (0x0202, 0x98).
    void Map(const std::vector<std::string>& words)
    {
        CReservedPackageData* map = new CReservedPackageData();
        map->SetPackageIdText("DDR_Flash_Mcp_Map");
        for (const std::string& w : words)
            map->AddDataWord(w);
        g_Engine.m_TimDescriptor.ReservedDataList().push_back(map);
    }
    // A NAND id entry whose image of that id names a file of size bytes.
    void NandImage(const std::string& nandId, const std::string& id, uint32_t size, const std::string& address)
    {
        NandSignInfo* sign = new NandSignInfo();
        NandIdInfo* nand = new NandIdInfo();
        nand->strNandId = nandId;
        // Gets no image size, unlike the images from Image; the lengths the tests expect are those
        // of the file written here.
        CImageDescription* p = new CImageDescription();
        p->SetImageEnable(true);
        p->SetImageId(id);
        p->SetImageFilePath(WriteFile(nandId + "-" + id + ".bin", flashtest::Pattern(size, 5)));
        p->SetFlashEntryAddress(address);
        p->SetFlashEntryAddress40(address);
        nand->ImageList.push_back(p);
        sign->NandIdList.push_back(nand);
        g_Engine.m_BlfParser.m_NandSignList.push_back(sign);
    }

    // Makes the sets in folder, or under the engine's temp folder when it is null. An exception
    // counts as a failed expectation and gives false; log receives the printed text either way, so
    // a caller can check why a run was refused.
    bool Run(const char* folder, std::string* log = nullptr)
    {
        bool ok = false;
        testing::internal::CaptureStdout();
        // ThrowText hands an exception back as text, so the capture is still ended below; gtest
        // allows only one stdout capture at a time.
        const std::string thrown = flashtest::ThrowText([&] { ok = g_Engine.CreateFBFBinWithDdrFlashMcpMap(folder); });
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(thrown, "") << out;
        if (log)
            *log = out;
        return ok;
    }

    // The set's files as "name:tag", the folder cut off.
    static std::vector<std::string> Names(const FbfVariant& set, const std::string& folder)
    {
        std::vector<std::string> v;
        // Cuts by length without comparing, so folder must be the one the set was written to.
        for (const FbfFileEntry* e : *set.FbfFiles)
            v.push_back(e->FbfPath.substr(folder.size() + 1) + ":" + e->FbfTag);
        return v;
    }
    // Looks in the first device, which must exist, and returns null when the id is absent. The
    // pointer reaches into f, so f has to outlive it.
    static const fbfdecode::Image* Find(const Fbf& f, const std::string& id)
    {
        for (const fbfdecode::Image& r : f.file.devices[0].images)
            if (IdText(r.imageId) == id)
                return &r;
        return nullptr;
    }

    std::string m_SavedAbs;
};
}  // namespace

// The flash words 0x2C and 0x98 both become 0xFFFF in the file name, so the DDR word alone tells
// the sets apart. A set of one file has no number in its name and carries the tag DFBF.
TEST_F(FbfVariants, EveryPairOfTheMapGivesOneSetNamedByItsDdrWord)
{
    Main("ZIMG", 3000, "0x00100000");
    Map({"2", "0x0101", "0x2C", "0x0202", "0x98"});
    std::string log;
    ASSERT_TRUE(Run(m_strOut.c_str(), &log)) << log;
    ASSERT_EQ(g_Engine.m_DdrVariants.size(), 2u);
    EXPECT_EQ(g_Engine.m_pFbfSets, &g_Engine.m_DdrVariants);
    const FbfVariant& first = *g_Engine.m_DdrVariants.front();
    EXPECT_EQ(first.DDRVendorID, "0x0101");
    EXPECT_EQ(first.FlashInfo, "0xFFFF");
    EXPECT_EQ(first.VariantType, 0u);
    EXPECT_EQ(Names(first, m_strOut), std::vector<std::string>{"0x01010xFFFF_FBF_h.bin:DFBF"});
    EXPECT_EQ(Names(*g_Engine.m_DdrVariants.back(), m_strOut), std::vector<std::string>{"0x02020xFFFF_FBF_h.bin:DFBF"});
    EXPECT_EQ(DecodeFile(m_strOut + "/0x02020xFFFF_FBF_h.bin").ids, std::vector<std::string>{"ZIMG"});
    EXPECT_NE(log.find("NandID is 0xffff\n"), std::string::npos) << log;
    EXPECT_EQ(g_Engine.m_BlfHeaderInfo.FlashNandId, 0xFFFF);
}

// No map is a failure and leaves m_pFbfSets null. A map with a count but no words after it
// succeeds, and m_pFbfSets points at an empty list.
TEST_F(FbfVariants, AMapWithoutPairsGivesNoSetAndNoMapIsRefused)
{
    Main("ZIMG", 3000, "0x00100000");
    std::string log;
    EXPECT_FALSE(Run(nullptr, &log));
    EXPECT_NE(log.find("no DDR_Flash_Mcp_Map package"), std::string::npos) << log;
    EXPECT_EQ(g_Engine.m_pFbfSets, nullptr);

    Map({"1"});
    ASSERT_TRUE(Run(nullptr, &log)) << log;
    EXPECT_TRUE(g_Engine.m_DdrVariants.empty());
    EXPECT_EQ(g_Engine.m_pFbfSets, &g_Engine.m_DdrVariants);
}

TEST_F(FbfVariants, TempFolderNamesAreEntriesNumberedFromZeroPerSet)
{
    g_Engine.m_BlfHeaderInfo.MaxFbfSplitSize = 0x300000 + 0x3000;   // one 5000-byte image per FBF
    Main("ZIMG", 5000, "0x00100000");
    Main("YIMG", 5000, "0x00200000");
    Map({"2", "0x0101", "0x2C", "0x0202", "0x98"});
    std::string log;
    ASSERT_TRUE(Run(nullptr, &log)) << log;
    const std::string temp = g_Engine.GetTempRoot() + "/temp";
    for (const char* ddr : {"0x0101", "0x0202"})
    {
        const FbfVariant* set = g_Engine.m_DdrVariants.front()->DDRVendorID == ddr ? g_Engine.m_DdrVariants.front()
                                                                                   : g_Engine.m_DdrVariants.back();
        const std::string base = std::string(ddr) + "0xFFFF_FBF";
        // Both sets start again at 0. The number stands before "_h.bin" and is also the first
        // character of the tag.
        EXPECT_EQ(Names(*set, temp), (std::vector<std::string>{base + "0_h.bin:0FBF", base + "1_h.bin:1FBF"}));
        EXPECT_TRUE(gBinFile.EntryExists((temp + "/" + base + "0_h.bin").c_str()));
    }

}

// The ZIMG sizes show where the image came from: 5000 is the BLF's, 6000 the first pair's NAND
// entry, 7000 the second's. A length of 7000 would mean the second pair had overwritten the first
// set.
TEST_F(FbfVariants, ASecondPairWithTheSameDdrWordIsSkippedAndTheFirstSetStays)
{
    // One FBF for the set, and several: either way the second pair would write the first one's names.
    for (const uint32_t limit : {0x10000000u, 0x300000u + 0x3000u})
    {
        SCOPED_TRACE(limit);
        // The engine keeps its state between passes, so the sets, images and map of the previous
        // limit are dropped before new ones are added.
        for (FbfVariant* p : g_Engine.m_DdrVariants)
            delete p;
        g_Engine.m_DdrVariants.clear();
        g_Engine.m_TimDescriptor.DiscardAll();
        g_Engine.m_BlfHeaderInfo.MaxFbfSplitSize = limit;
        Main("ZIMG", 5000, "0x00100000");
        Main("YIMG", 5000, "0x00200000");
        NandImage("0x2C", "ZIMG", 6000, "0x00100000");
        NandImage("0x98", "ZIMG", 7000, "0x00100000");
        Map({"2", "0x0101", "0x2C", "0x0101", "0x98"});

        std::string log;
        ASSERT_TRUE(Run(m_strOut.c_str(), &log)) << log;
        EXPECT_NE(log.find("DDR_Flash_Mcp_Map pair (0x0101, 0x98) skipped"), std::string::npos) << log;
        ASSERT_EQ(g_Engine.m_DdrVariants.size(), 1u);
        const FbfVariant& set = *g_Engine.m_DdrVariants.front();
        ASSERT_EQ(set.FbfFiles->size(), limit == 0x10000000u ? 1u : 2u);
        // A split set has ZIMG in only one of its files, so found makes sure that the length was
        // really compared.
        bool found = false;
        for (const FbfFileEntry* e : *set.FbfFiles)
        {
            const Fbf f = DecodeFile(e->FbfPath);
            if (const fbfdecode::Image* z = Find(f, "ZIMG"))
            {
                EXPECT_EQ(z->length, 6000u) << "the first pair's NAND image";
                found = true;
            }
        }
        EXPECT_TRUE(found);
        for (NandSignInfo* p : g_Engine.m_BlfParser.m_NandSignList)
            delete p;
        g_Engine.m_BlfParser.m_NandSignList.clear();   // the next case brings its own
    }
}

TEST_F(FbfVariants, EachVariantStartsFromTheBlfSettingsWithItsOwnTimAndNandImages)
{
    CImageDescription* timh = Main("TIMH", 0x1000, "0x00000000", 1);
    const std::string baseTim = timh->ImageFilePath();
    Main("ZIMG", 5000, "0x00100000");
    NandImage("0x2C", "ZIMG", 6000, "0x00100000");
    const std::string vendorTim = WriteFile("vendor_tim.bin", flashtest::Pattern(0x1800, 7));
    // The key joins the map's own words, 0x0101 and 0x2C, not the 0xFFFF of the file name; the 1
    // matches the type given to TIMH above.
    g_Engine.m_VendorTimFiles[VendorTimKey("0x01010x2C", 1)] = vendorTim;
    Map({"2", "0x0101", "0x2C", "0x0202", "0x98"});

    std::string log;
    ASSERT_TRUE(Run(m_strOut.c_str(), &log)) << log;
    const Fbf first = DecodeFile(m_strOut + "/0x01010xFFFF_FBF_h.bin");
    const Fbf second = DecodeFile(m_strOut + "/0x02020xFFFF_FBF_h.bin");
    ASSERT_NE(Find(first, "ZIMG"), nullptr);
    ASSERT_NE(Find(second, "ZIMG"), nullptr);
    EXPECT_EQ(Find(first, "TIMH")->length, 0x1800u);
    EXPECT_EQ(Find(first, "ZIMG")->length, 6000u);
    // No vendor TIM and no NandId entry for the second pair: the BLF's images, not the first pair's.
    EXPECT_EQ(Find(second, "TIMH")->length, 0x1000u);
    EXPECT_EQ(Find(second, "ZIMG")->length, 5000u);
    // The vendor path must not stay on the main image, or the next variant would start from it.
    EXPECT_EQ(timh->ImageFilePath(), baseTim);
}

// Both variants start from the same TIM file, so an OBM joined to that file in place would be met
// again by the second one. The length 0x4000 + 0x2000 = 0x6000 in both files shows one OBM each,
// and OBMI gets no record of its own.
TEST_F(FbfVariants, TwoVariantsOnOneTimCarryTheObmOnceEach)
{
    g_Engine.m_bTimhIncluded = 1;
    Main("TIMH", 0x1000, "0x00000000", 1);
    Main("OBMI", 0x2000, "0x00004000", 1);
    Map({"2", "0x0101", "0x2C", "0x0202", "0x98"});
    std::string log;
    ASSERT_TRUE(Run(m_strOut.c_str(), &log)) << log;
    for (const char* name : {"/0x01010xFFFF_FBF_h.bin", "/0x02020xFFFF_FBF_h.bin"})
    {
        SCOPED_TRACE(name);
        const Fbf f = DecodeFile(m_strOut + name);
        EXPECT_EQ(f.ids, std::vector<std::string>{"TIMH"});
        ASSERT_NE(Find(f, "TIMH"), nullptr);
        EXPECT_EQ(Find(f, "TIMH")->length, 0x6000u);   // TIM, 0xFF up to 0x4000, the OBM
    }
}

TEST_F(FbfVariants, AbSystemKeepsOneImagePerIdWithItsPartnerAddress)
{
    g_Engine.m_BlfHeaderInfo.AbSystem = 1;
    CImageDescription* a = Main("ABCD", 3000, "0x00100000");
    // The second image with the same id gets no record; its address becomes the partner address of
    // the first.
    Main("ABCD", 3000, "0x00200000");
    Map({"1", "0x0101", "0x2C"});
    std::string log;
    ASSERT_TRUE(Run(m_strOut.c_str(), &log)) << log;
    const Fbf f = DecodeFile(m_strOut + "/0x01010xFFFF_FBF_h.bin");
    EXPECT_EQ(f.ids, std::vector<std::string>{"ABCD"});
    EXPECT_EQ(a->PartnerFlashEntryAddress(), "0x00200000");
    EXPECT_EQ(Find(f, "ABCD")->partnerAddress, 0x00200000u);
    EXPECT_EQ(g_Engine.m_TimDescriptor.ImagesList().size(), 2u) << "the main list keeps both";
}

TEST_F(FbfVariants, ALimitNotAboveThePlatformMarginIsRefused)
{
    Main("ZIMG", 3000, "0x00100000");
    Map({"1", "0x0101", "0x2C"});
    // Each limit equals its platform's margin and leaves zero bytes. The 0x1E00000 of platform 7
    // lies far above 0x300000, so its refusal shows that the margin depends on the platform.
    for (const int platform : {15, 7})
    {
        SCOPED_TRACE(platform);
        g_Engine.m_nPlatformId = platform;
        g_Engine.m_BlfHeaderInfo.MaxFbfSplitSize = platform == 15 ? 0x300000 : 0x1E00000;
        std::string log;
        EXPECT_FALSE(Run(m_strOut.c_str(), &log));
        EXPECT_NE(log.find("leaves no room for images above the margin"), std::string::npos) << log;
        EXPECT_TRUE(g_Engine.m_DdrVariants.empty());
    }
}

TEST_F(FbfVariants, AnImageAboveThePartSizeIsSplitForTheVariantOnly)
{
    g_Engine.m_BlfHeaderInfo.MaxFbfSplitSize = 0x300000 + 0x3000;   // parts of 0x2000 bytes
    Main("ZIMG", 0x3000, "0x00100000");
    Map({"1", "0x0101", "0x2C"});
    std::string log;
    ASSERT_TRUE(Run(m_strOut.c_str(), &log)) << log;
    const FbfVariant& set = *g_Engine.m_DdrVariants.front();
    ASSERT_EQ(set.FbfFiles->size(), 2u);
    std::vector<uint32_t> lengths;
    for (const FbfFileEntry* e : *set.FbfFiles)
    {
        const Fbf f = DecodeFile(e->FbfPath);
        for (const fbfdecode::Image& r : f.file.devices[0].images)
            lengths.push_back(r.length);
    }
    // 0x3000 bytes give one full part of 0x2000 and a rest of 0x1000, each in its own file and in
    // that order.
    EXPECT_EQ(lengths, (std::vector<uint32_t>{0x2000, 0x1000}));
    ASSERT_EQ(g_Engine.m_TimDescriptor.ImagesList().size(), 1u);
    EXPECT_EQ(g_Engine.m_TimDescriptor.ImagesList().front()->ImageSize(), 0x3000u);
}

TEST_F(FbfVariants, TheEraseRoadWritesOneFbfOfFlashOptionsPerVariant)
{
    // In this mode ZIMG stays out of the files although it is in the main list, while names and
    // tag remain those of an ordinary one-file set.
    g_Engine.m_BlfHeaderInfo.ProductionMode = 4;
    Main("ZIMG", 3000, "0x00100000");
    Map({"2", "0x0101", "0x2C", "0x0202", "0x98"});
    std::string log;
    ASSERT_TRUE(Run(m_strOut.c_str(), &log)) << log;
    ASSERT_EQ(g_Engine.m_DdrVariants.size(), 2u);
    EXPECT_EQ(Names(*g_Engine.m_DdrVariants.back(), m_strOut), std::vector<std::string>{"0x02020xFFFF_FBF_h.bin:DFBF"});
    const Fbf f = DecodeFile(m_strOut + "/0x02020xFFFF_FBF_h.bin");
    EXPECT_TRUE(f.ids.empty());
}
