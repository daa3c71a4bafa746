/*
 * Carries out the model's view calls on the real dialog: controls are found by id under the
 * attached dialog handle, and texts pass to the wide Win32 functions without conversion. Progress
 * bars are child windows of the device list; each is subclassed so that its painting and sizing go
 * to a CListProgress, which draws back through a canvas made for that single paint. A window
 * object owns the handle of its bar and destroys it. The poster is separate from the view and
 * keeps its own atomic copy of the dialog handle, so that other threads can queue messages.
 */
#include "Win32SampleView.h"

#include <algorithm>
#include <commctrl.h>
#include <commdlg.h>
#include <vector>

#include "ListProgress.h"
#include "SampleControls.h"
#include "Win32Text.h"
#include "resource.h"

// The resource script and the model define these ids separately. If one side is renumbered alone,
// the build stops here instead of a call reaching the wrong control at run time.
static_assert(RC_IDD_ZUVQEX_SAMPLE_DIALOG == sample_ids::IDD_ZUVQEX_SAMPLE_DIALOG &&
                  RC_IDS_ABOUTBOX == sample_ids::IDS_ABOUTBOX && RC_IDR_MAINFRAME == sample_ids::IDR_MAINFRAME &&
                  RC_IDB_LIST_ROW == sample_ids::IDB_ROW_HEIGHT &&
                  RC_IDC_PROGRESS_BAR == sample_ids::IDC_PROGRESS_BAR && RC_IDM_ABOUTBOX == sample_ids::IDM_ABOUTBOX,
              "resource ids of the template and the model");
static_assert(
    RC_IDC_BTN_STEP == sample_ids::IDC_STEP && RC_IDC_LIST_DEVICES == sample_ids::IDC_DEVICE_LIST &&
        RC_IDC_EDIT_FBF == sample_ids::IDC_FBF_PATH && RC_IDC_EDIT_FILE == sample_ids::IDC_FIRST_PATH &&
        RC_IDC_BTN_BROWSE_FILE == sample_ids::IDC_BROWSE_FILE && RC_IDC_BTN_BROWSE_FBF == sample_ids::IDC_BROWSE_FBF &&
        RC_IDC_BTN_BROWSE_FLASHER == sample_ids::IDC_BROWSE_FLASHER &&
        RC_IDC_EDIT_FLASHER == sample_ids::IDC_FLASHER_PATH &&
        RC_IDC_BTN_INITIALIZE_BL == sample_ids::IDC_INITIALIZE_BL &&
        RC_IDC_BTN_TERMINATE_BL == sample_ids::IDC_TERMINATE_BL &&
        RC_IDC_RADIO_READ_BLF == sample_ids::IDC_RADIO_READBLF && RC_IDC_RADIO_FBF == sample_ids::IDC_RADIO_FBF &&
        RC_IDC_STATIC_FLASHER == sample_ids::IDC_FLASHER_LABEL && RC_IDC_STATIC_FBF == sample_ids::IDC_FBF_LABEL &&
        RC_IDC_RADIO_UPLOAD == sample_ids::IDC_RADIO_UPLOAD && RC_IDC_STATIC_FILE == sample_ids::IDC_FIRST_PATH_LABEL &&
        RC_IDC_RADIO_MAKE_ZIP == sample_ids::IDC_RADIO_MAKE_ZIP &&
        RC_IDC_RADIO_ZIP_DOWNLOAD == sample_ids::IDC_RADIO_ZIP_DOWNLOAD &&
        RC_IDC_EDIT_BAD_BLOCKS_RATE == sample_ids::IDC_BAD_BLOCKS_RATE &&
        RC_IDC_CHECK_OBM_NOT_BOOT == sample_ids::IDC_OBM_NOT_BOOT,
    "control ids of the template and the model");
// OnCommand receives the raw notification code from WM_COMMAND, so the model's constants must
// equal those of Windows.
static_assert(BN_CLICKED == sample_ids::BN_CLICKED_CODE && EN_CHANGE == sample_ids::EN_CHANGE_CODE,
              "notification codes");
// GetSysColour casts the enum value straight to a system colour index, which works only while
// these values agree.
static_assert(COLOR_WINDOW == static_cast<int>(SystemColour::Window) &&
                  COLOR_HIGHLIGHT == static_cast<int>(SystemColour::Highlight),
              "system colour indexes");

namespace
{
const char16_t MESSAGE_BOX_CAPTION[] = u"ZUVQEX_Sample";
// Size of the open-file buffer in characters with the closing NUL included, so the longest path it
// holds has 1023.
constexpr size_t PATH_CHARS = 1024;

RECT ToRect(const ProgressRect& r) { return RECT{r.left, r.top, r.right, r.bottom}; }

// One paint of a bar on its window's device context.
class CGdiCanvas : public IProgressCanvas
{
public:
    CGdiCanvas(HDC hDC, HFONT hFont) : m_hDC(hDC), m_hFont(hFont) {}

    void FillSolidRect(const ProgressRect& rect, ProgressColour colour) override
    {
        // Empty or inverted rectangles are dropped before a brush is made, so a caller may pass a
        // part of zero width.
        if (rect.right <= rect.left || rect.bottom <= rect.top)
            return;
        const RECT r = ToRect(rect);
        HBRUSH hBrush = CreateSolidBrush(colour);
        FillRect(m_hDC, &r, hBrush);
        DeleteObject(hBrush);
    }

    // Centres the text in bounds but lets it show only inside clip. With bounds from 0 to 100 and
    // clip from 0 to 40, the text is still centred on 50 and just its part left of 40 appears. Two
    // calls with the same bounds and neighbouring clips can therefore draw one text in two colours
    // without a shift.
    void DrawCentredText(const std::u16string& strText, const ProgressRect& bounds, const ProgressRect& clip,
                         ProgressColour colour) override
    {
        if (strText.empty() || clip.right <= clip.left)
            return;
        // RestoreDC puts back the font, clip region, text colour and background mode in one step,
        // so the next drawing call on this paint starts from an unchanged context.
        const int nSaved = SaveDC(m_hDC);
        HRGN hClip = CreateRectRgn(clip.left, clip.top, clip.right, clip.bottom);
        // SelectClipRgn works on a copy of the region, so this method still owns hClip and deletes
        // it at the end.
        SelectClipRgn(m_hDC, hClip);
        if (m_hFont != nullptr)
            SelectObject(m_hDC, m_hFont);
        SetBkMode(m_hDC, TRANSPARENT);
        SetTextColor(m_hDC, colour);
        RECT r = ToRect(bounds);
        DrawTextW(m_hDC, WideText(strText), static_cast<int>(strText.size()), &r,
                  DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        RestoreDC(m_hDC, nSaved);
        DeleteObject(hClip);
    }

private:
    HDC m_hDC;
    HFONT m_hFont;
};

// A progress-control window whose paint, erase and size messages go to its CListProgress.
class CWin32ProgressWindow : public IProgressWindow
{
public:
    explicit CWin32ProgressWindow(HWND hWnd) : m_hWnd(hWnd) {}
    ~CWin32ProgressWindow() override
    {
        // The list destroys its child windows when it goes itself, which may happen before this
        // object is deleted; the handle is then no longer a window and there is nothing left to
        // do.
        if (IsWindow(m_hWnd))
            ::DestroyWindow(m_hWnd);
    }

    ProgressRect GetClientRect() const override
    {
        RECT r{};
        ::GetClientRect(m_hWnd, &r);
        return ProgressRect{r.left, r.top, r.right, r.bottom};
    }
    void Invalidate(bool bErase) override { InvalidateRect(m_hWnd, nullptr, bErase ? TRUE : FALSE); }
    void UpdateWindow() override { ::UpdateWindow(m_hWnd); }
    void SetWindowText(const std::u16string& strText) override { SetWindowTextW(m_hWnd, WideText(strText)); }
    HWND Handle() const { return m_hWnd; }

private:
    HWND m_hWnd;
};

// Receives the messages of a bar window before the progress control does. dwRefData is the address
// given to SetWindowSubclass by CreateProgressWindow, and it is used without a check, so the
// CListProgress must stay alive and at the same address for as long as its window exists.
LRESULT CALLBACK ProgressSubclassProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, UINT_PTR uIdSubclass,
                                      DWORD_PTR dwRefData)
{
    CListProgress& bar = *reinterpret_cast<CListProgress*>(dwRefData);
    switch (uMsg)
    {
    // A nonzero result tells Windows that the background needs no further erasing.
    case WM_ERASEBKGND: return bar.OnEraseBkgnd() ? TRUE : FALSE;
    case WM_PAINT:
    {
        PAINTSTRUCT ps;
        HDC hDC = BeginPaint(hWnd, &ps);
        // The bar uses the font of its parent, the list, and asks for it at each paint, so a
        // changed list font shows at the next repaint. Without a font set, the null result leaves
        // the context's default font in use.
        CGdiCanvas canvas(hDC, reinterpret_cast<HFONT>(SendMessageW(GetParent(hWnd), WM_GETFONT, 0, 0)));
        bar.OnPaint(canvas);
        EndPaint(hWnd, &ps);
        return 0;
    }
    case WM_SIZE:
    {
        // The control handles its new size first; only then does the bar react to it.
        const LRESULT lResult = DefSubclassProc(hWnd, uMsg, wParam, lParam);
        bar.OnSize();
        return lResult;
    }
    // This is the last message a window gets, so the subclass is removed here; the message still
    // goes on to the default handling below.
    case WM_NCDESTROY: RemoveWindowSubclass(hWnd, ProgressSubclassProc, uIdSubclass); break;
    default: break;
    }
    return DefSubclassProc(hWnd, uMsg, wParam, lParam);
}
}  // namespace

std::u16string OpenFileFilter(const std::u16string& strFilter)
{
    std::u16string strList = strFilter;
    for (char16_t& c : strList)
        if (c == u'|')
            c = u'\0';
    // For "Text|*.txt" the bars become NULs and this adds one after *.txt; the string's own
    // terminator is the second NUL that ends the list. A filter that already ends in a bar gets
    // one NUL more than needed.
    strList += u'\0';
    return strList;
}

HWND CWin32SampleView::BarWindow(const CListProgress& bar)
{
    // The cast gives null both for a bar without a window and for a window of another
    // IProgressWindow class.
    const auto* pWindow = dynamic_cast<const CWin32ProgressWindow*>(bar.Window());
    return pWindow == nullptr ? nullptr : pWindow->Handle();
}

HWND CWin32SampleView::List() const { return Control(sample_ids::IDC_DEVICE_LIST); }

std::u16string CWin32SampleView::GetControlText(int nId) { return GetWindowU16Text(Control(nId)); }

void CWin32SampleView::SetControlText(int nId, const std::u16string& strText)
{
    // An edit control sends EN_CHANGE from inside SetWindowTextW, so the counter is above zero
    // exactly while the dialog procedure handles it. A counter, unlike a flag, stays correct if
    // one such call leads to another.
    ++m_nSettingText;
    SetWindowTextW(Control(nId), WideText(strText));
    --m_nSettingText;
}

bool CWin32SampleView::IsChecked(int nId) { return IsDlgButtonChecked(m_hDlg, nId) == BST_CHECKED; }

void CWin32SampleView::SetCheck(int nId, bool bChecked)
{
    CheckDlgButton(m_hDlg, nId, bChecked ? BST_CHECKED : BST_UNCHECKED);
}

void CWin32SampleView::EnableControl(int nId, bool bEnable) { EnableWindow(Control(nId), bEnable ? TRUE : FALSE); }

void CWin32SampleView::ShowControl(int nId, bool bShow) { ShowWindow(Control(nId), bShow ? SW_SHOW : SW_HIDE); }

void CWin32SampleView::MessageBox(const std::u16string& strText)
{
    if (m_pUnshown != nullptr)
    {
        m_pUnshown->push_back(strText);
        return;
    }
    MessageBoxW(m_hDlg, WideText(strText), WideText(MESSAGE_BOX_CAPTION), MB_OK);
}

bool CWin32SampleView::BrowseForFile(const std::u16string& strFilter, std::u16string& strPath)
{
    if (m_pUnshown != nullptr)
    {
        m_pUnshown->push_back(u"browse " + strFilter);
        // Same result as a cancelled dialog: strPath keeps its value.
        return false;
    }
    const std::u16string strFilterList = OpenFileFilter(strFilter);
    // A longer initial name would not fit the dialog's buffer: the dialog starts empty instead.
    std::vector<WCHAR> file(PATH_CHARS, 0);
    // A name of 1023 characters is the longest one copied, which leaves the last element zero as
    // the terminator.
    if (strPath.size() < PATH_CHARS)
        std::copy(strPath.begin(), strPath.end(), file.begin());
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = m_hDlg;
    // The structure stores just a pointer, so the list must be a named variable that lives until
    // the dialog has closed.
    ofn.lpstrFilter = WideText(strFilterList);
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.Flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
    // False covers both a cancel and an error of the dialog, and strPath is unchanged in either
    // case.
    if (!GetOpenFileNameW(&ofn))
        return false;
    strPath = U16Text(file.data());
    return true;
}

void CWin32SampleView::BeginWaitCursor()
{
    HCURSOR hPrevious = SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT)));
    // Only the outermost call saves the cursor; an inner one would save the hourglass. For two
    // nested pairs the depth runs 1, 2, 1, 0, and the saved cursor comes back at the final 0.
    if (m_nWaitDepth++ == 0)
        m_hCursorBeforeWait = hPrevious;
}

void CWin32SampleView::EndWaitCursor()
{
    // A call without a matching begin finds the depth at 0 and changes nothing. The arrow stands
    // in when there was no cursor before the wait.
    if (m_nWaitDepth > 0 && --m_nWaitDepth == 0)
        SetCursor(m_hCursorBeforeWait != nullptr ? m_hCursorBeforeWait
                                                 : LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));
}

void CWin32SampleView::Trace(const std::u16string& strLine) { OutputDebugStringW(WideText(strLine)); }

void CWin32SampleView::AppendAboutMenuItem(unsigned nCommand)
{
    HMENU hMenu = GetSystemMenu(m_hDlg, FALSE);
    WCHAR text[256];
    const int nLength = LoadStringW(m_hInstance, RC_IDS_ABOUTBOX, text, 256);
    // Both the menu and the text are checked before anything is appended, so a missing string does
    // not leave a lone separator behind.
    if (hMenu == nullptr || nLength <= 0)
        return;
    AppendMenuW(hMenu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(hMenu, MF_STRING, nCommand, text);
}

void CWin32SampleView::SetDialogIcons()
{
    // Zero sizes with LR_DEFAULTSIZE ask for the system's standard icon size. LR_SHARED leaves the
    // icon in the system's hands, so neither handle may be destroyed by this class.
    m_hIcon = static_cast<HICON>(
        LoadImageW(m_hInstance, MAKEINTRESOURCEW(RC_IDR_MAINFRAME), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
    m_hSmallIcon =
        static_cast<HICON>(LoadImageW(m_hInstance, MAKEINTRESOURCEW(RC_IDR_MAINFRAME), IMAGE_ICON,
                                      GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    SendMessageW(m_hDlg, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessageW(m_hDlg, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hSmallIcon));
}

// EndDialog only marks the dialog as finished; the window is destroyed after the current message
// has been handled, and DialogBoxParamW then returns IDCANCEL.
void CWin32SampleView::CloseDialog() { EndDialog(m_hDlg, IDCANCEL); }

ProgressColour CWin32SampleView::GetSysColour(SystemColour colour) { return GetSysColor(static_cast<int>(colour)); }

void CWin32SampleView::InitDeviceList(const ListColumn* pColumns, int nCount)
{
    HWND hList = List();
    ListView_SetExtendedListViewStyle(hList, LVS_EX_GRIDLINES);
    // Images 48 wide, growth 1, white as mask: the bitmap's 24 rows make the rows 24 pixels high.
    HIMAGELIST hImages = ImageList_LoadImageW(m_hInstance, MAKEINTRESOURCEW(RC_IDB_LIST_ROW), 48, 1, RGB(255, 255, 255),
                                              IMAGE_BITMAP, LR_CREATEDIBSECTION);
    // A report list takes its row height from the small image list too, which is why it is set
    // although no row names an image. A list without LVS_SHAREIMAGELISTS destroys the image list
    // itself.
    if (hImages != nullptr)
        ListView_SetImageList(hList, hImages, LVSIL_SMALL);
    for (int i = 0; i < nCount; ++i)
    {
        LVCOLUMNW column{};
        column.mask = LVCF_FMT | LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        column.fmt = LVCFMT_LEFT;
        column.cx = pColumns[i].Width;
        // The structure has a writable text pointer because it also serves for reading; an insert
        // only reads the text, so the cast is harmless.
        column.pszText = const_cast<LPWSTR>(WideText(pColumns[i].Title));
        column.iSubItem = i;
        SendMessageW(hList, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column));
    }
}

int CWin32SampleView::GetRowCount() { return ListView_GetItemCount(List()); }

// Fills column 0 only, as an insert requires subitem 0; SetRowText supplies the other columns once
// the row exists.
void CWin32SampleView::InsertRow(int nRow, const std::u16string& strText)
{
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = nRow;
    item.pszText = const_cast<LPWSTR>(WideText(strText));
    SendMessageW(List(), LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
}

void CWin32SampleView::SetRowText(int nRow, int nColumn, const std::u16string& strText)
{
    LVITEMW item{};
    item.iSubItem = nColumn;
    item.pszText = const_cast<LPWSTR>(WideText(strText));
    SendMessageW(List(), LVM_SETITEMTEXTW, static_cast<WPARAM>(nRow), reinterpret_cast<LPARAM>(&item));
}

// The row keeps the bare pointer and does not own the bar: removing the row does not delete it.
void CWin32SampleView::SetRowData(int nRow, CListProgress* pBar)
{
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = nRow;
    item.lParam = reinterpret_cast<LPARAM>(pBar);
    SendMessageW(List(), LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
}

// Removes the rows but not the bar windows, which are children of the list and go when their
// window objects are deleted.
void CWin32SampleView::DeleteAllRows() { ListView_DeleteAllItems(List()); }

// The rectangle is in the list's client coordinates, the same that CreateProgressWindow needs for
// a child of the list. If the call fails, the result stays all zero, which is an empty cell.
ProgressRect CWin32SampleView::GetCellRect(int nRow, int nColumn)
{
    RECT r{};
    ListView_GetSubItemRect(List(), nRow, nColumn, LVIR_BOUNDS, &r);
    return ProgressRect{r.left, r.top, r.right, r.bottom};
}

std::unique_ptr<IProgressWindow> CWin32SampleView::CreateProgressWindow(CListProgress& bar, int nId,
                                                                        const ProgressRect& bounds)
{
    // Bounds hold edges while the call takes a size: left 100 and right 250 give a width of 150.
    // For a child window the menu parameter carries the control id.
    HWND hBar = CreateWindowExW(WS_EX_NOPARENTNOTIFY, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE | PBS_SMOOTH,
                                bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, List(),
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(nId)), m_hInstance, nullptr);
    if (hBar == nullptr)
        return nullptr;
    // The subclass is added after creation, so the bar does not see the messages sent while the
    // window was being made. On failure no object owns the window yet, so it is destroyed by hand.
    if (!SetWindowSubclass(hBar, ProgressSubclassProc, 1, reinterpret_cast<DWORD_PTR>(&bar)))
    {
        ::DestroyWindow(hBar);
        return nullptr;
    }
    return std::make_unique<CWin32ProgressWindow>(hBar);
}

bool CWin32Poster::PostProcMessage(uintptr_t wParam, ProcReport* pReport)
{
    // The handle is read once, so the null test and the post use the same value even if the dialog
    // detaches in between. On false the message was not queued and pReport will not reach
    // OnProcMessage.
    HWND hDlg = m_hDlg.load();
    return hDlg != nullptr &&
           PostMessageW(hDlg, WM_PROC_MESSAGE, static_cast<WPARAM>(wParam), reinterpret_cast<LPARAM>(pReport)) != FALSE;
}

bool CWin32Poster::PostCommand(int nId)
{
    HWND hDlg = m_hDlg.load();
    // Builds the message a real click produces, with id and code packed in wParam and the
    // control's handle in lParam. It is queued, so the caller returns before the command runs.
    return hDlg != nullptr && PostMessageW(hDlg, WM_COMMAND, MAKEWPARAM(nId, BN_CLICKED),
                                           reinterpret_cast<LPARAM>(GetDlgItem(hDlg, nId))) != FALSE;
}
