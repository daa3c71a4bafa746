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
// the primary ".zq-commit-SSSSSS" in the first folder, which lists every folder (path and identity), and
// one folder journal ".zq-commit-SSSSSS-N" in each folder (the first included), which records the
// identity of its own folder and that folder's targets in order: name, aside, whether it had an earlier
// file, the identity of the earlier file and of the new one, and a proof of the new one's bytes taken once
// they are on the disk (its size and a digest of its bytes, or for a large file its modification time; for
// a folder a digest of every name below it and each file's size), which a write into it in place changes.
// An identity is the device and inode, and the file system's own id where it has one apart from its
// device (statfs's f_fsid: the UUID on ext4 and btrfs), so that a folder mounted again through another
// device is still the one recorded; journals of an earlier version, with the device and inode alone, or
// without the proof, are read as before (a target is then told by its identity alone, said once). What
// Replace moves into place is synced with all it holds before the journals are made, and a failed sync
// fails Apply with nothing moved.
// Once every rename is made, each folder journal but the first folder's is marked ready (renamed to
// ".zq-commit-SSSSSS-M", M = N + 1000000); every folder (and, over several folders, each one's parent: the
// name of a folder the run made) is synced; the commit point is the removal of the primary, synced (a
// single folder's parent with it); then each folder journal but the first's is marked done
// (M = N + 2000000), its folder's asides go, the folder is synced and the journal goes (the first folder
// last). A failed step keeps the journals until every earlier file is back (folder journals first, the
// primary last). When the sync after the commit point fails, every aside and journal is kept for the next
// run.
//
// What a kill or a power cut leaves, Recover(folder) settles, and every commit runs it for its folders
// first (the FBF folder too when it is locked). Only a journal nobody holds is settled, whatever its
// age; it removes or renames only the files it names, by their exact names and only while they are the
// files it recorded, each with a line naming it. It decides by what it can prove of the folder it stands
// in, never by a path that is missing now (a folder may be moved away and come back):
// - a journal made in another folder (its recorded identity is not this folder's: a copy, `cp -a` or
//   `cp -al`, or another folder at the path) is left as it is, with the files it names, and a line; so is
//   one whose folder has this folder's inode on another device where no file system id tells the two
//   apart (this folder mounted through another device, or a copy), with a line that says so;
// - a primary undoes its commit: each folder it lists, found at its path with its identity, has its
//   asides renamed back over their targets and its new targets that had no earlier file removed, and its
//   journal goes; the primary goes last, only once every folder is settled: a folder missing at its path
//   keeps it, with a line (once per run) naming the folder;
// - an unmarked folder journal of a folder other than the first: the commit point was not reached, so
//   its folder is undone, alone when the primary's folder is missing (with that line);
// - one marked done: the commit point was passed, so its asides are removed;
// - the first folder's journal, one marked ready, and one an earlier version left: the primary decides:
//   there, the commit is undone; proven gone (its folder there, with its identity), its absence is synced
//   and only then are the asides removed; its folder missing, nothing is decided, and the caller fails
//   with a line saying what to do.
// A journal goes only once every target it names stands as it says, synced: a target whose aside is
// missing or is another file than the one recorded (a copy restored from a backup, a file lost in a cut),
// or a target that is not the file the run put there with the bytes it put there (another file, or the
// new one written into since), keeps the journal and every aside it names: an aside that is not the
// recorded file may be the user's own, and an earlier copy never goes over the user's bytes. The caller
// fails with a line for each folder journal kept, naming every target of it with its state (the earlier
// file, the new one, the user's, missing) and the hidden file that holds its earlier copy, and the steps
// that, followed word for word, leave the earlier set whole with no hidden file left (the journal last),
// or the new set where the commit had passed its point or stands whole. A primary checks every folder of
// its commit so before it moves a file: one folder that cannot be put right keeps them all as they stand.
// A journal of another folder (a copy) gets a line naming which hidden file holds which earlier file, and
// the steps to either set, the one that commit left whole where its journals tell it.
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
    // A missing folder and a journal of note are named once in a run, however many commits meet them;
    // a process that makes several runs (a host of the library: each call is one) begins each with this,
    // so that each run names what it meets.
    static void BeginRun();

    // For tests: called before each step of Apply with the step's name ("journals", "aside", "place",
    // "ready", "sync", "commit point", "done", "remove aside", "remove journal", "put back") and its path; a non-zero
    // return fails that step with that errno. Null (the default) runs every step.
    using TestHook = int (*)(const char* pszStep, const std::string& strPath);
    static void SetTestHook(TestHook pHook);
    // For tests: false records identities as an earlier version did (device and inode, no file system id).
    static void SetTestRecordsFileSystems(bool bRecord);

private:
    struct Step
    {
        CReplacementFile* pFile = nullptr;
        std::string strStaged;  // empty for pFile or a removal
        std::string strTarget;
        bool bRemoval = false;
        bool bHadEarlier = false;
        bool bEarlierIsFolder = false;
        std::string strEarlierId;  // the identity of the earlier target, as the journals record it
        std::string strPlacedId;   // of the file or folder that replaces it
        std::string strPlacedProof;  // of its bytes, as the journals record it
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
        std::string strId;           // its identity, as the journals record it
        std::string strJournalStem;  // the primary's name, in this folder: its journal's name is made from it
        CClaimFile journal;
    };

    class CFolderLocks;

    // The steps of Apply, in their order; each false after its line.
    bool PrepareSteps();  // checks each target, syncs what is staged
    bool GroupFolders();
    void NoteEarlierFiles();  // what stands at each target now, and what replaces it
    bool WriteJournals();
    bool PlaceTargets();           // each earlier file aside, each new one in place
    bool MarkReady();              // each folder journal but the first's marked ready
    bool SyncBeforeCommitPoint();  // every folder (and, over several, each one's parent) synced
    // The primary removed; bCommitOnDisk false when its folder's sync failed (everything is then kept).
    bool PassCommitPoint(bool& bCommitOnDisk);
    void RemoveAsides(bool bCommitOnDisk);
    void NoteFailedTarget();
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
