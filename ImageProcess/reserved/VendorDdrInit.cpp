#include "VendorDdrInit.h"

#include <cstdio>
#include <istream>
#include <ostream>

#include "HeaderTables.h"
#include "PackageLineReader.h"
#include "ReservedPackageData.h"

namespace
{
const char* const VENDOR_KEYWORD_SUFFIX = "_DDR_Initialization";
const char* const PID_FIELD = "DDR_PID";

bool HasHexPrefix(const std::string& sText)
{
    return LineContains(sText, "0x") || LineContains(sText, "0X");
}
} // namespace

CVendorDDRInitialization::CVendorDDRInitialization() : CErdBase(ERD_VENDOR_DDR_INITIALIZATION, 1)
{
    SetFieldName(0, PID_FIELD);
}

CVendorDDRInitialization::CVendorDDRInitialization(const CVendorDDRInitialization& other)
    : CErdBase(other), m_Operations(other.m_Operations), m_Script(other.m_Script), m_sPid(other.m_sPid)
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

CErdBase* CVendorDDRInitialization::Clone() const
{
    return new CVendorDDRInitialization(*this);
}

const std::string& CVendorDDRInitialization::BlfKeyword()
{
    static const std::string tag("Vendor_DDR_Initialization");
    return tag;
}

const std::string& CVendorDDRInitialization::ClassEndTag()
{
    static const std::string tag("END_Vendor_DDR_Initialization");
    return tag;
}

const std::string& CVendorDDRInitialization::EndTag()
{
    return ClassEndTag();
}

std::string CVendorDDRInitialization::VendorKeywordFor(std::uint32_t uiDdrPid)
{
    std::string keyword;
    if (const char* name = FindDdrVendorName((uiDdrPid >> 8) & 0xFF))
        keyword = name;
    return keyword + VENDOR_KEYWORD_SUFFIX;
}

const std::string& CVendorDDRInitialization::BeginTag()
{
    if (!HasHexPrefix(m_sPid))
        m_sPid = "0x" + m_sPid;
    m_sVendorKeyword = VendorKeywordFor(TextToNumber(m_sPid));
    return m_sVendorKeyword;
}

bool CVendorDDRInitialization::ParseBlf(std::istream& in, std::string line)
{
    if (!LineContains(line, BlfKeyword()))
        return true;
    for (;;)
    {
        PackageLine got = ReadPackageLine(in, line, BlfKeyword());
        if (got == PackageLine::TOO_LONG)
            return false;
        if (got == PackageLine::END)
            return true;
        if (LineContains(line, ClassEndTag()))
            return true;

        // "DDROperations" contains the record keyword; the list reader opens only at the former.
        if (LineContains(line, CDDROperation().BeginTag()))
        {
            if (!m_Operations.ParseBlf(in, line))
            {
                ReportInvalidBlock(BlfKeyword().c_str(), PID_FIELD, m_sPid);
                return false;
            }
            continue;
        }
        if (LineContains(line, CInstructions::ClassBeginTag()))
        {
            if (!m_Script.ParseBlf(in, line))
            {
                ReportInvalidBlock(BlfKeyword().c_str(), PID_FIELD, m_sPid);
                return false;
            }
            continue;
        }
        std::string key, value;
        if (ParseKeyValueLine(line, key, value) && key == PID_FIELD)
        {
            m_sPid = value;
            if (!HasHexPrefix(m_sPid))
                m_sPid = "0x" + m_sPid;
        }
    }
}

bool CVendorDDRInitialization::WriteBlf(std::ostream& out, bool /*flag*/)
{
    WriteText(out, BlfKeyword() + "\n" + PID_FIELD + " = " + m_sPid + "\n");
    m_Operations.WriteBlf(out, false);
    m_Script.WriteBlf(out, false);
    WriteText(out, ClassEndTag() + "\n");
    return true;
}

std::uint32_t CVendorDDRInitialization::PackageSize()
{
    return 16 + m_Operations.PackageSize() + m_Script.PackageSize();
}

std::uint32_t CVendorDDRInitialization::ToPackage(CReservedPackageData& package)
{
    package.SetPackageId(MakeHexTag(m_sPid));
    AddWord(package, FormatHex32(static_cast<std::uint32_t>(m_Operations.Operations().size())), "NumOps");
    AddWord(package, FormatHex32(m_Script.CountScriptWords()), "NumInst");
    m_Operations.ToPackage(package);
    if (m_Script.ToPackage(package) == 0 && m_Script.PackageSize() != 0)
        return 0;
    return PackageSize();
}

int CDDRInitialization::AssignFromVendorDdr(const CVendorDDRInitialization& vendor, const std::string& sPid)
{
    m_sPid = sPid;
    m_Operations = vendor.GetOperations();
    m_Script = vendor.GetScript();
    return 1;
}
