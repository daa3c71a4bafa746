// An engine library that lacks DownloadWithPackage: the dialog must refuse it whole. Its entries abort,
// so a call through it fails the test that made one.

#include <cstdlib>

extern "C"
{
    __attribute__((visibility("default"))) void* MallocInstanceParams() { std::abort(); }
    __attribute__((visibility("default"))) bool FreeInstanceParams(void*) { std::abort(); }
    __attribute__((visibility("default"))) bool ReadBLF(void*, const char*) { std::abort(); }
    __attribute__((visibility("default"))) int PrepareDownloadWithFBF(void*, const char*, const char*, const char*)
    {
        std::abort();
    }
    __attribute__((visibility("default"))) bool PrepareUpload(void*, const char*) { std::abort(); }
    __attribute__((visibility("default"))) bool MakeDownloadPackage(const char*, const char*) { std::abort(); }
}
