#include "ZUV_QEX.h"

bool CZUV_QEX::FindIMAPPackage()
{
    return true;
}

bool CZUV_QEX::PreProcessDTIMFiles()
{
    return true;
}

bool CZUV_QEX::CheckTimIncludedImgEnableState()
{
    return true;
}

void CZUV_QEX::AppendDtimImagesToList(std::list<CImageDescription*>&)
{
}
