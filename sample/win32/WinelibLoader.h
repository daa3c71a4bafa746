#ifndef WINELIB_LOADER_H
#define WINELIB_LOADER_H

// Winelib's loader for the dialog model's libraries, forced into the model's library binding (and only
// there) when the window is built with wine's compiler. Inside wine a program can load PE DLLs, such as
// the stand-in download engine, and native ELF libraries: the engine library exists only as the native
// libZUV_QEX.so. So a load of "ZUV_QEX.dll" becomes a dlopen of libZUV_QEX.so in the same folder, and
// the engine's path-taking entries are bound to wrappers that turn each DOS path into a Unix path with
// wine_get_unix_file_name before the engine sees it (a path that cannot be turned is refused: the entry
// fails without calling the engine). Every other load stays a Windows load.

#include <windows.h>

HMODULE WinelibLoadLibraryExW(LPCWSTR pszPath, HANDLE hFile, DWORD dwFlags);
FARPROC WinelibGetProcAddress(HMODULE hModule, LPCSTR pszName);
BOOL WinelibFreeLibrary(HMODULE hModule);

#define LoadLibraryExW WinelibLoadLibraryExW
#define GetProcAddress WinelibGetProcAddress
#define FreeLibrary WinelibFreeLibrary

#endif  // WINELIB_LOADER_H
