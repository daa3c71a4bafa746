/*
 * Prints printf-style messages and defines the folder and file helpers with fixed results.
 * PrintLog and PrintError both write to stdout, so their messages keep the order of the calls.
 */
#include "ShellCommands.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

void PrintLog(const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    vfprintf(stdout, pszFormat, args);
    va_end(args);
}

void PrintError(const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    vfprintf(stdout, pszFormat, args);
    va_end(args);
}

// Prints the text, a colon and the system's wording for the errno, without a line break: "open"
// with ENOENT gives "open:No such file or directory". A null text prints as empty.
void PrintSystemError(const char* pszText, int nErrno)
{
    printf("%s:%s", pszText ? pszText : "", strerror(nErrno));
}

// Placeholder bodies; real implementations follow.
int RunProgram(const std::vector<std::string>&) { return -1; }
std::string PathArgument(const std::string& s) { return s; }
int CreateFolder(const std::string&) { return 0; }
void DeleteFile(const std::string&) {}
int RecreateFolder(const std::string&, bool) { return 1; }
int DeleteTempFolder(const std::string&) { return 1; }
bool MoveFolder(const std::string&, const std::string&) { return false; }
bool RenameFolder(const std::string&, const std::string&) { return false; }
int CompressFile(const std::string&, const std::string&) { return 0; }
int RunCompressCommand(const std::vector<std::string>&, const std::string&) { return 0; }
int ExtractFile(const std::string&, const std::string&) { return 0; }
