#ifndef KEY_H
#define KEY_H

#include <cstdint>
#include <cstring>
#include <string>

#include "TimLib.h"
#include "DsaRecord.h"

// The key entry of a binary TIM: 149 little-endian 32-bit words, 596 bytes.
// Component A (words 5-68) holds the RSA public exponent or the ECDSA X (5-21) and Y (22-38);
// component B (words 69-132) the RSA modulus; words 133-148 the key hash.
struct TimKeyRecord
{
    static constexpr unsigned kWords = 149;
    static constexpr unsigned kBytes = kWords * 4;

    static constexpr unsigned KeyIdWord = 0;
    static constexpr unsigned HashAlgorithmIdWord = 1;
    static constexpr unsigned KeySizeWord = 2;
    static constexpr unsigned PublicKeySizeWord = 3;
    static constexpr unsigned EncryptAlgorithmIdWord = 4;

    static constexpr unsigned ComponentWords = 64;     // per RSA component
    static constexpr unsigned ComponentAWord = 5;      // RSA public exponent
    static constexpr unsigned ComponentBWord = 69;     // RSA modulus

    static constexpr unsigned EcdsaComponentWords = 17;
    static constexpr unsigned EcdsaXWord = 5;
    static constexpr unsigned EcdsaYWord = 22;
    // Encryption key (ENCK) with an ECDSA algorithm: two points of two coordinates each.
    static constexpr unsigned EncFirstXWord = 5;
    static constexpr unsigned EncFirstYWord = 22;
    static constexpr unsigned EncSecondXWord = 39;
    static constexpr unsigned EncSecondYWord = 56;

    static constexpr unsigned KeyHashWord = 133;
    static constexpr unsigned KeyHashWords = 16;

    static constexpr uint32_t EncryptedFlag = 0x80000000u;  // bit 31 of the encrypt algorithm id

    uint32_t Words[kWords];

    TimKeyRecord() { Clear(); }
    void Clear() { std::memset(Words, 0, sizeof(Words)); }

    uint32_t& KeyID() { return Words[KeyIdWord]; }
    uint32_t KeyID() const { return Words[KeyIdWord]; }
    uint32_t& HashAlgorithmID() { return Words[HashAlgorithmIdWord]; }
    uint32_t HashAlgorithmID() const { return Words[HashAlgorithmIdWord]; }
    uint32_t& KeySize() { return Words[KeySizeWord]; }
    uint32_t KeySize() const { return Words[KeySizeWord]; }
    uint32_t& PublicKeySize() { return Words[PublicKeySizeWord]; }
    uint32_t PublicKeySize() const { return Words[PublicKeySizeWord]; }
    uint32_t& EncryptAlgorithmID() { return Words[EncryptAlgorithmIdWord]; }
    uint32_t EncryptAlgorithmID() const { return Words[EncryptAlgorithmIdWord]; }
    uint32_t* ComponentA() { return Words + ComponentAWord; }
    const uint32_t* ComponentA() const { return Words + ComponentAWord; }
    uint32_t* ComponentB() { return Words + ComponentBWord; }
    const uint32_t* ComponentB() const { return Words + ComponentBWord; }
    uint32_t* KeyHash() { return Words + KeyHashWord; }
    const uint32_t* KeyHash() const { return Words + KeyHashWord; }

    bool operator==(const TimKeyRecord& o) const { return std::memcmp(Words, o.Words, sizeof(Words)) == 0; }
    bool operator!=(const TimKeyRecord& o) const { return !(*this == o); }
};

static_assert(sizeof(TimKeyRecord) == 596, "TimKeyRecord must be 596 bytes");

// Hash algorithms: held by name, numbered by digest length in bytes.
enum HashAlgorithmIds : uint32_t
{
    HASH_SHA160 = 20,
    HASH_SHA256 = 32,
    HASH_SHA512 = 64,
};

// Encrypt (signature) algorithms. Ids 5 and 6 are ECDSA, every other id RSA. In records bit 31 of the
// id carries the key's encrypted flag.
enum EncryptAlgorithmIds : uint32_t
{
    ALG_Quintar_DS = 0,
    ALG_PKCS1_v1_5_Rilka = 1,
    ALG_PKCS1_v1_5_Ippcp = 3,
    ALG_ECDSA_256 = 5,
    ALG_ECDSA_521 = 6,
};

// Key ids: four characters, in records the number whose bytes (most significant first) they are.
enum KeyIds : uint32_t
{
    JTAGIDENTIFIER = 0x4A544147,
    PATCIDENTIFIER = 0x50415443,
    TCAKIDENTIFIER = 0x5443414B,
    DSIGIDENTIFIER = 0x44534947,
    ENCKIDENTIFIER = 0x454E434B,
};

// One row of an identifier table; each table ends with a row whose name is null.
struct KeyIdentifierName
{
    uint32_t Id;
    const char* Name;
};

struct HashAlgorithmName
{
    uint32_t Id;            // digest length in bytes
    const char* Name;       // "SHA-160", "SHA-256", "SHA-512"
    uint32_t Accepted[3];   // ids accepted when setting (0 = unused slot)
};

extern const HashAlgorithmName g_HashAlgorithmNames[];      // SHA-160, SHA-256, SHA-512
extern const KeyIdentifierName g_EncryptAlgorithmNames[];   // 1, 3, 5, 6 (any other id is "Quintar_DS")
extern const KeyIdentifierName g_KeyIdNames[];              // JTAG, PATC, TCAK, DSIG, ENCK, in this order

extern const char* const QUINTAR_DS_NAME;                   // "Quintar_DS"

// Table lookups. Unknown names give 20 (hash) and 0 (encrypt); an unknown hash id gives null;
// an unknown encrypt id gives "Quintar_DS".
uint32_t HashAlgorithmIdOfName(const std::string& sName);
const char* HashAlgorithmNameOfId(uint32_t uiId);
uint32_t EncryptAlgorithmIdOfName(const std::string& sName);
const char* EncryptAlgorithmNameOfId(uint32_t uiId);
inline bool IsEcdsaAlgorithmId(uint32_t uiId) { return uiId == ALG_ECDSA_256 || uiId == ALG_ECDSA_521; }

// Largest keys the records hold (64 words per RSA component, 17 per ECDSA coordinate).
static constexpr uint32_t MAX_RSA_KEY_BITS = 2048;
static constexpr uint32_t MAX_ECC_KEY_BITS = 521;

// Words of a component of a key of the given size.
inline uint32_t KeyWordCount(uint32_t uiBits) { return static_cast<uint32_t>((static_cast<uint64_t>(uiBits) + 31) / 32); }

// Where a key with two public components keeps them in the records, and the largest key the
// records hold for it. First and second are written and read in this order.
struct KeyComponentPlaces
{
    uint32_t uiMaxBits;
    const char* pszKind;
    unsigned uiTimFirstWord;
    unsigned uiTimSecondWord;
    unsigned uiDsaFirstWord;
    unsigned uiDsaSecondWord;
};

// Abstract key. The identifiers are held as texts, the components (in the derived classes) as lists
// of hex word texts, least significant word first. The BLF reader and writer and the TIM builder
// read and set the fields directly.
class CKey : public CTimLib
{
public:
    CKey();
    CKey(const CKey& rhs);
    CKey& operator=(const CKey& rhs);
    ~CKey() override;

    // Virtual operations, in this order.
    virtual void SetPublicKeySize(uint32_t uiSize);
    virtual void SetKeySize(uint32_t uiBits);
    virtual void ZeroPrivateKey() = 0;
    virtual void ClearComponents() = 0;
    virtual bool FromTimKeyRecord(const TimKeyRecord& record) = 0;
    virtual TimKeyRecord ToTimKeyRecord() const = 0;
    virtual bool FromDsaRecord(const DsaRecord& record) = 0;
    virtual DsaRecord ToDsaRecord() const = 0;
    virtual bool SetPrivateKeyWords(const uint32_t* puiWords, uint32_t uiCount) = 0;
    virtual bool GetPrivateKeyWords(uint32_t* puiWords, uint32_t uiCapacity) const = 0;
    virtual bool SetKeyWordsA(const uint32_t* puiWords, uint32_t uiCount) = 0;
    virtual bool GetKeyWordsA(uint32_t* puiWords, uint32_t uiCapacity) const = 0;
    virtual bool SetKeyWordsB(const uint32_t* puiWords, uint32_t uiCount) = 0;
    virtual bool GetKeyWordsB(uint32_t* puiWords, uint32_t uiCapacity) const = 0;
    virtual CKey* Clone() const = 0;

    // Identifiers.
    uint32_t HashAlgorithmId() const;
    uint32_t EncryptAlgorithmId() const;      // without the encrypted flag
    void SetHashAlgorithmId(uint32_t uiId);
    void SetEncryptAlgorithmId(int32_t iId);  // bit 31 raises the encrypted flag
    void SetKeyIdText(std::string& sId);      // the caller's text is cut or padded to four characters
    void SetKeyIdText(const char* pszId) { std::string s(pszId ? pszId : ""); SetKeyIdText(s); }
    void SetKeyId(const std::string& sHexId);

    // Field access.
    const std::string& EncryptAlgorithmName() const { return m_sEncryptAlgorithmName; }
    void SetEncryptAlgorithmName(const std::string& sName) { m_sEncryptAlgorithmName = sName; }
    const std::string& KeyId() const { return m_sKeyId; }
    const std::string& KeyIdTag() const { return m_sKeyIdTag; }
    const std::string& HashAlgorithmName() const { return m_sHashAlgorithmName; }
    void SetHashAlgorithmName(const std::string& sName) { m_sHashAlgorithmName = sName; }
    uint32_t PublicKeySize() const { return m_PublicKeySize; }
    uint32_t KeySize() const { return m_KeySize; }
    bool IsEncrypted() const { return m_bEncrypted; }
    void SetEncrypted(bool bSet) { m_bEncrypted = bSet; }
    bool IsChanged() const { return m_bChanged; }
    void SetChanged(bool bSet) { m_bChanged = bSet; }

    // Bits a word list really uses: zero words at its most significant end do not count.
    uint32_t SignificantBits(const t_stringList& list) const;

    // Whether a key of this size fits the records for the given encrypt algorithm id (ECDSA ids: up
    // to 521 bits, every other id up to 2048 bits). Prints a message naming the size when it does not.
    static bool CheckKeySize(uint32_t uiEncryptAlgorithmId, uint32_t uiBits);

    // Fields, in this order.
    bool m_bChanged;
    std::string m_sEncryptAlgorithmName;
    std::string m_sKeyId;
    std::string m_sKeyIdTag;
    std::string m_sHashAlgorithmName;
    uint32_t m_PublicKeySize;
    uint32_t m_KeySize;
    bool m_bEncrypted;

protected:
    // Refuses a size above uiMaxBits with a message naming it.
    static bool CheckKeyBits(uint32_t uiBits, uint32_t uiMaxBits, const char* pszKind);
    // The identifier words common to every key record (components left zero).
    void FillTimKeyRecordHeader(TimKeyRecord& record) const;
    void FillDsaRecordHeader(DsaRecord& record) const;
    // Loads the identifiers of a key record, as RSA and ECC keys do.
    void LoadTimKeyRecordHeader(const TimKeyRecord& record);
    void LoadDsaRecordHeader(const DsaRecord& record);
    // Rebuilds a text form of a list: four entries to a line, blanks between them.
    static std::string ListToText(const t_stringList& list);
    static void ZeroList(t_stringList& list);

    // Private-key texts are overwritten in place before their storage is released or reused.
    static void WipeText(std::string& sText);
    static void WipeList(t_stringList& list);
    // Overwrites a private list with zero words and marks the key changed.
    void ZeroPrivateList(t_stringList& list);
    // Wipes and empties a private list and its text form.
    static void ClearPrivate(t_stringList& list, std::string& sText);

    // Record conversions of a two-component key: an oversized key keeps its components out of a record
    // it writes and is refused when read from one.
    TimKeyRecord ComponentsToTimKeyRecord(const KeyComponentPlaces& places, const t_stringList& first,
                                          const t_stringList& second) const;
    bool ComponentsFromTimKeyRecord(const TimKeyRecord& record, const KeyComponentPlaces& places, t_stringList& first,
                                    t_stringList& second);
    DsaRecord ComponentsToDsaRecord(const KeyComponentPlaces& places, const t_stringList& first,
                                    const t_stringList& second) const;
    bool ComponentsFromDsaRecord(const DsaRecord& record, const KeyComponentPlaces& places, t_stringList& first,
                                 t_stringList& second);

private:
    void StoreComponents(uint32_t* puiWords, unsigned uiFirstWord, unsigned uiSecondWord, const KeyComponentPlaces& places,
                         const t_stringList& first, const t_stringList& second) const;
    bool LoadComponents(const uint32_t* puiWords, unsigned uiFirstWord, unsigned uiSecondWord, t_stringList& first,
                        t_stringList& second) const;
};

#endif // KEY_H
