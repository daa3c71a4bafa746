/*
 * Keeps an ECC key as three lists of text words (public X, public Y and the private key) and
 * converts them to and from the word arrays of TIM key and DSA records. The key size in bits
 * decides how many words a coordinate takes, and it is checked against MAX_ECC_KEY_BITS before
 * coordinates move to or from a record. The lists hold the real values; the string members are
 * text built from them on request. Private texts are overwritten before their storage is given up,
 * so new code that replaces or drops them should go through the wipe helpers first.
 */
#include "ECCKey.h"

#include <cstring>

namespace
{
const char* const ECC_KIND = "ECC";

// Private-key texts are overwritten in place before their storage is released or reused.
void WipeText(std::string& sText)
{
    // The whole buffer: a shorter text written over a longer one leaves the longer one's tail.
    sText.resize(sText.capacity());
    // Writing through volatile keeps the compiler from dropping these stores as useless when the
    // string is about to be destroyed.
    volatile char* p = sText.empty() ? nullptr : &sText[0];
    for (size_t i = 0; i < sText.size(); ++i)
        p[i] = '\0';
}

// Keeps the number of entries but leaves them full of NUL characters, not empty, so callers clear
// or reset the list straight afterwards.
void WipeList(t_stringList& list)
{
    for (std::string& sWord : list)
        WipeText(sWord);
}
}

// A new key is a 256-bit ECDSA key with empty component lists, and counts as unchanged.
CECCKey::CECCKey() : CKey()
{
    std::memset(m_FixedX, 0, sizeof(m_FixedX));
    std::memset(m_FixedY, 0, sizeof(m_FixedY));
    std::memset(m_FixedPrivateKey, 0, sizeof(m_FixedPrivateKey));
    m_EncryptAlgorithmName = "ECDSA_256";
    SetKeySize(256);
    m_bChanged = false;
}

// The copy holds its own private texts and wipes them in its own destructor, independently of rhs.
CECCKey::CECCKey(const CECCKey& rhs)
    : CKey(rhs), m_ECDSAPublicKeyCompXList(rhs.m_ECDSAPublicKeyCompXList),
      m_ECDSAPublicKeyCompYList(rhs.m_ECDSAPublicKeyCompYList), m_ECDSAPrivateKeyList(rhs.m_ECDSAPrivateKeyList),
      m_sECDSAPublicKeyCompX(rhs.m_sECDSAPublicKeyCompX), m_sECDSAPublicKeyCompY(rhs.m_sECDSAPublicKeyCompY),
      m_sECDSAPrivateKey(rhs.m_sECDSAPrivateKey)
{
    // The fixed arrays are not carried by copies.
    std::memset(m_FixedX, 0, sizeof(m_FixedX));
    std::memset(m_FixedY, 0, sizeof(m_FixedY));
    std::memset(m_FixedPrivateKey, 0, sizeof(m_FixedPrivateKey));
}

CECCKey& CECCKey::operator=(const CECCKey& rhs)
{
    // Without this test, assigning a key to itself would clear its components before they were
    // copied.
    if (this != &rhs)
    {
        CKey::operator=(rhs);
        // Wipes the old private texts first, since the assignments below may free or reuse their
        // buffers. The fixed arrays of the target stay as they were.
        ClearComponents();
        m_sECDSAPublicKeyCompX = rhs.m_sECDSAPublicKeyCompX;
        m_sECDSAPublicKeyCompY = rhs.m_sECDSAPublicKeyCompY;
        m_sECDSAPrivateKey = rhs.m_sECDSAPrivateKey;
        m_ECDSAPublicKeyCompXList = rhs.m_ECDSAPublicKeyCompXList;
        m_ECDSAPublicKeyCompYList = rhs.m_ECDSAPublicKeyCompYList;
        m_ECDSAPrivateKeyList = rhs.m_ECDSAPrivateKeyList;
    }
    return *this;
}

CECCKey::~CECCKey() { ClearComponents(); }

void CECCKey::SetPublicKeySize(uint32_t uiSize) { m_PublicKeySize = uiSize; }

// Sets the public key size to the same number of bits; a caller wanting a different one must call
// SetPublicKeySize afterwards.
void CECCKey::SetKeySize(uint32_t uiBits)
{
    m_KeySize = uiBits;
    SetPublicKeySize(uiBits);
}

void CECCKey::ZeroPrivateKey()
{
    // Wiped before ZeroList, which may replace the strings and so release buffers that still hold
    // key text.
    WipeList(m_ECDSAPrivateKeyList);
    ZeroList(m_ECDSAPrivateKeyList);
    m_bChanged = true;
}

void CECCKey::ZeroPublicKeyCompX()
{
    ZeroList(m_ECDSAPublicKeyCompXList);
    m_bChanged = true;
}

void CECCKey::ZeroPublicKeyCompY()
{
    ZeroList(m_ECDSAPublicKeyCompYList);
    m_bChanged = true;
}

// Only the private texts need wiping; the public lists are simply cleared. m_bChanged is left
// alone, so a caller that counts this as an edit sets it itself.
void CECCKey::ClearComponents()
{
    m_ECDSAPublicKeyCompXList.clear();
    m_ECDSAPublicKeyCompYList.clear();
    WipeList(m_ECDSAPrivateKeyList);
    m_ECDSAPrivateKeyList.clear();
    WipeText(m_sECDSAPrivateKey);
    m_sECDSAPrivateKey.clear();
}

// Has no error return: a key over the size limit gives a record with its header filled and no
// coordinates.
TimKeyRecord CECCKey::ToTimKeyRecord() const
{
    TimKeyRecord record;
    FillTimKeyRecordHeader(record);
    // A coordinate above 17 words would run into the next one: such a key keeps its components out.
    if (CheckKeyBits(m_KeySize, MAX_ECC_KEY_BITS, ECC_KIND))
    {
        // The default 256 bits make 8 words of 32 bits for each coordinate.
        const uint32_t n = KeyWordCount(m_KeySize);
        TextListToWords(m_ECDSAPublicKeyCompXList, record.Words + TimKeyRecord::EcdsaXWord, n);
        TextListToWords(m_ECDSAPublicKeyCompYList, record.Words + TimKeyRecord::EcdsaYWord, n);
    }
    // ORed in after the header step, so the other bits of the algorithm word stay as that step
    // left them.
    if (m_bEncrypted)
        record.EncryptAlgorithmID() |= TimKeyRecord::EncryptedFlag;
    return record;
}

// An oversized record is refused before anything is loaded, so the key stays as it was. A false
// after that point leaves the new header with incomplete coordinates, and the key should not be
// used. The private key list is not touched.
bool CECCKey::FromTimKeyRecord(const TimKeyRecord& record)
{
    if (!CheckKeyBits(record.KeySize(), MAX_ECC_KEY_BITS, ECC_KIND))
        return false;
    LoadTimKeyRecordHeader(record);
    // Must follow the header load, which brings in the record's key size.
    const uint32_t n = KeyWordCount(m_KeySize);
    if (!WordsToTextList(record.Words + TimKeyRecord::EcdsaXWord, m_ECDSAPublicKeyCompXList, n))
        return false;
    return WordsToTextList(record.Words + TimKeyRecord::EcdsaYWord, m_ECDSAPublicKeyCompYList, n);
}

// Works like ToTimKeyRecord, with the coordinates at the DSA record's own offsets and without the
// encrypted flag.
DsaRecord CECCKey::ToDsaRecord() const
{
    DsaRecord record;
    FillDsaRecordHeader(record);
    if (CheckKeyBits(m_KeySize, MAX_ECC_KEY_BITS, ECC_KIND))
    {
        const uint32_t n = KeyWordCount(m_KeySize);
        TextListToWords(m_ECDSAPublicKeyCompXList, record.Words + DsaRecord::EcdsaXWord, n);
        TextListToWords(m_ECDSAPublicKeyCompYList, record.Words + DsaRecord::EcdsaYWord, n);
    }
    return record;
}

// Follows the same order as FromTimKeyRecord: a refused size changes nothing, while a later
// failure leaves the key partly loaded.
bool CECCKey::FromDsaRecord(const DsaRecord& record)
{
    if (!CheckKeyBits(record.KeySize(), MAX_ECC_KEY_BITS, ECC_KIND))
        return false;
    LoadDsaRecordHeader(record);
    const uint32_t n = KeyWordCount(m_KeySize);
    if (!WordsToTextList(record.Words + DsaRecord::EcdsaXWord, m_ECDSAPublicKeyCompXList, n))
        return false;
    return WordsToTextList(record.Words + DsaRecord::EcdsaYWord, m_ECDSAPublicKeyCompYList, n);
}

// The count comes from the caller and is not compared with m_KeySize, nor does the call change
// that size, so the two must be kept in step outside.
bool CECCKey::SetPrivateKeyWords(const uint32_t* puiWords, uint32_t uiCount)
{
    return WordsToTextList(puiWords, m_ECDSAPrivateKeyList, uiCount);
}

bool CECCKey::GetPrivateKeyWords(uint32_t* puiWords, uint32_t uiCapacity) const
{
    return TextListToWords(m_ECDSAPrivateKeyList, puiWords, uiCapacity);
}

// For this key the A words are the X coordinate and the B words the Y coordinate.
bool CECCKey::SetKeyWordsA(const uint32_t* puiWords, uint32_t uiCount)
{
    return WordsToTextList(puiWords, m_ECDSAPublicKeyCompXList, uiCount);
}

bool CECCKey::GetKeyWordsA(uint32_t* puiWords, uint32_t uiCapacity) const
{
    return TextListToWords(m_ECDSAPublicKeyCompXList, puiWords, uiCapacity);
}

bool CECCKey::SetKeyWordsB(const uint32_t* puiWords, uint32_t uiCount)
{
    return WordsToTextList(puiWords, m_ECDSAPublicKeyCompYList, uiCount);
}

bool CECCKey::GetKeyWordsB(uint32_t* puiWords, uint32_t uiCapacity) const
{
    return TextListToWords(m_ECDSAPublicKeyCompYList, puiWords, uiCapacity);
}

// The caller owns the returned key. It comes from the copy constructor, so its fixed arrays are
// zero.
CKey* CECCKey::Clone() const { return new CECCKey(*this); }

// Rebuilds the member string from the list at each call, so an edit made through the reference
// does not reach the list and is lost at the next call. The const form returns a separate string.
std::string& CECCKey::ECDSAPublicKeyCompXText()
{
    m_sECDSAPublicKeyCompX = ListToText(m_ECDSAPublicKeyCompXList);
    return m_sECDSAPublicKeyCompX;
}
std::string CECCKey::ECDSAPublicKeyCompXText() const { return ListToText(m_ECDSAPublicKeyCompXList); }

std::string& CECCKey::ECDSAPublicKeyCompYText()
{
    m_sECDSAPublicKeyCompY = ListToText(m_ECDSAPublicKeyCompYList);
    return m_sECDSAPublicKeyCompY;
}
std::string CECCKey::ECDSAPublicKeyCompYText() const { return ListToText(m_ECDSAPublicKeyCompYList); }

std::string& CECCKey::ECDSAPrivateKeyText()
{
    // The old text is wiped first because the assignment may swap in another buffer and free this
    // one unwiped.
    WipeText(m_sECDSAPrivateKey);
    m_sECDSAPrivateKey = ListToText(m_ECDSAPrivateKeyList);
    return m_sECDSAPrivateKey;
}
// The returned string is the caller's to wipe; ClearComponents reaches just the copies held in
// this object.
std::string CECCKey::ECDSAPrivateKeyText() const { return ListToText(m_ECDSAPrivateKeyList); }
