/*
 * Makes, moves and removes folders through std::filesystem calls that report into an error_code
 * instead of throwing. Both move commands go through MoveWithMessages to MovePathQuietly, which
 * renames and falls back to copy and remove across file systems. CreateFolder leaves its cause in
 * errno, which RequireFolder turns into an exception, so nothing may disturb errno between the
 * two.
 */
#include "FolderCommands.h"

#include "FileIdentity.h"
#include "PathText.h"
#include "ProgramOutput.h"
#include "ZUVQEXexception.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace
{
bool IsRootOrEmpty(const std::string& sPath)
{
    if (sPath.empty())
        return true;
    std::error_code ec;
    // Resolving first catches other spellings of the root, such as "/tmp/..", as well as "/".
    fs::path p = fs::weakly_canonical(sPath, ec);
    return !ec && p == p.root_path();
}
}  // namespace

bool MovePathQuietly(const std::string& sSource, const std::string& sDestination, std::string& sError)
{
    std::error_code ec;
    fs::path src(sSource);
    // The path "a/b/" has an empty last part; cut back to "a/b", it has the name "b" that the
    // destination needs below. The root has no relative path, so the loop ends there.
    while (src.has_relative_path() && src.filename().empty())
        src = src.parent_path();
    // The link itself is looked up, not its target, so a dangling link can still be moved.
    if (!fs::exists(fs::symlink_status(src, ec)))
    {
        sError = strerror(ENOENT);
        return false;
    }
    fs::path dst(sDestination);
    // Moving "/a/x" to an existing folder "/b" ends at "/b/x".
    if (fs::is_directory(dst, ec))
        dst /= src.filename();

    fs::rename(src, dst, ec);
    if (!ec)
        return true;
    if (ec != std::errc::cross_device_link)
    {
        sError = ec.message();
        return false;
    }
    // Noted before the copy, so that a failed copy removes only a destination it made itself,
    // never one that stood there earlier.
    bool bExisted = fs::exists(fs::symlink_status(dst, ec));
    fs::copy(src, dst, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec)
    {
        sError = ec.message();
        std::error_code ec2;
        if (!bExisted)
            fs::remove_all(dst, ec2);
        return false;
    }
    // The source goes only after a complete copy. If this removal fails, the copy stays and the
    // move is reported as failed.
    fs::remove_all(src, ec);
    if (ec)
    {
        sError = ec.message();
        return false;
    }
    return true;
}

namespace
{
// pszSuccessFormat must take exactly two strings, the source and then the destination.
bool MoveWithMessages(const std::string& sSource, const std::string& sDestination, const char* pszSuccessFormat)
{
    PrintLog("Rename folder %s to %s\n", sSource.c_str(), sDestination.c_str());
    std::string sError;
    if (!CheckPathLength(sSource) || !CheckPathLength(sDestination))
        sError = "path too long";
    else if (MovePathQuietly(sSource, sDestination, sError))
    {
        PrintLog(pszSuccessFormat, sSource.c_str(), sDestination.c_str());
        return true;
    }
    PrintError("Move folder %s to %s failed: %s\n", sSource.c_str(), sDestination.c_str(), sError.c_str());
    return false;
}
}  // namespace

int CreateFolder(const std::string& sFolder)
{
    if (!FileExists(sFolder))
    {
        if (sFolder.empty() || !CheckPathLength(sFolder))
        {
            errno = sFolder.empty() ? ENOENT : ENAMETOOLONG;
            return 0;
        }
        std::error_code ec;
        fs::create_directories(sFolder, ec);
        // The cause is the creation's: the check after it would leave its own errno.
        const int nError = ec ? ec.value() : ENOENT;
        if (FileExists(sFolder))
            return 1;
        errno = nError;
        return 0;
    }
    if (IsDirectory(sFolder))
        return 1;
    PrintError("File %s has exist,don't create the same name folder", sFolder.c_str());
    errno = ENOTDIR;
    return 0;
}

void RequireFolder(const std::string& sFolder)
{
    if (CreateFolder(sFolder) == 1)
        return;
    // Copied at once, since building the message may change errno.
    const int nError = errno;
    throw CZUVQEXexception::Format("Create folder %s failed: %s", sFolder.c_str(), strerror(nError));
}

void DeleteFile(const std::string& sFile)
{
    if (!FileExists(sFile) || IsDirectory(sFile) || !CheckPathLength(sFile))
        return;
    std::error_code ec;
    fs::remove(sFile, ec);
}

// An empty path, the root or a path over the limit is left untouched. The result is 1 in every
// case, so a caller that depends on the folder has to check for it.
int RecreateFolder(const std::string& sFolder, bool bRemoveOnly)
{
    if (IsRootOrEmpty(sFolder) || !CheckPathLength(sFolder))
        return 1;
    std::error_code ec;
    fs::remove_all(sFolder, ec);
    if (!bRemoveOnly)
        fs::create_directory(sFolder, ec);
    return 1;
}

int DeleteTempFolder(const std::string& sFolder)
{
    if (FileExists(sFolder))
        RecreateFolder(sFolder, true);
    return 1;
}

bool MoveFolder(const std::string& sSource, const std::string& sDestination)
{
    return MoveWithMessages(sSource, sDestination, "Successfully to move folder %s to %s\n");
}

bool RenameFolder(const std::string& sSource, const std::string& sDestination)
{
    return MoveWithMessages(sSource, sDestination, "Successfully to rename folder %s to %s\n");
}
