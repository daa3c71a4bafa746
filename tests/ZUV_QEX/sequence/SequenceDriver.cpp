// Runs library entries one after another in one process, as a host does, and writes what each call
// left for a host to read, so that a test can compare a call run after others with the same call run
// in a fresh process:
//   zq_sequence_driver BOARDS OUT CALL/BOARD...
// BOARDS holds one folder per board (board.blf and its images; package.zip, FBF_h.bin, upload.cfg,
// imei.bin and a folder release of its images side by side where the board has them; "refill" fills a
// record with the board "nand" first, "save" writes the model "hold" loaded for the board, or loads it).
// For the Nth call OUT/N holds result.txt (what the call returned, the record it filled and the lines it
// printed) and the files it wrote, each container (BinFile.bin) written out as
// its entries. The engine's root and OUT are named <root> and <out> there: they differ between processes
// and say nothing of the call. Exit 0 once every call ran, whatever the calls returned.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/rand.h>

#include "BlfModel.h"
#include "InstanceParams.h"
#include "TimDescriptor.h"
#include "ZUV_QEX_API.h"
#include "support/BinFileContainer.h"

namespace fs = std::filesystem;

namespace
{
std::string g_strRoot, g_strOut, g_strBoards;

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteAll(const fs::path& path, const std::string& strBytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << strBytes;
}

void ReplaceAll(std::string& str, const std::string& strFrom, const std::string& strTo)
{
    if (strFrom.empty())
        return;
    for (size_t at = str.find(strFrom); at != std::string::npos; at = str.find(strFrom, at + strTo.size()))
        str.replace(at, strFrom.size(), strTo);
}

// The process's own folders named by their part, so that two processes' texts compare.
std::string Normalised(std::string str)
{
    ReplaceAll(str, g_strRoot, "<root>");
    ReplaceAll(str, g_strOut, "<out>");
    ReplaceAll(str, g_strBoards, "<boards>");
    return str;
}

std::string Text(const char* psz) { return psz == nullptr ? "<null>" : Normalised(psz); }

// Where a call's outputs are written out: a file name for a path or an entry name.
std::string FlatName(const std::string& strName)
{
    std::string str = Normalised(strName);
    for (char& ch : str)
        if (ch == '/')
            ch = '%';
    return str;
}

// A file as a host reads it: a container as its entries (their order too), anything else as it is.
void DumpFile(const fs::path& file, const fs::path& dest, std::ostringstream& report)
{
    const std::string strBytes = ReadAll(file);
    binfiledecode::Container container;
    const binfiledecode::Bytes bytes(strBytes.begin(), strBytes.end());
    if (file.filename() == "BinFile.bin" && binfiledecode::Read(bytes, container).empty())
    {
        report << "container " << FlatName(file.string()) << ":";
        for (const std::string& strEntry : container.order)
        {
            report << " " << Normalised(strEntry);
            const binfiledecode::Bytes& entry = container.entries[strEntry];
            WriteAll(dest / (FlatName(file.string()) + "#" + FlatName(strEntry)),
                     std::string(entry.begin(), entry.end()));
        }
        report << "\n";
        return;
    }
    WriteAll(dest / FlatName(file.string()), strBytes);
}

// Every regular file below strFolder, by its path inside it.
void DumpFolder(const fs::path& folder, const fs::path& dest, std::ostringstream& report)
{
    std::error_code ec;
    std::vector<fs::path> files;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec))
            files.push_back(it->path());
    std::sort(files.begin(), files.end());
    report << "folder " << FlatName(folder.string()) << ":";
    for (const fs::path& file : files)
        report << " " << fs::relative(file, folder).string();
    report << "\n";
    for (const fs::path& file : files)
        DumpFile(file, dest, report);
}

void DumpRecord(const InstanceParams* pParams, const fs::path& dest, std::ostringstream& report)
{
    if (pParams == nullptr)
        return;
    report << "DkbBinPath " << Text(pParams->DkbBinPath) << "\nDkbTimPath " << Text(pParams->DkbTimPath)
           << "\nObmFilePath " << Text(pParams->ObmFilePath) << "\nWtmFilePath " << Text(pParams->WtmFilePath)
           << "\nTziiFilePath " << Text(pParams->TziiFilePath) << "\nPlatFormType " << pParams->PlatFormType
           << "\nFlashFamilyType " << pParams->FlashFamilyType << "\nCommand " << pParams->Command << "\nFlashPageSize "
           << pParams->FlashPageSize << "\nProductionMode " << pParams->ProductionMode << "\nBbcsEnabled "
           << pParams->BbcsEnabled << "\nCrcsEnabled " << pParams->CrcsEnabled << "\nBinFilePath "
           << Text(pParams->BinFilePath) << "\n";
    if (pParams->FbfSetList != nullptr)
        for (const FbfSetInfo* pSet : *pParams->FbfSetList)
        {
            report << "set " << pSet->DDRVendorID << " " << pSet->FlashInfo << " " << pSet->DDRVendorTypeNum << " "
                   << pSet->FlashTypeNum << ":";
            for (const std::string* pName : *pSet->FbfFileList)
                report << " " << Normalised(*pName);
            report << "\n";
        }
    if (pParams->UploadAreaList != nullptr)
        for (const UploadAreaInfo* pArea : *pParams->UploadAreaList)
            report << "upload area " << int(pArea->Type) << " " << int(pArea->SubType) << " " << int(pArea->Partition)
                   << " " << int(pArea->PartCount) << " " << pArea->Offset << " " << pArea->DataSize << " "
                   << int(pArea->Flags) << " " << int(pArea->ResetUE) << " " << int(pArea->ResetTimeDelay) << " "
                   << Text(pArea->SaveFile) << " " << Text(pArea->SecondText) << " " << int(pArea->FirstPiece) << "\n";
    if (pParams->BinFilePath != nullptr && fs::is_regular_file(pParams->BinFilePath))
        DumpFile(pParams->BinFilePath, dest, report);
}

struct Call
{
    std::string strBoard;  // the board's folder
    std::string strBlf;
    fs::path work;  // a scratch folder of the call, empty
    fs::path dest;  // where its outputs are written out
    std::ostringstream report;
    InstanceParams* pKept = nullptr;  // a record filled before the call, for "refill"
};

bool ReadBlfCall(Call& c)
{
    InstanceParams* pParams = MallocInstanceParams();
    const bool bResult = ReadBLF(pParams, c.strBlf.c_str());
    DumpRecord(pParams, c.dest, c.report);
    FreeInstanceParams(pParams);
    return bResult;
}

// A record a host fills again: the first board's preparation, then this one's (what is written out).
bool RefillCall(Call& c)
{
    InstanceParams* pParams = c.pKept;
    const bool bResult = ReadBLF(pParams, c.strBlf.c_str());
    DumpRecord(pParams, c.dest, c.report);
    return bResult;
}

bool UploadCall(Call& c)
{
    InstanceParams* pParams = MallocInstanceParams();
    const std::string strCfg = c.strBoard + "/upload.cfg";
    const bool bResult = PrepareUpload(pParams, strCfg.c_str());
    DumpRecord(pParams, c.dest, c.report);
    FreeInstanceParams(pParams);
    return bResult;
}

bool WithFbfCall(Call& c)
{
    InstanceParams* pParams = MallocInstanceParams();
    const std::string strFbf = c.strBoard + "/FBF_h.bin";
    const bool bResult = PrepareDownloadWithFBF(pParams, c.strBlf.c_str(), c.strBlf.c_str(), strFbf.c_str()) == 1;
    DumpRecord(pParams, c.dest, c.report);
    FreeInstanceParams(pParams);
    return bResult;
}

bool MarkCall(Call& c)
{
    InstanceParams* pParams = MallocInstanceParams();
    bool bResult = ReadBLF(pParams, c.strBlf.c_str());
    c.report << "read " << bResult << "\n";
    if (bResult)
        bResult = MarkFbfDeviceFlag(pParams, (pParams->Command & 1u) == 0);
    DumpRecord(pParams, c.dest, c.report);
    FreeInstanceParams(pParams);
    return bResult;
}

bool PrepareFolderCall(Call& c)
{
    const fs::path target = c.work / "target";
    const bool bResult = PrepareFbfFilesForDownload(c.strBlf.c_str(), target.c_str());
    DumpFolder(target, c.dest, c.report);
    return bResult;
}

extern "C" char** environ;

// unzip's exit status for the package unpacked into the folder.
int Unzip(std::string strPackage, std::string strFolder)
{
    std::string strUnzip = "unzip", strQuiet = "-q", strInto = "-d";
    char* argv[] = {strUnzip.data(), strQuiet.data(), strPackage.data(), strInto.data(), strFolder.data(), nullptr};
    pid_t pid = 0;
    int nStatus = 0;
    if (posix_spawnp(&pid, "unzip", nullptr, nullptr, argv, environ) != 0 || waitpid(pid, &nStatus, 0) != pid)
        return -1;
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}

bool PackageCall(Call& c)
{
    const fs::path package = c.work / "package.zip", unpacked = c.work / "unpacked";
    const bool bResult = MakeDownloadPackage(c.strBlf.c_str(), package.c_str());
    if (fs::exists(package))
    {
        fs::create_directories(unpacked);
        c.report << "unzip " << Unzip(package.string(), unpacked.string()) << "\n";
        DumpFolder(unpacked, c.dest, c.report);
    }
    return bResult;
}

// The package unpacked into a record, then its erase-all flag turned over inside the unpacked container.
bool DownloadCall(Call& c)
{
    InstanceParams* pParams = MallocInstanceParams();
    const std::string strPackage = c.strBoard + "/package.zip";
    bool bResult = DownloadWithPackage(strPackage.c_str(), pParams);
    DumpRecord(pParams, c.dest, c.report);
    if (bResult)
    {
        bResult = MarkFbfDeviceFlag(pParams, (pParams->Command & 1u) == 0);
        c.report << "marked " << bResult << "\n";
        DumpRecord(pParams, c.dest / "marked", c.report);
    }
    FreeInstanceParams(pParams);
    return bResult;
}

bool TimCall(Call& c)
{
    const fs::path folder = c.work / "tims";
    fs::create_directories(folder);
    const bool bResult = TimBuilder(c.strBlf.c_str(), folder.c_str(), false, false, nullptr);
    DumpFolder(folder, c.dest, c.report);
    return bResult;
}

void DumpWebPackage(Call& c)
{
    const fs::path fbf = fs::path(g_strRoot) / "fbf.bin";
    if (fs::exists(fbf))
        DumpFile(fbf, c.dest, c.report);
}

bool WebCall(Call& c)
{
    const bool bResult = DoWebUpgradePackage(c.strBlf.c_str(), nullptr, nullptr, nullptr);
    DumpWebPackage(c);
    return bResult;
}

// Old and new images the same (whole images packed): the board's folder "release" where it has one (its
// images side by side), else the board's own.
bool WebExCall(Call& c)
{
    const std::string strImages = fs::is_directory(c.strBoard + "/release") ? c.strBoard + "/release" : c.strBoard;
    const bool bResult =
        DoWebUpgradePackageEx(c.strBlf.c_str(), nullptr, strImages.c_str(), strImages.c_str(), 4096, 0, false);
    DumpWebPackage(c);
    return bResult;
}

bool RndCall(Call& c)
{
    std::vector<char> path(ZUVQEX_PATH_BUFFER, 0);
    std::snprintf(path.data(), path.size(), "%s/imei.bin", c.strBoard.c_str());
    char* paths[] = {path.data()};
    std::vector<unsigned char> storage(sizeof(RndFileGroups) + sizeof(RndFileGroup));
    RndFileGroups* pGroups = reinterpret_cast<RndFileGroups*>(storage.data());
    pGroups->GroupCount = 1;
    pGroups->Groups[0] = RndFileGroup{0xCAFE0010u, 1, paths};
    const fs::path rnd = c.work / "file.rnd", folder = c.work / "entries";
    bool bResult = RNDBuilder(pGroups, rnd.c_str());
    c.report << "built " << bResult << " " << Normalised(path.data()) << "\n";
    if (fs::exists(rnd))
        DumpFile(rnd, c.dest, c.report);
    RndEntryList list{nullptr, 0};
    bResult = InitRndParser(rnd.c_str(), folder.c_str(), &list) && bResult;
    for (uint32_t i = 0; i < list.Count; ++i)
        c.report << "entry " << list.Entries[i].EntryType << " " << list.Entries[i].Name << " "
                 << list.Entries[i].ExtraWord1 << " " << list.Entries[i].ExtraWord2 << " "
                 << list.Entries[i].BytesWritten << "\n";
    std::free(list.Entries);
    DumpFolder(folder, c.dest, c.report);
    return bResult;
}

bool ModelCall(Call& c)
{
    CTimDescriptor descriptor;
    BlfModel model;
    model.pTimDescriptor = &descriptor;
    const fs::path saved = c.work / "saved.blf";
    bool bResult = LoadBlfModel(c.strBlf.c_str(), &model);
    c.report << "loaded " << bResult << " platform " << model.PlatformId << " images " << descriptor.ImagesList().size()
             << "\n";
    if (bResult)
        bResult = SaveBlfModel(saved.c_str(), &model);
    if (fs::exists(saved))
        WriteAll(c.dest / "saved.blf", Normalised(ReadAll(saved)));
    ClearBlfModel(model);
    return bResult;
}

// A model a host holds between calls: "hold" loads it, "save" writes it (loading the board first when the
// model held is not that board's), as an editing window keeps the model while other calls run.
struct HeldModel
{
    CTimDescriptor descriptor;
    BlfModel model;
    std::string strBoard;
};
HeldModel* g_pHeld = nullptr;

bool LoadHeld(const Call& c)
{
    if (g_pHeld != nullptr)
        ClearBlfModel(g_pHeld->model);
    delete g_pHeld;
    g_pHeld = new HeldModel;
    g_pHeld->model.pTimDescriptor = &g_pHeld->descriptor;
    g_pHeld->strBoard = c.strBoard;
    return LoadBlfModel(c.strBlf.c_str(), &g_pHeld->model);
}

bool HoldCall(Call& c)
{
    const bool bResult = LoadHeld(c);
    c.report << "platform " << g_pHeld->model.PlatformId << " images " << g_pHeld->descriptor.ImagesList().size()
             << "\n";
    return bResult;
}

bool SaveCall(Call& c)
{
    const fs::path saved = c.work / "saved.blf";
    const bool bResult = SaveBlfModel(saved.c_str(), &g_pHeld->model);
    if (fs::exists(saved))
        WriteAll(c.dest / "saved.blf", Normalised(ReadAll(saved)));
    ClearBlfModel(g_pHeld->model);
    delete g_pHeld;
    g_pHeld = nullptr;
    return bResult;
}

bool TempTimCall(Call& c)
{
    std::string strTim, strDkb, strTzii;
    const bool bResult = GenerateTimToTemp(c.strBlf, strTim, strDkb, strTzii);
    for (const std::string* pFile : {&strTim, &strDkb, &strTzii})
    {
        c.report << "file " << Normalised(*pFile) << "\n";
        if (!pFile->empty() && fs::is_regular_file(*pFile))
            DumpFile(*pFile, c.dest, c.report);
    }
    return bResult;
}

const std::map<std::string, std::function<bool(Call&)>>& Calls()
{
    static const std::map<std::string, std::function<bool(Call&)>> calls = {
        {"read-blf", ReadBlfCall}, {"with-fbf", WithFbfCall},
        {"mark", MarkCall},        {"prepare-folder", PrepareFolderCall},
        {"package", PackageCall},  {"download", DownloadCall},
        {"tim", TimCall},          {"web", WebCall},
        {"web-ex", WebExCall},     {"rnd", RndCall},
        {"model", ModelCall},      {"temp-tim", TempTimCall},
        {"refill", RefillCall},    {"upload", UploadCall},
        {"hold", HoldCall},        {"save", SaveCall}};
    return calls;
}

// ECDSA signs with a fresh random number each time, so two runs of a call on an EC board differ in their
// signatures alone. Each call draws the same numbers here instead, from its start.
uint64_t g_nRandomState = 0;
int SameRandomBytes(unsigned char* pBytes, int nCount)
{
    for (int i = 0; i < nCount; ++i)
    {
        g_nRandomState = g_nRandomState * 6364136223846793005u + 1442695040888963407u;
        pBytes[i] = static_cast<unsigned char>(g_nRandomState >> 33);
    }
    return 1;
}
int RandomStatus() { return 1; }
RAND_METHOD g_sameRandom = {nullptr, SameRandomBytes, nullptr, nullptr, SameRandomBytes, RandomStatus};

// The call's printed lines (standard output and error, in one stream as a console shows them).
std::string Captured(const std::function<bool()>& run, bool& bResult)
{
    std::fflush(stdout);
    std::fflush(stderr);
    const int nOut = dup(STDOUT_FILENO), nErr = dup(STDERR_FILENO);
    const int nLines = memfd_create("lines", MFD_CLOEXEC);
    if (nOut < 0 || nErr < 0 || nLines < 0 || dup2(nLines, STDOUT_FILENO) < 0 || dup2(nLines, STDERR_FILENO) < 0)
    {
        std::perror("capture");
        std::exit(3);
    }
    g_nRandomState = 1;
    bResult = run();
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(nOut, STDOUT_FILENO);
    dup2(nErr, STDERR_FILENO);
    close(nOut);
    close(nErr);
    std::string strLines;
    char buffer[4096];
    lseek(nLines, 0, SEEK_SET);
    for (ssize_t n; (n = read(nLines, buffer, sizeof buffer)) > 0;)
        strLines.append(buffer, static_cast<size_t>(n));
    close(nLines);
    return strLines;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: %s BOARDS OUT CALL/BOARD...\n", argv[0]);
        return 3;
    }
    RAND_set_rand_method(&g_sameRandom);
    char szRoot[ZUVQEX_PATH_BUFFER];
    if (!GetTempRootFolder(szRoot, sizeof szRoot))
        return 3;
    g_strRoot = szRoot;
    g_strBoards = fs::absolute(argv[1]).string();
    g_strOut = fs::absolute(argv[2]).string();
    for (int i = 3; i < argc; ++i)
    {
        const std::string strStep = argv[i];
        const size_t nSlash = strStep.find('/');
        const auto found = Calls().find(strStep.substr(0, nSlash));
        if (nSlash == std::string::npos || found == Calls().end())
        {
            std::fprintf(stderr, "no call %s\n", argv[i]);
            return 3;
        }
        Call c;
        c.strBoard = g_strBoards + "/" + strStep.substr(nSlash + 1);
        c.strBlf = c.strBoard + "/board.blf";
        c.dest = fs::path(g_strOut) / std::to_string(i - 3);
        c.work = fs::path(g_strOut) / "work";
        fs::remove_all(c.work);
        fs::create_directories(c.work);
        fs::create_directories(c.dest);
        bool bResult = false;
        if (found->first == "refill")
        {
            c.pKept = MallocInstanceParams();
            const std::string strFirst = g_strBoards + "/nand/board.blf";
            Captured([&]() { return ReadBLF(c.pKept, strFirst.c_str()); }, bResult);
        }
        if (found->first == "save" && (g_pHeld == nullptr || g_pHeld->strBoard != c.strBoard))
            Captured([&]() { return LoadHeld(c); }, bResult);
        const std::string strLines = Captured([&]() { return found->second(c); }, bResult);
        if (c.pKept != nullptr)
            FreeInstanceParams(c.pKept);
        WriteAll(c.dest / "result.txt", strStep + " returned " + std::to_string(bResult) + "\n" + c.report.str() +
                                            "lines:\n" + Normalised(strLines));
        fs::remove_all(c.work);
    }
    return 0;
}
