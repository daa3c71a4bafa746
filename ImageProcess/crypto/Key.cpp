/*
 * Provides what the key classes share: translation between algorithm ids and names, the identifier
 * and size fields, overwriting of private word texts, and conversion of two-component keys to and
 * from TIM and DSA records. Algorithms are stored as names and turned into ids whenever one is
 * needed. A derived class passes its two lists and a KeyComponentPlaces to the conversions.
 * Loading checks the size, then takes over the header, then reads the components, because the word
 * count comes from the size the header has just set.
 */
#include "Key.h"
#include "ProgramOutput.h"

#include <cstdio>

// Id is the value written out and Accepted the values understood on input, so a hash id of 256 is
// read as "SHA-256" and written back as 32. The row with the null name ends the lookup loops.
const HashAlgorithmName g_HashAlgorithmNames[] = {
    {HASH_SHA160, "SHA-160", {1, 20, 160}},
    {HASH_SHA256, "SHA-256", {2, 32, 256}},
    {HASH_SHA512, "SHA-512", {64, 512, 0}},
    {0, nullptr, {0, 0, 0}},
};

// Quintar_DS has no row because both lookups fall back to it. An unlisted id such as 2 therefore
// becomes "Quintar_DS" and is written back as 0.
const KeyIdentifierName g_EncryptAlgorithmNames[] = {
    {ALG_PKCS1_v1_5_Rilka, "PKCS1_v1_5_Rilka"},
    {ALG_PKCS1_v1_5_Ippcp, "PKCS1_v1_5_Ippcp"},
    {ALG_ECDSA_256, "ECDSA_256"},
    {ALG_ECDSA_521, "ECDSA_521"},
    {0, nullptr},
};

const KeyIdentifierName g_KeyIdNames[] = {
    {JTAGIDENTIFIER, "JTAG"},
    {PATCIDENTIFIER, "PATC"},
    {TCAKIDENTIFIER, "TCAK"},
    {DSIGIDENTIFIER, "DSIG"},
    {ENCKIDENTIFIER, "ENCK"},
    {0, nullptr},
};

const char* const QUINTAR_DS_NAME = "Quintar_DS";

uint32_t HashAlgorithmIdOfName(const std::string& sName)
{
    for (const HashAlgorithmName* p = g_HashAlgorithmNames; p->Name; ++p)
        if (sName == p->Name)
            return p->Id;
    return HASH_SHA160;
}

const char* HashAlgorithmNameOfId(uint32_t uiId)
{
    // Skipping zero slots matters: otherwise id 0 would match the spare slot of the SHA-512 row
    // instead of counting as unknown.
    for (const HashAlgorithmName* p = g_HashAlgorithmNames; p->Name; ++p)
        for (uint32_t uiAccepted : p->Accepted)
            if (uiAccepted != 0 && uiAccepted == uiId)
                return p->Name;
    return nullptr;
}

uint32_t EncryptAlgorithmIdOfName(const std::string& sName)
{
    for (const KeyIdentifierName* p = g_EncryptAlgorithmNames; p->Name; ++p)
        if (sName == p->Name)
            return p->Id;
    return ALG_Quintar_DS;
}

const char* EncryptAlgorithmNameOfId(uint32_t uiId)
{
    for (const KeyIdentifierName* p = g_EncryptAlgorithmNames; p->Name; ++p)
        if (p->Id == uiId)
            return p->Name;
    return QUINTAR_DS_NAME;
}

// The encrypt algorithm name starts unset and matches no table row, so a new key has id 0 and
// falls under the RSA size limit until an algorithm is set.
CKey::CKey()
    : m_bChanged(false), m_sHashAlgorithmName("SHA-160"), m_PublicKeySize(0), m_KeySize(0), m_bEncrypted(false)
{
}

CKey::CKey(const CKey& rhs)
    : CTimLib(rhs), m_bChanged(rhs.m_bChanged), m_sEncryptAlgorithmName(rhs.m_sEncryptAlgorithmName),
      m_sKeyId(rhs.m_sKeyId), m_sKeyIdTag(rhs.m_sKeyIdTag), m_sHashAlgorithmName(rhs.m_sHashAlgorithmName),
      m_PublicKeySize(rhs.m_PublicKeySize), m_KeySize(rhs.m_KeySize), m_bEncrypted(rhs.m_bEncrypted)
{
}

CKey& CKey::operator=(const CKey& rhs)
{
    if (this != &rhs)
    {
        m_bChanged = rhs.m_bChanged;
        m_sEncryptAlgorithmName = rhs.m_sEncryptAlgorithmName;
        m_sKeyId = rhs.m_sKeyId;
        m_sKeyIdTag = rhs.m_sKeyIdTag;
        m_sHashAlgorithmName = rhs.m_sHashAlgorithmName;
        m_PublicKeySize = rhs.m_PublicKeySize;
        m_KeySize = rhs.m_KeySize;
        m_bEncrypted = rhs.m_bEncrypted;
    }
    return *this;
}

CKey::~CKey() {}

void CKey::SetPublicKeySize(uint32_t uiSize) { m_PublicKeySize = uiSize; }

// The base size setters store the value unchecked; a class whose lists depend on the size
// overrides them, as CEncryptKey does.
void CKey::SetKeySize(uint32_t uiBits) { m_KeySize = uiBits; }

// Derived from the name on each call, so code that assigns the name field directly has no second
// value to keep in step.
uint32_t CKey::HashAlgorithmId() const { return HashAlgorithmIdOfName(m_sHashAlgorithmName); }

uint32_t CKey::EncryptAlgorithmId() const { return EncryptAlgorithmIdOfName(m_sEncryptAlgorithmName); }

void CKey::SetHashAlgorithmId(uint32_t uiId)
{
    const char* pszName = HashAlgorithmNameOfId(uiId);
    // The null must be replaced before the assignment below, as a std::string cannot be assigned
    // from a null pointer.
    if (!pszName)
    {
        PrintError("\nUnrecognized Hash Algorithm Id. Defaulting to SHA-160.\n");
        pszName = "SHA-160";
    }
    m_sHashAlgorithmName = pszName;
}

void CKey::SetEncryptAlgorithmId(int32_t iId)
{
    // The flag follows each id that is set, so an id without bit 31 clears it.
    m_bEncrypted = false;
    uint32_t uiId = static_cast<uint32_t>(iId);
    // Bit 31 is the sign bit: 0x80000005 arrives negative, raises the flag and leaves id 5,
    // "ECDSA_256".
    if (iId < 0)
    {
        uiId &= ~TimKeyRecord::EncryptedFlag;
        m_bEncrypted = true;
    }
    m_sEncryptAlgorithmName = EncryptAlgorithmNameOfId(uiId);
}

void CKey::SetKeyIdText(std::string& sId)
{
    // Changes the caller's string: "DSIG2" is cut to "DSIG", and "AB" gains two NUL characters.
    // Four bytes fill the one 32-bit id word of a record.
    sId.resize(4, '\0');
    m_sKeyId = ToUpper(sId, true);
    m_sKeyIdTag = MakeHexTag(m_sKeyId);
    m_bChanged = true;
}

void CKey::SetKeyId(const std::string& sHexId)
{
    m_sKeyIdTag = sHexId;
    bool bFound = false;
    for (const KeyIdentifierName* p = g_KeyIdNames; p->Name; ++p)
    {
        // Compares texts, not numbers, so an id written in another form than FormatHex32 produces
        // misses the table and takes the conversion below.
        if (sHexId == FormatHex32(p->Id))
        {
            m_sKeyId = p->Name;
            bFound = true;
            break;
        }
    }
    if (!bFound)
        m_sKeyId = HexTextToIdText(sHexId);
    m_bChanged = true;
}

uint32_t CKey::SignificantBits(const t_stringList& list) const
{
    // Starts from the full length and takes off 32 bits for each zero word at the end of the list,
    // where the most significant word lies. Four entries with the last one zero give 96; an empty
    // or all-zero list gives 0. Only whole words are dropped, so a full 521-bit number of 17 words
    // counts as 544.
    uint32_t uiBits = 32 * static_cast<uint32_t>(list.size());
    for (auto it = list.rbegin(); it != list.rend(); ++it)
    {
        if (ToUpper(*it, true) != "0x00000000")
            break;
        uiBits -= 32;
    }
    return uiBits;
}

bool CKey::CheckKeyBits(uint32_t uiBits, uint32_t uiMaxBits, const char* pszKind)
{
    // The limit itself is accepted, and so is 0, which makes a component of no words.
    if (uiBits <= uiMaxBits)
        return true;
    PrintError("Error: an %s key of %u bits is not supported; the key records hold %s keys of up to %u bits.\n",
                pszKind, uiBits, pszKind, uiMaxBits);
    return false;
}

bool CKey::CheckKeySize(uint32_t uiEncryptAlgorithmId, uint32_t uiBits)
{
    // The flag is masked off so that an id straight from a record can be passed: 0x80000006 is
    // held to the ECC limit, where 521 bits pass and 522 do not.
    if (IsEcdsaAlgorithmId(uiEncryptAlgorithmId & ~TimKeyRecord::EncryptedFlag))
        return CheckKeyBits(uiBits, MAX_ECC_KEY_BITS, "ECC");
    return CheckKeyBits(uiBits, MAX_RSA_KEY_BITS, "RSA");
}

void CKey::FillTimKeyRecordHeader(TimKeyRecord& record) const
{
    record.Clear();
    // The number comes from the hex tag, not from m_sKeyId, and the conversion works on a copy so
    // the stored tag cannot change.
    std::string sTag(m_sKeyIdTag);
    record.KeyID() = StringToNumber(sTag);
    record.EncryptAlgorithmID() = EncryptAlgorithmId();
    record.HashAlgorithmID() = HashAlgorithmId();
    record.KeySize() = m_KeySize;
    record.PublicKeySize() = m_PublicKeySize;
}

void CKey::FillDsaRecordHeader(DsaRecord& record) const
{
    record.Clear();
    record.KeySize() = m_KeySize;
    // Written without the encrypted flag, so a key that loads back a DSA record made here ends up
    // with m_bEncrypted false.
    record.EncryptAlgorithmID() = EncryptAlgorithmId();
    record.HashAlgorithmID() = HashAlgorithmId();
}

void CKey::LoadTimKeyRecordHeader(const TimKeyRecord& record)
{
    std::string sId = HexTextToIdText(FormatHex32(record.KeyID()));
    SetKeyIdText(sId);
    // The id has to be in place before SetKeySize, whose override may check the limit and choose
    // its lists by it. The public key size is not read here; a class that must keep it loads it
    // itself.
    SetEncryptAlgorithmId(static_cast<int32_t>(record.EncryptAlgorithmID()));
    SetHashAlgorithmId(record.HashAlgorithmID());
    SetKeySize(record.KeySize());
}

void CKey::LoadDsaRecordHeader(const DsaRecord& record)
{
    SetEncryptAlgorithmId(static_cast<int32_t>(record.EncryptAlgorithmID()));
    SetKeySize(record.KeySize());
    SetHashAlgorithmId(record.HashAlgorithmID());
}

std::string CKey::ListToText(const t_stringList& list)
{
    // Sized once: a growing text would leave copies of private words in the buffers it frees.
    size_t uiLength = 1;
    // Each word is followed by exactly one blank or line break, plus one spare character: five
    // words of 10 characters reserve 56 and use 55.
    for (const std::string& sWord : list)
        uiLength += sWord.size() + 1;
    std::string sText;
    sText.reserve(uiLength);
    unsigned uiOnLine = 0;
    for (const std::string& sWord : list)
    {
        if (uiOnLine > 0)
            sText += ' ';
        sText += sWord;
        if (++uiOnLine == 4)
        {
            sText += '\n';
            uiOnLine = 0;
        }
    }
    // Ends a partly filled line; a full line of four has its break already, and an empty list
    // gives an empty text.
    if (uiOnLine > 0)
        sText += '\n';
    return sText;
}

void CKey::ZeroList(t_stringList& list)
{
    for (std::string& sWord : list)
        sWord = "0x00000000";
}

void CKey::WipeText(std::string& sText)
{
    // The whole buffer: a shorter text written over a longer one leaves the longer one's tail.
    sText.resize(sText.capacity());
    // Growing to the capacity does not reallocate, so this is still the buffer that held the text.
    // The volatile writes keep the compiler from dropping stores to memory about to be released.
    // The text is left full of NULs for the caller to assign or clear.
    volatile char* p = sText.empty() ? nullptr : &sText[0];
    for (size_t i = 0; i < sText.size(); ++i)
        p[i] = '\0';
}

void CKey::WipeList(t_stringList& list)
{
    for (std::string& sWord : list)
        WipeText(sWord);
}

void CKey::ZeroPrivateList(t_stringList& list)
{
    // Wiping comes first because assigning the zero word may overwrite only the front of a longer
    // buffer. The number of entries stays the same.
    WipeList(list);
    ZeroList(list);
    m_bChanged = true;
}

void CKey::ClearPrivate(t_stringList& list, std::string& sText)
{
    // Must precede clear(), which destroys the strings and frees buffers that could no longer be
    // reached.
    WipeList(list);
    list.clear();
    WipeText(sText);
    sText.clear();
}

void CKey::StoreComponents(uint32_t* puiWords, unsigned uiFirstWord, unsigned uiSecondWord,
                           const KeyComponentPlaces& places, const t_stringList& first, const t_stringList& second) const
{
    // Keeps the writes inside their places: with the modulus at word 69, 2080 bits would need 65
    // words and spill into the key hash at word 133. On refusal the component words stay zero.
    if (!CheckKeyBits(m_KeySize, places.uiMaxBits, places.pszKind))
        return;
    const uint32_t n = KeyWordCount(m_KeySize);
    TextListToWords(first, puiWords + uiFirstWord, n);
    TextListToWords(second, puiWords + uiSecondWord, n);
}

bool CKey::LoadComponents(const uint32_t* puiWords, unsigned uiFirstWord, unsigned uiSecondWord, t_stringList& first,
                          t_stringList& second) const
{
    // Relies on the caller having checked the record's size and loaded its header, so that
    // m_KeySize bounds the read. If the second list fails, the first already holds the new words.
    const uint32_t n = KeyWordCount(m_KeySize);
    if (!WordsToTextList(puiWords + uiFirstWord, first, n))
        return false;
    return WordsToTextList(puiWords + uiSecondWord, second, n);
}

TimKeyRecord CKey::ComponentsToTimKeyRecord(const KeyComponentPlaces& places, const t_stringList& first,
                                            const t_stringList& second) const
{
    TimKeyRecord record;
    FillTimKeyRecordHeader(record);
    StoreComponents(record.Words, places.uiTimFirstWord, places.uiTimSecondWord, places, first, second);
    // Added after the header, which carries the bare id; an oversized key gets the flag too.
    if (m_bEncrypted)
        record.EncryptAlgorithmID() |= TimKeyRecord::EncryptedFlag;
    return record;
}

bool CKey::ComponentsFromTimKeyRecord(const TimKeyRecord& record, const KeyComponentPlaces& places, t_stringList& first,
                                      t_stringList& second)
{
    // Tests the record's own size before any field changes, so a refused record leaves the key as
    // it was.
    if (!CheckKeyBits(record.KeySize(), places.uiMaxBits, places.pszKind))
        return false;
    LoadTimKeyRecordHeader(record);
    return LoadComponents(record.Words, places.uiTimFirstWord, places.uiTimSecondWord, first, second);
}

DsaRecord CKey::ComponentsToDsaRecord(const KeyComponentPlaces& places, const t_stringList& first,
                                      const t_stringList& second) const
{
    DsaRecord record;
    FillDsaRecordHeader(record);
    StoreComponents(record.Words, places.uiDsaFirstWord, places.uiDsaSecondWord, places, first, second);
    return record;
}

bool CKey::ComponentsFromDsaRecord(const DsaRecord& record, const KeyComponentPlaces& places, t_stringList& first,
                                   t_stringList& second)
{
    if (!CheckKeyBits(record.KeySize(), places.uiMaxBits, places.pszKind))
        return false;
    // The key id and its tag keep their old values, as this header load does not set them.
    LoadDsaRecordHeader(record);
    return LoadComponents(record.Words, places.uiDsaFirstWord, places.uiDsaSecondWord, first, second);
}
