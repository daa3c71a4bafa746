#ifndef ABSYSTEMFILTER_H
#define ABSYSTEMFILTER_H

#include "BlfHeaderInfo.h"

class CImageDescription;

// True when an A/B system (AB_System and its B-shift mark both set) leaves the image out of a flash
// image set: its B copy is placed by the A entry, so TIM-included types 3, 7 and the odd types 11 to
// 49 are skipped. False otherwise.
bool IsLeftOutByAbSystem(const BlfHeaderInfo& info, const CImageDescription& image);

#endif // ABSYSTEMFILTER_H
