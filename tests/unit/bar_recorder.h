// Records what a progress bar is told: the setter messages that reach msctls_progress32
// children of one parent, taken by a thread WH_CALLWNDPROC hook, and compares them with tables.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

struct BarMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

bool operator==(const BarMessage &a, const BarMessage &b);

// An expected sequence: a view of a named static table, or nothing at all.
struct Sequence {
    const BarMessage *rows;
    size_t count;
};

template <size_t N> constexpr Sequence sequenceOf(const BarMessage (&rows)[N]) { return Sequence{rows, N}; }
constexpr Sequence noMessages{nullptr, 0};

// One recorder at a time per thread; the hook sees every message sent on this thread.
class BarRecorder {
public:
    explicit BarRecorder(HWND parent);
    ~BarRecorder();
    BarRecorder(const BarRecorder &) = delete;
    BarRecorder &operator=(const BarRecorder &) = delete;

    const std::vector<BarMessage> &messages() const { return recorded; }
    size_t count(UINT message) const;
    void clear() { recorded.clear(); }

private:
    static LRESULT CALLBACK hookProc(int code, WPARAM wParam, LPARAM lParam);

    HWND parent;
    HHOOK hook;
    std::vector<BarMessage> recorded;
};

// The one progress bar among the children of parent (the wrapper gives it no child ID).
HWND findBar(HWND parent);

// What the real control holds, read with PBM_GETRANGE and PBM_GETPOS.
struct ControlState {
    int low;
    int high;
    int pos;
};
ControlState readControl(HWND bar);
bool operator==(const ControlState &a, const ControlState &b);
void PrintTo(const ControlState &state, std::ostream *os);

// Expected against actual, row by row side by side, when they differ.
::testing::AssertionResult sameSequence(Sequence expected, const std::vector<BarMessage> &actual);

// A hidden top-level window of a test class, the bar's parent in tests; a test that handles
// messages itself names its own class and procedure.
class TestWindow {
public:
    explicit TestWindow(const char *className = "FlashTestParent", WNDPROC procedure = DefWindowProcA);
    ~TestWindow();
    TestWindow(const TestWindow &) = delete;
    TestWindow &operator=(const TestWindow &) = delete;

    HWND handle() const { return window; }

private:
    HWND window;
};
