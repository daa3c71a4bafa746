// Engine members that take a public key from a separate key file instead of the BLF.

#include <cstdio>

#include "Key.h"
#include "ProgramOutput.h"
#include "TimDescriptor.h"
#include "ZUV_QEX.h"

bool CZUV_QEX::ProcessTimDsPublicKey(const char* pszKeyFile)
{
    if (pszKeyFile == nullptr || !m_BlfParser.ParseDSAInfoFromFile(pszKeyFile) ||
        m_BlfParser.m_TimDescriptor.DigitalSignature().Key() == nullptr) {
        PrintError("Process Tim Digital Signature Public Key Failed.");
        return false;
    }
    CTimDescriptor& parsed = m_BlfParser.m_TimDescriptor;
    m_TimDescriptor.SetDsaRecord(*parsed.DsaRecord());
    // The whole signature block: its key (copied) and the key size the block was sized for.
    m_TimDescriptor.SetDigitalSignatureKey(parsed.DigitalSignature());
    return true;
}

bool CZUV_QEX::ProcessDTimKeyDataFile(const char* pszKeyFile)
{
    if (pszKeyFile == nullptr || !m_BlfParser.ParseDTIMKeyInfoFromFile(pszKeyFile) ||
        m_BlfParser.m_TimDescriptor.DTIMKeyData() == nullptr) {
        PrintError("Process DTim Key Data File Failed.");
        return false;
    }
    m_TimDescriptor.SetDTIMKeyData(m_BlfParser.m_TimDescriptor.DTIMKeyData()->Clone());
    return true;
}
