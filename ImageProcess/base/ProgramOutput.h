#ifndef PROGRAMOUTPUT_H
#define PROGRAMOUTPUT_H

// The program's output: every line the engine prints goes to standard output through these, with
// the staging folders of outputs shown as the folders they are committed to.

#include <string>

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

#endif  // PROGRAMOUTPUT_H
