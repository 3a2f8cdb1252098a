// Windows side of scripts/screenshots.sh: runs inside a Wine virtual desktop, puts the real tool
// into each state worth a picture, and asks the script to take it.
//
// Usage: screenshot_helper.exe DIR EXE HOST
// For each picture NAME it writes DIR/NAME.rect ("left top right bottom", desktop pixels, the
// region to keep) and waits for the script to answer with DIR/NAME.done. When every picture has
// been taken it writes DIR/finished; otherwise DIR/failed says why.
#include <windows.h>
#include <commctrl.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "harness.h"
#include "resource.h"

namespace {

const DWORD SHOT_TIMEOUT_MS = 60000;
const DWORD SETTLE_MS = 500;            // lets the desktop paint before the picture

std::string dir;

bool fileExists(const std::string &path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool fail(const std::string &why)
{
    FILE *out = fopen((dir + "\\failed").c_str(), "w");
    if (out) {
        fprintf(out, "%s\n", why.c_str());
        fclose(out);
    }
    return false;
}

RECT windowRect(HWND window)
{
    RECT rect = {};
    GetWindowRect(window, &rect);
    return rect;
}

RECT unite(RECT a, RECT b)
{
    RECT out;
    UnionRect(&out, &a, &b);
    return out;
}

// Asks the script for a picture of region and waits until it has been taken.
bool shoot(const std::string &name, RECT region)
{
    Sleep(SETTLE_MS);
    std::string rect = dir + "\\" + name + ".rect";
    std::string partial = rect + ".part";
    FILE *out = fopen(partial.c_str(), "w");
    if (!out)
        return fail("can't write " + partial);
    fprintf(out, "%ld %ld %ld %ld\n", region.left, region.top, region.right, region.bottom);
    fclose(out);
    MoveFileExA(partial.c_str(), rect.c_str(), MOVEFILE_REPLACE_EXISTING);
    std::string done = dir + "\\" + name + ".done";
    if (!harness::waitUntil([&] { return fileExists(done); }, SHOT_TIMEOUT_MS))
        return fail("no picture " + name);
    return true;
}

HWND droppedList(const harness::FlashProcess &tool)
{
    for (HWND window : harness::topLevelWindows(tool.pid(), "ComboLBox"))
        if (IsWindowVisible(window))
            return window;
    return nullptr;
}

bool startTool(harness::FlashProcess &tool, const std::string &exe)
{
    harness::StartOptions options;
    options.exe = exe;
    if (!tool.start(options))
        return fail(tool.lastError());
    if (!tool.waitForDialog())
        return fail("no dialog");
    return true;
}

// Switches the dialog to network mode and types the host.
bool networkMode(harness::FlashProcess &tool, const std::string &host)
{
    if (!tool.click(IDC_NET) || !harness::waitUntil([&] { return tool.control(IDC_HOSTBOX).visible; }))
        return fail("no network mode");
    if (!tool.setHostText(host))
        return fail("host not typed");
    return true;
}

// Presses "Send Firmware" and takes the picture once the wait is about half way.
bool sendAndShootHalfWay(harness::FlashProcess &tool, const std::string &name)
{
    if (!tool.click(IDC_SEND))
        return fail("Send can't be clicked");
    if (!harness::waitUntil([&] { return tool.progressPos() >= 300 || !tool.messageBoxes().empty(); }, 60000) ||
        !tool.messageBoxes().empty())
        return fail("the wait did not reach half way");
    return shoot(name, windowRect(tool.dialog()));
}

// Local mode with the list dropped down and an entry picked; network mode with the host typed;
// the wait at about half way; the smiling face after it.
bool happyPath(const std::string &exe, const std::string &host)
{
    harness::FlashProcess tool;
    if (!startTool(tool, exe))
        return false;
    std::vector<std::string> items = tool.comboItems();
    if (items.size() < 2)
        return fail("the printer list holds fewer than two printers");
    tool.selectComboItem(1);
    DWORD_PTR ignored = 0;
    SendMessageTimeoutA(GetDlgItem(tool.dialog(), IDC_COMBOBOX), CB_SHOWDROPDOWN, TRUE, 0, SMTO_NORMAL,
                        harness::MESSAGE_TIMEOUT, &ignored);
    if (!harness::waitUntil([&] { return droppedList(tool) != nullptr; }))
        return fail("the list did not drop down");
    if (!shoot("local-mode", unite(windowRect(tool.dialog()), windowRect(droppedList(tool)))))
        return false;
    SendMessageTimeoutA(GetDlgItem(tool.dialog(), IDC_COMBOBOX), CB_SHOWDROPDOWN, FALSE, 0, SMTO_NORMAL,
                        harness::MESSAGE_TIMEOUT, &ignored);

    if (!networkMode(tool, host) || !shoot("network-mode", windowRect(tool.dialog())))
        return false;

    if (!sendAndShootHalfWay(tool, "waiting"))
        return false;

    if (!harness::waitUntil([&] { return tool.faceHasImage(); }, 90000))
        return fail("no face after the wait");
    return shoot("sent", windowRect(tool.dialog()));
}

// The box for a send with no printer picked, over the dialog.
bool errorBox(const std::string &exe)
{
    harness::FlashProcess tool;
    if (!startTool(tool, exe))
        return false;
    harness::Box box;
    if (!tool.click(IDC_SEND) || !tool.waitForBox(&box, "Error"))
        return fail("no error box");
    bool ok = shoot("error-box", unite(windowRect(tool.dialog()), windowRect(box.hwnd)));
    tool.answerBox(box);
    return ok;
}

// The wait again at 144 DPI (150 %): a process reads the prefix's LogPixels when it starts, so the
// tool alone is started with 144 there, and the value is put back once its dialog is up.
bool waitingAt144Dpi(const std::string &exe, const std::string &host)
{
    HKEY desktop = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &desktop))
        return fail("can't open HKCU\\Control Panel\\Desktop");
    DWORD before = 0, size = sizeof before;
    if (RegQueryValueExA(desktop, "LogPixels", nullptr, nullptr, (BYTE *)&before, &size)) {
        RegCloseKey(desktop);
        return fail("no LogPixels in the prefix");
    }
    DWORD dpi = 144;
    if (RegSetValueExA(desktop, "LogPixels", 0, REG_DWORD, (const BYTE *)&dpi, sizeof dpi)) {
        RegCloseKey(desktop);
        return fail("can't set LogPixels to 144");
    }
    harness::FlashProcess tool;
    bool started = startTool(tool, exe);
    RegSetValueExA(desktop, "LogPixels", 0, REG_DWORD, (const BYTE *)&before, sizeof before);
    RegCloseKey(desktop);
    return started && networkMode(tool, host) && sendAndShootHalfWay(tool, "waiting-144dpi");
}

} // namespace

// A GUI program: started from the virtual desktop, a console program would open a console
// window there.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    int argc = __argc;
    char **argv = __argv;
    if (argc != 4)
        return 2;
    dir = harness::windowsPath(argv[1]);
    std::string exe = argv[2];
    bool ok = happyPath(exe, argv[3]) && errorBox(exe) && waitingAt144Dpi(exe, argv[3]);
    if (ok) {
        FILE *out = fopen((dir + "\\finished").c_str(), "w");
        if (out)
            fclose(out);
    }
    return ok ? 0 : 1;
}
