// What the tests of the unattended runs share: the job as this build embeds it, a run of the real
// tool to its end with its stdout through a pipe, the lines it says, the log's lines, and the
// queues of tests/env.d/50-unattended.sh.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "delivery_support.h"
#include "harness.h"
#include "peer.h"
#include "pjl_printer.h"

namespace unattended {

// The firmware job as CMake measured it when it configured the build (FLASH_FIRMWARE).
constexpr unsigned long JOB_SIZE = FLASH_FIRMWARE_SIZE;
constexpr const char *JOB_SHA256 = FLASH_FIRMWARE_SHA256;

// Raw queues whose devices are socket://127.0.0.1:<port>, one per test that prints.
constexpr delivery::Queue TABLE_QUEUE = {"Cli-Table", 19160};
constexpr delivery::Queue QUIET_QUEUE = {"cli-quiet", 19161};
constexpr delivery::Queue PASSIVE_QUEUE = {"cli-passive", 19162};

// Two processes of one Wine prefix that print through its spooler at the same moment make each
// other fail (StartDocPrinter with 87, WritePrinter with 6, seen here with two to five at once):
// Wine numbers the jobs of each process from 1. The tests that print through the main prefix's
// spooler take turns by this mutex of the prefix, held from before the run until its job is out.
class SpoolerTurn {
public:
    SpoolerTurn();
    ~SpoolerTurn();
    SpoolerTurn(const SpoolerTurn &) = delete;
    SpoolerTurn &operator=(const SpoolerTurn &) = delete;
    bool taken() const { return taken_; }

private:
    HANDLE mutex_;
    bool taken_;
};

// Where a run delivers: a network printer or a queue of the main spooler, and the loopback peer
// that plays the printer (the host itself, or the queue's sink).
struct Target {
    bool network;
    const char *name;           // the host, or the queue
    const char *address;        // the peer
    unsigned short port;
};

// The switch and value that name the target: "/host NAME" or "/printer NAME".
std::string targetSwitch(const Target &target);

// The printer of a target, listening; for a queue, with the spooler's turn taken until the run's
// jobs are out (endTurn).
class TargetPrinter {
public:
    ::testing::AssertionResult open(const Target &target);
    void endTurn() { turn_.reset(); }
    harness::Peer peer;

private:
    std::unique_ptr<SpoolerTurn> turn_;
};

// A run started, with its stdout a pipe, as a deployment engine starts it; exe: another build or
// copy of the tool than the default one.
::testing::AssertionResult start(harness::FlashProcess &tool, const std::string &arguments, bool suspended = false,
                                 const std::string &exe = "");

// Waits for the end of a started run and of its output.
::testing::AssertionResult finish(harness::FlashProcess &tool, DWORD *code, std::string *output,
                                  DWORD timeoutMs = harness::DEFAULT_TIMEOUT);

// As finish, watching the run's windows until it ends: failure when it showed a message box.
::testing::AssertionResult finishShowingNoBox(harness::FlashProcess &tool, DWORD *code, std::string *output);

// Starts a run and waits for its end.
::testing::AssertionResult runToEnd(const std::string &arguments, DWORD *code, std::string *output,
                                    DWORD timeoutMs = harness::DEFAULT_TIMEOUT);

// A value in quotes, as a command line gives one with blanks in it.
std::string quoted(const std::string &text);

// The lines of a text, without their line ends (CR LF or LF).
std::vector<std::string> lines(const std::string &text);

// The last line of a run that delivered the job.
std::string deliveredLine(bool network, const std::string &target);

// The bytes every printer must get: the job in this build's tool.
const std::string &job();

// One line of the log, split at its tabs. The firmware fields are empty when the run did not
// ask the printer.
struct LogLine {
    std::string time, mode, transport, target, delivered, size, sha256, code, firmwareBefore, firmwareAfter, message;
};

// The system's clock in UTC, as whole seconds since 1601.
ULONGLONG nowSeconds();

// The UTC clock read just before a run (from) and just after it (to): the time of every line
// the run logs lies between the two.
struct UtcSpan {
    ULONGLONG from, to;
};

// The span from a reading of nowSeconds() taken before the run until now.
UtcSpan since(ULONGLONG from);

// Splits a log line (without its line end) into its eleven fields; failure when it has another
// number of fields, or its time is not YYYY-MM-DDTHH:MM:SSZ or lies outside the run's span of
// the UTC clock. The tests that read the log run in a time zone 5:30 from UTC (their CMake
// sets TZ), so that a local time written with its Z lies hours outside; it is a failure too
// when local time in this process is not that far from UTC.
::testing::AssertionResult parseLogLine(const std::string &line, const UtcSpan &run, LogLine *out);

// The only line of a log: failure when the file holds another number of lines, or its line
// fails parseLogLine.
::testing::AssertionResult onlyLogLine(const std::string &path, const UtcSpan &run, LogLine *line);

// The fields of a run that delivered the job whole: mode, transport, target, the bytes, the
// job's size and digest, code 0.
void expectDelivered(const LogLine &line, const char *mode, const Target &target);

// A path in the temporary folder, as Windows sees it; freshTempFile deletes the file first.
std::string tempPath(const std::string &name);
std::string freshTempFile(const std::string &name);

// ---- Reading what a run said ----

// text with every what in it replaced by with.
std::string replaced(std::string text, const std::string &what, const std::string &with);

// Lines joined as the log's message joins them, by "; ".
std::string joined(const std::vector<std::string> &lines);

// Lines on stdout, or of a log (tabs between the fields): printable ASCII, and CR LF to end
// each line.
::testing::AssertionResult printableLines(const std::string &text, bool tabSeparated = false);

// What a printer's connection received, for a failure's message: its size and its first 240
// bytes, those that are not printable as \xNN.
std::string shown(const harness::PjlPrinter::Connection &connection);

} // namespace unattended
