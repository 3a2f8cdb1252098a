// CProgressBar against the real common control: the messages each operation sends, in order,
// what the object keeps tracking afterwards, and what the control then holds.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include "bar_recorder.h"
#include "progressbar.h"

namespace {

const BarMessage constructed[] = {
    {PBM_SETRANGE, 0, MAKELPARAM(0, 100)},
    {PBM_SETPOS, 0, 0},
    {PBM_SETSTEP, 1, 0},
    {PBM_SETBARCOLOR, 0, RGB(0, 0, 255)},
};
const BarMessage range10To50[] = {
    {PBM_SETRANGE, 0, MAKELPARAM(10, 50)},
    {PBM_SETPOS, 0, 0},
};
const BarMessage range0To100[] = {
    {PBM_SETRANGE, 0, MAKELPARAM(0, 100)},
    {PBM_SETPOS, 0, 0},
};
// 70,000 is 0x11170: the control is told only the low word, 0x1170 (4,464).
const BarMessage range0To70000[] = {
    {PBM_SETRANGE, 0, 0x11700000},
    {PBM_SETPOS, 0, 0},
};
const BarMessage pos100[] = {{PBM_SETPOS, 100, 0}};
const BarMessage posMinus5[] = {{PBM_SETPOS, static_cast<WPARAM>(-5), 0}};
const BarMessage oneStep[] = {{PBM_STEPIT, 0, 0}};
const BarMessage step5ThenStep[] = {{PBM_SETSTEP, 5, 0}, {PBM_STEPIT, 0, 0}};
const BarMessage red44[] = {{PBM_SETBARCOLOR, 0, RGB(44, 0, 0)}};
const BarMessage lowBytesOnly[] = {{PBM_SETBARCOLOR, 0, RGB(255, 0, 255)}};
const BarMessage background[] = {{PBM_SETBKCOLOR, 0, RGB(1, 2, 3)}};
const BarMessage backgroundWrapped[] = {{PBM_SETBKCOLOR, 0, RGB(0, 1, 254)}};

// A case the real control's state does not decide (it follows its own rules there).
constexpr bool ANY_CONTROL = false;
constexpr bool CONTROL = true;

struct BarCase {
    const char *name;
    void (*setup)(CProgressBar &bar);    // on a new bar, not recorded
    void (*action)(CProgressBar &bar);   // recorded
    Sequence expected;
    int trackedMax;                      // range maximum the object keeps
    int trackedPos;                      // position the object keeps
    bool checkControl;
    ControlState control;                // the control's range and position after the action
};

void nothing(CProgressBar &) {}

const BarCase barCases[] = {
    {"SetRange10To50StartsAtZero", nothing,
     [](CProgressBar &bar) { bar.setRange(10, 50); },
     sequenceOf(range10To50), 50, 0, CONTROL, {10, 50, 10}},
    {"SetRangeResetsPositionToZero", [](CProgressBar &bar) { bar.setPos(40); },
     [](CProgressBar &bar) { bar.setRange(0, 100); },
     sequenceOf(range0To100), 100, 0, CONTROL, {0, 100, 0}},
    {"SetPosAboveMaxIsLoweredToMax", nothing,
     [](CProgressBar &bar) { bar.setPos(150); },
     sequenceOf(pos100), 100, 100, CONTROL, {0, 100, 100}},
    {"SetPosBelowZeroIsKept", nothing,
     [](CProgressBar &bar) { bar.setPos(-5); },
     sequenceOf(posMinus5), 100, -5, CONTROL, {0, 100, 0}},
    {"StepSendsStepItAndAdvances", nothing,
     [](CProgressBar &bar) { bar.step(); },
     sequenceOf(oneStep), 100, 1, CONTROL, {0, 100, 1}},
    {"SetStepChangesTheAmount", nothing,
     [](CProgressBar &bar) { bar.setStep(5); bar.step(); },
     sequenceOf(step5ThenStep), 100, 5, CONTROL, {0, 100, 5}},
    // The one step that passes the maximum still reaches the control, which wraps; the object
    // stops there, so the steps after it send nothing.
    {"StepPastMaxIsSentOnceThenStops", [](CProgressBar &bar) { bar.setPos(99); bar.setStep(3); },
     [](CProgressBar &bar) { bar.step(); bar.step(); bar.step(); },
     sequenceOf(oneStep), 100, 100, ANY_CONTROL, {}},
    {"StepAtMaxSendsNothingAndBarStaysFull", [](CProgressBar &bar) { bar.setPos(100); },
     [](CProgressBar &bar) { bar.step(); bar.step(); },
     noMessages, 100, 100, CONTROL, {0, 100, 100}},
    {"RangeAboveSixteenBitsKeepsFullMax", nothing,
     [](CProgressBar &bar) { bar.setRange(0, 70000); },
     sequenceOf(range0To70000), 70000, 0, CONTROL, {0, 4464, 0}},
    {"BarColorTakesComponentsModulo256", nothing,
     [](CProgressBar &bar) { bar.setBarColor(300, 0, 0); },
     sequenceOf(red44), 100, 0, CONTROL, {0, 100, 0}},
    {"BarColorTakesLowBytesOfNegativeAndLarge", nothing,
     [](CProgressBar &bar) { bar.setBarColor(-1, 256, 511); },
     sequenceOf(lowBytesOnly), 100, 0, CONTROL, {0, 100, 0}},
    {"BgColorSendsSetBkColor", nothing,
     [](CProgressBar &bar) { bar.setBgColor(1, 2, 3); },
     sequenceOf(background), 100, 0, CONTROL, {0, 100, 0}},
    {"BgColorTakesComponentsModulo256", nothing,
     [](CProgressBar &bar) { bar.setBgColor(256, 257, -2); },
     sequenceOf(backgroundWrapped), 100, 0, CONTROL, {0, 100, 0}},
};

class ProgressBarTest : public ::testing::Test {
protected:
    // The tracked position is private. What it decides is whether step() still sends PBM_STEPIT:
    // with step 1 the steps that still send number max - pos, so max - that count reads it back.
    // A position at or past the maximum reads as the maximum; nothing tells the two apart.
    int trackedPosition(CProgressBar &bar, BarRecorder &recorder, int max)
    {
        bar.setStep(1);
        recorder.clear();
        const int limit = 200000;
        int sent = 0;
        for (; sent < limit; ++sent) {
            size_t before = recorder.messages().size();
            bar.step();
            if (recorder.messages().size() == before)
                break;
        }
        return max - sent;
    }

    TestWindow parent;
};

TEST_F(ProgressBarTest, ConstructionCreatesSmoothChildAndSetsRangeStepColor)
{
    BarRecorder recorder(parent.handle());
    CProgressBar bar(parent.handle(), GetModuleHandleA(NULL), 55, 102, 350, 20);

    EXPECT_TRUE(sameSequence(sequenceOf(constructed), recorder.messages()));
    HWND control = findBar(parent.handle());
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(GetWindowLongA(control, GWL_STYLE) & ~WS_CLIPSIBLINGS, 0x50000001);
    // Created with extended style 0; the unthemed control gives itself a static edge.
    EXPECT_EQ(GetWindowLongA(control, GWL_EXSTYLE), WS_EX_STATICEDGE);
    EXPECT_EQ(GetDlgCtrlID(control), 0);
    EXPECT_EQ(readControl(control), (ControlState{0, 100, 0}));
    EXPECT_EQ(trackedPosition(bar, recorder, 100), 0);
}

TEST_F(ProgressBarTest, ConstructionAt96DpiKeepsTheRectangle)
{
    ASSERT_EQ(CProgressBar::GetScreenDPI(), 96) << "the default test prefix runs at 96 DPI";
    CProgressBar bar(parent.handle(), GetModuleHandleA(NULL), 55, 102, 350, 20);
    HWND control = findBar(parent.handle());
    ASSERT_NE(control, nullptr);
    RECT rect;
    GetWindowRect(control, &rect);
    MapWindowPoints(NULL, parent.handle(), reinterpret_cast<POINT *>(&rect), 2);
    EXPECT_EQ(rect.left, 55);
    EXPECT_EQ(rect.top, 102);
    EXPECT_EQ(rect.right - rect.left, 350);
    EXPECT_EQ(rect.bottom - rect.top, 20);
}

TEST_F(ProgressBarTest, OperationsSendTheirMessagesInOrder)
{
    for (const BarCase &c : barCases) {
        SCOPED_TRACE(c.name);
        TestWindow caseParent;
        CProgressBar bar(caseParent.handle(), GetModuleHandleA(NULL), 55, 102, 350, 20);
        HWND control = findBar(caseParent.handle());
        ASSERT_NE(control, nullptr);
        c.setup(bar);
        BarRecorder recorder(caseParent.handle());
        c.action(bar);
        EXPECT_TRUE(sameSequence(c.expected, recorder.messages()));
        if (c.checkControl) {
            EXPECT_EQ(readControl(control), c.control) << "the control's range and position";
        }
        EXPECT_EQ(trackedPosition(bar, recorder, c.trackedMax), c.trackedPos)
            << "tracked position (range max " << c.trackedMax << ")";
    }
}

// Filling the bar step by step: every step up to the maximum is sent, none after it, and the
// control ends full instead of wrapping back to empty.
TEST_F(ProgressBarTest, SteppingFillsTheBarAndStopsWithoutWrapping)
{
    CProgressBar bar(parent.handle(), GetModuleHandleA(NULL), 55, 102, 350, 20);
    HWND control = findBar(parent.handle());
    ASSERT_NE(control, nullptr);
    bar.setRange(0, 20);
    bar.setStep(7);
    BarRecorder recorder(parent.handle());
    for (int i = 0; i < 10; ++i)
        bar.step();
    // 0 -> 7 -> 14 -> 21 (tracked 20): three steps reach the control.
    EXPECT_EQ(recorder.count(PBM_STEPIT), 3u);
    bar.setRange(0, 20);
    bar.setStep(4);
    recorder.clear();
    for (int i = 0; i < 10; ++i)
        bar.step();
    EXPECT_EQ(recorder.count(PBM_STEPIT), 5u);
    EXPECT_EQ(readControl(control), (ControlState{0, 20, 20})) << "a full bar stays full";
}

} // namespace
