// Kept in a unit of its own: only the parse driver needs the extended reserved data reader.
#include "BlfParser.h"

bool CBlfParser::CallParseExtendedReservedData()
{
    return m_TimDescriptor.ExtendedReservedData().ParseExtendedReservedData(m_szBlfPath.c_str()) != 0;
}
