// The printer list and both deliveries, end to end: the real tool against the private spooler,
// its raw queues' loopback sinks and loopback network printers. No keyboard: the dialog is driven
// with the messages its buttons would send.
#include "delivery_support.h"
#include "dialog_steps.h"

#include <winspool.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"
#include "host_texts.h"
#include "peer.h"
#include "resource.h"

using delivery::Buttons;
using harness::Peer;
using harness::FlashProcess;

namespace {

// The spooler's own list, as this process (same prefix, same spooler) enumerates it.
std::vector<std::string> spoolerPrinterNames()
{
    DWORD needed = 0;
    DWORD returned = 0;
    EnumPrintersA(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 1, nullptr, 0, &needed, &returned);
    std::vector<BYTE> buffer(needed + 1);
    std::vector<std::string> names;
    if (!EnumPrintersA(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 1, buffer.data(),
                       static_cast<DWORD>(buffer.size()), &needed, &returned))
        return names;
    const PRINTER_INFO_1A *info = reinterpret_cast<const PRINTER_INFO_1A *>(buffer.data());
    for (DWORD i = 0; i < returned; ++i)
        names.push_back(info[i].pName);
    return names;
}

// The tool at rest as it started: nothing sent, no wait run, no box open.
void expectUntouched(FlashProcess &tool)
{
    EXPECT_EQ(delivery::settledButtons(tool), delivery::IDLE_BEFORE_FIRMWARE);
    EXPECT_FALSE(tool.faceHasImage());
    EXPECT_EQ(tool.progressRange(), std::make_pair(0, 100)) << "the wait's range was set";
    EXPECT_EQ(tool.progressPos(), 0);
    EXPECT_TRUE(tool.messageBoxes().empty());
    EXPECT_FALSE(tool.control(IDC_CONFIG).visible);
}

} // namespace

// ---- Printer list ----

TEST(PrinterListE2eTest, ShowsTheSpoolersPrintersInItsOrderWithNoneSelected)
{
    std::vector<std::string> spooler = spoolerPrinterNames();
    ASSERT_FALSE(spooler.empty()) << "the test environment's queues are missing";

    FlashProcess tool;
    ASSERT_TRUE(delivery::startTool(tool));
    std::vector<std::string> items = tool.comboItems();
    EXPECT_EQ(items, spooler);

    // The listed-only queues were created in neither of these orders' order.
    std::vector<std::string> ours;
    for (const std::string &item : items)
        for (const std::string &name : delivery::orderQueues())
            if (item == name)
                ours.push_back(item);
    EXPECT_EQ(ours, delivery::orderQueues());
    EXPECT_NE(std::find(items.begin(), items.end(), delivery::FLOW_QUEUE.name), items.end());
    EXPECT_NE(std::find(items.begin(), items.end(), delivery::CONFIG_QUEUE.name), items.end());

    EXPECT_EQ(tool.comboSelection(), -1);
    EXPECT_EQ(tool.control(IDC_COMBOBOX).text, "");
    EXPECT_TRUE(tool.control(IDC_COMBOBOX).visible);
    EXPECT_TRUE(tool.messageBoxes().empty()) << "a successful enumeration shows no box";
}

// ---- Spooler delivery ----

TEST(SpoolerDeliveryE2eTest, SendWithNothingSelectedAsksForAPrinterAndChangesNothing)
{
    FlashProcess tool;
    ASSERT_TRUE(delivery::startTool(tool));
    ASSERT_EQ(tool.comboSelection(), -1);
    ASSERT_TRUE(tool.click(IDC_SEND));

    harness::Box box;
    ASSERT_TRUE(delivery::waitForBox(tool, &box, "Error"));
    EXPECT_EQ(box.text, "Please select printer in drop-down box");
    // A failing firmware send leaves the buttons alone, also while its box is open.
    EXPECT_EQ(delivery::buttons(tool), delivery::IDLE_BEFORE_FIRMWARE);
    std::string text;
    ASSERT_TRUE(delivery::answerOnlyBox(tool, "Error", &text));

    expectUntouched(tool);
    EXPECT_EQ(tool.comboSelection(), -1);
}

// ---- The configuration page before any firmware send, through either transport ----

struct ConfigPageCase {
    const char *name;
    bool network;
    const char *address;        // the sink: the queue's device or the network printer
    unsigned short port;
};

void PrintTo(const ConfigPageCase &c, std::ostream *out) { *out << c.name; }

class ConfigPageE2eTest : public ::testing::TestWithParam<ConfigPageCase> {};

TEST_P(ConfigPageE2eTest, IsSentAlthoughItsButtonIsHiddenAndLeavesSendEnabled)
{
    const ConfigPageCase &c = GetParam();
    const size_t jobsBefore = delivery::spoolerJobs(delivery::CONFIG_QUEUE.name).size();
    Peer sink;
    ASSERT_TRUE(sink.listen(c.address, c.port)) << sink.error();

    FlashProcess tool;
    ASSERT_TRUE(delivery::startTool(tool));
    ASSERT_FALSE(tool.control(IDC_CONFIG).visible);
    ASSERT_FALSE(tool.control(IDC_CONFIG).enabled);
    if (c.network)
        ASSERT_TRUE(delivery::enterNetworkMode(tool, c.address));
    else
        ASSERT_TRUE(tool.selectComboItem(delivery::CONFIG_QUEUE.name));
    ASSERT_TRUE(delivery::postPrintConfig(tool));

    ASSERT_NO_FATAL_FAILURE(delivery::answerConfigPageBox(tool));

    ASSERT_TRUE(sink.waitForFinished(1, 30000)) << "the page never arrived";
    std::vector<Peer::Connection> got = sink.finished();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].bytes == delivery::configPage())
        << got[0].bytes.size() << " bytes: \"" << got[0].bytes << "\"";
    EXPECT_EQ(got[0].bytes.size(), 49u);
    EXPECT_TRUE(got[0].endedByClient);
    EXPECT_EQ(sink.accepted(), 1u);

    EXPECT_EQ(delivery::settledButtons(tool), delivery::AFTER_CONFIG_PAGE_BEFORE_FIRMWARE);
    EXPECT_FALSE(tool.control(IDC_CONFIG).visible);
    EXPECT_FALSE(tool.faceHasImage()) << "no face after a configuration page";
    EXPECT_EQ(tool.progressRange(), std::make_pair(0, 100)) << "no wait after a configuration page";
    EXPECT_EQ(tool.progressPos(), 0);

    if (!c.network) {
        std::vector<delivery::Job> jobs;
        ASSERT_TRUE(harness::waitUntil([&] {
            jobs = delivery::spoolerJobs(delivery::CONFIG_QUEUE.name);
            return jobs.size() > jobsBefore;
        })) << "no job recorded for " << delivery::CONFIG_QUEUE.name;
        ASSERT_EQ(jobs.size(), jobsBefore + 1) << "one job for one page";
        EXPECT_EQ(jobs.back().name, "Firmware Update") << jobs.back().file;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Transports, ConfigPageE2eTest,
    ::testing::Values(ConfigPageCase{"Spooler", false, "127.0.0.1", delivery::CONFIG_QUEUE.port},
                      ConfigPageCase{"Network", true, "127.0.0.5", delivery::PRINTER_PORT}));

// ---- Network delivery failures ----

// The environment's peer that resets each connection after 8 KB (tests/env.d/20-delivery-queues.sh).
const char *const RESET_PEER = "127.0.0.4";

struct NetworkFailureCase {
    const char *name;
    std::string host;
    bool resetPeer;             // the host is the environment's reset peer
    const char *title;
    std::string text;
};

void PrintTo(const NetworkFailureCase &c, std::ostream *out) { *out << c.name; }

class NetworkFailureE2eTest : public ::testing::TestWithParam<NetworkFailureCase> {};

TEST_P(NetworkFailureE2eTest, ReportsTheFailureAndLeavesTheDialogReadyForAnotherTry)
{
    const NetworkFailureCase &c = GetParam();
    const std::string resetPeer = harness::environmentPeerFolder(RESET_PEER);
    const size_t resetsBefore = harness::recordedAccepted(resetPeer);

    FlashProcess tool;
    ASSERT_TRUE(delivery::startTool(tool));
    ASSERT_TRUE(delivery::enterNetworkMode(tool, c.host));
    ASSERT_TRUE(tool.click(IDC_SEND));

    // A send that wrongly succeeds starts the wait instead of showing a box. A send held by its
    // peer or by a name lookup answers no message: Exit is read without asking the dialog.
    ASSERT_TRUE(harness::waitUntil(
        [&] { return !tool.messageBoxes().empty() || !delivery::buttonsWithoutAsking(tool).exit; }, 60000))
        << "neither a box nor the wait";
    ASSERT_TRUE(tool.control(IDC_EXIT).enabled) << "the send succeeded: the wait runs";
    harness::Box box;
    ASSERT_TRUE(delivery::waitForBox(tool, &box, ""));
    EXPECT_EQ(box.title, c.title);
    EXPECT_EQ(box.text, c.text);
    EXPECT_EQ(delivery::buttons(tool), delivery::IDLE_BEFORE_FIRMWARE) << "while the failure box is open";
    std::string text;
    ASSERT_TRUE(delivery::answerOnlyBox(tool, box.title, &text));

    expectUntouched(tool);
    EXPECT_EQ(tool.control(IDC_HOSTBOX).text, c.host) << "the host text is kept for another try";

    if (c.resetPeer) {
        std::vector<harness::PeerConnection> got;
        ASSERT_TRUE(harness::waitUntil([&] { return harness::recordedConnections(resetPeer).size() > resetsBefore; }))
            << "the reset peer recorded no connection";
        got = harness::recordedConnections(resetPeer);
        ASSERT_EQ(got.size(), resetsBefore + 1) << "one connection, and a failed send is not retried";
        EXPECT_EQ(harness::recordedAccepted(resetPeer), resetsBefore + 1) << "a failed send is not retried";
        EXPECT_EQ(got.back().ended, "reset-by-peer");
        EXPECT_EQ(got.back().bytes.size(), 8192u);
        EXPECT_TRUE(got.back().bytes == delivery::expectedFirmware().substr(0, 8192))
            << "what arrived before the reset is not the start of the firmware job";
    }
}

// The host texts that lead nowhere, then the failures of a printer that is there.
std::vector<NetworkFailureCase> networkFailureCases()
{
    std::vector<NetworkFailureCase> cases;
    for (const HostTextCase &c : hostTextCases())
        cases.push_back({c.name, c.host, false, "Info", c.text});
    // Nothing listens there.
    cases.push_back({"ConnectionRefused", "127.0.0.3", false, "Info", "Unable to connect to port 9100 on device"});
    // The peer's small window keeps the tool inside its send when the reset comes.
    cases.push_back({"ResetDuringSend", RESET_PEER, true, "Error", "WSAError: send: 10054"});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, NetworkFailureE2eTest, ::testing::ValuesIn(networkFailureCases()));
