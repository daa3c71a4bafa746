// Small engine helpers: the path of the engine's BLF copy, the NAND signature lookup, the order
// of images joined with a TIM, byte-wise file comparison and the STIM image treatment.
#include "ZUV_QEX.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "FileCopy.h"
#include "FileSize.h"
#include "ImageDescription.h"
#include "LittleEndianWords.h"
#include "NumberText.h"
#include "PathText.h"
#include "ProgramOutput.h"
#include "ReplacementFile.h"
#include "RunPlan.h"
#include "TimFormat.h"
#include "ZUVQEXexception.h"

namespace
{
constexpr size_t kMessageBufferSize = 1024;
constexpr size_t kFileNameBufferSize = 256;
constexpr size_t kCopyBlockSize = 0x800000;
// Upper limit of the load address, 8 MiB. It also bounds the block of fill bytes that
// ProcessStimImage allocates when the base is shorter than the address.
constexpr uint32_t kMaxStimLoadAddress = 0x800000;
const char* const kReadOnlyHint =
    "\nPlease check if the image bin file is read only,\ncopy it to local and try to use local image path.";

// Takes its argument by value because FileNameOfPath shortens the text in place.
std::string NameAfterLastSlash(std::string strPath)
{
    FileNameOfPath(strPath);
    return strPath;
}

// Formats the message into the 1024-byte limit, prints it with a line feed and throws it.
[[noreturn]] void FailStim(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
void FailStim(const char* pszFormat, ...)
{
    char szMessage[kMessageBufferSize];
    va_list args;
    va_start(args, pszFormat);
    // Longer text is cut to 1023 characters and still ends with a zero, so it can be printed and
    // thrown as it is.
    vsnprintf(szMessage, sizeof(szMessage), pszFormat, args);
    va_end(args);
    PrintError("%s\n", szMessage);
    fflush(stdout);
    throw CZUVQEXexception(szMessage);
}

// Closes the file when its owner goes out of scope, also when FailStim throws. The result of
// fclose is lost here, so a written file whose last flush matters must be closed by hand.
struct FileCloser
{
    void operator()(FILE* pFile) const
    {
        if (pFile)
            fclose(pFile);
    }
};
typedef std::unique_ptr<FILE, FileCloser> FilePtr;

// Copies the rest of pIn to pOut in 8 MiB blocks; false on a read error or a short write
// (bWriteFailed tells which).
bool CopyRest(FILE* pIn, FILE* pOut, std::vector<unsigned char>& buffer, bool& bWriteFailed)
{
    bWriteFailed = false;
    for (;;)
    {
        const size_t nRead = fread(buffer.data(), 1, buffer.size(), pIn);
        if (nRead > 0 && fwrite(buffer.data(), 1, nRead, pOut) != nRead)
        {
            bWriteFailed = true;
            return false;
        }
        // A short read means the end of the file or an error, and ferror tells them apart. A file
        // that is an exact multiple of the buffer takes one more round, which reads 0 bytes and
        // writes nothing.
        if (nRead < buffer.size())
            return !ferror(pIn);
    }
}

// The replacement of an image, renamed over it by Commit and removed otherwise, so the image is either
// replaced whole or left as it was. A link at the image is refused (CReplacementFile).
class BesideFile
{
public:
    // Opens the new file; the target must be writable (a read-only image stays read-only).
    bool Open(const std::string& strTarget)
    {
        m_bRefused = false;
        // Renaming over a file needs write permission on its folder, not on the file, so without
        // this test a read-only image would be replaced. A target that does not exist yet is let
        // through.
        if (access(strTarget.c_str(), W_OK) != 0 && errno != ENOENT)
        {
            m_bRefused = true;
            return false;
        }
        m_pFile.reset(new CReplacementFile(strTarget));
        m_pFile->ReportFailures(false);
        if (m_pFile->Create())
            return true;
        // ELOOP is how a link at the target shows up; other errors count as a failure of the new
        // file, and ProcessStimImage words its message accordingly.
        m_bRefused = m_pFile->ErrorNumber() == ELOOP;
        return false;
    }
    // After a failed Open: whether the target itself refused replacing (read-only, or a link).
    bool Refused() const { return m_bRefused; }

    // Null until Open has created the replacement object.
    FILE* File() const { return m_pFile ? m_pFile->Stream() : nullptr; }

    bool Commit() { return m_pFile && m_pFile->Commit(); }

private:
    std::unique_ptr<CReplacementFile> m_pFile;
    bool m_bRefused = false;
};

// Replaces the target with a copy of the source; false when that cannot be done whole.
bool ReplaceWithCopy(const std::string& strSource, const std::string& strTarget,
                     std::vector<unsigned char>& buffer)
{
    // Each early return comes before Commit, so the target keeps its old content.
    FilePtr pIn(fopen(strSource.c_str(), "rb"));
    if (!pIn)
        return false;
    BesideFile out;
    if (!out.Open(strTarget))
        return false;
    bool bWriteFailed = false;
    if (!CopyRest(pIn.get(), out.File(), buffer, bWriteFailed))
        return false;
    return out.Commit();
}

// Writes the payload of a STIM image (or a plain copy of any other file) to strTemp.
void ExtractStimPayload(const std::string& strImage, const std::string& strTemp,
                        const std::string& strName, std::vector<unsigned char>& buffer)
{
    // Three outcomes: a file without the TIMH identifier is copied unchanged, a STIM image is
    // copied from the end of its header part onward, and a TIMH file with another image id or
    // impossible sizes is an error that throws.
    FilePtr pImage(fopen(strImage.c_str(), "rb"));
    if (!pImage)
    {
        PrintError("Open file failed:%s", strImage.c_str());
        FailStim("RemoveStimHeader failed for %s", strName.c_str());
    }
    unsigned char header[TimFormat::STIM_HEAD_BYTES] = {};
    const size_t nHeader = fread(header, 1, sizeof(header), pImage.get());
    // The byte count is checked before the word is used, so a file too short to hold the
    // identifier counts as a plain file and is copied.
    if (nHeader < TimFormat::HDR_IDENTIFIER + 4 || LittleEndian::GetWord(header + TimFormat::HDR_IDENTIFIER) != TimFormat::TIMH_ID)
    {
        pImage.reset();
        if (!CopyFile(strImage, strTemp))
            FailStim("RemoveStimHeader failed for %s", strName.c_str());
        return;
    }
    // A file that ends before this field gives 0 in place of a value that was not read.
    const uint32_t nStim = nHeader >= TimFormat::FIRST_REC_IMAGE_ID + 4 ? LittleEndian::GetWord(header + TimFormat::FIRST_REC_IMAGE_ID) : 0;
    if (nStim != TimFormat::STIM_ID)
    {
        PrintError("Stim image error:0x%x\n", nStim);
        FailStim("RemoveStimHeader failed for %s", strName.c_str());
    }
    // This word is used as the length of the part to skip. With 0x2000 in a file of 0x5000 bytes,
    // the last 0x3000 bytes become the payload.
    const uint32_t nLength = nHeader >= TimFormat::FIRST_REC_LOAD_ADDR + 4 ? LittleEndian::GetWord(header + TimFormat::FIRST_REC_LOAD_ADDR) : 0;
    const uint32_t nSecond = nHeader >= TimFormat::FIRST_REC_IMAGE_SIZE + 4 ? LittleEndian::GetWord(header + TimFormat::FIRST_REC_IMAGE_SIZE) : 0;
    struct stat st;
    const bool bSized = fstat(fileno(pImage.get()), &st) == 0;
    // The accepted order is STIM_HEAD_BYTES <= nSecond <= nLength <= file size. The size must be
    // checked because seeking past the end succeeds, and the copy would then yield an empty
    // payload without an error. A length equal to the file size is allowed and gives an empty
    // payload.
    if (nHeader < sizeof(header) || nLength < nSecond || nSecond < TimFormat::STIM_HEAD_BYTES || !bSized ||
        static_cast<uint64_t>(nLength) > static_cast<uint64_t>(st.st_size) ||
        fseeko(pImage.get(), static_cast<off_t>(nLength), SEEK_SET) != 0)
    {
        PrintError("Stim load error:0x%x\n", nLength);
        FailStim("RemoveStimHeader failed for %s", strName.c_str());
    }
    FilePtr pTemp(fopen(strTemp.c_str(), "wb"));
    if (!pTemp)
    {
        PrintError("Open file failed:%s", strTemp.c_str());
        FailStim("RemoveStimHeader failed for %s", strName.c_str());
    }
    bool bWriteFailed = false;
    const bool bCopied = CopyRest(pImage.get(), pTemp.get(), buffer, bWriteFailed);
    // Buffered bytes may reach the disk only at the close, so its result is part of the write.
    // release() hands the file over, which keeps FileCloser from closing it a second time.
    const bool bClosed = fclose(pTemp.release()) == 0;
    if (!bCopied || !bClosed)
    {
        if (bWriteFailed || !bClosed)
            PrintError("Write file failed:%s", strTemp.c_str());
        // A partial payload is removed before the exception leaves.
        unlink(strTemp.c_str());
        FailStim("RemoveStimHeader failed for %s", strName.c_str());
    }
}
} // namespace

// Derives the path of the engine's BLF copy: "/data/P.blf" becomes "Abs_P.blf" in the folder for
// such copies. The member is assigned after both length checks, so a refused path leaves its
// former value.
bool CZUV_QEX::MakeAbsTempPath(const std::string& strBlfPath)
{
    const size_t nSlash = strBlfPath.rfind('/');
    const std::string strName = nSlash == std::string::npos ? std::string() : strBlfPath.substr(nSlash + 1);
    // The limit includes a terminating zero, so a name may have up to 255 characters.
    if (strName.size() >= kFileNameBufferSize)
    {
        PrintError("File name of %s is longer than %zu characters\n", strBlfPath.c_str(), kFileNameBufferSize - 1);
        return false;
    }
    const std::string strPath = Folders().strAbsBlfTemp + "/Abs_" + strName;
    if (strPath.size() > MAX_PATH_TEXT)
    {
        PrintError("Path of the blf copy %s is longer than %zu characters\n", strPath.c_str(), MAX_PATH_TEXT);
        return false;
    }
    m_szAbsBlfFile = strPath;
    return true;
}

bool CZUV_QEX::GetNandSignatureFromVendorDdrPid(const std::string& strKey, std::string& strSignature)
{
    const uint32_t nKey = TextToNumber(strKey);
    for (const NandSignInfo* pSign : m_BlfParser.m_NandSignList)
    {
        for (const NandIdInfo* pId : pSign->NandIdList)
        {
            // Ids are compared as numbers, so two spellings of one value match. The first match in
            // list order wins, and without one the caller's signature text is left as it was.
            if (TextToNumber(pId->strNandId) == nKey)
            {
                strSignature = pSign->strNandSignValue;
                return true;
            }
        }
    }
    return false;
}

// Orders by partition, then by flash address within a partition. Addresses are compared as numbers
// because text order would put "0x10000" before "0x9000".
bool CZUV_QEX::CompareImagesByPartition::operator()(const CImageDescription* pA,
                                                    const CImageDescription* pB) const
{
    const uint32_t nPartitionA = pA->PartitionNumber();
    const uint32_t nPartitionB = pB->PartitionNumber();
    if (nPartitionA != nPartitionB)
        return nPartitionA < nPartitionB;
    std::string strA = pA->FlashEntryAddress40();
    std::string strB = pB->FlashEntryAddress40();
    return TextToNumber64(strA) < TextToNumber64(strB);
}

// Fails only for a mixture. With the TIM in partition 0, images in {0, 0} or {1, 1} pass, while
// {0, 1} prints the path of each image outside partition 0 and gives false.
bool CZUV_QEX::CompareImagesByPartition::CheckPartitions(const std::list<CImageDescription*>& images) const
{
    const uint32_t nTim = static_cast<uint32_t>(m_nTimPartition);
    bool bInside = false;
    bool bOutside = false;
    // The conditional picks one of the two flags as the target of the assignment.
    for (const CImageDescription* pImage : images)
        (pImage->PartitionNumber() == nTim ? bInside : bOutside) = true;
    if (!bInside || !bOutside)
        return true;
    for (const CImageDescription* pImage : images)
    {
        if (pImage->PartitionNumber() != nTim)
            PrintError("tim partition number is mismatch for file  \"%s\" failed!\n", pImage->ImageFilePath().c_str());
    }
    return false;
}

bool CZUV_QEX::CompareImagesByPartition::SortImages(std::list<CImageDescription*>& images) const
{
    // Checked before sorting, so messages follow the caller's order. The list is sorted even after
    // a mismatch, and the caller learns of it from the result; images equal in partition and
    // address keep their order.
    const bool bMatched = CheckPartitions(images);
    images.sort(*this);
    return bMatched;
}

// True means both files were read to the end and are equal. False covers a difference as well as a
// failed open or read, so it does not prove that the contents differ.
bool CZUV_QEX::CompareFiles(const std::string& strPathA, const std::string& strPathB)
{
    FilePtr pA(fopen(strPathA.c_str(), "rb"));
    if (!pA)
    {
        PrintError("Open file failed:%s", strPathA.c_str());
        return false;
    }
    FilePtr pB(fopen(strPathB.c_str(), "rb"));
    if (!pB)
    {
        PrintError("Open file failed:%s", strPathB.c_str());
        return false;
    }
    struct stat stA;
    struct stat stB;
    // Comparing sizes first settles most differences without reading the contents.
    if (fstat(fileno(pA.get()), &stA) != 0 || fstat(fileno(pB.get()), &stB) != 0 || stA.st_size != stB.st_size)
        return false;
    unsigned char blockA[1024];
    unsigned char blockB[1024];
    for (;;)
    {
        const size_t nA = fread(blockA, 1, sizeof(blockA), pA.get());
        const size_t nB = fread(blockB, 1, sizeof(blockB), pB.get());
        if (nA != nB || memcmp(blockA, blockB, nA) != 0)
            return false;
        if (nA == 0)
            break;
    }
    // A read error also returns 0 bytes and can end the loop like the end of the file, so equality
    // is reported only after both streams show no error.
    if (ferror(pA.get()) || ferror(pB.get()))
        return false;
    PrintLog("Same content in %s & %s\n", NameAfterLastSlash(strPathA).c_str(), NameAfterLastSlash(strPathB).c_str());
    return true;
}

// Strips the STIM header from an image. Without a base the payload alone replaces the image; with
// one, the payload is placed at nLoadAddress behind the base's content. The payload always passes
// through strTemp, which is left in place. Returns true when the image was replaced and false when
// there was nothing to strip; failures throw.
bool CZUV_QEX::ProcessStimImage(const std::string& strImage, const std::string& strTemp, const char* pszBase,
                                uint32_t nLoadAddress)
{
    const std::string strName = NameAfterLastSlash(strImage);
    if (strImage.size() > MAX_PATH_TEXT || strTemp.size() > MAX_PATH_TEXT ||
        (pszBase && strlen(pszBase) > MAX_PATH_TEXT))
        FailStim("Path is longer than %zu characters for %s", MAX_PATH_TEXT, strName.c_str());

    // One 8 MiB block serves the copies made through CopyRest; its size must not be zero, or the
    // copy loop would never see a short read.
    std::vector<unsigned char> buffer(kCopyBlockSize);
    ExtractStimPayload(strImage, strTemp, strName, buffer);

    if (!pszBase)
    {
        // Equal files mean the extraction found no header and made a plain copy, so the image
        // needs no change.
        if (CompareFiles(strImage, strTemp))
            return false;
        if (!ReplaceWithCopy(strTemp, strImage, buffer))
            FailStim("CopyFile failed for %s%s", strName.c_str(), kReadOnlyHint);
        return true;
    }

    if (nLoadAddress > kMaxStimLoadAddress)
        FailStim("Invalid LoadAddress %u for %s", nLoadAddress, strName.c_str());
    const std::string strBase(pszBase);
    const uint32_t nBaseSize = GetFileSizeOrZero(strBase);

    // The new image (base, fill or cut, payload) is built beside the image and replaces it at the end.
    // An image that cannot be replaced (read-only, a link) fails as the copy of the base over it; the
    // new file failing to open for another reason is the failed open of the image.
    BesideFile image;
    FilePtr pBase(fopen(strBase.c_str(), "rb"));
    if (!pBase)
        FailStim("CopyFile Stim failed for %s%s", strName.c_str(), kReadOnlyHint);
    FilePtr pTemp(fopen(strTemp.c_str(), "rb"));
    if (!pTemp)
        FailStim("Open temp file failed for %s", strName.c_str());
    // From here on, a throw destroys the replacement object before Commit, which leaves the image
    // with its old content.
    if (!image.Open(strImage))
    {
        if (image.Refused())
            FailStim("CopyFile Stim failed for %s%s", strName.c_str(), kReadOnlyHint);
        FailStim("Open file failed for %s", strName.c_str());
    }
    bool bWriteFailed = false;
    if (!CopyRest(pBase.get(), image.File(), buffer, bWriteFailed))
        FailStim("CopyFile Stim failed for %s%s", strName.c_str(), kReadOnlyHint);
    pBase.reset();

    FILE* pOut = image.File();
    // ftruncate works on the descriptor and knows nothing of the stream's buffer; base bytes still
    // held there would be written after the cut and lengthen the file again.
    if (fflush(pOut) != 0)
        FailStim("Write file failed for %s", strName.c_str());
    // With load address 0x2000, a base of 0x3000 bytes is cut to 0x2000, and one of 0x1000 bytes
    // gets 0x1000 bytes of 0xFF. In both cases the payload starts at 0x2000.
    if (nBaseSize > nLoadAddress)
    {
        if (ftruncate(fileno(pOut), static_cast<off_t>(nLoadAddress)) != 0)
            FailStim("Truncate file failed for %s", strName.c_str());
        // Truncating does not move the write position; without the seek the payload would land at
        // the base's old end, behind a gap of zeros.
        if (fseeko(pOut, static_cast<off_t>(nLoadAddress), SEEK_SET) != 0)
            FailStim("Seek file failed for %s", strName.c_str());
    }
    else
    {
        if (fseeko(pOut, 0, SEEK_END) != 0)
            FailStim("Seek file failed for %s", strName.c_str());
        // The fill is computed from the length actually written, not from the size queried
        // earlier.
        const off_t nEnd = ftello(pOut);
        if (nEnd < 0)
            FailStim("Seek file failed for %s", strName.c_str());
        if (static_cast<uint64_t>(nEnd) < nLoadAddress)
        {
            // A base that ends exactly at the load address skips this step and is followed
            // directly by the payload.
            const size_t nFill = nLoadAddress - static_cast<size_t>(nEnd);
            std::vector<unsigned char> fill(nFill, 0xFF);
            if (fwrite(fill.data(), 1, nFill, pOut) != nFill)
                FailStim("Write file failed for %s", strName.c_str());
        }
    }
    if (!CopyRest(pTemp.get(), pOut, buffer, bWriteFailed))
        FailStim("Write file failed for %s", strName.c_str());
    pTemp.reset();
    if (!image.Commit())
        FailStim("Write file failed for %s", strName.c_str());
    return true;
}

// Gathers the paths of the files a run reads: the caller's own, the BLF in its various forms, and
// the images named by the descriptors and variant lists. With bTimFiles false, images with TIM or
// DKB ids are left out, but paths in "further" are added regardless.
CRunInputs CZUV_QEX::RunInputs(const std::vector<std::string>& further, bool bTimFiles, CTimDescriptor* pExtra)
{
    // Matches anywhere in the id, so "DTIM" counts as a TIM image too.
    const auto isTimImage = [](const std::string& strId)
    { return strId.find("TIM") != std::string::npos || strId.find("DKB") != std::string::npos; };
    CRunInputs inputs;
    for (const std::string& strPath : further)
        inputs.Add(strPath);
    for (const std::string* pPath : {&m_szInputBlfFile, &m_szBlfFile, &m_szOriginalBlfFile, &m_szCvtBlfFile,
                                     &m_szAbsBlfFile, &m_BlfParser.m_szBlfPath})
        inputs.Add(*pPath);
    if (m_BlfParser.m_bAbsolutePathSet)
        inputs.Add(m_BlfParser.m_szAbsolutePath);
    for (const auto& [strId, strPath] : m_BlfParser.m_NamedImageFiles)
        if (bTimFiles || !isTimImage(strId))
            inputs.Add(strPath);
    // Holds pointers to the engine's lists, not copies, so these must stay unchanged while the
    // paths are collected.
    std::vector<const std::list<CImageDescription*>*> lists{&m_TimDescriptor.ImagesList(), &m_DtimList, &m_FbfList};
    if (pExtra != nullptr)
        lists.push_back(&pExtra->ImagesList());
    // The variant lists have no enable key (their images are never marked enabled): each image they
    // name is read.
    std::vector<const std::list<CImageDescription*>*> variants;
    for (const EmmcTypeInfo* pType : m_BlfParser.m_EmmcTypeList)
        if (pType != nullptr && pType->pImageList != nullptr)
            variants.push_back(pType->pImageList);
    for (const NandSignInfo* pSign : m_BlfParser.m_NandSignList)
        if (pSign != nullptr)
            for (const NandIdInfo* pId : pSign->NandIdList)
                if (pId != nullptr)
                    variants.push_back(&pId->ImageList);
    // The group's address tells the two kinds apart: an image in "lists" must be enabled, one in
    // "variants" is taken without that test. The id filter applies to both.
    for (const auto* pLists : {&lists, &variants})
        for (const std::list<CImageDescription*>* pList : *pLists)
            for (const CImageDescription* pImage : *pList)
                if (pImage != nullptr && (pLists == &variants || pImage->ImageEnable()) &&
                    (bTimFiles || !isTimImage(pImage->ImageId())))
                    inputs.Add(pImage->ImageFilePath());
    return inputs;
}
