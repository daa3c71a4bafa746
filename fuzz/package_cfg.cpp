// A download package's cfg.ini read as a download with a package reads it, from a file.

#include "DownloadPackageCfg.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::Setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const std::string strPath = fuzz::WriteInput(DOWNLOAD_PACKAGE_CFG_NAME, pData, nSize);
    fuzz::Guarded([&] { ReadDownloadPackageCfg(strPath); });
    return 0;
}
