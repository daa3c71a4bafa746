// Base class of every extended reserved-data package.
#ifndef ERDBASE_H
#define ERDBASE_H

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "TimLib.h"

class CReservedPackageData;

// Type codes of the package family.
enum ErdType : std::uint32_t
{
    ERD_AUTOBIND = 100,
    ERD_ESCAPE_SEQ = 101,
    ERD_GPIO_SET = 102,
    ERD_GPIO = 103,
    ERD_RESUME = 104,
    ERD_RESUME_DDR = 105,
    ERD_TBR_XFER_SET = 106,
    ERD_XFER = 107,
    ERD_UART = 108,
    ERD_USB = 109,
    ERD_USB_VENDOR_REQ = 110,
    ERD_CONSUMER_ID = 111,
    ERD_GPP_INITIALIZATION = 112,
    ERD_DDR_INITIALIZATION = 113,
    ERD_VENDOR_DDR_INITIALIZATION = 114,
    ERD_INSTRUCTIONS = 115,
    ERD_DDR_OPERATIONS = 116,
    ERD_GPP_OPERATIONS = 117,
    ERD_CORE_RESET = 118,
    ERD_TZ_INITIALIZATION = 119,
    ERD_TZ_OPERATIONS = 120,
    ERD_BBMT = 121,
    ERD_IMAGE_MAPS = 122,
    ERD_IMAGE_MAP_INFO = 123,
    ERD_ESCAPE_SEQ_V2 = 124,
    ERD_CUST_TRANSFER_AP_INFO_SET = 125,
    ERD_CUST_TRANSFER_AP_INFO = 126,
    ERD_AB_SYSTEM = 127,
    ERD_CUST_MODEL = 128,
    ERD_DUAL_TIM_INFO = 129,
    ERD_DDR_FLASH_INDEX = 130
};

class CErdBase : public CTimLib
{
public:
    CErdBase(std::uint32_t typeCode, std::uint32_t fieldCount);
    CErdBase(const CErdBase& other);

    // Virtual operations, in this order in every package class.
    virtual ~CErdBase();
    // Copies the other package's record (field count, names, values, comments) after a
    // virtual Reset; the target keeps its own type code, so its class and code never disagree.
    virtual CErdBase& operator=(const CErdBase& other);
    virtual void Reset();
    // The stream is positioned just after the block's opening line, which is passed as line.
    // The base version reads nothing and returns true.
    virtual bool ParseBlf(std::istream& in, std::string line);
    // The base version writes nothing and returns true.
    virtual bool WriteBlf(std::ostream& out, bool flag);
    virtual std::uint32_t PackageSize();
    virtual const std::string& BeginTag() = 0;
    virtual const std::string& EndTag() = 0;
    virtual std::uint32_t ToPackage(CReservedPackageData& package) = 0;

    // Deep copy of the package as its own class.
    virtual CErdBase* Clone() const = 0;

    std::uint32_t GetType() const { return m_TypeCode; }
    std::uint32_t GetFieldCount() const { return m_FieldCount; }
    // Field i of the record is entry i of each list; callers may change the texts in place
    // but must keep the lists at field-count entries.
    std::vector<std::string>& GetNames() { return m_FieldNames; }
    std::vector<std::string>& GetValues() { return m_FieldValues; }
    std::vector<std::string>& GetComments() { return m_FieldComments; }
    const std::vector<std::string>& GetNames() const { return m_FieldNames; }
    const std::vector<std::string>& GetValues() const { return m_FieldValues; }
    const std::vector<std::string>& GetComments() const { return m_FieldComments; }

    // Index of the record field with exactly this name, or -1.
    int FindField(const std::string& name) const;
    // Value text of field i, "0" when the record has no such field.
    std::string FieldValue(std::uint32_t i) const;

protected:
    // Record reset without virtual dispatch (safe in constructors).
    void ResetRecord();
    void SetFieldName(std::uint32_t i, const std::string& name);

    // Shared block reader: reads "NAME = value[;comment]" lines up to the line that is this
    // package's end keyword. onField returns false for a name it does not know; the reader
    // then fails with a message naming the line. Comment lines (";...") are skipped.
    bool ReadFieldBlock(std::istream& in,
                        const std::function<bool(const std::string& name, const std::string& value,
                                                 const std::string& comment)>& onField);
    // ReadFieldBlock that stores each line into the record field of its name.
    bool ReadRecordBlock(std::istream& in);
    // Stores the value and comment into the record field of that exact name; false when the
    // record has no such field.
    bool SetRecordField(const std::string& name, const std::string& value, const std::string& comment);
    // Writes one "NAME = value" line, with ";comment" appended when the comment is not empty.
    static void WriteFieldLine(std::ostream& out, const std::string& name, const std::string& value,
                               const std::string& comment);
    // Writes "begin keyword", one line per record field, then "end keyword" via the callback
    // for whatever the class adds between the record and the end keyword.
    bool WriteRecordBlock(std::ostream& out, const std::function<void(std::ostream&)>& extra = nullptr);
    // Appends one data word with its name to a reserved package.
    static void AddWord(CReservedPackageData& package, const std::string& value, const std::string& name);
    static void SetPackageIdNumber(CReservedPackageData& package, std::uint32_t id);

private:
    std::uint32_t m_TypeCode;
    std::uint32_t m_FieldCount;
    std::vector<std::string> m_FieldNames;
    std::vector<std::string> m_FieldValues;
    std::vector<std::string> m_FieldComments;
};

#endif
