// STIM images: the work image laid out as STIM, 0xFF fill and image, a repeated pass, the stim size
// taken from the flash block size, hot-fix patches in the HTFX package, and the refusals.

#include <gtest/gtest.h>

#include <algorithm>

#include "TimGenTestSupport.h"

using namespace timgen_test;

namespace
{
// The four bytes are the ASCII letters of the name, most significant first: 48 'H', 54 'T', 46
// 'F', 58 'X'. Ids read by the decoder are compared in this form.
constexpr uint32_t HTFX = 0x48544658;
constexpr uint32_t STIM = 0x5354494D;

// Each test builds a descriptor with Desc, runs BuildStimImages through Thrown and then reads back
// what the engine left in its temp folder. All tests share m_Image as the image content, so
// ExpectLayout can check any id without being told what was in its file.
class StimImages : public EngineTest
{
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        g_Engine.m_nPlatformId = PLATFORM_MIRO;
        // Only the path matters, as no test writes board.blf. Its folder resolves relative patch
        // paths, and the path itself appears in the message for a missing patch.
        g_Engine.m_szInputBlfFile = Path("board.blf");
        m_Image = tim_test::PatternBytes(0x300, 9);
    }
    // A DTIM-set descriptor: a DTIM image, the image that gets a STIM, a TIMH entry and one image
    // after it. The image's file is named for its id, inside the test's folder whatever the id holds.
    CTimDescriptor& Desc(const std::string& id, const std::string& stimSize, const std::string& appendix = "")
    {
        // Tests call Desc more than once, so the images of the previous call must go first. The
        // returned reference is to the same m_Desc each time: an earlier reference sees the new
        // list too.
        m_Desc.DiscardImages();
        m_Desc.ImagesList().push_back(tim_test::MakeImage("TIM1", Path("DTim.Primary"), "SHA-256", 0xFFFFFFFF, 2));
        std::string file = id + ".bin";
        // An id such as "../x" gives the file ".._x.bin". Without the replacement the fixture
        // itself would write outside the test's folder.
        std::replace(file.begin(), file.end(), '/', '_');
        CImageDescription* image = tim_test::MakeImage(id, Path(file), "SHA-256", 0xFFFFFFFF, 2);
        tim_test::WriteBytes(image->ImageFilePath(), m_Image);
        image->SetStimSizeText(stimSize);
        image->SetStimConfig("0x00080000");
        image->SetStimAppendix(appendix);
        // This image must stay second in the list, because tests reach it as ImageAt(1).
        m_Desc.ImagesList().push_back(image);
        m_Desc.ImagesList().push_back(tim_test::MakeImage("TIMH", Path("TIMH.bin"), "SHA-256", 0xFFFFFFFF, 1));
        m_Desc.ImagesList().push_back(FileImage("YIMG", 2, 64));
        tim_test::FinishDescriptor(m_Desc, 0x30500);
        return m_Desc;
    }
    std::string Work(const std::string& id) { return g_Engine.GetAbsBlfTempFolder() + "/Image." + id; }
    std::string StimFile(const std::string& id) { return g_Engine.GetAbsBlfTempFolder() + "/DTim.Single." + id; }

    // Checks the three parts of the work file in order. With stimSize 0x2000 and the 0x300-byte
    // image the file has 0x2300 bytes: the STIM from 0, 0xFF up to 0x2000, then the image. A
    // failed ASSERT here leaves only this helper, and the calling test goes on.
    void ExpectLayout(const std::string& id, uint32_t stimSize)
    {
        const tim_test::Bytes stim = tim_test::ReadBytes(StimFile(id));
        const tim_test::Bytes work = tim_test::ReadBytes(Work(id));
        ASSERT_FALSE(stim.empty());
        // Must come before the comparisons below, which step through work by offsets that a
        // shorter file would not have.
        ASSERT_EQ(work.size(), stimSize + m_Image.size());
        EXPECT_TRUE(std::equal(stim.begin(), stim.end(), work.begin()));
        // The number of 0xFF bytes must equal the length of the gap, so a single other byte in the
        // fill fails the check.
        EXPECT_EQ(std::count(work.begin() + stim.size(), work.begin() + stimSize, 0xFF), long(stimSize - stim.size()));
        EXPECT_TRUE(std::equal(m_Image.begin(), m_Image.end(), work.begin() + stimSize));
    }

    tim_test::Bytes m_Image;
    CTimDescriptor m_Desc;
};

TEST_F(StimImages, WorkImageIsStimFillAndImageAndASecondPassGivesTheSameBytes)
{
    CTimDescriptor& desc = Desc("ZIMG", "0x2000");
    std::string log;
    ASSERT_EQ(Thrown([&] { g_Engine.BuildStimImages(desc); }, &log), "<no exception>") << log;
    ExpectLayout("ZIMG", 0x2000);

    const decode::File stim = DecodeTim(StimFile("ZIMG"));
    ASSERT_EQ(stim.records.size(), 2u);
    EXPECT_EQ(stim.records[0].imageId, STIM);
    // This is the Stim_Config text given in Desc, parsed to a number.
    EXPECT_EQ(stim.records[0].flashEntryAddr, 0x00080000u);
    // The load address equals the stim size, which is also the offset of the image in the work
    // file.
    EXPECT_EQ(stim.records[0].loadAddr, 0x2000u);
    // The image id as ASCII: 5A 'Z', 49 'I', 4D 'M', 47 'G'.
    EXPECT_EQ(stim.records[1].imageId, 0x5A494D47u);
    EXPECT_EQ(stim.records[1].nextImageId, 0xFFFFFFFFu);

    // Only the image before TIMH moved; the DTIM image and the image after TIMH did not.
    auto it = desc.ImagesList().begin();
    EXPECT_EQ((*it++)->ImageFilePath(), Path("DTim.Primary"));
    EXPECT_EQ((*it++)->ImageFilePath(), Work("ZIMG"));
    ++it;
    EXPECT_EQ((*it)->ImageFilePath(), Path("YIMG_2.bin"));
    EXPECT_FALSE(std::filesystem::exists(StimFile("YIMG")));
    // The raw image is the image without its STIM; its digest is the outside tool's.
    EXPECT_EQ(tim_test::ToolDigest("sha256sum", g_Engine.GetAbsBlfTempFolder() + "/RawImg.ZIMG"),
              tim_test::ToolDigest("sha256sum", Path("ZIMG.bin")));

    const tim_test::Bytes first = tim_test::ReadBytes(Work("ZIMG"));
    // The descriptor now points at the work image, not at ZIMG.bin. A second pass that took that
    // file as its source would put a STIM in front of the first one, and both the work file and
    // the raw image would differ.
    ASSERT_EQ(Thrown([&] { g_Engine.BuildStimImages(desc); }, &log), "<no exception>") << log;
    EXPECT_EQ(tim_test::ReadBytes(Work("ZIMG")), first);
    EXPECT_EQ(tim_test::ToolDigest("sha256sum", g_Engine.GetAbsBlfTempFolder() + "/RawImg.ZIMG"),
              tim_test::ToolDigest("sha256sum", Path("ZIMG.bin")));
}

TEST_F(StimImages, EmptyStimSizeTakesTheFlashBlockSize)
{
    g_Engine.m_BlfHeaderInfo.FlashBlockSize = 0x1000;
    for (const char* text : {"", "0"})
    {
        SCOPED_TRACE(std::string("Stim_Size '") + text + "'");
        // Both passes use the same temp folder, so each text gets its own id. Otherwise files left
        // by the first pass could satisfy the checks of the second.
        const std::string id = *text ? "QIMG" : "PIMG";
        CTimDescriptor& desc = Desc(id, text);
        std::string log;
        ASSERT_EQ(Thrown([&] { g_Engine.BuildStimImages(desc); }, &log), "<no exception>") << log;
        ExpectLayout(id, 0x1000);
        EXPECT_EQ(DecodeTim(StimFile(id)).records[0].loadAddr, 0x1000u);
    }
}

TEST_F(StimImages, StimLargerThanItsRoomIsRefused)
{
    // 0x40 is the 64 in the expected message, and is too small for the STIM that gets built.
    CTimDescriptor& desc = Desc("RIMG", "0x40");
    std::string log;
    const std::string thrown = Thrown([&] { g_Engine.BuildStimImages(desc); }, &log);
    // rfind with position 0 matches only at the start of the text, so this is a prefix test.
    EXPECT_EQ(thrown.rfind("STIM bad file size ", 0), 0u) << thrown;
    EXPECT_NE(thrown.find(" vs 64"), std::string::npos) << thrown;
    EXPECT_NE(log.find(thrown), std::string::npos);
    // After a refusal the image still has its own file; the path changes to the work image only on
    // success.
    EXPECT_EQ(desc.ImageAt(1)->ImageFilePath(), Path("RIMG.bin"));
}

TEST_F(StimImages, TenBytePatchIsCarriedAsTwelveInTheHtfxPackage)
{
    tim_test::Bytes patch = tim_test::PatternBytes(10, 4);
    tim_test::WriteBytes(Path("fix.bin"), patch);
    // A relative patch path is taken from the BLF's folder.
    CTimDescriptor& desc = Desc("HIMG", "0x2000", "fix.bin");
    std::string log;
    ASSERT_EQ(Thrown([&] { g_Engine.BuildStimImages(desc); }, &log), "<no exception>") << log;
    const decode::File stim = DecodeTim(StimFile("HIMG"));
    const decode::Package* htfx = FindPackage(stim, HTFX);
    ASSERT_NE(htfx, nullptr);
    // The package size is 8 bytes that body leaves out, 12 bytes of fields and the padded patch:
    // 32 in all, of which body holds 24. The patch therefore starts at body offset 12.
    ASSERT_EQ(htfx->size, 8u + 12u + 12u);
    EXPECT_EQ(decode::At(htfx->body, 8), 12u);   // Patch_Size "0x0000000C"
    // The padding to a multiple of four is zeros, so the expected bytes are the ten of the patch
    // and two zeros.
    patch.resize(12, 0);
    EXPECT_EQ(tim_test::Bytes(htfx->body.begin() + 12, htfx->body.end()), patch);
    ExpectLayout("HIMG", 0x2000);
    // The descriptor itself carries no patch.
    EXPECT_EQ(desc.PatchDataLength(), 0u);
    EXPECT_TRUE(desc.ReservedDataList().empty());
}

TEST_F(StimImages, PatchRefusalsAndAMissingPatch)
{
    // One byte over the limit of 16384 that the second part of this test fills exactly.
    tim_test::WriteBytes(Path("big.bin"), tim_test::Bytes(16385, 1));
    CTimDescriptor& big = Desc("BIMG", "0x2000", Path("big.bin"));
    std::string log;
    const std::string thrown = Thrown([&] { g_Engine.BuildStimImages(big); }, &log);
    EXPECT_NE(thrown.find(Path("big.bin")), std::string::npos) << thrown;
    EXPECT_NE(thrown.find("16385"), std::string::npos) << thrown;
    EXPECT_FALSE(std::filesystem::exists(StimFile("BIMG")));

    // Exactly 16384 bytes fit.
    tim_test::WriteBytes(Path("full.bin"), tim_test::Bytes(16384, 2));
    // The stim size is raised to 0x8000 because the STIM contains the patch: 16384 bytes would not
    // fit in the 0x2000 (8192) used elsewhere.
    CTimDescriptor& full = Desc("FIMG", "0x8000", Path("full.bin"));
    ASSERT_EQ(Thrown([&] { g_Engine.BuildStimImages(full); }, &log), "<no exception>") << log;
    // The decoded file is a temporary and the package pointer points into it, so the size has to
    // be read within this one expression.
    EXPECT_EQ(FindPackage(DecodeTim(StimFile("FIMG")), HTFX)->size, 8u + 12u + 16384u);

    // A missing patch is reported and the STIM is built without it.
    CTimDescriptor& missing = Desc("MIMG", "0x2000", "absent.bin");
    ASSERT_EQ(Thrown([&] { g_Engine.BuildStimImages(missing); }, &log), "<no exception>") << log;
    EXPECT_NE(log.find("Open file " + Path("absent.bin") + " " + Path("board.blf") + " failed!"), std::string::npos)
        << log;
    EXPECT_EQ(FindPackage(DecodeTim(StimFile("MIMG")), HTFX), nullptr);
}

TEST_F(StimImages, IdsThatCannotNameAWorkFileAreRefusedBeforeAnyFile)
{
    for (const char* id : {"../x", "a\\b", "..", "."})
    {
        SCOPED_TRACE(id);
        CTimDescriptor& desc = Desc(id, "0x2000");
        // Taken after Desc, so that any difference comes from BuildStimImages alone.
        const std::vector<std::string> before = tim_test::FolderNames(g_Engine.GetAbsBlfTempFolder());
        std::string log;
        const std::string thrown = Thrown([&] { g_Engine.BuildStimImages(desc); }, &log);
        // The space after the id ends the match, so the case "." is not satisfied by a message
        // about "..".
        EXPECT_NE(thrown.find(std::string("Image id ") + id + " "), std::string::npos) << thrown;
        EXPECT_EQ(tim_test::FolderNames(g_Engine.GetAbsBlfTempFolder()), before);
    }
}

TEST_F(StimImages, FailedWorkCopyFailsNamingTheImage)
{
    CTimDescriptor& desc = Desc("WIMG", "0x2000");
    // A folder with something in it stands at the work file's name, so no file can be written or
    // renamed there.
    std::filesystem::create_directories(Work("WIMG") + "/blocker");
    std::string log;
    const std::string thrown = Thrown([&] { g_Engine.BuildStimImages(desc); }, &log);
    EXPECT_NE(thrown.find("WIMG"), std::string::npos) << thrown;
    EXPECT_EQ(desc.ImageAt(1)->ImageFilePath(), Path("WIMG.bin"));
    // With an error code, remove_all does not throw if the cleanup fails.
    std::error_code ec;
    std::filesystem::remove_all(Work("WIMG"), ec);
}
}  // namespace
