// CProgressBar: a thin wrapper over one common-controls progress bar that keeps its own
// copy of range, step and position, so stepping can stop at the maximum.
#pragma once

#include <windows.h>

class CProgressBar {
public:
    CProgressBar(HWND parent, HINSTANCE instance, int x, int y, int width, int height);
    ~CProgressBar();

    void setRange(int min, int max);
    void setStep(int step);
    void step();
    void setPos(int pos);
    void setBarColor(int r, int g, int b);
    void setBgColor(int r, int g, int b);

    static int GetScreenDPI();

    // The object comes from the process heap, so the tool needs none of the C++ run-time's
    // allocator (and its exception machinery); a failed allocation ends the process.
    static void *operator new(size_t size);
    static void operator delete(void *object);

private:
    HWND hBarWnd;   // the msctls_progress32 control; child ID 0, so this is the only link to it
    int  nMin;      // range minimum last set; sent to the control, used for nothing else
    int  nMax;      // range maximum last set; nPos never passes it
    int  nStep;     // amount one step() adds
    int  nPos;      // position as tracked here; decides whether step() sends anything
};
