/*
 * Holds an RSA key as lists of hex words and converts it to and from two record layouts and plain
 * word arrays. The lists are the data: the conversions read or fill them, while the string members
 * only cache text that the non-const text getters rebuild. Both record forms go through shared
 * helpers driven by RSA_PLACES and carry the modulus and public exponent, not the private key.
 */
#include "RSAKey.h"

namespace
{
// Modulus in component B, public exponent in component A: an oversized key would run past its
// component space.
const KeyComponentPlaces RSA_PLACES = {MAX_RSA_KEY_BITS,          "RSA",
                                          TimKeyRecord::ComponentBWord, TimKeyRecord::ComponentAWord,
                                          DsaRecord::RsaModulusWord,   DsaRecord::RsaExponentWord};
}

CRSAKey::CRSAKey() : CKey()
{
    m_sEncryptAlgorithmName = "PKCS1_v1_5_Ippcp";
    // Also sets the public size to 1024, through this class's own override, since virtual calls in
    // a constructor go no further down.
    SetKeySize(1024);
    m_bChanged = false;
}

CRSAKey::CRSAKey(const CRSAKey& rhs)
    : CKey(rhs), m_sPublicKeyExponent(rhs.m_sPublicKeyExponent), m_sRsaSystemModulus(rhs.m_sRsaSystemModulus),
      m_sRsaPrivateKey(rhs.m_sRsaPrivateKey), m_PublicKeyExponentList(rhs.m_PublicKeyExponentList),
      m_RsaSystemModulusList(rhs.m_RsaSystemModulusList), m_RsaPrivateKeyList(rhs.m_RsaPrivateKeyList)
{
}

CRSAKey& CRSAKey::operator=(const CRSAKey& rhs)
{
    // Without this check, self-assignment would empty the lists in ClearComponents before copying
    // them from themselves.
    if (this != &rhs)
    {
        CKey::operator=(rhs);
        // Sends the old private key through ClearPrivate rather than leaving it to be overwritten
        // by the assignments below.
        ClearComponents();
        m_sPublicKeyExponent = rhs.m_sPublicKeyExponent;
        m_sRsaSystemModulus = rhs.m_sRsaSystemModulus;
        m_sRsaPrivateKey = rhs.m_sRsaPrivateKey;
        m_PublicKeyExponentList = rhs.m_PublicKeyExponentList;
        m_RsaSystemModulusList = rhs.m_RsaSystemModulusList;
        m_RsaPrivateKeyList = rhs.m_RsaPrivateKeyList;
    }
    return *this;
}

CRSAKey::~CRSAKey() { ClearComponents(); }

void CRSAKey::SetPublicKeySize(uint32_t uiSize) { m_PublicKeySize = uiSize; }

// Overwrites the public size too, so a differing public size must be set afterwards:
// SetKeySize(2048) then SetPublicKeySize(1024) gives 2048/1024, the reverse order 2048/2048.
void CRSAKey::SetKeySize(uint32_t uiBits)
{
    m_KeySize = uiBits;
    SetPublicKeySize(uiBits);
}

void CRSAKey::ZeroPrivateKey() { ZeroPrivateList(m_RsaPrivateKeyList); }

void CRSAKey::ZeroModulus()
{
    ZeroList(m_RsaSystemModulusList);
    m_bChanged = true;
}

void CRSAKey::ZeroPublicKeyExponent()
{
    ZeroList(m_PublicKeyExponentList);
    m_bChanged = true;
}

void CRSAKey::ClearComponents()
{
    m_PublicKeyExponentList.clear();
    m_RsaSystemModulusList.clear();
    // The cached text is a second copy of the private key, so it is passed along with the list.
    ClearPrivate(m_RsaPrivateKeyList, m_sRsaPrivateKey);
}

TimKeyRecord CRSAKey::ToTimKeyRecord() const
{
    return ComponentsToTimKeyRecord(RSA_PLACES, m_RsaSystemModulusList, m_PublicKeyExponentList);
}

bool CRSAKey::FromTimKeyRecord(const TimKeyRecord& record)
{
    return ComponentsFromTimKeyRecord(record, RSA_PLACES, m_RsaSystemModulusList, m_PublicKeyExponentList);
}

DsaRecord CRSAKey::ToDsaRecord() const
{
    return ComponentsToDsaRecord(RSA_PLACES, m_RsaSystemModulusList, m_PublicKeyExponentList);
}

bool CRSAKey::FromDsaRecord(const DsaRecord& record)
{
    return ComponentsFromDsaRecord(record, RSA_PLACES, m_RsaSystemModulusList, m_PublicKeyExponentList);
}

bool CRSAKey::SetPrivateKeyWords(const uint32_t* puiWords, uint32_t uiCount)
{
    return WordsToTextList(puiWords, m_RsaPrivateKeyList, uiCount);
}

bool CRSAKey::GetPrivateKeyWords(uint32_t* puiWords, uint32_t uiCapacity) const
{
    return TextListToWords(m_RsaPrivateKeyList, puiWords, uiCapacity);
}

// The letters run opposite to the records: words A are the modulus, which RSA_PLACES puts at
// ComponentBWord.
bool CRSAKey::SetKeyWordsA(const uint32_t* puiWords, uint32_t uiCount)
{
    return WordsToTextList(puiWords, m_RsaSystemModulusList, uiCount);
}

bool CRSAKey::GetKeyWordsA(uint32_t* puiWords, uint32_t uiCapacity) const
{
    return TextListToWords(m_RsaSystemModulusList, puiWords, uiCapacity);
}

bool CRSAKey::SetKeyWordsB(const uint32_t* puiWords, uint32_t uiCount)
{
    return WordsToTextList(puiWords, m_PublicKeyExponentList, uiCount);
}

bool CRSAKey::GetKeyWordsB(uint32_t* puiWords, uint32_t uiCapacity) const
{
    return TextListToWords(m_PublicKeyExponentList, puiWords, uiCapacity);
}

// The caller owns the returned copy, which includes the private key.
CKey* CRSAKey::Clone() const { return new CRSAKey(*this); }

// The reference is to the cached member: a later call changes the text behind it, and writing to
// it does not reach the list.
std::string& CRSAKey::PublicKeyExponentText()
{
    m_sPublicKeyExponent = ListToText(m_PublicKeyExponentList);
    return m_sPublicKeyExponent;
}
std::string CRSAKey::PublicKeyExponentText() const { return ListToText(m_PublicKeyExponentList); }

std::string& CRSAKey::RsaSystemModulusText()
{
    m_sRsaSystemModulus = ListToText(m_RsaSystemModulusList);
    return m_sRsaSystemModulus;
}
std::string CRSAKey::RsaSystemModulusText() const { return ListToText(m_RsaSystemModulusList); }

std::string& CRSAKey::RsaPrivateKeyText()
{
    // Wiped first because the assignment may release or only partly overwrite the old buffer,
    // leaving key text in memory.
    WipeText(m_sRsaPrivateKey);
    m_sRsaPrivateKey = ListToText(m_RsaPrivateKeyList);
    return m_sRsaPrivateKey;
}
std::string CRSAKey::RsaPrivateKeyText() const { return ListToText(m_RsaPrivateKeyList); }
