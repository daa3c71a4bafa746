/*
 * Stands between the model's library loading and the real loader so that a Winelib program can use
 * a native engine. A request for the engine's DLL opens the shared object in the same folder
 * instead, and other modules pass through to Windows calls. Looking up one of five known functions
 * stores its real address and returns a wrapper that turns DOS paths into Unix paths before the
 * call. The handle set decides, for lookups and for freeing, which of the two loaders a module
 * belongs to.
 */
#include "WinelibLoader.h"

// This file calls the real loader.
#undef LoadLibraryExW
#undef GetProcAddress
#undef FreeLibrary

#include <cstdio>
#include <dlfcn.h>
#include <set>
#include <string>

#include "Win32Text.h"
#include "ZUV_QEX_API.h"

namespace
{
const char16_t ENGINE_DLL_NAME[] = u"ZUV_QEX.dll";
const char16_t ENGINE_SO_NAME[] = u"libZUV_QEX.so";

// The native libraries loaded here; their handles are told from module handles by this set. Used on
// the dialog's thread only.
std::set<void*> g_nativeModules;

// Each pointer is filled by Wrap when its function is looked up. A wrapper is handed out only
// after a successful lookup, so it finds its pointer set.
decltype(&::ReadBLF) g_pfnReadBLF = nullptr;
decltype(&::PrepareDownloadWithFBF) g_pfnPrepareDownloadWithFBF = nullptr;
decltype(&::PrepareUpload) g_pfnPrepareUpload = nullptr;
decltype(&::MakeDownloadPackage) g_pfnMakeDownloadPackage = nullptr;
decltype(&::DownloadWithPackage) g_pfnDownloadWithPackage = nullptr;

// The Unix form of a DOS path; false when wine cannot map it.
bool UnixPath(const std::u16string& strDos, std::string& strUnix)
{
    char* pszUnix = wine_get_unix_file_name(WideText(strDos));
    if (pszUnix == nullptr)
        return false;
    strUnix = pszUnix;
    // Wine allocates the name on the process heap, so it is copied first and then released there.
    HeapFree(GetProcessHeap(), 0, pszUnix);
    return true;
}

// A UTF-8 DOS path from the model as a Unix path for the engine; an empty path stays empty (the engine
// names a missing one). A path that cannot be mapped is reported and refused.
bool EnginePath(const char* pszDos, std::string& strUnix)
{
    // A null pointer counts as empty too, so the engine gets an empty string and never a null
    // path.
    if (pszDos == nullptr || *pszDos == '\0')
    {
        strUnix.clear();
        return true;
    }
    if (UnixPath(Utf16FromUtf8(pszDos), strUnix))
        return true;
    std::printf("Path has no Unix form: %s\n", pszDos);
    std::fflush(stdout);
    return false;
}

bool WrapReadBLF(InstanceParams* pParams, const char* pszBlfFile)
{
    std::string strBlf;
    // The second operand runs only if the path was converted; otherwise the engine is not called
    // and the caller sees false. The other wrappers work the same way.
    return EnginePath(pszBlfFile, strBlf) && g_pfnReadBLF(pParams, strBlf.c_str());
}

int WrapPrepareDownloadWithFBF(InstanceParams* pParams, const char* pszBlfFile, const char* pszFlasherFile,
                               const char* pszFbfFile)
{
    // The converted paths are locals, so the pointers handed to the engine are valid only until
    // this call returns.
    std::string strBlf, strFlasher, strFbf;
    if (!EnginePath(pszBlfFile, strBlf) || !EnginePath(pszFlasherFile, strFlasher) || !EnginePath(pszFbfFile, strFbf))
        return 0;
    return g_pfnPrepareDownloadWithFBF(pParams, strBlf.c_str(), strFlasher.c_str(), strFbf.c_str());
}

bool WrapPrepareUpload(InstanceParams* pParams, const char* pszUploadCfgFile)
{
    std::string strCfg;
    return EnginePath(pszUploadCfgFile, strCfg) && g_pfnPrepareUpload(pParams, strCfg.c_str());
}

bool WrapMakeDownloadPackage(const char* pszBlfFile, const char* pszPackage)
{
    std::string strBlf, strPackage;
    return EnginePath(pszBlfFile, strBlf) && EnginePath(pszPackage, strPackage) &&
           g_pfnMakeDownloadPackage(strBlf.c_str(), strPackage.c_str());
}

bool WrapDownloadWithPackage(const char* pszPackage, InstanceParams* pParams)
{
    std::string strPackage;
    return EnginePath(pszPackage, strPackage) && g_pfnDownloadWithPackage(strPackage.c_str(), pParams);
}

// The real entry into pfnReal and the wrapper in its place; null when the library lacks it.
template <typename Fn>
FARPROC Wrap(void* hNative, const char* pszName, Fn& pfnReal, Fn pfnWrapper)
{
    // Fn is deduced from the pointer and from the wrapper, so a wrapper whose signature differs
    // from the engine's declaration does not compile.
    pfnReal = reinterpret_cast<Fn>(dlsym(hNative, pszName));
    return pfnReal == nullptr ? nullptr : reinterpret_cast<FARPROC>(reinterpret_cast<void*>(pfnWrapper));
}

bool EndsWith(const std::u16string& strText, const std::u16string& strEnd)
{
    // The size test comes first, since the subtraction would wrap around for a text shorter than
    // the ending.
    return strText.size() >= strEnd.size() &&
           strText.compare(strText.size() - strEnd.size(), strEnd.size(), strEnd) == 0;
}
}  // namespace

HMODULE WinelibLoadLibraryExW(LPCWSTR pszPath, HANDLE hFile, DWORD dwFlags)
{
    const std::u16string strPath = U16Text(pszPath);
    const std::u16string strDll = ENGINE_DLL_NAME;
    // The name must be a whole path component: "C:\app\ZUV_QEX.dll" matches, while
    // "C:\app\MyZUV_QEX.dll" has a y before the name and goes to the real loader. A bare name
    // without a folder matches as well. The comparison is case-sensitive.
    if (!EndsWith(strPath, strDll) ||
        (strPath.size() > strDll.size() && strPath[strPath.size() - strDll.size() - 1] != u'\\' &&
         strPath[strPath.size() - strDll.size() - 1] != u'/'))
        return LoadLibraryExW(pszPath, hFile, dwFlags);
    std::string strUnix;
    // The folder part is kept with its separator and only the file name is exchanged, before the
    // whole path is mapped to its Unix form.
    if (!UnixPath(strPath.substr(0, strPath.size() - strDll.size()) + ENGINE_SO_NAME, strUnix))
        return nullptr;
    // RTLD_NOW resolves the library's function references here, so an unresolved one fails the
    // load instead of a later call. RTLD_LOCAL keeps its symbols from being used by libraries
    // loaded afterwards.
    void* hNative = dlopen(strUnix.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (hNative == nullptr)
    {
        std::printf("%s\n", dlerror());
        std::fflush(stdout);
        return nullptr;
    }
    g_nativeModules.insert(hNative);
    return static_cast<HMODULE>(hNative);
}

FARPROC WinelibGetProcAddress(HMODULE hModule, LPCSTR pszName)
{
    // A native handle means nothing to GetProcAddress, and a module handle means nothing to dlsym,
    // so the set is asked first.
    if (g_nativeModules.count(hModule) == 0)
        return GetProcAddress(hModule, pszName);
    const std::string strName = pszName;
    if (strName == "ReadBLF")
        return Wrap(hModule, pszName, g_pfnReadBLF, &WrapReadBLF);
    if (strName == "PrepareDownloadWithFBF")
        return Wrap(hModule, pszName, g_pfnPrepareDownloadWithFBF, &WrapPrepareDownloadWithFBF);
    if (strName == "PrepareUpload")
        return Wrap(hModule, pszName, g_pfnPrepareUpload, &WrapPrepareUpload);
    if (strName == "MakeDownloadPackage")
        return Wrap(hModule, pszName, g_pfnMakeDownloadPackage, &WrapMakeDownloadPackage);
    if (strName == "DownloadWithPackage")
        return Wrap(hModule, pszName, g_pfnDownloadWithPackage, &WrapDownloadWithPackage);
    // Functions without a wrapper are returned as they are, with no path conversion; null if the
    // library lacks the name.
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(dlsym(hModule, pszName)));
}

BOOL WinelibFreeLibrary(HMODULE hModule)
{
    if (g_nativeModules.erase(hModule) == 0)
        return FreeLibrary(hModule);
    // dlclose reports success as 0, the reverse of a BOOL, hence the comparison.
    return dlclose(hModule) == 0;
}
