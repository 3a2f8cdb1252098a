// Steps on the tool's dialog that the delivery end-to-end tests share, on top of the harness.
#pragma once

#include "delivery_support.h"

#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "resource.h"

namespace delivery {

// The tool's wait is 60 s, its bar running over 0..WAIT_TICKS; a test gives it up to WAIT_LIMIT_MS.
using harness::WAIT_LIMIT_MS;
const int WAIT_TICKS = 600;

// Enabled state of the three command buttons at one moment.
struct Buttons {
    bool exit;
    bool send;
    bool config;

    bool operator==(const Buttons &other) const
    {
        return exit == other.exit && send == other.send && config == other.config;
    }
};

inline std::ostream &operator<<(std::ostream &out, const Buttons &b)
{
    return out << "{exit " << b.exit << ", send " << b.send << ", config " << b.config << "}";
}

// Read through the tool's own thread (each control's text with it), so a read waits until the
// tool handles messages again: a hung tool fails it.
inline Buttons buttons(const harness::FlashProcess &tool)
{
    return {tool.control(IDC_EXIT).enabled, tool.control(IDC_SEND).enabled, tool.control(IDC_CONFIG).enabled};
}

// Read from the window manager alone, without a message to the tool: for a dialog that may be
// blocked inside a send at that moment.
inline Buttons buttonsWithoutAsking(const harness::FlashProcess &tool)
{
    auto enabled = [&](int id) { return IsWindowEnabled(GetDlgItem(tool.dialog(), id)) != FALSE; };
    return {enabled(IDC_EXIT), enabled(IDC_SEND), enabled(IDC_CONFIG)};
}

// The states of the button table: before any firmware send (also while a firmware send or its
// failure box is under way), during a configuration page or the wait, after a firmware send.
constexpr Buttons IDLE_BEFORE_FIRMWARE = {true, true, false};
constexpr Buttons BUSY = {false, false, false};
constexpr Buttons AFTER_CONFIG_PAGE_BEFORE_FIRMWARE = {true, true, true};
constexpr Buttons IDLE_AFTER_FIRMWARE = {true, false, true};

// The enabled state and the face can change on the dialog's own thread right as a command ends:
// they count as settled when two reads 200 ms apart agree.
inline Buttons settledButtons(const harness::FlashProcess &tool)
{
    Buttons last = buttons(tool);
    for (int i = 0; i < 50; ++i) {
        Sleep(200);
        Buttons now = buttons(tool);
        if (now == last)
            return now;
        last = now;
    }
    return last;
}

// Command 1002 as the dialog manager delivers it: its button is hidden for the whole run (and
// disabled before a firmware send), so no click can reach it.
inline bool postPrintConfig(const harness::FlashProcess &tool)
{
    HWND button = GetDlgItem(tool.dialog(), IDC_CONFIG);
    return PostMessageA(tool.dialog(), WM_COMMAND, MAKEWPARAM(IDC_CONFIG, BN_CLICKED),
                        reinterpret_cast<LPARAM>(button)) != FALSE;
}

// Starts the tool and waits for its dialog, with no box open.
inline ::testing::AssertionResult startTool(harness::FlashProcess &tool)
{
    if (!tool.start())
        return ::testing::AssertionFailure() << tool.lastError();
    if (!tool.waitForDialog())
        return ::testing::AssertionFailure() << "no dialog";
    return ::testing::AssertionSuccess();
}

// Switches to network mode with the Net button (BM_CLICK, what its mnemonic sends) and types
// the host text into the host box.
inline ::testing::AssertionResult enterNetworkMode(harness::FlashProcess &tool, const std::string &host)
{
    if (!tool.click(IDC_NET))
        return ::testing::AssertionFailure() << "Net can't be clicked";
    if (!harness::waitUntil([&] { return tool.control(IDC_HOSTBOX).visible && !tool.control(IDC_COMBOBOX).visible; }))
        return ::testing::AssertionFailure() << "the host box did not replace the list";
    if (!tool.setHostText(host))
        return ::testing::AssertionFailure() << "host text not set";
    if (tool.control(IDC_HOSTBOX).text != host)
        return ::testing::AssertionFailure() << "host box holds \"" << tool.control(IDC_HOSTBOX).text << "\"";
    return ::testing::AssertionSuccess();
}

// The boxes the tool has open, for failure messages.
inline std::string openBoxes(const harness::FlashProcess &tool)
{
    std::string out = "open boxes:";
    for (const harness::Box &box : tool.messageBoxes())
        out += " [" + box.title + ": " + box.text + "]";
    return out;
}

// Waits for a box with the title and fills *box; on time-out, says which boxes are open.
inline ::testing::AssertionResult waitForBox(harness::FlashProcess &tool, harness::Box *box, const std::string &title,
                                             DWORD timeoutMs = harness::DEFAULT_TIMEOUT)
{
    if (tool.waitForBox(box, title, timeoutMs))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no \"" << title << "\" box; " << openBoxes(tool);
}

// Waits for a box with the title, checks it is a plain OK box, answers it and waits until no
// box is left; *text gets its text.
inline ::testing::AssertionResult answerOnlyBox(harness::FlashProcess &tool, const std::string &title,
                                                std::string *text, bool icon = false,
                                                DWORD timeoutMs = harness::DEFAULT_TIMEOUT)
{
    harness::Box box;
    ::testing::AssertionResult found = waitForBox(tool, &box, title, timeoutMs);
    if (!found)
        return found;
    *text = box.text;
    if (box.hasIcon != icon)
        return ::testing::AssertionFailure() << "box \"" << box.text << "\": icon " << box.hasIcon;
    if (box.buttons != std::vector<std::string>{"OK"})
        return ::testing::AssertionFailure() << "box \"" << box.text << "\": buttons other than one OK";
    if (!tool.answerBox(box) || !tool.waitForNoBox())
        return ::testing::AssertionFailure() << "box \"" << box.text << "\" stays open";
    return ::testing::AssertionSuccess();
}

// The success box of a configuration page: the three buttons stay disabled while it is open;
// answers it. Call through ASSERT_NO_FATAL_FAILURE.
inline void answerConfigPageBox(harness::FlashProcess &tool)
{
    harness::Box box;
    ASSERT_TRUE(waitForBox(tool, &box, "Info"));
    EXPECT_EQ(box.text, "Sent Configuration Page");
    EXPECT_EQ(buttons(tool), BUSY) << "while the configuration page's box is open";
    std::string text;
    ASSERT_TRUE(answerOnlyBox(tool, "Info", &text));
}

// The firmware job's size; every payload check compares bytes, this only names the figure.
constexpr size_t FIRMWARE_SIZE = 327730;

// The tool's own copy of its firmware job: the resource of the exe under test, checked
// against the source file it was built from.
inline std::string expectedFirmware()
{
    std::string resource = firmwareResource(harness::defaultExePath());
    EXPECT_EQ(resource.size(), FIRMWARE_SIZE) << "resource FILE/1009 of " << harness::defaultExePath();
    EXPECT_TRUE(resource == firmwareSourceFile()) << "the resource differs from res/firmware.bin";
    return resource;
}

} // namespace delivery
