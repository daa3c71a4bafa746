/*
 * Runs CompressSpecLzmaImage on image lists built in a scratch folder and checks the files and
 * descriptions it leaves. The fixture's engine carries the settings: the temp folder, the XZOP
 * packages, the SDTIM flag and the flash block size, which have to be in place before the call. A
 * successful call points each description it compresses at a new file in the temp folder and
 * updates the size, so the tests find the results through the same descriptions they put in. The
 * external xz program decodes or lists those results, independently of the coder under test.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "FileIdentity.h"
#include "ImageDescription.h"
#include "ReservedPackageData.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"
#include "support/FoundationTestSupport.h"
#include "support/MixedBytes.h"

using namespace foundation_test;

namespace
{
// Holds one engine and one image list per test. Tests add images and options and may call the
// engine several times on the same list.
class CompressSpecImage : public ScratchTest
{
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        m_engine.Folders().strAbsBlfTemp = P("temp");
        mkdir(P("temp").c_str(), 0700);
    }
    void TearDown() override
    {
        // The engine is destroyed with the fixture, after TearDown, so it is made to forget the
        // temp folder before the base class finishes.
        m_engine.Folders().strAbsBlfTemp.clear();
        ScratchTest::TearDown();
    }
    // Writes the data to sPath and appends a matching description. The position in m_images
    // matters, as it becomes the number in front of the output file's name. A second image with
    // the same path overwrites the file of the first.
    CImageDescription* AddImage(const std::string& sType, const std::string& sPath, const std::string& sIdTag,
                                const std::string& sData)
    {
        WriteFile(sPath, sData);
        m_owned.emplace_back(new CImageDescription());
        CImageDescription* p = m_owned.back().get();
        p->SetImageIdTag(sIdTag);
        p->SetImageFileType(sType);
        p->SetImageFilePath(sPath);
        p->SetImageSize(static_cast<uint32_t>(sData.size()));
        m_images.push_back(p);
        return p;
    }
    // Adds one more package to the engine. The values are one or more runs of an image id tag, the
    // number of options and then the options themselves, as in "0x494D4731", "1", "32768".
    void AddXzop(const std::vector<std::string>& values)
    {
        CReservedPackageData* p = new CReservedPackageData();
        p->SetPackageId("0x585A4F50");
        for (const std::string& v : values)
            p->AddDataWord(v);
        m_engine.m_TimDescriptor.ReservedDataList().push_back(p);
    }
    // Returns what xz unpacks from the file. The old .lzma format is requested by name, while .mxz
    // output is read as ordinary xz. A failing xz is reported here, and the caller's comparison
    // still runs.
    std::string Decode(const std::string& sPath, bool bLzma)
    {
        std::vector<std::string> argv = {"xz", "-dc"};
        if (bLzma)
            argv.push_back("--format=lzma");
        argv.push_back(sPath);
        std::string out;
        EXPECT_EQ(0, RunCapture(argv, out)) << sPath;
        return out;
    }
    CZUV_QEX m_engine;
    // Owns the descriptions, while m_images only points to them. Clearing m_images therefore
    // leaves pointers from earlier AddImage calls valid.
    std::vector<std::unique_ptr<CImageDescription>> m_owned;
    std::list<CImageDescription*> m_images;
};

// Every LZMA type and IMG_MXZ become files xz decodes back to the image; other types stay; a second
// run changes nothing; one file name in two folders gives two files.
TEST_F(CompressSpecImage, EachTypeCompressesOnceIntoItsOwnFile)
{
    const char* const kLzma[] = {"YAFFS_LZMA", "UBIFS_LZMA", "JFFS2_LZMA", "IMG_LZMA", "RAW_LZMA"};
    std::vector<std::string> data;
    mkdir(P("a").c_str(), 0700);
    mkdir(P("b").c_str(), 0700);
    for (size_t i = 0; i < 5; ++i)
    {
        // Size and seed differ for each image, so a result built from the wrong input cannot
        // decode to the expected data.
        data.push_back(MixedBytes(20000 + i, static_cast<uint32_t>(i + 1)));
        AddImage(kLzma[i], P(i % 2 == 0 ? "a/same.bin" : "b/same.bin"), "0x4F424D49", data.back());
        // Each call gets the whole list, so images compressed in earlier rounds must be passed
        // over: their source file may already hold another image's data.
        ASSERT_EQ(1, m_engine.CompressSpecLzmaImage(m_images)) << i;  // each image before the next overwrites same.bin
    }
    data.push_back(MixedBytes(70000, 9));
    AddImage("IMG_MXZ", P("a/m.bin"), "0x494D4731", data.back());
    AddXzop({"0x494D4731", "1", "32768"});
    data.push_back("plain");
    AddImage("RAW", P("a/raw.bin"), "0x52415731", data.back());
    testing::internal::CaptureStdout();
    ASSERT_EQ(1, m_engine.CompressSpecLzmaImage(m_images));
    testing::internal::GetCapturedStdout();

    std::vector<std::string> paths;
    size_t i = 0;
    for (CImageDescription* p : m_images)
    {
        SCOPED_TRACE(p->ImageFileType());
        paths.push_back(p->ImageFilePath());
        if (i < 5)
        {
            // The leading position keeps images with the same file name apart in the one temp
            // folder.
            EXPECT_EQ(P("temp/") + std::to_string(i) + "_same.bin.lzma", p->ImageFilePath());
            EXPECT_EQ(data[i], Decode(p->ImageFilePath(), true));
        }
        else if (i == 5)
        {
            EXPECT_EQ(P("temp/5_m.bin.mxz"), p->ImageFilePath());
            EXPECT_EQ(data[i], Decode(p->ImageFilePath(), false));
        }
        else
        {
            EXPECT_EQ(P("a/raw.bin"), p->ImageFilePath());
        }
        // Holds for the untouched RAW image too, whose size is still that of its own file.
        EXPECT_EQ(ReadFile(p->ImageFilePath()).size(), p->ImageSize());
        ++i;
    }
    const std::string before = ReadFile(paths[0]);
    ASSERT_EQ(1, m_engine.CompressSpecLzmaImage(m_images));
    i = 0;
    for (CImageDescription* p : m_images)
        EXPECT_EQ(paths[i++], p->ImageFilePath());
    EXPECT_EQ(before, ReadFile(paths[0]));
}

// Two images listed in one XZOP package each get their own chunking and filter.
TEST_F(CompressSpecImage, XzopListsOptionsPerImage)
{
    AddImage("IMG_MXZ", P("one.bin"), "0x494D4731", MixedBytes(50000, 1));
    AddImage("IMG_MXZ", P("two.bin"), "0x494D4732", MixedBytes(50000, 2));
    // The counts let a reader step from one image to the next: 2 covers "16384" and "-1", after
    // which the second tag follows with its 4 options.
    AddXzop({"0x494D4731", "2", "16384", "-1", "0x494D4732", "4", "65536", "-1", "6", "7"});
    testing::internal::CaptureStdout();
    ASSERT_EQ(1, m_engine.CompressSpecLzmaImage(m_images));
    testing::internal::GetCapturedStdout();
    std::string one, two;
    // The robot listing shows the filter chain and a totals line that begins with the numbers of
    // streams and blocks.
    ASSERT_EQ(0, RunCapture({"xz", "--robot", "-lvv", m_images.front()->ImageFilePath()}, one));
    ASSERT_EQ(0, RunCapture({"xz", "--robot", "-lvv", m_images.back()->ImageFilePath()}, two));
    EXPECT_EQ(std::string::npos, one.find("--arm"));
    EXPECT_NE(std::string::npos, two.find("--arm"));
    // 50000 / 16384 is a little over 3, which makes 4 chunks, each a stream with a single block.
    // The other image fits into one chunk of 65536.
    EXPECT_NE(std::string::npos, one.find("totals\t4\t4\t"));  // 50000 bytes in 16 KiB chunks
    EXPECT_NE(std::string::npos, two.find("totals\t1\t1\t"));
}

// An image of nSize bytes whose STIM header block of nBlock bytes is followed by its payload.
std::string StimImage(size_t nSize, uint32_t nBlock)
{
    // The fields written below reach up to byte 76, so nSize must be at least that. The rest stays
    // mixed bytes, which keeps header and payload distinguishable in the output.
    std::string s = MixedBytes(nSize, 21);
    memcpy(&s[4], "HMIT", 4);   // u32 0x54494D48 little-endian
    memcpy(&s[56], "MITS", 4);  // u32 0x5354494D
    const uint32_t nTim = 100;
    // The block length at offset 68 is what decides where the payload starts, and so what is left
    // out of the LZMA data.
    memcpy(&s[68], &nBlock, 4);
    memcpy(&s[72], &nTim, 4);
    return s;
}

// One combination of settings with the expected layout of the output. front + fill is the offset
// of the LZMA data; when it is 0 the output is a bare LZMA file.
struct SdtimCase
{
    const char* name;
    bool sdtim;
    bool stim;              // the image has a STIM header block
    // With "0" or an empty text, flashBlock supplies the length instead.
    const char* stimSize;   // the image's STIM size text
    uint32_t flashBlock;    // the BLF's flash block size
    size_t front;           // bytes of the image kept in front of the LZMA data, 0 for none
    size_t fill;            // 0xFF bytes behind them
};

// Makes googletest show the case name in place of the bytes of the struct.
void PrintTo(const SdtimCase& c, std::ostream* os) { *os << c.name; }

class CompressSpecImageSdtim : public CompressSpecImage, public ::testing::WithParamInterface<SdtimCase>
{
};

// With SDTIM the STIM header block is compressed away and the image's first STIM-size bytes (cut or
// filled with 0xFF) go in front of the LZMA data, which the .orig file keeps bare; otherwise the image
// is compressed whole.
TEST_P(CompressSpecImageSdtim, StimHeaderStaysInFrontOnlyWithSdtim)
{
    const SdtimCase& c = GetParam();
    // 0x300 equals none of the STIM or flash block sizes in the cases, so mixing up the header
    // length with the length kept in front would be noticed.
    const uint32_t nBlock = 0x300;
    const std::string image = c.stim ? StimImage(0x1000, nBlock) : MixedBytes(0x1000, 22);
    CImageDescription* p = AddImage("RAW_LZMA", P("stim.bin"), "0x4F424D49", image);
    p->SetStimSizeText(c.stimSize);
    m_engine.m_bSDTIM = c.sdtim;
    m_engine.m_BlfHeaderInfo.FlashBlockSize = c.flashBlock;
    testing::internal::CaptureStdout();
    ASSERT_EQ(1, m_engine.CompressSpecLzmaImage(m_images));
    testing::internal::GetCapturedStdout();

    const std::string sTarget = P("temp/0_stim.bin.lzma");
    ASSERT_EQ(sTarget, p->ImageFilePath());
    const std::string packed = ReadFile(sTarget);
    EXPECT_EQ(packed.size(), p->ImageSize());
    const size_t nLzma = c.front + c.fill;
    // Stops the test on a short file, since substr throws when its start lies past the end.
    ASSERT_GE(packed.size(), nLzma);
    EXPECT_EQ(image.substr(0, c.front), packed.substr(0, c.front));
    EXPECT_EQ(std::string(c.fill, '\xFF'), packed.substr(c.front, c.fill));
    // The LZMA data is cut out into a file of its own, because xz cannot read it behind the front
    // bytes.
    WriteFile(P("bare.lzma"), packed.substr(nLzma));
    // The header length and the front length are independent. With front 0x400 and a header of
    // 0x300, bytes 0x300 to 0x3FF stand both in front and in the LZMA data.
    EXPECT_EQ(nLzma != 0 ? image.substr(nBlock) : image, Decode(P("bare.lzma"), true));
    EXPECT_EQ(nLzma != 0, FileExists(sTarget + ".orig"));
    if (nLzma != 0)
    {
        EXPECT_EQ(packed.substr(nLzma), ReadFile(sTarget + ".orig"));
        EXPECT_EQ(image.substr(nBlock), ReadFile(P("temp/RawImg.OBMI")));
        EXPECT_EQ(image.substr(nBlock), ReadFile(P("temp/OrigImg.OBMI")));
    }
    // Depends on the SDTIM flag alone: the file is also written for an image without a STIM
    // header, where nLzma is 0.
    EXPECT_EQ(c.sdtim, FileExists(P("temp/OrigImg.OBMI")));
    // The source image must not be changed by the header removal.
    EXPECT_EQ(image, ReadFile(P("stim.bin")));
}

// The image has 0x1000 bytes. A STIM size of 0x400 keeps that many; "0" falls back to the flash
// block of 0x200; an empty text with a flash block of 0x1800 keeps the whole image and adds 0x1800
// - 0x1000 = 0x800 fill bytes. The names end up in the test names, so they may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompressSpecImageSdtim,
    ::testing::Values(SdtimCase{"StimSizeCutsTheImage", true, true, "0x400", 0x2000, 0x400, 0},
                      SdtimCase{"FlashBlockSizeWhenNoStimSize", true, true, "0", 0x200, 0x200, 0},
                      SdtimCase{"FilledUpPastTheImage", true, true, "", 0x1800, 0x1000, 0x800},
                      SdtimCase{"WithoutStimHeaderTheBareLzmaFile", true, false, "0x400", 0x2000, 0, 0},
                      SdtimCase{"SdtimOffCompressesTheHeaderToo", false, true, "0x400", 0x2000, 0, 0}),
    [](const ::testing::TestParamInfo<SdtimCase>& i) { return std::string(i.param.name); });

// Covers both ways of failing: wrong XZOP options throw with a message naming the image, while an
// unreadable image file makes the call return 0 and log its path.
TEST_F(CompressSpecImage, FailuresStopAndNameTheImage)
{
    CImageDescription* p = AddImage("IMG_MXZ", P("m.bin"), "0x494D4731", "data");
    std::string message;
    try
    {
        m_engine.CompressSpecLzmaImage(m_images);
    }
    catch (const CZUVQEXexception& e)
    {
        message = e.GetMessage();
    }
    EXPECT_EQ("No XZOP options for image " + P("m.bin") + ".\n", message);
    // The same image now has a package, but with an option count of 0, which is told apart from
    // having no package at all.
    AddXzop({"0x494D4731", "0"});
    message.clear();
    try
    {
        m_engine.CompressSpecLzmaImage(m_images);
    }
    catch (const CZUVQEXexception& e)
    {
        message = e.GetMessage();
    }
    EXPECT_EQ("XZOP option count of image " + P("m.bin") + " is 0.\n", message);
    // After two failed calls the description still points at the source, so a later call could
    // compress it.
    EXPECT_EQ(P("m.bin"), p->ImageFilePath());

    // Restarts the numbering, so gone.bin is image 0 and after.bin would become 1_after.bin.lzma.
    m_images.clear();
    CImageDescription* pMissing = AddImage("IMG_LZMA", P("gone.bin"), "0x4F424D49", "x");
    CImageDescription* pAfter = AddImage("IMG_LZMA", P("after.bin"), "0x4F424D4A", "y");
    // AddImage has just written the file; removing it leaves a valid description of an image that
    // cannot be opened.
    remove(P("gone.bin").c_str());
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, m_engine.CompressSpecLzmaImage(m_images));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, log.find("Compress file failed:" + P("gone.bin")));
    EXPECT_EQ(P("gone.bin"), pMissing->ImageFilePath());
    // The run ends at the first failure, so the good image behind it is neither compressed nor
    // redirected.
    EXPECT_EQ(P("after.bin"), pAfter->ImageFilePath());
    EXPECT_FALSE(FileExists(P("temp/1_after.bin.lzma")));
}
} // namespace
