/*
 * Without both A/B fields set no image is left out; with them type 13 is, and type 12 stays.
 */
#include "AbSystemFilter.h"

#include "ImageDescription.h"

bool IsLeftOutByAbSystem(const BlfHeaderInfo& info, const CImageDescription& image)
{
    if (info.AbSystem == 0 || info.AbSystemMark == 0)
        return false;
    const int32_t iType = image.TimIncluded();
    return iType == 3 || iType == 7 || (iType >= 11 && iType <= 49 && iType % 2 == 1);
}
