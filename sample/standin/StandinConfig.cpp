/*
 * Turns one settings text into a filled StandinConfig or an error message. ParseStandinConfig cuts
 * the text at semicolons, checks each name against the known list and the names already seen, then
 * hands the value to ParseSetting, which range-checks it and stores it. Parsing stops at the first
 * bad setting, so settings before it have already been written to config. The helpers keep no
 * state between calls.
 */
#include "StandinConfig.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace
{
std::string Trim(const std::string& strText)
{
    const size_t uiFirst = strText.find_first_not_of(" \t");
    // For blank text uiFirst is npos, and substr would throw out_of_range with it.
    if (uiFirst == std::string::npos)
        return std::string();
    const size_t uiLast = strText.find_last_not_of(" \t");
    return strText.substr(uiFirst, uiLast - uiFirst + 1);
}

// A whole decimal number in [llMin, llMax]; no blanks, no other characters.
bool ParseNumber(const std::string& strText, long long llMin, long long llMax, long long& llValue)
{
    // strtoll would skip leading white space, so the character check refuses it first. Signs pass
    // here; a misplaced one, as in "1-2", stops strtoll early and fails the end check below.
    if (strText.empty() || strText.find_first_not_of("+-0123456789") != std::string::npos)
        return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    char* pEnd = nullptr;
    const long long llParsed = std::strtoll(strText.c_str(), &pEnd, 10);
    if (errno != 0 || pEnd == nullptr || *pEnd != '\0' || llParsed < llMin || llParsed > llMax)
        return false;
    llValue = llParsed;
    return true;
}

// Appends to results item by item: "0, 1" gives 0 then 1. An empty item, as in "1,,0" or an empty
// value, fails in ParseNumber.
bool ParseList(const std::string& strText, std::vector<int>& results)
{
    size_t uiStart = 0;
    while (true)
    {
        const size_t uiComma = strText.find(',', uiStart);
        long long llValue = 0;
        if (!ParseNumber(Trim(strText.substr(uiStart, uiComma - uiStart)), INT_MIN, INT_MAX, llValue))
            return false;
        results.push_back(static_cast<int>(llValue));
        if (uiComma == std::string::npos)
            return true;
        uiStart = uiComma + 1;
    }
}

// An out-of-range number makes its branch condition false, so "devices=65" falls through the other
// names to the final else and returns false.
bool ParseSetting(const std::string& strName, const std::string& strValue, StandinConfig& config)
{
    long long llValue = 0;
    if (strName == "devices" && ParseNumber(strValue, 1, 64, llValue))
        config.Devices = static_cast<unsigned int>(llValue);
    else if (strName == "pace" && ParseNumber(strValue, 0, 10000, llValue))
        config.PaceMs = static_cast<unsigned int>(llValue);
    else if (strName == "step" && ParseNumber(strValue, 1, 100, llValue))
        config.PercentStep = static_cast<unsigned int>(llValue);
    else if (strName == "hold" && ParseNumber(strValue, 0, 100, llValue))
        config.HoldPercent = static_cast<int>(llValue);
    else if (strName == "images" && ParseNumber(strValue, 0, UINT32_MAX, llValue))
        config.ImageNum = static_cast<uint32_t>(llValue);
    else if (strName == "init" && ParseNumber(strValue, INT_MIN, INT_MAX, llValue))
        config.InitResult = static_cast<int>(llValue);
    else if (strName == "terminate")
        return ParseList(strValue, config.TerminateResults);
    else if (strName == "bad")
    {
        // Both halves must parse before either field is written; "3 / 1000" gives 3 and 1000.
        const size_t uiSlash = strValue.find('/');
        long long llTotal = 0;
        if (uiSlash == std::string::npos || !ParseNumber(Trim(strValue.substr(0, uiSlash)), 0, UINT32_MAX, llValue) ||
            !ParseNumber(Trim(strValue.substr(uiSlash + 1)), 0, UINT32_MAX, llTotal))
            return false;
        config.BadBlocks = static_cast<uint32_t>(llValue);
        config.TotalBlocks = static_cast<uint32_t>(llTotal);
    }
    else
        return false;
    return true;
}

bool IsKnownName(const std::string& strName)
{
    // Keep in step with the names in ParseSetting: one listed only here is reported as a bad
    // value, one missing here as unknown.
    static const char* const kNames[] = {"devices", "pace", "step", "hold", "bad", "images", "init", "terminate"};
    for (const char* pszName : kNames)
        if (strName == pszName)
            return true;
    return false;
}
}  // namespace

bool ParseStandinConfig(const char* pszText, StandinConfig& config, std::string& strError)
{
    config = StandinConfig();
    const std::string strText = pszText != nullptr ? pszText : "";
    std::vector<std::string> seen;
    size_t uiStart = 0;
    while (uiStart <= strText.size())
    {
        size_t uiEnd = strText.find(';', uiStart);
        if (uiEnd == std::string::npos)
            uiEnd = strText.size();
        const std::string strSetting = Trim(strText.substr(uiStart, uiEnd - uiStart));
        // Advanced before the continue below, or an empty setting would loop forever. After the
        // last setting it becomes size + 1, which ends the loop.
        uiStart = uiEnd + 1;
        if (strSetting.empty())
            continue;
        const size_t uiEquals = strSetting.find('=');
        const std::string strName = Trim(strSetting.substr(0, uiEquals));
        if (uiEquals == std::string::npos || !IsKnownName(strName))
        {
            strError = "unknown setting \"" + strSetting + "\"";
            return false;
        }
        for (const std::string& strSeen : seen)
            if (strSeen == strName)
            {
                strError = "setting \"" + strName + "\" given twice";
                return false;
            }
        seen.push_back(strName);
        if (!ParseSetting(strName, Trim(strSetting.substr(uiEquals + 1)), config))
        {
            strError = "bad value in \"" + strSetting + "\"";
            return false;
        }
    }
    return true;
}
