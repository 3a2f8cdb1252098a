// Alt+N pressed during the 60-second wait, with real keys: the wait dispatches the key but does
// not run the dialog's keyboard interface, so the mnemonic does nothing until the wait is over.
// Runs in the keyboard prefix and holds the CTest lock "keyboard" for the whole wait.
#include "reliability_steps.h"
#include "reliability_support.h"

#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "resource.h"

using harness::FlashProcess;
using reliability::Group;

namespace {

TEST(WaitKeysTest, AltNDuringTheWaitDoesNothingAndTogglesAfterIt)
{
    const std::string address = "127.0.0.83";
    reliability::Row &row = reliability::row(Group::Reentrancy, "Alt+N (real keys) 5 s into the 60-second wait");
    ASSERT_TRUE(reliability::rig("peer " + address + " accept"));
    FlashProcess tool;
    ASSERT_TRUE(delivery::startTool(tool));
    ASSERT_TRUE(delivery::enterNetworkMode(tool, address));
    ASSERT_TRUE(reliability::sendAndSucceed(tool));
    DWORD sentAt = GetTickCount();
    ASSERT_TRUE(harness::waitUntil([&] { return tool.progressPos() >= 50; }, delivery::WAIT_LIMIT_MS));

    // The focus in the host box, Alt+N, then a marker key: input reaches the thread in order,
    // so the marker's letter in the box shows that the wait took Alt+N before it.
    ASSERT_TRUE(tool.focusControl(IDC_HOSTBOX));
    ASSERT_TRUE(tool.pressKey('N', VK_MENU));
    ASSERT_TRUE(tool.pressKey('X'));
    // However long a loaded machine takes to bring the keys, they must come before the wait ends.
    bool markerArrived =
        harness::waitUntil([&] { return tool.control(IDC_HOSTBOX).text == "x"; }, delivery::WAIT_LIMIT_MS);
    const int markerAt = tool.progressPos();
    EXPECT_TRUE(markerArrived) << "the marker key never reached the host box: \"" << tool.control(IDC_HOSTBOX).text
                               << "\"";
    EXPECT_LT(markerAt, delivery::WAIT_TICKS) << "the marker arrived only after the wait";
    // The wait takes the key within 100 ms; a toggle would show at once.
    int samples = 0;
    int busy = 0;
    int toggled = 0;
    // The wait ends by enabling Exit and Print Config on the dialog's own thread, so a sample
    // counts when the bar, read after the buttons, was still short of its end.
    while (!tool.control(IDC_EXIT).enabled && GetTickCount() - sentAt < delivery::WAIT_LIMIT_MS) {
        delivery::Buttons now = delivery::buttons(tool);
        bool hostShown = tool.control(IDC_HOSTBOX).visible;
        if (tool.progressPos() < delivery::WAIT_TICKS) {
            ++samples;
            busy += now == delivery::BUSY;
            toggled += !hostShown;
        }
        Sleep(200);
    }
    ASSERT_TRUE(tool.control(IDC_EXIT).enabled) << "the wait did not end";
    EXPECT_GE(GetTickCount() - sentAt, 59000u);
    EXPECT_EQ(busy, samples) << "a command button was enabled during the wait";
    EXPECT_GT(samples, 30);
    EXPECT_EQ(toggled, 0) << "Alt+N toggled the mode during the wait";
    EXPECT_EQ(delivery::settledButtons(tool), delivery::IDLE_AFTER_FIRMWARE);
    EXPECT_TRUE(tool.faceHasImage());
    EXPECT_TRUE(tool.control(IDC_HOSTBOX).visible) << "the key was kept and carried out after the wait";

    // After the wait the dialog manager handles the mnemonic again.
    ASSERT_TRUE(tool.pressKey('N', VK_MENU));
    bool togglesAfter = harness::waitUntil([&] { return tool.control(IDC_COMBOBOX).visible; });
    EXPECT_TRUE(togglesAfter) << "Alt+N after the wait did not toggle";

    ASSERT_TRUE(reliability::waitForPeerConnections(address, 1, 10000));
    reliability::PeerConnection job = reliability::peerConnections(address)[0];
    const std::string firmware = delivery::expectedFirmware();
    EXPECT_EQ(job.bytes, firmware);
    row.shown = std::string(markerArrived ? "a marker key pressed after it reached the host box"
                                          : "a marker key pressed after it did NOT reach the host box") +
                " at tick " + std::to_string(markerAt) + " of the wait, which dispatches keys without the dialog's "
                "keyboard interface: the mode stays as it was in all " + std::to_string(samples) +
                " samples, and Send, Exit and Print Config stay disabled; after the wait Alt+N " +
                (togglesAfter ? "toggles" : "does NOT toggle") + " the mode";
    row.delivered = reliability::deliveredCell(job.bytes, firmware);

    ASSERT_TRUE(harness::exitsByExit(tool));
    reliability::rig("peer " + address + " off");
}

} // namespace
