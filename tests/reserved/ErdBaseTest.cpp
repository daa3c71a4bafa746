// Package base behaviour and the properties of the package classes built on it, checked as one
// table over the family.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "AddressValuePackages.h"
#include "ErdBase.h"
#include "Instructions.h"
#include "ReservedPackageData.h"
#include "SingleRecordPackages.h"
#include "UsbVendorRequest.h"

namespace
{
// Turns the packed text lists into the vector type of the expected rows, so that one EXPECT_EQ
// compares length, order and content.
std::vector<std::string> ToVector(const t_stringList& list)
{
    return std::vector<std::string>(list.begin(), list.end());
}

// A package class that keeps every base operation it may keep.
class CPlainPackage : public CErdBase
{
public:
    CPlainPackage(std::uint32_t type, std::uint32_t fields) : CErdBase(type, fields) {}
    // The tag is returned by reference, so it lives in a member and stays valid as long as the
    // package does.
    const std::string& BeginTag() override { return m_Tag; }
    const std::string& EndTag() override { return m_Tag; }
    // Adds no words and reports 0 bytes, so the tests below see the record handling of the base
    // without any packed layout.
    std::uint32_t ToPackage(CReservedPackageData&) override { return 0; }
    // The caller owns the returned object. Copying through the derived type keeps the dynamic
    // class, which a copy made as CErdBase could not do.
    CErdBase* Clone() const override { return new CPlainPackage(*this); }

private:
    std::string m_Tag = "Plain";
};

// The expected state of one package class as newly made. The same rows drive the checks of new
// packages, the round trip and the partly filled blocks, so a class added here takes part in all
// three.
struct FamilyRow
{
    std::uint32_t type;
    // Makes a new object on each call and leaves it to the caller, so no test sees values set by
    // another.
    std::function<CErdBase*()> make;
    const char* packageId; // tag after packing; "" when the class sets none
    const char* begin;
    const char* end;
    // Names of the editable record, as used in a block. They can differ from wordNames: CResumeDdr
    // reads RESUME_DDR_ADDRESS but labels the packed word RESUME_DDR_ADDR.
    std::vector<std::string> fields;
    // Bytes of a new package. With an id this is 8 for the id and size words plus 4 per data word,
    // so three words give 20; without an id it is the data words alone, so CGpio gives 8.
    std::uint32_t size;
    std::vector<std::string> wordNames;
    // Data words as text. A field packed as it stands keeps its text "0", while CUsbVendorReq
    // joins several fields into one word and so gives eight-digit hex: six fields become two
    // words.
    std::vector<std::string> words;
};

// New values are the text "0", not an empty string, so the expected lists are made of that text.
std::vector<std::string> Zeros(std::size_t n)
{
    return std::vector<std::string>(n, "0");
}

// Built on the first call and shared by the tests from then on, which is why it is handed out as
// const.
const std::vector<FamilyRow>& Family()
{
    static const std::vector<FamilyRow> rows = {
        {100, [] { return new CAutoBind; }, "0x42494E44", "AutoBind", "End_AutoBind", {"AUTOBIND"}, 12,
         {"AUTOBIND"}, Zeros(1)},
        {101, [] { return new CEscapeSeq; }, "0x45534353", "Escape_Sequence", "End_Escape_Sequence",
         {"ESCAPE_SEQ_TIMEOUT_MS"}, 12, {"ESCAPE_SEQ_TIMEOUT_MS"}, Zeros(1)},
        {102, [] { return new CGpioSet; }, "0x4750494F", "GpioSet", "End GpioSet", {"NUM_GPIOS"}, 12,
         {"NUM_GPIOS"}, Zeros(1)},
        {103, [] { return new CGpio; }, "", "Gpio", "End_Gpio", {"ADDRESS", "VALUE"}, 8, {"ADDRESS", "VALUE"},
         Zeros(2)},
        {104, [] { return new CResume; }, "0x5265736D", "Resume", "End_Resume", {"IMAGE_ADDRESS"}, 12,
         {"IMAGE_ADDRESS"}, Zeros(1)},
        {105, [] { return new CResumeDdr; }, "0x52736D32", "Resume_DDR", "End_Resume_DDR",
         {"RESUME_DDR_ADDRESS", "RESUME_DDR_PARAM", "RESUME_DDR_FLAG"}, 20,
         {"RESUME_DDR_ADDR", "RESUME_DDR_PARAM", "RESUME_DDR_FLAG"}, Zeros(3)},
        {106, [] { return new CTBRXferSet; }, "0x54425258", "TBR_Xfer_Set", "End TBR Xfer Set",
         {"XFER_LOC", "NUM_DATA_PAIRS"}, 16, {"XFER_LOC", "NUM_DATA_PAIRS"}, Zeros(2)},
        {107, [] { return new CXfer; }, "", "Xfer", "End_Xfer", {"DATA_ID", "LOCATION"}, 8,
         {"DATA_ID", "LOCATION"}, Zeros(2)},
        {108, [] { return new CUart; }, "0x55415254", "Uart", "End_Uart", {"PORT", "ENABLED"}, 16,
         {"PORT", "ENABLED"}, Zeros(2)},
        {109, [] { return new CUsb; }, "0x00555342", "Usb", "End_Usb", {"PORT", "ENABLED"}, 16, {"PORT", "ENABLED"},
         Zeros(2)},
        {110, [] { return new CUsbVendorReq; }, "0x56524551", "Usb_Vendor_Request", "End_Usb_Vendor_Request",
         {"REQUEST_TYPE", "REQUEST", "VALUE", "INDEX", "LENGTH", "DATA"}, 16,
         {"wVALUE, bREQUEST, bREQUEST_TYPE", "wLENGTH, wINDEX"}, {"0x00000000", "0x00000000"}},
        {115, [] { return new CInstructions; }, "", "Instructions", "End_Instructions", {}, 0, {}, {}},
        {118, [] { return new CCoreReset; }, "0x434F5245", "Core_Reset", "End_Core_Reset",
         {"CORE ID", "ADDRESS_MAPPING"}, 16, {"Core ID", "Address Mapping"}, Zeros(2)},
        {121, [] { return new CBbmt; }, "0x42424D54", "BBMT", "End_BBMT", {"BBMT_TYPE"}, 12, {"BBMT Type"},
         Zeros(1)},
        {124, [] { return new CEscapeSeqV2; }, "0x45537632", "Escape_SequenceV2", "End_Escape_SequenceV2",
         {"ESCAPE_SEQV2_GPIONUMBER", "ESCAPE_SEQV2_GPIO_TRIGGERVAL", "ESCAPE_SEQV2_MFPR_NUM",
          "ESCAPE_SEQV2_MFPR_ADDR", "ESCAPE_SEQV2_MFPR_VALUE"},
         28,
         {"ESCAPE_SEQV2_GPIONUMBER", "ESCAPE_SEQV2_GPIO_TRIGGERVAL", "ESCAPE_SEQV2_MFPR_NUM",
          "ESCAPE_SEQV2_MFPR_ADDR", "ESCAPE_SEQV2_MFPR_VALUE"},
         Zeros(5)},
        {125, [] { return new CCustTransferAPInfoSet; }, "0x4750494F", "CustTransferAPInfoSet",
         "End CustTransferAPInfoSet", {"NUM_TRANSFERTAPINFOCFGS"}, 12, {"NUM_TRANSFERTAPINFOCFGS"}, Zeros(1)},
        {126, [] { return new CCustTransferAPInfo; }, "", "TRANSFER_AP_INFO", "End_TRANSFER_AP_INFO",
         {"ADDRESS", "VALUE"}, 8, {"ADDRESS", "VALUE"}, Zeros(2)},
        {127, [] { return new CAbSystemPackage; }, "0x41425350", "ABSP", "End_ABSP",
         {"ABSP_ENABLED", "BLOCK_ADDR_B_SHIFT"}, 16, {"AB System Enabled", "Flash Entry Block Address B Shift"},
         Zeros(2)},
        {130, [] { return new CDdrFlashIndexPackage; }, "0x44464950", "DFIP", "End_DFIP", {"DFIP_INDEX"}, 12,
         {"DFIP_INDEX"}, Zeros(1)},
    };
    return rows;
}
} // namespace

TEST(PackageFamily, NewPackagesHaveTheirCodeKeywordsRecordAndPackedForm)
{
    for (const FamilyRow& row : Family())
    {
        SCOPED_TRACE(row.begin);
        std::unique_ptr<CErdBase> p(row.make());
        EXPECT_EQ(p->GetType(), row.type);
        EXPECT_EQ(p->BeginTag(), row.begin);
        EXPECT_EQ(p->EndTag(), row.end);
        EXPECT_EQ(p->GetFieldCount(), row.fields.size());
        EXPECT_EQ(p->GetNames(), row.fields);
        // Values and comments run parallel to the names, so each list must have one entry per
        // field, even in a class with no fields such as CInstructions.
        EXPECT_EQ(p->GetValues(), Zeros(row.fields.size()));
        EXPECT_EQ(p->GetComments(), std::vector<std::string>(row.fields.size()));
        EXPECT_EQ(p->PackageSize(), row.size);

        CReservedPackageData package;
        EXPECT_EQ(p->ToPackage(package), row.size);
        EXPECT_EQ(package.PackageIdTag(), row.packageId);
        EXPECT_EQ(ToVector(package.DataWords()), row.words);
        EXPECT_EQ(ToVector(package.FieldNames()), row.wordNames);
        // A row without an id describes words that go into another package. Its size has no id and
        // size words in it, so the record's own size is compared only where the class sets an id.
        if (*row.packageId)
        {
            EXPECT_EQ(package.PackageSize(), row.size);
        }

        // A copy is of the same class and code whatever happened to the original.
        std::unique_ptr<CErdBase> copy(p->Clone());
        // Dereferencing gives the dynamic class of each object; comparing the pointers' types
        // would give CErdBase on both sides and prove nothing.
        EXPECT_EQ(typeid(*copy), typeid(*p));
        EXPECT_EQ(copy->GetType(), row.type);
        EXPECT_EQ(copy->GetNames(), row.fields);
    }
}

// The record moves between classes here, but identity does not: type code, class and packed layout
// stay with the target while names, values and field count come from the source.
TEST(PackageFamily, BaseAssignmentBetweenClassesKeepsTheTargetsCodeAndClass)
{
    CUart uart;
    uart.GetValues()[0] = "0x3";
    CResumeDdr target;
    // Assigning through a base reference selects the operator of CErdBase, which accepts a source
    // of another derived class.
    CErdBase& base = target;
    base = uart;
    EXPECT_EQ(target.GetType(), 105u);
    // The target had three fields of its own and now has the two of CUart, so its packing can no
    // longer rely on its usual field count.
    EXPECT_EQ(target.GetFieldCount(), 2u);
    EXPECT_EQ(target.GetNames(), (std::vector<std::string>{"PORT", "ENABLED"}));
    EXPECT_EQ(target.GetValues()[0], "0x3");

    // Packing stays within the class's own layout even after such an assignment.
    CReservedPackageData package;
    // Still 8 + 3 * 4 bytes. The third field no longer exists in the record, so its word is packed
    // as "0" instead of being read past the end of the list.
    EXPECT_EQ(target.ToPackage(package), 20u);
    EXPECT_EQ(ToVector(package.DataWords()), (std::vector<std::string>{"0x3", "0", "0"}));
    std::unique_ptr<CErdBase> copy(target.Clone());
    EXPECT_EQ(typeid(*copy), typeid(CResumeDdr));
}

TEST(ErdBase, NewRecordHasEmptyNamesZeroValuesEmptyComments)
{
    // The base takes the code and the field count as given, without needing a row in the family:
    // 200 is used by no package class in the table above.
    CPlainPackage p(200, 3);
    EXPECT_EQ(p.GetType(), 200u);
    EXPECT_EQ(p.GetFieldCount(), 3u);
    EXPECT_EQ(p.GetNames(), std::vector<std::string>(3));
    EXPECT_EQ(p.GetValues(), Zeros(3));
    EXPECT_EQ(p.GetComments(), std::vector<std::string>(3));
    EXPECT_EQ(p.PackageSize(), 0u);
}

TEST(ErdBase, AssignmentCopiesTheRecordIntoTextsOfItsOwn)
{
    CPlainPackage source(201, 1);
    source.GetNames()[0] = "N";
    source.GetValues()[0] = "0x5";
    source.GetComments()[0] = "c";
    // Made larger than the source on purpose: the assignment must shrink three fields to one and
    // not merely overwrite the first.
    CPlainPackage target(202, 3);
    CErdBase& t = target;
    t = source;
    EXPECT_EQ(target.GetType(), 202u);
    EXPECT_EQ(target.GetFieldCount(), 1u);
    EXPECT_EQ(target.GetNames(), (std::vector<std::string>{"N"}));
    EXPECT_EQ(target.GetValues(), (std::vector<std::string>{"0x5"}));
    EXPECT_EQ(target.GetComments(), (std::vector<std::string>{"c"}));
    // A later change in the source must not reach the target; this is what shows that the texts
    // were copied and not shared.
    source.GetValues()[0] = "0x6";
    EXPECT_EQ(target.GetValues()[0], "0x5");

    // Self-assignment has to leave the record whole, which an operator that clears the target
    // before copying would break.
    t = target;
    EXPECT_EQ(target.GetValues(), (std::vector<std::string>{"0x5"}));
}

TEST(ErdBase, CopyAndResetAndBaseReader)
{
    CPlainPackage p(203, 2);
    p.GetValues()[1] = "7";
    CPlainPackage copy(p);
    EXPECT_EQ(copy.GetValues()[1], "7");
    // Reset puts the values back to "0" but keeps the field count, so indexes into the record
    // remain valid afterwards.
    p.Reset();
    EXPECT_EQ(p.GetFieldCount(), 2u);
    EXPECT_EQ(p.GetValues(), Zeros(2));
    EXPECT_EQ(copy.GetValues()[1], "7");

    std::istringstream in("A = 1\nEnd_X\n");
    // The base reader reports success without taking anything from the stream, so the next getline
    // still finds the first line of the block.
    EXPECT_TRUE(p.ParseBlf(in, "anything"));
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "A = 1");

    std::ostringstream out;
    // The base writer likewise succeeds and leaves the output empty; a class with a block of its
    // own has to override both.
    EXPECT_TRUE(p.WriteBlf(out, true));
    EXPECT_TRUE(out.str().empty());
}

namespace
{
// Gives every named field a value of its own and every other field a comment, and adds items
// or data words to the classes that hold them.
void Fill(CErdBase& p)
{
    for (std::size_t i = 0; i < p.GetValues().size(); ++i)
    {
        // Different texts per field reveal swapped fields: index 0 gets "0x10" and index 5 gets
        // "0x15". The digits are decimal ones placed after the prefix, so the number read is not
        // 10 + i.
        p.GetValues()[i] = "0x" + std::to_string(10 + i);
        // Even indexes get a comment and odd ones do not, so the round trip covers both forms of a
        // written field wherever a class has two or more.
        if (i % 2 == 0)
            p.GetComments()[i] = "note " + std::to_string(i);
    }
    // Needs an item with at least two fields, which holds for the three item classes used here.
    // For n = 1 it sets "0x101" and "201", with a comment on the second field only.
    auto fillItem = [](CErdBase& item, int n) {
        item.GetValues()[0] = "0x" + std::to_string(100 + n);
        item.GetValues()[1] = std::to_string(200 + n);
        item.GetComments()[1] = "item " + std::to_string(n);
    };
    // A failed dynamic_cast gives null, so each package passes through only the branch of its own
    // class and plain records get no items.
    if (auto* s = dynamic_cast<CGpioSet*>(&p))
        for (int n = 0; n < 3; ++n)
        {
            s->Items().push_back(std::make_unique<CGpio>());
            fillItem(*s->Items().back(), n);
        }
    if (auto* s = dynamic_cast<CTBRXferSet*>(&p))
        for (int n = 0; n < 2; ++n)
        {
            s->Items().push_back(std::make_unique<CXfer>());
            fillItem(*s->Items().back(), n);
        }
    if (auto* s = dynamic_cast<CCustTransferAPInfoSet*>(&p))
        for (int n = 0; n < 2; ++n)
        {
            s->Items().push_back(std::make_unique<CCustTransferAPInfo>());
            fillItem(*s->Items().back(), n);
        }
    // Hex, decimal and zero spellings are mixed because the round trip compares texts as well as
    // packed words.
    if (auto* u = dynamic_cast<CUsbVendorReq*>(&p))
        u->DataWords() = {"0x11223344", "5", "0x0"};
}

// Holds copies of what was packed, so it outlasts the record that is local to Pack and two
// packages can be compared side by side.
struct Packed
{
    std::string tag;
    std::vector<std::string> words, names;
};

Packed Pack(CErdBase& p)
{
    CReservedPackageData package;
    p.ToPackage(package);
    return {package.PackageIdTag(), ToVector(package.DataWords()), ToVector(package.FieldNames())};
}

// Reads a block the way the container does: the opening line first, then the package's reader.
bool ReadBlock(CErdBase& p, std::istream& in)
{
    // The opening line has to be taken from the stream first, since ParseBlf receives it as an
    // argument and goes on with the line after it.
    std::string open;
    CTimLib::ReadLine(in, open);
    return p.ParseBlf(in, open);
}
} // namespace

TEST(PackageBlocks, WrittenBlockReadsBackEqualAndLeavesTheNextLine)
{
    for (const FamilyRow& row : Family())
    {
        if (row.type == ERD_INSTRUCTIONS)
            continue; // its own grammar, tested with the scripts
        SCOPED_TRACE(row.begin);
        std::unique_ptr<CErdBase> p(row.make());
        Fill(*p);
        std::ostringstream out;
        ASSERT_TRUE(p->WriteBlf(out, false));
        const std::string text = out.str();
        // Searching backwards from position 0 can match only at the very start, so this is a test
        // that the block begins with the keyword on a line of its own.
        EXPECT_EQ(text.rfind(std::string(row.begin) + "\n", 0), 0u) << text;
        EXPECT_NE(text.find(std::string("\n") + row.end + "\n"), std::string::npos) << text;

        // The extra line detects a reader that runs past its end keyword; it is fetched again at
        // the end of the loop.
        std::istringstream in(text + "NextLine\n");
        std::unique_ptr<CErdBase> back(row.make());
        ASSERT_TRUE(ReadBlock(*back, in)) << text;
        EXPECT_EQ(back->GetValues(), p->GetValues());
        EXPECT_EQ(back->GetComments(), p->GetComments());
        Packed a = Pack(*p), b = Pack(*back);
        EXPECT_EQ(b.words, a.words);
        EXPECT_EQ(b.names, a.names);
        EXPECT_EQ(back->PackageSize(), p->PackageSize());
        std::ostringstream again;
        // Writing the package that was read back must give the same text again, so a load and save
        // leaves the block unchanged.
        back->WriteBlf(again, false);
        EXPECT_EQ(again.str(), text);

        std::string next;
        CTimLib::ReadLine(in, next);
        EXPECT_EQ(next, "NextLine");
    }
}

TEST(PackageBlocks, EmptyBlockGivesDefaultsAndPartialBlockKeepsTheRest)
{
    for (const FamilyRow& row : Family())
    {
        // CInstructions also has no fields, so taking the last field name below would not be valid
        // for it.
        if (row.type == ERD_INSTRUCTIONS)
            continue;
        SCOPED_TRACE(row.begin);
        // With the two keywords alone the fields keep their defaults, and the size is that of a
        // new package.
        std::istringstream empty(std::string(row.begin) + "\n" + row.end + "\n");
        std::unique_ptr<CErdBase> p(row.make());
        ASSERT_TRUE(ReadBlock(*p, empty));
        EXPECT_EQ(p->GetValues(), Zeros(row.fields.size()));
        EXPECT_EQ(p->PackageSize(), row.size);

        // Only the last field given, with blanks, a comment line and CR-LF line ends.
        std::string last = row.fields.back();
        // Blanks around the name, the equals sign and the comment have to be dropped along with
        // the carriage return: the line must give the value "0x2A" and the comment "why".
        std::istringstream partial(std::string(row.begin) + "\r\n; a remark\r\n   " + last +
                                   "   =   0x2A   ;  why  \r\n" + row.end + "\r\n");
        std::unique_ptr<CErdBase> q(row.make());
        ASSERT_TRUE(ReadBlock(*q, partial));
        std::vector<std::string> expected = Zeros(row.fields.size());
        // The fields before the last one are not mentioned in the block and must still read "0".
        expected.back() = "0x2A";
        EXPECT_EQ(q->GetValues(), expected);
        EXPECT_EQ(q->GetComments().back(), "why");
    }
}

TEST(PackageBlocks, UnknownFieldOrMissingEndIsRefusedWithTheLine)
{
    struct Case
    {
        const char* name;
        std::function<CErdBase*()> make;
        std::string block;
        // Text that must occur in the printed output. For a refused line it is the line itself;
        // for a block that ends too early it is the end keyword that was expected.
        std::string message;
    };
    const Case cases[] = {
        {"over-long line", [] { return new CUart; }, "Uart\nPORT = " + std::string(1100, '1') + "\nEnd_Uart\n",
         "line too long"},
        {"unknown field", [] { return new CUart; }, "Uart\nPORT = 1\nSPEED = 9600\nEnd_Uart\n", "SPEED = 9600"},
        {"name case differs", [] { return new CUart; }, "Uart\nport = 1\nEnd_Uart\n", "port = 1"},
        {"line without =", [] { return new CAutoBind; }, "AutoBind\nAUTOBIND 1\nEnd_AutoBind\n", "AUTOBIND 1"},
        {"item field of another set", [] { return new CGpioSet; }, "GpioSet\nDATA_ID = 1\nEnd GpioSet\n",
         "DATA_ID = 1"},
        {"another class's end keyword", [] { return new CUsb; }, "Usb\nPORT = 1\nEnd_Uart\n", "End_Uart"},
        {"data word out of order", [] { return new CUsbVendorReq; },
         "Usb_Vendor_Request\nDATA[1] = 5\nEnd_Usb_Vendor_Request\n", "DATA[1] = 5"},
        {"missing end keyword", [] { return new CCoreReset; }, "Core_Reset\nCORE ID = 1\n", "End_Core_Reset"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CErdBase> p(c.make());
        std::istringstream in(c.block);
        // The reader reports to standard output, so the capture has to start before the read.
        // GoogleTest allows one such capture at a time, and it must be ended in each pass before
        // the next begins.
        testing::internal::CaptureStdout();
        EXPECT_FALSE(ReadBlock(*p, in));
        std::string printed = testing::internal::GetCapturedStdout();
        // Only a part of the output is compared, which leaves the wording around the quoted line
        // free to change.
        EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
    }
}
