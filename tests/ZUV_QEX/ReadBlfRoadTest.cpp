// The whole download road through ReadBLF on a small NAND BLF: the record, and BinFile.bin read back
// by the tests' own container, FBF and TIM readers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZUV_QEX.h"
#include "ZUV_QEX/EntryTestSupport.h"
#include "ZUV_QEX_API.h"
#include "support/BinFileContainer.h"
#include "support/Bytes.h"
#include "support/FbfDecoder.h"
#include "support/ScratchFolder.h"
#include "support/TimDecoder.h"

namespace
{
using test_support::Bytes;
using test_support::ReadFileBytes;

Bytes Pattern(size_t nSize, uint8_t nSeed)
{
    Bytes bytes(nSize);
    for (size_t i = 0; i < nSize; ++i)
        bytes[i] = static_cast<uint8_t>(nSeed + i * 7);
    return bytes;
}

// A plain NAND BLF of three images (TIM, boot loader, application) beside its images.
std::string BlfText(const std::string& strFolder)
{
    std::string strText = "[BLF_Version]\nBlf_Version_Number = V2.1.0\n"
                          "[TIM_Configuration]\nNumber_of_Images = 3\nNumber_of_Keys = 0\nProcessor_Type = QZ3410\n"
                          "Trusted = 0\nVersion = 0x00030400\nIssue_Date = 0x20261215\nOEM_UniqueID = 0x4F454D31\n"
                          "Boot_Flash_Signature = 0x4E414E44\nSDTIM = 0\nSkipTimBuilder = 0\n"
                          "[Flash_Properties]\nFlash_Family = NAND\nFBF_Sector_Size = 0x800\nData_Area_Size = 0x800\n"
                          "Spare_Area_Size = 0x40\nMax_FBF_Split_Size = 0x1000000\nFlash_Block_Size = 0x20000\n"
                          "[Flash_Options]\nErase_All_Flash = 1\nReset_BBT = 1\nAB_System = 0\n"
                          "[Image_List]\n";
    struct Image
    {
        const char *id, *name, *next, *file, *address, *load;
        int included;
    };
    const Image images[] = {{"0x54494D48", "TIMH", "0x4F424D49", "tim.bin", "0x0", "0xD1000000", 1},
                            {"0x4F424D49", "OBMI", "0x4F534C4F", "obm.bin", "0x20000", "0xD1001000", 1},
                            {"0x4F534C4F", "OSLO", "0xFFFFFFFF", "os.bin", "0x100000", "0x80000000", 0}};
    int n = 1;
    for (const Image& image : images)
    {
        const std::string k = std::to_string(n++) + "_Image_";
        strText += k + "Enable = 1\n" + k + "Tim_Included = " + std::to_string(image.included) + "\n" + k +
                   "Image_ID = " + image.id + "\n" + k + "ID_Name = " + image.name + "\n" + k +
                   "Next_Image_ID = " + image.next + "\n" + k + "Path = " + strFolder + "/" + image.file + "\n" + k +
                   "Flash_Entry_Address = " + image.address + "\n" + k + "Load_Address = " + image.load + "\n" + k +
                   "Type = RAW\n" + k + "Erase_Size = 0x20000\n" + k + "Hash_Algorithm_ID = SHA-256\n";
    }
    return strText;
}

class ReadBlfRoad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_folder.Write("tim.bin", "");
        m_folder.Write("obm.bin", Pattern(3000, 1));
        m_folder.Write("os.bin", Pattern(5000, 2));
        m_strBlf = m_folder.Write("download.blf", BlfText(m_folder.Path()));
        m_pParams = MallocInstanceParams();
        ASSERT_NE(m_pParams, nullptr);
    }
    void TearDown() override { FreeInstanceParams(m_pParams); }
    std::string InTemp(const std::string& strName) const { return g_Engine.GetTempRoot() + "/temp/" + strName; }

    test_support::ScratchFolder m_folder;
    std::string m_strBlf;
    InstanceParams* m_pParams = nullptr;
};

TEST_F(ReadBlfRoad, BinFileHoldsTheDkbTimTheFbfAndTheNtim)
{
    m_pParams->Command = COMMAND_OBM_NOT_BOOT;
    testing::internal::CaptureStdout();
    const bool bDone = ReadBLF(m_pParams, m_strBlf.c_str());
    const std::string strPrinted = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(bDone) << strPrinted;
    EXPECT_EQ(g_Engine.m_pInstanceParams, nullptr);
    const size_t nFbf = strPrinted.find("Successfully to generate FBF bin file\n");
    const size_t nDone = strPrinted.find("Successfully to prepare temp folder file for zorvo download\n");
    const size_t nComplete = strPrinted.find("Complete to prepare temp folder file for zorvo download\n");
    EXPECT_NE(strPrinted.find("preparing image data.....\n\nPlatform is VORNA.....\n\n"), std::string::npos) << strPrinted;
    EXPECT_TRUE(nFbf != std::string::npos && nFbf < nDone && nDone < nComplete) << strPrinted;

    EXPECT_EQ(m_pParams->Command, 0x5u) << "the caller's 0x40 is replaced";
    EXPECT_EQ(m_pParams->PlatFormType, 6);
    EXPECT_EQ(m_pParams->FlashFamilyType, 0);
    ASSERT_NE(m_pParams->ObmFilePath, nullptr);
    EXPECT_EQ(std::string(m_pParams->ObmFilePath), InTemp("obm_h.bin"));
    ASSERT_NE(m_pParams->BinFilePath, nullptr);
    EXPECT_EQ(std::string(m_pParams->BinFilePath), InTemp("BinFile.bin"));
    ASSERT_NE(m_pParams->DkbBinPath, nullptr);
    EXPECT_EQ(std::string(m_pParams->DkbBinPath), InTemp("Dkb.bin"));
    ASSERT_NE(m_pParams->DkbTimPath, nullptr);
    EXPECT_EQ(std::string(m_pParams->DkbTimPath), InTemp("DKB_ntimheader.bin"));

    binfiledecode::Container container;
    ASSERT_EQ(binfiledecode::Read(ReadFileBytes(m_pParams->BinFilePath), container), "");

    // The DKB TIM: the TIM record, then the boot loader under its DKB id.
    ASSERT_EQ(container.entries.count(m_pParams->DkbTimPath), 1u);
    decode::File dkb;
    ASSERT_EQ(decode::Read(container.entries[m_pParams->DkbTimPath], dkb), "");
    ASSERT_EQ(dkb.records.size(), 2u);
    EXPECT_EQ(dkb.records[0].imageId, 0x54494D48u);
    EXPECT_EQ(dkb.records[1].imageId, 0x444B4249u);

    // One FBF set whose files are entries: an FBF image carrying the application, and the NTIM.
    ASSERT_EQ(m_pParams->FbfSetList->size(), 1u);
    const FbfSetInfo* pSet = m_pParams->FbfSetList->front();
    ASSERT_FALSE(pSet->FbfFileList->empty());
    bool bSawApplication = false;
    bool bSawNtim = false;
    for (const std::string* pName : *pSet->FbfFileList)
    {
        ASSERT_EQ(container.entries.count(*pName), 1u) << *pName << " is not in BinFile.bin";
        const Bytes& bytes = container.entries[*pName];
        if (pName->find("Ntimheader") != std::string::npos)
        {
            decode::File ntim;
            EXPECT_EQ(decode::Read(bytes, ntim), "") << *pName;
            bSawNtim = true;
            continue;
        }
        fbfdecode::File fbf;
        const Bytes body(bytes.begin() + 4, bytes.end());  // after the image id word in front
        ASSERT_EQ(fbfdecode::Read(body, fbf), "") << *pName;
        ASSERT_FALSE(fbf.devices.empty());
        EXPECT_EQ(fbf.devices[0].eraseAll, 1u);
        EXPECT_EQ(fbf.devices[0].resetBbt, 1u);
        for (const fbfdecode::Image& image : fbf.devices[0].images)
            bSawApplication = bSawApplication || (image.imageId == 0x4F534C4F && image.length == 5000u);
    }
    EXPECT_TRUE(bSawApplication) << strPrinted;
    EXPECT_TRUE(bSawNtim);
}

// The FBF file of a board as the download writes it (its image ID in front): the set ReadBLF built for
// the BLF of folder, read back from BinFile.bin.
Bytes BoardFbf(const std::string& strBlf)
{
    InstanceParams* pParams = MallocInstanceParams();
    testing::internal::CaptureStdout();
    const bool bRead = ReadBLF(pParams, strBlf.c_str());
    const std::string strPrinted = testing::internal::GetCapturedStdout();
    Bytes fbf;
    EXPECT_TRUE(bRead) << strPrinted;
    binfiledecode::Container container;
    if (bRead && binfiledecode::Read(ReadFileBytes(pParams->BinFilePath), container) == "")
        for (const std::string* pName : *pParams->FbfSetList->front()->FbfFileList)
            if (pName->find("Ntimheader") == std::string::npos)
                fbf = container.entries[*pName];
    FreeInstanceParams(pParams);
    return fbf;
}

// A download given an FBF file binds it to the BLF before it builds or signs anything: another board's
// file (its application of the same size, other bytes; or an application of another size) is refused with
// the line naming the file, the record and the image; the board's own is taken.
TEST_F(ReadBlfRoad, SuppliedFbfOfAnotherBoardIsRefusedBeforeAnythingIsBuilt)
{
    const std::string strFlasher = m_folder.Write("flasher.bin", Pattern(2048, 3));
    const struct
    {
        const char* name;
        Bytes os;          // board b's application
        const char* text;  // in the refusal; empty: taken
    } cases[] = {
        {"the board's own FBF", Pattern(5000, 2), ""},
        {"another board's FBF of the same sizes", Pattern(5000, 9),
         "does not hold the BLF's image OSLO: its image record 0 of device 0 has the checksum"},
        {"another board's FBF of another application size", Pattern(6000, 2),
         "does not hold the BLF's image OSLO: its image record 0 of device 0 is 6000 bytes long"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        test_support::ScratchFolder other;
        other.Write("tim.bin", "");
        other.Write("obm.bin", Pattern(3000, 1));
        const Bytes os(c.os);
        other.Write("os.bin", std::string(os.begin(), os.end()));
        const Bytes fbf = BoardFbf(other.Write("download.blf", BlfText(other.Path())));
        ASSERT_FALSE(fbf.empty());
        const std::string strFbf = m_folder.Write("given_FBF.bin", std::string(fbf.begin(), fbf.end()));
        testing::internal::CaptureStdout();
        const int nDone = PrepareDownloadWithFBF(m_pParams, m_strBlf.c_str(), strFlasher.c_str(), strFbf.c_str());
        const std::string strPrinted = testing::internal::GetCapturedStdout();
        if (std::string(c.text).empty())
        {
            EXPECT_EQ(nDone, 1) << strPrinted;
            continue;
        }
        EXPECT_EQ(nDone, 0) << strPrinted;
        EXPECT_NE(strPrinted.find("The FBF file " + strFbf + " " + c.text), std::string::npos) << strPrinted;
        // Refused before the DKB TIM and the NTIM are built.
        EXPECT_EQ(strPrinted.find("Preparing VORNA DKBlist"), std::string::npos) << strPrinted;
    }
}

// A supplied FBF path that names no file (a typing slip) is refused with the cause, before anything is
// built.
TEST_F(ReadBlfRoad, SuppliedFbfThatIsNotThereIsRefusedWithItsCause)
{
    const std::string strFlasher = m_folder.Write("flasher.bin", Pattern(2048, 3));
    const std::string strFbf = m_folder.File("given_FBF.bin");
    testing::internal::CaptureStdout();
    const int nDone = PrepareDownloadWithFBF(m_pParams, m_strBlf.c_str(), strFlasher.c_str(), strFbf.c_str());
    const std::string strPrinted = testing::internal::GetCapturedStdout();
    EXPECT_EQ(nDone, 0) << strPrinted;
    EXPECT_NE(strPrinted.find("open file " + strFbf + " failed!!!\n" + strFbf + ": No such file or directory"),
              std::string::npos)
        << strPrinted;
    EXPECT_EQ(strPrinted.find("Preparing VORNA DKBlist"), std::string::npos) << strPrinted;
}

TEST_F(ReadBlfRoad, SuppliedFbfSkipsTheFbfListButBuildsTheRest)
{
    const std::string strFlasher = m_folder.Write("flasher.bin", Pattern(2048, 3));
    // A supplied FBF must read as one: its image ID, master header and device header.
    const std::string strFbf = m_folder.Write("supplied_FBF.bin", entrytest::FbfFront(0, 6, 0, 0));
    testing::internal::CaptureStdout();
    const int nDone = PrepareDownloadWithFBF(m_pParams, m_strBlf.c_str(), strFlasher.c_str(), strFbf.c_str());
    const std::string strPrinted = testing::internal::GetCapturedStdout();
    ASSERT_EQ(nDone, 1) << strPrinted;
    EXPECT_EQ(g_Engine.m_pInstanceParams, nullptr);
    EXPECT_EQ(strPrinted.find("Prepare FBF list....."), std::string::npos) << strPrinted;
    EXPECT_NE(strPrinted.find("Preparing VORNA DKBlist"), std::string::npos) << strPrinted;
    EXPECT_NE(strPrinted.find("Complete to prepare temp folder file for zorvo download\n"), std::string::npos);
    binfiledecode::Container container;
    ASSERT_NE(m_pParams->BinFilePath, nullptr);
    ASSERT_EQ(binfiledecode::Read(ReadFileBytes(m_pParams->BinFilePath), container), "");
    EXPECT_EQ(container.entries.count(m_pParams->DkbTimPath), 1u);
}
}  // namespace

namespace
{
// The FBF files of the download are entries of BinFile.bin only: the mark changes the erase-all word of
// the one that carries the TIM's last image, inside the container, and nothing else.
TEST_F(ReadBlfRoad, MarkFbfDeviceFlagChangesTheEntryInsideBinFile)
{
    testing::internal::CaptureStdout();
    const bool bRead = ReadBLF(m_pParams, m_strBlf.c_str());
    std::string strPrinted = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(bRead) << strPrinted;
    const Bytes before = ReadFileBytes(m_pParams->BinFilePath);
    for (const bool bSet : {false, true})
    {
        SCOPED_TRACE(bSet);
        testing::internal::CaptureStdout();
        const bool bMarked = MarkFbfDeviceFlag(m_pParams, bSet);
        strPrinted = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(bMarked) << strPrinted;
        EXPECT_EQ(GetCommandFlag(m_pParams), bSet ? 1u : 0u);
        const Bytes after = ReadFileBytes(m_pParams->BinFilePath);
        ASSERT_EQ(after.size(), before.size());
        binfiledecode::Container container;
        ASSERT_EQ(binfiledecode::Read(after, container), "");
        size_t nMarked = 0;
        for (const std::string* pName : *m_pParams->FbfSetList->front()->FbfFileList)
        {
            if (pName->find("Ntimheader") != std::string::npos)
                continue;
            const Bytes& bytes = container.entries[*pName];
            fbfdecode::File fbf;
            ASSERT_EQ(fbfdecode::Read(Bytes(bytes.begin() + 4, bytes.end()), fbf), "") << *pName;
            ASSERT_FALSE(fbf.devices.empty());
            EXPECT_EQ(fbf.devices[0].eraseAll, bSet ? 1u : 0u);
            EXPECT_EQ(fbf.devices[0].resetBbt, 1u);
            ++nMarked;
        }
        EXPECT_EQ(nMarked, 1u);
        size_t nDiffering = 0;
        for (size_t i = 0; i < after.size(); ++i)
            nDiffering += after[i] != before[i] ? 1 : 0;
        EXPECT_EQ(nDiffering, bSet ? 0u : 1u) << "the erase-all word's low byte only";
    }
}
}  // namespace

namespace
{
// The download road packs no TIM that was not built: a TIMH image that no TIM list takes (an eMMC
// board's on partition 0), and an empty TIM file the BLF says is built, are refused naming the image,
// and the record is left without a container.
TEST_F(ReadBlfRoad, ATimNotBuiltIsRefusedNotPacked)
{
    const struct
    {
        const char* name;
        std::vector<std::pair<std::string, std::string>> changes;
        std::string line;
    } cases[] = {
        {"eMMC TIMH on partition 0",
         {{"Flash_Family = NAND", "Flash_Family = eMMC"}},
         "No TIM is built for the TIMH image " + m_folder.File("tim.bin") + ": it is on partition 0 of an eMMC board"},
        {"an empty TIM file the BLF says is built (SkipTimBuilder)",
         {{"SkipTimBuilder = 0", "SkipTimBuilder = 1"}},
         "The TIMH image " + m_folder.File("tim.bin") + " holds no TIM"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string text = BlfText(m_folder.Path());
        for (const auto& [from, to] : c.changes)
            text.replace(text.find(from), from.size(), to);
        const std::string strBlf = m_folder.Write("changed.blf", text);
        testing::internal::CaptureStdout();
        const bool bRead = ReadBLF(m_pParams, strBlf.c_str());
        const std::string strPrinted = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(bRead);
        EXPECT_NE(strPrinted.find(c.line), std::string::npos) << strPrinted;
        EXPECT_EQ(m_pParams->BinFilePath, nullptr);
    }
}
}  // namespace
