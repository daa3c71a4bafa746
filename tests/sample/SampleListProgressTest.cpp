// The list progress bar: when it repaints (only on a changed filled width) and what one paint draws.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SampleTestSupport.h"

namespace
{
using namespace sample_test;

// Two colours fill the four entries, so text over the bar takes the background's colour and text
// over the background takes the bar's. The paint cases below depend on this swap.
const ProgressColours COLOURS{HIGHLIGHT, WINDOW, HIGHLIGHT, WINDOW};

// A bar of a client width in a recorded window.
struct Bar
{
    // The log is shared with the window, so it can still be read after the bar has destroyed that
    // window. The bounds are set before Attach so that the bar has its width from the start.
    explicit Bar(int nWidth) : bar(0, COLOURS), pLog(std::make_shared<WindowLog>())
    {
        pLog->Bounds = {0, 0, nWidth, 22};
        bar.Attach(std::make_unique<RecordingWindow>(pLog));
    }
    CListProgress bar;
    std::shared_ptr<WindowLog> pLog;
};

// One call on the bar and whether it must repaint at once.
struct Step
{
    enum Kind
    {
        Pos,
        Resize,
        Range
    } kind;
    // The meaning depends on the kind: the position for Pos, the new client width for Resize, and
    // the lower and upper limit for Range. Only Range uses b.
    int a, b;
    bool repaint;
};

struct RedrawCase
{
    const char* name;
    int width;
    std::vector<Step> steps;
};

class ListProgressRedraw : public ::testing::TestWithParam<RedrawCase>
{
};

TEST_P(ListProgressRedraw, RepaintsOnlyWhenTheFilledWidthChanges)
{
    Bar b(GetParam().width);
    int n = 0;
    // The steps act on one bar in sequence, so each expectation depends on the width last painted
    // by the steps before it.
    for (const Step& step : GetParam().steps)
    {
        const int nBefore = b.pLog->Updates;
        if (step.kind == Step::Pos)
            b.bar.SetPos(step.a);
        else if (step.kind == Step::Resize)
        {
            // The window's bounds change first and OnSize follows, the order in which a real
            // window reports a new size.
            b.pLog->Bounds.right = step.a;
            b.bar.OnSize();
        }
        else
            b.bar.SetRange(step.a, step.b);
        EXPECT_EQ(b.pLog->Updates - nBefore, step.repaint ? 1 : 0) << "step " << n;
        EXPECT_EQ(b.pLog->Invalidates, b.pLog->Updates) << "every repaint erases and paints at once";
        ++n;
    }
}

// The filled width is truncated to whole pixels. At width 50, positions 50 and 51 both give 25,
// and 52 gives 26, so only the last repaints. At width 400 one percent is 4 pixels and always
// shows. A resize forgets the painted width even if the size is unchanged, so the next position
// repaints. After the range shrinks to 0..10, position 5 goes from 5 to 50 pixels, but only SetPos
// paints it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListProgressRedraw,
    ::testing::Values(
        RedrawCase{"FirstPositionAlwaysPaints", 50, {{Step::Pos, 0, 0, true}, {Step::Pos, 0, 0, false}}},
        RedrawCase{
            "SameWidthNoRepaint", 50, {{Step::Pos, 50, 0, true}, {Step::Pos, 51, 0, false}, {Step::Pos, 52, 0, true}}},
        RedrawCase{"ResizeForcesTheNextRepaint",
                   50,
                   {{Step::Pos, 50, 0, true}, {Step::Resize, 50, 0, false}, {Step::Pos, 51, 0, true}}},
        RedrawCase{"WideBarRepaintsEveryPercent", 400, {{Step::Pos, 10, 0, true}, {Step::Pos, 11, 0, true}}},
        RedrawCase{"RangeChangeAloneDoesNotRepaint",
                   100,
                   {{Step::Pos, 5, 0, true}, {Step::Range, 0, 10, false}, {Step::Pos, 5, 0, true}}},
        RedrawCase{"EmptyRangeIsWidthZero",
                   100,
                   {{Step::Range, 5, 5, false}, {Step::Pos, 7, 0, true}, {Step::Pos, 9, 0, false}}},
        RedrawCase{"PositionsPastTheRangeAreFull",
                   100,
                   {{Step::Pos, 100, 0, true},
                    {Step::Pos, 150, 0, false},
                    {Step::Pos, -20, 0, true},
                    {Step::Pos, 0, 0, false}}}),
    [](const ::testing::TestParamInfo<RedrawCase>& info) { return std::string(info.param.name); });

TEST(ListProgress, WithoutAWindowSetPosChangesNothing)
{
    CListProgress bar(3, COLOURS);
    // SetPos returns the position it replaces, or -1 without a window, in which case the old
    // position is kept. Hence 0, then 40, and still 60 after the window is destroyed.
    EXPECT_EQ(bar.SetPos(40), -1);
    EXPECT_EQ(bar.Pos(), 0);
    Bar b(100);
    EXPECT_EQ(b.bar.SetPos(40), 0);
    EXPECT_EQ(b.bar.SetPos(60), 40);
    b.bar.DestroyWindow();
    EXPECT_TRUE(b.pLog->Destroyed);
    EXPECT_EQ(b.bar.SetPos(80), -1);
    EXPECT_EQ(b.bar.Pos(), 60);
}

TEST(ListProgress, ShowTextRepaintsOnlyOnAChangeWithAWindow)
{
    Bar b(100);
    // Causes no invalidation because the text is already on in a new bar.
    b.bar.SetShowText(true);
    EXPECT_EQ(b.pLog->Invalidates, 0);
    b.bar.SetShowText(false);
    EXPECT_EQ(b.pLog->Invalidates, 1);
    EXPECT_EQ(b.pLog->Updates, 0) << "an invalidation, painted with the next paint";
    CListProgress windowless(0, COLOURS);
    // The setting is stored even with no window to invalidate, so it holds once one is attached.
    windowless.SetShowText(false);
    EXPECT_FALSE(windowless.ShowText());
    // Reports the background as erased, which avoids flicker: OnPaint itself fills the whole
    // width.
    EXPECT_TRUE(b.bar.OnEraseBkgnd());
}

struct PaintCase
{
    const char* name;
    int min, max, pos;
    bool showText;
    // The expected canvas calls in drawing order. Fills must come before the text, or they would
    // cover it.
    std::vector<std::string> calls;
};

class ListProgressPaint : public ::testing::TestWithParam<PaintCase>
{
};

TEST_P(ListProgressPaint, DrawsTheBarAndTheTextSplitAtItsEdge)
{
    const PaintCase& c = GetParam();
    Bar b(200);
    b.bar.SetRange(c.min, c.max);
    b.bar.SetPos(c.pos);
    b.bar.SetShowText(c.showText);
    // The canvas sees only this one paint, so repaints asked for by the setters above do not
    // appear in its calls.
    RecordingCanvas canvas;
    b.bar.OnPaint(canvas);
    EXPECT_EQ(canvas.Calls, c.calls);
}

const std::string BAR = " #1", BACK = " #2";
// Numbers are left and right edges on a bar 200 wide. Position 25 of 0..100 puts the edge at 50; 1
// of 0..3 gives 66 pixels and 33%, both truncated; 100 in 50..150 is 50%, so 100 pixels. The text
// is drawn twice, clipped to each side of the edge, so it changes colour there. At the full
// position the second part is empty but still drawn. Empty and inverted ranges draw nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListProgressPaint,
    ::testing::Values(
        PaintCase{"ZeroIsAllBackgroundWithoutText", 0, 100, 0, true, {"fill 0,0" + BAR, "fill 0,200" + BACK}},
        PaintCase{"FullIsAllBarWithTheTextInTheBackgroundColour",
                  0,
                  100,
                  100,
                  true,
                  {"fill 0,200" + BAR, "fill 200,200" + BACK, "text '100%' clip 0,200" + BACK,
                   "text '100%' clip 200,200" + BAR}},
        PaintCase{
            "TextChangesColourAtTheEdge",
            0,
            100,
            25,
            true,
            {"fill 0,50" + BAR, "fill 50,200" + BACK, "text '25%' clip 0,50" + BACK, "text '25%' clip 50,200" + BAR}},
        PaintCase{
            "PercentIsTruncated",
            0,
            3,
            1,
            true,
            {"fill 0,66" + BAR, "fill 66,200" + BACK, "text '33%' clip 0,66" + BACK, "text '33%' clip 66,200" + BAR}},
        PaintCase{"OffsetRange",
                  50,
                  150,
                  100,
                  true,
                  {"fill 0,100" + BAR, "fill 100,200" + BACK, "text '50%' clip 0,100" + BACK,
                   "text '50%' clip 100,200" + BAR}},
        PaintCase{"TextOff", 0, 100, 50, false, {"fill 0,100" + BAR, "fill 100,200" + BACK}},
        PaintCase{"EmptyRangeDrawsNothing", 10, 10, 10, true, {}},
        PaintCase{"InvertedRangeDrawsNothing", 100, 0, 50, true, {}}),
    [](const ::testing::TestParamInfo<PaintCase>& info) { return std::string(info.param.name); });
}  // namespace
