#ifndef SAMPLE_LIBRARIES_H
#define SAMPLE_LIBRARIES_H

// The two libraries the dialog drives, loaded at run time by full path from one folder (never through
// the loader's search path) and bound by name: the engine library's seven entries and the download
// engine's exports. A library that lacks an entry is not kept: no call goes through a null entry.

#include <functional>
#include <memory>
#include <string>

#include "DownloadEngineApi.h"
#include "ZUV_QEX_API.h"

// A loaded shared library; unloaded when the object goes.
class CDynamicLibrary
{
public:
    // Loads the file at the full path; null when it cannot be loaded.
    static std::unique_ptr<CDynamicLibrary> Open(const std::u16string& strPath);
    ~CDynamicLibrary();
    CDynamicLibrary(const CDynamicLibrary&) = delete;
    CDynamicLibrary& operator=(const CDynamicLibrary&) = delete;
    // The address of an exported name; null when it is not exported.
    void* Symbol(const char* pszName) const;

private:
    explicit CDynamicLibrary(void* hModule) : m_hModule(hModule) {}
    void* m_hModule;
};

// Reports a missing entry ("GetProcAddress for %s failed!").
using MissingEntryReporter = std::function<void(const char* pszName)>;

// The file names of the two libraries on this platform, and the name they are called by in messages.
extern const char16_t* const ENGINE_LIBRARY_FILE;    // libZUV_QEX.so or ZUV_QEX.dll
extern const char16_t* const DOWNLOAD_LIBRARY_FILE;  // libZorvoDownLoad.so or ZorvoDownLoad.dll

// The engine library with the seven entries the dialog calls (the types of the exported C header).
class CEngineLibrary
{
public:
    // Loads ENGINE_LIBRARY_FILE from the folder and finds all seven entries; null when it cannot be
    // loaded or an entry is missing (reported, the library unloaded again).
    static std::unique_ptr<CEngineLibrary> Load(const std::u16string& strFolder, const MissingEntryReporter& report);

    decltype(&::MallocInstanceParams) MallocInstanceParams = nullptr;
    decltype(&::FreeInstanceParams) FreeInstanceParams = nullptr;
    decltype(&::ReadBLF) ReadBLF = nullptr;
    decltype(&::PrepareDownloadWithFBF) PrepareDownloadWithFBF = nullptr;
    decltype(&::PrepareUpload) PrepareUpload = nullptr;
    decltype(&::MakeDownloadPackage) MakeDownloadPackage = nullptr;
    decltype(&::DownloadWithPackage) DownloadWithPackage = nullptr;

private:
    std::unique_ptr<CDynamicLibrary> m_pLibrary;
};

// The download engine with InitializeBL, TerminateBL and, where pointers are 64 bits,
// SetProcMessageCallback.
class CDownloadLibrary
{
public:
    // Loads DOWNLOAD_LIBRARY_FILE from the folder and finds its entries; null as CEngineLibrary::Load.
    static std::unique_ptr<CDownloadLibrary> Load(const std::u16string& strFolder, const MissingEntryReporter& report);

    InitializeBLFunc InitializeBL = nullptr;
    TerminateBLFunc TerminateBL = nullptr;
    SetProcMessageCallbackFunc SetProcMessageCallback = nullptr;  // null where pointers are 32 bits

private:
    std::unique_ptr<CDynamicLibrary> m_pLibrary;
};

// The full path of a file in a folder (a separator added when the folder lacks one).
std::u16string JoinFolder(const std::u16string& strFolder, const std::u16string& strName);

#endif  // SAMPLE_LIBRARIES_H
