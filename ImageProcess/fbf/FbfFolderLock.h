#ifndef FBFFOLDERLOCK_H
#define FBFFOLDERLOCK_H

#include <string>

// The name of the lock file of an FBF output folder. A writer (PrepareFbfOutputFolder) holds it
// exclusively from before it settles the folder until its set is in place or dropped; a reader of the
// folder's set holds it shared. The file is empty, made with the folder's group and open to its owner
// and, where the folder's group may write the folder, to that group (0660, else 0600; readable by all in
// a folder all may write): a lock needs only a descriptor, so only those who may open the file, the
// users who may write the folder, can lock it. A writer opens it for writing; one an earlier version
// made (0444, for everyone) still serves, opened for reading, until its owner's next run closes it.
inline constexpr char kFbfFolderLockName[] = ".fbf-folder.lock";

// Held by a run that packs an FBF folder's set (mode 6) while it settles the folder and reads every file
// it packs, so it reads the earlier set whole or the new one whole: a shared lock on the folder's lock
// file, or, where there is none (no writer has been at work there since; a reader makes nothing) or this
// user may not open it (a user who may not write the folder), on the folder itself, which a commit into it
// takes. Waits for a writer at most ZQ_COMMIT_WAIT_SECONDS (30 by
// default), as a commit waits for another, then throws CZUVQEXexception "The FBF folder <folder> is in use
// by another run."; a lock file that is not a regular file, or that cannot be opened, throws "The FBF
// folder <folder> cannot be locked: <cause>". Released when the object goes.
class CFbfFolderReadLock
{
public:
    explicit CFbfFolderReadLock(const std::string& strFolder);
    ~CFbfFolderReadLock();
    CFbfFolderReadLock(const CFbfFolderReadLock&) = delete;
    CFbfFolderReadLock& operator=(const CFbfFolderReadLock&) = delete;

    // The lock file's path (in the folder), which the run holds; empty when the folder itself is locked.
    const std::string& LockFile() const { return m_strLockFile; }

private:
    int m_fd = -1;
    std::string m_strLockFile;
};

#endif  // FBFFOLDERLOCK_H
