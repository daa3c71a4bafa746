/*
 * Runs the file-to-file LZMA coder on scratch files and checks the packed bytes, the decoded
 * bytes, the text printed and what is left in the folder. Good input goes through compression, is
 * decoded by the xz tools and by the coder itself, and is compared with the in-memory compressor.
 * Bad input comes from a table whose entries each build their own file, after which one shared
 * test checks the message and the untouched output. The coder reports on standard output, so calls
 * whose text matters sit between a capture's start and its end. The programs xz, unlzma and
 * sha256sum must be installed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "LzmaFile.h"
#include "LzmaFormat.h"
#include "LzmaOneCall.h"
#include "support/FoundationTestSupport.h"
#include "support/MixedBytes.h"

using namespace foundation_test;

namespace
{
// Builds the 13 bytes in front of the coder data: one properties byte, the dictionary word
// 0x01000000 (16 MiB) stored low byte first, then the length in eight bytes.
std::string ExpectedHeader(uint64_t ullLength)
{
    // The length 5 is given because the literal holds zero bytes; read as a C string it would end
    // after the first byte.
    std::string header = std::string("\x5D\x00\x00\x00\x01", 5);
    // Low byte first: a length of 65536 (0x10000) is stored as 00 00 01 00 00 00 00 00.
    for (int i = 0; i < 8; ++i)
        header.push_back(static_cast<char>(ullLength >> (8 * i)));
    return header;
}

// Temporaries of the replacement file left in a folder.
bool HasLeftovers(const std::string& strFolder)
{
    // Searching backwards from position 0 can match only at the start of the name, so this is a
    // prefix test. Subfolders are not entered.
    for (const auto& entry : std::filesystem::directory_iterator(strFolder))
        if (entry.path().filename().string().rfind(".zq-", 0) == 0)
            return true;
    return false;
}

// One input length; the name becomes the last part of the test's name, so it may hold only
// letters, digits and underscores.
struct RoundTripCase
{
    const char* name;
    size_t size;
};

// GoogleTest finds this overload by the argument's type and shows the name in its messages;
// without it the raw bytes of the struct would be printed.
void PrintTo(const RoundTripCase& c, std::ostream* os)
{
    *os << c.name;
}

class LzmaRoundTrip : public ScratchTest, public ::testing::WithParamInterface<RoundTripCase>
{
};

TEST_P(LzmaRoundTrip, HeaderIsFixedAndXzUtilsDecodeIt)
{
    // The second argument is the same in each case, so the cases differ only in length.
    const std::string data = MixedBytes(GetParam().size, 7);
    WriteFile(P("in.bin"), data);
    ASSERT_TRUE(LzmaCompressFile(P("in.bin"), P("in.bin.lzma")));
    const std::string packed = ReadFile(P("in.bin.lzma"));
    // Checked with ASSERT because substr(13) at the end of this test throws on a string shorter
    // than that.
    ASSERT_GE(packed.size(), LzmaFormat::kHeaderSize);
    EXPECT_EQ(packed.substr(0, 13), ExpectedHeader(data.size()));

    std::string out;
    ASSERT_EQ(RunCapture({"xz", "--format=lzma", "-dc", P("in.bin.lzma")}, out), 0);
    // Compared inside EXPECT_TRUE so that a mismatch reports a length and does not dump up to a
    // mebibyte of binary data.
    EXPECT_TRUE(out == data) << "xz decoded " << out.size() << " bytes";
    ASSERT_EQ(RunCapture({"unlzma", "-c", P("in.bin.lzma")}, out), 0);
    EXPECT_TRUE(out == data) << "unlzma decoded " << out.size() << " bytes";

    testing::internal::CaptureStdout();
    // The result is kept and asserted only after the capture has ended: a failing ASSERT returns
    // at once and would leave standard output redirected for later tests.
    const bool bDecoded = LzmaDecompressFile(P("in.bin.lzma"), P("back.bin"));
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(bDecoded) << printed;
    char expected[64];
    // The size is printed in hexadecimal without padding: 65535 gives ffff and the empty file
    // gives 0.
    snprintf(expected, sizeof expected, "___unpackSize=%x___", static_cast<unsigned>(data.size()));
    EXPECT_EQ(printed, expected);
    EXPECT_TRUE(ReadFile(P("back.bin")) == data);

    // The in-memory compressor that other writers use gives the same coder bytes.
    std::vector<uint8_t> buffer(2 * data.size() + 64);
    // Carries the room in and the coded length out. The extra 64 bytes in the buffer leave room
    // for the coder's output even when the input is empty.
    size_t nSize = buffer.size();
    uint8_t props[LzmaFormat::kPropsSize];
    ASSERT_EQ(LzmaCompressInMemory(reinterpret_cast<const uint8_t*>(data.data()), data.size(), buffer.data(), nSize,
                                   props),
              0);
    // The in-memory call returns properties and coder bytes apart and no size field, so bytes 5 to
    // 12 of the file have no counterpart here.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(props), 5), packed.substr(0, 5));
    EXPECT_TRUE(std::string(reinterpret_cast<char*>(buffer.data()), nSize) == packed.substr(13));
}

INSTANTIATE_TEST_SUITE_P(Sizes, LzmaRoundTrip,
                         ::testing::Values(RoundTripCase{"Empty", 0}, RoundTripCase{"OneByte", 1},
                                           RoundTripCase{"OneBelowBuffer", 65535},
                                           RoundTripCase{"ExactlyOneBuffer", 65536},
                                           RoundTripCase{"OneAboveBuffer", 65537},
                                           RoundTripCase{"OneMebibyte", 1 << 20}),
                         [](const auto& info) { return std::string(info.param.name); });

// The coder bytes of a fixed image, as every earlier build wrote them: a change of the coder's settings
// or of how its memory is laid out must not move a byte (xz decodes any of them; devices hold these).
TEST_F(ScratchTest, LzmaFileBytesOfAFixedImageStayTheSame)
{
    // 3145733 bytes, which is 48 times 65536 plus 5, so the last read is a short one. The digest
    // below also depends on the generator: changing MixedBytes or these arguments changes it too.
    const std::string data = MixedBytes((3u << 20) + 5, 7);
    WriteFile(P("in.bin"), data);
    ASSERT_TRUE(LzmaCompressFile(P("in.bin"), P("in.bin.lzma")));
    std::string out;
    ASSERT_EQ(RunCapture({"sha256sum", P("in.bin.lzma")}, out), 0);
    // The tool prints 64 hexadecimal digits and then the path, which differs between scratch
    // folders, so only the digits are compared.
    EXPECT_EQ(out.substr(0, 64), "d89178582cf211ba62e71538990682155f9df7e362d5847f2cd88c248d798512");
    testing::internal::CaptureStdout();
    const bool bDecoded = LzmaDecompressFile(P("in.bin.lzma"), P("back.bin"));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(bDecoded);
    EXPECT_TRUE(ReadFile(P("back.bin")) == data);
}

TEST_F(ScratchTest, LzmaDecoderReadsXzUtilsOutputWithEndMarker)
{
    // Here another encoder writes the file, so the decoder is tested on a stream that its own
    // compressor did not make.
    const std::string data = MixedBytes(200000, 3);
    WriteFile(P("in.bin"), data);
    std::string packed;
    ASSERT_EQ(RunCapture({"xz", "--format=lzma", "-c", P("in.bin")}, packed), 0);
    ASSERT_EQ(packed.substr(5, 8), std::string(8, '\xFF'));  // unknown size: decoded to the end marker
    WriteFile(P("xz.lzma"), packed);
    testing::internal::CaptureStdout();
    const bool bDecoded = LzmaDecompressFile(P("xz.lzma"), P("out.bin"));
    // The size field of the header is printed, cut to 32 bits, not the decoded length: 200000
    // bytes would have given 30d40.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "___unpackSize=ffffffff___");
    ASSERT_TRUE(bDecoded);
    EXPECT_TRUE(ReadFile(P("out.bin")) == data);
}

TEST_F(ScratchTest, LzmaWindowIsCutToTheKnownSize)
{
    // The dictionary word of the header only bounds match distances; data of a known size decodes the
    // same with any window at least that large, so a header asking for up to 4 GiB still decodes.
    const std::string data = MixedBytes(30000, 5);
    WriteFile(P("in.bin"), data);
    ASSERT_TRUE(LzmaCompressFile(P("in.bin"), P("in.lzma")));
    // Read low byte first these are 0x80000000 (2 GiB) and 0xFFFFFFFF (one byte below 4 GiB).
    for (const char* pszWindow : {"\x00\x00\x00\x80", "\xFF\xFF\xFF\xFF"}) {
        std::string packed = ReadFile(P("in.lzma"));
        // Bytes 1 to 4 hold the dictionary word. The explicit length keeps the leading zero bytes
        // of the first value.
        packed.replace(1, 4, std::string(pszWindow, 4));
        WriteFile(P("big.lzma"), packed);
        testing::internal::CaptureStdout();
        const bool bDecoded = LzmaDecompressFile(P("big.lzma"), P("out.bin"));
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(bDecoded);
        EXPECT_TRUE(ReadFile(P("out.bin")) == data);
    }
}

// A failed run prints its problem with the file, returns false, leaves no output and no temporary,
// and keeps an older file at the output path as it was.
struct BadInputCase
{
    const char* name;
    // Passed on to LzmaCodeFile: 0 compresses, 1 decompresses.
    int decode;
    // Makes the input in the folder dir and returns its path; the output path may be changed.
    std::function<std::string(const std::string&, std::string& strOutput)> prepare;
    const char* message;  // followed by ": " and the file named
    // True when the message must name the output path, false when it must name the input.
    bool namesOutput;
};

void PrintTo(const BadInputCase& c, std::ostream* os)
{
    *os << c.name;
}

// Leaves plain.bin and plain.lzma in the folder and returns the packed bytes for the caller to
// damage. It checks with EXPECT because ASSERT cannot be used in a function that returns a value.
std::string CompressedFixture(const std::string& dir, size_t nSize)
{
    WriteFile(dir + "/plain.bin", MixedBytes(nSize, 11));
    EXPECT_TRUE(LzmaCompressFile(dir + "/plain.bin", dir + "/plain.lzma"));
    return ReadFile(dir + "/plain.lzma");
}

class LzmaBadInput : public ScratchTest, public ::testing::WithParamInterface<BadInputCase>
{
};

TEST_P(LzmaBadInput, FailsWithMessageAndLeavesOutputAlone)
{
    const BadInputCase& c = GetParam();
    // Set before prepare runs, since prepare receives it by reference and may point it elsewhere.
    std::string strOutput = P("out.bin");
    const std::string strInput = c.prepare(m_sDir, strOutput);
    // An older file can be planted only where the output's folder exists; otherwise the test
    // checks that no output appeared.
    const bool bOlderFile = std::filesystem::exists(std::filesystem::path(strOutput).parent_path());
    if (bOlderFile)
        WriteFile(strOutput, "older output");

    testing::internal::CaptureStdout();
    const bool bResult = LzmaCodeFile(strInput, strOutput, c.decode);
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_FALSE(bResult);
    const std::string expected = std::string(c.message) + ": " + (c.namesOutput ? strOutput : strInput) + "\n";
    // Searched for, not compared whole, because other text such as the size line may be printed
    // before the message.
    EXPECT_NE(printed.find(expected), std::string::npos) << printed;
    if (bOlderFile)
        EXPECT_EQ(ReadFile(strOutput), "older output");
    else
        EXPECT_FALSE(std::filesystem::exists(strOutput));
    EXPECT_FALSE(HasLeftovers(m_sDir));
}

const BadInputCase kBadInputs[] = {
    {"TruncatedStream", 1,
     [](const std::string& dir, std::string&) {
         const std::string packed = CompressedFixture(dir, 100000);
         // The header still promises 100000 bytes while half of the packed file is gone.
         WriteFile(dir + "/in.lzma", packed.substr(0, packed.size() / 2));
         return dir + "/in.lzma";
     },
     "Data error", false},
    {"UnknownSizeWithoutEndMarker", 1,
     [](const std::string& dir, std::string&) {
         std::string packed = CompressedFixture(dir, 5000);
         // A stream written with a known size carries no end marker, so with the size wiped the
         // decoder runs out of input while looking for one.
         packed.replace(5, 8, std::string(8, '\xFF'));
         WriteFile(dir + "/in.lzma", packed);
         return dir + "/in.lzma";
     },
     "Data error", false},
    {"SizeBeyondStream", 1,
     [](const std::string& dir, std::string&) {
         std::string packed = CompressedFixture(dir, 5000);
         // 5000 is 0x1388, stored as 88 13. The patched field reads 0x1389, or 5001, one byte more
         // than the stream yields.
         packed[5] = '\x89';
         packed[6] = '\x13';
         WriteFile(dir + "/in.lzma", packed);
         return dir + "/in.lzma";
     },
     "Data error", false},
    {"TwelveBytes", 1,
     [](const std::string& dir, std::string&) {
         // One byte short of a whole header.
         WriteFile(dir + "/in.lzma", CompressedFixture(dir, 100).substr(0, 12));
         return dir + "/in.lzma";
     },
     "Input file is shorter than the 13-byte .lzma header", false},
    {"PropertiesByteE1", 1,
     [](const std::string& dir, std::string&) {
         std::string packed = CompressedFixture(dir, 100);
         // The largest valid properties byte is (4 * 5 + 4) * 9 + 8 = 224, or 0xE0, so this is the
         // first value out of range.
         packed[0] = '\xE1';
         WriteFile(dir + "/in.lzma", packed);
         return dir + "/in.lzma";
     },
     "Unsupported .lzma properties", false},
    // A window the header asks for is allocated whole: without a size to cut it to, 2 GiB is refused.
    {"HugeDictionaryWithUnknownSize", 1,
     [](const std::string& dir, std::string&) {
         std::string packed = CompressedFixture(dir, 100);
         packed.replace(1, 4, std::string("\x00\x00\x00\x80", 4));
         // With the true size of 100 left in place the window would be cut to it and the file
         // would decode.
         packed.replace(5, 8, std::string(8, '\xFF'));
         WriteFile(dir + "/in.lzma", packed);
         return dir + "/in.lzma";
     },
     "Unsupported .lzma properties", false},
    {"MissingInputToCompress", 0, [](const std::string& dir, std::string&) { return dir + "/absent.bin"; },
     "Can not open input file", false},
    {"MissingInputToDecompress", 1, [](const std::string& dir, std::string&) { return dir + "/absent.lzma"; },
     "Can not open input file", false},
    {"UnreadableInputToCompress", 0,
     [](const std::string& dir, std::string&) {
         // On Linux a folder can be opened for reading but a read from it fails, which separates
         // this message from the one for opening.
         std::filesystem::create_directory(dir + "/folder");
         return dir + "/folder";
     },
     "Can not read input file", false},
    {"UnreadableInputToDecompress", 1,
     [](const std::string& dir, std::string&) {
         std::filesystem::create_directory(dir + "/folder");
         return dir + "/folder";
     },
     "Can not read input file", false},
    {"MissingOutputFolder", 0,
     [](const std::string& dir, std::string& strOutput) {
         WriteFile(dir + "/in.bin", "data");
         // The input is good, so only the output path can cause the failure.
         strOutput = dir + "/no/such/folder/out.lzma";
         return dir + "/in.bin";
     },
     "Can not open output file", true},
    // The kernel reports size 0 for it, yet it reads as text: the header would not match the data.
    {"InputLengthChanges", 0, [](const std::string&, std::string&) { return std::string("/proc/self/status"); },
     "Input file changed while it was compressed", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, LzmaBadInput, ::testing::ValuesIn(kBadInputs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScratchTest, LzmaRefusesPathsOf1024Characters)
{
    WriteFile(P("in.bin"), "data");
    std::string strLong = m_sDir + "/";
    // Fills the path to exactly 1024 characters, folder included: a 7-character prefix gets 1017
    // letters. The folder's own path must be shorter than that, or the subtraction wraps around.
    strLong += std::string(1024 - strLong.size(), 'a');
    for (int decode = 0; decode < 2; ++decode)
    {
        testing::internal::CaptureStdout();
        // The long path is tried first as output and then as input, in both directions; the other
        // path of each pair is short.
        EXPECT_FALSE(LzmaCodeFile(P("in.bin"), strLong, decode));
        EXPECT_FALSE(LzmaCodeFile(strLong, P("out.bin"), decode));
        EXPECT_NE(testing::internal::GetCapturedStdout().find("Path is too long"), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(P("out.bin")));
}
} // namespace
