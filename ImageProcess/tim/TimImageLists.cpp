// The TIM of one TIM type cut out of the main TIM for the command-line modes, and the ENCK key of a
// DTIM made from the signatures of the DTIM key that an outside signing device returns.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "EncryptKey.h"
#include "FileIdentity.h"
#include "ProgramOutput.h"
#include "ImageDescription.h"
#include "Key.h"
#include "ReservedPackageData.h"
#include "TimFormat.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"

namespace
{
struct FileCloser
{
    void operator()(FILE* p) const
    {
        if (p != nullptr)
            std::fclose(p);
    }
};
// Closes the file on each way out, including the exceptions thrown while signatures are read.
typedef std::unique_ptr<FILE, FileCloser> FilePtr;

FilePtr OpenSignatureFile(const char* pszPath)
{
    // A null path is handled as a failed open without calling fopen. The cause is then looked up
    // with error 0, since errno would not belong to this call.
    FilePtr file(pszPath != nullptr ? std::fopen(pszPath, "rb") : nullptr);
    if (!file)
    {
        const std::string strPath = pszPath != nullptr ? pszPath : "";
        const std::string strCause = FileCauseText(strPath, pszPath != nullptr ? errno : 0);
        throw CZUVQEXexception::Format("open file %s failed!!!%s%s", strPath.c_str(), strCause.empty() ? "" : "\n",
                                       strCause.c_str());
    }
    return file;
}

// Reads the first byteCount bytes of a signature file; a shorter file is refused by name.
std::vector<uint8_t> ReadSignature(FILE* pFile, const char* pszPath, uint32_t byteCount)
{
    std::vector<uint8_t> bytes(byteCount);
    const size_t got = std::fread(bytes.data(), 1, byteCount, pFile);
    if (got != byteCount)
        throw CZUVQEXexception::Format(
            "Signature file %s holds %u bytes, but the signature of the DTIM key needs %u bytes!!!", pszPath,
            static_cast<unsigned>(got), byteCount);
    return bytes;
}
}  // namespace

// Type 5 shares TIMH with type 1, so the numbers shift after it: types 2 to 4 give TIM1 to TIM3,
// but 6 and 7 give TIM4 and TIM5. Other types give null, which callers must test for.
const char* CZUV_QEX::TimImageIdForType(int timType)
{
    switch (timType)
    {
    case 1:
    case 5:
        return "TIMH";
    case 2:
        return "TIM1";
    case 3:
        return "TIM2";
    case 4:
        return "TIM3";
    case 6:
        return "TIM4";
    case 7:
        return "TIM5";
    default:
        return nullptr;
    }
}

// Collects copies of the images of one type, links them into a chain and puts them into a copy of
// the main descriptor. The main descriptor's own images stay unchanged. A missing file or a
// missing TIM entry throws, so a return value of false does not occur.
bool CZUV_QEX::PrepareTimImgList(int timType, CTimDescriptor& out)
{
    const char* pszTimId = TimImageIdForType(timType);
    bool bTimFound = false;
    std::list<CImageDescription*> collected;
    CImageDescription* pPrevious = nullptr;
    for (CImageDescription* pImage : m_TimDescriptor.ImagesList())
    {
        if (pImage == nullptr || pImage->TimIncluded() != timType)
            continue;
        // For a type without a TIM id no image can match, so bTimFound stays false and the method
        // throws after the loop.
        if (pszTimId != nullptr && pImage->ImageId() == pszTimId)
        {
            // The TIM itself is the output of the run and need not exist yet.
            bTimFound = true;
        }
        else if (const int nError = LookupError(pImage->ImageFilePath()))
        {
            PrintLog("file %s is not exist but it is included in Tim\n", pImage->ImageFilePath().c_str());
            PrintFileCause(pImage->ImageFilePath(), nError);
            throw CZUVQEXexception::Format("file %s is not exist but it is included in Tim\n",
                                           pImage->ImageFilePath().c_str());
        }
        CImageDescription* pCopy = new CImageDescription(*pImage);
        // The same pointer goes into both lists. The member list keeps the copies after this call,
        // so they must not be deleted through collected.
        m_MainTimList.push_back(pCopy);
        collected.push_back(pCopy);
        // An image's successor is known one step later, so each link is set when the next copy is
        // made. For images X, Y and Z, X gets the tag of Y and Y that of Z; the last one gets the
        // end mark after the loop.
        if (pPrevious != nullptr)
            pPrevious->SetNextImageIdTag(pCopy->ImageIdTag());
        pPrevious = pCopy;
    }
    if (pPrevious != nullptr)
        pPrevious->SetNextImageId("0xFFFFFFFF");
    if (!bTimFound)
    {
        PrintLog("TIMH file is not included but it is enable!");
        throw CZUVQEXexception("TIMH file is not included but it is enable!\n");
    }

    // The assignment must come first, as it brings in the full image list and image count that the
    // next two statements replace.
    out = m_TimDescriptor;
    out.CopyImages(collected);
    out.TimHeader()->NumImages = static_cast<uint32_t>(collected.size());
    if (timType != 1 && timType != 5)
    {
        // A DTIM carries no reserved data.
        out.TimHeader()->SizeOfReserved = 0;
        out.ExtendedReservedData().Reset();
        for (CReservedPackageData* pPackage : out.ReservedDataList())
            delete pPackage;
        out.ReservedDataList().clear();
    }
    return true;
}

// The search does not stop at a hit, so the last matching image supplies the path. When nothing
// matches, path is left as the caller set it.
bool CZUV_QEX::GetTimNameForIncludedType(int timType, std::string& path)
{
    const char* pszTimId = TimImageIdForType(timType);
    if (pszTimId == nullptr)
        return false;
    bool bFound = false;
    for (CImageDescription* pImage : m_TimDescriptor.ImagesList())
    {
        if (pImage != nullptr && pImage->TimIncluded() == timType && pImage->ImageId() == pszTimId)
        {
            path = pImage->ImageFilePath();
            bFound = true;
        }
    }
    return bFound;
}

// The signature of the exponent becomes the first component of the new ENCK key, and that of the
// modulus the second. The new key replaces all keys in desc, and a copy of the DTIM key becomes
// its signing key. Failures found here are thrown, not returned as false.
bool CZUV_QEX::AddEncryptKeyFromFiles(CTimDescriptor& desc, const char* modulusSignatureFile,
                                      const char* exponentSignatureFile, bool byteSwap)
{
    const CKey* pDtimKey = m_TimDescriptor.DTIMKeyData();
    if (pDtimKey == nullptr)
        throw CZUVQEXexception("Error: no DTIM public key is given (section DTIM_Keys_Data or the -p key file); "
                               "the ENCK key of a DTIM is made from it.\n");
    const uint32_t bits = pDtimKey->KeySize();
    if (bits == 0 || !CKey::CheckKeySize(pDtimKey->EncryptAlgorithmId(), bits))
        throw CZUVQEXexception::Format("Error: the DTIM key size of %u bits cannot make an ENCK key.\n", bits);
    // Each signature file must supply n words of 4 bytes: 256 bytes when n is 64.
    const uint32_t n = KeyWordCount(bits);

    // Everything is read before the descriptor changes, so a failure leaves it as it was.
    FilePtr exponentFile = OpenSignatureFile(exponentSignatureFile);
    FilePtr modulusFile = OpenSignatureFile(modulusSignatureFile);
    std::vector<uint8_t> exponentBytes = ReadSignature(exponentFile.get(), exponentSignatureFile, n * 4);
    std::vector<uint8_t> modulusBytes = ReadSignature(modulusFile.get(), modulusSignatureFile, n * 4);
    // The whole buffer is reversed, so the order of the words turns round together with the bytes
    // inside them: 11 22 33 44 55 66 77 88 becomes 88 77 66 55 44 33 22 11.
    if (byteSwap)
    {
        // A big-endian signature becomes little-endian words.
        std::reverse(exponentBytes.begin(), exponentBytes.end());
        std::reverse(modulusBytes.begin(), modulusBytes.end());
    }
    // ECDSA groups read two halves: the second stays zero.
    std::vector<uint32_t> exponentWords(2 * n, 0), modulusWords(2 * n, 0);
    // Word i comes from bytes 4i to 4i + 3, so word 3 is read from bytes 12 to 15. Words n to 2n -
    // 1 are not touched.
    for (uint32_t i = 0; i < n; ++i)
    {
        exponentWords[i] = TimFormat::GetWord(exponentBytes.data() + 4 * i);
        modulusWords[i] = TimFormat::GetWord(modulusBytes.data() + 4 * i);
    }

    // The signature of desc receives an object of its own below, while the original stays with
    // m_TimDescriptor. Until they are released, both new keys are freed if a step in between
    // throws.
    std::unique_ptr<CKey> pDtimCopy(pDtimKey->Clone());
    std::unique_ptr<CEncryptKey> pEnck(new CEncryptKey());
    pEnck->SetKeyIdText("ENCK");
    pEnck->SetHashAlgorithmId(pDtimCopy->HashAlgorithmId());
    pEnck->SetEncryptAlgorithmId(static_cast<int32_t>(pDtimCopy->EncryptAlgorithmId()));
    pEnck->SetKeySize(bits);
    pEnck->SetPublicKeySize(bits);
    pEnck->SetEncrypted(true);
    pEnck->SetSecondComponentWords(modulusWords.data(), n);
    pEnck->SetFirstComponentWords(exponentWords.data(), n);

    // The list holds raw pointers, so the old keys are deleted before it is cleared. The count in
    // the header is then taken from the list, which holds one key.
    for (CKey* pKey : desc.KeysList())
        delete pKey;
    desc.KeysList().clear();
    desc.KeysList().push_back(pEnck.release());
    desc.TimHeader()->NumKeys = static_cast<uint32_t>(desc.KeysList().size());

    desc.DigitalSignature().SetKey(pDtimCopy.release());
    // Runs last because it is given the whole descriptor, which by now has its new key list, key
    // count and signing key.
    m_BlfParser.FillKeyWordsFromDescriptor(desc);
    return true;
}
