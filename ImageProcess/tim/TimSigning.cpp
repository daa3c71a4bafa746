// The key-hash input, the word-order steps and the signed-range check, which need no builder.

#include "TimSigning.h"

#include <algorithm>
#include <cstring>

#include "DsaRecord.h"
#include "EncryptKey.h"
#include "Key.h"
#include "ProgramOutput.h"
#include "TimDescriptor.h"
#include "TimFormat.h"

namespace
{
constexpr uint32_t RSA_MAX_WORDS = DsaRecord::RsaComponentWords;     // 64
constexpr uint32_t ECC_MAX_WORDS = DsaRecord::EcdsaComponentWords;   // 17

uint32_t SwapBytes(uint32_t v)
{
    uint32_t out = 0;
    CTimLib::SwapEndian32(v, out);
    return out;
}
}  // namespace

namespace TimSigning
{
uint32_t KeyHashSchemeWord(uint32_t encryptAlgorithmId, uint32_t keyBits, uint32_t hashAlgorithmId)
{
    uint32_t scheme;
    // For RSA the size is counted in whole 32-bit words: a 2048-bit key gives 2048 / 32 = 64 words
    // and so 0xA200, and with SHA-256 the result becomes 0xA210. Any smaller size gives 0xA100.
    if (IsEcdsaAlgorithmId(encryptAlgorithmId))
        scheme = KeyWordCount(keyBits) == ECC_MAX_WORDS ? 0xB301 : 0xB101;
    else
        scheme = keyBits / 32 == RSA_MAX_WORDS ? 0xA200 : 0xA100;
    if (hashAlgorithmId == HASH_SHA256)
        scheme += 0x10;
    return scheme;
}

bool KeyHashInput(const uint32_t* keyRecord, uint32_t timVersion, std::vector<uint32_t>& words)
{
    words.clear();
    // The encrypted flag is masked off first, since the comparisons below expect the bare
    // algorithm id.
    const uint32_t alg = keyRecord[TimKeyRecord::EncryptAlgorithmIdWord] & ~TimKeyRecord::EncryptedFlag;
    const uint32_t bits = keyRecord[TimKeyRecord::KeySizeWord];
    const uint32_t hash = keyRecord[TimKeyRecord::HashAlgorithmIdWord];
    // This has to come before the copies below, because their word counts are taken from the key
    // size and would otherwise run past the record's components.
    if (!CKey::CheckKeySize(alg, bits))
        return false;

    if (timVersion >= 0x30400)
        words.push_back(KeyHashSchemeWord(alg, bits, hash));

    const uint32_t* a = keyRecord + TimKeyRecord::ComponentAWord;
    const uint32_t* b = keyRecord + TimKeyRecord::ComponentBWord;
    const uint32_t* y = keyRecord + TimKeyRecord::EcdsaYWord;
    if (alg == ALG_PKCS1_v1_5_Rilka || alg == ALG_PKCS1_v1_5_Ippcp)
    {
        const uint32_t w = bits / 32;
        // From 0x30400 on, component B goes in before component A and the words are taken as
        // stored for both RSA algorithms; older versions put A first.
        if (timVersion >= 0x30400)
        {
            words.insert(words.end(), b, b + w);
            words.insert(words.end(), a, a + w);
        }
        else if (alg == ALG_PKCS1_v1_5_Ippcp)
        {
            words.insert(words.end(), a, a + w);
            words.insert(words.end(), b, b + w);
        }
        else
        {
            // Only the bytes inside each word are turned here, so 0x11223344 goes in as
            // 0x44332211; the words keep their order.
            for (uint32_t i = 0; i < w; ++i)
                words.push_back(SwapBytes(a[i]));
            for (uint32_t i = 0; i < w; ++i)
                words.push_back(SwapBytes(b[i]));
        }
    }
    else if (IsEcdsaAlgorithmId(alg))
    {
        // The second coordinate is read from its own position in the record, not from component B
        // as for RSA.
        const uint32_t w = KeyWordCount(bits);
        words.insert(words.end(), a, a + w);
        words.insert(words.end(), y, y + w);
    }
    return true;
}

void ReverseWords(uint32_t* words, uint32_t count)
{
    std::reverse(words, words + count);
}

void ReverseWordBytes(uint8_t* bytes, uint32_t wordCount)
{
    // j is one past the word to swap, so the loop ends at the middle. With 3 words it swaps words
    // 0 and 2, then stops at i = 1, j = 2; a count of 0 or 1 changes nothing.
    for (uint32_t i = 0, j = wordCount; i + 1 < j; ++i, --j)
        std::swap_ranges(bytes + 4 * i, bytes + 4 * i + 4, bytes + 4 * (j - 1));
}

bool CheckSignedRange(uint32_t signedSize, uint64_t timLength)
{
    // Zero needs its own test, as it would pass both checks below.
    if (signedSize == 0)
    {
        PrintError("Error: the TIM has no bytes to sign (its size to hash is 0).\n");
        return false;
    }
    if (signedSize % 4 != 0)
    {
        PrintError("Error: the TIM's size to hash %u is not a multiple of 4; a TIM is signed over whole words.\n",
                   signedSize);
        return false;
    }
    // A size equal to timLength is accepted: the signature may cover everything written.
    if (signedSize > timLength)
    {
        PrintError("Error: the TIM's size to hash %u is larger than the %llu bytes written before the signature.\n",
                   signedSize, static_cast<unsigned long long>(timLength));
        return false;
    }
    return true;
}
}  // namespace TimSigning

