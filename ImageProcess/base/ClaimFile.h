#ifndef CLAIMFILE_H
#define CLAIMFILE_H

// A claim: a small record, in a folder, of what a live process is making there (a temporary, a staging
// folder, a commit's asides, the engine's root). It is live exactly while its maker holds its lock
// (flock), and it is locked from the instant it carries its name: it is written under no name (O_TMPFILE)
// or under a name of no claim's shape, locked, and only then linked into place. So a later process that
// can lock a claim has the proof that its maker is gone, and it may remove what the claim names, by the
// exact names, and then the claim. No clock and no name shape decides: a file that does not read as a
// whole claim (its magic, kind, sizes and checksum) is not one, and is never touched.
//
// Layout (text, then the payload's bytes): "zq-claim 1\n", the kind, "\n", the maker's process id, "\n",
// the payload's size in decimal, "\n", the payload, then sixteen hex digits of the FNV-1a 64-bit hash of
// everything before them and "\n".

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

class CClaimFile
{
public:
    CClaimFile() = default;
    // Releases the lock; the file stays (see Remove).
    ~CClaimFile();
    CClaimFile(const CClaimFile&) = delete;
    CClaimFile& operator=(const CClaimFile&) = delete;
    CClaimFile(CClaimFile&& other) noexcept;
    CClaimFile& operator=(CClaimFile&& other) noexcept;

    // Writes the claim, synced when bSync, locks it and links it as strPath. False with errno set (EEXIST
    // when the name is taken, which leaves that file alone); nothing is left at strPath on failure.
    bool Create(const std::string& strPath, const std::string& strKind, const std::string& strPayload, bool bSync);
    // Create under strFolder/strPrefix + six random letters and digits, taking another six while the name
    // is taken; the six land in strSuffix.
    bool CreateUnique(const std::string& strFolder, const std::string& strPrefix, const std::string& strKind,
                      const std::string& strPayload, bool bSync, std::string& strSuffix);
    // Unlinks the claim while its lock is still held, then releases it. False with errno set when the
    // unlink failed (the claim stays, locked until the object goes).
    bool Remove();
    // Gives the held claim the name strPath (in the same folder), its lock kept; never over a file that
    // bears that name. False with errno set (EEXIST when the name is taken), the claim unchanged.
    bool Rename(const std::string& strPath);
    // Releases the lock and forgets the claim; the file stays, for the next process to settle.
    void Release();
    // Gives the held claim the group gid and the mode (a claim in a folder a group shares, which its
    // members then can read, and so settle once its maker is gone). False with errno set.
    bool ShareWith(gid_t gid, mode_t mode);

    bool IsHeld() const { return m_nFd >= 0; }
    const std::string& Path() const { return m_strPath; }
    const std::string& Payload() const { return m_strPayload; }
    // The user who owns the claim's file (its maker).
    uid_t Owner() const { return m_uidOwner; }
    // Whether the held claim is this user's, or another's that its maker shared with strFolder's group
    // (ShareWith): a claim of another user that only root could read is no one's to settle.
    bool IsOwnOrSharedIn(const std::string& strFolder) const;

    enum class State
    {
        NotAClaim,  // missing, not a regular file of this user (of any, where asked), or not a whole claim
                    // of the kind: never touched
        Live,       // a live process holds it
        Dead,       // its maker is gone: now held by the caller, payload read
    };
    // Looks at strPath as a claim of strKind. Dead leaves it locked in held (whose Remove settles it);
    // a claim removed while it was looked at counts as NotAClaim.
    static State Inspect(const std::string& strPath, const std::string& strKind, CClaimFile& held);
    // Inspect, a claim of another user too when bAnyOwner (one that user let this one read): the caller
    // then acts only on what that user made (Owner).
    static State Inspect(const std::string& strPath, const std::string& strKind, CClaimFile& held, bool bAnyOwner);
    // Inspect, waiting while the claim is live for at most nSeconds (polling); State::Live after that.
    static State InspectWaiting(const std::string& strPath, const std::string& strKind, CClaimFile& held,
                                unsigned nSeconds);

    // The bytes of a claim, as Create writes them (for tests and for readers that check one).
    static std::string Serialize(const std::string& strKind, long nProcess, const std::string& strPayload);
    // Parses a claim's bytes; false when they are not a whole claim of strKind.
    static bool Parse(const std::string& strBytes, const std::string& strKind, std::string& strPayload);

private:
    int m_nFd = -1;
    std::string m_strPath;
    std::string m_strPayload;
    uid_t m_uidOwner = 0;
};

// Whether what a run leaves in strFolder for the next (a claim, a staging folder) is shared with the
// folder's group: the group may write the folder, and no sticky bit keeps its members from removing what
// another member left. gid is then that group.
bool FolderSharedWithGroup(const std::string& strFolder, gid_t& gid);

// nCount letters and digits, drawn afresh each call (the six of a unique name); a forked child draws
// other ones than its parent and its siblings.
std::string RandomNameLetters(size_t nCount);

// Asks done until it says yes, every 10 ms for at most nSeconds (the bound of every wait for a live
// run); whether it said yes.
bool WaitBounded(unsigned nSeconds, const std::function<bool()>& done);

// Joins the fields of a claim's payload (NUL after each) and splits them again; false when the bytes are
// not such a list.
std::string JoinClaimFields(const std::vector<std::string>& fields);
bool SplitClaimFields(const std::string& strPayload, std::vector<std::string>& fields);

#endif  // CLAIMFILE_H
