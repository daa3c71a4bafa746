// The reserved-data package family: one row per type code 100 to 130, and the factories that
// create and copy packages by code, by keyword and from an existing package. Every factory and
// every caller that needs a class's code, id or keywords reads the one table.
#ifndef ERDFACTORY_H
#define ERDFACTORY_H

#include <cstddef>
#include <cstdint>
#include <string>

class CErdBase;

// Where a package's 32-bit id comes from.
enum ErdPackageIdKind : std::uint32_t
{
    ERD_ID_FIXED = 0,    // the row's package id
    ERD_ID_FROM_PID = 1, // the first four characters of the package's PID text
    ERD_ID_NONE = 2      // none: its words go into an enclosing package
};

struct ErdFamilyRow
{
    std::uint32_t uiTypeCode;
    const char* pszClassName;
    std::uint32_t uiPackageId;      // 0 unless eIdKind is ERD_ID_FIXED
    ErdPackageIdKind eIdKind;
    // Keywords of the BLF block. The vendor DDR package reports a begin keyword built from its
    // DDR vendor (SAMSUNG_DDR_Initialization); its row holds the keyword that opens its block.
    const char* pszBeginKeyword;
    const char* pszEndKeyword;
    // Whole-text keyword of CreateErdByName, or null when the class has none.
    const char* pszNameKeyword;
    // False where CreateErdByType gives none (104, 112, 117).
    bool bCreateByType;
    // New package of the class.
    CErdBase* (*pfnCreate)();
    // Deep copy through the class's copy constructor; throws std::bad_cast when the package
    // is not of the row's class.
    CErdBase* (*pfnClone)(const CErdBase& source);
};

inline constexpr std::uint32_t ERD_FIRST_TYPE = 100;
inline constexpr std::uint32_t ERD_LAST_TYPE = 130;
inline constexpr std::size_t ERD_FAMILY_SIZE = ERD_LAST_TYPE - ERD_FIRST_TYPE + 1;

// Rows in type-code order, 100 to 130.
extern const ErdFamilyRow ErdFamilyTable[ERD_FAMILY_SIZE];

// The row of a type code, or null outside 100 to 130.
const ErdFamilyRow* FindErdFamilyRow(std::uint32_t uiTypeCode);
// The row's begin and end keywords as texts that live as long as the program; empty outside
// 100 to 130. Every package class takes its keywords from here.
const std::string& ErdBeginKeyword(std::uint32_t uiTypeCode);
const std::string& ErdEndKeyword(std::uint32_t uiTypeCode);
// The row's package id; 0 outside 100 to 130 and for the rows whose id is not fixed.
std::uint32_t ErdPackageId(std::uint32_t uiTypeCode);

// New package for a type code; null outside 100 to 130 and for 104, 112 and 117.
// The caller owns the package.
CErdBase* CreateErdByType(std::uint32_t uiTypeCode);
// New package for a keyword compared with the whole text, case-sensitively; null when the
// text is none of the 24 keywords. The caller owns the package.
CErdBase* CreateErdByName(const std::string& sName);
// Deep copy of any package of the family (null for a null package or a type code outside
// 100 to 130). The caller owns the copy; the source is not changed.
CErdBase* CloneErd(const CErdBase* pSource);

#endif // ERDFACTORY_H
