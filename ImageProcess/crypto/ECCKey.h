#ifndef ECCKEY_H
#define ECCKEY_H

#include "Key.h"

// Elliptic-curve key (encrypt algorithm ids 5 and 6): the public point X, Y and (where the BLF gives
// it) the private key as hex word lists. Words A are X, words B are Y.
class CECCKey : public CKey
{
public:
    static constexpr unsigned kFixedWords = 17;

    CECCKey();
    CECCKey(const CECCKey& rhs);
    CECCKey& operator=(const CECCKey& rhs);
    ~CECCKey() override;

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

    void ZeroPublicKeyCompX();
    void ZeroPublicKeyCompY();

    t_stringList& ECDSAPublicKeyCompXList() { return m_ECDSAPublicKeyCompXList; }
    const t_stringList& ECDSAPublicKeyCompXList() const { return m_ECDSAPublicKeyCompXList; }
    t_stringList& ECDSAPublicKeyCompYList() { return m_ECDSAPublicKeyCompYList; }
    const t_stringList& ECDSAPublicKeyCompYList() const { return m_ECDSAPublicKeyCompYList; }
    t_stringList& ECDSAPrivateKeyList() { return m_ECDSAPrivateKeyList; }
    const t_stringList& ECDSAPrivateKeyList() const { return m_ECDSAPrivateKeyList; }

    // Text forms of the lists (rebuilt on each call; nothing reads them back).
    std::string& ECDSAPublicKeyCompXText();
    std::string ECDSAPublicKeyCompXText() const;
    std::string& ECDSAPublicKeyCompYText();
    std::string ECDSAPublicKeyCompYText() const;
    std::string& ECDSAPrivateKeyText();
    std::string ECDSAPrivateKeyText() const;

    // Fields after the base fields, in this order.
    t_stringList m_ECDSAPublicKeyCompXList;
    t_stringList m_ECDSAPublicKeyCompYList;
    t_stringList m_ECDSAPrivateKeyList;
    uint32_t m_FixedX[kFixedWords];         // zeroed at construction, otherwise unused; not copied
    uint32_t m_FixedY[kFixedWords];
    uint32_t m_FixedPrivateKey[kFixedWords];
    std::string m_sECDSAPublicKeyCompX;
    std::string m_sECDSAPublicKeyCompY;
    std::string m_sECDSAPrivateKey;
};

#endif // ECCKEY_H
