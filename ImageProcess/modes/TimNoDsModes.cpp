// tarnwick modes 1, 4 and 5: the TIM without signature for an outside signing device.

#include <cstdio>
#include <string>

#include "CommandLineModeSupport.h"
#include "CommandLineModes.h"
#include "FileHelpers.h"
#include "Key.h"
#include "ShellCommands.h"
#include "TimDescriptor.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"

using ModeSupport::KeyFileKind;

bool GenerateTimNoDsAndTimHash(const char* pszBlfFile, const char* pszKeyFile,
                               const char* pszDtimPublicKeyRsaSysModulusDSFile,
                               const char* pszDtimPublicKeyRsaExponentDSFile, int timType, const char* pszTimNoDSFile,
                               bool byteSwap)
{
    return ModeSupport::RunHandler(
        [&]() -> bool
        {
            CZUV_QEX& engine = g_Engine;
            engine.ResetInstance();
            engine.SetDownloadMode(false);

            // Types 1 and 5 are the main TIM; every other type is a DTIM carrying the ENCK key.
            const bool bDtim = timType != 1 && timType != 5;
            std::string strModulusFile;
            std::string strExponentFile;
            if (bDtim)
            {
                strModulusFile =
                    ModeSupport::ResolveInputPath(pszDtimPublicKeyRsaSysModulusDSFile, "signed DTIM key modulus file");
                strExponentFile =
                    ModeSupport::ResolveInputPath(pszDtimPublicKeyRsaExponentDSFile, "signed DTIM key exponent file");
            }
            const std::string strOutput = ModeSupport::ResolveOutputPath(pszTimNoDSFile, "TIM output file");
            const std::string strBlf = ModeSupport::ResolveInputPath(pszBlfFile, "blf file");
            std::string strKeyFile;
            if (pszKeyFile != nullptr && pszKeyFile[0] != '\0')
                strKeyFile = ModeSupport::ResolveInputPath(pszKeyFile, "key file");
            ModeSupport::RefuseOverwritingInput(strOutput, "TIM output file",
                                                {strBlf, strKeyFile, strModulusFile, strExponentFile});

            ModeSupport::LoadBlfAndKey(strBlf, strKeyFile, bDtim ? KeyFileKind::DtimKey : KeyFileKind::TimSignatureKey,
                                       true);

            if (!engine.PreProcessDTIMFiles())
            {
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
    return ModeSupport::RunHandler(
        [&]() -> bool
        {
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

bool GenerateFbfTimNoDsAndTimHash(const char* pszBlfFile, const char* pszKeyFile, const char* pszTimNoDSFile,
                                  const char* pszFbfFolder)
{
    return ModeSupport::RunHandler(
        [&]() -> bool
        {
            CZUV_QEX& engine = g_Engine;
            engine.ResetInstance();
            engine.SetDownloadMode(false);

            const std::string strOutput = ModeSupport::ResolveOutputPath(pszTimNoDSFile, "TIM output file");
            const std::string strBlf = ModeSupport::ResolveInputPath(pszBlfFile, "blf file");
            std::string strKeyFile;
            if (pszKeyFile != nullptr && pszKeyFile[0] != '\0')
                strKeyFile = ModeSupport::ResolveInputPath(pszKeyFile, "key file");
            // Resolved like the other paths, so mode 6 given the same text names the same folder.
            const std::string strFbfFolder = ModeSupport::ResolvePath(pszFbfFolder, "FBF folder");
            ModeSupport::RefuseOverwritingInput(strOutput, "TIM output file", {strBlf, strKeyFile});
            // The FBF files are "<name>_h.bin" in that folder: such a TIM would be replaced by one, or replace one.
            std::string strOutputName = strOutput;
            FileNameOfPath(strOutputName);
            if (FolderOfPath(strOutput) == strFbfFolder && strOutputName.size() >= 6 &&
                strOutputName.compare(strOutputName.size() - 6, 6, "_h.bin") == 0)
                throw CZUVQEXexception::Format("The TIM output file %s would replace an FBF file of %s.",
                                               strOutput.c_str(), strFbfFolder.c_str());

            ModeSupport::LoadBlfAndKey(strBlf, strKeyFile, KeyFileKind::TimSignatureKey, true);
            ModeSupport::RefuseOverwritingInput(strOutput, "TIM output file", ModeSupport::BlfPayloadImages());
            if (!engine.FindIMAPPackage())
            {
                std::printf("Process DTIM Map info failed.");
                throw CZUVQEXexception("Process DTIM Map info failed.");
            }
            if (!engine.CreateFBFBin(strFbfFolder.c_str()))
                throw CZUVQEXexception("Prepare FBF File Failed");
            CTimDescriptor desc;
            if (!engine.PrepareFBFTimImgList(desc, strFbfFolder))
                throw CZUVQEXexception("PrepareFBFTimImgList Failed");
            ModeSupport::BuildTimNoDs(desc, strOutput);
            return true;
        });
}
