// The device list fed through the dialog's own callback, as the download engine would call it: rows,
// bars and state texts, the trace lines, the bad-block rule, and reports that must change nothing.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SampleTestSupport.h"

namespace
{
using namespace sample_test;
using namespace sample_ids;

ProcMessage Report(uint32_t state, const std::u16string& address, uint32_t percent = 0,
                   const std::u16string& text = u"")
{
    // Zeroing the record supplies the terminators, since copy writes none. A text that fills its
    // whole array therefore stays unterminated.
    ProcMessage m{};
    m.UsbPort = 7;
    m.ProcessState = state;
    m.ProgressPercent = percent;
    address.copy(m.SocketAddress, PROC_MESSAGE_ADDRESS_CHARS);
    text.copy(m.MessageText, PROC_MESSAGE_TEXT_CHARS);
    return m;
}

// A fresh dialog per test. The callback only posts a report and the drain handles it, so a test
// can use Send for both steps or call the callback alone to leave a report waiting.
struct DeviceList : ::testing::Test
{
    // Calls the callback as the engine's thread would, then lets the dialog's thread handle the posts.
    void Send(const ProcMessage& m)
    {
        CZUVQEX_SampleDlg::ProcMessageCallback(&f.Dlg(), 5, &m);
        f.Poster.Drain(f.Dlg());
    }
    // The call to at throws for a missing row, so the test fails there instead of reading past the
    // end.
    std::string Cell(size_t row, int column) { return Narrow(f.View.Rows.at(row).Columns[column]); }

    DialogFixture f;
};

// State 4 adds a row when the address is new. For an address already listed it fills the state
// column instead, which is why row 0 has a state line while row 1 still says Idle.
TEST_F(DeviceList, RowsAppearOnStateFourInArrivalOrderOncePerAddress)
{
    ProcMessage first = Report(PROC_STATE_CONNECTION_ESTABLISHING, u"sock-B");
    first.UsbPort = 3;
    Send(first);
    Send(Report(PROC_STATE_CONNECTION_ESTABLISHING, u"sock-A"));
    Send(first);
    ASSERT_EQ(f.View.Rows.size(), 2u);
    EXPECT_EQ(Cell(0, 0), "USB Port 3");
    EXPECT_EQ(Cell(0, 1), "sock-B");
    EXPECT_EQ(Cell(0, 2), "proc message: Connection Establishing,") << "the state line of the repeated report";
    EXPECT_EQ(Cell(1, 0), "USB Port 7");
    EXPECT_EQ(Cell(1, 2), "Idle");
    ASSERT_EQ(f.View.WindowLogs.size(), 2u);
    const WindowLog& bar = *f.View.WindowLogs[1];
    EXPECT_EQ(bar.Id, IDC_PROGRESS_BAR);
    EXPECT_EQ(bar.Bounds, (ProgressRect{301, 25, 501, 47})) << "column 3 of row 1 shrunk by a pixel";
    // The dialog's map, keyed by address, holds the bar; the row just points to the same object.
    EXPECT_EQ(f.View.Rows[1].Bar, f.Dlg().ProgressBars().at(u"sock-A").get());
    EXPECT_EQ(f.View.Rows[1].Bar->Row(), 1);
    EXPECT_EQ(f.View.Rows[1].Bar->Pos(), 0);
    EXPECT_TRUE(f.View.Rows[1].Bar->ShowText());
}

// The bar, its text and the state column are updated separately: a progress state moves the bar
// and writes the percentage, while USB Remove and an unknown state change the column alone.
TEST_F(DeviceList, ProgressSetsTheBarItsTextAndTheStateColumn)
{
    Send(Report(PROC_STATE_CONNECTION_ESTABLISHING, u"s1"));
    Send(Report(PROC_STATE_DOWNLOADING_DATA, u"s1", 40, u"block 9"));
    const CListProgress& bar = *f.Dlg().ProgressBars().at(u"s1");
    EXPECT_EQ(bar.Pos(), 40);
    EXPECT_EQ(Narrow(f.View.WindowLogs[0]->Text), "Downloading Data:40%");
    EXPECT_EQ(Cell(0, 2), "proc message: Downloading Data,block 9");
    Send(Report(PROC_STATE_UPLOADING_DATA, u"s1", 70));
    EXPECT_EQ(Narrow(f.View.WindowLogs[0]->Text), "Uploading Data:70%");
    Send(Report(PROC_STATE_PASSED_SUCCESSFULLY, u"s1", 100));
    EXPECT_EQ(bar.Pos(), 100);
    EXPECT_EQ(f.Poster.PostedCommands, 0) << "state 8 outside Upload mode only updates the progress";
    // The 5 percent sent along here must not pull the bar back from 100.
    Send(Report(PROC_STATE_USB_REMOVE, u"s1", 5));
    EXPECT_EQ(bar.Pos(), 100) << "state 9 moves no bar";
    EXPECT_EQ(Cell(0, 2), "proc message: USB Remove,");
    Send(Report(200, u"s1", 5, u"odd"));
    EXPECT_EQ(Cell(0, 2), "proc message: ,odd") << "an unknown state has the empty text";
}

// These states look up the address and do not add it, so neither a row nor a bar appears, and the
// known row keeps its first values.
TEST_F(DeviceList, ReportsForAnAddressWithoutARowChangeNothing)
{
    Send(Report(PROC_STATE_CONNECTION_ESTABLISHING, u"known"));
    for (uint32_t state : {PROC_STATE_DOWNLOADING_DATA, PROC_STATE_BURNING_FLASH, PROC_STATE_PASSED_SUCCESSFULLY,
                           PROC_STATE_UPLOADING_DATA})
        Send(Report(state, u"stranger", 60));
    ASSERT_EQ(f.View.Rows.size(), 1u);
    EXPECT_EQ(Cell(0, 2), "Idle");
    EXPECT_EQ(f.Dlg().ProgressBars().at(u"known")->Pos(), 0);
    EXPECT_EQ(f.Dlg().ProgressBars().size(), 1u);
}

TEST_F(DeviceList, UnterminatedTextsAreCutAtTheRecord)
{
    ProcMessage m = Report(PROC_STATE_CONNECTION_ESTABLISHING, u"");
    // Fills every element, leaving no room for a terminating zero. Reading the address as a plain
    // C string would run on into the rest of the record.
    for (char16_t& c : m.SocketAddress)
        c = u'S';
    for (char16_t& c : m.MessageText)
        c = u'T';
    Send(m);
    ASSERT_EQ(f.View.Rows.size(), 1u);
    EXPECT_EQ(Cell(0, 1), std::string(PROC_MESSAGE_ADDRESS_CHARS - 1, 'S'));
    m.ProcessState = PROC_STATE_DOWNLOADING_DATA;
    // The address is cut the same way on both reports, so the second still finds the row made by
    // the first.
    Send(m);
    EXPECT_EQ(Cell(0, 2), "proc message: Downloading Data," + std::string(PROC_MESSAGE_TEXT_CHARS - 1, 'T'));
}

struct TraceCase
{
    const char* name;
    uint32_t state;
    const char16_t* text;
    // The number of images the report claims, which may exceed the pairs the record can hold.
    uint32_t imageNum;
    // The whole trace output in order; an empty list means that nothing may be traced.
    std::vector<std::string> traces;
};
void PrintTo(const TraceCase& c, std::ostream* os) { *os << c.name; }

class DeviceListTrace : public ::testing::TestWithParam<TraceCase>
{
};

TEST_P(DeviceListTrace, KeywordReportsTraceTheirRecords)
{
    const TraceCase& c = GetParam();
    DialogFixture f;
    ProcMessage m = Report(c.state, u"dev", 50, c.text);
    m.BadBlockInfo[BAD_BLOCK_TOTAL_BAD] = 1;
    m.BadBlockInfo[BAD_BLOCK_TOTAL] = 4096;
    m.CrcInfo.MCPID = 0xAB;
    m.CrcInfo.ImageNum = c.imageNum;
    // Each pair gets its own values, so a line built from the wrong index shows up.
    for (uint32_t i = 0; i < PROC_MESSAGE_CRC_PAIRS; ++i)
        m.CrcInfo.Pairs[i] = {0x100 + i, 0xC0 + i};
    // No state 4 report came first, so the device has no row. The trace lines do not depend on
    // one.
    CZUVQEX_SampleDlg::ProcMessageCallback(&f.Dlg(), 0, &m);
    f.Poster.Drain(f.Dlg());
    EXPECT_EQ(f.View.Traces, c.traces);
}

// The heading repeats the claimed count as it is, but at most 32 pairs follow: a claim of 1000
// gives the heading and 32 lines. Pair 1 reads ImageID: 0x101, CrcData: 0x000000C1.
std::vector<std::string> CrcLines(uint32_t n)
{
    std::vector<std::string> lines{"Burning, Devices: MCPID: 0xab, ImageNum: " + std::to_string(n) + "\n"};
    char line[64];
    for (uint32_t i = 0; i < n && i < 32; ++i)
    {
        std::snprintf(line, sizeof(line), "ImageID: 0x%x, CrcData: 0x%08X\n", 0x100 + i, 0xC0 + i);
        lines.push_back(line);
    }
    return lines;
}

// A keyword counts only when the whole text matches, so one trailing space is enough to silence
// BadBlkNum, and only in its own state, so CRCS while downloading traces nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceListTrace,
    ::testing::Values(TraceCase{"BadBlkNum",
                                PROC_STATE_DOWNLOADING_DATA,
                                u"BadBlkNum",
                                0,
                                {"Downloading, Devices: TotalBadBlocks = 1, Total Blocks = 4096\n"}},
                      TraceCase{"OtherDownloadText", PROC_STATE_DOWNLOADING_DATA, u"BadBlkNum ", 0, {}},
                      TraceCase{"CrcsWithoutImages", PROC_STATE_BURNING_FLASH, u"CRCS", 0, CrcLines(0)},
                      TraceCase{"CrcsWithTwoImages", PROC_STATE_BURNING_FLASH, u"CRCS", 2, CrcLines(2)},
                      TraceCase{"CrcsClaimingMorePairsThanItHolds", PROC_STATE_BURNING_FLASH, u"CRCS", 1000,
                                CrcLines(1000)},
                      TraceCase{"CrcsKeywordInAnotherState", PROC_STATE_DOWNLOADING_DATA, u"CRCS", 2, {}}),
    [](const ::testing::TestParamInfo<TraceCase>& info) { return std::string(info.param.name); });

TEST_F(DeviceList, TheCallbackDropsWhatItCannotHandOn)
{
    const ProcMessage m = Report(PROC_STATE_CONNECTION_ESTABLISHING, u"x");
    CZUVQEX_SampleDlg::ProcMessageCallback(nullptr, 0, &m);
    CZUVQEX_SampleDlg::ProcMessageCallback(&f.Dlg(), 0, nullptr);
    f.Poster.RefusePosts = true;
    CZUVQEX_SampleDlg::ProcMessageCallback(&f.Dlg(), 0, &m);  // the copy is freed (the leak checker sees it)
    // A refused post leaves nothing in the queue, and neither null call queued anything.
    EXPECT_EQ(f.Poster.Pending(), 0u);
    // The handler itself must also accept a null report, apart from the check in the callback.
    f.Dlg().OnProcMessage(0, nullptr);
    EXPECT_TRUE(f.View.Rows.empty());
}

TEST_F(DeviceList, ReportsPostedBeforeASuccessfulStopAreDropped)
{
    Send(Report(PROC_STATE_CONNECTION_ESTABLISHING, u"old"));
    const ProcMessage late = Report(PROC_STATE_CONNECTION_ESTABLISHING, u"late");
    // Posted but not drained, so the report is still waiting when the session ends below.
    CZUVQEX_SampleDlg::ProcMessageCallback(&f.Dlg(), 0, &late);
    const uint32_t session = f.Dlg().Session();
    ASSERT_TRUE(f.Dlg().TerminateDownload());  // nothing runs: the stand-in stops at once
    EXPECT_EQ(f.Dlg().Session(), session + 1);
    EXPECT_TRUE(f.View.Rows.empty());
    // The log outlives its window, so it can show that the bar was destroyed together with its
    // row.
    EXPECT_TRUE(f.View.WindowLogs[0]->Destroyed);
    // The late report is still delivered and counted; the handler drops it because it belongs to
    // the earlier session.
    EXPECT_EQ(f.Poster.Drain(f.Dlg()), 1u);
    EXPECT_TRUE(f.View.Rows.empty()) << "the late report of the stopped session adds no row";
    Send(Report(PROC_STATE_CONNECTION_ESTABLISHING, u"new"));
    EXPECT_EQ(f.View.Rows.size(), 1u);
}

// The cases place the limit between 2 and 3 bad blocks in a hundred and show that zero blocks do
// not stop a download. In the last case 0x08000000 of 0xFFFFFFFF is about 3.1 percent, but the bad
// count times 32 or more no longer fits in 32 bits, so the comparison needs a wider type.
struct BadBlockCase
{
    const char* name;
    const char16_t* text;
    uint32_t bad, total;
    bool stops;
};

class DeviceListBadBlocks : public ::testing::TestWithParam<BadBlockCase>
{
};

TEST_P(DeviceListBadBlocks, TooManyBadBlocksStopTheDownload)
{
    const BadBlockCase& c = GetParam();
    DialogFixture f;
    ProcMessage m = Report(PROC_STATE_CONNECTION_ESTABLISHING, u"dev");
    CZUVQEX_SampleDlg::ProcMessageCallback(&f.Dlg(), 0, &m);
    m.ProcessState = PROC_STATE_DOWNLOADING_DATA;
    // A null text leaves the message empty, which shows that the rule does not need the BadBlkNum
    // keyword.
    if (c.text != nullptr)
        std::u16string(c.text).copy(m.MessageText, PROC_MESSAGE_TEXT_CHARS);
    m.BadBlockInfo[BAD_BLOCK_TOTAL_BAD] = c.bad;
    m.BadBlockInfo[BAD_BLOCK_TOTAL] = c.total;
    CZUVQEX_SampleDlg::ProcMessageCallback(&f.Dlg(), 0, &m);
    // Read before the drain, because the stop happens while the second report is handled. A
    // changed number then means that the download was ended.
    const uint32_t session = f.Dlg().Session();
    f.Poster.Drain(f.Dlg());
    EXPECT_EQ(f.Dlg().Session() != session, c.stops);
    // The first report added a row, so an empty list can only come from the stop.
    EXPECT_EQ(f.View.Rows.empty(), c.stops);
}

INSTANTIATE_TEST_SUITE_P(Table, DeviceListBadBlocks,
                         ::testing::Values(BadBlockCase{"TwoOfHundredRuns", u"BadBlkNum", 2, 100, false},
                                           BadBlockCase{"ThreeOfHundredStops", u"BadBlkNum", 3, 100, true},
                                           BadBlockCase{"AnyTextTakesPart", u"writing", 3, 100, true},
                                           BadBlockCase{"NoBlocksRuns", nullptr, 0, 0, false},
                                           BadBlockCase{"ProductPastThirtyTwoBitsStops", nullptr, 0x08000000,
                                                        0xFFFFFFFF, true}),
                         [](const ::testing::TestParamInfo<BadBlockCase>& info)
                         { return std::string(info.param.name); });
}  // namespace
