// The sample dialog's copy of a download-engine report, made from the bytes the engine hands its
// callback, then read as the dialog reads it: the state text, the message text and device key up to
// their zero, the CRC pairs it holds and the bad-block rule. The input is a run of reports of
// ProcMessage's size; what is left at the end is offered as one short report (refused).
// A copy that is refused when whole, kept when short, differs from its report in more than the two
// closing zeros, or lets a text or the pair count run past its array stops the run.

#include <cstdlib>
#include <cstring>
#include <string>

#include "ProcMessageReport.h"

namespace
{
size_t TextLength(const char16_t* pText, size_t nChars)
{
    size_t n = 0;
    while (n < nChars && pText[n] != u'\0')
        ++n;
    return n;
}

// Reads a copy as the dialog does; the sum keeps the reads from being optimised away.
size_t ReadAsDialog(const ProcReport& report)
{
    const ProcMessage& message = report.Message;
    size_t nSum = ProcessStateText(message.ProcessState).size();
    const size_t nText = TextLength(message.MessageText, PROC_MESSAGE_TEXT_CHARS);
    const size_t nAddress = TextLength(message.SocketAddress, PROC_MESSAGE_ADDRESS_CHARS);
    if (nText >= PROC_MESSAGE_TEXT_CHARS || nAddress >= PROC_MESSAGE_ADDRESS_CHARS)
        std::abort();
    const std::u16string strText(message.MessageText, nText);
    nSum += strText.size() + std::u16string(message.SocketAddress, nAddress).size();
    const size_t nPairs = CrcPairCount(message);
    if (nPairs > PROC_MESSAGE_CRC_PAIRS)
        std::abort();
    for (size_t i = 0; i < nPairs; ++i)
        nSum += message.CrcInfo.Pairs[i].ImageID ^ message.CrcInfo.Pairs[i].CrcData;
    return nSum + (TooManyBadBlocks(message) ? 1 : 0);
}

void CheckCopy(const uint8_t* pReport, const ProcReport& copy)
{
    ProcMessage expected;
    std::memcpy(&expected, pReport, sizeof(expected));
    expected.MessageText[PROC_MESSAGE_TEXT_CHARS - 1] = u'\0';
    expected.SocketAddress[PROC_MESSAGE_ADDRESS_CHARS - 1] = u'\0';
    if (std::memcmp(&expected, &copy.Message, sizeof(expected)) != 0)
        std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    volatile size_t nSum = 0;
    size_t nAt = 0;
    for (; nSize - nAt >= sizeof(ProcMessage); nAt += sizeof(ProcMessage)) {
        const std::unique_ptr<ProcReport> pCopy = CopyProcMessageReport(pData + nAt, sizeof(ProcMessage));
        if (!pCopy)
            std::abort();
        CheckCopy(pData + nAt, *pCopy);
        nSum = nSum + ReadAsDialog(*pCopy);
    }
    // A short report, with exactly its bytes behind the pointer.
    if (CopyProcMessageReport(nSize == nAt ? nullptr : pData + nAt, nSize - nAt) != nullptr)
        std::abort();
    return 0;
}
