/*
 * Checks how the engine joins OBM image files to the TIM file at their flash offsets, and how it
 * builds a DKB file from an OBM. The tests share the global engine, so the fixture puts it into a
 * known NAND state before each test and resets it afterwards. A test writes small pattern files,
 * describes them in an ordered image list and hands that list to the engine. The outcome is then
 * read from three places: the path the TIMH entry holds after the call, the flag on the OBM entry,
 * and the captured console text.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FileIdentity.h"
#include "support/FlashTestSupport.h"
#include "ImageDescription.h"
#include "TestProcess.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"

using namespace flashtest;

namespace
{
std::string Sha256(const std::string& path)
{
    const ProgramResult r = RunArgv({"sha256sum", path}, true);
    // sha256sum prints the 64 hex digits of the digest first and the file name after them, so the
    // cut makes digests of different paths comparable.
    return r.output.substr(0, 64);
}

class ObmInNtim : public ScratchFolder
{
protected:
    // Sets the values under which an image in partition 0 can be appended; a test then changes
    // just the one it is about. The temp folder is saved after the reset and replaced by one in
    // the scratch folder, where the engine puts its copy of the TIM.
    void SetUp() override
    {
        g_Engine.ResetInstance();
        m_SavedAbs = g_Engine.Folders().strAbsBlfTemp;
        g_Engine.Folders().strAbsBlfTemp = m_Scratch.MakeFolder("AbsBlfTemp");
        g_Engine.m_BlfHeaderInfo.FlashFamily = "NAND";
        g_Engine.m_BlfHeaderInfo.FlashBlockSize = 0x20000;
        g_Engine.m_bTimhIncluded = 1;
        g_Engine.m_bSkipTimBuilder = 0;
        g_Engine.m_nTimhPartition = 0;
        g_Engine.m_ObmTimSources.clear();
    }
    void TearDown() override
    {
        // Frees the descriptions but leaves their pointers in the list, so a test that calls
        // TearDown itself must clear m_Images before it adds new ones.
        for (CImageDescription* p : m_Images)
            delete p;
        g_Engine.Folders().strAbsBlfTemp = m_SavedAbs;
        g_Engine.m_ObmTimSources.clear();
        g_Engine.ResetInstance();
    }
    // Writes the data to a file named after the id and lists its description last. The fixture
    // owns the result. Call order is list order, which matters twice: Timh() reads the first
    // entry, and the engine treats an image listed ahead of the TIMH entry differently.
    CImageDescription* Add(const std::string& id, uint64_t address, const Bytes& data, int type = 1)
    {
        CImageDescription* p = new CImageDescription();
        p->SetImageId(id);
        p->SetTimIncluded(type);
        p->SetImageEnable(true);
        p->SetFlashEntryAddress40(CTimLib::FormatHex40(address));
        p->SetImageFilePath(WriteFile(id + ".bin", data));
        m_Images.push_back(p);
        return p;
    }
    // The file the TIMH entry names after the call.
    Bytes Timh() const { return ReadFile(m_Images.front()->ImageFilePath()); }

    std::list<CImageDescription*> m_Images;
    std::string m_SavedAbs;
};

// The flash contents from the TIM's address: TIM, 0xFF up to each image's offset, the image.
Bytes Expected(const Bytes& tim, const std::vector<std::pair<uint64_t, Bytes>>& placed)
{
    // Offsets must be passed in ascending order and lie at or past the end of the TIM, because
    // resize() to a smaller size would cut off bytes already placed.
    Bytes out = tim;
    for (const auto& p : placed) {
        out.resize(p.first, 0xFF);
        out.insert(out.end(), p.second.begin(), p.second.end());
    }
    return out;
}

TEST_F(ObmInNtim, ImagesLandAtTheirOffsetsInACopyAndTheUsersTimIsUnchanged)
{
    const Bytes tim = Pattern(0x1000, 1), obm = Pattern(0x2000, 2);
    CImageDescription* pTimh = Add("TIMH", 0, tim);
    CImageDescription* pObm = Add("OBMI", 0x4000, obm);
    const std::string userTim = pTimh->ImageFilePath();
    const std::string before = Sha256(userTim);

    ASSERT_TRUE(g_Engine.AppendAllOBMToNtim(&m_Images));
    const Bytes got = Timh();
    // The OBM starts at 0x4000 and is 0x2000 long, so the file ends at 0x6000; the 0x3000 bytes
    // behind the 0x1000-byte TIM are fill.
    ASSERT_EQ(got.size(), 0x6000u);
    EXPECT_EQ(got, Expected(tim, {{0x4000, obm}}));
    EXPECT_TRUE(pObm->ConcatenatedWithTim());
    EXPECT_NE(pTimh->ImageFilePath(), userTim);
    // rfind with position 0 can match only at the start, so this tests that the new path begins
    // with the temp folder.
    EXPECT_EQ(pTimh->ImageFilePath().rfind(g_Engine.Folders().strAbsBlfTemp + "/", 0), 0u);
    EXPECT_EQ(Sha256(userTim), before);

    // A second call (another variant, a second run) starts from the user's TIM again.
    const std::string first = Sha256(pTimh->ImageFilePath());
    ASSERT_TRUE(g_Engine.AppendAllOBMToNtim(&m_Images));
    EXPECT_EQ(Sha256(pTimh->ImageFilePath()), first);
    EXPECT_EQ(Sha256(userTim), before);
}

// Only the start offset counts against the block size of 0x20000: an image of 0x10 bytes at
// 0x1FFFF is still appended although it ends at 0x2000F. In the last case the offset 0x100004000
// would become 0x4000 if cut to 32 bits and would wrongly pass the limit.
TEST_F(ObmInNtim, AFlashBlockBehindTheTimIsTheLimitAndAddressesAre64Bit)
{
    struct Case { const char* name; uint64_t tim; uint64_t offset; bool appended; };
    const Case cases[] = {
        {"last byte of the block", 0, 0x20000 - 1, true},
        {"one block behind", 0, 0x20000, false},
        {"TIM above 4 GiB", 0x100000000ull, 0x4000, true},
        {"image 4 GiB above a TIM at 0", 0, 0x100004000ull, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs on a fresh engine and image list. The clear() is needed because TearDown
        // has deleted the listed objects, and the next TearDown would delete them again.
        TearDown();
        SetUp();
        m_Images.clear();
        const Bytes tim = Pattern(0x100, 3), obm = Pattern(0x10, 4);
        CImageDescription* pTimh = Add("TIMH", c.tim, tim);
        CImageDescription* pObm = Add("OBMI", c.tim + c.offset, obm);
        const std::string userTim = pTimh->ImageFilePath();
        ASSERT_TRUE(g_Engine.AppendAllOBMToNtim(&m_Images));
        EXPECT_EQ(pObm->ConcatenatedWithTim(), c.appended);
        if (c.appended)
            EXPECT_EQ(Timh(), Expected(tim, {{c.offset, obm}}));
        else
            EXPECT_EQ(pTimh->ImageFilePath(), userTim);   // nothing appended, no copy
    }
}

// The image at offset 0x2000 is listed before the one at 0x800. The file must still hold the TIM
// up to 0x200, fill to 0x800, the second image to 0x900, fill to 0x2000, then the first image to
// 0x2300.
TEST_F(ObmInNtim, DescendingImagesAreWrittenAscending)
{
    const Bytes tim = Pattern(0x200, 5), a = Pattern(0x300, 6), b = Pattern(0x100, 7);
    Add("TIMH", 0x10000, tim);
    Add("OBM2", 0x10000 + 0x2000, a);
    Add("OBM1", 0x10000 + 0x800, b);
    ASSERT_TRUE(g_Engine.AppendAllOBMToNtim(&m_Images));
    EXPECT_EQ(Timh(), Expected(tim, {{0x800, b}, {0x2000, a}}));
}

// Without this flag a run that appends nothing leaves the TIMH path as it was; with it the path
// moves to a copy with the same bytes.
TEST_F(ObmInNtim, SkipTimBuilderCopiesEvenWithNothingToAppend)
{
    g_Engine.m_bSkipTimBuilder = 1;
    const Bytes tim = Pattern(0x80, 8);
    CImageDescription* pTimh = Add("TIMH", 0, tim);
    const std::string userTim = pTimh->ImageFilePath();
    ASSERT_TRUE(g_Engine.AppendAllOBMToNtim(&m_Images));
    EXPECT_NE(pTimh->ImageFilePath(), userTim);
    EXPECT_EQ(Timh(), tim);
}

// A closed gate is a success that does nothing, while an empty list is an error. The OBM lies at
// 0x1000, well inside the block, so the offset limit can't be what keeps it out.
TEST_F(ObmInNtim, GatesLeaveEverythingAlone)
{
    CImageDescription* pTimh = Add("TIMH", 0, Pattern(0x100, 9));
    CImageDescription* pObm = Add("OBMI", 0x1000, Pattern(0x10, 10));
    const std::string userTim = pTimh->ImageFilePath();
    struct Case { const char* name; const char* family; uint8_t timh; uint32_t partition; bool enabled; };
    const Case cases[] = {
        {"eMMC", "eMMC", 1, 0, true},
        {"no TIMH image", "NAND", 0, 0, true},
        {"other partition", "SPI-NOR", 1, 1, true},
        {"disabled", "NAND", 1, 0, false},
    };
    // Each row sets all four values, so no row depends on the one before it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_Engine.m_BlfHeaderInfo.FlashFamily = c.family;
        g_Engine.m_bTimhIncluded = c.timh;
        pObm->SetPartitionNumber(c.partition);
        pObm->SetImageEnable(c.enabled);
        EXPECT_TRUE(g_Engine.AppendAllOBMToNtim(&m_Images));
        EXPECT_FALSE(pObm->ConcatenatedWithTim());
        EXPECT_EQ(pTimh->ImageFilePath(), userTim);
    }
    std::list<CImageDescription*> empty;
    g_Engine.m_BlfHeaderInfo.FlashFamily = "NAND";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(g_Engine.AppendAllOBMToNtim(&empty));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Image list is empty."), std::string::npos);
}

// The first row has an offset of 0x80 inside a TIM of 0x100 bytes. In the second the OBM comes
// first in the list, and its address 0x800 is below the TIM's. Both must be refused with the same
// message, and the user's file must keep its path and its bytes.
TEST_F(ObmInNtim, FailuresAreNamedAndLeaveTheTimAlone)
{
    struct Case { const char* name; uint64_t obmAddress; uint64_t timAddress; bool unreadable; const char* message; };
    const Case cases[] = {
        {"overlaps the TIM", 0x10000 + 0x80, 0x10000, false, "size is larger image offset"},
        {"before the TIMH entry, below T", 0x800, 0x10000, false, "size is larger image offset"},
        {"unreadable image", 0x10000 + 0x1000, 0x10000, true, "Can't open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        m_Images.clear();
        CImageDescription* pObm = nullptr;
        CImageDescription* pTimh = nullptr;
        if (c.obmAddress < c.timAddress) {   // listed before the TIMH entry: measured against 0
            pObm = Add("OBMI", c.obmAddress, Pattern(0x10, 12));
            pTimh = Add("TIMH", c.timAddress, Pattern(0x100, 11));
        } else {
            pTimh = Add("TIMH", c.timAddress, Pattern(0x100, 11));
            pObm = Add("OBMI", c.obmAddress, Pattern(0x10, 12));
        }
        if (c.unreadable)
            pObm->SetImageFilePath(m_Scratch.File("missing.bin"));
        const std::string userTim = pTimh->ImageFilePath();
        const std::string before = Sha256(userTim);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(g_Engine.AppendAllOBMToNtim(&m_Images));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_NE(out.find("ConcatenateTIMWithImg failed"), std::string::npos) << out;
        EXPECT_EQ(pTimh->ImageFilePath(), userTim);
        EXPECT_EQ(Sha256(userTim), before);
        // These are the leading digits of 2^64. The difference 0x800 - 0x10000, taken in unsigned
        // 64 bits, would print as 18446744073709488128, so the text must not show such a wrapped
        // offset.
        EXPECT_EQ(out.find("18446744"), std::string::npos);
    }
}

// Here an empty list is a success that leaves the file untouched, unlike in AppendAllOBMToNtim;
// only a null list fails.
TEST_F(ObmInNtim, ConcatenateListEdges)
{
    const Bytes tim = Pattern(0x40, 13);
    const std::string path = WriteFile("tim.bin", tim);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(g_Engine.ConcatenateTIMWithImg(path, 0, 0, nullptr));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("plist is NULL"), std::string::npos);
    std::list<CImageDescription*> empty;
    EXPECT_TRUE(g_Engine.ConcatenateTIMWithImg(path, 0, 0, &empty));
    EXPECT_EQ(ReadFile(path), tim);
}

TEST_F(ObmInNtim, DkbFromObmIsTheMarkerAndTheObmFile)
{
    const Bytes obm = Pattern(0x123, 14);
    CImageDescription* pObm = new CImageDescription();
    pObm->SetImageId("OBMI");
    pObm->SetImageFilePath(WriteFile("obm.bin", obm));
    // The image goes into the engine's own TIM descriptor, where WriteDkbFromObm looks for it, and
    // not into m_Images, so the delete loop in TearDown doesn't touch it.
    g_Engine.m_TimDescriptor.ImagesList().push_back(pObm);
    const std::string out = m_Scratch.File("dkb.bin");
    ASSERT_TRUE(g_Engine.WriteDkbFromObm(out));
    // Four marker bytes come first and the OBM follows unchanged, 0x127 bytes in all for an OBM of
    // 0x123.
    Bytes expected = {0x49, 0x42, 0x4B, 0x44};
    expected.insert(expected.end(), obm.begin(), obm.end());
    EXPECT_EQ(ReadFile(out), expected);

    // An OBM that can't be opened gives false and must leave no output file behind.
    pObm->SetImageFilePath(m_Scratch.File("gone.bin"));
    const std::string out2 = m_Scratch.File("dkb2.bin");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(g_Engine.WriteDkbFromObm(out2));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Could not open"), std::string::npos);
    EXPECT_FALSE(FileExists(out2));

    // With the only listed image renamed there is no OBMI entry left, which is reported by an
    // exception and not by false.
    pObm->SetImageId("OBM2");
    EXPECT_THROW(g_Engine.WriteDkbFromObm(out2), CZUVQEXexception);
}
}  // namespace
