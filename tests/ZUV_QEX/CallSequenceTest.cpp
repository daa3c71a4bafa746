// A host calls the entries many times in one process: whatever ran before, a call on a board writes,
// prints and returns what the same call writes, prints and returns in a fresh process. The boards are
// made with the project's own roads; zq_sequence_driver runs the calls and writes out what each left.

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "BlfModel.h"
#include "ReplacementFile.h"
#include "RunCommit.h"
#include "TestProcess.h"
#include "TimDescriptor.h"
#include "ZUV_QEX/EntryTestSupport.h"
#include "ZUV_QEX_API.h"
#include "support/BinFileContainer.h"
#include "support/Bytes.h"
#include "support/HsmFlow.h"
#include "support/OpensslKeys.h"
#include "support/QuietChild.h"
#include "support/ScratchFolder.h"

namespace
{
namespace fs = std::filesystem;
using entrytest::Bytes;
using test_support::ScratchFolder;

void Replace(std::string& strText, const std::string& strOld, const std::string& strNew)
{
    const size_t at = strText.find(strOld);
    ASSERT_NE(at, std::string::npos) << strOld;
    strText.replace(at, strOld.size(), strNew);
}

void ReplaceEvery(std::string& strText, const std::string& strOld, const std::string& strNew)
{
    for (size_t at = strText.find(strOld); at != std::string::npos; at = strText.find(strOld, at + strNew.size()))
        strText.replace(at, strOld.size(), strNew);
}

Bytes Pattern(size_t nSize, uint8_t nSeed)
{
    Bytes bytes(nSize);
    for (size_t i = 0; i < nSize; ++i)
        bytes[i] = static_cast<uint8_t>(nSeed + i * 7 + i / 251);
    return bytes;
}

std::string ReadText(const fs::path& path) { return test_support::ReadFileText(path.string()); }

// Every file below a folder by its path inside it, with its bytes.
std::map<std::string, std::string> Tree(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec))
            files[fs::relative(it->path(), folder).string()] = ReadText(it->path());
    return files;
}

// The calls of the table, most of them on every board. A board that a call cannot take is in the table
// all the same: its refusal, after any call, is the fresh process's. The calls whose boards differ only
// in a file or two of their own take a few.
const char* const kCalls[] = {"read-blf", "refill", "with-fbf", "mark", "prepare-folder", "package", "download", "tim",
                              "web",      "web-ex", "upload",   "rnd",  "model",          "temp-tim"};
const std::map<std::string, std::vector<const char*>> kFewBoards = {
    {"web", {"hsm", "unsigned", "nand", "split", "hotfix"}},  // packs the TIM the BLF names: the HSM's boards
    {"web-ex", {"hsm", "unsigned", "nand", "split", "hotfix"}},
    {"upload", {"nand", "missing", "emmc"}},  // an upload.cfg, a broken one, none
    {"rnd", {"nand", "emmc"}}};

class CallSequence : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_pFolder = new ScratchFolder("sequence");
        s_strBoards = s_pFolder->MakeFolder("boards");
        MakeBoards();
    }
    static void TearDownTestSuite()
    {
        delete s_pFolder;
        s_pFolder = nullptr;
    }

    static std::string Board(const std::string& strName) { return s_strBoards + "/" + strName; }

    static void WriteBoard(const std::string& strName, const std::string& strBlf,
                           const std::map<std::string, Bytes>& files)
    {
        const std::string strFolder = Board(strName);
        fs::create_directories(strFolder);
        entrytest::WriteBytes(strFolder + "/board.blf", Bytes(strBlf.begin(), strBlf.end()));
        for (const auto& [strFile, bytes] : files)
        {
            fs::create_directories(fs::path(strFolder + "/" + strFile).parent_path());
            entrytest::WriteBytes(strFolder + "/" + strFile, bytes);
        }
        entrytest::WriteBytes(strFolder + "/imei.bin", Bytes(strName.begin(), strName.end()));
    }

    // The package of the board as MakeDownloadPackage makes it, and the FBF file of its container (the
    // file PrepareDownloadWithFBF takes), as a host keeps them for a later station.
    static void KeepPackage(const std::string& strName)
    {
        const std::string strPackage = Board(strName) + "/package.zip";
        testing::internal::CaptureStdout();
        const bool bMade = MakeDownloadPackage((Board(strName) + "/board.blf").c_str(), strPackage.c_str());
        const std::string strPrinted = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(bMade) << strName << "\n" << strPrinted;
        ScratchFolder unpacked("unpacked");
        ASSERT_EQ(RunArgv({"unzip", "-q", strPackage, "-d", unpacked.Path()}, true).exitCode, 0);
        binfiledecode::Container container;
        ASSERT_EQ(binfiledecode::Read(entrytest::ReadBytes(unpacked.File("BinFile.bin")), container), "");
        for (const std::string& strEntry : container.order)  // the first FBF file (FBF_h.bin, or FBF0_h.bin split)
        {
            const std::string strFile = fs::path(strEntry).filename().string();
            if (strFile.find("FBF") != std::string::npos && strFile.find("_h.bin") != std::string::npos &&
                !fs::exists(Board(strName) + "/FBF_h.bin"))
                entrytest::WriteBytes(Board(strName) + "/FBF_h.bin", container.entries[strEntry]);
        }
        ASSERT_TRUE(fs::exists(Board(strName) + "/FBF_h.bin")) << strName;
    }

    static void MakeBoards()
    {
        const std::map<std::string, Bytes> plainFiles = {{"obm.bin", Pattern(4096, 1)}, {"app.bin", Pattern(12288, 2)}};
        // Untrusted NAND, and the same on eMMC with the boot TIM on the boot partition.
        WriteBoard("nand", entrytest::kBoardBlf, plainFiles);
        std::string strEmmc = entrytest::kBoardBlf;
        Replace(strEmmc, "Flash_Family = NAND", "Flash_Family = eMMC");
        Replace(strEmmc, "1_Image_Partition_Number = 0", "1_Image_Partition_Number = 1");
        WriteBoard("emmc", strEmmc, {{"obm.bin", Pattern(4096, 3)}, {"app.bin", Pattern(20000, 4)}});
        // A hot-fix patch the BLF names by a path relative to its own folder.
        std::string strHotfix = entrytest::kBoardBlf;
        Replace(strHotfix, "[Image_List]",
                "[Reserved_Data]\nHTFX\nHTFX_PATH = patch.bin\nEnd_HTFX\n[End_Reserved_Data]\n[Image_List]");
        WriteBoard("hotfix", strHotfix,
                   {{"obm.bin", Pattern(4096, 14)}, {"app.bin", Pattern(6000, 15)}, {"patch.bin", Pattern(200, 16)}});
        // An application image split over several FBF files.
        std::string strSplit = entrytest::kBoardBlf;
        Replace(strSplit, "Max_FBF_Split_Size = 0x10000000", "Max_FBF_Split_Size = 0x4000");
        WriteBoard("split", strSplit, {{"obm.bin", Pattern(4096, 5)}, {"app.bin", Pattern(40000, 6)}});

        // Trusted, signed by the engine: RSA with SHA-256, and P-521 with SHA-512.
        const std::string strExample = ReadText(std::string(EXAMPLES_DIR) + "/board.blf");
        const std::map<std::string, Bytes> exampleFiles = {{"images/obm.bin", Pattern(4096, 7)},
                                                           {"images/app.bin", Pattern(12288, 8)}};
        const std::string strRsaPem = s_pFolder->File("rsa.pem"), strRsaKey = s_pFolder->File("rsa.txt");
        test_support::RunOpenssl({"genrsa", "-out", strRsaPem, "2048"});
        const std::string strKeyTool = std::string(EXAMPLES_DIR) + "/make_key_file.sh";
        ASSERT_EQ(RunArgv({strKeyTool, "--private", strRsaPem, "tim", strRsaKey}, false).exitCode, 0);
        WriteBoard("rsa", strExample + ReadText(strRsaKey), exampleFiles);
        const test_support::EcCurve& curve = test_support::kEcCurves[1];
        const test_support::EcKeyFiles ec =
            test_support::MakeEcKeyFiles(s_pFolder->File("ec.pem"), s_pFolder->File("ec_pub.pem"), curve.curve);
        std::string strEc = strExample;
        ReplaceEvery(strEc, "Hash_Algorithm_ID = SHA-256", std::string("Hash_Algorithm_ID = ") + curve.hash);
        WriteBoard("ec", strEc + test_support::EcdsaKeySection(ec, curve.algorithm, curve.hash, curve.bits),
                   {{"images/obm.bin", Pattern(4096, 9)}, {"images/app.bin", Pattern(9000, 10)}});

        // Trusted, the boot TIM signed by the HSM (openssl in its place) and packed as the BLF names it.
        std::string strProduction = strExample;
        Replace(strProduction, "SkipTimBuilder = 0", "SkipTimBuilder = 1");
        WriteBoard("hsm", strProduction,
                   {{"images/obm.bin", Pattern(4096, 11)}, {"images/app.bin", Pattern(8192, 12)}});
        const std::string strPublicKey = s_pFolder->File("rsa_public.txt");
        ASSERT_EQ(RunArgv({strKeyTool, strRsaPem, "tim", strPublicKey}, false).exitCode, 0);
        ASSERT_TRUE(tool_test::MakeSignedBootTim(Board("hsm") + "/board.blf", strPublicKey, strRsaPem, "TIM.bin"));
        // Its package from the production line: modes 4 and 5, the HSM's signatures, mode 6.
        const std::string strLine = s_pFolder->MakeFolder("line"), strHsmBlf = Board("hsm") + "/board.blf";
        ASSERT_TRUE(tool_test::RunOk({"-m", "4", "-r", strHsmBlf, "-k", strPublicKey, "-i", strLine + "/DkbNoDs.bin"}));
        ASSERT_TRUE(tool_test::RunOk(
            {"-m", "5", "-r", strHsmBlf, "-k", strPublicKey, "-i", strLine + "/FbfNoDs.bin", "-f", strLine + "/fbf"}));
        ASSERT_TRUE(tool_test::SignAndCompleteWith(strHsmBlf, strLine, "DkbNoDs.bin", "100", "DkbTim.bin", strRsaPem));
        ASSERT_TRUE(tool_test::SignAndCompleteWith(strHsmBlf, strLine, "FbfNoDs.bin", "101", "FbfTim.bin", strRsaPem));
        ASSERT_TRUE(
            tool_test::RunOk({"-m", "6", "-r", strHsmBlf, "-d", strLine + "/DkbTim.bin", "-b", strLine + "/FbfTim.bin",
                              "-f", strLine + "/fbf", "-z", Board("hsm") + "/package.zip"}));
        fs::copy_file(strLine + "/fbf/FBF_h.bin", Board("hsm") + "/FBF_h.bin");
        // The release a web upgrade is made against: its images side by side.
        fs::create_directories(Board("hsm") + "/release");
        for (const char* pszFile : {"TIM.bin", "images/obm.bin", "images/app.bin"})
            fs::copy_file(Board("hsm") + "/" + pszFile,
                          Board("hsm") + "/release/" + fs::path(pszFile).filename().string());

        // A board of DDR and flash variants: an FBF set per pair.
        std::string strDdr = ReadText(std::string(TEST_DATA_DIR) + "/blf/reserved.blf");
        Replace(strDdr, "Blf_Version_Number = V2.1.0", "Blf_Version_Number = V2.2.0");  // the packages' gate
        std::map<std::string, Bytes> ddrFiles;
        for (const char* pszImage : {"tim.bin", "obm.bin", "os.bin"})
            ddrFiles[std::string("images/") + pszImage] =
                entrytest::ReadBytes(std::string(TEST_DATA_DIR) + "/blf/images/" + pszImage);
        WriteBoard("ddr", strDdr, ddrFiles);
        // A BLF of the old layout, with the flash configuration file it names.
        std::map<std::string, Bytes> oldFiles = ddrFiles;
        oldFiles["old_layout_flash.cfg"] =
            entrytest::ReadBytes(std::string(TEST_DATA_DIR) + "/blf/old_layout_flash.cfg");
        WriteBoard("old", ReadText(std::string(TEST_DATA_DIR) + "/blf/old_layout.blf"), oldFiles);

        for (const char* pszBoard : {"nand", "emmc", "split", "hotfix", "rsa", "ec", "ddr"})
            KeepPackage(pszBoard);
        // An upload of two areas, and the same with a maximum size too small.
        const std::string strUpload = "[Upload_Property]\nUpload_Area_Nums = 2\nMax_Upload_Size = 0x1000000\n"
                                      "Blf_Version = V2.0.0\nFlash_Family = NAND\nPlatForm_Type = 6\n"
                                      "[Upload_Areas_List]\n1_Area_Type = Flash\n1_Area_SubType = SPI_NAND_FLASH\n"
                                      "1_Area_Offset = 0x20000\n1_Area_DataSize = 0x1000\n"
                                      "1_Area_UploadData_SaveFile = area1.bin\n2_Area_Type = Flash\n"
                                      "2_Area_SubType = SPI_NAND_FLASH\n2_Area_Offset = 0x40000\n";
        const std::string strGoodUpload =
            strUpload + "2_Area_DataSize = 0x2000\n2_Area_UploadData_SaveFile = area2.bin\n";
        entrytest::WriteBytes(Board("nand") + "/upload.cfg", Bytes(strGoodUpload.begin(), strGoodUpload.end()));

        // Broken as a careless user leaves a board: an image removed, with another board's FBF file and a
        // package cut short; the HSM's board with its boot TIM left without signature.
        WriteBoard("missing", entrytest::kBoardBlf, {{"obm.bin", Pattern(4096, 13)}});
        std::string strCutUpload = strGoodUpload;
        Replace(strCutUpload, "Max_Upload_Size = 0x1000000", "Max_Upload_Size = 0x100");
        entrytest::WriteBytes(Board("missing") + "/upload.cfg", Bytes(strCutUpload.begin(), strCutUpload.end()));
        fs::copy_file(Board("rsa") + "/FBF_h.bin", Board("missing") + "/FBF_h.bin");
        const std::string strPackage = ReadText(Board("nand") + "/package.zip");
        entrytest::WriteBytes(Board("missing") + "/package.zip",
                              Bytes(strPackage.begin(), strPackage.begin() + strPackage.size() / 2));
        fs::copy(Board("hsm"), Board("unsigned"), fs::copy_options::recursive);
        ASSERT_TRUE(tool_test::RunOk({"-m", "1", "-r", Board("rsa") + "/board.blf", "-t", "1", "-k", strPublicKey, "-i",
                                      Board("unsigned") + "/TIM.bin"}));
    }

    // Runs the driver over each list of steps, all at once, each in a process of its own; the folder of
    // each run's outputs.
    std::vector<std::string> Run(const std::vector<std::vector<std::string>>& runs, const std::string& strKind)
    {
        std::vector<std::string> outs;
        std::vector<RunningProgram> started;
        for (size_t i = 0; i < runs.size(); ++i)
        {
            outs.push_back(m_folder.MakeFolder(strKind + std::to_string(i)));
            std::vector<std::string> argv{ZQ_SEQUENCE_DRIVER, s_strBoards, outs.back()};
            argv.insert(argv.end(), runs[i].begin(), runs[i].end());
            started.push_back(StartArgv(argv));
            if (started.size() == 3 || i + 1 == runs.size())
            {
                for (RunningProgram& run : started)
                {
                    const ProgramResult result = FinishArgv(run, std::chrono::hours(24));
                    EXPECT_EQ(result.exitCode, 0) << result.output;
                }
                started.clear();
            }
        }
        return outs;
    }

    ScratchFolder m_folder{"sequence-run"};
    static ScratchFolder* s_pFolder;
    static std::string s_strBoards;
};
ScratchFolder* CallSequence::s_pFolder = nullptr;
std::string CallSequence::s_strBoards;

const char* const kBoards[] = {"nand", "emmc", "split", "hotfix", "rsa", "ec", "hsm", "ddr", "missing", "unsigned"};

// A walk through the complete directed graph of the steps (loops included) that takes every edge once:
// every ordered pair of steps, the same step twice too, follows one after the other somewhere in it.
std::vector<size_t> EveryPairOnce(size_t nSteps)
{
    std::vector<size_t> next(nSteps, 0), stack{0}, walk;
    while (!stack.empty())
    {
        const size_t at = stack.back();
        if (next[at] < nSteps)
            stack.push_back(next[at]++);
        else
        {
            walk.push_back(at);
            stack.pop_back();
        }
    }
    std::reverse(walk.begin(), walk.end());
    return walk;
}

// What differs between two outputs of a step: the files, and the first lines of result.txt that differ.
std::string Difference(const std::map<std::string, std::string>& fresh, const std::map<std::string, std::string>& after)
{
    std::ostringstream text;
    std::set<std::string> names;
    for (const auto& files : {fresh, after})
        for (const auto& entry : files)
            names.insert(entry.first);
    for (const std::string& strName : names)
    {
        const auto a = fresh.find(strName), b = after.find(strName);
        if (a != fresh.end() && b != after.end() && a->second == b->second)
            continue;
        if (a == fresh.end() || b == after.end())
        {
            text << "  " << strName << (a == fresh.end() ? " only after the others" : " only in a fresh process")
                 << "\n";
            continue;
        }
        text << "  " << strName << " differs (" << a->second.size() << " and " << b->second.size() << " bytes)\n";
        if (strName != "result.txt" && fs::path(strName).extension() != ".blf")
            continue;
        std::istringstream one(a->second), two(b->second);
        std::string strOne, strTwo;
        int nShown = 0;
        for (;;)
        {
            const bool bOne = static_cast<bool>(std::getline(one, strOne));
            const bool bTwo = static_cast<bool>(std::getline(two, strTwo));
            if ((!bOne && !bTwo) || nShown == 6)
                break;
            if (!bOne || !bTwo || strOne != strTwo)
            {
                text << "    fresh: " << (bOne ? strOne : "<end>") << "\n    after: " << (bTwo ? strTwo : "<end>")
                     << "\n";
                ++nShown;
            }
        }
    }
    return text.str();
}

TEST_F(CallSequence, EveryCallWritesWhatItWritesInAFreshProcessWhateverRanBefore)
{
    std::vector<std::string> steps;
    for (const char* pszCall : kCalls)
    {
        const auto few = kFewBoards.find(pszCall);
        for (const char* pszBoard : kBoards)
            if (few == kFewBoards.end() ||
                std::find_if(few->second.begin(), few->second.end(),
                             [&](const char* psz) { return std::string(psz) == pszBoard; }) != few->second.end())
                steps.push_back(std::string(pszCall) + "/" + pszBoard);
    }

    std::vector<std::vector<std::string>> freshRuns;
    for (const std::string& strStep : steps)
        freshRuns.push_back({strStep});
    const std::vector<std::string> freshOuts = Run(freshRuns, "fresh");
    std::vector<std::map<std::string, std::string>> fresh;
    for (const std::string& strOut : freshOuts)
        fresh.push_back(Tree(strOut + "/0"));

    // The table holds good boards and broken ones: a comparison of refusals alone would hold nothing.
    const auto freshResult = [&](const std::string& strStep)
    {
        const size_t n = std::find(steps.begin(), steps.end(), strStep) - steps.begin();
        const std::string& strResult = fresh.at(n)["result.txt"];
        return strResult.substr(0, strResult.find('\n'));
    };
    for (const char* pszBoard : {"nand", "emmc", "split", "hotfix", "rsa", "ec", "ddr"})
        for (const char* pszCall : {"read-blf", "download", "prepare-folder", "package", "tim"})
        {
            const std::string strStep = std::string(pszCall) + "/" + pszBoard;
            EXPECT_EQ(freshResult(strStep), strStep + " returned 1");
        }
    for (const char* pszStep : {"with-fbf/nand", "with-fbf/rsa", "with-fbf/ec", "web/hsm", "web-ex/hsm", "upload/nand"})
        EXPECT_EQ(freshResult(pszStep), std::string(pszStep) + " returned 1");
    for (const char* pszStep : {"read-blf/missing", "read-blf/unsigned", "download/missing", "upload/missing"})
        EXPECT_EQ(freshResult(pszStep), std::string(pszStep) + " returned 0");

    // A record filled again holds what a fresh record holds; one that a failed call left holds what it
    // held before, so there only the lines compare.
    for (const char* pszBoard : kBoards)
    {
        bool bFilled = true;
        const auto step = [&](const char* pszCall)
        {
            const size_t n =
                std::find(steps.begin(), steps.end(), std::string(pszCall) + "/" + pszBoard) - steps.begin();
            std::map<std::string, std::string> files = fresh.at(n);
            std::string& strResult = files["result.txt"];
            strResult.erase(0, strResult.find(" returned "));  // the step's name
            bFilled = bFilled && strResult.rfind(" returned 1\n", 0) == 0;
            if (!bFilled)
                return std::map<std::string, std::string>{{"lines", strResult.substr(strResult.find("\nlines:\n"))}};
            return files;
        };
        const std::map<std::string, std::string> read = step("read-blf");
        EXPECT_EQ(Difference(read, step("refill")), "") << pszBoard << ": a record filled again";
    }

    // The walk cut into a few processes, each piece beginning with the step the last one ended with.
    const std::vector<size_t> walk = EveryPairOnce(steps.size());
    const size_t nPieces = 4, nLength = (walk.size() + nPieces - 1) / nPieces;
    std::vector<std::vector<size_t>> pieces;
    for (size_t nFrom = 0; nFrom + 1 < walk.size(); nFrom += nLength)
        pieces.emplace_back(walk.begin() + nFrom, walk.begin() + std::min(walk.size(), nFrom + nLength + 1));
    std::vector<std::vector<std::string>> runs;
    for (const auto& piece : pieces)
    {
        runs.emplace_back();
        for (size_t n : piece)
            runs.back().push_back(steps[n]);
    }
    const std::vector<std::string> outs = Run(runs, "after");

    // A model held while other calls run (an editing window's): it is saved as it is saved at once.
    const char* const heldBoards[] = {"old", "nand", "rsa"};
    std::vector<std::vector<std::string>> heldRuns;
    for (const char* pszBoard : heldBoards)
    {
        const std::string strBoard = pszBoard;
        freshRuns.push_back({"save/" + strBoard});
        heldRuns.emplace_back();
        for (const std::string& strStep : steps)
            heldRuns.back().insert(heldRuns.back().end(), {"hold/" + strBoard, strStep, "save/" + strBoard});
    }
    const std::vector<std::string> savedOuts =
        Run({freshRuns.end() - static_cast<long>(heldRuns.size()), freshRuns.end()}, "saved");
    const std::vector<std::string> heldOuts = Run(heldRuns, "held");
    for (size_t b = 0; b < heldRuns.size(); ++b)
    {
        const std::map<std::string, std::string> saved = Tree(savedOuts[b] + "/0");
        EXPECT_EQ(saved.count("saved.blf"), 1u) << heldBoards[b] << ": no model saved";
        for (size_t i = 2; i < heldRuns[b].size(); i += 3)
        {
            const std::string strDifference = Difference(saved, Tree(heldOuts[b] + "/" + std::to_string(i)));
            EXPECT_EQ(strDifference, "") << "the model of " << heldBoards[b] << " saved after " << heldRuns[b][i - 1];
        }
    }

    // Each difference once per pair of steps, with the calls that ran before it in its process.
    std::set<std::string> reported;
    for (size_t p = 0; p < pieces.size(); ++p)
        for (size_t i = 1; i < pieces[p].size(); ++i)
        {
            const size_t nStep = pieces[p][i];
            const std::string strDifference = Difference(fresh[nStep], Tree(outs[p] + "/" + std::to_string(i)));
            const std::string strPair = steps[pieces[p][i - 1]] + " then " + steps[nStep];
            if (strDifference.empty() || !reported.insert(strPair).second)
                continue;
            ADD_FAILURE() << steps[nStep] << " after " << steps[pieces[p][i - 1]] << " (call " << i
                          << " of its process) differs from a fresh process:\n"
                          << strDifference;
        }
}

// A BLF model loaded (and saved) for one board leaves the process reading the copy it saved for that BLF
// alone: a preparation of another board whose BLF has the same file name, or of the loaded board never
// saved, reads that board's own BLF.
TEST_F(CallSequence, AModelOfOneBoardLeavesEveryOtherBoardReadFromItsOwnBlf)
{
    const std::string strSaved = m_folder.MakeFolder("saved") + "/board.blf";
    const struct
    {
        const char* name;
        const char* modelBoard;
        bool save;
        const char* readBoard;
        int flashFamily;  // of the board read
    } cases[] = {
        {"a loaded model never saved, the same board read", "nand", false, "nand", 0},
        {"a loaded model never saved, another board read", "nand", false, "emmc", 1},
        {"a model saved under the same file name, another board read", "nand", true, "emmc", 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CTimDescriptor descriptor;
        BlfModel model;
        model.pTimDescriptor = &descriptor;
        testing::internal::CaptureStdout();
        bool bModel = LoadBlfModel((Board(c.modelBoard) + "/board.blf").c_str(), &model);
        if (bModel && c.save)
            bModel = SaveBlfModel(strSaved.c_str(), &model);
        ClearBlfModel(model);
        InstanceParams* pParams = MallocInstanceParams();
        const bool bRead = ReadBLF(pParams, (Board(c.readBoard) + "/board.blf").c_str());
        const std::string strPrinted = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(bModel) << strPrinted;
        EXPECT_TRUE(bRead) << strPrinted;
        EXPECT_EQ(pParams->FlashFamilyType, c.flashFamily);
        // The application image the container holds is the board's own.
        binfiledecode::Container container;
        if (bRead)
        {
            ASSERT_EQ(binfiledecode::Read(entrytest::ReadBytes(entrytest::Text(pParams->BinFilePath)), container), "");
        }
        const Bytes app = entrytest::ReadBytes(Board(c.readBoard) + "/app.bin");
        bool bFound = false;
        for (const auto& [strEntry, bytes] : container.entries)
            bFound = bFound || std::search(bytes.begin(), bytes.end(), app.begin(), app.end()) != bytes.end();
        EXPECT_TRUE(bFound) << "no entry holds " << c.readBoard << "'s app.bin";
        FreeInstanceParams(pParams);
    }

    // A board saved in place, whose copy a preparation since has removed (a package first turns the copy
    // off), is read from its own file once a model turns the copy on again.
    const std::string strOwn = m_folder.Path() + "/own";
    fs::copy(Board("nand"), strOwn, fs::copy_options::recursive);
    const std::string strPackage = m_folder.File("between.zip");
    CTimDescriptor descriptor;
    BlfModel model;
    model.pTimDescriptor = &descriptor;
    testing::internal::CaptureStdout();
    bool bDone = LoadBlfModel((strOwn + "/board.blf").c_str(), &model) &&
                 SaveBlfModel((strOwn + "/board.blf").c_str(), &model) &&
                 MakeDownloadPackage((Board("emmc") + "/board.blf").c_str(), strPackage.c_str());
    ClearBlfModel(model);
    InstanceParams* pParams = MallocInstanceParams();
    bDone = bDone && ReadBLF(pParams, (Board("emmc") + "/board.blf").c_str());
    bDone = bDone && LoadBlfModel((Board("emmc") + "/board.blf").c_str(), &model);
    ClearBlfModel(model);
    const bool bRead = bDone && ReadBLF(pParams, (strOwn + "/board.blf").c_str());
    const std::string strPrinted = testing::internal::GetCapturedStdout();
    FreeInstanceParams(pParams);
    EXPECT_TRUE(bDone && bRead) << strPrinted;
}

// A model held while the host runs other calls is saved from the model itself: its flash family, its
// signature section, its old-layout paths are its own, not those of the BLF or flasher a later call took.
TEST_F(CallSequence, AModelHeldWhileOtherCallsRunIsSavedAsItWasLoaded)
{
    const std::string strFlasher = m_folder.Write("other-flasher.bin", "a flasher");
    const std::function<void()> prepareEmmc = [&]()
    {
        InstanceParams* pParams = MallocInstanceParams();
        EXPECT_TRUE(ReadBLF(pParams, (Board("emmc") + "/board.blf").c_str()));
        FreeInstanceParams(pParams);
    };
    const std::function<void()> packHsm = [&]()
    { EXPECT_TRUE(DoWebUpgradePackage((Board("hsm") + "/board.blf").c_str(), nullptr, nullptr, nullptr)); };
    const std::function<void()> prepareWithFlasher = [&]()
    {
        InstanceParams* pParams = MallocInstanceParams();
        EXPECT_EQ(PrepareDownloadWithFBF(pParams, (Board("nand") + "/board.blf").c_str(), strFlasher.c_str(),
                                         (Board("nand") + "/FBF_h.bin").c_str()),
                  1);
        FreeInstanceParams(pParams);
    };
    const struct
    {
        const char* name;
        const char* board;
        std::function<void()> between;
        const char* line;  // of the saved BLF
    } cases[] = {
        {"a NAND model after an eMMC board's preparation", "nand", prepareEmmc, "Flash_Block_Size = 0x20000\n"},
        {"a signed model after a web upgrade of a board whose TIM is built", "rsa", packHsm,
         "[Digital_Signature_Data]\n"},
        {"an old-layout model after a preparation with another flasher", "old", prepareWithFlasher,
         "Flasher Path = Flasher\\flasher.bin\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CTimDescriptor descriptor;
        BlfModel model;
        model.pTimDescriptor = &descriptor;
        const std::string strSaved = m_folder.File(std::string(c.board) + "-saved.blf");
        testing::internal::CaptureStdout();
        const bool bLoaded = LoadBlfModel((Board(c.board) + "/board.blf").c_str(), &model);
        c.between();
        const bool bSaved = bLoaded && SaveBlfModel(strSaved.c_str(), &model);
        const std::string strPrinted = testing::internal::GetCapturedStdout();
        ClearBlfModel(model);
        ASSERT_TRUE(bSaved) << strPrinted;
        EXPECT_NE(ReadText(strSaved).find(c.line), std::string::npos) << ReadText(strSaved);
    }
}

// The commit of a run killed at its nth step (counted from 0): two files in out, one in other.
int g_nKillAt = -1, g_nStep = 0;
int KillingHook(const char*, const std::string&)
{
    if (g_nStep++ == g_nKillAt)
        raise(SIGKILL);
    return 0;
}

// True when the commit was killed; false when it ran past its last step.
bool KilledCommit(const std::string& strDir, int nKillAt)
{
    fs::create_directories(strDir + "/out");
    fs::create_directories(strDir + "/other");
    const pid_t pid = fork();
    if (pid == 0)
    {
        test_support::QuietStdout();
        g_nKillAt = nKillAt;
        CRunCommit::SetTestHook(KillingHook);
        CReplacementFile a(strDir + "/out/a.bin"), b(strDir + "/out/b.bin"), c(strDir + "/other/c.bin");
        for (CReplacementFile* p : {&a, &b, &c})
            if (!p->Create() || !p->Write("new", 3))
                _exit(2);
        CRunCommit commit;
        commit.Add(a);
        commit.Add(b);
        commit.Add(c);
        _exit(commit.Apply() ? 0 : 1);
    }
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    return WIFSIGNALED(nStatus);
}

// What a call tells of a kept journal it meets, each call tells: a host's second package into the folder
// of an interrupted commit whose other folder is gone is told so as the first was.
TEST_F(CallSequence, EachCallIntoTheFolderOfAKeptJournalSaysWhyItIsKept)
{
    bool bShown = false;
    for (int nKillAt = 0;; ++nKillAt)
    {
        SCOPED_TRACE("killed at step " + std::to_string(nKillAt));
        const std::string strDir = m_folder.MakeFolder("killed" + std::to_string(nKillAt));
        if (!KilledCommit(strDir, nKillAt))
            break;
        fs::remove_all(strDir + "/other");
        const std::string strWarning = "the folder " + strDir + "/other of an interrupted commit is missing";
        std::vector<bool> told;
        for (const char* pszPackage : {"/out/first.zip", "/out/second.zip"})
        {
            testing::internal::CaptureStdout();
            const bool bMade =
                MakeDownloadPackage((Board("nand") + "/board.blf").c_str(), (strDir + pszPackage).c_str());
            const std::string strPrinted = testing::internal::GetCapturedStdout();
            EXPECT_TRUE(bMade) << strPrinted;
            told.push_back(strPrinted.find(strWarning) != std::string::npos);
        }
        EXPECT_EQ(told[0], told[1]);
        bShown = bShown || told[0];
    }
    EXPECT_TRUE(bShown) << "no kill left a journal kept for its missing folder: the case shows nothing";
}
}  // namespace
