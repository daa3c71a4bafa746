#ifndef DOWNLOADPACKAGECFG_H
#define DOWNLOADPACKAGECFG_H

// cfg.ini, the configuration text of a download package: one section [DownloadPackageCfg] of
// "key = value" or "key=value" lines, each ended by one line feed. The text is built whole in memory
// and saved complete or not at all.

#include <cstdint>
#include <string>

inline constexpr const char* DOWNLOAD_PACKAGE_CFG_SECTION = "DownloadPackageCfg";
inline constexpr const char* DOWNLOAD_PACKAGE_CFG_VERSION = "V1.3";
inline constexpr const char* DOWNLOAD_PACKAGE_CFG_NAME = "cfg.ini";
// Longest line, its line feed included (a 1024-byte line buffer with its terminating zero).
inline constexpr size_t DOWNLOAD_PACKAGE_CFG_LINE_LIMIT = 1023;

// Builder of the cfg.ini text; starts with the section line.
class CDownloadPackageCfgText
{
public:
    CDownloadPackageCfgText();

    // "key = value\n" (bSpaced) or "key=value\n". Throws CZUVQEXexception naming the key when the
    // line would exceed DOWNLOAD_PACKAGE_CFG_LINE_LIMIT bytes or the key or value holds a line feed
    // or carriage return: a line is never cut or split.
    void Add(const std::string& strKey, const std::string& strValue, bool bSpaced = true);
    // The number in signed decimal ("%d"); a u32 word is written as its signed 32-bit value.
    void Add(const std::string& strKey, int32_t nValue, bool bSpaced = true);

    const std::string& Text() const { return m_strText; }

    // Prints "Write config file: %s\n\n" (unless the caller announced the file itself, bAnnounce false)
    // and writes the text through CReplacementFile: the file is complete or absent (an earlier file is
    // kept on failure). False after a message.
    bool Save(const std::string& strPath, bool bAnnounce = true) const;

private:
    std::string m_strText;
};

// The nine keys that a download with a package takes from the full form, with the readers' defaults.
struct DownloadPackageCfg
{
    std::string CfgVersion;         // "" when missing
    uint32_t FbfSetNum = 0;
    uint32_t DDRVendorTypeNum = 0;
    uint32_t FlashTypeNum = 1;
    int32_t PlatFormType = -1;
    int32_t FlashPageSize = 0;
    int32_t FlashFamilyType = 0;
    uint32_t Command = 0;
    int32_t ProductionMode = 0;
};

// The CfgVersion text of [DownloadPackageCfg] ("" when missing). Throws CZUVQEXexception when the file
// cannot be read.
std::string ReadDownloadPackageCfgVersion(const std::string& strPath);

// Reads the nine keys of [DownloadPackageCfg] from the file with a parser of its own; a missing key gives
// the default. Throws CZUVQEXexception when the file cannot be read, and naming the key when a value is
// not one whole number (base prefix "0x" or "0" as the profile reader takes it) or does not fit its
// field: 0..2^32-1 for a count or the Command word, -2^31..2^31-1 for the signed fields (ImageNum, if
// present, is a count too).
DownloadPackageCfg ReadDownloadPackageCfg(const std::string& strPath);

#endif // DOWNLOADPACKAGECFG_H
