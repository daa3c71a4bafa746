#ifndef RSAKEY_H
#define RSAKEY_H

#include "Key.h"

// RSA key: public exponent, modulus and (where the BLF gives it) private key as hex word lists.
// Words A are the modulus, words B the public exponent.
class CRSAKey : public CKey
{
public:
    CRSAKey();
    CRSAKey(const CRSAKey& rhs);
    CRSAKey& operator=(const CRSAKey& rhs);
    ~CRSAKey() override;

    void SetPublicKeySize(uint32_t uiSize) override;
    void SetKeySize(uint32_t uiBits) override;
    void ZeroPrivateKey() override;
    void ClearComponents() override;
    bool FromTimKeyRecord(const TimKeyRecord& record) override;
    TimKeyRecord ToTimKeyRecord() const override;
    bool FromDsaRecord(const DsaRecord& record) override;
    DsaRecord ToDsaRecord() const override;
    bool SetPrivateKeyWords(const uint32_t* puiWords, uint32_t uiCount) override;
    bool GetPrivateKeyWords(uint32_t* puiWords, uint32_t uiCapacity) const override;
    bool SetKeyWordsA(const uint32_t* puiWords, uint32_t uiCount) override;
    bool GetKeyWordsA(uint32_t* puiWords, uint32_t uiCapacity) const override;
    bool SetKeyWordsB(const uint32_t* puiWords, uint32_t uiCount) override;
    bool GetKeyWordsB(uint32_t* puiWords, uint32_t uiCapacity) const override;
    CKey* Clone() const override;

    void ZeroModulus();
    void ZeroPublicKeyExponent();

    t_stringList& PublicKeyExponentList() { return m_PublicKeyExponentList; }
    const t_stringList& PublicKeyExponentList() const { return m_PublicKeyExponentList; }
    t_stringList& RsaSystemModulusList() { return m_RsaSystemModulusList; }
    const t_stringList& RsaSystemModulusList() const { return m_RsaSystemModulusList; }
    t_stringList& RsaPrivateKeyList() { return m_RsaPrivateKeyList; }
    const t_stringList& RsaPrivateKeyList() const { return m_RsaPrivateKeyList; }

    // Text forms of the lists (rebuilt on each call; nothing reads them back).
    std::string& PublicKeyExponentText();
    std::string PublicKeyExponentText() const;
    std::string& RsaSystemModulusText();
    std::string RsaSystemModulusText() const;
    std::string& RsaPrivateKeyText();
    std::string RsaPrivateKeyText() const;

    // Fields after the base fields, in this order.
    std::string m_sPublicKeyExponent;
    std::string m_sRsaSystemModulus;
    std::string m_sRsaPrivateKey;
    t_stringList m_PublicKeyExponentList;
    t_stringList m_RsaSystemModulusList;
    t_stringList m_RsaPrivateKeyList;
};

#endif // RSAKEY_H
