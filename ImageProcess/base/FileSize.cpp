/*
 * Reads the size of a file in two ways: by a stat of its name, in 64 bits, or by opening it and
 * seeking to its end, in 32 bits, which also needs read permission. Failures print a line here,
 * and the outputs of the bool functions are written only on success.
 */
#include "FileSize.h"

#include "PathText.h"
#include "ProgramOutput.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

// A result of 0 stands for an empty file as well as for a failed stat; StatFileSize tells the two
// apart.
uint64_t GetFileSizeByStat(const std::string& sPath)
{
    struct stat st;
    if (stat(sPath.c_str(), &st) != 0)
    {
        PrintError("Get file size failed: %s.\n", sPath.c_str());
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
    // On Linux fopen can open a folder for reading, so a folder is turned into an open failure
    // here.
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
    // 4294967295 bytes still fit; 4294967296 are refused.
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
