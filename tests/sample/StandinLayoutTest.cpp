// The report record read through the struct from bytes laid out word by word at the fixed offsets, so a
// packing or field-order slip shows as a wrong value rather than only a wrong size.

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "DownloadEngineApi.h"

namespace
{
void PutLe(std::vector<uint8_t>& bytes, size_t offset, uint64_t value, size_t width)
{
    for (size_t i = 0; i < width; ++i)
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

TEST(StandinLayout, ReportFieldsSitAtTheirOffsets)
{
    std::vector<uint8_t> bytes(2936, 0);
    PutLe(bytes, 0x000, 7, 4);
    PutLe(bytes, 0x008, 42, 4);
    PutLe(bytes, 0x00C, u'B', 2);
    PutLe(bytes, 0x00C + 2 * 1023, u'Z', 2);
    PutLe(bytes, 0x80C, u'S', 2);
    PutLe(bytes, 0x80C + 2 * 259, u'Y', 2);
    PutLe(bytes, 0xA14, 3, 4);
    PutLe(bytes, 0xA18, 100, 4);
    PutLe(bytes, 0xA14 + 4 * 17, 0x1717, 4);
    PutLe(bytes, 0xA5C, 0xABCD, 4);
    PutLe(bytes, 0xA60, 2, 4);
    PutLe(bytes, 0xA64, 0x54494D48, 4);
    PutLe(bytes, 0xA68, 0x12345678, 4);
    PutLe(bytes, 0xA64 + 8 * 31 + 4, 0xCAFEF00D, 4);
    PutLe(bytes, 0xB64, PROC_STATE_BURNING_FLASH, 4);
    PutLe(bytes, 0xB6C, 0x0102030405060708ULL, 8);
    PutLe(bytes, 0xB74, 0xFFFFFFFF, 4);

    ProcMessage message;
    std::memcpy(&message, bytes.data(), sizeof message);
    EXPECT_EQ(message.UsbPort, 7u);
    EXPECT_EQ(message.ProgressPercent, 42u);
    EXPECT_EQ(message.MessageText[0], u'B');
    EXPECT_EQ(message.MessageText[1023], u'Z');
    EXPECT_EQ(message.SocketAddress[0], u'S');
    EXPECT_EQ(message.SocketAddress[259], u'Y');
    EXPECT_EQ(message.BadBlockInfo[BAD_BLOCK_TOTAL_BAD], 3u);
    EXPECT_EQ(message.BadBlockInfo[BAD_BLOCK_TOTAL], 100u);
    EXPECT_EQ(message.BadBlockInfo[17], 0x1717u);
    EXPECT_EQ(message.CrcInfo.MCPID, 0xABCDu);
    EXPECT_EQ(message.CrcInfo.ImageNum, 2u);
    EXPECT_EQ(message.CrcInfo.Pairs[0].ImageID, 0x54494D48u);
    EXPECT_EQ(message.CrcInfo.Pairs[0].CrcData, 0x12345678u);
    EXPECT_EQ(message.CrcInfo.Pairs[31].CrcData, 0xCAFEF00Du);
    EXPECT_EQ(message.ProcessState, PROC_STATE_BURNING_FLASH);
    const int64_t llTimestamp = message.Timestamp;  // copied: the member itself is not 8-aligned
    EXPECT_EQ(llTimestamp, 0x0102030405060708LL);
    EXPECT_EQ(message.ReservedB74, 0xFFFFFFFFu);
}
}  // namespace
