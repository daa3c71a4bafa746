/*
 * Reads vendor DDR blocks from text and checks the PID, keyword, written text and packed words
 * that result. A block has a DDR_PID line and optional DDROperations and Instructions sections,
 * and a failure in either section fails the whole read. The PID drives two results: the vendor
 * keyword given by BeginTag and the package id, made from the PID's leading characters. The
 * closing tests check that copies, and a CDDRInitialization filled from a vendor package, own
 * their contents.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ReservedPackageData.h"
#include "VendorDdrInit.h"
#include "PackageTestSupport.h"

namespace
{
// The outer block closes with an upper-case END_, while the nested sections close with End_.
std::string VendorBlock(const std::string& pid)
{
    return "Vendor_DDR_Initialization\nDDR_PID = " + pid +
           "\nDDROperations\nDDR_INIT_ENABLE = 1\nEnd_DDROperations\nInstructions\nEnd_Instructions\n"
           "END_Vendor_DDR_Initialization\n";
}
} // namespace

TEST(VendorDdrInitTest, PidFormsAndVendorKeywords)
{
    // The PID's high byte picks the vendor: 0xFF05 has 0xFF there and gives Micron, while 0x0005
    // has 0 and gives the bare keyword. "0x" is put in front unless the text already starts with
    // 0x or 0X, whose case is kept.
    const struct
    {
        const char* blfPid;
        const char* storedPid;
        const char* keyword;
    } cases[] = {
        {"0x0101", "0x0101", "SAMSUNG_DDR_Initialization"},
        {"0X0101", "0X0101", "SAMSUNG_DDR_Initialization"},
        {"0101", "0x0101", "SAMSUNG_DDR_Initialization"},
        {"0xFF05", "0xFF05", "Micron_DDR_Initialization"},
        {"0x1C00", "0x1C00", "JSC_DDR_Initialization"},
        {"0x0005", "0x0005", "_DDR_Initialization"},
        {"0x1F00", "0x1F00", "_DDR_Initialization"}, // vendor 31 is not listed
        {"junk", "0xjunk", "_DDR_Initialization"},
        {"", "0x", "_DDR_Initialization"}, // an empty DDR_PID is prefixed like any other
    };
    for (const auto& c : cases)
    {
        CVendorDDRInitialization vendor;
        ASSERT_TRUE(ReadBlock(vendor, VendorBlock(c.blfPid))) << c.blfPid;
        EXPECT_EQ(c.storedPid, vendor.GetDdrPid()) << c.blfPid;
        EXPECT_EQ(c.keyword, vendor.BeginTag()) << c.blfPid;
        // The copy must arrive at the same keyword from the PID it took over.
        CVendorDDRInitialization copy(vendor);
        EXPECT_EQ(c.keyword, copy.BeginTag()) << c.blfPid;
    }
}

TEST(VendorDdrInitTest, NewPackageKeywordPrefixesItsPid)
{
    CVendorDDRInitialization vendor;
    EXPECT_EQ("_DDR_Initialization", vendor.BeginTag());
    // Asked after BeginTag, so this is the PID as it reads once the keyword has been worked out.
    EXPECT_EQ("0x", vendor.GetDdrPid());
    // The end tag does not follow the vendor, unlike the begin tag.
    EXPECT_EQ("END_Vendor_DDR_Initialization", vendor.EndTag());

    vendor.SetDdrPid("0601");
    EXPECT_EQ("HYNIX_DDR_Initialization", vendor.BeginTag());
    EXPECT_EQ("0x0601", vendor.GetDdrPid());
}

TEST(VendorDdrInitTest, WrittenBackWithPrefixedPidAndHexValues)
{
    CVendorDDRInitialization vendor;
    ASSERT_TRUE(ReadBlock(vendor, VendorBlock("0101")));
    // The text opens with the generic keyword, not the SAMSUNG one that BeginTag gives for this
    // PID. The value read as 1 comes back as eight hex digits.
    EXPECT_EQ("Vendor_DDR_Initialization\nDDR_PID = 0x0101\nDDROperations\nDDR_INIT_ENABLE = 0x00000001\n"
              "End_DDROperations\nInstructions\nEnd_Instructions\nEND_Vendor_DDR_Initialization\n",
              Written(vendor));

    CReservedPackageData record;
    EXPECT_EQ(24u, vendor.ToPackage(record));
    // The id is the first four characters of "0x0101", first character in the highest byte: '0'
    // 'x' '0' '1' is 0x30783031. Then come the size of 24 bytes (six words), one operation, no
    // instructions, and the operation's own id and value.
    EXPECT_EQ((std::vector<std::uint32_t>{0x30783031, 24, 1, 0, 1, 1}), record.PackedWords());
    EXPECT_EQ(24u, vendor.PackageSize());
}

// The id is taken from the PID's characters as they stand, so the prefix an empty DDR_PID gets is
// what the package id carries; writing and reading again keeps the same bytes.
TEST(VendorDdrInitTest, EmptyPidPacksTheIdOfItsPrefix)
{
    CVendorDDRInitialization vendor;
    ASSERT_TRUE(ReadBlock(vendor, "Vendor_DDR_Initialization\nDDR_PID = \nEND_Vendor_DDR_Initialization\n"));
    CReservedPackageData record;
    EXPECT_EQ(16u, vendor.ToPackage(record));
    // Two characters fill just the low half of the id: '0' 'x' is 0x3078. The size is 16 because
    // both counts are present even when they are 0.
    EXPECT_EQ((std::vector<std::uint32_t>{0x00003078, 16, 0, 0}), record.PackedWords());

    CVendorDDRInitialization again;
    // The written PID is "0x", which already has its prefix and must not gain a second one.
    ASSERT_TRUE(ReadBlock(again, Written(vendor)));
    CReservedPackageData repacked;
    again.ToPackage(repacked);
    EXPECT_EQ(record.PackedWords(), repacked.PackedWords());
}

TEST(VendorDdrInitTest, RecordKeywordLineIsPassedOver)
{
    CVendorDDRInitialization vendor;
    // DDROperation in the singular does not open the operations section. The lines up to the
    // closing tag are skipped without failing the read.
    ASSERT_TRUE(ReadBlock(vendor, "Vendor_DDR_Initialization\nDDR_PID = 0x0101\nDDROperation\nDDR_INIT_ENABLE = 1\n"
                                  "End_DDROperation\nEND_Vendor_DDR_Initialization\n"));
    EXPECT_TRUE(vendor.GetOperations().Operations().empty());
    EXPECT_EQ("0x0101", vendor.GetDdrPid());
}

TEST(VendorDdrInitTest, OnlyUpperCaseEndClosesTheBlock)
{
    // The mixed-case end line is skipped, so the second DDR_PID replaces the first. Reading must
    // stop right behind the real end tag, leaving "After" for the next reader.
    std::istringstream in("Vendor_DDR_Initialization\nDDR_PID = 0x0101\nEnd_Vendor_DDR_Initialization\n"
                          "DDR_PID = 0x0202\nEND_Vendor_DDR_Initialization\nAfter\n");
    CVendorDDRInitialization vendor;
    ASSERT_TRUE(ReadBlock(vendor, in));
    EXPECT_EQ("0x0202", vendor.GetDdrPid());
    std::string next;
    CTimLib::ReadLine(in, next);
    EXPECT_EQ("After", next);
}

TEST(VendorDdrInitTest, NestedFailureFailsTheBlock)
{
    CVendorDDRInitialization badOps;
    // One operation name that the section does not accept is enough to fail the outer block; the
    // second half does the same with an instruction.
    EXPECT_FALSE(ReadBlock(badOps, "Vendor_DDR_Initialization\nDDROperations\nGPP_IGNORE_INST_TO = 1\n"
                                   "End_DDROperations\nEND_Vendor_DDR_Initialization\n"));
    CVendorDDRInitialization badScript;
    EXPECT_FALSE(ReadBlock(badScript, "Vendor_DDR_Initialization\nInstructions\nNOPE = <1>\nEnd_Instructions\n"
                                      "END_Vendor_DDR_Initialization\n"));
}

TEST(VendorDdrInitTest, CopyAndAssignmentAreDeep)
{
    CVendorDDRInitialization source;
    ASSERT_TRUE(ReadBlock(source, "Vendor_DDR_Initialization\nDDR_PID = 0x0101\nDDROperations\nDDR_INIT_ENABLE = 1\n"
                                  "End_DDROperations\nInstructions\nDELAY = <5>\nEnd_Instructions\n"
                                  "END_Vendor_DDR_Initialization\n"));
    const std::string text = Written(source);
    CVendorDDRInitialization assigned;
    assigned = source;
    EXPECT_EQ(text, Written(assigned));
    // Operations are held through pointers, so a shallow copy would change the source's operation
    // here as well.
    assigned.GetOperations().Operations()[0]->SetValue(9);
    assigned.GetScript().Reset();
    EXPECT_EQ(text, Written(source));
}

TEST(VendorDdrInitTest, AssignFromVendorDdrTakesOperationsScriptAndGivenPid)
{
    CDDRInitialization ddr;
    // The target starts with two operations and an instruction, so leftovers would show after the
    // assignments below.
    ASSERT_TRUE(ReadBlock(ddr, "DDR_Initialization\nDDR_PID = DDRA\nDDROperations\nDDR_INIT_ENABLE = 1\n"
                               "DDR_MEMTEST_ENABLE = 1\nEnd_DDROperations\nInstructions\nDELAY = <5>\n"
                               "End_Instructions\nEnd_DDR_Initialization\n"));

    CVendorDDRInitialization empty;
    // An empty source empties the target too, and the PID comes from the argument, not from the
    // vendor package.
    EXPECT_EQ(1, ddr.AssignFromVendorDdr(empty, "DDRV"));
    EXPECT_EQ("DDRV", ddr.GetDdrPid());
    EXPECT_TRUE(ddr.GetOperations().Operations().empty());
    EXPECT_TRUE(ddr.GetScript().Instructions().empty());

    CVendorDDRInitialization vendor;
    ASSERT_TRUE(ReadBlock(vendor, "Vendor_DDR_Initialization\nDDR_PID = 0x0101\nDDROperations\n"
                                  "DDR_INIT_LOOP_COUNT = 3\nEnd_DDROperations\nInstructions\nWRITE = <0x10,0x1>\n"
                                  "End_Instructions\nEND_Vendor_DDR_Initialization\n"));
    EXPECT_EQ(1, ddr.AssignFromVendorDdr(vendor, "DDRA"));
    // The vendor package is cleared before packing, so the words below must come from the target's
    // own copies.
    vendor.GetOperations().Reset();
    vendor.GetScript().Reset();
    CReservedPackageData record;
    ddr.ToPackage(record);
    // 0x44445241 is "DDRA". 36 bytes are nine words: id, size, the counts 1 and 1, the operation
    // as 5 and 3, then WRITE as 1 with its arguments 0x10 and 1.
    EXPECT_EQ((std::vector<std::uint32_t>{0x44445241, 36, 1, 1, 5, 3, 1, 0x10, 1}), record.PackedWords());
}
