/*
 * Moves the encrypted components of a key between lists of hex word texts and the word array of a
 * key record. The encrypt algorithm id, looked up from its name on each use, picks either the two
 * RSA lists or the four ECDSA coordinate lists. Callers set the id first, then the size, then the
 * words, because sizing creates the entries that the word setters fill. The base class supplies
 * the identifiers, the size limits and the record header.
 */
#include "EncryptKey.h"

CEncryptKey::CEncryptKey() : CKey()
{
    // The base constructor leaves this false, and ToTimKeyRecord writes components only when it is
    // true. SetEncryptAlgorithmId later overwrites it from bit 31 of the id.
    m_bEncrypted = true;
}

CEncryptKey::CEncryptKey(const CEncryptKey& rhs)
    : CKey(rhs), m_sRsaFirst(rhs.m_sRsaFirst), m_sRsaSecond(rhs.m_sRsaSecond), m_sEcdsaFirstX(rhs.m_sEcdsaFirstX),
      m_sEcdsaFirstY(rhs.m_sEcdsaFirstY), m_sEcdsaSecondX(rhs.m_sEcdsaSecondX), m_sEcdsaSecondY(rhs.m_sEcdsaSecondY),
      m_RsaFirstList(rhs.m_RsaFirstList), m_RsaSecondList(rhs.m_RsaSecondList),
      m_EcdsaFirstXList(rhs.m_EcdsaFirstXList), m_EcdsaFirstYList(rhs.m_EcdsaFirstYList),
      m_EcdsaSecondXList(rhs.m_EcdsaSecondXList), m_EcdsaSecondYList(rhs.m_EcdsaSecondYList)
{
}

CEncryptKey& CEncryptKey::operator=(const CEncryptKey& rhs)
{
    // On self-assignment ClearComponents would empty the very lists about to be copied.
    if (this != &rhs)
    {
        CKey::operator=(rhs);
        ClearComponents();
        m_sRsaFirst = rhs.m_sRsaFirst;
        m_sRsaSecond = rhs.m_sRsaSecond;
        m_sEcdsaFirstX = rhs.m_sEcdsaFirstX;
        m_sEcdsaFirstY = rhs.m_sEcdsaFirstY;
        m_sEcdsaSecondX = rhs.m_sEcdsaSecondX;
        m_sEcdsaSecondY = rhs.m_sEcdsaSecondY;
        m_RsaFirstList = rhs.m_RsaFirstList;
        m_RsaSecondList = rhs.m_RsaSecondList;
        m_EcdsaFirstXList = rhs.m_EcdsaFirstXList;
        m_EcdsaFirstYList = rhs.m_EcdsaFirstYList;
        m_EcdsaSecondXList = rhs.m_EcdsaSecondXList;
        m_EcdsaSecondYList = rhs.m_EcdsaSecondYList;
    }
    return *this;
}

CEncryptKey::~CEncryptKey() { ClearComponents(); }

void CEncryptKey::ResizeListsInUse(uint32_t uiBits)
{
    // Rounds up to whole words: 521 bits give (521 + 31) / 32 = 17 entries, 256 bits give 8.
    const uint32_t n = KeyWordCount(uiBits);
    bool bChanged = false;
    if (IsEcdsaAlgorithmId(EncryptAlgorithmId()))
    {
        ResizeTextList(m_EcdsaFirstXList, n, bChanged);
        ResizeTextList(m_EcdsaFirstYList, n, bChanged);
        ResizeTextList(m_EcdsaSecondXList, n, bChanged);
        ResizeTextList(m_EcdsaSecondYList, n, bChanged);
    }
    else
    {
        ResizeTextList(m_RsaFirstList, n, bChanged);
        ResizeTextList(m_RsaSecondList, n, bChanged);
    }
    // The mark is only raised here, so an earlier change stays recorded when this resize alters
    // nothing.
    if (bChanged)
        m_bChanged = true;
}

// A size beyond what the key record holds is refused before it sizes the lists.
void CEncryptKey::SetPublicKeySize(uint32_t uiBits)
{
    if (!CheckKeySize(EncryptAlgorithmId(), uiBits))
        return;
    ResizeListsInUse(uiBits);
    m_PublicKeySize = uiBits;
}

void CEncryptKey::SetKeySize(uint32_t uiBits)
{
    if (!CheckKeySize(EncryptAlgorithmId(), uiBits))
        return;
    // SetPublicKeySize resizes the same lists, but the record conversions take their word count
    // from m_KeySize alone.
    ResizeListsInUse(uiBits);
    m_KeySize = uiBits;
}

void CEncryptKey::ZeroPrivateKey() {}

// Empties both the RSA and the ECDSA lists, since the id may have changed after one set was
// filled. The sizes stay, so a size setter must run again before words can be stored.
void CEncryptKey::ClearComponents()
{
    m_RsaFirstList.clear();
    m_RsaSecondList.clear();
    m_EcdsaFirstXList.clear();
    m_EcdsaFirstYList.clear();
    m_EcdsaSecondXList.clear();
    m_EcdsaSecondYList.clear();
}

TimKeyRecord CEncryptKey::ToTimKeyRecord() const
{
    TimKeyRecord record;
    FillTimKeyRecordHeader(record);
    if (!m_bEncrypted)
        return record;
    const uint32_t uiId = EncryptAlgorithmId();
    // Checked again because the id may have changed since the size was accepted: 2048 bits pass
    // under an RSA id but not under id 5. A key that fails still yields its header and flag, with
    // the component words zero.
    if (CheckKeySize(uiId, m_KeySize))
    {
        const uint32_t n = KeyWordCount(m_KeySize);
        uint32_t* w = record.Words;
        if (IsEcdsaAlgorithmId(uiId))
        {
            // At 521 bits the four coordinates fill words 5-21, 22-38, 39-55 and 56-72. The last
            // one crosses into RSA component B at word 69, so a record holds one layout or the
            // other.
            TextListToWords(m_EcdsaFirstXList, w + TimKeyRecord::EncFirstXWord, n);
            TextListToWords(m_EcdsaFirstYList, w + TimKeyRecord::EncFirstYWord, n);
            TextListToWords(m_EcdsaSecondXList, w + TimKeyRecord::EncSecondXWord, n);
            TextListToWords(m_EcdsaSecondYList, w + TimKeyRecord::EncSecondYWord, n);
        }
        else
        {
            TextListToWords(m_RsaSecondList, w + TimKeyRecord::ComponentBWord, n);
            TextListToWords(m_RsaFirstList, w + TimKeyRecord::ComponentAWord, n);
        }
    }
    // The header stores the id without bit 31, so the flag is added afterwards: id 5 becomes
    // 0x80000005.
    record.EncryptAlgorithmID() |= TimKeyRecord::EncryptedFlag;
    return record;
}

bool CEncryptKey::FromTimKeyRecord(const TimKeyRecord& record)
{
    const uint32_t uiRecordId = record.EncryptAlgorithmID() & ~TimKeyRecord::EncryptedFlag;
    // A refusal here leaves the key untouched, whereas a failed list load further down returns
    // false with the identifiers and sizes already replaced.
    if (!CheckKeySize(uiRecordId, record.KeySize()))
        return false;

    SetKeyId(FormatHex32(record.KeyID()));
    SetEncryptAlgorithmId(static_cast<int32_t>(record.EncryptAlgorithmID()));
    // Needs the algorithm id set above, which selects the lists to size, and must precede the word
    // loads that fill them. The public key size is then assigned directly because its setter would
    // resize these same lists.
    SetKeySize(record.KeySize());
    // The key size does not carry the public key size here, so take it from the record: an ENCK
    // record read back must keep it.
    m_PublicKeySize = record.PublicKeySize();
    SetHashAlgorithmId(record.HashAlgorithmID());

    // The flag now reflects bit 31 of the record; without it the component words are not read.
    if (m_bEncrypted)
    {
        const uint32_t n = KeyWordCount(m_KeySize);
        const uint32_t* w = record.Words;
        if (IsEcdsaAlgorithmId(EncryptAlgorithmId()))
        {
            if (!WordsToTextList(w + TimKeyRecord::EncFirstXWord, m_EcdsaFirstXList, n) ||
                !WordsToTextList(w + TimKeyRecord::EncFirstYWord, m_EcdsaFirstYList, n) ||
                !WordsToTextList(w + TimKeyRecord::EncSecondXWord, m_EcdsaSecondXList, n) ||
                !WordsToTextList(w + TimKeyRecord::EncSecondYWord, m_EcdsaSecondYList, n))
                return false;
        }
        else
        {
            if (!WordsToTextList(w + TimKeyRecord::ComponentBWord, m_RsaSecondList, n) ||
                !WordsToTextList(w + TimKeyRecord::ComponentAWord, m_RsaFirstList, n))
                return false;
        }
    }
    SetEncryptAlgorithmId(static_cast<int32_t>(record.EncryptAlgorithmID()));
    return true;
}

bool CEncryptKey::FromDsaRecord(const DsaRecord&) { return false; }

DsaRecord CEncryptKey::ToDsaRecord() const { return DsaRecord(); }

// These refuse without touching the caller's buffer; components go through the first and second
// component methods instead.
bool CEncryptKey::SetPrivateKeyWords(const uint32_t*, uint32_t) { return false; }
bool CEncryptKey::GetPrivateKeyWords(uint32_t*, uint32_t) const { return false; }
bool CEncryptKey::SetKeyWordsA(const uint32_t*, uint32_t) { return false; }
bool CEncryptKey::GetKeyWordsA(uint32_t*, uint32_t) const { return false; }
bool CEncryptKey::SetKeyWordsB(const uint32_t*, uint32_t) { return false; }
bool CEncryptKey::GetKeyWordsB(uint32_t*, uint32_t) const { return false; }

// The caller owns the copy and may delete it through a CKey pointer, as the destructor is virtual.
CKey* CEncryptKey::Clone() const { return new CEncryptKey(*this); }

void CEncryptKey::SetGroupWords(t_stringList& rsa, t_stringList& x, t_stringList& y, const uint32_t* puiWords,
                                uint32_t n)
{
    // For ECDSA ids the buffer must hold 2n words: with n = 17, X is words 0-16 and Y words 17-33.
    // Y is stored only if X was accepted.
    if (IsEcdsaAlgorithmId(EncryptAlgorithmId()))
    {
        if (WordsToTextList(puiWords, x, n))
            WordsToTextList(puiWords + n, y, n);
    }
    else
    {
        WordsToTextList(puiWords, rsa, n);
    }
}

bool CEncryptKey::GetGroupWords(const t_stringList& rsa, const t_stringList& x, const t_stringList& y,
                                uint32_t* puiWords, uint32_t n) const
{
    // Also needs room for 2n words with ECDSA ids. When Y fails, X has already been written, so
    // the buffer should be ignored on false.
    if (IsEcdsaAlgorithmId(EncryptAlgorithmId()))
        return TextListToWords(x, puiWords, n) && TextListToWords(y, puiWords + n, n);
    return TextListToWords(rsa, puiWords, n);
}

void CEncryptKey::SetFirstComponentWords(const uint32_t* puiWords, uint32_t n)
{
    SetGroupWords(m_RsaFirstList, m_EcdsaFirstXList, m_EcdsaFirstYList, puiWords, n);
}

void CEncryptKey::SetSecondComponentWords(const uint32_t* puiWords, uint32_t n)
{
    SetGroupWords(m_RsaSecondList, m_EcdsaSecondXList, m_EcdsaSecondYList, puiWords, n);
}

bool CEncryptKey::GetFirstComponentWords(uint32_t* puiWords, uint32_t n) const
{
    return GetGroupWords(m_RsaFirstList, m_EcdsaFirstXList, m_EcdsaFirstYList, puiWords, n);
}

bool CEncryptKey::GetSecondComponentWords(uint32_t* puiWords, uint32_t n) const
{
    return GetGroupWords(m_RsaSecondList, m_EcdsaSecondXList, m_EcdsaSecondYList, puiWords, n);
}

// The non-const forms return a reference to a member that the next such call overwrites, and edits
// made through it never reach the list. The const forms return a separate text and leave the
// member alone.
std::string& CEncryptKey::RsaFirstText() { return m_sRsaFirst = ListToText(m_RsaFirstList); }
std::string CEncryptKey::RsaFirstText() const { return ListToText(m_RsaFirstList); }
std::string& CEncryptKey::RsaSecondText() { return m_sRsaSecond = ListToText(m_RsaSecondList); }
std::string CEncryptKey::RsaSecondText() const { return ListToText(m_RsaSecondList); }
std::string& CEncryptKey::EcdsaFirstXText() { return m_sEcdsaFirstX = ListToText(m_EcdsaFirstXList); }
std::string CEncryptKey::EcdsaFirstXText() const { return ListToText(m_EcdsaFirstXList); }
std::string& CEncryptKey::EcdsaFirstYText() { return m_sEcdsaFirstY = ListToText(m_EcdsaFirstYList); }
std::string CEncryptKey::EcdsaFirstYText() const { return ListToText(m_EcdsaFirstYList); }
std::string& CEncryptKey::EcdsaSecondXText() { return m_sEcdsaSecondX = ListToText(m_EcdsaSecondXList); }
std::string CEncryptKey::EcdsaSecondXText() const { return ListToText(m_EcdsaSecondXList); }
std::string& CEncryptKey::EcdsaSecondYText() { return m_sEcdsaSecondY = ListToText(m_EcdsaSecondYList); }
std::string CEncryptKey::EcdsaSecondYText() const { return ListToText(m_EcdsaSecondYList); }
