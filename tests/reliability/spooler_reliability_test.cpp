// The spooler transport while the spooler goes away under it: its cupsd stopped, a queue deleted
// after the list was filled, a queue whose device refuses connections; the longest printer name
// CUPS accepts; 50 failing sends in a row, through each transport. Runs in the reliability prefix, fed by the
// reliability spooler that only these tests use (tests/env.d/40-reliability.sh); the tests stop
// that spooler and change its queues, so they take turns (CTest lock "reliability-spooler"),
// and each one puts the spooler back as it found it. The queues' devices are sinks in this
// program, on 127.0.0.60-65:9100.
#include "reliability_steps.h"
#include "reliability_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "delivery_support.h"
#include "harness.h"
#include "peer.h"
#include "resource.h"

using harness::Peer;
using harness::FlashProcess;
using reliability::Group;

namespace {

struct SpoolerQueue {
    const char *name;
    const char *device;     // the sink's address; the port is 9100
};

const SpoolerQueue STOPPED = {"rel-stopped", "127.0.0.60"};
const SpoolerQueue DELETED = {"rel-deleted", "127.0.0.61"};
const SpoolerQueue REFUSED = {"rel-refused", "127.0.0.62"};
const SpoolerQueue LONGEST_DEVICE = {"", "127.0.0.63"};
const SpoolerQueue REPEAT_GONE = {"rel-repeat-gone", "127.0.0.64"};
const SpoolerQueue REPEAT_OK = {"rel-repeat-ok", "127.0.0.65"};

std::string deviceUri(const SpoolerQueue &queue)
{
    return std::string("socket://") + queue.device + ":9100";
}

// Files in this prefix's temporary folder, where Wine's spooler keeps a job until it hands it on.
size_t temporaryFiles()
{
    char folder[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((std::string(folder) + "*").c_str(), &found);
    size_t count = 0;
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            ++count;
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return count;
}

class SpoolerFaultTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(delivery::env("FLASH_RELIABILITY_CUPS_SERVER").empty())
            << "not in the reliability prefix (tests/harness/wine-prefix.sh reliability)";
        firmware = delivery::expectedFirmware();
        ASSERT_EQ(firmware.size(), delivery::FIRMWARE_SIZE);
    }

    // The spooler as the next test expects it: running, with every queue in place.
    void TearDown() override
    {
        tool.kill();
        EXPECT_TRUE(reliability::rig("cupsd start"));
        EXPECT_TRUE(reliability::rig(std::string("queue-add ") + DELETED.name + " " + deviceUri(DELETED)));
        EXPECT_TRUE(reliability::rig(std::string("queue-add ") + REPEAT_GONE.name + " " + deviceUri(REPEAT_GONE)));
    }

    // Starts the tool on the reliability spooler and picks the queue.
    ::testing::AssertionResult startWith(const std::string &queue)
    {
        ::testing::AssertionResult started = delivery::startTool(tool);
        if (!started)
            return started;
        std::vector<std::string> items = tool.comboItems();
        if (std::find(items.begin(), items.end(), queue) == items.end())
            return ::testing::AssertionFailure() << queue << " is not listed (" << items.size() << " printers)";
        if (!tool.selectComboItem(queue) || tool.control(IDC_COMBOBOX).text != queue)
            return ::testing::AssertionFailure() << queue << " can't be picked";
        return ::testing::AssertionSuccess();
    }

    // The later send, after the fault is cleared: the success state, the job whole at the sink
    // over one connection, and one more job in the spooler's records.
    ::testing::AssertionResult deliversAfterTheFault(const SpoolerQueue &queue, Peer &sink, int jobsBefore,
                                                     std::string *cell)
    {
        ::testing::AssertionResult ok = reliability::sendAndSucceed(tool);
        if (!ok)
            return ok;
        if (!sink.waitForFinished(1, 60000))
            return ::testing::AssertionFailure() << "the job never reached " << queue.device;
        std::vector<Peer::Connection> got = sink.finished();
        *cell = reliability::deliveredCell(got[0].bytes, firmware) + ", one connection";
        if (got[0].bytes != firmware || sink.accepted() != 1)
            return ::testing::AssertionFailure() << *cell << "; " << sink.accepted() << " connections";
        int jobs = reliability::spoolerJobCount(queue.name);
        *cell += ", one job (" + std::to_string(jobs - jobsBefore) + " new in the queue)";
        if (jobs != jobsBefore + 1)
            return ::testing::AssertionFailure() << jobs - jobsBefore << " new jobs in " << queue.name;
        return ::testing::AssertionSuccess();
    }

    std::string firmware;
    FlashProcess tool;
};

// The spooler's cupsd stops after the list was filled: the send fails in its box, nothing is left
// in the spooler, and once cupsd runs again the next send delivers the job once.
TEST_F(SpoolerFaultTest, CupsdStoppedAfterTheListWasFilled)
{
    reliability::Row &row = reliability::row(Group::SpoolerFault, "cupsd stopped after the list was filled");
    Peer sink;
    ASSERT_TRUE(sink.listen(STOPPED.device, 9100)) << sink.error();
    const int jobsBefore = reliability::spoolerJobCount(STOPPED.name);
    ASSERT_GE(jobsBefore, 0);
    ASSERT_TRUE(startWith(STOPPED.name));
    ASSERT_TRUE(reliability::rig("cupsd stop"));

    harness::Box box;
    ASSERT_TRUE(reliability::sendAndFail(tool, &box));
    row.shown = reliability::describe(box) + "; the dialog is as before";
    EXPECT_EQ(box.title, "Error");
    EXPECT_EQ(box.text.rfind("failure with error ", 0), 0u) << box.text;

    ASSERT_TRUE(reliability::rig("cupsd start"));
    const std::string during = reliability::nothingLeft("the queue's, once cupsd is back", jobsBefore,
                                                        reliability::spoolerJobCount(STOPPED.name), sink);
    std::string after;
    ASSERT_TRUE(deliversAfterTheFault(STOPPED, sink, jobsBefore, &after));
    row.delivered = "during the fault: " + during + "; after cupsd is back: " + after;
}

// The picked queue is deleted after the list was filled: the tool still lists it, the send fails
// in its box, and with the queue made again the next send delivers the job once.
TEST_F(SpoolerFaultTest, QueueDeletedAfterTheListWasFilled)
{
    reliability::Row &row = reliability::row(Group::SpoolerFault, "Picked queue deleted after the list was filled");
    reliability::Row &nameRow =
        reliability::row(Group::PrinterName, "Unknown name: the picked queue was deleted after listing");
    Peer sink;
    ASSERT_TRUE(sink.listen(DELETED.device, 9100)) << sink.error();
    ASSERT_TRUE(startWith(DELETED.name));
    ASSERT_TRUE(reliability::rig(std::string("queue-delete ") + DELETED.name));
    const int jobsBefore = reliability::spoolerJobCount("");

    harness::Box box;
    ASSERT_TRUE(reliability::sendAndFail(tool, &box));
    row.shown = reliability::describe(box) + "; the dialog is as before";
    nameRow.shown = row.shown;
    EXPECT_EQ(box.title, "Error");
    EXPECT_EQ(box.text.rfind("failure with error ", 0), 0u) << box.text;
    const std::string during = reliability::nothingLeft("the spooler's, all queues", jobsBefore,
                                                        reliability::spoolerJobCount(""), sink);
    nameRow.delivered = during;

    ASSERT_TRUE(reliability::rig(std::string("queue-add ") + DELETED.name + " " + deviceUri(DELETED)));
    std::string after;
    ASSERT_TRUE(deliversAfterTheFault(DELETED, sink, 0, &after));
    row.delivered = "during the fault: " + during + "; after the queue is made again: " + after;
}

// The queue's device refuses connections. The spooler takes the job, so the tool can't know:
// it shows success and runs its wait. The job waits in the queue and reaches the device, once and
// whole, as soon as the device accepts connections.
TEST_F(SpoolerFaultTest, DeviceRefusesConnections)
{
    reliability::Row &row = reliability::row(Group::SpoolerFault, "Queue whose device refuses connections");
    const int jobsBefore = reliability::spoolerJobCount(REFUSED.name);
    ASSERT_GE(jobsBefore, 0);
    ASSERT_TRUE(startWith(REFUSED.name));
    ASSERT_TRUE(reliability::sendAndSucceed(tool));
    EXPECT_TRUE(tool.messageBoxes().empty());
    row.shown = "no box: the spooler took the job, so the send succeeded and the 60-second wait runs";

    // The device comes up a few seconds later; the spooler's next try delivers.
    ASSERT_TRUE(reliability::heldJobReachesDevice(REFUSED.name, REFUSED.device, jobsBefore, &row.delivered));
}

// The longest name CUPS accepts (127 characters) is listed whole and delivers like any other.
TEST_F(SpoolerFaultTest, LongestPrinterNameCupsAccepts)
{
    const std::string name = delivery::env("FLASH_RELIABILITY_LONGEST_QUEUE");
    ASSERT_EQ(name.size(), 127u);
    reliability::Row &row = reliability::row(Group::PrinterName, "Longest name CUPS accepts (127 characters)");
    Peer sink;
    ASSERT_TRUE(sink.listen(LONGEST_DEVICE.device, 9100)) << sink.error();
    ASSERT_TRUE(startWith(name));
    ASSERT_TRUE(reliability::sendAndSucceed(tool));
    row.shown = "listed whole (127 characters); no box, the 60-second wait runs";
    ASSERT_TRUE(sink.waitForFinished(1, 60000)) << "the job never reached the device";
    std::vector<Peer::Connection> got = sink.finished();
    EXPECT_EQ(got[0].bytes, firmware);
    EXPECT_EQ(sink.accepted(), 1u);
    row.delivered = reliability::deliveredCell(got[0].bytes, firmware) + ", one connection";
}

// 50 spooler sends in a row to a queue deleted after listing, then one to a good queue: no
// handle or spooled file is left behind, and the last send delivers the job once.
TEST_F(SpoolerFaultTest, FiftyFailuresLeakNothingAndTheNextSendDeliversTheJob)
{
    reliability::Row &row = reliability::row(
        Group::Repetition, "50 failing spooler sends in a row (queue deleted after listing), then one to a good queue");
    Peer gone;
    Peer sink;
    ASSERT_TRUE(gone.listen(REPEAT_GONE.device, 9100)) << gone.error();
    ASSERT_TRUE(sink.listen(REPEAT_OK.device, 9100)) << sink.error();
    const int jobsBefore = reliability::spoolerJobCount(REPEAT_OK.name);
    ASSERT_TRUE(startWith(REPEAT_GONE.name));
    ASSERT_TRUE(reliability::rig(std::string("queue-delete ") + REPEAT_GONE.name));

    const int spoolerJobsBefore = reliability::spoolerJobCount("");
    harness::Box box;
    ASSERT_TRUE(reliability::sendAndFail(tool, &box));   // what the spooler sets up once is not a leak
    const std::string firstText = box.text;
    const size_t filesBefore = temporaryFiles();
    std::string measured;
    ASSERT_TRUE(reliability::repeatFailures(tool, 50, [&](int) {
        ::testing::AssertionResult failed = reliability::sendAndFail(tool, &box);
        if (failed && box.text != firstText)
            return ::testing::AssertionFailure() << reliability::describe(box);
        return failed;
    }, &measured));
    const size_t filesAfter = temporaryFiles();
    EXPECT_EQ(filesAfter, filesBefore) << "spooled files were left behind";
    const std::string failures = reliability::nothingLeft("the spooler's, all queues", spoolerJobsBefore,
                                                          reliability::spoolerJobCount(""), gone);
    row.shown = "50 times " + reliability::describe(box) + "; " + measured + "; temporary files " +
                std::to_string(filesBefore) + " -> " + std::to_string(filesAfter);

    ASSERT_TRUE(tool.selectComboItem(REPEAT_OK.name));
    std::string after;
    ASSERT_TRUE(deliversAfterTheFault(REPEAT_OK, sink, jobsBefore, &after));
    row.delivered = "the failures: " + failures + "; the 51st send: " + after;
}

// ---- 50 network failures in a row ----
//
// Here rather than with the other network tests: counting the tool's handles reads the system's
// handle table, and under Wine 8 reading it while other processes of the prefix start and end has
// brought that prefix's wineserver down, and every test in it. In this prefix the tests take
// turns, so only this test's own processes run.

struct FailingPeer {
    const char *address;
    const char *mode;
    const char *text;
};

// Refused connections only: a reset can leave the send hanging under Wine 8 (see PeerFaultTest in
// network_reliability_test.cpp).
const FailingPeer FAILING_PEERS[] = {
    {"127.0.0.74", "off", "Unable to connect to port 9100 on device"},
};
const char *const GOOD_PEER = "127.0.0.77";

class NetRepetitionTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (const FailingPeer &p : FAILING_PEERS)
            reliability::rig(std::string("peer ") + p.address + " off");
        reliability::rig(std::string("peer ") + GOOD_PEER + " off");
    }

    ::testing::AssertionResult failOnce(const FailingPeer &peer)
    {
        if (!tool.setHostText(peer.address))
            return ::testing::AssertionFailure() << "host text not set";
        harness::Box box;
        ::testing::AssertionResult failed = reliability::sendAndFail(tool, &box);
        if (!failed)
            return failed;
        if (box.text != peer.text)
            return ::testing::AssertionFailure() << peer.address << ": " << reliability::describe(box);
        return ::testing::AssertionSuccess();
    }

    FlashProcess tool;
};

TEST_F(NetRepetitionTest, FiftyFailuresLeakNothingAndTheNextSendDeliversTheJob)
{
    reliability::Row &row = reliability::row(
        Group::Repetition, "50 failing network sends in a row (connection refused: a socket made and closed each "
                           "time), then one to a good peer");
    for (const FailingPeer &p : FAILING_PEERS)
        ASSERT_TRUE(reliability::rig(std::string("peer ") + p.address + " " + p.mode));
    ASSERT_TRUE(delivery::startTool(tool));
    ASSERT_TRUE(delivery::enterNetworkMode(tool, FAILING_PEERS[0].address));

    for (const FailingPeer &p : FAILING_PEERS)
        ASSERT_TRUE(failOnce(p));
    std::string measured;
    ASSERT_TRUE(reliability::repeatFailures(tool, 50, [&](int i) { (void)i; return failOnce(FAILING_PEERS[0]); },
                                            &measured));
    row.shown = "50 boxes, each the one its fault gives; " + measured;

    ASSERT_TRUE(tool.setHostText(GOOD_PEER));
    std::string after;
    ASSERT_TRUE(reliability::deliversToPeer(tool, GOOD_PEER, &after));
    row.delivered = "the 51st send: " + after;
}

} // namespace
