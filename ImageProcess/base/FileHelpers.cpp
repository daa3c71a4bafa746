/*
 * Works out paths and carries out the file checks, syncs and copies built on them. Some functions
 * only cut and join text, while others ask the file system, and their answers hold just for that
 * moment. SetAbsolutePath resolves a relative path through GetAbsPath, starting from the
 * executable's folder. CRunInputs gathers the paths a run reads together with their identities,
 * and RefuseOutput hands them to the run plan before the output. Whole-file copies are staged and
 * then committed, while CopyFileRange writes straight into an open file.
 */
#include "FileHelpers.h"

#include "ReplacementFile.h"
#include "RunPlan.h"
#include "ShellCommands.h"
#include "TimLib.h"
#include "ZUVQEXexception.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
bool IsEnterableFolder(const std::string& sPath)
{
    struct stat st;
    return stat(sPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(sPath.c_str(), X_OK) == 0;
}

std::string AfterLastSlash(const std::string& sPath)
{
    size_t pos = sPath.rfind('/');
    return pos == std::string::npos ? sPath : sPath.substr(pos + 1);
}


// Streams sSource into sDestination through CReplacementFile, so a failed copy never leaves a
// half-written destination and a copy onto the same file (by another name) loses nothing.
bool CopyStream(const std::string& sSource, const std::string& sDestination, bool bDropCR)
{
    CReplacementFile out(sDestination);
    if (!StageCopyInto(sSource, out, bDropCR))
        return false;
    if (!out.Commit())
    {
        PrintError("Error: Fail to write file. %s: %s\n", sDestination.c_str(), strerror(out.ErrorNumber()));
        return false;
    }
    return true;
}

bool CreateTestFile(const std::string& sPath)
{
    // Only a name this call itself made may reach the DeleteFile below: O_EXCL fails on whatever
    // is there already, a dangling link included.
    int fd = open(sPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    close(fd);
    DeleteFile(sPath);
    return true;
}
}  // namespace

std::string JoinSlash(const std::string& sFolder, const std::string& sName)
{
    // "a/" and "b" give "a/b", without a doubled slash. An empty folder gives "/b", a path from
    // the root, so a caller that means the current folder must pass ".".
    if (!sFolder.empty() && sFolder.back() == '/')
        return sFolder + sName;
    return sFolder + "/" + sName;
}

std::string FolderHoldingPath(const std::string& sPath)
{
    // "name" gives ".", "/name" gives "/" and "a/b" gives "a", so the result can be opened as a
    // folder. FindSubstring differs: it gives "name" and "" for the first two.
    const size_t nSlash = sPath.rfind('/');
    if (nSlash == std::string::npos)
        return ".";
    return nSlash == 0 ? "/" : sPath.substr(0, nSlash);
}

bool SyncFolder(const std::string& sFolder, int& nError)
{
    // Syncing a file does not by itself put its name on the disk; the name belongs to the folder,
    // which is opened and synced for that.
    const int fd = open(sFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
    {
        nError = errno;
        return false;
    }
    const bool bSynced = fsync(fd) == 0;
    nError = bSynced ? 0 : errno;
    const bool bClosed = close(fd) == 0;
    // The first failure is the one reported: the errno of close counts only when fsync succeeded.
    if (bSynced && !bClosed)
        nError = errno;
    return bSynced && bClosed;
}

bool SyncTree(const std::string& sPath, int& nError, std::string& sFailed)
{
    struct stat st;
    // lstat keeps the walk inside the tree: a link to a folder is seen as a link and not descended
    // into.
    if (lstat(sPath.c_str(), &st) != 0)
    {
        nError = errno;
        sFailed = sPath;
        return false;
    }
    if (S_ISDIR(st.st_mode))
    {
        std::error_code ec;
        // The children are listed before any is visited, so the folder's handle is closed again
        // before the recursion and a deep tree does not hold one open descriptor per level.
        std::vector<std::string> children;
        for (std::filesystem::directory_iterator it(sPath, ec), end; !ec && it != end; it.increment(ec))
            children.push_back(it->path().string());
        if (ec)
        {
            nError = ec.value();
            sFailed = sPath;
            return false;
        }
        for (const std::string& sChild : children)
            if (!SyncTree(sChild, nError, sFailed))
                return false;
        // The folder comes after its children, so a success here means that what it holds was
        // synced before it.
        if (!SyncFolder(sPath, nError))
        {
            sFailed = sPath;
            return false;
        }
        return true;
    }
    // Pipes, sockets and devices are passed over too; opening a pipe for reading could wait for a
    // writer.
    if (!S_ISREG(st.st_mode))
        return true;  // a link's name is its folder's, synced with it
    const int fd = open(sPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const bool bSynced = fd >= 0 && fsync(fd) == 0;
    nError = bSynced ? 0 : errno;
    // The descriptor is closed even after a failed fsync, but its close may set nError only when
    // the sync went well, which keeps the earlier cause.
    if (fd >= 0 && close(fd) != 0 && bSynced)
        nError = errno;
    if (nError != 0)
        sFailed = sPath;
    return nError == 0;
}

bool StageCopyInto(const std::string& sSource, CReplacementFile& out, bool bDropCR)
{
    FILE* pIn = fopen(sSource.c_str(), "rb");
    if (pIn == nullptr)
    {
        const int nError = errno;
        PrintError("Error: Fail to open the source file. %s\n", sSource.c_str());
        PrintFileCause(sSource, nError);
        return false;
    }

    // A link at the destination is refused, not followed (CReplacementFile); a folder there cannot be created.
    const std::string& sDestination = out.Target();
    // Until the temporary is ready, the messages below name the file and the cause; with out's own
    // lines on as well, one failure would be told twice.
    out.ReportFailures(false);
    struct stat st;
    const bool bCreated = !(stat(sDestination.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) && out.Create();
    if (!bCreated)
    {
        fclose(pIn);
        PrintError("Error: Fail to creat  file. %s\n", sDestination.c_str());
        PrintFileCause(sDestination, out.ErrorNumber() != 0 ? out.ErrorNumber() : EISDIR);
        return false;
    }

    bool bReadError = false, bWriteError = false;
    int nError = 0;
    static const size_t kChunk = 64 * 1024;
    std::string buf(kChunk, '\0');
    for (;;)
    {
        size_t n = fread(&buf[0], 1, kChunk, pIn);
        if (n > 0)
        {
            size_t nOut = n;
            if (bDropCR)
            {
                nOut = 0;
                for (size_t i = 0; i < n; ++i)
                    if (buf[i] != '\r')
                        buf[nOut++] = buf[i];
            }
            // A chunk of nothing but carriage returns leaves nOut at 0 and there is nothing to
            // write; the loop still goes on to the next chunk.
            if (nOut > 0 && !out.Write(buf.data(), nOut))
            {
                nError = errno;
                bWriteError = true;
                break;
            }
        }
        if (n < kChunk)
        {
            // End of file and a read error both give a short count. nError is taken here, before
            // fclose can change errno, but it is used only when an error flag is set.
            bReadError = ferror(pIn) != 0;
            nError = errno;
            break;
        }
    }
    fclose(pIn);
    if (!bReadError && !bWriteError && !out.Close())
    {
        nError = out.ErrorNumber();
        bWriteError = true;
    }

    if (bReadError || bWriteError)
    {
        // The temporary is dropped before the messages; nError already holds the cause, so these
        // calls cannot alter what is printed.
        out.Abandon();
        if (bReadError)
            PrintError("Error: Fail to read the source file. %s\n", sSource.c_str());
        else
            PrintError("Error: Fail to write file. %s\n", sDestination.c_str());
        PrintFileCause(bReadError ? sSource : sDestination, nError);
        return false;
    }
    // The commit that follows names the file and the cause when its sync or rename fails.
    out.ReportFailures(true);
    return true;
}

std::string PhysicalPath(const std::string& sPath)
{
    // realpath needs the whole path to exist and returns memory that must be freed. An empty
    // result therefore means failure, and callers test for it before they use the path.
    char* p = realpath(sPath.c_str(), nullptr);
    if (p == nullptr)
        return std::string();
    std::string s(p);
    free(p);
    return s;
}

bool CheckPathLength(const std::string& sPath)
{
    if (sPath.size() <= MAX_PATH_TEXT)
        return true;
    // At most 64 characters of the path are printed, since its length is the very thing refused.
    PrintError("Path is too long (%zu characters, at most %zu allowed): %.64s...\n", sPath.size(), MAX_PATH_TEXT,
           sPath.c_str());
    return false;
}

bool FileExists(const std::string& sPath)
{
    // access follows links, so a dangling link counts as missing here.
    return access(sPath.c_str(), F_OK) == 0;
}

bool IsNotWritable(const std::string& sPath)
{
    // True also for a missing file and for one that can be written but not read, as both
    // permissions are asked for at once.
    return access(sPath.c_str(), R_OK | W_OK) != 0;
}

bool IsPresentButNotRegular(const std::string& sPath)
{
    struct stat st;
    // A missing path gives false, so a caller can still create a file there. Links are followed,
    // and a link to a regular file counts as regular.
    return stat(sPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

bool IsDirectory(const std::string& sPath)
{
    struct stat st;
    if (stat(sPath.c_str(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode);
}

bool IsSameFile(const std::string& sA, const std::string& sB)
{
    std::error_code ec;
    // Equal texts count as the same file even when nothing exists there. Otherwise both must
    // exist, and hard links and symbolic links to one file match; ec keeps the file system calls
    // from throwing.
    return sA == sB || (fs::exists(sA, ec) && fs::exists(sB, ec) && fs::equivalent(sA, sB, ec));
}

void CRunInputs::Add(const std::string& sPath)
{
    // The identity is taken now, so Find later compares against what the path named when it was
    // added.
    if (!sPath.empty())
        m_entries.push_back({sPath, IdentifyPath(sPath)});
}

void CRunInputs::AddFolderFiles(const std::string& sFolder)
{
    if (sFolder.empty())
        return;
    // The folder itself is kept besides its files, so that RefuseOutput can give the plan the
    // folder and not just the files found in it at this moment.
    m_folders.push_back(sFolder);
    const CRunPlan* pPlan = CRunPlan::Active();
    std::error_code ec;
    // The iterator does not enter linked folders by default. Since is_directory does follow links,
    // a link to a folder is not added as a file either.
    for (fs::recursive_directory_iterator it(sFolder, ec), end; !ec && it != end; it.increment(ec))
    {
        std::error_code ecEntry;
        const bool bFolder = it->is_directory(ecEntry);
        // The engine's own folders (a temporary root under this folder) hold none of the user's files.
        if (bFolder && pPlan != nullptr && pPlan->IsOwnedFolder(it->path().string()))
            it.disable_recursion_pending();
        else if (!bFolder && (pPlan == nullptr || !pPlan->IsOwnedFile(it->path().string())))
            Add(it->path().string());
    }
}

const std::string* CRunInputs::Find(const std::string& sPath) const
{
    // The comparison is by identity, so another spelling of an added path is found too. The result
    // points into m_entries and must not be kept across a later Add.
    const FileIdentity id = IdentifyPath(sPath);
    for (const Entry& entry : m_entries)
        if (entry.id == id)
            return &entry.sPath;
    return nullptr;
}

const std::string* CRunInputs::FindBelow(const FileIdentity& folder) const
{
    for (const Entry& entry : m_entries)
        if (IsBelowFolder(entry.sPath, folder))
            return &entry.sPath;
    return nullptr;
}

void CRunInputs::RefuseOutput(const std::string& sOutput, const char* pszWhat) const
{
    // The run's plan learns these inputs and the output; without a run, they are checked on their own.
    CRunPlan local;
    CRunPlan* pPlan = CRunPlan::Active();
    CRunPlan& plan = pPlan != nullptr ? *pPlan : local;
    for (const Entry& entry : m_entries)
        plan.AddInput(entry.sPath);
    for (const std::string& sFolder : m_folders)
        plan.AddInputFolder(sFolder);
    // The output goes in last, when the plan already knows the inputs it has to be held against.
    plan.AddOutput(sOutput, pszWhat);
}

bool IsRelativePath(const std::string& sPath)
{
    size_t i = 0;
    while (i < sPath.size() && (sPath[i] == ' ' || sPath[i] == '\n'))
        ++i;
    // Blanks and line feeds in front are skipped: " /x" is absolute here, although
    // IsRelativePathText calls it relative. Empty or blank text counts as relative.
    return i >= sPath.size() || sPath[i] != '/';
}

bool IsRelativePathText(const std::string& sPath)
{
    return sPath.empty() || sPath[0] != '/';
}

uint64_t GetFileSizeByStat(const std::string& sPath)
{
    struct stat st;
    if (stat(sPath.c_str(), &st) != 0)
    {
        PrintError("Get file size failed: %s.\n", sPath.c_str());
        // A failure and an empty file both give 0; a caller that must tell them apart uses
        // StatFileSize.
        return 0;
    }
    return static_cast<uint64_t>(st.st_size);
}

bool StatFileSize(const std::string& sPath, uint64_t& ullSize)
{
    struct stat st;
    if (stat(sPath.c_str(), &st) != 0)
    {
        int e = errno;
        PrintError("Get file size failed: %s. error:  %s with errno: %d\n", sPath.c_str(), strerror(e), e);
        return false;
    }
    ullSize = static_cast<uint64_t>(st.st_size);
    return true;
}

bool GetFileSize(const std::string& sPath, uint32_t& uiSize)
{
    FILE* pFile = CheckPathLength(sPath) ? fopen(sPath.c_str(), "rb") : nullptr;
    struct stat st;
    // Opening a folder for reading can succeed, so it is ruled out here, before its end would be
    // taken for a size.
    if (pFile != nullptr && (fstat(fileno(pFile), &st) != 0 || S_ISDIR(st.st_mode)))
    {
        fclose(pFile);
        pFile = nullptr;
    }
    if (pFile == nullptr)
    {
        PrintError("Open file %s failed when get file size.", sPath.c_str());
        return false;
    }
    off_t pos = -1;
    if (fseeko(pFile, 0, SEEK_END) == 0)
        pos = ftello(pFile);
    fclose(pFile);
    if (pos < 0)
    {
        PrintError("Open file %s failed when get file size.", sPath.c_str());
        return false;
    }
    // 4294967295 bytes is the largest size that passes; one byte more would become 0 in the cast
    // below.
    if (static_cast<uint64_t>(pos) > UINT32_MAX)
    {
        PrintError("File %s is 4 GiB or larger, its size does not fit 32 bits.\n", sPath.c_str());
        return false;
    }
    uiSize = static_cast<uint32_t>(pos);
    return true;
}

uint32_t GetFileSizeOrZero(const std::string& sPath)
{
    uint32_t uiSize = 0;
    if (!GetFileSize(sPath, uiSize))
        return 0;
    return uiSize;
}

namespace
{
// Target of /proc/self/exe; false when it cannot be read or does not fit the path limit.
bool ReadExecutableLink(std::string& sLink)
{
    // readlink cuts a long target without an error. The buffer takes one character more than the
    // limit, so a target that is too long arrives with MAX_PATH_TEXT + 1 characters and fails the
    // length check instead of passing as a shortened path.
    char szBuf[MAX_PATH_TEXT + 2] = {0};
    ssize_t n = readlink("/proc/self/exe", szBuf, sizeof(szBuf) - 1);
    if (n <= 0)
        return false;
    sLink.assign(szBuf, static_cast<size_t>(n));
    return CheckPathLength(sLink);
}
} // namespace

std::string GetExecutableFolder()
{
    std::string sLink;
    if (!ReadExecutableLink(sLink))
        return std::string();
    return FindSubstring(sLink);
}

std::string PathBesideExecutable(const std::string& sPath)
{
    std::string sLink;
    if (!ReadExecutableLink(sLink))
    {
        PrintError("***Error***\n");
        return std::string();
    }
    // JoinRelativePath drops the slash that the folder ends in and puts in its own, and it returns
    // an absolute sPath unchanged.
    return JoinRelativePath(FolderOfPathWithSlash(sLink), sPath);
}

std::string GetCurrentFolder()
{
    // A current folder longer than MAX_PATH_TEXT does not fit and makes getcwd fail, which gives
    // the empty string.
    char szBuf[MAX_PATH_TEXT + 1] = {0};
    if (getcwd(szBuf, sizeof(szBuf)) == nullptr)
        return std::string();
    return szBuf;
}

std::string FindSubstring(const std::string& sPath)
{
    // "/a/b" gives "/a", "/a" gives the empty string, and a text without a slash comes back whole
    // rather than as ".".
    size_t pos = sPath.rfind('/');
    return pos == std::string::npos ? sPath : sPath.substr(0, pos);
}

std::string FolderOfPath(const std::string& sPath)
{
    return FindSubstring(sPath);
}

std::string FolderOfPathWithSlash(const std::string& sPath)
{
    size_t pos = sPath.rfind('/');
    return pos == std::string::npos ? sPath : sPath.substr(0, pos + 1);
}

void FileNameOfPath(char* pszPath)
{
    if (pszPath == nullptr)
        return;
    char* pSlash = strrchr(pszPath, '/');
    // Source and target overlap in the same buffer, hence memmove; the extra byte carries the
    // terminating zero along. "a/b" becomes "b", and "a/" becomes the empty string.
    if (pSlash != nullptr)
        memmove(pszPath, pSlash + 1, strlen(pSlash + 1) + 1);
}

void FileNameOfPath(std::string& sPath)
{
    sPath = AfterLastSlash(sPath);
}

std::string FileNameOf(const std::string& sPath)
{
    return AfterLastSlash(sPath);
}

std::string ListFolderFiles(const std::string& sName, const std::string& sFilePath)
{
    if (sName.empty())
        return std::string();
    // No folder is listed: sName is joined to the folder of sFilePath, so "a" and "/d/list.txt"
    // give "/d/a".
    return FindSubstring(sFilePath) + "/" + sName;
}

std::string PathInFolderOf(const std::string& sPath, const std::string& sFilePath)
{
    return ListFolderFiles(sPath, sFilePath);
}

std::string JoinRelativePath(const std::string& sBaseFolder, const std::string& sPath)
{
    if (!IsRelativePathText(sPath))
        return sPath;
    std::string sBase(sBaseFolder);
    std::string sRel(sPath);
    if (!sBase.empty() && sBase.back() == '/')
        sBase.pop_back();
    if (sRel.compare(0, 3, "../") == 0)
    {
        // Each leading "../" takes one part off the base: "/a/b/" with "../../c" goes from "/a/b"
        // to "/a" to "", and gives "/c". A further "../" is dropped once the base holds no slash.
        // Only the text is used, so links in the base are not resolved.
        while (sRel.compare(0, 3, "../") == 0)
        {
            sRel.erase(0, 3);
            size_t pos = sBase.rfind('/');
            if (pos != std::string::npos)
                sBase.erase(pos);
        }
    }
    else if (sRel.compare(0, 2, "./") == 0)
    {
        sRel.erase(0, 2);
    }
    return sBase + "/" + sRel;
}

char* SkipBlanks(char* pszPath)
{
    // The text is trimmed in place and must be writable. The result may point past the start of
    // pszPath, so the caller has to keep the original pointer for freeing the buffer.
    if (pszPath == nullptr)
        return nullptr;
    char* p = pszPath;
    while (*p == ' ' || *p == '\n')
        ++p;
    size_t n = strlen(p);
    // A carriage return is trimmed at the end only, where a line with a CR LF ending leaves one.
    while (n > 0 && (p[n - 1] == '\n' || p[n - 1] == ' ' || p[n - 1] == '\r'))
        --n;
    p[n] = '\0';
    return p;
}

std::string SkipBlanks(const std::string& sPath)
{
    size_t first = 0;
    while (first < sPath.size() && (sPath[first] == ' ' || sPath[first] == '\n'))
        ++first;
    size_t last = sPath.size();
    // Stopping at first keeps the length below from going negative: a text of blanks only ends
    // with last equal to first and gives the empty string.
    while (last > first && (sPath[last - 1] == '\n' || sPath[last - 1] == ' ' || sPath[last - 1] == '\r'))
        --last;
    return sPath.substr(first, last - first);
}

void TrimPathText(std::string& sPath)
{
    sPath = SkipBlanks(sPath);
}

bool GetAbsPath(std::string& sPath, const std::string& sBasePath, bool bCreate)
{
    // The backslashes go first, because the tests and cuts below know only "/". This change to
    // sPath stays even when the call fails later.
    for (char& c : sPath)
        if (c == '\\')
            c = '/';
    if (!CheckPathLength(sPath) || !CheckPathLength(sBasePath))
        return false;
    if (!IsRelativePath(sPath))
        return true;

    std::string sFolder, sName;
    size_t slash = sPath.rfind('/');
    if (slash == std::string::npos)
        sName = sPath;
    else
    {
        sFolder = sPath.substr(0, slash);
        sName = sPath.substr(slash + 1);
    }

    // The base folder as the file system sees it; a base that cannot be entered leaves the resolution to
    // the current folder.
    std::string sBase = FindSubstring(sBasePath);
    std::string sPhysBase;
    if (IsEnterableFolder(sBase))
        sPhysBase = PhysicalPath(sBase);
    if (sPhysBase.empty())
        sPhysBase = PhysicalPath(".");
    if (sPhysBase.empty())
    {
        PrintError("Cannot resolve the folder of %s\n", sBasePath.c_str());
        return false;
    }

    if (bCreate && !sFolder.empty())
    {
        std::string sNew = JoinSlash(sPhysBase, sFolder);
        // One mkdir makes one level: for "a/b/c.txt" the folder "a" must be there already. The
        // mode is narrowed by the process's umask.
        if (!FileExists(sNew) && mkdir(sNew.c_str(), 0777) != 0)
        {
            PrintError("Create folder %s failed\n", sFolder.c_str());
            return false;
        }
    }

    std::string sResolved = sPhysBase;
    if (!sFolder.empty())
    {
        std::string sCandidate = JoinSlash(sPhysBase, sFolder);
        // A folder that can be entered is replaced by its physical path, with links and ".."
        // resolved. Any other keeps the joined text, so a path to something not yet made can still
        // be returned.
        std::string sPhys = IsEnterableFolder(sCandidate) ? PhysicalPath(sCandidate) : std::string();
        sResolved = sPhys.empty() ? sCandidate : sPhys;
    }

    std::string sResult;
    std::string sJoined = JoinSlash(sResolved, sName);
    // When the last name is itself a folder, it is resolved too. A file's name is only appended,
    // so a link to a file stays the link and is not replaced by its target.
    if (!sName.empty() && IsEnterableFolder(sJoined))
    {
        sResult = PhysicalPath(sJoined);
        if (sResult.empty())
            sResult = sJoined;
    }
    else
        sResult = sJoined;

    if (!CheckPathLength(sResult))
        return false;
    // sPath takes the result only after the last check, so a failure leaves the path relative.
    sPath = sResult;
    return true;
}

bool SetAbsolutePath(std::string& sPath, bool bCreate)
{
    if (sPath.empty())
        return true;
    if (!IsRelativePath(sPath))
    {
        // The blanks before an absolute path are not part of it: kept, they would make it relative again.
        sPath.erase(0, sPath.find('/'));
        return true;
    }
    std::string sFolder = GetExecutableFolder();
    // GetAbsPath cuts the last part off its base, so "/Programme" is only there to be cut: with
    // the executable in "/opt/x", the base "/opt/x/Programme" resolves paths against "/opt/x".
    if (sFolder.empty() || !GetAbsPath(sPath, sFolder + "/Programme", bCreate))
    {
        PrintError("SetAbsolutePath failed.\n");
        return false;
    }
    return true;
}

bool CheckFolderWritable(const char* pszPath, bool bIsFolder)
{
    if (pszPath == nullptr)
        return true;
    std::string sPath(pszPath);
    if (bIsFolder)
    {
        std::string sTest = sPath + "/vuzadedidi_testfile";
        if (!CheckPathLength(sTest))
        {
            // The length check makes no system call that would set errno, so the cause is set here
            // for the caller.
            errno = ENAMETOOLONG;
            return false;
        }
        struct stat st;
        // The folder is tested by making a file in it and deleting it again. lstat also sees a
        // dangling link of that name, which goes to the removal below.
        if (lstat(sTest.c_str(), &st) != 0)
            return CreateTestFile(sTest);
        // A test file that is already there serves as well: removing it needs write permission on
        // the folder, too.
        return remove(sTest.c_str()) == 0;
    }
    if (!CheckPathLength(sPath))
    {
        errno = ENAMETOOLONG;
        return false;
    }
    struct stat st;
    // For a missing file the question is whether it could be created; the trial file is deleted
    // again, so the path stays free.
    if (lstat(sPath.c_str(), &st) != 0)
        return CreateTestFile(sPath);
    // An existing file is only opened for update: its contents stay as they are.
    int fd = open(sPath.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

bool CopyFile(const std::string& sSource, const std::string& sDestination)
{
    if (sSource == sDestination)
        return true;
    PrintLog("pSourceFile:%s\n", sSource.c_str());
    PrintLog("pDstFile:%s\n", sDestination.c_str());
    if (!CheckPathLength(sSource) || !CheckPathLength(sDestination))
        return false;
    return CopyStream(sSource, sDestination, false);
}

bool CopyFolderFiles(const std::string& sSourceFile, const std::string& sFolder)
{
    if (!FileExists(sFolder) && CreateFolder(sFolder) != 1)
    {
        PrintError("Create folder %s failed: %s\n", sFolder.c_str(), std::strerror(errno));
        return false;
    }
    return CopyFile(sSourceFile, sFolder + "/" + AfterLastSlash(sSourceFile));
}

// Copies ullSize bytes between explicit offsets, so the file positions of both descriptors stay
// where they are. It tries copy_file_range first and falls back to reading and writing through
// scratch, which the caller can pass again to save the allocation. A size of 0 is Done at once.
// After Failed or ShortSource, the target may already hold part of the range.
RangeCopy CopyFileRange(int fdIn, uint64_t ullFrom, int fdOut, uint64_t ullTo, uint64_t ullSize,
                        std::vector<uint8_t>& scratch)
{
    constexpr uint64_t kPiece = 0x40000000;    // one call's bytes: the kernel clamps larger requests
    constexpr size_t kScratch = 0x800000;
    constexpr uint64_t kAlign = 0x10000;
    // For sizes up to INT64_MAX, subtracting avoids the wrap that offset plus size could have; an
    // end past the largest off_t is refused with EOVERFLOW.
    if (ullFrom > static_cast<uint64_t>(INT64_MAX) - ullSize || ullTo > static_cast<uint64_t>(INT64_MAX) - ullSize)
    {
        errno = EOVERFLOW;
        return RangeCopy::Failed;
    }
    off_t from = static_cast<off_t>(ullFrom), to = static_cast<off_t>(ullTo);
    bool bKernel = true;
    for (uint64_t left = ullSize; left > 0;)
    {
        ssize_t n;
        if (bKernel)
        {
            // A first call up to a 64 KiB boundary of the target: the kernel then writes the rest in
            // large pages, where a target offset such as 8 KiB keeps every page small (two thirds the speed).
            const uint64_t ullToHead = static_cast<uint64_t>(to) % kAlign;
            // With the target at 0x2000, the first call asks for 0x10000 - 0x2000 = 0xE000 bytes
            // and ends on the boundary; later calls ask for up to 1 GiB. After a shorter copy, the
            // next round works out the distance to the boundary again.
            const uint64_t ullCall = ullToHead != 0 ? std::min(left, kAlign - ullToHead) : std::min(left, kPiece);
            // The call moves from and to forward itself by what it copied, so only left has to be
            // adjusted at the end of the round.
            n = copy_file_range(fdIn, &from, fdOut, &to, static_cast<size_t>(ullCall), 0);
            // Another file system, a kernel without the call or a file kind it does not take.
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                          errno == EBADF || errno == ETXTBSY))
            {
                // The failed call moved nothing, so the buffered copy takes over at the same byte,
                // even in the middle of the range, and keeps the rest of it.
                bKernel = false;
                continue;
            }
        }
        else
        {
            // The buffer grows to what is left, at most 8 MiB: a 100-byte copy with an empty
            // scratch allocates 100 bytes. A larger buffer from the caller is used at its full
            // size.
            if (scratch.size() < kScratch && scratch.size() < left)
                scratch.resize(static_cast<size_t>(std::min<uint64_t>(kScratch, left)));
            n = pread(fdIn, scratch.data(), static_cast<size_t>(std::min<uint64_t>(left, scratch.size())), from);
            if (n > 0)
            {
                // pwrite may take only part of the piece. The loop finishes it before from moves
                // on, so both offsets stay in step for the next read.
                for (ssize_t nDone = 0; nDone < n;)
                {
                    const ssize_t w = pwrite(fdOut, scratch.data() + nDone, static_cast<size_t>(n - nDone), to);
                    if (w < 0 && errno == EINTR)
                        continue;
                    if (w <= 0)
                    {
                        // A write of 0 bytes sets no errno; EIO gives the caller a cause instead
                        // of a stale value.
                        if (w == 0)
                            errno = EIO;
                        return RangeCopy::Failed;
                    }
                    nDone += w;
                    to += w;
                }
                from += n;
            }
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return RangeCopy::Failed;
        // The source ended while bytes were still due. This has its own result because no call
        // failed and errno says nothing about it.
        if (n == 0)
            return RangeCopy::ShortSource;
        left -= static_cast<uint64_t>(n);
    }
    return RangeCopy::Done;
}

bool CopyFileWithoutCR(const char* pszSource, const char* pszDestination)
{
    if (pszSource == nullptr || pszDestination == nullptr)
        return false;
    if (!CheckPathLength(pszSource) || !CheckPathLength(pszDestination))
        return false;
    return CopyStream(pszSource, pszDestination, true);
}

std::string FormatHex40(uint64_t ullValue)
{
    return CTimLib::FormatHex40(ullValue);
}

uint32_t TextToNumber(const char* pszValue)
{
    return CTimLib::TextToNumber(pszValue);
}

size_t FindText(const std::string& sText, const char* pszWhat)
{
    // std::string::find must not be given a null pointer, so null counts as not found.
    if (pszWhat == nullptr)
        return std::string::npos;
    return sText.find(pszWhat);
}

uint64_t TextToNumber64(std::string& sValue)
{
    // The longer mark has to be tested first: "0xffffffffff" also contains "0xffffffff" and would
    // otherwise give the 32-bit value.
    if (FindText(sValue, "0xffffffffff") != std::string::npos ||
        FindText(sValue, "0xFFFFFFFFFF") != std::string::npos)
        return 0xFFFFFFFFFFull;
    if (FindText(sValue, "0xffffffff") != std::string::npos || FindText(sValue, "0xFFFFFFFF") != std::string::npos)
        return 0xFFFFFFFFull;

    CTimLib::TrimSpaces(sValue);

    const char* psz = sValue.c_str();
    char* pEnd = nullptr;
    // Hexadecimal text is read unsigned, so values with the top bit set, such as
    // 0x8000000000000000, keep their bits where strtoll would stop at its signed maximum.
    if (FindText(sValue, "0x") != std::string::npos || FindText(sValue, "0X") != std::string::npos)
    {
        unsigned long long v = strtoull(psz, &pEnd, 16);
        return pEnd == psz ? 0 : static_cast<uint64_t>(v);
    }
    // Base 0 lets the prefix choose the base: "10" is 10, but "010" is octal and gives 8. A
    // negative number keeps its two's complement bits, so "-1" becomes 0xFFFFFFFFFFFFFFFF. Text
    // without digits gives 0.
    long long v = strtoll(psz, &pEnd, 0);
    return pEnd == psz ? 0 : static_cast<uint64_t>(static_cast<unsigned long long>(v));
}

bool IsPlainNamePart(const std::string& sText)
{
    // A text that passes names one entry directly in a folder: "a.b" passes, while "..", "a/b" and
    // the empty text do not. The backslash is refused as well, since GetAbsPath would turn it into
    // a slash.
    return !sText.empty() && sText != "." && sText != ".." && sText.find_first_of("/\\") == std::string::npos;
}
