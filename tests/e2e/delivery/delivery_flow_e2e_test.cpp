// A whole successful run through each transport, end to end: the firmware job delivered byte
// for byte, the 60-second wait with its buttons and bar, the smiling face, then the Enter key
// sending the configuration page through the default push button. Real keys: this program
// holds the keyboard lock.
#include "delivery_support.h"
#include "dialog_steps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "peer.h"
#include "resource.h"

using harness::Peer;
using harness::FlashProcess;

namespace {

struct FlowCase {
    const char *name;
    bool network;
    const char *address;        // the sink: the queue's device or the network printer
    unsigned short port;
    int focusId;                // where the focus is when Enter is pressed
};

void PrintTo(const FlowCase &c, std::ostream *out) { *out << c.name; }

// The bar as the screen shows it, along the middle row of its client area: up to the position
// read before the picture, the tool's dark blue; past the position read after it, the control's
// default background. The bar runs inside a 1-pixel margin of the client area, and its edge may
// move while the picture is taken: the margin and a pixel either side of each edge are left out.
::testing::AssertionResult barShowsItsColours(FlashProcess &tool)
{
    const COLORREF barColour = RGB(0, 0, 136);
    const COLORREF background = GetSysColor(COLOR_3DFACE);
    if (!tool.bringToFront())
        return ::testing::AssertionFailure() << "the dialog can't be brought to the front";
    HWND bar = tool.progressBar();
    RECT client = {};
    POINT origin = {0, 0};
    if (!bar || !GetClientRect(bar, &client) || !ClientToScreen(bar, &origin))
        return ::testing::AssertionFailure() << "no progress bar";
    int middle = origin.y + client.bottom / 2;
    RECT row = {origin.x, middle, origin.x + client.right, middle + 1};
    int before = tool.progressPos();
    std::vector<COLORREF> pixels = harness::screenPixels(row);
    int after = tool.progressPos();
    if (pixels.size() != (size_t)client.right)
        return ::testing::AssertionFailure() << "the screen can't be read";
    int inner = client.right - 2;
    int filledEnd = 1 + MulDiv(before, inner, delivery::WAIT_TICKS) - 1;
    int emptyStart = 1 + MulDiv(after, inner, delivery::WAIT_TICKS) + 1;
    if (filledEnd - 2 < 20 || client.right - 2 - emptyStart < 20)
        return ::testing::AssertionFailure() << "positions " << before << " and " << after << " leave too little of "
                                             << "either part to read";
    auto rgb = [](COLORREF c) {
        return "(" + std::to_string(GetRValue(c)) + ", " + std::to_string(GetGValue(c)) + ", " +
               std::to_string(GetBValue(c)) + ")";
    };
    for (int x = 2; x < client.right - 2; ++x) {
        bool filled = x < filledEnd;
        if ((filled || x >= emptyStart) && pixels[x] != (filled ? barColour : background))
            return ::testing::AssertionFailure() << "pixel " << x << " of the bar's " << client.right << " at position "
                                                 << before << ": " << rgb(pixels[x]) << ", not the "
                                                 << (filled ? "bar colour " : "default background ")
                                                 << rgb(filled ? barColour : background);
    }
    return ::testing::AssertionSuccess();
}

class FullFlowE2eTest : public ::testing::TestWithParam<FlowCase> {
protected:
    // What the sink recorded for its n-th connection (from 1), once it is over.
    Peer::Connection connection(size_t n, DWORD timeoutMs = 30000)
    {
        EXPECT_TRUE(sink.waitForFinished(n, timeoutMs)) << "connection " << n << " never ended";
        std::vector<Peer::Connection> got = sink.finished();
        return got.size() >= n ? got[n - 1] : Peer::Connection();
    }

    Peer sink;
    FlashProcess tool;
};

TEST_P(FullFlowE2eTest, DeliversTheFirmwareWaitsShowsTheFaceAndAnswersEnterWithTheConfigPage)
{
    const FlowCase &c = GetParam();
    const size_t jobsBefore = delivery::spoolerJobs(delivery::FLOW_QUEUE.name).size();
    const std::string firmware = delivery::expectedFirmware();
    ASSERT_EQ(firmware.size(), delivery::FIRMWARE_SIZE);
    ASSERT_TRUE(sink.listen(c.address, c.port)) << sink.error();

    ASSERT_TRUE(delivery::startTool(tool));
    if (c.network)
        ASSERT_TRUE(delivery::enterNetworkMode(tool, c.address));
    else
        ASSERT_TRUE(tool.selectComboItem(delivery::FLOW_QUEUE.name));
    ASSERT_EQ(tool.defaultButton(), IDC_CONFIG);
    ASSERT_TRUE(tool.click(IDC_SEND));
    DWORD sentAt = GetTickCount();

    // The wait: every command button disabled, the bar running over 0..600. Until the job is
    // handed over the dialog is inside its send and answers no message (a loaded spooler can
    // take seconds): its buttons are read without asking it.
    ASSERT_TRUE(harness::waitUntil([&] { return delivery::buttonsWithoutAsking(tool) == delivery::BUSY; }))
        << delivery::buttonsWithoutAsking(tool);
    EXPECT_TRUE(tool.messageBoxes().empty());
    EXPECT_EQ(tool.progressRange(), std::make_pair(0, delivery::WAIT_TICKS));
    int early = tool.progressPos();
    ASSERT_TRUE(harness::waitUntil([&] { return tool.progressPos() >= early + 20; }, delivery::WAIT_LIMIT_MS))
        << "the bar does not move: " << tool.progressPos();
    int later = tool.progressPos();
    EXPECT_LT(later, delivery::WAIT_TICKS);
    EXPECT_EQ(delivery::buttons(tool), delivery::BUSY) << "at position " << later;
    EXPECT_FALSE(tool.faceHasImage()) << "the face comes only after the wait";
    // Half way, as the screen shows it under Wine's default visual theme.
    ASSERT_TRUE(harness::waitUntil([&] { return tool.progressPos() >= delivery::WAIT_TICKS / 2; }, delivery::WAIT_LIMIT_MS));
    EXPECT_TRUE(barShowsItsColours(tool));

    // The firmware job, whole and unchanged, over one connection that the tool closed without
    // waiting for anything back.
    Peer::Connection job = connection(1);
    EXPECT_EQ(job.bytes.size(), firmware.size());
    EXPECT_TRUE(job.bytes == firmware) << "the delivered job differs from resource FILE/1009";
    EXPECT_TRUE(job.endedByClient);
    if (c.network)
        EXPECT_LT(job.endedAt - job.acceptedAt, 10000u) << "the tool kept the connection open";
    else
        EXPECT_TRUE(harness::waitUntil([&] {
            return delivery::spoolerJobs(delivery::FLOW_QUEUE.name).size() == jobsBefore + 1;
        })) << "one spooler job for one delivery";

    // After the wait: the face, Exit and the (hidden) Print Config back, Send disabled for good.
    ASSERT_TRUE(harness::waitUntil([&] { return tool.control(IDC_EXIT).enabled; }, delivery::WAIT_LIMIT_MS))
        << "the wait did not end";
    DWORD waited = GetTickCount() - sentAt;
    EXPECT_GE(waited, 59000u);
    EXPECT_EQ(delivery::settledButtons(tool), delivery::IDLE_AFTER_FIRMWARE);
    EXPECT_TRUE(tool.faceHasImage());
    EXPECT_EQ(tool.progressPos(), delivery::WAIT_TICKS);
    EXPECT_TRUE(tool.messageBoxes().empty());
    EXPECT_FALSE(tool.control(IDC_CONFIG).visible);
    EXPECT_EQ(sink.accepted(), 1u) << "one connection for one delivery";

    // Enter with the focus in the list or the host box: the default push button's command.
    ASSERT_TRUE(tool.focusControl(c.focusId));
    ASSERT_TRUE(tool.pressKey(VK_RETURN));
    ASSERT_NO_FATAL_FAILURE(delivery::answerConfigPageBox(tool));

    Peer::Connection page = connection(2);
    EXPECT_TRUE(page.bytes == delivery::configPage()) << page.bytes.size() << " bytes: \"" << page.bytes << "\"";
    EXPECT_TRUE(page.endedByClient);
    EXPECT_EQ(sink.accepted(), 2u);

    EXPECT_EQ(delivery::settledButtons(tool), delivery::IDLE_AFTER_FIRMWARE) << "Send stays disabled";
    EXPECT_TRUE(tool.faceHasImage());

    if (!c.network) {
        std::vector<delivery::Job> jobs;
        ASSERT_TRUE(harness::waitUntil([&] {
            jobs = delivery::spoolerJobs(delivery::FLOW_QUEUE.name);
            return jobs.size() >= jobsBefore + 2;
        })) << "the spooler recorded " << jobs.size() - jobsBefore << " jobs";
        ASSERT_EQ(jobs.size(), jobsBefore + 2);
        for (size_t i = jobsBefore; i < jobs.size(); ++i)
            EXPECT_EQ(jobs[i].name, "Firmware Update") << jobs[i].file << ": firmware job, then the page";
    }

    ASSERT_TRUE(harness::exitsByExit(tool));
}

INSTANTIATE_TEST_SUITE_P(
    Transports, FullFlowE2eTest,
    ::testing::Values(FlowCase{"Spooler", false, "127.0.0.1", delivery::FLOW_QUEUE.port, IDC_COMBOBOX},
                      FlowCase{"Network", true, "127.0.0.6", delivery::PRINTER_PORT, IDC_HOSTBOX}));

} // namespace
