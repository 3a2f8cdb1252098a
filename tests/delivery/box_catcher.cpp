// Message boxes without a person: a hook sees each box as its WM_INITDIALOG returns (the box has
// then set its text and icon, whether or not the window manager ever activates it), reads it
// from the box's own controls (harness::readBox), and presses OK by posting the command,
// which the box's own message loop then carries out.
#include "box_catcher.h"

#include <algorithm>
#include <string.h>

static BoxCatcher *active;  // the catcher whose hook is installed; one at a time

void BoxCatcher::start(long (*boxProbe)(), HWND ignoredDialog)
{
    stop();
    probe = boxProbe;
    ignored = ignoredDialog;
    seen.clear();
    caught.clear();
    active = this;
    hook = SetWindowsHookExA(WH_CALLWNDPROCRET, afterMessage, nullptr, GetCurrentThreadId());
}

void BoxCatcher::stop()
{
    if (hook)
        UnhookWindowsHookEx(hook);
    hook = nullptr;
    if (active == this)
        active = nullptr;
}

LRESULT CALLBACK BoxCatcher::afterMessage(int code, WPARAM wParam, LPARAM lParam)
{
    const CWPRETSTRUCT *message = reinterpret_cast<const CWPRETSTRUCT *>(lParam);
    if (code == HC_ACTION && active && message->message == WM_INITDIALOG)
        active->take(message->hwnd);
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

void BoxCatcher::take(HWND box)
{
    char className[16] = "";
    GetClassNameA(box, className, sizeof className);
    if (strcmp(className, "#32770") != 0 || box == ignored)
        return;
    if (std::find(seen.begin(), seen.end(), box) != seen.end())
        return;
    seen.push_back(box);

    CaughtBox found;
    static_cast<harness::Box &>(found) = harness::readBox(box);
    found.callsBefore = probe ? probe() : 0;
    caught.push_back(found);
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}
