/*
 * Turns paths into identities that can be compared even when spellings differ or the file is not
 * made yet, and answers small questions about what a path names. IdentifyPath and IdentifyName
 * fill a FileIdentity from stat results and resolved text, operator== compares two of them, and
 * IsBelowFolder climbs from a resolved path looking for a folder's device and inode. The device
 * and inode fields belong to the file when bExists is set and to its folder when bFolderKnown is
 * set, so the flags must be read first. Results reflect the disk at the moment of the call.
 */
#include "FileIdentity.h"

#include "PathText.h"
#include "ProgramOutput.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

std::string PhysicalPath(const std::string& sPath)
{
    // With a null buffer realpath allocates the result itself, so it has to be freed once copied.
    char* p = realpath(sPath.c_str(), nullptr);
    if (p == nullptr)
        return std::string();
    std::string s(p);
    free(p);
    return s;
}

bool FileExists(const std::string& sPath)
{
    return access(sPath.c_str(), F_OK) == 0;
}

int LookupError(const std::string& sPath)
{
    return access(sPath.c_str(), F_OK) == 0 ? 0 : errno;
}

int ReadError(const std::string& sPath)
{
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
    const int fd = open(sPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno;
    struct stat st;
    // Opening a folder read-only succeeds, so EISDIR has to be supplied here.
    const int nError = fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    close(fd);
    return nError;
}

bool IsPresentButNotRegular(const std::string& sPath)
{
    struct stat st;
    return stat(sPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

std::string NotRegularCause(const std::string& sPath)
{
    const std::string sCause = FileCauseText(sPath, ReadError(sPath));
    // The newline is added only when there is a cause, so the result can be appended to a message
    // as it stands.
    return sCause.empty() ? sCause : "\n" + sCause;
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
    // Equal texts match even if nothing exists there; the error_code overloads keep file system
    // errors from throwing.
    return sA == sB || (fs::exists(sA, ec) && fs::exists(sB, ec) && fs::equivalent(sA, sB, ec));
}

namespace
{
bool FolderIdentity(const std::string& sFolder, unsigned long long& ullDevice, unsigned long long& ullInode)
{
    struct stat st;
    if (stat(sFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    ullDevice = static_cast<unsigned long long>(st.st_dev);
    ullInode = static_cast<unsigned long long>(st.st_ino);
    return true;
}
}  // namespace

bool FileIdentity::operator==(const FileIdentity& rhs) const
{
    // When both files exist, device and inode settle it and names are not consulted, so hard links
    // compare equal.
    if (bExists && rhs.bExists)
        return ullDevice == rhs.ullDevice && ullInode == rhs.ullInode;
    if (bFolderKnown && rhs.bFolderKnown && ullDevice == rhs.ullDevice && ullInode == rhs.ullInode &&
        sName == rhs.sName)
        return true;
    // A file (or its folders) made since one side was taken: the resolved names still agree.
    return !sResolved.empty() && sResolved == rhs.sResolved;
}

FileIdentity IdentifyPath(const std::string& sPath)
{
    FileIdentity id;
    struct stat st;
    if (!sPath.empty() && stat(sPath.c_str(), &st) == 0)
    {
        id.bExists = true;
        id.ullDevice = static_cast<unsigned long long>(st.st_dev);
        id.ullInode = static_cast<unsigned long long>(st.st_ino);
        id.sResolved = PhysicalPath(sPath);
        if (id.sResolved.empty())
            id.sResolved = fs::path(sPath).lexically_normal().string();
        return id;
    }
    const std::string sTrimmed = PathWithoutTrailingSlashes(sPath);
    const size_t nSlash = sTrimmed.rfind('/');
    const std::string sFolder = nSlash == std::string::npos ? "." : (nSlash == 0 ? "/" : sTrimmed.substr(0, nSlash));
    const std::string sName = nSlash == std::string::npos ? sTrimmed : sTrimmed.substr(nSlash + 1);
    const std::string sRealFolder = PhysicalPath(sFolder);
    if (!sName.empty() && !sRealFolder.empty() && FolderIdentity(sRealFolder, id.ullDevice, id.ullInode))
    {
        id.bFolderKnown = true;
        id.sName = sName;
        // A root folder contributes no text, giving "/name" rather than "//name".
        id.sResolved = (sRealFolder == "/" ? "" : sRealFolder) + "/" + sName;
        return id;
    }
    // Neither the file nor its folder is there: the deepest folder that is, resolved, and the rest.
    fs::path rest;
    fs::path up = fs::absolute(fs::path(sTrimmed)).lexically_normal();
    std::string sReal;
    // Climbs until a folder resolves, collecting the missing names. With only /data present,
    // /data/a/b.txt leaves up at /data and rest as "a/b.txt/".
    while (!up.empty() && (sReal = PhysicalPath(up.string())).empty() && up != up.root_path())
    {
        rest = up.filename() / rest;
        up = up.parent_path();
    }
    id.sName = (sReal.empty() ? up : fs::path(sReal) / rest).lexically_normal().string();
    // Joining the first name to the empty rest leaves a trailing slash, which would spoil text
    // comparison.
    if (id.sName.size() > 1 && id.sName.back() == '/')
        id.sName.pop_back();
    id.sResolved = id.sName;
    return id;
}

// Identifies the name itself, resolving only its folder: a link as last part is not followed, and
// bExists stays false even if something is there. A path ending in no usable name, such as "..",
// goes to IdentifyPath.
FileIdentity IdentifyName(const std::string& sPath)
{
    const std::string sTrimmed = PathWithoutTrailingSlashes(sPath);
    const size_t nSlash = sTrimmed.rfind('/');
    const std::string sName = nSlash == std::string::npos ? sTrimmed : sTrimmed.substr(nSlash + 1);
    if (sName.empty() || sName == "." || sName == "..")
        return IdentifyPath(sPath);
    const std::string sRealFolder =
        PhysicalPath(nSlash == std::string::npos ? "." : (nSlash == 0 ? "/" : sTrimmed.substr(0, nSlash)));
    FileIdentity id;
    if (sRealFolder.empty() || !FolderIdentity(sRealFolder, id.ullDevice, id.ullInode))
        return IdentifyPath(sPath);
    id.bFolderKnown = true;
    id.sName = sName;
    id.sResolved = (sRealFolder == "/" ? "" : sRealFolder) + "/" + sName;
    return id;
}

bool IsBelowFolder(const std::string& sPath, const FileIdentity& folder)
{
    if (!folder.bExists)
        return false;
    // A path below folders not made yet is judged by the nearest one that is there: its resolved path
    // keeps the missing part as text, whose folders are passed over on the way up.
    const FileIdentity id = IdentifyPath(sPath);
    // Every folder above the resolved path, up to the root.
    std::string sUp = id.sResolved;
    // Each pass strips one name before testing, so a folder is not below itself, and "/" is still
    // tested before the loop ends.
    while (sUp.size() > 1)
    {
        const size_t nSlash = sUp.rfind('/');
        sUp = nSlash == 0 || nSlash == std::string::npos ? "/" : sUp.substr(0, nSlash);
        unsigned long long ullDevice = 0, ullInode = 0;
        if (FolderIdentity(sUp, ullDevice, ullInode) && ullDevice == folder.ullDevice && ullInode == folder.ullInode)
            return true;
    }
    return false;
}
