// The FBF image list of a download and the FBF TIM table of the command line's FBF mode.

#include <gtest/gtest.h>

#include <filesystem>

#include "TimGenTestSupport.h"

using namespace timgen_test;

namespace
{
// Runs the engine's two FBF list builders: PrepareFBFList, which copies the enabled images of a
// download into m_FbfList, and PrepareFBFTimImgList, which fills a fresh descriptor with a TIMH
// entry plus one entry per FBF file. SetUp gives the engine a TIMH image and an output folder. The
// TIM tests put FBF files there and set m_nFbfFileCount before calling Prepare, because both the
// count and the files decide the outcome.
class FbfImageLists : public EngineTest
{
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        CImageDescription* timh = tim_test::MakeImage("TIMH", Path("TIMH.bin"), "SHA-256", 0x100, 1);
        // The CRC size, partition number and erase sizes reappear in each entry of the FBF TIM;
        // the load address does so only in its TIMH entry.
        timh->SetImageSizeToCrc("0x00000040");
        timh->SetPartitionNumber(3);
        timh->SetImageEraseSize(0x20000);
        timh->SetEraseSizeText("0x00020000");
        timh->SetLoadAddress("0xD1000100");
        Images().push_back(timh);
        m_sOut = Path("out");
        std::filesystem::create_directory(m_sOut);
    }

    // The FBF files a packing run left in the output folder.
    void WriteFbfFiles(const std::vector<std::string>& names)
    {
        for (const std::string& name : names)
            tim_test::WriteBytes(m_sOut + "/" + name, tim_test::PatternBytes(64, 3));
    }

    // Thrown returns text about an exception, so the result of the call comes back through ok,
    // which is still false after an exception.
    bool Prepare(CTimDescriptor& desc, std::string* log = nullptr)
    {
        bool ok = false;
        EXPECT_EQ(Thrown([&] { ok = g_Engine.PrepareFBFTimImgList(desc, m_sOut); }, log), "<no exception>");
        return ok;
    }

    std::string m_sOut;
};

// Joins id and next id as "id>next", so one comparison covers both the order of the list and its
// links.
std::vector<std::string> Ids(const std::list<CImageDescription*>& images)
{
    std::vector<std::string> ids;
    for (const CImageDescription* p : images)
        ids.push_back(p->ImageIdTag() + ">" + p->NextImageIdTag());
    return ids;
}
}  // namespace

TEST_F(FbfImageLists, FbfListHoldsOneCopyOfEachEnabledImageAndTakesTheWtmPath)
{
    Images().push_back(FileImage("OBMI", 1, 10));
    CImageDescription* wtm = FileImage("WTMI", 1, 10);
    // Disabled, so it stays out of the list, but its file path must still reach
    // m_BlfHeaderInfo.WtmFile.
    wtm->SetImageEnable(false);
    Images().push_back(wtm);
    Images().push_back(FileImage("ZIMG", 0, 10));

    // If the list were not emptied first, the second run would leave six entries instead of three.
    for (int run = 0; run < 2; ++run)
    {
        std::string log;
        Thrown([] { EXPECT_TRUE(g_Engine.PrepareFBFList()); }, &log);
        EXPECT_NE(log.find("Prepare FBF list return....."), std::string::npos);
    }
    std::vector<std::string> ids;
    for (const CImageDescription* p : g_Engine.m_FbfList)
    {
        ids.push_back(p->ImageId());
        for (const CImageDescription* q : Images())
            EXPECT_NE(p, q) << "the list holds copies";
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"TIMH", "OBMI", "ZIMG"}));
    EXPECT_EQ(g_Engine.m_BlfHeaderInfo.WtmFile, wtm->ImageFilePath());
}

TEST_F(FbfImageLists, FbfTimListsTheTimhEntryAndOneEntryPerFbfFile)
{
    struct Case
    {
        uint32_t count;
        std::vector<std::string> files;
        std::vector<std::string> chain;
        std::vector<std::string> paths;
    };
    // The ids are four ASCII characters read as a number: 0x46424630 is FBF0, and 0x46424644, used
    // for a single file, is FBFD.
    const std::vector<Case> cases = {
        {1, {"FBF_h.bin"}, {"0x54494D48>0x46424644", "0x46424644>0xFFFFFFFF"}, {"FBF_timheader.bin", "FBF.bin"}},
        {3,
         {"FBF0_h.bin", "FBF1_h.bin", "FBF2_h.bin"},
         {"0x54494D48>0x46424630", "0x46424630>0x46424631", "0x46424631>0x46424632", "0x46424632>0xFFFFFFFF"},
         {"FBF_timheader.bin", "FBF0.bin", "FBF1.bin", "FBF2.bin"}},
        {0, {}, {"0x54494D48>0x46424644"}, {"FBF_timheader.bin"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.count);
        WriteFbfFiles(c.files);
        // The count drives the list, not the folder: files of earlier cases are still there when
        // the count is 0, and only the TIMH entry comes out.
        g_Engine.m_nFbfFileCount = c.count;
        CTimDescriptor desc;
        ASSERT_TRUE(Prepare(desc));
        EXPECT_EQ(desc.TimHeader()->NumImages, c.count + 1);
        EXPECT_EQ(Ids(desc.ImagesList()), c.chain);
        std::vector<std::string> paths;
        // Cuts off the folder and its slash, leaving the bare file name.
        for (const CImageDescription* p : desc.ImagesList())
            paths.push_back(p->ImageFilePath().substr(m_sOut.size() + 1));
        EXPECT_EQ(paths, c.paths);

        const CImageDescription& tim = *desc.ImagesList().front();
        EXPECT_EQ(tim.FlashEntryAddress(), "0xFFFFFFFF");
        EXPECT_EQ(tim.LoadAddress(), "0xD1000100");
        EXPECT_EQ(tim.ImageSizeToHash(), 0xFFFFFFFFu);
        for (const CImageDescription* p : desc.ImagesList())
        {
            EXPECT_EQ(p->ImageSizeToCrc(), "0x00000040");
            EXPECT_EQ(p->PartitionNumber(), 3u);
            EXPECT_EQ(p->ImageEraseSize(), 0x20000u);
            EXPECT_EQ(p->EraseSizeText(), "0x00020000");
            // The TIMH entry has its own addresses, checked above.
            if (p == &tim)
                continue;
            EXPECT_EQ(p->FlashEntryAddress(), "0X00000000");
            EXPECT_EQ(p->LoadAddress(), "0xFFFFFFFF");
            EXPECT_EQ(p->ImageFileType(), "FBF");
            EXPECT_EQ(p->TimIncluded(), 0);
            EXPECT_EQ(p->ImageSizeToHash(), 0xFFFFFFFFu);
        }
    }
}

TEST_F(FbfImageLists, FbfTimIsRefusedWithoutTimhOrForFilesItCannotList)
{
    struct Case
    {
        const char* name;
        std::function<void()> setUp;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no TIMH of type 1", [this] { Images().front()->SetTimIncluded(5); }, "no TIMH image"},
        {"a prefixed set", [this] { WriteFbfFiles({"DDR_X_512M_FBF0_h.bin", "DDR_X_512M_FBF1_h.bin"}); },
         "/out/FBF0_h.bin"},
        {"eleven files",
         [this] {
             g_Engine.m_nFbfFileCount = 11;
             // All eleven files exist, so the refusal comes from the count and not from a missing
             // file.
             for (int i = 0; i < 11; ++i)
                 WriteFbfFiles({"FBF" + std::to_string(i) + "_h.bin"});
         },
         "at most 10"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Undoes the type 5 that the first case leaves behind; otherwise the later cases would be
        // refused for the wrong reason.
        Images().front()->SetTimIncluded(1);
        g_Engine.m_nFbfFileCount = 2;
        c.setUp();
        CTimDescriptor desc;
        std::string log;
        EXPECT_FALSE(Prepare(desc, &log));
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
    }
}
