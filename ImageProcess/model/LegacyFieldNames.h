// Default names of the data words of the older reserved-package layouts, by package id and
// 1-based word position. The names describe the words; they are never packed into a TIM.
#ifndef LEGACY_FIELD_NAMES_H
#define LEGACY_FIELD_NAMES_H

#include <cstddef>
#include <cstdint>
#include <string>

struct LegacyFieldName
{
    uint32_t uiPosition;  // 1-based word position
    const char* pszName;
};

// One package of the table. A row with pszTagText set is recognised by comparing the package id
// tag as text (with case); every other row by the tag's numeric value.
struct LegacyFieldNameRow
{
    uint32_t uiPackageId;
    const char* pszTagText;
    const LegacyFieldName* pNames;
    size_t uiNameCount;
};

// Rows in the order they are tried; the first match wins.
extern const LegacyFieldNameRow LegacyFieldNameTable[];
extern const size_t LegacyFieldNameTableSize;

// The name of the word at `uiPosition` of a package with this id tag, or null when the table
// has none (unknown package, unnamed position, empty tag).
const char* FindLegacyFieldName(const std::string& sPackageIdTag, uint32_t uiPosition);

#endif // LEGACY_FIELD_NAMES_H
