#ifndef COMMAND_LINE_MODE_SUPPORT_H
#define COMMAND_LINE_MODE_SUPPORT_H

// Steps shared by the tarnwick mode handlers: path resolution, loading the BLF with its keys,
// the catch policy, and output files that appear complete or not at all.

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "ReplacementFile.h"

class CTimDescriptor;
class CZUV_QEX;

namespace ModeSupport
{
// Runs one handler body. Every exception becomes a message and false:
// "\nZUVQEX exception:\n%s\n\n", "\n exception: %s\n" or "\n error catch\n".
bool RunHandler(const std::function<bool()>& body);
// The engine every signing-flow handler starts from: reset, outside download mode.
CZUV_QEX& StartRun();

// A path made absolute against the program's folder; throws CZUVQEXexception when it is empty,
// cannot be resolved or is too long. Nothing is checked about what it names.
std::string ResolvePath(const char* pszPath, const char* pszWhat);
// An input path made absolute against the program's folder; throws CZUVQEXexception when it is
// missing, cannot be resolved, is too long or is not a regular file (RequireRegularInput).
std::string ResolveInputPath(const char* pszPath, const char* pszWhat);
// Throws, naming the path, when it names something that is not a regular file (a FIFO or a folder
// would block or mislead every reader); a missing file is left to the reader's own message.
void RequireRegularInput(const std::string& strPath, const char* pszWhat);
// The same for an output path: a relative path naming a folder that is not there is refused
// instead of landing somewhere else; an absolute one is left to the open that follows.
std::string ResolveOutputPath(const char* pszPath, const char* pszWhat);
// Throws, naming the path, when the folder that would hold the file does not exist.
void RequireOutputFolder(const std::string& strPath);
// Whether the folder that would hold the file exists.
bool OutputFolderExists(const std::string& strPath);

// Which separate key file the handler reads.
enum class KeyFileKind
{
    TimSignatureKey,  // -k: the BLF's digital-signature section is replaced
    DtimKey,          // -p: the BLF's DTIM key section is replaced
};

// ProcessBLF with the flags the key source asks for, then the separate key file when one is
// given (strKeyFile not empty). With bRequireTrusted a BLF that is not trusted is refused before
// any key file is read; then, for the TIM's key, SayEcdsaHasNoHsmRoad. Throws CZUVQEXexception with the
// handlers' texts.
void LoadBlfAndKey(const std::string& strBlfFile, const std::string& strKeyFile, KeyFileKind kind,
                   bool bRequireTrusted);
// One line when the loaded TIM signature key is ECDSA: the HSM road ends at mode 2, which completes RSA
// signatures only, and the line says how such a TIM is completed instead. Nothing otherwise.
void SayEcdsaHasNoHsmRoad();

// Builds the TIM without signature of desc into strOutput (written beside it, renamed into
// place), with the engine's temporary root as the builder's work folder. Throws on failure.
void BuildTimNoDs(CTimDescriptor& desc, const std::string& strOutput);
// The same into output, which is left complete but not in place (its temporary closed) for the
// caller to commit with files that belong to it; its folder must exist. Throws on failure.
void BuildTimNoDsUncommitted(CTimDescriptor& desc, CReplacementFile& output);

// Throws the failure line pszFormat (one %s: the path) with the line that gives the cause after it,
// "<path>: <strerror(nErrno)>" (none for 0): the user's file and why it could not be written.
[[noreturn]] void ThrowFileFailure(const char* pszFormat, const std::string& strPath, int nErrno);

// Prints "Wrote <path> (<n> bytes)" for a file the run has put in place under its absolute path.
void ReportWritten(const std::string& strPath);
// What tells one version of a folder's file from the next: a rewrite or a replacement changes it.
struct FileStamp
{
    unsigned long long ullInode = 0;
    long long llModified = 0;  // nanoseconds
    long long llChanged = 0;   // nanoseconds
    bool operator==(const FileStamp& rhs) const
    {
        return ullInode == rhs.ullInode && llModified == rhs.llModified && llChanged == rhs.llChanged;
    }
};
// The regular files of a folder by name; empty when the folder is not there.
std::map<std::string, FileStamp> FolderFiles(const std::string& strFolder);
// ReportWritten for each file of the folder that is new or replaced since the listing before was
// taken, in name order; strExcept (a file reported on its own) is left out.
void ReportWrittenSince(const std::string& strFolder, const std::map<std::string, FileStamp>& before,
                        const std::string& strExcept);

// Throws "The <what> <output> would overwrite an input of this run." when the output path names
// one of the inputs (the same existing file or the same path), and "<output> is a symbolic link: it is
// not replaced." for a link; empty inputs are not given (CRunInputs::RefuseOutput).
void RefuseOverwritingInput(const std::string& strOutput, const char* pszWhat,
                            std::initializer_list<std::string> inputs);
void RefuseOverwritingInput(const std::string& strOutput, const char* pszWhat, const std::vector<std::string>& inputs);
// The same against every input of the run: the processed BLF's (CZUV_QEX::RunInputs, bTimFiles
// as there), further and the images of pDesc when given. Called before any work.
void RefuseOutputOverRunInputs(const std::string& strOutput, const char* pszWhat,
                               const std::vector<std::string>& further, CTimDescriptor* pDesc = nullptr,
                               bool bTimFiles = true);

// Outputs are written through the one replace-on-commit file class.
using CReplacementFile = ::CReplacementFile;
}  // namespace ModeSupport

#endif  // COMMAND_LINE_MODE_SUPPORT_H
