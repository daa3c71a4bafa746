// The two process-wide options of the exported interface; ResetInstance keeps both.

#include "EntryWrapper.h"
#include "ZUV_QEX.h"
#include "ZUV_QEX_API.h"

bool EnableVendorTimFiles(bool bEnable)
{
    return RunExportedEntry(false, [&]() {
        g_Engine.SetVendorTimDisabled(bEnable);
        return true;
    });
}

bool SetTimIncludedCheckOption(int nOption)
{
    return RunExportedEntry(false, [&]() {
        g_Engine.SetTimIncludedCheck(nOption);
        return true;
    });
}
