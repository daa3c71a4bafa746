// Key, signature and DTIM key sections of a BLF (and of the key files of the command line).
// Keys are held as lists of hex word texts; private-key words are kept only when the file
// gives them and are never printed.
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <memory>
#include <utility>
#include <vector>

#include "BlfParser.h"
#include "ECCKey.h"
#include "Key.h"
#include "PackageLineReader.h"
#include "ProgramOutput.h"
#include "RSAKey.h"
#include "ZUVQEXexception.h"

namespace
{

// TIM versions from this one on give key sizes in bits and name the algorithm of each key.
constexpr uint32_t kTimVersionKeySizeInBits = 0x30300;
// Passed to GetProfileInt as the default so that a missing size can be told from a size of 0. An
// entry that really holds this value counts as missing too.
constexpr uint32_t kNoValue = 0xFFFFFFFFu;

// Algorithm names in the order they are tested; the position is the id.
const char* const kAlgorithmNames[] = {
    "Quintar_DS",       "PKCS1_v1_5_Rilka", "PKCS1_v2_1_Rilka", "PKCS1_v1_5_Ippcp",
    "PKCS1_v2_1_Ippcp", "ECDSA_256",        "ECDSA_521",
};

struct HashName
{
    const char* szName;
    uint32_t nId;
};
const HashName kHashNames[] = {{"SHA-160", HASH_SHA160}, {"SHA-256", HASH_SHA256}, {"SHA-512", HASH_SHA512}};

// Id of the first algorithm name the text contains; -1 when it contains none.
int AlgorithmIdOfText(const std::string& strText)
{
    // "ECDSA_256" gives 5 and "ECDSA_521" gives 6. Since the position is the id, new names belong
    // at the end of the table; one put in the middle would renumber those after it.
    for (size_t i = 0; i < sizeof(kAlgorithmNames) / sizeof(kAlgorithmNames[0]); ++i)
        if (LineContains(strText, kAlgorithmNames[i]))
            return static_cast<int>(i);
    return -1;
}

// Hash id of the first hash name the text contains; 0 when it contains none.
uint32_t HashIdOfText(const std::string& strText)
{
    for (const HashName& hash : kHashNames)
        if (LineContains(strText, hash.szName))
            return hash.nId;
    // Callers treat 0 as a failure, so no entry of kHashNames may have the id 0.
    return 0;
}

// Private-key words are overwritten before a key that was read is freed.
struct KeyWiper
{
    void operator()(CKey* pKey) const
    {
        if (pKey)
        {
            // Has to come before the delete, after which the words can no longer be reached.
            pKey->ZeroPrivateKey();
            delete pKey;
        }
    }
};
// Any early return or exception while a key is being read wipes and frees it. After release() that
// duty is gone and passes to whoever takes the raw pointer.
typedef std::unique_ptr<CKey, KeyWiper> KeyPtr;

// The class is fixed here and decides which lists the key can hold, so the algorithm must be known
// before any word is read. Every id that is not ECDSA gives an RSA key.
KeyPtr MakeKey(int nAlgorithmId)
{
    if (IsEcdsaAlgorithmId(static_cast<uint32_t>(nAlgorithmId)))
        return KeyPtr(new CECCKey);
    return KeyPtr(new CRSAKey);
}

// Clears the private words but does not free the key; it is used on a key about to be replaced in
// the descriptor. Null is accepted.
void WipeKey(CKey* pKey)
{
    if (pKey)
        pKey->ZeroPrivateKey();
}

// The largest size still accepted: both readers refuse a key just when its bits exceed this
// number.
uint32_t MaxKeyBits(bool bEcdsa) { return bEcdsa ? MAX_ECC_KEY_BITS : MAX_RSA_KEY_BITS; }

struct WordList
{
    const char* szName;
    // Marks lists that ListOpenedBy passes over unless its caller asks for private ones.
    bool bPrivate;
};
// The order has to match the one in ListsOf, because ListOpenedBy uses one index for both.
// Swapping entries in one place alone would attach the private mark to the wrong list.
const WordList kRsaLists[] = {{"RSA_Public_Exponent", false}, {"RSA_System_Modulus", false}, {"RSA_Private_Key", true}};
const WordList kEcdsaLists[] = {
    {"ECDSA_Public_Key_CompX", false}, {"ECDSA_Public_Key_CompY", false}, {"ECDSA_Private_Key", true}};

// Every word list of a key with its name.
std::vector<std::pair<const char*, t_stringList*>> ListsOf(CKey* pKey)
{
    // The pointers lead into the key itself, so words added through them land in the key, and they
    // are valid just as long as it lives. A null key or one of another class gives an empty
    // result.
    std::vector<std::pair<const char*, t_stringList*>> lists;
    if (CRSAKey* pRsa = dynamic_cast<CRSAKey*>(pKey))
    {
        lists = {{kRsaLists[0].szName, &pRsa->PublicKeyExponentList()},
                 {kRsaLists[1].szName, &pRsa->RsaSystemModulusList()},
                 {kRsaLists[2].szName, &pRsa->RsaPrivateKeyList()}};
    }
    else if (CECCKey* pEcc = dynamic_cast<CECCKey*>(pKey))
    {
        lists = {{kEcdsaLists[0].szName, &pEcc->ECDSAPublicKeyCompXList()},
                 {kEcdsaLists[1].szName, &pEcc->ECDSAPublicKeyCompYList()},
                 {kEcdsaLists[2].szName, &pEcc->ECDSAPrivateKeyList()}};
    }
    return lists;
}

// The list of the key that a line opens, or null. Private lists count only where asked for.
t_stringList* ListOpenedBy(CKey* pKey, const std::string& strLine, bool bPrivateToo, std::string& strName)
{
    // For a key that is neither RSA nor ECC this picks the ECDSA table, but ListsOf is then empty
    // and the table is not read.
    const WordList* table = dynamic_cast<CRSAKey*>(pKey) != nullptr ? kRsaLists : kEcdsaLists;
    const auto lists = ListsOf(pKey);
    // The name may stand anywhere in the line, so the End_ line of a list would match as well.
    // ReadWords consumes that line, which keeps it from opening the list a second time. strName is
    // left alone when nothing matches.
    for (size_t i = 0; i < lists.size(); ++i)
        if ((bPrivateToo || !table[i].bPrivate) && LineContains(strLine, lists[i].first))
        {
            strName = lists[i].first;
            return lists[i].second;
        }
    return nullptr;
}

// Whether a line opens a public word list of either key type.
bool OpensPublicList(const std::string& strLine)
{
    // Both tables are searched because the caller does not know the key type yet.
    for (const WordList& list : kRsaLists)
        if (!list.bPrivate && LineContains(strLine, list.szName))
            return true;
    for (const WordList& list : kEcdsaLists)
        if (!list.bPrivate && LineContains(strLine, list.szName))
            return true;
    return false;
}

// "#k" with a decimal k, as the writer numbers the words of a list.
bool NumberedWordKey(const std::string& strKey, unsigned long& nIndex)
{
    // Ten characters allow nine digits, at most 999999999, so the sum below cannot overflow a
    // 32-bit unsigned long. A lone "#" is refused. "#0" passes here, but ReadWords refuses it as
    // out of order.
    if (strKey.size() < 2 || strKey.size() > 10 || strKey[0] != '#')
        return false;
    nIndex = 0;
    for (size_t i = 1; i < strKey.size(); ++i)
    {
        if (strKey[i] < '0' || strKey[i] > '9')
            return false;
        // For "#12" the index goes from 0 to 1 and then to 1 * 10 + 2 = 12.
        nIndex = nIndex * 10 + static_cast<unsigned long>(strKey[i] - '0');
    }
    return true;
}

bool IsHexWord(const std::string& strValue)
{
    // Three to ten characters mean "0x" and one to eight digits, which is what fits a 32-bit word.
    // An upper-case "0X" is refused.
    if (strValue.size() < 3 || strValue.size() > 10 || strValue[0] != '0' || (strValue[1] != 'x'))
        return false;
    // The cast is needed because isxdigit is undefined for negative values, which a plain char can
    // have.
    for (size_t i = 2; i < strValue.size(); ++i)
        if (!isxdigit(static_cast<unsigned char>(strValue[i])))
            return false;
    return true;
}

// The records take a component only when its list has no more words than the key size gives,
// and leave it all zero otherwise. Lists are often written zero-padded to the largest key: such
// padding is dropped; a non-zero word past the key's words would be lost, so the key is refused.
// Returns the text of the refusal, empty when the key fits.
std::string FitListsToKeySize(CKey* pKey, uint32_t nBits, const std::string& strWho)
{
    const uint32_t nWords = KeyWordCount(nBits);
    for (const auto& named : ListsOf(pKey))
    {
        t_stringList& list = *named.second;
        // A list shorter than the key size is accepted as it is; just the surplus is examined.
        if (list.size() <= nWords)
            continue;
        auto it = list.begin();
        std::advance(it, nWords);
        for (auto extra = it; extra != list.end(); ++extra)
        {
            // StringToNumber works on a copy, so the text in the list stays as it was read.
            std::string strCopy(*extra);
            // The message gives the name of the list and the counts but not the word, since the
            // list may be a private one.
            if (CTimLib::StringToNumber(strCopy) != 0)
                return strWho + ": " + named.first + " holds " + std::to_string(list.size()) +
                       " words and a non-zero word past the " + std::to_string(nWords) + " of a " +
                       std::to_string(nBits) + "-bit key";
        }
        // Cut only after the whole surplus proved to be zero. With nWords of 8, a list of 17 words
        // shrinks to 8 if words 9 to 17 are zero; otherwise it is left whole and the key is
        // refused.
        list.erase(it, list.end());
    }
    return std::string();
}

// Reads files line by line; an over-long line is refused rather than taken for the end.
class CKeyFileReader
{
public:
    CKeyFileReader(const std::string& strFile, const char* szOperation)
        : m_In(strFile), m_sFile(strFile), m_szOperation(szOperation)
    {
    }
    bool IsOpen() const { return m_In.is_open(); }
    // The stream is tested before the read and not after it, so a last line without a line end is
    // still delivered. An empty text from ReadLine ends the reading just as the end of the file
    // does.
    bool Next(std::string& strLine)
    {
        if (!m_In.good())
            return false;
        bool bTooLong = false;
        CTimLib::ReadLine(m_In, strLine, bTooLong);
        if (bTooLong)
        {
            char szMessage[BLF_TEXT_BUFFER_SIZE];
            // The path is capped at 800 characters so that the limit and the operation name still
            // find room in the buffer.
            snprintf(szMessage, sizeof(szMessage), "A line of %.800s is longer than %zu characters in %s",
                     m_sFile.c_str(), CTimLib::MAX_LINE_LENGTH, m_szOperation);
            PrintError("%s\n", szMessage);
            throw CZUVQEXexception(szMessage);
        }
        return !strLine.empty();
    }
    // Words of the list whose opening line was just read, up to its End_ line. A numbered
    // "#k = ..." line is a word in any case: skipping one that is mistyped or out of place
    // would shift every later word, so it is refused. The value is never shown (private lists).
    void ReadWords(const std::string& strName, t_stringList& list)
    {
        const std::string strEnd = "End_" + strName;
        std::string strLine, strKey, strValue;
        // If the file ends before the End_ line, the loop simply stops with the words read so far.
        // In ParseKeyInfo the key then lacks its own end line as well and is dropped.
        while (Next(strLine))
        {
            if (LineContains(strLine, strEnd))
                return;
            // Lines that do not split into a name and a value are passed over without an error.
            if (!CTimLib::ParseKeyValueLine(strLine, strKey, strValue))
                continue;
            unsigned long nIndex = 0;
            if (NumberedWordKey(strKey, nIndex))
            {
                if (!IsHexWord(strValue))
                    Fail("Word " + strKey + " of " + strName + " in " + m_sFile +
                         " is not a hex word (0x and 1 to 8 hex digits)");
                // After two words just "#3" is accepted: a repeated "#2" or a "#4" that leaves a
                // gap ends the parsing.
                if (nIndex != list.size() + 1)
                    Fail("Word " + strKey + " of " + strName + " in " + m_sFile + " is out of order: #" +
                         std::to_string(list.size() + 1) + " expected");
                list.push_back(strValue);
            }
            else if (LineContains(strLine, "0x"))
            {
                // A line with another name counts by its place in the file. It adds to the size of
                // the list, so a numbered word after it has to continue from there.
                list.push_back(strValue);
            }
        }
    }
    // ReadWords relies on this not returning: otherwise the refused word would be added to the
    // list right after the message.
    [[noreturn]] void Fail(const std::string& strText) const
    {
        const std::string strMessage = strText + " in " + m_szOperation;
        PrintError("%s\n", strMessage.c_str());
        fflush(stdout);
        throw CZUVQEXexception(strMessage);
    }

private:
    std::ifstream m_In;
    std::string m_sFile;
    // Kept as a pointer and not copied, so the text has to outlive the reader; the callers here
    // pass string literals.
    const char* m_szOperation;
};

[[noreturn]] void FailKeyInfo(const std::string& strText)
{
    PrintError("%s\n", strText.c_str());
    fflush(stdout);
    // The operation name goes into the exception alone; the printed line is without it.
    throw CZUVQEXexception(strText + " in ParseKeyInfo");
}

// KeyLineName(2, "Key_ID") gives "2_KEY_Key_ID", the form in which WriteKeysData prints its names.
std::string KeyLineName(int n, const char* szName)
{
    char szKey[BLF_TEXT_BUFFER_SIZE];
    snprintf(szKey, sizeof(szKey), "%d_KEY_%s", n, szName);
    return szKey;
}

}  // namespace

// Works in two passes. The first reads the file line by line, creates a key for each block and
// collects its public words; the second looks up id, hash and sizes by key number and checks the
// lists against the size. It numbers the whole KeysList from 1, so that list has to be empty at
// the start. Failures are thrown, not returned.
bool CBlfParser::ParseKeyInfo()
{
    const std::string& strBlf = m_szBlfPath;
    ::TimHeader* pHeader = m_TimDescriptor.TimHeader();
    // The number is stored in the header as configured and does not steer the loops below, which
    // follow the blocks really present.
    pHeader->NumKeys = GetProfileInt("TIM_Configuration", "Number_of_Keys", 0, strBlf);
    // Rests on the version already in the TIM header, which therefore has to be filled before this
    // call.
    const bool bSizeInBits = pHeader->Version >= kTimVersionKeySizeInBits;

    CKeyFileReader reader(strBlf, "ParseKeyInfo");
    if (!reader.IsOpen())
    {
        PrintError("\nOpen blf file failed");
        fflush(stdout);
        throw CZUVQEXexception("Open blf file failed in ParseKeyInfo");
    }

    std::string strLine;
    bool bInSection = false;
    // Without a Keys_Data section the flag stays false, the next loop does not run and no key is
    // added; this is not an error.
    while (!bInSection && reader.Next(strLine))
        bInSection = LineContains(strLine, "Keys_Data");

    // Counts finished keys, so the block looked for next is nBlocks + 1. After two keys only
    // Begin_KEY_3 opens another; lines in between are skipped.
    int nBlocks = 0;
    // Stays 0 for older versions, whose algorithm line is not read.
    int nAlgorithm = 0;
    while (bInSection && reader.Next(strLine))
    {
        if (LineContains(strLine, "End_Keys_Data"))
            break;
        if (!LineContains(strLine, "Begin_KEY_" + std::to_string(nBlocks + 1)))
            continue;
        const std::string strEnd = "End_KEY_" + std::to_string(nBlocks + 1);

        // The algorithm line may stand anywhere before the first word list: the writer puts
        // it after the id, hash and size lines.
        bool bHaveLine = false;
        // Looks ahead for the algorithm, since MakeKey has to choose the class before a word can
        // be stored. The line that ends the search stays in strLine and still has to be handled.
        while (reader.Next(strLine))
        {
            if (LineContains(strLine, strEnd) || OpensPublicList(strLine))
            {
                bHaveLine = true;
                break;
            }
            std::string strKey, strValue;
            if (bSizeInBits && LineContains(strLine, "Encrypt_Algorithm_ID") &&
                CTimLib::ParseKeyValueLine(strLine, strKey, strValue))
            {
                const int nId = AlgorithmIdOfText(strValue);
                // An unknown name becomes 0 for now. The second pass looks the same entry up again
                // and refuses the key there.
                nAlgorithm = nId < 0 ? 0 : nId;
            }
        }
        if (!bHaveLine)
            break;  // cut off by the end of the file: no key

        KeyPtr pKey = MakeKey(nAlgorithm);
        bool bClosed = false;
        // The body runs before the next read because strLine already holds the line that ended the
        // search; a plain while would lose the first word list.
        do
        {
            if (LineContains(strLine, strEnd))
            {
                bClosed = true;
                break;
            }
            std::string strName;
            // Private lists are not asked for, so a private block inside a key is read past and
            // its words are not stored.
            if (t_stringList* pList = ListOpenedBy(pKey.get(), strLine, false, strName))
                reader.ReadWords(strName, *pList);
        } while (reader.Next(strLine));
        // The file ended inside the block: the unfinished key is wiped and freed by its KeyPtr,
        // and the keys before it stay.
        if (!bClosed)
            break;
        // The descriptor holds raw pointers, so the KeyPtr lets go here and no longer wipes the
        // key.
        m_TimDescriptor.KeysList().push_back(pKey.release());
        ++nBlocks;
    }

    int n = 0;
    for (CKey* pKey : m_TimDescriptor.KeysList())
    {
        ++n;
        std::string strText;
        // A missing id is accepted and the key is then called "NOT AVAILABLE", while a missing
        // hash or size ends the parsing.
        GetProfileString("Keys_Data", KeyLineName(n, "Key_ID"), "NOT AVAILABLE", strText, strBlf);
        pKey->SetKeyIdText(strText);

        GetProfileString("Keys_Data", KeyLineName(n, "Hash_Algorithm_ID"), "NOT AVAILABLE", strText, strBlf);
        const uint32_t nHash = HashIdOfText(strText);
        if (nHash == 0)
            FailKeyInfo("Failed to parse key to get Hash_Algorithm_ID in blf file");
        pKey->SetHashAlgorithmId(nHash);

        // Held in 64 bits so that the conversion from bytes cannot wrap: 0x20000000 bytes are
        // 0x100000000 bits, which would be 0 in 32 bits and slip under the limit.
        uint64_t nBits = 0;
        if (!bSizeInBits)
        {
            const uint32_t nModulusBytes =
                GetProfileInt("Keys_Data", KeyLineName(n, "Modulus_Size_in_bytes"), kNoValue, strBlf);
            if (nModulusBytes == kNoValue)
                FailKeyInfo("Failed to parse key to get Modulus_Size_in_bytes in blf file");
            const uint32_t nPublicBytes =
                GetProfileInt("Keys_Data", KeyLineName(n, "Public_Key_Size_in_bytes"), kNoValue, strBlf);
            if (nPublicBytes == kNoValue)
                FailKeyInfo("Failed to parse key to get Public_Key_Size_in_bytes in blf file");
            nBits = static_cast<uint64_t>(nModulusBytes) * 8;
            // The cast may cut a huge size, but the check on the uncut nBits below then ends the
            // parsing.
            pKey->SetKeySize(static_cast<uint32_t>(nBits));
            pKey->SetPublicKeySize(nPublicBytes * 8);
        }
        else
        {
            const uint32_t nKeyBits = GetProfileInt("Keys_Data", KeyLineName(n, "Key_Size_in_bits"), kNoValue, strBlf);
            if (nKeyBits == kNoValue)
                FailKeyInfo("Failed to parse key to get Key_Size_in_bytes in blf file");
            const uint32_t nPublicSize =
                GetProfileInt("Keys_Data", KeyLineName(n, "Public_Key_Size_in_bytes"), kNoValue, strBlf);
            if (nPublicSize == kNoValue)
                FailKeyInfo("Failed to parse key to get Public_Key_Size_in_bytes in blf file");
            nBits = nKeyBits;
            pKey->SetKeySize(nKeyBits);
            // Taken over without a factor of 8, matching how WriteKeysData prints it for these
            // versions.
            pKey->SetPublicKeySize(nPublicSize);
            GetProfileString("Keys_Data", KeyLineName(n, "Encrypt_Algorithm_ID"), "NOT AVAILABLE", strText, strBlf);
            const int nId = AlgorithmIdOfText(strText);
            if (nId < 0)
                FailKeyInfo("Failed to parse key to get Encrypt_Algorithm_ID in blf file");
            pKey->SetEncryptAlgorithmId(nId);
        }

        // The key records hold RSA components of 64 words and ECDSA coordinates of 17.
        const bool bEcdsa = dynamic_cast<CECCKey*>(pKey) != nullptr || IsEcdsaAlgorithmId(pKey->EncryptAlgorithmId());
        // A key counts as ECDSA if either its class or its algorithm id says so, which then
        // applies the ECDSA limit.
        if (nBits > MaxKeyBits(bEcdsa))
        {
            char szMessage[BLF_TEXT_BUFFER_SIZE];
            snprintf(szMessage, sizeof(szMessage),
                     "Key %d of %" PRIu64 " bits is not supported: %s keys hold at most %u bits", n, nBits,
                     bEcdsa ? "ECDSA" : "RSA", MaxKeyBits(bEcdsa));
            FailKeyInfo(szMessage);
        }
        // The lists can be fitted only now, because the first pass collected them before the size
        // was known.
        const std::string strRefusal = FitListsToKeySize(
            pKey, pKey->KeySize(), "Key " + std::to_string(n) + " (" + pKey->KeyId() + ") of " + strBlf);
        if (!strRefusal.empty())
            FailKeyInfo(strRefusal);
    }
    return true;
}

namespace
{

// What differs between the signature section and the DTIM key section.
struct SignatureSection
{
    // Serves both as the section name for the profile lookups and as the text that marks the start
    // of the region when the file is read by line.
    const char* szSection;
    const char* szEnd;
    const char* szUnknownAlgorithm;
    const char* szOperation;
};
const SignatureSection kSignatureSection = {"Digital_Signature_Data", "End_Digital_Signature_Data",
                                            "unknown DSAID in ParseDSAInfo", "ParseDSAInfo"};
const SignatureSection kDtimSection = {"DTIM_Keys_Data", "End_DTIM_Keys_Data", "unknown DSAID in ParseDtimKeyInfo",
                                       "ParseDtimKeyInfo"};

// Compares addresses, not contents: the section has to be passed on by reference, as a copy of
// kDtimSection would not be recognised.
bool IsDtim(const SignatureSection& section) { return &section == &kDtimSection; }

}  // namespace

// Reads one signing-key section into a new key; nothing of the parser changes before the
// whole section was read.
static KeyPtr ReadSigningKey(CBlfParser& parser, const SignatureSection& section, const std::string& strFile,
                             uint32_t nTimVersion, int& nAlgorithm, uint32_t& nHash, uint32_t& nSizeValue,
                             uint32_t& nBits)
{
    std::string strText;
    parser.GetProfileString(section.szSection, "DSA_Algorithm", "NOT AVAILABLE", strText, strFile);
    nAlgorithm = AlgorithmIdOfText(strText);
    if (nAlgorithm < 0)
        throw CZUVQEXexception(section.szUnknownAlgorithm);
    // Created before any list is read, as its class decides which lists can be found. Until it is
    // returned, every throw below wipes and frees it.
    KeyPtr pKey = MakeKey(nAlgorithm);

    parser.GetProfileString(section.szSection, "Hash_Algorithm_ID", "NOT AVAILABLE", strText, strFile);
    nHash = HashIdOfText(strText);
    if (nHash == 0)
        throw CZUVQEXexception("unknown HashAlgID in ParseDSAInfo");
    pKey->SetHashAlgorithmId(nHash);
    pKey->SetEncryptAlgorithmId(nAlgorithm);

    // Older TIM versions give the size in bytes.
    const bool bSizeInBits = nTimVersion >= kTimVersionKeySizeInBits;
    // Keeps the number as the file gives it, while nBits receives the converted size: 256 in an
    // older file leaves 256 here and 2048 in nBits.
    nSizeValue =
        parser.GetProfileInt(section.szSection, bSizeInBits ? "Key_Size_in_bits" : "Modulus_Size_in_bytes", 0, strFile);
    const uint64_t nKeyBits = bSizeInBits ? nSizeValue : static_cast<uint64_t>(nSizeValue) * 8;
    const bool bEcdsa = IsEcdsaAlgorithmId(static_cast<uint32_t>(nAlgorithm));
    if (nKeyBits > MaxKeyBits(bEcdsa))
    {
        char szMessage[BLF_TEXT_BUFFER_SIZE];
        snprintf(szMessage, sizeof(szMessage),
                 "Key of %" PRIu64 " bits in %.700s is not supported: %s keys hold at most %u bits in %s", nKeyBits,
                 strFile.c_str(), bEcdsa ? "ECDSA" : "RSA", MaxKeyBits(bEcdsa), section.szOperation);
        PrintError("%s\n", szMessage);
        throw CZUVQEXexception(szMessage);
    }
    // Loses nothing, since the size was just checked against a limit that is itself a 32-bit
    // number.
    nBits = static_cast<uint32_t>(nKeyBits);

    CKeyFileReader reader(strFile, section.szOperation);
    if (!reader.IsOpen())
    {
        PrintError("\nOpen blf file failed");
        fflush(stdout);
        throw CZUVQEXexception("Open blf file failed in ParseDSAInfo");
    }
    std::string strLine;
    bool bInRegion = false;
    while (reader.Next(strLine))
    {
        // Nothing outside the section is looked at, so lists of the same name in Keys_Data do not
        // get into this key. The opening line itself is skipped.
        if (!bInRegion)
        {
            bInRegion = LineContains(strLine, section.szSection);
            continue;
        }
        if (LineContains(strLine, section.szEnd))
        {
            // Reading goes on after the end line. Should the section occur again with the same
            // numbered list, its "#1" is refused as out of order, because the list already has
            // words.
            bInRegion = false;
            continue;
        }
        std::string strName;
        // Private lists are asked for here, unlike in ParseKeyInfo.
        if (t_stringList* pList = ListOpenedBy(pKey.get(), strLine, true, strName))
            reader.ReadWords(strName, *pList);
    }
    // Uses nBits and not the size held by the key, which this function does not set.
    const std::string strRefusal = FitListsToKeySize(
        pKey.get(), nBits, std::string(IsDtim(section) ? "DTIM key" : "Signature key") + " of " + strFile);
    if (!strRefusal.empty())
        reader.Fail(strRefusal);
    return pKey;
}

bool CBlfParser::ParseDSAInfo()
{
    const std::string& strFile = m_bAbsolutePathSet ? m_szAbsolutePath : m_szBlfPath;
    int nAlgorithm = 0;
    uint32_t nHash = 0, nSizeValue = 0, nBits = 0;
    // Throws if the section cannot be used, and the signature key and the record then still have
    // their former contents.
    KeyPtr pKey = ReadSigningKey(*this, kSignatureSection, strFile, m_TimDescriptor.TimHeader()->Version, nAlgorithm,
                                 nHash, nSizeValue, nBits);

    CDigitalSignature& signature = m_TimDescriptor.DigitalSignature();
    // The former key may hold private words, so they are cleared before SetKey puts the new one in
    // its place.
    WipeKey(signature.Key());
    signature.SetKey(pKey.release());
    ::DsaRecord* pRecord = m_TimDescriptor.DsaRecord();
    pRecord->EncryptAlgorithmID() = static_cast<uint32_t>(nAlgorithm);
    pRecord->HashAlgorithmID() = nHash;
    pRecord->KeySize() = nSizeValue;
    signature.SetKeySize(nBits);
    // Has to come last, as it reads the new key and the record fields set above. For an RSA key it
    // then overwrites those fields with the key's own values.
    FillKeyWordsFromDescriptor(m_TimDescriptor);
    return true;
}

bool CBlfParser::ParseDTIMKeyInfo()
{
    const std::string& strFile = m_bAbsolutePathSet ? m_szAbsolutePath : m_szBlfPath;
    int nAlgorithm = 0;
    uint32_t nHash = 0, nSizeValue = 0, nBits = 0;
    KeyPtr pKey = ReadSigningKey(*this, kDtimSection, strFile, m_TimDescriptor.TimHeader()->Version, nAlgorithm, nHash,
                                 nSizeValue, nBits);
    // ReadSigningKey leaves the key size unset. It is stored in bits for every version, and
    // WriteDtimKeysData divides by 8 for the older ones: 256 bytes become 2048 bits and are
    // written as 256 again.
    pKey->SetKeySize(nBits);
    WipeKey(m_TimDescriptor.DTIMKeyData());
    m_TimDescriptor.SetDTIMKeyData(pKey.release());
    return true;
}

static void UseKeyFile(CBlfParser& parser, const std::string& strPath)
{
    PrintLog("\nParsing Blf file: %s\n", strPath.c_str());
    // Checked before the assignment, so a refused path leaves the parser's current path untouched.
    if (strPath.size() >= BLF_TEXT_BUFFER_SIZE)
    {
        PrintError("Key file path is longer than 1023 characters\n");
        throw CZUVQEXexception("Key file path is longer than 1023 characters");
    }
    // The path is not put back afterwards; later calls that read m_szBlfPath will see the key
    // file.
    parser.m_szBlfPath = strPath;
}

bool CBlfParser::ParseDSAInfoFromFile(const std::string& strPath)
{
    UseKeyFile(*this, strPath);
    return ParseDSAInfo();
}

bool CBlfParser::ParseDTIMKeyInfoFromFile(const std::string& strPath)
{
    UseKeyFile(*this, strPath);
    return ParseDTIMKeyInfo();
}

namespace
{

// Words of a text list into a record slot: at most nCount words; the rest of the slot is zero.
void FillSlot(const t_stringList& list, uint32_t* pSlot, uint32_t nSlotWords, uint32_t nCount)
{
    // Cleared first so that no word of a former key remains behind a shorter list. With a slot of
    // 17 words and nCount of 8, words 0 to 7 come from the list and 8 to 16 stay zero.
    for (uint32_t i = 0; i < nSlotWords; ++i)
        pSlot[i] = 0;
    // Keeps a large key size from writing past the slot into the component next to it.
    if (nCount > nSlotWords)
        nCount = nSlotWords;
    uint32_t i = 0;
    for (const std::string& strWord : list)
    {
        if (i >= nCount)
            break;
        std::string strCopy(strWord);
        pSlot[i++] = CTimLib::StringToNumber(strCopy);
    }
}

}  // namespace

// Copies the public words of the signature key into the record. If the key is missing or its class
// does not fit the chosen branch, the record is left as it was.
void CBlfParser::FillKeyWordsFromDescriptor(CTimDescriptor& descriptor)
{
    ::DsaRecord& record = *descriptor.DsaRecord();
    CKey* pKey = descriptor.DigitalSignature().Key();
    // ECDSA needs both the algorithm id and a version from 0x30300 on; an older TIM takes the RSA
    // branch whatever its id.
    const bool bEcdsa =
        IsEcdsaAlgorithmId(record.EncryptAlgorithmID()) && descriptor.TimHeader()->Version >= kTimVersionKeySizeInBits;
    if (!bEcdsa)
    {
        CRSAKey* pRsa = dynamic_cast<CRSAKey*>(pKey);
        if (!pRsa)
            return;
        // In this branch the key is the source of ids and size, while the ECDSA branch leaves
        // these fields alone and takes the size from the record.
        record.EncryptAlgorithmID() = pRsa->EncryptAlgorithmId();
        record.HashAlgorithmID() = pRsa->HashAlgorithmId();
        record.KeySize() = pRsa->KeySize();
        // A word has 32 bits, so 2048 / 32 gives 64 words, a full RSA component.
        const uint32_t nWords = pRsa->KeySize() / 32;
        FillSlot(pRsa->PublicKeyExponentList(), record.Words + DsaRecord::RsaExponentWord, DsaRecord::RsaComponentWords,
                 nWords);
        FillSlot(pRsa->RsaSystemModulusList(), record.Words + DsaRecord::RsaModulusWord, DsaRecord::RsaComponentWords,
                 nWords);
        return;
    }
    CECCKey* pEcc = dynamic_cast<CECCKey*>(pKey);
    if (!pEcc)
        return;
    // The record size is in bits here, because versions that reach this branch give it so. Plain
    // division would not do: 521 / 32 is 16, one short of the 17 words such a coordinate needs.
    const uint32_t nWords = KeyWordCount(record.KeySize());
    FillSlot(pEcc->ECDSAPublicKeyCompXList(), record.Words + DsaRecord::EcdsaXWord, DsaRecord::EcdsaComponentWords,
             nWords);
    FillSlot(pEcc->ECDSAPublicKeyCompYList(), record.Words + DsaRecord::EcdsaYWord, DsaRecord::EcdsaComponentWords,
             nWords);
}
