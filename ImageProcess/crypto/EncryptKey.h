#ifndef ENCRYPTKEY_H
#define ENCRYPTKEY_H

#include "Key.h"

// The ENCK key of a DTIM: the DTIM key's public components encrypted with the signing key. It holds
// two component groups: the first is the encrypted public exponent, the second the encrypted modulus.
// For RSA algorithm ids each group is one word list; for ECDSA ids (5, 6) each is a point (X, Y).
// Which lists are in use follows the encrypt algorithm id at the time of each call.
class CEncryptKey : public CKey
{
public:
    CEncryptKey();
    CEncryptKey(const CEncryptKey& rhs);
    CEncryptKey& operator=(const CEncryptKey& rhs);
    ~CEncryptKey() override;

    void SetPublicKeySize(uint32_t uiBits) override;   // resizes the lists in use, then stores
    void SetKeySize(uint32_t uiBits) override;         // resizes the lists in use, then stores
    void ZeroPrivateKey() override;                    // nothing: no private key
    void ClearComponents() override;
    bool FromTimKeyRecord(const TimKeyRecord& record) override;
    TimKeyRecord ToTimKeyRecord() const override;
    bool FromDsaRecord(const DsaRecord& record) override;   // false, nothing changed
    DsaRecord ToDsaRecord() const override;                 // all zero
    bool SetPrivateKeyWords(const uint32_t* puiWords, uint32_t uiCount) override;   // false
    bool GetPrivateKeyWords(uint32_t* puiWords, uint32_t uiCapacity) const override;
    bool SetKeyWordsA(const uint32_t* puiWords, uint32_t uiCount) override;
    bool GetKeyWordsA(uint32_t* puiWords, uint32_t uiCapacity) const override;
    bool SetKeyWordsB(const uint32_t* puiWords, uint32_t uiCount) override;
    bool GetKeyWordsB(uint32_t* puiWords, uint32_t uiCapacity) const override;
    CKey* Clone() const override;

    // Component groups as words. For ECDSA ids words 0..n-1 are X and n..2n-1 are Y.
    // The Set forms leave a list with fewer than n entries unchanged: size the key first.
    void SetFirstComponentWords(const uint32_t* puiWords, uint32_t n);
    void SetSecondComponentWords(const uint32_t* puiWords, uint32_t n);
    bool GetFirstComponentWords(uint32_t* puiWords, uint32_t n) const;
    bool GetSecondComponentWords(uint32_t* puiWords, uint32_t n) const;

    // Text forms of the six lists (rebuilt on each call; nothing reads them back).
    std::string& RsaFirstText();
    std::string RsaFirstText() const;
    std::string& RsaSecondText();
    std::string RsaSecondText() const;
    std::string& EcdsaFirstXText();
    std::string EcdsaFirstXText() const;
    std::string& EcdsaFirstYText();
    std::string EcdsaFirstYText() const;
    std::string& EcdsaSecondXText();
    std::string EcdsaSecondXText() const;
    std::string& EcdsaSecondYText();
    std::string EcdsaSecondYText() const;

    // Fields after the base fields, in this order.
    std::string m_sRsaFirst;
    std::string m_sRsaSecond;
    std::string m_sEcdsaFirstX;
    std::string m_sEcdsaFirstY;
    std::string m_sEcdsaSecondX;
    std::string m_sEcdsaSecondY;
    t_stringList m_RsaFirstList;        // encrypted public exponent
    t_stringList m_RsaSecondList;       // encrypted modulus
    t_stringList m_EcdsaFirstXList;
    t_stringList m_EcdsaFirstYList;
    t_stringList m_EcdsaSecondXList;
    t_stringList m_EcdsaSecondYList;

private:
    void ResizeListsInUse(uint32_t uiBits);
    void SetGroupWords(t_stringList& rsa, t_stringList& x, t_stringList& y, const uint32_t* puiWords, uint32_t n);
    bool GetGroupWords(const t_stringList& rsa, const t_stringList& x, const t_stringList& y,
                       uint32_t* puiWords, uint32_t n) const;
};

#endif // ENCRYPTKEY_H
