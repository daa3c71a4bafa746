// Packages that each carry one fixed record of named values.
#ifndef SINGLERECORDPACKAGES_H
#define SINGLERECORDPACKAGES_H

#include <cstdint>
#include <iosfwd>
#include <string>

#include "ErdFamilyPackage.h"

// A one-record package class D of type TYPE. Its block is "NAME = value" lines between the
// class's begin and end keyword lines; it packs as the row's package id and one word per field,
// in record order. The field names and packed word names are the type's record layout.
template <class D, std::uint32_t TYPE>
class TSingleRecordPackage : public TErdRecordBlockPackage<D, TYPE>
{
public:
    TSingleRecordPackage();
    TSingleRecordPackage(const TSingleRecordPackage& other);
    ~TSingleRecordPackage() override;
    TSingleRecordPackage& operator=(const TSingleRecordPackage& other);
    using CErdBase::operator=;

    std::uint32_t PackageSize() override; // 8 + 4 per field
    std::uint32_t ToPackage(CReservedPackageData& package) override;
};

class CAutoBind : public TSingleRecordPackage<CAutoBind, ERD_AUTOBIND>
{
public:
    // New package; AUTOBIND takes the word when the reserved package holds exactly one.
    static CAutoBind* FromReservedPackage(const CReservedPackageData& package);
};

class CEscapeSeq : public TSingleRecordPackage<CEscapeSeq, ERD_ESCAPE_SEQ>
{
};

class CResume : public TSingleRecordPackage<CResume, ERD_RESUME>
{
};

class CResumeDdr : public TSingleRecordPackage<CResumeDdr, ERD_RESUME_DDR>
{
};

class CUart : public TSingleRecordPackage<CUart, ERD_UART>
{
public:
    // New package; PORT and ENABLED take the words when the reserved package holds exactly two.
    static CUart* FromReservedPackage(const CReservedPackageData& package);
};

class CUsb : public TSingleRecordPackage<CUsb, ERD_USB>
{
public:
    static CUsb* FromReservedPackage(const CReservedPackageData& package);
};

class CCoreReset : public TSingleRecordPackage<CCoreReset, ERD_CORE_RESET>
{
};

class CBbmt : public TSingleRecordPackage<CBbmt, ERD_BBMT>
{
};

class CEscapeSeqV2 : public TSingleRecordPackage<CEscapeSeqV2, ERD_ESCAPE_SEQ_V2>
{
};

class CAbSystemPackage : public TSingleRecordPackage<CAbSystemPackage, ERD_AB_SYSTEM>
{
public:
    // Value text of ABSP_ENABLED.
    std::string* EnabledValue();
};

// 128 value slots read as 32 groups of four (image ID, TIM-included type, flash entry
// address, partition number); the groups in use run from group 0 to the first whose
// image ID reads as 0.
class CDualTimInfoPackage : public TSingleRecordPackage<CDualTimInfoPackage, ERD_DUAL_TIM_INFO>
{
public:
    static constexpr std::uint32_t GROUP_COUNT = 32;
    static constexpr std::uint32_t GROUP_SLOTS = 4;
    // Number of groups in use, 0 to 32.
    std::uint32_t GroupsInUse() const;

    // The block repeats the four named fields once per group; the package packs the groups
    // in use.
    bool ParseBlf(std::istream& in, std::string line) override;
    bool WriteBlf(std::ostream& out, bool flag) override;
    std::uint32_t PackageSize() override; // 8 + 16 per group in use
    std::uint32_t ToPackage(CReservedPackageData& package) override;
};

class CDdrFlashIndexPackage : public TSingleRecordPackage<CDdrFlashIndexPackage, ERD_DDR_FLASH_INDEX>
{
};

#endif
