// tarnwick modes 2 and 3: completing a TIM with the signature of the outside signing device, and
// the DTIM key component files that the device signs.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "CommandLineModeSupport.h"
#include "CommandLineModes.h"
#include "DigestSign.h"
#include "DsaRecord.h"
#include "AbsolutePath.h"
#include "FileIdentity.h"
#include "PathText.h"
#include "ProgramOutput.h"
#include "ImageDescription.h"
#include "Key.h"
#include "TimDescriptor.h"
#include "TimFormat.h"
#include "TimRecordCheck.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"

namespace
{
constexpr uint32_t kSignatureAreaBytes = 256;
constexpr int kDkbTimType = 100;
constexpr int kFbfTimType = 101;

// An input file opened for mode 2; the message of a failed open is written and thrown.
class CInputFile
{
public:
    explicit CInputFile(const std::string& strPath) : m_pFile(std::fopen(strPath.c_str(), "rb"))
    {
        if (m_pFile == nullptr)
        {
            CZUVQEXexception e =
                CZUVQEXexception::Format("Open file %s failed. strerror: %s", strPath.c_str(), std::strerror(errno));
            PrintError("%s\n", e.GetMessage().c_str());
            throw e;
        }
    }
    ~CInputFile() { std::fclose(m_pFile); }
    CInputFile(const CInputFile&) = delete;
    CInputFile& operator=(const CInputFile&) = delete;

    FILE* Stream() const { return m_pFile; }
    uint64_t Size() const
    {
        struct stat st;
        if (fstat(fileno(m_pFile), &st) != 0 || !S_ISREG(st.st_mode))
            return UINT64_MAX;
        return static_cast<uint64_t>(st.st_size);
    }

private:
    FILE* m_pFile;
};

bool ReadAt(FILE* pFile, uint64_t offset, void* pData, size_t length)
{
    return fseeko(pFile, static_cast<off_t>(offset), SEEK_SET) == 0 && std::fread(pData, 1, length, pFile) == length;
}

// The TIM without signature must be of the kind -t names: a DKB or FBF TIM as its place lists, and for a
// main TIM one of this BLF (its images, its Boot_Flash_Signature), whose file it replaces.
void RequireKindOfType(const std::string& strTimNoDs, int timType)
{
    timcheck::PackedTimRule rule;
    CZUV_QEX& engine = g_Engine;
    if (timType == kDkbTimType)
    {
        rule.place = timcheck::TimPlace::Dkb;
        if (engine.m_nPlatformId > 11)
            rule.uiBootFlashSignature = timcheck::kDkbBootFlashSignature;
    }
    else if (timType == kFbfTimType)
    {
        rule.place = timcheck::TimPlace::Fbf;
    }
    else if (timType == 1 || timType == 5)
    {
        rule.place = timcheck::TimPlace::Boot;
        rule.uiBootFlashSignature = engine.m_TimDescriptor.TimHeader()->BootFlashSignature;
        for (const CImageDescription* pImage : engine.m_TimDescriptor.ImagesList())
            if (pImage != nullptr && pImage->TimIncluded() == timType)
                rule.bootIds.push_back(pImage->ImageId());
    }
    else
    {
        return;
    }
    std::vector<uint8_t> tim;
    bool bOpened = false;
    uintmax_t nSize = 0;
    std::vector<timcheck::TimImageRecord> records;
    if (!timcheck::ReadTimHeaderBytes(strTimNoDs, tim, bOpened, nSize) || !timcheck::ReadTimRecords(tim, records))
        throw CZUVQEXexception::Format("%s is not a TIM without signature: its image records do not lie within it.",
                                       strTimNoDs.c_str());
    const std::string strWrong = timcheck::KindMismatch(records, TimFormat::GetWord(tim.data() + TimFormat::HDR_BOOT_FLASH_SIGNATURE), rule);
    if (!strWrong.empty())
        throw CZUVQEXexception::Format("%s is not the %s that -t %d completes: %s.", strTimNoDs.c_str(),
                                       timType == kDkbTimType   ? "DKB TIM"
                                       : timType == kFbfTimType ? "FBF TIM"
                                                                : "boot TIM of this BLF",
                                       timType, strWrong.c_str());
}

// The TIM image path of a main-TIM type as the BLF names it, resolved against the BLF's folder;
// the engine's own copy of it is redirected into its temporary tree, which is removed at exit.
// The image is the one the engine picked for the type; its position in the parsed list is its
// number in the BLF's image keys (the old layout has no TIM-included key of its own).
std::string BlfTimImagePath(int timType, const std::string& strUserBlf)
{
    CZUV_QEX& engine = g_Engine;
    int nIndex = 0;
    int nFound = 0;
    for (const CImageDescription* pImage : engine.m_TimDescriptor.ImagesList())
    {
        ++nIndex;
        if (pImage != nullptr && pImage->TimIncluded() == timType && pImage->ImageId() == "TIMH")
            nFound = nIndex;
    }
    std::string strFound;
    if (nFound > 0)
        engine.m_BlfParser.GetProfileString("Image_List", std::to_string(nFound) + "_Image_Path", "NOT AVAILABLE",
                                            strFound, engine.m_szBlfFile);
    TrimPathText(strFound);
    if (strFound.empty())
        throw CZUVQEXexception::Format("The blf file %s names no file for its TIM image.", strUserBlf.c_str());
    if (!GetAbsPath(strFound, strUserBlf, false))
        throw CZUVQEXexception::Format("The TIM image path of %s cannot be resolved.", strUserBlf.c_str());
    return strFound;
}

bool IsInsideFolder(const std::string& strPath, const std::string& strFolder)
{
    if (strFolder.empty())
        return false;
    const std::string strPrefix = strFolder.back() == '/' ? strFolder : strFolder + "/";
    return strPath.compare(0, strPrefix.size(), strPrefix) == 0;
}

// Whether a path lies in the part of the engine's temporary tree that is removed at exit: the
// whole root when it is the engine's own, else the engine's folders inside the program's folder.
bool IsInTemporaryTree(const std::string& strPath)
{
    const CZUV_QEX& engine = g_Engine;
    if (engine.HasPrivateTempRoot())
        return IsInsideFolder(strPath, engine.GetTempRoot());
    return IsInsideFolder(strPath, engine.GetTempFolder()) || IsInsideFolder(strPath, engine.GetAbsBlfTempFolder()) ||
           IsInsideFolder(strPath, engine.GetTempSplitFolder()) ||
           IsInsideFolder(strPath, engine.Folders().strPackage);
}

// Where mode 2 writes the complete TIM.
std::string CompleteTimOutput(int timType, const char* pszTIMHeaderFile, const std::string& strBlf)
{
    const bool bGivenOutput = pszTIMHeaderFile != nullptr && pszTIMHeaderFile[0] != '\0';
    if (timType == kDkbTimType || timType == kFbfTimType)
        return ModeSupport::ResolveOutputPath(pszTIMHeaderFile, "TIM output file");

    std::string strName;
    if (!g_Engine.GetTimNameForIncludedType(timType, strName))
    {
        PrintError("DTIM don't exist in DTIM MapInfo.");
        throw CZUVQEXexception("DTIM don't exist in DTIM MapInfo.");
    }
    if (timType == 1 || timType == 5)
    {
        const std::string strPath = BlfTimImagePath(timType, strBlf);
        ModeSupport::RequireOutputFolder(strPath);
        return strPath;
    }
    // A DTIM whose file the engine made in its temporary tree would vanish at exit.
    if (IsInTemporaryTree(strName))
    {
        if (!bGivenOutput)
        {
            const char* pszText =
                "\nCommandLineOptionError: Lack of switch <-o> : Missing TIM file name parameter when build DTIM.";
            throw CZUVQEXexception(pszText + 1);
        }
        return ModeSupport::ResolveOutputPath(pszTIMHeaderFile, "TIM output file");
    }
    ModeSupport::RequireOutputFolder(strName);
    return strName;
}

// Whose key a TIM of the type holds in its signature block: the one its signature must verify with.
const char* SigningKeyName(int timType)
{
    if (timType == kDkbTimType)
        return "DKB's";
    if (timType == 1 || timType == 5 || timType == kFbfTimType)
        return "TIM's";
    return "DTIM's";
}

// The digest's name as openssl's dgst takes it: "SHA-256" is sha256, "SHA-160" sha1.
std::string OpensslDigestName(const char* pszHash)
{
    std::string strName;
    for (const char* p = pszHash; *p != '\0'; ++p)
        if (*p != '-')
            strName += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return strName == "sha160" ? "sha1" : strName;
}

void CopyStream(FILE* pFrom, FILE* pTo, uint64_t length, const std::string& strFrom, const std::string& strTo)
{
    std::vector<uint8_t> buffer(64 * 1024);
    if (fseeko(pFrom, 0, SEEK_SET) != 0)
        throw CZUVQEXexception::Format("Reading %s failed.", strFrom.c_str());
    while (length > 0)
    {
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(length, buffer.size()));
        if (std::fread(buffer.data(), 1, chunk, pFrom) != chunk)
            throw CZUVQEXexception::Format("Reading %s failed.", strFrom.c_str());
        if (std::fwrite(buffer.data(), 1, chunk, pTo) != chunk)
            throw CZUVQEXexception::Format("Writing the complete TIM %s failed: %s", strTo.c_str(),
                                           std::strerror(errno));
        length -= chunk;
    }
}
}  // namespace

bool BuildTimWithDs(const char* pszBlfFile, const char* pszTimNoDSFile, const char* pszDsFile, int timType,
                    bool byteSwap, const char* pszOutputFile)
{
    return ModeSupport::RunHandler(
        [&]() -> bool
        {
            CZUV_QEX& engine = ModeSupport::StartRun();

            const std::string strBlf = ModeSupport::ResolveInputPath(pszBlfFile, "blf file");
            const std::string strDs = ModeSupport::ResolveInputPath(pszDsFile, "signature file");
            const std::string strTimNoDs = ModeSupport::ResolveInputPath(pszTimNoDSFile, "TIM without signature");

            if (!engine.ProcessBLF(strBlf.c_str(), false, false))
                throw CZUVQEXexception("ProcessBLF failed.");
            if (!engine.PreProcessDTIMFiles())
            {
                PrintError("Process DTIM Map info failed.");
                throw CZUVQEXexception("Process DTIM Map info failed.");
            }
            const std::string strOutput = CompleteTimOutput(timType, pszOutputFile, strBlf);
            // A main TIM or DTIM is completed in place of the file its image names; the DKB and FBF TIMs
            // go where -o says, which must not be any TIM of the BLF either.
            ModeSupport::RefuseOutputOverRunInputs(strOutput, "complete TIM", {strBlf, strTimNoDs, strDs}, nullptr,
                                                   timType == kDkbTimType || timType == kFbfTimType);

            // Every input is read and checked before the output is opened.
            CInputFile signature(strDs);
            CInputFile timNoDs(strTimNoDs);
            const uint64_t dsSize = signature.Size();
            if (dsSize == UINT64_MAX)
                throw CZUVQEXexception::Format("%s is not a regular file.", strDs.c_str());
            if (dsSize > kSignatureAreaBytes)
                throw CZUVQEXexception("Your signature file size is invalid!!!");
            const uint64_t timSize = timNoDs.Size();
            if (timSize == UINT64_MAX)
                throw CZUVQEXexception::Format("%s is not a TIM without signature: it is shorter than a TIM header.",
                                               strTimNoDs.c_str());
            const timcheck::SignedTimInfo info = timcheck::InspectSignedTim(timNoDs.Stream(), timSize, strTimNoDs, false);
            RequireKindOfType(strTimNoDs, timType);

            uint8_t area[kSignatureAreaBytes] = {};
            if (dsSize > 0 && !ReadAt(signature.Stream(), 0, area, static_cast<size_t>(dsSize)))
                throw CZUVQEXexception::Format("Reading %s failed.", strDs.c_str());
            if (byteSwap)
                std::reverse(area, area + dsSize);
            // This algorithm keeps the signature most significant word first.
            const uint32_t words = std::min<uint32_t>(info.KeyBits / 32, kSignatureAreaBytes / 4);
            auto reverseWordOrder = [&](uint8_t* p)
            {
                for (uint32_t i = 0; i < words / 2; ++i)
                    std::swap_ranges(p + 4 * i, p + 4 * i + 4, p + 4 * (words - 1 - i));
            };
            if (info.DsAlgorithm == ALG_PKCS1_v1_5_Rilka)
                reverseWordOrder(area);

            // A signature the device would reject is refused here, before anything is written.
            const char* pszHash = HashAlgorithmNameOfId(info.HashId);
            if (pszHash == nullptr)
                throw CZUVQEXexception::Format("%s names hash algorithm %u, which is not known.", strTimNoDs.c_str(),
                                               info.HashId);
            if (!timcheck::StoredSignatureVerifies(timNoDs.Stream(), info, area))
                throw CZUVQEXexception::Format(
                    "The signature in %s does not verify with the %s public key over %llu bytes of %s: check that "
                    "the HSM signed this file with this key, with PKCS#1 v1.5 padding (not PSS) and with %s, the "
                    "digest the key file's Hash_Algorithm_ID asks for (openssl dgst -%s), and the byte order (-a "
                    "when the HSM writes the most significant byte first).",
                    strDs.c_str(), SigningKeyName(timType), static_cast<unsigned long long>(info.SignedSize),
                    strTimNoDs.c_str(), pszHash, OpensslDigestName(pszHash).c_str());

            // A missing folder is the open's failure, reported once.
            ModeSupport::CReplacementFile output(strOutput);
            if (!ModeSupport::OutputFolderExists(strOutput))
                throw CZUVQEXexception::Format("Open file %s failed.", strOutput.c_str());
            if (!output.Create())
                ModeSupport::ThrowFileFailure("Open file %s failed.", strOutput, output.ErrorNumber());
            CopyStream(timNoDs.Stream(), output.Stream(), info.SignedSize, strTimNoDs, strOutput);
            if (std::fwrite(area, 1, sizeof(area), output.Stream()) != sizeof(area))
                ModeSupport::ThrowFileFailure("Writing %s failed.", strOutput, errno);
            if (!output.Commit())
                ModeSupport::ThrowFileFailure("Writing %s failed.", strOutput, output.ErrorNumber());
            PrintLog("Complete TIM written to %s\n", strOutput.c_str());
            return true;
        });
}

bool GenerateDtimKeyFiles(const char* pszBlfFile, const char* pszDtimKeyFile, const char* pszModulusFile,
                          const char* pszExponentFile)
{
    return ModeSupport::RunHandler(
        [&]() -> bool
        {
            CZUV_QEX& engine = ModeSupport::StartRun();

            const std::string strBlf = ModeSupport::ResolveInputPath(pszBlfFile, "blf file");
            std::string strKeyFile;
            if (pszDtimKeyFile != nullptr && pszDtimKeyFile[0] != '\0')
                strKeyFile = ModeSupport::ResolveInputPath(pszDtimKeyFile, "DTIM key file");
            const std::string strModulus = ModeSupport::ResolveOutputPath(pszModulusFile, "modulus output file");
            const std::string strExponent = ModeSupport::ResolveOutputPath(pszExponentFile, "exponent output file");
            // One file for both: the run's two outputs would be one.
            if (IdentifyPath(strModulus) == IdentifyPath(strExponent))
                throw CZUVQEXexception::Format("The modulus output file %s would overwrite an input of this run.\n"
                                               "It is also the exponent output file %s.",
                                               strModulus.c_str(), strExponent.c_str());
            ModeSupport::RefuseOverwritingInput(strModulus, "modulus output file", {strBlf, strKeyFile});
            ModeSupport::RefuseOverwritingInput(strExponent, "exponent output file", {strBlf, strKeyFile});

            ModeSupport::LoadBlfAndKey(strBlf, strKeyFile, ModeSupport::KeyFileKind::DtimKey, false);
            ModeSupport::RefuseOutputOverRunInputs(strModulus, "modulus output file", {strBlf, strKeyFile});
            ModeSupport::RefuseOutputOverRunInputs(strExponent, "exponent output file", {strBlf, strKeyFile});

            if (!engine.GenerateDtimPublicKeyCompFile(strModulus.c_str(), strExponent.c_str()))
            {
                PrintError("GenerateDtimPublicKeyCompFile failed.\n");
                return false;
            }
            ModeSupport::ReportWritten(strModulus);
            ModeSupport::ReportWritten(strExponent);
            return true;
        });
}
