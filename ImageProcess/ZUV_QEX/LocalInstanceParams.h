#ifndef LOCALINSTANCEPARAMS_H
#define LOCALINSTANCEPARAMS_H

// A download record of an entry's own: the defaults of a fresh record but no upload-area list, and
// everything it owns released on every way out of the entry.

#include "InstanceParams.h"
#include "ZUV_QEX.h"

struct LocalInstanceParams
{
    LocalInstanceParams()
    {
        delete params.UploadAreaList;
        params.UploadAreaList = nullptr;
    }
    ~LocalInstanceParams() { CZUV_QEX::ClearInstanceParams(&params); }
    LocalInstanceParams(const LocalInstanceParams&) = delete;
    LocalInstanceParams& operator=(const LocalInstanceParams&) = delete;

    InstanceParams params;
};

#endif // LOCALINSTANCEPARAMS_H
