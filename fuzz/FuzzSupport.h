#ifndef FUZZ_SUPPORT_H
#define FUZZ_SUPPORT_H

// Shared by the fuzz targets: a private work folder inside the engine's temporary root (made once per
// process by g_Engine), inputs written there as files for the readers that take a path, and the
// reader's messages kept off the fuzzer's output unless FUZZ_VERBOSE is set.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "InstanceParams.h"
#include "ZUV_QEX.h"

namespace fuzz
{
// The work folder, made on first use; empty when the engine has no private root, so a run never
// writes beside the program. Callers stop the run when it is empty.
inline const std::string& WorkFolder()
{
    static const std::string s_Folder = [] {
        if (!g_Engine.HasPrivateTempRoot())
            return std::string();
        const std::string strFolder = g_Engine.GetTempRoot() + "/fuzz";
        std::error_code ec;
        std::filesystem::create_directories(strFolder, ec);
        return ec ? std::string() : strFolder;
    }();
    return s_Folder;
}

// Silences standard output (the readers print every step) unless FUZZ_VERBOSE is set; stops the
// process when there is no work folder.
inline void Setup()
{
    if (WorkFolder().empty()) {
        std::fprintf(stderr, "fuzz: no private temporary folder\n");
        std::abort();
    }
    if (std::getenv("FUZZ_VERBOSE") == nullptr) {
        std::fflush(stdout);
        const int fd = open("/dev/null", O_WRONLY);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            close(fd);
        }
    }
}

inline std::string PathOf(const std::string& strName)
{
    return WorkFolder() + "/" + strName;
}

// Writes the bytes to the named file of the work folder and returns its path.
inline std::string WriteInput(const std::string& strName, const uint8_t* pData, size_t nSize)
{
    const std::string strPath = PathOf(strName);
    FILE* pFile = std::fopen(strPath.c_str(), "wb");
    if (pFile == nullptr)
        std::abort();
    if (nSize != 0 && std::fwrite(pData, 1, nSize, pFile) != nSize)
        std::abort();
    std::fclose(pFile);
    return strPath;
}

inline std::string WriteInput(const std::string& strName, const std::string& strText)
{
    return WriteInput(strName, reinterpret_cast<const uint8_t*>(strText.data()), strText.size());
}

// An empty folder of that name inside the work folder (removed with what an earlier run left in it).
inline std::string FreshFolder(const std::string& strName)
{
    const std::string strPath = PathOf(strName);
    std::error_code ec;
    std::filesystem::remove_all(strPath, ec);
    std::filesystem::create_directories(strPath, ec);
    return strPath;
}

inline void RemovePath(const std::string& strPath)
{
    std::error_code ec;
    std::filesystem::remove_all(strPath, ec);
}

// Frees a download parameter record made with new and everything a reader put into it.
inline void FreeParams(InstanceParams* pParams)
{
    EmptyFbfSetList(pParams->FbfSetList);
    delete pParams->FbfSetList;
    EmptyUploadAreaList(pParams->UploadAreaList);
    delete pParams->UploadAreaList;
    for (char** ppText : {&pParams->DkbBinPath, &pParams->DkbTimPath, &pParams->ObmFilePath, &pParams->WtmFilePath,
                          &pParams->TziiFilePath, &pParams->ReservedPath, &pParams->BinFilePath})
        FreeParamText(*ppText);
    delete pParams;
}

// Runs a reader the way the command line and the exported entries do: whatever it throws is the
// refusal its caller reports, so it ends the input and nothing else.
inline void Guarded(const std::function<void()>& body)
{
    try {
        body();
    } catch (...) {
    }
}

// Splits an input into pieces at a marker line: piece i is the text before the i-th marker.
inline std::string Piece(const uint8_t* pData, size_t nSize, const std::string& strMarker, unsigned nIndex,
                         bool* pbFound = nullptr)
{
    const std::string strAll(reinterpret_cast<const char*>(pData), nSize);
    size_t nStart = 0;
    for (unsigned i = 0; i < nIndex; ++i) {
        const size_t n = strAll.find(strMarker, nStart);
        if (n == std::string::npos) {
            if (pbFound != nullptr)
                *pbFound = false;
            return std::string();
        }
        nStart = n + strMarker.size();
    }
    if (pbFound != nullptr)
        *pbFound = true;
    const size_t nEnd = strAll.find(strMarker, nStart);
    return strAll.substr(nStart, nEnd == std::string::npos ? std::string::npos : nEnd - nStart);
}
}  // namespace fuzz

#endif  // FUZZ_SUPPORT_H
