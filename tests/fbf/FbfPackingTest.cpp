// The FBF packing walk: 4096-byte accounting, early closes, trusted groups, names and flash options.

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "FbfPacking.h"
#include "FbfSetTestSupport.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"

using namespace fbfset;
using flashtest::ThrowText;

namespace
{
typedef std::vector<std::string> Ids;

// Drives g_Engine.PackFbfFiles directly, without the production driver around it. Settings builds
// the limit and the name prefix, Pack runs the walk and decodes the files it wrote, and Names
// reads the entries that the latest Pack left in m_Entries. Call Names after the Pack it is meant
// to describe.
class FbfPacking : public FbfSetFixture
{
protected:
    FbfPackSettings Settings(uint32_t limit)
    {
        FbfPackSettings s;
        s.uiLimit = limit;
        // The name base is a plain prefix put straight before "FBF", so the slash has to be part
        // of it. A base of "/o/p_" gives "/o/p_FBFb_h.bin".
        s.strNameBase = m_strOut + "/";
        return s;
    }
    // Packs the images; the files written, in order.
    std::vector<Fbf> Pack(const std::list<CImageDescription*>& images, const FbfPackSettings& s, uint32_t& index)
    {
        // A test may pack more than once, so the entries of the previous run are freed first.
        // Otherwise Names would mix two runs and the old entries would leak.
        for (FbfFileEntry* e : m_Entries)
            delete e;
        m_Entries.clear();
        g_Engine.PackFbfFiles(images, s, index, m_Entries);
        std::vector<Fbf> out;
        for (const FbfFileEntry* e : m_Entries)
            out.push_back(DecodeFile(e->FbfPath));
        return out;
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> v;
        // The cut at size() + 1 drops the output folder and its slash, which leaves strings such
        // as "FBF0_h.bin:0FBF".
        for (const FbfFileEntry* e : m_Entries)
            v.push_back(e->FbfPath.substr(m_strOut.size() + 1) + ":" + e->FbfTag);
        return v;
    }
    // This override hides the fixture's own TearDown, so it has to call it explicitly once the
    // entries are freed.
    void TearDown() override
    {
        for (FbfFileEntry* e : m_Entries)
            delete e;
        FbfSetFixture::TearDown();
    }
    // Owning pointers. They are kept in the fixture and not in Pack, so that a throw or a failed
    // ASSERT still leaves them to TearDown.
    std::list<FbfFileEntry*> m_Entries;
};

// The free space is the limit less 4096, and each image size is rounded up to a multiple of 4096.
// BBBB is a single byte but takes the whole block of its file, so CCCC has to open a third one.
TEST_F(FbfPacking, EachFileCountsInWholeBlocksAfterTheHeaderBlock)
{
    // L = 8192: the header block leaves one 4096-byte block; 4097 bytes count 8192 and cannot fit.
    std::list<CImageDescription*> images{Image("AAAA", 4096, "0x10000"), Image("BBBB", 1, "0x20000"),
                                         Image("CCCC", 4096, "0x30000")};
    uint32_t index = 0;
    const std::vector<Fbf> f = Pack(images, Settings(8192), index);
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(Names(), (std::vector<std::string>{"FBF0_h.bin:0FBF", "FBF1_h.bin:1FBF", "FBF2_h.bin:2FBF"}));
    EXPECT_EQ(f[0].ids, Ids{"AAAA"});
    EXPECT_EQ(f[1].ids, Ids{"BBBB"});
    EXPECT_EQ(f[2].ids, Ids{"CCCC"});
    EXPECT_EQ(f[0].tag, "0FBF");
    // The index is both input and output: it enters as the number of the first file and leaves as
    // the next free number, here 3 after files 0 to 2.
    EXPECT_EQ(index, 3u);

    std::list<CImageDescription*> big{Image("DDDD", 4097, "0x40000")};
    index = 0;
    EXPECT_EQ(ThrowText([&] { Pack(big, Settings(8192), index); }),
              "Error: single image larger than fbf file size. Please check if Max_FBF_Split_Size is 4K aligned");
    // The refused image produced no file, so the number is still free for the next run.
    EXPECT_EQ(index, 0u);

    // Counted in bytes, three 1-byte images would share one file; in blocks, two fill the limit.
    std::list<CImageDescription*> tiny{Image("EEEE", 1, "0x50000"), Image("FFFF", 1, "0x60000"),
                                       Image("GGGG", 1, "0x70000")};
    index = 0;
    // 0x3000 is 12288 bytes. Less the header block that leaves 8192, which is two blocks, so the
    // third one-byte image starts a new file.
    const std::vector<Fbf> t = Pack(tiny, Settings(0x3000), index);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].ids, (Ids{"EEEE", "FFFF"}));
    EXPECT_EQ(t[1].ids, Ids{"GGGG"});
}

TEST_F(FbfPacking, OneFileOfTheRunIsFbfHAndEmptyListsStillGiveOne)
{
    std::list<CImageDescription*> images{Image("AAAA", 100, "0x10000"), Image("BBBB", 100, "0x20000")};
    CImageDescription* pOff = Image("OFFF", 100, "0x30000");
    // A disabled image takes no room and gets no record, and the same holds for the image marked
    // as concatenated with the TIM below.
    pOff->SetImageEnable(false);
    CImageDescription* pJoined = Image("JOIN", 100, "0x40000");
    pJoined->SetConcatenatedWithTim(true);
    images.push_back(pOff);
    images.push_back(pJoined);
    uint32_t index = 0;
    std::vector<Fbf> f = Pack(images, Settings(0x100000), index);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(Names(), std::vector<std::string>{"FBF_h.bin:DFBF"});
    EXPECT_EQ(f[0].ids, (Ids{"AAAA", "BBBB"}));
    EXPECT_EQ(f[0].tag, "DFBF");

    // A later file of the run is numbered even when it is the only one of its set.
    f = Pack({}, Settings(0x100000), index);
    EXPECT_EQ(Names(), std::vector<std::string>{"FBF1_h.bin:1FBF"});
    ASSERT_EQ(f.size(), 1u);
    EXPECT_TRUE(f[0].ids.empty());
    EXPECT_EQ(index, 2u);
}

TEST_F(FbfPacking, TrustedGroupMovesWholeAndAnOversizedOneIsSpreadUnderItsTim)
{
    // With this flag set, images of the same non-zero TimIncluded type are packed as one group. In
    // this test, type 0 images are placed one by one.
    g_Engine.m_bTrusted = 1;
    {
        // L = 12288: two blocks for images; the group does not stay cut behind the type-0 image.
        std::list<CImageDescription*> images{Image("ZERO", 4096, "0x10000", 0), Image("TIMH", 4096, "0x20000", 1),
                                             Image("OBMI", 4096, "0x30000", 1)};
        uint32_t index = 0;
        // ZERO, TIMH and OBMI need three blocks where two are free. Filling up in list order would
        // put TIMH behind ZERO and part it from OBMI, so the whole group goes to the second file.
        const std::vector<Fbf> f = Pack(images, Settings(12288), index);
        ASSERT_EQ(f.size(), 2u);
        EXPECT_EQ(f[0].ids, Ids{"ZERO"});
        EXPECT_EQ(f[1].ids, (Ids{"OBMI", "TIMH"}));
    }
    {
        std::list<CImageDescription*> images{Image("TIMH", 4096, "0x20000", 1), Image("OBM1", 4096, "0x30000", 1),
                                             Image("OBM2", 4096, "0x40000", 1), Image("OBM3", 4096, "0x50000", 1),
                                             Image("OBM4", 4096, "0x60000", 1), Image("OBM5", 4096, "0x70000", 1),
                                             Image("OBM6", 4096, "0x80000", 1), Image("ZERO", 4096, "0x90000", 0)};
        // L = 16384: three blocks; every FBF after the first begins with the group's TIM.
        uint32_t index = 0;
        // The group needs seven blocks and can't fit in three. Repeating TIMH costs one block per
        // file and leaves two for OBMs, so six OBMs take three files. The third is then full, and
        // ZERO goes to a fourth.
        const std::vector<Fbf> f = Pack(images, Settings(16384), index);
        ASSERT_EQ(f.size(), 4u);
        EXPECT_EQ(f[0].ids, (Ids{"OBM1", "OBM2", "TIMH"}));
        EXPECT_EQ(f[1].ids, (Ids{"OBM3", "OBM4", "TIMH"}));
        EXPECT_EQ(f[2].ids, (Ids{"OBM5", "OBM6", "TIMH"}));
        EXPECT_EQ(f[3].ids, Ids{"ZERO"});
    }
    {
        // Alone too large: thrown, not written.
        std::list<CImageDescription*> images{Image("TIMH", 20000, "0x20000", 1)};
        uint32_t index = 0;
        EXPECT_EQ(ThrowText([&] { Pack(images, Settings(16384), index); }),
                  "Error: total size of  these images which have the same TimIncludedType larger than fbf file size");
    }
}

TEST_F(FbfPacking, FlashOptionsOnlyInTheClosingFile)
{
    g_Engine.m_BlfHeaderInfo.EraseAllFlash = 1;
    g_Engine.m_BlfHeaderInfo.ResetBbt = true;
    g_Engine.m_BlfHeaderInfo.FlashNandId = 0x2C;
    g_Engine.m_BlfHeaderInfo.ProductionMode = 2;
    // With a limit of 8192 each image fills a file, which gives one early file and one closing
    // file to compare.
    std::list<CImageDescription*> images{Image("AAAA", 4096, "0x10000"), Image("BBBB", 4096, "0x20000")};
    for (bool withOptions : {true, false}) {
        SCOPED_TRACE(withOptions);
        FbfPackSettings s = Settings(8192);
        // When this is false even the closing file leaves out the erase, bad block and production
        // settings.
        s.bWithFlashOptions = withOptions;
        uint32_t index = 0;
        const std::vector<Fbf> f = Pack(images, s, index);
        ASSERT_EQ(f.size(), 2u);
        const fbfdecode::Device& early = f[0].file.devices.at(0);
        const fbfdecode::Device& last = f[1].file.devices.at(0);
        EXPECT_EQ(early.eraseAll, 0u);
        EXPECT_EQ(early.resetBbt, 0u);
        EXPECT_EQ(early.productionMode, 0u);
        // The NAND id is not one of the held-back options: it stands in both files whatever
        // bWithFlashOptions says.
        EXPECT_EQ(early.nandId, 0x2Cu);
        EXPECT_EQ(last.eraseAll, withOptions ? 1u : 0u);
        EXPECT_EQ(last.resetBbt, withOptions ? 1u : 0u);
        EXPECT_EQ(last.productionMode, withOptions ? 2u : 0u);
        EXPECT_EQ(last.nandId, 0x2Cu);
    }
}

// The fourth argument allows letters after the digits: 10 becomes 'a', 11 'b' and 35 'z'. Without
// it 9 is the last usable number. The tag comes back through the last argument.
TEST_F(FbfPacking, NamesRunOutAfterNineOrAfterZ)
{
    std::string tag;
    EXPECT_EQ(FbfFileName("/o/p_", false, 11, true, 0x2000, tag), "/o/p_FBFb_h.bin");
    EXPECT_EQ(tag, "bFBF");
    EXPECT_EQ(FbfFileName("/o/", true, 35, true, 0x2000, tag), "/o/FBFz_h.bin");
    // Numbers count from 0 but the message counts from 1, so number 36 is reported as file 37 and,
    // further down, number 10 as 11. Comparing find with 0 requires the message to begin with this
    // text.
    EXPECT_EQ(ThrowText([&] { FbfFileName("/o/", false, 36, true, 0x2000, tag); }).find("Error: FBF file 37"), 0u);
    EXPECT_EQ(FbfFileName("/o/", true, 9, false, 0x2000, tag), "/o/FBF9_h.bin");
    const std::string text = ThrowText([&] { FbfFileName("/o/", false, 10, false, 0x2000, tag); });
    EXPECT_NE(text.find("11"), std::string::npos) << text;
    EXPECT_NE(text.find("Max_FBF_Split_Size 0x2000"), std::string::npos) << text;
}
}  // namespace

namespace
{
TEST_F(FbfPacking, LegacyBuildersGiveTheEraseOnlyAreasToFbfZeroOnly)
{
    g_Engine.m_szBlfFile = m_Scratch.Write(
        "legacy.blf", std::string("[Flash_Properties]\nFlash_Family = NAND\nFlash_Block_Size = 0x10000\n"
                                  "Data_Area_Size = 2048\nSpare_Area_Size = 64\nStart_Address_0 = 0x0\n"
                                  "Number_of_Blocks_0 = 64\nFBF_Sector_Size = 0x1000\n"
                                  "[TIM_Configuration]\nProcessor_Type = QZ72x\n"));
    EraseOnlyArea* pArea = new EraseOnlyArea();
    pArea->strStartAddress = "0x00200000";
    pArea->strSize = "0x10000";
    g_Engine.m_EraseOnlyAreas.push_back(pArea);
    std::list<CImageDescription*> images{Image("AAAA", 4096, "0x10000"), Image("BBBB", 4096, "0x20000")};
    FbfPackSettings s = Settings(8192);
    // This switch selects builders whose files carry master format version 10, as checked below.
    s.bLegacyBuilders = true;
    // Starting at 1 numbers the two files 1 and 2. Neither is file 0, so the area appears in
    // neither and each holds just its one image.
    for (uint32_t start : {0u, 1u}) {
        SCOPED_TRACE(start);
        uint32_t index = start;
        const std::vector<Fbf> f = Pack(images, s, index);
        ASSERT_EQ(f.size(), 2u);
        EXPECT_EQ(f[0].file.master.formatVersion, 10u);
        // The erase-only area is one more record, in the file numbered 0 only.
        EXPECT_EQ(f[0].file.devices.at(0).images.size(), start == 0 ? 2u : 1u);
        EXPECT_EQ(f[1].file.devices.at(0).images.size(), 1u);
    }
}
}  // namespace
