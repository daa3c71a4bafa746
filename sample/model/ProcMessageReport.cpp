/*
 * Turns a raw engine report into a separately owned copy and answers questions about such a
 * record. CopyProcMessageReport checks size, allocates, copies and terminates the texts in that
 * order. The other functions only read: one maps a state code to its text, one limits the CRC pair
 * count, one tests the bad-block share.
 */
#include "ProcMessageReport.h"

#include <cstring>
#include <new>

std::unique_ptr<ProcReport> CopyProcMessageReport(const void* pData, size_t uiSize)
{
    if (pData == nullptr || uiSize < sizeof(ProcMessage))
        return nullptr;
    // With nothrow a failed allocation ends as a null result, not as an exception passing through
    // the engine's callback.
    std::unique_ptr<ProcReport> pCopy(new (std::nothrow) ProcReport());
    if (!pCopy)
        return nullptr;
    std::memcpy(&pCopy->Message, pData, sizeof(ProcMessage));
    // Written after the memcpy, which would overwrite it; a text that fills the whole array loses
    // its last character.
    pCopy->Message.MessageText[PROC_MESSAGE_TEXT_CHARS - 1] = u'\0';
    pCopy->Message.SocketAddress[PROC_MESSAGE_ADDRESS_CHARS - 1] = u'\0';
    return pCopy;
}

// Searched by Code, not indexed, so the order of the rows does not matter.
const ProcessStateRow ProcessStateTable[] = {
    {PROC_STATE_IDLE, u"Idle"},
    {PROC_STATE_IMAGE_INITIALIZATION, u"Image Initialization"},
    {PROC_STATE_BOOTROM_INITIALIZATION, u"BootRom Initialization "},
    {PROC_STATE_BOOTLOADER_PREPARATION, u"BootLoader Preparation"},
    {PROC_STATE_CONNECTION_ESTABLISHING, u"Connection Establishing"},
    {PROC_STATE_DOWNLOADING_DATA, u"Downloading Data"},
    {PROC_STATE_ABORT_PROCESS, u"Abort Process"},
    {PROC_STATE_RESERVED_7, u""},
    {PROC_STATE_PASSED_SUCCESSFULLY, u"Passed Successfully"},
    {PROC_STATE_USB_REMOVE, u"USB Remove"},
    {PROC_STATE_DOWNLOADING_DEBUG_LOG, u"Downloading:Debug Log"},
    {PROC_STATE_BURNING_FLASH, u"Burning Flash"},
    {PROC_STATE_UPLOADING_DATA, u"Uploading Data"},
    {PROC_STATE_WAITING_FOR_UPLOAD, u"Waiting for UE Upload data"},
    {PROC_STATE_ERASING_ALL_FLASH, u"Erasing All Flash"},
    {PROC_STATE_RESERVED_15, u""},
    {PROC_STATE_FUSE_INFO, u"Fuse Info"},
    {PROC_STATE_FUSE_INFO_ERROR, u"Fuse Info Error"},
    {PROC_STATE_RESERVED_254, u""},
};
const size_t ProcessStateCount = sizeof(ProcessStateTable) / sizeof(ProcessStateTable[0]);

std::u16string ProcessStateText(uint32_t nCode)
{
    for (size_t i = 0; i < ProcessStateCount; ++i)
        if (ProcessStateTable[i].Code == nCode)
            return ProcessStateTable[i].Text;
    return std::u16string();
}

size_t CrcPairCount(const ProcMessage& message)
{
    return message.CrcInfo.ImageNum < PROC_MESSAGE_CRC_PAIRS ? message.CrcInfo.ImageNum : PROC_MESSAGE_CRC_PAIRS;
}

bool TooManyBadBlocks(const ProcMessage& message)
{
    // The limit is 2 percent, exclusive: of 1000 blocks 20 bad ones pass (1000 > 1000 is false),
    // 21 do not (1050 > 1000).
    return static_cast<uint64_t>(message.BadBlockInfo[BAD_BLOCK_TOTAL_BAD]) * 50 >
           message.BadBlockInfo[BAD_BLOCK_TOTAL];
}
