#ifndef SAMPLE_TEST_SUPPORT_H
#define SAMPLE_TEST_SUPPORT_H

// The dialog model's test doubles: a view that records what the model does to its controls, list and
// bars, a progress window and canvas that record repaints, and a poster that queues on any thread for
// the test thread to drain, as a dialog's message loop would.

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ListProgress.h"
#include "ProcMessageReport.h"
#include "SampleControls.h"
#include "SampleView.h"
#include "ZUVQEX_SampleDlg.h"

namespace sample_test
{
inline std::string Narrow(const std::u16string& strText)
{
    std::string strOut;
    for (char16_t c : strText)
        strOut += c < 0x80 ? static_cast<char>(c) : '?';
    return strOut;
}

inline std::u16string Widen(const std::string& strText)
{
    std::u16string strOut;
    for (unsigned char c : strText)
        strOut += static_cast<char16_t>(c);
    return strOut;
}

// What happened to one bar's window.
struct WindowLog
{
    ProgressRect Bounds;
    int Id = 0;
    int Invalidates = 0;
    int Updates = 0;  // synchronous repaints
    std::u16string Text;
    bool Destroyed = false;
};

class RecordingWindow : public IProgressWindow
{
public:
    explicit RecordingWindow(std::shared_ptr<WindowLog> pLog) : m_pLog(std::move(pLog)) {}
    ~RecordingWindow() override { m_pLog->Destroyed = true; }
    ProgressRect GetClientRect() const override
    {
        return {0, 0, m_pLog->Bounds.right - m_pLog->Bounds.left, m_pLog->Bounds.bottom - m_pLog->Bounds.top};
    }
    void Invalidate(bool) override { ++m_pLog->Invalidates; }
    void UpdateWindow() override { ++m_pLog->Updates; }
    void SetWindowText(const std::u16string& strText) override { m_pLog->Text = strText; }

private:
    std::shared_ptr<WindowLog> m_pLog;
};

// The calls of one paint, as text: "fill L,T,R,B #colour" and "text 'T' clip L,R #colour".
class RecordingCanvas : public IProgressCanvas
{
public:
    void FillSolidRect(const ProgressRect& r, ProgressColour colour) override
    {
        Calls.push_back("fill " + std::to_string(r.left) + "," + std::to_string(r.right) + " #" +
                        std::to_string(colour));
    }
    void DrawCentredText(const std::u16string& strText, const ProgressRect&, const ProgressRect& clip,
                         ProgressColour colour) override
    {
        Calls.push_back("text '" + Narrow(strText) + "' clip " + std::to_string(clip.left) + "," +
                        std::to_string(clip.right) + " #" + std::to_string(colour));
    }
    std::vector<std::string> Calls;
};

inline constexpr ProgressColour HIGHLIGHT = 1;
inline constexpr ProgressColour WINDOW = 2;

class RecordingView : public ISampleView
{
public:
    struct Row
    {
        std::u16string Columns[4];
        CListProgress* Bar = nullptr;
    };

    // ---- controls ----
    std::u16string GetControlText(int nId) override { return Texts[nId]; }
    void SetControlText(int nId, const std::u16string& strText) override
    {
        const bool bChanged = Texts[nId] != strText;
        Texts[nId] = strText;
        // A Win32 edit notifies its change even when the program sets the text.
        if (bChanged && pDialog != nullptr &&
            (nId == sample_ids::IDC_FIRST_PATH || nId == sample_ids::IDC_FBF_PATH ||
             nId == sample_ids::IDC_FLASHER_PATH))
            pDialog->OnCommand(nId, sample_ids::EN_CHANGE_CODE);
    }
    bool IsChecked(int nId) override { return Checked[nId]; }
    void SetCheck(int nId, bool bChecked) override { Checked[nId] = bChecked; }
    void EnableControl(int nId, bool bEnable) override { Enabled[nId] = bEnable; }
    void ShowControl(int nId, bool bShow) override { Shown[nId] = bShow; }

    // ---- dialog ----
    void MessageBox(const std::u16string& strText) override { Messages.push_back(Narrow(strText)); }
    bool BrowseForFile(const std::u16string& strFilter, std::u16string& strPath) override
    {
        BrowseFilters.push_back(Narrow(strFilter));
        BrowseInitial.push_back(Narrow(strPath));
        if (BrowseAnswers.empty())
            return false;
        const std::string strAnswer = BrowseAnswers.front();
        BrowseAnswers.pop_front();
        if (strAnswer.empty())
            return false;  // Cancel
        strPath = Widen(strAnswer);
        return true;
    }
    void BeginWaitCursor() override
    {
        ++WaitDepth;
        ++WaitCursors;
    }
    void EndWaitCursor() override { --WaitDepth; }
    void Trace(const std::u16string& strLine) override { Traces.push_back(Narrow(strLine)); }
    void AppendAboutMenuItem(unsigned nCommand) override { AboutCommand = nCommand; }
    void SetDialogIcons() override { IconsSet = true; }
    void CloseDialog() override { Closed = true; }
    ProgressColour GetSysColour(SystemColour colour) override
    {
        return colour == SystemColour::Highlight ? HIGHLIGHT : WINDOW;
    }

    // ---- device list ----
    void InitDeviceList(const ListColumn* pColumns, int nCount) override
    {
        for (int i = 0; i < nCount; ++i)
            Columns.push_back(Narrow(pColumns[i].Title) + ":" + std::to_string(pColumns[i].Width));
    }
    int GetRowCount() override { return static_cast<int>(Rows.size()); }
    void InsertRow(int nRow, const std::u16string& strText) override
    {
        Row row;
        row.Columns[0] = strText;
        Rows.insert(Rows.begin() + nRow, row);
    }
    void SetRowText(int nRow, int nColumn, const std::u16string& strText) override
    {
        Rows.at(nRow).Columns[nColumn] = strText;
    }
    void SetRowData(int nRow, CListProgress* pBar) override { Rows.at(nRow).Bar = pBar; }
    void DeleteAllRows() override { Rows.clear(); }
    ProgressRect GetCellRect(int nRow, int nColumn) override
    {
        return {100 * nColumn, 24 * nRow, 100 * nColumn + 202, 24 * nRow + 24};
    }
    std::unique_ptr<IProgressWindow> CreateProgressWindow(CListProgress&, int nId, const ProgressRect& bounds) override
    {
        auto pLog = std::make_shared<WindowLog>();
        pLog->Bounds = bounds;
        pLog->Id = nId;
        WindowLogs.push_back(pLog);
        return std::make_unique<RecordingWindow>(pLog);
    }

    // The user types into an edit: the text changes and the edit notifies.
    void Type(int nId, const std::string& strText) { SetControlText(nId, Widen(strText)); }
    // The user clicks a radio button: the group's check moves, then the click arrives.
    void ClickRadio(int nId)
    {
        for (const StepModeRow& row : STEP_MODE_TABLE)
            Checked[row.RadioId] = row.RadioId == nId;
        pDialog->OnCommand(nId, sample_ids::BN_CLICKED_CODE);
    }
    void Click(int nId) { pDialog->OnCommand(nId, sample_ids::BN_CLICKED_CODE); }
    // A check box click: the box toggles, then the click arrives.
    void ClickCheck(int nId)
    {
        Checked[nId] = !Checked[nId];
        pDialog->OnCommand(nId, sample_ids::BN_CLICKED_CODE);
    }
    std::string Text(int nId) { return Narrow(Texts[nId]); }
    std::string LastMessage() const { return Messages.empty() ? std::string() : Messages.back(); }

    CZUVQEX_SampleDlg* pDialog = nullptr;
    std::map<int, std::u16string> Texts;
    std::map<int, bool> Checked, Enabled, Shown;
    std::vector<std::string> Messages, Traces, BrowseFilters, BrowseInitial, Columns;
    std::deque<std::string> BrowseAnswers;  // "" = Cancel
    std::vector<Row> Rows;
    std::vector<std::shared_ptr<WindowLog>> WindowLogs;
    int WaitDepth = 0;
    int WaitCursors = 0;
    unsigned AboutCommand = 0;
    bool IconsSet = false;
    bool Closed = false;
};

// The dialog's message queue: posted on any thread, drained on the test's.
class QueuePoster : public IMessagePoster
{
public:
    ~QueuePoster() override
    {
        for (const Item& item : m_items)
            delete item.Report;
    }
    bool PostProcMessage(uintptr_t wParam, ProcReport* pReport) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (RefusePosts)
            return false;
        m_items.push_back({pReport, 0, wParam});
        m_changed.notify_all();
        return true;
    }
    bool PostCommand(int nId) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_items.push_back({nullptr, nId, 0});
        ++PostedCommands;
        m_changed.notify_all();
        return true;
    }

    // Hands every queued message to the dialog, in posting order; the number handed.
    size_t Drain(CZUVQEX_SampleDlg& dlg)
    {
        size_t n = 0;
        while (true)
        {
            Item item;
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                if (m_items.empty())
                    return n;
                item = m_items.front();
                m_items.pop_front();
            }
            ++n;
            if (item.Report != nullptr)
                dlg.OnProcMessage(item.WParam, item.Report);
            else
                dlg.OnCommand(item.Command, sample_ids::BN_CLICKED_CODE);
        }
    }

    // Drains until bDone() holds; false after a generous limit (a hung engine, not a slow one).
    template <class F>
    bool DrainUntil(CZUVQEX_SampleDlg& dlg, F bDone)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!bDone())
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait_for(lock, std::chrono::milliseconds(20), [&] { return !m_items.empty(); });
            }
            Drain(dlg);
        }
        return true;
    }

    size_t Pending()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_items.size();
    }

    bool RefusePosts = false;
    int PostedCommands = 0;

private:
    struct Item
    {
        ProcReport* Report = nullptr;
        int Command = 0;
        uintptr_t WParam = 0;
    };
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Item> m_items;
};

// The folder of the build's libraries (libZUV_QEX.so and the stand-in side by side).
inline std::string LibraryFolder() { return std::filesystem::path(ZUVQEX_LIB_PATH).parent_path().string(); }

// Sets ZORVO_STANDIN for the stand-in's next InitializeBL; unset again at the end of the scope.
class StandinSettings
{
public:
    explicit StandinSettings(const char* pszText) { setenv("ZORVO_STANDIN", pszText, 1); }
    ~StandinSettings() { unsetenv("ZORVO_STANDIN"); }
    StandinSettings(const StandinSettings&) = delete;
    StandinSettings& operator=(const StandinSettings&) = delete;
};

// A dialog over a recording view and a queue, initialised, loading from strFolder.
struct DialogFixture
{
    explicit DialogFixture(const std::string& strFolder = LibraryFolder())
        : Dialog(std::make_unique<CZUVQEX_SampleDlg>(View, Poster, Widen(strFolder)))
    {
        View.pDialog = Dialog.get();
        Dialog->OnInitDialog();
    }
    ~DialogFixture()
    {
        Poster.Drain(*Dialog);
        Dialog->OnClose();
        Poster.Drain(*Dialog);
        Dialog.reset();
    }
    CZUVQEX_SampleDlg& Dlg() { return *Dialog; }

    RecordingView View;
    QueuePoster Poster;
    std::unique_ptr<CZUVQEX_SampleDlg> Dialog;
};
}  // namespace sample_test

#endif  // SAMPLE_TEST_SUPPORT_H
