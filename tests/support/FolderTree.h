#ifndef FOLDERTREE_H
#define FOLDERTREE_H

// A folder's whole state for comparing two moments: every name below it, relative to it, with its bytes
// (folders as "/").

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "support/Bytes.h"

namespace test_support
{
// Writes strText to strPath, making the folders it needs.
inline void PutFile(const std::string& strPath, const std::string& strText)
{
    std::filesystem::create_directories(std::filesystem::path(strPath).parent_path());
    std::ofstream(strPath, std::ios::binary) << strText;
}

inline std::map<std::string, std::string> FolderTree(const std::string& strFolder)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> tree;
    for (auto it = fs::recursive_directory_iterator(strFolder); it != fs::recursive_directory_iterator(); ++it)
        tree[fs::relative(it->path(), strFolder).string()] = it->is_directory() ? "/" : ReadFileText(it->path().string());
    return tree;
}
} // namespace test_support

#endif // FOLDERTREE_H
