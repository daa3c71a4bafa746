// A BinFile.bin container from a download package: its directory, its entries extracted, and the
// sort of its entries into a download parameter record.

#include <list>

#include "BinFileReader.h"
#include "FuzzSupport.h"
#include "InstanceParams.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::Setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const std::string strPath = fuzz::WriteInput("BinFile.bin", pData, nSize);
    const std::string strOut = fuzz::FreshFolder("binout");
    InstanceParams* pParams = new InstanceParams();
    fuzz::Guarded([&] {
        CBinFileReader reader;
        std::list<std::string> names;
        if (reader.Open(strPath.c_str(), names) != 1)
            return;
        // The first entries are extracted and read (a container of thousands of names costs the file
        // system, not the reader).
        size_t nTaken = 0;
        for (const std::string& strName : names) {
            if (++nTaken > 64)
                break;
            reader.ExtractEntry(strName.c_str(), strOut.c_str());
            uint8_t buffer[64];
            reader.SeekEntry(strName.c_str(), 0, 0);
            reader.ReadEntry(buffer, 1, sizeof(buffer), strName.c_str());
        }
        SelectDkbEntries(reader, pParams, names);
        reader.CloseFile();
    });
    fuzz::FreeParams(pParams);
    fuzz::RemovePath(strOut);
    return 0;
}
