// Initialization packages that hand the boot ROM a list of named settings (operations) and an
// instruction script: the DDR, GPP and TZ families. Each family has an operation record, an
// operation list package and an initialization package; the three families share one grammar
// and differ only in their keywords, type codes and operation tables (the family traits below).
#ifndef OPERATIONLISTPACKAGES_H
#define OPERATIONLISTPACKAGES_H

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "ErdFamilyPackage.h"
#include "Instructions.h"

class CVendorDDRInitialization;

struct ErdOperationEntry
{
    std::uint32_t uiId;
    const char* pszName;
};

// Family traits. The tables are the operation names each family accepts, in lookup order. The
// list and initialization packages take their keywords from the rows of LIST_TYPE and INIT_TYPE.
struct DdrOperationFamily
{
    static constexpr const char* RECORD_BEGIN = "DDROperation";
    static constexpr const char* RECORD_END = "End_DDROperation";
    static constexpr const char* PID_FIELD = "DDR_PID";
    static constexpr std::uint32_t LIST_TYPE = ERD_DDR_OPERATIONS;
    static constexpr std::uint32_t INIT_TYPE = ERD_DDR_INITIALIZATION;
    // When true, a line holding the end keyword opens no block (the container would otherwise
    // start a package at an orphan end line, since the end keywords contain the begin ones).
    static constexpr bool END_LINE_OPENS_NOTHING = false;
    static constexpr ErdOperationEntry TABLE[] = {
        {0, "NOP"},
        {1, "DDR_INIT_ENABLE"},
        {2, "DDR_MEMTEST_ENABLE"},
        {3, "DDR_MEMTEST_START_ADDR"},
        {4, "DDR_MEMTEST_SIZE"},
        {5, "DDR_INIT_LOOP_COUNT"},
        {6, "DDR_IGNORE_INST_TO"},
    };
};

struct GppOperationFamily
{
    static constexpr const char* RECORD_BEGIN = "GPPOperation";
    static constexpr const char* RECORD_END = "End_GPPOperation";
    static constexpr const char* PID_FIELD = "GPP_PID";
    static constexpr std::uint32_t LIST_TYPE = ERD_GPP_OPERATIONS;
    static constexpr std::uint32_t INIT_TYPE = ERD_GPP_INITIALIZATION;
    static constexpr bool END_LINE_OPENS_NOTHING = false;
    static constexpr ErdOperationEntry TABLE[] = {
        {0, "NOP"},
        {6, "GPP_IGNORE_INST_TO"},
    };
};

struct TzOperationFamily
{
    static constexpr const char* RECORD_BEGIN = "TZ_Operation";
    static constexpr const char* RECORD_END = "End_TZ_Operation";
    static constexpr const char* PID_FIELD = "TZ_PID";
    static constexpr std::uint32_t LIST_TYPE = ERD_TZ_OPERATIONS;
    static constexpr std::uint32_t INIT_TYPE = ERD_TZ_INITIALIZATION;
    static constexpr bool END_LINE_OPENS_NOTHING = true;
    static constexpr ErdOperationEntry TABLE[] = {
        {0, "NOP"},
        {1, "TZ_CONFIG_ENABLE"},
    };
};

// One operation: an id and name from the family's table, and its 32-bit setting.
template <class F>
class TErdOperation : public CTimLib
{
public:
    using Family = F;

    TErdOperation(); // NOP
    TErdOperation(std::uint32_t uiId, const std::string& sName);
    TErdOperation(const TErdOperation&) = default;
    TErdOperation& operator=(const TErdOperation&) = default;
    ~TErdOperation() override {}

    virtual const std::string& BeginTag();
    virtual const std::string& EndTag();
    // Writes "NAME = 0x%08X"; the flag is not used.
    virtual bool WriteBlf(std::ostream& out, bool flag);

    // Take id, name and value from the first table entry of that name or id. Always true;
    // no match leaves the record unchanged.
    bool SetFromName(const std::string& sName);
    bool SetFromId(std::uint32_t uiId);

    std::uint32_t GetId() const { return m_uiId; }
    const std::string& GetName() const { return m_sName; }
    std::uint32_t GetValue() const { return m_uiValue; }
    void SetValue(std::uint32_t uiValue) { m_uiValue = uiValue; }

    // First table entry of that exact name or id, or null.
    static const ErdOperationEntry* FindEntryByName(const std::string& sName);
    static const ErdOperationEntry* FindEntryById(std::uint32_t uiId);

private:
    // Takes id and name of a table entry, when there is one, and a zero value.
    void AssignEntry(const ErdOperationEntry* entry);

    std::uint32_t m_uiId;
    std::string m_sName;
    std::uint32_t m_uiValue;
};

// An ordered list of owned operation records; packed inside its initialization package as an
// id word and a value word per record, with no package id and no count.
template <class R>
class TErdOperations : public CErdBase
{
public:
    using Record = R;
    using Family = typename R::Family;

    TErdOperations();
    TErdOperations(const TErdOperations& other);
    ~TErdOperations() override;

    void Reset() override;
    // Reads the block opened by line through its end keyword. A comment line, a line without
    // "=" or a name outside the family's table fails the block; records read before stay.
    bool ParseBlf(std::istream& in, std::string line) override;
    bool WriteBlf(std::ostream& out, bool flag) override;
    std::uint32_t PackageSize() override; // 8 per record
    const std::string& BeginTag() override;
    const std::string& EndTag() override;
    std::uint32_t ToPackage(CReservedPackageData& package) override;
    TErdOperations& operator=(const TErdOperations& other);
    using CErdBase::operator=;

    const std::vector<std::unique_ptr<R>>& Operations() const { return m_Operations; }
    std::vector<std::unique_ptr<R>>& Operations() { return m_Operations; }
    // Appends a copy of the record.
    void AddOperation(const R& record);

    static const std::string& ClassBeginTag();
    static const std::string& ClassEndTag();

private:
    std::vector<std::unique_ptr<R>> m_Operations;
};

// The package: a PID text (its first four characters are the package id), the operation list
// and the instruction script. The record's one field names the PID key; its value stays "0".
template <class L>
class TErdInitialization : public CErdBase
{
public:
    using Operations = L;
    using Family = typename L::Family;

    TErdInitialization();
    TErdInitialization(const TErdInitialization& other);
    ~TErdInitialization() override;

    // Reads the block opened by line through its end keyword. A failed nested operations or
    // instructions block fails the whole block; what was read before stays.
    bool ParseBlf(std::istream& in, std::string line) override;
    bool WriteBlf(std::ostream& out, bool flag) override;
    // 16 (id, size, NumOps, NumInst) + 8 per operation + the script's bytes.
    std::uint32_t PackageSize() override;
    const std::string& BeginTag() override;
    const std::string& EndTag() override;
    std::uint32_t ToPackage(CReservedPackageData& package) override;
    TErdInitialization& operator=(const TErdInitialization& other);
    using CErdBase::operator=;

    const std::string& GetPid() const { return m_sPid; }
    void SetPid(const std::string& sPid) { m_sPid = sPid; }
    L& GetOperations() { return m_Operations; }
    const L& GetOperations() const { return m_Operations; }
    CInstructions& GetScript() { return m_Script; }
    const CInstructions& GetScript() const { return m_Script; }

    static const std::string& ClassBeginTag();
    static const std::string& ClassEndTag();

    // The body shared with the vendor DDR package, which holds the same PID, list and script
    // under other keywords.
    enum class NestedBlock
    {
        NONE,   // the line opens neither an operation list nor a script
        READ,
        FAILED, // reported, naming the block and its PID
    };
    // Reads the operation list (opened by a line holding sListKeyword) or the script the line opens.
    static NestedBlock ReadNestedBlock(std::istream& in, const std::string& line, const std::string& sListKeyword,
                                       const char* pszBlock, const std::string& sPid, L& operations,
                                       CInstructions& script);
    static void WriteBody(std::ostream& out, const std::string& sBegin, const std::string& sPid, L& operations,
                          CInstructions& script, const std::string& sEnd);
    static std::uint32_t BodySize(L& operations, CInstructions& script);
    static std::uint32_t PackBody(CReservedPackageData& package, const std::string& sPid, L& operations,
                                  CInstructions& script);

protected:
    std::string m_sPid;
    L m_Operations;
    CInstructions m_Script;
};

// Concrete classes of the three families.

class CDDROperation : public TErdOperation<DdrOperationFamily>
{
public:
    using TErdOperation::TErdOperation;
};

class CGPPOperation : public TErdOperation<GppOperationFamily>
{
public:
    using TErdOperation::TErdOperation;
};

class CTzOperation : public TErdOperation<TzOperationFamily>
{
public:
    using TErdOperation::TErdOperation;
};

class CDDROperations : public TErdCloneAs<CDDROperations, TErdOperations<CDDROperation>>
{
public:
    using CErdBase::operator=;
};

class CGPPOperations : public TErdCloneAs<CGPPOperations, TErdOperations<CGPPOperation>>
{
public:
    using CErdBase::operator=;
};

class CTzOperations : public TErdCloneAs<CTzOperations, TErdOperations<CTzOperation>>
{
public:
    using CErdBase::operator=;
};

class CDDRInitialization : public TErdCloneAs<CDDRInitialization, TErdInitialization<CDDROperations>>
{
public:
    using CErdBase::operator=;

    std::string GetDdrPid() const { return m_sPid; }
    // Takes the PID text given and deep copies of the vendor package's operations and script;
    // the record stays. Returns 1.
    int AssignFromVendorDdr(const CVendorDDRInitialization& vendor, const std::string& sPid);
};

class CGPPInitialization : public TErdCloneAs<CGPPInitialization, TErdInitialization<CGPPOperations>>
{
public:
    using CErdBase::operator=;
};

class CTzInitialization : public TErdCloneAs<CTzInitialization, TErdInitialization<CTzOperations>>
{
public:
    using CErdBase::operator=;
};

#endif // OPERATIONLISTPACKAGES_H
