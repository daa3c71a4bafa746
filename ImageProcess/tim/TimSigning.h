#ifndef TIM_SIGNING_H
#define TIM_SIGNING_H

// Pieces of the key records and the signature of a trusted TIM that do not need a builder: the
// key-hash input, the word-order steps of the "PKCS1_v1_5_Rilka" algorithm, and the bounds of the
// signed range. CImageBuilder (ImageBuilder.h) uses them for its key, signature-block and signing
// steps.

#include <cstdint>
#include <string>
#include <vector>

namespace TimSigning
{
// First word of a key-hash input from TIM version 0x30400 on: 0xA100 / 0xA200 (RSA, 64 words a
// component for the second) and 0xB101 / 0xB301 (ECDSA, 17 words a coordinate for the second),
// each with 0x10 added for SHA-256.
uint32_t KeyHashSchemeWord(uint32_t encryptAlgorithmId, uint32_t keyBits, uint32_t hashAlgorithmId);

// The words the key hash of a 149-word key record is computed over, for a TIM version. False (with
// a message naming the size) for a key too large for the record.
bool KeyHashInput(const uint32_t* keyRecord, uint32_t timVersion, std::vector<uint32_t>& words);

// Reverses the order of the first count words (the bytes inside each word keep their order).
void ReverseWords(uint32_t* words, uint32_t count);
// The same on a byte buffer holding little-endian words.
void ReverseWordBytes(uint8_t* bytes, uint32_t wordCount);

// Whether the first signedSize bytes of a TIM of timLength bytes can be signed: not empty, whole
// words, and all of them written. Prints what is wrong otherwise.
bool CheckSignedRange(uint32_t signedSize, uint64_t timLength);

// Signature algorithm 1 ("PKCS1_v1_5_Rilka") stores its key words and signature most significant
// word first in some places.
constexpr uint32_t DS_PKCS1_V1_5_RILKA = 1;
}  // namespace TimSigning

#endif  // TIM_SIGNING_H
