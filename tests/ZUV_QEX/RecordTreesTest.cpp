// Several records alive at once: each one's files stay as the entry that filled it left them, whatever
// entries run on other records, and go when the record is freed.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ZUV_QEX.h"
#include "ZUV_QEX/EntryTestSupport.h"
#include "ZUV_QEX_API.h"
#include "support/BinFileContainer.h"
#include "support/FbfDecoder.h"
#include "support/ScratchFolder.h"

namespace
{
using namespace entrytest;
namespace fs = std::filesystem;
using test_support::ScratchFolder;

const uint32_t kFbfd = 0x46424644;               // "FBFD"; its bytes in a file read "DFBF"
const size_t kEraseAllInFbf = 4 + 76 + 68;       // the device header's erase-all word in the FBF entry

std::string Cfg(int nFlashFamily)
{
    return "[DownloadPackageCfg]\nCfgVersion = V1.3\nFbfSetNum = 1\nDDRVendorTypeNum = 0\nFlashTypeNum = 1\n"
           "0_DDRVendorName = \nDKBTim = DKBtim.bin\nPlatFormType = 13\nFlashFamilyType = " +
           std::to_string(nFlashFamily) + "\nFlashPageSize=0\nProductionMode = 0\nCommand = 0x0\n";
}

// A board's container: DKB files, the FBF TIM whose last image is the FBF, the FBF. The boards differ in
// every entry's bytes and length.
std::vector<std::pair<std::string, Bytes>> BoardEntries(uint8_t nBoard)
{
    return {{"/q/temp/DKBtim.bin", Bytes(60 + nBoard, nBoard)},
            {"/q/temp/Dkb.bin", Bytes(8 + nBoard, static_cast<uint8_t>(nBoard + 1))},
            {"/q/temp/FBF_Ntimheader.bin", TimFront(0x30400, 2, 96, kFbfd)},
            {"/q/temp/FBF_h.bin", FbfFront(0, 13, nBoard & 1, 0)}};
}

size_t FbfEntryStart(const std::vector<std::pair<std::string, Bytes>>& entries)
{
    size_t nAt = 0;
    for (const auto& entry : entries)
    {
        if (entry.first == "/q/temp/FBF_h.bin")
            return nAt;
        nAt += entry.second.size();
    }
    return nAt;
}

Bytes Pattern(size_t nSize, uint8_t nSeed)
{
    Bytes bytes(nSize);
    for (size_t i = 0; i < nSize; ++i)
        bytes[i] = static_cast<uint8_t>(nSeed + i * 7);
    return bytes;
}

// A plain NAND BLF of three images beside it.
std::string BlfText(const std::string& strFolder)
{
    std::string strText = "[BLF_Version]\nBlf_Version_Number = V2.1.0\n"
                          "[TIM_Configuration]\nNumber_of_Images = 3\nNumber_of_Keys = 0\nProcessor_Type = QZ3410\n"
                          "Trusted = 0\nVersion = 0x00030400\nIssue_Date = 0x20261215\nOEM_UniqueID = 0x4F454D31\n"
                          "Boot_Flash_Signature = 0x4E414E44\nSDTIM = 0\nSkipTimBuilder = 0\n"
                          "[Flash_Properties]\nFlash_Family = NAND\nFBF_Sector_Size = 0x800\nData_Area_Size = 0x800\n"
                          "Spare_Area_Size = 0x40\nMax_FBF_Split_Size = 0x1000000\nFlash_Block_Size = 0x20000\n"
                          "[Flash_Options]\nErase_All_Flash = 0\nReset_BBT = 0\nAB_System = 0\n"
                          "[Image_List]\n";
    const char* images[][6] = {{"0x54494D48", "TIMH", "0x4F424D49", "tim.bin", "0x0", "1"},
                               {"0x4F424D49", "OBMI", "0x4F534C4F", "obm.bin", "0x20000", "1"},
                               {"0x4F534C4F", "OSLO", "0xFFFFFFFF", "os.bin", "0x100000", "0"}};
    int n = 1;
    for (const auto& image : images)
    {
        const std::string k = std::to_string(n++) + "_Image_";
        strText += k + "Enable = 1\n" + k + "Tim_Included = " + image[5] + "\n" + k + "Image_ID = " + image[0] +
                   "\n" + k + "ID_Name = " + image[1] + "\n" + k + "Next_Image_ID = " + image[2] + "\n" + k +
                   "Path = " + strFolder + "/" + image[3] + "\n" + k + "Flash_Entry_Address = " + image[4] + "\n" +
                   k + "Load_Address = 0xD1000000\n" + k + "Type = RAW\n" + k + "Erase_Size = 0x20000\n" + k +
                   "Hash_Algorithm_ID = SHA-256\n";
    }
    return strText;
}

class RecordTrees : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_folder.Write("tim.bin", "");
        m_folder.Write("obm.bin", Pattern(3000, 1));
        m_folder.Write("os.bin", Pattern(5000, 2));
        m_strBlf = m_folder.Write("download.blf", BlfText(m_folder.Path()));
        m_strNand = Package("nand", Cfg(0), m_nand);
        m_strEmmc = Package("emmc", Cfg(1), m_emmc);
    }
    std::string Package(const std::string& strName, const std::string& strCfg,
                        const std::vector<std::pair<std::string, Bytes>>& entries)
    {
        m_folder.MakeFolder(strName);
        const std::string strZip = m_folder.File(strName + ".zip");
        Zip(strZip, {m_folder.Write(strName + "/cfg.ini", strCfg), m_folder.Write(strName + "/BinFile.bin",
                                                                                    Container(entries))});
        return strZip;
    }

    ScratchFolder m_folder;
    std::string m_strBlf;
    const std::vector<std::pair<std::string, Bytes>> m_nand = BoardEntries(2);
    const std::vector<std::pair<std::string, Bytes>> m_emmc = BoardEntries(5);
    std::string m_strNand;
    std::string m_strEmmc;
};

TEST_F(RecordTrees, CClientWithThreeRecordsAlive)
{
    const std::string strSource = ZUVQEX_SOURCE_DIR;
    const std::string strLibFolder = fs::path(ZUVQEX_LIB_PATH).parent_path().string();
    const std::string strProgram = m_folder.File("recordsclient");
    std::vector<std::string> argv{"cc", "-std=c11", "-Wall", "-Wextra", "-Werror", "-pedantic", "-I",
                                  strSource + "/ZUV_QEX", "-I", strSource + "/rnd",
                                  strSource + "/../tests/ZUV_QEX/RecordsClient.c", "-o", strProgram, "-L",
                                  strLibFolder, "-Wl,-rpath," + strLibFolder, "-lZUV_QEX"};
#ifdef __SANITIZE_ADDRESS__
    argv.insert(argv.begin() + 1, "-fsanitize=address,undefined");
#endif
    const ProgramResult cc = RunArgv(argv, true);
    ASSERT_EQ(cc.exitCode, 0) << cc.output;
    const std::string strOut = m_folder.MakeFolder("out");
    const ProgramResult run = RunArgv({strProgram, m_strNand, m_strEmmc, m_strBlf, strOut}, false);
    ASSERT_EQ(run.exitCode, 0) << run.output;

    std::map<std::string, std::string> lines;
    {
        const Bytes text = ReadBytes(strOut + "/lines.txt");
        std::istringstream in(std::string(text.begin(), text.end()));
        std::string strLine;
        while (std::getline(in, strLine))
            lines[strLine.substr(0, strLine.find(' '))] = strLine.substr(strLine.find(' ') + 1);
    }
    const std::string strRoot = lines["root"].substr(2);
    ASSERT_EQ(lines["root"].substr(0, 2), "1 ") << run.output;
    auto snapshot = [&](const std::string& strName) { return ReadBytes(strOut + "/" + strName + ".bin"); };

    // The first record keeps the names it always had; the others have folders of their own.
    EXPECT_EQ(lines["A-unpacked"], "1") << run.output;
    EXPECT_EQ(lines["A-fields"], "0 " + strRoot + "/TmpDownloadPackage/BinFile.bin /q/temp/DKBtim.bin");
    EXPECT_EQ(lines["B-unpacked"], "1") << run.output;
    EXPECT_EQ(lines["B-fields"], "1 " + strRoot + "/Record.1/TmpDownloadPackage/BinFile.bin /q/temp/DKBtim.bin");
    EXPECT_EQ(lines["C-read"], "1") << run.output;
    EXPECT_EQ(lines["C-fields"].rfind("0 " + strRoot + "/Record.2/temp/BinFile.bin ", 0), 0u) << lines["C-fields"];

    // Each container is its package's member, byte for byte, whatever ran on the other records.
    const Bytes nand = Container(m_nand);
    const Bytes emmc = Container(m_emmc);
    for (const char* pszStep : {"A1", "A2", "A3", "A4"})
        EXPECT_EQ(snapshot(pszStep), nand) << pszStep;
    for (const char* pszStep : {"B2", "B3"})
        EXPECT_EQ(snapshot(pszStep), emmc) << pszStep;
    const Bytes prepared = snapshot("C3");
    ASSERT_GT(prepared.size(), 0u);

    // Marking B changes B's FBF word alone.
    EXPECT_EQ(lines["B-marked"], "1 1");
    Bytes marked = emmc;
    Set32(marked, FbfEntryStart(m_emmc) + kEraseAllInFbf, 1);
    EXPECT_EQ(snapshot("B4"), marked);
    EXPECT_EQ(snapshot("C4"), prepared);

    // Freeing A takes its files only; a record filled next takes A's names again.
    EXPECT_EQ(lines["A-freed"], "1");
    EXPECT_EQ(lines["A5"], "gone");
    EXPECT_EQ(snapshot("B5"), marked);
    EXPECT_EQ(snapshot("C5"), prepared);
    EXPECT_EQ(lines["D-unpacked"], "1");
    EXPECT_EQ(lines["D-fields"], "1 " + strRoot + "/TmpDownloadPackage/BinFile.bin /q/temp/DKBtim.bin");
    EXPECT_EQ(snapshot("B6"), marked);
    EXPECT_EQ(lines["B-freed"], "1");
    EXPECT_EQ(lines["B7"], "gone");
    EXPECT_EQ(snapshot("C7"), prepared);
    EXPECT_EQ(lines["C-freed"], "1 1");
    EXPECT_EQ(lines["C8"], "gone");
    // Everything goes with the process's root.
    EXPECT_FALSE(fs::exists(strRoot)) << strRoot;
}

// A C client of the library built from tests/ZUV_QEX/<strSource> into the scratch folder; empty after a
// failure, which *pOutput says.
std::string BuildClient(ScratchFolder& folder, const std::string& strSource, std::string* pOutput)
{
    const std::string strSourceDir = ZUVQEX_SOURCE_DIR;
    const std::string strLibFolder = fs::path(ZUVQEX_LIB_PATH).parent_path().string();
    const std::string strProgram = folder.File(fs::path(strSource).stem().string());
    std::vector<std::string> argv{"cc", "-std=c11", "-Wall", "-Wextra", "-Werror", "-pedantic", "-I",
                                  strSourceDir + "/ZUV_QEX", "-I", strSourceDir + "/rnd",
                                  strSourceDir + "/../tests/ZUV_QEX/" + strSource, "-o", strProgram, "-L",
                                  strLibFolder, "-Wl,-rpath," + strLibFolder, "-lZUV_QEX", "-lpthread"};
#ifdef __SANITIZE_ADDRESS__
    argv.insert(argv.begin() + 1, "-fsanitize=address,undefined");
#endif
    const ProgramResult cc = RunArgv(argv, true);
    *pOutput = cc.output;
    return cc.exitCode == 0 ? strProgram : std::string();
}

// Stations forked after the records are filled: every process works in a root of its own, and the
// parent's records hold their packages' containers byte for byte whatever the children do, at once and
// in any order (the client checks after every step; see StationsClient.c).
TEST_F(RecordTrees, ForkedStationsKeepToTheirOwnFiles)
{
    std::string strOutput;
    const std::string strProgram = BuildClient(m_folder, "StationsClient.c", &strOutput);
    ASSERT_FALSE(strProgram.empty()) << strOutput;
    auto marked = [](const std::vector<std::pair<std::string, Bytes>>& entries) {
        Bytes bytes = Container(entries);
        Set32(bytes, FbfEntryStart(entries) + kEraseAllInFbf, 1);
        return bytes;
    };
    const std::string strNand = m_folder.File("nand.bin");
    const std::string strEmmc = m_folder.File("emmc.bin");
    const std::string strNandMarked = m_folder.File("nand-marked.bin");
    const std::string strEmmcMarked = m_folder.File("emmc-marked.bin");
    WriteBytes(strNand, Container(m_nand));
    WriteBytes(strEmmc, Container(m_emmc));
    WriteBytes(strNandMarked, marked(m_nand));
    WriteBytes(strEmmcMarked, marked(m_emmc));
    ASSERT_NE(ReadBytes(strNand), ReadBytes(strNandMarked));
    ASSERT_NE(ReadBytes(strEmmc), ReadBytes(strEmmcMarked));
    const ProgramResult run =
        RunArgv({strProgram, m_strNand, m_strEmmc, strNand, strEmmc, strNandMarked, strEmmcMarked}, true);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // A child that marks the record its parent filled is told why, and what to do.
    EXPECT_NE(run.output.find("The record was filled in the process this one was forked from: its files are that "
                              "process's. Fill it again in this process."),
              std::string::npos)
        << run.output;
    const size_t nRoot = run.output.find("root ");
    ASSERT_NE(nRoot, std::string::npos) << run.output;
    const std::string strRoot = run.output.substr(nRoot + 5, run.output.find('\n', nRoot) - nRoot - 5);
    EXPECT_FALSE(fs::exists(strRoot)) << strRoot;
}

// In this process: the disk follows the live records, and the entries that fill records of their own
// leave a caller's files alone too.
class RecordTreesInProcess : public RecordTrees
{
protected:
    bool Unpack(const std::string& strPackage, InstanceParams& params)
    {
        testing::internal::CaptureStdout();
        const bool bDone = DownloadWithPackage(strPackage.c_str(), &params);
        m_strPrinted = testing::internal::GetCapturedStdout();
        return bDone;
    }
    static std::vector<std::string> Trees()
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(g_Engine.GetTempRoot()))
            if (entry.path().filename().string().rfind("Record.", 0) == 0)
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string m_strPrinted;
};

TEST_F(RecordTreesInProcess, TreesFollowTheLiveRecords)
{
    OwnedRecord a;
    ASSERT_TRUE(Unpack(m_strNand, a.params)) << m_strPrinted;
    {
        OwnedRecord b;
        ASSERT_TRUE(Unpack(m_strEmmc, b.params)) << m_strPrinted;
        // Filling B again replaces B's own files in B's folder.
        ASSERT_TRUE(Unpack(m_strNand, b.params)) << m_strPrinted;
        EXPECT_EQ(Text(b.params.BinFilePath), g_Engine.GetTempRoot() + "/Record.1/TmpDownloadPackage/BinFile.bin");
        EXPECT_EQ(ReadBytes(Text(b.params.BinFilePath)), Container(m_nand));
        // A refused package into a third record leaves no folder behind.
        OwnedRecord refused;
        EXPECT_FALSE(Unpack(m_folder.Write("bad.zip", "no zip"), refused.params));
        EXPECT_EQ(Trees(), std::vector<std::string>{"Record.1"});
    }
    EXPECT_EQ(Trees(), std::vector<std::string>{});
    EXPECT_EQ(ReadBytes(Text(a.params.BinFilePath)), Container(m_nand));
    // A's package filled again, then the ReadBLF road: the unpacked package goes, the record names temp.
    ASSERT_TRUE(Unpack(m_strEmmc, a.params)) << m_strPrinted;
    EXPECT_EQ(ReadBytes(Text(a.params.BinFilePath)), Container(m_emmc));
    testing::internal::CaptureStdout();
    const bool bRead = ReadBLF(&a.params, m_strBlf.c_str());
    m_strPrinted = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(bRead) << m_strPrinted;
    EXPECT_EQ(Text(a.params.BinFilePath), g_Engine.GetTempRoot() + "/temp/BinFile.bin");
    EXPECT_FALSE(fs::exists(g_Engine.GetTempRoot() + "/TmpDownloadPackage"));
}

// A record filled again from a package lets go of every folder of its earlier preparation.
TEST_F(RecordTreesInProcess, ARecordRefilledFromAPackageLetsGoOfItsPreparedFolders)
{
    // A BLF whose application image is cut into parts (TempSplit).
    m_folder.MakeFolder("split");
    m_folder.Write("split/tim.bin", "");
    m_folder.Write("split/obm.bin", Pattern(3000, 1));
    m_folder.Write("split/os.bin", Pattern(0x30000, 3));
    std::string strText = BlfText(m_folder.File("split"));
    const std::string strLimit = "Max_FBF_Split_Size = 0x1000000";
    strText.replace(strText.find(strLimit), strLimit.size(), "Max_FBF_Split_Size = 0x21000");
    const std::string strErase = "3_Image_Erase_Size = 0x20000";
    strText.replace(strText.find(strErase), strErase.size(), "3_Image_Erase_Size = 0x40000");
    const std::string strSplitBlf = m_folder.Write("split/split.blf", strText);

    OwnedRecord a;
    ASSERT_TRUE(Unpack(m_strNand, a.params)) << m_strPrinted;
    OwnedRecord b;
    testing::internal::CaptureStdout();
    const bool bRead = ReadBLF(&b.params, strSplitBlf.c_str());
    m_strPrinted = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(bRead) << m_strPrinted;
    const std::string strTree = g_Engine.RecordTreeOf(&b.params);
    ASSERT_EQ(strTree, g_Engine.GetTempRoot() + "/Record.1");
    for (const char* pszFolder : {"/temp", "/AbsBlfTemp", "/TempSplit"})
        ASSERT_TRUE(fs::is_directory(strTree + pszFolder)) << pszFolder;

    ASSERT_TRUE(Unpack(m_strEmmc, b.params)) << m_strPrinted;
    EXPECT_EQ(ReadBytes(Text(b.params.BinFilePath)), Container(m_emmc));
    for (const char* pszFolder : {"/temp", "/AbsBlfTemp", "/TempSplit"})
        EXPECT_FALSE(fs::exists(strTree + pszFolder)) << pszFolder;
    EXPECT_EQ(ReadBytes(Text(a.params.BinFilePath)), Container(m_nand));
}

// The root's record lets go of its own unpacked package only: a package folder it names elsewhere (as an
// entry may leave it) is never removed with it.
TEST_F(RecordTreesInProcess, TheRootRecordRemovesOnlyItsOwnPackageFolder)
{
    const std::string strElsewhere = m_folder.MakeFolder("elsewhere");
    m_folder.Write("elsewhere/keep.bin", "the user's");
    for (const bool bRefilledFromBlf : {false, true})
    {
        SCOPED_TRACE(bRefilledFromBlf ? "refilled by ReadBLF" : "freed");
        InstanceParams* pParams = MallocInstanceParams();
        {
            CZUV_QEX::TreeVisit visit = g_Engine.EnterRecordTree(pParams, CZUV_QEX::ETreeUse::Claim);
            ASSERT_EQ(visit.nTree, 0u);
            g_Engine.Folders().strPackage = strElsewhere;
            g_Engine.LeaveRecordTree(visit, CZUV_QEX::ERecordFill::Package);
        }
        EXPECT_EQ(g_Engine.RecordPackageOf(pParams), strElsewhere);
        if (bRefilledFromBlf)
        {
            testing::internal::CaptureStdout();
            const bool bRead = ReadBLF(pParams, m_strBlf.c_str());
            m_strPrinted = testing::internal::GetCapturedStdout();
            EXPECT_TRUE(bRead) << m_strPrinted;
        }
        EXPECT_TRUE(FreeInstanceParams(pParams));
        EXPECT_EQ(ReadBytes(strElsewhere + "/keep.bin"), (Bytes{'t', 'h', 'e', ' ', 'u', 's', 'e', 'r', '\'', 's'}));
    }
    // Its own package folder goes with it.
    OwnedRecord a;
    ASSERT_TRUE(Unpack(m_strNand, a.params)) << m_strPrinted;
    const std::string strOwn = g_Engine.RecordPackageOf(&a.params);
    ASSERT_EQ(strOwn, g_Engine.GetTempRoot() + "/TmpDownloadPackage");
    testing::internal::CaptureStdout();
    const bool bRead = ReadBLF(&a.params, m_strBlf.c_str());
    m_strPrinted = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(bRead) << m_strPrinted;
    EXPECT_FALSE(fs::exists(strOwn));
}

// FreeInstanceParams removes the files a record names, the first record's container in the root's temp
// folder too; that folder stays, the engine's working folder, and serves the next record.
TEST_F(RecordTreesInProcess, FreeingARecordRemovesTheContainerItNames)
{
    const auto read = [&](InstanceParams* pParams) {
        testing::internal::CaptureStdout();
        const bool bRead = ReadBLF(pParams, m_strBlf.c_str());
        m_strPrinted = testing::internal::GetCapturedStdout();
        return bRead;
    };
    InstanceParams* pFirst = MallocInstanceParams();
    InstanceParams* pSecond = MallocInstanceParams();
    ASSERT_TRUE(read(pFirst)) << m_strPrinted;
    ASSERT_TRUE(read(pSecond)) << m_strPrinted;
    const std::string strFirst = Text(pFirst->BinFilePath);
    ASSERT_EQ(strFirst, g_Engine.GetTempRoot() + "/temp/BinFile.bin");
    ASSERT_EQ(Text(pSecond->BinFilePath), g_Engine.GetTempRoot() + "/Record.1/temp/BinFile.bin");
    const Bytes firstBytes = ReadBytes(strFirst);

    EXPECT_TRUE(FreeInstanceParams(pSecond));
    EXPECT_FALSE(fs::exists(g_Engine.GetTempRoot() + "/Record.1"));
    EXPECT_EQ(ReadBytes(strFirst), firstBytes) << "another record's free changed the first record's container";
    EXPECT_TRUE(FreeInstanceParams(pFirst));
    EXPECT_FALSE(fs::exists(strFirst));
    EXPECT_TRUE(fs::is_directory(g_Engine.GetTempRoot() + "/temp"));

    OwnedRecord next;
    ASSERT_TRUE(read(&next.params)) << m_strPrinted;
    EXPECT_EQ(Text(next.params.BinFilePath), strFirst);
    EXPECT_EQ(ReadBytes(strFirst), firstBytes);
}

// A BLF prepared again in the same process (by the same record or the next) writes every image of its FBF
// into the container begun anew: the bytes the images share are the new container's own. With the boot
// TIM written plain between two shared images, the second preparation once dropped the TIM's blocks,
// as though an earlier container's owner still held them.
TEST_F(RecordTreesInProcess, APreparationAgainInTheSameProcessWritesEveryImageOfItsFbf)
{
    struct Order
    {
        const char* name;
        const char* addresses[3];  // of tim.bin, obm.bin, os.bin
    };
    const Order orders[] = {{"the TIM between the two shared images", {"0x40000", "0x20000", "0x100000"}},
                            {"the TIM after them", {"0x0", "0x20000", "0x100000"}}};
    const std::map<uint32_t, Bytes> files = {{0x4F424D49, Pattern(3000, 1)}, {0x4F534C4F, Pattern(5000, 2)}};
    for (const Order& order : orders)
    {
        SCOPED_TRACE(order.name);
        std::string strText = BlfText(m_folder.Path());
        const char* defaults[] = {"0x0", "0x20000", "0x100000"};
        for (int i = 0; i < 3; ++i)
        {
            const std::string strKey = std::to_string(i + 1) + "_Image_Flash_Entry_Address = ";
            const std::string strOld = strKey + defaults[i] + "\n";
            strText.replace(strText.find(strOld), strOld.size(), strKey + order.addresses[i] + "\n");
        }
        const std::string strBlf = m_folder.Write("again.blf", strText);
        // The FBF a preparation of the record writes into its container, each image whole.
        const auto prepare = [&](InstanceParams* pRecord, Bytes& fbf) {
            testing::internal::CaptureStdout();
            const bool bRead = ReadBLF(pRecord, strBlf.c_str());
            m_strPrinted = testing::internal::GetCapturedStdout();
            ASSERT_TRUE(bRead) << m_strPrinted;
            binfiledecode::Container container;
            ASSERT_EQ(binfiledecode::Read(ReadBytes(Text(pRecord->BinFilePath)), container), "");
            const auto entry = std::find_if(container.entries.begin(), container.entries.end(), [](const auto& e) {
                return fs::path(e.first).filename() == "FBF_h.bin";
            });
            ASSERT_NE(entry, container.entries.end());
            ASSERT_GT(entry->second.size(), 4u);
            fbf.assign(entry->second.begin() + 4, entry->second.end());  // after the image id word in front
            fbfdecode::File file;
            ASSERT_EQ(fbfdecode::Read(fbf, file), "");
            ASSERT_EQ(file.devices.size(), 1u);
            bool bTim = false;
            for (const fbfdecode::Image& image : file.devices[0].images)
            {
                const Bytes data = fbfdecode::DataOf(fbf, file, image);
                ASSERT_EQ(data.size(), image.length) << std::hex << image.imageId;
                const auto known = files.find(image.imageId);
                if (known != files.end())
                {
                    EXPECT_EQ(data, known->second) << std::hex << image.imageId;
                }
                else if (image.imageId == 0x54494D48)
                {
                    bTim = true;
                    // The TIM header: the BLF's Version, then the id "TIMH".
                    ASSERT_GE(data.size(), 8u);
                    EXPECT_EQ(fbfdecode::U32(data, 0), 0x00030400u);
                    EXPECT_EQ(fbfdecode::U32(data, 4), 0x54494D48u);
                }
            }
            EXPECT_TRUE(bTim) << "the FBF lists no TIM";
        };
        using Record = std::unique_ptr<InstanceParams, decltype(&FreeInstanceParams)>;
        Record held(MallocInstanceParams(), &FreeInstanceParams);
        Record record(MallocInstanceParams(), &FreeInstanceParams);
        std::vector<Bytes> fbfs(4);
        ASSERT_NO_FATAL_FAILURE(prepare(held.get(), fbfs[0]));
        // In a tree of its own; then again; then the next record in the freed one's tree: the last two
        // write their container where the one before them was.
        ASSERT_NO_FATAL_FAILURE(prepare(record.get(), fbfs[1]));
        ASSERT_NO_FATAL_FAILURE(prepare(record.get(), fbfs[2]));
        EXPECT_TRUE(FreeInstanceParams(record.release()));
        record.reset(MallocInstanceParams());
        ASSERT_NO_FATAL_FAILURE(prepare(record.get(), fbfs[3]));
        EXPECT_TRUE(FreeInstanceParams(record.release()));
        EXPECT_TRUE(FreeInstanceParams(held.release()));
        for (size_t n = 1; n < fbfs.size(); ++n)
            EXPECT_EQ(fbfs[n], fbfs[0]) << "preparation " << n + 1;
    }
}

TEST_F(RecordTreesInProcess, PackagesAndFbfFoldersAreMadeAwayFromALiveRecordsFiles)
{
    InstanceParams* pParams = MallocInstanceParams();
    testing::internal::CaptureStdout();
    const bool bRead = ReadBLF(pParams, m_strBlf.c_str());
    m_strPrinted = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(bRead) << m_strPrinted;
    const std::string strContainer = Text(pParams->BinFilePath);
    const Bytes before = ReadBytes(strContainer);
    ASSERT_GT(before.size(), 0u);

    testing::internal::CaptureStdout();
    const bool bMade = MakeDownloadPackage(m_strBlf.c_str(), m_folder.File("made.zip").c_str());
    const bool bMoved = PrepareFbfFilesForDownload(m_strBlf.c_str(), m_folder.File("fbf").c_str());
    m_strPrinted = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(bMade) << m_strPrinted;
    EXPECT_TRUE(bMoved) << m_strPrinted;
    EXPECT_TRUE(fs::exists(m_folder.File("fbf/BinFile.bin")));
    EXPECT_EQ(ReadBytes(strContainer), before);
    EXPECT_EQ(Trees(), std::vector<std::string>{});
    FreeInstanceParams(pParams);
    EXPECT_EQ(g_Engine.RecordTreeOf(pParams), "");
}
}  // namespace
