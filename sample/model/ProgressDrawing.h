#ifndef PROGRESS_DRAWING_H
#define PROGRESS_DRAWING_H

// The drawing interface of the list progress bar: the window it paints in and the surface of one paint.
// The window layer implements both (a progress-control window and its device context); tests record.

#include <cstdint>
#include <string>

// A rectangle in client pixels, right and bottom exclusive.
struct ProgressRect
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

inline bool operator==(const ProgressRect& a, const ProgressRect& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A colour as 0x00BBGGRR.
using ProgressColour = uint32_t;

// The system colours the bar reads when it is constructed (values of the Win32 colour indexes).
enum class SystemColour : int
{
    Window = 5,
    Highlight = 13,
};

// The bar's four colours.
struct ProgressColours
{
    ProgressColour Bar = 0;          // filled part
    ProgressColour Background = 0;   // empty part
    ProgressColour TextOnEmpty = 0;  // text over the empty part
    ProgressColour TextOnBar = 0;    // text over the filled part
};

// The window of one bar, owned by its CListProgress; destroying the object destroys the window.
class IProgressWindow
{
public:
    virtual ~IProgressWindow() = default;
    // The client rectangle (left and top 0).
    virtual ProgressRect GetClientRect() const = 0;
    // Marks the whole window for repainting, with or without erasing the background first.
    virtual void Invalidate(bool bErase) = 0;
    // Paints what is marked at once (synchronously, on the calling thread).
    virtual void UpdateWindow() = 0;
    // The window text (shown by nothing; kept as the control's text).
    virtual void SetWindowText(const std::u16string& strText) = 0;
};

// The surface of one paint of a bar.
class IProgressCanvas
{
public:
    virtual ~IProgressCanvas() = default;
    // Fills the rectangle with one colour.
    virtual void FillSolidRect(const ProgressRect& rect, ProgressColour colour) = 0;
    // Draws the text on one line centred horizontally and vertically in bounds, transparent background,
    // clipped to clip.
    virtual void DrawCentredText(const std::u16string& strText, const ProgressRect& bounds, const ProgressRect& clip,
                                 ProgressColour colour) = 0;
};

#endif  // PROGRESS_DRAWING_H
