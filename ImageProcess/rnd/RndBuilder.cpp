/*
 * Builds an RND file from single files or a folder tree and puts it in place once it is complete.
 * CreateRnd starts a replacement file and writes the header, AddEntry appends one padded entry per
 * call, and FinishRnd adds the end marker, checksum and optional fill before committing. The byte
 * count kept by WriteOut drives the alignment and the size limit, and a failed entry sets a flag
 * that makes FinishRnd refuse the file. AddFolderFiles walks a folder in sorted order and feeds
 * its files to AddEntry.
 */
#include "RndBuilder.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "LittleEndianWords.h"
#include "PathText.h"
#include "ProgramOutput.h"
#include "ReplacementFile.h"
#include "RndFormat.h"
#include "RunPlan.h"
#include "ZUVQEXexception.h"

namespace
{
// Must be at least g_nRndSizeLimit: Reset fills that many bytes, AddEntry reads pieces up to that
// size and FinishRnd lays its fill here.
constexpr size_t kWorkBufferSize = 0x200000;

// Closes the input on every way out.
struct InputFile
{
    // Stays null until fdopen succeeds; up to then AddEntry has to close the bare descriptor
    // itself.
    FILE* p = nullptr;
    ~InputFile()
    {
        if (p != nullptr)
            std::fclose(p);
    }
};
}  // namespace

CRndBuilder::CRndBuilder()
    : m_pBuffer(new uint8_t[kWorkBufferSize]), m_Header(), m_TempId(), m_ClaimId(), m_TargetId(), m_nEntryCount(0),
      m_ullFileSize(0), m_nWriteError(0), m_bFailed(false)
{
    Reset();
}

CRndBuilder::~CRndBuilder() = default;

// Brings the builder back to the state before a file is started. The path is kept, so FinishRnd
// can still name it in its message.
void CRndBuilder::Reset()
{
    m_pRndFile.reset();
    m_EntrySources.clear();
    m_nWriteError = 0;
    m_TempId = FileId();
    m_ClaimId = FileId();
    m_TargetId = FileId();
    std::memset(m_pBuffer.get(), 0xFF, g_nRndSizeLimit);
    m_nEntryCount = 0;
    m_ullFileSize = 0;
    m_bFailed = false;
    std::vector<uint8_t> header;
    RndFormat::AppendFileHeader(header, 0);
    std::memcpy(m_Header, header.data(), sizeof m_Header);
    std::memcpy(m_pBuffer.get(), m_Header, sizeof m_Header);
}

bool CRndBuilder::WriteOut(const void* pData, size_t nSize)
{
    if (m_pRndFile == nullptr)
        return false;
    if (!m_pRndFile->Write(pData, nSize))
    {
        // Falls back to EIO so that a failed write leaves a nonzero code; zero means that no write
        // has failed.
        m_nWriteError = errno != 0 ? errno : EIO;
        return false;
    }
    // Counts bytes that were written successfully. FinishRnd takes this as the file's length for
    // padding, checksum and limit.
    m_ullFileSize += nSize;
    return true;
}

bool CRndBuilder::WriteFill(size_t nSize)
{
    // Spelled out in full because missing initializers would become 0x00 rather than 0xFF.
    static const uint8_t kFill[64] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    while (nSize > 0)
    {
        // 150 bytes go out as 64, 64 and 22. A size of 0 writes nothing and succeeds.
        const size_t n = std::min(nSize, sizeof kFill);
        if (!WriteOut(kFill, n))
            return false;
        nSize -= n;
    }
    return true;
}

bool CRndBuilder::CreateRnd(const char* pszPath)
{
    PrintLog("CreateRnd for file %s\n", pszPath != nullptr ? pszPath : "");
    if (pszPath == nullptr)
        return false;
    Reset();
    m_sRndPath = pszPath;
    if (!CheckPathLength(m_sRndPath))
        return false;
    m_pRndFile.reset(new CReplacementFile(m_sRndPath));
    if (!m_pRndFile->Create())
    {
        m_pRndFile.reset();
        return false;
    }
    // The identities of the temporary file, an already existing target and the claim are noted for
    // IsOwnFile. One that cannot be read stays unset and matches nothing. stat follows a link at
    // the target path, while lstat takes the claim entry itself.
    struct stat st;
    if (fstat(fileno(m_pRndFile->Stream()), &st) == 0)
        m_TempId = FileId{true, st.st_dev, st.st_ino};
    if (stat(m_sRndPath.c_str(), &st) == 0)
        m_TargetId = FileId{true, st.st_dev, st.st_ino};
    if (lstat(m_pRndFile->ClaimPath().c_str(), &st) == 0)
        m_ClaimId = FileId{true, st.st_dev, st.st_ino};
    if (WriteOut(m_Header, sizeof m_Header))
        return true;
    PrintError("Writing %s failed.\n", m_sRndPath.c_str());
    PrintFileCause(m_sRndPath, m_nWriteError);
    return false;
}

// AddFolderFiles reads an empty text as "no write failed".
std::string CRndBuilder::WriteFailure() const { return FileCauseText(m_sRndPath, m_nWriteError); }

bool CRndBuilder::IsOwnFile(dev_t nDevice, ino_t nInode) const
{
    if (m_pRndFile == nullptr)
        return false;
    // Compares device and inode instead of paths, so a hard link or another spelling of the path
    // is recognized too.
    for (const FileId& id : {m_TempId, m_TargetId, m_ClaimId})
        if (id.bSet && id.nDevice == nDevice && id.nInode == nInode)
            return true;
    return false;
}

bool CRndBuilder::AddEntry(uint32_t nType, const std::string& sFilePath, const std::string& /*sUnused*/,
                           std::string sEntryName)
{
    // Entry names use backslashes: "a/b.bin" is stored as "a\b.bin". This comes before the
    // duplicate check, so both spellings count as one name.
    std::replace(sEntryName.begin(), sEntryName.end(), '/', '\\');
    if (m_pRndFile == nullptr)
    {
        PrintError("AddEntry: no RND file is started.\n");
        return false;
    }
    // Every way out but success, a throw included, leaves the file unfinishable.
    const bool bFailedBefore = m_bFailed;
    // Set first and put back at the end. Restoring the earlier value, not false, keeps a previous
    // failure in force after a later entry succeeds.
    m_bFailed = true;
    InputFile in;
    // Opened without waiting, so a FIFO is found by its type instead of blocking the open.
    const int fd = open(sFilePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    // A socket or a device that cannot be opened is there all the same: named for what it is.
    if (fd < 0 && stat(sFilePath.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    {
        PrintError("%s is not a regular file: it cannot be packed.\n", sFilePath.c_str());
        return false;
    }
    // The checks from here on use fstat on the open descriptor, so they describe the file that
    // will be read even if the path changes meanwhile. A file that cannot be opened is reported by
    // an exception, the other cases by false.
    if (fd < 0 || fstat(fd, &st) != 0)
    {
        if (fd >= 0)
            close(fd);
        throw CZUVQEXexception::Format("open file %s is not exist\n", sFilePath.c_str());
    }
    if (!S_ISREG(st.st_mode) || IsOwnFile(st.st_dev, st.st_ino))
    {
        close(fd);
        PrintError(S_ISREG(st.st_mode) ? "%s is the RND file being written: it cannot be one of its entries.\n"
                                       : "%s is not a regular file: it cannot be packed.\n",
                   sFilePath.c_str());
        return false;
    }
    // Blocking mode is restored before the descriptor goes to stdio. Once fdopen succeeds, the
    // InputFile owns the descriptor and closes it; if either step fails, it is closed by hand.
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 || (in.p = fdopen(fd, "rb")) == nullptr)
    {
        close(fd);
        PrintError("Reading %s failed.\n", sFilePath.c_str());
        return false;
    }
    const uint64_t nSize = static_cast<uint64_t>(st.st_size);
    PrintLog("AddEntry:sFileNametoRD is %s\n", sEntryName.c_str());
    // At most NAME_SIZE - 1 bytes are accepted, which leaves at least one byte of the name field
    // free.
    if (sEntryName.size() >= RndFormat::NAME_SIZE)
    {
        PrintError("Entry name %s is too long for an RND entry (%zu bytes, at most %u).\n", sEntryName.c_str(),
                   sEntryName.size(), RndFormat::NAME_SIZE - 1);
        return false;
    }
    // The parser writes one file per name: a second entry of a name would replace the first.
    const auto earlier = m_EntrySources.find(sEntryName);
    if (earlier != m_EntrySources.end())
    {
        PrintError("The files %s and %s would both be stored as the RND entry %s.\n", earlier->second.c_str(),
                   sFilePath.c_str(), sEntryName.c_str());
        return false;
    }

    // The data: the file (or the MEP layout) and nExtra bytes after it (IMEI: one 0x00), then 0xFF.
    uint64_t nDataLength = nSize;
    std::vector<uint8_t> mepData;
    if (nType == RndFormat::TYPE_MEP)
    {
        if (!RndFormat::IsMepFileSize(nSize))
            throw CZUVQEXexception(
                "Invalid input MEP file size for RD bin,please check if your MEP bin file is right !");
        PrintLog("AddEntry for MEP TYPE %s\n", sFilePath.c_str());
        // The size check above has to guarantee at least MEP_TAIL_SIZE bytes, or this subtraction
        // would wrap.
        const uint32_t nBody = static_cast<uint32_t>(nSize) - RndFormat::MEP_TAIL_SIZE;
        // Moves the tail to a multiple of 16: a body of 20 bytes gets 12 bytes of 0xFF and the
        // tail starts at 32. The outer % 16 turns 16 into 0 for a body that is already aligned.
        const uint32_t nAlign = (16 - nBody % 16) % 16;
        mepData.assign(nBody + nAlign + RndFormat::MEP_TAIL_SIZE, 0xFF);
        if (std::fread(mepData.data(), 1, nBody, in.p) != nBody ||
            std::fread(mepData.data() + nBody + nAlign, 1, RndFormat::MEP_TAIL_SIZE, in.p) != RndFormat::MEP_TAIL_SIZE)
        {
            PrintError("Reading %s failed.\n", sFilePath.c_str());
            return false;
        }
        nDataLength = mepData.size();
    }
    const bool bImei256 = nType == RndFormat::TYPE_IMEI && nSize == RndFormat::IMEI_STORED_FILE_SIZE;
    if (bImei256)
        nDataLength = nSize + 1;
    // An IMEI file of that size grows by four bytes in the entry: one 0x00 that counts as data and
    // three 0xFF of padding.
    const uint32_t nPadding = bImei256 ? 3 : RndFormat::PaddingTo4(nDataLength);
    // Tested in 64 bits before the cast below, which would silently cut a larger length.
    if (nDataLength > RndFormat::MAX_PADDED_LENGTH - nPadding)
    {
        PrintError("File %s is too large for an RND entry (0x%" PRIx64 " bytes, at most 0x%X).\n", sFilePath.c_str(),
                   nSize, RndFormat::MAX_PADDED_LENGTH);
        return false;
    }
    const uint32_t nPadded = static_cast<uint32_t>(nDataLength) + nPadding;

    std::vector<uint8_t> header;
    // The length goes out ahead of the data, so name, duplicate and size checks all come before
    // this first write.
    RndFormat::AppendEntryHeader(header, nType, RndFormat::LengthWord(nPadded, nPadding), sEntryName);
    if (!WriteOut(header.data(), header.size()))
        return false;
    if (!mepData.empty())
    {
        if (!WriteOut(mepData.data(), mepData.size()))
            return false;
    }
    else
    {
        // Copies exactly the size seen by fstat, because the header already states it. A file of
        // two and a half times g_nRndSizeLimit takes three pieces. One that has shrunk gives a
        // short read and fails; bytes appended since are left out. An empty file skips the loop
        // and has no data.
        for (uint64_t nLeft = nSize; nLeft > 0;)
        {
            const size_t nPiece = nLeft < g_nRndSizeLimit ? static_cast<size_t>(nLeft) : g_nRndSizeLimit;
            if (std::fread(m_pBuffer.get(), 1, nPiece, in.p) != nPiece)
            {
                PrintError("Reading %s failed.\n", sFilePath.c_str());
                return false;
            }
            if (!WriteOut(m_pBuffer.get(), nPiece))
                return false;
            nLeft -= nPiece;
        }
        static const uint8_t kZero = 0;
        if (bImei256 && !WriteOut(&kZero, 1))
            return false;
    }
    if (!WriteFill(nPadding))
        return false;
    ++m_nEntryCount;
    // Recorded after the last write, so the map holds complete entries. The source path is kept
    // for the duplicate message.
    m_EntrySources.emplace(sEntryName, sFilePath);
    m_bFailed = bFailedBefore;
    return true;
}

// Pads and marks the end, closes the stream, then reopens the temporary file to patch in the
// checksum. Every way out releases m_pRndFile, so another entry needs a new CreateRnd.
bool CRndBuilder::FinishRnd(bool bWebdata)
{
    if (m_pRndFile == nullptr || m_bFailed)
    {
        PrintError("FinishRnd: the RND file %s is not complete and is not written.\n", m_sRndPath.c_str());
        m_pRndFile.reset();
        return false;
    }
    uint8_t marker[4];
    LittleEndian::PutWord(marker, RndFormat::END_MARKER);
    // The marker has to start on a 4-byte boundary. WriteOut counts these bytes, so the checksum
    // length below includes them.
    if (!WriteFill(RndFormat::PaddingTo4(m_ullFileSize)) || !WriteOut(marker, sizeof marker))
    {
        PrintError("Writing %s failed.\n", m_sRndPath.c_str());
        PrintFileCause(m_sRndPath, m_nWriteError);
        m_pRndFile.reset();
        return false;
    }
    if (!m_pRndFile->Close())
    {
        m_pRndFile.reset();
        return false;
    }

    // Reopened in "rb+" to overwrite bytes in the header without truncating the file.
    FILE* pFile = std::fopen(m_pRndFile->TempPath().c_str(), "rb+");
    bool bDone = pFile != nullptr;
    int nError = bDone ? 0 : errno;
    if (bDone)
    {
        RndFormat::CRndStreamSource source(pFile);
        uint32_t nSum = 0;
        uint8_t sum[4];
        // Runs before the 0xFF fill is appended and with the length up to the marker, so the fill
        // is not part of the sum.
        bDone = RndFormat::ComputeChecksum(source, m_ullFileSize, nSum);
        LittleEndian::PutWord(sum, nSum);
        bDone = bDone && fseeko(pFile, RndFormat::HDR_CHECKSUM, SEEK_SET) == 0 &&
                std::fwrite(sum, 1, sizeof sum, pFile) == sizeof sum;
        if (!bDone)
            nError = errno;
        // Without bWebdata the file is brought to exactly g_nRndSizeLimit bytes. A file already at
        // the limit gets a fill of 0 bytes and passes; a longer one is refused.
        if (bDone && !bWebdata)
        {
            if (m_ullFileSize > g_nRndSizeLimit)
            {
                PrintLog("RND file length is larger than %dk.\n", static_cast<int>(g_nRndSizeLimit / 1024));
                std::fclose(pFile);
                m_pRndFile.reset();
                return false;
            }
            // The work buffer also carries file pieces, so its 0xFF fill is laid anew.
            const size_t nFill = g_nRndSizeLimit - static_cast<size_t>(m_ullFileSize);
            std::memset(m_pBuffer.get(), 0xFF, nFill);
            bDone = fseeko(pFile, 0, SEEK_END) == 0 && std::fwrite(m_pBuffer.get(), 1, nFill, pFile) == nFill;
            if (bDone)
                m_ullFileSize = g_nRndSizeLimit;
            else
                nError = errno;
        }
        // Buffered bytes may reach the disk only here, so a failing fclose fails the whole file.
        // Its errno is taken just when the earlier steps succeeded, which keeps the first cause.
        const bool bClosed = std::fclose(pFile) == 0;
        if (bDone && !bClosed)
            nError = errno;
        bDone = bClosed && bDone;
    }
    if (!bDone)
    {
        PrintError("Writing %s failed.\n", m_sRndPath.c_str());
        PrintFileCause(m_sRndPath, nError != 0 ? nError : EIO);
        m_pRndFile.reset();
        return false;
    }
    // The last step, reached when the writes and the close have succeeded; its result is the
    // result of the whole build.
    bDone = m_pRndFile->Commit();
    m_pRndFile.reset();
    return bDone;
}

// Adds the files below sFolder, calling itself for subfolders. sRoot is passed down unchanged, so
// entry names stay relative to the same top folder at any depth.
bool AddFolderFiles(CRndBuilder& builder, const std::string& sFolder, uint32_t nType, const std::string& sRoot)
{
    DIR* pDir = opendir(sFolder.c_str());
    if (pDir == nullptr)
    {
        PrintLog("Cannot open directory:%s\n", sFolder.c_str());
        return false;
    }
    std::vector<std::string> vNames;
    while (const dirent* pEntry = readdir(pDir))
    {
        if (std::strcmp(pEntry->d_name, ".") != 0 && std::strcmp(pEntry->d_name, "..") != 0)
            vNames.push_back(pEntry->d_name);
    }
    // The names are collected first and the handle is closed before the walk, so deep trees do not
    // pile up open directories and an exception from AddEntry leaves none open.
    closedir(pDir);
    std::sort(vNames.begin(), vNames.end());  // byte order: the same folder gives the same file anywhere

    // The closing slash keeps a root "/data/a" from matching files under "/data/ab".
    const std::string sRootSlash = (!sRoot.empty() && sRoot.back() == '/') ? sRoot : sRoot + "/";
    // A folder packed from inside the engine's own folders is packed as it is.
    const CRunPlan* pPlan = CRunPlan::Active();
    if (pPlan != nullptr && pPlan->IsOwnedFolder(sFolder))
        pPlan = nullptr;
    for (const std::string& sName : vNames)
    {
        const std::string sFull = sFolder + "/" + sName;
        struct stat st;
        if (lstat(sFull.c_str(), &st) != 0)
            continue;  // gone since the listing
        // The engine's own folders and files (a temporary root under this folder, its claim) hold none of
        // the user's files.
        if (pPlan != nullptr && !S_ISLNK(st.st_mode) &&
            (S_ISDIR(st.st_mode) ? pPlan->IsOwnedFolder(sFull) : pPlan->IsOwnedFile(sFull)))
            continue;
        // Links are skipped without failing the run, which also rules out loops through linked
        // folders. A link with no target falls under the second message.
        if (S_ISLNK(st.st_mode))
        {
            const bool bToFolder = stat(sFull.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            PrintLog(bToFolder ? "%s is a symbolic link to a folder: it is not walked.\n"
                               : "%s is a symbolic link: it is not packed.\n",
                     sFull.c_str());
            continue;
        }
        if (S_ISDIR(st.st_mode))
        {
            PrintLog("file is a folder  it is: %s\n", sFull.c_str());
            if (!AddFolderFiles(builder, sFull, nType, sRoot))
                return false;
            continue;
        }
        if (!S_ISREG(st.st_mode))
        {
            PrintError("%s is not a regular file: it cannot be packed.\n", sFull.c_str());
            return false;
        }
        // Skipped quietly here, because the output may well lie inside the packed folder; AddEntry
        // would treat the same file as an error.
        if (builder.IsOwnFile(st.st_dev, st.st_ino))
        {
            PrintLog("%s is the RND file being written: it is not packed.\n", sFull.c_str());
            continue;
        }
        PrintLog("it is a file,name is:%s\n", sFull.c_str());
        // With root "/data/in", the file "/data/in/x/y.bin" becomes "x/y.bin", which AddEntry then
        // stores with a backslash. A path outside the root keeps its full text.
        const std::string sEntryName =
            sFull.compare(0, sRootSlash.size(), sRootSlash) == 0 ? sFull.substr(sRootSlash.size()) : sFull;
        if (!builder.AddEntry(nType, sFull, "", sEntryName))
        {
            // A write into the RND file has no line of its own: named here, as for a file given alone.
            const std::string strWrite = builder.WriteFailure();
            if (!strWrite.empty())
                PrintError("File %s failed for:\nWriting its entry into the RND file failed: %s\n", sFull.c_str(),
                           strWrite.c_str());
            return false;
        }
    }
    return true;
}
