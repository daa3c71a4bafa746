#ifndef TEST_SUPPORT_FILE_SIZE_LIMIT_H
#define TEST_SUPPORT_FILE_SIZE_LIMIT_H

// Makes every write past nBytes of a file fail with EFBIG (instead of a signal) while it lives: a disk
// that fills up at a known byte, for the process that makes it.

#include <csignal>
#include <sys/resource.h>

namespace test_support
{
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t nBytes)
    {
        m_pSavedHandler = signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_Saved);
        struct rlimit limit = m_Saved;
        limit.rlim_cur = nBytes;
        m_bSet = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_Saved);
        signal(SIGXFSZ, m_pSavedHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool IsSet() const { return m_bSet; }

private:
    struct rlimit m_Saved;
    void (*m_pSavedHandler)(int);
    bool m_bSet;
};
}  // namespace test_support

#endif  // TEST_SUPPORT_FILE_SIZE_LIMIT_H
