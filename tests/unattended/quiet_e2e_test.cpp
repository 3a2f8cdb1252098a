// Quiet runs end to end, with no display: the job over both transports to the byte, the wait
// and the configuration page after it, and the log, also of 50 runs at once into one file.
#include "unattended_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "peer.h"

using harness::Peer;
using unattended::LogLine;

namespace {

// The tool's wait after the job.
const DWORD WAIT_MS = 60000;

// ---- Deliveries ----

struct QuietDeliveryCase {
    const char *name;
    unattended::Target target;
    const char *switches;       // what else the run is given
    bool waits;
    bool config;
};

void PrintTo(const QuietDeliveryCase &c, std::ostream *out) { *out << c.name; }

class QuietDeliveryE2eTest : public ::testing::TestWithParam<QuietDeliveryCase> {};

TEST_P(QuietDeliveryE2eTest, DeliversTheExactJobSaysSoAndLogsIt)
{
    const QuietDeliveryCase &c = GetParam();
    ASSERT_TRUE(delivery::env("DISPLAY").empty()) << "quiet runs are made with no display";
    unattended::TargetPrinter printer;
    ASSERT_TRUE(printer.open(c.target));
    const std::string log = unattended::freshTempFile(std::string("quiet-") + c.name + ".log");

    harness::FlashProcess tool;
    const ULONGLONG startedAt = unattended::nowSeconds();
    ASSERT_TRUE(unattended::start(tool, "/quiet " + unattended::targetSwitch(c.target) + " " + c.switches + " /log " +
                                            unattended::quoted(log)));
    DWORD code = 99;
    std::string output;
    ASSERT_TRUE(unattended::finish(tool, &code, &output, c.waits ? harness::WAIT_LIMIT_MS : harness::DEFAULT_TIMEOUT));
    const DWORD endedAt = GetTickCount();
    EXPECT_EQ(code, 0u);

    std::vector<std::string> said;
    if (c.config)
        said.push_back("Sent Configuration Page");
    said.push_back(unattended::deliveredLine(c.target.network, c.target.name));
    EXPECT_EQ(unattended::lines(output), said) << output;

    // The job, then the page as a connection (a job of the spooler) of its own.
    const size_t connections = c.config ? 2 : 1;
    ASSERT_TRUE(printer.peer.waitForFinished(connections, 30000)) << printer.peer.accepted() << " connections";
    printer.endTurn();
    std::vector<Peer::Connection> got = printer.peer.finished();
    EXPECT_EQ(printer.peer.stop(), connections);
    ASSERT_EQ(got.size(), connections);
    EXPECT_TRUE(got[0].bytes == unattended::job()) << got[0].bytes.size() << " bytes";
    EXPECT_TRUE(got[0].endedByClient);
    if (c.config) {
        EXPECT_TRUE(got[1].bytes == delivery::configPage()) << got[1].bytes.size() << " bytes: " << got[1].bytes;
        EXPECT_EQ(got[1].bytes.size(), 49u);
    }
    // The wait runs after the job, before the page and before the end. It is counted from the
    // job's connection, which the peer takes before the job is sent: a loaded peer can see the
    // job's end late, its connection never after the wait has begun.
    if (c.waits) {
        EXPECT_GE(endedAt - got[0].acceptedAt, WAIT_MS) << "the run ended too soon after the job";
        if (c.config) {
            EXPECT_GE(got[1].acceptedAt - got[0].acceptedAt, WAIT_MS) << "the page came too soon";
        }
    }

    LogLine line;
    ASSERT_TRUE(unattended::onlyLogLine(log, unattended::since(startedAt), &line));
    unattended::expectDelivered(line, "quiet", c.target);
    EXPECT_EQ(line.message, c.config ? said[0] + "; " + said[1] : said[0]);
    DeleteFileA(log.c_str());
}

const unattended::Target NETWORK_PRINTER = {true, "127.0.16.2", "127.0.16.2", delivery::PRINTER_PORT};
const unattended::Target QUEUE = {false, unattended::QUIET_QUEUE.name, "127.0.0.1", unattended::QUIET_QUEUE.port};
const unattended::Target WAITED_FOR_PRINTER = {true, "127.0.16.3", "127.0.16.3", delivery::PRINTER_PORT};

INSTANTIATE_TEST_SUITE_P(
    Transports, QuietDeliveryE2eTest,
    ::testing::Values(QuietDeliveryCase{"Network", NETWORK_PRINTER, "/nowait", false, false},
                      QuietDeliveryCase{"SpoolerConfigPageWithoutWait", QUEUE, "/config /nowait", false, true},
                      QuietDeliveryCase{"NetworkWaitThenConfigPage", WAITED_FOR_PRINTER, "/config", true, true}),
    [](const ::testing::TestParamInfo<QuietDeliveryCase> &info) { return std::string(info.param.name); });

// ---- The log ----

// What one of many runs at once is sent to, and what it must end with.
struct FleetRun {
    std::string host;
    DWORD code;
    std::string message;
    std::unique_ptr<Peer> printer;      // for those that deliver
};

// 100 runs at once, let go at one moment, append to one log: 40 deliver, 40 find nothing
// listening, 20 have a name that does not resolve. Each leaves one whole line of its own.
// (Wine's own append lost some 4 of every 100 such lines, and cut others.)
TEST(LogE2eTest, HundredRunsAtOnceAppendAHundredWholeLines)
{
    const std::string log = unattended::freshTempFile("hundred-at-once.log");
    std::vector<FleetRun> runs(100);
    size_t good = 0, refused = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        FleetRun &run = runs[i];
        switch (i % 5) {
        case 0: case 1:
            run.host = "127.0.16." + std::to_string(100 + good++);
            run.code = 0;
            run.message = unattended::deliveredLine(true, run.host);
            run.printer.reset(new Peer);
            ASSERT_TRUE(run.printer->listen(run.host.c_str(), delivery::PRINTER_PORT)) << run.printer->error();
            break;
        case 2: case 3:
            run.host = "127.0.16." + std::to_string(140 + refused++);
            run.code = 4;
            run.message = "Unable to connect to port 9100 on device";
            break;
        default:
            run.host = "fleet-" + std::to_string(i) + ".invalid";
            run.code = 3;
            run.message = "Couldn't find printer:  " + run.host;
            break;
        }
    }

    std::vector<std::unique_ptr<harness::FlashProcess>> tools;
    for (const FleetRun &run : runs) {
        tools.emplace_back(new harness::FlashProcess);
        ASSERT_TRUE(unattended::start(*tools.back(),
                                      "/quiet /host " + run.host + " /nowait /log " + unattended::quoted(log), true));
    }
    const ULONGLONG startedAt = unattended::nowSeconds();
    for (auto &tool : tools)
        ASSERT_TRUE(tool->resume());
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(runs[i].host);
        DWORD code = 99;
        std::string output;
        ASSERT_TRUE(unattended::finish(*tools[i], &code, &output));
        EXPECT_EQ(code, runs[i].code);
        EXPECT_EQ(unattended::lines(output), std::vector<std::string>{runs[i].message}) << output;
    }
    const unattended::UtcSpan span = unattended::since(startedAt);

    // Whole lines: as many line ends as runs, each line with its eleven fields.
    const std::string text = harness::readFile(log);
    std::vector<std::string> logged = unattended::lines(text);
    EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), runs.size());
    EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\r')), runs.size());
    ASSERT_EQ(logged.size(), runs.size()) << text;
    std::map<std::string, LogLine> byTarget;
    for (const std::string &entry : logged) {
        LogLine line;
        EXPECT_TRUE(unattended::parseLogLine(entry, span, &line));
        EXPECT_TRUE(byTarget.emplace(line.target, line).second) << "a second line for " << line.target;
    }
    for (const FleetRun &run : runs) {
        SCOPED_TRACE(run.host);
        auto found = byTarget.find(run.host);
        ASSERT_NE(found, byTarget.end()) << "no line";
        const LogLine &line = found->second;
        EXPECT_EQ(line.mode, "quiet");
        EXPECT_EQ(line.transport, "network");
        EXPECT_EQ(line.delivered, run.code == 0 ? std::to_string(unattended::JOB_SIZE) : "0");
        EXPECT_EQ(line.size, std::to_string(unattended::JOB_SIZE));
        EXPECT_EQ(line.sha256, unattended::JOB_SHA256);
        EXPECT_EQ(line.code, std::to_string(run.code));
        EXPECT_EQ(line.message, run.message);
        if (run.printer) {
            ASSERT_TRUE(run.printer->waitForFinished(1, 10000));
            EXPECT_EQ(run.printer->stop(), 1u);
            EXPECT_TRUE(run.printer->finished()[0].bytes == unattended::job());
        }
    }
    DeleteFileA(log.c_str());
}

// A log that cannot be opened ends the run with 7 before anything is sent.
struct UnopenableLogCase {
    const char *name;
    std::string path;
    const char *host;       // the printer, which must get nothing
    DWORD error;            // the code the message gives
};

void PrintTo(const UnopenableLogCase &c, std::ostream *out) { *out << c.name; }

class UnopenableLogE2eTest : public ::testing::TestWithParam<UnopenableLogCase> {};

TEST_P(UnopenableLogE2eTest, EndsWithSevenAndSendsNothing)
{
    const UnopenableLogCase &c = GetParam();
    CreateDirectoryA(unattended::tempPath("log-folder").c_str(), nullptr);
    const std::string path = unattended::tempPath(c.path);
    const char *const host = c.host;
    Peer printer;
    ASSERT_TRUE(printer.listen(host, delivery::PRINTER_PORT)) << printer.error();

    DWORD code = 99;
    std::string output;
    const std::string arguments = std::string("/quiet /host ") + host + " /nowait /log " + unattended::quoted(path);
    ASSERT_TRUE(unattended::runToEnd(arguments, &code, &output));
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(unattended::lines(output),
              std::vector<std::string>{"Couldn't open the log " + path + ": error " + std::to_string(c.error)});
    Sleep(200);
    EXPECT_EQ(printer.stop(), 0u) << "a connection to the printer";
}

INSTANTIATE_TEST_SUITE_P(
    Paths, UnopenableLogE2eTest,
    ::testing::Values(
        UnopenableLogCase{"Folder", "log-folder", "127.0.16.5", ERROR_ACCESS_DENIED},
        UnopenableLogCase{"InAMissingFolder", "no-such-folder\\run.log", "127.0.16.6", ERROR_PATH_NOT_FOUND}),
    [](const ::testing::TestParamInfo<UnopenableLogCase> &info) { return std::string(info.param.name); });

} // namespace
