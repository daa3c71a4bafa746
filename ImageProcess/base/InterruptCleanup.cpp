#include "InterruptCleanup.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "OutputsPlaced.h"
#include "PathText.h"
#include "ReplacementFile.h"
#include "SignalsHeld.h"

namespace
{
// Everything the handler needs is built here beforehand: it only calls unlink, lstat, fork, execve, waitpid,
// write, strlen, sigaction, sigprocmask and raise, which are async-signal-safe. Removing a tree takes directory
// walking that is not, so a child process does it with rm and a ready argument vector (no shell, no
// path search, an empty environment); the handler waits for it before the process ends.
constexpr size_t kTreePath = MAX_PATH_TEXT + 1;
char g_szTree[kTreePath];
volatile sig_atomic_t g_bTreeRecorded = 0;
// The process that recorded each folder: a forked child that inherited the handler leaves them alone.
pid_t g_nTreeOwner = 0;
char g_szStaging[kTreePath];
volatile sig_atomic_t g_bStagingRecorded = 0;
pid_t g_nStagingOwner = 0;
// The claims that prove each tree live: unlinked once rm has removed the trees, never before.
char g_szTreeClaim[kTreePath];
char g_szStagingClaim[kTreePath];
char g_szRm[] = "/bin/rm";
char g_szRmName[] = "rm";
char g_szRecursive[] = "-rf";
char g_szEndOfOptions[] = "--";
char* g_RmEnvironment[] = {nullptr};

// The line a stopped run prints, fixed beforehand: the handler only writes it. SIGPIPE prints none (its
// reader is gone, and the error output may be the same pipe).
// The lines by what stands of the run's outputs (OutputsPlaced.h): none, some, all of them.
struct StopLine
{
    int nSignal;
    const char* pszBeforePlaced;
    const char* pszSomePlaced;
    const char* pszAfterPlaced;
};
constexpr StopLine kStopLines[] = {
    {SIGINT, "Stopped by SIGINT: this run wrote none of its outputs; the earlier outputs stand as they were.\n",
     "Stopped by SIGINT after this run had put some of its outputs in place; the others stand as they were.\n",
     "Stopped by SIGINT after this run had put its outputs in place: those stand complete.\n"},
    {SIGTERM, "Stopped by SIGTERM: this run wrote none of its outputs; the earlier outputs stand as they were.\n",
     "Stopped by SIGTERM after this run had put some of its outputs in place; the others stand as they were.\n",
     "Stopped by SIGTERM after this run had put its outputs in place: those stand complete.\n"},
    {SIGHUP, "Stopped by SIGHUP: this run wrote none of its outputs; the earlier outputs stand as they were.\n",
     "Stopped by SIGHUP after this run had put some of its outputs in place; the others stand as they were.\n",
     "Stopped by SIGHUP after this run had put its outputs in place: those stand complete.\n"},
};

void WriteStopLine(int nSignal)
{
    for (const StopLine& line : kStopLines)
    {
        if (line.nSignal != nSignal)
            continue;
        const InterruptCleanup::PlacedOutputs placed = InterruptCleanup::OutputsPlaced();
        const char* p = placed == InterruptCleanup::PlacedOutputs::All    ? line.pszAfterPlaced
                        : placed == InterruptCleanup::PlacedOutputs::Some ? line.pszSomePlaced
                                                                          : line.pszBeforePlaced;
        size_t nLeft = std::strlen(p);
        while (nLeft > 0)
        {
            const ssize_t n = write(STDERR_FILENO, p, nLeft);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            p += n;
            nLeft -= static_cast<size_t>(n);
        }
    }
}

bool Record(const std::string& strPath, const std::string& strClaim, char* pszSlot, char* pszClaimSlot,
            volatile sig_atomic_t& bRecorded, pid_t& nOwner)
{
    bRecorded = 0;
    if (strPath.empty() || strPath.size() >= kTreePath)
        return false;
    std::memcpy(pszSlot, strPath.c_str(), strPath.size() + 1);
    // A claim too long to record is left for the next run, which settles it.
    const size_t nClaim = strClaim.size() < kTreePath ? strClaim.size() : 0;
    std::memcpy(pszClaimSlot, strClaim.c_str(), nClaim);
    pszClaimSlot[nClaim] = '\0';
    nOwner = getpid();
    bRecorded = 1;
    return true;
}

// Whether nothing stands at pszPath any more (lstat is async-signal-safe).
bool IsGone(const char* pszPath)
{
    struct stat st;
    return lstat(pszPath, &st) != 0 && errno == ENOENT;
}

void UnlinkClaim(const char* pszClaim)
{
    if (*pszClaim != '\0')
        unlink(pszClaim);
}

void RemoveTree()
{
    char* args[] = {g_szRmName, g_szRecursive, g_szEndOfOptions, nullptr, nullptr, nullptr};
    int nPaths = 3;
    const pid_t nSelf = getpid();
    if (g_bTreeRecorded != 0 && nSelf == g_nTreeOwner)
        args[nPaths++] = g_szTree;
    if (g_bStagingRecorded != 0 && nSelf == g_nStagingOwner)
        args[nPaths++] = g_szStaging;
    if (nPaths == 3)
        return;
    const pid_t pid = fork();
    if (pid == 0)
    {
        execve(g_szRm, args, g_RmEnvironment);
        _exit(127);
    }
    if (pid > 0)
    {
        int status = 0;
        pid_t nEnded;
        while ((nEnded = waitpid(pid, &status, 0)) < 0 && errno == EINTR)
        {
        }
        // A tree rm could not remove keeps its claim, for the next run to settle: each claim goes only
        // when rm succeeded and its own tree is gone from its path.
        const bool bRemoved = nEnded == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (bRemoved && g_bTreeRecorded != 0 && nSelf == g_nTreeOwner && IsGone(g_szTree))
            UnlinkClaim(g_szTreeClaim);
        if (bRemoved && g_bStagingRecorded != 0 && nSelf == g_nStagingOwner && IsGone(g_szStaging))
            UnlinkClaim(g_szStagingClaim);
    }
}

void OnInterrupt(int nSignal)
{
    const int nSavedErrno = errno;
    CReplacementFile::RemovePendingTemporaries();
    RemoveTree();
    WriteStopLine(nSignal);
    // Ended by the signal itself, so the caller sees how the run stopped.
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(nSignal, &action, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, nSignal);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(nSignal);
    errno = nSavedErrno;
}
} // namespace

namespace InterruptCleanup
{
void RecordTemporaryTree(const std::string& strRoot, const std::string& strClaim)
{
    Record(strRoot, strClaim, g_szTree, g_szTreeClaim, g_bTreeRecorded, g_nTreeOwner);
}

void ForgetTemporaryTree(const std::string& strRoot)
{
    if (g_bTreeRecorded != 0 && strRoot == g_szTree)
        g_bTreeRecorded = 0;
}

bool RecordStagingTree(const std::string& strFolder, const std::string& strClaim)
{
    return Record(strFolder, strClaim, g_szStaging, g_szStagingClaim, g_bStagingRecorded, g_nStagingOwner);
}

void ForgetStagingTree(const std::string& strFolder)
{
    if (g_bStagingRecorded != 0 && strFolder == g_szStaging)
        g_bStagingRecorded = 0;
}

void Install()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // One clean-up at a time: the other signals wait until the process has ended.
    for (int nSignal : kSignals)
        sigaddset(&action.sa_mask, nSignal);
    for (int nSignal : kSignals)
    {
        struct sigaction previous;
        // A signal the caller chose to ignore (nohup, a background job) stays ignored.
        if (sigaction(nSignal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        sigaction(nSignal, &action, nullptr);
    }
}
} // namespace InterruptCleanup
