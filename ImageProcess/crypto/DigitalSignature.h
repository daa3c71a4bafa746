// The digital-signature block of a trusted TIM: the signing key and the signature words.
// The signature is held as hex word lists, least significant word first: one list for RSA,
// R and S for ECDSA (encrypt algorithm ids 5 and 6). Its binary form is DsaRecord.
#ifndef DIGITAL_SIGNATURE_H
#define DIGITAL_SIGNATURE_H

#include "DsaRecord.h"
#include "TimLib.h"

#include <cstdint>
#include <ostream>
#include <string>

class CKey;

// True when the key (RSA or ECC) holds private words, so any text written from it is a secret.
bool KeyHasPrivateWords(const CKey* pKey);

class CDigitalSignature : public CTimLib
{
public:
    // Starts with an RSA key ("PKCS1_v1_5_Ippcp", 1024 bits).
    CDigitalSignature();
    CDigitalSignature(const CDigitalSignature& rhs);
    CDigitalSignature& operator=(const CDigitalSignature& rhs);
    virtual ~CDigitalSignature();

    // The key's size; 0 without key.
    virtual uint32_t KeySizeInBits() const;
    // Sets the key's size and sizes the signature lists in use to (bits + 31) / 32 words.
    virtual void SetKeySize(uint32_t uiBits);

    // Empties the signature lists and drops the key.
    void Reset();

    void SetChanged(bool bSet);
    bool IsChanged() const;

    // The signing key, owned by the block; may be null.
    CKey* Key() const { return m_pKey; }
    // Takes ownership of pKey (may be null); the previous key is deleted.
    void SetKey(CKey* pKey);
    // True when there is a key and its encrypt algorithm id is 5 or 6.
    bool IsEcdsa() const;

    // Signature words. RSA: n words. ECDSA: R into words 0..n-1, S into words n..2n-1.
    // Without key: true, nothing done. The lists must already hold n entries (SetKeySize).
    bool GetPublicKeyWords(uint32_t* puiWords, uint32_t uiCount) const;
    bool SetPublicKeyWords(const uint32_t* puiWords, uint32_t uiCount);
    bool GetSignatureWords(uint32_t* puiWords, uint32_t uiCount) const { return GetPublicKeyWords(puiWords, uiCount); }
    bool SetSignatureWords(const uint32_t* puiWords, uint32_t uiCount) { return SetPublicKeyWords(puiWords, uiCount); }

    DsaRecord ToDsaRecord() const;
    // Loads identifiers, key components and signature; false when the key refuses the record or
    // a signature list is too short. Without key a key of the record's kind is created first.
    bool FromDsaRecord(const DsaRecord& record);

    // Writes the key's component groups and the closing "End_Digital_Signature_Data" line.
    // The text holds the private key when the key has one: write it only to owner-only files.
    void WriteDsaText(std::ostream& out) const;
    // True when the key carries private-key words (WriteDsaText then writes a secret).
    bool HasPrivateKeyWords() const;

    t_stringList& RsaSignatureList() { return m_RsaSignature; }
    const t_stringList& RsaSignatureList() const { return m_RsaSignature; }
    t_stringList& SignatureRList() { return m_SignatureR; }
    const t_stringList& SignatureRList() const { return m_SignatureR; }
    t_stringList& SignatureSList() { return m_SignatureS; }
    const t_stringList& SignatureSList() const { return m_SignatureS; }

    void ZeroRsaSignature();
    void ZeroSignatureR();
    void ZeroSignatureS();

    // Text forms of the lists (four words to a line).
    std::string& RsaSignatureText();
    const std::string& RsaSignatureText() const { return m_sRsaSignature; }
    std::string& SignatureRText();
    const std::string& SignatureRText() const { return m_sSignatureR; }
    std::string& SignatureSText();
    const std::string& SignatureSText() const { return m_sSignatureS; }

    // Carried by copies; nothing in the engine interprets them.
    bool IsIncluded() const { return m_bIncluded; }
    void SetIncluded(bool bSet) { m_bIncluded = bSet; }
    const std::string& Label() const { return m_sLabel; }
    void SetLabel(const std::string& sLabel) { m_sLabel = sLabel; }

private:
    bool m_bIncluded;
    bool m_bChanged;
    std::string m_sLabel;
    std::string m_sRsaSignature;
    t_stringList m_RsaSignature;
    std::string m_sSignatureR;
    t_stringList m_SignatureR;
    std::string m_sSignatureS;
    t_stringList m_SignatureS;
    CKey* m_pKey;
};

// Creates (or empties) a file with owner-only permissions (0600), also when it existed with
// wider ones, so that a text holding private-key groups can then be written into it with a
// normal output stream. False, with a message naming the file, when that fails.
bool PrepareSecretTextFile(const std::string& sPath);

#endif // DIGITAL_SIGNATURE_H
