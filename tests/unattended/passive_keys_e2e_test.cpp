// A passive run takes no input: real clicks and keys, sent to its dialog in front during the wait,
// reach nothing, and the run goes on to its end as if none had come.
#include "unattended_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "resource.h"

using harness::WAIT_LIMIT_MS;

TEST(PassiveKeysE2eTest, ClicksAndKeysDuringTheWaitReachNothing)
{
    const unattended::Target target = {true, "127.0.16.25", "127.0.16.25", delivery::PRINTER_PORT};
    unattended::TargetPrinter printer;
    ASSERT_TRUE(printer.open(target));
    harness::FlashProcess tool;
    ASSERT_TRUE(unattended::start(tool, "/passive " + unattended::targetSwitch(target)));
    ASSERT_TRUE(tool.waitForDialog());
    ASSERT_TRUE(harness::waitUntil([&] { return tool.progressPos() > 0; })) << "the wait did not start";

    // What a person would try: type into the host box, switch the mode (Alt+N), send again
    // (Enter), cancel (Escape), close (Alt+F4), press Exit and open the system menu (Alt+Space).
    ASSERT_TRUE(tool.mouseClick(IDC_HOSTBOX));
    ASSERT_TRUE(tool.typeText("9"));
    ASSERT_TRUE(tool.pressKey('N', VK_MENU));
    ASSERT_TRUE(tool.pressKey(VK_RETURN));
    ASSERT_TRUE(tool.pressKey(VK_ESCAPE));
    ASSERT_TRUE(tool.pressKey(VK_F4, VK_MENU));
    ASSERT_TRUE(tool.mouseClick(IDC_EXIT));
    ASSERT_TRUE(tool.pressKey(VK_SPACE, VK_MENU));
    ASSERT_TRUE(tool.pressKey(VK_ESCAPE));
    Sleep(500);

    EXPECT_TRUE(tool.running());
    EXPECT_TRUE(IsWindowVisible(tool.dialog()));
    EXPECT_EQ(tool.control(IDC_HOSTBOX).text, target.name) << "typing reached the host box";
    EXPECT_TRUE(tool.control(IDC_HOSTBOX).visible) << "Alt+N switched the mode";
    EXPECT_FALSE(tool.control(IDC_COMBOBOX).visible) << "Alt+N switched the mode";
    EXPECT_TRUE(tool.messageBoxes().empty());

    DWORD code = 99;
    std::string output;
    ASSERT_TRUE(unattended::finish(tool, &code, &output, WAIT_LIMIT_MS));
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(unattended::lines(output), std::vector<std::string>{unattended::deliveredLine(true, target.name)});
    ASSERT_TRUE(printer.peer.waitForFinished(1, 10000));
    EXPECT_EQ(printer.peer.stop(), 1u) << "a second send";
    EXPECT_TRUE(printer.peer.finished()[0].bytes == unattended::job());
}
