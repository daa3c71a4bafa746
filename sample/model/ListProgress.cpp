/*
 * Keeps a progress bar's range and position and paints them into a window it owns. SetPos turns
 * the position into a filled pixel width and asks for a repaint only when that width changes.
 * OnPaint derives the width again by the same path, so both agree. Without a window, neither does
 * anything.
 */
#include "ListProgress.h"

#include <string>

CListProgress::CListProgress(int nRow, const ProgressColours& colours) : m_nRow(nRow), m_colours(colours) {}

CListProgress::~CListProgress() = default;

void CListProgress::Attach(std::unique_ptr<IProgressWindow> pWindow)
{
    m_pWindow = std::move(pWindow);
    // No real width is -1, so the first SetPos after attaching repaints even at width 0.
    m_nLastWidth = -1;
}

void CListProgress::DestroyWindow() { m_pWindow.reset(); }

void CListProgress::SetShowText(bool bShow)
{
    if (m_pWindow && bShow != m_bShowText)
        m_pWindow->Invalidate(true);
    m_bShowText = bShow;
}

void CListProgress::SetRange(int nMin, int nMax)
{
    m_nMin = nMin;
    m_nMax = nMax;
}

double CListProgress::Fraction() const
{
    // An empty or reversed range counts as no progress, which also keeps the division below from a
    // zero divisor.
    if (m_nMin >= m_nMax)
        return 0.0;
    // Converting before subtracting avoids int overflow at extreme ranges. Range 0..200 at 50
    // gives 0.25, which fills 20 of 80 pixels.
    const double f = (static_cast<double>(m_nPos) - m_nMin) / (static_cast<double>(m_nMax) - m_nMin);
    return f < 0.0 ? 0.0 : (f > 1.0 ? 1.0 : f);
}

int CListProgress::FilledWidth(int nClientWidth) const { return static_cast<int>(nClientWidth * Fraction()); }

int CListProgress::SetPos(int nPos)
{
    // Without a window the new position is dropped, not kept for a later Attach.
    if (!m_pWindow)
        return -1;
    const int nOld = m_nPos;
    m_nPos = nPos;
    const ProgressRect client = m_pWindow->GetClientRect();
    const int nWidth = FilledWidth(client.right - client.left);
    if (nWidth != m_nLastWidth)
    {
        m_nLastWidth = nWidth;
        m_pWindow->Invalidate(true);
        m_pWindow->UpdateWindow();
    }
    return nOld;
}

void CListProgress::OnPaint(IProgressCanvas& canvas)
{
    if (!m_pWindow || m_nMin >= m_nMax)
        return;
    const ProgressRect r = m_pWindow->GetClientRect();
    const double f = Fraction();
    const int nSplit = r.left + FilledWidth(r.right - r.left);
    const ProgressRect filled{r.left, r.top, nSplit, r.bottom};
    const ProgressRect empty{nSplit, r.top, r.right, r.bottom};
    canvas.FillSolidRect(filled, m_colours.Bar);
    canvas.FillSolidRect(empty, m_colours.Background);
    // At 0 the text is empty: nothing to draw.
    if (!m_bShowText || f == 0.0)
        return;
    std::u16string strText;
    for (char c : std::to_string(static_cast<int>(f * 100)))
        strText += static_cast<char16_t>(c);
    strText += u'%';
    // Both calls centre the text in the whole bar, so the two colours meet at nSplit within one
    // text.
    canvas.DrawCentredText(strText, r, filled, m_colours.TextOnBar);
    canvas.DrawCentredText(strText, r, empty, m_colours.TextOnEmpty);
}
