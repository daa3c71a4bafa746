// Packages that each carry one fixed record of named values.
#ifndef SINGLERECORDPACKAGES_H
#define SINGLERECORDPACKAGES_H

#include <cstdint>
#include <iosfwd>
#include <string>

#include "ErdBase.h"

// Members shared by every one-record package class. Blocks read and write as
// "NAME = value" lines between the class's begin and end keyword lines.
#define SINGLE_RECORD_PACKAGE_MEMBERS(CLASS)                                      \
    ERD_PACKAGE_MEMBERS(CLASS)                                                   \
    static const std::uint32_t PACKAGE_ID;

class CAutoBind : public CErdBase
{
    SINGLE_RECORD_PACKAGE_MEMBERS(CAutoBind)
    // New package; AUTOBIND takes the word when the reserved package holds exactly one.
    static CAutoBind* FromReservedPackage(const CReservedPackageData& package);
};

class CEscapeSeq : public CErdBase
{
    SINGLE_RECORD_PACKAGE_MEMBERS(CEscapeSeq)
};

class CResume : public CErdBase
{
    SINGLE_RECORD_PACKAGE_MEMBERS(CResume)
};

class CResumeDdr : public CErdBase
{
    SINGLE_RECORD_PACKAGE_MEMBERS(CResumeDdr)
};

class CUart : public CErdBase
{
    SINGLE_RECORD_PACKAGE_MEMBERS(CUart)
    // New package; PORT and ENABLED take the words when the reserved package holds exactly two.
    static CUart* FromReservedPackage(const CReservedPackageData& package);
};

class CUsb : public CErdBase
{
    SINGLE_RECORD_PACKAGE_MEMBERS(CUsb)
    static CUsb* FromReservedPackage(const CReservedPackageData& package);
};

class CCoreReset : public CErdBase
{
    SINGLE_RECORD_PACKAGE_MEMBERS(CCoreReset)
};

class CBbmt : public CErdBase
{
    SINGLE_RECORD_PACKAGE_MEMBERS(CBbmt)
};

class CEscapeSeqV2 : public CErdBase
{
    SINGLE_RECORD_PACKAGE_MEMBERS(CEscapeSeqV2)
};

class CAbSystemPackage : public CErdBase
{
    SINGLE_RECORD_PACKAGE_MEMBERS(CAbSystemPackage)
    // Value text of ABSP_ENABLED.
    std::string* EnabledValue();
};

// 128 value slots read as 32 groups of four (image ID, TIM-included type, flash entry
// address, partition number); the groups in use run from group 0 to the first whose
// image ID reads as 0.
class CDualTimInfoPackage : public CErdBase
{
    SINGLE_RECORD_PACKAGE_MEMBERS(CDualTimInfoPackage)
    static constexpr std::uint32_t GROUP_COUNT = 32;
    static constexpr std::uint32_t GROUP_SLOTS = 4;
    // Number of groups in use, 0 to 32.
    std::uint32_t GroupsInUse() const;
};

class CDdrFlashIndexPackage : public CErdBase
{
    SINGLE_RECORD_PACKAGE_MEMBERS(CDdrFlashIndexPackage)
};

#endif
