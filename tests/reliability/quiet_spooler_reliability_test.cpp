// Unattended runs against the spooler's faults of the "Spooler goes away" rows, as a quiet run can
// meet them: `flash.exe /quiet /printer QUEUE /nowait` started while the spooler's cupsd is
// stopped, for a queue deleted before the run, for a name no queue ever had, and for a queue whose
// device refuses connections. No send to the spooler waits on the network: each run must end
// within the time it may take to start and reach the spooler, with the code and the message that
// say what happened; /nowait leaves the printer's 60-second wait out of the bound. The test
// program, and so every tool it starts, runs without a display (FLASH_NO_DISPLAY). Runs in the
// reliability prefix, fed by the spooler that these tests stop and change, one test at a time
// (CTest lock "reliability-spooler"); the queues' devices are sinks in this program, on
// 127.0.0.90-92:9100.
#include "reliability_steps.h"
#include "reliability_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peer.h"

using harness::Peer;
using reliability::Group;
using reliability::QuietRun;
using reliability::seconds;

namespace {

enum class SpoolerFault {
    CupsdStopped,       // the spooler's cupsd is stopped before the run
    QueueDeleted,       // the queue is deleted before the run
    NeverExisted,       // no queue ever had the name
    DeviceRefuses,      // the queue's device refuses connections: the spooler holds the job
};

struct QuietSpoolerFault {
    const char *name;
    const char *caseText;
    const char *queue;          // as the command line names it
    const char *device;         // its device's address (port 9100); null for a name no queue had
    SpoolerFault fault;
    DWORD code;                 // the exit code
    const char *text;           // the one line on stdout; null: the line of a whole delivery
};

void PrintTo(const QuietSpoolerFault &c, std::ostream *out) { *out << c.name; }

const QuietSpoolerFault DELETED = {"QueueDeleted", "Queue deleted before the run", "rel-quiet-deleted", "127.0.0.91",
                                   SpoolerFault::QueueDeleted, 3, "Please select printer in drop-down box"};

const DWORD BOUND_MS = reliability::QUIET_REACH_MS + reliability::QUIET_MARGIN_MS;

class QuietSpoolerFaultTest : public ::testing::TestWithParam<QuietSpoolerFault> {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(delivery::env("FLASH_RELIABILITY_CUPS_SERVER").empty())
            << "not in the reliability prefix (tests/harness/wine-prefix.sh reliability)";
    }

    // The spooler as the next test expects it: running, with every queue in place.
    void TearDown() override
    {
        EXPECT_TRUE(reliability::rig("cupsd start"));
        EXPECT_TRUE(reliability::rig(std::string("queue-add ") + DELETED.queue + " socket://" + DELETED.device +
                                     ":9100"));
    }
};

TEST_P(QuietSpoolerFaultTest, TheRunEndsWithinItsBoundWithItsCode)
{
    const QuietSpoolerFault &c = GetParam();
    const std::string command = std::string("/quiet /printer ") + c.queue + " /nowait";
    reliability::Row &row = reliability::row(Group::QuietRun, std::string(c.caseText) + ": " + command);
    ASSERT_TRUE(reliability::withoutDisplay());
    const std::string firmware = delivery::expectedFirmware();
    ASSERT_EQ(firmware.size(), delivery::FIRMWARE_SIZE);

    // A sink on the device from the start, but for the device that refuses: it comes up later.
    Peer device;
    if (c.device && c.fault != SpoolerFault::DeviceRefuses) {
        ASSERT_TRUE(device.listen(c.device, 9100)) << device.error();
    }
    // The queue's own jobs where the queue stays; the whole spooler's where it goes or never was.
    const bool queueStays = c.fault == SpoolerFault::CupsdStopped || c.fault == SpoolerFault::DeviceRefuses;
    const std::string counted = queueStays ? c.queue : "";
    const int jobsBefore = reliability::spoolerJobCount(counted);
    ASSERT_GE(jobsBefore, 0);
    if (c.fault == SpoolerFault::CupsdStopped) {
        ASSERT_TRUE(reliability::rig("cupsd stop"));
    }
    if (c.fault == SpoolerFault::QueueDeleted) {
        ASSERT_TRUE(reliability::rig(std::string("queue-delete ") + c.queue));
    }

    QuietRun run;
    ASSERT_TRUE(reliability::runQuiet(command, BOUND_MS, &run));
    const std::string bound = seconds(BOUND_MS) + " (" + seconds(reliability::QUIET_REACH_MS) +
                              " to start and reach the spooler + " + seconds(reliability::QUIET_MARGIN_MS) +
                              " margin; no 60-second wait: /nowait)";
    if (!run.ended) {
        row.shown = reliability::describe(run) + " (its bound: " + bound + ")";
        row.delivered = "not looked at: the run did not end";
        FAIL() << command << " did not end within " << seconds(BOUND_MS);
    }
    row.shown = reliability::describe(run) + "; ended " + seconds(run.tookMs) +
                " after its start, within its bound of " + bound + "; no display (DISPLAY unset), " +
                (run.mostWindows ? std::to_string(run.mostWindows) + " windows" : "no window");
    EXPECT_EQ(run.mostWindows, 0u) << "a quiet run showed a dialog or a box";
    EXPECT_EQ(run.exitCode, c.code) << row.shown;
    EXPECT_EQ(run.output, c.text ? std::string(c.text) + "\r\n"
                                 : reliability::deliveredLine(std::string("spooler printer ") + c.queue, firmware));

    if (c.fault == SpoolerFault::DeviceRefuses) {
        ASSERT_TRUE(reliability::heldJobReachesDevice(c.queue, c.device, jobsBefore, &row.delivered));
        return;
    }
    if (c.fault == SpoolerFault::CupsdStopped) {
        ASSERT_TRUE(reliability::rig("cupsd start"));
    }
    const char *jobsOf = queueStays ? "the queue's, once cupsd is back" : "the spooler's, all queues";
    row.delivered = reliability::nothingLeft(jobsOf, jobsBefore, reliability::spoolerJobCount(counted), device);
}

// With its cupsd stopped, Wine's spooler lists no queue at all (it drops the queues it took from
// cupsd when cupsd can't be asked): the quiet run finds no such printer, as for a deleted queue.
INSTANTIATE_TEST_SUITE_P(
    Spooler, QuietSpoolerFaultTest,
    ::testing::Values(
        QuietSpoolerFault{"CupsdStopped", "cupsd stopped before the run", "rel-quiet-stopped", "127.0.0.90",
                          SpoolerFault::CupsdStopped, 3, "Please select printer in drop-down box"},
        DELETED,
        QuietSpoolerFault{"NeverExisted", "Unknown name: no queue ever had it", "rel-quiet-no-such-queue", nullptr,
                          SpoolerFault::NeverExisted, 3, "Please select printer in drop-down box"},
        QuietSpoolerFault{"DeviceRefuses", "Queue whose device refuses connections", "rel-quiet-refused", "127.0.0.92",
                          SpoolerFault::DeviceRefuses, 0, nullptr}));

} // namespace
