// The DTIM key component files (modulus and exponent) that the outside signing device signs.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "Key.h"
#include "ProgramOutput.h"
#include "ReplacementFile.h"
#include "RunCommit.h"
#include "TimDescriptor.h"
#include "TimFormat.h"
#include "ZUV_QEX.h"

bool CZUV_QEX::GenerateDtimPublicKeyCompFile(const char* pszModulusFile, const char* pszExponentFile)
{
    CKey* pKey = m_TimDescriptor.DTIMKeyData();
    if (pKey == nullptr)
    {
        PrintError("DTIMKeyData is NULL/n");
        return false;
    }
    const TimKeyRecord record = pKey->ToTimKeyRecord();
    const uint32_t keyBits = record.KeySize();
    const uint32_t algorithm = EncryptAlgorithmIdOfName(pKey->EncryptAlgorithmName());
    if (algorithm != ALG_PKCS1_v1_5_Ippcp && algorithm != ALG_Quintar_DS)
    {
        PrintError("Don't support EncryptAlgorithmId %s/n/n", pKey->EncryptAlgorithmName().c_str());
        return false;
    }
    if (keyBits > MAX_RSA_KEY_BITS)
    {
        PrintError("The DTIM key has %u bits; its component files hold at most %u bits.\n", keyBits, MAX_RSA_KEY_BITS);
        return false;
    }
    const uint32_t words = KeyWordCount(keyBits);

    // Both files appear together or not at all.
    CReplacementFile modulus(pszModulusFile != nullptr ? pszModulusFile : "");
    CReplacementFile exponent(pszExponentFile != nullptr ? pszExponentFile : "");
    // A file that cannot be made is told with this step's own line alone.
    for (CReplacementFile* pFile : {&modulus, &exponent})
    {
        pFile->ReportFailures(false);
        const bool bCreated = pFile->Create();
        pFile->ReportFailures(true);
        if (!bCreated)
        {
            PrintError("Open file %s failed.\n", pFile->Target().c_str());
            PrintFileCause(pFile->Target(), pFile->ErrorNumber());
            return false;
        }
    }
    std::vector<uint8_t> bytes(4 * words);
    for (uint32_t i = 0; i < words; ++i)
        TimFormat::PutWord(&bytes[4 * i], record.ComponentB()[i]);
    // The first failed write names its file and cause.
    const CReplacementFile* pFailed = nullptr;
    int nError = 0;
    auto write = [&](CReplacementFile& file)
    {
        if (pFailed == nullptr && !file.Write(bytes.data(), bytes.size()))
        {
            pFailed = &file;
            nError = errno;
        }
    };
    write(modulus);
    for (uint32_t i = 0; i < words; ++i)
        TimFormat::PutWord(&bytes[4 * i], record.ComponentA()[i]);
    write(exponent);
    // The pair goes in as one: a failure at either rename puts the earlier pair back.
    CRunCommit commit;
    commit.Add(modulus);
    commit.Add(exponent);
    if (pFailed != nullptr || !commit.Apply())
    {
        PrintError("Writing the DTIM key component files failed.\n");
        if (pFailed != nullptr)
            PrintFileCause(pFailed->Target(), nError);
        return false;
    }
    return true;
}
