#pragma once
// A temporary folder for the BLF reader tests, removed with everything in it.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

class BlfTempFolder {
public:
    BlfTempFolder()
    {
        const char* szTmp = getenv("TMPDIR");
        std::string strTemplate = std::string(szTmp && *szTmp ? szTmp : "/tmp") + "/blftest-XXXXXX";
        if (mkdtemp(strTemplate.data()))
            m_strPath = strTemplate;
    }
    ~BlfTempFolder()
    {
        std::error_code ec;
        if (!m_strPath.empty())
            std::filesystem::remove_all(m_strPath, ec);
    }
    BlfTempFolder(const BlfTempFolder&) = delete;
    BlfTempFolder& operator=(const BlfTempFolder&) = delete;

    const std::string& Path() const { return m_strPath; }

    // Writes the bytes as they are (no line-end conversion) and returns the file's path.
    std::string Write(const std::string& strName, const std::string& strContent) const
    {
        const std::string strFile = m_strPath + "/" + strName;
        std::ofstream out(strFile, std::ios::binary | std::ios::trunc);
        out << strContent;
        return strFile;
    }

private:
    std::string m_strPath;
};
