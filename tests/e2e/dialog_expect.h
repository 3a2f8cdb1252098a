// What the update dialog's controls are, once: the template's rows and their state at start-up,
// shared by the end-to-end tests of the dialog.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <stddef.h>
#include <vector>

#include "harness.h"
#include "resource.h"

namespace expect {

// The queue that tests/env.d/10-dialog-queue.sh makes for these tests.
constexpr const char *QUEUE = "DialogTestQueue";

constexpr const char *LOCAL_TEXT = "Select Printer to Update:";
constexpr const char *NET_TEXT = "Enter network printer name or IP address:";

struct ControlRow {
    const char *name;
    int id;
    const char *className;      // as the template names it
    const char *templateText;
    const char *startText;      // after start-up: the labels have their texts
    DWORD style;                // as the template stores it
    short x, y, cx, cy;         // dialog units
    bool visibleLocal;          // visible in local mode
    bool visibleNet;            // visible in network mode
    bool enabledAtStart;
};

const std::vector<ControlRow> CONTROLS = {
    { "PrintConfig", IDC_CONFIG,    "BUTTON",   "&Print Config",  "&Print Config",  0x50010001, 49, 101, 50, 14,  false, false, false },
    { "SendFirmware", IDC_SEND,     "BUTTON",   "&Send Firmware", "&Send Firmware", 0x50010000, 145, 101, 60, 14, true, true, true },
    { "Exit", IDC_EXIT,             "BUTTON",   "E&xit",          "E&xit",          0x50010000, 249, 101, 50, 14, true, true, true },
    { "Net", IDC_NET,               "BUTTON",   "&Net",           "&Net",           0x50010000, 0, 0, 0, 0,       true, true, true },
    { "Face", IDC_FACE,             "STATIC",   "",               "",               0x5000000E, 291, 52, 37, 34,  true, true, true },
    { "ProgressGroup", IDC_STATIC,  "BUTTON",   "Progress",       "Progress",       0x50000007, 25, 48, 257, 38,  true, true, true },
    { "Hint", IDC_STATIC,           "STATIC",
      "Please ensure the printer is in ready state before continuing",
      "Please ensure the printer is in ready state before continuing",          0x50020000, 31, 32, 248, 13,  true, true, true },
    { "HostLabel", IDC_HOSTTEXT,    "EDIT",     "",               NET_TEXT,         0x50000800, 7, 12, 140, 8,    false, true, true },
    { "HostBox", IDC_HOSTBOX,       "EDIT",     "",               "",               0x50810080, 149, 10, 180, 14, false, true, true },
    { "ListLabel", IDC_COMBOTEXT,   "EDIT",     "",               LOCAL_TEXT,       0x50000800, 7, 12, 80, 8,     true, false, true },
    { "PrinterList", IDC_COMBOBOX,  "COMBOBOX", "",               "",               0x50210003, 90, 10, 240, 100, true, false, true },
};

// The style a control's window shows at run time: the template's, with WS_VISIBLE and
// WS_DISABLED as the dialog's state makes them, less the bits that the control classes take off
// their own windows (an edit control draws its border itself; a combo box hands the scroll bar
// to its list).
inline LONG liveStyle(const ControlRow &row, bool visible, bool enabled)
{
    DWORD style = row.style & ~(WS_VISIBLE | WS_DISABLED);
    if (visible)
        style |= WS_VISIBLE;
    if (!enabled)
        style |= WS_DISABLED;
    if (lstrcmpA(row.className, "EDIT") == 0)
        style &= ~WS_BORDER;
    if (lstrcmpA(row.className, "COMBOBOX") == 0)
        style &= ~WS_VSCROLL;
    return (LONG)style;
}

// One way out of a shown dialog.
struct ExitWay {
    const char *name;
    bool (*act)(harness::FlashProcess &tool);
};

// Each way, taken in a fresh tool, ends the process with exit code 0.
template <size_t N>
void exitsWithZero(const ExitWay (&ways)[N])
{
    for (const ExitWay &way : ways) {
        SCOPED_TRACE(way.name);
        harness::FlashProcess tool;
        ASSERT_TRUE(tool.start()) << tool.lastError();
        ASSERT_TRUE(tool.waitForDialog());
        ASSERT_TRUE(way.act(tool));
        EXPECT_TRUE(harness::endsWithZero(tool));
    }
}

} // namespace expect
