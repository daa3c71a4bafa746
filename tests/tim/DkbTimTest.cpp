// The DKB list of both layouts, the escape-sequence removal and the DKB TIM written into the
// container of the temp folder.

#include <gtest/gtest.h>

#include <filesystem>

#include "ReservedPackageData.h"
#include "TimTestSupport.h"
#include "support/TimDecoder.h"
#include "ZUVQEXexception.h"

using namespace tim_test;

namespace
{
// The id tag of the DKB image: the ASCII codes of D, K, B and I. The tests compare tags as
// strings, so the lower-case b matters; a tag printed as 0x444B4249 would not match.
const char DKBI[] = "0x444b4249";

// The tests drive the one global g_Engine, so the fixture resets it before and after each test and
// puts back the two parser flags that Options overwrites. A test adds images, closes the
// descriptor with Finish and then runs a step of the engine. The input files live in a scratch
// folder, while results are read back from the container or from disk.
class DkbTim : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_Engine.ResetInstance();
        m_folder = m_scratch.Path();
        m_obm = File("obm.img", 300);
        // Only the parser's copies are saved. They are read after the reset and before Options,
        // which would otherwise overwrite the values to restore.
        m_bSavedTrusted = g_Engine.m_BlfParser.m_BlfHeaderInfo.Trusted;
        m_bSavedSkip = g_Engine.m_BlfParser.m_BlfHeaderInfo.SkipTimBuilder;
        Options(false, false);
        // A marker rather than a real path: a test can tell whether a step filled ObmFile or left
        // it alone.
        g_Engine.m_BlfHeaderInfo.ObmFile = "untouched";
        g_Engine.m_BlfHeaderInfo.DkbBinFile.clear();
    }
    void TearDown() override
    {
        g_Engine.m_BlfParser.m_BlfHeaderInfo.Trusted = m_bSavedTrusted;
        g_Engine.m_BlfParser.m_BlfHeaderInfo.SkipTimBuilder = m_bSavedSkip;
        g_Engine.ResetInstance();
    }

    // Writes a pattern file and returns its path. The pattern is seeded with the length of the
    // name, so obm.img and wtm.bin, both seven characters long, share a seed and differ in size
    // only.
    std::string File(const std::string& name, size_t size)
    {
        const std::string path = m_folder + "/" + name;
        WriteBytes(path, PatternBytes(size, static_cast<uint32_t>(name.size())));
        return path;
    }

    // Trusted and SkipTimBuilder as the BLF reader and the engine hold them.
    void Options(bool trusted, bool skip)
    {
        // Each flag is held in three places, and they are set together so that no step sees a mix
        // of old and new values.
        g_Engine.m_bTrusted = trusted;
        g_Engine.m_BlfHeaderInfo.Trusted = trusted;
        g_Engine.m_BlfParser.m_BlfHeaderInfo.Trusted = trusted;
        g_Engine.m_bSkipTimBuilder = skip;
        g_Engine.m_BlfHeaderInfo.SkipTimBuilder = skip;
        g_Engine.m_BlfParser.m_BlfHeaderInfo.SkipTimBuilder = skip;
    }

    // The image goes into the engine's list and the same pointer is returned, so a test can still
    // change the image after the list has been built from it.
    CImageDescription* Add(const std::string& id, const std::string& path, int timIncluded = 1)
    {
        CImageDescription* image = MakeImage(id, path, "SHA-256", 0xFFFFFFFF, timIncluded);
        // Only the TIM gets partition 2. A later check for 2 therefore shows that the partition
        // was taken from the TIMH image and not from another one.
        image->SetPartitionNumber(id == "TIMH" ? 2 : 0);
        g_Engine.m_TimDescriptor.ImagesList().push_back(image);
        return image;
    }

    // Called after the last Add and after Options, because the trusted flag is read from the
    // engine at this point.
    void Finish(uint32_t version = 0x30400)
    {
        FinishDescriptor(g_Engine.m_TimDescriptor, version, g_Engine.m_bTrusted != 0);
    }

    // TIMH, OBMI, WTMI and TZII of TIM-included type 1.
    void FourImages()
    {
        // The TIM is named here but not written. Building the list works without the file; a test
        // that needs its content writes tim.bin first.
        Add("TIMH", m_folder + "/tim.bin");
        Add("OBMI", m_obm);
        Add("WTMI", File("wtm.bin", 100));
        Add("TZII", File("tz.bin", 120));
        Finish();
    }

    // Gives one text per list element, its own tag and the tag it points to, so a single
    // comparison checks the members, their order and their links.
    std::vector<std::string> Chain()
    {
        std::vector<std::string> chain;
        for (CImageDescription* e : g_Engine.m_DkbList)
            chain.push_back(e->ImageIdTag() + ">" + e->NextImageIdTag());
        return chain;
    }

    // Runs a step with its output captured; an exception is turned into a failure with its text.
    template <typename F>
    bool Quiet(F step, std::string& out)
    {
        // The capture has to be ended on both ways out, since GoogleTest allows only one stdout
        // capture at a time and the next one would abort the run.
        testing::internal::CaptureStdout();
        bool ok = false;
        try
        {
            ok = step();
        }
        catch (const CZUVQEXexception& e)
        {
            out = testing::internal::GetCapturedStdout();
            ADD_FAILURE() << "exception: " << e.GetMessage() << "\n" << out;
            return false;
        }
        out = testing::internal::GetCapturedStdout();
        return ok;
    }

    std::string TempEntry(const std::string& name) { return g_Engine.GetTempRoot() + "/temp/" + name; }

    test_support::ScratchFolder m_scratch{"timtest"};
    std::string m_folder, m_obm;
    bool m_bSavedTrusted = false, m_bSavedSkip = false;
};
}  // namespace

// The same four images give different lists: untrusted platform 16 leaves out WTMI, trusted
// platform 10 keeps both WTMI and TZII, and with the TIM builder skipped on platform 11 only TIMH
// and OBMI remain.
TEST_F(DkbTim, TwoStageListsByPlatformAndImages)
{
    struct Case
    {
        const char* name;
        int platform;
        bool trusted, skip;
        std::vector<std::string> chain;
        // Whether WtmFile and TziiFile must be filled after the call.
        bool wtm, tz;
    };
    // The tags are ASCII codes: 0x54494D48 is TIMH, 0x4F424D49 is OBMI, 0x57544D49 is WTMI and
    // 0x545A4949 is TZII. 0xFFFFFFFF ends a chain.
    const Case cases[] = {
        {"platform 16 plain", 16, false, false,
         {"0x54494D48>0x444b4249", "0x444b4249>0x545A4949", "0x545A4949>0xFFFFFFFF"}, false, true},
        {"platform 10 trusted", 10, true, false,
         {"0x54494D48>0x444b4249", "0x444b4249>0x57544D49", "0x57544D49>0x545A4949", "0x545A4949>0xFFFFFFFF"},
         true, true},
        {"platform 11 skip", 11, false, true, {"0x54494D48>0x4F424D49", "0x4F424D49>0xFFFFFFFF"}, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        g_Engine.ResetInstance();
        // The flags come before FourImages, whose Finish reads the trusted flag. The marker is set
        // again too, so a path left by the previous case cannot satisfy the ObmFile check.
        Options(c.trusted, c.skip);
        g_Engine.m_BlfHeaderInfo.ObmFile = "untouched";
        g_Engine.m_nPlatformId = c.platform;
        FourImages();
        testing::internal::CaptureStdout();
        const bool ok = g_Engine.PrepareDKBList(c.platform);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << out;
        EXPECT_NE(out.find("complete to prepare"), std::string::npos);
        EXPECT_EQ(Chain(), c.chain);

        EXPECT_EQ(g_Engine.m_BlfHeaderInfo.DkbTimFile,
                  TempEntry(c.trusted ? "DKB_timheader.bin" : "DKB_ntimheader.bin"));
        EXPECT_EQ(g_Engine.m_DkbList.front()->ImageFilePath(), g_Engine.m_BlfHeaderInfo.DkbTimFile);
        EXPECT_EQ(g_Engine.m_BlfHeaderInfo.ObmFile, m_obm);
        // Without an OBM2 image the OBM file itself serves as the DKB image, so both fields name
        // the same file.
        EXPECT_EQ(g_Engine.m_BlfHeaderInfo.DkbBinFile, m_obm);
        EXPECT_EQ(g_Engine.m_BlfHeaderInfo.WtmFile.empty(), !c.wtm);
        EXPECT_EQ(g_Engine.m_BlfHeaderInfo.TziiFile.empty(), !c.tz);
        EXPECT_EQ(g_Engine.m_nTimhPartition, 2);
        for (CImageDescription* e : g_Engine.m_DkbList)
        {
            EXPECT_TRUE(e->ImageEnable());
            if (!c.trusted)
            {
                EXPECT_EQ(e->ImageSizeToHash(), 0u) << e->ImageId();
            }
            // Below platform 13 a plain list also drops the hash algorithm.
            EXPECT_EQ(e->HashAlgorithmId().empty(), !c.trusted && c.platform <= 12) << e->ImageId();
        }
    }
}

// When an OBM2 image is present, its file becomes the DKB image and OBMI gets no element of its
// own, although OBM2 has TIM-included type 0.
TEST_F(DkbTim, SecondStageObmMakesTheDkbImage)
{
    g_Engine.m_nPlatformId = 16;
    Add("TIMH", m_folder + "/tim.bin");
    Add("OBMI", m_obm);
    const std::string obm2 = File("obm2.img", 200);
    Add("OBM2", obm2, 0);
    Finish();
    ASSERT_TRUE(g_Engine.PrepareDKBList(16));
    EXPECT_EQ(Chain(), (std::vector<std::string>{"0x54494D48>0x444b4249", "0x444b4249>0xFFFFFFFF"}));
    EXPECT_EQ(g_Engine.m_BlfHeaderInfo.DkbBinFile, obm2);
    // The marker from SetUp is still there, so this path does not set ObmFile.
    EXPECT_EQ(g_Engine.m_BlfHeaderInfo.ObmFile, "untouched");
    EXPECT_EQ(g_Engine.m_DkbList.back()->ImageFilePath(), obm2);
}

TEST_F(DkbTim, ObmOnlyListHasNoTimAndTheDkbTimFails)
{
    g_Engine.m_nPlatformId = 16;
    Add("OBMI", m_obm);
    Add("ABCD", File("abcd.bin", 8), 3);
    Finish();
    ASSERT_TRUE(g_Engine.PrepareDKBList(16));
    ASSERT_EQ(g_Engine.m_DkbList.size(), 1u);
    // 0x41424344 is ABCD, an image that is not in the list: with a single element the link is not
    // rewritten to the end mark.
    EXPECT_EQ(g_Engine.m_DkbList.front()->NextImageIdTag(), "0x41424344");   // as copied
    testing::internal::CaptureStdout();
    try
    {
        g_Engine.GenerateDKBTim();
        // Reached only when the call above did not throw.
        ADD_FAILURE() << "no exception";
    }
    catch (const CZUVQEXexception& e)
    {
        EXPECT_NE(e.GetMessage().find("DKBTimHeader to be download into BootRom! NO TIM in image list."),
                  std::string::npos)
            << e.GetMessage();
    }
    testing::internal::GetCapturedStdout();
}

// The two faults are reported differently: a missing WTM file gives false and a printed message, a
// missing OBM image throws.
TEST_F(DkbTim, TwoStageFailures)
{
    g_Engine.m_nPlatformId = 10;
    Add("TIMH", m_folder + "/tim.bin");
    Add("OBMI", m_obm);
    // This file is never written, which is what makes the call fail.
    Add("WTMI", m_folder + "/missing_wtm.bin");
    Finish();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(g_Engine.PrepareDKBList(10));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(m_folder + "/missing_wtm.bin file must be exist to start"), std::string::npos) << out;
    EXPECT_NE(out.find("PrepareTwoStagDKBlist failed.\n"), std::string::npos);

    g_Engine.ResetInstance();
    Add("TIMH", m_folder + "/tim.bin");
    Finish();
    testing::internal::CaptureStdout();
    try
    {
        g_Engine.PrepareDKBList(10);
        ADD_FAILURE() << "no exception";
    }
    catch (const CZUVQEXexception& e)
    {
        EXPECT_EQ(e.GetMessage(), "OBMImage is NULL in prepareDKB list ");
    }
    testing::internal::GetCapturedStdout();
}

// Three images give four elements on platform 2, because the OBM stands in the list twice: first
// as the DKB image, then under its own id.
TEST_F(DkbTim, Rzn2ListChainsTimDkbObmAndWtm)
{
    g_Engine.m_nPlatformId = 2;
    Add("TIMH", m_folder + "/tim.bin");
    Add("OBMI", m_obm);
    CImageDescription* wtm = Add("WTMI", File("wtm.bin", 100));
    Finish();
    ASSERT_TRUE(g_Engine.PrepareDKBList(2));
    EXPECT_EQ(Chain(), (std::vector<std::string>{"0x54494D48>0x444b4249", "0x444b4249>0x4F424D49",
                                                 "0x4F424D49>0x57544D49", "0x57544D49>0xFFFFFFFF"}));
    // Not trusted: nothing of the list is hashed.
    for (CImageDescription* e : g_Engine.m_DkbList)
        EXPECT_EQ(e->ImageSizeToHash(), 0u) << e->ImageId();
    EXPECT_EQ(g_Engine.m_BlfHeaderInfo.ObmFile, m_obm);
    // Here the DKB image is a separate entry of the container and not the OBM file, unlike the
    // two-stage list.
    EXPECT_EQ(g_Engine.m_BlfHeaderInfo.DkbBinFile, TempEntry("Dkb.bin"));

    // The engine's list still holds this image, so the second call meets the changed path without
    // a reset.
    wtm->SetImageFilePath(m_folder + "/gone.bin");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(g_Engine.PrepareDKBList(2));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("WTMI file must be exist to start"), std::string::npos);
    EXPECT_NE(out.find("PrepareRZN2DKBlist failed.\n"), std::string::npos);
}

TEST_F(DkbTim, EscapeSequenceRemovalRecountsTheReservedSize)
{
    CTimDescriptor& k = g_Engine.m_DkbTimDescriptor;
    // 0x45534353 is ESCS, the package to be removed; 0x54455354 is TEST and has to stay.
    for (const char* id : {"0x45534353", "0x54455354"})
    {
        CReservedPackageData* p = new CReservedPackageData();
        p->SetPackageId(id);
        p->AddDataWord("0x00000001", "A");
        k.ReservedDataList().push_back(p);
    }
    // A deliberately wrong size: the checks below pass only if the removal counts the size anew
    // instead of subtracting from the old value.
    k.TimHeader()->SizeOfReserved = 999;
    g_Engine.RemoveEscapeSequence();
    ASSERT_EQ(k.ReservedDataList().size(), 1u);
    EXPECT_EQ(k.ReservedDataList().front()->PackageIdTag(), "0x54455354");
    EXPECT_EQ(k.TimHeader()->SizeOfReserved, k.SizeOfReservedData() + k.ExtendedReservedData().Size());
    EXPECT_EQ(k.TimHeader()->SizeOfReserved, 12u + 16u);
}

TEST_F(DkbTim, GeneratedDkbTimAndDkbImageInTheContainer)
{
    // One platform from each side of the signature change: 16 expects 0x4E414E1E and 11 expects
    // 0x4E414E44.
    for (int platform : {16, 11})
    {
        SCOPED_TRACE(platform);
        g_Engine.ResetInstance();
        Options(false, false);
        g_Engine.m_nPlatformId = platform;
        // Each round starts with a fresh container, since a longer entry left by the previous
        // round would make the write fail.
        ResetContainer();
        FourImages();
        std::string out;
        ASSERT_TRUE(Quiet([] { return g_Engine.GenerateDKBTim(); }, out)) << out;
        EXPECT_NE(out.find("Platform is "), std::string::npos);

        const Bytes tim = ReadEntryBytes(g_Engine.m_BlfHeaderInfo.DkbTimFile);
        decode::File f;
        // An empty text means that the header and records were decoded without an error.
        ASSERT_EQ(decode::Read(tim, f), "");
        EXPECT_EQ(f.header[1], 0x54494D48u);
        EXPECT_EQ(f.header[11], g_Engine.m_DkbList.size());
        EXPECT_EQ(f.header[10], platform > 11 ? 0x4E414E1Eu : 0x4E414E44u);
        // Stops the test here if there are too few records, because the next check indexes the
        // second one.
        ASSERT_GE(f.records.size(), 2u);
        EXPECT_EQ(f.records[1].imageId, 0x444B4249u);   // the second record is the DKB image

        const Bytes dkb = ReadEntryBytes(TempEntry("Dkb.bin"));
        // The DKBI word 0x444B4249 in little-endian order, low byte first. With the 300 bytes of
        // the OBM image after it, the entry is 304 bytes long.
        Bytes expected{0x49, 0x42, 0x4B, 0x44};
        const Bytes obm = ReadBytes(m_obm);
        expected.insert(expected.end(), obm.begin(), obm.end());
        EXPECT_EQ(dkb, expected);
    }
}

TEST_F(DkbTim, Rzn2DkbImageIsTheDkbiWordAndTheObmImage)
{
    g_Engine.m_nPlatformId = 2;
    ResetContainer();
    Add("TIMH", m_folder + "/tim.bin");
    Add("OBMI", m_obm);
    Add("WTMI", File("wtm.bin", 100));
    Finish(0x30201);
    std::string out;
    ASSERT_TRUE(Quiet([] { return g_Engine.GenerateDKBTim(); }, out)) << out;
    EXPECT_EQ(g_Engine.m_BlfHeaderInfo.DkbBinFile, TempEntry("Dkb.bin"));
    Bytes expected{0x49, 0x42, 0x4B, 0x44};
    const Bytes obm = ReadBytes(m_obm);
    expected.insert(expected.end(), obm.begin(), obm.end());
    EXPECT_EQ(ReadEntryBytes(TempEntry("Dkb.bin")), expected);
    const Bytes tim = ReadBytes(g_Engine.m_BlfHeaderInfo.DkbTimFile);   // form B: a disk file
    decode::File f;
    ASSERT_EQ(decode::Read(tim, f), "");
    // TIMH, DKBI, OBMI and WTMI: the DKB image adds one record to the three images given.
    EXPECT_EQ(f.header[11], 4u);
    EXPECT_EQ(f.records.size(), 4u);
}

TEST_F(DkbTim, SkipTimBuilderTakesTheUsersHeader)
{
    // With a DKB header beside the user's TIM the list uses the DKBI ids and the entry holds
    // that header; without one the entry starts with the user's TIM and three DKBI words.
    for (bool userHeader : {true, false})
    {
        SCOPED_TRACE(userHeader);
        g_Engine.ResetInstance();
        Options(false, true);
        g_Engine.m_nPlatformId = 16;
        ResetContainer();
        const std::string header = m_folder + "/DKB_ntimheader.bin";
        // Clears the header written in the first round; when there is no such file, remove just
        // returns false.
        std::filesystem::remove(header);
        if (userHeader)
            WriteBytes(header, PatternBytes(30, 9));
        // The TIM must really exist here, since without a DKB header its bytes start the entry.
        const std::string userTim = File("tim.bin", 64);
        FourImages();
        std::string out;
        ASSERT_TRUE(Quiet([] { return g_Engine.GenerateDKBTim(); }, out)) << out;
        EXPECT_TRUE(g_Engine.m_bSkipTimBuilder);
        EXPECT_EQ(g_Engine.m_DkbList.front()->NextImageIdTag(), userHeader ? DKBI : "0x4F424D49");

        const Bytes entry = ReadEntryBytes(g_Engine.m_BlfHeaderInfo.DkbTimFile);
        Bytes expected = ReadBytes(userHeader ? header : userTim);
        // The 30 bytes of the header are filled up with two 0xFF bytes to 32, a multiple of four.
        // In the other case 64 bytes of TIM and three words of four bytes make 76.
        if (userHeader)
            expected.insert(expected.end(), {0xFF, 0xFF});
        else
            for (int i = 0; i < 3; ++i)
                expected.insert(expected.end(), {0x49, 0x42, 0x4B, 0x44});
        // Only the start of the entry is compared, as it may be longer. A shorter one must stop
        // the test, or the range below would run past its end.
        ASSERT_GE(entry.size(), expected.size());
        EXPECT_EQ(Bytes(entry.begin(), entry.begin() + expected.size()), expected);
    }
}

// The container cannot shorten an entry: a rebuild in the same container whose new content is
// shorter would keep the old tail after it, so it fails instead.
TEST_F(DkbTim, RewrittenEntriesThatWouldKeepAnOldTailFail)
{
    // The DKB image of platform 2, then the same run with a shorter OBM image.
    g_Engine.m_nPlatformId = 2;
    ResetContainer();
    Add("TIMH", m_folder + "/tim.bin");
    CImageDescription* obm = Add("OBMI", m_obm);
    Add("WTMI", File("wtm.bin", 100));
    Finish(0x30201);
    std::string out;
    ASSERT_TRUE(Quiet([] { return g_Engine.GenerateDKBTim(); }, out)) << out;
    const std::string dkbEntry = TempEntry("Dkb.bin");
    ASSERT_EQ(ReadEntryBytes(dkbEntry).size(), 304u);
    // The new content would be 4 + 100 = 104 bytes, while the entry already holds 304. The
    // container is not reset in between, which is the point of the test.
    WriteBytes(m_obm, PatternBytes(100, 3));
    obm->SetImageFilePath(m_obm);
    testing::internal::CaptureStdout();
    // The refusal may arrive as false or as an exception; both count, and the printed text below
    // shows the cause.
    bool ok = true;
    try
    {
        ok = g_Engine.GenerateDKBTim();
    }
    catch (const CZUVQEXexception&)
    {
        ok = false;
    }
    out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find("the entry held more bytes from before"), std::string::npos) << out;

    // The user's DKB header, then a shorter one.
    g_Engine.ResetInstance();
    Options(false, true);
    g_Engine.m_nPlatformId = 16;
    ResetContainer();
    const std::string header = m_folder + "/DKB_ntimheader.bin";
    // 40 is a multiple of four, so nothing is filled up and the entry equals the header exactly.
    WriteBytes(header, PatternBytes(40, 9));
    File("tim.bin", 64);
    FourImages();
    ASSERT_TRUE(Quiet([] { return g_Engine.GenerateDKBTim(); }, out)) << out;
    EXPECT_EQ(ReadEntryBytes(g_Engine.m_BlfHeaderInfo.DkbTimFile), ReadBytes(header));
    // 20 bytes against the 40 already in the entry; again neither the engine nor the container is
    // reset before the second run.
    WriteBytes(header, PatternBytes(20, 9));
    Options(false, true);
    testing::internal::CaptureStdout();
    ok = g_Engine.GenerateDKBTim();
    out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find(g_Engine.m_BlfHeaderInfo.DkbTimFile + " write error: the entry held more bytes from before"),
              std::string::npos)
        << out;
}

// PrepareDKBTimImgList fills a descriptor handed in by the caller, so the checks read that one and
// not the engine's own list.
TEST_F(DkbTim, CommandLineDkbListKeepsReservedDataAndSetsTheSignature)
{
    g_Engine.m_nPlatformId = 12;
    FourImages();
    CTimDescriptor out;
    testing::internal::CaptureStdout();
    const bool ok = g_Engine.PrepareDKBTimImgList(out);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
    EXPECT_EQ(out.TimHeader()->NumImages, 2u);   // platform 12: no WTM or TZ element
    EXPECT_EQ(out.TimHeader()->BootFlashSignature, 0x4E414E1Eu);
    EXPECT_EQ(out.ImagesList().front()->NextImageIdTag(), DKBI);

    g_Engine.ResetInstance();
    g_Engine.m_nPlatformId = 10;
    Add("TIMH", m_folder + "/tim.bin");
    Add("OBMI", m_obm);
    Add("WTMI", m_folder + "/missing_wtm.bin");
    Finish();
    testing::internal::CaptureStdout();
    // A missing WTM file throws here, whereas PrepareDKBList answers the same images on platform
    // 10 with false.
    EXPECT_THROW(g_Engine.PrepareDKBTimImgList(out), CZUVQEXexception);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("DKBlist to be download into BootRom!"), std::string::npos);
}
