// The update dialog driven by real keyboard and mouse input: the mode toggle by Alt+N and by
// Tab then Space, Escape, Enter, and the ways out by keys and mouse. Input goes to whichever
// dialog of the prefix is in front: the program runs in the keyboard prefix, where no other
// test's dialog opens, and its tests hold the CTest resource lock "keyboard".
#include <gtest/gtest.h>

#include <string>

#include "dialog_expect.h"
#include "harness.h"
#include "resource.h"

namespace {

using harness::Control;
using harness::FlashProcess;

class DialogKeysTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tool.start()) << tool.lastError();
        ASSERT_TRUE(tool.waitForDialog()) << "the dialog did not open";
    }

    // Waits until the dialog shows the given mode, then checks all four mode controls.
    void expectMode(bool net)
    {
        ASSERT_TRUE(harness::waitUntil([&] { return tool.control(IDC_HOSTBOX).visible == net; }))
            << "the dialog did not switch to " << (net ? "network" : "local") << " mode";
        for (const expect::ControlRow &row : expect::CONTROLS) {
            SCOPED_TRACE(row.name);
            Control control = tool.control(row.id);
            if (row.id == IDC_STATIC)
                continue;
            EXPECT_EQ(control.visible, net ? row.visibleNet : row.visibleLocal);
            if (row.id == IDC_HOSTTEXT || row.id == IDC_COMBOTEXT) {
                EXPECT_EQ(control.text, row.startText) << "each label keeps its own text";
            }
        }
    }

    FlashProcess tool;
};

// The two keyboard ways to the zero-size "&Net" button.
struct ToggleWay {
    const char *name;
    bool (*press)(FlashProcess &tool);
};

const ToggleWay TOGGLE_WAYS[] = {
    { "AltN", [](FlashProcess &tool) { return tool.pressKey('N', VK_MENU); } },
    { "TabThenSpace", [](FlashProcess &tool) {
          // "&Net" follows "E&xit" in the tab order.
          HWND net = GetDlgItem(tool.dialog(), IDC_NET);
          return tool.focusControl(IDC_EXIT) && tool.pressKey(VK_TAB) &&
                 harness::waitUntil([&] { return tool.focus() == net; }, harness::MESSAGE_TIMEOUT) &&
                 tool.pressKey(VK_SPACE);
      } },
};

// Any number of toggles: each flips the mode, and the hidden input keeps what it held: the
// list its selection, the host entry the text typed into it.
TEST_F(DialogKeysTest, ToggleKeepsSelectionAndHostText)
{
    const std::string host = "Printer-7.example";
    for (const ToggleWay &way : TOGGLE_WAYS) {
        SCOPED_TRACE(way.name);
        ASSERT_TRUE(tool.selectComboItem(expect::QUEUE)) << "queue " << expect::QUEUE << " is not listed";
        int selected = tool.comboSelection();

        ASSERT_TRUE(way.press(tool));
        expectMode(true);
        ASSERT_TRUE(tool.focusControl(IDC_HOSTBOX));
        ASSERT_TRUE(tool.setHostText(""));
        ASSERT_TRUE(tool.typeText(host));
        ASSERT_TRUE(harness::waitUntil([&] { return tool.control(IDC_HOSTBOX).text == host; }))
            << "typed: '" << tool.control(IDC_HOSTBOX).text << "'";

        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(way.press(tool));
            expectMode(false);
            EXPECT_EQ(tool.comboSelection(), selected);
            EXPECT_EQ(tool.control(IDC_COMBOBOX).text, expect::QUEUE);

            ASSERT_TRUE(way.press(tool));
            expectMode(true);
            EXPECT_EQ(tool.control(IDC_HOSTBOX).text, host);
        }
        ASSERT_TRUE(way.press(tool));   // back to local mode for the next way
        expectMode(false);
    }
    EXPECT_TRUE(tool.messageBoxes().empty());
    EXPECT_TRUE(tool.control(IDC_SEND).enabled);
    EXPECT_TRUE(tool.control(IDC_EXIT).enabled);
}

// Escape reaches the dialog as IDCANCEL, which does nothing. The Alt+N after it is the marker:
// input is taken in order, so once the mode has flipped the Escape has been handled.
TEST_F(DialogKeysTest, EscapeLeavesDialogOpen)
{
    const int focusIds[] = { IDC_SEND, IDC_COMBOBOX, IDC_HOSTBOX };
    bool net = false;
    for (int id : focusIds) {
        SCOPED_TRACE(id);
        if (id == IDC_HOSTBOX) {
            ASSERT_TRUE(tool.pressKey('N', VK_MENU));
            net = !net;
            expectMode(net);
        }
        ASSERT_TRUE(tool.focusControl(id));
        ASSERT_TRUE(tool.pressKey(VK_ESCAPE));
        ASSERT_TRUE(tool.pressKey('N', VK_MENU));
        net = !net;
        expectMode(net);
        EXPECT_TRUE(tool.running());
        EXPECT_TRUE(IsWindowVisible(tool.dialog()));
        EXPECT_TRUE(tool.messageBoxes().empty());
    }
}

// The ways out by input: the "E&xit" mnemonic, and a real click on the button.
const expect::ExitWay EXIT_WAYS[] = {
    { "AltX", [](FlashProcess &tool) { return tool.pressKey('X', VK_MENU); } },
    { "MouseClick", [](FlashProcess &tool) { return tool.mouseClick(IDC_EXIT); } },
    { "SpaceOnExit", [](FlashProcess &tool) { return tool.focusControl(IDC_EXIT) && tool.pressKey(VK_SPACE); } },
};

TEST(DialogKeysExitTest, ExitByInputEndsWithZero)
{
    expect::exitsWithZero(EXIT_WAYS);
}

// Enter goes to the default push button, "&Print Config", which is disabled before any firmware
// send: nothing happens. The Alt+N after it is the marker that the Enter was handled.
TEST_F(DialogKeysTest, EnterDoesNothingBeforeFirmwareSend)
{
    ASSERT_TRUE(tool.selectComboItem(expect::QUEUE));
    ASSERT_TRUE(tool.focusControl(IDC_COMBOBOX));
    ASSERT_TRUE(tool.pressKey(VK_RETURN));
    ASSERT_TRUE(tool.pressKey('N', VK_MENU));
    expectMode(true);
    EXPECT_TRUE(tool.messageBoxes().empty()) << "no configuration page was sent";
    EXPECT_TRUE(tool.control(IDC_SEND).enabled);
    EXPECT_TRUE(tool.control(IDC_EXIT).enabled);
    EXPECT_TRUE(tool.running());
}

} // namespace
