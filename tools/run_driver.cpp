// Windows side of `make run` without a display (scripts/run.sh): runs inside a Wine virtual
// desktop and does one full delivery through the real dialog, as a person would: picks the
// queue, presses "&Send Firmware", follows the 60-second wait and waits for the smiling face,
// then closes the tool with "E&xit".
//
// Usage: run_driver.exe DIR EXE QUEUE line|quarters
// The last argument says how the wait's progress is shown: "line", one line that "\r" rewrites,
// for a terminal; "quarters", a line of its own at each quarter of the wait, for a log or a
// pipe, where a rewritten line would pile up into one long line. Only the script can tell:
// under Wine this program's output is a file.
// It talks to the script through files in DIR:
//   console        what the terminal shows, appended as it happens, "\r" included; the script
//                  copies the bytes through unchanged;
//   NAME.rect      asks for a picture of a desktop region ("left top right bottom"); the script
//                  answers with NAME.done once it has taken it;
//   finished       written when the delivery went through and the tool has exited;
//   failed         otherwise, with the reason.
#include <windows.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "harness.h"
#include "resource.h"

namespace {

const DWORD SHOT_TIMEOUT_MS = 30000;
const DWORD SETTLE_MS = 300;             // lets the desktop paint before a picture
const DWORD WAIT_LIMIT_MS = 120000;      // the 60-second wait, with room for a slow machine
const DWORD POLL_MS = 100;
const int WAIT_TICKS = 600;              // the tool's progress bar runs 0..600, one tick a 100 ms
const int BAR_WIDTH = 30;

std::string dir;
FILE *console = nullptr;
bool lineOpen = false;      // the last text said did not end its line (the wait's progress)
bool rewriteLine = true;    // the wait's progress: one line rewritten in place, or quarter lines
int quartersShown = 0;      // quarter lines printed so far (quarters mode)

void say(const char *format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    size_t length = strlen(text);
    if (length)
        lineOpen = text[length - 1] != '\n';
    fputs(text, console);
    fflush(console);
}

void writeFile(const std::string &name, const std::string &text)
{
    std::string path = dir + "\\" + name;
    std::string partial = path + ".part";
    FILE *out = fopen(partial.c_str(), "w");
    if (!out)
        return;
    fputs(text.c_str(), out);
    fclose(out);
    MoveFileExA(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

bool fail(const std::string &why)
{
    if (lineOpen)
        say("\n");
    writeFile("failed", why + "\n");
    return false;
}

bool fileExists(const std::string &path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Asks the script for a picture of the dialog and waits until it has been taken.
bool shoot(const std::string &name, HWND window)
{
    Sleep(SETTLE_MS);
    RECT rect = {};
    GetWindowRect(window, &rect);
    char text[64];
    snprintf(text, sizeof text, "%ld %ld %ld %ld\n", rect.left, rect.top, rect.right, rect.bottom);
    writeFile(name + ".rect", text);
    if (!harness::waitUntil([&] { return fileExists(dir + "\\" + name + ".done"); }, SHOT_TIMEOUT_MS))
        return fail("the picture \"" + name + "\" was not taken within 30 s");
    return true;
}

std::string openBoxes(const harness::FlashProcess &tool)
{
    std::string text;
    for (const harness::Box &box : tool.messageBoxes())
        text += (text.empty() ? "" : "; ") + box.title + ": \"" + box.text + "\"";
    return text;
}

bool pickQueue(harness::FlashProcess &tool, const std::string &queue)
{
    std::vector<std::string> items = tool.comboItems();
    if (!tool.selectComboItem(queue)) {
        std::string listed;
        for (const std::string &item : items)
            listed += (listed.empty() ? "" : ", ") + item;
        return fail("the queue " + queue + " is not in the printer list (it holds: " +
                    (listed.empty() ? "nothing" : listed) + ")");
    }
    say("The dialog lists %u printer(s); picked %s.\n", (unsigned)items.size(), queue.c_str());
    return true;
}

// lead: "\r" to rewrite the line; label: the quarter, or nothing; end: "\n" to end the line.
void sayProgress(const char *lead, const char *label, int position, DWORD elapsedMs, const char *end)
{
    int filled = position * BAR_WIDTH / WAIT_TICKS;
    say("%sThe wait:%s [%s%s] %3d/%d ticks, %2lu s%s", lead, label, std::string(filled, '#').c_str(),
        std::string(BAR_WIDTH - filled, '.').c_str(), position, WAIT_TICKS, (unsigned long)(elapsedMs / 1000), end);
}

// On a terminal the line is rewritten at every change; elsewhere a line is printed as the bar
// reaches each quarter (25%, 50%, 75%, 100%).
void showProgress(int position, DWORD elapsedMs)
{
    if (rewriteLine) {
        sayProgress("\r", "", position, elapsedMs, "");
        return;
    }
    while (quartersShown < 4 && position >= (quartersShown + 1) * WAIT_TICKS / 4) {
        ++quartersShown;
        char label[8];
        snprintf(label, sizeof label, " %3d%%", quartersShown * 25);
        sayProgress("", label, position, elapsedMs, "\n");
    }
}

// Follows the bar until the face shows, with a picture at about half way. The face is set
// right as the wait ends, so it is read again after a pause before the wait counts as over.
bool followWait(harness::FlashProcess &tool)
{
    DWORD start = GetTickCount();
    bool halfWayTaken = false;
    int shown = -1;
    while (GetTickCount() - start < WAIT_LIMIT_MS) {
        if (!tool.running())
            return fail("the tool ended during the wait");
        std::string boxes = openBoxes(tool);
        if (!boxes.empty())
            return fail("the tool showed a box during the wait: " + boxes);
        int position = tool.progressPos();
        if (position != shown) {
            showProgress(position, GetTickCount() - start);
            shown = position;
        }
        if (!halfWayTaken && position >= WAIT_TICKS / 2) {
            if (!shoot("waiting", tool.dialog()))
                return false;
            halfWayTaken = true;
        }
        if (tool.faceHasImage()) {
            Sleep(POLL_MS);
            if (tool.faceHasImage()) {
                showProgress(tool.progressPos(), GetTickCount() - start);
                say("%sThe wait is over: the dialog shows the smiling face.\n", lineOpen ? "\n" : "");
                return true;
            }
        }
        Sleep(POLL_MS);
    }
    return fail("no smiling face within " + std::to_string(WAIT_LIMIT_MS / 1000) + " s of Send");
}

bool pressSend(harness::FlashProcess &tool)
{
    say("Pressing \"Send Firmware\".\n");
    if (!tool.click(IDC_SEND))
        return fail("\"&Send Firmware\" could not be pressed");
    // Send is disabled as the wait begins; a failed send shows a box and leaves it enabled.
    if (!harness::waitUntil([&] { return !tool.control(IDC_SEND).enabled || !tool.messageBoxes().empty(); }))
        return fail("the dialog did not react to \"&Send Firmware\" within 20 s");
    std::string boxes = openBoxes(tool);
    if (!boxes.empty())
        return fail("the send failed: " + boxes);
    return true;
}

bool closeTool(harness::FlashProcess &tool)
{
    DWORD exitCode = 0;
    if (!tool.click(IDC_EXIT) || !tool.waitForExit(&exitCode))
        return fail("the tool did not exit after \"E&xit\"");
    say("Pressed \"Exit\": the tool ended with exit code %lu.\n", (unsigned long)exitCode);
    return true;
}

bool deliver(const std::string &exe, const std::string &queue)
{
    harness::FlashProcess tool;
    harness::StartOptions options;
    options.exe = exe;
    if (!tool.start(options))
        return fail(tool.lastError());
    if (!tool.waitForDialog())
        return fail("the dialog did not open within 20 s");
    return pickQueue(tool, queue) && shoot("before-send", tool.dialog()) && pressSend(tool) &&
           followWait(tool) && shoot("sent", tool.dialog()) && closeTool(tool);
}

} // namespace

// A GUI program: started in the virtual desktop, a console program would open a console
// window there, in the pictures.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    if (__argc != 5 || (strcmp(__argv[4], "line") != 0 && strcmp(__argv[4], "quarters") != 0))
        return 2;
    rewriteLine = strcmp(__argv[4], "line") == 0;
    dir = harness::windowsPath(__argv[1]);
    console = fopen((dir + "\\console").c_str(), "ab");
    if (!console)
        return 3;
    bool ok = deliver(__argv[2], __argv[3]);
    if (ok)
        writeFile("finished", "");
    fclose(console);
    return ok ? 0 : 1;
}
