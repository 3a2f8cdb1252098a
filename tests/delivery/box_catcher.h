// Catches the message boxes raised on the test's thread: records each one as the harness reads
// a box (title, text, icon, buttons), then closes it with OK, so that the code under test runs on
// without a person.
#pragma once

#include <windows.h>

#include <vector>

#include "harness.h"

struct CaughtBox : harness::Box {
    long callsBefore = 0;   // what the probe answered when the box appeared
};

class BoxCatcher {
public:
    // probe, if given, is asked as each box appears (e.g. how many calls a stand-in DLL has seen);
    // ignored is a dialog of the test's own that is never taken for a box.
    void start(long (*probe)() = nullptr, HWND ignored = nullptr);
    void stop();
    const std::vector<CaughtBox> &boxes() const { return caught; }

private:
    static LRESULT CALLBACK afterMessage(int code, WPARAM wParam, LPARAM lParam);
    void take(HWND box);

    HHOOK hook = nullptr;
    long (*probe)() = nullptr;
    HWND ignored = nullptr;
    std::vector<HWND> seen;
    std::vector<CaughtBox> caught;
};
