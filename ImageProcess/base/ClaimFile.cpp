/*
 * Keeps claims: small files whose holder has an exclusive flock on them for as long as it keeps
 * the descriptor open. The kernel drops that lock when the last copy of the descriptor closes,
 * even after a crash, so whoever can lock an intact claim knows that its holder is gone. Create
 * writes and locks the file, normally before it gets a name; Inspect opens it by name, tries the
 * lock and answers Live, Dead or NotAClaim. A Dead claim passes with its lock to the caller's
 * object, which can then rename, remove or release it.
 */
#include "ClaimFile.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "FolderSync.h"
#include "PathText.h"

namespace
{
const char kMagic[] = "zq-claim 1\n";
// A claim file must not grow beyond this: ReadAll refuses it, and Inspect then reports NotAClaim.
constexpr size_t kMaxClaimBytes = 1u << 20;

uint64_t Fnv1a64(const std::string& strData)
{
    uint64_t ullHash = 14695981039346656037ull;
    for (unsigned char c : strData)
        ullHash = (ullHash ^ c) * 1099511628211ull;
    return ullHash;
}

bool WriteAll(int fd, const std::string& strData)
{
    for (size_t nDone = 0; nDone < strData.size();)
    {
        const ssize_t n = write(fd, strData.data() + nDone, strData.size() - nDone);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            if (n == 0)
                errno = EIO;
            return false;
        }
        nDone += static_cast<size_t>(n);
    }
    return true;
}

// Gives the unnamed file fd the name strPath; EEXIST when the name is taken.
bool LinkUnnamed(int fd, const std::string& strPath)
{
    // The entry in /proc is a symbolic link to the open file; AT_SYMLINK_FOLLOW makes linkat name
    // the file itself and not that entry.
    const std::string strProc = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, strProc.c_str(), AT_FDCWD, strPath.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    if (errno != ENOENT)
        return false;
    // No /proc: the same link by the descriptor itself, which needs a privilege.
    return linkat(fd, "", AT_FDCWD, strPath.c_str(), AT_EMPTY_PATH) == 0;
}

// Reads the whole of fd from its start; false when it cannot be read or is larger than any claim.
bool ReadAll(int fd, std::string& strData)
{
    strData.clear();
    char buffer[4096];
    for (off_t at = 0;;)
    {
        const ssize_t n = pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        strData.append(buffer, static_cast<size_t>(n));
        at += n;
        if (strData.size() > kMaxClaimBytes)
            return false;
    }
}

bool ReadLine(const std::string& strBytes, size_t& nAt, std::string& strLine)
{
    const size_t nEnd = strBytes.find('\n', nAt);
    if (nEnd == std::string::npos)
        return false;
    strLine = strBytes.substr(nAt, nEnd - nAt);
    nAt = nEnd + 1;
    return true;
}

bool IsDecimal(const std::string& strText)
{
    // Any number of up to 19 digits fits in an unsigned long long, so strtoull in Parse cannot
    // overflow.
    if (strText.empty() || strText.size() > 19)
        return false;
    for (char c : strText)
        if (c < '0' || c > '9')
            return false;
    return true;
}
}  // namespace

// Only closes the descriptor: the file stays, and a later Inspect can find it Dead.
CClaimFile::~CClaimFile() { Release(); }

CClaimFile::CClaimFile(CClaimFile&& other) noexcept
    : m_nFd(other.m_nFd), m_strPath(std::move(other.m_strPath)), m_strPayload(std::move(other.m_strPayload)),
      m_uidOwner(other.m_uidOwner)
{
    // Without this the destructor of other would close the descriptor and drop the lock just
    // handed over.
    other.m_nFd = -1;
}

CClaimFile& CClaimFile::operator=(CClaimFile&& other) noexcept
{
    if (this != &other)
    {
        Release();
        m_nFd = other.m_nFd;
        m_strPath = std::move(other.m_strPath);
        m_strPayload = std::move(other.m_strPayload);
        m_uidOwner = other.m_uidOwner;
        other.m_nFd = -1;
    }
    return *this;
}

// The kind must hold no newline, as Parse reads it up to the first one; the payload may hold any
// bytes, since its size is written before it. Kind "tmp", process 42 and payload "ab" give 11 + 4
// + 3 + 2 + 2 = 22 bytes, and their checksum adds 16 hex digits and a newline: 39 in all.
std::string CClaimFile::Serialize(const std::string& strKind, long nProcess, const std::string& strPayload)
{
    std::string strBytes = kMagic;
    strBytes += strKind + "\n" + std::to_string(nProcess) + "\n" + std::to_string(strPayload.size()) + "\n";
    strBytes += strPayload;
    char szHash[24];
    std::snprintf(szHash, sizeof szHash, "%016llx\n", static_cast<unsigned long long>(Fnv1a64(strBytes)));
    return strBytes + szHash;
}

bool CClaimFile::Parse(const std::string& strBytes, const std::string& strKind, std::string& strPayload)
{
    const size_t nMagic = sizeof kMagic - 1;
    if (strBytes.size() < nMagic + 17 || strBytes.compare(0, nMagic, kMagic) != 0)
        return false;
    size_t nAt = nMagic;
    std::string strFileKind, strProcess, strSize;
    if (!ReadLine(strBytes, nAt, strFileKind) || strFileKind != strKind || !ReadLine(strBytes, nAt, strProcess) ||
        !IsDecimal(strProcess) || !ReadLine(strBytes, nAt, strSize) || !IsDecimal(strSize))
        return false;
    const unsigned long long ullSize = std::strtoull(strSize.c_str(), nullptr, 10);
    // The first test keeps the sum in the second from overflowing. In a 39-byte claim whose size
    // line ends at 20, a payload of 2 fits exactly: 39 - 20 = 2 + 17.
    if (ullSize > strBytes.size() || strBytes.size() - nAt != ullSize + 17)
        return false;
    char szHash[24];
    std::snprintf(szHash, sizeof szHash, "%016llx\n",
                  static_cast<unsigned long long>(Fnv1a64(strBytes.substr(0, strBytes.size() - 17))));
    if (strBytes.compare(strBytes.size() - 17, 17, szHash) != 0)
        return false;
    strPayload = strBytes.substr(nAt, static_cast<size_t>(ullSize));
    return true;
}

// Lock, content and, with bSync, fsync come before the name, so except on the named path below
// others never see an unlocked or half-written claim. A claim this object held before is released
// first, even when creation then fails.
bool CClaimFile::Create(const std::string& strPath, const std::string& strKind, const std::string& strPayload,
                        bool bSync)
{
    Release();
    const std::string strBytes = Serialize(strKind, static_cast<long>(getpid()), strPayload);
    int fd = open(FolderHoldingPath(strPath).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Where the file system makes no unnamed files, the claim is made under its name and locked at once:
    // until its checksum is written it reads as no claim, so no one acts on it in that moment.
    const bool bNamed = fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL);
    if (bNamed)
        fd = open(strPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool bDone = flock(fd, LOCK_EX | LOCK_NB) == 0 && WriteAll(fd, strBytes) && (!bSync || fsync(fd) == 0);
    // Tells whether the name is ours to unlink on failure: after EEXIST from LinkUnnamed it stays
    // false and the other file is left alone.
    bool bLinked = bNamed;
    if (bDone && !bNamed)
        bDone = bLinked = LinkUnnamed(fd, strPath);
    if (bDone && bSync)
    {
        int nError = 0;
        bDone = SyncFolder(FolderHoldingPath(strPath), nError);
        errno = nError;
    }
    if (!bDone)
    {
        // unlink and close can change errno, and CreateUnique decides by it whether to try another
        // name.
        const int nError = errno;
        if (bLinked)
            unlink(strPath.c_str());
        close(fd);
        errno = nError;
        return false;
    }
    m_nFd = fd;
    m_strPath = strPath;
    m_strPayload = strPayload;
    m_uidOwner = geteuid();
    return true;
}

bool CClaimFile::CreateUnique(const std::string& strFolder, const std::string& strPrefix, const std::string& strKind,
                              const std::string& strPayload, bool bSync, std::string& strSuffix)
{
    const std::string strStem = JoinSlash(strFolder, strPrefix);
    for (int nTry = 0; nTry < 100; ++nTry)
    {
        strSuffix = RandomNameLetters(6);
        if (Create(strStem + strSuffix, strKind, strPayload, bSync))
            return true;
        if (errno != EEXIST)
            return false;
    }
    errno = EEXIST;
    return false;
}

bool CClaimFile::Remove()
{
    if (m_nFd < 0)
        return true;
    // The name goes while the lock is still held; released first, the claim could be found Dead by
    // another process and taken over. A name already gone counts as success; any other error
    // leaves the claim held.
    if (unlink(m_strPath.c_str()) != 0 && errno != ENOENT)
        return false;
    Release();
    return true;
}

bool CClaimFile::Rename(const std::string& strPath)
{
    if (m_nFd < 0)
    {
        errno = EBADF;
        return false;
    }
    // The lock belongs to the open file and not to its name, so the claim stays held throughout.
    if (renameat2(AT_FDCWD, m_strPath.c_str(), AT_FDCWD, strPath.c_str(), RENAME_NOREPLACE) != 0)
    {
        if (errno != EINVAL && errno != ENOSYS)
            return false;
        // A file system without the flag: the name is looked at first.
        struct stat st;
        if (lstat(strPath.c_str(), &st) == 0)
        {
            errno = EEXIST;
            return false;
        }
        if (std::rename(m_strPath.c_str(), strPath.c_str()) != 0)
            return false;
    }
    m_strPath = strPath;
    return true;
}

void CClaimFile::Release()
{
    if (m_nFd >= 0)
        close(m_nFd);
    m_nFd = -1;
    m_strPath.clear();
    m_strPayload.clear();
}

bool CClaimFile::ShareWith(gid_t gid, mode_t mode)
{
    if (m_nFd < 0)
    {
        errno = EBADF;
        return false;
    }
    // The value -1 leaves the owner as it is. The group is set before the mode, so the new
    // permissions are not given to the former group, not even briefly.
    return fchown(m_nFd, static_cast<uid_t>(-1), gid) == 0 && fchmod(m_nFd, mode) == 0;
}

// A claim taken with bAnyOwner may belong to another user; it counts as shared when its group may
// read it and is also the group of strFolder.
bool CClaimFile::IsOwnOrSharedIn(const std::string& strFolder) const
{
    if (m_nFd < 0)
        return false;
    if (m_uidOwner == geteuid())
        return true;
    struct stat st, folder;
    return fstat(m_nFd, &st) == 0 && stat(strFolder.c_str(), &folder) == 0 && (st.st_mode & S_IRGRP) != 0 &&
           st.st_gid == folder.st_gid;
}

bool FolderSharedWithGroup(const std::string& strFolder, gid_t& gid)
{
    struct stat st;
    // In a sticky folder ordinary members cannot remove or rename each other's files, so mode 1770
    // is refused where 0770 passes.
    if (stat(strFolder.c_str(), &st) != 0 || (st.st_mode & S_IWGRP) == 0 || (st.st_mode & S_ISVTX) != 0)
        return false;
    gid = st.st_gid;
    return true;
}

CClaimFile::State CClaimFile::Inspect(const std::string& strPath, const std::string& strKind, CClaimFile& held)
{
    return Inspect(strPath, strKind, held, false);
}

CClaimFile::State CClaimFile::Inspect(const std::string& strPath, const std::string& strKind, CClaimFile& held,
                                      bool bAnyOwner)
{
    held.Release();
    // O_NONBLOCK keeps the open from hanging on a FIFO, which the check for a regular file then
    // turns away; O_NOFOLLOW refuses a symbolic link as the last component.
    const int fd = open(strPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return State::NotAClaim;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (!bAnyOwner && st.st_uid != geteuid()))
    {
        close(fd);
        return State::NotAClaim;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
    {
        // Held: a live claim, unless it is no claim at all (a user's file that someone locks).
        std::string strBytes, strPayload;
        const bool bClaim = ReadAll(fd, strBytes) && Parse(strBytes, strKind, strPayload);
        close(fd);
        return bClaim ? State::Live : State::NotAClaim;
    }
    // Locked: the name must still be this file (its settler may have removed it meanwhile).
    struct stat named;
    std::string strBytes, strPayload;
    if (lstat(strPath.c_str(), &named) != 0 || named.st_dev != st.st_dev || named.st_ino != st.st_ino ||
        !ReadAll(fd, strBytes) || !Parse(strBytes, strKind, strPayload))
    {
        close(fd);
        return State::NotAClaim;
    }
    // held takes over the descriptor and with it the lock, so others inspecting the claim
    // meanwhile see it as Live.
    held.m_nFd = fd;
    held.m_strPath = strPath;
    held.m_strPayload = strPayload;
    held.m_uidOwner = st.st_uid;
    return State::Dead;
}

CClaimFile::State CClaimFile::InspectWaiting(const std::string& strPath, const std::string& strKind,
                                             CClaimFile& held, unsigned nSeconds)
{
    State state = State::Live;
    WaitBounded(nSeconds, [&] { return (state = Inspect(strPath, strKind, held)) != State::Live; });
    return state;
}

// done runs before the clock is checked, so it is called at least once even with 0 seconds. The
// steady clock keeps changes of the system time from stretching or cutting the wait.
bool WaitBounded(unsigned nSeconds, const std::function<bool()>& done)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
    for (;;)
    {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string RandomNameLetters(size_t nCount)
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Seeded again in a forked child: the generator's state comes with the fork, and a parent's stations
    // would otherwise draw the same names one after another (each other's temporaries and roots).
    struct Source
    {
        pid_t nSeededIn = 0;
        std::mt19937_64 random;
    };
    static thread_local Source source;
    if (source.nSeededIn != getpid())
    {
        source.nSeededIn = getpid();
        source.random.seed(std::random_device{}() ^ (static_cast<uint64_t>(source.nSeededIn) << 32));
    }
    std::mt19937_64& random = source.random;
    std::string strLetters;
    for (size_t i = 0; i < nCount; ++i)
        strLetters += kLetters[random() % (sizeof kLetters - 1)];
    return strLetters;
}

// A zero byte ends each field, so a field must hold none itself. The fields "a" and "" become
// three bytes, "a" and two zeros, which keeps the empty field.
std::string JoinClaimFields(const std::vector<std::string>& fields)
{
    std::string strPayload;
    for (const std::string& strField : fields)
        strPayload += strField + '\0';
    return strPayload;
}

// Text after the last zero byte means failure: "a", zero, "b" leaves nStart at 2 against a size of
// 3, though fields already holds "a". An empty payload is a valid empty list.
bool SplitClaimFields(const std::string& strPayload, std::vector<std::string>& fields)
{
    fields.clear();
    size_t nStart = 0;
    for (size_t nZero; (nZero = strPayload.find('\0', nStart)) != std::string::npos; nStart = nZero + 1)
        fields.push_back(strPayload.substr(nStart, nZero - nStart));
    return nStart == strPayload.size();
}
