// Creates the system's progress bar on a window of its own and prints what the screen's DPI
// made of it: "dpi x y width height", the bar's rectangle in its parent's client area.
// The DPI tests start it afresh for every DPI, since a process reads the DPI once, at start.
#include <windows.h>
#include <commctrl.h>

#include <stdio.h>

#include "progressbar.h"

int main()
{
    HINSTANCE instance = GetModuleHandleA(NULL);
    HWND parent = CreateWindowExA(0, "STATIC", "dpi probe", WS_OVERLAPPEDWINDOW, 0, 0, 800, 600, NULL, NULL,
                                  instance, NULL);
    if (!parent) {
        fprintf(stderr, "no parent window: %lu\n", GetLastError());
        return 2;
    }
    CProgressBar *bar = new CProgressBar(parent, instance, 55, 102, 350, 20);
    HWND control = FindWindowExA(parent, NULL, PROGRESS_CLASSA, NULL);
    if (!control) {
        fprintf(stderr, "no progress bar among the parent's children\n");
        return 3;
    }
    RECT rect;
    GetWindowRect(control, &rect);
    MapWindowPoints(NULL, parent, reinterpret_cast<POINT *>(&rect), 2);
    printf("%d %ld %ld %ld %ld\n", CProgressBar::GetScreenDPI(), rect.left, rect.top, rect.right - rect.left,
           rect.bottom - rect.top);
    fflush(stdout);
    delete bar;
    DestroyWindow(parent);
    return 0;
}
