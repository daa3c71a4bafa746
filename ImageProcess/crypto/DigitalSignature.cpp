/*
 * Keeps a signing key together with its signature words and moves both between hex word lists,
 * word arrays, the binary DsaRecord and tagged text. The block owns the key, whose algorithm id
 * decides whether the one RSA list or the R and S lists are used. SetKeySize has to size those
 * lists before signature words are stored; FromDsaRecord does this itself, once the key has
 * accepted the record. Text that may hold private words is wiped after writing, and
 * PrepareSecretTextFile readies a file for it.
 */
#include "DigitalSignature.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "ECCKey.h"
#include "Key.h"
#include "ProgramOutput.h"
#include "RSAKey.h"

namespace
{

const char kZeroWord[] = "0x00000000";

void ZeroList(t_stringList& list)
{
    for (std::string& sWord : list)
        sWord = kZeroWord;
}

// A separator follows each word, the last one too: 8 words give two full lines, 17 words give four
// lines and then one word with a trailing space.
std::string ListToText(const t_stringList& list)
{
    std::string sText;
    size_t n = 0;
    for (const std::string& sWord : list)
    {
        sText += sWord;
        sText += (++n % 4 == 0) ? '\n' : ' ';
    }
    return sText;
}

// Wipes a text that may have held private words before it is released.
void WipeText(std::string& sText)
{
    // OPENSSL_cleanse is used because a plain memset on memory about to be released may be
    // optimised away, and clear() alone only resets the length.
    if (!sText.empty())
        OPENSSL_cleanse(&sText[0], sText.size());
    sText.clear();
}

// The length of the text that three groups and the end line make, so that the text is sized once
// and no buffer holding private words is freed on the way.
size_t GroupsLength(std::initializer_list<const t_stringList*> lists)
{
    size_t uiLength = 64;  // the end line
    for (const t_stringList* pList : lists)
    {
        uiLength += 2 * 64;  // tag and end tag lines
        size_t uiPosition = 0;
        // The 5 covers '#', " = " and the newline: "#10 = 0x00000000" with its newline is 2 + 10 +
        // 5 = 17 characters.
        for (const std::string& sWord : *pList)
            uiLength += std::to_string(++uiPosition).size() + sWord.size() + 5;  // "#n = word\n"
    }
    return uiLength;
}

// An empty list writes no tags at all, so a key without private words leaves no private group in
// the text. Numbering starts at 1, with the least significant word.
void AppendGroup(std::string& sText, const char* pszTag, const t_stringList& list)
{
    if (list.empty())
        return;
    sText += pszTag;
    sText += '\n';
    int nPosition = 0;
    for (const std::string& sWord : list)
    {
        sText += '#';
        sText += std::to_string(++nPosition);
        sText += " = ";
        sText += sWord;
        sText += '\n';
    }
    sText += "End_";
    sText += pszTag;
    sText += '\n';
}

}  // namespace

CDigitalSignature::CDigitalSignature() : m_bIncluded(true), m_bChanged(false), m_pKey(new CRSAKey)
{
    m_pKey->SetEncryptAlgorithmId(ALG_PKCS1_v1_5_Ippcp);
}

// The key is cloned because each block deletes its own; a shared pointer would be freed twice. The
// copy starts with its own flag unchanged, and the cached texts are left to be rebuilt.
CDigitalSignature::CDigitalSignature(const CDigitalSignature& rhs)
    : CTimLib(rhs), m_bIncluded(rhs.m_bIncluded), m_bChanged(false), m_sLabel(rhs.m_sLabel),
      m_RsaSignature(rhs.m_RsaSignature), m_SignatureR(rhs.m_SignatureR), m_SignatureS(rhs.m_SignatureS),
      m_pKey(rhs.m_pKey ? rhs.m_pKey->Clone() : nullptr)
{
}

CDigitalSignature& CDigitalSignature::operator=(const CDigitalSignature& rhs)
{
    // Without this test Reset would empty the source before it is read.
    if (this == &rhs)
        return *this;
    Reset();
    m_bIncluded = rhs.m_bIncluded;
    m_sLabel = rhs.m_sLabel;
    m_RsaSignature = rhs.m_RsaSignature;
    m_SignatureR = rhs.m_SignatureR;
    m_SignatureS = rhs.m_SignatureS;
    if (rhs.m_pKey)
        m_pKey = rhs.m_pKey->Clone();
    return *this;
}

CDigitalSignature::~CDigitalSignature() { Reset(); }

void CDigitalSignature::Reset()
{
    m_RsaSignature.clear();
    m_SignatureR.clear();
    m_SignatureS.clear();
    if (m_pKey)
    {
        m_pKey->ClearComponents();
        delete m_pKey;
        m_pKey = nullptr;
    }
}

void CDigitalSignature::SetKey(CKey* pKey)
{
    if (pKey == m_pKey)
        return;
    if (m_pKey)
    {
        m_pKey->ClearComponents();
        delete m_pKey;
    }
    m_pKey = pKey;
}

bool CDigitalSignature::IsEcdsa() const { return m_pKey && IsEcdsaAlgorithmId(m_pKey->EncryptAlgorithmId()); }

// Both flags have to be set, because IsChanged reports true while either the block's or the key's
// is set.
void CDigitalSignature::SetChanged(bool bSet)
{
    m_bChanged = bSet;
    if (m_pKey)
        m_pKey->SetChanged(bSet);
}

bool CDigitalSignature::IsChanged() const
{
    if (m_pKey && m_pKey->IsChanged())
        return true;
    return m_bChanged;
}

uint32_t CDigitalSignature::KeySizeInBits() const { return m_pKey ? m_pKey->KeySize() : 0; }

void CDigitalSignature::SetKeySize(uint32_t uiBits)
{
    if (!m_pKey)
        return;
    m_pKey->SetKeySize(uiBits);
    // Rounds up to whole words: 2048 bits give 64, 256 give 8 and 521 give (521 + 31) / 32 = 17.
    const uint32_t uiWords = KeyWordCount(uiBits);
    if (IsEcdsa())
    {
        ResizeTextList(m_SignatureR, uiWords, m_bChanged);
        ResizeTextList(m_SignatureS, uiWords, m_bChanged);
    }
    else
    {
        ResizeTextList(m_RsaSignature, uiWords, m_bChanged);
    }
}

bool CDigitalSignature::GetPublicKeyWords(uint32_t* puiWords, uint32_t uiCount) const
{
    if (!m_pKey)
        return true;
    if (!IsEcdsa())
        return TextListToWords(m_RsaSignature, puiWords, uiCount);
    if (!TextListToWords(m_SignatureR, puiWords, uiCount))
        return false;
    // S follows R directly, so ECDSA needs room for 2 * uiCount words: with 17 per component, S
    // starts at word 17 of 34.
    return TextListToWords(m_SignatureS, puiWords + uiCount, uiCount);
}

bool CDigitalSignature::SetPublicKeyWords(const uint32_t* puiWords, uint32_t uiCount)
{
    if (!m_pKey)
        return true;
    if (!IsEcdsa())
        return WordsToTextList(puiWords, m_RsaSignature, uiCount);
    if (!WordsToTextList(puiWords, m_SignatureR, uiCount))
        return false;
    return WordsToTextList(puiWords + uiCount, m_SignatureS, uiCount);
}

DsaRecord CDigitalSignature::ToDsaRecord() const
{
    if (!m_pKey)
        return DsaRecord();
    DsaRecord record = m_pKey->ToDsaRecord();
    const uint32_t uiWords = KeyWordCount(m_pKey->KeySize());
    // A list that does not fit its space in the record leaves that space zero.
    if (IsEcdsa())
    {
        const uint32_t uiCap = std::min<uint32_t>(uiWords, DsaRecord::EcdsaComponentWords);
        TextListToWords(m_SignatureR, record.Words + DsaRecord::EcdsaRWord, uiCap);
        TextListToWords(m_SignatureS, record.Words + DsaRecord::EcdsaSWord, uiCap);
    }
    else
    {
        // The cap keeps the write inside the record: the RSA signature starts at word 139, and 139
        // + 64 = 203 is the record's end.
        const uint32_t uiCap = std::min<uint32_t>(uiWords, DsaRecord::RsaComponentWords);
        TextListToWords(m_RsaSignature, record.Words + DsaRecord::RsaSignatureWord, uiCap);
    }
    return record;
}

bool CDigitalSignature::FromDsaRecord(const DsaRecord& record)
{
    const bool bEcdsaRecord = IsEcdsaAlgorithmId(record.EncryptAlgorithmID());
    if (!m_pKey)
    {
        if (bEcdsaRecord)
            m_pKey = new CECCKey;
        else
            m_pKey = new CRSAKey;
    }
    // The key must load first: IsEcdsa and SetKeySize below work on it, and IsEcdsa reads its
    // algorithm id.
    if (!m_pKey->FromDsaRecord(record))
        return false;

    // Refuse a size whose signature would not fit the record before any list is sized for it.
    const uint32_t uiWords = KeyWordCount(record.KeySize());
    const uint32_t uiSpace = IsEcdsa() ? DsaRecord::EcdsaComponentWords : DsaRecord::RsaComponentWords;
    // For RSA, 2080 bits would need 65 words and is refused; for ECDSA the limit is 17 words, or
    // 544 bits. The key has already loaded by now, so a false return does not mean the block is
    // unchanged.
    if (uiWords > uiSpace)
        return false;

    SetKeySize(record.KeySize());
    if (!IsEcdsa())
        return WordsToTextList(record.Words + DsaRecord::RsaSignatureWord, m_RsaSignature, uiWords);
    if (!WordsToTextList(record.Words + DsaRecord::EcdsaRWord, m_SignatureR, uiWords))
        return false;
    return WordsToTextList(record.Words + DsaRecord::EcdsaSWord, m_SignatureS, uiWords);
}

// Counts entries, not values: a private list of zero words still makes this true. A null key fails
// both casts and gives false.
bool KeyHasPrivateWords(const CKey* pKey)
{
    if (const CRSAKey* pRsa = dynamic_cast<const CRSAKey*>(pKey))
        return !pRsa->RsaPrivateKeyList().empty();
    if (const CECCKey* pEcc = dynamic_cast<const CECCKey*>(pKey))
        return !pEcc->ECDSAPrivateKeyList().empty();
    return false;
}

bool CDigitalSignature::HasPrivateKeyWords() const { return KeyHasPrivateWords(m_pKey); }

// The group order differs by kind: RSA ends with the private key, ECDSA starts with it and puts Y
// before X. Without a key, the end line is all that is written.
void CDigitalSignature::WriteDsaText(std::ostream& out) const
{
    std::string sText;
    if (m_pKey)
    {
        if (!IsEcdsa())
        {
            if (const CRSAKey* pRsa = dynamic_cast<const CRSAKey*>(m_pKey))
            {
                sText.reserve(GroupsLength(
                    {&pRsa->PublicKeyExponentList(), &pRsa->RsaSystemModulusList(), &pRsa->RsaPrivateKeyList()}));
                AppendGroup(sText, "RSA_Public_Exponent", pRsa->PublicKeyExponentList());
                AppendGroup(sText, "RSA_System_Modulus", pRsa->RsaSystemModulusList());
                AppendGroup(sText, "RSA_Private_Key", pRsa->RsaPrivateKeyList());
            }
        }
        else if (const CECCKey* pEcc = dynamic_cast<const CECCKey*>(m_pKey))
        {
            sText.reserve(GroupsLength(
                {&pEcc->ECDSAPrivateKeyList(), &pEcc->ECDSAPublicKeyCompYList(), &pEcc->ECDSAPublicKeyCompXList()}));
            AppendGroup(sText, "ECDSA_Private_Key", pEcc->ECDSAPrivateKeyList());
            AppendGroup(sText, "ECDSA_Public_Key_CompY", pEcc->ECDSAPublicKeyCompYList());
            AppendGroup(sText, "ECDSA_Public_Key_CompX", pEcc->ECDSAPublicKeyCompXList());
        }
    }
    sText += "End_Digital_Signature_Data\n";
    WriteText(out, sText);
    WipeText(sText);
}

void CDigitalSignature::ZeroRsaSignature()
{
    ZeroList(m_RsaSignature);
    m_bChanged = true;
}

void CDigitalSignature::ZeroSignatureR()
{
    ZeroList(m_SignatureR);
    m_bChanged = true;
}

void CDigitalSignature::ZeroSignatureS()
{
    ZeroList(m_SignatureS);
    m_bChanged = true;
}

// Rebuilds the cached text from the list. The const overload only returns what the last such call
// stored, so it is empty before the first call and does not follow later changes to the list.
std::string& CDigitalSignature::RsaSignatureText()
{
    m_sRsaSignature = ListToText(m_RsaSignature);
    return m_sRsaSignature;
}

std::string& CDigitalSignature::SignatureRText()
{
    m_sSignatureR = ListToText(m_SignatureR);
    return m_sSignatureR;
}

std::string& CDigitalSignature::SignatureSText()
{
    m_sSignatureS = ListToText(m_SignatureS);
    return m_sSignatureS;
}

bool PrepareSecretTextFile(const std::string& sPath)
{
    // A link at the path is refused: it would empty and re-permission the file it points to.
    const int fd = open(sPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd < 0)
    {
        PrintError("Error: cannot create %s: %s\n", sPath.c_str(), strerror(errno));
        return false;
    }
    // The mode given to open applies only to a newly created file, so an existing one is narrowed
    // here. Text is to be written only after a true return; by then earlier content is gone and
    // the permissions are set.
    const bool bOk = fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    if (!bOk)
        PrintError("Error: cannot restrict the permissions of %s: %s\n", sPath.c_str(), strerror(errno));
    close(fd);
    return bOk;
}
