#ifndef REPLACEMENTFILE_H
#define REPLACEMENTFILE_H

// The one way a named output file is written: complete or absent.
//
// The data go to a temporary of a short name of its own (".zq-", eight hex digits of the target's
// name, "-SSSSSS") in the target's folder, named by a claim ".zq-temp-SSSSSS" (ClaimFile.h) that its
// writer holds until the temporary is committed or dropped; Create first removes the temporaries whose
// claims nobody holds (what a killed run left), and never a file no claim names. Commit() flushes, syncs (unless told not to) and checks
// them, gives the file its mode, renames it over the target and syncs the target's folder. Until then the target is untouched,
// and an uncommitted temporary is removed when the object goes (or by RemovePendingTemporaries from a
// signal handler). Policy, the same for every writer:
// - a new target gets nNewFileMode & ~umask (0666 by default, 0600 for files holding secrets);
// - an existing regular target keeps its mode;
// - a symbolic link at the target is refused (never followed, never replaced);
// - within a run, a target its plan does not hold (CRunPlan::HoldsWrite) is refused: "<path> is not a
//   file this run writes: it is not written.";
// - a missing folder or a path of MAX_PATH_TEXT+ characters is refused (a folder at the target fails
//   at Commit);
// - a failed write, sync or rename keeps the earlier file and leaves no temporary.
// Messages: "Open file %s failed.\n" (target) when Create fails, with a reason line before it for a
// link or a missing folder, otherwise "<path>: <cause>" after it; "Writing %s failed: <reason>\n" when Close or Commit fails. A writer with
// messages of its own turns these off (ReportFailures(false)) and reads ErrorNumber; the line that
// refuses a link is printed either way.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/types.h>

#include "ClaimFile.h"

class CReplacementFile
{
public:
    explicit CReplacementFile(std::string strTarget, mode_t nNewFileMode = 0666);
    ~CReplacementFile();
    CReplacementFile(const CReplacementFile&) = delete;
    CReplacementFile& operator=(const CReplacementFile&) = delete;

    // Whether Prepare syncs the data to the disk before the rename (on by default). Off only for
    // scratch files of the engine's private temporary root: that root is removed at exit and no later
    // process reads it, so after a crash nobody could see the file; the rename still makes it appear
    // whole to readers in this process.
    void SyncBeforeRename(bool bSync) { m_bSync = bSync; }
    // Whether Commit syncs the target's folder after the rename (on by default, and only when the data
    // are synced), so that the new name survives a power cut once Commit has returned; when that sync
    // fails, the file is in place and a warning says that a power cut may undo it. Off for a file that a
    // commit of several outputs puts in place (it syncs each folder before its commit point); never done
    // in a scratch folder, which a commit moves into place whole.
    void SyncFolderAfterRename(bool bSync) { m_bSyncFolder = bSync; }
    // Whether Create, Close and Commit print their failure messages (on by default).
    void ReportFailures(bool bReport) { m_bReport = bReport; }
    bool ReportsFailures() const { return m_bReport; }
    // errno of the last failure (ELOOP for a link at the target, ENOENT for a missing folder); 0 when
    // none was seen.
    int ErrorNumber() const { return m_nError; }

    // Creates the temporary (dropping an earlier one of this object); false after the message above.
    bool Create();
    // The open stream of the temporary, readable and writable; null before Create and after Close.
    FILE* Stream() const { return m_pFile; }
    // Appends at the stream's position: a piece of kDirectWriteBytes or more goes to the file in one
    // write of its own, after what the stream holds. False (no message, ErrorNumber its errno) when it
    // fails or no stream is open; after a failed Write or CopyFrom every later one fails, and so do
    // Close, Prepare and Commit, with that errno.
    bool Write(const void* pData, size_t nSize);
    static constexpr size_t kDirectWriteBytes = 64 * 1024;
    // Appends ullSize bytes of the open file fdIn from its offset ullFrom (fdIn's own offset is not
    // used), copied in the kernel where the file system allows it. False (no message) when no stream
    // is open, fdIn ends first (ErrorNumber ENODATA) or a read or write fails (its errno).
    bool CopyFrom(int fdIn, uint64_t ullFrom, uint64_t ullSize);
    // The temporary's path, for writers that open it themselves after Close.
    const std::string& TempPath() const { return m_sTemp; }
    const std::string& Target() const { return m_sTarget; }
    // The claim that names the temporary beside it (a listing of the folder leaves both out); empty when none.
    const std::string& ClaimPath() const { return m_claim.Path(); }
    // Closes the stream; false after a message when buffered data could not be written or a Write or
    // CopyFrom failed.
    bool Close();
    // Closes, syncs and sets the mode, and checks that the target is neither a link nor a folder:
    // everything but the rename, so files that belong together can all be made ready before any of
    // them replaces its target. False after the message below, the temporary removed.
    bool Prepare();
    // Prepare (when not done yet), then renames into place and syncs the folder (see
    // SyncFolderAfterRename); false after a message naming the target, the temporary removed and the
    // earlier target kept.
    bool Commit();
    // Removes the temporary; the target stays as it was.
    void Abandon();
    bool IsCommitted() const { return m_bCommitted; }

    // Folders that go whole (the engine's private root, a staging folder: each proven by a claim of its
    // own, ClaimedFolder.h), so that the temporaries below them need no claims; text prefixes of targets.
    static void AddScratchFolder(const std::string& strFolder);
    static void DropScratchFolder(const std::string& strFolder);

    // Removes, with a line each, the temporaries in strFolder whose claims no live writer holds (what
    // killed runs left); Create does so for its target's folder. In a folder its group shares
    // (FolderSharedWithGroup) each claim takes that group, so a member removes what another's killed run
    // left there.
    static void RemoveLeftTemporaries(const std::string& strFolder);

    // Removes every temporary not yet committed or dropped. Async-signal-safe: only unlink(2) over
    // paths recorded when the temporaries were made.
    static void RemovePendingTemporaries();

private:
    // Removes the claim; when that fails, lets it go for the next run to clear (with a warning when asked).
    void ReleaseClaim(bool bWarn);
    // Records the failure, prints "Open file %s failed." when reporting (then "<path>: <cause>" unless a
    // line before it said why), and returns false.
    bool FailCreate(int nError, bool bExplained = false);
    // Records the failure, prints "Writing %s failed: <reason>" when reporting, drops the temporary
    // and returns false.
    bool Fail(const char* pszFailure, int nError);
    // Records the errno of a failed Write or CopyFrom (EIO when there is none), which every later
    // write and Close then fail with; returns false.
    bool FailWrite(int nError);

    std::string m_sTarget;
    std::string m_sTemp;
    mode_t m_nNewFileMode;
    FILE* m_pFile;
    int m_nSlot;
    CClaimFile m_claim;  // names the temporary, held while it is pending
    int m_nError;
    int m_nWriteError;  // of the failed Write or CopyFrom, 0 while none failed
    bool m_bCommitted;
    bool m_bPrepared;
    bool m_bReport;
    bool m_bSync;
    bool m_bSyncFolder;
};

#endif // REPLACEMENTFILE_H
