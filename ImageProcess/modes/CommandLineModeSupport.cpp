/*
 * Supports the command-line modes from start to report: it resets the engine, runs a mode's body
 * under a plan of its files, resolves paths, loads the BLF and its key, builds the TIM without
 * signature and lists what was written. The steps share g_Engine, so StartRun comes first and
 * LoadBlfAndKey before a build that uses its results. Helpers report failure by throwing, and
 * RunHandler turns an exception into a printed message and a false result.
 */
#include "CommandLineModeSupport.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "AbsolutePath.h"
#include "FileIdentity.h"
#include "FileSize.h"
#include "ImageBuilder.h"
#include "ImageDescription.h"
#include "Key.h"
#include "PathText.h"
#include "ProgramOutput.h"
#include "RunCommit.h"
#include "RunPlan.h"
#include "TimDescriptor.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"

namespace fs = std::filesystem;

namespace ModeSupport
{
// The reset comes before the download mode is set, so it cannot undo that setting.
CZUV_QEX& StartRun()
{
    g_Engine.ResetInstance();
    g_Engine.SetDownloadMode(false);
    return g_Engine;
}

// Returns the body's own result, or false after any exception. The scope is declared after the
// plan and so ends before it, on the error paths too.
bool RunHandler(const std::function<bool()>& body)
{
    // Every file the run writes or removes is one of its plan: its outputs (recorded as they are
    // refused or accepted before any work) and the engine's own folders.
    CRunPlan plan;
    CRunPlan::CScope scope(plan);
    // Every folder the run writes into is settled before its first step, as a commit's own folders are.
    plan.SettleOutputFoldersWith(&CRunCommit::Recover);
    try
    {
        // These calls stand inside the try so that a failure while preparing the engine is
        // reported like one in the body.
        g_Engine.AddOwnFoldersTo(plan);
        g_Engine.RequireStartup();
        return body();
    }
    catch (const CZUVQEXexception& e)
    {
        PrintLog("\nZUVQEX exception:\n%s\n\n", e.GetMessage().c_str());
    }
    catch (const std::exception& e)
    {
        PrintError("\n exception: %s\n", e.what());
    }
    catch (...)
    {
        PrintError("\n error catch\n");
    }
    // Reached only after an exception, since a normal return leaves from inside the try. The flush
    // gets the message out even when stdout is buffered.
    std::fflush(stdout);
    return false;
}

// Throws for a null or empty path. The length is checked again after the conversion because a
// short relative name grows by the current folder and may then exceed the limit.
std::string ResolvePath(const char* pszPath, const char* pszWhat)
{
    if (pszPath == nullptr || pszPath[0] == '\0')
        throw CZUVQEXexception::Format("No %s was given.", pszWhat);
    std::string strPath(pszPath);
    if (!CheckPathLength(strPath) || !SetAbsolutePath(strPath, false) || !CheckPathLength(strPath))
        throw CZUVQEXexception("SetAbsolutePath failed ");
    return strPath;
}

std::string ResolveInputPath(const char* pszPath, const char* pszWhat)
{
    std::string strPath = ResolvePath(pszPath, pszWhat);
    RequireRegularInput(strPath, pszWhat);
    return strPath;
}

// Refuses only what is present and not a regular file. A missing path passes, and the later read
// has to report it.
void RequireRegularInput(const std::string& strPath, const char* pszWhat)
{
    if (!IsPresentButNotRegular(strPath))
        return;
    // A folder's line ends with its cause, as a failed read's does; a FIFO or device opens and has none.
    throw CZUVQEXexception(
        CZUVQEXexception::Format("The %s %s is not a regular file.", pszWhat, strPath.c_str()).GetMessage() +
        NotRegularCause(strPath));
}

// Expects an absolute path. An empty folder text stands for the root, as for a file directly below
// "/".
bool OutputFolderExists(const std::string& strPath)
{
    const std::string strFolder = FolderOfPath(strPath);
    return IsDirectory(strFolder.empty() ? "/" : strFolder);
}

void RequireOutputFolder(const std::string& strPath)
{
    if (!OutputFolderExists(strPath))
    {
        std::string strFolder = FolderOfPath(strPath);
        if (strFolder.empty())
            strFolder = "/";
        // The printed line names the folder; the exception names only the file.
        PrintError("The folder %s of the output file %s does not exist.\n", strFolder.c_str(), strPath.c_str());
        throw CZUVQEXexception::Format("The folder of the output file %s does not exist.", strPath.c_str());
    }
}

std::string ResolveOutputPath(const char* pszPath, const char* pszWhat)
{
    // Must be determined from the text as given, because the resolved path is absolute in either
    // case. Only relative paths need an existing folder here; an absolute path with a missing
    // folder goes through and fails in the build. The null test protects IsRelativePath, and
    // ResolvePath then throws for null.
    const bool bRelative = pszPath != nullptr && IsRelativePath(pszPath);
    std::string strPath = ResolvePath(pszPath, pszWhat);
    if (bRelative)
        RequireOutputFolder(strPath);
    if (IsDirectory(strPath))
        throw CZUVQEXexception::Format("The output file %s is a folder.", strPath.c_str());
    return strPath;
}

// Parses the BLF, applies the trusted-only checks, then loads the key file if one is named. The
// checks need values set by the parse, and as they precede the key file, a refused BLF ends the
// run before that file is read.
void LoadBlfAndKey(const std::string& strBlfFile, const std::string& strKeyFile, KeyFileKind kind, bool bRequireTrusted)
{
    CZUV_QEX& engine = g_Engine;
    // Without a key file, the two ProcessBLF flags are true, false for a signature key and false,
    // true for a DTIM key, so the key comes from the BLF. With a key file both are false and the
    // key is loaded further down.
    const bool bDtim = kind == KeyFileKind::DtimKey;
    if (strKeyFile.empty())
    {
        if (!engine.ProcessBLF(strBlfFile.c_str(), !bDtim, bDtim))
            throw CZUVQEXexception("ProcessBLF failed.");
    }
    else if (!engine.ProcessBLF(strBlfFile.c_str(), false, false))
    {
        throw CZUVQEXexception("ProcessBLF failed,don't parse TIMDSInfo and DTIMKeyInfo.");
    }

    // A TIM for an outside signing device only makes sense for a trusted TIM: a plain one would
    // carry signature information without keys and no digest of itself.
    if (bRequireTrusted && !engine.m_bTrusted)
    {
        const char* pszText = "The blf file is not trusted: no TIM without signature is made for it.";
        throw CZUVQEXexception(pszText);
    }
    // Under SkipTimBuilder the parse reads no signature section and leaves an empty key: the TIM
    // would name no key that could verify what the signing device signs.
    if (bRequireTrusted && !bDtim && strKeyFile.empty() && engine.m_bSkipTimBuilder &&
        !engine.m_BlfParser.m_bAbsolutePathSet)
    {
        const char* pszText =
            "The blf file names no signature key (SkipTimBuilder is set): give the public key with -k.";
        throw CZUVQEXexception(pszText);
    }

    if (!strKeyFile.empty())
    {
        const bool bLoaded = bDtim ? engine.ProcessDTimKeyDataFile(strKeyFile.c_str())
                                   : engine.ProcessTimDsPublicKey(strKeyFile.c_str());
        if (!bLoaded)
            throw CZUVQEXexception("ProcessBLF failed.");
    }
    // The notice looks at the signature block's key, so it must follow the loading and does not
    // apply to a DTIM key.
    if (bRequireTrusted && !bDtim)
        SayEcdsaHasNoHsmRoad();
}

// Only informs: the run goes on. A missing key or a key of another algorithm prints nothing.
void SayEcdsaHasNoHsmRoad()
{
    const CKey* pKey = g_Engine.m_TimDescriptor.DigitalSignature().Key();
    if (pKey == nullptr || !IsEcdsaAlgorithmId(pKey->EncryptAlgorithmId()))
        return;
    PrintLog("The TIM's signature key is %s: this TIM without signature is written, but mode 2 completes RSA "
             "signatures only; an ECDSA TIM is completed by the library's TimBuilder, which signs it with the "
             "private key in the BLF (ECDSA_Private_Key in [Digital_Signature_Data]; see docs/FILES.md, \"The "
             "ECDSA TIM\").\n",
             EncryptAlgorithmNameOfId(pKey->EncryptAlgorithmId()));
}

// Builds into a temporary file beside the target and commits it as the last step, so a failed
// build throws before the existing target is replaced.
void BuildTimNoDs(CTimDescriptor& desc, const std::string& strOutput)
{
    CZUV_QEX& engine = g_Engine;
    CImageBuilder builder(0);
    // Only the engine's own container entries (below <root>/temp/) are container entries.
    builder.SetWorkFolder(engine.GetTempRoot());

    // A missing folder fails where the builder opens its output, with the builder's messages; what
    // the builder writes goes beside its target and is renamed into place all the same.
    const bool bFolderThere = OutputFolderExists(strOutput);
    CReplacementFile output(strOutput);
    // The file is created and closed at once because the builder opens it again by name.
    if (bFolderThere && (!output.Create() || !output.Close()))
        ThrowFileFailure("Open file %s failed.", strOutput, output.ErrorNumber());
    const std::string& strBuilt = bFolderThere ? output.TempPath() : strOutput;
    // Makes the builder's messages name the real target instead of the temporary file.
    builder.ShowTimFileAs(strOutput);
    if (!builder.BuildTimNoDsAndTimHash(desc, engine.m_BlfHeaderInfo.BlfVersion, false, false, strBuilt.c_str()))
        throw CZUVQEXexception("BuildTimNoDsAndTimHash Failed");
    if (bFolderThere && !output.Commit())
        ThrowFileFailure("Writing %s failed.", strOutput, output.ErrorNumber());
}

// Same build, but the caller must call Commit on the output, which lets it finish other steps
// first. There is no special path for a missing folder: creating the temporary file has to
// succeed.
void BuildTimNoDsUncommitted(CTimDescriptor& desc, CReplacementFile& output)
{
    CZUV_QEX& engine = g_Engine;
    CImageBuilder builder(0);
    builder.SetWorkFolder(engine.GetTempRoot());
    if (!output.Create() || !output.Close())
        ThrowFileFailure("Open file %s failed.", output.Target(), output.ErrorNumber());
    builder.ShowTimFileAs(output.Target());
    if (!builder.BuildTimNoDsAndTimHash(desc, engine.m_BlfHeaderInfo.BlfVersion, false, false,
                                        output.TempPath().c_str()))
        throw CZUVQEXexception("BuildTimNoDsAndTimHash Failed");
}

// Always throws. The format must hold exactly one %s, for the path. A known cause is added on a
// line of its own. Callers pass the saved error number, since later calls may change errno.
void ThrowFileFailure(const char* pszFormat, const std::string& strPath, int nErrno)
{
    CZUVQEXexception e = CZUVQEXexception::Format(pszFormat, strPath.c_str());
    const std::string strCause = FileCauseText(strPath, nErrno);
    if (strCause.empty())
        throw e;
    throw CZUVQEXexception(e.GetMessage() + "\n" + strCause);
}

// The size is read from disk at this moment, so call it once the file is in its final place.
void ReportWritten(const std::string& strPath)
{
    PrintLog("Wrote %s (%llu bytes)\n", strPath.c_str(), static_cast<unsigned long long>(GetFileSizeByStat(strPath)));
}

// Takes a snapshot for ReportWrittenSince. Errors do not throw: a folder that cannot be opened
// gives an empty map, and an error midway gives the files found so far.
std::map<std::string, FileStamp> FolderFiles(const std::string& strFolder)
{
    std::map<std::string, FileStamp> files;
    std::error_code ec;
    for (fs::directory_iterator it(strFolder, ec), end; !ec && it != end; it.increment(ec))
    {
        // rfind with position 0 tests just the first character for a dot. lstat does not follow
        // symbolic links, so a link is skipped even when it points to a regular file.
        struct stat st;
        // Hidden names are the run's own (the folder's lock), not outputs.
        if (it->path().filename().string().rfind('.', 0) == 0 || lstat(it->path().c_str(), &st) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        // Times are joined into nanoseconds: 5 s and 20 ns become 5000000020. The inode number
        // also reveals a file that was replaced by a rename with the same modification time.
        files[it->path().filename().string()] = {
            static_cast<unsigned long long>(st.st_ino),
            static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec,
            static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec};
    }
    return files;
}

// The earlier map must come from FolderFiles on the same folder before the work starts. Names that
// are new or have a different stamp are reported in sorted order; deleted files are not mentioned.
// strExcept is compared as a file, so another spelling of its path still matches.
void ReportWrittenSince(const std::string& strFolder, const std::map<std::string, FileStamp>& before,
                        const std::string& strExcept)
{
    for (const auto& [strName, stamp] : FolderFiles(strFolder))
    {
        const std::string strPath = strFolder + "/" + strName;
        const auto old = before.find(strName);
        if ((old == before.end() || !(old->second == stamp)) && !IsSameFile(strPath, strExcept))
            ReportWritten(strPath);
    }
}

void RefuseOverwritingInput(const std::string& strOutput, const char* pszWhat,
                            std::initializer_list<std::string> inputs)
{
    // The explicit vector selects the other overload; passing the list itself would call this
    // function again without end.
    RefuseOverwritingInput(strOutput, pszWhat, std::vector<std::string>(inputs));
}

// Call it before the output is opened for writing, while the inputs are still intact.
void RefuseOverwritingInput(const std::string& strOutput, const char* pszWhat, const std::vector<std::string>& inputs)
{
    CRunInputs runInputs;
    for (const std::string& strInput : inputs)
        runInputs.Add(strInput);
    runInputs.RefuseOutput(strOutput, pszWhat);
}

// Checks against the inputs the engine gathers for this run, including the further ones given, so
// the BLF must be loaded for its files to count.
void RefuseOutputOverRunInputs(const std::string& strOutput, const char* pszWhat,
                               const std::vector<std::string>& further, CTimDescriptor* pDesc, bool bTimFiles)
{
    g_Engine.RunInputs(further, bTimFiles, pDesc).RefuseOutput(strOutput, pszWhat);
}

}  // namespace ModeSupport
