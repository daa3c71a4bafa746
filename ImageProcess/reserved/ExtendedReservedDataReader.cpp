// Reading the "[Extended_Reserved_Data]" sections of a BLF.

#include "ExtendedReservedData.h"

#include "ErdBase.h"

int CExtendedReservedData::ParseExtendedReservedData(const char*)
{
    return 0;
}

bool CExtendedReservedData::ParsePackage(std::istream&, const std::string&, CErdBase*& pErd)
{
    pErd = nullptr;
    return false;
}
