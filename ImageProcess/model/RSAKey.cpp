/*
 * Keeps an RSA key as three lists of word texts (modulus, public exponent, private key) and
 * converts them to and from the fixed word areas of the TIM key record and the DSA record. The
 * lists are the source of truth; the joined text members are rebuilt from them on request. Loading
 * a record checks its key size first, then takes the header, then the words, because the word
 * count follows from the size. Private-key lists and text are overwritten before they are cleared
 * or replaced, while the public parts are simply cleared.
 */
#include "RSAKey.h"

namespace
{
const char* const RSA_KIND = "RSA";

// Private-key texts are overwritten in place before their storage is released or reused.
void WipeText(std::string& sText)
{
    // The whole buffer: a shorter text written over a longer one leaves the longer one's tail.
    sText.resize(sText.capacity());
    // Volatile keeps the compiler from dropping writes to a buffer that is about to be released.
    // The text is left full of NULs at its full capacity, so callers must clear or assign it
    // afterwards.
    volatile char* p = sText.empty() ? nullptr : &sText[0];
    for (size_t i = 0; i < sText.size(); ++i)
        p[i] = '\0';
}

// Overwrites the characters but keeps the entries; emptying or refilling the list is left to the
// caller.
void WipeList(t_stringList& list)
{
    for (std::string& sWord : list)
        WipeText(sWord);
}
}

CRSAKey::CRSAKey() : CKey()
{
    m_EncryptAlgorithmName = "PKCS1_v1_5_Ippcp";
    SetKeySize(1024);
    m_bChanged = false;
}

CRSAKey::CRSAKey(const CRSAKey& rhs)
    : CKey(rhs), m_sPublicKeyExponent(rhs.m_sPublicKeyExponent), m_sRsaSystemModulus(rhs.m_sRsaSystemModulus),
      m_sRsaPrivateKey(rhs.m_sRsaPrivateKey), m_PublicKeyExponentList(rhs.m_PublicKeyExponentList),
      m_RsaSystemModulusList(rhs.m_RsaSystemModulusList), m_RsaPrivateKeyList(rhs.m_RsaPrivateKeyList)
{
}

// The self-check matters: ClearComponents would otherwise wipe the very key being copied.
CRSAKey& CRSAKey::operator=(const CRSAKey& rhs)
{
    if (this != &rhs)
    {
        CKey::operator=(rhs);
        // Wipes the old private words first, since plain assignment may release or partly reuse
        // their buffers with digits still in them.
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

// Sets both sizes, so a differing public key size has to be set after this call.
void CRSAKey::SetKeySize(uint32_t uiBits)
{
    m_KeySize = uiBits;
    SetPublicKeySize(uiBits);
}

void CRSAKey::ZeroPrivateKey()
{
    // The wipe comes before ZeroList so that the old digits are gone whatever ZeroList does with
    // the storage.
    WipeList(m_RsaPrivateKeyList);
    ZeroList(m_RsaPrivateKeyList);
    m_bChanged = true;
}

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

// Clearing follows each wipe because WipeText leaves a string of NULs, not an empty one. The
// changed flag is not touched.
void CRSAKey::ClearComponents()
{
    m_PublicKeyExponentList.clear();
    m_RsaSystemModulusList.clear();
    WipeList(m_RsaPrivateKeyList);
    m_RsaPrivateKeyList.clear();
    WipeText(m_sRsaPrivateKey);
    m_sRsaPrivateKey.clear();
}

// A key over the size limit still yields a record, with its header filled but no modulus or
// exponent copied in.
TimKeyRecord CRSAKey::ToTimKeyRecord() const
{
    TimKeyRecord record;
    FillTimKeyRecordHeader(record);
    // An oversized key would run past its component space: such a key keeps its components out.
    if (CheckKeyBits(m_KeySize, MAX_RSA_KEY_BITS, RSA_KIND))
    {
        const uint32_t n = KeyWordCount(m_KeySize);
        TextListToWords(m_RsaSystemModulusList, record.Words + TimKeyRecord::ComponentBWord, n);
        TextListToWords(m_PublicKeyExponentList, record.Words + TimKeyRecord::ComponentAWord, n);
    }
    // The flag shares a word with the algorithm id; OR leaves the id's bits in place.
    if (m_bEncrypted)
        record.EncryptAlgorithmID() |= TimKeyRecord::EncryptedFlag;
    return record;
}

// An oversized record is refused before the key is touched. A failure while converting words comes
// after the header was loaded, so the key may then be partly updated. The private key is not part
// of the record and its list stays as it was.
bool CRSAKey::FromTimKeyRecord(const TimKeyRecord& record)
{
    if (!CheckKeyBits(record.KeySize(), MAX_RSA_KEY_BITS, RSA_KIND))
        return false;
    LoadTimKeyRecordHeader(record);
    const uint32_t n = KeyWordCount(m_KeySize);
    if (!WordsToTextList(record.Words + TimKeyRecord::ComponentBWord, m_RsaSystemModulusList, n))
        return false;
    return WordsToTextList(record.Words + TimKeyRecord::ComponentAWord, m_PublicKeyExponentList, n);
}

// Same size rule as ToTimKeyRecord, but the components go to the DSA record's own offsets and no
// encrypted flag is added here.
DsaRecord CRSAKey::ToDsaRecord() const
{
    DsaRecord record;
    FillDsaRecordHeader(record);
    if (CheckKeyBits(m_KeySize, MAX_RSA_KEY_BITS, RSA_KIND))
    {
        const uint32_t n = KeyWordCount(m_KeySize);
        TextListToWords(m_RsaSystemModulusList, record.Words + DsaRecord::RsaModulusWord, n);
        TextListToWords(m_PublicKeyExponentList, record.Words + DsaRecord::RsaExponentWord, n);
    }
    return record;
}

// As with FromTimKeyRecord, false can mean either an untouched key (size refused) or a partly
// loaded one (words refused).
bool CRSAKey::FromDsaRecord(const DsaRecord& record)
{
    if (!CheckKeyBits(record.KeySize(), MAX_RSA_KEY_BITS, RSA_KIND))
        return false;
    LoadDsaRecordHeader(record);
    const uint32_t n = KeyWordCount(m_KeySize);
    if (!WordsToTextList(record.Words + DsaRecord::RsaModulusWord, m_RsaSystemModulusList, n))
        return false;
    return WordsToTextList(record.Words + DsaRecord::RsaExponentWord, m_PublicKeyExponentList, n);
}

bool CRSAKey::SetPrivateKeyWords(const uint32_t* puiWords, uint32_t uiCount)
{
    return WordsToTextList(puiWords, m_RsaPrivateKeyList, uiCount);
}

bool CRSAKey::GetPrivateKeyWords(uint32_t* puiWords, uint32_t uiCapacity) const
{
    return TextListToWords(m_RsaPrivateKeyList, puiWords, uiCapacity);
}

// Set A is the modulus and set B the exponent, the reverse of the TIM record, where component A
// holds the exponent and component B the modulus.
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

// The caller owns the returned copy.
CKey* CRSAKey::Clone() const { return new CRSAKey(*this); }

// Rebuilt from the list on each call, so edits made through the returned reference do not reach
// the key and are lost at the next call. The const form returns a separate text and leaves the
// member alone.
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
    // The previous text is wiped first, because the assignment may release its buffer.
    WipeText(m_sRsaPrivateKey);
    m_sRsaPrivateKey = ListToText(m_RsaPrivateKeyList);
    return m_sRsaPrivateKey;
}
std::string CRSAKey::RsaPrivateKeyText() const { return ListToText(m_RsaPrivateKeyList); }
