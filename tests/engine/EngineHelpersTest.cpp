// Engine helpers: the BLF copy path, the NAND signature lookup, the order of images joined with a
// TIM, file comparison and the STIM image treatment (with the user's image intact on failure).
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ImageDescription.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"
#include "support/ScratchFolder.h"
#include "support/Unprivileged.h"

namespace
{
namespace fs = std::filesystem;
// Exercises engine helpers on real files in a scratch folder and on hand-built lists. The byte
// helpers build images with known content, so a test can work out the expected file and compare it
// in full. Much of the weight is on ProcessStimImage, which rewrites the user's image in place:
// the success tests check the new bytes, and the failure tests check the message, the unchanged
// image and the files left in the folder. The fixture resets the shared engine around each test.
typedef std::vector<unsigned char> Bytes;

// Turns an expected exception into a text to compare. When fn returns normally the marker text
// comes back, which matches no expected message; an exception of another type passes through and
// fails the test.
std::string ThrownMessage(const std::function<void()>& fn)
{
    try
    {
        fn();
    }
    catch (const CZUVQEXexception& e)
    {
        return e.GetMessage();
    }
    return "<nothing thrown>";
}

// A file that cannot be opened reads as empty, so a missing file fails a comparison with non-empty
// bytes.
Bytes ReadBytes(const std::string& sPath)
{
    std::ifstream in(sPath, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& sPath, const Bytes& bytes)
{
    std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Each byte is 7 more than the last, modulo 256: seed 1 gives 1, 8, 15. As 7 is odd, the values
// repeat only after 256 bytes, so a block shifted by less than that does not compare equal.
Bytes Pattern(size_t nSize, unsigned char cSeed)
{
    Bytes bytes(nSize);
    for (size_t i = 0; i < nSize; ++i)
        bytes[i] = static_cast<unsigned char>(cSeed + i * 7);
    return bytes;
}

// Writes the lowest byte first: 0x54494D48 is stored as 48 4D 49 54. The caller must make sure
// that four bytes exist at nOffset.
void PutWord(Bytes& bytes, size_t nOffset, uint32_t uiValue)
{
    for (int i = 0; i < 4; ++i)
        bytes[nOffset + i] = static_cast<unsigned char>(uiValue >> (8 * i));
}

// A STIM image: header of nLength bytes (TIMH at 4, STIM at 56, L at 68, M at 72), then the payload.
Bytes StimImage(uint32_t nLength, uint32_t nSecond, const Bytes& payload, uint32_t nStimWord = 0x5354494D)
{
    // 76 bytes is the least that holds the last header word, four bytes at offset 72. For nLength
    // of 76 or more, the payload starts exactly at nLength.
    Bytes bytes = Pattern(std::max<uint32_t>(nLength, 76), 0x30);
    bytes.resize(nLength < 76 ? 76 : nLength);
    PutWord(bytes, 4, 0x54494D48);
    PutWord(bytes, 56, nStimWord);
    PutWord(bytes, 68, nLength);
    PutWord(bytes, 72, nSecond);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

class EngineHelpersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_Engine.ResetInstance();
        m_sDir = m_Scratch.Path();
        // A fatal failure here skips the test body. With an empty folder name PathOf would give
        // paths directly under the root.
        ASSERT_FALSE(m_sDir.empty());
    }
    void TearDown() override { g_Engine.ResetInstance(); }
    std::string PathOf(const std::string& sName) const { return m_sDir + "/" + sName; }
    std::vector<std::string> FilesInDir() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_sDir))
            names.push_back(entry.path().filename().string());
        // A directory iterator has no fixed order, so the names are sorted to compare with a
        // literal list.
        std::sort(names.begin(), names.end());
        return names;
    }

    test_support::ScratchFolder m_Scratch{"helpers"};
    std::string m_sDir;
};

TEST_F(EngineHelpersTest, MakeAbsTempPath)
{
    // A copy and not a reference, because the folder setting is overwritten below and restored
    // from it.
    const std::string sFolder = g_Engine.Folders().strAbsBlfTemp;
    ASSERT_FALSE(sFolder.empty());
    EXPECT_TRUE(g_Engine.MakeAbsTempPath("/data/board.blf"));
    EXPECT_EQ(g_Engine.m_szAbsBlfFile, sFolder + "/Abs_board.blf");
    EXPECT_TRUE(g_Engine.MakeAbsTempPath("board.blf"));
    EXPECT_EQ(g_Engine.m_szAbsBlfFile, sFolder + "/Abs_");

    // A file name that does not fit its 256-byte buffer, and a result that reaches 1024 characters.
    g_Engine.m_szAbsBlfFile = "unchanged";
    testing::internal::CaptureStdout();
    // The name is 256 letters plus ".blf", 260 characters, so it is refused for its own length
    // whatever the folder.
    EXPECT_FALSE(g_Engine.MakeAbsTempPath("/data/" + std::string(256, 'n') + ".blf"));
    // The folder has 1001 characters; with "/Abs_" and a name of 40 the result is 1046. The name
    // fits its buffer here, so only the total length can refuse it.
    g_Engine.Folders().strAbsBlfTemp = "/" + std::string(1000, 'f');
    EXPECT_FALSE(g_Engine.MakeAbsTempPath("/data/" + std::string(40, 'n')));
    const std::string sOut = testing::internal::GetCapturedStdout();
    g_Engine.Folders().strAbsBlfTemp = sFolder;
    EXPECT_EQ(g_Engine.m_szAbsBlfFile, "unchanged");
    EXPECT_NE(sOut.find("longer than"), std::string::npos);
}

TEST_F(EngineHelpersTest, NandSignatureByNumericNandId)
{
    std::list<NandSignInfo*>& signs = g_Engine.m_BlfParser.m_NandSignList;
    // Builds one signature with its ids and appends it to the parser's list. The order of the
    // calls matters, because the id 0x98 is put in both signatures.
    auto addSign = [&](const char* pszValue, std::vector<const char*> ids) {
        NandSignInfo* pSign = new NandSignInfo();
        pSign->strNandSignValue = pszValue;
        for (const char* pszId : ids)
        {
            NandIdInfo* pId = new NandIdInfo();
            pId->strNandId = pszId;
            pSign->NandIdList.push_back(pId);
        }
        signs.push_back(pSign);
    };
    addSign("0x4E414E1E", {"0x98", "0xEC"});
    // Stored as decimal text and looked up as 0x2C, so comparing the texts would miss it.
    addSign("0x4E414E2F", {"44", "0x98"});

    struct Case
    {
        const char* pszKey;
        bool bFound;
        const char* pszSignature;
    };
    const Case cases[] = {
        {"0xEC", true, "0x4E414E1E"},
        {"0x2C", true, "0x4E414E2F"},  // 44 decimal
        {"0x98", true, "0x4E414E1E"},  // the first signature holding it
        {"0x01", false, "untouched"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pszKey);
        // The marker shows that the output text is left alone when no signature holds the id.
        std::string sSignature = "untouched";
        EXPECT_EQ(g_Engine.GetNandSignatureFromVendorDdrPid(c.pszKey, sSignature), c.bFound);
        EXPECT_EQ(sSignature, c.pszSignature);
    }
}

// Keeps the images alive in m_Owned while m_List holds plain pointers to them, the form SortImages
// takes. Sorting reorders only m_List, so ownership is not touched.
class ImageSet
{
public:
    CImageDescription* Add(uint32_t nPartition, const char* pszAddress, const char* pszPath)
    {
        m_Owned.emplace_back(new CImageDescription());
        CImageDescription* pImage = m_Owned.back().get();
        pImage->SetPartitionNumber(nPartition);
        pImage->SetFlashEntryAddress40(pszAddress);
        pImage->SetImageFilePath(pszPath);
        m_List.push_back(pImage);
        return pImage;
    }
    std::list<CImageDescription*>& List() { return m_List; }
    // The file path serves as a label, so a test can state the expected order as a list of
    // readable names.
    std::vector<std::string> Paths() const
    {
        std::vector<std::string> paths;
        for (const CImageDescription* pImage : m_List)
            paths.push_back(pImage->ImageFilePath());
        return paths;
    }

private:
    std::vector<std::unique_ptr<CImageDescription>> m_Owned;
    std::list<CImageDescription*> m_List;
};

TEST_F(EngineHelpersTest, ImagesSortByPartitionThenFortyBitAddress)
{
    ImageSet images;
    images.Add(2, "0x0000001000", "p2-low");
    // Cut to 32 bits this address would be 0 and sort ahead of 0x4000. It must come after
    // 0x00FFFFFFFF, so all 40 bits have to count.
    images.Add(1, "0x0100000000", "p1-above-32-bits");
    images.Add(1, "0x00FFFFFFFF", "p1-below");
    images.Add(3, "0x0000000000", "p3");
    images.Add(1, "0x0000004000", "p1-first");

    // TIM in partition 0: no image is in it, so there is no mismatch.
    const CZUV_QEX::CompareImagesByPartition compare(0);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(compare.SortImages(images.List()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(images.Paths(),
              (std::vector<std::string>{"p1-first", "p1-below", "p1-above-32-bits", "p2-low", "p3"}));

    // The order is strict: no image before itself, and never both ways round.
    for (const CImageDescription* pA : images.List())
    {
        // A sort needs a strict order; a comparison that puts an element before itself, or two
        // elements before each other, makes the result undefined.
        EXPECT_FALSE(compare(pA, pA));
        for (const CImageDescription* pB : images.List())
            EXPECT_FALSE(compare(pA, pB) && compare(pB, pA));
    }
}

TEST_F(EngineHelpersTest, ImagesOfTheTimPartitionMixedWithOthersAreReported)
{
    ImageSet images;
    images.Add(1, "0x0000008000", "/img/in-b");
    images.Add(2, "0x0000000000", "/img/outside");
    images.Add(1, "0x0000004000", "/img/in-a");

    const CZUV_QEX::CompareImagesByPartition compare(1);
    testing::internal::CaptureStdout();
    // The TIM is in partition 1, which holds two of the three images, so only the one in partition
    // 2 is named.
    EXPECT_FALSE(compare.CheckPartitions(images.List()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "tim partition number is mismatch for file  \"/img/outside\" failed!\n");

    // Sorting still gives one well-defined order.
    testing::internal::CaptureStdout();
    // The mismatch makes the result false, but the list is sorted all the same: 0x4000 before
    // 0x8000 in partition 1, then partition 2, although its address is 0.
    EXPECT_FALSE(compare.SortImages(images.List()));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(images.Paths(), (std::vector<std::string>{"/img/in-a", "/img/in-b", "/img/outside"}));

    // All images in the TIM partition: nothing to report.
    ImageSet inside;
    inside.Add(1, "0x0000008000", "a");
    inside.Add(1, "0x0000004000", "b");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(compare.SortImages(inside.List()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(inside.Paths(), (std::vector<std::string>{"b", "a"}));
}

TEST_F(EngineHelpersTest, CompareFiles)
{
    WriteBytes(PathOf("a.bin"), Pattern(3000, 1));
    WriteBytes(PathOf("same.bin"), Pattern(3000, 1));
    Bytes lateDiff = Pattern(3000, 1);
    // Flips one bit of the last byte and keeps the size equal, so only a comparison that reads to
    // the end notices it.
    lateDiff[2999] ^= 1;  // in the last, short block
    WriteBytes(PathOf("late.bin"), lateDiff);
    // These bytes are the same as the first 2999 of a.bin, so nothing but the length differs.
    WriteBytes(PathOf("short.bin"), Pattern(2999, 1));
    WriteBytes(PathOf("empty1.bin"), Bytes());
    WriteBytes(PathOf("empty2.bin"), Bytes());

    struct Case
    {
        const char* pszA;
        const char* pszB;
        bool bSame;
        const char* pszPrinted;  // null: compared with the "Same content" line
    };
    // The absent file is tried on either side, so a failed open of the first and of the second
    // file are both covered.
    const Case cases[] = {
        {"a.bin", "same.bin", true, nullptr},
        {"empty1.bin", "empty2.bin", true, nullptr},
        {"a.bin", "late.bin", false, ""},
        {"a.bin", "short.bin", false, ""},
        {"a.bin", "absent.bin", false, "Open file failed:"},
        {"absent.bin", "a.bin", false, "Open file failed:"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.pszA) + " vs " + c.pszB);
        testing::internal::CaptureStdout();
        EXPECT_EQ(CZUV_QEX::CompareFiles(PathOf(c.pszA), PathOf(c.pszB)), c.bSame);
        const std::string sOut = testing::internal::GetCapturedStdout();
        // The printed line names the files without their folder, although full paths are passed
        // in.
        if (c.pszPrinted == nullptr)
            EXPECT_EQ(sOut, std::string("Same content in ") + c.pszA + " & " + c.pszB + "\n");
        else if (*c.pszPrinted == '\0')
            EXPECT_EQ(sOut, "");
        else
            EXPECT_EQ(sOut.find(c.pszPrinted), 0u) << sOut;
    }
}

TEST_F(EngineHelpersTest, StimHeaderStrippedFromTheImage)
{
    const Bytes payload = Pattern(5000, 9);
    struct Case
    {
        const char* pszName;
        uint32_t nLength;
        uint32_t nSecond;
    };
    // In the second case L is 0x200 and M is 0x80, and the payload starts at byte 512. Stripping M
    // bytes would leave 384 header bytes in front, so the case shows that L sets the cut.
    const Case cases[] = {
        {"shortest header", 76, 76},
        {"longer header", 0x200, 0x80},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        const std::string sImage = PathOf("stim.bin");
        WriteBytes(sImage, StimImage(c.nLength, c.nSecond, payload));
        // An unusual mode, so that the check below can tell whether the rewritten image kept it.
        chmod(sImage.c_str(), 0640);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(CZUV_QEX::ProcessStimImage(sImage, PathOf("raw.bin"), nullptr, 0));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(ReadBytes(sImage), payload);
        // The second path receives the bare payload too and stays in the folder afterwards.
        EXPECT_EQ(ReadBytes(PathOf("raw.bin")), payload);
        struct stat st;
        ASSERT_EQ(stat(sImage.c_str(), &st), 0);
        // The mask drops the file type bits and leaves the permission bits.
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        // Nothing is left beside the image.
        EXPECT_EQ(FilesInDir(), (std::vector<std::string>{"raw.bin", "stim.bin"}));
    }
}

TEST_F(EngineHelpersTest, PlainImageWithoutBaseIsLeftAlone)
{
    const Bytes content = Pattern(100, 3);
    WriteBytes(PathOf("plain.bin"), content);
    testing::internal::CaptureStdout();
    // False means the image was not changed: there is no TIMH word at offset 4 to strip and no
    // base to place it in. The temp file is still written, and the "Same content" line shows it
    // was compared with the image.
    EXPECT_FALSE(CZUV_QEX::ProcessStimImage(PathOf("plain.bin"), PathOf("tmp.bin"), nullptr, 0));
    const std::string sOut = testing::internal::GetCapturedStdout();
    EXPECT_NE(sOut.find("Same content in plain.bin & tmp.bin\n"), std::string::npos) << sOut;
    EXPECT_EQ(ReadBytes(PathOf("plain.bin")), content);
    EXPECT_EQ(ReadBytes(PathOf("tmp.bin")), content);
}

TEST_F(EngineHelpersTest, PayloadPlacedAtLoadAddressInACopyOfTheBase)
{
    const Bytes payload = Pattern(300, 0x55);
    struct Case
    {
        const char* pszName;
        size_t nBaseSize;
        uint32_t nLoadAddress;
        bool bStimImage;
    };
    // The load address decides where the payload starts. With a base of 0x1000 and an address of
    // 0x2000, the result is 4096 base bytes, 4096 bytes of 0xFF and the 300 payload bytes, 8492 in
    // all. With a base of 0x3000, the base bytes from 0x2000 on are left out.
    const Case cases[] = {
        {"short base filled with 0xFF", 0x1000, 0x2000, false},
        {"long base cut at the load address", 0x3000, 0x2000, false},
        {"base exactly at the load address", 0x2000, 0x2000, false},
        {"STIM image stripped first", 0x1000, 0x1800, true},
        {"largest load address", 0x10, 0x800000, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        const Bytes base = Pattern(c.nBaseSize, 0x11);
        WriteBytes(PathOf("base.bin"), base);
        // In the STIM case the 76 header bytes must go first, so that the expected file can be
        // built from the bare payload as in the other cases.
        WriteBytes(PathOf("image.bin"), c.bStimImage ? StimImage(76, 76, payload) : payload);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(CZUV_QEX::ProcessStimImage(PathOf("image.bin"), PathOf("tmp.bin"), PathOf("base.bin").c_str(),
                                               c.nLoadAddress));
        testing::internal::GetCapturedStdout();

        // Takes the part of the base below the load address; the resize then fills up to that
        // address with 0xFF, or adds nothing when the base reaches it.
        Bytes expected(base.begin(), base.begin() + std::min<size_t>(base.size(), c.nLoadAddress));
        expected.resize(c.nLoadAddress, 0xFF);
        expected.insert(expected.end(), payload.begin(), payload.end());
        EXPECT_TRUE(ReadBytes(PathOf("image.bin")) == expected);
        // The result goes into the image only; the base file is an input and must keep its bytes.
        EXPECT_EQ(ReadBytes(PathOf("base.bin")), base);
    }
}

TEST_F(EngineHelpersTest, FailuresLeaveTheImageAsItWas)
{
    const Bytes payload = Pattern(64, 0x21);
    struct Case
    {
        const char* pszName;
        Bytes image;
        bool bWithBase;
        uint32_t nLoadAddress;
        const char* pszThrown;
        const char* pszPrinted;
    };
    // The header states a length of 0x100, 256 bytes, but the file is cut to 128.
    Bytes truncated = StimImage(0x100, 76, Bytes());
    truncated.resize(0x80);  // L beyond the end of the file
    // Each row breaks one rule: the STIM word must follow a TIMH word, L may not be below M (0x80
    // against 0x90), M may not be below 76, L must lie inside the file, and the load address may
    // not pass 0x800000. 0x800001 is the 8388609 in the last message. The load errors print L,
    // even when M is the value at fault.
    const Case cases[] = {
        {"TIMH without STIM", StimImage(76, 76, payload, 0x12345678), false, 0, "RemoveStimHeader failed for img.bin",
         "Stim image error:0x12345678\n"},
        {"L below M", StimImage(0x80, 0x90, payload), false, 0, "RemoveStimHeader failed for img.bin",
         "Stim load error:0x80\n"},
        {"M below 76", StimImage(0x80, 75, payload), false, 0, "RemoveStimHeader failed for img.bin",
         "Stim load error:0x80\n"},
        {"L beyond the file", truncated, false, 0, "RemoveStimHeader failed for img.bin", "Stim load error:0x100\n"},
        {"load address too high", StimImage(76, 76, payload), true, 0x800001, "Invalid LoadAddress 8388609 for img.bin",
         "Invalid LoadAddress 8388609 for img.bin\n"},
    };
    WriteBytes(PathOf("base.bin"), Pattern(0x100, 0x44));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        WriteBytes(PathOf("img.bin"), c.image);
        testing::internal::CaptureStdout();
        const std::string sThrown = ThrownMessage([&] {
            CZUV_QEX::ProcessStimImage(PathOf("img.bin"), PathOf("tmp.bin"),
                                       c.bWithBase ? PathOf("base.bin").c_str() : nullptr, c.nLoadAddress);
        });
        const std::string sOut = testing::internal::GetCapturedStdout();
        EXPECT_EQ(sThrown, c.pszThrown);
        EXPECT_NE(sOut.find(c.pszPrinted), std::string::npos) << sOut;
        // The image is written afresh for each row, so this compares with exactly the bytes that
        // were handed in.
        EXPECT_TRUE(ReadBytes(PathOf("img.bin")) == c.image);
        // The temp file may remain after a failure, but no half-written file under another name.
        for (const std::string& sName : FilesInDir())
            EXPECT_TRUE(sName == "img.bin" || sName == "base.bin" || sName == "tmp.bin") << sName;
    }

    // A base that cannot be read.
    WriteBytes(PathOf("img.bin"), payload);
    testing::internal::CaptureStdout();
    // The image has no STIM header and the load address is within range, so the missing base is
    // the only cause of failure.
    const std::string sThrown = ThrownMessage([&] {
        CZUV_QEX::ProcessStimImage(PathOf("img.bin"), PathOf("tmp.bin"), PathOf("no-base.bin").c_str(), 0x100);
    });
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(sThrown, "CopyFile Stim failed for img.bin\nPlease check if the image bin file is read only,\n"
                       "copy it to local and try to use local image path.");
    EXPECT_TRUE(ReadBytes(PathOf("img.bin")) == payload);

    // An image that cannot be opened.
    testing::internal::CaptureStdout();
    // Without a readable image the very first step fails, and the printed line gives the full path
    // while the exception has only the file name.
    EXPECT_EQ(ThrownMessage([&] { CZUV_QEX::ProcessStimImage(PathOf("gone.bin"), PathOf("tmp.bin"), nullptr, 0); }),
              "RemoveStimHeader failed for gone.bin");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Open file failed:" + PathOf("gone.bin")),
              std::string::npos);
}

TEST_F(EngineHelpersTest, ReadOnlyImageIsNotReplaced)
{
    const Bytes image = StimImage(76, 76, Pattern(64, 2));
    WriteBytes(PathOf("ro.bin"), image);
    chmod(PathOf("ro.bin").c_str(), 0444);
    // The folder lets anyone write, as a user's own folder lets its owner: only the file's mode refuses.
    chmod(m_sDir.c_str(), 0777);
    testing::internal::CaptureStdout();
    std::string sThrown;
    {
        // Root may write to a file whatever its mode, so under root the refusal would never
        // happen. The inner block limits the changed user to this one call.
        test_support::Unprivileged user;
        EXPECT_TRUE(user.Ok()) << "root could not become nobody";
        // Not run when the change of user failed, since the call could then replace the image and
        // blur the real cause.
        if (user.Ok())
            sThrown =
                ThrownMessage([&] { CZUV_QEX::ProcessStimImage(PathOf("ro.bin"), PathOf("tmp.bin"), nullptr, 0); });
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(sThrown.find("CopyFile failed for ro.bin\nPlease check if the image bin file is read only"), 0u);
    EXPECT_TRUE(ReadBytes(PathOf("ro.bin")) == image);
}
} // namespace

namespace
{
// An image that is a link is not rewritten through it: the link and the file it points to stay as they
// were, with or without a base file.
TEST_F(EngineHelpersTest, LinkedImageIsNotRewritten)
{
    const Bytes image = StimImage(76, 76, Pattern(64, 3));
    WriteBytes(PathOf("real.bin"), image);
    WriteBytes(PathOf("base.bin"), Pattern(32, 4));
    // The target is an absolute path inside the scratch folder, so a write through the link would
    // reach real.bin.
    ASSERT_EQ(symlink(PathOf("real.bin").c_str(), PathOf("link.bin").c_str()), 0);
    const struct
    {
        const char* pszWhat;
        const char* pszBase;
        const char* pszThrown;
    } cases[] = {
        {"no base", nullptr, "CopyFile failed for link.bin\nPlease check"},
        {"with a base", "base.bin", "CopyFile Stim failed for link.bin\nPlease check"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszWhat);
        // Held outside the lambda, so the pointer from c_str stays valid for the whole call.
        const std::string sBase = c.pszBase ? PathOf(c.pszBase) : std::string();
        testing::internal::CaptureStdout();
        const std::string sThrown = ThrownMessage([&] {
            CZUV_QEX::ProcessStimImage(PathOf("link.bin"), PathOf("tmp.bin"), c.pszBase ? sBase.c_str() : nullptr,
                                       0x40);
        });
        const std::string sOut = testing::internal::GetCapturedStdout();
        EXPECT_EQ(sThrown.find(c.pszThrown), 0u) << sThrown;
        EXPECT_NE(sOut.find(PathOf("link.bin") + " is a symbolic link: it is not replaced."), std::string::npos)
            << sOut;
        // Two ways of going wrong are told apart: renaming a new file over the link would end the
        // link, while writing through it would change real.bin.
        EXPECT_TRUE(fs::is_symlink(PathOf("link.bin")));
        EXPECT_TRUE(ReadBytes(PathOf("real.bin")) == image);
        // The temp file is there in both cases, so the refusal comes only after the payload was
        // extracted.
        EXPECT_EQ(FilesInDir(), (std::vector<std::string>{"base.bin", "link.bin", "real.bin", "tmp.bin"}));
    }
}
} // namespace

namespace
{
// With a base file the new image is opened beside the old one, after the base and the payload: when no
// descriptor is left for it, that open fails with its own message and the image stays as it was.
TEST_F(EngineHelpersTest, ImageThatCannotBeOpenedBesideTheBaseIsNamed)
{
    const Bytes image = StimImage(76, 76, Pattern(64, 5));
    WriteBytes(PathOf("img.bin"), image);
    WriteBytes(PathOf("base.bin"), Pattern(32, 6));
    // Started before the descriptors are counted, because the capture keeps a file of its own
    // open.
    testing::internal::CaptureStdout();
    // dup returns the lowest unused number, and closing it makes that number free again.
    const int nFree = dup(0);  // the lowest free descriptor
    close(nFree);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Two files open at a time: the payload's extraction (image and temp), then base and temp.
    struct rlimit two = saved;
    // The limit is one above the highest number allowed: if 5 is the lowest free one, a limit of 7
    // leaves at most 5 and 6. Base and temp file take both, and the third open, for the new image,
    // fails.
    two.rlim_cur = static_cast<rlim_t>(nFree + 2);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &two), 0);
    const std::string sThrown = ThrownMessage([&] {
        CZUV_QEX::ProcessStimImage(PathOf("img.bin"), PathOf("tmp.bin"), PathOf("base.bin").c_str(), 0x40);
    });
    // Restored before the capture is read, since reading it back may need a descriptor too.
    setrlimit(RLIMIT_NOFILE, &saved);
    const std::string sOut = testing::internal::GetCapturedStdout();
    // This text differs from the "CopyFile Stim failed" of an unreadable base, so it proves that
    // the limit struck at the new image and not at an earlier open.
    EXPECT_EQ(sThrown, "Open file failed for img.bin") << sOut;
    EXPECT_NE(sOut.find("Open file failed for img.bin\n"), std::string::npos) << sOut;
    EXPECT_TRUE(ReadBytes(PathOf("img.bin")) == image);
    EXPECT_EQ(FilesInDir(), (std::vector<std::string>{"base.bin", "img.bin", "tmp.bin"}));
}
}  // namespace
