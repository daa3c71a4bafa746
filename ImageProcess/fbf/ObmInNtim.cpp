/*
 * Joins a TIM file with the images that follow it in flash, and builds the DKB file from the OBMI
 * image. AppendAllOBMToNtim picks the images within one flash block of the TIMH, has
 * WriteConcatenatedTim build the joined file in the temp folder and points the TIMH entry at that
 * copy; ConcatenateTIMWithImg runs the same join in place. Output goes through CReplacementFile
 * and takes the target's place on Commit, so an early return leaves an older file as it was.
 * m_ObmTimSources carries the source path of a copy from one call to the next.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "NumberText.h"
#include "FileIdentity.h"
#include "PathText.h"
#include "ProgramOutput.h"
#include "ImageDescription.h"
#include "ReplacementFile.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"

namespace
{
constexpr size_t kPieceBytes = 0x800000;

typedef std::unique_ptr<FILE, int (*)(FILE*)> FilePtr;

// A failed fopen gives an empty pointer, for which unique_ptr does not call fclose, so callers
// need only test it.
FilePtr OpenRead(const std::string& strPath) { return FilePtr(fopen(strPath.c_str(), "rb"), fclose); }

// Copies the whole of in to out in pieces; false after a message naming strName when either side fails.
bool AppendFile(FILE* pIn, CReplacementFile& out, const std::string& strName, std::vector<uint8_t>& buffer)
{
    size_t nGot = 0;
    while ((nGot = fread(buffer.data(), 1, buffer.size(), pIn)) > 0) {
        if (!out.Write(buffer.data(), nGot)) {
            PrintError("Writing %s failed: %s\n", out.Target().c_str(), strerror(errno));
            return false;
        }
    }
    // fread gives 0 both at the end of the file and on an error; ferror tells the two apart, so a
    // cut-off copy is not taken for a whole one.
    if (ferror(pIn)) {
        PrintError("Read file failed.%s\n", strName.c_str());
        return false;
    }
    return true;
}

bool AppendPadding(CReplacementFile& out, uint64_t ullCount)
{
    // One block of 0xFF, the value of erased flash, is built on the first call and shared by later
    // ones.
    static const std::vector<uint8_t> ff(kPieceBytes, 0xFF);
    while (ullCount > 0) {
        // 0x900000 bytes go out as 0x800000 and then 0x100000; a count of 0 writes nothing.
        const size_t n = ullCount < ff.size() ? static_cast<size_t>(ullCount) : ff.size();
        if (!out.Write(ff.data(), n)) {
            PrintError("Writing %s failed: %s\n", out.Target().c_str(), strerror(errno));
            return false;
        }
        ullCount -= n;
    }
    return true;
}

// strDest := strSource followed by the images at their offsets from ullTimAddress; strDest may be
// strSource. The destination is replaced whole or left as it was.
bool WriteConcatenatedTim(const std::string& strSource, const std::string& strDest, uint64_t ullTimAddress,
                          uint32_t uiTimPartition, std::list<CImageDescription*>& images)
{
    FilePtr tim = OpenRead(strSource);
    if (!tim) {
        PrintError("Open TIM file  %s failed when padding \n", strSource.c_str());
        return false;
    }
    CReplacementFile out(strDest);
    if (!out.Create())
        return false;
    std::vector<uint8_t> buffer(kPieceBytes);
    if (!AppendFile(tim.get(), out, strSource, buffer))
        return false;
    // Closed before Commit, since strDest may name this same file.
    tim.reset();

    // The loop writes forward only, so the images must come in rising address order; one that
    // starts before the current end is refused below.
    CZUV_QEX::CompareImagesByPartition(static_cast<int>(uiTimPartition)).SortImages(images);
    uint64_t ullSize = 0;
    for (CImageDescription* pImage : images) {
        const std::string strImage = pImage->ImageFilePath();
        FilePtr in = OpenRead(strImage);
        if (!in) {
            PrintError("Error: Can't open  %s file!\n", strImage.c_str());
            PrintFileCause(strImage, ReadError(strImage));
            return false;
        }
        if (fflush(out.Stream()) != 0) {
            PrintError("Writing %s failed: %s\n", strDest.c_str(), strerror(errno));
            return false;
        }
        // The stream position is the joined size so far. A failed ftello gives -1, which turns
        // into the largest uint64_t and makes the check below refuse the image.
        ullSize = static_cast<uint64_t>(ftello(out.Stream()));
        std::string strAddress = pImage->FlashEntryAddress40();
        const uint64_t ullAddress = TextToNumber64(strAddress);
        // The first test keeps the subtraction from wrapping. With the TIM at 0x1000 and 0x3000
        // bytes written, an image at 0x9000 has offset 0x8000 and gets 0x5000 bytes of padding;
        // one at 0x3000 has offset 0x2000 and is refused.
        if (ullAddress < ullTimAddress || ullAddress - ullTimAddress < ullSize) {
            PrintError("DTIM file  %s size is larger image offset, it is invalid \n", strSource.c_str());
            return false;
        }
        if (!AppendPadding(out, ullAddress - ullTimAddress - ullSize) ||
            !AppendFile(in.get(), out, strImage, buffer))
            return false;
    }
    return out.Commit();
}
}  // namespace

bool CZUV_QEX::ConcatenateTIMWithImg(const std::string& strTimPath, uint64_t ullTimAddress, uint32_t uiTimPartition,
                                     std::list<CImageDescription*>* pImages)
{
    if (pImages == nullptr) {
        PrintError("plist is NULL \n");
        return false;
    }
    if (pImages->empty())
        return true;
    return WriteConcatenatedTim(strTimPath, strTimPath, ullTimAddress, uiTimPartition, *pImages);
}

bool CZUV_QEX::AppendAllOBMToNtim(std::list<CImageDescription*>* pImages)
{
    const std::string& strFamily = m_BlfHeaderInfo.FlashFamily;
    if (strFamily.find("NAND") == std::string::npos && strFamily != "SPI-NOR")
        return true;
    if (pImages == nullptr || pImages->empty()) {
        PrintError("Image list is empty.\n");
        return false;
    }
    if (!m_bTimhIncluded)
        return true;

    uint64_t ullTimAddress = 0;
    CImageDescription* pTimh = nullptr;
    std::list<CImageDescription*> appended;
    for (CImageDescription* pImage : *pImages) {
        std::string strAddress = pImage->FlashEntryAddress40();
        const uint64_t ullAddress = TextToNumber64(strAddress);
        // Taking the address before the range test keeps the TIMH out of its own list: its offset
        // is then 0, and the test asks for more.
        if (pImage->ImageId().find("TIMH") != std::string::npos && pImage->TimIncluded() == 1) {
            ullTimAddress = ullAddress;
            pTimh = pImage;
        }
        // With the TIMH at 0 and a block size of 0x20000, an image at 0x1F000 is taken and one at
        // 0x20000 is not.
        if (pImage->TimIncluded() == 1 && pImage->ImageEnable() &&
            pImage->PartitionNumber() == static_cast<uint32_t>(m_nTimhPartition) && ullAddress > ullTimAddress &&
            ullAddress - ullTimAddress < m_BlfHeaderInfo.FlashBlockSize) {
            pImage->SetConcatenatedWithTim(true);
            appended.push_back(pImage);
        }
    }
    // With m_bSkipTimBuilder set, a TIMH without followers is still copied.
    if (pTimh == nullptr || (appended.empty() && !m_bSkipTimBuilder))
        return true;

    // Always from the file the copy came from, so a repeated call starts from the same bytes.
    std::string strSource = pTimh->ImageFilePath();
    auto itSource = m_ObmTimSources.find(strSource);
    if (itSource != m_ObmTimSources.end())
        strSource = itSource->second;
    std::string strName = strSource;
    FileNameOfPath(strName);
    std::string strCopy = Folders().strAbsBlfTemp + "/" + strName;
    // A source that already lies in the temp folder gets a prefixed copy; writing over it would
    // make the next call append the images a second time.
    if (strCopy == strSource)
        strCopy = Folders().strAbsBlfTemp + "/Ntim_" + strName;
    if (!CheckPathLength(strCopy) ||
        !WriteConcatenatedTim(strSource, strCopy, ullTimAddress, static_cast<uint32_t>(m_nTimhPartition), appended)) {
        PrintError("ConcatenateTIMWithImg failed\n");
        return false;
    }
    // Recorded once the copy exists, so a later call that finds strCopy as the TIMH path gets back
    // to the source.
    m_ObmTimSources[strCopy] = strSource;
    pTimh->SetImageFilePath(strCopy);
    return true;
}

// The output is four magic bytes and then the first OBMI image. A missing OBMI entry throws, while
// file failures return false, so a caller has to handle both.
bool CZUV_QEX::WriteDkbFromObm(const std::string& strOutput)
{
    CImageDescription* pObm = nullptr;
    for (CImageDescription* pImage : m_TimDescriptor.ImagesList()) {
        if (pImage->ImageId() == "OBMI") {
            pObm = pImage;
            break;
        }
    }
    if (pObm == nullptr)
        throw CZUVQEXexception("OBM file don't exist!\n");
    const std::string strObm = pObm->ImageFilePath();
    FilePtr in = OpenRead(strObm);
    if (!in) {
        PrintError("Could not open %s , it maybe not exist\n", strObm.c_str());
        return false;
    }
    CReplacementFile out(strOutput);
    if (!out.Create())
        return false;
    const uint8_t magic[4] = {0x49, 0x42, 0x4B, 0x44};   // 0x444B4249, little-endian
    std::vector<uint8_t> buffer(kPieceBytes);
    if (!out.Write(magic, sizeof(magic))) {
        PrintError("Writing %s failed: %s\n", strOutput.c_str(), strerror(errno));
        return false;
    }
    // The short circuit keeps a partly copied file from being committed.
    return AppendFile(in.get(), out, strObm, buffer) && out.Commit();
}
