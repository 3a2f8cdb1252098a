// What the reliability tests share: requests to the rig (tests/reliability/rig.py), which makes
// the faults that only the Linux side can make, the records of its network printers, the tool run
// quietly from its command line, and the report rows that each test leaves for
// scripts/reliability-report.sh.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "harness.h"
#include "peer.h"

namespace reliability {

// ---- The rig ----

// Sends one request ("cupsd stop", "peer 127.0.0.71 never-read", ...) and waits for its answer;
// *output gets the lines after "ok".
::testing::AssertionResult rig(const std::string &request, std::string *output = nullptr);

// One connection that a rig peer has finished with.
using harness::PeerConnection;

// The rig's printers that listen for the whole run, where a host text that must lead nowhere
// would take a tool that connected anyway: the local host (an empty name and this machine's
// name resolve there) and IPv6 loopback.
const char *const ALWAYS_LISTENING[] = {"127.0.0.1", "::1"};

// Connections of the peer on address, finished ones, oldest first.
std::vector<PeerConnection> peerConnections(const std::string &address);
// Connections the peer on address has accepted so far, open or finished.
size_t peerAccepted(const std::string &address);
// Waits until the peer has finished count connections; false on time-out.
bool waitForPeerConnections(const std::string &address, size_t count, DWORD timeoutMs);

// The live connection to a rig peer as the kernel holds it (the rig's "queues" request).
struct KernelQueues {
    std::string client;         // state of the tool's end: "established" until the tool closes it
    size_t sender = 0;          // bytes the tool's socket holds that the peer has not taken
    size_t receiver = 0;        // bytes that reached the peer, unread by it
};
::testing::AssertionResult kernelQueues(const std::string &address, KernelQueues *out);

// Jobs of a queue of the reliability spooler (of all its queues for ""), completed ones
// included; -1 when the spooler can't tell.
int spoolerJobCount(const std::string &queue);

// ---- The tool ----

// A box as a report cell: title and text, line breaks shown as "↵", long texts cut with their
// length given.
std::string describe(const harness::Box &box);

// Handles that the process holds, from the system's handle table. GetProcessHandleCount and
// GetGuiResources answer 0 for every process under Wine 8 (not implemented there); the table is
// kept by the wineserver and counts every handle, sockets included. -1 when it can't be read.
long systemHandleCount(DWORD pid);

// Windows (USER objects) that the process owns: its top-level windows and their descendants.
size_t windowCount(DWORD pid);

// Whether the dialog answers a message within timeoutMs (it does not while a send blocks).
bool dialogAnswers(const harness::FlashProcess &tool, DWORD timeoutMs);

// "N of M bytes" and whether they are the expected bytes.
std::string deliveredCell(const std::string &got, const std::string &expected);

// "12.3 s"
std::string seconds(DWORD ms);

// "A in 2 of 3 tries; B in 1 of 3 tries": each distinct cell with how often it came.
std::string counted(const std::vector<std::string> &cells, int tries);

// ---- The tool, run unattended ----

// The time a quiet run may take to start, find its printer (the name's lookup or the spooler's
// list) and reach it on loopback, where a connect is answered at once (each takes well under a
// second here); and the margin a run may end after its bound, as a box may after the send limit.
const DWORD QUIET_REACH_MS = 5000;
const DWORD QUIET_MARGIN_MS = 2000;

// One run of the tool with a command line, as a deployment engine starts it: stdout a pipe,
// stdin and stderr the null device, and a bound within which it must end.
struct QuietRun {
    bool ended = false;         // the process ended within the bound; otherwise it was killed
    DWORD exitCode = 0;         // its exit code, when it ended
    std::string output;         // what it wrote to stdout
    DWORD tookMs = 0;           // from CreateProcess to its end, or to the bound
    size_t mostWindows = 0;     // dialogs and boxes (#32770) of the process, the most at any sample
};

// Runs the tool with arguments for at most boundMs, sampling its windows every 50 ms; during,
// when given, is called as often with the time since the start, for what the test does while the
// run is under way (a peer released, a connection's end noted). Fails only when it can't start.
::testing::AssertionResult runQuiet(const std::string &arguments, DWORD boundMs, QuietRun *run,
                                    const std::function<void(DWORD elapsedMs)> &during = nullptr);

// The test program has no DISPLAY (FLASH_NO_DISPLAY in its CTest environment, scripts/wine-test.sh),
// and so neither has any process it starts: Wine hands a new process its parent's Unix environment.
::testing::AssertionResult withoutDisplay();

// A run as a report cell: 'exit code 5, stdout "WSAError: send: 10054"', its lines joined by "; ".
std::string describe(const QuietRun &run);

// The stdout of a run that delivered the job to target ("network printer 127.0.0.2"), its hash
// computed here by the system's own provider.
std::string deliveredLine(const std::string &target, const std::string &job);

// ---- Report rows ----

// The groups of the report, in its order.
enum class Group { SpoolerFault, NetworkFault, Repetition, HostText, PrinterName, Reentrancy, QuietRun };

// One row of the report: what was done, what the tool showed, what reached the printer. The
// verdict is the outcome of the test that recorded it, written when the test ends.
struct Row {
    std::string caseName;
    std::string shown;
    std::string delivered;
};

// A new row for the running test; fill it in as the test goes.
Row &row(Group group, const std::string &caseName);

} // namespace reliability
