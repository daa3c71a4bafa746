#ifndef WRITEACCESS_H
#define WRITEACCESS_H

// Whether a file or a folder can be written.

#include <string>

// True when the path cannot be opened for reading and writing (no messages).
bool IsNotWritable(const std::string& sPath);

// Writability test; a null path passes. The test file is created exclusively, never through a link.
// On false, errno is the cause (ENAMETOOLONG for a path over the limit).
bool CheckFolderWritable(const char* pszPath, bool bIsFolder);
inline bool CheckFolderWritable(const std::string& sPath, bool bIsFolder)
{
    return CheckFolderWritable(sPath.c_str(), bIsFolder);
}

#endif  // WRITEACCESS_H
