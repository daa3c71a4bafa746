// The download parameter record filled from a hand-set engine: Command, the header paths in the temp
// folder, the FBF sets, the upload road, and freeing what the record owns.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "InstanceParams.h"
#include "ZUV_QEX.h"

namespace
{
// Fills an InstanceParams record from the global g_Engine through Initilizeparameter and checks
// what lands in it. SetUp resets the engine and attaches a fresh record; a test then sets engine
// fields by hand, calls Fill and reads the record and the captured text. The engine outlives each
// test, so TearDown has to undo what a test wrote there. The last test swaps in a record of its
// own and must put the fixture's one back before it ends.
class DownloadParams : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_Engine.ResetInstance();
        m_pParams = new InstanceParams();
        g_Engine.SetInstanceParams(m_pParams);
    }
    // The record is detached before it is released, so the engine never holds a pointer to freed
    // memory. The header info is put back by hand because tests write its fields directly.
    void TearDown() override
    {
        g_Engine.SetInstanceParams(nullptr);
        g_Engine.m_BlfHeaderInfo = BlfHeaderInfo();
        g_Engine.ResetInstance();
        CZUV_QEX::ReleaseInstanceParams(m_pParams);
    }
    // Runs Initilizeparameter with its output captured.
    void Fill()
    {
        // Only one stdout capture can be open at a time. The check inside it is an EXPECT and not
        // an ASSERT, so a failure still reaches the line that closes the capture.
        testing::internal::CaptureStdout();
        EXPECT_TRUE(g_Engine.Initilizeparameter());
        m_strPrinted = testing::internal::GetCapturedStdout();
    }
    std::string InTemp(const std::string& strName) const { return g_Engine.GetTempRoot() + "/temp/" + strName; }

    InstanceParams* m_pParams = nullptr;
    std::string m_strPrinted;
};

struct CommandCase
{
    // Becomes the suffix of the test name, so it must be unique and hold only characters gtest
    // accepts there.
    const char* name;
    uint32_t eraseAllFlash;
    bool resetBbt;
    uint32_t command;
};

// gtest finds this by argument lookup; without it a failing case would be shown as the raw bytes
// of the struct.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one DownloadParams already has.
class DownloadCommand : public DownloadParams, public ::testing::WithParamInterface<CommandCase>
{
};

TEST_P(DownloadCommand, ReplacesTheCallersBits)
{
    const CommandCase& c = GetParam();
    g_Engine.m_nEraseAllFlash = c.eraseAllFlash;
    g_Engine.m_bResetBBT = c.resetBbt ? 1 : 0;
    // The record starts with a command already set, so the rows expecting 0x0 pass only when Fill
    // overwrites the value instead of adding to it.
    m_pParams->Command = COMMAND_OBM_NOT_BOOT;
    Fill();
    EXPECT_EQ(m_pParams->Command, c.command);
}

// The bits combine: erase value 2 gives 0x10 and the BBT reset gives 0x4, together 0x14. Erase
// value 3 adds nothing, so the value is matched exactly and not merely tested for being non-zero.
INSTANTIATE_TEST_SUITE_P(Cases, DownloadCommand,
                         ::testing::Values(CommandCase{"NoEraseNoReset", 0, false, 0x0},
                                           CommandCase{"EraseAll", 1, false, 0x1},
                                           CommandCase{"EraseAllTwo", 2, false, 0x10},
                                           CommandCase{"ResetBbtOnly", 0, true, 0x4},
                                           CommandCase{"EraseAllTwoAndResetBbt", 2, true, 0x14},
                                           CommandCase{"UnknownEraseValue", 3, false, 0x0}),
                         [](const ::testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

TEST_F(DownloadParams, HeaderFilesAreNamedInTheTempFolder)
{
    BlfHeaderInfo& info = g_Engine.m_BlfHeaderInfo;
    // Folder and extension go and "_h.bin" is added: "/img/obm.bin" becomes "obm", then
    // "obm_h.bin" in the temp folder.
    info.ObmFile = "/img/obm.bin";
    info.WtmFile = "/img.d/wtm";          // a dot only in the folder: nothing is cut
    info.TziiFile = "tzii.v2.img";        // no folder, the last dot cuts
    // The name given here does not show up in the result: the path is the fixed Dkb.bin in the
    // temp folder.
    info.DkbBinFile = "/anything/dkb.raw";
    info.DkbTimFile = "";
    g_Engine.m_nPlatformId = 15;
    g_Engine.m_nFlashType = 1;
    info.ProductionMode = 1;
    info.CrcsEnabled = true;
    Fill();
    EXPECT_EQ(m_strPrinted, "\nInitializing parameter.....\n");
    // Stops the test on null, since building a std::string from a null pointer is undefined.
    ASSERT_NE(m_pParams->ObmFilePath, nullptr);
    EXPECT_EQ(std::string(m_pParams->ObmFilePath), InTemp("obm_h.bin"));
    EXPECT_EQ(std::string(m_pParams->WtmFilePath), InTemp("wtm_h.bin"));
    EXPECT_EQ(std::string(m_pParams->TziiFilePath), InTemp("tzii.v2_h.bin"));
    EXPECT_EQ(std::string(m_pParams->DkbBinPath), InTemp("Dkb.bin"));
    ASSERT_NE(m_pParams->DkbTimPath, nullptr) << "an empty DKB TIM name is copied, not left null";
    EXPECT_STREQ(m_pParams->DkbTimPath, "");
    EXPECT_EQ(std::string(m_pParams->BinFilePath), InTemp("BinFile.bin"));
    EXPECT_EQ(m_pParams->PlatFormType, 15);
    EXPECT_EQ(m_pParams->FlashFamilyType, 1);
    EXPECT_EQ(m_pParams->ProductionMode, 1);
    EXPECT_EQ(m_pParams->CrcsEnabled, 1);
    EXPECT_EQ(m_pParams->BbcsEnabled, 0);
}

TEST_F(DownloadParams, MissingHeadersGiveEmptyTextsAndAKeptDkbPath)
{
    // The record owns this copy, which is freed with it in TearDown. With no DKB file in the
    // header, Fill must leave the path alone, unlike the three image paths, which become empty
    // texts.
    m_pParams->DkbBinPath = CopyParamText("kept");
    Fill();
    ASSERT_NE(m_pParams->ObmFilePath, nullptr);
    EXPECT_STREQ(m_pParams->ObmFilePath, "");
    EXPECT_STREQ(m_pParams->WtmFilePath, "");
    EXPECT_STREQ(m_pParams->TziiFilePath, "");
    EXPECT_STREQ(m_pParams->DkbBinPath, "kept");
}

TEST_F(DownloadParams, FbfSetsComeFromTheChosenVariantList)
{
    // The vendor ids are not in ascending order, so finding 0x0604 at the front and 0x0104 at the
    // back shows that list order is kept.
    const std::vector<std::pair<const char*, const char*>> variants = {{"0x0604", "0x20000000"}, {"0x0104", "0x40000000"}};
    for (const auto& v : variants)
    {
        FbfVariant* pVariant = new FbfVariant();
        pVariant->DDRVendorID = v.first;
        pVariant->FlashInfo = v.second;
        // The vendor id is put before each file name, so a file that landed in the wrong set would
        // show.
        for (const char* pszName : {"FBF0_h.bin", "FBF1_h.bin"})
            pVariant->FbfFiles->push_back(new FbfFileEntry{std::string(v.first) + pszName, "tag"});
        g_Engine.m_DdrVariants.push_back(pVariant);
    }
    // The eMMC list holds one variant but m_pFbfSets points to the DDR list. Two sets afterwards
    // mean the pointer chose the list; merging both would give three.
    g_Engine.m_EmmcVariants.push_back(new FbfVariant());
    g_Engine.m_pFbfSets = &g_Engine.m_DdrVariants;
    g_Engine.m_bVendorDdrPresent = 1;
    g_Engine.m_bHasEmmcImageList = 1;
    m_pParams->FbfSetList->push_back(new FbfSetInfo());  // an earlier run's set goes

    Fill();
    ASSERT_EQ(m_pParams->FbfSetList->size(), 2u);
    const FbfSetInfo* pFirst = m_pParams->FbfSetList->front();
    EXPECT_EQ(pFirst->DDRVendorID, "0x0604");
    EXPECT_EQ(pFirst->FlashInfo, "0x20000000");
    // The numbers match the list sizes: two DDR variants and one eMMC variant.
    EXPECT_EQ(pFirst->DDRVendorTypeNum, 2u);
    EXPECT_EQ(pFirst->FlashTypeNum, 1u);
    std::vector<std::string> names;
    for (const std::string* pName : *pFirst->FbfFileList)
        names.push_back(*pName);
    EXPECT_EQ(names, (std::vector<std::string>{"0x0604FBF0_h.bin", "0x0604FBF1_h.bin"}));
    EXPECT_EQ(m_pParams->FbfSetList->back()->DDRVendorID, "0x0104");

    // Refills the same record with only this flag changed. The DDR list still has two variants,
    // yet the type number drops from 2 to 0.
    g_Engine.m_bVendorDdrPresent = 0;
    Fill();
    EXPECT_EQ(m_pParams->FbfSetList->front()->DDRVendorTypeNum, 0u) << "no vendor DDR packages";
}

TEST_F(DownloadParams, UploadRoadAddsTheUploadBitOnly)
{
    g_Engine.m_bUploadMode = 1;
    g_Engine.m_nEraseAllFlash = 1;
    g_Engine.m_BlfHeaderInfo.ObmFile = "/img/obm.bin";
    // The upload road keeps the caller's bits: 0x5 with 0x2 added is 0x7. The download road would
    // have replaced them with 0x1 for this erase setting.
    m_pParams->Command = 0x5;
    m_pParams->FbfSetList->push_back(new FbfSetInfo());
    Fill();
    EXPECT_EQ(m_strPrinted, "\nInitializing parameter.....\nInitializing Upload Info parameter.....\n");
    EXPECT_EQ(m_pParams->Command, 0x7u);
    EXPECT_TRUE(m_pParams->FbfSetList->empty());
    // The header names an OBM file, but on this road no image path is filled in.
    EXPECT_EQ(m_pParams->ObmFilePath, nullptr);
    EXPECT_EQ(m_pParams->PlatFormType, 4);
}

TEST_F(DownloadParams, ClearFreesEverythingTheRecordOwns)
{
    // A local record, so ClearInstanceParams may free only what it points to and not the record
    // itself.
    InstanceParams params;
    params.DkbBinPath = CopyParamText("a");
    params.ObmFilePath = CopyParamText("b");
    params.BinFilePath = CopyParamText("c");
    params.ReservedPath = CopyParamText("d");
    params.ReservedObject = new InstanceReservedObject();
    FbfSetInfo* pSet = new FbfSetInfo();
    pSet->FbfFileList->push_back(new std::string("FBF_h.bin"));
    params.FbfSetList->push_back(pSet);
    UploadAreaInfo* pArea = new UploadAreaInfo();
    pArea->SaveFile = CopyParamText("save.bin");
    pArea->SecondText = CopyParamText("");
    params.UploadAreaList->push_back(pArea);

    CZUV_QEX::ClearInstanceParams(&params);  // the sanitizer build reports anything left behind
    EXPECT_EQ(params.DkbBinPath, nullptr);
    EXPECT_EQ(params.ObmFilePath, nullptr);
    EXPECT_EQ(params.BinFilePath, nullptr);
    EXPECT_EQ(params.ReservedPath, nullptr);
    EXPECT_EQ(params.ReservedObject, nullptr);
    EXPECT_EQ(params.FbfSetList, nullptr);
    EXPECT_EQ(params.UploadAreaList, nullptr);
    CZUV_QEX::ClearInstanceParams(&params);  // a cleared record clears again harmlessly

    // The lists are null after the clear, so Fill has to create a new FbfSetList before it can use
    // it.
    g_Engine.SetInstanceParams(&params);     // and a download can still fill it
    Fill();
    ASSERT_NE(params.FbfSetList, nullptr);
    CZUV_QEX::ClearInstanceParams(&params);
    // Points the engine away from the local record before that goes out of scope.
    g_Engine.SetInstanceParams(m_pParams);
}
}  // namespace
