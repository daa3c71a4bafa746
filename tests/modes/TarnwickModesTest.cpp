// End-to-end runs of the built tarnwick on small BLFs written here: the TIM without signature,
// the signing device's step done by openssl, the complete TIM and the DTIM key component files.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "support/CaseNames.h"
#include "support/ScratchFolder.h"
#include "support/TimDecoder.h"
#include "support/ToolTestSupport.h"

namespace fs = std::filesystem;

using namespace tool_test;

namespace
{

// Builds small BLFs with payloads and key files, runs tarnwick on them and takes the written TIMs
// apart word by word. The main path has three steps: mode 1 or 4 writes a TIM without signature,
// openssl signs that file, and mode 2 appends the signature, which is then turned back into
// openssl's byte order and verified. A fixture makes two RSA keys for a suite and gives a test its
// own folder, where helpers write inputs under fixed names. Other tests cover refusals, older TIM
// versions and the component files of mode 3.
constexpr uint32_t kTimh = 0x54494D48;
constexpr uint32_t kTim2 = 0x54494D32;
// The four characters of the name as one word, the first in the top byte: E is 0x45, N 0x4E, C
// 0x43 and K 0x4B.
constexpr uint32_t kEnck = 0x454E434B;
// The sizes add up to a whole file. A TIM with two images and no key has 56 + 2 * 96 + 556 = 804
// bytes without signature; one key record makes it 1400. Mode 2 then adds a 256-byte signature
// area, so 804 becomes 1060.
constexpr uint32_t kHeader = 56;
constexpr uint32_t kRecord = 96;      // image record of a 0x30400 TIM
constexpr uint32_t kKeyRecord = 596;  // key record of a 0x30400 TIM
constexpr uint32_t kDsBlock = 556;    // RSA signature information block

// One entry of [Image_List], together with what WriteBlf needs to create its file. The position in
// the vector matters too: BlfText derives the image number, the next image ID and the flash
// address from it.
struct Image
{
    std::string id;    // Image_ID
    std::string name;  // ID_Name
    // Which TIM the image belongs to: the value matches the -t type of mode 1, so the two entries
    // with 5 form the recovery TIM.
    int timIncluded;
    std::string path;  // relative to the BLF
    std::string type;
    size_t size;  // bytes written for a payload; TIM images get no content
};

// Returns the complete BLF text with [Image_List] as its last section, so a test can add another
// image by appending lines. Other tests replace exact lines of this text, such as "Trusted = 1" or
// "Number_of_Keys = 0"; a change to the wording here makes those replacements fail.
std::string BlfText(const std::vector<Image>& images, int trusted, const std::string& processor = "QZ3440")
{
    std::ostringstream t;
    t << "[BLF_Version]\nBlf_Version_Number = V2.1.0\n\n"
      << "[Flash_Properties]\nFlash_Family = NAND\nFlash_Block_Size = 0x20000\n\n"
      << "[Flash_Options]\nErase_All_Flash = 0\n\n"
      << "[TIM_Configuration]\nNumber_of_Images = " << images.size() << "\nNumber_of_Keys = 0\n"
      << "Trusted = " << trusted << "\nVersion = 0x00030400\nIssue_Date = 0x20261215\n"
      << "OEM_UniqueID = 0x12345678\nProcessor_Type = " << processor << "\n"
      << "Boot_Flash_Signature = 0x4E414E08\n\n[Image_List]\n";
    for (size_t i = 0; i < images.size(); ++i)
    {
        const Image& im = images[i];
        // The chain follows the order of the list and does not stop at the end of a TIM: OBMI
        // points to the recovery TIM's ID here. The TIM that mode 1 writes for type 1 still ends
        // its own chain at OBMI, which Mode1Types checks.
        const std::string next = i + 1 < images.size() ? images[i + 1].id : "0xFFFFFFFF";
        // Image numbers start at 1, while the flash address counts from 0 in steps of one flash
        // block. The third image has i = 2, so it gets number 3 and address 0x40000.
        t << tool_test::ImageRecordLines({static_cast<int>(i + 1), im.id, im.name, im.timIncluded, next, im.path,
                                          static_cast<uint32_t>(0x20000 * i), im.type});
    }
    return t.str();
}

// Main TIM (type 1), recovery TIM (type 5) and one DTIM (type 3), each with one payload.
const std::vector<Image> kImages = {
    {"0x54494D48", "TIMH", 1, "TIM.bin", "RAW", 0},   {"0x4F424D49", "OBMI", 1, "obm.bin", "RAW", 4096},
    {"0x54494D48", "TIMH", 5, "TIM_R.bin", "RAW", 0}, {"0x52454331", "REC1", 5, "rec.bin", "RAW", 2048},
    {"0x54494D32", "TIM2", 3, "TIM2.bin", "DTIM", 0}, {"0x43505449", "CPTI", 3, "cp.bin", "RAW", 8192},
};

// Fixture for the whole set. The static members are shared with the derived fixtures Mode1Types
// and HsmFlow, but googletest treats those as suites of their own, so the setup runs again for
// them and replaces folder and keys. Nothing may be carried from one suite to the next.
class TarnwickModes : public ::testing::Test
{
protected:
    // Makes the keys once per suite, because generating RSA keys is slow. They are written to the
    // scratch folder itself, above the folders of the tests, so a test that lists or changes its
    // own folder does not meet them.
    static void SetUpTestSuite()
    {
        s_pScratch.reset(new test_support::ScratchFolder("tarnwick-modes"));
        s_keys = s_pScratch->Path();
        ASSERT_FALSE(s_keys.empty());
        s_timKey = MakeRsaKey(s_keys, "tim", 2048);
        s_dtimKey = MakeRsaKey(s_keys, "dtim", 2048);
    }
    static void TearDownTestSuite() { s_pScratch.reset(); }

    void SetUp() override
    {
        // The name of a parameterised test holds a slash between the test name and the parameter
        // name. With the slash replaced, the test gets one folder directly below the scratch
        // folder instead of a nested one.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        m_dir = s_keys + "/" + name;
        fs::create_directories(m_dir);
    }

    std::string Path(const std::string& name) const { return m_dir + "/" + name; }

    // Writes the BLF, the payloads and empty TIM files; returns the BLF path.
    std::string WriteBlf(const std::vector<Image>& images, int trusted = 1, const std::string& name = "t.blf")
    {
        // Payloads get rising seeds, so that a hash taken from the wrong image can be told from
        // the right one. With kImages, obm.bin uses 7, rec.bin 8 and cp.bin 9.
        uint32_t seed = 7;
        for (const Image& im : images)
        {
            // A file is created for a payload and, empty, for a DTIM image. A RAW image of size 0,
            // such as TIM.bin, gets none. Mode2Refusals depends on this when it takes the absence
            // of TIM.bin as proof that nothing was written.
            if (im.size > 0)
                WriteBytes(Path(im.path), Pattern(im.size, seed++));
            else if (im.type == "DTIM")
                WriteBytes(Path(im.path), {});
        }
        WriteText(Path(name), BlfText(images, trusted));
        return Path(name);
    }

    // Writes the public key file for -k. The name is fixed, so a second call in the same test
    // replaces the first file; a test that needs two key files at once has to write the other
    // under its own name.
    std::string TimKeyFile(const std::string& algorithm = "PKCS1_v1_5_Ippcp")
    {
        WriteText(Path("tim-key.txt"), KeyFileText("Digital_Signature_Data", algorithm, s_timKey));
        return Path("tim-key.txt");
    }
    // Writes the key file for -p, the same key data under the DTIM_Keys_Data section. As with
    // TimKeyFile, a later call replaces the file; the mode 3 test uses this to go from a 2048-bit
    // to a 1024-bit key.
    std::string DtimKeyFile(const RsaKey& key)
    {
        WriteText(Path("dtim-key.txt"), KeyFileText("DTIM_Keys_Data", "PKCS1_v1_5_Ippcp", key));
        return Path("dtim-key.txt");
    }

    // Mode 1 for the main TIM; the TIM without signature.
    Bytes MakeTimNoDs(const std::string& blf, const std::string& keyFile, const std::string& out)
    {
        // The failure is recorded with EXPECT because ASSERT cannot be used in a function that
        // returns a value. The test therefore goes on after a failed run, and callers that depend
        // on the file check that the returned bytes are not empty.
        ProgramResult r = Tarnwick({"-m", "1", "-r", blf, "-t", "1", "-k", keyFile, "-i", out});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return ReadBytes(out);
    }

    // Owns the folder that holds the keys and the folders of the tests. It has to live until the
    // last test of the suite is done, so it is released in TearDownTestSuite and not in a
    // destructor of the fixture.
    static std::unique_ptr<test_support::ScratchFolder> s_pScratch;

    // Path of the scratch folder. SetUp builds m_dir from it, so it must be set before the first
    // test runs.
    static std::string s_keys;
    static RsaKey s_timKey;
    static RsaKey s_dtimKey;
    std::string m_dir;
};

std::unique_ptr<test_support::ScratchFolder> TarnwickModes::s_pScratch;
std::string TarnwickModes::s_keys;
RsaKey TarnwickModes::s_timKey;
RsaKey TarnwickModes::s_dtimKey;

// Gives lowercase hex without separators, the form in which the digests of the files are compared.
// The byte 0xA5 gives digit 10 and then digit 5, so "a5".
std::string HexOf(const uint8_t* p, size_t n)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i)
    {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// ---- mode 1 ----

struct Mode1Case
{
    int timType;
    // Four characters that the test folds into the image ID expected in the TIM's first record, so
    // the string must not be shorter than four.
    const char* timId;
    size_t payload;  // index in kImages of the TIM's one payload
    bool byteSwap;
};

// The name has to differ between cases, since googletest rejects duplicate parameter names. Type 3
// occurs twice, and the suffix is what separates Type3 from Type3ByteSwap.
std::string NameOf(const Mode1Case& c) { return "Type" + std::to_string(c.timType) + (c.byteSwap ? "ByteSwap" : ""); }
void PrintTo(const Mode1Case& c, std::ostream* os) { *os << NameOf(c); }

class Mode1Types : public TarnwickModes, public ::testing::WithParamInterface<Mode1Case>
{
};

// Writes a TIM of the given type from the shared image list and checks header, records, signature
// block and key record against the inputs. The same BLF serves the three types, so the test also
// shows that a TIM takes up its own two images and leaves out the other four.
TEST_P(Mode1Types, WritesTheTimOfTheType)
{
    const Mode1Case& c = GetParam();
    const std::string blf = WriteBlf(kImages);
    const std::string out = Path("TimNoDS.bin");
    std::vector<std::string> args = {"-m", "1", "-r", blf, "-t", std::to_string(c.timType), "-i", out};
    // Plain patterns are enough here: mode 1 copies these two files into the key record without
    // checking them as signatures. The seeds differ so that a mix-up of exponent and modulus would
    // show. The length matters, as Mode1Refusals shows with a file of 255 bytes.
    const Bytes signedExponent = Pattern(256, 101);
    const Bytes signedModulus = Pattern(256, 202);
    if (c.timType == 3)
    {
        WriteBytes(Path("exp.sig"), signedExponent);
        WriteBytes(Path("mod.sig"), signedModulus);
        // A DTIM takes its signer's key through -p and needs the two signed component files as
        // well. The other types take the key through -k.
        args.insert(args.end(), {"-p", DtimKeyFile(s_dtimKey), "-u", Path("exp.sig"), "-v", Path("mod.sig")});
    }
    else
    {
        args.insert(args.end(), {"-k", TimKeyFile()});
    }
    // In mode 1 the switch concerns the signed component files of a DTIM; the expected bytes
    // further down are reversed to match.
    if (c.byteSwap)
        args.push_back("-a");
    ProgramResult r = Tarnwick(args);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_NE(r.output.find(kOk), std::string::npos);

    const Bytes tim = ReadBytes(out);
    // The run names what it wrote, where it stays: the output, not the engine's work copy.
    EXPECT_EQ(WroteLinesBeforeSuccess(r.output), (std::vector<WroteLine>{{out, tim.size()}})) << r.output;
    const uint32_t keys = c.timType == 3 ? 1 : 0;
    // For types 1 and 5 this is 56 + 192 + 556 = 804 bytes, for the DTIM with its one key record
    // 1400. An exact match also rules out padding and a signature area at this stage.
    ASSERT_EQ(tim.size(), kHeader + 2 * kRecord + keys * kKeyRecord + kDsBlock) << "two images, no reserved data";
    decode::File f;
    ASSERT_EQ(decode::Read(tim, f, false), "");
    EXPECT_EQ(f.header[decode::kVersion], 0x30400u);
    EXPECT_EQ(f.header[decode::kIdentifier], kTimh);
    EXPECT_EQ(f.header[decode::kTrusted], 1u);
    EXPECT_EQ(f.header[decode::kNumImages], 2u);
    EXPECT_EQ(f.header[decode::kNumKeys], keys);

    // The TIM's own record heads the list, chained to its payload; the TIM signs all of itself.
    const uint32_t timId = (uint32_t(c.timId[0]) << 24) | (uint32_t(c.timId[1]) << 16) | (uint32_t(c.timId[2]) << 8) |
                           uint32_t(c.timId[3]);
    ASSERT_EQ(f.records.size(), 2u);
    EXPECT_EQ(f.records[0].imageId, timId);
    // The size to hash equals the file size, because the file still lacks the signature. After
    // mode 2 the file is 256 bytes longer, and this value marks where the signed part ends.
    EXPECT_EQ(f.records[0].imageSizeToHash, tim.size());
    const Image& payload = kImages[c.payload];
    // The ID is kept as text such as "0x4F424D49"; stoul with base 16 accepts the 0x prefix.
    EXPECT_EQ(f.records[0].nextImageId, std::stoul(payload.id, nullptr, 16));
    EXPECT_EQ(f.records[1].imageId, std::stoul(payload.id, nullptr, 16));
    EXPECT_EQ(f.records[1].nextImageId, 0xFFFFFFFFu);
    EXPECT_EQ(HexOf(f.records[1].hash.data(), 32), Sha256Hex(Path(payload.path)));

    // The signature information block carries the public key of the signer.
    const RsaKey& signer = c.timType == 3 ? s_dtimKey : s_timKey;
    // The third word is the key size, in bits for this TIM version. The test for version 0x30102
    // finds 1 as the algorithm and 256, a size in bytes, in the same two places.
    EXPECT_EQ(Word(f.block, 0), 3u);
    EXPECT_EQ(Word(f.block, 4), 32u);
    EXPECT_EQ(Word(f.block, 8), 2048u);
    EXPECT_EQ(Word(f.block, 44), signer.exponent);
    // The modulus fills words 75 to 138, which is bytes 300 to 556 and so the end of the block. It
    // is stored least significant byte first, while RsaKey holds it most significant byte first,
    // hence the reversal before the comparison.
    Bytes modulus(f.block.begin() + 75 * 4, f.block.begin() + 139 * 4);
    std::reverse(modulus.begin(), modulus.end());
    EXPECT_EQ(modulus, signer.modulus);

    if (c.timType == 3)
    {
        // The DTIM carries the ENCK key: the signed exponent and modulus files, as words.
        ASSERT_EQ(f.keys.size(), 1u);
        const Bytes& key = f.keys[0];
        EXPECT_EQ(Word(key, 0), kEnck);
        EXPECT_EQ(Word(key, 8), 2048u);
        EXPECT_EQ(Word(key, 16), 0x80000003u);
        // The key record starts with 20 bytes of fixed words. The exponent area follows at 20 and
        // the modulus area at 20 + 256 = 276, 256 bytes each. The last 64 of the record's 596
        // bytes are not looked at here.
        Bytes a(key.begin() + 20, key.begin() + 20 + 256);
        Bytes b(key.begin() + 276, key.begin() + 276 + 256);
        Bytes expectA = signedExponent, expectB = signedModulus;
        // The switch reverses a component file as a whole, from the last byte to the first, and
        // not word by word. Without it the bytes appear in the record just as they are in the
        // file.
        if (c.byteSwap)
        {
            std::reverse(expectA.begin(), expectA.end());
            std::reverse(expectB.begin(), expectB.end());
        }
        EXPECT_EQ(a, expectA);
        EXPECT_EQ(b, expectB);
    }
}

// The third value is a position in kImages: 1 is OBMI, 3 is REC1 and 5 is CPTI. The recovery TIM
// has the same ID as the main TIM, so the first two cases can be told apart by their payload but
// not by the TIM's ID.
INSTANTIATE_TEST_SUITE_P(Types, Mode1Types,
                         ::testing::Values(Mode1Case{1, "TIMH", 1, false}, Mode1Case{5, "TIMH", 3, false},
                                           Mode1Case{3, "TIM2", 5, false}, Mode1Case{3, "TIM2", 5, true}),
                         test_support::CaseNamer());

// Covers mistakes that mode 1 or 4 must refuse with a message that names the cause. Apart from the
// one mistake, a row gives a valid command line; otherwise another refusal could come first and
// hide the one under test.
TEST_F(TarnwickModes, Mode1Refusals)
{
    const std::string blf = WriteBlf(kImages);
    const std::string plainBlf = Path("plain.blf");
    WriteText(plainBlf, BlfText(kImages, 0));
    const std::string key = TimKeyFile();
    // One byte less than the 256 that the field takes, the smallest shortage there is. full.sig
    // has the right length, so in the rows that use both files the complaint has to be about the
    // short one.
    WriteBytes(Path("short.sig"), Pattern(255, 3));
    WriteBytes(Path("full.sig"), Pattern(256, 4));
    const std::string dtimKey = DtimKeyFile(s_dtimKey);

    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        const char* expected;
        // The output that must not exist after the run. It is empty for the relative path, which
        // is resolved from the working directory of the run and not from the folder of the test;
        // that row is checked by its message alone.
        std::string absentFile;
    };
    const std::vector<Case> cases = {
        {"untrusted BLF",
         {"-m", "1", "-r", plainBlf, "-t", "1", "-k", key, "-i", Path("a.bin")},
         "The blf file is not trusted: no TIM without signature is made for it.",
         Path("a.bin")},
        {"untrusted BLF, mode 4",
         {"-m", "4", "-r", plainBlf, "-k", key, "-i", Path("b.bin")},
         "The blf file is not trusted",
         Path("b.bin")},
        {"relative output in a missing folder",
         {"-m", "1", "-r", blf, "-t", "1", "-k", key, "-i", "no-such-folder-h17/x.bin"},
         "no-such-folder-h17",
         ""},
        {"short signed exponent file",
         {"-m", "1", "-r", blf, "-t", "3", "-p", dtimKey, "-u", Path("short.sig"), "-v", Path("full.sig"), "-i",
          Path("c.bin")},
         "short.sig",
         Path("c.bin")},
        {"missing signed modulus file",
         {"-m", "1", "-r", blf, "-t", "3", "-p", dtimKey, "-u", Path("full.sig"), "-v", Path("none.sig"), "-i",
          Path("d.bin")},
         "none.sig",
         Path("d.bin")},
        {"missing BLF with a key file",
         {"-m", "4", "-r", Path("none.blf"), "-k", key, "-i", Path("e.bin")},
         "ProcessBLF failed,don't parse TIMDSInfo and DTIMKeyInfo.",
         Path("e.bin")},
        {"no image of the type",
         {"-m", "1", "-r", blf, "-t", "7", "-p", dtimKey, "-u", Path("full.sig"), "-v", Path("full.sig"), "-i",
          Path("f.bin")},
         "TIMH file is not included but it is enable!",
         Path("f.bin")},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The rows share one folder and run in sequence. Since they use different output names, a
        // file left by one row cannot make the check of another pass or fail.
        ProgramResult r = Tarnwick(c.args);
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find(c.expected), std::string::npos) << r.output;
        if (!c.absentFile.empty())
        {
            EXPECT_FALSE(fs::exists(c.absentFile));
        }
    }
    // Nothing half-written is left beside the outputs either.
    for (const auto& entry : fs::directory_iterator(m_dir))
        EXPECT_EQ(entry.path().filename().string().find(".bin."), std::string::npos) << entry.path();
}

// An output named like one of the run's inputs would destroy that input: modes 1, 3 and 4 refuse
// as mode 2 does, and leave every file as it was.
TEST_F(TarnwickModes, OutputsNeverOverwriteAnInput)
{
    // The inputs are read into memory before the first run and compared after each one. The
    // message alone would not be enough, because a run could print the refusal after it had
    // already truncated the file.
    const std::string blf = WriteBlf(kImages);
    const std::string key = TimKeyFile();
    const std::string dtimKey = DtimKeyFile(s_dtimKey);
    WriteBytes(Path("full.sig"), Pattern(256, 4));
    WriteBytes(Path("full2.sig"), Pattern(256, 5));
    const std::vector<std::string> inputs = {blf, key, dtimKey, Path("full.sig"), Path("full2.sig")};
    std::vector<Bytes> before;
    for (const std::string& file : inputs)
        before.push_back(ReadBytes(file));

    // expected is the name of the output as the refusal gives it, without the leading "The ",
    // which the loop adds. It tells which of the two outputs of mode 3 was refused.
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"mode 1, the key file", {"-m", "1", "-r", blf, "-t", "1", "-k", key, "-i", key}, "TIM output file"},
        {"mode 1, the BLF", {"-m", "1", "-r", blf, "-t", "1", "-k", key, "-i", blf}, "TIM output file"},
        {"mode 1, the signed modulus file",
         {"-m", "1", "-r", blf, "-t", "3", "-p", dtimKey, "-u", Path("full.sig"), "-v", Path("full2.sig"), "-i",
          Path("full.sig")},
         "TIM output file"},
        {"mode 1, the signed exponent file, by another path",
         {"-m", "1", "-r", blf, "-t", "3", "-p", dtimKey, "-u", Path("full.sig"), "-v", Path("full2.sig"), "-i",
          m_dir + "/./full2.sig"},
         "TIM output file"},
        {"mode 4, the key file", {"-m", "4", "-r", blf, "-k", key, "-i", key}, "TIM output file"},
        {"mode 4, the BLF", {"-m", "4", "-r", blf, "-k", key, "-i", blf}, "TIM output file"},
        {"mode 3, one file for both",
         {"-m", "3", "-r", blf, "-p", dtimKey, "-n", Path("c.bin"), "-e", Path("c.bin")},
         "modulus output file"},
        {"mode 3, modulus over the BLF",
         {"-m", "3", "-r", blf, "-p", dtimKey, "-n", blf, "-e", Path("e.bin")},
         "modulus output file"},
        {"mode 3, exponent over the key file",
         {"-m", "3", "-r", blf, "-p", dtimKey, "-n", Path("n.bin"), "-e", dtimKey},
         "exponent output file"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ProgramResult r = Tarnwick(c.args);
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find(std::string("The ") + c.expected), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("would overwrite an input of this run."), std::string::npos) << r.output;
        for (size_t i = 0; i < inputs.size(); ++i)
            EXPECT_EQ(ReadBytes(inputs[i]), before[i]) << inputs[i];
        // In two of the mode 3 rows one output clashes while the other has a free name. The free
        // one must be absent too: the names are checked together before anything is written, so no
        // run stops halfway with one file made.
        for (const char* out : {"c.bin", "e.bin", "n.bin"})
            EXPECT_FALSE(fs::exists(Path(out))) << out;
    }
}

// A key whose size is smaller than its word lists: zero padding is dropped and the key record
// carries the key; a non-zero word past the key size refuses the run instead of giving a record
// of zeros.
TEST_F(TarnwickModes, KeySizeBelowItsWordLists)
{
    // Works on a copy, because the BLF names its images by paths relative to itself. The images
    // must lie in a folder called images beside the changed BLF.
    const std::string data = std::string(TEST_DATA_DIR) + "/blf";
    fs::create_directories(Path("images"));
    for (const char* image : {"tim.bin", "obm.bin"})
        fs::copy_file(data + "/images/" + image, Path(std::string("images/") + image));
    std::ifstream in(data + "/trusted.blf");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Replaces the first occurrence. The ASSERT leaves the lambda and not the test, so a text that
    // is missing is reported but the following lines still run.
    auto replace = [&](const std::string& from, const std::string& to)
    {
        ASSERT_NE(text.find(from), std::string::npos) << from;
        text.replace(text.find(from), from.size(), to);
    };
    // Both sizes are halved and the word lists stay as they are. A 1024-bit key has 32 words,
    // while the lists still hold 64, so the upper 32 modulus words lie beyond the key.
    replace("1_KEY_Key_Size_in_bits = 2048", "1_KEY_Key_Size_in_bits = 1024");
    replace("1_KEY_Public_Key_Size_in_bytes = 256", "1_KEY_Public_Key_Size_in_bytes = 128");
    WriteText(Path("long.blf"), text);

    // The high half of key 1's modulus made zero.
    std::istringstream lines(text);
    std::string padded, line;
    bool inModulus = false, seenKey = false;
    while (std::getline(lines, line))
    {
        // Follows the sections line by line, because several sections can hold a list of this
        // name. The closing line also contains RSA_System_Modulus, so it is the End_ in front that
        // switches inModulus off again.
        seenKey = seenKey || line.find("Begin_KEY_1") != std::string::npos;
        if (seenKey && line.find("RSA_System_Modulus") != std::string::npos)
            inModulus = line.find("End_") == std::string::npos;
        // List lines have the form "#40 = 0x12345678". The number after the # is read, and past 32
        // the part up to the equals sign is kept and the value replaced, which gives "#40 =
        // 0x00000000". The count stays at 64, so only the values differ from long.blf.
        if (inModulus && line.size() > 1 && line[0] == '#' && std::atoi(line.c_str() + 1) > 32)
            line = line.substr(0, line.find('=') + 1) + " 0x00000000";
        // Ends the search for key 1. Without this, a modulus list in a section after the keys
        // would be zeroed as well.
        if (line.find("End_Keys_Data") != std::string::npos)
            seenKey = false;
        padded += line + "\n";
    }
    WriteText(Path("padded.blf"), padded);

    ProgramResult r = Tarnwick({"-m", "1", "-r", Path("long.blf"), "-t", "1", "-i", Path("long.bin")});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("Key 1 (JTAG) of " + Path("long.blf") +
                            ": RSA_System_Modulus holds 64 words and a non-zero word past the 32 of a 1024-bit key"),
              std::string::npos)
        << r.output;
    EXPECT_FALSE(fs::exists(Path("long.bin")));

    r = Tarnwick({"-m", "1", "-r", Path("padded.blf"), "-t", "1", "-i", Path("padded.bin")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    decode::File f;
    ASSERT_EQ(decode::Read(ReadBytes(Path("padded.bin")), f, false), "");
    const Bytes* found = nullptr;
    // The records are searched for JTAG with a size of 1024, so the test does not depend on the
    // place of that key among the keys of the BLF.
    for (const Bytes& key : f.keys)
        if (Word(key, 0) == 0x4A544147u && Word(key, 8) == 1024u)
            found = &key;
    ASSERT_NE(found, nullptr) << "no key record of JTAG";
    const Bytes& record = *found;
    // In the record the exponent starts at word 5 and has room for 64 words, so the modulus begins
    // at word 69. Its 32 words end at word 100, which must still hold key data, and word 101 is
    // the first that has to be zero.
    EXPECT_EQ(Word(record, 4 * 5), 0x10001u) << "exponent";
    EXPECT_EQ(Word(record, 4 * 69), 0x6D0D756Bu) << "first modulus word";
    EXPECT_NE(Word(record, 4 * (69 + 31)), 0u) << "last modulus word of the key";
    EXPECT_EQ(Word(record, 4 * (69 + 32)), 0u);
}

TEST_F(TarnwickModes, Mode1MissingPayloadNamesTheFile)
{
    const std::string blf = WriteBlf(kImages);
    // The BLF still lists the image. This separates a missing payload from an image that was never
    // listed.
    fs::remove(Path("obm.bin"));
    ProgramResult r = Tarnwick({"-m", "1", "-r", blf, "-t", "1", "-k", TimKeyFile(), "-i", Path("o.bin")});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find(Path("obm.bin") + " is not exist but it is included in Tim"), std::string::npos)
        << r.output;
    EXPECT_FALSE(fs::exists(Path("o.bin")));
}

// An image listed past Number_of_Images is named in a warning and left out: the run goes on with the
// images the count takes, to the same TIM as without the extra keys.
TEST_F(TarnwickModes, Mode1ImageBeyondTheCountIsNamedAndLeftOut)
{
    const std::string blf = WriteBlf(kImages);
    const Bytes without = MakeTimNoDs(blf, TimKeyFile(), Path("without.bin"));
    WriteBytes(Path("extra.bin"), Pattern(512, 99));
    std::ifstream in(blf);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The new image gets number 7 while Number_of_Images stays 6. The lines can simply be
    // appended, because [Image_List] is the last section that BlfText writes.
    WriteText(Path("extra.blf"), text + ImageRecordLines({static_cast<int>(kImages.size() + 1), "0x4558544D", "EXTM",
                                                          1, "0xFFFFFFFF", "extra.bin", 0x200000, "RAW"}));
    ProgramResult r =
        Tarnwick({"-m", "1", "-r", Path("extra.blf"), "-t", "1", "-k", TimKeyFile(), "-i", Path("with.bin")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Warning: image 7 of [Image_List] in " + Path("extra.blf") +
                            " (ID EXTM, path extra.bin) is beyond Number_of_Images = 6: it is left out"),
              std::string::npos)
        << r.output;
    // Equality of the whole file is the strong check here: an extra record, a changed chain or a
    // different image count would each alter some byte.
    EXPECT_EQ(ReadBytes(Path("with.bin")), without);
}

// Images in a user folder named "temp" are ordinary files, not entries of the engine's container.
TEST_F(TarnwickModes, Mode1ImagesInAFolderNamedTemp)
{
    fs::create_directories(Path("temp"));
    std::vector<Image> images = kImages;
    // The image and the output are both placed below temp, so reading and writing through such a
    // folder are covered by one run.
    images[1].path = "temp/obm.bin";
    const std::string blf = WriteBlf(images);
    ProgramResult r = Tarnwick({"-m", "1", "-r", blf, "-t", "1", "-k", TimKeyFile(), "-i", Path("temp/TimNoDS.bin")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const Bytes tim = ReadBytes(Path("temp/TimNoDS.bin"));
    ASSERT_GE(tim.size(), kHeader + 2 * kRecord);
    // The payload's record is the second one and its hash starts 28 bytes into it, at file offset
    // 56 + 96 + 28 = 180. The comparison shows that the user's file was hashed.
    EXPECT_EQ(HexOf(&tim[kHeader + kRecord + 28], 32), Sha256Hex(Path("temp/obm.bin")));
}

// ---- the signing device's road: mode 1, openssl, mode 2 ----

struct FlowCase
{
    // algorithm goes into the key file and decides in which word order mode 2 stores the
    // signature. byteSwap states whether the signature file has the most significant byte first,
    // and so whether -a is given.
    const char* name;
    const char* algorithm;
    bool byteSwap;
};

std::string NameOf(const FlowCase& c) { return c.name; }
void PrintTo(const FlowCase& c, std::ostream* os) { *os << NameOf(c); }

class HsmFlow : public TarnwickModes, public ::testing::WithParamInterface<FlowCase>
{
};

// Runs the complete path: mode 1, a signature by openssl, mode 2, and then the way back from the
// stored form to bytes that openssl verifies. Since openssl makes the signature and also judges
// the result, tarnwick is not checked against itself.
TEST_P(HsmFlow, CompleteTimVerifiesWithOpenssl)
{
    const FlowCase& c = GetParam();
    const std::string blf = WriteBlf(kImages);
    const Bytes timNoDs = MakeTimNoDs(blf, TimKeyFile(c.algorithm), Path("TimNoDS.bin"));
    ASSERT_FALSE(timNoDs.empty());

    ProgramResult sign =
        Openssl({"dgst", "-sha256", "-sign", s_timKey.pem, "-out", Path("DS.bin"), Path("TimNoDS.bin")});
    ASSERT_EQ(sign.exitCode, 0);
    // Kept before the file may be rewritten in reverse. The comparison at the end needs the order
    // openssl wrote.
    const Bytes opensslSignature = ReadBytes(Path("DS.bin"));
    // An HSM that writes the least significant byte first needs no -a.
    if (!c.byteSwap)
        WriteBytes(Path("DS.bin"), Bytes(opensslSignature.rbegin(), opensslSignature.rend()));
    std::vector<std::string> args = {"-m", "2", "-r", blf, "-t", "1", "-i", Path("TimNoDS.bin"), "-s", Path("DS.bin")};
    if (c.byteSwap)
        args.push_back("-a");
    ProgramResult r = Tarnwick(args);
    ASSERT_EQ(r.exitCode, 0) << r.output;

    // The complete TIM goes to the TIM image's path as the BLF names it.
    const Bytes tim = ReadBytes(Path("TIM.bin"));
    // Mode 2 appends 256 bytes and must leave the bytes before them alone. A changed byte in that
    // part would make the signature invalid, because it is the part that was signed.
    ASSERT_EQ(tim.size(), timNoDs.size() + 256);
    EXPECT_TRUE(std::equal(timNoDs.begin(), timNoDs.end(), tim.begin()));

    // Undo the storage form to get openssl's signature back, then let openssl verify it.
    Bytes area(tim.end() - 256, tim.end());
    // This algorithm stores the 64 words of the signature in reverse order. Exchanging word i with
    // word 63 - i for the first 32 restores them: word 0, bytes 0 to 3, changes place with word
    // 63, bytes 252 to 255. Going through all 64 would swap them back.
    if (std::string(c.algorithm) == "PKCS1_v1_5_Rilka")
    {
        for (size_t i = 0; i < 32; ++i)
            std::swap_ranges(area.begin() + 4 * i, area.begin() + 4 * i + 4, area.begin() + 4 * (63 - i));
    }
    // Stored least significant byte first, whatever order the HSM wrote.
    std::reverse(area.begin(), area.end());
    EXPECT_EQ(area, opensslSignature);
    WriteBytes(Path("sig.bin"), area);
    // The signed part is cut out of the complete TIM and not taken from TimNoDS.bin, so the
    // verification covers the file a device would receive.
    WriteBytes(Path("signed.bin"), Bytes(tim.begin(), tim.begin() + static_cast<long>(timNoDs.size())));
    ProgramResult verify =
        Openssl({"dgst", "-sha256", "-verify", s_timKey.publicPem, "-signature", Path("sig.bin"), Path("signed.bin")});
    EXPECT_EQ(verify.exitCode, 0) << verify.output;
    EXPECT_NE(verify.output.find("Verified OK"), std::string::npos);
}

// The second row has openssl's bytes reversed in the file and leaves out -a. It must end with the
// same stored form as the first row.
INSTANTIATE_TEST_SUITE_P(Flows, HsmFlow,
                         ::testing::Values(FlowCase{"ByteSwap", "PKCS1_v1_5_Ippcp", true},
                                           FlowCase{"LeastSignificantByteFirst", "PKCS1_v1_5_Ippcp", false},
                                           FlowCase{"WordReversedAlgorithm", "PKCS1_v1_5_Rilka", true}),
                         test_support::CaseNamer());

// An old-layout BLF has no TIM-included keys: its TIM image still receives the complete TIM.
TEST_F(TarnwickModes, OldLayoutHsmFlow)
{
    // The BLF below refers to this flash description by its relative path, so both files must be
    // in the same folder.
    WriteText(Path("old_flash.cfg"), "[DEV_HEADER_0]\nBlock_Size_0 = 0x20000\nFlashFamily = NAND\n"
                                     "Number_of_Blocks_0 = 1024\n[INTEL_FLASHER_INPUT_FILE]\nFBF_Sector_Size = 4096\n");
    WriteBytes(Path("obm.bin"), Pattern(3000, 3));
    WriteText(Path("old.blf"),
              "[TIM Configuration]\nProcessor Type = QZ72x\nTrusted = 1\nVersion = 0x00030102\n"
              "Issue Date = 0x20260101\nOEM UniqueID = 0x12345678\nBoot Flash Signature = 0x4E414E44\n"
              "Number of Images = 2\nNumber of Keys = 0\n"
              "[Volkar Flasher Properties]\nFlash Configuration File Path = old_flash.cfg\n"
              "[Image List]\n1 Image Enable = 1\n1 Image ID Name = TIMH\n1 Image Image ID = 0x54494D48\n"
              "1 Image Next Image ID = 0x4F424D49\n1 Image Path = OldTim.bin\n1 Image Flash Entry Address = 0x0\n"
              "1 Image Load Address = 0xD1000000\n1 Image Type = RAW\n"
              "2 Image Enable = 1\n2 Image ID Name = OBMI\n2 Image Image ID = 0x4F424D49\n"
              "2 Image Next Image ID = 0xFFFFFFFF\n2 Image Path = obm.bin\n2 Image Flash Entry Address = 0x20000\n"
              "2 Image Load Address = 0xD1001000\n2 Image Type = RAW\n");
    // This TIM version sizes the key in bytes: a key file that gives only bits would lose the key.
    std::string keyText = KeyFileText("Digital_Signature_Data", "PKCS1_v1_5_Ippcp", s_timKey);
    // Inserted just before the exponent list, which puts the line inside the key section. The size
    // in bits stays in the file beside it.
    keyText.insert(keyText.find("RSA_Public_Exponent"), "Modulus_Size_in_bytes = 256\n");
    WriteText(Path("old-key.txt"), keyText);
    const Bytes timNoDs = MakeTimNoDs(Path("old.blf"), Path("old-key.txt"), Path("TimNoDS.bin"));
    ASSERT_FALSE(timNoDs.empty());
    ASSERT_EQ(Openssl({"dgst", "-sha256", "-sign", s_timKey.pem, "-out", Path("DS.bin"), Path("TimNoDS.bin")}).exitCode,
              0);

    ProgramResult r =
        Tarnwick({"-m", "2", "-r", Path("old.blf"), "-t", "1", "-i", Path("TimNoDS.bin"), "-s", Path("DS.bin"), "-a"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const Bytes tim = ReadBytes(Path("OldTim.bin"));
    ASSERT_EQ(tim.size(), timNoDs.size() + 256);
    const Bytes ds = ReadBytes(Path("DS.bin"));
    // The BLF names OldTim.bin as the TIM image and the run has no -o, so the complete TIM is
    // expected there. The signature is stored least significant byte first, the reverse of what
    // openssl wrote.
    EXPECT_EQ(Bytes(tim.end() - 256, tim.end()), Bytes(ds.rbegin(), ds.rend()));
}

// A DTIM is signed with the DTIM key. Its complete form goes to the DTIM image's path, unless the
// engine keeps that path in its temporary tree (an ID_Name with TIMH in it is redirected there):
// then only -o names a file that outlives the run.
TEST_F(TarnwickModes, DtimFlowAndItsOutput)
{
    // A copy, because the DTIM's name is changed for the second BLF. The first BLF is written
    // before that change and keeps the name TIM2; index 4 is the DTIM's entry in kImages.
    std::vector<Image> images = kImages;
    const std::string blf = WriteBlf(images);
    images[4].name = "TIMH_DTIM";
    WriteText(Path("redirected.blf"), BlfText(images, 1));
    WriteBytes(Path("exp.sig"), Pattern(256, 1));
    WriteBytes(Path("mod.sig"), Pattern(256, 2));
    const std::string dtimKey = DtimKeyFile(s_dtimKey);

    for (const std::string& b : {blf, Path("redirected.blf")})
    {
        SCOPED_TRACE(b);
        // Starts both rounds with an empty TIM2.bin. Without this the complete DTIM of the first
        // round would still be there in the second, and the check that the file stays empty would
        // fail.
        fs::remove(Path("TIM2.bin"));
        WriteBytes(Path("TIM2.bin"), {});
        ProgramResult r = Tarnwick({"-m", "1", "-r", b, "-t", "3", "-p", dtimKey, "-u", Path("exp.sig"), "-v",
                                    Path("mod.sig"), "-i", Path("DTimNoDS.bin")});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        ASSERT_EQ(
            Openssl({"dgst", "-sha256", "-sign", s_dtimKey.pem, "-out", Path("DS.bin"), Path("DTimNoDS.bin")}).exitCode,
            0);
        const std::vector<std::string> mode2 = {
            "-m", "2", "-r", b, "-t", "3", "-i", Path("DTimNoDS.bin"), "-s", Path("DS.bin"), "-a"};

        std::string output = Path("TIM2.bin");
        // For the redirected BLF the run is tried without -o first and must be refused with exit
        // code 1. The same arguments with -o added must then succeed, which shows that the missing
        // output name was the only obstacle.
        if (b != blf)
        {
            r = Tarnwick(mode2);
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_NE(
                r.output.find(
                    "\nCommandLineOptionError: Lack of switch <-o> : Missing TIM file name parameter when build DTIM."),
                std::string::npos)
                << r.output;
            std::vector<std::string> withO = mode2;
            output = Path("DTimWithDS.bin");
            withO.insert(withO.end(), {"-o", output});
            r = Tarnwick(withO);
            EXPECT_TRUE(ReadBytes(Path("TIM2.bin")).empty()) << "the BLF's file is not the output here";
        }
        else
        {
            r = Tarnwick(mode2);
        }
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const Bytes dtim = ReadBytes(output);
        const Bytes noDs = ReadBytes(Path("DTimNoDS.bin"));
        ASSERT_EQ(dtim.size(), noDs.size() + 256);
        // The last 256 bytes are the stored signature. Reversed, they are in openssl's order and
        // can be verified over the DTIM without signature, using the DTIM key and not the TIM key.
        Bytes sig(dtim.end() - 256, dtim.end());
        std::reverse(sig.begin(), sig.end());
        WriteBytes(Path("sig.bin"), sig);
        ProgramResult verify = Openssl(
            {"dgst", "-sha256", "-verify", s_dtimKey.publicPem, "-signature", Path("sig.bin"), Path("DTimNoDS.bin")});
        EXPECT_EQ(verify.exitCode, 0) << verify.output;
    }
}

// Mode 2 completes a TIM only with a signature that verifies with the TIM's own key over the TIM
// without signature, in the order the device reads it; anything else leaves the earlier file.
TEST_F(TarnwickModes, Mode2CompletesOnlyWithAVerifyingSignature)
{
    const std::string blf = WriteBlf(kImages);
    const Bytes timNoDs = MakeTimNoDs(blf, TimKeyFile(), Path("TimNoDS.bin"));
    ASSERT_FALSE(timNoDs.empty());
    const RsaKey other = MakeRsaKey(m_dir, "other", 2048);
    // Signs with SHA-256 and PKCS#1 v1.5 padding, openssl's default for RSA. made.sig is reused by
    // the following calls, so the bytes are returned and kept in memory.
    auto sign = [&](const RsaKey& key, const std::string& file)
    {
        EXPECT_EQ(Openssl({"dgst", "-sha256", "-sign", key.pem, "-out", Path("made.sig"), file}).exitCode, 0);
        return ReadBytes(Path("made.sig"));
    };
    const Bytes good = sign(s_timKey, Path("TimNoDS.bin"));  // most significant byte first
    const Bytes goodReversed(good.rbegin(), good.rend());
    const Bytes overAnotherFile = sign(s_timKey, blf);
    const Bytes withAnotherKey = sign(other, Path("TimNoDS.bin"));
    // A signature with the right key over the right file that differs in the padding alone. It
    // shows that mode 2 expects one padding scheme.
    EXPECT_EQ(Openssl({"dgst", "-sha256", "-sign", s_timKey.pem, "-sigopt", "rsa_padding_mode:pss", "-out",
                       Path("made.sig"), Path("TimNoDS.bin")})
                  .exitCode,
              0);
    const Bytes withPss = ReadBytes(Path("made.sig"));
    const char* kNoVerify = "does not verify with the TIM's public key over ";

    struct Case
    {
        const char* name;
        Bytes ds;
        bool byteSwap;
        const char* refusal;  // null: completes
    };
    // The byte order and the switch have to agree: two of the four combinations complete the TIM
    // and two are refused. Files shorter than the signature area reach the verification and fail
    // there, while 257 bytes do not fit and are refused for their size.
    const std::vector<Case> cases = {
        {"most significant byte first, with -a", good, true, nullptr},
        {"least significant byte first, without -a", goodReversed, false, nullptr},
        {"most significant byte first, without -a", good, false, kNoVerify},
        {"least significant byte first, with -a", goodReversed, true, kNoVerify},
        {"empty", {}, true, kNoVerify},
        {"100 wrong bytes", Pattern(100, 55), true, kNoVerify},
        {"256 wrong bytes", Pattern(256, 56), false, kNoVerify},
        {"made over another file", overAnotherFile, true, kNoVerify},
        {"made with another key", withAnotherKey, true, kNoVerify},
        {"PSS padding", withPss, true, kNoVerify},
        {"257 bytes", Pattern(257, 57), true, "Your signature file size is invalid!!!"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteBytes(Path("DS.bin"), c.ds);
        // The old content is put back before each row, since a completing row replaces it. Three
        // known bytes make it plain whether a refused run touched the file.
        WriteBytes(Path("TIM.bin"), {'o', 'l', 'd'});
        std::vector<std::string> args = {"-m", "2",           "-r", blf, "-t", "1", "-i", Path("TimNoDS.bin"),
                                         "-s", Path("DS.bin")};
        if (c.byteSwap)
            args.push_back("-a");
        ProgramResult r = Tarnwick(args);
        const Bytes tim = ReadBytes(Path("TIM.bin"));
        if (c.refusal != nullptr)
        {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_NE(r.output.find(c.refusal), std::string::npos) << r.output;
            EXPECT_EQ(tim, Bytes({'o', 'l', 'd'})) << "a refused run leaves the old file";
            continue;
        }
        ASSERT_EQ(r.exitCode, 0) << r.output;
        ASSERT_EQ(tim.size(), timNoDs.size() + 256);
        // Both completing rows must store the same bytes, whichever order the signature file had.
        // That is why a single expected value serves for them.
        EXPECT_EQ(Bytes(tim.begin() + static_cast<long>(timNoDs.size()), tim.end()), goodReversed);
    }

    // The good signature is used without -a, so the only thing wrong is the byte order. This run
    // checks the full text of the message, including the number of signed bytes, where the table
    // above looks for a part of it.
    WriteBytes(Path("DS.bin"), good);
    ProgramResult r = Tarnwick({"-m", "2", "-r", blf, "-t", "1", "-i", Path("TimNoDS.bin"), "-s", Path("DS.bin")});
    EXPECT_NE(r.output.find("The signature in " + Path("DS.bin") + " does not verify with the TIM's public key over " +
                            std::to_string(timNoDs.size()) + " bytes of " + Path("TimNoDS.bin") +
                            ": check that the HSM signed this file with this key, with PKCS#1 v1.5 padding (not PSS) "
                            "and with SHA-256, the digest the key file's Hash_Algorithm_ID asks for (openssl dgst "
                            "-sha256), and the byte order (-a when the HSM writes the most significant byte first)."),
              std::string::npos)
        << r.output;
}

// A 1024-bit key signs 128 bytes: they fill the start of the area, the rest stays zero.
TEST_F(TarnwickModes, Mode2ShortKeySignature)
{
    const std::string blf = WriteBlf(kImages);
    // Made for this test alone, as the shared keys have 2048 bits.
    const RsaKey small = MakeRsaKey(m_dir, "small", 1024);
    WriteText(Path("small-key.txt"), KeyFileText("Digital_Signature_Data", "PKCS1_v1_5_Ippcp", small));
    const Bytes timNoDs = MakeTimNoDs(blf, Path("small-key.txt"), Path("TimNoDS.bin"));
    ASSERT_FALSE(timNoDs.empty());
    ASSERT_EQ(Openssl({"dgst", "-sha256", "-sign", small.pem, "-out", Path("DS.bin"), Path("TimNoDS.bin")}).exitCode,
              0);
    const Bytes ds = ReadBytes(Path("DS.bin"));
    ASSERT_EQ(ds.size(), 128u);
    ProgramResult r =
        Tarnwick({"-m", "2", "-r", blf, "-t", "1", "-i", Path("TimNoDS.bin"), "-s", Path("DS.bin"), "-a"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const Bytes tim = ReadBytes(Path("TIM.bin"));
    ASSERT_EQ(tim.size(), timNoDs.size() + 256);
    Bytes expected(ds.rbegin(), ds.rend());
    // The 128 signature bytes are reversed first and filled up with zeros after that. In the other
    // order the zeros would come first and the signature would end up in the second half of the
    // area.
    expected.resize(256, 0);
    EXPECT_EQ(Bytes(tim.begin() + static_cast<long>(timNoDs.size()), tim.end()), expected);
}

TEST_F(TarnwickModes, Mode2Refusals)
{
    const std::string blf = WriteBlf(kImages);
    const Bytes timNoDs = MakeTimNoDs(blf, TimKeyFile(), Path("TimNoDS.bin"));
    // A signature that verifies, so the run that completes a TIM gets past the signature check.
    ASSERT_EQ(Openssl({"dgst", "-sha256", "-sign", s_timKey.pem, "-out", Path("DS.bin"), Path("TimNoDS.bin")}).exitCode,
              0);
    WriteBytes(Path("garbage.bin"), Pattern(900, 10));

    // A TIM without signature whose block names ECDSA: one image record, then the 180-byte block.
    Bytes ecdsa(kHeader + kRecord + 180, 0);
    // Writes a word least significant byte first, the byte order of the TIM: 0x30400 becomes the
    // bytes 00 04 03 00.
    auto put = [&](size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            ecdsa[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    // Builds the smallest TIM that reaches the algorithm check. The buffer has 56 + 96 + 180 = 332
    // bytes, the image record starts at 56 and the signature block at 152. The block's first word
    // is 5, which the refusal reports as ECDSA_256, and its third word is the key size of 256
    // bits.
    put(0, 0x30400);
    put(4, kTimh);
    put(8, 1);
    put(44, 1);
    put(kHeader, kTimh);
    put(kHeader + kRecord, 5);
    put(kHeader + kRecord + 8, 256);
    WriteBytes(Path("ecdsa.bin"), ecdsa);

    // The TIM without signature with junk after it, and a complete TIM of an earlier run given back.
    Bytes longer = timNoDs;
    // Four extra bytes turn 804 into 808, while the header still describes 804. The refusal has to
    // give both numbers.
    longer.insert(longer.end(), {1, 2, 3, 4});
    WriteBytes(Path("longer.bin"), longer);
    ASSERT_EQ(
        Tarnwick({"-m", "2", "-r", blf, "-t", "1", "-i", Path("TimNoDS.bin"), "-s", Path("DS.bin"), "-a"}).exitCode, 0);
    // Renamed rather than copied: the loop below requires that TIM.bin does not exist after any of
    // its runs, and this successful run has just created it.
    fs::rename(Path("TIM.bin"), Path("complete.bin"));
    // The texts are kept in named strings because the table stores bare pointers to them. A
    // temporary would be gone by the time the loop reads the pointer.
    const std::string describes = "describes " + std::to_string(timNoDs.size()) + ".";
    const std::string holdsLonger = "holds " + std::to_string(timNoDs.size() + 4) + " bytes, its header " + describes;
    const std::string holdsComplete =
        "holds " + std::to_string(timNoDs.size() + 256) + " bytes, its header " + describes;

    // A BLF whose TIM image is the TIM without signature itself.
    std::vector<Image> same = kImages;
    // Without -o the complete TIM goes to the path of the TIM image. With this path the output is
    // the file given with -i, although the command line names it once.
    same[0].path = "TimNoDS.bin";
    WriteText(Path("same.blf"), BlfText(same, 1));

    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        const char* expected;
    };
    // A row has one thing wrong with it. The rows leave out -a even though openssl's signature
    // needs it, so the refusals named here have to come before the byte order would matter.
    const std::vector<Case> cases = {
        {"not a TIM",
         {"-m", "2", "-r", blf, "-t", "1", "-i", Path("garbage.bin"), "-s", Path("DS.bin")},
         "garbage.bin"},
        {"ECDSA", {"-m", "2", "-r", blf, "-t", "1", "-i", Path("ecdsa.bin"), "-s", Path("DS.bin")}, "ECDSA_256"},
        {"4 bytes after the block",
         {"-m", "2", "-r", blf, "-t", "1", "-i", Path("longer.bin"), "-s", Path("DS.bin")},
         holdsLonger.c_str()},
        {"a complete TIM",
         {"-m", "2", "-r", blf, "-t", "1", "-i", Path("complete.bin"), "-s", Path("DS.bin")},
         holdsComplete.c_str()},
        {"output is the input",
         {"-m", "2", "-r", Path("same.blf"), "-t", "1", "-i", Path("TimNoDS.bin"), "-s", Path("DS.bin")},
         "would overwrite an input"},
        {"missing DS.bin",
         {"-m", "2", "-r", blf, "-t", "1", "-i", Path("TimNoDS.bin"), "-s", Path("none.bin")},
         "Open file "},
        {"no TIM image of the type",
         {"-m", "2", "-r", blf, "-t", "2", "-i", Path("TimNoDS.bin"), "-s", Path("DS.bin")},
         "DTIM don't exist in DTIM MapInfo."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ProgramResult r = Tarnwick(c.args);
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find(c.expected), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(Path("TIM.bin")));
    }
    EXPECT_EQ(ReadBytes(Path("TimNoDS.bin")), timNoDs) << "the input is never written";
}

// A board whose signature key is ECDSA, from the BLF's key section or -k: modes 1, 4 and 5 write the TIM
// without signature and say at once, before it is built, that mode 2 completes RSA signatures only and
// how an ECDSA TIM is completed; mode 2 refuses the HSM's ECDSA signature of that TIM with the same
// limit. An RSA key gets no such line.
TEST_F(TarnwickModes, AnEcdsaKeyIsSaidToHaveNoHsmRoad)
{
    // The main TIM and its payload are enough, because the test is about the signature key and not
    // about the images.
    const std::vector<Image> images = {kImages[0], kImages[1]};
    const std::string rsaBlf = WriteBlf(images);
    const std::string line = "this TIM without signature is written, but mode 2 completes RSA signatures only; an "
                             "ECDSA TIM is completed by the library's TimBuilder, which signs it with the private key "
                             "in the BLF";
    // The counterpart to the ECDSA runs: with an RSA key the notice must be absent. Without this
    // run, a notice printed for any key would go unseen.
    const ProgramResult rsa = Tarnwick({"-m", "1", "-r", rsaBlf, "-t", "1", "-k", TimKeyFile(), "-i", Path("rsa.bin")});
    EXPECT_EQ(rsa.exitCode, 0) << rsa.output;
    EXPECT_EQ(rsa.output.find(line), std::string::npos) << rsa.output;

    for (const test_support::EcCurve& curve : test_support::kEcCurves)
    {
        SCOPED_TRACE(curve.curve);
        const test_support::EcKeyFiles key =
            test_support::MakeEcKeyFiles(Path(std::string(curve.curve) + ".pem"), Path("ec-public.pem"), curve.curve);
        const std::string section = test_support::EcdsaKeySection(key, curve.algorithm, curve.hash, curve.bits);
        // The same section text is used in two ways, as a file for -k and appended to the BLF.
        // Both ways of giving the key are thus tested with the same key.
        WriteText(Path("ec-key.txt"), section);
        WriteText(Path("ecdsa.blf"), ReadText(rsaBlf) + "\n" + section);
        // Mode 5 packs the boot TIM the BLF names: the ECDSA TIM the library's TimBuilder signed before
        // with the private key in the BLF (mode 5 holds it to the FBF TIM's key, -k).
        std::string production = ReadText(rsaBlf);
        // The 12 is the length of "Trusted = 1\n", the text being replaced; the new text repeats
        // that line and adds a second one.
        production.replace(production.find("Trusted = 1\n"), 12, "Trusted = 1\nSkipTimBuilder = 1\n");
        WriteText(Path("production.blf"), production);
        // Without the library's driver (sanitizer trees) mode 5 is left out and TIM.bin only shows that
        // mode 2 writes nothing.
        WriteBytes(Path("TIM.bin"), Pattern(1500, 5));
#ifdef ZQ_ENTRY_DRIVER
        // The folder is cleared for each curve, so the TIM copied from it cannot be one built for
        // the curve before.
        fs::remove_all(Path("built"));
        fs::create_directories(Path("built"));
        const ProgramResult built = RunProgram(ZQ_ENTRY_DRIVER, {"tim-build", Path("ecdsa.blf"), Path("built")});
        ASSERT_EQ(built.exitCode, 0) << built.output;
        fs::copy_file(Path("built/TIM.bin"), Path("TIM.bin"), fs::copy_options::overwrite_existing);
#endif
        // Read once the file has its final content, whether built by the driver or filled with a
        // pattern. The last check of the round compares against it after mode 2.
        const Bytes bootTim = ReadBytes(Path("TIM.bin"));
        const struct
        {
            const char* name;
            std::vector<std::string> args;
        } runs[] = {
            {"mode 1, the key in the BLF", {"-m", "1", "-r", Path("ecdsa.blf"), "-t", "1", "-i", Path("TimNoDS.bin")}},
            {"mode 1 with -k", {"-m", "1", "-r", rsaBlf, "-t", "1", "-k", Path("ec-key.txt"), "-i", Path("K.bin")}},
            {"mode 4 with -k", {"-m", "4", "-r", rsaBlf, "-k", Path("ec-key.txt"), "-i", Path("DkbTimNoDS.bin")}},
#ifdef ZQ_ENTRY_DRIVER
            {"mode 5 with -k",
             {"-m", "5", "-r", Path("production.blf"), "-k", Path("ec-key.txt"), "-i", Path("FbfTimNoDS.bin"), "-f",
              Path("fbf")}},
#endif
        };
        for (const auto& run : runs)
        {
            SCOPED_TRACE(run.name);
            const ProgramResult r = Tarnwick(run.args);
            ASSERT_EQ(r.exitCode, 0) << r.output;
            const size_t said =
                r.output.find(std::string("The TIM's signature key is ") + curve.algorithm + ": " + line);
            // This check also guards the next one. If the notice were missing, said would be npos,
            // the largest value there is.
            EXPECT_NE(said, std::string::npos) << r.output;
            EXPECT_LT(said, r.output.find("Wrote ")) << "said before the TIM is written\n" << r.output;
            // The file ends with the ECDSA signature block, which names the curve's algorithm.
            const Bytes tim = ReadBytes(run.args.back() == Path("fbf") ? Path("FbfTimNoDS.bin") : run.args.back());
            // The signature block of an ECDSA TIM has 180 bytes and ends the file, so its first
            // word starts 180 bytes before the end. That word is stored low byte first, which lets
            // the next line compare a single byte: 5 for the 256-bit curve and 6 otherwise. For
            // mode 5 the last argument is a folder, so the TIM's name is given separately.
            ASSERT_GT(tim.size(), 180u);
            EXPECT_EQ(tim[tim.size() - 180], curve.bits == 256 ? 5 : 6);
        }

        // The HSM's step with the EC key, then mode 2.
        ASSERT_EQ(Openssl({"dgst", curve.dgst, "-sign", key.privatePem, "-out", Path("DS.bin"), Path("TimNoDS.bin")})
                      .exitCode,
                  0);
        // TimNoDS.bin is the output of the first run above, the one that took its key from the
        // BLF. The signature is a real one by the matching EC key, so the refusal is due to the
        // algorithm and not to a bad signature.
        const ProgramResult two = Tarnwick(
            {"-m", "2", "-r", Path("ecdsa.blf"), "-t", "1", "-i", Path("TimNoDS.bin"), "-s", Path("DS.bin"), "-a"});
        EXPECT_EQ(two.exitCode, 1) << two.output;
        EXPECT_NE(two.output.find(Path("TimNoDS.bin") + " is signed with " + curve.algorithm +
                                  ": mode 2 completes RSA signatures only. An ECDSA TIM is completed by the library's "
                                  "TimBuilder, which signs it with the private key in the BLF"),
                  std::string::npos)
            << two.output;
        EXPECT_EQ(ReadBytes(Path("TIM.bin")), bootTim) << "nothing is written";
    }
}

// Takes a DKB TIM through mode 4, openssl and mode 2 with type 100. The signature key is the one
// from -k, and the expected header has no keys and no reserved data.
TEST_F(TarnwickModes, DkbTimThroughModes4And2)
{
    const std::string blf = WriteBlf(kImages);
    ProgramResult r = Tarnwick({"-m", "4", "-r", blf, "-k", TimKeyFile(), "-i", Path("DkbNoDS.bin")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const Bytes dkb = ReadBytes(Path("DkbNoDS.bin"));
    EXPECT_EQ(WroteLinesBeforeSuccess(r.output), (std::vector<WroteLine>{{Path("DkbNoDS.bin"), dkb.size()}}))
        << r.output;
    // A lower bound for one image record: 56 + 96 + 556 = 708 bytes. The decoder below does the
    // exact reading.
    ASSERT_GE(dkb.size(), kHeader + kRecord + kDsBlock);
    decode::File f;
    ASSERT_EQ(decode::Read(dkb, f, false), "");
    EXPECT_EQ(f.header[decode::kIdentifier], kTimh);
    EXPECT_EQ(f.header[decode::kTrusted], 1u);
    ASSERT_FALSE(f.records.empty());
    EXPECT_EQ(f.records[0].imageId, kTimh);
    EXPECT_EQ(f.header[decode::kBootFlashSignature], 0x4E414E1Eu)
        << "boot flash signature of the DKB TIM on this platform";
    EXPECT_EQ(f.header[decode::kNumKeys], 0u);
    EXPECT_EQ(f.header[decode::kSizeOfReserved], 0u);

    Openssl({"dgst", "-sha256", "-sign", s_timKey.pem, "-out", Path("DS.bin"), Path("DkbNoDS.bin")});
    // Type 100 matches no image of the BLF, so there is no path to fall back on and the run
    // without -o must fail. The next run adds -o and -a and has to succeed.
    ProgramResult missingO =
        Tarnwick({"-m", "2", "-r", blf, "-t", "100", "-i", Path("DkbNoDS.bin"), "-s", Path("DS.bin")});
    EXPECT_EQ(missingO.exitCode, 1);
    r = Tarnwick({"-m", "2", "-r", blf, "-t", "100", "-i", Path("DkbNoDS.bin"), "-s", Path("DS.bin"), "-o",
                  Path("Dkb_Timheader.bin"), "-a"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const Bytes complete = ReadBytes(Path("Dkb_Timheader.bin"));
    ASSERT_EQ(complete.size(), dkb.size() + 256);
    // The same way back as for a normal TIM: take the last 256 bytes, reverse them and let openssl
    // verify them over the file that mode 4 wrote.
    Bytes sig(complete.end() - 256, complete.end());
    std::reverse(sig.begin(), sig.end());
    WriteBytes(Path("sig.bin"), sig);
    ProgramResult verify =
        Openssl({"dgst", "-sha256", "-verify", s_timKey.publicPem, "-signature", Path("sig.bin"), Path("DkbNoDS.bin")});
    EXPECT_EQ(verify.exitCode, 0) << verify.output;
}

// ---- SkipTimBuilder, outputs in missing folders, TIM versions below 0x30300 ----

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    // Replaces the first occurrence. A missing text is reported as a failure and the input comes
    // back unchanged, so a change in the wording of BlfText or of the key file cannot silently
    // turn a test into one of the plain case.
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// Each text in order, each after the one before it.
void ExpectInOrder(const std::string& output, const std::vector<std::string>& texts)
{
    size_t from = 0;
    for (const std::string& text : texts)
    {
        const size_t at = output.find(text, from);
        ASSERT_NE(at, std::string::npos) << "missing, or out of order: " << text << "\n" << output;
        // The search goes on behind the text just found, so a text listed twice has to appear
        // twice. The ASSERT ends this helper only; the calling test continues.
        from = at + text.size();
    }
}

const char* const kFailed = "Command Line Execute Failed...";

// The mismatch line names the key the TIM holds (the TIM's, the DTIM's or the DKB's) and the digest its key
// file asks for, so a signature made with another digest says what to sign with.
TEST_F(TarnwickModes, Mode2MismatchNamesTheKeyAndTheDigest)
{
    const std::string blf = WriteBlf(kImages);
    // Only the digest differs from the normal key file. The key is the same, so the message can
    // differ from the other rows in nothing but the digest it recommends.
    WriteText(Path("tim-key-512.txt"), Replaced(KeyFileText("Digital_Signature_Data", "PKCS1_v1_5_Ippcp", s_timKey),
                                                "Hash_Algorithm_ID = SHA-256", "Hash_Algorithm_ID = SHA-512"));
    WriteBytes(Path("exp.sig"), Pattern(256, 1));
    WriteBytes(Path("mod.sig"), Pattern(256, 2));
    WriteBytes(Path("TIM2.bin"), {});
    // The rows hold the arguments that differ. The loop adds -i NoDS.bin to the first run and the
    // BLF, the files and -a to the second, so both runs work on the same file.
    struct Case
    {
        const char* name;
        std::vector<std::string> mode1;  // writes NoDS.bin
        std::vector<std::string> mode2;  // completes it
        const char* key;
        const char* digest;
        // The digest as an openssl option, which the message gives beside the name used in the key
        // file.
        const char* flag;
    };
    const std::vector<Case> cases = {
        {"the TIM, a SHA-512 key file",
         {"-m", "1", "-r", blf, "-t", "1", "-k", Path("tim-key-512.txt")},
         {"-t", "1"},
         "TIM's",
         "SHA-512",
         "sha512"},
        {"the DKB TIM", {"-m", "4", "-r", blf, "-k", TimKeyFile()}, {"-t", "100", "-o", Path("Dkb.bin")}, "DKB's",
         "SHA-256", "sha256"},
        {"a DTIM",
         {"-m", "1", "-r", blf, "-t", "3", "-p", DtimKeyFile(s_dtimKey), "-u", Path("exp.sig"), "-v", Path("mod.sig")},
         {"-t", "3"},
         "DTIM's",
         "SHA-256",
         "sha256"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> mode1 = c.mode1;
        mode1.insert(mode1.end(), {"-i", Path("NoDS.bin")});
        ProgramResult r = Tarnwick(mode1);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        // Signed with SHA-256 by the right key: good only where the key file asks for SHA-256, so every
        // case gets a signature that does not verify by signing another file.
        ASSERT_EQ(Openssl({"dgst", "-sha256", "-sign", s_timKey.pem, "-out", Path("DS.bin"), blf}).exitCode, 0);
        // The signature was made over the BLF, so it cannot match the TIM. Everything else is in
        // order, which takes the run as far as the verification.
        std::vector<std::string> mode2 = {"-m", "2", "-r", blf, "-i", Path("NoDS.bin"), "-s", Path("DS.bin"), "-a"};
        mode2.insert(mode2.end(), c.mode2.begin(), c.mode2.end());
        r = Tarnwick(mode2);
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find(std::string("does not verify with the ") + c.key + " public key over "),
                  std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find(std::string("with PKCS#1 v1.5 padding (not PSS) and with ") + c.digest +
                                ", the digest the key file's Hash_Algorithm_ID asks for (openssl dgst -" + c.flag +
                                ")"),
                  std::string::npos)
            << r.output;
    }
}

// Under SkipTimBuilder the parse reads no signature section: the key comes from -k or not at all.
TEST_F(TarnwickModes, SkipTimBuilderNeedsTheKeyFile)
{
    const std::string blf = WriteBlf(kImages);
    WriteText(Path("skip.blf"), Replaced(BlfText(kImages, 1), "Trusted = 1\n", "Trusted = 1\nSkipTimBuilder = 1\n"));
    const std::string key = TimKeyFile();
    const Bytes expected = MakeTimNoDs(blf, key, Path("plain-road.bin"));
    ASSERT_FALSE(expected.empty());
    // With -k the result must be the same byte for byte, with or without SkipTimBuilder: the
    // setting affects where the key comes from and not what is written.
    EXPECT_EQ(MakeTimNoDs(Path("skip.blf"), key, Path("skip-road.bin")), expected);

    const std::string refusal =
        "\nZUVQEX exception:\nThe blf file names no signature key (SkipTimBuilder is set): give "
        "the public key with -k.\n\n";
    // Neither run gives -k. The outputs can share a name because no run may create it.
    const std::vector<std::vector<std::string>> runs = {
        {"-m", "1", "-r", Path("skip.blf"), "-t", "1", "-i", Path("no-key.bin")},
        {"-m", "4", "-r", Path("skip.blf"), "-i", Path("no-key.bin")},
    };
    for (const std::vector<std::string>& args : runs)
    {
        SCOPED_TRACE("mode " + args[1]);
        ProgramResult r = Tarnwick(args);
        EXPECT_EQ(r.exitCode, 1) << r.output;
        ExpectInOrder(r.output, {refusal, kFailed});
        EXPECT_FALSE(fs::exists(Path("no-key.bin")));
    }
}

// An absolute output in a folder that is not there fails where the output is opened, with that
// step's own messages, or for modes 1 and 4 before the TIM is built, naming the folder; nothing is
// left behind.
TEST_F(TarnwickModes, AbsoluteOutputsInMissingFolders)
{
    const std::string blf = WriteBlf(kImages);
    WriteText(Path("old.blf"), Replaced(BlfText(kImages, 1), "Version = 0x00030400", "Version = 0x00030102"));
    const std::string key = TimKeyFile();
    // Below 0x30300 the signature block gives the key size in bytes, so the line with the bits is
    // replaced by one with 256 bytes.
    std::string oldKey = Replaced(ReadText(key), "Key_Size_in_bits = 2048\n", "Modulus_Size_in_bytes = 256\n");
    WriteText(Path("old-key.txt"), oldKey);
    const std::string dtimKey = DtimKeyFile(s_dtimKey);
    ASSERT_FALSE(MakeTimNoDs(blf, key, Path("TimNoDS.bin")).empty());
    ASSERT_EQ(Openssl({"dgst", "-sha256", "-sign", s_timKey.pem, "-out", Path("DS.bin"), Path("TimNoDS.bin")}).exitCode,
              0);
    // Mode 2 -t 100 completes a DKB TIM only: mode 4's, signed as the HSM signs it.
    ASSERT_EQ(RunProgram(TARNWICK_PATH, {"-m", "4", "-r", blf, "-k", key, "-i", Path("DkbTimNoDS.bin")}).exitCode, 0);
    ASSERT_EQ(
        Openssl({"dgst", "-sha256", "-sign", s_timKey.pem, "-out", Path("DkbDS.bin"), Path("DkbTimNoDS.bin")}).exitCode,
        0);
    // The folder is not created here, and the last check of each round makes sure that no run
    // creates it either.
    const std::string missing = Path("missing");
    const std::string out = missing + "/out.bin";

    // Three texts that must appear in this order: the line naming the folder, the exception report
    // and the closing failure line. The loop also compares against this vector to recognise the
    // rows that stop before the TIM is built.
    const std::vector<std::string> noFolder = {
        "The folder " + missing + " of the output file " + out + " does not exist.\n",
        "\nZUVQEX exception:\nThe folder of the output file " + out + " does not exist.\n\n", kFailed};
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> lines;
        // Files that must not exist after the run. For mode 3 this includes the second output,
        // whose folder does exist: when one of the two files cannot be opened, the other must not
        // be left behind.
        std::vector<std::string> absent;
    };
    const std::vector<Case> cases = {
        {"mode 1 -i",
         {"-m", "1", "-r", blf, "-t", "1", "-k", key, "-i", out},
         noFolder,
         {out}},
        {"mode 1 -i, version 0x30102",
         {"-m", "1", "-r", Path("old.blf"), "-t", "1", "-k", Path("old-key.txt"), "-i", out},
         noFolder,
         {out}},
        {"mode 2 -o",
         {"-m", "2", "-r", blf, "-t", "100", "-i", Path("DkbTimNoDS.bin"), "-s", Path("DkbDS.bin"), "-a", "-o", out},
         {"\nZUVQEX exception:\nOpen file " + out + " failed.\n\n", kFailed},
         {out}},
        {"mode 3 -n",
         {"-m", "3", "-r", blf, "-p", dtimKey, "-n", out, "-e", Path("exp.bin")},
         {"Open file " + out + " failed.\n" + out + ": No such file or directory\nGenerateDtimPublicKeyCompFile failed.\n",
          kFailed},
         {out, Path("exp.bin")}},
        {"mode 3 -e",
         {"-m", "3", "-r", blf, "-p", dtimKey, "-n", Path("mod.bin"), "-e", out},
         {"Open file " + out + " failed.\n" + out + ": No such file or directory\nGenerateDtimPublicKeyCompFile failed.\n",
          kFailed},
         {out, Path("mod.bin")}},
        {"mode 4 -i",
         {"-m", "4", "-r", blf, "-k", key, "-i", out},
         noFolder,
         {out}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ProgramResult r = Tarnwick(c.args);
        EXPECT_EQ(r.exitCode, 1) << r.output;
        ExpectInOrder(r.output, c.lines);
        // The other rows fail at the open call itself, so the text about a missing folder must not
        // appear in their output.
        if (c.lines != noFolder)
        {
            EXPECT_EQ(r.output.find("does not exist"), std::string::npos) << r.output;
        }
        // Each failure is told once: mode 2's in its exception report, mode 3's without one.
        const std::string open = "Open file " + out + " failed.";
        // Looks for a second occurrence after the first. The rows for modes 1 and 4 stop earlier
        // and do not print this line, so finding none is accepted too.
        const size_t first = r.output.find(open);
        EXPECT_TRUE(first == std::string::npos || r.output.find(open, first + 1) == std::string::npos) << r.output;
        if (std::string(c.name).rfind("mode 3", 0) == 0)
        {
            EXPECT_EQ(r.output.find("ZUVQEX exception"), std::string::npos) << r.output;
        }
        for (const std::string& file : c.absent)
            EXPECT_FALSE(fs::exists(file)) << file;
        EXPECT_FALSE(fs::exists(missing));
    }
    // The name of a leftover temporary file would start with a dot. rfind with position 0 tests
    // just the start of the name, so dots further on, as in TIM.bin, do not count.
    for (const auto& entry : fs::directory_iterator(m_dir))
        EXPECT_NE(entry.path().filename().string().rfind(".", 0), 0u) << "temporary left: " << entry.path();
}

// Below 0x30300 the key records take the signing key's algorithm and the signature block sizes the
// key in bytes: a "PKCS1_v1_5_Rilka" -k key byte-swaps the key-hash input words, and mode 2 puts the
// signature in reversed word order over all 64 words of the 2048-bit key.
TEST_F(TarnwickModes, HsmFlowBelow30300WithTheWordReversedAlgorithm)
{
    // The DTIM key serves as the JTAG key of the BLF. It is a different key from the signer, so a
    // record filled from the wrong one would be noticed.
    const RsaKey& jtag = s_dtimKey;
    // Turns a big-endian number into 32-bit words with the least significant word first. For 256
    // bytes, word 0 comes from bytes 252 to 255 and word 63 from bytes 0 to 3.
    auto words = [](const Bytes& bigEndian)
    {
        std::vector<uint32_t> w(bigEndian.size() / 4);
        for (size_t i = 0; i < w.size(); ++i)
        {
            const size_t at = bigEndian.size() - 4 * (i + 1);
            w[i] = (uint32_t(bigEndian[at]) << 24) | (uint32_t(bigEndian[at + 1]) << 16) |
                   (uint32_t(bigEndian[at + 2]) << 8) | bigEndian[at + 3];
        }
        return w;
    };
    const std::vector<uint32_t> modulus = words(jtag.modulus);
    auto hex = [](uint32_t w)
    {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", w);
        return std::string(text);
    };
    std::ostringstream keys;
    // The section ends with the [Image_List] heading because the text is put in place of that
    // heading further down. Line #1 of a list is the least significant word.
    keys << "[Keys_Data]\n1_KEY_Key_ID = JTAG\n1_KEY_Hash_Algorithm_ID = SHA-256\n1_KEY_Modulus_Size_in_bytes = 256\n"
         << "1_KEY_Public_Key_Size_in_bytes = 256\nBegin_KEY_1\nRSA_Public_Exponent\n#1 = " << hex(jtag.exponent)
         << "\nEnd_RSA_Public_Exponent\nRSA_System_Modulus\n";
    for (size_t i = 0; i < modulus.size(); ++i)
        keys << "#" << i + 1 << " = " << hex(modulus[i]) << "\n";
    keys << "End_RSA_System_Modulus\nEnd_KEY_1\nEnd_Keys_Data\n\n[Image_List]\n";
    // Called for the payload files. The t.blf it writes is not used; the run reads old.blf, made
    // from the same image list.
    WriteBlf(kImages);
    std::string text = Replaced(BlfText(kImages, 1), "Version = 0x00030400", "Version = 0x00030102");
    text = Replaced(Replaced(text, "Number_of_Keys = 0", "Number_of_Keys = 1"), "[Image_List]\n", keys.str());
    WriteText(Path("old.blf"), text);
    WriteText(Path("old-key.txt"), Replaced(ReadText(TimKeyFile("PKCS1_v1_5_Rilka")), "Key_Size_in_bits = 2048\n",
                                            "Modulus_Size_in_bytes = 256\n"));

    const Bytes timNoDs = MakeTimNoDs(Path("old.blf"), Path("old-key.txt"), Path("TimNoDS.bin"));
    constexpr size_t kOldRecord = 60, kOldKeyRecord = 560;
    // Records are smaller in this version: 56 + 2 * 60 + 560 + 556 = 1292 bytes. The signature
    // block has the same size as in 0x30400.
    ASSERT_EQ(timNoDs.size(), kHeader + 2 * kOldRecord + kOldKeyRecord + kDsBlock);
    decode::File f;
    ASSERT_EQ(decode::Read(timNoDs, f, false), "");
    ASSERT_EQ(f.header[decode::kNumKeys], 1u);
    ASSERT_EQ(f.keys.size(), 1u);

    // The key record of this version has no algorithm word; the -k key's algorithm shows in its
    // hash: the exponent and then the modulus words, each word's bytes reversed.
    const Bytes& record = f.keys[0];
    EXPECT_EQ(Word(record, 0), 0x4A544147u);
    EXPECT_EQ(Word(record, 8), 256u);
    Bytes input;
    // Appends a word with its most significant byte first, the reverse of how the TIM stores
    // words. The exponent 0x00010001 gives 00 01 00 01.
    auto putSwapped = [&](uint32_t w)
    {
        for (int b = 3; b >= 0; --b)
            input.push_back(static_cast<uint8_t>(w >> (8 * b)));
    };
    // The exponent counts as a full 64-word field, so 63 zero words follow it. With the 64 modulus
    // words the hashed input is 512 bytes; leaving out the zeros would give a different hash.
    for (size_t i = 0; i < 64; ++i)
        putSwapped(i == 0 ? jtag.exponent : 0);
    for (uint32_t w : modulus)
        putSwapped(w);
    WriteBytes(Path("keyhash-input.bin"), input);
    const ProgramResult digest = RunProgram(FindTool("sha256sum"), {Path("keyhash-input.bin")});
    // The hash starts at word 132, byte 528, and its 32 bytes end the 560-byte record. sha256sum
    // prints the file name after the digest, so the first 64 characters are taken.
    EXPECT_EQ(HexOf(&record[4 * 132], 32), digest.output.substr(0, 64));

    // The signature block: algorithm 1, the key size in bytes, the modulus most significant word first.
    EXPECT_EQ(Word(f.block, 0), 1u);
    EXPECT_EQ(Word(f.block, 8), 256u);
    const std::vector<uint32_t> signer = words(s_timKey.modulus);
    // Word 75 holds the most significant word of the modulus and word 138 the least significant
    // one. The words in signer are numbered from the least significant, so 63 and 0 change places.
    EXPECT_EQ(Word(f.block, 4 * 75), signer[63]);
    EXPECT_EQ(Word(f.block, 4 * 138), signer[0]);

    ASSERT_EQ(Openssl({"dgst", "-sha256", "-sign", s_timKey.pem, "-out", Path("DS.bin"), Path("TimNoDS.bin")}).exitCode,
              0);
    // openssl writes the most significant byte first, so the run needs -a.
    ProgramResult r =
        Tarnwick({"-m", "2", "-r", Path("old.blf"), "-t", "1", "-i", Path("TimNoDS.bin"), "-s", Path("DS.bin"), "-a"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const Bytes tim = ReadBytes(Path("TIM.bin"));
    ASSERT_EQ(tim.size(), timNoDs.size() + 256);
    Bytes area(tim.end() - 256, tim.end());
    const Bytes ds = ReadBytes(Path("DS.bin"));
    // Least significant byte first after -a, then the words in reverse order: word i of the area is
    // the signature's word of weight 2^(32 (63 - i)).
    const Bytes leastFirst(ds.rbegin(), ds.rend());
    // Compares all 64 words, so a reversal that covers just part of the signature fails here. Word
    // 0 of the reversed file must be the last word of the area, at bytes 252 to 255.
    for (size_t i = 0; i < 64; ++i)
        ASSERT_TRUE(std::equal(leastFirst.begin() + 4 * i, leastFirst.begin() + 4 * i + 4, area.begin() + 4 * (63 - i)))
            << "word " << i;
    WriteBytes(Path("sig.bin"), ds);
    ProgramResult verify =
        Openssl({"dgst", "-sha256", "-verify", s_timKey.publicPem, "-signature", Path("sig.bin"), Path("TimNoDS.bin")});
    EXPECT_EQ(verify.exitCode, 0) << verify.output;
}

// ---- mode 3 ----

TEST_F(TarnwickModes, Mode3ComponentFilesMatchOpenssl)
{
    // Compares the two files of mode 3 with the key openssl made, for two key sizes. The second
    // round writes to the same names, so the size check also shows that no longer file from the
    // first round is left.
    const std::string blf = WriteBlf(kImages);
    for (int bits : {2048, 1024})
    {
        SCOPED_TRACE(std::to_string(bits) + "-bit DTIM key");
        const RsaKey key = bits == 2048 ? s_dtimKey : MakeRsaKey(m_dir, "k1024", 1024);
        ProgramResult r =
            Tarnwick({"-m", "3", "-r", blf, "-p", DtimKeyFile(key), "-n", Path("mod.bin"), "-e", Path("exp.bin")});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const Bytes modulus = ReadBytes(Path("mod.bin"));
        const Bytes exponent = ReadBytes(Path("exp.bin"));
        // Each file it wrote is named, as modes 1, 4 and 5 name theirs.
        EXPECT_EQ(WroteLinesBeforeSuccess(r.output),
                  (std::vector<WroteLine>{{Path("mod.bin"), modulus.size()}, {Path("exp.bin"), exponent.size()}}))
            << r.output;
        // Both files are as long as the modulus: 256 bytes for 2048 bits and 128 for 1024. The
        // exponent is padded to that length with zeros, which the last loop checks.
        ASSERT_EQ(modulus.size(), static_cast<size_t>(bits / 8));
        ASSERT_EQ(exponent.size(), static_cast<size_t>(bits / 8));
        // Word i of the file is the modulus word of weight 2^(32 i), least significant byte first.
        for (size_t i = 0; i < modulus.size() / 4; ++i)
        {
            // The key holds the modulus most significant byte first, so word i is read from the
            // end. For 2048 bits word 0 comes from bytes 252 to 255.
            const size_t at = key.modulus.size() - 4 * (i + 1);
            const uint32_t expected = (uint32_t(key.modulus[at]) << 24) | (uint32_t(key.modulus[at + 1]) << 16) |
                                      (uint32_t(key.modulus[at + 2]) << 8) | key.modulus[at + 3];
            ASSERT_EQ(Word(modulus, 4 * i), expected) << "modulus word " << i;
        }
        EXPECT_EQ(Word(exponent, 0), key.exponent);
        for (size_t i = 1; i < exponent.size() / 4; ++i)
            ASSERT_EQ(Word(exponent, 4 * i), 0u) << "exponent word " << i;
    }
}

TEST_F(TarnwickModes, Mode3Refusals)
{
    const std::string blf = WriteBlf(kImages);
    WriteText(Path("ecdsa.txt"),
              "[DTIM_Keys_Data]\nDSA_Algorithm = ECDSA_256\nHash_Algorithm_ID = SHA-256\nKey_Size_in_bits = 256\n"
              "ECDSA_Public_Key_CompX\n#1 = 0x00000001\nEnd_ECDSA_Public_Key_CompX\n"
              "ECDSA_Public_Key_CompY\n#1 = 0x00000002\nEnd_ECDSA_Public_Key_CompY\nEnd_DTIM_Keys_Data\n");
    // The size alone is refused: a made-up modulus of 4096 bits shows it without making a real key.
    RsaKey big;
    big.modulus = Pattern(512, 4096);
    // Sets the top bit, so the number really has 4096 bits and could not pass for a shorter key
    // with leading zeros.
    big.modulus[0] |= 0x80;
    big.exponent = 0x10001;
    WriteText(Path("big.txt"), KeyFileText("DTIM_Keys_Data", "PKCS1_v1_5_Ippcp", big));

    struct Case
    {
        const char* name;
        std::vector<std::string> extra;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"no DTIM key", {}, "DTIMKeyData is NULL/n"},
        {"ECDSA key", {"-p", Path("ecdsa.txt")}, "Don't support EncryptAlgorithmId ECDSA_256/n/n"},
        {"4096-bit key", {"-p", Path("big.txt")}, "4096"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"-m", "3", "-r", blf, "-n", Path("mod.bin"), "-e", Path("exp.bin")};
        // The arguments that differ are appended to the shared ones. The first row adds nothing
        // and so runs without a key.
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        ProgramResult r = Tarnwick(args);
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find(c.expected), std::string::npos) << r.output;
        // Both files are checked because mode 3 makes them in one run; a refusal must not leave
        // one of them behind.
        EXPECT_FALSE(fs::exists(Path("mod.bin")));
        EXPECT_FALSE(fs::exists(Path("exp.bin")));
    }
}

// The inputs named here do not exist. Only the exit code is checked, so the test holds whichever
// missing file is reported first.
TEST_F(TarnwickModes, Mode5And6FailClearly)
{
    ProgramResult r5 = RunProgram(TARNWICK_PATH, {"-m", "5", "-r", Path("none.blf"), "-i", Path("x"), "-f", Path("y")});
    EXPECT_EQ(r5.exitCode, 1);
    ProgramResult r6 = RunProgram(TARNWICK_PATH, {"-m", "6", "-r", Path("a"), "-d", Path("b"), "-b", Path("c"), "-f",
                                                  Path("d"), "-z", Path("e")});
    EXPECT_EQ(r6.exitCode, 1);
}

}  // namespace
