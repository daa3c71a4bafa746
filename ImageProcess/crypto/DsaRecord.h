#ifndef DSA_RECORD_H
#define DSA_RECORD_H

#include <cstdint>
#include <cstring>

// The 812-byte signature record of a trusted TIM: 203 little-endian 32-bit words.
// Word 0 is the encrypt algorithm id (5 and 6 are ECDSA, every other id RSA), word 1 the hash
// id, word 2 the key size in bits, words 3-10 zero. Components are stored least significant word
// first from their start word, (key size + 31) / 32 words; the rest of their space is zero.
struct DsaRecord
{
    static constexpr unsigned kWords = 203;
    static constexpr unsigned kBytes = kWords * 4;

    static constexpr unsigned EncryptAlgorithmIdWord = 0;
    static constexpr unsigned HashAlgorithmIdWord = 1;
    static constexpr unsigned KeySizeWord = 2;

    // RSA layout: 64 words per component (keys up to 2048 bits).
    static constexpr unsigned RsaComponentWords = 64;
    static constexpr unsigned RsaExponentWord = 11;
    static constexpr unsigned RsaModulusWord = 75;
    static constexpr unsigned RsaSignatureWord = 139;

    // ECDSA layout: 17 words per coordinate (keys up to 544 bits).
    static constexpr unsigned EcdsaComponentWords = 17;
    static constexpr unsigned EcdsaXWord = 11;
    static constexpr unsigned EcdsaYWord = 28;
    static constexpr unsigned EcdsaRWord = 45;
    static constexpr unsigned EcdsaSWord = 62;

    uint32_t Words[kWords];

    DsaRecord() { Clear(); }
    void Clear() { std::memset(Words, 0, sizeof(Words)); }

    uint32_t& EncryptAlgorithmID() { return Words[EncryptAlgorithmIdWord]; }
    uint32_t EncryptAlgorithmID() const { return Words[EncryptAlgorithmIdWord]; }
    uint32_t& HashAlgorithmID() { return Words[HashAlgorithmIdWord]; }
    uint32_t HashAlgorithmID() const { return Words[HashAlgorithmIdWord]; }
    uint32_t& KeySize() { return Words[KeySizeWord]; }
    uint32_t KeySize() const { return Words[KeySizeWord]; }

    bool operator==(const DsaRecord& o) const { return std::memcmp(Words, o.Words, sizeof(Words)) == 0; }
    bool operator!=(const DsaRecord& o) const { return !(*this == o); }
};

static_assert(sizeof(DsaRecord) == 812, "DsaRecord must be 812 bytes");

#endif // DSA_RECORD_H
