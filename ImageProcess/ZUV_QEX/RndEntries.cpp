// The two reliable-data entries: unpacking an RND file and building one from groups of files.

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "EntryWrapper.h"
#include "AbsolutePath.h"
#include "FileIdentity.h"
#include "PathText.h"
#include "ProgramOutput.h"
#include "RunPlan.h"
#include "RndBuilder.h"
#include "RndFormat.h"
#include "RndParser.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"
#include "ZUV_QEX_API.h"

namespace
{
namespace fs = std::filesystem;

// A caller's path buffer as text; one with no terminator inside ZUVQEX_PATH_BUFFER bytes is refused.
std::string PathBufferText(const char* pszBuffer)
{
    const size_t nLength = strnlen(pszBuffer, ZUVQEX_PATH_BUFFER);
    if (nLength == ZUVQEX_PATH_BUFFER)
        throw CZUVQEXexception::Format("A path is not terminated within %d bytes", ZUVQEX_PATH_BUFFER);
    return std::string(pszBuffer, nLength);
}

bool AppendEntries(RndEntryList& list, const std::vector<RndEntryInfo>& vEntries)
{
    if (vEntries.empty())
        return true;
    void* pGrown = std::realloc(list.Entries, (static_cast<size_t>(list.Count) + vEntries.size()) * sizeof(RndEntryInfo));
    if (pGrown == nullptr)
        throw std::bad_alloc();
    list.Entries = static_cast<RndEntryInfo*>(pGrown);
    std::memcpy(list.Entries + list.Count, vEntries.data(), vEntries.size() * sizeof(RndEntryInfo));
    list.Count += static_cast<uint32_t>(vEntries.size());
    return true;
}

// Whether the bytes of the open file from nFrom to nTo are all the 0xFF fill.
bool IsFillUpTo(FILE* pFile, uint64_t nFrom, uint64_t nTo)
{
    if (fseeko(pFile, static_cast<off_t>(nFrom), SEEK_SET) != 0)
        return false;
    unsigned char buffer[4096];
    for (uint64_t nLeft = nTo - nFrom; nLeft > 0;)
    {
        const size_t nWant = static_cast<size_t>(std::min<uint64_t>(nLeft, sizeof buffer));
        if (std::fread(buffer, 1, nWant, pFile) != nWant)
            return false;
        for (size_t i = 0; i < nWant; ++i)
            if (buffer[i] != 0xFF)
                return false;
        nLeft -= nWant;
    }
    return true;
}

// Whether the file is a whole RND file as the builder writes one: the layout and checksum hold, the
// size is within the limit (or the first entry is Webdata), and the file ends at its end marker or at
// the limit with nothing but the 0xFF fill after the marker. A file that starts with an RND file and
// goes on with other bytes is not one.
bool IsWholeRndFile(const std::string& sPath)
{
    FILE* pFile = std::fopen(sPath.c_str(), "rb");
    if (pFile == nullptr)
        return false;
    struct stat st;
    RndFormat::CRndStreamSource source(pFile);
    RndFormat::Layout layout;
    std::string sFault;
    bool bWhole = fstat(fileno(pFile), &st) == 0 && RndFormat::CheckRndImage(source, layout, sFault);
    const uint64_t nSize = bWhole ? static_cast<uint64_t>(st.st_size) : 0;
    const bool bWebdata = !layout.entries.empty() && layout.entries.front().nType == RndFormat::TYPE_WEBDATA;
    bWhole = bWhole && (nSize <= g_nRndSizeLimit || bWebdata) &&
             (nSize == layout.nEnd ||
              (nSize == g_nRndSizeLimit && layout.nEnd < nSize && IsFillUpTo(pFile, layout.nEnd, nSize)));
    std::fclose(pFile);
    return bWhole;
}

// Whether the folder (sub-folders too, links not followed, as the folder is packed) holds the file of
// that device and inode, under whatever name.
bool FolderHoldsFile(const std::string& sFolder, dev_t nDevice, ino_t nInode)
{
    std::error_code ec;
    for (fs::recursive_directory_iterator it(sFolder, ec), end; !ec && it != end; it.increment(ec))
    {
        struct stat st;
        if (lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == nDevice &&
            st.st_ino == nInode)
            return true;
    }
    return false;
}

bool BuildRnd(RndFileGroups* pGroups, const char* pszRndFile)
{
    PrintLog("RNDBuilder for %s\n", pszRndFile != nullptr ? pszRndFile : "");
    if (pszRndFile == nullptr || *pszRndFile == '\0')
        throw CZUVQEXexception("Input RNDFilename is empty");
    if (pGroups == nullptr)
        throw CZUVQEXexception("Input RndFileGroups is empty");
    std::string sRndPath = pszRndFile;
    if (!CheckPathLength(sRndPath) || !SetAbsolutePath(sRndPath, false))
        return false;
    CRndBuilder builder;

    const int32_t nGroups = pGroups->GroupCount > 0 ? pGroups->GroupCount : 0;
    bool bImeiGroup = false;
    bool bWebdataGroup = false;
    uint64_t ullTotal = 0;  // 64 bits: a 32-bit total wraps past the size check
    for (int32_t g = 0; g < nGroups; ++g)
    {
        RndFileGroup& group = pGroups->Groups[g];
        bImeiGroup = bImeiGroup || group.EntryType == RndFormat::TYPE_IMEI;
        bWebdataGroup = bWebdataGroup || group.EntryType == RndFormat::TYPE_WEBDATA;
        for (uint32_t i = 0; i < group.PathCount; ++i)
        {
            if (group.Paths == nullptr || group.Paths[i] == nullptr)
                throw CZUVQEXexception::Format("Path %u of group %d is missing", i, g);
            std::string sPath = PathBufferText(group.Paths[i]);
            PrintLog("file is %s\n", sPath.c_str());
            if (!SetAbsolutePath(sPath, false) || !CheckPathLength(sPath))
                return false;
            std::memcpy(group.Paths[i], sPath.c_str(), sPath.size() + 1);
            PrintLog("file is %s  after SetAbsolutePath\n", sPath.c_str());
            struct stat st;
            if (stat(sPath.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
                ullTotal += static_cast<uint64_t>(st.st_size);
        }
    }

    // The RND file is written in place of its target: an input of that name would be lost. (A packed
    // folder's earlier RND file is passed over when the folder is packed.)
    CRunInputs inputs;
    struct stat target;
    const bool bTargetThere = stat(sRndPath.c_str(), &target) == 0 && S_ISREG(target.st_mode);
    for (int32_t g = 0; g < nGroups; ++g)
        for (uint32_t i = 0; i < pGroups->Groups[g].PathCount; ++i)
        {
            const std::string sPath = pGroups->Groups[g].Paths[i];
            inputs.Add(sPath);
            // A folder is packed whole: a file of it (by identity: any spelling, a link, a hard link from
            // outside) may be the target only when it is an earlier RND file, which the walk passes over
            // and this run replaces; any other is one of the user's files the folder holds.
            const bool bOfFolder = bTargetThere && IsDirectory(sPath) &&
                                   (IsBelowFolder(sRndPath, IdentifyPath(sPath)) ||
                                    FolderHoldsFile(sPath, target.st_dev, target.st_ino));
            if (bOfFolder && !IsWholeRndFile(sRndPath))
                throw CZUVQEXexception::Format("The RND file %s is a file of the folder %s, which this run reads "
                                               "whole, and is not an RND file: it is not replaced.",
                                               IdentifyPath(sRndPath).sResolved.c_str(),
                                               IdentifyPath(sPath).sResolved.c_str());
        }
    inputs.RefuseOutput(sRndPath, "RND file");

    if (!builder.CreateRnd(sRndPath.c_str()))
        throw CZUVQEXexception("CreateRnd failed");
    if (bImeiGroup && ullTotal > g_nRndSizeLimit)
        throw CZUVQEXexception::Format("Images length amount:0x%" PRIx64 " bytes exceeds 0x%x bytes limit!", ullTotal,
                                       g_nRndSizeLimit);

    unsigned nImeiFiles = 0;
    for (int32_t g = 0; g < nGroups; ++g)
    {
        const RndFileGroup& group = pGroups->Groups[g];
        for (uint32_t i = 0; i < group.PathCount; ++i)
        {
            const std::string sPath = group.Paths[i];
            PrintLog("RNDBuilder %s..............\n", sPath.c_str());
            PrintLog("AddEntry for file %s\n", sPath.c_str());
            const size_t nSlash = sPath.rfind('/');
            if (IsDirectory(sPath))
            {
                // Webdata folders keep their own name in the entry names.
                const bool bKeepName = group.EntryType == RndFormat::TYPE_WEBDATA && nSlash != std::string::npos;
                const std::string sPrefix = bKeepName ? sPath.substr(0, nSlash) : sPath;
                if (!AddFolderFiles(builder, sPath, group.EntryType, sPrefix))
                    return false;
                continue;
            }
            if (!FileExists(sPath))
            {
                PrintError("File %s don't exist.\n", sPath.c_str());
                return false;
            }
            std::string sEntryName = nSlash == std::string::npos ? sPath : sPath.substr(nSlash + 1);
            if (group.EntryType == RndFormat::TYPE_IMEI)
                sEntryName = ++nImeiFiles == 1 ? "IMEI.bin" : "IMEI2.bin";
            if (!builder.AddEntry(group.EntryType, sPath, "", sEntryName))
            {
                // The line itself says nothing after "for:"; the next one says what went wrong.
                const std::string strWrite = builder.WriteFailure();
                throw CZUVQEXexception::Format(
                    "File %s failed for:%s\n%s", sPath.c_str(), "",
                    strWrite.empty() ? "It could not be packed: the line before says why."
                                     : ("Writing its entry into the RND file failed: " + strWrite).c_str());
            }
        }
    }
    return builder.FinishRnd(bWebdataGroup);
}
}  // namespace

bool InitRndParser(const char* pszRndFile, const char* pszOutputFolder, RndEntryList* pList)
{
    return RunExportedEntry(false, [&]() -> bool {
        const char* pszNull = pszRndFile == nullptr        ? "the RND file path"
                              : pszOutputFolder == nullptr ? "the output folder"
                              : pList == nullptr           ? "the entry list"
                                                           : nullptr;
        if (pszNull != nullptr)
        {
            PrintError("InitRndParser: %s is null.\n", pszNull);
            return false;
        }
        // Both paths resolve against the program's folder, as every relative path of the engine does.
        std::string sRndPath = pszRndFile;
        std::string sOutputFolder = pszOutputFolder;
        bool bDone = CheckPathLength(sRndPath) && CheckPathLength(sOutputFolder) && SetAbsolutePath(sRndPath, false) &&
                     SetAbsolutePath(sOutputFolder, false);
        CEntryPlan plan;
        plan.Plan().AddInput(sRndPath);
        CRndParser parser;
        std::vector<RndEntryInfo> vEntries;
        bDone = bDone && parser.OpenReliableDataFile(sRndPath, sOutputFolder) && parser.CreateEntryFiles(vEntries);
        parser.EndOpenLine();
        if (!bDone)
        {
            PrintError("InitRndParser failed.\n");
            return false;
        }
        return AppendEntries(*pList, vEntries);
    });
}

bool RNDBuilder(RndFileGroups* pGroups, const char* pszRndFile)
{
    return RunExportedEntry(false, [&]() {
        CEntryPlan plan;
        return BuildRnd(pGroups, pszRndFile);
    });
}
