// ScrollbarWait: the bar's range and steps for short waits, and the messages the wait takes
// from the queue and dispatches while it runs, a quit request among them.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <vector>

#include "bar_recorder.h"
#include "progressbar.h"
#include "wait.h"

namespace {

const UINT POSTED_BEFORE = WM_APP + 1;   // posted to the window before the wait starts
const UINT POSTED_DURING = WM_APP + 2;   // posted to the window by its timer, inside the wait
const UINT THREAD_MESSAGE = WM_APP + 3;  // posted to the thread, no window
const UINT_PTR TIMER_ID = 1;
const UINT TIMER_MS = 150;               // due before the second of the wait's ten sleeps ends

enum class OnTimer { PostToWindow, PostQuitMessage, PostThreadQuit };

struct Handled {
    UINT message;
    size_t stepsBefore;   // PBM_STEPIT messages the bar had received when it was handled
};

// What the test window's procedure sees; the procedure has no other way to reach the test.
struct WaitLog {
    BarRecorder *recorder = nullptr;
    OnTimer onTimer = OnTimer::PostToWindow;
    std::vector<Handled> handled;
    size_t stepsAtTimer = 0;
    bool timerFired = false;
};
WaitLog waitLog;

LRESULT CALLBACK waitWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    size_t steps = waitLog.recorder ? waitLog.recorder->count(PBM_STEPIT) : 0;
    switch (message) {
    case POSTED_BEFORE:
    case POSTED_DURING:
        waitLog.handled.push_back(Handled{message, steps});
        return 0;
    case WM_TIMER:
        KillTimer(window, TIMER_ID);
        if (waitLog.timerFired)
            return 0;
        waitLog.timerFired = true;
        waitLog.stepsAtTimer = steps;
        if (waitLog.onTimer == OnTimer::PostQuitMessage)
            PostQuitMessage(7);
        if (waitLog.onTimer == OnTimer::PostThreadQuit)
            PostThreadMessageA(GetCurrentThreadId(), WM_QUIT, 7, 0);
        PostMessageA(window, POSTED_DURING, 0, 0);
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

const BarMessage zeroSeconds[] = {
    {PBM_SETRANGE, 0, MAKELPARAM(0, 0)},
    {PBM_SETPOS, 0, 0},
    {PBM_SETSTEP, 1, 0},
    {PBM_SETPOS, 0, 0},
};
const BarMessage oneSecond[] = {
    {PBM_SETRANGE, 0, MAKELPARAM(0, 10)},
    {PBM_SETPOS, 0, 0},
    {PBM_SETSTEP, 1, 0},
    {PBM_SETPOS, 0, 0},
    {PBM_STEPIT, 0, 0}, {PBM_STEPIT, 0, 0}, {PBM_STEPIT, 0, 0}, {PBM_STEPIT, 0, 0}, {PBM_STEPIT, 0, 0},
    {PBM_STEPIT, 0, 0}, {PBM_STEPIT, 0, 0}, {PBM_STEPIT, 0, 0}, {PBM_STEPIT, 0, 0}, {PBM_STEPIT, 0, 0},
};

class WaitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(window.handle(), nullptr);
        p_progressBar = new CProgressBar(window.handle(), GetModuleHandleA(NULL), 55, 102, 350, 20);
        bar = findBar(window.handle());
        ASSERT_NE(bar, nullptr);
        recorder.clear();   // the construction's own messages are not the wait's
        waitLog = WaitLog();
        waitLog.recorder = &recorder;
    }

    void TearDown() override
    {
        KillTimer(window.handle(), TIMER_ID);
        waitLog.recorder = nullptr;
        delete p_progressBar;
        p_progressBar = nullptr;
    }

    // Whether a message of this kind is still queued for the thread; takes it out if so.
    static bool takeQueued(HWND target, UINT message)
    {
        MSG queued;
        return PeekMessageA(&queued, target, message, message, PM_REMOVE | PM_NOYIELD) != 0;
    }

    TestWindow window{"FlashWaitTestWindow", waitWindowProc};
    BarRecorder recorder{window.handle()};
    HWND bar = nullptr;
};

TEST_F(WaitTest, ZeroSecondsSetsEmptyRangeAndReturnsWithoutPumping)
{
    PostMessageA(window.handle(), POSTED_BEFORE, 0, 0);
    ScrollbarWait(0);

    EXPECT_TRUE(sameSequence(sequenceOf(zeroSeconds), recorder.messages()));
    EXPECT_TRUE(waitLog.handled.empty()) << "no tick, so nothing is dispatched";
    EXPECT_TRUE(takeQueued(window.handle(), POSTED_BEFORE)) << "no tick, so nothing is taken from the queue";
    EXPECT_EQ(readControl(bar), (ControlState{0, 0, 0}));
    recorder.clear();
    p_progressBar->step();
    EXPECT_EQ(recorder.count(PBM_STEPIT), 0u) << "a range of 0..0 is already full";
}

TEST_F(WaitTest, OneSecondStepsTenTimesAndLeavesTheBarFull)
{
    DWORD start = GetTickCount();
    ScrollbarWait(1);
    DWORD elapsed = GetTickCount() - start;

    EXPECT_TRUE(sameSequence(sequenceOf(oneSecond), recorder.messages()));
    EXPECT_EQ(readControl(bar), (ControlState{0, 10, 10})) << "the bar ends full";
    EXPECT_GE(elapsed, 950u) << "ten sleeps of 100 ms";
    recorder.clear();
    p_progressBar->step();
    EXPECT_EQ(recorder.count(PBM_STEPIT), 0u) << "the tracked position ends at the maximum";
    EXPECT_EQ(readControl(bar), (ControlState{0, 10, 10})) << "the full bar does not wrap";
}

TEST_F(WaitTest, MessagesQueuedBeforeAndDuringTheWaitAreDispatchedInsideIt)
{
    PostMessageA(window.handle(), POSTED_BEFORE, 0, 0);
    ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), THREAD_MESSAGE, 0, 0));
    ASSERT_NE(SetTimer(window.handle(), TIMER_ID, TIMER_MS, NULL), 0u);
    ScrollbarWait(1);

    ASSERT_TRUE(waitLog.timerFired) << "the timer's WM_TIMER is dispatched inside the wait";
    EXPECT_GE(waitLog.stepsAtTimer, 1u);
    EXPECT_LE(waitLog.stepsAtTimer, 2u) << "the timer is due by the second tick's drain";
    ASSERT_EQ(waitLog.handled.size(), 2u);
    EXPECT_EQ(waitLog.handled[0].message, POSTED_BEFORE);
    EXPECT_EQ(waitLog.handled[0].stepsBefore, 0u) << "the first drain comes before the first step";
    EXPECT_EQ(waitLog.handled[1].message, POSTED_DURING);
    EXPECT_GE(waitLog.handled[1].stepsBefore, waitLog.stepsAtTimer);
    EXPECT_LT(waitLog.handled[1].stepsBefore, 10u) << "handled inside the wait, not after it";
    EXPECT_FALSE(takeQueued(NULL, THREAD_MESSAGE)) << "a thread message is taken from the queue too";
    EXPECT_EQ(recorder.count(PBM_STEPIT), 10u);
}

// A quit request is taken from the queue like any other message and dispatched to no window:
// it is lost, and the wait runs to its last tick.
TEST_F(WaitTest, QuitPostedDuringTheWaitIsConsumedAndTheWaitRunsOn)
{
    const struct {
        const char *name;
        OnTimer onTimer;
    } quitCases[] = {
        {"PostQuitMessage", OnTimer::PostQuitMessage},
        {"PostThreadMessageWmQuit", OnTimer::PostThreadQuit},
    };
    for (const auto &c : quitCases) {
        SCOPED_TRACE(c.name);
        waitLog.handled.clear();
        waitLog.timerFired = false;
        waitLog.onTimer = c.onTimer;
        recorder.clear();
        ASSERT_NE(SetTimer(window.handle(), TIMER_ID, TIMER_MS, NULL), 0u);
        ScrollbarWait(1);

        ASSERT_TRUE(waitLog.timerFired);
        EXPECT_LT(waitLog.stepsAtTimer, 10u) << "the quit was posted inside the wait";
        EXPECT_TRUE(sameSequence(sequenceOf(oneSecond), recorder.messages())) << "the wait ran on to its end";
        ASSERT_EQ(waitLog.handled.size(), 1u) << "messages after the quit are still dispatched";
        EXPECT_EQ(waitLog.handled[0].message, POSTED_DURING);
        EXPECT_FALSE(takeQueued(NULL, WM_QUIT)) << "the quit request was consumed";
    }
}

} // namespace
