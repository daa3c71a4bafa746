#include "ZUV_QEX.h"

bool CZUV_QEX::PrepareTimIncludedList(bool, bool, bool)
{
    return true;
}

void CZUV_QEX::RemoveAppendedDtimImages()
{
}
