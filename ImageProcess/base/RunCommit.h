#ifndef RUNCOMMIT_H
#define RUNCOMMIT_H

// Puts the several outputs of one run in place as one: after Apply either every new file (or folder)
// stands at its target and every file to remove is gone, or everything is as it was.
//
// Targets are grouped by their folder's device and inode, so every spelling of one folder ("./", "//",
// "..", a link to it) is one folder. Each earlier target is first moved aside to ".zq-old-SSSSSS-N" in its
// own folder, not deleted; a failed step renames every aside back (and removes new files that had no
// earlier one). Before the first rename the commit makes its journals, claims (ClaimFile.h) held by the run
// for as long as it commits, each locked from the instant it carries its name and synced with its folder:
// the primary ".zq-commit-SSSSSS" in the first folder, which lists every folder, and one folder journal
// ".zq-commit-SSSSSS-N" in each folder (the first included), which lists that folder's targets in order:
// name, aside, whether it had an earlier file, and the device and inode of the earlier file and of the
// new one. What Replace moves into place is synced with all it holds before the journals are made, and a
// failed sync fails Apply with nothing moved. The commit point is the removal of the primary, after every
// folder (and, over several folders, each one's parent: the name of a folder the run made) is synced; a
// single folder's parent is synced after it. Then each
// folder's asides go, and its journal last. A failed step keeps the journals until every earlier file is
// back (folder journals first, the primary last).
//
// What a kill or a power cut leaves, Recover(folder) settles, and every commit runs it for its folders
// first (the FBF folder too when it is locked). Only a journal nobody holds is settled, whatever its
// age; it removes or renames only the files it names, by their exact names and only while they are the
// files it recorded, each with a line naming it:
// - a primary, or a folder journal whose primary is still there: the commit never reached its end, so it
//   is undone: each aside is renamed back over its target, a new target that had no earlier file is
//   removed, and the journals go (the folder journals first);
// - a folder journal whose primary is gone: the commit was complete, so its asides are removed.
// Two commits into one folder run one after the other: each holds a lock (flock) on the folder itself
// from before its recovery until its journals are gone, and waits for another's as for a live journal.
// A journal that a live run holds makes the caller wait for it (at most ZQ_COMMIT_WAIT_SECONDS, 30 by
// default), then refuse with a line saying another run is writing there. A file that does not read as a
// whole journal (ClaimFile's magic and checksum) is a user's file, never touched, whatever its name.

#include <string>
#include <vector>

#include "ClaimFile.h"

class CReplacementFile;

class CRunCommit
{
public:
    CRunCommit() = default;
    CRunCommit(const CRunCommit&) = delete;
    CRunCommit& operator=(const CRunCommit&) = delete;

    // The temporary of pFile replaces its target (pFile->Commit renames it in; Prepare runs first).
    void Add(CReplacementFile& file);
    // strStaged (a file or a folder of this run, on the target's file system) replaces strTarget.
    void Replace(const std::string& strStaged, const std::string& strTarget);
    // strTarget goes (a file, or a folder with all it holds).
    void Remove(const std::string& strTarget);

    // Puts everything in place; false after a line that names the user's file and the cause, with
    // every target as it was before.
    bool Apply();
    // The target whose step failed in the last Apply; empty when none did.
    const std::string& FailedTarget() const { return m_strFailed; }

    // Sorts out what an interrupted commit left in strFolder (see above); a line for each file put back
    // or removed. False after a line when something could not be restored.
    static bool Recover(const std::string& strFolder);

    // For tests: called before each step of Apply with the step's name ("journals", "aside", "place",
    // "sync", "commit point", "remove aside", "remove journal", "put back") and its path; a non-zero
    // return fails that step with that errno. Null (the default) runs every step.
    using TestHook = int (*)(const char* pszStep, const std::string& strPath);
    static void SetTestHook(TestHook pHook);

private:
    struct Step
    {
        CReplacementFile* pFile = nullptr;
        std::string strStaged;  // empty for pFile or a removal
        std::string strTarget;
        bool bRemoval = false;
        bool bHadEarlier = false;
        bool bEarlierIsFolder = false;
        std::string strEarlierId;  // "device:inode" of the earlier target
        std::string strPlacedId;   // of the file or folder that replaces it
        size_t nFolder = 0;        // index into m_folders
        std::string strAside;
        bool bMovedAside = false;
        bool bPlaced = false;
    };
    struct Folder
    {
        std::string strPath;      // the first spelling met, as given
        std::string strResolved;  // absolute, links resolved: what the primary records
        unsigned long long ullDevice = 0;
        unsigned long long ullInode = 0;
        CClaimFile journal;
    };

    class CFolderLocks;

    bool GroupFolders();
    bool WriteJournals();
    void RollBack();
    // Drops the journals after a rollback: folder journals, then the primary; all are kept (released
    // for the next run) when an earlier file could not be put back.
    void DropJournals(bool bKeep);

    std::vector<Step> m_steps;
    std::vector<Folder> m_folders;
    CClaimFile m_primary;
    std::string m_strSuffix;
    std::string m_strFailed;
};

#endif  // RUNCOMMIT_H
