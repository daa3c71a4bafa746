#ifndef TESTS_SUPPORT_UNPRIVILEGED_H
#define TESTS_SUPPORT_UNPRIVILEGED_H

// File modes do not bind the super-user: a test of what a mode refuses runs its calls as user and group
// nobody when the suite runs as root. Real and effective ids both (access() asks the real one); the saved
// user id stays root, so the scope's end takes the process back.

#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

#include <vector>

namespace test_support
{
class Unprivileged
{
public:
    static constexpr uid_t kNobody = 65534;

    Unprivileged()
    {
        if (geteuid() != 0)
            return;
        const int n = getgroups(0, nullptr);
        m_groups.resize(n > 0 ? static_cast<size_t>(n) : 0);
        if (n > 0 && getgroups(n, m_groups.data()) != n)
            m_groups.clear();
        m_bDropped = setgroups(0, nullptr) == 0 && setresgid(kNobody, kNobody, 0) == 0 &&
                     setresuid(kNobody, kNobody, 0) == 0;
    }
    ~Unprivileged()
    {
        if (geteuid() == 0 && !m_bDropped)
            return;
        if (setresuid(0, 0, 0) == 0 && setresgid(0, 0, 0) == 0)
            setgroups(m_groups.size(), m_groups.data());
    }
    Unprivileged(const Unprivileged&) = delete;
    Unprivileged& operator=(const Unprivileged&) = delete;

    // False when the process was root and could not become nobody.
    bool Ok() const { return m_bDropped || getuid() != 0; }

private:
    bool m_bDropped = false;
    std::vector<gid_t> m_groups;
};
}  // namespace test_support

#endif  // TESTS_SUPPORT_UNPRIVILEGED_H
