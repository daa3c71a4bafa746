#ifndef ABSOLUTEPATH_H
#define ABSOLUTEPATH_H

// Absolute paths: the program's folder, the current folder, and a path resolved against a folder,
// without changing the process's current folder.

#include <string>

// Program folder and current folder.
std::string GetExecutableFolder();                   // no trailing "/"; empty when unknown
std::string PathBesideExecutable(const std::string& sPath); // empty when the program folder is unknown
std::string GetCurrentFolder();

// Absolute paths, resolved through the file system ("..", ".", symbolic links) without changing the
// current folder. GetAbsPath resolves sPath against the folder of sBasePath (the file's folder).
bool GetAbsPath(std::string& sPath, const std::string& sBasePath, bool bCreate);
// Resolves against the folder of the running program. An absolute path loses the blanks and
// newlines before its first "/", so it names the same file wherever it is opened.
bool SetAbsolutePath(std::string& sPath, bool bCreate);

#endif  // ABSOLUTEPATH_H
