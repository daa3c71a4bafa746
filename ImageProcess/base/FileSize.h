#ifndef FILESIZE_H
#define FILESIZE_H

// The size of a file.

#include <cstdint>
#include <string>

// File sizes.
uint64_t GetFileSizeByStat(const std::string& sPath);
bool StatFileSize(const std::string& sPath, uint64_t& ullSize);
// Files of 4 GiB or more are refused (false / 0) with a message rather than truncated.
bool GetFileSize(const std::string& sPath, uint32_t& uiSize);
uint32_t GetFileSizeOrZero(const std::string& sPath);

#endif  // FILESIZE_H
