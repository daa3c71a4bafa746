#ifndef SHELLCOMMANDS_H
#define SHELLCOMMANDS_H

// Folder commands, program output and the programs started. No shell is involved: folders are made,
// moved and removed with std::filesystem, and a program is started directly with an argument vector, so
// every path is one literal argument. (The zip archives are read and written in process, ZipArchive.h.)

#include <string>
#include <vector>

// Output to standard output, printf-style, no newline added, no flush.
void PrintLog(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
void PrintError(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
void PrintSystemError(const char* pszText, int nErrno);  // "%s:%s" with strerror
// The line that follows a failure line which does not give the cause: "<path>: <strerror(nErrno)>\n".
// nErrno is the errno of the call that failed, taken right after it; nothing is printed for 0.
void PrintFileCause(const std::string& sPath, int nErrno);
// The same line as text, without the newline ("" for 0), for a message that is thrown.
std::string FileCauseText(const std::string& sPath, int nErrno);
// From now on every line printed above names a path below the folder sStaged (an output's staging
// folder) as below sShown, the folder it is committed to: a user is never told of the staging name.
// Kept for the rest of the process (staging names are unique), the latest few only.
void ShowStagedPathsAs(const std::string& sStaged, const std::string& sShown);

// Starts a program (looked up in PATH when argv[0] holds no "/") with the given arguments, waits for it
// and returns its exit status; -1 when it could not be started or did not exit normally. Standard output
// is flushed first so the texts stay in order.
int RunProgram(const std::vector<std::string>& argv);
// A path as a program argument that cannot be taken for an option: a leading "-" gets "./" before it.
std::string PathArgument(const std::string& sPath);

// 1 when the folder exists afterwards (parents are made too), 0 otherwise or when the path is a file;
// on 0, errno is the cause (ENOTDIR for a file, ENAMETOOLONG for a path over the limit).
int CreateFolder(const std::string& sFolder);
// CreateFolder that throws CZUVQEXexception "Create folder <path> failed: <reason>" when the folder is
// not there afterwards: for the engine's own folders, which every later step needs.
void RequireFolder(const std::string& sFolder);
// Removes a file (not a folder); a read-only file goes too.
void DeleteFile(const std::string& sFile);
// Removes the folder and all its content; then, unless bRemoveOnly, creates it again (one level).
int RecreateFolder(const std::string& sFolder, bool bRemoveOnly);
int DeleteTempFolder(const std::string& sFolder);
// Moves like mv (into an existing destination folder; across file systems by copy and remove). Returns
// whether the move succeeded; a failure is printed instead of the success text.
bool MoveFolder(const std::string& sSource, const std::string& sDestination);
bool RenameFolder(const std::string& sSource, const std::string& sDestination);
// The same move without a line: false with the cause in sError.
bool MovePathQuietly(const std::string& sSource, const std::string& sDestination, std::string& sError);

#endif // SHELLCOMMANDS_H
