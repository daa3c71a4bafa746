/*
 * Flushes folders and whole trees to disk with fsync, on descriptors opened read-only. SyncTree
 * works depth first, calling itself for each child and SyncFolder for the folder itself, and stops
 * at the first failure, whose cause and path it hands back.
 */
#include "FolderSync.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

bool SyncFolder(const std::string& sFolder, int& nError)
{
    const int fd = open(sFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
    {
        nError = errno;
        return false;
    }
    const bool bSynced = fsync(fd) == 0;
    nError = bSynced ? 0 : errno;
    const bool bClosed = close(fd) == 0;
    // A close error counts only when fsync succeeded, so the first cause is kept.
    if (bSynced && !bClosed)
        nError = errno;
    return bSynced && bClosed;
}

bool SyncTree(const std::string& sPath, int& nError, std::string& sFailed)
{
    struct stat st;
    if (lstat(sPath.c_str(), &st) != 0)
    {
        nError = errno;
        sFailed = sPath;
        return false;
    }
    if (S_ISDIR(st.st_mode))
    {
        std::error_code ec;
        std::vector<std::string> children;
        // The names are collected first, so the folder's handle is closed before the descent and
        // deep trees do not hold one open per level.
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
        if (!SyncFolder(sPath, nError))
        {
            sFailed = sPath;
            return false;
        }
        return true;
    }
    // Links, FIFOs and devices succeed with nError unchanged, so go by the return value.
    if (!S_ISREG(st.st_mode))
        return true;  // a link's name is its folder's, synced with it
    // If a link has replaced the file since lstat, O_NOFOLLOW makes the open fail.
    const int fd = open(sPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const bool bSynced = fd >= 0 && fsync(fd) == 0;
    nError = bSynced ? 0 : errno;
    if (fd >= 0 && close(fd) != 0 && bSynced)
        nError = errno;
    if (nError != 0)
        sFailed = sPath;
    return nError == 0;
}
