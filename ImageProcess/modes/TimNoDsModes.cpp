// tarnwick modes 1 and 4: the TIM without signature for an outside signing device.

#include <cstdio>
#include <string>

#include "CommandLineModeSupport.h"
#include "CommandLineModes.h"
#include "Key.h"
#include "TimDescriptor.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"
#include "ShellCommands.h"

using ModeSupport::KeyFileKind;

bool GenerateTimNoDsAndTimHash(const char* pszBlfFile, const char* pszKeyFile,
                               const char* pszDtimPublicKeyRsaSysModulusDSFile,
                               const char* pszDtimPublicKeyRsaExponentDSFile,
                               int timType, const char* pszTimNoDSFile, bool byteSwap)
{
    return ModeSupport::RunHandler([&]() -> bool {
        CZUV_QEX& engine = g_Engine;
        engine.ResetInstance();
        engine.SetDownloadMode(false);

        // Types 1 and 5 are the main TIM; every other type is a DTIM carrying the ENCK key.
        const bool bDtim = timType != 1 && timType != 5;
        std::string strModulusFile;
        std::string strExponentFile;
        if (bDtim) {
            strModulusFile = ModeSupport::ResolveInputPath(pszDtimPublicKeyRsaSysModulusDSFile,
                                                           "signed DTIM key modulus file");
            strExponentFile = ModeSupport::ResolveInputPath(pszDtimPublicKeyRsaExponentDSFile,
                                                            "signed DTIM key exponent file");
        }
        const std::string strOutput = ModeSupport::ResolveOutputPath(pszTimNoDSFile, "TIM output file");
        const std::string strBlf = ModeSupport::ResolveInputPath(pszBlfFile, "blf file");
        std::string strKeyFile;
        if (pszKeyFile != nullptr && pszKeyFile[0] != '\0')
            strKeyFile = ModeSupport::ResolveInputPath(pszKeyFile, "key file");
        ModeSupport::RefuseOverwritingInput(strOutput, "TIM output file",
                                            {strBlf, strKeyFile, strModulusFile, strExponentFile});

        ModeSupport::LoadBlfAndKey(strBlf, strKeyFile,
                                   bDtim ? KeyFileKind::DtimKey : KeyFileKind::TimSignatureKey, true);

        if (!engine.PreProcessDTIMFiles()) {
            PrintError("Process DTIM Map info failed.");
            throw CZUVQEXexception("Process DTIM Map info failed.");
        }
        CTimDescriptor desc;
        if (!engine.PrepareTimImgList(timType, desc))
            throw CZUVQEXexception("PrepareTimImgList Failed");
        if (bDtim)
            engine.AddEncryptKeyFromFiles(desc, strModulusFile.c_str(), strExponentFile.c_str(), byteSwap);
        ModeSupport::RefuseOverwritingInput(strOutput, "TIM output file", ModeSupport::BlfPayloadImages(&desc));

        ModeSupport::BuildTimNoDs(desc, strOutput);
        return true;
    });
}

bool GenerateDkbTimNoDsAndTimHash(const char* pszBlfFile, const char* pszKeyFile, const char* pszTimNoDSFile)
{
    return ModeSupport::RunHandler([&]() -> bool {
        CZUV_QEX& engine = g_Engine;
        engine.ResetInstance();
        engine.SetDownloadMode(false);

        const std::string strOutput = ModeSupport::ResolveOutputPath(pszTimNoDSFile, "TIM output file");
        const std::string strBlf = ModeSupport::ResolveInputPath(pszBlfFile, "blf file");
        std::string strKeyFile;
        if (pszKeyFile != nullptr && pszKeyFile[0] != '\0')
            strKeyFile = ModeSupport::ResolveInputPath(pszKeyFile, "key file");
        ModeSupport::RefuseOverwritingInput(strOutput, "TIM output file", {strBlf, strKeyFile});

        ModeSupport::LoadBlfAndKey(strBlf, strKeyFile, KeyFileKind::TimSignatureKey, true);

        CTimDescriptor desc;
        if (!engine.PrepareDKBTimImgList(desc))
            throw CZUVQEXexception("PrepareTimImgList Failed");
        ModeSupport::RefuseOverwritingInput(strOutput, "TIM output file", ModeSupport::BlfPayloadImages(&desc));

        ModeSupport::BuildTimNoDs(desc, strOutput);
        return true;
    });
}
