// A download package's zip archive as DownloadWithPackage takes it: the member checks and the flat
// extraction into a scratch folder of the work folder (under a small size limit, so a deflate bomb
// costs little), then, for an archive that passed, the download itself into a record. Whatever the
// archive holds, the extraction leaves only regular files directly in its folder, nothing beside it,
// and a download leaves no unpacking folder in the temporary root; any other outcome aborts.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "FuzzSupport.h"
#include "InstanceParams.h"
#include "ZUV_QEX.h"
#include "ZUV_QEX_API.h"
#include "ZipArchive.h"

namespace
{
namespace fs = std::filesystem;

constexpr uint64_t kExtractLimit = 16ull << 20;

// Aborts unless every name in the folder is one of the two allowed (nullptr: any), each of the given
// kind: regular files when bFilesOnly.
void RequireOnly(const std::string& strFolder, const char* pszFirst, const char* pszSecond, bool bFilesOnly)
{
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(strFolder, ec))
    {
        const std::string strName = entry.path().filename().string();
        if (pszFirst != nullptr && strName != pszFirst && (pszSecond == nullptr || strName != pszSecond))
            std::abort();
        if (bFilesOnly && !fs::is_regular_file(fs::symlink_status(entry.path(), ec)))
            std::abort();
    }
    if (ec)
        std::abort();
}

// Aborts when an unpacking folder of a download stayed in the temporary root.
void RequireNoStagingFolder()
{
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(g_Engine.GetTempRoot(), ec))
        if (entry.path().filename().string().rfind("TmpDownloadPackage.", 0) == 0)
            std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::Setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const std::string strZip = fuzz::WriteInput("pkg.zip", pData, nSize);
    const std::string strFolder = fuzz::FreshFolder("unzipped");
    bool bExtracted = false;
    fuzz::Guarded([&] { bExtracted = ExtractZipArchive(strZip, strFolder, kExtractLimit); });
    RequireOnly(strFolder, nullptr, nullptr, true);
    RequireOnly(fuzz::WorkFolder(), "pkg.zip", "unzipped", false);
    fuzz::RemovePath(strFolder);
    if (bExtracted)
    {
        InstanceParams* pParams = new InstanceParams();
        DownloadWithPackage(strZip.c_str(), pParams);
        fuzz::FreeParams(pParams);
        RequireNoStagingFolder();
    }
    return 0;
}
