// An upload configuration file into a fresh download parameter record.

#include "FuzzSupport.h"
#include "InstanceParams.h"
#include "UploadCfgParser.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::Setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const std::string strPath = fuzz::WriteInput("upload.cfg", pData, nSize);
    InstanceParams* pParams = new InstanceParams();
    {
        // The inner scope ends the parser's life before the record it was given is freed. The
        // record is freed below whatever the parse returned, since that result is not looked at.
        CUploadCfgParser parser;
        fuzz::Guarded([&] { parser.ParseUploadCfgFile(strPath, pParams); });
    }
    fuzz::FreeParams(pParams);
    return 0;
}
