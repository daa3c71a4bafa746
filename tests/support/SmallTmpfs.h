#ifndef TEST_SUPPORT_SMALL_TMPFS_H
#define TEST_SUPPORT_SMALL_TMPFS_H

// A real file system of its own for one test: a tmpfs mounted on a new folder under $TMPDIR (or /tmp),
// with the options given ("size=256k", "nr_inodes=8"), that a test fills or makes read-only to see what a
// full or frozen disk does to a writer. Unmounted (lazily) and removed when the object goes. Mounting
// needs root: where it is not permitted, Mounted() is false and SkipReason() says why.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace test_support
{
class SmallTmpfs
{
public:
    explicit SmallTmpfs(const std::string& strOptions)
    {
        const char* pszTmp = std::getenv("TMPDIR");
        std::string strTemplate = std::string(pszTmp && *pszTmp ? pszTmp : "/tmp") + "/tmpfs-XXXXXX";
        if (mkdtemp(&strTemplate[0]) == nullptr)
        {
            m_sReason = "no folder to mount on: " + std::string(std::strerror(errno));
            return;
        }
        m_sPath = strTemplate;
        m_strOptions = strOptions;
        if (mount("zq-test", m_sPath.c_str(), "tmpfs", 0, strOptions.c_str()) != 0)
            m_sReason = "mounting a tmpfs is not permitted here (" + std::string(std::strerror(errno)) + ")";
        else
            m_bMounted = true;
    }
    ~SmallTmpfs()
    {
        if (m_bMounted)
            umount2(m_sPath.c_str(), MNT_DETACH);
        if (!m_sPath.empty())
            rmdir(m_sPath.c_str());
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool Mounted() const { return m_bMounted; }
    const std::string& SkipReason() const { return m_sReason; }
    const std::string& Path() const { return m_sPath; }

    // Makes it read-only from now on; false when the remount fails.
    bool MakeReadOnly()
    {
        return m_bMounted &&
               mount(nullptr, m_sPath.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, m_strOptions.c_str()) == 0;
    }
    // Fills its free space with the file strName (inside it) until a write fails with ENOSPC; false
    // when it fails otherwise.
    bool FillSpace(const std::string& strName = "filler") const
    {
        const int fd = open((m_sPath + "/" + strName).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        static const char kBlock[4096] = {};
        ssize_t n;
        while ((n = write(fd, kBlock, sizeof kBlock)) > 0)
        {
        }
        const bool bFull = n < 0 && errno == ENOSPC;
        close(fd);
        return bFull;
    }
    // Takes its free inodes with empty files (strPrefix plus a number) until ENOSPC; false otherwise.
    bool FillInodes(const std::string& strPrefix = "inode-") const
    {
        for (int i = 0;; ++i)
        {
            const int fd =
                open((m_sPath + "/" + strPrefix + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0)
                return errno == ENOSPC;
            close(fd);
        }
    }

private:
    std::string m_sPath;
    std::string m_strOptions;
    std::string m_sReason;
    bool m_bMounted = false;
};
}  // namespace test_support

#endif  // TEST_SUPPORT_SMALL_TMPFS_H
