// The FBF production driver: roads, limits, order, version image, names, records and the output folder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BinFile.h"
#include "ErdFactory.h"
#include "ExtendedReservedData.h"
#include "FbfSetTestSupport.h"
#include "FbfTestSupport.h"
#include "VendorDdrInit.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"

using namespace fbfset;
using flashtest::ThrowText;
namespace fs = std::filesystem;

namespace
{
typedef std::vector<std::string> Names;
typedef std::vector<std::string> Ids;

// Runs whole productions through g_Engine and checks them from two sides: the record the run
// leaves in the engine and the files it writes under m_strOut. Out and Read turn a bare file name
// into a path and a decoded FBF.
class FbfProduction : public FbfSetFixture
{
protected:
    std::string Out(const std::string& name) const { return m_strOut + "/" + name; }
    Fbf Read(const std::string& name) const { return DecodeFile(Out(name)); }
    // Returns the most recent record, or null when the engine holds none, as after a failed run.
    const FbfVariant* Record() const
    {
        return g_Engine.m_DdrVariants.empty() ? nullptr : g_Engine.m_DdrVariants.back();
    }
};

TEST(CompareImagesByTimIncludedType, OrdersByTypeWeightThenAddress)
{
    // The lists below hold bare pointers, so this vector keeps the images alive until the test
    // ends.
    std::vector<std::unique_ptr<CImageDescription>> owned;
    auto make = [&](int type, const std::string& address, const std::string& block = "0x0") {
        owned.emplace_back(new CImageDescription());
        CImageDescription* p = owned.back().get();
        p->SetTimIncluded(type);
        p->SetFlashEntryAddress40(address);
        p->SetFlashEntryBlock(block);
        return p;
    };
    std::list<CImageDescription*> list;
    // The input is shuffled so that neither its own order nor plain numeric order can pass: type 5
    // has to come first, and type 1 ahead of type 0.
    for (int t : {5, 0, 2, 1, 7, 6, 3})
        list.push_back(make(t, "0x10000"));
    list.sort(CZUV_QEX::CompareImagesByTimIncludedType);
    std::vector<int> types;
    for (const CImageDescription* p : list)
        types.push_back(p->TimIncluded());
    EXPECT_EQ(types, (std::vector<int>{5, 1, 0, 2, 3, 6, 7}));

    // Types 8 and 200 come before 6 and 7.
    EXPECT_TRUE(CZUV_QEX::CompareImagesByTimIncludedType(make(200, "0x0"), make(6, "0x0")));
    CImageDescription* pHigh = make(5, "0x40000");
    CImageDescription* pLow = make(5, "0x20000");
    EXPECT_TRUE(CZUV_QEX::CompareImagesByTimIncludedType(pLow, pHigh));
    EXPECT_FALSE(CZUV_QEX::CompareImagesByTimIncludedType(pHigh, pLow));
    // An image must not sort before itself, because std::list::sort requires a strict weak
    // ordering.
    EXPECT_FALSE(CZUV_QEX::CompareImagesByTimIncludedType(pLow, pLow));
    // An address of 0xFFFFFFFF on either side compares blocks >> 9: 0x400 and 0x5FF are one unit.
    CImageDescription* pA = make(0, "0xFFFFFFFF", "0x5FF");
    CImageDescription* pB = make(0, "0x100", "0x400");
    CImageDescription* pC = make(0, "0x100", "0x600");
    EXPECT_FALSE(CZUV_QEX::CompareImagesByTimIncludedType(pA, pB));
    EXPECT_FALSE(CZUV_QEX::CompareImagesByTimIncludedType(pB, pA));
    EXPECT_TRUE(CZUV_QEX::CompareImagesByTimIncludedType(pA, pC));
}

// A maximum above the margin is reduced by it: 0x300000 for NAND and SPI-NOR, 0x1E00000 for eMMC.
// The first row lies below the margin and is used as it stands. One block of the limit then goes
// to the header, which gives the part size.
TEST_F(FbfProduction, GeneralRoadLimitSubtractsTheMarginOfTheFlashType)
{
    // Every row leaves L = 12288 and so the part size P = 8192.
    struct Row { const char* name; uint32_t flash; uint32_t max; };
    const Row rows[] = {{"nand below the margin", FLASH_TYPE_NAND, 12288},
                        {"nand above", FLASH_TYPE_NAND, 0x300000 + 12288},
                        {"spi-nor above", FLASH_TYPE_SPI_NOR, 0x300000 + 12288},
                        {"emmc above", FLASH_TYPE_EMMC, 0x1E00000 + 12288}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The rows share one global engine, so the fixture is taken down and set up by hand.
        // Otherwise the images and records of one row would reach the next.
        TearDown();
        SetUp();
        g_Engine.m_nFlashType = r.flash;
        g_Engine.m_BlfHeaderInfo.MaxFbfSplitSize = r.max;
        Main("WHOL", 8192, "0x100000");
        // One byte over the part size, so it is split into 8192 + 1 bytes. WHOL and the first part
        // each fill the two free blocks of a file, and the single byte needs a third file.
        Main("SPLT", 8193, "0x200000");
        ASSERT_TRUE(g_Engine.CreateFBFBin(m_strOut.c_str()));
        // WHOL fits alone; SPLT's parts of 8192 and 1 byte fill one FBF each... and the last two share.
        const Names files = Files(Record(), m_strOut);
        ASSERT_EQ(files, (Names{"FBF0_h.bin:0FBF", "FBF1_h.bin:1FBF", "FBF2_h.bin:2FBF"}));
        EXPECT_EQ(Read("FBF0_h.bin").ids, Ids{"WHOL"});
        EXPECT_EQ(Read("FBF1_h.bin").ids, Ids{"SPLT"});
        const Fbf last = Read("FBF2_h.bin");
        EXPECT_EQ(last.ids, Ids{"SPLT"});
        ASSERT_EQ(last.file.devices.at(0).images.size(), 1u);
        EXPECT_EQ(Read("FBF1_h.bin").file.devices.at(0).images.at(0).length, 8192u);
        // A later part is flashed where the previous one ends: 0x200000 + 0x2000 = 0x202000.
        EXPECT_EQ(last.file.devices[0].images[0].flashStartAddress, 0x200000u + 8192);
        EXPECT_EQ(g_Engine.m_nFbfFileCount, 3u);
    }
    // Both rows leave a limit of 4096, which the header block uses up entirely. The run throws
    // although no image has been added.
    for (const Row& r : {Row{"nand 4096", FLASH_TYPE_NAND, 4096}, Row{"emmc margin + 4096", FLASH_TYPE_EMMC, 0x1E00000 + 4096}}) {
        SCOPED_TRACE(r.name);
        TearDown();
        SetUp();
        g_Engine.m_nFlashType = r.flash;
        g_Engine.m_BlfHeaderInfo.MaxFbfSplitSize = r.max;
        const std::string text = ThrowText([&] { g_Engine.CreateFBFBin(m_strOut.c_str()); });
        EXPECT_NE(text.find("Max_FBF_Split_Size"), std::string::npos) << text;
        EXPECT_TRUE(Files(Record(), m_strOut).empty());
    }
}

// Passing nullptr instead of a folder sends the FBF into the open gBinFile container, under a
// path-like entry name. The container therefore has to be open before the production starts.
TEST_F(FbfProduction, NoImageGivesOneHeaderOnlyFbfInTheContainer)
{
    gBinFile.Reset();
    // As with the fopen modes, "wb" creates the file and "rb+" then opens the existing file for
    // both reading and writing.
    ASSERT_EQ(gBinFile.Open("wb", g_Engine.Folders().strTemp.c_str()), 1);
    gBinFile.CloseFile();
    ASSERT_EQ(gBinFile.Open("rb+"), 1);
    g_Engine.m_BlfHeaderInfo.EraseAllFlash = 1;
    ASSERT_TRUE(g_Engine.CreateFBFBin(nullptr));
    const std::string name = g_Engine.Folders().strRoot + "/temp/FBF_h.bin";
    ASSERT_NE(Record(), nullptr);
    EXPECT_EQ(Record()->FbfFiles->size(), 1u);
    EXPECT_EQ(Record()->FbfFiles->front()->FbfPath, name);
    const Fbf f = Decode(fbftest::EntryBytes(gBinFile, name));
    EXPECT_EQ(f.tag, "DFBF");
    EXPECT_TRUE(f.ids.empty());
    // With no image the file is exactly one block long, the header and nothing after it.
    EXPECT_EQ(f.bytes.size(), f.file.blockSize);
    // The only file of a run is also its closing file, so it carries the erase option.
    EXPECT_EQ(f.file.devices.at(0).eraseAll, 1u);
    // The path is just the name of the container entry: no such file may appear on disk.
    EXPECT_FALSE(fs::exists(name));
    gBinFile.CloseFile();
}

// Each 4096-byte image fills one file under this limit, so eleven images need numbers 0 to 10.
// This road doesn't go on to letters, unlike the static set, and stops at number 10.
TEST_F(FbfProduction, EleventhGeneralRoadFileIsRefused)
{
    g_Engine.m_BlfHeaderInfo.MaxFbfSplitSize = 8192;
    for (int i = 0; i < 11; ++i)
        Main("IM" + std::to_string(10 + i), 4096, "0x" + std::to_string(i + 1) + "00000");
    const std::string text = ThrowText([&] { g_Engine.CreateFBFBin(m_strOut.c_str()); });
    EXPECT_NE(text.find("11"), std::string::npos) << text;
    EXPECT_NE(text.find("Max_FBF_Split_Size"), std::string::npos) << text;
    // A failed run leaves no part of its set, and no staging folder.
    EXPECT_TRUE(fs::is_empty(m_strOut) ||
                (std::distance(fs::directory_iterator(m_strOut), fs::directory_iterator()) == 1 &&
                 fs::exists(Out(".fbf-folder.lock"))));
    EXPECT_TRUE(g_Engine.m_DdrVariants.empty());
}

TEST_F(FbfProduction, GeneralRoadSortsAppendsObmsAndCarriesOptionsInTheClosingFile)
{
    // Above the margin 0x7000 remain, and 0x6000 after the header block. TIMH with the OBM inside
    // takes 0x5000 and DATA 0x1000, which fills the first file exactly and pushes TIM4 into the
    // second.
    g_Engine.m_BlfHeaderInfo.MaxFbfSplitSize = 0x300000 + 0x7000;
    g_Engine.m_BlfHeaderInfo.EraseAllFlash = 1;
    g_Engine.m_BlfHeaderInfo.FlashFamily = "NAND";
    g_Engine.m_BlfHeaderInfo.FlashBlockSize = 0x20000;
    g_Engine.m_bTimhIncluded = 1;
    g_Engine.m_bTrusted = 1;
    Main("DATA", 4096, "0x400000", 0);
    Main("TIMH", 100, "0x0", 1);
    Main("OBMI", 4096, "0x4000", 1);
    Dtim("TIM4", 4096, "0x300000", 4);
    ASSERT_TRUE(g_Engine.CreateFBFBin(m_strOut.c_str()));
    // TIMH (with the OBM inside) and DATA fill the first FBF; the DTIM is last by its type.
    EXPECT_EQ(Files(Record(), m_strOut), (Names{"FBF0_h.bin:0FBF", "FBF1_h.bin:1FBF"}));
    const Fbf first = Read("FBF0_h.bin"), last = Read("FBF1_h.bin");
    EXPECT_EQ(first.ids, (Ids{"DATA", "TIMH"}));
    EXPECT_EQ(last.ids, Ids{"TIM4"});
    EXPECT_EQ(first.file.devices.at(0).eraseAll, 0u);
    EXPECT_EQ(last.file.devices.at(0).eraseAll, 1u);
    for (const fbfdecode::Image& r : first.file.devices[0].images) {
        if (IdText(r.imageId) == "TIMH") {
            // The joined TIMH reaches up to the OBM's flash address 0x4000 and then holds the
            // OBM's 4096 bytes. That is also why OBMI has no record of its own.
            EXPECT_EQ(r.length, 0x4000u + 4096);
        }
    }
    // The TIMH image size is its file's; the user's TIM is untouched.
    EXPECT_EQ(g_Engine.m_TimDescriptor.ImagesList().front()->ImageId(), "DATA");
    EXPECT_EQ(fs::file_size(g_Engine.m_TimDescriptor.ImagesList().back()->ImageFilePath()) > 0, true);
}

// Without an mversion file no version file is written and no FOTV image is added. With one, its
// first line is wrapped as "OTA0" + line + ";", so "1.02" becomes "OTA01.02;".
TEST_F(FbfProduction, VersionFileFromMversionBesideTheObm)
{
    g_Engine.Folders().strAbsBlfTemp = m_Scratch.MakeFolder("abs");
    Main("OBMI", 100, "0x10000", 0);
    const std::string version = g_Engine.Folders().strAbsBlfTemp + "/mversion";
    ASSERT_TRUE(g_Engine.CreateFBFBin(m_strOut.c_str()));
    EXPECT_FALSE(fs::exists(version));
    EXPECT_EQ(Read("FBF_h.bin").ids, Ids{"OBMI"});

    for (const char* line : {"1.02\n", "1.03\nsecond line\n"}) {
        SCOPED_TRACE(line);
        m_Scratch.Write("mversion", std::string(line));
        // Each pass starts from an engine without records and with the file count at 0, so the
        // expected name is again FBF_h.bin.
        for (FbfVariant* v : g_Engine.m_DdrVariants)
            delete v;
        g_Engine.m_DdrVariants.clear();
        g_Engine.m_nFbfFileCount = 0;
        ASSERT_TRUE(g_Engine.CreateFBFBin(m_strOut.c_str()));
        // Character 3 of the line is the last digit of the version and tells the two inputs apart.
        // The expected text has no newline and nothing of the second line.
        const std::string want = std::string("OTA0") + (line[3] == '2' ? "1.02" : "1.03") + ";";
        const Bytes got = test_support::ReadFileBytes(version);
        EXPECT_EQ(std::string(got.begin(), got.end()), want);
        EXPECT_EQ(Read("FBF_h.bin").ids, (Ids{"FOTV", "OBMI"}));
    }
}

// Production mode 4 or m_nEraseAllFlash 2 leads to a single FBF without the main images: DATA is
// absent from each row. Only the row with the type 128 reserved data entry carries TIMH.
TEST_F(FbfProduction, EraseRoadCarriesTheTimhOnlyWithCustomModel)
{
    struct Row { const char* name; int32_t production; uint32_t eraseAll; bool customModel; Ids ids; };
    const Row rows[] = {{"production mode 4", 4, 0, false, {}},
                        {"erase all 2", 0, 2, false, {}},
                        {"custom model", 4, 0, true, {"TIMH"}}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TearDown();
        SetUp();
        g_Engine.m_BlfHeaderInfo.ProductionMode = r.production;
        // This is the engine's own field, not BlfHeaderInfo.EraseAllFlash, which the other tests
        // set for the option in the closing file.
        g_Engine.m_nEraseAllFlash = r.eraseAll;
        g_Engine.m_bTimhIncluded = 1;
        Main("TIMH", 100, "0x0", 1);
        Main("DATA", 100, "0x10000", 0);
        if (r.customModel)
            g_Engine.m_TimDescriptor.ExtendedReservedData().ErdVec().push_back(CreateErdByType(128));
        ASSERT_TRUE(g_Engine.CreateFBFBin(m_strOut.c_str()));
        EXPECT_EQ(Files(Record(), m_strOut), Names{"FBF_h.bin:DFBF"});
        const Fbf f = Read("FBF_h.bin");
        EXPECT_EQ(f.ids, r.ids);
        EXPECT_EQ(f.file.devices.at(0).productionMode, static_cast<uint32_t>(r.production));
        EXPECT_EQ(g_Engine.m_nFbfFileCount, 1u);
    }
    // A device build that fails (the TIM file is gone) throws and writes nothing: the set of the
    // last row stays as it was.
    TearDown();
    SetUp();
    const std::vector<uint8_t> earlier = test_support::ReadFileBytes(Out("FBF_h.bin"));
    g_Engine.m_BlfHeaderInfo.ProductionMode = 4;
    g_Engine.m_bTimhIncluded = 1;
    // The description stays in the list while its file is gone, so the failure comes when the
    // image is needed. The type 128 entry added next matters too: without it the erase road leaves
    // TIMH out and would have no use for the file.
    fs::remove(Main("TIMH", 100, "0x0", 1)->ImageFilePath());
    g_Engine.m_TimDescriptor.ExtendedReservedData().ErdVec().push_back(CreateErdByType(128));
    EXPECT_EQ(ThrowText([&] { g_Engine.CreateFBFBin(m_strOut.c_str()); }), "There is a error when generate FBF file");
    EXPECT_EQ(test_support::ReadFileBytes(Out("FBF_h.bin")), earlier);
    EXPECT_TRUE(g_Engine.m_DdrVariants.empty());
}

// Both NAND types take the variant road, even when a size list is present. For eMMC it needs the
// old BLF version and no size list.
TEST_F(FbfProduction, VariantRoadIsTakenForVendorDdrOnNandAndOldLayoutEmmc)
{
    struct Row { const char* name; uint32_t flash; bool emmcList; eBLFVersion version; bool variant; };
    const Row rows[] = {{"nand", FLASH_TYPE_NAND, false, BLF_VERSION_V2_1_0, true},
                        {"spi-nand", FLASH_TYPE_SPI_NAND, true, BLF_VERSION_V2_1_0, true},
                        {"emmc old layout", FLASH_TYPE_EMMC, false, BLF_VERSION_V2_0_0, true},
                        {"emmc new layout", FLASH_TYPE_EMMC, false, BLF_VERSION_V2_1_0, false},
                        {"emmc with size list", FLASH_TYPE_EMMC, true, BLF_VERSION_V2_0_0, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TearDown();
        SetUp();
        g_Engine.m_bVendorDdrPresent = 1;
        g_Engine.m_nFlashType = r.flash;
        g_Engine.m_bHasEmmcImageList = r.emmcList ? 1 : 0;
        g_Engine.m_BlfHeaderInfo.BlfVersion = r.version;
        // Without a DDR_Flash_Mcp_Map package the variant road reports that it cannot start.
        testing::internal::CaptureStdout();
        const std::string text = ThrowText([&] { g_Engine.CreateFBFBin(m_strOut.c_str()); });
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("no DDR_Flash_Mcp_Map package") != std::string::npos, r.variant) << text << out;
    }
}

// OBM2 is removed from the engine's own descriptor list and not just from a working copy, so it
// stays gone after the call.
TEST_F(FbfProduction, EmmcRoadWithoutSetsDropsObm2AndTakesTheGeneralRoad)
{
    g_Engine.m_nFlashType = FLASH_TYPE_EMMC;
    Main("OBM2", 100, "0x10000", 0);
    Main("DATA", 100, "0x20000", 0);
    ASSERT_TRUE(g_Engine.CreateFBFBin(m_strOut.c_str()));
    ASSERT_EQ(g_Engine.m_TimDescriptor.ImagesList().size(), 1u);
    EXPECT_EQ(g_Engine.m_TimDescriptor.ImagesList().front()->ImageId(), "DATA");
    EXPECT_EQ(Read("FBF_h.bin").ids, Ids{"DATA"});
}

class FbfSets : public FbfProduction
{
protected:
    // An eMMC size set whose image places the main image id elsewhere.
    void EmmcSet(const std::string& size, const std::string& id, const std::string& address)
    {
        EmmcTypeInfo* pSet = new EmmcTypeInfo();
        pSet->strEmmcSize = size;
        CImageDescription* p = Image(id, 4096, address, 0);
        // Image() has just listed p as the last entry of m_Owned. Dropping that entry hands the
        // image over to the size set, so that it doesn't have two owners.
        m_Owned.pop_back();
        pSet->pImageList->push_back(p);
        g_Engine.m_BlfParser.m_EmmcTypeList.push_back(pSet);
    }
    // The parser belongs to the global engine, so its list must be emptied as well as freed. A
    // later test would otherwise meet deleted sets.
    void TearDown() override
    {
        for (EmmcTypeInfo* p : g_Engine.m_BlfParser.m_EmmcTypeList)
            delete p;
        g_Engine.m_BlfParser.m_EmmcTypeList.clear();
        FbfProduction::TearDown();
    }
};

// STA1 and STA2 are in no size set and form the static set, files 0 and 1. Each size then starts
// from the same number 2, so the two files differ only in their prefix.
TEST_F(FbfSets, EmmcSizesNumberFromTheStaticSetAndKeepItsFiles)
{
    g_Engine.m_nFlashType = FLASH_TYPE_EMMC;
    g_Engine.m_bHasEmmcImageList = 1;
    g_Engine.m_BlfHeaderInfo.MaxFbfSplitSize = 8192;
    Main("STA1", 4096, "0x100000");
    Main("STA2", 4096, "0x200000");
    Main("SIZE", 4096, "0x300000");
    EmmcSet("0x20000000", "SIZE", "0x400000");
    EmmcSet("0x40000000", "SIZE", "0x500000");
    // These two names are not produced by this run, yet they match the FBF naming and must be
    // cleared from the folder. notes.txt doesn't match and has to survive.
    m_Scratch.Write("out/FBF7_h.bin", std::string("stale"));
    m_Scratch.Write("out/Emmc_512MB_FBF3_h.bin", std::string("stale"));
    m_Scratch.Write("out/notes.txt", std::string("kept"));
    ASSERT_TRUE(g_Engine.CreateFBFBin(m_strOut.c_str()));

    EXPECT_EQ(Files(g_Engine.m_pStaticImages, m_strOut), (Names{"FBF0_h.bin:0FBF", "FBF1_h.bin:1FBF"}));
    ASSERT_EQ(g_Engine.m_EmmcVariants.size(), 2u);
    // 0x20000000 bytes is 512MB and 0x40000000 is 1.0GB, and the prefix is built from that size.
    EXPECT_EQ(Files(g_Engine.m_EmmcVariants.front(), m_strOut), Names{"Emmc_512MB_FBF2_h.bin:2FBF"});
    EXPECT_EQ(Files(g_Engine.m_EmmcVariants.back(), m_strOut), Names{"Emmc_1.0GB_FBF2_h.bin:2FBF"});
    EXPECT_EQ(g_Engine.m_EmmcVariants.front()->VariantType, 2u);
    EXPECT_EQ(g_Engine.m_EmmcVariants.front()->FlashInfo, "0x20000000");
    EXPECT_EQ(g_Engine.m_pStaticImages->VariantType, 3u);
    // Two static files plus one for the sizes. The sizes reuse the same number, so the count is 3
    // although four files exist.
    EXPECT_EQ(g_Engine.m_nFbfFileCount, 3u);
    EXPECT_EQ(Read("FBF0_h.bin").ids, Ids{"STA1"});
    const Fbf sized = Read("Emmc_1.0GB_FBF2_h.bin");
    EXPECT_EQ(sized.ids, Ids{"SIZE"});
    // The address comes from the 1.0GB set. The main list has the same image id at 0x300000.
    EXPECT_EQ(sized.file.devices.at(0).images.at(0).flashStartAddress, 0x500000u);
    // The closing file of the eMMC sets carries the options, the static set's does not.
    EXPECT_FALSE(fs::exists(Out("FBF7_h.bin")));
    EXPECT_FALSE(fs::exists(Out("Emmc_512MB_FBF3_h.bin")));
    EXPECT_TRUE(fs::exists(Out("notes.txt")));
}

// The static set may go past 9: numbers 10 and 11 become 'a' and 'b', where the general road would
// throw.
TEST_F(FbfSets, TwelfthStaticFileIsNamedWithALetter)
{
    g_Engine.m_bHasEmmcImageList = 1;
    g_Engine.m_BlfHeaderInfo.MaxFbfSplitSize = 8192;
    for (int i = 0; i < 12; ++i)
        Main("IM" + std::to_string(10 + i), 4096, "0x" + std::to_string(i + 1) + "00000");
    ASSERT_TRUE(g_Engine.CreateFBFBinWithStaticImages(false, m_strOut.c_str()));
    const Names files = Files(g_Engine.m_pStaticImages, m_strOut);
    ASSERT_EQ(files.size(), 12u);
    EXPECT_EQ(files[9], "FBF9_h.bin:9FBF");
    EXPECT_EQ(files[10], "FBFa_h.bin:aFBF");
    EXPECT_EQ(files[11], "FBFb_h.bin:bFBF");
    EXPECT_EQ(Read("FBFb_h.bin").tag, "bFBF");
    // A second call frees the record it replaces.
    ASSERT_TRUE(g_Engine.CreateFBFBinWithStaticImages(false, m_strOut.c_str()));
    // The numbering continues from the engine's file count. After twelve files the next number is
    // 12, which is the letter 'c'.
    EXPECT_EQ(Files(g_Engine.m_pStaticImages, m_strOut).front(), "FBFc_h.bin:cFBF");
}

// While a vendor's FBF is built, the TIM description is pointed at that vendor's file, found by
// its prefix beside the shared TIM. The main TIMH is 100 bytes long, so the lengths 200 and 300
// show which file was used.
TEST_F(FbfSets, EachDdrVendorGetsItsTimFileAndTheSharedPathComesBack)
{
    g_Engine.m_nFlashType = FLASH_TYPE_EMMC;
    CImageDescription* pTimh = Main("TIMH", 100, "0x0", 1);
    const std::string timPath = pTimh->ImageFilePath();
    const std::string folder = timPath.substr(0, timPath.rfind('/') + 1);
    const std::string name = timPath.substr(timPath.rfind('/') + 1);
    // Vendor 1 (SAMSUNG) has the 0xFFFF file; vendor 6 (HYNIX) only the plain one.
    m_Scratch.Write("DDR_SAMSUNG_2.0G0xFFFF_" + name, flashtest::Pattern(200, 1));
    m_Scratch.Write("DDR_HYNIX_1.0G_" + name, flashtest::Pattern(300, 2));
    for (const char* pid : {"0x0104", "0x0602"}) {
        CVendorDDRInitialization* p = new CVendorDDRInitialization();
        p->SetDdrPid(pid);
        g_Engine.m_TimDescriptor.ExtendedReservedData().ErdVec().push_back(p);
    }
    ASSERT_TRUE(g_Engine.CreateFBFBinWithMultipleVendorDDR(false, m_strOut.c_str()));
    ASSERT_EQ(g_Engine.m_DdrVariants.size(), 2u);
    // The size label follows the file that was found and not the PID: 0x0104 gives 2.0G here and
    // 64M in VendorTimCarriesTheObmImages. The 0xFFFF part is not carried into the output name.
    EXPECT_EQ(Files(g_Engine.m_DdrVariants.front(), m_strOut), Names{"DDR_SAMSUNG_2.0G_FBF_h.bin:DFBF"});
    EXPECT_EQ(Files(g_Engine.m_DdrVariants.back(), m_strOut), Names{"DDR_HYNIX_1.0G_FBF_h.bin:DFBF"});
    EXPECT_EQ(g_Engine.m_DdrVariants.front()->DDRVendorID, "0x0104");
    EXPECT_EQ(g_Engine.m_DdrVariants.front()->VariantType, 1u);
    // The vendor sets don't advance the count. Both vendors start from 0, which is why their lone
    // files have no number and the tag DFBF.
    EXPECT_EQ(g_Engine.m_nFbfFileCount, 0u);
    const Fbf a = Read("DDR_SAMSUNG_2.0G_FBF_h.bin"), b = Read("DDR_HYNIX_1.0G_FBF_h.bin");
    EXPECT_EQ(a.file.devices.at(0).images.at(0).length, 200u);
    EXPECT_EQ(b.file.devices.at(0).images.at(0).length, 300u);
    // The description is shared by the vendors and by whatever runs afterwards, so its path must
    // be put back.
    EXPECT_EQ(pTimh->ImageFilePath(), timPath);
}

// A vendor byte or an eMMC size without a known label is reported by returning false, not by a
// throw, and leaves no record behind.
TEST_F(FbfSets, UnknownLabelsMakeTheBuildersFail)
{
    CVendorDDRInitialization* p = new CVendorDDRInitialization();
    p->SetDdrPid("0xEE04");
    g_Engine.m_TimDescriptor.ExtendedReservedData().ErdVec().push_back(p);
    Main("TIMH", 100, "0x0", 1);
    EXPECT_FALSE(g_Engine.CreateFBFBinWithMultipleVendorDDR(false, m_strOut.c_str()));
    EXPECT_TRUE(g_Engine.m_DdrVariants.empty());
    Main("SIZE", 100, "0x100000");
    EmmcSet("0x12345", "SIZE", "0x200000");
    EXPECT_FALSE(g_Engine.CreateFBFBinWithMultipleEMMCSize(true, m_strOut.c_str()));
    EXPECT_TRUE(g_Engine.m_EmmcVariants.empty());
}

class FbfOutputFolder : public FbfProduction
{
};

// Preparing a folder deletes old FBF files in it, so an empty path, the root, the home folder and
// a symbolic link are turned down first.
TEST_F(FbfOutputFolder, RefusesFoldersWhoseFilesMustNotGo)
{
    const std::string link = m_Scratch.File("link");
    fs::create_symlink(m_strOut, link);
    const char* home = std::getenv("HOME");
    // The link is tried with a trailing slash as well, because on POSIX systems such a path
    // resolves to the target and a plain link test would miss it.
    std::vector<std::string> refused{"", "/", link, link + "/"};
    // HOME may be unset, and a std::string can't be made from a null pointer.
    if (home != nullptr && *home != '\0')
        refused.push_back(home);
    m_Scratch.Write("out/FBF_h.bin", std::string("old"));
    for (const std::string& folder : refused) {
        SCOPED_TRACE(folder);
        EXPECT_NE(ThrowText([&] { g_Engine.PrepareFbfOutputFolder(folder); }), "");
    }
    // The link points at this very folder. The old file would be gone if the link had been
    // followed and cleared before the refusal.
    EXPECT_TRUE(fs::exists(Out("FBF_h.bin")));
    // A missing folder is made.
    const std::string fresh = m_Scratch.File("new/deeper");
    g_Engine.PrepareFbfOutputFolder(fresh);
    EXPECT_TRUE(fs::is_directory(fresh));
}

TEST_F(FbfOutputFolder, TheBlfsOwnFolderServesAndAnInputNamedLikeAnFbfIsRefused)
{
    // Images and BLF in the scratch folder itself, which is also the output.
    const std::string dir = m_Scratch.Path();
    CImageDescription* pData = Main("DATA", 100, "0x10000");
    m_Scratch.Write("FBF3_h.bin", std::string("stale"));
    ASSERT_TRUE(g_Engine.CreateFBFBin(dir.c_str()));
    EXPECT_TRUE(fs::exists(m_strBlf));
    EXPECT_TRUE(fs::exists(pData->ImageFilePath()));
    EXPECT_FALSE(fs::exists(dir + "/FBF3_h.bin"));
    EXPECT_EQ(DecodeFile(dir + "/FBF_h.bin").ids, Ids{"DATA"});

    // This writes over the FBF of the first run and makes the same path an input of the second.
    const std::string input = m_Scratch.Write("FBF_h.bin", flashtest::Pattern(100));
    pData->SetImageFilePath(input);
    m_Scratch.Write("FBF5_h.bin", std::string("stale"));
    const std::string text = ThrowText([&] { g_Engine.CreateFBFBin(dir.c_str()); });
    EXPECT_NE(text.find(input), std::string::npos) << text;
    EXPECT_TRUE(fs::exists(dir + "/FBF5_h.bin"));   // refused before anything is removed
}
}  // namespace

namespace
{
// Main images and DTIMs together need more than 8192 bytes, yet they stay in one file, since the
// split size is not applied here. The file goes under strRoot rather than m_strOut and has an
// empty tag.
TEST_F(FbfProduction, SingleFbfHoldsEveryImageWithTheFlashOptions)
{
    g_Engine.m_BlfHeaderInfo.EraseAllFlash = 1;
    g_Engine.m_BlfHeaderInfo.MaxFbfSplitSize = 8192;   // no limit on the single FBF
    g_Engine.m_BlfHeaderInfo.AbSystem = 2;
    g_Engine.m_BlfHeaderInfo.AbSystemMark = 17;
    CImageDescription* pWtm = Main("WTMI", 4096, "0x10000");
    Main("DATA", 8192, "0x20000");
    g_Engine.m_DtimList.push_back(Image("DTMB", 100, "0x30000", 3));   // a B copy: left out
    // The image now belongs to m_DtimList, so its entry in m_Owned is dropped.
    m_Owned.pop_back();
    g_Engine.m_DtimList.push_back(Image("DTMA", 100, "0x40000", 2));
    m_Owned.pop_back();
    ASSERT_TRUE(g_Engine.CreateSingleFBFBin("single_h.bin"));
    const std::string path = g_Engine.Folders().strRoot + "/single_h.bin";
    const Fbf f = DecodeFile(path);
    EXPECT_EQ(f.tag, "");
    EXPECT_EQ(f.ids, (Ids{"DATA", "DTMA", "WTMI"}));
    EXPECT_EQ(f.file.devices.at(0).eraseAll, 1u);
    // As a side effect the build stores the path of the WTMI image in the BLF header data.
    EXPECT_EQ(g_Engine.m_BlfHeaderInfo.WtmFile, pWtm->ImageFilePath());
    EXPECT_EQ(g_Engine.m_nFbfFileCount, 1u);
    // The file has to go before the next attempt, or the check that nothing was written would find
    // this one.
    fs::remove(path);

    // Overlapping images are refused before anything is written.
    Main("OVER", 100, "0x20100");
    EXPECT_NE(ThrowText([&] { g_Engine.CreateSingleFBFBin("single_h.bin"); }).find("overlap"), std::string::npos);
    EXPECT_FALSE(fs::exists(path));
}

// The numbering runs on through the stages: the static set takes 0, the size set 1 and the vendor
// set 2. As the later prefixes and numbers differ, no stage overwrites the files of another.
TEST_F(FbfSets, EmmcRoadWithBothFlagsKeepsEverySetsFiles)
{
    // eMMC road with both flags: static set, per size, per vendor, all in one folder.
    g_Engine.m_nFlashType = FLASH_TYPE_EMMC;
    g_Engine.m_bVendorDdrPresent = 1;
    g_Engine.m_bHasEmmcImageList = 1;
    // With this version and the size list, eMMC stays off the variant road even though vendor DDR
    // data is present.
    g_Engine.m_BlfHeaderInfo.BlfVersion = BLF_VERSION_V2_1_0;
    Main("STAT", 100, "0x100000");
    Main("SIZE", 100, "0x200000");
    CImageDescription* pTimh = Main("TIMH", 100, "0x0", 1);
    EmmcSet("0x20000000", "SIZE", "0x300000");
    CVendorDDRInitialization* p = new CVendorDDRInitialization();
    p->SetDdrPid("0x0104");
    g_Engine.m_TimDescriptor.ExtendedReservedData().ErdVec().push_back(p);
    const std::string name = pTimh->ImageFilePath().substr(pTimh->ImageFilePath().rfind('/') + 1);
    m_Scratch.Write("DDR_SAMSUNG_2.0G_" + name, flashtest::Pattern(300, 3));
    ASSERT_TRUE(g_Engine.CreateFBFBin(m_strOut.c_str()));
    EXPECT_TRUE(fs::exists(Out("FBF_h.bin")));
    EXPECT_TRUE(fs::exists(Out("Emmc_512MB_FBF1_h.bin")));
    EXPECT_TRUE(fs::exists(Out("DDR_SAMSUNG_2.0G_FBF2_h.bin")));
    // SIZE is left to its size set and TIMH to the vendor set, so STAT is the only image in the
    // static file.
    EXPECT_EQ(Read("FBF_h.bin").ids, Ids{"STAT"});
    EXPECT_EQ(Read("FBF_h.bin").file.devices.at(0).eraseAll, g_Engine.m_BlfHeaderInfo.EraseAllFlash ? 1u : 0u);
    const Fbf ddr = Read("DDR_SAMSUNG_2.0G_FBF2_h.bin");
    EXPECT_EQ(ddr.ids, Ids{"TIMH"});
    EXPECT_EQ(ddr.file.devices.at(0).images.at(0).length, 300u);
    // The static and the size file are counted. The vendor file has number 2, but it doesn't move
    // the count.
    EXPECT_EQ(g_Engine.m_nFbfFileCount, 2u);
}
}  // namespace

namespace
{
// Joining the OBM to the TIM has to work on the vendor's file too. The expected image is the 0x200
// vendor bytes, 0xFF up to the OBM address 0x4000, then the 0x1000 OBM bytes, 0x5000 in all.
TEST_F(FbfSets, VendorTimCarriesTheObmImages)
{
    g_Engine.m_BlfHeaderInfo.FlashFamily = "NAND";
    g_Engine.m_BlfHeaderInfo.FlashBlockSize = 0x20000;
    g_Engine.m_bTimhIncluded = 1;
    g_Engine.Folders().strAbsBlfTemp = m_Scratch.MakeFolder("abs");
    CImageDescription* pTimh = Main("TIMH", 100, "0x0", 1);
    Main("OBMI", 0x1000, "0x4000", 1);
    const std::string timPath = pTimh->ImageFilePath();
    const std::string name = timPath.substr(timPath.rfind('/') + 1);
    const std::string vendorTim = m_Scratch.Write("DDR_SAMSUNG_64M_" + name, flashtest::Pattern(0x200, 9));
    CVendorDDRInitialization* p = new CVendorDDRInitialization();
    p->SetDdrPid("0x0104");
    g_Engine.m_TimDescriptor.ExtendedReservedData().ErdVec().push_back(p);
    ASSERT_TRUE(g_Engine.CreateFBFBinWithMultipleVendorDDR(false, m_strOut.c_str()));
    const Fbf f = Read("DDR_SAMSUNG_64M_FBF_h.bin");
    ASSERT_EQ(f.ids, Ids{"TIMH"});
    const fbfdecode::Image& r = f.file.devices.at(0).images.at(0);
    ASSERT_EQ(r.length, 0x5000u);
    Bytes want = flashtest::Pattern(0x200, 9);
    want.resize(0x4000, 0xFF);
    // OBMI was added after TIMH, so it is the last image in the list.
    const Bytes obm = test_support::ReadFileBytes(g_Engine.m_TimDescriptor.ImagesList().back()->ImageFilePath());
    want.insert(want.end(), obm.begin(), obm.end());
    EXPECT_EQ(fbfdecode::DataOf(f.bytes, f.file, r), want);
    // The vendor's own file and the shared path are as they were.
    EXPECT_EQ(fs::file_size(vendorTim), 0x200u);
    EXPECT_EQ(pTimh->ImageFilePath(), timPath);
}
}  // namespace
