/*
 * Checks the family table and the ways of making packages from it: by type code, by block keyword
 * and by cloning. The table is the common reference, so keywords, ids and codes reported by the
 * objects are compared with the row they belong to. Creation by code or name covers only part of
 * the family, and both give null for the rest, while the creator in each row serves the whole
 * table. Clones are then compared by packed words and written text, and changed to show that the
 * source shares nothing with them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "AddressValuePackages.h"
#include "ConsumerIdCustomModel.h"
#include "ErdFactory.h"
#include "ImageMaps.h"
#include "OperationListPackages.h"
#include "ReservedPackageData.h"
#include "SingleRecordPackages.h"
#include "VendorDdrInit.h"

namespace
{
// Packs into a fresh record on each call, so two results can be compared without words left over
// from an earlier packing.
std::vector<std::uint32_t> PackedWords(CErdBase& package)
{
    CReservedPackageData record;
    package.ToPackage(record);
    return record.PackedWords();
}

std::string Written(CErdBase& package)
{
    std::ostringstream out;
    package.WriteBlf(out, true);
    return out.str();
}

// Takes the opening line off the stream before calling the package, which expects it as an
// argument and the stream placed behind it.
bool ReadBlock(CErdBase& package, const std::string& text)
{
    std::istringstream in(text);
    std::string first;
    CTimLib::ReadLine(in, first);
    return package.ParseBlf(in, first);
}
} // namespace

TEST(ErdFamilyTableTest, RowsAreInCodeOrderWithDistinctKeywords)
{
    std::set<std::string> begins;
    for (std::size_t i = 0; i < ERD_FAMILY_SIZE; ++i)
    {
        const ErdFamilyRow& row = ErdFamilyTable[i];
        // The codes run without gaps from ERD_FIRST_TYPE, so a new row has to go in at the
        // position of its code.
        EXPECT_EQ(ERD_FIRST_TYPE + i, row.uiTypeCode);
        // Comparing addresses shows that the lookup returns the table's own row and not an equal
        // one.
        EXPECT_EQ(&row, FindErdFamilyRow(row.uiTypeCode));
        // insert reports false for a keyword already in the set, so two classes sharing an opening
        // keyword fail here.
        EXPECT_TRUE(begins.insert(row.pszBeginKeyword).second) << row.pszBeginKeyword;
        // Holds in both directions: a fixed id is never 0, and a row of another kind must carry 0.
        EXPECT_EQ(row.eIdKind == ERD_ID_FIXED, row.uiPackageId != 0) << row.pszClassName;
    }
    // 99 and 131 are the codes directly below and above the family, where an off-by-one in the
    // lookup would show.
    EXPECT_EQ(nullptr, FindErdFamilyRow(99));
    EXPECT_EQ(nullptr, FindErdFamilyRow(131));
    EXPECT_STREQ("End GpioSet", FindErdFamilyRow(102)->pszEndKeyword);
    EXPECT_STREQ("END_Vendor_DDR_Initialization", FindErdFamilyRow(114)->pszEndKeyword);
    EXPECT_EQ(0x4750494Fu, FindErdFamilyRow(125)->uiPackageId); // the GPIO set's id serves two classes
}

// Every class, also those CreateErdByType leaves out, reports the keywords and packs the id
// of its own row, and the lookups give nothing outside the family.
TEST(ErdFamilyTableTest, EachClassTakesKeywordsAndIdFromItsRow)
{
    for (const ErdFamilyRow& row : ErdFamilyTable)
    {
        SCOPED_TRACE(row.pszClassName);
        EXPECT_EQ(row.pszBeginKeyword, ErdBeginKeyword(row.uiTypeCode));
        EXPECT_EQ(row.pszEndKeyword, ErdEndKeyword(row.uiTypeCode));
        EXPECT_EQ(row.uiPackageId, ErdPackageId(row.uiTypeCode));

        std::unique_ptr<CErdBase> package(row.pfnCreate());
        EXPECT_EQ(row.uiTypeCode, package->GetType());
        EXPECT_EQ(row.pszEndKeyword, package->EndTag());
        // A new package of this class answers "_DDR_Initialization" instead of its row's keyword,
        // as the creation test below checks, so it is left out of this comparison.
        if (row.uiTypeCode != ERD_VENDOR_DDR_INITIALIZATION)
        {
            EXPECT_EQ(row.pszBeginKeyword, package->BeginTag());
        }
        if (row.eIdKind == ERD_ID_FIXED)
        {
            CReservedPackageData record;
            package->ToPackage(record);
            EXPECT_EQ(CTimLib::FormatHex32(row.uiPackageId), record.PackageIdTag());
        }
    }
    // Outside the family the lookups answer with empty text or 0, so callers need no check for a
    // null row.
    for (std::uint32_t code : {0u, 99u, 131u})
    {
        EXPECT_EQ("", ErdBeginKeyword(code)) << code;
        EXPECT_EQ("", ErdEndKeyword(code)) << code;
        EXPECT_EQ(0u, ErdPackageId(code)) << code;
    }
}

TEST(ErdFactoryTest, CreateByTypeFrom99To131)
{
    // 104, 112 and 117 lie inside the family but are not made by code, so callers must expect null
    // for them as well as for codes out of range.
    const std::set<std::uint32_t> none{99, 104, 112, 117, 131};
    for (std::uint32_t code = 99; code <= 131; ++code)
    {
        std::unique_ptr<CErdBase> package(CreateErdByType(code));
        if (none.count(code))
        {
            EXPECT_EQ(nullptr, package) << code;
            continue;
        }
        // Has to stop the test on null, because the package is dereferenced right after.
        ASSERT_NE(nullptr, package) << code;
        const ErdFamilyRow& row = *FindErdFamilyRow(code);
        EXPECT_EQ(code, package->GetType());
        // The row's id is what the class packs (a new PID-text package packs id 0; parts of
        // enclosing packages set none).
        CReservedPackageData record;
        package->ToPackage(record);
        if (row.eIdKind == ERD_ID_FIXED)
            EXPECT_EQ(CTimLib::FormatHex32(row.uiPackageId), record.PackageIdTag()) << code;
        else if (row.eIdKind == ERD_ID_FROM_PID)
            EXPECT_EQ(0u, record.PackageId()) << code;
        else
            EXPECT_EQ("", record.PackageIdTag()) << code;

        EXPECT_EQ(row.pszEndKeyword, package->EndTag()) << code;
        if (code == ERD_VENDOR_DDR_INITIALIZATION)
            EXPECT_EQ("_DDR_Initialization", package->BeginTag());
        else
            EXPECT_EQ(row.pszBeginKeyword, package->BeginTag()) << code;
    }
}

TEST(ErdFactoryTest, CreateByNameTakesTheWholeKeyword)
{
    // Names must match whole and in case: "custom_model" and "Uart " with a trailing blank give
    // nothing. The accepted name can also differ from the block keyword: "Instruction" makes type
    // 115, while "Instructions" gives null.
    const struct
    {
        const char* name;
        std::uint32_t code; // 0: no package
    } cases[] = {
        {"AutoBind", 100},
        {"Escape_Sequence", 101},
        {"Escape_SequenceV2", 124},
        {"GpioSet", 102},
        {"Gpio", 103},
        {"Resume_DDR", 105},
        {"TBR_Xfer_Set", 106},
        {"Xfer", 107},
        {"Uart", 108},
        {"Usb", 109},
        {"Usb_Vendor_Request", 110},
        {"Consumer_ID", 111},
        {"DDR_Initialization", 113},
        {"Instruction", 115},
        {"DDR_Operations", 116},
        {"Core_Reset", 118},
        {"TZ_Initialization", 119},
        {"TZ_Operations", 120},
        {"BBMT", 121},
        {"GPP", 112},
        {"Image_Maps", 122},
        {"Image_Map_Info", 123},
        {"Vendor_DDR_Initialization", 114},
        {"Custom_Model", 128},
        {"Instructions", 0},
        {"DDROperations", 0},
        {"custom_model", 0},
        {"Resume", 0},
        {"GPPOperations", 0},
        {"ABSP", 0},
        {"DTIP", 0},
        {"Uart ", 0},
        {"", 0},
    };
    for (const auto& c : cases)
    {
        std::unique_ptr<CErdBase> package(CreateErdByName(c.name));
        // 0 can serve as the marker for no package because the family's codes start at 100.
        if (c.code == 0)
        {
            EXPECT_EQ(nullptr, package) << c.name;
            continue;
        }
        ASSERT_NE(nullptr, package) << c.name;
        EXPECT_EQ(c.code, package->GetType()) << c.name;
    }
}

TEST(ErdFactoryTest, CloneCopiesEveryClass)
{
    // Going through the table instead of CreateErdByType also covers the classes which that
    // function does not make.
    for (const ErdFamilyRow& row : ErdFamilyTable)
    {
        std::unique_ptr<CErdBase> source(row.pfnCreate());
        std::unique_ptr<CErdBase> copy(CloneErd(source.get()));
        ASSERT_NE(nullptr, copy) << row.pszClassName;
        EXPECT_NE(source.get(), copy.get());
        EXPECT_EQ(row.uiTypeCode, copy->GetType());
        // The type code alone could be right on an object of the wrong class, so the dynamic class
        // is compared too.
        EXPECT_EQ(typeid(*source), typeid(*copy)) << row.pszClassName;
        EXPECT_EQ(PackedWords(*source), PackedWords(*copy)) << row.pszClassName;
    }
    EXPECT_EQ(nullptr, CloneErd(nullptr));
}

TEST(ErdFactoryTest, ClonesAreDeepAndPackTheSameBytes)
{
    // One package of each shape: a plain record, a set of items, an operation list package,
    // image maps, and a consumer ID.
    CUart uart;
    uart.GetValues()[0] = "0x3";

    CGpioSet gpios;
    gpios.GetValues()[0] = "0x1";
    gpios.Items().push_back(std::make_unique<CGpio>());
    gpios.Items().back()->GetValues()[0] = "0xD4019000";

    CGPPInitialization gpp;
    ASSERT_TRUE(ReadBlock(gpp, "GPP\nGPP_PID = GPP1\nGPPOperations\nGPP_IGNORE_INST_TO = 1\nEnd_GPPOperations\n"
                               "Instructions\nDELAY = <5>\nEnd_Instructions\nEnd_GPP\n"));

    CImageMaps maps;
    ASSERT_TRUE(ReadBlock(maps, "Image_Maps\nNUM_MAPS = 1\nImage_Map_Info\nImage_ID = 0x54494D48\n"
                                "End_Image_Map_Info\nEnd_Image_Maps\n"));

    CConsumerID consumer;
    ASSERT_TRUE(ReadBlock(consumer, "Consumer_ID\nCID = TBRI\nPID = GPP1\nEnd_Consumer_ID\n"));

    // The sources are locals and are only pointed to here; the clones are heap objects, which is
    // why each goes into a unique_ptr.
    CErdBase* sources[] = {&uart, &gpios, &gpp, &maps, &consumer};
    for (CErdBase* source : sources)
    {
        // Taken before cloning, so the later comparisons would also catch a clone operation that
        // alters its source.
        const std::vector<std::uint32_t> words = PackedWords(*source);
        const std::string text = Written(*source);
        std::unique_ptr<CErdBase> copy(CloneErd(source));
        ASSERT_NE(nullptr, copy);
        EXPECT_EQ(words, PackedWords(*copy)) << source->GetType();
        EXPECT_EQ(text, Written(*copy)) << source->GetType();
        // Emptying the copy leaves the source as it was.
        copy->Reset();
        // Reset may leave values in place, so those are overwritten too; a text shared with the
        // source would then show up as "0xDEAD" in its output.
        for (std::string& value : copy->GetValues())
            value = "0xDEAD";
        EXPECT_EQ(words, PackedWords(*source)) << source->GetType();
        EXPECT_EQ(text, Written(*source)) << source->GetType();
    }

    std::unique_ptr<CErdBase> gppCopy(CloneErd(&gpp));
    // Reaches the parts nested inside the package, which need copies of their own. The cast is
    // valid because a clone has the class of its source. The source must keep the operation value
    // 1 when the copy's becomes 9.
    static_cast<CGPPInitialization&>(*gppCopy).GetOperations().Operations()[0]->SetValue(9);
    static_cast<CGPPInitialization&>(*gppCopy).GetScript().Reset();
    EXPECT_EQ(1u, gpp.GetOperations().Operations()[0]->GetValue());
    EXPECT_EQ(1u, gpp.GetScript().Instructions().size());
}
