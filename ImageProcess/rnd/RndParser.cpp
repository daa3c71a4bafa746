/*
 * Unpacks an RND file into separate files below an output folder, all of them or none.
 * OpenReliableDataFile runs first and stores the stream, the file's device and inode, and the
 * output folder that the later steps use. CreateEntryFiles then checks the image and its names,
 * makes the folders, writes each entry to a temporary and renames them all in one commit. Folders
 * made on the way are kept in m_vMadeFolders so that RollBack can remove them after a failure.
 * m_bLineOpen marks a log message printed without its newline, which EndOpenLine supplies later.
 */
#include "RndParser.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "FileIdentity.h"
#include "LittleEndianWords.h"
#include "PathText.h"
#include "ProgramOutput.h"
#include "ReplacementFile.h"
#include "RunCommit.h"
#include "RunPlan.h"
#include "ZUVQEXexception.h"

namespace
{
// nWriteError: 0 when the source could not be read, else errno of the failed write.
bool CopyRange(RndFormat::CRndSource& source, uint64_t nOffset, uint64_t nSize, std::vector<uint8_t>& buffer,
               CReplacementFile& out, int& nWriteError)
{
    // The buffer must not be empty, or each round would move nothing and the loop would not end. A
    // range of 0x30000 bytes through a 0x20000-byte buffer takes two rounds.
    nWriteError = 0;
    while (nSize > 0)
    {
        const size_t n = nSize < buffer.size() ? static_cast<size_t>(nSize) : buffer.size();
        if (!source.ReadAt(nOffset, buffer.data(), n))
            return false;
        if (!out.Write(buffer.data(), n))
        {
            // EIO replaces an errno of 0, because 0 would tell the caller that reading failed and
            // not writing.
            nWriteError = errno != 0 ? errno : EIO;
            return false;
        }
        nOffset += n;
        nSize -= n;
    }
    return true;
}

std::string WithoutTrailingSlashes(std::string sPath)
{
    // "/out//" becomes "/out" and "///" becomes "/". An empty path stays empty, which the caller
    // tests for.
    while (sPath.size() > 1 && sPath.back() == '/')
        sPath.pop_back();
    return sPath;
}
}  // namespace

CRndParser::CRndParser() : m_pFile(nullptr), m_nRndDevice(0), m_nRndInode(0), m_bLineOpen(false), m_bSync(true) {}

CRndParser::~CRndParser()
{
    if (m_pFile != nullptr)
        std::fclose(m_pFile);
}

void CRndParser::EndOpenLine()
{
    if (m_bLineOpen)
        PrintLog("\n");
    m_bLineOpen = false;
}

bool CRndParser::OpenReliableDataFile(const std::string& sRndPath, const std::string& sOutputFolder)
{
    // The same parser can open one file after another. The pointer is cleared at once, so a
    // failure below does not leave a closed stream behind.
    if (m_pFile != nullptr)
    {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
    EndOpenLine();
    m_sRndPath = sRndPath;
    m_sOutputFolder = WithoutTrailingSlashes(sOutputFolder);
    if (m_sOutputFolder.empty())
    {
        PrintError("The output folder for %s is empty.\n", sRndPath.c_str());
        return false;
    }
    if (FileExists(m_sOutputFolder) && !IsDirectory(m_sOutputFolder))
    {
        PrintError("File %s has exist,don't create the same name folder\n", m_sOutputFolder.c_str());
        return false;
    }
    // Opened without waiting and checked for its type first: a FIFO would block the open for ever.
    struct stat st;
    const int fd = open(sRndPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // The type is checked on the open descriptor and not on the path, so it belongs to the file
    // that is read. Once fdopen succeeds the stream owns the descriptor; in each failing case it
    // is closed here and m_pFile stays null.
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
                    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
                    (m_pFile = fdopen(fd, "rb")) == nullptr))
        close(fd);
    // Looks at the path again only to choose the message; both this case and the next one return
    // false.
    if (m_pFile == nullptr && stat(sRndPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    {
        PrintError("The reliable data file %s is not a regular file.\n", sRndPath.c_str());
        return false;
    }
    if (m_pFile == nullptr)
    {
        PrintLog("Open Reliable Data File Failed!");
        m_bLineOpen = true;
        return false;
    }
    // st still holds the fstat result, since the stat above runs only without a stream. CheckNames
    // compares the target of each entry with this pair.
    m_nRndDevice = static_cast<unsigned long long>(st.st_dev);
    m_nRndInode = static_cast<unsigned long long>(st.st_ino);
    const uint64_t nSize = static_cast<uint64_t>(st.st_size);
    // Exactly 0x20000 bytes still passes. A larger file passes only when its first entry, at
    // offset 20, has the Webdata type.
    if (nSize <= g_nRndSizeLimit)
        return true;
    uint8_t type[4];
    RndFormat::CRndStreamSource source(m_pFile);
    if (source.ReadAt(RndFormat::HEADER_SIZE + RndFormat::ENT_TYPE, type, sizeof type) &&
        LittleEndian::GetWord(type) == RndFormat::TYPE_WEBDATA)
    {
        PrintLog("RebiableDada is Webdata.bin file.");
        m_bLineOpen = true;
        return true;
    }
    PrintLog("Images length amount:0x%" PRIx64 " bytes exceeds 0x20000 bytes limit!", nSize);
    m_bLineOpen = true;
    return false;
}

// Nothing is written until the image and the names have both passed, so the returns before that
// need no RollBack. vEntries is extended only after the commit, so a failure leaves the caller's
// list as it was.
bool CRndParser::CreateEntryFiles(std::vector<RndEntryInfo>& vEntries)
{
    EndOpenLine();
    if (m_pFile == nullptr)
    {
        PrintError("No reliable data file is open.\n");
        return false;
    }
    RndFormat::CRndStreamSource source(m_pFile);
    RndFormat::Layout layout;
    std::string sFault;
    if (!RndFormat::CheckRndImage(source, layout, sFault))
    {
        PrintError("Damaged reliable data file %s: %s; nothing is written.\n", m_sRndPath.c_str(), sFault.c_str());
        return false;
    }
    if (!CheckNames(layout))
        return false;
    m_vMadeFolders.clear();
    std::vector<RndEntryInfo> vMade;
    bool bWritten;
    {
        std::vector<std::unique_ptr<CReplacementFile>> vStaged;
        // The chain stops at the first failure. With m_bSync set, the data is synced before any
        // rename, so a crash cannot leave a final name on contents that never reached the disk.
        bWritten = MakeOutputFolder() && WriteEntries(source, layout, vStaged, vMade) && SyncOutput("data") &&
                   CommitEntries(vStaged);
        // Temporaries not renamed are removed here, before the folders that hold them.
    }
    EndOpenLine();
    if (!bWritten)
        RollBack();
    else
        vEntries.insert(vEntries.end(), vMade.begin(), vMade.end());
    m_vMadeFolders.clear();
    return bWritten;
}

// Finds clashes between names before writing starts. Each name is compared with the earlier ones
// in both directions: "a" and then "a/b" needs a folder where a file goes, while "a/b" and then
// "a" puts a file where a folder is needed.
bool CRndParser::CheckNames(const RndFormat::Layout& layout)
{
    // name -> offset of its entry; each folder a name implies -> offset of the first entry below it
    std::map<std::string, uint64_t> files;
    std::map<std::string, uint64_t> folders;
    for (const RndFormat::EntryLayout& entry : layout.entries)
    {
        char szFault[160];
        // emplace keeps the first entry of a name, so the lookup below yields the offset of the
        // earlier one.
        if (!files.emplace(entry.sName, entry.nOffset).second)
            std::snprintf(szFault, sizeof szFault, "an earlier entry at offset 0x%" PRIx64 " has the same name",
                          files[entry.sName]);
        else if (folders.count(entry.sName) != 0)
            std::snprintf(szFault, sizeof szFault, "the entry at offset 0x%" PRIx64 " needs a folder of this name",
                          folders[entry.sName]);
        else
        {
            // Empty text means no fault so far, and each later test runs only while it stays
            // empty. The name "a/b/c" records the folders "a" and "a/b".
            szFault[0] = '\0';
            for (size_t nSlash = entry.sName.find('/'); nSlash != std::string::npos && szFault[0] == '\0';
                 nSlash = entry.sName.find('/', nSlash + 1))
            {
                const std::string sFolder = entry.sName.substr(0, nSlash);
                folders.emplace(sFolder, entry.nOffset);
                if (files.count(sFolder) != 0)
                    std::snprintf(szFault, sizeof szFault,
                                  "the entry at offset 0x%" PRIx64 " is a file where this name needs a folder",
                                  files[sFolder]);
            }
            // The file being read would be replaced by one of its own entries.
            struct stat st;
            // stat follows links, so a target that reaches the open file through a link is caught
            // too. A target that does not exist makes stat fail and passes.
            if (szFault[0] == '\0' && stat((m_sOutputFolder + "/" + entry.sName).c_str(), &st) == 0 &&
                static_cast<unsigned long long>(st.st_dev) == m_nRndDevice &&
                static_cast<unsigned long long>(st.st_ino) == m_nRndInode)
                std::snprintf(szFault, sizeof szFault, "it names the reliable data file itself");
            if (szFault[0] == '\0')
            {
                // Each entry file joins the run's plan before anything is written: an entry that is another
                // file of the run is refused like any output.
                if (CRunPlan* pPlan = CRunPlan::Active())
                {
                    try
                    {
                        pPlan->AddOutput(m_sOutputFolder + "/" + entry.sName, "entry file");
                    }
                    catch (const CZUVQEXexception& e)
                    {
                        PrintError("%s\nnothing is written.\n", e.GetMessage().c_str());
                        return false;
                    }
                }
                continue;
            }
        }
        PrintError("Damaged reliable data file %s: entry at offset 0x%" PRIx64 ": the name \"%s\" cannot be written: "
                   "%s; nothing is written.\n",
                   m_sRndPath.c_str(), entry.nOffset, entry.sName.c_str(), szFault);
        return false;
    }
    return true;
}

bool CRndParser::MakeOutputFolder()
{
    // The missing folders from the output folder up to the first one that is there.
    std::vector<std::string> vMissing;
    // With "/a/b/c" wanted and only "/a" present, this collects "/a/b/c" and "/a/b"; the next loop
    // runs backwards to make the parent first. A relative name without a slash ends the walk with
    // an empty string.
    for (std::string sFolder = m_sOutputFolder; !sFolder.empty() && !FileExists(sFolder);)
    {
        vMissing.push_back(sFolder);
        const size_t nSlash = WithoutTrailingSlashes(sFolder).rfind('/');
        sFolder = nSlash == std::string::npos ? std::string() : WithoutTrailingSlashes(sFolder.substr(0, nSlash));
    }
    for (auto it = vMissing.rbegin(); it != vMissing.rend(); ++it)
    {
        // Only folders made here are recorded. One that appeared in the meantime is accepted but
        // left out, so RollBack does not touch it.
        if (mkdir(it->c_str(), 0777) == 0)
            m_vMadeFolders.push_back(*it);
        else if (errno != EEXIST || !IsDirectory(*it))
        {
            PrintError("Create folder %s failed\n", it->c_str());
            return false;
        }
    }
    // When nothing was missing the loop checked nothing, so this catches an existing path that is
    // not a folder.
    if (!IsDirectory(m_sOutputFolder))
    {
        PrintError("Create folder %s failed\n", m_sOutputFolder.c_str());
        return false;
    }
    return true;
}

bool CRndParser::EnterFolder(const std::string& sFolder)
{
    struct stat st;
    // lstat looks at a link itself and not at what it leads to. A linked folder would otherwise
    // carry entries outside the output folder, which the test of the names alone cannot prevent.
    if (lstat(sFolder.c_str(), &st) == 0)
    {
        if (S_ISDIR(st.st_mode))
            return true;
        PrintError("%s is not a folder (a symbolic link is not followed).\n", sFolder.c_str());
        return false;
    }
    if (!CheckPathLength(sFolder) || mkdir(sFolder.c_str(), 0777) != 0)
    {
        PrintError("Create folder %s failed\n", sFolder.c_str());
        return false;
    }
    // Parents enter the list before their sub-folders, because WriteEntries walks each name from
    // the left; RollBack relies on that order.
    m_vMadeFolders.push_back(sFolder);
    return true;
}

bool CRndParser::WriteEntries(RndFormat::CRndSource& source, const RndFormat::Layout& layout,
                              std::vector<std::unique_ptr<CReplacementFile>>& vStaged, std::vector<RndEntryInfo>& vMade)
{
    std::vector<uint8_t> buffer(g_nRndSizeLimit);
    for (const RndFormat::EntryLayout& entry : layout.entries)
    {
        // For the name "a/b/c" the loop enters "a" and then "a/b" below the output folder, and
        // nStart ends at "c". A name without a slash goes straight into the output folder.
        std::string sFolder = m_sOutputFolder;
        size_t nStart = 0;
        for (size_t nSlash; (nSlash = entry.sName.find('/', nStart)) != std::string::npos; nStart = nSlash + 1)
        {
            sFolder += "/" + entry.sName.substr(nStart, nSlash - nStart);
            if (!EnterFolder(sFolder))
                return false;
        }
        const std::string sPath = sFolder + "/" + entry.sName.substr(nStart);
        vStaged.emplace_back(new CReplacementFile(sPath));
        CReplacementFile& out = *vStaged.back();
        out.SyncBeforeRename(false);  // the whole file system is synced once, after the last entry
        if (!out.Create())
        {
            PrintLog("Create File: \"%s\"Failed!\n", sPath.c_str());
            return false;
        }
        uint64_t nWritten = entry.nDataLength;
        bool bCopied;
        int nWriteError = 0;
        if (entry.nType == RndFormat::TYPE_MEP)
        {
            // The MEP file is its body and its tail; the 0xFF between them only aligns the tail.
            nWritten = entry.nMepLength;
            // With an MEP length of 258 and a data length of 261, the first copy takes bytes 0 to
            // 236 and the second takes 21 bytes from 240. The 3 filler bytes between them are
            // skipped, and the file gets 258 bytes.
            const uint32_t nTail = RndFormat::MEP_TAIL_SIZE;
            bCopied = CopyRange(source, entry.nDataOffset, entry.nMepLength - nTail, buffer, out, nWriteError) &&
                      CopyRange(source, entry.nDataOffset + entry.nDataLength - nTail, nTail, buffer, out,
                                nWriteError);
        }
        else
            bCopied = CopyRange(source, entry.nDataOffset, entry.nDataLength, buffer, out, nWriteError);
        if (!bCopied && nWriteError != 0)
        {
            PrintError("Writing %s failed: %s\n", sPath.c_str(), std::strerror(nWriteError));
            return false;
        }
        if (!bCopied)
        {
            PrintError("Writing %s failed: the reliable data file %s cannot be read.\n", sPath.c_str(),
                       m_sRndPath.c_str());
            return false;
        }
        // Closed now, so a file of many entries holds no more than one stream open.
        if (!out.Prepare())
        {
            PrintLog("Create File: \"%s\"Failed!\n", sPath.c_str());
            PrintFileCause(sPath, out.ErrorNumber());
            return false;
        }

        RndEntryInfo info;
        std::memset(&info, 0, sizeof info);
        info.EntryType = entry.nType;
        // CheckRndImage found a zero within the 116-byte field, so the name has at most 115 bytes
        // and the memset leaves it terminated.
        std::memcpy(info.Name, entry.sName.data(), entry.sName.size());
        info.ExtraWord1 = entry.nExtra1;
        info.ExtraWord2 = entry.nExtra2;
        info.BytesWritten = nWritten;
        vMade.push_back(info);
    }
    return true;
}

bool CRndParser::SyncOutput(const char* pszWhat)
{
    if (!m_bSync)
        return true;
    // One syncfs through the output folder's descriptor covers the file system holding it, in
    // place of a sync for each entry file.
    const int fd = open(m_sOutputFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool bSynced = fd >= 0 && syncfs(fd) == 0;
    // Saved before close, which may change errno.
    const int nError = errno;
    if (fd >= 0)
        close(fd);
    if (!bSynced)
        PrintError("Syncing the %s of the entries in %s failed: %s\n", pszWhat, m_sOutputFolder.c_str(),
                   std::strerror(nError));
    return bSynced;
}

// The entry files go in as one (their folders synced by the commit); an earlier file comes back when
// any of them fails.
bool CRndParser::CommitEntries(std::vector<std::unique_ptr<CReplacementFile>>& vStaged)
{
    CRunCommit commit;
    for (const std::unique_ptr<CReplacementFile>& pStaged : vStaged)
        commit.Add(*pStaged);
    if (commit.Apply())
        return true;
    // Without a failed target there is no file to name, so no message is logged here and no line
    // is left open.
    if (!commit.FailedTarget().empty())
    {
        PrintLog("Create File: \"%s\"Failed!", commit.FailedTarget().c_str());
        m_bLineOpen = true;
    }
    return false;
}

void CRndParser::RollBack()
{
    // Runs backwards because rmdir removes only empty folders, so sub-folders must go first. A
    // folder that has gained other contents stays, as the result of rmdir is ignored.
    for (auto it = m_vMadeFolders.rbegin(); it != m_vMadeFolders.rend(); ++it)
        rmdir(it->c_str());
}
