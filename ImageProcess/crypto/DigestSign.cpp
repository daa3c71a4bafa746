/*
 * Computes digests and makes and checks RSA and ECDSA signatures through OpenSSL, for callers
 * whose key numbers and signatures are little-endian. Key words are turned into library numbers,
 * collected in a parameter builder and made into a key; signing converts the library's result back
 * to the caller's layout, and verifying converts the other way before it reads the signed file in
 * blocks. The SHA digests are chosen by an exact name such as "SHA-256", and any other name makes
 * the operation fail. A digest can also be fed in pieces through one context kept in the object:
 * Begin, then Update as often as needed, then Finish.
 */
#include "DigestSign.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>

#include "ProgramOutput.h"

namespace
{

// The comparison is exact, so "SHA256" or "sha-256" gives null. FetchDigest turns that null into a
// failed fetch, and the signing functions use it to refuse a name before they touch the key.
const char* LibraryDigestName(const std::string& hashName)
{
    if (hashName == "SHA-160")
        return "SHA1";
    if (hashName == "SHA-256")
        return "SHA256";
    if (hashName == "SHA-512")
        return "SHA512";
    return nullptr;
}

// Fetches the digest for a hash name, printing the unknown-name message when there is none.
EVP_MD* FetchDigest(const std::string& hashName, bool report)
{
    const char* name = LibraryDigestName(hashName);
    EVP_MD* md = name ? EVP_MD_fetch(nullptr, name, nullptr) : nullptr;
    if (!md && report)
        PrintError("Unknown message digest algorithm: %s\n", hashName.c_str());
    return md;
}

// This and the following deleters tie each library object to a unique_ptr, so the early returns
// below need no cleanup code. unique_ptr does not call its deleter for a null pointer.
struct MdFree
{
    void operator()(EVP_MD* p) const { EVP_MD_free(p); }
};
struct MdCtxFree
{
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct PkeyFree
{
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree
{
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
// Wipes the number before freeing it, because the same pointer type also holds private exponents
// and private scalars.
struct BnClearFree
{
    void operator()(BIGNUM* p) const { BN_clear_free(p); }
};
struct ParamBldFree
{
    void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};
// The parameter array carries private key numbers: wipe every value before release.
struct ParamClearFree
{
    void operator()(OSSL_PARAM* p) const
    {
        // The array ends at the entry whose key is null. The wipe has to come before the free,
        // since the entries cannot be read afterwards.
        for (OSSL_PARAM* q = p; q && q->key; ++q)
            if (q->data && q->data_size)
                OPENSSL_cleanse(q->data, q->data_size);
        OSSL_PARAM_free(p);
    }
};
struct EcdsaSigFree
{
    void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};

using MdPtr = std::unique_ptr<EVP_MD, MdFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using BnPtr = std::unique_ptr<BIGNUM, BnClearFree>;
using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, ParamClearFree>;
using EcdsaSigPtr = std::unique_ptr<ECDSA_SIG, EcdsaSigFree>;

// A byte buffer that is wiped when it goes away; it holds private key material.
class SecretBytes
{
public:
    // The buffer gets its final size here and is never resized, so no reallocation can leave an
    // unwiped copy of the bytes behind.
    explicit SecretBytes(size_t n) : m_bytes(n, 0) {}
    ~SecretBytes()
    {
        if (!m_bytes.empty())
            OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
    }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    uint8_t* data() { return m_bytes.data(); }
    size_t size() const { return m_bytes.size(); }

private:
    std::vector<uint8_t> m_bytes;
};

// Writes `count` bytes of a little-endian word array as a big-endian number.
void WordsToBigEndian(const uint32_t* words, size_t count, uint8_t* out)
{
    // Byte i counts from the least significant end and is taken by shifting, so the result does
    // not depend on the machine's byte order. For example, the word 0x04030201 with count 3 gives
    // 03 02 01. The words must cover count bytes: 66 bytes read 17 words.
    for (size_t i = 0; i < count; ++i)
        out[count - 1 - i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
}

// A BIGNUM from `count` bytes of a little-endian word array.
BnPtr WordsToBn(const uint32_t* words, size_t count)
{
    // Null words or a zero count give a null pointer, which callers test before they build a key.
    if (!words || count == 0)
        return nullptr;
    // The big-endian copy may be a private number, so it lives in a buffer that wipes itself on
    // return.
    SecretBytes be(count);
    WordsToBigEndian(words, count, be.data());
    return BnPtr(BN_bin2bn(be.data(), static_cast<int>(count), nullptr));
}

// Signs the data with a ready key; the signature is the library's (big-endian / DER) form.
bool DigestSignRaw(EVP_PKEY* pkey, const std::string& hashName, const uint8_t* data, uint32_t length,
                   std::vector<uint8_t>& sig)
{
    MdPtr md(FetchDigest(hashName, false));
    if (!md)
        return false;
    MdCtxPtr mctx(EVP_MD_CTX_new());
    if (!mctx)
        return false;
    // The digest is passed by name, so the fetched object serves to confirm that it is available.
    // No padding is set, so an RSA key uses the library's default, PKCS#1 v1.5; VerifyFileWithKey
    // relies on the same default.
    if (EVP_DigestSignInit_ex(mctx.get(), nullptr, EVP_MD_get0_name(md.get()), nullptr, nullptr, pkey, nullptr) != 1)
        return false;
    size_t sigLen = 0;
    static const uint8_t kEmpty = 0;
    // An empty message may come as a null pointer with length 0; the library is then given the
    // address of a real byte that is not read.
    const uint8_t* in = data ? data : &kEmpty;
    // With a null output this call only reports the largest size the signature can have.
    if (EVP_DigestSign(mctx.get(), nullptr, &sigLen, in, length) != 1)
        return false;
    sig.assign(sigLen, 0);
    if (EVP_DigestSign(mctx.get(), sig.data(), &sigLen, in, length) != 1)
        return false;
    // The second call sets the actual length. A DER-coded ECDSA signature is often shorter than
    // the maximum, and the unused tail must not reach the decoder.
    sig.resize(sigLen);
    return true;
}

// Turns the builder's contents into a key of the given type, or null on failure. The numbers
// pushed into the builder must still be alive here, because it only refers to them until the
// parameter array is made. With EVP_PKEY_PUBLIC_KEY the key needs no private part.
PkeyPtr KeyFromParams(const char* type, OSSL_PARAM_BLD* bld, int selection = EVP_PKEY_KEYPAIR)
{
    ParamPtr params(OSSL_PARAM_BLD_to_param(bld));
    if (!params)
        return nullptr;
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1)
        return nullptr;
    EVP_PKEY* pkey = nullptr;
    if (EVP_PKEY_fromdata(ctx.get(), &pkey, selection, params.get()) != 1)
        return nullptr;
    return PkeyPtr(pkey);
}

// The curve and public point of an EC key, the point's words (least significant first) encoded
// uncompressed, 04 || X || Y, into point: the builder holds it by reference, so point must outlive the
// key made from the builder.
ParamBldPtr EcPublicParams(const char* group, size_t scalarBytes, const uint32_t* publicX, const uint32_t* publicY,
                           std::vector<uint8_t>& point)
{
    point.assign(1 + 2 * scalarBytes, 0);
    point[0] = 0x04;
    WordsToBigEndian(publicX, scalarBytes, point.data() + 1);
    WordsToBigEndian(publicY, scalarBytes, point.data() + 1 + scalarBytes);
    ParamBldPtr bld(OSSL_PARAM_BLD_new());
    if (!bld || OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) != 1)
        return nullptr;
    return bld;
}

}  // namespace

// Gives the bytes a digest buffer must hold, the number in the name divided by 8 for SHA-160 and
// the others; 0 means an unknown name. The names must stay in step with LibraryDigestName.
uint32_t DigestLengthOf(const std::string& hashName)
{
    if (hashName == "SHA-160")
        return 20;
    if (hashName == "SHA-256")
        return 32;
    if (hashName == "SHA-512")
        return 64;
    return 0;
}

// Empty input is refused here, unlike in CDigestStream, where a digest over no data can be
// finished. The digest buffer needs DigestLengthOf(hashName) bytes.
bool CalcDigest(const uint8_t* data, uint32_t length, const std::string& hashName, uint8_t* digest)
{
    if (length == 0 || hashName.empty() || !data || !digest)
        return false;
    MdPtr md(FetchDigest(hashName, true));
    if (!md)
        return false;
    MdCtxPtr ctx(EVP_MD_CTX_new());
    unsigned int outLen = 0;
    return ctx && EVP_DigestInit_ex(ctx.get(), md.get(), nullptr) == 1 &&
           EVP_DigestUpdate(ctx.get(), data, length) == 1 && EVP_DigestFinal_ex(ctx.get(), digest, &outLen) == 1;
}

// Digests the first size bytes of the file, filled up with 0xFF to a multiple of four. When size
// is not such a multiple, the result therefore differs from a plain digest of the same bytes.
bool CalcFileDigest(const std::string& path, uint32_t size, const std::string& hashName, uint8_t* digest)
{
    if (!digest)
        return false;
    MdPtr md(FetchDigest(hashName, true));
    if (!md)
        return false;
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md.get(), nullptr) != 1)
        return false;

    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(path.c_str(), "rb"), fclose);
    if (!file)
        return false;

    constexpr size_t kBlock = 8192;
    std::vector<uint8_t> buf(kBlock);
    for (uint32_t i = 0; i < size / kBlock; ++i)
    {
        size_t got = fread(buf.data(), 1, kBlock, file.get());
        if (EVP_DigestUpdate(ctx.get(), buf.data(), got) != 1)
            return false;
    }
    // Filling the whole buffer first makes the padding bytes 0xFF instead of leftovers from the
    // previous block.
    memset(buf.data(), 0xFF, kBlock);
    size_t got = fread(buf.data(), 1, size % kBlock, file.get());
    // Rounds up to whole 4-byte words. With size 8195 the loop takes one block of 8192, three
    // bytes remain, and four are hashed, the last being 0xFF. The largest remainder, 8191, rounds
    // to 8192 and still fits the buffer.
    got = (got + 3) & ~static_cast<size_t>(3);
    if (EVP_DigestUpdate(ctx.get(), buf.data(), got) != 1)
        return false;

    unsigned int outLen = 0;
    return EVP_DigestFinal_ex(ctx.get(), digest, &outLen) == 1;
}

// signatureLength is the room in signature on entry and the bytes written on success; on failure
// it is unchanged.
bool SignWithRsa(const uint8_t* data, uint32_t length, uint8_t* signature, uint32_t& signatureLength,
                 const std::string& hashName, const uint32_t* privateExponent, const uint32_t* publicExponent,
                 const uint32_t* modulus, uint32_t byteCount)
{
    if (!signature || byteCount == 0 || !LibraryDigestName(hashName))
        return false;
    // All three numbers are read at the full byteCount, so the public exponent's array must be as
    // long as the modulus, with its upper words zero.
    BnPtr e = WordsToBn(publicExponent, byteCount);
    BnPtr n = WordsToBn(modulus, byteCount);
    BnPtr d = WordsToBn(privateExponent, byteCount);
    if (!e || !n || !d)
        return false;

    ParamBldPtr bld(OSSL_PARAM_BLD_new());
    if (!bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_D, d.get()) != 1)
        return false;
    PkeyPtr pkey = KeyFromParams("RSA", bld.get());
    if (!pkey)
        return false;

    std::vector<uint8_t> sig;
    if (!DigestSignRaw(pkey.get(), hashName, data, length, sig))
        return false;
    if (sig.size() > signatureLength)
        return false;
    // The library puts the most significant byte first; the caller's form is the reverse, which
    // VerifyRsaFileSignature turns back.
    for (size_t i = 0; i < sig.size(); ++i)
        signature[i] = sig[sig.size() - 1 - i];
    signatureLength = static_cast<uint32_t>(sig.size());
    return true;
}

namespace
{
// Whether `der` (the library's signature form) verifies with `pkey` over the named digest of the
// first `length` bytes of `file`, read from its start in bounded blocks.
bool VerifyFileWithKey(EVP_PKEY* pkey, const EVP_MD* md, FILE* file, uint64_t length, const uint8_t* der,
                       size_t derLength)
{
    MdCtxPtr mctx(EVP_MD_CTX_new());
    if (!pkey || !mctx ||
        EVP_DigestVerifyInit_ex(mctx.get(), nullptr, EVP_MD_get0_name(md), nullptr, nullptr, pkey, nullptr) != 1)
        return false;
    if (fseeko(file, 0, SEEK_SET) != 0)
        return false;
    std::vector<uint8_t> buf(64 * 1024);
    while (length > 0)
    {
        // The last block is cut to what remains: a length of 100000 is read as 65536 and then
        // 34464 bytes. A file shorter than length fails the read and so the verification.
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(length, buf.size()));
        if (fread(buf.data(), 1, chunk, file) != chunk || EVP_DigestVerifyUpdate(mctx.get(), buf.data(), chunk) != 1)
            return false;
        length -= chunk;
    }
    // Only 1 means a match; a mismatch gives 0 and an error may give a negative value, so the
    // result must not be tested as a plain truth value.
    return EVP_DigestVerifyFinal(mctx.get(), der, derLength) == 1;
}

// The curve of an ECDSA key of byteCount bytes and the width of its numbers; false for no curve.
bool EcdsaCurveOf(uint32_t byteCount, const char*& group, size_t& scalarBytes)
{
    if (byteCount == 32)
    {
        group = "prime256v1";
        scalarBytes = 32;
        return true;
    }
    // The curve's numbers have 521 bits, which is 65 full bytes and one bit more. Both ways of
    // rounding are accepted, and 66 bytes are used from here on.
    if (byteCount == 65 || byteCount == 66)
    {
        group = "secp521r1";
        scalarBytes = 66;
        return true;
    }
    return false;
}
}  // namespace

bool VerifyRsaFileSignature(FILE* file, uint64_t length, const uint8_t* signature, const std::string& hashName,
                            const uint32_t* publicExponent, const uint32_t* modulus, uint32_t byteCount)
{
    if (!file || !signature || byteCount == 0)
        return false;
    MdPtr md(FetchDigest(hashName, false));
    BnPtr e = WordsToBn(publicExponent, byteCount);
    BnPtr n = WordsToBn(modulus, byteCount);
    if (!md || !e || !n)
        return false;
    ParamBldPtr bld(OSSL_PARAM_BLD_new());
    if (!bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1)
        return false;
    // A failed key is not tested here, because VerifyFileWithKey returns false for a null key.
    PkeyPtr pkey = KeyFromParams("RSA", bld.get(), EVP_PKEY_PUBLIC_KEY);
    std::vector<uint8_t> bigEndian(signature, signature + byteCount);
    std::reverse(bigEndian.begin(), bigEndian.end());
    return VerifyFileWithKey(pkey.get(), md.get(), file, length, bigEndian.data(), bigEndian.size());
}

bool VerifyEcdsaFileSignature(FILE* file, uint64_t length, const uint8_t* signature, const std::string& hashName,
                              const uint32_t* publicX, const uint32_t* publicY, uint32_t byteCount)
{
    const char* group = nullptr;
    size_t scalarBytes = 0;
    if (!file || !signature || !publicX || !publicY || !EcdsaCurveOf(byteCount, group, scalarBytes))
        return false;
    MdPtr md(FetchDigest(hashName, false));
    if (!md)
        return false;
    std::vector<uint8_t> point;
    ParamBldPtr bld = EcPublicParams(group, scalarBytes, publicX, publicY, point);
    if (!bld)
        return false;
    PkeyPtr pkey = KeyFromParams("EC", bld.get(), EVP_PKEY_PUBLIC_KEY);
    if (!pkey)
        return false;

    // R and S are each stored in whole 4-byte words: 32 bytes for the 32-byte curve, and 68 for
    // the 66-byte one, so S starts at byte 32 or 68. SignWithEcdsa writes the same layout.
    const int width = static_cast<int>(4 * ((scalarBytes + 3) / 4));
    EcdsaSigPtr sig(ECDSA_SIG_new());
    BIGNUM* r = BN_lebin2bn(signature, width, nullptr);
    BIGNUM* s = BN_lebin2bn(signature + width, width, nullptr);
    // On success ECDSA_SIG_set0 takes ownership of r and s, and sig frees them. On any failure
    // here they still belong to this function; BN_free accepts null.
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1)
    {
        BN_free(r);
        BN_free(s);
        return false;
    }
    // A null pointer makes the library allocate the encoding, which must be released with
    // OPENSSL_free.
    unsigned char* der = nullptr;
    const int derLength = i2d_ECDSA_SIG(sig.get(), &der);
    if (derLength <= 0)
        return false;
    const bool bVerifies = VerifyFileWithKey(pkey.get(), md.get(), file, length, der, static_cast<size_t>(derLength));
    OPENSSL_free(der);
    return bVerifies;
}

// The public point comes as Y before X, the opposite of VerifyEcdsaFileSignature. Both have the
// same type, so the compiler does not notice a swap.
bool SignWithEcdsa(const uint8_t* data, uint32_t length, uint8_t* signature, uint32_t& signatureLength,
                   const std::string& hashName, const uint32_t* privateKey, const uint32_t* publicY,
                   const uint32_t* publicX, uint32_t byteCount)
{
    const char* group = nullptr;
    size_t scalarBytes = 0;
    if (!EcdsaCurveOf(byteCount, group, scalarBytes))
        return false;
    if (!signature || !privateKey || !publicX || !publicY || !LibraryDigestName(hashName))
        return false;
    const size_t words = (scalarBytes + 3) / 4;  // 8 or 17, as the signature block stores R and S
    // Two numbers of 4 * words bytes are written, so the caller must offer at least 64 or 136
    // bytes.
    if (signatureLength < 8 * words)
        return false;

    BnPtr priv = WordsToBn(privateKey, scalarBytes);
    if (!priv)
        return false;
    std::vector<uint8_t> point;
    ParamBldPtr bld = EcPublicParams(group, scalarBytes, publicX, publicY, point);
    if (!bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv.get()) != 1)
        return false;
    PkeyPtr pkey = KeyFromParams("EC", bld.get());
    if (!pkey)
        return false;

    std::vector<uint8_t> der;
    if (!DigestSignRaw(pkey.get(), hashName, data, length, der))
        return false;
    const uint8_t* p = der.data();
    // The DER form varies in length, so it is decoded to get R and S for the fixed-width layout.
    EcdsaSigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
    if (!sig)
        return false;
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    ECDSA_SIG_get0(sig.get(), &r, &s);
    const int width = static_cast<int>(4 * words);
    // Writes the least significant byte first and pads with zeros up to width; a return value
    // other than width means the number did not fit.
    if (BN_bn2lebinpad(r, signature, width) != width || BN_bn2lebinpad(s, signature + width, width) != width)
        return false;
    signatureLength = static_cast<uint32_t>(2 * width);
    return true;
}

// MD5 is named directly because LibraryDigestName has no entry for it. digest16 must have room for
// 16 bytes.
bool CalcMd5(const uint8_t* data, uint32_t length, uint8_t* digest16)
{
    static const uint8_t kEmpty = 0;
    unsigned int outLen = 0;
    EVP_Digest(data ? data : &kEmpty, length, digest16, &outLen, EVP_md5(), nullptr);
    return true;
}

CDigestStream::~CDigestStream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_ctx)); }

bool CDigestStream::Begin(const std::string& hashName)
{
    MdPtr md(FetchDigest(hashName, true));
    if (!md)
        return false;
    // The context is created once and reused, so another Begin starts a fresh digest and drops any
    // unfinished one. An unknown name returns earlier and leaves the present context as it was.
    if (!m_ctx)
        m_ctx = EVP_MD_CTX_new();
    return m_ctx && EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(m_ctx), md.get(), nullptr) == 1;
}

bool CDigestStream::Update(const void* data, size_t length)
{
    if (!m_ctx)
        return false;
    // An empty piece succeeds without looking at data, so null is allowed with length 0.
    if (length == 0)
        return true;
    return data && EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_ctx), data, length) == 1;
}

// Ends the digest; Begin must be called again before more data is added. The digest buffer must
// hold the full length for the name given to Begin, and digestLength may be null.
bool CDigestStream::Finish(uint8_t* digest, uint32_t* digestLength)
{
    unsigned int outLen = 0;
    if (!m_ctx || !digest || EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(m_ctx), digest, &outLen) != 1)
        return false;
    if (digestLength)
        *digestLength = outLen;
    return true;
}
