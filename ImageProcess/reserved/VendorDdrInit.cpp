/*
 * Reads, writes and packs the DDR initialization of one vendor part. The class keeps the PID text,
 * operations and script, and leaves the nested blocks, body text and packing to
 * CDDRInitialization. It has two keywords: the fixed one that frames the block in the BLF, and one
 * derived from the PID that BeginTag returns.
 */
#include "VendorDdrInit.h"

#include <cstdio>
#include <istream>
#include <ostream>

#include "HeaderTables.h"
#include "PackageLineReader.h"
#include "ReservedPackageData.h"

namespace
{
const char* const PID_FIELD = DdrOperationFamily::PID_FIELD;

bool HasHexPrefix(const std::string& sText)
{
    return LineContains(sText, "0x") || LineContains(sText, "0X");
}
} // namespace

CVendorDDRInitialization::CVendorDDRInitialization() : TErdFamilyPackage(1)
{
    SetFieldName(0, PID_FIELD);
}

CVendorDDRInitialization::CVendorDDRInitialization(const CVendorDDRInitialization& other)
    : TErdFamilyPackage(other), m_Operations(other.m_Operations), m_Script(other.m_Script), m_sPid(other.m_sPid)
{
}

CVendorDDRInitialization::~CVendorDDRInitialization()
{
}

CVendorDDRInitialization& CVendorDDRInitialization::operator=(const CVendorDDRInitialization& other)
{
    if (&other == this)
        return *this;
    CErdBase::operator=(other);
    m_Operations = other.m_Operations;
    m_Script = other.m_Script;
    m_sPid = other.m_sPid;
    return *this;
}

std::string CVendorDDRInitialization::VendorKeywordFor(std::uint32_t uiDdrPid)
{
    std::string keyword;
    // Bits 8 to 15 select the vendor, so a PID of 0x00000103 looks up id 1. An id without a name
    // leaves the part before the underscore empty.
    if (const char* name = FindDdrVendorName((uiDdrPid >> 8) & 0xFF))
        keyword = name;
    // The vendor name stands in front of the DDR initialization keyword.
    return keyword + "_" + ErdBeginKeyword(ERD_DDR_INITIALIZATION);
}

const std::string& CVendorDDRInitialization::BeginTag()
{
    // The prefix is stored in the member, so calling this changes what GetDdrPid returns and what
    // is later written or packed.
    if (!HasHexPrefix(m_sPid))
        m_sPid = "0x" + m_sPid;
    m_sVendorKeyword = VendorKeywordFor(TextToNumber(m_sPid));
    return m_sVendorKeyword;
}

bool CVendorDDRInitialization::ParseBlf(std::istream& in, std::string line)
{
    // A line that does not open this block is no error: nothing is read from the stream.
    if (!LineContains(line, BlfKeyword()))
        return true;
    // The lambda shares the stream because a nested block takes its further lines from it. Nested
    // blocks are tried first, and a line that belongs to none is then tested for the PID.
    return ReadBlockLines(in, line, BlfKeyword(), ClassEndTag(), [this, &in](const std::string& sLine) {
        // "DDROperations" contains the record keyword; the list reader opens only at the former.
        const CDDRInitialization::NestedBlock nested = CDDRInitialization::ReadNestedBlock(
            in, sLine, CDDROperation().BeginTag(), BlfKeyword().c_str(), m_sPid, m_Operations, m_Script);
        if (nested != CDDRInitialization::NestedBlock::NONE)
            return nested == CDDRInitialization::NestedBlock::READ;
        std::string key, value;
        if (ParseKeyValueLine(sLine, key, value) && key == PID_FIELD)
        {
            m_sPid = value;
            if (!HasHexPrefix(m_sPid))
                m_sPid = "0x" + m_sPid;
        }
        return true;
    });
}

bool CVendorDDRInitialization::WriteBlf(std::ostream& out, bool /*flag*/)
{
    // Uses the fixed keyword rather than BeginTag, since ParseBlf looks for the fixed one when the
    // block is read back.
    CDDRInitialization::WriteBody(out, BlfKeyword(), m_sPid, m_Operations, m_Script, ClassEndTag());
    return true;
}

std::uint32_t CVendorDDRInitialization::PackageSize()
{
    return CDDRInitialization::BodySize(m_Operations, m_Script);
}

std::uint32_t CVendorDDRInitialization::ToPackage(CReservedPackageData& package)
{
    return CDDRInitialization::PackBody(package, m_sPid, m_Operations, m_Script);
}

int CDDRInitialization::AssignFromVendorDdr(const CVendorDDRInitialization& vendor, const std::string& sPid)
{
    // The PID comes from the argument, not from the vendor package; operations and script are
    // replaced by the vendor's.
    m_sPid = sPid;
    m_Operations = vendor.GetOperations();
    m_Script = vendor.GetScript();
    return 1;
}
