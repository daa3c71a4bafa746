// BLF models: the writers' text for small hand-built models, load-save-load round trips of both
// layouts, and the failures that must leave the user's file alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "../TestProcess.h"
#include "../support/CaseNames.h"
#include "../support/ScratchFolder.h"
#include "BlfModel.h"
#include "ImageDescription.h"
#include "RSAKey.h"
#include "ZUV_QEX.h"
#include "ZUV_QEX_API.h"

namespace
{
namespace fs = std::filesystem;
using test_support::ScratchFolder;

// The checked-in BLF fixtures. Tests read or copy from here and put their output into a
// ScratchFolder, so a save cannot change the inputs of a later test.
const std::string kBlfData = std::string(TEST_DATA_DIR) + "/blf";

// Binary mode keeps line ends as written, so whole-file comparisons are byte for byte. A file that
// cannot be opened reads as an empty string, which is why the round trips assert both saves before
// comparing two results.
std::string ReadText(const std::string& sPath)
{
    std::ifstream in(sPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A plain substring search with no notion of lines. Callers put "\n" into the searched text where
// a match has to start or end at a line boundary.
bool Contains(const std::string& sText, const std::string& sLine)
{
    return sText.find(sLine) != std::string::npos;
}

// Returns a heap object that the caller must place: in a model's list, which ClearBlfModel empties
// later, or in a local list that the test deletes itself. The values set here come back in the
// golden texts, so changing one means changing those too. The writers derive the numeric tag from
// the four letters of the id: "TIMH" is 0x54 0x49 0x4D 0x48, written as 0x54494D48.
CImageDescription* MakeImage(const char* pszId, const std::string& sPath, const char* pszType = "RAW")
{
    CImageDescription* pImage = new CImageDescription;
    pImage->SetImageId(pszId);
    pImage->SetNextImageIdTag("0xFFFFFFFF");
    pImage->SetImageFilePath(sPath);
    pImage->SetFlashEntryAddress40("0x20000");
    pImage->SetLoadAddress("0xD1000000");
    pImage->SetImageFileType(pszType);
    pImage->SetEraseSizeText("0x10000");
    pImage->SetHashAlgorithmId("SHA-256");
    pImage->m_sImageSizeToHashText = "0x0";
    pImage->SetPartitionNumber(2);
    pImage->SetImageEnable(true);
    pImage->SetTimIncluded(1);
    return pImage;
}

// A small model owning its descriptor; the engine state the writers read is set by Attach.
struct ModelFixture
{
    // The model points at the fixture's own tim member, so a copied or moved fixture would point
    // into the old object. Tests build it in place and change single fields afterwards.
    ModelFixture()
    {
        model.pTimDescriptor = &tim;
        model.BlfVersionNumber = "V2.2.0";
        model.FlashFamily = "SPI-NAND";
        model.SkipBlocksNumber = "4";
        model.DataAreaSize = "NOT AVAILABLE";
        model.SpareAreaSize = "0x40";
        model.OtaImageSplitSize = "0x100000";
        model.FbfSectorSize = 4096;
        model.MaxFbfSplitSize = 0x8000000;
        model.MaxUploadSplitSize = 0x400000;
        model.FlashBlockSize = 0x20000;
        model.MaxOtaImageSize = 0x2000000;
        model.UeBootOption = 3;
        model.AbSystem = 1;
        model.EraseAllFlash = 1;
        model.ResetBbt = 1;
        model.PlatformId = 15;
        tim.SetProcessorType("QZ3440");
        tim.SetVersion("0x00030400");
        tim.SetIssueDate("0x20261215");
        tim.SetOemUniqueId("0x12345678");
        tim.SetBootFlashSignature("0x4E414E44");
        tim.SetFfosType("BOOTLOADER");
    }
    // g_Engine is global and outlives the fixture, so its pointer must be dropped before the model
    // on the test's stack disappears. Clearing the model comes first, while the descriptor it
    // points to still exists.
    ~ModelFixture()
    {
        ClearBlfModel(model);
        g_Engine.m_pBlfModel = nullptr;
        g_Engine.ResetInstance();
        g_Engine.m_BlfHeaderInfo = BlfHeaderInfo();  // a reset keeps it; later tests expect a fresh one
    }
    // The engine holds another BLF's family: what is written is the model's.
    void Attach(const std::string& sFamily, int nPlatform)
    {
        // Resetting first removes what an earlier test left, and keeps the reset from touching the
        // values set below.
        g_Engine.ResetInstance();
        model.FlashFamily = sFamily;
        // The header gets a family that selects other lines than the model's. With "SPI-NAND" in
        // the model the header says "eMMC", so a writer that took the family from the header would
        // drop the geometry lines and fail the golden comparison.
        g_Engine.m_BlfHeaderInfo.FlashFamily = sFamily == "eMMC" ? "NAND" : "eMMC";
        g_Engine.m_nPlatformId = nPlatform;
        model.PlatformId = static_cast<uint16_t>(nPlatform);
        g_Engine.m_pBlfModel = &model;
    }
    // Declared before model because members are destroyed in reverse order: the descriptor then
    // outlives the model that points to it.
    CTimDescriptor tim;
    BlfModel model;
};

// Golden texts written from the line tables: SPI-NAND (geometry lines even with NandID 0), platform
// 15 (OTA lines), untrusted with one key (a count, no key sections), one erase area, an image with a
// STIM appendix (relative: joined; absolute: kept), one eMMC type and one NAND signature.
TEST(BlfWriter, NewLayoutTextAndItsAbsBlfTempCopy)
{
    // The same model is written twice, to the user's file and to the engine's temporary copy. Both
    // texts are built from the same pieces, so the arguments of the lambdas below show exactly
    // where the two may differ.
    ScratchFolder folder;
    ModelFixture f;
    f.tim.KeysList().push_back(new CRSAKey);
    // The folder does not exist on purpose. The saved file must keep this path as it stands, while
    // the temporary copy replaces it with tim.bin in the engine's own temp folder.
    CImageDescription* pTim = MakeImage("TIMH", "/no/such/folder/tim.bin");
    pTim->SetStimAppendix("app.bin");
    f.tim.ImagesList().push_back(pTim);
    CImageDescription* pObm = MakeImage("OBMI", folder.File("obm.bin"));
    // An absolute appendix stays as given, whereas the relative "app.bin" of the first image is
    // joined to the folder of the saved BLF. Only this image gets a size text, so only its block
    // carries a Stim_Size line.
    pObm->SetStimAppendix("/abs/app.bin");
    pObm->SetStimSizeText("0x100");
    f.tim.ImagesList().push_back(pObm);
    EraseOnlyArea* pArea = new EraseOnlyArea;
    pArea->strStartAddress = "0x200000";
    pArea->strSize = "0x40000";
    pArea->nPartition = 1;
    // A disabled area is still counted and written with Enable = 0; being disabled does not remove
    // it from the file.
    pArea->nEnable = 0;
    f.model.EraseOnlyAreas.push_back(pArea);
    EmmcTypeInfo* pType = new EmmcTypeInfo;
    pType->strEmmcSize = "0x100000000";
    // This relative path separates the two outputs: the saved file has it joined to the BLF's
    // folder, the temporary copy keeps "os.bin". The NAND image below has an absolute path, which
    // is the same in both.
    pType->pImageList->push_back(MakeImage("OSLO", "os.bin"));
    f.model.EmmcTypeList.push_back(pType);
    NandSignInfo* pSign = new NandSignInfo;
    pSign->strNandSignValue = "0x4E414E44";
    NandIdInfo* pId = new NandIdInfo;
    pId->strNandId = "0x2C";
    pId->strNandSize = "0x8000000";
    pId->ImageList.push_back(MakeImage("OSLO", "/abs/os.bin"));
    pSign->NandIdList.push_back(pId);
    f.model.NandSignList.push_back(pSign);
    f.Attach("SPI-NAND", 15);

    const std::string sBlf = folder.File("out.blf");
    testing::internal::CaptureStdout();
    const int nSaved = g_Engine.SaveBlfFile(sBlf.c_str());
    const int nCopied = g_Engine.SaveAbsBlfTempFile(sBlf.c_str());
    // Capturing ends before the first ASSERT. An ASSERT returns from the test at once, and with
    // the capture still active the next CaptureStdout would abort the run.
    const std::string sOut = testing::internal::GetCapturedStdout();
    ASSERT_EQ(nSaved, 1) << sOut;
    ASSERT_EQ(nCopied, 1) << sOut;

    const std::string sDir = folder.Path();
    // The counts come from the lists filled above. Number_of_Images is 2 because the eMMC and NAND
    // images are counted in their own sections. Note the mixed number formats: sizes such as
    // 0x20000 are hexadecimal, while FBF_Sector_Size is the decimal 4096.
    const std::string sHead =
        "[BLF_Version]\nBlf_Version_Number = V2.2.0\n[UE_Options]\nUE_Boot_Option = 3\n"
        "[Flash_Properties]\nFlash_Block_Size = 0x20000\nFlash_NandID = 0x0\nNand_Signature_Number = 1\n"
        "Max_Upload_Split_Size = 0x400000\nMax_FBF_Split_Size = 0x8000000\nMax_OTA_Image_Size = 0x2000000\n"
        "OTA_Image_Split_Size = 0x100000\nFlash_Family = SPI-NAND\nSpare_Area_Size = 0x40\n"
        "Data_Area_Size = NOT AVAILABLE\nFBF_Sector_Size = 4096\nNumber_of_EMMCTypes = 1\n"
        "[Flash_Options]\nProductionMode = 0\nSkip_Blocks_Number = 4\nErase_All_Flash = 1\nReset_BBT = 1\nAB_System = 1\n"
        "[TIM_Configuration]\nNumber_of_Images = 2\nNumber_of_Keys = 1\nBoot_Flash_Signature = 0x4E414E44\n"
        "Processor_Type = QZ3440\nFFOS_Type = BOOTLOADER\nOEM_UniqueID = 0x12345678\nIssue_Date = 0x20261215\n"
        "Version = 0x00030400\nTrusted = 0\n"
        "[EraseOnly_Option]\nTotal_Eraseonly_Areas = 1\n1_Eraseonly_Area_Size = 0x40000\n"
        "1_Eraseonly_Area_FlashStartAddress = 0x200000\n1_Eraseonly_Area_Partition = 1\n1_Eraseonly_Area_Enable = 0\n";
    // The two parameters are what differs between the saved file and the temporary copy in this
    // section: the TIM image's path, and the Size_To_CRC line that only the copy has.
    auto imageList = [&](const std::string& sTimPath, bool bCrc) {
        // Builds one block in the exact key order of the new layout. Both calls pass 0xFFFFFFFF as
        // the next id although OBMI follows TIMH: saving does not relink the images, that is the
        // separate RelinkNextImageIds step.
        auto image = [&](int k, const char* pszId, const char* pszTag, const char* pszNext, const std::string& sPath) {
            const std::string n = std::to_string(k) + "_Image_";
            return n + "Enable = 1\n" + n + "Tim_Included = 1\n" + n + "Image_ID = " + pszTag + "\n" + n +
                   "Next_Image_ID = " + pszNext + "\n" + n + "Path = " + sPath + "\n" + n +
                   "Flash_Entry_Address = 0x20000\n" + n + "Load_Address = 0xD1000000\n" + n + "Type = RAW\n" + n +
                   "ID_Name = " + pszId + "\n" + n + "Erase_Size = 0x10000\n" + n + "Partition_Number = 2\n" +
                   (bCrc ? n + "Size_To_CRC_in_bytes = 0\n" : std::string()) + n + "Hash_Algorithm_ID = SHA-256\n" +
                   n + "Image_Size_To_Hash_in_bytes = 0x0\n";
        };
        return "[Image_List]\n" + image(1, "TIMH", "0x54494D48", "0xFFFFFFFF", sTimPath) +
               "1_Image_Stim_Appendix = " + sDir + "/app.bin\n" +
               image(2, "OBMI", "0x4F424D49", "0xFFFFFFFF", sDir + "/obm.bin") +
               "2_Image_Stim_Size = 0x100\n2_Image_Stim_Appendix = /abs/app.bin\n";
    };
    // The per-type sections use a shorter set of keys than the image list, without Enable, Type or
    // Partition_Number, and their prefix carries the position at each level:
    // 1_NandSign_1_NandId_1_Image is the first image of the first id of the first signature.
    auto properties = [&](const std::string& sEmmcPath) {
        return "[EMMC_Images_list_Property]\n1_EMMC_Size = 0x100000000\n1_ImageID_num = 1\n"
               "1_EmmcType_1_Image_ID_Name = OSLO\n1_EmmcType_1_Image_Path = " +
               sEmmcPath +
               "\n1_EmmcType_1_Image_Flash_Entry_Address = 0x20000\n1_EmmcType_1_Image_Load_Address = 0xD1000000\n"
               "1_EmmcType_1_Image_Erase_Size = 0x10000\n1_EmmcType_1_Image_Image_Size_To_Hash_in_bytes = 0x0\n"
               "[Nand_Images_list_Property]\n1_NandSign_Value = 0x4E414E44\n1_NandSign_NandIdNumber = 1\n"
               "1_NandSign_1_NandId = 0x2C\n1_NandSign_1_NandSize = 0x8000000\n1_NandSign_1_NandId_ImageNumber = 1\n"
               "1_NandSign_1_NandId_1_Image_ID_Name = OSLO\n1_NandSign_1_NandId_1_Image_Path = /abs/os.bin\n"
               "1_NandSign_1_NandId_1_Image_Flash_Entry_Address = 0x20000\n"
               "1_NandSign_1_NandId_1_Image_Load_Address = 0xD1000000\n1_NandSign_1_NandId_1_Image_Erase_Size = 0x10000\n"
               "1_NandSign_1_NandId_1_Image_Image_Size_To_Hash_in_bytes = 0x0\n";
    };
    EXPECT_EQ(ReadText(sBlf), sHead + imageList("/no/such/folder/tim.bin", false) + properties(sDir + "/os.bin"));
    EXPECT_EQ(g_Engine.m_szAbsBlfFile, g_Engine.Folders().strAbsBlfTemp + "/Abs_out.blf");
    EXPECT_EQ(ReadText(g_Engine.m_szAbsBlfFile),
              sHead + imageList(g_Engine.Folders().strRoot + "/temp/tim.bin", true) + properties("os.bin"));
    // The mask drops the file type bits and leaves the permissions, which must let only the owner
    // read and write the copy.
    struct stat st;
    ASSERT_EQ(stat(g_Engine.m_szAbsBlfFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(g_Engine.m_bHasEmmcImageList, 1);
}

// Which lines a model's settings select; every model here is otherwise the fixture's.
struct SelectionCase
{
    const char* pszName;
    const char* pszFamily;
    int nPlatform;
    uint16_t nNandId;
    bool bTrusted;
    bool bSkipTimBuilder;
    // Each text is searched with a line break in front, so it must start a line. It may run over a
    // line break to prove that two lines are neighbours, with nothing written between them.
    std::vector<std::string> present;
    std::vector<std::string> absent;
};
std::string NameOf(const SelectionCase& c) { return c.pszName; }
// GoogleTest finds this overload through the parameter's type and prints the case name on a
// failure instead of the raw bytes of the struct.
void PrintTo(const SelectionCase& c, std::ostream* os) { *os << NameOf(c); }

class BlfWriterSelection : public testing::TestWithParam<SelectionCase>
{
};

// Saves a one-image model under the case's settings and searches the text for single lines, so a
// case states only what its setting adds or removes and stays valid when unrelated lines change.
TEST_P(BlfWriterSelection, WritesExactlyTheSelectedLines)
{
    const SelectionCase& c = GetParam();
    ScratchFolder folder;
    ModelFixture f;
    f.tim.ImagesList().push_back(MakeImage("TIMH", folder.File("tim.bin")));
    f.model.FlashNandId = c.nNandId;
    f.model.Trusted = c.bTrusted ? 1 : 0;
    f.Attach(c.pszFamily, c.nPlatform);
    f.model.SkipTimBuilder = c.bSkipTimBuilder ? 1 : 0;
    g_Engine.m_BlfHeaderInfo.SkipTimBuilder = !c.bSkipTimBuilder;  // another BLF's, not written
    if (c.bTrusted)
    {
        f.tim.SetWtmSaveStateFlashSignature("0x57544D53");
        CRSAKey* pKey = new CRSAKey;
        pKey->SetHashAlgorithmId(2);
        f.tim.DigitalSignature().SetKey(pKey);
        // The record holds the size in bits. Below TIM version 0x30300 the writer names it in
        // bytes, so 2048 is expected as Modulus_Size_in_bytes = 256.
        f.tim.DsaRecord()->KeySize() = 2048;
        // This number decides the unit. The fixture's version text stays at 0x00030400, which is
        // past the change to bits, so the expected byte line shows that the writer goes by the
        // header's number.
        f.tim.TimHeader()->Version = 0x30201;
    }
    const std::string sBlf = folder.File("sel.blf");
    testing::internal::CaptureStdout();
    const int nSaved = g_Engine.SaveBlfFile(sBlf.c_str());
    const std::string sOut = testing::internal::GetCapturedStdout();
    ASSERT_EQ(nSaved, 1) << sOut;
    const std::string sText = ReadText(sBlf);
    // The leading line break also keeps a key from matching inside a longer one:
    // "Key_Size_in_bits" does not match "1_KEY_Key_Size_in_bits". The very first line of the file
    // cannot be matched this way.
    for (const std::string& s : c.present)
        EXPECT_TRUE(Contains(sText, "\n" + s)) << s << " missing in\n" << sText;
    for (const std::string& s : c.absent)
        EXPECT_FALSE(Contains(sText, "\n" + s)) << s << " present in\n" << sText;
}

// Several cases work as pairs. SPI-NOR omits Flash_NandID when the id is 0 and writes it for 0x2C,
// in lower case as 0x2c, while NAND writes even 0x0. ProductionMode appears on platform 8 and not
// on 6; the OTA size appears on 20 and not on 8. In the trusted case the absent text ending in
// "[UE" proves that a further line stands between the WTM signature and the next section. With
// SkipTimBuilder the key sections go but Trusted = 1 stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlfWriterSelection,
    testing::Values(
        SelectionCase{"EmmcHasNoGeometry", "eMMC", 14, 0x2C, false, false,
                      {"[Flash_Properties]\nMax_Upload_Split_Size"},
                      {"Flash_Block_Size", "Flash_NandID", "Nand_Signature_Number", "Max_OTA_Image_Size",
                       "OTA_Image_Split_Size"}},
        SelectionCase{"SpiNorWithNandIdZero", "SPI-NOR", 20, 0, false, false,
                      {"Flash_Block_Size = 0x20000\nMax_Upload", "Max_OTA_Image_Size = 0x2000000"},
                      {"Flash_NandID"}},
        SelectionCase{"SpiNorWithNandId", "SPI-NOR", 8, 0x2C, false, false,
                      {"Flash_NandID = 0x2c\n", "ProductionMode = 0\n"}, {"Max_OTA_Image_Size"}},
        SelectionCase{"PlatformSixHasNoProductionMode", "NAND", 6, 0, false, false,
                      {"Flash_NandID = 0x0\n"}, {"ProductionMode", "SDTIM", "SkipTimBuilder"}},
        SelectionCase{"TrustedWritesSignatureInBytesBelowKeyBitsVersion", "NAND", 8, 0, true, false,
                      {"WTM_Save_State_Flash_Signature = 0x57544D53\n", "[Digital_Signature_Data]\n",
                       "Modulus_Size_in_bytes = 256\n", "End_Digital_Signature_Data\n"},
                      {"Key_Size_in_bits", "WTM_Save_State_Flash_Signature = 0x57544D53\n[UE"}},
        SelectionCase{"TrustedWithSkipTimBuilderHasNoKeySections", "NAND", 8, 0, true, true,
                      {"WTM_Save_State_Flash_Entry_Address", "Trusted = 1\n"},
                      {"[Digital_Signature_Data]", "[Keys_Data]", "[DTIM_Keys_Data]"}}),
    test_support::CaseNamer());

// Two operations on image lists. Relinking gives each image the tag of its successor, so TIMH
// receives OBMI's 0x4F424D49 and OBMI receives OSLO's 0x4F534C4F.
TEST(BlfWriter, RelinkAndDtimRemoval)
{
    ModelFixture f;
    for (const char* pszId : {"TIMH", "OBMI", "OSLO"})
        f.tim.ImagesList().push_back(MakeImage(pszId, "x.bin"));
    // The last image has no successor. A value other than MakeImage's default 0xFFFFFFFF shows
    // that relinking leaves it untouched rather than writing an end mark.
    f.tim.ImagesList().back()->SetNextImageIdTag("0x12345678");
    // Relinking works on the engine's current model, so the pointer is enough here and Attach is
    // not needed. The fixture's destructor clears it again.
    g_Engine.m_pBlfModel = &f.model;
    g_Engine.RelinkNextImageIds();
    std::vector<std::string> next;
    for (const CImageDescription* pImage : f.tim.ImagesList())
        next.push_back(pImage->NextImageIdTag());
    EXPECT_EQ(next, (std::vector<std::string>{"0x4F424D49", "0x4F534C4F", "0x12345678"}));
    EXPECT_EQ(f.tim.ImagesList().front()->NextImageId(), "OBMI");

    // The type is compared as a whole: "DTIM" is removed, while "DTIMX" stays although it begins
    // the same way. The same pointer stands in the list twice, so removal must take out both
    // entries.
    CImageDescription* pDtim = MakeImage("TIM1", "d.bin", "DTIM");
    std::list<CImageDescription*> images{MakeImage("TIMH", "t.bin"), pDtim, MakeImage("TIM2", "d2.bin", "DTIMX"), pDtim};
    CZUV_QEX::RemoveDtimImages(images);  // the pointer held twice is deleted once (the sanitizer build checks)
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images.front()->ImageId(), "TIMH");
    EXPECT_EQ(images.back()->ImageId(), "TIM2");
    // RemoveDtimImages deletes what it takes out; the two images left still belong to the test.
    for (CImageDescription* pImage : images)
        delete pImage;
}

// A line that does not fit must fail the whole save instead of being cut. The path is absolute, so
// its 1101 characters reach the writer without a folder joined in front.
TEST(BlfWriter, OverlongLineStopsTheSaveAndNamesTheKey)
{
    ScratchFolder folder;
    ModelFixture f;
    f.tim.ImagesList().push_back(MakeImage("TIMH", "/" + std::string(1100, 'p')));
    f.Attach("NAND", 8);
    const std::string sBlf = folder.Write("long.blf", "kept\n");
    testing::internal::CaptureStdout();
    const int nSaved = g_Engine.SaveBlfFile(sBlf.c_str());
    const std::string sOut = testing::internal::GetCapturedStdout();
    EXPECT_EQ(nSaved, 0);
    EXPECT_TRUE(Contains(sOut, "Path")) << sOut;
    EXPECT_EQ(ReadText(sBlf), "kept\n");
    // The folder still holds one entry, the old file, so the failed save has left no partly
    // written file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()), 1);
}

// The old layout writes the image blocks from the last to the first, but each keeps its number
// from the list: OSLO comes first as "3 Image", TIMH last as "1 Image".
TEST(BlfWriter, OldLayoutGoldenImagesLastFirst)
{
    ScratchFolder folder;
    for (bool bTrusted : {false, true})
    {
        // A new fixture for each pass, so the trusted pass does not inherit images or engine state
        // from the untrusted one. The folder is shared, and the second pass overwrites old.blf.
        ModelFixture f;
        for (const char* pszId : {"TIMH", "OBMI", "OSLO"})
            f.tim.ImagesList().push_back(MakeImage(pszId, std::string(pszId) + ".bin"));
        // One absolute path among relative ones: it is written unchanged, while "OBMI.bin" and
        // "TIMH.bin" are joined to the folder of the BLF.
        f.tim.ImagesList().back()->SetImageFilePath("/abs/os.bin");
        f.model.Trusted = bTrusted ? 1 : 0;
        f.Attach("NAND", 1);
        g_Engine.m_szFlashConfigFile = "/cfg/dir/flash.cfg";
        g_Engine.m_szFlasherFile = "/cfg/dir/flasher.bin";
        f.model.FlasherLoadAddress = "0xD1000000";  // the model's, as LoadBlfModel fills it
        const std::string sBlf = folder.File("old.blf");
        testing::internal::CaptureStdout();
        const bool bSaved = g_Engine.SaveOldFormatBlf(sBlf.c_str());
        // The second save must give the same text as a first one. It runs on an engine whose flash
        // config path the save has already cut to a bare name, and on a list that must not have
        // been left reversed.
        const bool bAgain = g_Engine.SaveOldFormatBlf(sBlf.c_str());
        const std::string sOut = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(bSaved && bAgain) << sOut;
        // The keys of a block run in the opposite direction to the new layout, from Partition
        // Number up to Enable, and use spaces instead of underscores. The CRC line is written only
        // for an untrusted model.
        auto image = [&](int n, const char* pszId, const char* pszTag, const std::string& sPath) {
            const std::string p = std::to_string(n) + " Image ";
            return (bTrusted ? std::string() : p + "Image Size To CRC in bytes = 0\n") + p + "Partition Number = 2\n" +
                   p + "Erase Size = 0x10000\n" + p + "ID Name = " + pszId + "\n" + p + "Type = RAW\n" + p +
                   "Load Address = 0xD1000000\n" + p + "Flash Entry Address = 0x00000000\n" + p + "Path = " + sPath + "\n" + p +
                   "Next Image ID = 0xFFFFFFFF\n" + p + "Image ID = " + pszTag + "\n" + p + "Enable = 1\n";
        };
        const std::string sExpected =
            "[Volkar Flasher Properties]\nFlash Configuration File Path = flash.cfg\nFlasherLoadAddress = 0xD1000000\n"
            "MEP File Path = \nIMEI File Path = \nFlasher Path = Flasher\\flasher.bin\n"
            "[TIM Configuration]\nNumber of Images = 3\nSize of Reserved in bytes = 0\nErase All Flash = 1\n"
            "Boot Flash Signature = 0x4E414E44\nProcessor Type = QZ3440\nOEM UniqueID = 0x12345678\n"
            "Issue Date = 0x20261215\nVersion = 0x00030400\nTrusted = " +
            std::to_string(bTrusted ? 1 : 0) + "\n[Image List]\n" + image(3, "OSLO", "0x4F534C4F", "/abs/os.bin") +
            image(2, "OBMI", "0x4F424D49", folder.File("OBMI.bin")) + image(1, "TIMH", "0x54494D48", folder.File("TIMH.bin"));
        EXPECT_EQ(ReadText(sBlf), sExpected);
        // Saving changes the engine too: its config path is reduced to the file name that went
        // into the BLF. Code that needs the full path must take it before the save.
        EXPECT_EQ(g_Engine.m_szFlashConfigFile, "flash.cfg");
    }
}

// ---- the exported entries ----

class BlfModelEntries : public testing::Test
{
protected:
    // Runs while the fixture's members still exist, so the models are cleared before their
    // descriptors are destroyed. The remaining lines restore global engine state that would
    // otherwise reach the next test; the header info needs its own line because a reset keeps it.
    void TearDown() override
    {
        for (BlfModel* pModel : {&first, &second})
            ClearBlfModel(*pModel);
        g_Engine.SetUseAbsBlfCopy(false);
        g_Engine.ResetInstance();
        g_Engine.m_BlfHeaderInfo = BlfHeaderInfo();
    }
    // Loads sBlf into model (descriptor tim), printing what the engine said on failure.
    static bool Load(const std::string& sBlf, BlfModel& model, CTimDescriptor& tim, std::string* pOut = nullptr)
    {
        // The caller supplies the descriptor that loading fills. It stays attached to the model,
        // so a later Save of the same model finds it.
        model.pTimDescriptor = &tim;
        testing::internal::CaptureStdout();
        const bool b = LoadBlfModel(sBlf.c_str(), &model);
        const std::string s = testing::internal::GetCapturedStdout();
        if (pOut)
            *pOut = s;
        // The expectation sits here so that a failure shows the engine's own messages. The result
        // is returned as well, so the caller's ASSERT_TRUE can stop the test.
        EXPECT_TRUE(b) << s;
        return b;
    }
    // Unlike Load, this expects nothing about the result, because several tests need the save to
    // fail. They take the captured text through pOut to check the message.
    static bool Save(const std::string& sBlf, BlfModel& model, std::string* pOut = nullptr)
    {
        testing::internal::CaptureStdout();
        const bool b = SaveBlfModel(sBlf.c_str(), &model);
        const std::string s = testing::internal::GetCapturedStdout();
        if (pOut)
            *pOut = s;
        return b;
    }
    ScratchFolder folder;
    // The descriptors are declared before the models, which point to them, and so are destroyed
    // after them.
    CTimDescriptor firstTim, secondTim;
    BlfModel first, second;
};

// Loads a fixture, saves it, loads the result and saves again. The two saved files are compared
// with each other and not with the fixture, so the writer may settle key order or paths its own
// way as long as a second pass changes nothing more.
TEST_F(BlfModelEntries, LoadSaveLoadGivesTheSameModelAndFile)
{
    for (const char* pszBlf : {"plain.blf", "emmc.blf", "trusted.blf"})
    {
        SCOPED_TRACE(pszBlf);
        // Loading adds to the lists already in a model, so without this the second BLF would be
        // mixed with the first.
        for (BlfModel* pModel : {&first, &second})
            ClearBlfModel(*pModel);
        const std::string sSaved1 = folder.File(std::string("1_") + pszBlf);
        const std::string sSaved2 = folder.File(std::string("2_") + pszBlf);
        ASSERT_TRUE(Load(kBlfData + "/" + pszBlf, first, firstTim));
        // After a load the engine must not keep a pointer to the caller's model, which may be gone
        // before the engine is used again.
        EXPECT_EQ(g_Engine.m_pBlfModel, nullptr);
        std::string sOut;
        ASSERT_TRUE(Save(sSaved1, first, &sOut)) << sOut;
        ASSERT_TRUE(Load(sSaved1, second, secondTim));
        ASSERT_TRUE(Save(sSaved2, second, &sOut)) << sOut;
        EXPECT_EQ(ReadText(sSaved1), ReadText(sSaved2));
        EXPECT_EQ(second.FlashFamily, first.FlashFamily);
        EXPECT_EQ(second.EraseOnlyAreas.size(), first.EraseOnlyAreas.size());
        EXPECT_EQ(second.EmmcTypeList.size(), first.EmmcTypeList.size());
        EXPECT_EQ(second.Trusted, first.Trusted);
        EXPECT_EQ(second.UeBootOption, first.UeBootOption);
        EXPECT_EQ(secondTim.ImagesList().size(), firstTim.ImagesList().size());
        // Both sides are dereferenced to compare the stored words; the pointers themselves belong
        // to two descriptors and would differ.
        EXPECT_EQ(*secondTim.DsaRecord()->Words, *firstTim.DsaRecord()->Words);
        EXPECT_EQ(secondTim.DsaRecord()->KeySize(), firstTim.DsaRecord()->KeySize());
    }
}

// Turns the trusted fixture into an older file by editing its text: the version goes below 0x30300
// and the sizes change from bits to bytes. Loading must turn 256 bytes back into 2048 bits, and
// saving must write 256 again.
TEST_F(BlfModelEntries, AKeyBelowTheKeyBitsVersionKeepsItsByteSize)
{
    std::string sText = ReadText(kBlfData + "/trusted.blf");
    const size_t nVersion = sText.find("Version = 0x00030400");
    ASSERT_NE(nVersion, std::string::npos);
    // Replaces the 20 characters of the old version line with a text of the same length.
    sText.replace(nVersion, 20, "Version = 0x00030201");
    // The search can restart from the beginning each time because the replacement does not contain
    // the searched text, so every pass removes one match and the loop ends.
    for (size_t n = sText.find("Key_Size_in_bits = 2048"); n != std::string::npos; n = sText.find("Key_Size_in_bits = 2048"))
        sText.replace(n, 23, "Modulus_Size_in_bytes = 256");
    const std::string sOld = folder.Write("old_version.blf", sText);
    ASSERT_TRUE(Load(sOld, first, firstTim));
    ASSERT_TRUE(Save(folder.File("s1.blf"), first));
    ASSERT_TRUE(Load(folder.File("s1.blf"), second, secondTim));
    EXPECT_EQ(secondTim.DsaRecord()->KeySize(), 2048u);
    EXPECT_TRUE(Contains(ReadText(folder.File("s1.blf")), "\nModulus_Size_in_bytes = 256\n"));
}

// The sizes change their unit at TIM version 0x30300: from there on the writer names them in bits, and
// both the signing key and the keys of [Keys_Data] read back with 2048 bits.
TEST_F(BlfModelEntries, AtTheKeyBitsVersionTheKeysAreWrittenInBits)
{
    // The two versions lie directly on either side of the change: 0x302FF is the last one with
    // sizes in bytes, 0x30300 the first with bits. Each case checks the signature section's line
    // and the numbered line of the key list.
    const struct
    {
        const char* version;
        const char* dsLine;
        const char* keyLine;
    } cases[] = {
        {"0x000302FF", "\nModulus_Size_in_bytes = 256\n", "\n1_KEY_Modulus_Size_in_bytes = 256\n"},
        {"0x00030300", "\nKey_Size_in_bits = 2048\n", "\n1_KEY_Key_Size_in_bits = 2048\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.version);
        for (BlfModel* pModel : {&first, &second})
            ClearBlfModel(*pModel);
        std::string sText = ReadText(kBlfData + "/trusted.blf");
        const size_t nVersion = sText.find("Version = 0x00030400");
        ASSERT_NE(nVersion, std::string::npos);
        sText.replace(nVersion, 20, std::string("Version = ") + c.version);
        // Comparing the texts gives the numeric order here because both have the same width and
        // upper-case digits: at the first difference '2' is less than '3'. The fixture is already
        // in bits, so only the older version needs its sizes rewritten, including those behind a
        // "1_KEY_" prefix.
        if (std::string(c.version) < "0x00030300")
            for (size_t n; (n = sText.find("Key_Size_in_bits = 2048")) != std::string::npos;)
                sText.replace(n, 23, "Modulus_Size_in_bytes = 256");
        const std::string sIn = folder.Write(std::string("in_") + c.version + ".blf", sText);
        const std::string sSaved = folder.File(std::string("saved_") + c.version + ".blf");
        ASSERT_TRUE(Load(sIn, first, firstTim));
        std::string sOut;
        ASSERT_TRUE(Save(sSaved, first, &sOut)) << sOut;
        const std::string sWritten = ReadText(sSaved);
        EXPECT_TRUE(Contains(sWritten, c.dsLine)) << sWritten;
        EXPECT_TRUE(Contains(sWritten, c.keyLine)) << sWritten;
        ASSERT_TRUE(Load(sSaved, second, secondTim));
        // The size is held in three places, the record, the signing key and the key list, and each
        // must read back in bits whichever unit the file used.
        EXPECT_EQ(secondTim.DsaRecord()->KeySize(), 2048u);
        ASSERT_NE(secondTim.DigitalSignature().Key(), nullptr);
        EXPECT_EQ(secondTim.DigitalSignature().Key()->KeySize(), 2048u);
        ASSERT_EQ(secondTim.KeysList().size(), 1u);
        EXPECT_EQ(secondTim.KeysList().front()->KeySize(), 2048u);
    }
}

// An erase area switched off must survive the old layout as switched off. The fixture's text is
// extended with such an area, since both the loader and the writer have to carry the flag.
TEST_F(BlfModelEntries, OldLayoutRoundTripKeepsADisabledEraseArea)
{
    std::string sText = ReadText(kBlfData + "/old_layout.blf");
    sText += "\n[Erase only Area]\nErase Area Num = 1\n1 Erase Length = 0x40000\n"
             "1 Erase Flash Start Address = 0x200000\n1 Erase Area Partition = 0\n1 Erase Area Enable = 0\n";
    // The edited BLF lives in the scratch folder, so the flash config is copied beside it under
    // the name it has beside the fixture.
    fs::copy(kBlfData + "/old_layout_flash.cfg", folder.File("old_layout_flash.cfg"));
    fs::create_directories(folder.File("images"));
    const std::string sOld = folder.Write("old.blf", sText);
    ASSERT_TRUE(Load(sOld, first, firstTim));
    ASSERT_EQ(first.PlatformId, PLATFORM_QZ72X);
    ASSERT_EQ(first.EraseOnlyAreas.size(), 1u);
    ASSERT_EQ(first.EraseOnlyAreas.front()->nEnable, 0);

    const std::string sSaved = folder.File("saved.blf");
    std::string sOut;
    ASSERT_TRUE(Save(sSaved, first, &sOut)) << sOut;
    // Saving in the old layout must leave nothing behind in the engine's folder for temporary
    // copies.
    EXPECT_TRUE(fs::is_empty(g_Engine.Folders().strAbsBlfTemp));
    EXPECT_TRUE(Contains(ReadText(sSaved), "\n1 Erase Area Enable = 0\n"));
    ASSERT_TRUE(Load(sSaved, second, secondTim));
    ASSERT_EQ(second.EraseOnlyAreas.size(), 1u);
    EXPECT_EQ(second.EraseOnlyAreas.front()->nEnable, 0);
    EXPECT_EQ(secondTim.ImagesList().size(), firstTim.ImagesList().size());
}

// DTIM images are part of a loaded model but are not written back. Saving takes them out of the
// caller's model as well, so the image count drops after Save and not only in the file.
TEST_F(BlfModelEntries, DtimImagesAreLoadedAndNotSaved)
{
    const std::string sDir = folder.MakeFolder("dtim");
    std::string sText = ReadText(std::string(TEST_DATA_DIR) + "/dtim/dtim_map.blf");
    const size_t nTrusted = sText.find("Trusted = 1");
    ASSERT_NE(nTrusted, std::string::npos);
    sText.replace(nTrusted, 11, "Trusted = 0");  // the map's BLF has no signature section of its own
    folder.Write("dtim/map.blf", sText);
    ASSERT_TRUE(Load(sDir + "/map.blf", first, firstTim));
    ASSERT_GT(first.PlatformId, 6);
    size_t nDtim = 0;
    for (const CImageDescription* pImage : firstTim.ImagesList())
        nDtim += pImage->ImageFileType() == "DTIM" ? 1 : 0;
    // Without at least one DTIM image in the fixture the checks below would hold even if nothing
    // were removed.
    EXPECT_GT(nDtim, 0u);
    const size_t nImages = firstTim.ImagesList().size();
    const std::string sSaved = folder.File("map_saved.blf");
    ASSERT_TRUE(Save(sSaved, first));
    EXPECT_EQ(firstTim.ImagesList().size(), nImages - nDtim);
    sText = ReadText(sSaved);
    EXPECT_FALSE(Contains(sText, "_Image_Type = DTIM\n"));
    // The count in the file must match the shortened list; a count taken before the removal would
    // promise blocks that are not there.
    EXPECT_TRUE(Contains(sText, "Number_of_Images = " + std::to_string(nImages - nDtim) + "\n"));
}

// Loading does not empty the model first: the two areas of plain.blf become four. A caller that
// reuses a model has to call ClearBlfModel before the next load.
TEST_F(BlfModelEntries, LoadingTwiceAppends)
{
    ASSERT_TRUE(Load(kBlfData + "/plain.blf", first, firstTim));
    ASSERT_TRUE(Load(kBlfData + "/plain.blf", first, firstTim));
    EXPECT_EQ(first.EraseOnlyAreas.size(), 4u);
    EXPECT_EQ(first.EraseOnlyAreas.back()->nEnable, 0);
}

// Goes from bad arguments over bad paths to file permissions. Each save must report failure and
// leave the target, or its absence, as it was.
TEST_F(BlfModelEntries, FailuresLeaveTheUserFileAlone)
{
    std::string sOut;
    // Arguments.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(LoadBlfModel((kBlfData + "/plain.blf").c_str(), nullptr));
    BlfModel noDescriptor;
    EXPECT_FALSE(SaveBlfModel(folder.File("x.blf").c_str(), &noDescriptor));
    // A path of 1101 characters is refused as an argument error, before any file is opened.
    EXPECT_FALSE(LoadBlfModel(("/" + std::string(1100, 'a')).c_str(), &first));
    sOut = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Contains(sOut, "Input Arguments error.")) << sOut;

    ASSERT_TRUE(Load(kBlfData + "/plain.blf", first, firstTim));
    EXPECT_FALSE(Save("", first, &sOut));
    // The save does not create folders on the way to its target; the check below confirms that
    // none appeared.
    EXPECT_FALSE(Save(folder.File("missing/x.blf"), first, &sOut));
    EXPECT_TRUE(Contains(sOut, "Open file " + folder.File("missing/x.blf") + " Failed when Save BLF file")) << sOut;
    EXPECT_FALSE(fs::exists(folder.File("missing")));

    // The super-user can write in spite of file modes, so the rest would fail for the wrong
    // reason. The skip ends the test here, after the checks that do not depend on modes.
    if (geteuid() == 0)
        GTEST_SKIP() << "file modes do not bind the super-user";
    const std::string sReadOnly = folder.Write("ro.blf", "original\n");
    chmod(sReadOnly.c_str(), 0444);
    const ProgramResult before = RunArgv({"sha256sum", sReadOnly}, true);
    // The folder is writable, and replacing a file by a rename needs only the folder's permission.
    // A refusal here therefore shows that the save respects the mode of the file itself. Error 13
    // is EACCES on Linux.
    EXPECT_FALSE(Save(sReadOnly, first, &sOut));
    EXPECT_TRUE(Contains(sOut, "Open file " + sReadOnly + " Failed when Save BLF file,ErrorCode:13")) << sOut;
    EXPECT_EQ(RunArgv({"sha256sum", sReadOnly}, true).output, before.output);
    const std::string sLocked = folder.MakeFolder("locked");
    // The reverse case: the target does not exist, but its folder allows no new entries. Reading
    // stays permitted, so the emptiness check below still works.
    chmod(sLocked.c_str(), 0555);
    EXPECT_FALSE(Save(sLocked + "/x.blf", first, &sOut));
    EXPECT_TRUE(fs::is_empty(sLocked));
}

// A new file holding a private key must get mode 600. An existing file keeps the mode its owner
// chose, here 640, even though the same key is written into it.
TEST_F(BlfModelEntries, APrivateKeyMakesANewFileOwnerOnly)
{
    ASSERT_TRUE(Load(kBlfData + "/trusted.blf", first, firstTim));
    CKey* pKey = firstTim.DigitalSignature().Key();
    ASSERT_NE(pKey, nullptr);
    // The signature hands out its key as the base type; the private key words exist only on the
    // RSA type, so the cast must succeed before one can be added.
    CRSAKey* pRsa = dynamic_cast<CRSAKey*>(pKey);
    ASSERT_NE(pRsa, nullptr);
    pRsa->RsaPrivateKeyList().push_back("0x12345678");
    const std::string sSecret = folder.File("secret.blf");
    const std::string sKept = folder.Write("kept.blf", "x\n");
    chmod(sKept.c_str(), 0640);
    ASSERT_TRUE(Save(sSecret, first));
    ASSERT_TRUE(Save(sKept, first));
    EXPECT_EQ(RunArgv({"stat", "-c", "%a", sSecret}, true).output, "600\n");
    EXPECT_EQ(RunArgv({"stat", "-c", "%a", sKept}, true).output, "640\n");
    // Confirms that the private key really went into the file; without it the mode check would say
    // nothing about secrets.
    EXPECT_TRUE(Contains(ReadText(sSecret), "RSA_Private_Key\n"));
}
}  // namespace
