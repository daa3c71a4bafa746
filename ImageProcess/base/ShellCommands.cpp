/*
 * Prints log text, starts programs, and makes, moves and removes folders. Log and error lines go
 * through one routine that writes to standard output and swaps registered staging folders for the
 * folders they are committed to, so a staging folder has to be registered before the first line
 * that names a path in it. Both public folder moves share one quiet move, which renames first and
 * copies only across file systems, and add the texts around it. Folder creation leaves its cause
 * in errno, and the throwing variant turns that into its message.
 */
#include "ShellCommands.h"

#include "FileHelpers.h"
#include "ZUVQEXexception.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace
{
using ShownFolderList = std::vector<std::pair<std::string, std::string>>;

// Trivially destructible, so still readable by a line printed after the table is gone at exit.
bool g_bShownFoldersGone = false;

struct CShownFolders
{
    ShownFolderList list;
    ~CShownFolders() { g_bShownFoldersGone = true; }
};

// Staging folder and shown folder, each ending in "/". Made on first use (lines are printed during
// static start-up) and destroyed with the program or the unloaded library, which owns it; null after.
ShownFolderList* ShownFolders()
{
    if (g_bShownFoldersGone)
        return nullptr;
    static CShownFolders table;
    return &table.list;
}

void PrintShown(const char* pszFormat, va_list args)
{
    const ShownFolderList* pShown = ShownFolders();
    if (pShown == nullptr || pShown->empty())
    {
        vfprintf(stdout, pszFormat, args);
        return;
    }
    // The measuring pass uses up its argument list, so it gets a copy and the real pass below
    // still finds args unread.
    va_list copy;
    va_copy(copy, args);
    const int nLength = vsnprintf(nullptr, 0, pszFormat, copy);
    va_end(copy);
    if (nLength < 0)
        return;
    // vsnprintf needs room for the closing zero: a text of 5 characters gets a buffer of 6 and is
    // cut back to 5.
    std::string sText(static_cast<size_t>(nLength) + 1, '\0');
    vsnprintf(&sText[0], sText.size(), pszFormat, args);
    sText.resize(static_cast<size_t>(nLength));
    // The search goes on behind the inserted text, so a shown folder that contains the staging
    // name is not replaced again without end.
    for (const auto& folder : *pShown)
        for (size_t at = sText.find(folder.first); at != std::string::npos;
             at = sText.find(folder.first, at + folder.second.size()))
            sText.replace(at, folder.first.size(), folder.second);
    fwrite(sText.data(), 1, sText.size(), stdout);
}
} // namespace

void ShowStagedPathsAs(const std::string& sStaged, const std::string& sShown)
{
    constexpr size_t kKept = 16;
    if (sStaged.empty())
        return;
    ShownFolderList* pShown = ShownFolders();
    if (pShown == nullptr)
        return;
    // The oldest pair goes first: the 17th registration drops the first one.
    if (pShown->size() == kKept)
        pShown->erase(pShown->begin());
    // The closing slash keeps /out/s1 from matching inside /out/s10/a.bin.
    pShown->emplace_back(sStaged + "/", sShown + "/");
}

void PrintLog(const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    PrintShown(pszFormat, args);
    va_end(args);
}

void PrintError(const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    PrintShown(pszFormat, args);
    va_end(args);
}

void PrintSystemError(const char* pszText, int nErrno)
{
    PrintError("%s:%s", pszText ? pszText : "", strerror(nErrno));
}

std::string FileCauseText(const std::string& sPath, int nErrno)
{
    return nErrno == 0 ? std::string() : sPath + ": " + strerror(nErrno);
}

void PrintFileCause(const std::string& sPath, int nErrno)
{
    if (nErrno != 0)
        PrintError("%s\n", FileCauseText(sPath, nErrno).c_str());
}

namespace
{
// Option variables of zip and unzip would change what the command does; the child runs without them.
bool IsToolOptionVariable(const char* pszEntry)
{
    static const char* const kNames[] = {"ZIPOPT=", "ZIP=", "UNZIP=", "UNZIPOPT=", "UNZIP_OPTS=",
                                         "ZIPINFO=", "ZIPINFOOPT="};
    // The names include the equals sign, so ZIP= does not match a variable such as ZIPPER=1.
    for (const char* pszName : kNames)
        if (strncmp(pszEntry, pszName, strlen(pszName)) == 0)
            return true;
    return false;
}

bool IsRootOrEmpty(const std::string& sPath)
{
    if (sPath.empty())
        return true;
    std::error_code ec;
    // Links and dot-dot parts are resolved first, so a path such as /usr/.. is recognised as the
    // root too.
    fs::path p = fs::weakly_canonical(sPath, ec);
    return !ec && p == p.root_path();
}

}  // namespace

bool MovePathQuietly(const std::string& sSource, const std::string& sDestination, std::string& sError)
{
    std::error_code ec;
    fs::path src(sSource);
    // A trailing slash leaves an empty file name, and dst /= src.filename() would then add no
    // name: a/b/ becomes a/b. The relative-path test stops the loop at the root, whose parent is
    // itself.
    while (src.has_relative_path() && src.filename().empty())
        src = src.parent_path();
    // The link itself is looked at, so a dangling link can still be moved.
    if (!fs::exists(fs::symlink_status(src, ec)))
    {
        sError = strerror(ENOENT);
        return false;
    }
    fs::path dst(sDestination);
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
    // Noted before the copy starts, so that a failed copy takes away only a destination it made
    // itself.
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
    // The copy is complete here; if the source cannot be removed the call fails, yet the copy
    // stays.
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
// pszSuccessFormat must hold two %s, for source and destination. Both lengths are checked before
// the move touches anything.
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

int RunProgram(const std::vector<std::string>& argv)
{
    if (argv.empty() || argv[0].empty())
        return -1;
    std::vector<char*> vArgs;
    // The pointers lead into argv's own strings, so argv must stay unchanged until the spawn
    // returns.
    for (const std::string& s : argv)
        vArgs.push_back(const_cast<char*>(s.c_str()));
    vArgs.push_back(nullptr);

    std::vector<char*> vEnv;
    for (char** pp = environ; pp != nullptr && *pp != nullptr; ++pp)
        if (!IsToolOptionVariable(*pp))
            vEnv.push_back(*pp);
    vEnv.push_back(nullptr);

    // The child writes to the same standard output; keep our earlier texts ahead of its own.
    fflush(stdout);
    fflush(stderr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With empty input the child cannot wait for an answer or eat input meant for this process.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, vArgs[0], &actions, nullptr, vArgs.data(), vEnv.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
    {
        PrintError("Cannot run %s: %s\n", argv[0].c_str(), strerror(rc));
        return -1;
    }
    int status = 0;
    // A signal handler can interrupt the wait; it is repeated, or the child would be left
    // unreaped.
    while (waitpid(pid, &status, 0) < 0)
    {
        if (errno != EINTR)
            return -1;
    }
    // A child ended by a signal has no exit status and counts as -1.
    if (!WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::string PathArgument(const std::string& sPath)
{
    if (!sPath.empty() && sPath[0] == '-')
        return "./" + sPath;
    return sPath;
}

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
    const int nError = errno;
    throw CZUVQEXexception::Format("Create folder %s failed: %s", sFolder.c_str(), strerror(nError));
}

void DeleteFile(const std::string& sFile)
{
    // Folders are turned away here because fs::remove would delete an empty one.
    if (!FileExists(sFile) || IsDirectory(sFile) || !CheckPathLength(sFile))
        return;
    std::error_code ec;
    fs::remove(sFile, ec);
}

int RecreateFolder(const std::string& sFolder, bool bRemoveOnly)
{
    // Refusals and failed removals return 1 as well, so a caller that needs the outcome has to
    // look at the folder itself.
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
