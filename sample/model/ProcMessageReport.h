#ifndef PROC_MESSAGE_REPORT_H
#define PROC_MESSAGE_REPORT_H

// The dialog's copy of a download-engine report, made on the engine's thread and handed to the dialog's
// thread with WM_PROC_MESSAGE, and the state texts it is shown with.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "DownloadEngineApi.h"

// One posted report: the copy and the session it was made in (reports of an earlier session are dropped).
struct ProcReport
{
    ProcMessage Message;
    uint32_t Session = 0;
};

// A copy of the report at pData (uiSize bytes, laid out as ProcMessage): null when uiSize is smaller than
// the record or the copy cannot be allocated. The copy's MessageText and SocketAddress end in a zero
// character whatever the report held; bytes past the record are not read.
std::unique_ptr<ProcReport> CopyProcMessageReport(const void* pData, size_t uiSize);

// One row of ProcessStateTable.
struct ProcessStateRow
{
    uint32_t Code;
    const char16_t* Text;
};

// The 19 states the download engine reports, with their texts.
extern const ProcessStateRow ProcessStateTable[];
extern const size_t ProcessStateCount;

// The text of a state code; empty for a code outside the table.
std::u16string ProcessStateText(uint32_t nCode);

// The CRC pairs of a "CRCS" report that are present: ImageNum, at most PROC_MESSAGE_CRC_PAIRS.
size_t CrcPairCount(const ProcMessage& message);

// Whether a state-5 report's bad blocks stop the download: TotalBadBlocks x 50 > TotalBlocks, in 64 bits.
bool TooManyBadBlocks(const ProcMessage& message);

#endif  // PROC_MESSAGE_REPORT_H
