/*
 * Loads shared libraries by path and fills typed function pointers from their exported names. Each
 * Load joins the folder and file name, opens the library, then binds the entries one by one
 * through Bind. The wrapper object owns the open library, so its function pointers are valid only
 * while that object lives. Any failure returns null, and the half-filled wrapper unloads what it
 * had opened.
 */
#include "SampleLibraries.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "SampleText.h"

#ifdef _WIN32
const char16_t* const ENGINE_LIBRARY_FILE = u"ZUV_QEX.dll";
const char16_t* const DOWNLOAD_LIBRARY_FILE = u"ZorvoDownLoad.dll";
#else
const char16_t* const ENGINE_LIBRARY_FILE = u"libZUV_QEX.so";
const char16_t* const DOWNLOAD_LIBRARY_FILE = u"libZorvoDownLoad.so";
#endif

std::unique_ptr<CDynamicLibrary> CDynamicLibrary::Open(const std::u16string& strPath)
{
#ifdef _WIN32
    static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wide paths");
    // The altered search path makes the library's own dependencies resolve from its folder.
    HMODULE hModule =
        LoadLibraryExW(reinterpret_cast<const wchar_t*>(strPath.c_str()), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
#else
    std::string strUtf8;
    // Given a name without a slash, dlopen would search the loader's own path, so such a name is
    // refused here.
    if (strPath.find(u'/') == std::u16string::npos || !U16ToUtf8(strPath, strUtf8))
        return nullptr;
    // RTLD_NOW resolves the library's undefined functions here, so an unresolved one fails the
    // load and not a later call; RTLD_LOCAL keeps its symbols from serving libraries loaded
    // afterwards.
    void* hModule = dlopen(strUtf8.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
    if (hModule == nullptr)
        return nullptr;
    // An object is made only for a non-null handle, which is why the destructor closes it without
    // a test.
    return std::unique_ptr<CDynamicLibrary>(new CDynamicLibrary(reinterpret_cast<void*>(hModule)));
}

CDynamicLibrary::~CDynamicLibrary()
{
#ifdef _WIN32
    FreeLibrary(reinterpret_cast<HMODULE>(m_hModule));
#else
    dlclose(m_hModule);
#endif
}

void* CDynamicLibrary::Symbol(const char* pszName) const
{
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(m_hModule), pszName));
#else
    return dlsym(m_hModule, pszName);
#endif
}

std::u16string JoinFolder(const std::u16string& strFolder, const std::u16string& strName)
{
    // "/opt/app" and "a.so" give "/opt/app/a.so"; "/opt/app/" gives the same. An empty folder
    // gives the bare name, so no root slash appears.
    if (strFolder.empty() || strFolder.back() == u'/' || strFolder.back() == u'\\')
        return strFolder + strName;
    return strFolder + u'/' + strName;
}

namespace
{
// Finds one entry into fn; false (reported) when it is missing.
template <typename Fn>
bool Bind(const CDynamicLibrary& library, const char* pszName, Fn& fn, const MissingEntryReporter& report)
{
    // The cast is unchecked: Fn has to match the export's real signature and calling convention.
    fn = reinterpret_cast<Fn>(library.Symbol(pszName));
    if (fn == nullptr && report)
        report(pszName);
    return fn != nullptr;
}
}  // namespace

std::unique_ptr<CEngineLibrary> CEngineLibrary::Load(const std::u16string& strFolder,
                                                     const MissingEntryReporter& report)
{
    std::unique_ptr<CEngineLibrary> pEngine(new CEngineLibrary());
    pEngine->m_pLibrary = CDynamicLibrary::Open(JoinFolder(strFolder, ENGINE_LIBRARY_FILE));
    if (!pEngine->m_pLibrary)
        return nullptr;
    const CDynamicLibrary& lib = *pEngine->m_pLibrary;
    // The chain stops at the first missing entry, so one attempt reports at most one name.
    if (!Bind(lib, "MallocInstanceParams", pEngine->MallocInstanceParams, report) ||
        !Bind(lib, "FreeInstanceParams", pEngine->FreeInstanceParams, report) ||
        !Bind(lib, "ReadBLF", pEngine->ReadBLF, report) ||
        !Bind(lib, "PrepareDownloadWithFBF", pEngine->PrepareDownloadWithFBF, report) ||
        !Bind(lib, "PrepareUpload", pEngine->PrepareUpload, report) ||
        !Bind(lib, "MakeDownloadPackage", pEngine->MakeDownloadPackage, report) ||
        !Bind(lib, "DownloadWithPackage", pEngine->DownloadWithPackage, report))
        return nullptr;
    return pEngine;
}

std::unique_ptr<CDownloadLibrary> CDownloadLibrary::Load(const std::u16string& strFolder,
                                                         const MissingEntryReporter& report)
{
    std::unique_ptr<CDownloadLibrary> pDownload(new CDownloadLibrary());
    pDownload->m_pLibrary = CDynamicLibrary::Open(JoinFolder(strFolder, DOWNLOAD_LIBRARY_FILE));
    if (!pDownload->m_pLibrary)
        return nullptr;
    const CDynamicLibrary& lib = *pDownload->m_pLibrary;
    if (!Bind(lib, ZORVO_INITIALIZE_BL_NAME, pDownload->InitializeBL, report) ||
        !Bind(lib, ZORVO_TERMINATE_BL_NAME, pDownload->TerminateBL, report))
        return nullptr;
    // Required only where a pointer is wider than 32 bits; elsewhere the pointer stays null, and
    // callers test it before use.
    if (sizeof(void*) > sizeof(uint32_t) &&
        !Bind(lib, ZORVO_SET_PROC_MESSAGE_CALLBACK_NAME, pDownload->SetProcMessageCallback, report))
        return nullptr;
    return pDownload;
}
