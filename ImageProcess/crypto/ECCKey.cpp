/*
 * Holds an elliptic-curve key as three hex word lists, the public coordinates X and Y and the
 * private key, and converts them to and from word arrays, records and display text. The
 * conversions are left to shared helpers; this code picks the list and, for records, the start
 * words in ECC_PLACES. Both record forms are given only X and Y, so private words travel by
 * SetPrivateKeyWords, GetPrivateKeyWords, copies and text. Assignment and destruction both drop
 * them through ClearComponents.
 */
#include "ECCKey.h"

#include <cstring>

namespace
{
// X and Y at their coordinate places: a coordinate above 17 words would run into the next one.
const KeyComponentPlaces ECC_PLACES = {MAX_ECC_KEY_BITS,        "ECC",
                                          TimKeyRecord::EcdsaXWord, TimKeyRecord::EcdsaYWord,
                                          DsaRecord::EcdsaXWord,    DsaRecord::EcdsaYWord};
}

CECCKey::CECCKey() : CKey()
{
    std::memset(m_FixedX, 0, sizeof(m_FixedX));
    std::memset(m_FixedY, 0, sizeof(m_FixedY));
    std::memset(m_FixedPrivateKey, 0, sizeof(m_FixedPrivateKey));
    m_sEncryptAlgorithmName = "ECDSA_256";
    // A virtual call in a constructor runs this class's own version. It sets the sizes only, so
    // the three lists stay empty until they are filled.
    SetKeySize(256);
    m_bChanged = false;
}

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
    if (this != &rhs)
    {
        CKey::operator=(rhs);
        // The old private words are cleared before the new ones are assigned over them. The
        // self-assignment test above matters here, since clearing would otherwise empty the source
        // as well.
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

// Keeps both sizes equal, while SetPublicKeySize alone changes just the public one. No list is
// resized here, so the size does not tell how many words a list holds.
void CECCKey::SetKeySize(uint32_t uiBits)
{
    m_KeySize = uiBits;
    SetPublicKeySize(uiBits);
}

void CECCKey::ZeroPrivateKey() { ZeroPrivateList(m_ECDSAPrivateKeyList); }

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

void CECCKey::ClearComponents()
{
    m_ECDSAPublicKeyCompXList.clear();
    m_ECDSAPublicKeyCompYList.clear();
    // The cached text is a second copy of the private words, so it has to be cleared together with
    // the list.
    ClearPrivate(m_ECDSAPrivateKeyList, m_sECDSAPrivateKey);
}

TimKeyRecord CECCKey::ToTimKeyRecord() const
{
    return ComponentsToTimKeyRecord(ECC_PLACES, m_ECDSAPublicKeyCompXList, m_ECDSAPublicKeyCompYList);
}

bool CECCKey::FromTimKeyRecord(const TimKeyRecord& record)
{
    return ComponentsFromTimKeyRecord(record, ECC_PLACES, m_ECDSAPublicKeyCompXList, m_ECDSAPublicKeyCompYList);
}

DsaRecord CECCKey::ToDsaRecord() const
{
    return ComponentsToDsaRecord(ECC_PLACES, m_ECDSAPublicKeyCompXList, m_ECDSAPublicKeyCompYList);
}

// The private list is not passed on, so private words set earlier stay beside the newly loaded
// point.
bool CECCKey::FromDsaRecord(const DsaRecord& record)
{
    return ComponentsFromDsaRecord(record, ECC_PLACES, m_ECDSAPublicKeyCompXList, m_ECDSAPublicKeyCompYList);
}

bool CECCKey::SetPrivateKeyWords(const uint32_t* puiWords, uint32_t uiCount)
{
    return WordsToTextList(puiWords, m_ECDSAPrivateKeyList, uiCount);
}

bool CECCKey::GetPrivateKeyWords(uint32_t* puiWords, uint32_t uiCapacity) const
{
    return TextListToWords(m_ECDSAPrivateKeyList, puiWords, uiCapacity);
}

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

// Mind the order when passing the point on: SignWithEcdsa takes Y (words B) before X (words A),
// VerifyEcdsaFileSignature takes X first.
bool CECCKey::GetKeyWordsB(uint32_t* puiWords, uint32_t uiCapacity) const
{
    return TextListToWords(m_ECDSAPublicKeyCompYList, puiWords, uiCapacity);
}

// The caller owns the result, which carries the private words too; CDigitalSignature deletes the
// clones it makes.
CKey* CECCKey::Clone() const { return new CECCKey(*this); }

// Returns a reference to the cached member, so the next call changes the text behind it. The const
// overload builds a separate string and leaves the cache alone.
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
    // Wiped first, because assigning a new text could release or only partly overwrite the buffer
    // with the old private words.
    WipeText(m_sECDSAPrivateKey);
    m_sECDSAPrivateKey = ListToText(m_ECDSAPrivateKeyList);
    return m_sECDSAPrivateKey;
}
// This string belongs to the caller and is out of reach of ClearComponents, so the caller has to
// wipe it.
std::string CECCKey::ECDSAPrivateKeyText() const { return ListToText(m_ECDSAPrivateKeyList); }
