// The builder's signing steps: key records with their key hashes, the signature information block,
// the signing of a trusted TIM and its signature area.

#include "ImageBuilder.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "DigestSign.h"
#include "DigitalSignature.h"
#include "DsaRecord.h"
#include "EncryptKey.h"
#include "Key.h"
#include "ProgramOutput.h"
#include "TimDescriptor.h"
#include "TimFormat.h"
#include "TimSigning.h"

namespace
{
constexpr uint32_t RSA_MAX_WORDS = DsaRecord::RsaComponentWords;     // 64
constexpr uint32_t ECC_MAX_WORDS = DsaRecord::EcdsaComponentWords;   // 17
constexpr uint32_t SIGNATURE_BYTES = 256;


// Key size of the signature block: the signing key's when there is one, else the record's word.
uint32_t DsKeyBits(CTimDescriptor& desc)
{
    const CKey* pKey = desc.DigitalSignature().Key();
    return pKey != nullptr ? pKey->KeySize() : desc.DsaRecord()->KeySize();
}

// Private words live only in these buffers while a signature is made; they are wiped on every exit.
template <size_t N>
struct SecretWords
{
    uint32_t w[N] = {};
    ~SecretWords() { OPENSSL_cleanse(w, sizeof(w)); }
};

bool AllZero(const uint32_t* w, size_t n)
{
    return std::all_of(w, w + n, [](uint32_t x) { return x == 0; });
}

template <size_t N>
bool LoadPrivateWords(const CKey& key, SecretWords<N>& out)
{
    if (!key.GetPrivateKeyWords(out.w, N) || AllZero(out.w, N))
    {
        PrintError("Error: the signing key has no private key; the TIM cannot be signed.\n");
        return false;
    }
    return true;
}

// The key that signs the TIM, or nullptr (reported) when there is none or its size does not fit
// its algorithm.
const CKey* CheckedSigningKey(const CDigitalSignature& ds)
{
    const CKey* pKey = ds.Key();
    if (pKey == nullptr)
    {
        PrintError("Error: the TIM has no signing key.\n");
        return nullptr;
    }
    if (!CKey::CheckKeySize(pKey->EncryptAlgorithmId(), pKey->KeySize()))
        return nullptr;
    return pKey;
}

// The TIM written so far, which must reach the end of the signed range. pszAllocError, when given,
// is reported if the buffer cannot be had.
bool LoadSignedTim(CImageBuilder& builder, uint32_t signedSize, std::vector<uint8_t>& buffer,
                   const char* pszAllocError)
{
    if (!TimSigning::CheckSignedRange(signedSize, builder.TimLength()))
        return false;
    uint32_t size = 0;
    try
    {
        if (!builder.LoadTimBinFileToTimBuffer(buffer, size, false) || size < signedSize)
        {
            PrintError("\nfread error:%d,%s\n", errno, std::strerror(errno));
            return false;
        }
    }
    catch (const std::bad_alloc&)
    {
        if (pszAllocError != nullptr)
            PrintError("%s", pszAllocError);
        return false;
    }
    return true;
}

void BytesToWords(const uint8_t* bytes, uint32_t* words, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        words[i] = TimFormat::GetWord(bytes + 4 * i);
}

// Makes a signature list hold at least n entries so that SetSignatureWords can store n words.
void EnsureListSize(t_stringList& list, uint32_t n)
{
    bool bChanged = false;
    if (list.size() < n)
        CTimLib::ResizeTextList(list, n, bChanged);
}
}  // namespace

bool CImageBuilder::ProcessKeyInfo(CTimDescriptor& desc)
{
    if (desc.TimHeader()->NumKeys != desc.KeysList().size())
        return false;
    const uint32_t version = desc.TimHeader()->Version;
    for (CKey* pKey : desc.KeysList())
    {
        if (pKey == nullptr)
            return false;
        TimKeyRecord record = pKey->ToTimKeyRecord();
        if (!GenerateKeyHash(desc, record.Words))
        {
            PrintError("Error: Generating the Key Hash has failed!\n");
            return false;
        }
        std::vector<uint8_t> bytes;
        TimFormat::AppendKeyRecord(bytes, record, version);
        if (!AppendToTim(bytes))
            return false;
    }
    return true;
}

bool CImageBuilder::GenerateKeyHash(CTimDescriptor& desc, uint32_t* keyRecord)
{
    if (keyRecord == nullptr)
        return false;
    const uint32_t version = desc.TimHeader()->Version;
    if (version < 0x30300)
    {
        if (const CKey* pDsKey = desc.DigitalSignature().Key())
            keyRecord[TimKeyRecord::EncryptAlgorithmIdWord] = pDsKey->EncryptAlgorithmId();
    }

    std::vector<uint32_t> input;
    if (!TimSigning::KeyHashInput(keyRecord, version, input))
        return false;
    std::vector<uint8_t> bytes;
    TimFormat::AppendWords(bytes, input.data(), input.size());

    uint8_t digest[64] = {};
    const std::string hashName = HashAlgorithmName(keyRecord[TimKeyRecord::HashAlgorithmIdWord]);
    if (!CalcDigest(bytes.data(), static_cast<uint32_t>(bytes.size()), hashName, digest))
        return false;
    BytesToWords(digest, keyRecord + TimKeyRecord::KeyHashWord, TimKeyRecord::KeyHashWords);
    return true;
}

bool CImageBuilder::ProcessDsaInfo(CTimDescriptor& desc)
{
    DsaRecord record = *desc.DsaRecord();
    const uint32_t alg = record.EncryptAlgorithmID();
    const uint32_t version = desc.TimHeader()->Version;
    const uint32_t bits = record.KeySize();
    if (!CKey::CheckKeySize(alg, bits))
        return false;

    if (!IsEcdsaAlgorithmId(alg) && version <= 0x302FF)
        record.KeySize() = bits / 8;
    if (alg == TimSigning::DS_PKCS1_V1_5_RILKA && version <= 0x303FF)
    {
        const uint32_t w = bits / 32;
        TimSigning::ReverseWords(record.Words + DsaRecord::RsaExponentWord, w);
        TimSigning::ReverseWords(record.Words + DsaRecord::RsaModulusWord, w);
    }

    std::vector<uint8_t> bytes;
    TimFormat::AppendSignatureBlock(bytes, record);
    return AppendToTim(bytes);
}

bool CImageBuilder::EncryptTimImgWithRSA(CTimDescriptor& desc, uint32_t signedSize)
{
    std::vector<uint8_t> buffer;
    if (!LoadSignedTim(*this, signedSize, buffer,
                       "  Error: Memory allocation for TimBuffer failed in EncryptTimImgWithRSA()!\n"))
        return false;
    return CalcRsaSign(desc, buffer.data(), signedSize, HashAlgorithmName(desc.DsaRecord()->HashAlgorithmID()));
}

bool CImageBuilder::EncryptTimImgWithECDSA(CTimDescriptor& desc, uint32_t signedSize)
{
    std::vector<uint8_t> buffer;
    if (!LoadSignedTim(*this, signedSize, buffer, nullptr))
        return false;
    if (!CalcEcdsaSign(desc, buffer.data(), signedSize, HashAlgorithmName(desc.DsaRecord()->HashAlgorithmID())))
    {
        PrintError("CalcEcdsaSign error in EncryptTimImgWithECDSA.\n");
        return false;
    }
    return true;
}

bool CImageBuilder::CalcRsaSign(CTimDescriptor& desc, const uint8_t* data, uint32_t length,
                                const std::string& hashName)
{
    std::memset(m_Signature, 0, sizeof(m_Signature));
    CDigitalSignature& ds = desc.DigitalSignature();
    const CKey* pKey = CheckedSigningKey(ds);
    if (pKey == nullptr)
        return false;
    const uint32_t bits = pKey->KeySize();
    const uint32_t byteCount = bits / 8;
    if (byteCount == 0)
    {
        PrintError("Error: the signing key has no size.\n");
        return false;
    }

    SecretWords<RSA_MAX_WORDS> privateExponent;
    uint32_t publicExponent[RSA_MAX_WORDS] = {};
    uint32_t modulus[RSA_MAX_WORDS] = {};
    if (!LoadPrivateWords(*pKey, privateExponent))
        return false;
    if (!pKey->GetKeyWordsB(publicExponent, RSA_MAX_WORDS) || !pKey->GetKeyWordsA(modulus, RSA_MAX_WORDS))
    {
        PrintError("Error: the signing key's public words do not fit a %u-bit key.\n", bits);
        return false;
    }

    uint32_t signatureLength = SIGNATURE_BYTES;
    if (!SignWithRsa(data, length, m_Signature, signatureLength, hashName, privateExponent.w, publicExponent,
                     modulus, byteCount))
    {
        std::memset(m_Signature, 0, sizeof(m_Signature));
        return false;
    }

    const uint32_t n = signatureLength / 4;
    uint32_t words[RSA_MAX_WORDS] = {};
    BytesToWords(m_Signature, words, n);
    EnsureListSize(ds.RsaSignatureList(), n);
    return ds.SetSignatureWords(words, n);
}

bool CImageBuilder::CalcEcdsaSign(CTimDescriptor& desc, const uint8_t* data, uint32_t length,
                                  const std::string& hashName)
{
    CDigitalSignature& ds = desc.DigitalSignature();
    const CKey* pKey = CheckedSigningKey(ds);
    if (pKey == nullptr)
        return false;
    const uint32_t bits = pKey->KeySize();
    // The curve follows the key size.
    if (bits != 256 && bits != 521)
    {
        PrintError("Error: an ECDSA signing key has 256 (P-256) or 521 (P-521) bits, not %u.\n", bits);
        return false;
    }
    const uint32_t n = KeyWordCount(bits);

    SecretWords<ECC_MAX_WORDS> privateKey;
    uint32_t x[ECC_MAX_WORDS] = {};
    uint32_t y[ECC_MAX_WORDS] = {};
    if (!LoadPrivateWords(*pKey, privateKey))
        return false;
    if (!pKey->GetKeyWordsA(x, ECC_MAX_WORDS) || !pKey->GetKeyWordsB(y, ECC_MAX_WORDS))
    {
        PrintError("Error: the signing key's public words do not fit a %u-bit key.\n", bits);
        return false;
    }

    uint8_t signature[SIGNATURE_BYTES] = {};
    uint32_t signatureLength = sizeof(signature);
    if (!SignWithEcdsa(data, length, signature, signatureLength, hashName, privateKey.w, y, x, bits / 8) ||
        signatureLength != 8 * n)
        return false;

    uint32_t rs[2 * ECC_MAX_WORDS] = {};
    BytesToWords(signature, rs, 2 * n);

    // R and S go to the record, from where the signature area takes them.
    DsaRecord& record = *desc.DsaRecord();
    std::fill(record.Words + DsaRecord::EcdsaRWord, record.Words + DsaRecord::kWords, 0u);
    std::copy(rs, rs + n, record.Words + DsaRecord::EcdsaRWord);
    std::copy(rs + n, rs + 2 * n, record.Words + DsaRecord::EcdsaSWord);

    EnsureListSize(ds.SignatureRList(), n);
    EnsureListSize(ds.SignatureSList(), n);
    return ds.SetSignatureWords(rs, n);
}

void CImageBuilder::ReverseDsWordOrder(CTimDescriptor& desc)
{
    if (desc.DsaRecord()->EncryptAlgorithmID() != TimSigning::DS_PKCS1_V1_5_RILKA)
        return;
    const uint32_t w = std::min<uint32_t>(DsKeyBits(desc) / 32, SIGNATURE_BYTES / 4);
    TimSigning::ReverseWordBytes(m_Signature, w);
}

bool CImageBuilder::InstallDigitalSignature(CTimDescriptor& desc)
{
    DsaRecord record = *desc.DsaRecord();
    if (IsEcdsaAlgorithmId(record.EncryptAlgorithmID()))
    {
        // Only R and S belong in the area; everything after them is zero.
        std::fill(record.Words + DsaRecord::EcdsaSWord + ECC_MAX_WORDS, record.Words + DsaRecord::kWords, 0u);
    }
    std::vector<uint8_t> bytes;
    TimFormat::AppendSignatureArea(bytes, record, m_Signature);
    return AppendToTim(bytes);
}

void CImageBuilder::ReverseKeyWordOrder(DsaRecord& record)
{
    const uint32_t w = std::min<uint32_t>(record.KeySize() / 32, RSA_MAX_WORDS);
    TimSigning::ReverseWords(record.Words + DsaRecord::RsaSignatureWord, w);
}

bool CImageBuilder::EncryptEnckWithDs(CTimDescriptor& dtimDesc, CTimDescriptor& signingDesc, CKey* dtimKey,
                                      CEncryptKey* enck)
{
    if (m_nOption)
        return true;
    const CKey* pDsKey = dtimDesc.DigitalSignature().Key();
    if (pDsKey == nullptr || dtimKey == nullptr || enck == nullptr)
        return false;

    const TimKeyRecord record = dtimKey->ToTimKeyRecord();
    const uint32_t m = KeyWordCount(record.KeySize());
    const uint32_t bits = pDsKey->KeySize();
    const uint32_t alg = pDsKey->EncryptAlgorithmId();
    if (!CKey::CheckKeySize(dtimKey->EncryptAlgorithmId(), record.KeySize()) || !CKey::CheckKeySize(alg, bits))
        return false;
    const uint32_t n = KeyWordCount(bits);

    enck->SetKeyIdText("ENCK");
    enck->SetHashAlgorithmId(pDsKey->HashAlgorithmId());
    enck->SetEncryptAlgorithmId(static_cast<int32_t>(alg));
    enck->SetKeySize(bits);
    enck->SetPublicKeySize(bits);

    if (IsEcdsaAlgorithmId(alg))
        return true;

    const CKey* pSigningKey = signingDesc.DigitalSignature().Key();
    if (pSigningKey == nullptr)
    {
        PrintError("Error: the TIM that signs the ENCK key has no signing key.\n");
        return false;
    }
    // Each signature is as long as the signing key; the ENCK components hold n words.
    if (KeyWordCount(pSigningKey->KeySize()) > n)
    {
        PrintError("Error: the %u-bit signatures of the signing key do not fit the ENCK key of a %u-bit DTIM key.\n",
                   pSigningKey->KeySize(), bits);
        return false;
    }

    const std::string hashName = HashAlgorithmName(pDsKey->HashAlgorithmId());
    if (alg == TimSigning::DS_PKCS1_V1_5_RILKA)
    {
        // Algorithm 1 keeps numbers most significant word first: the signing key signs the DTIM key's
        // exponent as a big-endian byte string, and its signature, words reversed, is the one component.
        std::vector<uint8_t> exponent;
        for (uint32_t k = m; k-- > 0;)
            for (int shift = 24; shift >= 0; shift -= 8)
                exponent.push_back(static_cast<uint8_t>(record.Words[TimKeyRecord::ComponentAWord + k] >> shift));
        if (!CalcRsaSign(signingDesc, exponent.data(), static_cast<uint32_t>(exponent.size()), hashName))
        {
            PrintLog("\nError: Failed to encrypt Public Key modulus with DS!");
            return false;
        }
        PrintLog("\nSuccessfully encrypted Public Key modulus with DS!");
        DsaRecord signature = signingDesc.DigitalSignature().ToDsaRecord();
        ReverseKeyWordOrder(signature);
        enck->SetEncrypted(true);
        enck->SetFirstComponentWords(signature.Words + DsaRecord::RsaSignatureWord, n);
        return true;
    }
    uint32_t signatures[2][RSA_MAX_WORDS] = {};
    const unsigned componentWord[2] = {TimKeyRecord::ComponentBWord, TimKeyRecord::ComponentAWord};
    for (int i = 0; i < 2; ++i)
    {
        std::vector<uint8_t> bytes;
        TimFormat::AppendWords(bytes, record.Words + componentWord[i], m);
        if (!CalcRsaSign(signingDesc, bytes.data(), static_cast<uint32_t>(bytes.size()), hashName))
        {
            PrintLog("\nError: Failed to encrypt Public Key modulus with DS!");
            return false;
        }
        PrintLog("\nSuccessfully encrypted Public Key modulus with DS!");
        if (!signingDesc.DigitalSignature().GetSignatureWords(signatures[i], RSA_MAX_WORDS))
            return false;
    }
    enck->SetEncrypted(true);
    enck->SetSecondComponentWords(signatures[0], n);
    enck->SetFirstComponentWords(signatures[1], n);
    return true;
}
