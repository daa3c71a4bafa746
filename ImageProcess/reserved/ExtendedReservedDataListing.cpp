// The old-layout listing of the extended reserved data.

#include "ExtendedReservedData.h"

#include <ostream>

bool CExtendedReservedData::WriteReadableText(std::ostream&)
{
    return false;
}
