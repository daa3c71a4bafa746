// Digest and signing wrappers: the only code that talks to the cryptographic library.
//
// Hash names are the key classes' names: "SHA-160", "SHA-256", "SHA-512" (exact text).
//
// Key components are the key classes' word arrays (CKey::GetPrivateKeyWords, GetKeyWordsA,
// GetKeyWordsB): 32-bit words, least significant word first, so the number is read least
// significant byte first. `byteCount` is the key size in bits divided by 8, remainder dropped:
// 256 for RSA-2048, 32 for ECDSA_256, 65 for ECDSA_521 (66 is accepted too). Each component
// array must hold at least the words that byteCount covers; a 521-bit component is read whole
// (its 66 significant bytes out of 17 words).
//
// Signatures come back least significant byte first, which is also the layout of a
// little-endian word array, ready for CDigitalSignature::SetSignatureWords:
//   RSA:   the signature, as long as the modulus (256 bytes = 64 words for 2048 bits);
//          SetSignatureWords(sig, len / 4).
//   ECDSA: R in words 0..n-1, then S in words n..2n-1, with n = 8 (P-256) or 17 (P-521);
//          each zero-padded to n words; len = 8 * n bytes; SetSignatureWords(sig, len / 8).
// `signatureLength` is in/out: on entry the capacity of `signature` in bytes (callers pass
// 256), on success the number of bytes written. Too small a capacity fails.
//
// All functions return false on failure; only an unknown hash name prints a message
// ("Unknown message digest algorithm: %s\n"). Nothing throws. Private material is cleansed.
#ifndef DIGEST_SIGN_H
#define DIGEST_SIGN_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Digest length in bytes of a hash name (20, 32, 64), 0 for an unknown name.
uint32_t DigestLengthOf(const std::string& hashName);

// Digest of a buffer. `digest` must hold 64 bytes. False for length 0 or an empty name
// (silently) and for an unknown name (with the message).
bool CalcDigest(const uint8_t* data, uint32_t length, const std::string& hashName, uint8_t* digest);

// Digest of the first `size` bytes of a file. The tail after the last full 8192-byte block is
// padded with 0xFF up to a multiple of 4 bytes (a 10-byte file hashes as its bytes plus FF FF).
bool CalcFileDigest(const std::string& path, uint32_t size, const std::string& hashName, uint8_t* digest);

// RSASSA-PKCS1-v1_5 signature over the named digest of the data.
bool SignWithRsa(const uint8_t* data, uint32_t length, uint8_t* signature, uint32_t& signatureLength,
                 const std::string& hashName, const uint32_t* privateExponent, const uint32_t* publicExponent,
                 const uint32_t* modulus, uint32_t byteCount);

// Whether an RSASSA-PKCS1-v1_5 signature of byteCount bytes (least significant byte first, as
// SignWithRsa gives it) verifies with the public key over the named digest of the first `length`
// bytes of `file`, read from its start in bounded blocks. False, without a message, for a signature
// that does not verify, a failed read, an unknown hash name or a key the library refuses.
bool VerifyRsaFileSignature(FILE* file, uint64_t length, const uint8_t* signature, const std::string& hashName,
                            const uint32_t* publicExponent, const uint32_t* modulus, uint32_t byteCount);

// Whether an ECDSA signature as SignWithEcdsa lays it (R then S, each 4 * n bytes least significant
// byte first, n = 8 for byteCount 32 or 17 for 65 or 66) verifies with the public point (X, Y) over
// the named digest of the first `length` bytes of `file`, read from its start in bounded blocks.
// False, without a message, as VerifyRsaFileSignature, and for a point not on the curve.
bool VerifyEcdsaFileSignature(FILE* file, uint64_t length, const uint8_t* signature, const std::string& hashName,
                              const uint32_t* publicX, const uint32_t* publicY, uint32_t byteCount);

// ECDSA signature over the named digest of the data; the curve follows byteCount
// (32: P-256, 65 or 66: P-521).
bool SignWithEcdsa(const uint8_t* data, uint32_t length, uint8_t* signature, uint32_t& signatureLength,
                   const std::string& hashName, const uint32_t* privateKey, const uint32_t* publicY,
                   const uint32_t* publicX, uint32_t byteCount);

// MD5 of a buffer into 16 bytes; always true.
bool CalcMd5(const uint8_t* data, uint32_t length, uint8_t* digest16);

// Incremental digest for data too large to hold in memory at once.
class CDigestStream {
public:
    CDigestStream() = default;
    ~CDigestStream();
    CDigestStream(const CDigestStream&) = delete;
    CDigestStream& operator=(const CDigestStream&) = delete;

    // Starts a digest by hash name; an unknown name prints the unknown-digest message.
    bool Begin(const std::string& hashName);
    bool Update(const void* data, size_t length);
    // Writes the digest (up to 64 bytes) and its length; the stream can be begun again.
    bool Finish(uint8_t* digest, uint32_t* digestLength = nullptr);

private:
    void* m_ctx = nullptr;  // EVP_MD_CTX
};

#endif  // DIGEST_SIGN_H
