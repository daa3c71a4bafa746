// TimBuilder: where the TIM files go (a given folder, the BLF's folder, nowhere with SkipTimBuilder),
// what they hold (read by the independent TIM decoder), the DKB TIM by platform, a failed build, and
// the signature BLF that holds for one call only.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ZUV_QEX.h"
#include "ZUV_QEX/EntryTestSupport.h"
#include "ZUV_QEX_API.h"
#include "support/ScratchFolder.h"
#include "support/TimDecoder.h"

namespace
{
using namespace entrytest;
namespace fs = std::filesystem;
using test_support::ScratchFolder;

class TimBuilderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_folder.Write("tim.bin", "");
        m_folder.Write("obm.bin", std::string(300, 'o'));
        m_folder.Write("os.bin", std::string(1000, 's'));
    }
    std::string Blf(const std::vector<ImageLine>& images, const std::string& strProcessor = "QZ3410", int nSkip = 0)
    {
        return m_folder.Write("x.blf", BlfText(images, strProcessor, nSkip));
    }
    bool Build(const std::string& strBlf, const char* pszOutput, const char* pszSignature = nullptr)
    {
        testing::internal::CaptureStdout();
        const bool bBuilt = TimBuilder(strBlf.c_str(), pszOutput, false, false, pszSignature);
        m_strPrinted = testing::internal::GetCapturedStdout();
        return bBuilt;
    }
    ScratchFolder m_folder;
    std::string m_strPrinted;
};

const ImageLine kOs{"OSLO", "0x4F534C4F", 1, "os.bin"};

TEST_F(TimBuilderTest, CopiesTheTimIntoTheOutputFolder)
{
    const std::string strOut = m_folder.MakeFolder("out");
    ASSERT_TRUE(Build(Blf({kTimh, kObmi, kOs}), strOut.c_str())) << m_strPrinted;
    EXPECT_NE(m_strPrinted.find("\nTimBuilder  Successfully.....\n"), std::string::npos);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(strOut))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"tim.bin"});  // platform 6: no DKB TIM, no DTIM
    const Bytes tim = ReadBytes(strOut + "/tim.bin");
    decode::File file;
    ASSERT_EQ(decode::Read(tim, file), "");
    EXPECT_EQ(file.header[1], 0x54494D48u);
    ASSERT_EQ(file.records.size(), 3u);
    EXPECT_EQ(file.records[1].imageId, 0x4F424D49u);
    EXPECT_EQ(file.records[1].imageSize, 300u);
    EXPECT_EQ(file.records[2].imageSize, 1000u);
    EXPECT_EQ(g_Engine.m_TimDescriptor.ImagesList().size(), 0u);  // reset at the end
}

TEST_F(TimBuilderTest, WithoutOutputFolderBesideTheBlfOrNowhere)
{
    // No output folder: the BLF's folder, /a/b/x.blf into /a/b.
    fs::remove(m_folder.File("tim.bin"));
    m_folder.Write("tim.bin", "");
    ASSERT_TRUE(Build(Blf({kTimh, kObmi}), nullptr)) << m_strPrinted;
    decode::File file;
    EXPECT_EQ(decode::Read(ReadBytes(m_folder.File("tim.bin")), file), "");

    // SkipTimBuilder and no signature BLF: nothing is copied, the result is that of the build.
    ScratchFolder other;
    other.Write("tim.bin", "outside TIM");
    other.Write("obm.bin", "obm");
    const std::string strBlf = other.Write("x.blf", BlfText({kTimh, kObmi}, "QZ3410", 1));
    const std::vector<std::string> before = other.Names();
    EXPECT_TRUE(Build(strBlf, ""));
    EXPECT_EQ(other.Names(), before);
    EXPECT_EQ(ReadBytes(other.File("tim.bin")), (Bytes{'o', 'u', 't', 's', 'i', 'd', 'e', ' ', 'T', 'I', 'M'}));
}

TEST_F(TimBuilderTest, FailuresGiveFalseAndResetTheEngine)
{
    // A BLF that cannot be processed; an output folder that cannot be made gives a failed copy.
    EXPECT_FALSE(Build(m_folder.File("absent.blf"), m_folder.File("out").c_str()));
    EXPECT_EQ(m_strPrinted.find("TimBuilder  Successfully"), std::string::npos);
    m_folder.Write("blocker", "a file");
    EXPECT_FALSE(Build(Blf({kTimh, kObmi}), m_folder.File("blocker/out").c_str()));
    EXPECT_EQ(m_strPrinted.find("TimBuilder  Successfully"), std::string::npos) << m_strPrinted;
    EXPECT_EQ(g_Engine.m_TimDescriptor.ImagesList().size(), 0u);
    EXPECT_FALSE(TimBuilder(nullptr, nullptr, false, false, nullptr));
}

// The platform needs a DKB TIM: when it cannot be built (here the user's own DKB header beside the TIM
// cannot be read), the call goes on with the rest but does not say it succeeded.
TEST_F(TimBuilderTest, AFailedDkbTimFailsTheCall)
{
    ScratchFolder other;
    other.Write("tim.bin", "outside TIM");
    other.Write("obm.bin", "obm");
    other.MakeFolder("DKB_ntimheader.bin");
    const std::string strBlf = other.Write("x.blf", BlfText({kTimh, kObmi}, "QZ3430", 1));
    const std::string strOut = other.MakeFolder("out");
    EXPECT_FALSE(Build(strBlf, strOut.c_str())) << m_strPrinted;
    EXPECT_NE(m_strPrinted.find("GenerateDKBTim failed"), std::string::npos) << m_strPrinted;
    EXPECT_EQ(m_strPrinted.find("TimBuilder  Successfully"), std::string::npos) << m_strPrinted;
}

// An SDTIM image (here a STIM header before the payload) that the build processes replaces the image the
// BLF names when no output folder is given, in the same commit as the TIM copies beside the BLF: when
// one of those files cannot be replaced, none is.
TEST_F(TimBuilderTest, SdtimImagesReplacedWithTheTimCopiesOrNotAtAll)
{
    std::string stim(0x100, '\0');
    const auto put = [&](size_t at, uint32_t v)
    {
        for (int b = 0; b < 4; ++b)
            stim[at + b] = static_cast<char>(v >> (8 * b));
    };
    put(4, 0x54494D48);   // TIMH
    put(56, 0x5354494D);  // the first record: STIM
    put(56 + 12, 0x100);  // its payload's offset
    put(56 + 16, 0x100);  // its header's size
    const std::string strImage = stim + std::string(1000, 's');
    std::string text = BlfText({kTimh, kObmi, kOs}, "QZ3430");
    text.replace(text.find("SDTIM = 0"), 9, "SDTIM = 1");
    const std::string strBlf = m_folder.Write("x.blf", text);

    m_folder.Write("os.bin", strImage);
    ASSERT_TRUE(Build(strBlf, nullptr)) << m_strPrinted;
    EXPECT_NE(ReadBytes(m_folder.File("os.bin")), ReadBytes(m_folder.File("tim.bin")));
    EXPECT_NE(ReadBytes(m_folder.File("os.bin")).size(), strImage.size()) << "the processed image replaced it";

    // The image reached through a link: it is read, but a link is never replaced.
    ScratchFolder other;
    other.Write("tim.bin", "earlier TIM");
    other.Write("obm.bin", std::string(300, 'o'));
    other.MakeFolder("real");
    other.Write("real/os.bin", strImage);
    fs::create_symlink(other.File("real/os.bin"), other.File("os.bin"));
    const std::string strOtherBlf = other.Write("x.blf", text);
    const std::vector<std::string> before = other.Names();
    EXPECT_FALSE(Build(strOtherBlf, nullptr)) << m_strPrinted;
    EXPECT_EQ(other.Names(), before);
    EXPECT_EQ(ReadBytes(other.File("tim.bin")), (Bytes{'e', 'a', 'r', 'l', 'i', 'e', 'r', ' ', 'T', 'I', 'M'}));
    EXPECT_EQ(ReadBytes(other.File("real/os.bin")), Bytes(strImage.begin(), strImage.end()));
}

TEST_F(TimBuilderTest, SignatureBlfHoldsForOneCallOnly)
{
    const std::string strSignature = m_folder.Write("sig.blf", "[Digital_Signature_Data]\n");
    const std::string strOut = m_folder.MakeFolder("out");
    Build(Blf({kTimh, kObmi}), strOut.c_str(), strSignature.c_str());
    EXPECT_FALSE(g_Engine.m_BlfParser.m_bAbsolutePathSet);
    EXPECT_EQ(g_Engine.m_BlfParser.m_szAbsolutePath, "");
    ASSERT_TRUE(Build(Blf({kTimh, kObmi}), strOut.c_str())) << m_strPrinted;
    EXPECT_FALSE(g_Engine.m_BlfParser.m_bAbsolutePathSet);
}
}  // namespace

namespace
{
TEST_F(TimBuilderTest, DkbTimOnlyAboveElevenAndOnceForBothObmImages)
{
    const ImageLine kObm2{"OBM2", "0x4F424D32", 1, "obm.bin"};
    for (const char* pszProcessor : {"QZ3530", "QZ3430"})  // platforms 11 and 12
    {
        SCOPED_TRACE(pszProcessor);
        const std::string strOut = m_folder.File(std::string("out-") + pszProcessor);
        const bool bBuilt = Build(Blf({kTimh, kObmi, kObm2}, pszProcessor), strOut.c_str());
        ASSERT_TRUE(bBuilt) << m_strPrinted;
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(strOut))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        const size_t nPlatformPrints = [&] {
            size_t n = 0;
            for (size_t at = m_strPrinted.find("Platform is "); at != std::string::npos;
                 at = m_strPrinted.find("Platform is ", at + 1))
                ++n;
            return n;
        }();
        if (std::string(pszProcessor) == "QZ3530")
        {
            EXPECT_EQ(names, std::vector<std::string>{"tim.bin"});
            EXPECT_EQ(nPlatformPrints, 0u) << m_strPrinted;
        }
        else
        {
            EXPECT_EQ(names.size(), 2u) << m_strPrinted;
            EXPECT_EQ(nPlatformPrints, 1u) << m_strPrinted;
            for (const std::string& name : names)
            {
                decode::File file;
                EXPECT_EQ(decode::Read(ReadBytes(strOut + "/" + name), file), "") << name;
            }
        }
    }
}
}  // namespace

namespace
{
std::vector<std::string> SortedNames(const std::string& strFolder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(strFolder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The copies of one call go in together: when the second copy (the TIM) cannot be made, the DKB TIM an
// earlier call left stays as it was, not the new one beside the earlier TIM.
TEST_F(TimBuilderTest, AFailedCopyLeavesTheEarlierTimFilesOfTheFolder)
{
    const std::string strOut = m_folder.File("out");
    std::string strEarlier = BlfText({kTimh, kObmi, kOs}, "QZ3430");
    strEarlier.replace(strEarlier.find("Issue_Date = 0x2026"), 19, "Issue_Date = 0x2025");
    ASSERT_TRUE(Build(m_folder.Write("x.blf", strEarlier), strOut.c_str())) << m_strPrinted;
    const std::vector<std::string> names = SortedNames(strOut);
    ASSERT_EQ(names.size(), 2u);
    std::vector<Bytes> earlier;
    for (const std::string& name : names)
        earlier.push_back(ReadBytes(strOut + "/" + name));
    // A folder where the TIM's copy goes: that copy fails.
    fs::remove(strOut + "/tim.bin");
    fs::create_directory(strOut + "/tim.bin");

    EXPECT_FALSE(Build(Blf({kTimh, kObmi, kOs}, "QZ3430"), strOut.c_str()));
    EXPECT_EQ(m_strPrinted.find("TimBuilder  Successfully"), std::string::npos) << m_strPrinted;
    EXPECT_EQ(SortedNames(strOut), names);
    for (size_t i = 0; i < names.size(); ++i)
    {
        if (names[i] == "tim.bin")
            continue;
        EXPECT_EQ(ReadBytes(strOut + "/" + names[i]), earlier[i]) << names[i];
    }
}

// An output folder where a TIM's copy would land on an input of the run (here an image named as the TIM
// file), by any spelling of it, is refused before anything is copied, with a line naming both.
TEST_F(TimBuilderTest, AnOutputFolderWhereACopyWouldOverwriteAnInputIsRefused)
{
    const std::string strImage = "the application image";
    m_folder.MakeFolder("img");
    m_folder.Write("img/tim.bin", strImage);
    fs::create_directory(m_folder.File("x"));
    fs::create_directory_symlink(m_folder.File("img"), m_folder.File("link"));
    const std::string strBlf = Blf({kTimh, kObmi, {"OSLO", "0x4F534C4F", 0, "img/tim.bin"}});
    for (const char* pszFolder : {"img", "x/../img", "img/", "link"})
    {
        SCOPED_TRACE(pszFolder);
        EXPECT_FALSE(Build(strBlf, m_folder.File(pszFolder).c_str()));
        EXPECT_NE(m_strPrinted.find("would overwrite an input of this run"), std::string::npos) << m_strPrinted;
        EXPECT_NE(m_strPrinted.find(m_folder.File("img/tim.bin")), std::string::npos) << m_strPrinted;
        EXPECT_EQ(m_strPrinted.find("pDstFile:"), std::string::npos) << m_strPrinted;
        EXPECT_EQ(ReadBytes(m_folder.File("img/tim.bin")), Bytes(strImage.begin(), strImage.end()));
        EXPECT_EQ(SortedNames(m_folder.File("img")), std::vector<std::string>{"tim.bin"});
    }
    // Another folder takes the copy.
    EXPECT_TRUE(Build(strBlf, m_folder.File("x").c_str())) << m_strPrinted;
}
}  // namespace

namespace
{
// A TIMH image that no TIM list takes gets no TIM: the call names the image as the BLF does and the rule,
// and copies nothing, where the reader's empty stand-in used to be copied as the TIM it built. Both
// images of the board lie on the partition given.
TEST_F(TimBuilderTest, ATimhImageNoTimTakesIsRefusedNamingTheRule)
{
    struct Case
    {
        const char* name;
        const char* family;
        int timIncluded;
        int partition;
        const char* why;  // nullptr: the TIM is built and copied
    };
    const Case cases[] = {
        {"eMMC boot TIM on partition 0", "eMMC", 1, 0,
         "it is on partition 0 of an eMMC board with Tim_Included = 1, and the boot TIM of an eMMC board takes "
         "only a TIMH image on partition 1"},
        {"eMMC recovery TIM on partition 1", "eMMC", 5, 1,
         "it is on partition 1 of an eMMC board with Tim_Included = 5, and the recovery TIM of an eMMC board "
         "takes only a TIMH image on partition 2"},
        {"NAND TIMH outside every TIM", "NAND", 0, 0,
         "it has Tim_Included = 0, and only a TIMH image of Tim_Included = 1 (the boot TIM) or 5 (the recovery "
         "TIM) is built"},
        {"NAND TIMH on partition 3 (a TIM of its own on eMMC only)", "NAND", 0, 3,
         "it has Tim_Included = 0, and only a TIMH image of Tim_Included = 1"},
        {"eMMC boot TIM on partition 1", "eMMC", 1, 1, nullptr},
        {"NAND recovery TIM", "NAND", 5, 0, nullptr},
        {"eMMC TIM of partition 3", "eMMC", 0, 3, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string text = BlfText({{"TIMH", "0x54494D48", c.timIncluded, "tim.bin"}, kObmi});
        text.replace(text.find("Flash_Family = NAND"), 19, std::string("Flash_Family = ") + c.family);
        for (const char* pszImage : {"1", "2"})
            text += std::string(pszImage) + "_Image_Partition_Number = " + std::to_string(c.partition) + "\n";
        const std::string strOut = m_folder.File(std::string("out-") + std::to_string(&c - cases));
        fs::create_directory(strOut);
        const bool bBuilt = Build(m_folder.Write("x.blf", text), strOut.c_str());
        if (c.why == nullptr)
        {
            ASSERT_TRUE(bBuilt) << m_strPrinted;
            decode::File file;
            EXPECT_EQ(decode::Read(ReadBytes(strOut + "/tim.bin"), file), "");
            continue;
        }
        EXPECT_FALSE(bBuilt);
        EXPECT_NE(m_strPrinted.find("No TIM is built for the TIMH image " + m_folder.File("tim.bin") + ": " + c.why),
                  std::string::npos)
            << m_strPrinted;
        EXPECT_EQ(m_strPrinted.find("TimBuilder  Successfully"), std::string::npos) << m_strPrinted;
        EXPECT_TRUE(fs::is_empty(strOut));
    }

    // A TIM the BLF says is built already (SkipTimBuilder) that is empty is no TIM to copy either.
    const std::string strOut = m_folder.MakeFolder("out-skip");
    EXPECT_FALSE(Build(Blf({kTimh, kObmi}, "QZ3410", 1), strOut.c_str()));
    EXPECT_NE(m_strPrinted.find("The TIMH image " + m_folder.File("tim.bin") + " holds no TIM"), std::string::npos)
        << m_strPrinted;
    EXPECT_TRUE(fs::is_empty(strOut));
}
}  // namespace
