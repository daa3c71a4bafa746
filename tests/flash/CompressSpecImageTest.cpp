/*
 * Checks the engine's compression of images by file type, using the xz program as an independent
 * reader of the results. Each test writes raw image files, lists their descriptions and, for
 * IMG_MXZ, adds a package with the options. CompressSpecLzmaImage then walks the list, writes
 * compressed files to the temp folder and points the descriptions at them. The tests compare
 * paths, sizes and decoded data, and check that a failure leaves the descriptions as they were.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "FileHelpers.h"
#include "ImageDescription.h"
#include "ReservedPackageData.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"
#include "model/FoundationTestSupport.h"
#include "support/MixedBytes.h"

using namespace foundation_test;

namespace
{
class CompressSpecImage : public ScratchTest
{
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        m_engine.m_szAbsBlfTempFolder = P("temp");
        mkdir(P("temp").c_str(), 0700);
    }
    void TearDown() override
    {
        m_engine.m_szAbsBlfTempFolder.clear();
        ScratchTest::TearDown();
    }
    // Writes the raw data and describes it. m_owned keeps the description alive, while m_images is
    // the plain list given to the engine, so a test may clear m_images and still use the pointer.
    // sIdTag is what ties an IMG_MXZ image to its entry in the options package.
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
    // The words form one group per image: id tag, number of options, then that many options. The
    // package is handed to the engine's TIM descriptor, and the fixture doesn't delete it.
    void AddXzop(const std::vector<std::string>& values)
    {
        CReservedPackageData* p = new CReservedPackageData();
        p->SetPackageId("0x585A4F50");
        for (const std::string& v : values)
            p->AddDataWord(v);
        m_engine.m_TimDescriptor.ReservedDataList().push_back(p);
    }
    std::string Decode(const std::string& sPath, bool bLzma)
    {
        std::vector<std::string> argv = {"xz", "-dc"};
        // Forces the older .lzma container, so a file in the .xz format would be rejected; without
        // the option xz detects the format itself.
        if (bLzma)
            argv.push_back("--format=lzma");
        argv.push_back(sPath);
        std::string out;
        EXPECT_EQ(0, RunCapture(argv, out)) << sPath;
        return out;
    }
    CZUV_QEX m_engine;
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
    // Images 0, 2 and 4 share a/same.bin, and 1 and 3 share b/same.bin. Every pass also goes over
    // the images already compressed, whose descriptions now name files in the temp folder and must
    // be left alone.
    for (size_t i = 0; i < 5; ++i)
    {
        data.push_back(MixedBytes(20000 + i, static_cast<uint32_t>(i + 1)));
        AddImage(kLzma[i], P(i % 2 == 0 ? "a/same.bin" : "b/same.bin"), "0x4F424D49", data.back());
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
        // The position in the list is the prefix of the output name, which keeps the five same.bin
        // results apart: 0_same.bin.lzma up to 4_same.bin.lzma.
        if (i < 5)
        {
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
        // The size must follow the path: the compressed length for the first six images, the
        // original 5 bytes for the RAW one.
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
    // The first group has a count of 2 and ends at the first "-1"; the second has a count of 4 and
    // takes the rest. A wrong step over the first group would misread the second tag.
    AddXzop({"0x494D4731", "2", "16384", "-1", "0x494D4732", "4", "65536", "-1", "6", "7"});
    testing::internal::CaptureStdout();
    ASSERT_EQ(1, m_engine.CompressSpecLzmaImage(m_images));
    testing::internal::GetCapturedStdout();
    std::string one, two;
    // At this verbosity the listing includes the filters of each block, which is where --arm shows
    // up.
    ASSERT_EQ(0, RunCapture({"xz", "--robot", "-lvv", m_images.front()->ImageFilePath()}, one));
    ASSERT_EQ(0, RunCapture({"xz", "--robot", "-lvv", m_images.back()->ImageFilePath()}, two));
    EXPECT_EQ(std::string::npos, one.find("--arm"));
    EXPECT_NE(std::string::npos, two.find("--arm"));
    // The two numbers are the stream and block counts. 50000 / 16384 is a little over 3, so four
    // chunks are needed, each a stream of its own; with 65536 the whole image fits into one.
    EXPECT_NE(std::string::npos, one.find("totals\t4\t4\t"));  // 50000 bytes in 16 KiB chunks
    EXPECT_NE(std::string::npos, two.find("totals\t1\t1\t"));
}

// Bad options raise an exception, while a file that can't be read gives 0 and a log line. In both
// cases the image keeps its path.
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
    AddXzop({"0x494D4731", "0"});
    // Emptied so that a second call that throws nothing can't pass on the text of the first.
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
    EXPECT_EQ(P("m.bin"), p->ImageFilePath());

    // Takes the IMG_MXZ image out of the run, as its zero option count would throw before the
    // missing file is reached.
    m_images.clear();
    CImageDescription* pMissing = AddImage("IMG_LZMA", P("gone.bin"), "0x4F424D49", "x");
    CImageDescription* pAfter = AddImage("IMG_LZMA", P("after.bin"), "0x4F424D4A", "y");
    // AddImage has just created this file; removing it leaves a description whose path leads
    // nowhere.
    remove(P("gone.bin").c_str());
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, m_engine.CompressSpecLzmaImage(m_images));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, log.find("Compress file failed:" + P("gone.bin")));
    EXPECT_EQ(P("gone.bin"), pMissing->ImageFilePath());
    // The second image is readable, yet it stays uncompressed because the run stops at the first
    // failure. Its output would have carried the prefix 1, its position in the new list.
    EXPECT_EQ(P("after.bin"), pAfter->ImageFilePath());
    EXPECT_FALSE(FileExists(P("temp/1_after.bin.lzma")));
}
} // namespace
