#ifndef DOWNLOAD_ENGINE_API_H
#define DOWNLOAD_ENGINE_API_H

// The interface of the outside download engine (ZorvoDownLoad): its three exports, the report record it
// hands to the progress callback, and the process-state codes of that record. The engine is built
// separately (g++, mingw-w64 or wine's compiler), so every layout here is fixed and asserted; no
// platform header is needed.
//
// Calling order: SetProcMessageCallback, then InitializeBL(record); reports arrive on the engine's own
// threads until TerminateBL has returned nonzero. TerminateBL may be called when nothing was started.

#include <cstddef>
#include <cstdint>

#include "ZUV_QEX_API.h"

// Exports use the caller-cleans convention, the callback callee-cleans (both empty outside Windows,
// where there is one convention).
#if defined(_WIN32)
#define ZORVO_CDECL __cdecl
#define ZORVO_STDCALL __stdcall
#else
#define ZORVO_CDECL
#define ZORVO_STDCALL
#endif

// The names the dialog looks the exports up by.
inline constexpr const char* ZORVO_INITIALIZE_BL_NAME = "InitializeBL";
inline constexpr const char* ZORVO_TERMINATE_BL_NAME = "TerminateBL";
inline constexpr const char* ZORVO_SET_PROC_MESSAGE_CALLBACK_NAME = "SetProcMessageCallback";

// Process-state codes of ProcMessage::ProcessState. Codes 7, 15 and 254 have no text.
inline constexpr uint32_t PROC_STATE_IDLE = 0;
inline constexpr uint32_t PROC_STATE_IMAGE_INITIALIZATION = 1;
inline constexpr uint32_t PROC_STATE_BOOTROM_INITIALIZATION = 2;
inline constexpr uint32_t PROC_STATE_BOOTLOADER_PREPARATION = 3;
inline constexpr uint32_t PROC_STATE_CONNECTION_ESTABLISHING = 4;  // a device appeared: the dialog adds its row
inline constexpr uint32_t PROC_STATE_DOWNLOADING_DATA = 5;         // percent; "BadBlkNum" carries BadBlockInfo
inline constexpr uint32_t PROC_STATE_ABORT_PROCESS = 6;
inline constexpr uint32_t PROC_STATE_RESERVED_7 = 7;
inline constexpr uint32_t PROC_STATE_PASSED_SUCCESSFULLY = 8;  // the device's last report
inline constexpr uint32_t PROC_STATE_USB_REMOVE = 9;
inline constexpr uint32_t PROC_STATE_DOWNLOADING_DEBUG_LOG = 10;
inline constexpr uint32_t PROC_STATE_BURNING_FLASH = 11;  // "CRCS" carries CrcInfo
inline constexpr uint32_t PROC_STATE_UPLOADING_DATA = 12;
inline constexpr uint32_t PROC_STATE_WAITING_FOR_UPLOAD = 13;
inline constexpr uint32_t PROC_STATE_ERASING_ALL_FLASH = 14;
inline constexpr uint32_t PROC_STATE_RESERVED_15 = 15;
inline constexpr uint32_t PROC_STATE_FUSE_INFO = 16;
inline constexpr uint32_t PROC_STATE_FUSE_INFO_ERROR = 17;
inline constexpr uint32_t PROC_STATE_RESERVED_254 = 254;

inline constexpr size_t PROC_MESSAGE_TEXT_CHARS = 1024;
inline constexpr size_t PROC_MESSAGE_ADDRESS_CHARS = 260;
inline constexpr size_t PROC_MESSAGE_BAD_BLOCK_WORDS = 18;
inline constexpr size_t PROC_MESSAGE_CRC_PAIRS = 32;

// One report of the download engine: 2936 bytes, 32-bit little-endian words, UTF-16 texts. Packed to 4
// because the 64-bit Timestamp sits at 0xB6C. A report comes from outside: its texts need not be
// terminated and CrcInfo.ImageNum may exceed the pairs it holds.
#pragma pack(push, 4)
struct ProcCrcPair
{
    uint32_t ImageID;
    uint32_t CrcData;
};

struct ProcCrcInfo
{
    uint32_t MCPID;
    uint32_t ImageNum;  // pairs used; at most PROC_MESSAGE_CRC_PAIRS are present
    ProcCrcPair Pairs[PROC_MESSAGE_CRC_PAIRS];
};

struct ProcMessage
{
    uint32_t UsbPort;  // port number of the device
    uint32_t Reserved004;
    uint32_t ProgressPercent;  // 0..100
    char16_t MessageText[PROC_MESSAGE_TEXT_CHARS];
    char16_t SocketAddress[PROC_MESSAGE_ADDRESS_CHARS];   // the device's key
    uint32_t BadBlockInfo[PROC_MESSAGE_BAD_BLOCK_WORDS];  // [0] total bad blocks, [1] total blocks
    ProcCrcInfo CrcInfo;
    uint32_t ProcessState;  // a PROC_STATE_* code
    uint32_t ReservedB68;
    int64_t Timestamp;  // seconds; 4-aligned only: copy it, never bind a reference or pointer to it
    uint32_t ReservedB74;
};
#pragma pack(pop)

inline constexpr size_t BAD_BLOCK_TOTAL_BAD = 0;  // index of BadBlockInfo's total bad blocks
inline constexpr size_t BAD_BLOCK_TOTAL = 1;      // index of BadBlockInfo's total blocks

static_assert(sizeof(char16_t) == 2, "ProcMessage texts are UTF-16");
static_assert(sizeof(ProcCrcInfo) == 264, "ProcCrcInfo layout");
static_assert(sizeof(ProcMessage) == 2936, "ProcMessage layout");
static_assert(offsetof(ProcMessage, ProgressPercent) == 0x008, "ProcMessage layout");
static_assert(offsetof(ProcMessage, MessageText) == 0x00C, "ProcMessage layout");
static_assert(offsetof(ProcMessage, SocketAddress) == 0x80C, "ProcMessage layout");
static_assert(offsetof(ProcMessage, BadBlockInfo) == 0xA14, "ProcMessage layout");
static_assert(offsetof(ProcMessage, CrcInfo) == 0xA5C, "ProcMessage layout");
static_assert(offsetof(ProcMessage, ProcessState) == 0xB64, "ProcMessage layout");
static_assert(offsetof(ProcMessage, Timestamp) == 0xB6C, "ProcMessage layout");
static_assert(offsetof(ProcMessage, ReservedB74) == 0xB74, "ProcMessage layout");

// The progress callback, called on the engine's threads any number of times; pMessage lives only for
// the call. nParam is passed through from the engine and has no meaning to the dialog.
typedef void(ZORVO_STDCALL* ProcMessageCallbackFunc)(void* pContext, int nParam, const ProcMessage* pMessage);

// Registers the callback and its context for the next InitializeBL; a null callback clears it. Needed
// where pointers are 64 bits: the record's CallbackFunc and CallbackContext are 32-bit words (they hold
// the callback and context only in 32-bit builds, and stay 0 in 64-bit ones).
typedef void(ZORVO_CDECL* SetProcMessageCallbackFunc)(ProcMessageCallbackFunc pfnCallback, void* pContext);

// Starts the download with the record: 1 = started, reports follow; anything else = failure, no report
// follows. The record must stay valid until TerminateBL has returned nonzero. The engine reads only the
// record's fixed fields: CallbackFunc and CallbackContext (32-bit builds), Command, UploadMode (1: an
// upload), BadBlocksRate, PlatFormType and FlashFamilyType.
typedef int(ZORVO_CDECL* InitializeBLFunc)(InstanceParams* pParams);

// Stops the download: nonzero = stopped, no further callback; 0 = not stopped, reports may continue.
// Succeeds also when nothing was started.
typedef int(ZORVO_CDECL* TerminateBLFunc)(void);

#endif  // DOWNLOAD_ENGINE_API_H
