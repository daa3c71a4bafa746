// Template bases that give a package class what its row in the family table decides: type code,
// keywords, package id, and a copy of its own class.
#ifndef ERDFAMILYPACKAGE_H
#define ERDFAMILYPACKAGE_H

#include <cstdint>
#include <iosfwd>
#include <string>

#include "ErdBase.h"
#include "ErdFactory.h"

// Clone as the concrete class D, for any base B of the family.
template <class D, class B>
class TErdCloneAs : public B
{
public:
    using B::B;

    CErdBase* Clone() const override { return new D(static_cast<const D&>(*this)); }
};

// A package class D with its own row, TYPE, in the family table.
template <class D, std::uint32_t TYPE>
class TErdFamilyPackage : public TErdCloneAs<D, CErdBase>
{
    static_assert(TYPE >= ERD_FIRST_TYPE && TYPE <= ERD_LAST_TYPE, "a package class needs a row of the family");

public:
    static constexpr std::uint32_t TYPE_CODE = TYPE;

    static const std::string& ClassBeginTag() { return ErdBeginKeyword(TYPE); }
    static const std::string& ClassEndTag() { return ErdEndKeyword(TYPE); }
    // The row's fixed package id (0 for a row without one).
    static std::uint32_t PackageId() { return ErdPackageId(TYPE); }

    const std::string& BeginTag() override { return ClassBeginTag(); }
    const std::string& EndTag() override { return ClassEndTag(); }

protected:
    // A record of fieldCount fields, named by the class.
    explicit TErdFamilyPackage(std::uint32_t fieldCount) : TErdCloneAs<D, CErdBase>(TYPE, fieldCount) {}
};

// A family class whose block is its record's field lines: "NAME = value[;comment]" lines
// between its begin and end keyword lines, a name outside the record failing the block.
template <class D, std::uint32_t TYPE>
class TErdRecordBlockPackage : public TErdFamilyPackage<D, TYPE>
{
public:
    bool ParseBlf(std::istream& in, std::string) override { return this->ReadRecordBlock(in); }
    bool WriteBlf(std::ostream& out, bool) override { return this->WriteRecordBlock(out); }

protected:
    using TErdFamilyPackage<D, TYPE>::TErdFamilyPackage;
};

#endif // ERDFAMILYPACKAGE_H
