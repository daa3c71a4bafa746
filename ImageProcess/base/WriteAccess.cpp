#include "WriteAccess.h"

#include "FolderCommands.h"
#include "PathText.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
bool CreateTestFile(const std::string& sPath)
{
    int fd = open(sPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    close(fd);
    DeleteFile(sPath);
    return true;
}
}  // namespace

// True when the path cannot be opened for reading and writing (no messages).
bool IsNotWritable(const std::string& sPath)
{
    return access(sPath.c_str(), R_OK | W_OK) != 0;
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
            errno = ENAMETOOLONG;
            return false;
        }
        struct stat st;
        if (lstat(sTest.c_str(), &st) != 0)
            return CreateTestFile(sTest);
        return remove(sTest.c_str()) == 0;
    }
    if (!CheckPathLength(sPath))
    {
        errno = ENAMETOOLONG;
        return false;
    }
    struct stat st;
    if (lstat(sPath.c_str(), &st) != 0)
        return CreateTestFile(sPath);
    // An existing file is only opened for update: its contents stay as they are.
    int fd = open(sPath.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}
