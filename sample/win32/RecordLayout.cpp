// The record fields the dialog writes, at the offsets the download engine reads them from. In the
// 32-bit program the callback words hold the callback and its context themselves.

#include <cstddef>

#include "ZUV_QEX_API.h"

#if !defined(_WIN64) && !defined(__LP64__)
static_assert(offsetof(InstanceParams, CallbackFunc) == 0x1C, "InstanceParams layout of the 32-bit engine");
static_assert(offsetof(InstanceParams, CallbackContext) == 0x20, "InstanceParams layout of the 32-bit engine");
static_assert(offsetof(InstanceParams, Command) == 0x30, "InstanceParams layout of the 32-bit engine");
static_assert(offsetof(InstanceParams, UploadMode) == 0x38, "InstanceParams layout of the 32-bit engine");
static_assert(offsetof(InstanceParams, BadBlocksRate) == 0x48, "InstanceParams layout of the 32-bit engine");
static_assert(sizeof(void*) == sizeof(InstanceParams::CallbackFunc), "the callback fits its word");
#else
static_assert(offsetof(InstanceParams, CallbackFunc) == 0x38, "InstanceParams layout of the 64-bit engine");
static_assert(offsetof(InstanceParams, BadBlocksRate) == 0x68, "InstanceParams layout of the 64-bit engine");
#endif
