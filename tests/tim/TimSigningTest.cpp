// Trusted TIMs: key records with their key hashes, the signature information block, RSA and ECDSA
// signatures, and the ENCK signatures. Keys are made by openssl and every signature is checked by
// openssl over exactly the signed bytes; key hashes are recomputed with sha256sum / sha512sum.

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "DsaRecord.h"
#include "ECCKey.h"
#include "EncryptKey.h"
#include "ImageBuilder.h"
#include "RSAKey.h"
#include "TimSigning.h"
#include "TimTestSupport.h"
#include "ZUVQEXexception.h"
#include "support/CaseNames.h"

using namespace tim_test;

// The binary is linked with --wrap=OPENSSL_cleanse: while armed, every wipe by the code under test is
// recorded with the bytes it wiped and whether they lay on this thread's stack.
namespace
{
// One recorded wipe: a copy of the bytes as they were before the wipe, and whether the buffer lay
// on the stack of the thread that called it.
struct Wipe
{
    std::vector<uint8_t> bytes;
    bool onStack;
};
// Set just around the signing call under test, so that wipes by other code do not fill g_wipes.
bool g_recordWipes = false;
std::vector<Wipe> g_wipes;

// Tells whether p lies in the calling thread's stack, from base up to but not including base +
// size: with base 0x1000 and size 0x100, 0x10FF is inside and 0x1100 is not. When the stack cannot
// be looked up the answer is false, so the wipe test fails rather than passes unproved.
bool OnThisThreadsStack(const void* p)
{
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0)
        return false;
    void* base = nullptr;
    size_t size = 0;
    const bool ok = pthread_attr_getstack(&attr, &base, &size) == 0;
    // pthread_getattr_np initialises attr, so it has to be destroyed whether or not the stack
    // query worked.
    pthread_attr_destroy(&attr);
    // Compared as integers, because the language does not define the order of pointers into
    // different objects.
    const uintptr_t a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(base);
    return ok && a >= b && a < b + size;
}
}  // namespace

// With --wrap the linker sends calls to OPENSSL_cleanse to the __wrap_ function and binds the
// __real_ name to the library's own. C linkage keeps both names in the form the linker looks for.
extern "C" void __real_OPENSSL_cleanse(void* ptr, size_t len);
extern "C" void __wrap_OPENSSL_cleanse(void* ptr, size_t len)
{
    if (g_recordWipes && ptr != nullptr)
    {
        const uint8_t* p = static_cast<const uint8_t*>(ptr);
        // The copy has to be taken before the real wipe below, which destroys the bytes.
        g_wipes.push_back({std::vector<uint8_t>(p, p + len), OnThisThreadsStack(ptr)});
    }
    // Runs whether or not recording is armed, since the wrapper stands in for the library function
    // in all tests of the binary.
    __real_OPENSSL_cleanse(ptr, len);
}

namespace
{
// ---- keys made by openssl ----

void PutWords(Bytes& out, const uint32_t* w, size_t n)
{
    // Appends the words least significant byte first: 0x0000A210 becomes 10 A2 00 00. The shifts
    // make the result independent of the host's byte order.
    for (size_t i = 0; i < n; ++i)
        for (int b = 0; b < 4; ++b)
            out.push_back(static_cast<uint8_t>(w[i] >> (8 * b)));
}

// An RSA key as PEM files for openssl and as words for the engine. Word 0 is the least
// significant, and shorter numbers are filled up with zero words.
struct RsaKeyFiles
{
    std::string privatePem, publicPem;
    uint32_t bits = 2048;
    std::vector<uint32_t> n, e, d;   // bits / 32 little-endian words each
};

// An elliptic curve key in the same two forms. P-521 takes 17 words per number, the last of them
// holding the top 9 bits.
struct EcKeyFiles
{
    std::string privatePem, publicPem;
    uint32_t bits = 0;
    std::vector<uint32_t> x, y, d;   // (bits + 31) / 32 words each
};

// The keys live until the last test is done.
std::unique_ptr<test_support::ScratchFolder> g_scratch;
// This and the keys below are filled by SigningEnvironment before the first test. The tests do not
// change them, so they do not depend on each other's order.
std::string g_folder;
RsaKeyFiles g_rsa;
RsaKeyFiles g_rsa2;
RsaKeyFiles g_rsa1024;
EcKeyFiles g_p256;
EcKeyFiles g_p521;

// The keys made once when the binary was built (tests/tim/make_test_keys.sh, with openssl's text form of
// each), so the many processes ctest runs it in do not each make them; made here, in this process's
// folder, when that folder is missing (a binary run outside its build tree).
std::string KeyFolder()
{
#ifdef TIM_TEST_KEYS_DIR
    // The last key that SetUp asks for stands for the whole set. The answer is kept in a static,
    // so the disk is looked at once per process.
    static const bool bBuilt = std::filesystem::is_regular_file(TIM_TEST_KEYS_DIR "/secp521r1.txt");
    if (bBuilt)
        return TIM_TEST_KEYS_DIR;
#endif
    // An empty string tells the callers to make the keys themselves in g_folder.
    return std::string();
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    // Copying through rdbuf does not change the state of the stream, so good() still tells whether
    // the file was opened. If it was not, a failure is recorded and the text comes back empty.
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    return text.str();
}

// Takes the key from the built folder, or makes it when KeyFolder returns an empty string; both
// ways end in the same structure. 2048 bits give 64 words for the modulus and for each exponent.
RsaKeyFiles MakeRsaKey(const std::string& name, uint32_t bits = 2048)
{
    const std::string built = KeyFolder();
    const test_support::RsaKeyFiles made =
        built.empty()
            ? test_support::MakeRsaKeyFiles(g_folder + "/" + name + ".pem", g_folder + "/" + name + "_pub.pem", bits)
            : test_support::RsaKeyFilesFromText(built + "/" + name + ".pem", built + "/" + name + "_pub.pem", bits,
                                                ReadText(built + "/" + name + ".txt"));
    RsaKeyFiles k;
    k.bits = bits;
    k.privatePem = made.privatePem;
    k.publicPem = made.publicPem;
    k.n = NumberWords(made.modulus, bits / 32);
    k.d = NumberWords(made.privateExponent, bits / 32);
    // The public exponent is taken as 65537, bytes 01 00 01: word 0 is 0x00010001 and the other
    // words are zero.
    k.e = NumberWords(Bytes{0x01, 0x00, 0x01}, bits / 32);
    return k;
}

EcKeyFiles MakeEcKey(const std::string& curve, uint32_t bits)
{
    const std::string built = KeyFolder();
    const test_support::EcKeyFiles made =
        built.empty()
            ? test_support::MakeEcKeyFiles(g_folder + "/" + curve + ".pem", g_folder + "/" + curve + "_pub.pem", curve)
            : test_support::EcKeyFilesFromText(built + "/" + curve + ".pem", built + "/" + curve + "_pub.pem", curve,
                                               ReadText(built + "/" + curve + ".txt"));
    EcKeyFiles k;
    k.bits = bits;
    k.privatePem = made.privatePem;
    k.publicPem = made.publicPem;
    // For 521 bits this is 17 words, or 68 bytes, while the number from openssl has (521 + 7) / 8
    // = 66 bytes; the two bytes on top are zero.
    const size_t n = KeyWordCount(bits);
    EXPECT_EQ(made.x.size(), (bits + 7) / 8);
    k.x = NumberWords(made.x, n);
    k.y = NumberWords(made.y, n);
    k.d = NumberWords(made.priv, n);
    return k;
}

// Prepares the five keys once per process. gtest calls SetUp before the first test and TearDown
// after the last, so the scratch folder is there for all the tests.
class SigningEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        g_scratch = std::make_unique<test_support::ScratchFolder>("timtest");
        // Has to be set before the keys, because MakeRsaKey and MakeEcKey may write their files
        // there.
        g_folder = g_scratch->Path();
        g_rsa = MakeRsaKey("rsa");
        g_rsa2 = MakeRsaKey("rsa2");
        g_rsa1024 = MakeRsaKey("rsa1024", 1024);
        g_p256 = MakeEcKey("prime256v1", 256);
        g_p521 = MakeEcKey("secp521r1", 521);
    }
    void TearDown() override { g_scratch.reset(); }
};
// Registered while globals are initialised, before the tests run. gtest owns the environment and
// deletes it.
const ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new SigningEnvironment);

// Builds a key for a signature block or a key record. The hash id is 20, 32 or 64, the digest's
// length in bytes. Without withPrivate the private word list stays empty, as when the private key
// is held elsewhere. The caller must give the returned key an owner.
CRSAKey* RsaKey(const RsaKeyFiles& k, uint32_t alg, uint32_t hash, bool withPrivate, const char* id = "DSIG")
{
    CRSAKey* key = new CRSAKey();
    key->SetKeyIdText(id);
    key->SetEncryptAlgorithmId(static_cast<int32_t>(alg));
    key->SetHashAlgorithmId(hash);
    key->SetKeySize(k.bits);
    key->RsaSystemModulusList() = WordTexts(k.n);
    key->PublicKeyExponentList() = WordTexts(k.e);
    if (withPrivate)
        key->RsaPrivateKeyList() = WordTexts(k.d);
    return key;
}

// The ECDSA counterpart of RsaKey, with X and Y as the public words. The tests pair algorithm 5
// with P-256 and 6 with P-521.
CECCKey* EcKey(const EcKeyFiles& k, uint32_t alg, uint32_t hash, bool withPrivate)
{
    CECCKey* key = new CECCKey();
    key->SetKeyIdText("DSIG");
    key->SetEncryptAlgorithmId(static_cast<int32_t>(alg));
    key->SetHashAlgorithmId(hash);
    key->SetKeySize(k.bits);
    key->ECDSAPublicKeyCompXList() = WordTexts(k.x);
    key->ECDSAPublicKeyCompYList() = WordTexts(k.y);
    if (withPrivate)
        key->ECDSAPrivateKeyList() = WordTexts(k.d);
    return key;
}

// Signing key and signature record as the BLF reader leaves them.
void SetRsaSigner(CTimDescriptor& desc, const RsaKeyFiles& k, uint32_t alg, uint32_t hash, bool withPrivate = true)
{
    desc.DigitalSignature().SetKey(RsaKey(k, alg, hash, withPrivate));
    desc.DigitalSignature().SetKeySize(k.bits);
    // The record repeats the ids, the size and the public words of the key, while the private
    // words stay in the key. It is cleared first, because a 1024-bit key fills just 32 of the 64
    // words in each part.
    DsaRecord& r = *desc.DsaRecord();
    r.Clear();
    r.Words[0] = alg;
    r.Words[1] = hash;
    r.Words[2] = k.bits;
    std::copy(k.e.begin(), k.e.end(), r.Words + DsaRecord::RsaExponentWord);
    std::copy(k.n.begin(), k.n.end(), r.Words + DsaRecord::RsaModulusWord);
}

void SetEcSigner(CTimDescriptor& desc, const EcKeyFiles& k, uint32_t alg, uint32_t hash)
{
    desc.DigitalSignature().SetKey(EcKey(k, alg, hash, true));
    desc.DigitalSignature().SetKeySize(k.bits);
    // In the written block X and Y have 17 words each; P-256 fills eight of them, and Clear keeps
    // the rest at zero.
    DsaRecord& r = *desc.DsaRecord();
    r.Clear();
    r.Words[0] = alg;
    r.Words[1] = hash;
    r.Words[2] = k.bits;
    std::copy(k.x.begin(), k.x.end(), r.Words + DsaRecord::EcdsaXWord);
    std::copy(k.y.begin(), k.y.end(), r.Words + DsaRecord::EcdsaYWord);
}

// A trusted TIM: the TIM image, one 1000-byte payload image and one RSA public key record.
void MakeTrustedTim(CTimDescriptor& desc, const std::string& timPath, uint32_t version,
                    uint32_t timSizeToHash = 0xFFFFFFFF)
{
    // Written when missing and then shared by the tests, which give it the same 1000 bytes
    // wherever they write it.
    const std::string payload = g_folder + "/obm.bin";
    if (!std::filesystem::exists(payload))
        WriteBytes(payload, PatternBytes(1000, 7));
    // timPath is the builder's output. The default size 0xFFFFFFFF lets the builder sign all that
    // stands before the signature area; a smaller number signs just that many bytes.
    desc.ImagesList().push_back(MakeImage("TIMH", timPath, "SHA-256", timSizeToHash));
    desc.ImagesList().push_back(MakeImage("OBMI", payload, "SHA-256"));
    FinishDescriptor(desc, version, true);
    // A key other than the usual signer g_rsa, so a mix-up between key record and signing key
    // shows up in the hashes.
    desc.KeysList().push_back(RsaKey(g_rsa2, 3, 32, false, "JTAG"));
    desc.TimHeader()->NumKeys = 1;
}

bool Build(CTimDescriptor& desc)
{
    // A new builder for each build; 0 leaves the skip option off.
    CImageBuilder builder(0);
    return builder.BuildBinFile(desc, BLF_VERSION_V2_0_0, PLATFORM_MIRO, g_folder.c_str(), false, true, false);
}

// A refused build reports why and leaves no TIM file behind.
void ExpectRefusedBuild(CTimDescriptor& desc, const std::string& message, const std::string& timPath)
{
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Build(desc));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(message), std::string::npos) << out;
    // Sees any file under that name, so the path must not be left over from a successful build.
    // Callers use a name of their own or remove the file first.
    EXPECT_FALSE(std::filesystem::exists(timPath));
}

std::string DigestOption(uint32_t hash)
{
    // The hash id is the digest's length in bytes; 32 falls through to SHA-256.
    return hash == 64 ? "-sha512" : hash == 20 ? "-sha1" : "-sha256";
}

// Checks a signature with the openssl program, independent of the code under test. It wants RSA
// signatures big-endian and ECDSA ones in DER, hence the conversion helpers below. sig.bin and
// data.bin are overwritten by each call.
bool OpensslVerify(const std::string& publicPem, uint32_t hash, const Bytes& signature, const Bytes& data)
{
    const std::string sig = g_folder + "/sig.bin";
    const std::string dat = g_folder + "/data.bin";
    WriteBytes(sig, signature);
    WriteBytes(dat, data);
    // Starts as a failure; both a zero exit status and the text are needed for a pass.
    int status = -1;
    const std::string out =
        Run({"openssl", "dgst", DigestOption(hash), "-verify", publicPem, "-signature", sig, dat}, &status);
    return status == 0 && out.find("Verified OK") != std::string::npos;
}

// The RSA signature area as openssl makes it: big-endian, with algorithm 1's word order undone.
Bytes RsaAreaToSignature(const Bytes& area, uint32_t alg)
{
    // Takes the first 256 bytes as a 2048-bit signature. For algorithm 1 the words are first
    // swapped end for end, 0 with 63, then the whole is reversed: area bytes 0 to 3 end up as
    // signature bytes 3 to 0.
    Bytes a(area.begin(), area.begin() + 256);
    if (alg == 1)
        for (int i = 0, j = 63; i < j; ++i, --j)
            std::swap_ranges(a.begin() + 4 * i, a.begin() + 4 * i + 4, a.begin() + 4 * j);
    std::reverse(a.begin(), a.end());
    return a;
}

void DerInteger(Bytes& out, const Bytes& leBytes)
{
    Bytes be(leBytes.rbegin(), leBytes.rend());
    // DER wants the shortest form, so leading zeros go, but one byte is kept for the value 0.
    while (be.size() > 1 && be[0] == 0)
        be.erase(be.begin());
    // DER integers are signed, and a top bit of 1 would read as negative. Little-endian 80 00 thus
    // gives 02 02 00 80.
    if (be[0] & 0x80)
        be.insert(be.begin(), 0);
    out.push_back(0x02);
    // A one-byte length is enough up to 127 bytes, and a P-521 number needs at most 66.
    out.push_back(static_cast<uint8_t>(be.size()));
    out.insert(out.end(), be.begin(), be.end());
}

// SEQUENCE { INTEGER r, INTEGER s } from little-endian R and S.
Bytes DerSignature(const Bytes& r, const Bytes& s)
{
    Bytes body;
    DerInteger(body, r);
    DerInteger(body, s);
    Bytes der{0x30};
    // Lengths from 128 on take the prefix 0x81. P-256 gives at most 70 bytes of body and uses the
    // short form; P-521 can reach 2 * (2 + 66) = 136, written 30 81 88.
    if (body.size() >= 128)
        der.push_back(0x81);
    der.push_back(static_cast<uint8_t>(body.size()));
    der.insert(der.end(), body.begin(), body.end());
    return der;
}

bool Contains(const Bytes& hay, const Bytes& needle)
{
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// No run of eight private words, in either byte order, appears in the file.
void ExpectNoPrivateWords(const Bytes& file, const std::vector<uint32_t>& d)
{
    // The windows of eight words start at every fourth word: 0, 4 and so on up to 56 for a
    // 2048-bit key, just 0 for P-256, and 0, 4 and 8 for P-521. At 32 bytes a match by chance is
    // practically excluded.
    for (size_t i = 0; i + 8 <= d.size(); i += 4)
    {
        Bytes le;
        PutWords(le, d.data() + i, 8);
        // Reversing the 32 bytes gives the same part of the number most significant byte first.
        Bytes be(le.rbegin(), le.rend());
        EXPECT_FALSE(Contains(file, le)) << "private words " << i << " found";
        EXPECT_FALSE(Contains(file, be)) << "private words " << i << " found reversed";
    }
}

std::string ToolDigestOf(const Bytes& input, uint32_t hash)
{
    // The digest comes from a command-line tool, so an error in the engine's own hashing cannot
    // hide.
    const std::string path = g_folder + "/keyhash-input.bin";
    WriteBytes(path, input);
    return ToolDigest(hash == 64 ? "sha512sum" : hash == 20 ? "sha1sum" : "sha256sum", path);
}
}  // namespace

// ---- RSA-signed TIMs across versions and the two RSA algorithms ----

struct RsaCase
{
    uint32_t version;
    uint32_t alg;
};

std::string NameOf(const RsaCase& c)
{
    // Gives names such as v30201_alg3. gtest allows letters, digits and underscores in a parameter
    // name.
    std::ostringstream s;
    s << "v" << std::hex << c.version << "_alg" << c.alg;
    return s.str();
}
// Found by gtest through argument-dependent lookup, so failures show the name of the case instead
// of raw bytes.
void PrintTo(const RsaCase& c, std::ostream* os) { *os << NameOf(c); }

class RsaSignedTim : public ::testing::TestWithParam<RsaCase>
{
};

TEST_P(RsaSignedTim, VerifiesWithOpensslAndLaysOutTheBlock)
{
    const RsaCase c = GetParam();
    const std::string timPath = g_folder + "/tim_rsa.bin";
    CTimDescriptor desc;
    MakeTrustedTim(desc, timPath, c.version);
    SetRsaSigner(desc, g_rsa, c.alg, 32);
    ASSERT_TRUE(Build(desc));

    const Bytes tim = ReadBytes(timPath);
    ASSERT_EQ(tim.size(), desc.TimSize());
    // Byte 20 of the first image record, which follows the 56-byte header, is the TIM's size to
    // hash. The builder has replaced 0xFFFFFFFF by the length up to the 256-byte signature area.
    const uint32_t signedSize = Word(tim, 56 + 20);
    ASSERT_EQ(signedSize, tim.size() - 256);
    const Bytes area(tim.end() - 256, tim.end());
    EXPECT_TRUE(OpensslVerify(g_rsa.publicPem, 32, RsaAreaToSignature(area, c.alg),
                              Bytes(tim.begin(), tim.begin() + signedSize)));

    // Signature information block: ids, key size, exponent and modulus.
    const size_t block = tim.size() - 256 - 556;
    EXPECT_EQ(Word(tim, block), c.alg);
    EXPECT_EQ(Word(tim, block + 4), 32u);
    // Up to 0x302FF the key size is written in bytes, 2048 / 8 = 256; the later versions tested
    // here have it in bits.
    EXPECT_EQ(Word(tim, block + 8), c.version <= 0x302FF ? 256u : 2048u);
    // Algorithm 1 stores the most significant word first up to 0x303FF. With 0x30400 the block's
    // words are in plain order, though the signature area is still reversed.
    const bool reversed = c.alg == 1 && c.version <= 0x303FF;
    for (uint32_t i = 0; i < 64; ++i)
    {
        const uint32_t k = reversed ? 63 - i : i;
        ASSERT_EQ(Word(tim, block + 4 * (75 + i)), g_rsa.n[k]) << "modulus word " << i;
        ASSERT_EQ(Word(tim, block + 4 * (11 + i)), g_rsa.e[k]) << "exponent word " << i;
    }
    ExpectNoPrivateWords(tim, g_rsa.d);
}

// The versions lie on both sides of the two limits used above, 0x302FF for the unit of the key
// size and 0x303FF for the word order.
INSTANTIATE_TEST_SUITE_P(Versions, RsaSignedTim,
                         ::testing::Values(RsaCase{0x30201, 3}, RsaCase{0x30300, 3}, RsaCase{0x30400, 3},
                                           RsaCase{0x30201, 1}, RsaCase{0x30300, 1}, RsaCase{0x30400, 1}),
                         test_support::CaseNamer());

TEST(RsaSigning, SignedTimIsTimNoDsFollowedByOpensslSignature)
{
    // PKCS#1 v1.5 is deterministic: the TIM without signature signed by openssl must give the
    // engine's own TIM byte for byte.
    for (uint32_t alg : {3u, 1u})
    {
        SCOPED_TRACE(alg);
        const std::string timPath = g_folder + "/tim_full.bin";
        const std::string noDsPath = g_folder + "/TimNoDS.bin";
        // The engine signs the first TIM and writes the second without a signature. Both get the
        // same images and the same public key, so their signed bytes have to agree.
        CTimDescriptor a, b;
        MakeTrustedTim(a, timPath, 0x30400);
        SetRsaSigner(a, g_rsa, alg, 32);
        MakeTrustedTim(b, timPath, 0x30400);
        SetRsaSigner(b, g_rsa, alg, 32, false);   // the HSM holds the private key

        CImageBuilder noDs(0);
        ASSERT_TRUE(noDs.BuildTimNoDsAndTimHash(b, BLF_VERSION_V2_0_0, false, false, noDsPath.c_str()));
        ASSERT_TRUE(Build(a));

        const std::string ds = g_folder + "/DS.bin";
        int status = -1;
        // openssl signs the unsigned file from outside, with the private key that the second
        // descriptor lacks.
        tim_test::Run({"openssl", "dgst", "-sha256", "-sign", g_rsa.privatePem, "-out", ds, noDsPath}, &status);
        ASSERT_EQ(status, 0);
        Bytes sig = ReadBytes(ds);
        ASSERT_EQ(sig.size(), 256u);
        std::reverse(sig.begin(), sig.end());   // the format stores it least significant byte first
        // Word 0 and word 63 trade places, and so on inward; the bytes inside a word stay in
        // order.
        if (alg == 1)
            for (int i = 0, j = 63; i < j; ++i, --j)
                std::swap_ranges(sig.begin() + 4 * i, sig.begin() + 4 * i + 4, sig.begin() + 4 * j);
        Bytes expected = ReadBytes(noDsPath);
        expected.insert(expected.end(), sig.begin(), sig.end());
        EXPECT_EQ(ReadBytes(timPath), expected);
        ExpectNoPrivateWords(ReadBytes(noDsPath), g_rsa.d);
    }
}

TEST(RsaSigning, SignsOnlyTheSizeToHashTheBlfAsksFor)
{
    const std::string timPath = g_folder + "/tim_part.bin";
    CTimDescriptor desc;
    // 200 bytes, 50 whole words, are asked for in place of the default.
    MakeTrustedTim(desc, timPath, 0x30300, 200);
    // Hash id 64, while the TIM image is entered with SHA-256: the digest of the signature follows
    // the signer.
    SetRsaSigner(desc, g_rsa, 3, 64);
    desc.DsaRecord()->Words[1] = 64;
    ASSERT_TRUE(Build(desc));
    const Bytes tim = ReadBytes(timPath);
    ASSERT_EQ(Word(tim, 56 + 20), 200u);
    const Bytes area(tim.end() - 256, tim.end());
    EXPECT_TRUE(OpensslVerify(g_rsa.publicPem, 64, RsaAreaToSignature(area, 3), Bytes(tim.begin(), tim.begin() + 200)));
    // One word more than was signed must not verify, which shows that the range ends at 200.
    EXPECT_FALSE(OpensslVerify(g_rsa.publicPem, 64, RsaAreaToSignature(area, 3), Bytes(tim.begin(), tim.begin() + 204)));
}

TEST(RsaSigning, ShorterKeyFillsPartOfTheAreaAndItsOwnWordCount)
{
    // A 1024-bit signing key: 128 signature bytes, zero to 256; algorithm 1 reverses 32 words only,
    // in the area and (up to 0x303FF) in the block's exponent and modulus.
    struct Case
    {
        uint32_t version, alg, hash;
    };
    // The versions lie on both sides of the 0x302FF and 0x303FF limits, and all three digest
    // lengths occur.
    const Case cases[] = {{0x30201, 1, 20}, {0x30300, 3, 20}, {0x30300, 1, 32}, {0x30400, 1, 64}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.version) + "/" + std::to_string(c.alg));
        const std::string timPath = g_folder + "/tim_rsa1024.bin";
        CTimDescriptor desc;
        MakeTrustedTim(desc, timPath, c.version);
        SetRsaSigner(desc, g_rsa1024, c.alg, c.hash);
        ASSERT_TRUE(Build(desc));
        const Bytes tim = ReadBytes(timPath);
        ASSERT_EQ(tim.size(), desc.TimSize());
        const uint32_t signedSize = Word(tim, 56 + 20);
        ASSERT_EQ(signedSize, tim.size() - 256);

        Bytes sig(tim.end() - 256, tim.end() - 128);
        EXPECT_TRUE(std::all_of(tim.end() - 128, tim.end(), [](uint8_t b) { return b == 0; }));
        // Word 0 trades with 31 here, not with 63; turning the full area would bring the zeros to
        // the front.
        if (c.alg == 1)
            for (int i = 0, j = 31; i < j; ++i, --j)
                std::swap_ranges(sig.begin() + 4 * i, sig.begin() + 4 * i + 4, sig.begin() + 4 * j);
        std::reverse(sig.begin(), sig.end());
        EXPECT_TRUE(OpensslVerify(g_rsa1024.publicPem, c.hash, sig, Bytes(tim.begin(), tim.begin() + signedSize)));

        const size_t block = tim.size() - 256 - 556;
        EXPECT_EQ(Word(tim, block + 4), c.hash);
        EXPECT_EQ(Word(tim, block + 8), c.version <= 0x302FF ? 128u : 1024u);
        const bool reversed = c.alg == 1 && c.version <= 0x303FF;
        for (uint32_t i = 0; i < 64; ++i)
        {
            // For i from 32 on, 31 - i wraps to a huge unsigned value. The checks below test i <
            // 32 before indexing, so it is not used.
            const uint32_t k = reversed ? 31 - i : i;
            ASSERT_EQ(Word(tim, block + 4 * (75 + i)), i < 32 ? g_rsa1024.n[k] : 0u) << "modulus word " << i;
            ASSERT_EQ(Word(tim, block + 4 * (11 + i)), i < 32 ? g_rsa1024.e[k] : 0u) << "exponent word " << i;
        }
        ExpectNoPrivateWords(tim, g_rsa1024.d);
    }
}

TEST(RsaSigning, RefusedSignings)
{
    struct Case
    {
        const char* name;
        uint32_t sizeToHash;
        bool withPrivate;
        uint32_t keyBits;
    };
    // 202 is 50 words and two bytes. The other two cases leave the size to the builder, so the key
    // alone is the reason for the refusal.
    const Case cases[] = {
        {"size to hash not whole words", 202, true, 2048},
        {"no private key", 0xFFFFFFFF, false, 2048},
        {"key above 2048 bits", 0xFFFFFFFF, true, 4096},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string timPath = g_folder + "/tim_refused.bin";
        // ExpectRefusedBuild checks that the file is absent, and the cases share one path.
        std::filesystem::remove(timPath);
        CTimDescriptor desc;
        MakeTrustedTim(desc, timPath, 0x30400, c.sizeToHash);
        SetRsaSigner(desc, g_rsa, 3, 32, c.withPrivate);
        if (c.keyBits != 2048)
        {
            // The words are still those of the 2048-bit key; just the stated size is raised, in
            // the key and in the record alike.
            desc.DigitalSignature().Key()->SetKeySize(c.keyBits);
            desc.DsaRecord()->Words[2] = c.keyBits;
        }
        // Matches both Error and error; the case is about the refusal, not its wording.
        ExpectRefusedBuild(desc, "rror", timPath);
    }
}

TEST(RsaSigning, KeyCountUnequalToTheHeaderFailsTheBuild)
{
    const std::string timPath = g_folder + "/tim_keys.bin";
    CTimDescriptor desc;
    MakeTrustedTim(desc, timPath, 0x30400);
    SetRsaSigner(desc, g_rsa, 3, 32);
    // The list holds one key, the JTAG key from MakeTrustedTim, against two in the header.
    desc.TimHeader()->NumKeys = 2;
    ExpectRefusedBuild(desc, "ProcessKeyInfo failed\n", timPath);
}

TEST(RsaSigning, QuintarKeyHashBelow30300HasNoInputAndFailsTheBuild)
{
    const std::string timPath = g_folder + "/tim_quintar.bin";
    CTimDescriptor desc;
    MakeTrustedTim(desc, timPath, 0x30201);
    // Algorithm 0 for the signer. Below 0x30300 a key record is hashed by the rules of the signing
    // key's algorithm, so the JTAG key cannot be hashed although its own algorithm is 3.
    SetRsaSigner(desc, g_rsa, 0, 32);
    ExpectRefusedBuild(desc, "Error: Generating the Key Hash has failed!", timPath);
}

// The signature information block is the record's: with the empty 1024-bit key that a parse under
// SkipTimBuilder leaves in the signature block, words 0 to 2 and the key words still come from the
// record (key size in bytes up to 0x302FF, algorithm 1's words reversed over the record's size).
TEST(SignatureBlock, WordsZeroToTwoComeFromTheRecord)
{
    struct Case
    {
        const char* name;
        uint32_t version;
        bool filled;   // the record as the BLF reader fills it; else as a new descriptor has it
        uint32_t alg;
        uint32_t words[3];
    };
    // 256 is 2048 bits in bytes, the unit up to 0x302FF. The last case leaves the record
    // untouched, and its hash word then reads 20.
    const Case cases[] = {
        {"filled at 0x30201, algorithm 1", 0x30201, true, 1, {1, 32, 256}},
        {"filled at 0x30500, algorithm 3", 0x30500, true, 3, {3, 32, 2048}},
        {"initial words at 0x30400", 0x30400, false, 0, {0, 20, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string timPath = g_folder + "/tim_block.bin";
        const std::string noDsPath = g_folder + "/tim_block_nods.bin";
        CTimDescriptor desc;
        desc.ImagesList().push_back(MakeImage("TIMH", timPath, "SHA-256"));
        desc.ImagesList().push_back(MakeImage("OBMI", g_folder + "/obm.bin", "SHA-256"));
        WriteBytes(g_folder + "/obm.bin", PatternBytes(1000, 7));
        FinishDescriptor(desc, c.version, true);
        if (c.filled)
            SetRsaSigner(desc, g_rsa, c.alg, 32, false);
        // Put in after SetRsaSigner, which installs a full key; from here on the public words can
        // come from the record only.
        desc.DigitalSignature().SetKey(new CRSAKey());

        CImageBuilder builder(0);
        ASSERT_TRUE(builder.BuildTimNoDsAndTimHash(desc, BLF_VERSION_V2_0_0, false, false, noDsPath.c_str()));
        const Bytes tim = ReadBytes(noDsPath);
        ASSERT_GE(tim.size(), 556u);
        // There is no signature area in this file, so the block is its last 556 bytes.
        const size_t block = tim.size() - 556;
        for (uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ(Word(tim, block + 4 * i), c.words[i]) << "word " << i;
        // No version test is needed here: the one case with algorithm 1 is at 0x30201, where the
        // words are reversed.
        const bool reversed = c.alg == 1;
        for (uint32_t i = 0; i < 64; ++i)
        {
            const uint32_t k = reversed ? 63 - i : i;
            ASSERT_EQ(Word(tim, block + 4 * (75 + i)), c.filled ? g_rsa.n[k] : 0u) << "modulus word " << i;
            ASSERT_EQ(Word(tim, block + 4 * (11 + i)), c.filled ? g_rsa.e[k] : 0u) << "exponent word " << i;
        }
    }
}

// The private words copied for a signing are wiped before the signing call returns: the signing
// step's own stack buffer held exactly them when it was cleansed.
TEST(SecretWords, PrivateWordsAreWipedBeforeTheSigningCallReturns)
{
    const Bytes data = PatternBytes(200, 3);
    const uint32_t length = static_cast<uint32_t>(data.size());
    struct Case
    {
        const char* name;
        const std::vector<uint32_t>* privateWords;
        size_t bytes;
    };
    // The byte counts are 64 and 17 words of four bytes.
    const Case cases[] = {{"RSA-2048 private exponent", &g_rsa.d, 256}, {"P-521 private words", &g_p521.d, 68}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const bool rsa = c.privateWords == &g_rsa.d;
        CTimDescriptor desc;
        if (rsa)
            SetRsaSigner(desc, g_rsa, 3, 32);
        else
            SetEcSigner(desc, g_p521, 6, 64);
        CImageBuilder builder(0);
        // Recording is switched on right before the call and off right after it, so a wipe that
        // comes later, such as in a destructor, does not count.
        g_wipes.clear();
        g_recordWipes = true;
        const bool signedOk = rsa ? builder.CalcRsaSign(desc, data.data(), length, "SHA-256")
                                  : builder.CalcEcdsaSign(desc, data.data(), length, "SHA-512");
        g_recordWipes = false;
        ASSERT_TRUE(signedOk);
        // The words as they lie in memory on a little-endian machine. A recorded buffer must equal
        // them in content and length, so a partial wipe, or a wipe of memory already cleared, does
        // not pass.
        Bytes d;
        PutWords(d, c.privateWords->data(), c.privateWords->size());
        ASSERT_EQ(d.size(), c.bytes);
        EXPECT_TRUE(std::any_of(g_wipes.begin(), g_wipes.end(),
                                [&](const Wipe& w) { return w.onStack && w.bytes == d; }))
            << g_wipes.size() << " wipes, none of them on the stack with these words";
    }
}

// ---- key hashes ----

TEST(KeyHash, RecordsCarryTheDigestOfSchemeAndKeyWords)
{
    struct Case
    {
        uint32_t version;
        uint32_t dsAlg;    // below 0x30300 the key record takes the signing key's algorithm
        size_t hashWord;   // word of KeyHash in the written record
        size_t hashBytes;  // bytes of it written
    };
    // The 0x30400 field has 64 bytes and the older ones 32; at 0x30201 it starts one word earlier.
    // The last two cases differ in the signing algorithm, which decides the form of the input
    // below 0x30300.
    const Case cases[] = {{0x30400, 3, 133, 64}, {0x30300, 3, 133, 32}, {0x30201, 3, 132, 32}, {0x30201, 1, 132, 32}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.version);
        const std::string timPath = g_folder + "/tim_keyhash.bin";
        CTimDescriptor desc;
        MakeTrustedTim(desc, timPath, c.version);
        SetRsaSigner(desc, g_rsa, c.dsAlg, 32);
        ASSERT_TRUE(Build(desc));
        const Bytes tim = ReadBytes(timPath);

        Bytes input;
        // Exponent and modulus of the JTAG key in the record, not of the signer.
        const uint32_t* a = g_rsa2.e.data();
        const uint32_t* b = g_rsa2.n.data();
        // From 0x30400 on the input is scheme word, modulus, exponent. The older versions hash the
        // exponent before the modulus and have no scheme word.
        if (c.version >= 0x30400)
        {
            const uint32_t scheme = 0xA210;   // 64 words, SHA-256
            PutWords(input, &scheme, 1);
            PutWords(input, b, 64);
            PutWords(input, a, 64);
        }
        else if (c.dsAlg == 3)
        {
            PutWords(input, a, 64);
            PutWords(input, b, 64);
        }
        else
        {
            // With algorithm 1 the bytes of each word are hashed most significant first, while the
            // words keep their order.
            for (const uint32_t* part : {a, b})
                for (int i = 0; i < 64; ++i)
                {
                    const uint32_t w = part[i];
                    // A byte swap: 0x11223344 becomes 0x44332211, which PutWords then writes as 11
                    // 22 33 44.
                    const uint32_t s = (w >> 24) | ((w >> 8) & 0xFF00) | ((w << 8) & 0xFF0000) | (w << 24);
                    PutWords(input, &s, 1);
                }
        }
        // Key records come after the 56-byte header and the two image records.
        const size_t key = 56 + 2 * RecordSizeOf(c.version);
        const std::string written = Hex(tim.data() + key + 4 * c.hashWord, c.hashBytes);
        // A SHA-256 digest fills 32 bytes of the 64-byte field; the rest is zero.
        EXPECT_EQ(written, (ToolDigestOf(input, 32) + std::string(64, '0')).substr(0, 2 * c.hashBytes));
        EXPECT_EQ(Word(tim, key), 0x4A544147u);   // JTAG
    }
}

TEST(KeyHash, WrittenRecordsOfOtherKeysAndDigests)
{
    // Key records of a built TIM, each key hash recomputed by an outside tool: an ECDSA P-256 key
    // (scheme 0xB111), a 1024-bit RSA key with SHA-160 (scheme 0xA100, 20 digest bytes), and in a
    // 0x30300 TIM a SHA-512 key hash cut to 32 bytes with no scheme word.
    struct Case
    {
        uint32_t version;
        const char* what;
    };
    for (const Case& c : {Case{0x30400, "ecdsa and sha-160"}, Case{0x30300, "sha-512 cut"}})
    {
        SCOPED_TRACE(c.what);
        const std::string timPath = g_folder + "/tim_keyrecords.bin";
        CTimDescriptor desc;
        MakeTrustedTim(desc, timPath, c.version);
        SetRsaSigner(desc, g_rsa, 3, 32);
        // The JTAG key from MakeTrustedTim makes way for the keys of this case. The list holds raw
        // pointers, so the key is deleted before clear drops it.
        for (CKey* k : desc.KeysList())
            delete k;
        desc.KeysList().clear();
        std::vector<Bytes> inputs;
        std::vector<uint32_t> hashes;
        if (c.version >= 0x30400)
        {
            CECCKey* ec = EcKey(g_p256, 5, 32, false);
            ec->SetKeyIdText("PATC");
            desc.KeysList().push_back(ec);
            desc.KeysList().push_back(RsaKey(g_rsa1024, 1, 20, false, "TCAK"));
            Bytes in;
            const uint32_t scheme = 0xB111;
            PutWords(in, &scheme, 1);
            // For ECDSA the scheme word is followed by X and then Y, eight words each for P-256.
            PutWords(in, g_p256.x.data(), 8);
            PutWords(in, g_p256.y.data(), 8);
            inputs.push_back(in);
            hashes.push_back(32);
            in.clear();
            const uint32_t rsaScheme = 0xA100;
            PutWords(in, &rsaScheme, 1);
            // Just the 32 words of a 1024-bit key are hashed, without the zero words that fill the
            // record's fields up to 64.
            PutWords(in, g_rsa1024.n.data(), 32);
            PutWords(in, g_rsa1024.e.data(), 32);
            inputs.push_back(in);
            hashes.push_back(20);
        }
        else
        {
            // The digest has 64 bytes but the field of this version 32, so the second half is cut
            // off.
            desc.KeysList().push_back(RsaKey(g_rsa2, 3, 64, false, "JTAG"));
            Bytes in;
            PutWords(in, g_rsa2.e.data(), 64);
            PutWords(in, g_rsa2.n.data(), 64);
            inputs.push_back(in);
            hashes.push_back(64);
        }
        // The count must equal the length of the list, or the build fails as in
        // KeyCountUnequalToTheHeaderFailsTheBuild.
        desc.TimHeader()->NumKeys = static_cast<uint32_t>(desc.KeysList().size());
        ASSERT_TRUE(Build(desc));
        const Bytes tim = ReadBytes(timPath);
        ASSERT_EQ(tim.size(), desc.TimSize());

        // The hash field starts at word 133, byte 532, and ends the record: 532 + 64 = 596 and 532
        // + 32 = 564.
        const size_t recordSize = c.version >= 0x30400 ? 596 : 564;
        const size_t hashBytes = c.version >= 0x30400 ? 64 : 32;
        for (size_t i = 0; i < inputs.size(); ++i)
        {
            SCOPED_TRACE(i);
            const size_t key = 56 + 2 * RecordSizeOf(c.version) + i * recordSize;
            EXPECT_EQ(Word(tim, key + 4), hashes[i]);
            // A SHA-160 digest is 40 hex digits; the zeros added cover the rest of a 64-byte
            // field, which is 128 digits.
            const std::string expected = (ToolDigestOf(inputs[i], hashes[i]) + std::string(128, '0'));
            EXPECT_EQ(Hex(tim.data() + key + 4 * 133, hashBytes), expected.substr(0, 2 * hashBytes));
        }
        if (c.version >= 0x30400)
        {
            // The ECDSA record: X from word 5, Y from word 22.
            const size_t key = 56 + 2 * RecordSizeOf(c.version);
            EXPECT_EQ(Word(tim, key + 16), 5u);
            // Y starts at 22 = 5 + 17, since X has room for a P-521 number; P-256 uses eight words
            // of each.
            for (uint32_t i = 0; i < 8; ++i)
            {
                EXPECT_EQ(Word(tim, key + 4 * (5 + i)), g_p256.x[i]);
                EXPECT_EQ(Word(tim, key + 4 * (22 + i)), g_p256.y[i]);
            }
        }
    }
}

TEST(KeyHash, EcdsaP521WithSha512)
{
    CTimDescriptor desc;
    // No TIM is built here. The descriptor supplies the version, which is above 0x30400 and so
    // calls for the scheme word.
    FinishDescriptor(desc, 0x30500, true);
    std::unique_ptr<CECCKey> key(EcKey(g_p521, 6, 64, false));
    TimKeyRecord record = key->ToTimKeyRecord();
    CImageBuilder builder(0);
    // Works on the record's words in place: it reads X and Y from them and leaves the digest in
    // the record's KeyHash.
    ASSERT_TRUE(builder.GenerateKeyHash(desc, record.Words));

    EXPECT_EQ(TimSigning::KeyHashSchemeWord(6, 521, 64), 0xB301u);
    Bytes input;
    const uint32_t scheme = 0xB301;
    PutWords(input, &scheme, 1);
    PutWords(input, g_p521.x.data(), 17);
    PutWords(input, g_p521.y.data(), 17);
    Bytes hash;
    PutWords(hash, record.KeyHash(), 16);
    EXPECT_EQ(Hex(hash.data(), 64), ToolDigestOf(input, 64));
}

TEST(KeyHash, SchemeWords)
{
    struct Case
    {
        uint32_t alg, bits, hash, scheme;
    };
    // In these values the first hex digit is A for RSA and B for ECDSA, the second follows the key
    // size, and the third is 1 for SHA-256 and 0 for the other digests.
    const Case cases[] = {{3, 2048, 32, 0xA210}, {1, 2048, 64, 0xA200}, {3, 1024, 32, 0xA110}, {1, 1024, 20, 0xA100},
                          {5, 256, 32, 0xB111}, {5, 256, 64, 0xB101}, {6, 521, 32, 0xB311}, {6, 521, 64, 0xB301}};
    for (const Case& c : cases)
        EXPECT_EQ(TimSigning::KeyHashSchemeWord(c.alg, c.bits, c.hash), c.scheme) << c.alg << "/" << c.bits;
}

// ---- ECDSA-signed TIMs ----

TEST(EcdsaSigning, P256AndP521TimsVerifyAfterDerEncoding)
{
    struct Case
    {
        const EcKeyFiles* key;
        uint32_t alg, hash, version;
    };
    // The third case pairs P-256 with SHA-512, so curve and digest are not tied together.
    const Case cases[] = {{&g_p256, 5, 32, 0x30400}, {&g_p521, 6, 64, 0x30500}, {&g_p256, 5, 64, 0x30500}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.key->bits);
        const std::string timPath = g_folder + "/tim_ec.bin";
        CTimDescriptor desc;
        MakeTrustedTim(desc, timPath, c.version);
        SetEcSigner(desc, *c.key, c.alg, c.hash);
        ASSERT_TRUE(Build(desc));
        const Bytes tim = ReadBytes(timPath);
        ASSERT_EQ(tim.size(), desc.TimSize());

        // The ECDSA area has 632 bytes and the block 180, that is 45 words: 11, then 17 for X and
        // 17 for Y. Together they take 812 bytes, as the RSA form does with 256 and 556.
        const size_t area = tim.size() - 632;
        const size_t block = area - 180;
        EXPECT_EQ(Word(tim, block), c.alg);
        EXPECT_EQ(Word(tim, block + 8), c.key->bits);
        const uint32_t n = KeyWordCount(c.key->bits);
        for (uint32_t i = 0; i < n; ++i)
        {
            ASSERT_EQ(Word(tim, block + 4 * (11 + i)), c.key->x[i]);
            ASSERT_EQ(Word(tim, block + 4 * (28 + i)), c.key->y[i]);
        }
        const uint32_t signedSize = Word(tim, 56 + 20);
        ASSERT_EQ(signedSize, area);
        // R starts the area and S follows 68 bytes later, the room of 17 words, also when P-256
        // fills just 32 bytes of it.
        const Bytes r(tim.begin() + area, tim.begin() + area + 4 * n);
        const Bytes s(tim.begin() + area + 68, tim.begin() + area + 68 + 4 * n);
        EXPECT_TRUE(OpensslVerify(c.key->publicPem, c.hash, DerSignature(r, s),
                                  Bytes(tim.begin(), tim.begin() + signedSize)));
        // Past S the area is zero.
        EXPECT_TRUE(std::all_of(tim.begin() + area + 136, tim.end(), [](uint8_t b) { return b == 0; }));
        ExpectNoPrivateWords(tim, c.key->d);
    }
}

TEST(EcdsaSigning, KeyOfAnotherSizeIsRefused)
{
    const std::string timPath = g_folder + "/tim_ec384.bin";
    CTimDescriptor desc;
    MakeTrustedTim(desc, timPath, 0x30400);
    SetEcSigner(desc, g_p256, 5, 32);
    // The words and the record are still those of P-256; the size stated in the key is enough for
    // the refusal.
    desc.DigitalSignature().Key()->SetKeySize(384);
    ExpectRefusedBuild(desc, "CalcEcdsaSign error in EncryptTimImgWithECDSA.", timPath);
}

// ---- the DKB TIM, signed in the container ----

TEST(TrustedDkbTim, SignedInTheContainerOverItsOwnRange)
{
    // The DKB TIM entry keeps room for itself while the DKB image follows it in the container; the
    // signature and its block must still follow the TIM's own bytes and cover exactly them.
    BlfHeaderInfo& parsed = g_Engine.m_BlfParser.m_BlfHeaderInfo;
    // These flags belong to the global engine's parser and are changed below, so they are kept for
    // the tests that follow in the same process.
    const bool savedTrusted = parsed.Trusted, savedSkip = parsed.SkipTimBuilder;
    for (uint32_t alg : {3u, 1u})
    {
        SCOPED_TRACE(alg);
        g_Engine.ResetInstance();
        // The trusted and skip flags exist in the engine, in its header data and in the parser's.
        // All are set alike, so it does not matter which copy the code reads.
        g_Engine.m_bTrusted = true;
        g_Engine.m_BlfHeaderInfo.Trusted = true;
        parsed.Trusted = true;
        g_Engine.m_bSkipTimBuilder = false;
        g_Engine.m_BlfHeaderInfo.SkipTimBuilder = false;
        parsed.SkipTimBuilder = false;
        g_Engine.m_nPlatformId = 16;
        ResetContainer();

        const std::string obm = g_folder + "/dkb_obm.bin";
        const std::string tz = g_folder + "/dkb_tz.bin";
        WriteBytes(obm, PatternBytes(3000, 11));
        WriteBytes(tz, PatternBytes(500, 12));
        CTimDescriptor& desc = g_Engine.m_TimDescriptor;
        desc.ImagesList().push_back(MakeImage("TIMH", g_folder + "/dkb_tim.bin", "SHA-256"));
        desc.ImagesList().push_back(MakeImage("OBMI", obm, "SHA-256"));
        desc.ImagesList().push_back(MakeImage("TZII", tz, "SHA-256"));
        FinishDescriptor(desc, 0x30400, true);
        desc.KeysList().push_back(RsaKey(g_rsa2, 3, 32, false, "JTAG"));
        desc.TimHeader()->NumKeys = 1;
        SetRsaSigner(desc, g_rsa, alg, 32);

        testing::internal::CaptureStdout();
        bool ok = false;
        // An exception is turned into a recorded failure here, so that the capture is still ended
        // below.
        try
        {
            ok = g_Engine.GenerateDKBTim();
        }
        catch (const CZUVQEXexception& e)
        {
            ADD_FAILURE() << e.GetMessage();
        }
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << out;

        // The TIM is read back as a container entry by the name the engine stored. Its length must
        // be the TIM's own size, not the room kept for it.
        const Bytes tim = ReadEntryBytes(g_Engine.m_BlfHeaderInfo.DkbTimFile);
        ASSERT_EQ(tim.size(), g_Engine.m_DkbTimDescriptor.TimSize());
        // Words 11 and 12 of the header: three images and one key.
        EXPECT_EQ(Word(tim, 44), 3u);
        EXPECT_EQ(Word(tim, 48), 1u);
        const uint32_t signedSize = Word(tim, 56 + 20);
        ASSERT_EQ(signedSize, tim.size() - 256);
        EXPECT_EQ(Word(tim, signedSize - 556), alg);   // the block ends where the area starts
        const Bytes area(tim.end() - 256, tim.end());
        EXPECT_TRUE(OpensslVerify(g_rsa.publicPem, 32, RsaAreaToSignature(area, alg),
                                  Bytes(tim.begin(), tim.begin() + signedSize)));
        ExpectNoPrivateWords(tim, g_rsa.d);
    }
    g_Engine.ResetInstance();
    // Restored after the reset, so that the saved values are the last ones written.
    parsed.Trusted = savedTrusted;
    parsed.SkipTimBuilder = savedSkip;
}

// ---- ENCK signatures ----

TEST(EnckSignatures, ModulusAndExponentSignedByTheTimKey)
{
    // Two key pairs take part: g_rsa signs for the main TIM, and the numbers signed are the
    // modulus and exponent of g_rsa2, the DTIM's key. The DTIM side needs no private key.
    CTimDescriptor dtim, main;
    SetRsaSigner(dtim, g_rsa2, 3, 32, false);
    SetRsaSigner(main, g_rsa, 3, 32);
    std::unique_ptr<CKey> dtimKey(RsaKey(g_rsa2, 3, 32, false));
    CEncryptKey enck;
    CImageBuilder builder(0);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(builder.EncryptEnckWithDs(dtim, main, dtimKey.get(), &enck));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Successfully encrypted Public Key modulus with DS!"), std::string::npos);

    const TimKeyRecord record = enck.ToTimKeyRecord();
    EXPECT_EQ(record.KeyID(), 0x454E434Bu);   // ENCK
    // Algorithm 3 with the top bit set.
    EXPECT_EQ(record.EncryptAlgorithmID(), 0x80000003u);
    EXPECT_EQ(record.KeySize(), 2048u);
    EXPECT_EQ(record.PublicKeySize(), 2048u);
    EXPECT_EQ(record.HashAlgorithmID(), 32u);

    // Part 0 is the modulus, with its signature from word 69, and part 1 the exponent, from word
    // 5. The signed bytes are the 64 words written least significant byte first.
    for (int part = 0; part < 2; ++part)
    {
        Bytes signed_;
        PutWords(signed_, part == 0 ? g_rsa2.n.data() : g_rsa2.e.data(), 64);
        Bytes area;
        PutWords(area, record.Words + (part == 0 ? 69 : 5), 64);
        EXPECT_TRUE(OpensslVerify(g_rsa.publicPem, 32, RsaAreaToSignature(area, 3), signed_)) << part;
    }
}

// A DTIM signed with algorithm 1 holds its numbers most significant word first: the one component is the
// signature of the DTIM key's exponent as a big-endian number, its words reversed; the other stays zero.
TEST(EnckSignatures, AlgorithmOneSignsTheBigEndianExponentIntoTheFirstComponent)
{
    CTimDescriptor dtim, main;
    // The DTIM has algorithm 1 and the main signer 3; the expected id 0x80000001 and the word
    // order follow the DTIM.
    SetRsaSigner(dtim, g_rsa2, 1, 32, false);
    SetRsaSigner(main, g_rsa, 3, 32);
    std::unique_ptr<CKey> dtimKey(RsaKey(g_rsa2, 1, 32, false));
    CEncryptKey enck;
    CImageBuilder builder(0);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(builder.EncryptEnckWithDs(dtim, main, dtimKey.get(), &enck));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Successfully encrypted Public Key modulus with DS!"), std::string::npos) << out;

    const TimKeyRecord record = enck.ToTimKeyRecord();
    EXPECT_EQ(record.KeyID(), 0x454E434Bu);
    EXPECT_EQ(record.EncryptAlgorithmID(), 0x80000001u);
    EXPECT_EQ(record.KeySize(), 2048u);
    Bytes exponent;
    // Goes from the top word down and takes the top byte first. For 65537 that is 253 zero bytes,
    // then 01 00 01.
    for (int k = 63; k >= 0; --k)
        for (int shift = 24; shift >= 0; shift -= 8)
            exponent.push_back(static_cast<uint8_t>(g_rsa2.e[k] >> shift));
    Bytes area;
    PutWords(area, record.Words + 5, 64);
    EXPECT_TRUE(OpensslVerify(g_rsa.publicPem, 32, RsaAreaToSignature(area, 1), exponent));
    // Read in the order of algorithm 3 the same bytes must not verify, which shows that the words
    // really are reversed.
    EXPECT_FALSE(OpensslVerify(g_rsa.publicPem, 32, RsaAreaToSignature(area, 3), exponent));
    for (uint32_t i = 0; i < 64; ++i)
        ASSERT_EQ(record.Words[69 + i], 0u) << "modulus component word " << i;
}

TEST(EnckSignatures, ReverseKeyWordOrderTurnsTheKeySizeWordsOfTheSignature)
{
    // Words start out holding their own index, so a word that moved is seen at once. Word 2 is the
    // key size and is set to 1024 afterwards, which gives 32 words to turn.
    DsaRecord record;
    record.Clear();
    for (uint32_t i = 0; i < DsaRecord::kWords; ++i)
        record.Words[i] = i;
    record.KeySize() = 1024;
    CImageBuilder::ReverseKeyWordOrder(record);
    for (uint32_t i = 0; i < DsaRecord::kWords; ++i)
    {
        // The signature words begin at 139, after 11 + 64 + 64 words. Word 139 changes places with
        // 170, and word 171, the first past a 1024-bit signature, stays put.
        const bool turned = i >= 139 && i < 139 + 32;
        ASSERT_EQ(record.Words[i], i == 2 ? 1024u : turned ? 139 + 170 - i : i) << i;
    }
}

TEST(EnckSignatures, FailedSigningFailsInsteadOfStoringZeros)
{
    CTimDescriptor dtim, main;
    SetRsaSigner(dtim, g_rsa2, 3, 32, false);
    SetRsaSigner(main, g_rsa, 3, 32, false);   // no private key to sign with
    std::unique_ptr<CKey> dtimKey(RsaKey(g_rsa2, 3, 32, false));
    CEncryptKey enck;
    CImageBuilder builder(0);
    testing::internal::CaptureStdout();
    // The failure has to show in the return value as well as in the printed text.
    EXPECT_FALSE(builder.EncryptEnckWithDs(dtim, main, dtimKey.get(), &enck));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error: Failed to encrypt Public Key modulus with DS!"), std::string::npos);

    // With the skip option nothing is done; without a DTIM signing key the step fails.
    CImageBuilder skipping(1);
    EXPECT_TRUE(skipping.EncryptEnckWithDs(dtim, main, dtimKey.get(), &enck));
    CTimDescriptor keyless;
    // The key is taken out explicitly, so the test does not depend on what a new descriptor holds.
    keyless.DigitalSignature().SetKey(nullptr);
    EXPECT_FALSE(builder.EncryptEnckWithDs(keyless, main, dtimKey.get(), &enck));
}

// ---- word-order helpers ----

TEST(WordOrder, ReverseWordBytesKeepsBytesInsideWords)
{
    Bytes b{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    // The count is in words: words 0 and 2 change places, word 1 stays, and the bytes 13 and 14
    // lie past the third word and must not move.
    TimSigning::ReverseWordBytes(b.data(), 3);
    EXPECT_EQ(b, (Bytes{9, 10, 11, 12, 5, 6, 7, 8, 1, 2, 3, 4, 13, 14}));
}
