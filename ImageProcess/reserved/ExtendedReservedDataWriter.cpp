// Writing the "[Extended_Reserved_Data]" section of a BLF.

#include "ExtendedReservedData.h"

#include <ostream>

bool CExtendedReservedData::WriteExtendedReservedData(std::ostream&, bool)
{
    return false;
}
