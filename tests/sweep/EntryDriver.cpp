// Runs one library entry for the fault sweep, as a host program would:
//   zq_entry_driver make-package BLF PACKAGE
//   zq_entry_driver prepare-fbf BLF TARGET
//   zq_entry_driver download PACKAGE           (a good call, then the same call again)
//   zq_entry_driver rnd-build RND TYPE PATH...
//   zq_entry_driver rnd-parse RND FOLDER
//   zq_entry_driver web-upgrade BLF SPLIT OLD NEW
//   zq_entry_driver web-upgrade-ex BLF SPLIT OLD NEW FRAGMENT
//   zq_entry_driver web-upgrade-again BLF SPLIT OLD NEW  (a good call, then the same call again; "" for
//                                                     a folder not given)
//   zq_entry_driver mark BLF                   (ReadBLF, then MarkFbfDeviceFlag with the flag turned over)
//   zq_entry_driver tim-build BLF FOLDER
// Exit 0 when the entry returned true, 1 when it returned false, 2 when the record a failed second
// download left names files that are not those of the good call, or when the mark changed more or
// other than the erase-all word and flag (a true call) or changed anything (a false one), or when a
// failed second web-upgrade call left an fbf.bin in the root. With the
// fault library preloaded, "download" and "mark" start their counting after the preparing call
// (zq_fault_start), so does "web-upgrade-again", and the web-upgrade forms copy the call's fbf.bin to
// $ZQ_FBF_COPY, as a host reads
// it before the engine's root goes at exit.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "ZUV_QEX_API.h"

namespace fs = std::filesystem;

namespace
{
void FaultCounting(const char* pszSwitch)
{
    if (auto pSwitch = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, pszSwitch)))
        pSwitch();
}

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every file below strFolder by its path, with its bytes.
std::map<std::string, std::string> Contents(const std::string& strFolder)
{
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(strFolder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec))
            files[it->path().string()] = ReadAll(it->path());
    return files;
}

int Download(const char* pszPackage)
{
    InstanceParams* pParams = MallocInstanceParams();
    if (pParams == nullptr || !DownloadWithPackage(pszPackage, pParams) || pParams->BinFilePath == nullptr)
    {
        std::fprintf(stderr, "the good download failed\n");
        return 3;
    }
    const std::string strBinFile = pParams->BinFilePath;
    const std::string strFolder = fs::path(strBinFile).parent_path().string();
    const std::map<std::string, std::string> before = Contents(strFolder);
    FaultCounting("zq_fault_start");
    const bool bResult = DownloadWithPackage(pszPackage, pParams);
    FaultCounting("zq_fault_stop");
    if (pParams->BinFilePath == nullptr || Contents(fs::path(pParams->BinFilePath).parent_path().string()) != before)
    {
        std::fprintf(stderr, "the record names files other than the good call's\n");
        return 2;
    }
    FreeInstanceParams(pParams);
    return bResult ? 0 : 1;
}

// The container and the FBF files the record's sets name (entries of the container, or files), with
// their bytes.
std::map<std::string, std::string> FbfFiles(const InstanceParams& params)
{
    std::map<std::string, std::string> files;
    std::error_code ec;
    if (params.BinFilePath != nullptr)
        files[params.BinFilePath] = ReadAll(params.BinFilePath);
    if (params.FbfSetList != nullptr)
        for (const FbfSetInfo* pSet : *params.FbfSetList)
            if (pSet != nullptr && pSet->FbfFileList != nullptr)
                for (const std::string* pName : *pSet->FbfFileList)
                    if (fs::is_regular_file(*pName, ec))
                        files[*pName] = ReadAll(*pName);
    return files;
}

// True when after differs from before in one word of one file only (an entry of the container need not
// start on a word), and that word is bSet.
bool OnlyTheFlagWord(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after,
                     bool bSet)
{
    if (before.size() != after.size())
        return false;
    int nChangedFiles = 0;
    for (const auto& [strName, strBefore] : before)
    {
        auto found = after.find(strName);
        if (found == after.end() || found->second.size() != strBefore.size())
            return false;
        const std::string& strAfter = found->second;
        if (strAfter == strBefore)
            continue;
        ++nChangedFiles;
        size_t nFirst = 0, nLast = 0;
        for (size_t i = 0; i < strBefore.size(); ++i)
            if (strBefore[i] != strAfter[i])
            {
                if (nLast == 0)
                    nFirst = i;
                nLast = i + 1;
            }
        const size_t nWord = nFirst;
        if (nLast > nWord + 4 || nWord + 4 > strAfter.size())
            return false;
        const std::string strExpected{static_cast<char>(bSet ? 1 : 0), 0, 0, 0};
        if (strAfter.compare(nWord, 4, strExpected) != 0)
            return false;
    }
    return nChangedFiles == 1;
}

int Mark(const char* pszBlf)
{
    InstanceParams* pParams = MallocInstanceParams();
    if (pParams == nullptr || !ReadBLF(pParams, pszBlf) || pParams->FbfSetList == nullptr ||
        pParams->FbfSetList->empty())
    {
        std::fprintf(stderr, "the preparation failed\n");
        return 3;
    }
    const std::map<std::string, std::string> before = FbfFiles(*pParams);
    const uint32_t uiCommand = pParams->Command;
    const bool bSet = (uiCommand & 1u) == 0;  // turned over, so that the word changes
    FaultCounting("zq_fault_start");
    const bool bResult = MarkFbfDeviceFlag(pParams, bSet);
    FaultCounting("zq_fault_stop");
    const std::map<std::string, std::string> after = FbfFiles(*pParams);
    const bool bAsBefore = after == before && pParams->Command == uiCommand;
    const bool bMarked =
        OnlyTheFlagWord(before, after, bSet) && pParams->Command == ((uiCommand & ~1u) | (bSet ? 1u : 0u));
    FreeInstanceParams(pParams);
    if (bResult ? !bMarked : !bAsBefore)
    {
        std::fprintf(stderr, bResult ? "the mark changed more than the erase-all word and flag\n"
                                     : "the failed mark changed the FBF files or the record\n");
        return 2;
    }
    return bResult ? 0 : 1;
}

// The fbf.bin of the call, kept where the sweep can compare it.
void CopyPackage()
{
    FaultCounting("zq_fault_stop");
    const char* pszCopy = std::getenv("ZQ_FBF_COPY");
    char szRoot[4096];
    if (pszCopy == nullptr || !GetTempRootFolder(szRoot, sizeof szRoot))
        return;
    std::error_code ec;
    fs::copy_file(fs::path(szRoot) / "fbf.bin", pszCopy, fs::copy_options::overwrite_existing, ec);
}

const char* FolderArgument(const char* psz) { return *psz == '\0' ? nullptr : psz; }

// The package of a good call, then the same call under the fault: a false result must leave no fbf.bin,
// the earlier call's least of all, as a host reads whatever is there (but for one whose removal failed
// and that the call names).
int WebUpgradeAgain(const char* pszBlf, const char* pszSplit, const char* pszOld, const char* pszNew)
{
    char szRoot[4096];
    if (!DoWebUpgradePackage(pszBlf, pszSplit, FolderArgument(pszOld), FolderArgument(pszNew)) ||
        !GetTempRootFolder(szRoot, sizeof szRoot))
    {
        std::fprintf(stderr, "the good web-upgrade call failed\n");
        return 3;
    }
    // The call's lines are read back: a package whose removal itself failed is named there, and stays.
    std::fflush(stdout);
    const int nSaved = dup(STDOUT_FILENO), nLines = memfd_create("lines", MFD_CLOEXEC);
    if (nSaved < 0 || nLines < 0 || dup2(nLines, STDOUT_FILENO) < 0)
        return 3;
    FaultCounting("zq_fault_start");
    const bool bResult = DoWebUpgradePackage(pszBlf, pszSplit, FolderArgument(pszOld), FolderArgument(pszNew));
    FaultCounting("zq_fault_stop");
    std::fflush(stdout);
    dup2(nSaved, STDOUT_FILENO);
    std::string strLines;
    char buffer[4096];
    for (ssize_t n; (n = pread(nLines, buffer, sizeof buffer, static_cast<off_t>(strLines.size()))) > 0;)
        strLines.append(buffer, static_cast<size_t>(n));
    std::fwrite(strLines.data(), 1, strLines.size(), stdout);
    const std::string strPackage = (fs::path(szRoot) / "fbf.bin").string();
    const bool bNamed = strLines.find("Removing the earlier " + strPackage + " failed") != std::string::npos;
    std::error_code ec;
    if (!bResult && !bNamed && fs::exists(fs::symlink_status(strPackage, ec)))
    {
        std::fprintf(stderr, "the failed call left an fbf.bin in the root\n");
        return 2;
    }
    if (bResult)
        CopyPackage();
    return bResult ? 0 : 1;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 3;
    const std::string strEntry = argv[1];
    if (strEntry == "make-package" && argc == 4)
        return MakeDownloadPackage(argv[2], argv[3]) ? 0 : 1;
    if (strEntry == "prepare-fbf" && argc == 4)
        return PrepareFbfFilesForDownload(argv[2], argv[3]) ? 0 : 1;
    if (strEntry == "download" && argc == 3)
        return Download(argv[2]);
    if (strEntry == "mark" && argc == 3)
        return Mark(argv[2]);
    if (strEntry == "tim-build" && argc == 4)
        return TimBuilder(argv[2], argv[3], false, false, nullptr) ? 0 : 1;
    if (strEntry == "rnd-build" && argc >= 5)
    {
        std::vector<std::unique_ptr<char[]>> buffers;
        std::vector<char*> paths;
        for (int i = 4; i < argc; ++i)
        {
            buffers.emplace_back(new char[ZUVQEX_PATH_BUFFER]());
            std::strncpy(buffers.back().get(), argv[i], ZUVQEX_PATH_BUFFER - 1);
            paths.push_back(buffers.back().get());
        }
        RndFileGroups* pGroups =
            static_cast<RndFileGroups*>(std::calloc(1, sizeof(RndFileGroups) + sizeof(RndFileGroup)));
        pGroups->GroupCount = 1;
        pGroups->Groups[0].EntryType = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 0));
        pGroups->Groups[0].PathCount = static_cast<uint32_t>(paths.size());
        pGroups->Groups[0].Paths = paths.data();
        const bool bResult = RNDBuilder(pGroups, argv[2]);
        std::free(pGroups);
        return bResult ? 0 : 1;
    }
    if (strEntry == "rnd-parse" && argc == 4)
    {
        RndEntryList list{nullptr, 0};
        const bool bResult = InitRndParser(argv[2], argv[3], &list);
        std::free(list.Entries);
        return bResult ? 0 : 1;
    }
    if (strEntry == "web-upgrade" && argc == 6)
    {
        const bool bResult = DoWebUpgradePackage(argv[2], argv[3], argv[4], argv[5]);
        if (bResult)
            CopyPackage();
        return bResult ? 0 : 1;
    }
    if (strEntry == "web-upgrade-again" && argc == 6)
        return WebUpgradeAgain(argv[2], argv[3], argv[4], argv[5]);
    if (strEntry == "web-upgrade-ex" && argc == 7)
    {
        const bool bResult = DoWebUpgradePackageEx(argv[2], argv[3], argv[4], argv[5], std::atoi(argv[6]), 0, false);
        if (bResult)
            CopyPackage();
        return bResult ? 0 : 1;
    }
    return 3;
}
