// Message boxes without a person: a hook sees each box as its WM_INITDIALOG returns (the box has
// then set its text and icon, whether or not the window manager ever activates it), reads its
// title, text and icon from the box's own controls, and presses OK by posting the command,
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

static std::string windowText(HWND window)
{
    char text[4096] = "";
    GetWindowTextA(window, text, sizeof text);
    return text;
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

    CaughtBox found{windowText(box), "", false, nullptr, probe ? probe() : 0};
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        GetClassNameA(child, className, sizeof className);
        if (lstrcmpiA(className, "Static") != 0)
            continue;
        LONG style = GetWindowLongA(child, GWL_STYLE);
        if ((style & SS_TYPEMASK) == SS_ICON) {
            found.icon = (HICON)SendMessageA(child, STM_GETICON, 0, 0);
            found.iconShown = (style & WS_VISIBLE) && found.icon;
        } else {
            found.text = windowText(child);
        }
    }
    caught.push_back(found);
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}
