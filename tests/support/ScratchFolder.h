#ifndef TEST_SUPPORT_SCRATCH_FOLDER_H
#define TEST_SUPPORT_SCRATCH_FOLDER_H

// A private folder for one test: made under $TMPDIR (or /tmp) with mode 0700, removed with everything
// in it when the object goes. A folder that cannot be made fails the test that asked for it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace test_support
{
class ScratchFolder
{
public:
    explicit ScratchFolder(const std::string& strPrefix = "zuvtest")
    {
        const char* pszTmp = std::getenv("TMPDIR");
        std::string strTemplate = std::string(pszTmp && *pszTmp ? pszTmp : "/tmp") + "/" + strPrefix + "-XXXXXX";
        if (mkdtemp(&strTemplate[0]) != nullptr)
            m_sPath = strTemplate;
        else
            ADD_FAILURE() << "cannot make a scratch folder from " << strTemplate;
    }
    ~ScratchFolder()
    {
        std::error_code ec;
        if (!m_sPath.empty())
            std::filesystem::remove_all(m_sPath, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& Path() const { return m_sPath; }
    // The path of a name inside the folder (nothing is created).
    std::string File(const std::string& strName) const { return m_sPath + "/" + strName; }

    // Writes the bytes as they are (no line-end conversion) and returns the file's path.
    std::string Write(const std::string& strName, const std::string& strContent) const
    {
        const std::string strFile = File(strName);
        std::ofstream out(strFile, std::ios::binary | std::ios::trunc);
        out << strContent;
        EXPECT_TRUE(out.good()) << "cannot write " << strFile;
        return strFile;
    }
    std::string Write(const std::string& strName, const std::vector<uint8_t>& bytes) const
    {
        return Write(strName, std::string(bytes.begin(), bytes.end()));
    }
    // Makes a folder inside (and its parents) and returns its path.
    std::string MakeFolder(const std::string& strName) const
    {
        const std::string strFolder = File(strName);
        std::error_code ec;
        std::filesystem::create_directories(strFolder, ec);
        EXPECT_FALSE(ec) << "cannot make " << strFolder;
        return strFolder;
    }
    // The names of the entries of the folder (not recursive), sorted.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(m_sPath, ec))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string m_sPath;
};

// A writable folder on another file system than strNear's, for the far side of a move or copy across
// file systems: /dev/shm, /tmp or /var/tmp, the first that differs; "" when none does (the scratch
// folders themselves may be on /dev/shm).
inline std::string OtherFileSystemFolder(const std::string& strNear)
{
    struct stat stNear;
    if (stat(strNear.c_str(), &stNear) != 0)
        return "";
    for (const char* pszFolder : {"/dev/shm", "/tmp", "/var/tmp"})
    {
        struct stat st;
        if (stat(pszFolder, &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev != stNear.st_dev &&
            access(pszFolder, W_OK) == 0)
            return pszFolder;
    }
    return "";
}
}  // namespace test_support

#endif  // TEST_SUPPORT_SCRATCH_FOLDER_H
