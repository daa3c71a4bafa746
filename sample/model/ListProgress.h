#ifndef LIST_PROGRESS_H
#define LIST_PROGRESS_H

// The owner-painted progress bar of a device row: a two-colour bar with its percentage centred on it,
// the text in the bar colour over the empty part and in the background colour over the filled part.
// It repaints only when the filled width changes, so a stream of reports does not make the list flicker.

#include <memory>
#include <string>

#include "ProgressDrawing.h"

class CListProgress
{
public:
    // A bar for list row nRow, without a window yet; colours as read from the system.
    CListProgress(int nRow, const ProgressColours& colours);
    ~CListProgress();
    CListProgress(const CListProgress&) = delete;
    CListProgress& operator=(const CListProgress&) = delete;

    // Gives the bar its window (null: none). The window's message handling calls OnPaint, OnEraseBkgnd
    // and OnSize below.
    void Attach(std::unique_ptr<IProgressWindow> pWindow);
    // Destroys the window; the bar stays, without one.
    void DestroyWindow();
    // Whether the bar has a window.
    bool HasWindow() const { return m_pWindow != nullptr; }
    // The window, null when there is none.
    IProgressWindow* Window() const { return m_pWindow.get(); }

    // With a window and a changed value, repaints the whole window (with erase); stores the value.
    void SetShowText(bool bShow);
    // Stores the range; no repaint. A range with nMin >= nMax is kept but draws nothing.
    void SetRange(int nMin, int nMax);
    // Without a window: -1, nothing changes. Else stores the position, returns the old one and repaints at
    // once when the filled width (client width x fraction, truncated) differs from the last one.
    int SetPos(int nPos);

    // WM_PAINT: the bar, and the percentage when shown; nothing for an empty range.
    void OnPaint(IProgressCanvas& canvas);
    // WM_ERASEBKGND: true, nothing erased (the paint covers the whole window).
    bool OnEraseBkgnd() { return true; }
    // WM_SIZE, after the base handling: the next SetPos repaints.
    void OnSize() { m_nLastWidth = -1; }

    int Row() const { return m_nRow; }
    int Pos() const { return m_nPos; }
    int Min() const { return m_nMin; }
    int Max() const { return m_nMax; }
    bool ShowText() const { return m_bShowText; }
    const ProgressColours& Colours() const { return m_colours; }

private:
    // (pos - min) / (max - min) limited to 0..1; 0 for an empty range.
    double Fraction() const;
    // Filled pixels of a client width.
    int FilledWidth(int nClientWidth) const;

    std::unique_ptr<IProgressWindow> m_pWindow;
    int m_nRow;
    int m_nPos = 0;
    int m_nMin = 0;
    int m_nMax = 100;
    bool m_bShowText = true;
    int m_nLastWidth = -1;  // filled width at the last repaint; -1 = none
    ProgressColours m_colours;
};

#endif  // LIST_PROGRESS_H
