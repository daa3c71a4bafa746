// Digests and signatures checked against the openssl command line and the coreutils digests.
#include "DigestSign.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>

#include "support/FoundationTestSupport.h"
#include "support/OpensslKeys.h"

namespace fs = std::filesystem;

namespace
{

// Runs a program with an argument vector and returns its standard output; rc gets the exit code.
std::string RunTool(const std::vector<std::string>& args, int* rc = nullptr)
{
    // The digest helpers compare the output itself and pass no rc. The signature tests do pass it,
    // because openssl's exit code is the verdict they assert on.
    ProgramResult result = RunArgv(args, true);
    if (rc)
        *rc = result.exitCode;
    return result.output;
}

// Lower case and high nibble first, as the coreutils print digests, so the two can be compared as
// plain strings. The byte 0xBA gives index 11, then 10, hence "ba".
std::string Hex(const uint8_t* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i)
    {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Opening truncates, so the tests can reuse a name such as "expected" in each round of a loop. The
// stream closes when the function returns, which puts the bytes in the file before the next tool
// reads it.
void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The stream buffer iterators copy raw bytes and skip no whitespace; the empty braces are the end
// iterator. A file that can't be opened yields an empty vector, which then fails the caller's
// comparison.
std::vector<uint8_t> ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// First field of a coreutils digest line.
std::string ToolDigest(const std::string& tool, const fs::path& file)
{
    std::string out = RunTool({tool, file.string()});
    // Without a space in the output, find returns npos and the whole text comes back, so
    // unexpected output ends up as a mismatch in the test instead of an exception.
    return out.substr(0, out.find(' '));
}

// A name other than the first two falls through to -sha512, so pass only the three names the tests
// use; a misspelt one would make openssl work with the wrong hash.
const char* DgstFlag(const std::string& hashName)
{
    if (hashName == "SHA-160")
        return "-sha1";
    if (hashName == "SHA-256")
        return "-sha256";
    return "-sha512";
}

class DigestSignTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = m_scratch.Path();
        // A fatal failure in SetUp makes googletest skip the test body, so no test goes on to
        // write into a folder that isn't there.
        ASSERT_TRUE(fs::is_directory(m_dir)) << m_dir;
    }
    test_support::ScratchFolder m_scratch{"fndtest"};
    fs::path m_dir;
};

const std::vector<uint8_t> kAbc = {'a', 'b', 'c'};

}  // namespace

TEST_F(DigestSignTest, CalcDigestMatchesCoreutils)
{
    std::vector<uint8_t> data(1000);
    // The factor 7 is odd, so the pattern passes through all 256 byte values before it repeats.
    // The cast wraps: index 36 gives 255 and index 37 gives 262, stored as 6.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7 + 3);
    WriteFile(m_dir / "data", data);

    struct Case
    {
        const char* name;
        const char* tool;
        // Digest length in bytes: how much of the buffer is compared, and what DigestLengthOf has
        // to return.
        uint32_t len;
    } cases[] = {{"SHA-160", "sha1sum", 20}, {"SHA-256", "sha256sum", 32}, {"SHA-512", "sha512sum", 64}};
    for (const Case& c : cases)
    {
        // 64 bytes hold the longest of the three digests, SHA-512, so one size serves every case.
        uint8_t digest[64] = {0};
        ASSERT_TRUE(CalcDigest(data.data(), static_cast<uint32_t>(data.size()), c.name, digest)) << c.name;
        EXPECT_EQ(Hex(digest, c.len), ToolDigest(c.tool, m_dir / "data")) << c.name;
        EXPECT_EQ(DigestLengthOf(c.name), c.len);
    }

    uint8_t digest[64];
    ASSERT_TRUE(CalcDigest(kAbc.data(), 3, "SHA-256", digest));
    // A fixed value for "abc" needs no tool, so it still catches an error that the tool comparison
    // would share, such as a wrongly written input file.
    EXPECT_EQ(Hex(digest, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(DigestSignTest, CalcDigestRefusals)
{
    uint8_t digest[64];
    testing::internal::CaptureStdout();
    // Names must match exactly: without the hyphen the algorithm is unknown. The message is
    // compared whole, line break included, so extra output fails the test too.
    EXPECT_FALSE(CalcDigest(kAbc.data(), 3, "SHA256", digest));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unknown message digest algorithm: SHA256\n");

    testing::internal::CaptureStdout();
    // Zero length is refused although the pointer and the name are good. Both calls run under one
    // capture, so neither may print, unlike the unknown name above.
    EXPECT_FALSE(CalcDigest(kAbc.data(), 0, "SHA-256", digest));
    EXPECT_FALSE(CalcDigest(kAbc.data(), 3, "", digest));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // An unknown name has length 0. MD5 counts as unknown here although CalcMd5 exists, since it
    // is not among the names this lookup accepts.
    EXPECT_EQ(DigestLengthOf("MD5"), 0u);
}

TEST_F(DigestSignTest, CalcFileDigestPadsTailWithFF)
{
    // Sizes around the 8192-byte block: a short tail, an aligned tail, a block plus a tail,
    // and a size below the file's length.
    std::vector<uint8_t> data(8200);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i ^ 0x5A);
    WriteFile(m_dir / "image", data);

    for (uint32_t size : {10u, 12u, 8192u, 8197u, 1u})
    {
        // The expected file holds the first size bytes, filled with 0xFF up to a multiple of 4.
        // Size 10 gains 2 bytes, 8197 gains 3 and ends at 8200, while 12 and 8192 gain none. Bytes
        // of the image beyond size must not enter the digest.
        std::vector<uint8_t> expected(data.begin(), data.begin() + size);
        while (expected.size() % 4)
            expected.push_back(0xFF);
        WriteFile(m_dir / "expected", expected);
        uint8_t digest[64] = {0};
        ASSERT_TRUE(CalcFileDigest((m_dir / "image").string(), size, "SHA-256", digest)) << size;
        EXPECT_EQ(Hex(digest, 32), ToolDigest("sha256sum", m_dir / "expected")) << size;
    }

    uint8_t digest[64];
    // A file that can't be opened gives false. The next call uses the existing image, so there
    // only the algorithm name can cause the refusal.
    EXPECT_FALSE(CalcFileDigest((m_dir / "missing").string(), 10, "SHA-256", digest));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(CalcFileDigest((m_dir / "image").string(), 10, "SHA-384", digest));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unknown message digest algorithm: SHA-384\n");
}

// The file has 8201 bytes, one block of 8192 and 9 more, so both sizes below ask for more than
// there is.
TEST_F(DigestSignTest, CalcFileDigestPastTheEndHashesOnlyWhatWasRead)
{
    // A size beyond the file is not padded up to the size: only the bytes read count. Full
    // blocks are fed as read; the tail read is rounded up to a multiple of 4 with 0xFF.
    std::vector<uint8_t> data(8201);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 13 + 1);
    WriteFile(m_dir / "image", data);

    // 8300: one block, then 9 of 108 tail bytes read, fed as 12. 20000: the second block reads
    // the last 9 bytes and is fed as they are; the tail reads nothing.
    const struct
    {
        uint32_t size;
        // Count of 0xFF bytes expected after the file's own data. For 8300 the tail is 8300 - 8192
        // = 108 bytes, of which 9 are read and rounded up to 12, so 3. For 20000 the 9 bytes fall
        // into a full-block read, which gets no padding.
        size_t pad;
    } cases[] = {{8300u, 3}, {20000u, 0}};
    for (const auto& c : cases)
    {
        const uint32_t size = c.size;
        std::vector<uint8_t> expected(data);
        expected.insert(expected.end(), c.pad, 0xFF);
        WriteFile(m_dir / "expected", expected);
        uint8_t digest[64] = {0};
        // A short file is no failure: the call returns true, so a caller who needs the full size
        // has to check it separately.
        ASSERT_TRUE(CalcFileDigest((m_dir / "image").string(), size, "SHA-256", digest)) << size;
        EXPECT_EQ(Hex(digest, 32), ToolDigest("sha256sum", m_dir / "expected")) << size;
    }
}

TEST_F(DigestSignTest, CalcMd5AndStreamMatchTools)
{
    std::vector<uint8_t> data(20000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 31);
    WriteFile(m_dir / "data", data);

    uint8_t md5[16];
    EXPECT_TRUE(CalcMd5(data.data(), static_cast<uint32_t>(data.size()), md5));
    EXPECT_EQ(Hex(md5, 16), ToolDigest("md5sum", m_dir / "data"));

    // One stream object serves both rounds and the refused Begin at the end, so any state left
    // over from an earlier use would show up here.
    CDigestStream stream;
    for (int round = 0; round < 2; ++round)
    {  // a stream can be begun again after Finish
        // Begin has to discard what the previous round fed in; otherwise the second digest would
        // cover the data twice and differ from sha512sum.
        ASSERT_TRUE(stream.Begin("SHA-512"));
        // 20000 bytes go in as four pieces of 4096 and a last one of 3616. The min keeps that last
        // piece inside the vector, and the result must not depend on how the data is split.
        for (size_t off = 0; off < data.size(); off += 4096)
            ASSERT_TRUE(stream.Update(data.data() + off, std::min<size_t>(4096, data.size() - off)));
        uint8_t digest[64];
        // Starts at 0, so the 64 checked below can only have come from Finish.
        uint32_t len = 0;
        ASSERT_TRUE(stream.Finish(digest, &len));
        EXPECT_EQ(len, 64u);
        EXPECT_EQ(Hex(digest, 64), ToolDigest("sha512sum", m_dir / "data"));
    }
    testing::internal::CaptureStdout();
    EXPECT_FALSE(stream.Begin("MD5"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unknown message digest algorithm: MD5\n");
}

TEST_F(DigestSignTest, RsaSignatureIsByteReversedOpensslSignature)
{
    const fs::path key = m_dir / "rsa.pem";
    const fs::path pub = m_dir / "rsa_pub.pem";
    int rc = 0;
    const test_support::RsaKeyFiles made = test_support::MakeRsaKeyFiles(key.string(), pub.string(), 2048);
    // 2048 bits are 256 bytes, or the 64 words used below. The assertion stops the test before a
    // failed key generation could feed short numbers to the signer.
    ASSERT_EQ(made.modulus.size(), 256u);
    ASSERT_NE(made.exponent, 0u);
    const std::vector<uint32_t> mod = test_support::NumberWords(made.modulus, 64),
                                priv = test_support::NumberWords(made.privateExponent, 64);
    // The number arrays start with the least significant word, so the exponent sits in word 0 and
    // 63 zero words widen it to the length of the modulus.
    std::vector<uint32_t> exp(64, 0);
    exp[0] = made.exponent;

    std::vector<uint8_t> data(777);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 13 + 1);
    WriteFile(m_dir / "tim", data);

    for (const char* hashName : {"SHA-160", "SHA-256", "SHA-512"})
    {
        uint8_t sig[256] = {0};
        // An in-out value: it goes in as the capacity of sig and comes back as the length of the
        // signature, so it is set anew before each signing round.
        uint32_t sigLen = sizeof(sig);
        ASSERT_TRUE(SignWithRsa(data.data(), static_cast<uint32_t>(data.size()), sig, sigLen, hashName, priv.data(),
                                exp.data(), mod.data(), 256))
            << hashName;
        ASSERT_EQ(sigLen, 256u);

        // PKCS#1 v1.5 is deterministic: the reversed signature equals openssl's own.
        const fs::path ref = m_dir / "ref.sig";
        RunTool({"openssl", "dgst", DgstFlag(hashName), "-sign", key.string(), "-out", ref.string(),
                 (m_dir / "tim").string()},
                &rc);
        ASSERT_EQ(rc, 0);
        // The signer puts the least significant byte first, while openssl's file starts with the
        // most significant one, hence the reversal before comparing and verifying.
        std::vector<uint8_t> reversed(sig, sig + sigLen);
        std::reverse(reversed.begin(), reversed.end());
        EXPECT_EQ(reversed, ReadFile(ref)) << hashName;

        WriteFile(m_dir / "ours.sig", reversed);
        // The comparison above is not fatal, so this still runs after a mismatch and tells whether
        // the signature is merely different or really invalid for the public key.
        const std::string verdict = RunTool({"openssl", "dgst", DgstFlag(hashName), "-verify", pub.string(),
                                             "-signature", (m_dir / "ours.sig").string(), (m_dir / "tim").string()},
                                            &rc);
        EXPECT_EQ(rc, 0) << verdict;
    }

    uint8_t sig[256];
    uint32_t sigLen = sizeof(sig);
    // The capacity is a full 256 bytes and the key is the one that worked above, which leaves the
    // digest name as the reason for the refusal.
    EXPECT_FALSE(SignWithRsa(data.data(), 10, sig, sigLen, "MD5", priv.data(), exp.data(), mod.data(), 256));
    sigLen = 255;  // capacity below the modulus length
    EXPECT_FALSE(SignWithRsa(data.data(), 10, sig, sigLen, "SHA-256", priv.data(), exp.data(), mod.data(), 256));
}

namespace
{

struct EcCase
{
    const char* curve;
    uint32_t byteCount;  // what the callers pass: key size / 8
    // 256 bits fill 8 words. 521 bits need 17, since 16 words hold only 512; the top word is
    // mostly empty.
    uint32_t words;      // words per coordinate and per signature half
    const char* hashName;
};

}  // namespace

TEST_F(DigestSignTest, EcdsaSignatureVerifiesWithOpenssl)
{
    // P-521 appears with 65 and with 66 bytes because 521 / 8 is 65 when rounded down and 66 when
    // rounded up. Both must select the same curve and 17 words. The hash is independent of the
    // curve, as the SHA-160 row shows.
    const EcCase cases[] = {
        {"prime256v1", 32, 8, "SHA-256"},
        {"secp521r1", 65, 17, "SHA-512"},
        {"secp521r1", 66, 17, "SHA-160"},
    };
    std::vector<uint8_t> data(300);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(255 - i);
    WriteFile(m_dir / "tim", data);

    for (const EcCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.curve) + " " + c.hashName);
        const fs::path key = m_dir / "ec.pem";
        const fs::path pub = m_dir / "ec_pub.pem";
        int rc = 0;
        const test_support::EcKeyFiles made = test_support::MakeEcKeyFiles(key.string(), pub.string(), c.curve);
        ASSERT_FALSE(made.x.empty());
        const std::vector<uint32_t> x = test_support::NumberWords(made.x, c.words),
                                    y = test_support::NumberWords(made.y, c.words),
                                    d = test_support::NumberWords(made.priv, c.words);

        uint8_t sig[256];
        // A known fill makes a write behind the signature visible: the byte at sigLen must still
        // be 0xAA afterwards.
        memset(sig, 0xAA, sizeof(sig));
        uint32_t sigLen = sizeof(sig);
        // Mind the order: the private number, then y, then x. VerifyEcdsaFileSignature takes x
        // before y, and swapping them compiles without a warning since the types are the same.
        ASSERT_TRUE(SignWithEcdsa(data.data(), static_cast<uint32_t>(data.size()), sig, sigLen, c.hashName, d.data(),
                                  y.data(), x.data(), c.byteCount));
        // Two halves of 4 bytes per word: 64 bytes for 8 words, 136 for 17.
        ASSERT_EQ(sigLen, 8 * c.words);
        EXPECT_EQ(sig[sigLen], 0xAA);  // nothing written past the signature

        // R in the first half, S in the second, least significant byte first.
        const size_t half = 4 * c.words;
        BIGNUM* r = BN_lebin2bn(sig, static_cast<int>(half), nullptr);
        BIGNUM* s = BN_lebin2bn(sig + half, static_cast<int>(half), nullptr);
        ECDSA_SIG* es = ECDSA_SIG_new();
        // On success set0 passes ownership of r and s to es, so they are not freed here;
        // ECDSA_SIG_free below releases all three.
        ECDSA_SIG_set0(es, r, s);
        unsigned char* der = nullptr;
        // With der null, the encoder allocates the buffer itself, which is why it is released with
        // OPENSSL_free. The openssl tool expects this DER form, not the bare R and S.
        const int derLen = i2d_ECDSA_SIG(es, &der);
        ASSERT_GT(derLen, 0);
        WriteFile(m_dir / "ours.sig", std::vector<uint8_t>(der, der + derLen));
        OPENSSL_free(der);
        ECDSA_SIG_free(es);

        // ECDSA signatures normally contain a random number, so there is no reference to compare
        // bytes with as in the RSA test; openssl's verification is the proof.
        const std::string verdict = RunTool({"openssl", "dgst", DgstFlag(c.hashName), "-verify", pub.string(),
                                             "-signature", (m_dir / "ours.sig").string(), (m_dir / "tim").string()},
                                            &rc);
        EXPECT_EQ(rc, 0) << verdict;
    }
}

// openssl signs a file; the verifier takes its R and S as the signature block stores them and reads the
// file itself. A changed R or S, another key, or one byte fewer of the file does not verify.
TEST_F(DigestSignTest, EcdsaFileSignatureOfOpensslVerifies)
{
    const EcCase cases[] = {
        {"prime256v1", 32, 8, "SHA-256"},
        {"secp521r1", 65, 17, "SHA-512"},
    };
    std::vector<uint8_t> data(70000);  // more than one block of the verifier's reads
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7 + 1);
    WriteFile(m_dir / "tim", data);
    for (const EcCase& c : cases)
    {
        SCOPED_TRACE(c.curve);
        const test_support::EcKeyFiles key = test_support::MakeEcKeyFiles(
            (m_dir / "ec.pem").string(), (m_dir / "ec_pub.pem").string(), c.curve);
        // A second pair on the same curve gives a valid point, so the refusal further down comes
        // from the wrong key and not from a malformed one.
        const test_support::EcKeyFiles other = test_support::MakeEcKeyFiles(
            (m_dir / "other.pem").string(), (m_dir / "other_pub.pem").string(), c.curve);
        int rc = 0;
        RunTool({"openssl", "dgst", DgstFlag(c.hashName), "-sign", key.privatePem, "-out",
                 (m_dir / "theirs.sig").string(), (m_dir / "tim").string()},
                &rc);
        ASSERT_EQ(rc, 0);
        const std::vector<uint8_t> der = ReadFile(m_dir / "theirs.sig");
        // The decoder advances the pointer it is given, so it gets a copy and not the vector's own
        // address.
        const unsigned char* p = der.data();
        ECDSA_SIG* es = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
        ASSERT_NE(es, nullptr);
        const int half = static_cast<int>(4 * c.words);
        std::vector<uint8_t> rs(2 * half);
        // R can be shorter than its field. This call fills up with zeros to exactly half bytes, so
        // S always starts at the same offset; it returns -1 if the number doesn't fit. The getters
        // only lend their numbers, so es is freed after both copies.
        ASSERT_EQ(BN_bn2lebinpad(ECDSA_SIG_get0_r(es), rs.data(), half), half);
        ASSERT_EQ(BN_bn2lebinpad(ECDSA_SIG_get0_s(es), rs.data() + half, half), half);
        ECDSA_SIG_free(es);
        const std::vector<uint32_t> x = test_support::NumberWords(key.x, c.words),
                                    y = test_support::NumberWords(key.y, c.words),
                                    ox = test_support::NumberWords(other.x, c.words),
                                    oy = test_support::NumberWords(other.y, c.words);

        // The smart pointer closes the file at the end of each round, also when a fatal assertion
        // leaves the test early.
        std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen((m_dir / "tim").c_str(), "rb"), std::fclose);
        ASSERT_TRUE(file);
        // The unmodified case comes first. Each later call differs from it in one respect only, so
        // a refusal can be put down to that change.
        EXPECT_TRUE(VerifyEcdsaFileSignature(file.get(), data.size(), rs.data(), c.hashName, x.data(), y.data(),
                                             c.byteCount));
        EXPECT_FALSE(VerifyEcdsaFileSignature(file.get(), data.size() - 1, rs.data(), c.hashName, x.data(),
                                              y.data(), c.byteCount));
        EXPECT_FALSE(VerifyEcdsaFileSignature(file.get(), data.size(), rs.data(), c.hashName, ox.data(), oy.data(),
                                              c.byteCount));
        // One position lies in R and one in S: with 8 words half is 32, so bytes 1 and 34.
        // Flipping a single bit with XOR is certain to change the value.
        for (const int at : {1, half + 2})
        {
            std::vector<uint8_t> changed = rs;
            changed[at] ^= 0x10;
            EXPECT_FALSE(VerifyEcdsaFileSignature(file.get(), data.size(), changed.data(), c.hashName, x.data(),
                                                  y.data(), c.byteCount))
                << at;
        }
    }
}

TEST_F(DigestSignTest, EcdsaRefusals)
{
    // 17 words cover the largest curve, so the same array can stand for the private number and
    // both coordinates in every call.
    std::vector<uint32_t> words(17, 0x11111111);
    uint8_t sig[256];
    uint32_t sigLen = sizeof(sig);
    // A curve size the signature block does not know.
    EXPECT_FALSE(SignWithEcdsa(kAbc.data(), 3, sig, sigLen, "SHA-256", words.data(), words.data(), words.data(), 48));
    // A point that is not on the curve.
    EXPECT_FALSE(SignWithEcdsa(kAbc.data(), 3, sig, sigLen, "SHA-256", words.data(), words.data(), words.data(), 32));
    // Unknown digest.
    EXPECT_FALSE(SignWithEcdsa(kAbc.data(), 3, sig, sigLen, "MD5", words.data(), words.data(), words.data(), 32));
    // Capacity too small for R and S of P-521.
    sigLen = 100;
    // 100 bytes would hold the 64 of a P-256 signature, but 65 selects P-521, which needs 136.
    EXPECT_FALSE(SignWithEcdsa(kAbc.data(), 3, sig, sigLen, "SHA-256", words.data(), words.data(), words.data(), 65));
}
