// The TIM builder against outside oracles: file sizes against the descriptor's TimSize, image digests
// against sha1sum/sha256sum/sha512sum, the self digest against openssl dgst over the file with that
// field zeroed.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "BinFile.h"
#include "DigitalSignature.h"
#include "DsaRecord.h"
#include "ECCKey.h"
#include "ImageBuilder.h"
#include "ImageMaps.h"
#include "Instructions.h"
#include "OperationListPackages.h"
#include "VendorDdrInit.h"
#include "RSAKey.h"
#include "ReservedPackageData.h"
#include "TimDescriptor.h"
#include "TimTestSupport.h"
#include "support/TimDecoder.h"
#include "ZUV_QEX.h"

using namespace tim_test;
namespace fs = std::filesystem;

namespace
{
// File bytes with the self-digest field zeroed and cut (or 0xFF-padded) to the hashed length.
Bytes SelfDigestInput(const Bytes& tim, uint32_t hashBytes)
{
    // Works on a copy, because callers still compare the digest field of the TIM they pass in.
    Bytes b(tim);
    // Byte 84 starts the digest field of the first record: 56 header bytes, then 28 bytes of ids,
    // addresses, sizes and algorithm id. hashBytes is the width of the field in the record form,
    // 32 or 64, not the length of the digest.
    std::memset(b.data() + 56 + 28, 0, hashBytes);
    // The size-to-hash word of the TIM's own record says how many bytes the builder hashed. A
    // value beyond the end of the file means padding with 0xFF, the same rule as for images.
    const uint32_t n = Word(tim, 56 + 20);
    b.resize(n, 0xFF);
    return b;
}

// Each test fills a CTimDescriptor, lets CImageBuilder turn it into a file or a container entry,
// and reads the bytes back at fixed offsets. A TIM starts with a 56-byte header, followed by one
// record per image with the TIM's own first. A record has the ids at 0 and 4, flash and load
// address at 8 and 12, image size at 16, size to hash at 20, algorithm id at 24 and the digest
// from 28. Digests are recomputed by tools that read files, so m_dir also collects their inputs.
class ImageBuilderTest : public ::testing::Test
{
protected:
    void SetUp() override { m_dir = m_scratch.Path(); }

    std::string Path(const std::string& name) const { return m_dir + "/" + name; }
    // Each case of a table starts without the previous case's TIM.
    void RemoveOutput() const { fs::remove(Path("tim.bin")); }
    // The openssl digest (option "-sha256", ...) of the TIM's own hashed bytes, its digest field zeroed.
    std::string SelfDigest(const Bytes& tim, uint32_t hashBytes, const std::string& option) const
    {
        // The tool reads a file, so the digest input goes to zeroed.bin, which each call
        // overwrites.
        WriteBytes(Path("zeroed.bin"), SelfDigestInput(tim, hashBytes));
        return OpensslDigest(option, Path("zeroed.bin"));
    }

    // A TIM with one image of the given bytes.
    void TwoImageTim(CTimDescriptor& desc, uint32_t version, const Bytes& image, const std::string& hash,
                     uint32_t sizeToHash = 0xFFFFFFFF, const std::string& timHash = "SHA-256")
    {
        RemoveOutput();
        WriteBytes(Path("obm.bin"), image);
        // The TIM goes first, because the builder refuses a list that starts with another image. A
        // sizeToHash of 0xFFFFFFFF stands for the length of the file, which the builder writes
        // back into the description. FinishDescriptor runs once both images are in the list, as
        // the image count in the header has to match it.
        desc.ImagesList().push_back(MakeImage("TIMH", Path("tim.bin"), timHash));
        desc.ImagesList().push_back(MakeImage("OBMI", Path("obm.bin"), hash, sizeToHash));
        FinishDescriptor(desc, version);
    }

    // platform is an int so that tests can pass plain codes such as 21 or 254. With the empty
    // workFolder no path counts as lying in the temp folder, so the TIM goes to disk. The last two
    // flags of BuildBinFile select the trusted build and the DKB TIM; both are off here.
    bool BuildPlain(CTimDescriptor& desc, const char* workFolder = "", int platform = PLATFORM_RZN2)
    {
        // A new builder per call, so no work folder or mode carries over from an earlier build.
        // The argument 0 leaves SkipTimBuilder off.
        CImageBuilder builder(0);
        return builder.BuildBinFile(desc, BLF_VERSION_V2_0_0, static_cast<ePlatForm>(platform), workFolder, false,
                                    false, false);
    }

    test_support::ScratchFolder m_scratch{"timtest"};
    std::string m_dir;
};
}  // namespace

// The record form follows the version; a version without a form writes nothing.
TEST_F(ImageBuilderTest, VersionSelectsRecordFormAndFileSizeIsTimSize)
{
    // Accepted here are 0x30101 to 0x301FF, 0x30200 to 0x303FF, 0x30400 and 0x30500. 0x30100 lies
    // just under the first range, 0x30401 and 0x304FF in the gap after 0x30400, so these three are
    // refused.
    struct Case
    {
        uint32_t version;
        bool ok;
    } cases[] = {{0x30100, false}, {0x30101, true}, {0x301FF, true}, {0x30200, true},
                 {0x303FF, true},  {0x30400, true}, {0x30401, false}, {0x304FF, false},
                 {0x30500, true}};
    const Bytes image = PatternBytes(1000, 7);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << std::hex << c.version);
        CTimDescriptor desc;
        TwoImageTim(desc, c.version, image, "SHA-256");
        testing::internal::CaptureStdout();
        const bool ok = BuildPlain(desc);
        // The capture ends before the assertion: a failing ASSERT returns from the test at once
        // and would leave stdout redirected.
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(ok, c.ok);
        if (!c.ok)
        {
            EXPECT_FALSE(fs::exists(Path("tim.bin")));
            // A refused version leaves no temporary file either, only the input.
            EXPECT_EQ(FolderNames(m_dir), std::vector<std::string>{"obm.bin"});
            continue;
        }
        const uint32_t rec = RecordSizeOf(c.version);
        const Bytes tim = ReadBytes(Path("tim.bin"));
        // For 0x30500 this is 56 + 2 * 108 = 272 bytes, for 0x30400 it is 56 + 2 * 96 = 248.
        ASSERT_EQ(tim.size(), 56u + 2 * rec);
        EXPECT_EQ(tim.size(), desc.TimSize(false, 0));
        EXPECT_EQ(Word(tim, 0), c.version);
        EXPECT_EQ(Word(tim, 44), 2u);
        // The TIM's own record: its image size is the TIM's size.
        EXPECT_EQ(Word(tim, 56 + 0), 0x54494D48u);
        // The records form a chain by next-image id: the TIM points to OBMI, and the last record
        // ends the chain with 0xFFFFFFFF.
        EXPECT_EQ(Word(tim, 56 + 4), 0x4F424D49u);
        EXPECT_EQ(Word(tim, 56 + 16), tim.size());
        // The image record.
        const size_t r = 56 + rec;
        EXPECT_EQ(Word(tim, r + 0), 0x4F424D49u);
        EXPECT_EQ(Word(tim, r + 4), 0xFFFFFFFFu);
        EXPECT_EQ(Word(tim, r + 8), 0x1000u);
        EXPECT_EQ(Word(tim, r + 12), 0xD1000000u);
        EXPECT_EQ(Word(tim, r + 16), 1000u);
        // The description asked for 0xFFFFFFFF bytes, meaning the whole file; the record gets the
        // real length. The word after it is the algorithm id, 32 for SHA-256.
        EXPECT_EQ(Word(tim, r + 20), 1000u);
        EXPECT_EQ(Word(tim, r + 24), 32u);
        EXPECT_EQ(Hex(tim.data() + r + 28, 32), ToolDigest("sha256sum", Path("obm.bin")));
        EXPECT_EQ(FolderNames(m_dir), (std::vector<std::string>{"obm.bin", "tim.bin"}));
        // The builder stored the sizes back.
        EXPECT_EQ(desc.ImagesList().back()->ImageSize(), 1000u);
        EXPECT_EQ(desc.ImagesList().back()->ImageSizeToHash(), 1000u);
    }
}

// Forms A and B carry 32 digest bytes, C and D 64; shorter digests are followed by zeros.
TEST_F(ImageBuilderTest, DigestBytesPerFormAgainstOutsideTools)
{
    // digestBytes is what the algorithm yields, fieldBytes what the record form can hold. SHA-512
    // in a 32-byte field loses its second half, SHA-160 there leaves 12 zero bytes, and SHA-256 in
    // a 64-byte field leaves 32. The lower-case sha-256 shows that the letter case of the name
    // does not matter.
    struct Case
    {
        uint32_t version;
        const char* hash;
        const char* tool;
        size_t digestBytes;
        size_t fieldBytes;
    } cases[] = {
        {0x30101, "SHA-512", "sha512sum", 64, 32}, {0x30201, "SHA-512", "sha512sum", 64, 32},
        {0x30400, "SHA-512", "sha512sum", 64, 64}, {0x30500, "SHA-512", "sha512sum", 64, 64},
        {0x30201, "SHA-160", "sha1sum", 20, 32},   {0x30500, "sha-256", "sha256sum", 32, 64},
    };
    const Bytes image = PatternBytes(4099, 3);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << std::hex << c.version << " " << c.hash);
        CTimDescriptor desc;
        TwoImageTim(desc, c.version, image, c.hash);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(BuildPlain(desc));
        testing::internal::GetCapturedStdout();
        const Bytes tim = ReadBytes(Path("tim.bin"));
        // Digest field of the second record; for 0x30400 it starts at 56 + 96 + 28 = 180.
        const size_t field = 56 + RecordSizeOf(c.version) + 28;
        const std::string expected = ToolDigest(c.tool, Path("obm.bin"));
        const size_t kept = std::min(c.digestBytes, c.fieldBytes);
        // Two hex digits stand for one byte, hence the factor 2. When the digest fills the field,
        // the comparison after this one is between two empty strings.
        EXPECT_EQ(Hex(tim.data() + field, kept), expected.substr(0, 2 * kept));
        EXPECT_EQ(Hex(tim.data() + field + kept, c.fieldBytes - kept), std::string(2 * (c.fieldBytes - kept), '0'));
        // The description keeps the whole digest.
        EXPECT_EQ(Hex(desc.ImagesList().back()->ImageHash(), c.digestBytes), expected);
    }
}

// Bytes to hash beyond the end of the file count as 0xFF; fewer bytes hash a prefix.
TEST_F(ImageBuilderTest, SizeToHashPadsWithFFOrTakesAPrefix)
{
    const Bytes image = PatternBytes(1000, 11);
    // 1500 hashes 500 bytes of 0xFF after the image, 1001 just one, 1000 exactly the file, and 100
    // its first tenth.
    for (uint32_t n : {1500u, 100u, 1000u, 1001u})
    {
        SCOPED_TRACE(n);
        CTimDescriptor desc;
        TwoImageTim(desc, 0x30500, image, "SHA-256", n);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(BuildPlain(desc));
        testing::internal::GetCapturedStdout();
        Bytes expectedInput(image);
        // resize does both jobs: it cuts when n is below 1000 and appends 0xFF bytes when n is
        // above.
        expectedInput.resize(n, 0xFF);
        WriteBytes(Path("expected.bin"), expectedInput);
        const Bytes tim = ReadBytes(Path("tim.bin"));
        const size_t r = 56 + 108;
        // The image size stays that of the file; only the size to hash follows n.
        EXPECT_EQ(Word(tim, r + 16), 1000u);
        EXPECT_EQ(Word(tim, r + 20), n);
        EXPECT_EQ(Hex(tim.data() + r + 28, 32), ToolDigest("sha256sum", Path("expected.bin")));
    }
}

// A plain TIM carries its own digest, over its bytes with that field zero.
TEST_F(ImageBuilderTest, PlainTimSelfDigestMatchesOpenssl)
{
    // The second row cuts a 64-byte digest to the 32-byte field; the last one leaves 44 zero bytes
    // behind a 20-byte digest.
    struct Case
    {
        uint32_t version;
        const char* timHash;
        const char* option;
        uint32_t fieldBytes;
        uint32_t digestBytes;
    } cases[] = {{0x30201, "SHA-256", "-sha256", 32, 32},
                 {0x30201, "SHA-512", "-sha512", 32, 64},
                 {0x30400, "SHA-512", "-sha512", 64, 64},
                 {0x30500, "SHA-160", "-sha1", 64, 20}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << std::hex << c.version << " " << c.timHash);
        CTimDescriptor desc;
        TwoImageTim(desc, c.version, PatternBytes(333, 5), "SHA-256", 0xFFFFFFFF, c.timHash);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(BuildPlain(desc));
        testing::internal::GetCapturedStdout();
        const Bytes tim = ReadBytes(Path("tim.bin"));
        // The size to hash has become the length of the file. SelfDigest reads its length from
        // this word, and the word itself is among the hashed bytes, so the builder has to set it
        // before hashing.
        EXPECT_EQ(Word(tim, 56 + 20), tim.size());
        const std::string expected = SelfDigest(tim, c.fieldBytes, c.option);
        const uint32_t kept = std::min(c.fieldBytes, c.digestBytes);
        EXPECT_EQ(Hex(tim.data() + 84, kept), expected.substr(0, 2 * kept));
        EXPECT_EQ(Hex(tim.data() + 84 + kept, c.fieldBytes - kept), std::string(2 * (c.fieldBytes - kept), '0'));
    }
}

// Without a hash algorithm in the TIM's own record, the file keeps a zero digest field.
TEST_F(ImageBuilderTest, TimWithoutHashAlgorithmKeepsZeroSelfDigest)
{
    CTimDescriptor desc;
    TwoImageTim(desc, 0x30201, PatternBytes(64, 1), "SHA-256", 0xFFFFFFFF, "");
    ASSERT_TRUE(BuildPlain(desc));
    const Bytes tim = ReadBytes(Path("tim.bin"));
    // The algorithm id of the TIM's own record: id 0 and a zero digest field go together.
    EXPECT_EQ(Word(tim, 56 + 24), 0u);
    EXPECT_EQ(Hex(tim.data() + 84, 32), std::string(64, '0'));
}

// One HTFX package of two data words and a 12-byte patch: 11 words.
TEST_F(ImageBuilderTest, ReservedAreaWithHotfixPatch)
{
    // The area takes 8 bytes for OPTH and the count, 28 for the package (8 of header, 8 of data
    // words, 12 of patch) and 8 for Term, 44 in all. The second round claims 4 bytes more.
    for (uint32_t sizeOfReserved : {44u, 48u})
    {
        SCOPED_TRACE(sizeOfReserved);
        RemoveOutput();
        CTimDescriptor desc;
        WriteBytes(Path("obm.bin"), PatternBytes(16, 2));
        desc.ImagesList().push_back(MakeImage("TIMH", Path("tim.bin"), "SHA-256"));
        desc.ImagesList().push_back(MakeImage("OBMI", Path("obm.bin"), "SHA-256"));
        CReservedPackageData* htfx = new CReservedPackageData();
        htfx->SetPackageId("0x48544658");
        htfx->AddDataWord("0x00000001", "Version");
        // This text is not a number, and its word appears in the file as 0xFFFFFFFF. No file of
        // this name is written; the patch bytes come from SetPatchData.
        htfx->AddDataWord("patch.bin", "Path");
        desc.ReservedDataList().push_back(htfx);
        const uint8_t patch[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        ASSERT_TRUE(desc.SetPatchData(patch, sizeof(patch)));
        FinishDescriptor(desc, 0x30400, false, sizeOfReserved);

        testing::internal::CaptureStdout();
        const bool ok = BuildPlain(desc);
        const std::string output = testing::internal::GetCapturedStdout();
        if (sizeOfReserved != 44)
        {
            // The area is 44 bytes: a header that says otherwise fails the build and leaves no file.
            EXPECT_FALSE(ok);
            EXPECT_NE(output.find("ProcessReservedData failed\n"), std::string::npos);
            EXPECT_FALSE(fs::exists(Path("tim.bin")));
            continue;
        }
        ASSERT_TRUE(ok);
        const Bytes tim = ReadBytes(Path("tim.bin"));
        ASSERT_EQ(tim.size(), desc.TimSize(false, 0));
        // With no keys the area follows the records directly, at 56 + 192 = 248, and the file ends
        // at 292.
        const size_t a = 56 + 2 * 96;
        ASSERT_EQ(tim.size(), a + 44);
        // In order: OPTH, a count of 2 that includes the terminator, the package id, the package
        // size with its own 8-byte header counted, two data words, three patch words, then Term
        // with size 8. The patch bytes 1, 2, 3, 4 read as 0x04030201 because words are
        // little-endian.
        const uint32_t expected[] = {0x4F505448, 2, 0x48544658, 8 + 8 + 12, 1, 0xFFFFFFFF,
                                     0x04030201, 0x08070605, 0x0C0B0A09, 0x5465726D, 8};
        for (size_t i = 0; i < 11; ++i)
            EXPECT_EQ(Word(tim, a + 4 * i), expected[i]) << "word " << i;
    }
}

// An HTFX package without patch bytes fails the build.
TEST_F(ImageBuilderTest, HotfixPackageWithoutPatchFails)
{
    CTimDescriptor desc;
    desc.ImagesList().push_back(MakeImage("TIMH", Path("tim.bin"), "SHA-256"));
    CReservedPackageData* htfx = new CReservedPackageData();
    htfx->SetPackageId("0x48544658");
    htfx->AddDataWord("0x1");
    desc.ReservedDataList().push_back(htfx);
    // 28 is the right size for this area without a patch, 8 + 12 + 8, so the failure comes from
    // the missing patch and not from a wrong size.
    FinishDescriptor(desc, 0x30500, false, 28);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(BuildPlain(desc));
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("Hotfix patch file not exists or empty!"), std::string::npos);
    EXPECT_FALSE(fs::exists(Path("tim.bin")));
}

// Plain packages and their words as numbers; no packages at all gives no area.
TEST_F(ImageBuilderTest, ReservedAreaPresentOnlyWithPackages)
{
    {
        CTimDescriptor desc;
        TwoImageTim(desc, 0x30201, PatternBytes(8, 9), "SHA-256");
        ASSERT_TRUE(BuildPlain(desc));
        const Bytes tim = ReadBytes(Path("tim.bin"));
        EXPECT_EQ(tim.size(), 56u + 2 * 64);
        // Looks at each aligned word of the file, so the tag of an area would be found wherever it
        // stood.
        for (size_t i = 0; i + 4 <= tim.size(); i += 4)
            EXPECT_NE(Word(tim, i), 0x4F505448u) << "OPTH at " << i;
    }
    {
        CTimDescriptor desc;
        WriteBytes(Path("obm.bin"), PatternBytes(8, 9));
        desc.ImagesList().push_back(MakeImage("TIMH", Path("tim.bin"), "SHA-256"));
        desc.ImagesList().push_back(MakeImage("OBMI", Path("obm.bin"), "SHA-256"));
        CReservedPackageData* pkg = new CReservedPackageData();
        pkg->SetPackageId("0x43525632");  // CRV2
        pkg->AddDataWord("0x00000010");
        // Decimal text beside hexadecimal: the two words come out as 0x10 and 32.
        pkg->AddDataWord("32");
        desc.ReservedDataList().push_back(pkg);
        // 8 for OPTH and the count, 16 for the package (8 of header and two words), 8 for Term.
        FinishDescriptor(desc, 0x30201, false, 8 + 16 + 8);
        ASSERT_TRUE(BuildPlain(desc));
        const Bytes tim = ReadBytes(Path("tim.bin"));
        const size_t a = 56 + 2 * 64;
        ASSERT_EQ(tim.size(), a + 32);
        const uint32_t expected[] = {0x4F505448, 2, 0x43525632, 16, 0x10, 32, 0x5465726D, 8};
        for (size_t i = 0; i < 8; ++i)
            EXPECT_EQ(Word(tim, a + 4 * i), expected[i]) << "word " << i;
        // The self digest covers the reserved area too.
        EXPECT_EQ(Hex(tim.data() + 84, 32), SelfDigest(tim, 32, "-sha256"));
    }
}

// A TIM whose path lies in the temp folder is written into the container, not to disk.
TEST_F(ImageBuilderTest, TimInTempFolderGoesToContainerEntry)
{
    // gBinFile is one global container shared by the tests, so it is reset before its entries are
    // looked at.
    ResetContainer();
    const std::string root = g_Engine.GetTempRoot();
    // A path counts as temporary when it contains the work folder followed by "/temp/", so root
    // must also be the folder passed to the build.
    const std::string timPath = root + "/temp/TIMH_container.bin";
    CTimDescriptor desc;
    WriteBytes(Path("obm.bin"), PatternBytes(5000, 4));
    desc.ImagesList().push_back(MakeImage("TIMH", timPath, "SHA-256"));
    desc.ImagesList().push_back(MakeImage("OBMI", Path("obm.bin"), "SHA-256"));
    FinishDescriptor(desc, 0x30500);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(BuildPlain(desc, root.c_str()));
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("Tim file name is " + timPath + "\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(timPath));
    ASSERT_TRUE(gBinFile.EntryExists(timPath.c_str()));
    const Bytes tim = ReadEntryBytes(timPath);
    ASSERT_EQ(tim.size(), desc.TimSize(false, 0));
    EXPECT_EQ(Hex(tim.data() + 56 + 108 + 28, 32), ToolDigest("sha256sum", Path("obm.bin")));
    // The entry holds just the TIM's bytes, so its digest is recomputed as for a file on disk. The
    // 64-byte field has 32 digest bytes, checked here, and 32 zero bytes, checked next.
    EXPECT_EQ(Hex(tim.data() + 84, 32), SelfDigest(tim, 64, "-sha256"));
    EXPECT_EQ(Hex(tim.data() + 84 + 32, 32), std::string(64, '0'));
}

// An image held only in the container is measured and hashed from its entry (long forms).
TEST_F(ImageBuilderTest, ImageInContainerIsHashedFromTheEntry)
{
    ResetContainer();
    const std::string root = g_Engine.GetTempRoot();
    const std::string imagePath = root + "/temp/wtm_h.bin";
    const Bytes content = PatternBytes(3000, 8);
    // WriteEntry answers 1 on success, not the 3000 bytes written.
    ASSERT_EQ(gBinFile.WriteEntry(content.data(), 1, content.size(), imagePath.c_str()), 1);
    // sha512sum cannot read a container entry, so the same bytes are put on disk for it.
    WriteBytes(Path("copy.bin"), content);

    CTimDescriptor desc;
    desc.ImagesList().push_back(MakeImage("TIMH", Path("tim.bin"), "SHA-256"));
    desc.ImagesList().push_back(MakeImage("WTMI", imagePath, "SHA-512"));
    // 0x30400 has a 64-byte digest field, so SHA-512 fits whole.
    FinishDescriptor(desc, 0x30400);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(BuildPlain(desc, root.c_str()));
    testing::internal::GetCapturedStdout();
    // There is no file of that name on disk, so size and digest can only have come from the entry.
    EXPECT_FALSE(fs::exists(imagePath));
    const Bytes tim = ReadBytes(Path("tim.bin"));
    EXPECT_EQ(Word(tim, 56 + 96 + 16), 3000u);
    EXPECT_EQ(Hex(tim.data() + 56 + 96 + 28, 64), ToolDigest("sha512sum", Path("copy.bin")));
}

// Missing image files: fatal outside any TIM, otherwise the erase size stands in; a digest still
// needs the bytes.
TEST_F(ImageBuilderTest, MissingImageFile)
{
    // An image of type 0 must have its file, so the first row fails. With type 1 and no algorithm
    // the build goes on; with an algorithm it fails in both record forms tried, as there is
    // nothing to hash.
    struct Case
    {
        int timIncluded;
        const char* hash;
        uint32_t version;
        bool ok;
        const char* message;
    } cases[] = {
        {0, "SHA-256", 0x30500, false, "Error: Cannot open image file name "},
        {1, "", 0x30500, true, nullptr},
        {1, "", 0x30201, true, nullptr},
        {1, "SHA-256", 0x30201, false, "Error: Cannot open image file name "},
        {1, "SHA-256", 0x30500, false, "Error: Cannot open image file name "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.timIncluded << " " << c.hash << " " << std::hex << c.version);
        RemoveOutput();
        CTimDescriptor desc;
        desc.ImagesList().push_back(MakeImage("TIMH", Path("tim.bin"), "SHA-256"));
        CImageDescription* missing = MakeImage("OBMI", Path("missing.bin"), c.hash, 0xFFFFFFFF, c.timIncluded);
        // Where the build goes on without the file, this value fills both the image size and the
        // size to hash, and it is stored back into the description as well.
        missing->SetImageEraseSize(0x20000);
        desc.ImagesList().push_back(missing);
        FinishDescriptor(desc, c.version);
        testing::internal::CaptureStdout();
        const bool ok = BuildPlain(desc);
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(ok, c.ok);
        if (c.message)
        {
            EXPECT_NE(output.find(c.message), std::string::npos) << output;
        }
        if (!c.ok)
        {
            EXPECT_FALSE(fs::exists(Path("tim.bin")));
            continue;
        }
        const Bytes tim = ReadBytes(Path("tim.bin"));
        const size_t r = 56 + RecordSizeOf(c.version);
        EXPECT_EQ(Word(tim, r + 16), 0x20000u);
        EXPECT_EQ(Word(tim, r + 20), 0x20000u);
        EXPECT_EQ(Word(tim, r + 24), 0u);
        EXPECT_EQ(missing->ImageSize(), 0x20000u);
    }
}

// An FBF image of a download is measured from its "_h.bin" file, less the id word in front.
TEST_F(ImageBuilderTest, FbfImageIsMeasuredFromItsHeaderedFile)
{
    // 4 bytes of id word and 100 of image.
    Bytes headered = PatternBytes(104, 6);
    // The name is that of the image with its last extension replaced by "_h.bin", so flash.v1.fbf
    // leads to flash.v1_h.bin. flash.v1.fbf itself is never written, and a build that looked for
    // it would have nothing to hash.
    WriteBytes(Path("flash.v1_h.bin"), headered);
    CTimDescriptor desc;
    desc.ImagesList().push_back(MakeImage("TIMH", Path("tim.bin"), "SHA-256"));
    CImageDescription* fbf = MakeImage("FBFI", Path("flash.v1.fbf"), "SHA-256", 50);
    fbf->SetImageFileType("FBF");
    desc.ImagesList().push_back(fbf);
    FinishDescriptor(desc, 0x30500);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(BuildPlain(desc));
    testing::internal::GetCapturedStdout();
    const Bytes tim = ReadBytes(Path("tim.bin"));
    // The id word does not count towards the image size: 104 - 4 = 100.
    EXPECT_EQ(Word(tim, 56 + 108 + 16), 100u);
    EXPECT_EQ(fbf->ImageSize(), 100u);
    // The digest covers the file as it is, id word included.
    headered.resize(50);
    WriteBytes(Path("expected.bin"), headered);
    EXPECT_EQ(Hex(tim.data() + 56 + 108 + 28, 32), ToolDigest("sha256sum", Path("expected.bin")));
}

// Platform codes 20 to 254 count as 15: the partition word carries the image type code.
TEST_F(ImageBuilderTest, PartitionWordOnPlatformFifteen)
{
    // The partition number sits in the low bits, the type code (14 for SQUASHFS) starts at bit 4,
    // and version 0x30400 adds the partner value from bit 12. The row of platform 254 gives 0x2 +
    // 0xE0 + 0x23456000 = 0x234560E2. Platforms 12, 19 and 255 get the bare partition number.
    struct Case
    {
        int platform;
        uint32_t version;
        uint32_t expected;
    } cases[] = {
        {15, 0x30201, 2 | (14u << 4)},
        {21, 0x30500, 2 | (14u << 4)},
        {20, 0x30500, 2 | (14u << 4)},
        {19, 0x30500, 2},
        {254, 0x30400, 2 | (14u << 4) | (0x23456u << 12)},
        {12, 0x30400, 2},
        {255, 0x30400, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.platform << " " << std::hex << c.version);
        CTimDescriptor desc;
        TwoImageTim(desc, c.version, PatternBytes(10, 1), "SHA-256");
        CImageDescription* image = desc.ImagesList().back();
        image->SetPartitionNumber(2);
        image->SetImageFileType("SQUASHFS");
        // Only 20 bits fit above bit 12, so 0x123456 shows up as 0x23456.
        image->SetPartnerFlashEntryAddress("0x0123456");
        testing::internal::CaptureStdout();
        ASSERT_TRUE(BuildPlain(desc, "", c.platform));
        testing::internal::GetCapturedStdout();
        const Bytes tim = ReadBytes(Path("tim.bin"));
        const uint32_t rec = RecordSizeOf(c.version);
        // The partition word follows the digest field: 28 + 32 = 60 in the short form, 28 + 64 =
        // 92 in the long ones.
        const uint32_t offset = c.version <= 0x303FF ? 60 : 92;
        EXPECT_EQ(Word(tim, 56 + rec + offset), c.expected);
    }
}

// STIM builds: image records point at the STIM data, nothing is hashed, the image size of a STIM
// file is the length of its data.
TEST_F(ImageBuilderTest, StimModeRecords)
{
    Bytes stim = PatternBytes(300, 12);
    // Stores v with its least significant byte first, the order used by the words of a TIM.
    auto put = [&](size_t off, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            stim[off + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    // These four words turn the pattern bytes into a STIM file: the TIMH id at 4, the STIM mark at
    // 56, then the offset and the length that the builder needs to find the data.
    put(4, 0x54494D48);
    put(56, 0x5354494D);
    put(68, 128);  // data offset
    put(72, 100);  // TIM length
    WriteBytes(Path("stim.bin"), stim);
    CTimDescriptor desc;
    desc.ImagesList().push_back(MakeImage("TIMH", Path("tim.bin"), "SHA-256"));
    CImageDescription* image = MakeImage("OBMI", Path("stim.bin"), "SHA-256");
    image->SetImageEraseSize(0x4000);
    desc.ImagesList().push_back(image);
    FinishDescriptor(desc, 0x30400);
    CImageBuilder builder(0);
    // The mode is set on the builder before the build and is no argument of BuildBinFile, so
    // BuildPlain cannot be used here.
    builder.SetStimMode(1);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(builder.BuildBinFile(desc, BLF_VERSION_V2_0_0, PLATFORM_RZN2, "", false, false, false));
    testing::internal::GetCapturedStdout();
    // The file has 300 bytes and its data starts at 128, so the description gets 172. The record
    // checked below carries the erase size 0x4000 instead.
    EXPECT_EQ(image->ImageSize(), 300u - 128u);
    const Bytes tim = ReadBytes(Path("tim.bin"));
    const size_t r = 56 + 96;
    // The load address of the record is replaced by the STIM mark.
    EXPECT_EQ(Word(tim, r + 12), 0x5354494Du);
    EXPECT_EQ(Word(tim, r + 16), 0x4000u);
    EXPECT_EQ(Word(tim, r + 20), 0u);
    // SHA-256 is set on both images, yet the digest fields of both records stay zero in this mode.
    EXPECT_EQ(Hex(tim.data() + r + 28, 64), std::string(128, '0'));
    EXPECT_EQ(Hex(tim.data() + 84, 64), std::string(128, '0'));
}

// The TIM must come first; an image list that does not match NumImages fails silently.
TEST_F(ImageBuilderTest, ImageListShapeErrors)
{
    {
        CTimDescriptor desc;
        TwoImageTim(desc, 0x30500, PatternBytes(10, 1), "SHA-256");
        // The list holds two images while the header now claims three.
        desc.TimHeader()->NumImages = 3;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(BuildPlain(desc));
        // The whole output is compared: it names the stage that failed and gives no reason.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nProcessImages failed\n");
    }
    {
        CTimDescriptor desc;
        TwoImageTim(desc, 0x30500, PatternBytes(10, 1), "SHA-256");
        // OBMI now stands first in the list, where the TIM has to be.
        desc.ImagesList().reverse();
        testing::internal::CaptureStdout();
        EXPECT_FALSE(BuildPlain(desc));
        testing::internal::GetCapturedStdout();
        EXPECT_FALSE(fs::exists(Path("tim.bin")));
    }
    {
        // A TIM image must be TIMH or of type DTIM.
        CTimDescriptor desc;
        desc.ImagesList().push_back(MakeImage("DTIM", Path("tim.bin"), "SHA-256"));
        FinishDescriptor(desc, 0x30500);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(BuildPlain(desc));
        // The same descriptor is built again with one change: the id DTIM alone was refused, and
        // the file type DTIM makes it acceptable.
        desc.ImagesList().front()->SetImageFileType("DTIM");
        EXPECT_TRUE(BuildPlain(desc));
        testing::internal::GetCapturedStdout();
    }
}

// A trusted TIM without its signature area, for an outside signing device.
TEST_F(ImageBuilderTest, TimNoDsSizeToHashAndLength)
{
    // A size to hash beyond the end of the unsigned file, such as 0xFFFFFFFF or 0x100000, is
    // brought down to the file's length; 100 is smaller and is kept.
    struct Case
    {
        uint32_t timSizeToHash;
        bool limited;
    } cases[] = {{0xFFFFFFFF, false}, {0x100000, false}, {100, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.timSizeToHash);
        CTimDescriptor desc;
        WriteBytes(Path("obm.bin"), PatternBytes(700, 3));
        desc.ImagesList().push_back(MakeImage("TIMH", Path("tim.bin"), "SHA-256", c.timSizeToHash));
        desc.ImagesList().push_back(MakeImage("OBMI", Path("obm.bin"), "SHA-256"));
        FinishDescriptor(desc, 0x30400, true);
        DsaRecord* dsa = desc.DsaRecord();
        // Algorithm 3 with a 2048-bit key means a signature of 256 bytes. That area is counted in
        // TimSize but left out of the file written here.
        dsa->EncryptAlgorithmID() = 3;
        dsa->HashAlgorithmID() = 32;
        dsa->KeySize() = 2048;
        CImageBuilder builder(0);
        testing::internal::CaptureStdout();
        const bool ok = builder.BuildTimNoDsAndTimHash(desc, BLF_VERSION_V2_0_0, false, false,
                                                       Path("TimNoDS.bin").c_str());
        const std::string output = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << output;
        // The result goes to the path given in the call; the path in the TIMH description is not
        // written.
        EXPECT_FALSE(fs::exists(Path("tim.bin")));
        const Bytes tim = ReadBytes(Path("TimNoDS.bin"));
        const uint32_t total = desc.TimSize(false, 0);
        // 812 is the 556-byte signature information block plus the 256-byte area. The total is
        // 1060 bytes, of which 804 are written.
        EXPECT_EQ(total, 56u + 2 * 96 + 812);
        EXPECT_EQ(tim.size(), total - 256);
        EXPECT_EQ(Word(tim, 56 + 20), c.limited ? c.timSizeToHash : total - 256);
        // A trusted TIM carries no digest of itself although SHA-256 is set for it; the record of
        // its image still has one.
        EXPECT_EQ(Hex(tim.data() + 84, 64), std::string(128, '0'));
        EXPECT_EQ(Hex(tim.data() + 56 + 96 + 28, 32), ToolDigest("sha256sum", Path("obm.bin")));
        // The signature information block follows the records directly.
        EXPECT_EQ(Word(tim, 56 + 2 * 96), 3u);
    }
}

// With SkipTimBuilder the user supplies the headers: nothing is written except, for the DKB TIM,
// the images' id-prefixed entries and the TIM entry's room.
TEST_F(ImageBuilderTest, SkipTimBuilder)
{
    ResetContainer();
    const std::string root = g_Engine.GetTempRoot();
    WriteBytes(Path("wtm.bin"), PatternBytes(40, 1));
    {
        CTimDescriptor desc;
        TwoImageTim(desc, 0x30500, PatternBytes(10, 1), "SHA-256");
        // The argument 1 switches SkipTimBuilder on. The build then reports success without
        // writing the TIM.
        CImageBuilder builder(1);
        EXPECT_TRUE(builder.BuildBinFile(desc, BLF_VERSION_V2_0_0, PLATFORM_RZN2, root.c_str(), false, false, false));
        EXPECT_FALSE(fs::exists(Path("tim.bin")));
    }
    {
        // The DKB TIM outside the temp folder is refused.
        CTimDescriptor desc;
        TwoImageTim(desc, 0x30500, PatternBytes(10, 1), "SHA-256");
        // The descriptor is like the one before; what differs is the last flag of the call, which
        // asks for the DKB TIM. That TIM belongs in a container entry, and tim.bin is a path on
        // disk.
        CImageBuilder builder(1);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(builder.BuildBinFile(desc, BLF_VERSION_V2_0_0, PLATFORM_RZN2, root.c_str(), false, false, true));
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_NE(output.find("is not in the temp folder"), std::string::npos) << output;
    }
    {
        CTimDescriptor desc;
        const std::string timPath = root + "/temp/DKB_ntim.bin";
        desc.ImagesList().push_back(MakeImage("TIMH", timPath, "SHA-256"));
        desc.ImagesList().push_back(MakeImage("WTMI", Path("wtm.bin"), "SHA-256"));
        FinishDescriptor(desc, 0x30500);
        // The lambda is called on the spot so that UpdateLength runs before the length is read.
        const uint32_t before = [] {
            gBinFile.UpdateLength();
            return gBinFile.GetLength();
        }();
        CImageBuilder builder(1);
        ASSERT_TRUE(builder.BuildBinFile(desc, BLF_VERSION_V2_0_0, PLATFORM_RZN2, root.c_str(), false, false, true));
        ASSERT_TRUE(gBinFile.EntryExists((root + "/temp/wtm_h.bin").c_str()));
        const Bytes entry = ReadEntryBytes(root + "/temp/wtm_h.bin");
        // 4 bytes of id word and the 40 bytes of wtm.bin.
        ASSERT_EQ(entry.size(), 44u);
        EXPECT_EQ(Word(entry, 0), 0x57544D49u);
        ASSERT_TRUE(gBinFile.EntryExists(timPath.c_str()));
        // The entry exists with no content. The 0x8000 bytes kept for it show only in the length
        // of the container, which grows by 32768 + 44 = 32812 bytes.
        EXPECT_EQ(gBinFile.GetEntrySize(timPath.c_str()), 0u);
        gBinFile.UpdateLength();
        EXPECT_EQ(gBinFile.GetLength(), before + 0x8000 + 44);
    }
}

// PrependIDEx: the id word, then the source unchanged; the source may be the destination.
TEST_F(ImageBuilderTest, PrependIDExWritesIdThenSource)
{
    // The id is stored as a little-endian word: TIMH is 0x54494D48, so its bytes are 48 4D 49 54.
    // Text that is already a number is used as that number. The sizes include an empty source,
    // which gives a file of just 4 bytes, and one of 20 MiB plus 3 bytes, so that a copy made in
    // blocks ends on a partial one.
    struct Case
    {
        const char* id;
        size_t size;
        uint8_t first[4];
    } cases[] = {
        {"TIMH", 0, {0x48, 0x4D, 0x49, 0x54}},
        {"0x12345678", 10, {0x78, 0x56, 0x34, 0x12}},
        {"OBMI", 20 * 1024 * 1024 + 3, {0x49, 0x4D, 0x42, 0x4F}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.id);
        const Bytes source = PatternBytes(c.size, 21);
        WriteBytes(Path("source.bin"), source);
        CImageBuilder builder(0);
        ASSERT_TRUE(builder.PrependIDEx(Path("source.bin").c_str(), Path("dest.bin").c_str(), c.id));
        const Bytes dest = ReadBytes(Path("dest.bin"));
        ASSERT_EQ(dest.size(), c.size + 4);
        EXPECT_EQ(0, std::memcmp(dest.data(), c.first, 4));
        EXPECT_TRUE(std::equal(source.begin(), source.end(), dest.begin() + 4));
    }
    // In place.
    WriteBytes(Path("same.bin"), Bytes{1, 2, 3});
    CImageBuilder builder(0);
    ASSERT_TRUE(builder.PrependIDEx(Path("same.bin").c_str(), Path("same.bin").c_str(), "DKBI"));
    // DKBI is 0x444B4249, stored low byte first, and the three old bytes follow. Writing the id
    // straight into the file before reading it would have destroyed them.
    EXPECT_EQ(ReadBytes(Path("same.bin")), (Bytes{0x49, 0x42, 0x4B, 0x44, 1, 2, 3}));
    // No temporary file remains, neither from the copies nor from the run in place.
    EXPECT_EQ(FolderNames(m_dir), (std::vector<std::string>{"dest.bin", "same.bin", "source.bin"}));
}

TEST_F(ImageBuilderTest, PrependIDExFailures)
{
    CImageBuilder builder(0);
    testing::internal::CaptureStdout();
    // The source is the file that cannot be opened, and the message names it.
    EXPECT_FALSE(builder.PrependIDEx(Path("none.bin").c_str(), Path("dest.bin").c_str(), "TIMH"));
    std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("Could not open " + Path("none.bin") + " , it maybe not exist\n"), std::string::npos);
    WriteBytes(Path("source.bin"), Bytes{1});
    testing::internal::CaptureStdout();
    // The folder "no" does not exist and is not created, so this time it is the destination that
    // is named.
    EXPECT_FALSE(builder.PrependIDEx(Path("source.bin").c_str(), Path("no/dest.bin").c_str(), "TIMH"));
    output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("Could not open " + Path("no/dest.bin") + " , it maybe not exist\n"), std::string::npos);
    EXPECT_EQ(FolderNames(m_dir), std::vector<std::string>{"source.bin"});
}

// PrependID writes container entries named for the image, or Dkb.bin for the DKB road.
TEST_F(ImageBuilderTest, PrependIDEntryNames)
{
    ResetContainer();
    const std::string temp = g_Engine.GetTempRoot() + "/temp/";
    // The folder name has a dot in it. The last row uses a file without an extension, so a search
    // for the dot in the whole path would cut the name in the wrong place; the entry has to be
    // tzii_h.bin.
    fs::create_directories(Path("a.dir"));
    // In these rows dkbNames changes the name for OBMI: Dkb.bin with it, obm_h.bin without. DKBI
    // gets Dkb.bin even without the flag, and WTMI keeps its own name even with it. wtm.fw.bin
    // loses just its last extension.
    struct Case
    {
        const char* id;
        const char* file;
        bool dkbNames;
        const char* entry;
    } cases[] = {
        {"OBMI", "obm.img", true, "Dkb.bin"},
        {"OBMI", "obm.img", false, "obm_h.bin"},
        {"DKBI", "dkb.img", false, "Dkb.bin"},
        {"WTMI", "a.dir/wtm.fw.bin", true, "wtm.fw_h.bin"},
        {"TZII", "a.dir/tzii", false, "tzii_h.bin"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.entry);
        const Bytes content = PatternBytes(1000, 5);
        WriteBytes(Path(c.file), content);
        std::unique_ptr<CImageDescription> image(MakeImage(c.id, Path(c.file), "SHA-256"));
        CImageBuilder builder(0);
        // PrependID is called directly here, so the work folder that BuildBinFile takes as an
        // argument has to be set first; the entry names are built from it.
        builder.SetWorkFolder(g_Engine.GetTempRoot());
        ASSERT_TRUE(builder.PrependID(Path(c.file).c_str(), image.get(), c.dkbNames));
        const std::string name = temp + c.entry;
        ASSERT_TRUE(gBinFile.EntryExists(name.c_str()));
        const Bytes entry = ReadEntryBytes(name);
        ASSERT_EQ(entry.size(), 1004u);
        // The word in front is the image's id tag read as a number; the file's content follows
        // unchanged.
        EXPECT_EQ(Word(entry, 0), CTimLib::TextToNumber(image->ImageIdTag()));
        EXPECT_TRUE(std::equal(content.begin(), content.end(), entry.begin() + 4));
        // A second run writes the entry again rather than appending to it.
        ASSERT_TRUE(builder.PrependID(Path(c.file).c_str(), image.get(), c.dkbNames));
        EXPECT_EQ(gBinFile.GetEntrySize(name.c_str()), 1004u);
        // The first and third rows both use Dkb.bin. An entry left from an earlier row could hide
        // a failure to write it.
        ResetContainer();
    }
    // A disabled image is passed over; a missing file fails.
    std::unique_ptr<CImageDescription> image(MakeImage("OBMI", Path("gone.img"), "SHA-256"));
    CImageBuilder builder(0);
    builder.SetWorkFolder(g_Engine.GetTempRoot());
    // gone.img is never written. The call still succeeds for the disabled image, so the file is
    // not looked for; once the image is enabled, the same call fails.
    image->SetImageEnable(false);
    EXPECT_TRUE(builder.PrependID(Path("gone.img").c_str(), image.get(), false));
    EXPECT_FALSE(gBinFile.EntryExists((temp + "gone_h.bin").c_str()));
    image->SetImageEnable(true);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(builder.PrependID(Path("gone.img").c_str(), image.get(), false));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Could not open"), std::string::npos);
}

// IsInTempFolder is a text search for the work folder followed by "/temp/"; no work folder, no match.
TEST_F(ImageBuilderTest, IsInTempFolder)
{
    CImageBuilder builder(0);
    EXPECT_FALSE(builder.IsInTempFolder("/home/user/temp/tim.bin"));
    // With an empty work folder a plain search would look for "/temp/" and match this path, so the
    // empty folder needs a check of its own.
    EXPECT_FALSE(builder.IsInTempFolder("/temp/tim.bin"));
    builder.SetWorkFolder("/tmp/QEX-abc");
    EXPECT_TRUE(builder.IsInTempFolder("/tmp/QEX-abc/temp/tim.bin"));
    // The work folder may occur anywhere in the path, not just at its start.
    EXPECT_TRUE(builder.IsInTempFolder("/x/tmp/QEX-abc/temp/sub/tim.bin"));
    // The final slash is missing: the temp folder itself is not a path inside it.
    EXPECT_FALSE(builder.IsInTempFolder("/tmp/QEX-abc/temp"));
    EXPECT_FALSE(builder.IsInTempFolder("/tmp/QEX-abc/AbsBlfTemp/tim.bin"));
    EXPECT_FALSE(builder.IsInTempFolder(nullptr));
}

namespace
{
// Copies the template found for the mnemonic and sets three arguments, the last one 0 by default.
// An unknown mnemonic is reported as a failure and an empty instruction stands in for it, so no
// null pointer is read. ASSERT_NE cannot be used here, because it returns without a value.
CInstruction Instruction(const char* mnemonic, uint32_t a0, uint32_t a1, uint32_t a2 = 0)
{
    const CInstruction* pTemplate = FindInstructionByMnemonic(mnemonic);
    EXPECT_NE(pTemplate, nullptr) << mnemonic;
    CInstruction instruction = pTemplate ? *pTemplate : CInstruction();
    instruction.SetArgValue(0, a0);
    instruction.SetArgValue(1, a1);
    instruction.SetArgValue(2, a2);
    return instruction;
}
}  // namespace

// Before a build, vendor DDR packages leave the extended reserved data, and on platforms from 13 on
// a PP-setting image in the image map takes the PP instructions out of the first DDR package.
TEST_F(ImageBuilderTest, ExtendedReservedDataIsCleanedBeforeTheBuild)
{
    // 12 and 13 lie on either side of the limit: 13 loses the PP instructions and 12 keeps them.
    // 21 counts as 15 and so loses them too.
    for (int platform : {13, 12, 21})
    {
        SCOPED_TRACE(platform);
        RemoveOutput();
        CTimDescriptor desc;
        desc.ImagesList().push_back(MakeImage("TIMH", Path("tim.bin"), "SHA-256"));
        // A reference to the descriptor's own vector: what is pushed here gets built, and what the
        // build removes is gone from erd afterwards.
        t_ErdBaseVector& erd = desc.ExtendedReservedData().ErdVec();
        CImageMaps* maps = new CImageMaps();
        CImageMapInfo map;
        // This entry, for OBMI with image type 0x3, plays the PP-setting image that makes the
        // builder strip the DDR package.
        map.GetValues()[CImageMapInfo::IMAGE_ID] = "0x4F424D49";
        map.GetValues()[CImageMapInfo::IMAGE_TYPE] = "0x3";
        maps->AddMap(map);
        erd.push_back(maps);
        CDDRInitialization* ddr = new CDDRInitialization();
        ddr->SetPid("DDRA");
        // One ordinary instruction followed by two PP ones. Only the PP ones may go, which the
        // size check after the build depends on.
        ddr->GetScript().AddInstruction(Instruction("WRITE", 0xD0000000, 1));
        ddr->GetScript().AddInstruction(Instruction("PP_TABLEHEADER", 0x100, 0x104, 0x108));
        ddr->GetScript().AddInstruction(Instruction("PP_WRITE", 0x0, 0x5, 0x1));
        erd.push_back(ddr);
        CVendorDDRInitialization* vendor = new CVendorDDRInitialization();
        vendor->SetDdrPid("0x00000101");
        vendor->GetScript().AddInstruction(Instruction("WRITE", 0xD0000004, 2));
        erd.push_back(vendor);

        // Both sizes are taken now, since the build drops the vendor package and may shorten the
        // DDR one.
        const uint32_t vendorSize = vendor->PackageSize();
        const uint32_t ddrSize = ddr->PackageSize();
        // The removal is tried on a copy to learn how many bytes it saves; the package in the
        // descriptor keeps its PP instructions for the builder to take out.
        CDDRInitialization withoutPp(*ddr);
        const uint32_t ppBytes = withoutPp.GetScript().RemovePpInstructions();
        ASSERT_GT(ppBytes, 0u);
        // 16 bytes frame the packages: 8 for OPTH and the count, 8 for Term.
        const uint32_t blfSize = 16 + maps->PackageSize() + ddrSize + vendorSize;
        FinishDescriptor(desc, 0x30500, false, blfSize);

        testing::internal::CaptureStdout();
        const bool ok = BuildPlain(desc, "", platform);
        const std::string output = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << output;
        // The header has to shrink along with the packages. If it kept the old size, it would
        // disagree with the area written, and ReservedAreaWithHotfixPatch shows that such a build
        // fails.
        const uint32_t expected = blfSize - vendorSize - (platform >= 13 ? ppBytes : 0);
        EXPECT_EQ(desc.TimHeader()->SizeOfReserved, expected);
        ASSERT_EQ(erd.size(), 2u);
        EXPECT_EQ(erd[1]->GetType(), uint32_t(ERD_DDR_INITIALIZATION));
        const Bytes tim = ReadBytes(Path("tim.bin"));
        EXPECT_EQ(tim.size(), desc.TimSize(false, 0));
        EXPECT_EQ(tim.size(), 56u + 108 + expected);
        EXPECT_EQ(Word(tim, 56 + 108), 0x4F505448u);
        EXPECT_EQ(Word(tim, 56 + 108 + 4), 3u);  // image map, DDR package, terminator
    }
}

// The DKB TIM: a container entry that keeps 0x8000 bytes of room while the images' id-prefixed
// entries follow it; no self digest.
TEST_F(ImageBuilderTest, DkbTimInContainerWithPrependedImages)
{
    ResetContainer();
    const std::string root = g_Engine.GetTempRoot();
    const std::string timPath = root + "/temp/DKB_ntimheader.bin";
    const Bytes obm = PatternBytes(2000, 31);
    const Bytes wtm = PatternBytes(3000, 32);
    WriteBytes(Path("obm.img"), obm);
    WriteBytes(Path("wtm.bin"), wtm);
    CTimDescriptor desc;
    desc.ImagesList().push_back(MakeImage("TIMH", timPath, "SHA-256"));
    desc.ImagesList().push_back(MakeImage("OBMI", Path("obm.img"), "SHA-256"));
    desc.ImagesList().push_back(MakeImage("WTMI", Path("wtm.bin"), "SHA-256"));
    FinishDescriptor(desc, 0x30400);
    // The length is noted before the build, so that the last check can measure what the build
    // added.
    gBinFile.UpdateLength();
    const uint32_t before = gBinFile.GetLength();

    CImageBuilder builder(0);
    testing::internal::CaptureStdout();
    // The last flag selects the DKB TIM. Beside building the TIM, the builder then copies each
    // image into the container with its id word in front.
    const bool ok = builder.BuildBinFile(desc, BLF_VERSION_V2_0_0, PLATFORM_RZN2, root.c_str(), false, false, true);
    const std::string output = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << output;

    const Bytes tim = ReadEntryBytes(timPath);
    ASSERT_EQ(tim.size(), desc.TimSize(false, 0));
    // 344 bytes of content. The room kept behind them is not part of the entry's size.
    ASSERT_EQ(tim.size(), 56u + 3 * 96);
    EXPECT_EQ(Word(tim, 56 + 20), 0xFFFFFFFFu);                       // the TIM's size to hash as given
    EXPECT_EQ(Hex(tim.data() + 84, 64), std::string(128, '0'));      // no self digest
    // The digests are over the source files, without the id word that the container copies have in
    // front. The two fields start at 56 + 96 + 28 = 180 and 56 + 192 + 28 = 276.
    EXPECT_EQ(Hex(tim.data() + 56 + 96 + 28, 32), ToolDigest("sha256sum", Path("obm.img")));
    EXPECT_EQ(Hex(tim.data() + 56 + 192 + 28, 32), ToolDigest("sha256sum", Path("wtm.bin")));

    const Bytes dkb = ReadEntryBytes(root + "/temp/Dkb.bin");
    // In a DKB build OBMI goes into Dkb.bin, while WTMI keeps its own name with "_h.bin". Each
    // entry is the file plus 4 bytes.
    ASSERT_EQ(dkb.size(), 2004u);
    EXPECT_EQ(Word(dkb, 0), 0x4F424D49u);
    EXPECT_TRUE(std::equal(obm.begin(), obm.end(), dkb.begin() + 4));
    const Bytes wtmEntry = ReadEntryBytes(root + "/temp/wtm_h.bin");
    ASSERT_EQ(wtmEntry.size(), 3004u);
    EXPECT_EQ(Word(wtmEntry, 0), 0x57544D49u);
    gBinFile.UpdateLength();
    // The TIM counts with its room and not with its 344 bytes: 32768 + 2004 + 3004 = 37776 bytes
    // more than before.
    EXPECT_EQ(gBinFile.GetLength(), before + 0x8000 + 2004 + 3004);
}

// Building the same container TIM again rewrites its entry; a shorter TIM cannot, since the container
// cannot shorten an entry, and that fails instead of leaving a stale tail.
TEST_F(ImageBuilderTest, RebuildIntoExistingContainerEntry)
{
    ResetContainer();
    const std::string root = g_Engine.GetTempRoot();
    const std::string timPath = root + "/temp/TIMH_again.bin";
    WriteBytes(Path("obm.bin"), PatternBytes(100, 1));
    // The first round creates the entry and the second writes the same 272 bytes over it. The
    // third has one record less, 56 + 108 = 164 bytes, and has to be refused. The container is not
    // reset in between, as the leftover entry is the point of the test.
    for (size_t images : {2u, 2u, 1u})
    {
        SCOPED_TRACE(images);
        CTimDescriptor desc;
        desc.ImagesList().push_back(MakeImage("TIMH", timPath, "SHA-256"));
        if (images == 2)
            desc.ImagesList().push_back(MakeImage("OBMI", Path("obm.bin"), "SHA-256"));
        FinishDescriptor(desc, 0x30500);
        testing::internal::CaptureStdout();
        const bool ok = BuildPlain(desc, root.c_str());
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(ok, images == 2) << output;
        if (!ok)
        {
            // 272 is 56 + 2 * 108, the size that the two earlier rounds left.
            EXPECT_NE(output.find("holds 272 bytes from before"), std::string::npos) << output;
            continue;
        }
        const Bytes tim = ReadEntryBytes(timPath);
        ASSERT_EQ(tim.size(), 56u + 2 * 108);
        EXPECT_EQ(Hex(tim.data() + 84, 32), SelfDigest(tim, 64, "-sha256"));
    }
}

// Trusted builds hash the images of a TIM (TIM-included type above 0): a missing one fails the build,
// one held in the container is hashed from its entry, one outside every TIM is not hashed.
TEST_F(ImageBuilderTest, TrustedBuildImageDigests)
{
    ResetContainer();
    const std::string root = g_Engine.GetTempRoot();
    const std::string entryPath = root + "/temp/tzii_h.bin";
    const Bytes content = PatternBytes(777, 41);
    ASSERT_EQ(gBinFile.WriteEntry(content.data(), 1, content.size(), entryPath.c_str()), 1);
    WriteBytes(Path("copy.bin"), content);
    WriteBytes(Path("obm.bin"), PatternBytes(50, 2));

    // hashed says whether the record should carry a digest. The file of the obm row exists and has
    // an algorithm set, but with type 0 its digest field stays zero.
    struct Case
    {
        const char* path;
        int timIncluded;
        bool ok;
        bool hashed;
    } cases[] = {
        {"missing", 1, false, false},
        {"entry", 1, true, true},
        {"obm", 0, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        // Turns the short name of the row into a path; missing.bin is never written.
        const std::string path = std::string(c.path) == "entry" ? entryPath
                                 : std::string(c.path) == "obm" ? Path("obm.bin")
                                                                 : Path("missing.bin");
        CTimDescriptor desc;
        desc.ImagesList().push_back(MakeImage("TIMH", Path("tim.bin"), "SHA-256"));
        CImageDescription* image = MakeImage("TZII", path, "SHA-256", 0xFFFFFFFF, c.timIncluded);
        // The erase size does not rescue the missing image, since its digest needs the bytes.
        image->SetImageEraseSize(0x1000);
        desc.ImagesList().push_back(image);
        FinishDescriptor(desc, 0x30400, true);
        desc.DsaRecord()->EncryptAlgorithmID() = 3;
        desc.DsaRecord()->HashAlgorithmID() = 32;
        desc.DsaRecord()->KeySize() = 2048;
        CImageBuilder builder(0);
        // BuildTimNoDsAndTimHash takes no work folder, so it is set beforehand; without it the
        // path of the entry would not be recognised as temporary.
        builder.SetWorkFolder(root);
        // Removes the file of the previous row, so that whatever is found afterwards was written
        // by this build.
        fs::remove(Path("TimNoDS.bin"));
        testing::internal::CaptureStdout();
        const bool ok = builder.BuildTimNoDsAndTimHash(desc, BLF_VERSION_V2_0_0, false, false,
                                                       Path("TimNoDS.bin").c_str());
        const std::string output = testing::internal::GetCapturedStdout();
        ASSERT_EQ(ok, c.ok) << output;
        if (!ok)
        {
            EXPECT_NE(output.find("Error: Cannot open image file name " + path), std::string::npos) << output;
            EXPECT_FALSE(fs::exists(Path("TimNoDS.bin")));
            continue;
        }
        const Bytes tim = ReadBytes(Path("TimNoDS.bin"));
        // First half of the 64-byte digest field, at byte 180; a SHA-256 digest fills just these
        // 32 bytes.
        const std::string field = Hex(tim.data() + 56 + 96 + 28, 32);
        if (c.hashed)
            EXPECT_EQ(field, ToolDigest("sha256sum", Path("copy.bin")));
        else
            EXPECT_EQ(field, std::string(64, '0'));
    }
}

// ---- whole files read back by the independent decoder of tests/support ----

namespace
{

// The hex digest an outside tool gives for bytes, cut or zero-filled to a field of fieldBytes.
std::string FieldDigest(const std::string& folder, const Bytes& input, const std::string& tool, size_t digestBytes,
                        size_t fieldBytes)
{
    WriteBytes(folder + "/digest-input.bin", input);
    std::string hex = ToolDigest(tool, folder + "/digest-input.bin");
    // Catches a wrong digestBytes or a tool that gave no digest, before the cut and the fill below
    // hide the difference.
    EXPECT_EQ(hex.size(), 2 * digestBytes);
    // Cuts first and fills afterwards. SHA-512 in a 32-byte field: 128 digits are cut to 64 and
    // none are added. SHA-1 in a 64-byte field: 40 digits are kept and 88 zeros added.
    hex.resize(2 * std::min(digestBytes, fieldBytes));
    return hex + std::string(2 * (fieldBytes - std::min(digestBytes, fieldBytes)), '0');
}
}  // namespace

// A plain TIM of every record form on platform 21 (which counts as 15): header, records, partition
// words with image type and partner bits, digests, reserved area with a hot-fix patch, self digest.
TEST_F(ImageBuilderTest, PlainTimDecodedFieldByField)
{
    const Bytes obm = PatternBytes(1001, 51);
    const Bytes wtm = PatternBytes(700, 52);
    const uint8_t patch[8] = {0xA1, 0xA2, 0xA3, 0xA4, 0xB1, 0xB2, 0xB3, 0xB4};
    // Takes both ends of the lower version ranges and a value inside one, then 0x30400, 0x30500
    // and 0x30600, a higher version that is accepted as well.
    for (uint32_t version : {0x30101u, 0x301FFu, 0x30200u, 0x30303u, 0x303FFu, 0x30400u, 0x30500u, 0x30600u})
    {
        SCOPED_TRACE(testing::Message() << std::hex << version);
        RemoveOutput();
        WriteBytes(Path("obm.bin"), obm);
        WriteBytes(Path("wtm.bin"), wtm);
        CTimDescriptor desc;
        CImageDescription* tim = MakeImage("TIMH", Path("tim.bin"), "SHA-256");
        tim->SetPartitionNumber(1);
        tim->SetPartnerFlashEntryAddress("0x1234567");
        tim->SetFlashEntryAddress("0x00000000");
        tim->SetLoadAddress("0x5C000000");
        // Image 1 has an erase size, so its record shows 0x2000 as image size while the digest
        // runs over the real 1001 bytes. Image 2 has none and keeps its file size of 700; it asks
        // for 1000 bytes to hash, so 300 bytes of 0xFF are added.
        CImageDescription* image1 = MakeImage("OBMI", Path("obm.bin"), "SHA-512", 0xFFFFFFFF, 2);
        image1->SetPartitionNumber(2);
        image1->SetImageFileType("SQUASHFS");
        image1->SetPartnerFlashEntryAddress("0x0123400000");
        image1->SetImageEraseSize(0x2000);
        image1->SetFlashEntryAddress("0x00020000");
        // Decimal text is accepted for an address too and is checked below as the number 4096.
        image1->SetLoadAddress("4096");
        CImageDescription* image2 = MakeImage("WTMI", Path("wtm.bin"), "SHA-160", 1000, 0);
        image2->SetPartitionNumber(3);
        image2->SetImageFileType("IMG_MXZ");
        image2->SetFlashEntryAddress("0x00040000");
        image2->SetLoadAddress("0xFFFFFFFF");
        desc.ImagesList() = {tim, image1, image2};
        // Shift applied to the partner address of image 1: 0x123400000 >> 17 = 0x91A0.
        desc.SetBlockAddrBShift(17);

        CReservedPackageData* crv2 = new CReservedPackageData();
        crv2->SetPackageId("0x43525632");
        crv2->AddDataWord("0xCAFEF00D");
        crv2->AddDataWord("17");
        CReservedPackageData* htfx = new CReservedPackageData();
        htfx->SetPackageId("0x48544658");
        htfx->AddDataWord("0x00000001");
        htfx->AddDataWord("patch.bin");
        desc.ReservedDataList() = {crv2, htfx};
        ASSERT_TRUE(desc.SetPatchData(patch, sizeof(patch)));
        // OPTH and the count take 8 bytes, the first package with two words 16, the hot-fix
        // package with two words and 8 patch bytes 24, and Term 8: 56 in all.
        const uint32_t reservedBytes = 8 + 16 + (16 + 8) + 8;
        FinishDescriptor(desc, version, false, reservedBytes);

        testing::internal::CaptureStdout();
        const bool ok = BuildPlain(desc, "", 21);
        const std::string output = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << output;
        const Bytes file = ReadBytes(Path("tim.bin"));
        decode::File f;
        // Read answers with an error text; an empty text means that the file was decoded.
        ASSERT_EQ(decode::Read(file, f), "");
        decode::RecordLayout form;
        ASSERT_TRUE(decode::RecordLayoutOf(version, form));
        // Header, three records and the reserved area, with no keys and no signature. For 0x30400
        // this is 56 + 288 + 56 = 400 bytes.
        const size_t total = 56 + 3 * form.size + reservedBytes;
        ASSERT_EQ(file.size(), total);
        EXPECT_EQ(desc.TimSize(false, 0), total);
        // A plain TIM has no signature area to leave out, so both size functions agree.
        EXPECT_EQ(CImageBuilder::GetTimSizeWithoutDs(desc), total);

        // The 14 header words in file order. Word 11 is the number of images and word 13 the size
        // of the reserved area, so both follow from what was put into the descriptor above.
        const uint32_t header[14] = {version, 0x54494D48, 0, 0x20261215, 0x12345678, 0, 0, 0,
                                     0xFFFFFFFF, 0xFFFFFFFF, 0x4E414E44, 3, 0, reservedBytes};
        for (int i = 0; i < 14; ++i)
            EXPECT_EQ(f.header[i], header[i]) << "header word " << i;

        // The TIM's own record: its size, covered by its own digest.
        const decode::Record& r0 = f.records[0];
        EXPECT_EQ(r0.imageId, 0x54494D48u);
        EXPECT_EQ(r0.nextImageId, 0x4F424D49u);
        EXPECT_EQ(r0.flashEntryAddr, 0u);
        EXPECT_EQ(r0.loadAddr, 0x5C000000u);
        EXPECT_EQ(r0.imageSize, total);
        EXPECT_EQ(r0.imageSizeToHash, total);
        EXPECT_EQ(r0.hashAlgorithmId, 32u);
        Bytes zeroed(file);
        // The digest field is cleared over its whole width in this form, 32 or 64 bytes, even
        // though the digest fills just 32 of them.
        std::fill(zeroed.begin() + 56 + 28, zeroed.begin() + 56 + 28 + form.hashBytes, 0);
        WriteBytes(Path("zeroed.bin"), zeroed);
        std::string self = OpensslDigest("-sha256", Path("zeroed.bin"));
        // Fills the 64 digits up to the width of the field; for a 32-byte field nothing is added.
        self += std::string(2 * form.hashBytes - self.size(), '0');
        EXPECT_EQ(Hex(r0.hash.data(), r0.hash.size()), self);

        const decode::Record& r1 = f.records[1];
        EXPECT_EQ(r1.imageId, 0x4F424D49u);
        EXPECT_EQ(r1.nextImageId, 0x57544D49u);
        EXPECT_EQ(r1.flashEntryAddr, 0x20000u);
        EXPECT_EQ(r1.loadAddr, 4096u);
        EXPECT_EQ(r1.imageSize, 0x2000u);   // the erase size
        // The erase size does not affect the digest: the size to hash stays the length of the
        // file.
        EXPECT_EQ(r1.imageSizeToHash, 1001u);
        EXPECT_EQ(r1.hashAlgorithmId, 64u);
        EXPECT_EQ(Hex(r1.hash.data(), r1.hash.size()), FieldDigest(m_dir, obm, "sha512sum", 64, form.hashBytes));

        const decode::Record& r2 = f.records[2];
        EXPECT_EQ(r2.imageId, 0x57544D49u);
        EXPECT_EQ(r2.nextImageId, 0xFFFFFFFFu);
        EXPECT_EQ(r2.flashEntryAddr, 0x40000u);
        EXPECT_EQ(r2.loadAddr, 0xFFFFFFFFu);
        EXPECT_EQ(r2.imageSize, 700u);
        EXPECT_EQ(r2.imageSizeToHash, 1000u);
        EXPECT_EQ(r2.hashAlgorithmId, 20u);
        Bytes padded(wtm);
        padded.resize(1000, 0xFF);
        EXPECT_EQ(Hex(r2.hash.data(), r2.hash.size()), FieldDigest(m_dir, padded, "sha1sum", 20, form.hashBytes));

        // Partition words: the type code from form B on, the partner value in form C only (the TIM:
        // its address masked to 20 bits; others: the 40-bit partner address shifted by 17).
        if (form.partitionOffset < 0)
        {
            // This form ends with the digest and has no partition word to compare.
            EXPECT_FALSE(r0.hasPartition);
        }
        else
        {
            const bool c = version == 0x30400;
            // The TIM's word has no type code: partition 1 and, for 0x30400, the low 20 bits of
            // 0x1234567, which are 0x34567.
            EXPECT_EQ(r0.partition, 1u | (c ? 0x34567u << 12 : 0));
            // Type code 14 for SQUASHFS gives 0xE0. With 0x30400 the word is 0x091A00E2.
            EXPECT_EQ(r1.partition, 2u | (14u << 4) | (c ? 0x91A0u << 12 : 0));
            // IMG_MXZ has type code 15. No partner address was set for this image, so the upper
            // bits are zero in 0x30400 as well.
            EXPECT_EQ(r2.partition, 3u | (15u << 4));
        }
        // The longest record has 12 zero bytes after its partition word: 92 + 4 + 12 = 108.
        for (const decode::Record& r : f.records)
            EXPECT_EQ(r.tail, form.size == 108 ? Bytes(12, 0) : Bytes());

        // Reserved area: the plain package, then the hot-fix package with its patch bytes.
        ASSERT_TRUE(f.hasReserved);
        // The count includes the terminator, which the decoder does not list among the packages.
        EXPECT_EQ(f.reservedCount, 3u);
        ASSERT_EQ(f.packages.size(), 2u);
        EXPECT_EQ(f.packages[0].id, 0x43525632u);
        EXPECT_EQ(f.packages[0].size, 16u);
        EXPECT_EQ(decode::WordsOf(f.packages[0].body, 0, 2), (std::vector<uint32_t>{0xCAFEF00D, 17}));
        EXPECT_EQ(f.packages[1].id, 0x48544658u);
        EXPECT_EQ(f.packages[1].size, 16u + 8u);
        // The text patch.bin of the second data word has become 0xFFFFFFFF; the patch bytes start
        // right after it, at byte 8 of the body.
        EXPECT_EQ(decode::WordsOf(f.packages[1].body, 0, 2), (std::vector<uint32_t>{1, 0xFFFFFFFF}));
        EXPECT_EQ(Bytes(f.packages[1].body.begin() + 8, f.packages[1].body.end()), Bytes(patch, patch + 8));
    }
}

namespace
{
// Writes the words out with the low byte first: 0xA210 becomes 10 A2 00 00.
Bytes LeBytes(const std::vector<uint32_t>& words)
{
    Bytes b;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return b;
}

// One key pair of each kind. The numbers are held as 32-bit words with the least significant word
// first and zero words on top, the order in which the key lists of the descriptor are filled.
struct TestKeys
{
    std::string rsaPublic, ecPublic;
    std::vector<uint32_t> n, e, d;         // RSA, 64 words each
    std::vector<uint32_t> x, y, ecPriv;    // P-256, 8 words each
};

TestKeys MakeTestKeys(const std::string& folder)
{
    TestKeys k;
    const test_support::RsaKeyFiles rsa =
        test_support::MakeRsaKeyFiles(folder + "/rsa.pem", folder + "/rsa_pub.pem", 2048);
    k.rsaPublic = rsa.publicPem;
    k.n = NumberWords(rsa.modulus, 64);
    k.d = NumberWords(rsa.privateExponent, 64);
    // 65537 with its most significant byte first. Of the 64 words just the first one, 0x00010001,
    // is not zero.
    k.e = NumberWords(Bytes{0x01, 0x00, 0x01}, 64);
    const test_support::EcKeyFiles ec =
        test_support::MakeEcKeyFiles(folder + "/ec.pem", folder + "/ec_pub.pem", "prime256v1");
    k.ecPublic = ec.publicPem;
    EXPECT_EQ(ec.x.size(), 32u);
    k.x = NumberWords(ec.x, 8);
    k.y = NumberWords(ec.y, 8);
    k.ecPriv = NumberWords(ec.priv, 8);
    return k;
}

// Lets openssl check a SHA-256 signature over data with the public key. The signature must already
// be in openssl's form, most significant byte first for RSA and DER for ECDSA. Both the exit
// status and the printed text have to report success. The two input files are overwritten by each
// call.
bool OpensslVerifies(const std::string& folder, const std::string& publicPem, const Bytes& signature,
                     const Bytes& data)
{
    WriteBytes(folder + "/sig.bin", signature);
    WriteBytes(folder + "/signed.bin", data);
    int status = -1;
    const std::string out = Run({"openssl", "dgst", "-sha256", "-verify", publicPem, "-signature",
                                 folder + "/sig.bin", folder + "/signed.bin"},
                                &status);
    return status == 0 && out.find("Verified OK") != std::string::npos;
}

// Appends one DER INTEGER for the big-endian number be, which must not be empty. DER wants the
// shortest form and treats the top bit as a sign, so leading zero bytes go, and one comes back if
// the first byte is then 0x80 or more. The bytes 00 90 11 are written as 02 03 00 90 11.
void AppendDerInteger(Bytes& out, const Bytes& be)
{
    Bytes v(be);
    while (v.size() > 1 && v[0] == 0)
        v.erase(v.begin());
    if (v[0] & 0x80)
        v.insert(v.begin(), 0);
    out.push_back(0x02);
    // One length byte is enough below 128, and a P-256 number takes at most 33 bytes.
    out.push_back(static_cast<uint8_t>(v.size()));
    out.insert(out.end(), v.begin(), v.end());
}
}  // namespace

// Trusted TIMs signed by the builder: key records of each size, reserved area, signature block and
// area, decoded at their offsets; signatures checked by openssl over the bytes before the area.
TEST_F(ImageBuilderTest, TrustedTimDecodedFieldByField)
{
    // Made once for all rows. The same RSA numbers serve as the public JTAG key and as the signing
    // key.
    const TestKeys keys = MakeTestKeys(m_dir);
    // ds is the signature algorithm id: rows with 1 and 3 sign with the RSA key, the row with 5
    // signs with the P-256 key. The versions are chosen so that different key record sizes and
    // word orders occur.
    struct Case
    {
        uint32_t version;
        uint32_t ds;
    } cases[] = {{0x30201, 1}, {0x30201, 3}, {0x30300, 1}, {0x30303, 3}, {0x30400, 3}, {0x30500, 5}};
    const Bytes obm = PatternBytes(1500, 61);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << std::hex << c.version << " DS " << c.ds);
        RemoveOutput();
        WriteBytes(Path("obm.bin"), obm);
        const bool ecdsa = c.ds == 5;
        CTimDescriptor desc;
        desc.ImagesList().push_back(MakeImage("TIMH", Path("tim.bin"), "SHA-256"));
        desc.ImagesList().push_back(MakeImage("OBMI", Path("obm.bin"), "SHA-256"));
        CReservedPackageData* pkg = new CReservedPackageData();
        pkg->SetPackageId("0x43525632");
        pkg->AddDataWord("0x00000005");
        desc.ReservedDataList().push_back(pkg);
        // 8 bytes for OPTH and the count, 12 for the package with one word, 8 for Term.
        FinishDescriptor(desc, c.version, true, 8 + 12 + 8);

        // One public key: 2048-bit RSA whose exponent field is 32 bits.
        CRSAKey* jtag = new CRSAKey();
        jtag->SetKeyIdText("JTAG");
        jtag->SetEncryptAlgorithmId(3);
        jtag->SetHashAlgorithmId(32);
        jtag->SetKeySize(2048);
        // The size of the exponent in bits. The list still gets 64 words, of which just the first
        // belongs to a 32-bit exponent.
        jtag->SetPublicKeySize(32);
        jtag->RsaSystemModulusList() = WordTexts(keys.n);
        jtag->PublicKeyExponentList() = WordTexts(keys.e);
        desc.KeysList().push_back(jtag);
        // The key was added after FinishDescriptor, so the key count in the header is set here.
        desc.TimHeader()->NumKeys = 1;

        DsaRecord& dsa = *desc.DsaRecord();
        // The block is an array of words: algorithm, hash and key size in words 0 to 2, zeros up
        // to word 10, the public key from word 11. RSA has 64 words of exponent and the modulus
        // from 75; ECDSA has x from 11 and y from 28 in slots of 17 words. Clear comes first, so
        // the words that the copies below do not reach are zero.
        dsa.Clear();
        dsa.Words[0] = c.ds;
        dsa.Words[1] = 32;
        if (ecdsa)
        {
            CECCKey* signer = new CECCKey();
            signer->SetKeyIdText("DSIG");
            signer->SetEncryptAlgorithmId(5);
            signer->SetHashAlgorithmId(32);
            signer->SetKeySize(256);
            signer->ECDSAPublicKeyCompXList() = WordTexts(keys.x);
            signer->ECDSAPublicKeyCompYList() = WordTexts(keys.y);
            signer->ECDSAPrivateKeyList() = WordTexts(keys.ecPriv);
            desc.DigitalSignature().SetKey(signer);
            desc.DigitalSignature().SetKeySize(256);
            dsa.Words[2] = 256;
            std::copy(keys.x.begin(), keys.x.end(), dsa.Words + 11);
            std::copy(keys.y.begin(), keys.y.end(), dsa.Words + 28);
        }
        else
        {
            CRSAKey* signer = new CRSAKey();
            signer->SetKeyIdText("DSIG");
            signer->SetEncryptAlgorithmId(static_cast<int32_t>(c.ds));
            signer->SetHashAlgorithmId(32);
            signer->SetKeySize(2048);
            signer->RsaSystemModulusList() = WordTexts(keys.n);
            signer->PublicKeyExponentList() = WordTexts(keys.e);
            signer->RsaPrivateKeyList() = WordTexts(keys.d);
            desc.DigitalSignature().SetKey(signer);
            desc.DigitalSignature().SetKeySize(2048);
            dsa.Words[2] = 2048;
            std::copy(keys.e.begin(), keys.e.end(), dsa.Words + 11);
            std::copy(keys.n.begin(), keys.n.end(), dsa.Words + 75);
        }

        CImageBuilder builder(0);
        testing::internal::CaptureStdout();
        // The sixth argument asks for the trusted build, in which the builder signs with the key
        // set in DigitalSignature.
        const bool ok = builder.BuildBinFile(desc, BLF_VERSION_V2_0_0, PLATFORM_RZN2, "", false, true, false);
        const std::string output = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << output;
        const Bytes file = ReadBytes(Path("tim.bin"));
        decode::File f;
        ASSERT_EQ(decode::Read(file, f), "");
        decode::RecordLayout form;
        ASSERT_TRUE(decode::RecordLayoutOf(c.version, form));
        const uint32_t keyBytes = decode::KeyRecordBytes(c.version);
        // Block and area together take 812 bytes either way: 556 + 256 for RSA, 180 + 632 for
        // ECDSA.
        const size_t areaBytes = ecdsa ? 632 : 256;
        // In file order: header, two records, one key record, the 28-byte reserved area, then
        // signature block and area.
        ASSERT_EQ(file.size(), 56 + 2 * form.size + keyBytes + 28 + 812);
        EXPECT_EQ(CImageBuilder::GetTimSizeWithoutDs(desc), file.size() - areaBytes);

        // The TIM's record: it covers everything before the signature area and carries no digest.
        const size_t signedBytes = file.size() - areaBytes;
        EXPECT_EQ(f.records[0].imageSize, file.size());
        // The size to hash stops where the signature area begins, because a signature cannot cover
        // itself. The image size still counts the area.
        EXPECT_EQ(f.records[0].imageSizeToHash, signedBytes);
        EXPECT_EQ(Hex(f.records[0].hash.data(), form.hashBytes), std::string(2 * form.hashBytes, '0'));
        EXPECT_EQ(Hex(f.records[1].hash.data(), form.hashBytes), FieldDigest(m_dir, obm, "sha256sum", 32, form.hashBytes));

        // The key record in the form of the version.
        ASSERT_EQ(f.keys.size(), 1u);
        const Bytes& key = f.keys[0];
        ASSERT_EQ(key.size(), keyBytes);
        EXPECT_EQ(decode::At(key, 0), 0x4A544147u);   // JTAG
        EXPECT_EQ(decode::At(key, 4), 32u);
        // The exponent as a 32-bit field: the first word, with the remaining 63 places zero.
        std::vector<uint32_t> exponent(64, 0);
        exponent[0] = keys.e[0];
        Bytes hashInput;
        if (c.version >= 0x30400)
        {
            // From 0x30400 on, the key hash covers the word 0xA210, then the modulus, then the
            // exponent: 4 + 256 + 256 = 516 bytes. The older versions below hash the exponent
            // first and then the modulus, 512 bytes without a word in front.
            hashInput = LeBytes({0xA210});
            const Bytes n = LeBytes(keys.n), e = LeBytes(keys.e);
            hashInput.insert(hashInput.end(), n.begin(), n.end());
            hashInput.insert(hashInput.end(), e.begin(), e.end());
        }
        else
        {
            // Below 0x30300 the key takes the DS algorithm, whose id 1 hashes byte-swapped words.
            const bool swapped = c.version < 0x30300 && c.ds == 1;
            std::vector<uint32_t> words(keys.e);
            words.insert(words.end(), keys.n.begin(), keys.n.end());
            // Reverses the bytes within each word and keeps the order of the words: 0x00010001
            // becomes 0x01000100. Of the rows above this applies to version 0x30201 with algorithm
            // 1 alone.
            if (swapped)
                for (uint32_t& w : words)
                    w = (w >> 24) | ((w >> 8) & 0xFF00) | ((w << 8) & 0xFF0000) | (w << 24);
            hashInput = LeBytes(words);
        }
        const std::string keyHash = FieldDigest(m_dir, hashInput, "sha256sum", 32, 32);
        // Word offsets differ by record size. In 560 bytes there is no algorithm word, so the
        // exponent starts at 4, the modulus at 68 and the hash at 132. Otherwise the algorithm id
        // sits at word 4 and the rest moves up by one: 564 bytes end after the hash at 133, and
        // 596 bytes have eight more words, all zero.
        if (keyBytes == 560)
        {
            EXPECT_EQ(decode::At(key, 8), 256u);   // sizes in bytes
            EXPECT_EQ(decode::At(key, 12), 4u);
            EXPECT_EQ(decode::WordsOf(key, 4, 64), exponent);
            EXPECT_EQ(decode::WordsOf(key, 68, 64), keys.n);
            EXPECT_EQ(Hex(key.data() + 4 * 132, 32), keyHash);
        }
        else
        {
            EXPECT_EQ(decode::At(key, 8), 2048u);
            EXPECT_EQ(decode::At(key, 12), 32u);
            EXPECT_EQ(decode::At(key, 16), 3u);
            EXPECT_EQ(decode::WordsOf(key, 5, 64), keyBytes == 564 ? exponent : keys.e);
            EXPECT_EQ(decode::WordsOf(key, 69, 64), keys.n);
            EXPECT_EQ(Hex(key.data() + 4 * 133, 32), keyHash);
            if (keyBytes == 596)
            {
                EXPECT_EQ(Hex(key.data() + 4 * 141, 32), std::string(64, '0'));
            }
        }

        // The reserved area follows the keys.
        ASSERT_EQ(f.packages.size(), 1u);
        EXPECT_EQ(f.packages[0].id, 0x43525632u);
        EXPECT_EQ(decode::WordsOf(f.packages[0].body, 0, 1), std::vector<uint32_t>{5});

        // Signature information block.
        EXPECT_EQ(decode::At(f.block, 0), c.ds);
        EXPECT_EQ(decode::At(f.block, 4), 32u);
        EXPECT_EQ(decode::WordsOf(f.block, 3, 8), std::vector<uint32_t>(8, 0));
        if (ecdsa)
        {
            ASSERT_EQ(f.block.size(), 180u);
            EXPECT_EQ(decode::At(f.block, 8), 256u);
            // A coordinate has 8 words and its slot in the block 17, so nine zero words follow
            // each.
            std::vector<uint32_t> x(keys.x), y(keys.y);
            x.resize(17, 0);
            y.resize(17, 0);
            EXPECT_EQ(decode::WordsOf(f.block, 11, 17), x);
            EXPECT_EQ(decode::WordsOf(f.block, 28, 17), y);
            // R and S, 17 words each, then zeros; openssl verifies them over the signed bytes.
            ASSERT_EQ(f.area.size(), 632u);
            // R takes words 0 to 7 and S words 17 to 24 of the 158. This check and the two after
            // it cover the unused words behind S and inside both slots.
            EXPECT_EQ(decode::WordsOf(f.area, 34, 158 - 34), std::vector<uint32_t>(158 - 34, 0));
            EXPECT_EQ(decode::WordsOf(f.area, 8, 9), std::vector<uint32_t>(9, 0));
            EXPECT_EQ(decode::WordsOf(f.area, 25, 9), std::vector<uint32_t>(9, 0));
            // rend() - 32 stands for byte 31, so the first 32 bytes are read backwards, which
            // turns the little-endian R into the big-endian number that DER needs. S starts 17
            // words, or 68 bytes, further on.
            const Bytes r(f.area.rend() - 32, f.area.rend());
            const Bytes s(f.area.rend() - 68 - 32, f.area.rend() - 68);
            Bytes body;
            AppendDerInteger(body, r);
            AppendDerInteger(body, s);
            // The DER SEQUENCE around both numbers. Its body has at most 2 * 35 = 70 bytes, so one
            // length byte is enough.
            Bytes der{0x30, static_cast<uint8_t>(body.size())};
            der.insert(der.end(), body.begin(), body.end());
            // The signed bytes include the signature information block; just the area itself is
            // left out.
            EXPECT_TRUE(OpensslVerifies(m_dir, keys.ecPublic, der, Bytes(file.begin(), file.begin() + signedBytes)));
        }
        else
        {
            ASSERT_EQ(f.block.size(), 556u);
            // Up to 0x302FF the block gives the key size in bytes, after that in bits: 2048 / 8 =
            // 256.
            EXPECT_EQ(decode::At(f.block, 8), c.version <= 0x302FF ? 256u : 2048u);
            // Algorithm 1 below 0x30400 stores the words most significant first.
            std::vector<uint32_t> e(keys.e), n(keys.n);
            // The words change places and the bytes within a word do not, so 0x00010001 moves from
            // the first to the last of the exponent's 64 places.
            if (c.ds == 1)
            {
                std::reverse(e.begin(), e.end());
                std::reverse(n.begin(), n.end());
            }
            EXPECT_EQ(decode::WordsOf(f.block, 11, 64), e);
            EXPECT_EQ(decode::WordsOf(f.block, 75, 64), n);
            // The signature, least significant byte first; algorithm 1 reverses its 64 words.
            ASSERT_EQ(f.area.size(), 256u);
            Bytes area(f.area);
            // Undoes the word order of algorithm 1: word 0 changes places with word 63, 1 with 62,
            // and so on, 4 bytes at a time.
            if (c.ds == 1)
                for (int i = 0, j = 63; i < j; ++i, --j)
                    std::swap_ranges(area.begin() + 4 * i, area.begin() + 4 * i + 4, area.begin() + 4 * j);
            // openssl expects the most significant byte first, so the 256 bytes are reversed as a
            // whole.
            const Bytes signature(area.rbegin(), area.rend());
            EXPECT_TRUE(OpensslVerifies(m_dir, keys.rsaPublic, signature, Bytes(file.begin(), file.begin() + signedBytes)));
        }
    }
}

// When every package was taken out before a build (by the builder's own cleaning, or by a caller),
// no reserved area is written, and the header says so: no 16 bytes of OPTH/Term framing are counted
// for an area that is not there.
TEST_F(ImageBuilderTest, RemovingEveryPackageLeavesNoReservedBytesInTheHeader)
{
    {
        // Only a vendor DDR package, which the build removes.
        CTimDescriptor desc;
        desc.ImagesList().push_back(MakeImage("TIMH", Path("tim.bin"), "SHA-256"));
        CVendorDDRInitialization* vendor = new CVendorDDRInitialization();
        vendor->SetDdrPid("0x00000101");
        vendor->GetScript().AddInstruction(Instruction("WRITE", 0xD0000004, 2));
        desc.ExtendedReservedData().ErdVec().push_back(vendor);
        // At first the header counts the framing and the vendor package; the build has to bring
        // this down to 0 and not just to 16.
        FinishDescriptor(desc, 0x30500, false, 16 + vendor->PackageSize());
        testing::internal::CaptureStdout();
        const bool ok = BuildPlain(desc);
        const std::string output = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << output;
        EXPECT_EQ(desc.TimHeader()->SizeOfReserved, 0u);
        const Bytes file = ReadBytes(Path("tim.bin"));
        decode::File f;
        ASSERT_EQ(decode::Read(file, f), "");
        EXPECT_FALSE(f.hasReserved);
        EXPECT_EQ(f.header[13], 0u);
        EXPECT_EQ(file.size(), 56u + 108);
        // Sizes and digest are worked out after the removal; older values would be larger than the
        // 164 bytes of this file.
        EXPECT_EQ(f.records[0].imageSize, file.size());
        EXPECT_EQ(f.records[0].imageSizeToHash, file.size());
        EXPECT_EQ(Hex(file.data() + 84, 32), SelfDigest(file, 64, "-sha256"));
    }
    {
        // A TIM for the signing device whose caller removed the last package.
        CTimDescriptor desc;
        desc.ImagesList().push_back(MakeImage("TIMH", Path("tim.bin"), "SHA-256"));
        // 16 bytes are the framing of an area with no package in it: 8 for OPTH and the count, 8
        // for Term.
        FinishDescriptor(desc, 0x30400, true, 16);
        desc.DsaRecord()->EncryptAlgorithmID() = 3;
        desc.DsaRecord()->HashAlgorithmID() = 32;
        desc.DsaRecord()->KeySize() = 2048;
        CImageBuilder builder(0);
        testing::internal::CaptureStdout();
        const bool ok = builder.BuildTimNoDsAndTimHash(desc, BLF_VERSION_V2_0_0, false, false,
                                                       Path("TimNoDS.bin").c_str());
        const std::string output = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << output;
        const Bytes file = ReadBytes(Path("TimNoDS.bin"));
        // Header word 13, the size of the reserved area, at byte 4 * 13 = 52.
        EXPECT_EQ(Word(file, 52), 0u);
        // Header, one record and the RSA signature block, 708 bytes, with nothing between record
        // and block.
        EXPECT_EQ(file.size(), 56u + 96 + 556);
        // The image size counts the 256-byte signature area that this file does not have, 708 +
        // 256 = 964. The size to hash is the 708 bytes that are there.
        EXPECT_EQ(Word(file, 56 + 16), file.size() + 256);
        EXPECT_EQ(Word(file, 56 + 20), file.size());
    }
}
