// Unattended runs against the network printers' faults of the "Network peer" rows: a deployment
// engine starts `flash.exe /quiet /host ADDRESS /nowait` and reads its exit code and stdout. Each
// run must end by itself, within the time it may take to reach the printer plus the send limit for
// each piece of the job that the fault lets through, with the code and the message that say what
// happened; /nowait leaves the printer's 60-second wait out of the bound. The test program, and so
// every tool it starts, runs without a display (FLASH_NO_DISPLAY). The peers are the rig's
// (tests/reliability/rig.py) on 127.0.0.93-99; nothing but the command line drives the tool, so
// the cases run in parallel with anything.
#include "reliability_steps.h"
#include "reliability_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "delivery.h"

using reliability::counted;
using reliability::Group;
using reliability::PeerConnection;
using reliability::QuietRun;
using reliability::seconds;

namespace {

const DWORD SEND_LIMIT_MS = SEND_TIME_LIMIT_SECONDS * 1000;
const char *const TIMED_OUT = "WSAError: send: 10060";

// The send limit bounds each piece of the job that the tool hands to its socket: how many of them
// a fault lets the run spend.
enum class Pieces {
    None,       // refused: nothing is sent
    First,      // the fault ends the send inside the job's first piece
    All,        // the peer takes every piece, each within the limit
};

struct QuietPeerFault {
    const char *name;
    const char *caseText;       // the fault in the words of its "Network peer" row
    const char *address;
    const char *mode;           // the rig peer's mode for every run of the case
    DWORD releaseAfterMs;       // a never-read peer ends the connection this long after the start; 0: never
    Pieces pieces;
    int tries;                  // each a run of its own
    DWORD code;                 // the exit code
    const char *text;           // the one line on stdout; null: the line of a whole delivery
    bool limitMayEnd;           // Wine 8 may miss the peer's end: the send limit then ends the send (10060)
    DWORD atLeastMs;            // the peer holds or reads slowly: no run can end sooner
};

void PrintTo(const QuietPeerFault &c, std::ostream *out) { *out << c.name; }

// How many pieces of the job the tool hands to its socket, each within its own send limit.
const DWORD JOB_PIECES = (DWORD)((delivery::FIRMWARE_SIZE + SEND_PIECE_SIZE - 1) / SEND_PIECE_SIZE);

// The most a run may take: to reach the printer, the send limit of each piece it may send, a margin.
DWORD boundMs(Pieces pieces)
{
    const DWORD limits = pieces == Pieces::None ? 0 : pieces == Pieces::First ? 1 : JOB_PIECES;
    return reliability::QUIET_REACH_MS + limits * SEND_LIMIT_MS + reliability::QUIET_MARGIN_MS;
}

std::string boundCell(Pieces pieces)
{
    const std::string limit = seconds(SEND_LIMIT_MS) + " send limit";
    const std::string sending = pieces == Pieces::None    ? ""
                                : pieces == Pieces::First ? " + the " + limit + " of the piece under way"
                                                          : " + " + std::to_string(JOB_PIECES) + " x the " + limit +
                                                                ", one for each piece of the job";
    return seconds(boundMs(pieces)) + " (" + seconds(reliability::QUIET_REACH_MS) + " to start and reach the printer" +
           sending + " + " + seconds(reliability::QUIET_MARGIN_MS) + " margin; no 60-second wait: /nowait)";
}

class QuietPeerFaultTest : public ::testing::TestWithParam<QuietPeerFault> {
protected:
    void TearDown() override { reliability::rig(std::string("peer ") + GetParam().address + " off"); }
};

TEST_P(QuietPeerFaultTest, EveryRunEndsWithinItsBoundWithItsCode)
{
    const QuietPeerFault &c = GetParam();
    const std::string command = std::string("/quiet /host ") + c.address + " /nowait";
    reliability::Row &row = reliability::row(Group::QuietRun, std::string(c.caseText) + ": " + command);
    ASSERT_TRUE(reliability::withoutDisplay());
    const std::string firmware = delivery::expectedFirmware();
    ASSERT_EQ(firmware.size(), delivery::FIRMWARE_SIZE);
    const std::string delivered = reliability::deliveredLine(std::string("network printer ") + c.address, firmware);
    ASSERT_TRUE(reliability::rig(std::string("peer ") + c.address + " off"));
    if (std::string(c.mode) != "off") {
        ASSERT_TRUE(reliability::rig(std::string("peer ") + c.address + " " + c.mode));
    }

    const DWORD bound = boundMs(c.pieces);
    std::vector<std::string> shown;
    DWORD fastest = bound, slowest = 0;
    size_t windows = 0;
    std::vector<size_t> faultConnections;    // the peer's connection numbers (from 0) of the runs
    std::string endCell;                     // a whole delivery: when the run ended, against the peer
    for (int n = 1; n <= c.tries; ++n) {
        SCOPED_TRACE("run " + std::to_string(n));
        const size_t before = reliability::peerAccepted(c.address);
        bool released = false;
        DWORD connectionEnded = 0;          // since the start, when the connection's end was seen
        QuietRun run;
        ASSERT_TRUE(reliability::runQuiet(command, bound, &run, [&](DWORD elapsed) {
            if (c.releaseAfterMs && !released && elapsed >= c.releaseAfterMs)
                released = reliability::rig(std::string("release ") + c.address);
            if (c.pieces == Pieces::All && !connectionEnded && reliability::peerConnections(c.address).size() > before)
                connectionEnded = elapsed;
        }));
        const DWORD endedAt = GetTickCount();
        shown.push_back(reliability::describe(run));
        if (!run.ended) {
            row.shown = shown.back() + " (its bound: " + boundCell(c.pieces) + ")";
            row.delivered = "not looked at: the run did not end";
            FAIL() << command << " did not end within " << seconds(bound);
        }
        fastest = std::min(fastest, run.tookMs);
        slowest = std::max(slowest, run.tookMs);
        windows = std::max(windows, run.mostWindows);
        EXPECT_EQ(run.mostWindows, 0u) << "a quiet run showed a dialog or a box";
        EXPECT_GE(run.tookMs, c.atLeastMs) << "ended before the peer could have let it";
        EXPECT_EQ(run.exitCode, c.code) << shown.back();
        if (!c.text) {
            EXPECT_EQ(run.output, delivered);
        } else if (c.limitMayEnd && run.output == std::string(TIMED_OUT) + "\r\n") {
            EXPECT_GE(run.tookMs, SEND_LIMIT_MS) << "timed out before the send limit";
        } else {
            EXPECT_EQ(run.output, std::string(c.text) + "\r\n");
        }
        if (c.releaseAfterMs) {
            EXPECT_TRUE(released) << "the run ended before the peer was released";
        }

        // The connection ends: a holding peer now reads what it was sent, up to the tool's close.
        if (std::string(c.mode) == "never-read" && !c.releaseAfterMs) {
            ASSERT_TRUE(reliability::rig(std::string("drain ") + c.address));
        }
        ASSERT_TRUE(harness::waitUntil([&] {
            return reliability::peerConnections(c.address).size() == reliability::peerAccepted(c.address);
        }, 30000)) << "the peer's connection did not end";
        // A failed send is not retried: one connection a run, or none when refused.
        const size_t made = reliability::peerAccepted(c.address) - before;
        EXPECT_EQ(made, c.pieces == Pieces::None ? 0u : 1u) << "connections during the run";
        for (size_t i = 0; i < made; ++i)
            faultConnections.push_back(before + i);
        if (c.pieces == Pieces::All) {
            // "End right after the delivery": no later than the peer's end of the connection, which
            // can come after the tool's end, since the kernel holds the last bytes it has sent.
            if (!connectionEnded)
                connectionEnded = run.tookMs + (GetTickCount() - endedAt);
            EXPECT_LE(run.tookMs, connectionEnded + reliability::QUIET_MARGIN_MS)
                << "the run went on " << seconds(run.tookMs - connectionEnded) << " after the job had been read";
            endCell = run.tookMs <= connectionEnded ? "; the run ended " + seconds(connectionEnded - run.tookMs) +
                                                        " before the peer's end of the connection"
                                                  : "; the run ended " + seconds(run.tookMs - connectionEnded) +
                                                        " after the peer's end of the connection";
        }
    }

    row.shown = counted(shown, c.tries) + "; ended " + seconds(fastest) +
                (seconds(slowest) != seconds(fastest) ? " to " + seconds(slowest) : "") +
                " after its start, within its bound of " + boundCell(c.pieces) + "; no display (DISPLAY unset), " +
                (windows ? std::to_string(windows) + " windows" : "no window");

    std::vector<PeerConnection> got = reliability::peerConnections(c.address);
    if (faultConnections.empty()) {
        row.delivered = "nothing: refused, no connection";
    } else if (c.pieces == Pieces::All) {
        const PeerConnection &job = got[faultConnections[0]];
        EXPECT_EQ(job.bytes, firmware) << reliability::deliveredCell(job.bytes, firmware);
        EXPECT_EQ(job.ended, "fin");
        row.delivered = reliability::deliveredCell(job.bytes, firmware) + ", one connection, read over " +
                        seconds(job.readSpanMs) + " (longest pause between reads " + seconds(job.longestPauseMs) +
                        "), then the tool's end of it" + endCell;
    } else {
        // What the peer got is the start of the job, never more than it read.
        size_t most = 0;
        for (size_t i : faultConnections) {
            ASSERT_LT(i, got.size());
            EXPECT_LT(got[i].bytes.size(), firmware.size());
            EXPECT_TRUE(firmware.compare(0, got[i].bytes.size(), got[i].bytes) == 0) << "not the start of the job";
            most = std::max(most, got[i].bytes.size());
        }
        const std::string read = most == 0 ? std::string("nothing read by the peer")
                                           : (c.tries > 1 ? "at most " : "") + std::to_string(most) +
                                                 " bytes, the job's first, read by the peer";
        const bool held = std::string(c.mode) == "never-read" && !c.releaseAfterMs;
        row.delivered = std::string(c.tries > 1 ? "one connection a run, no retry; " : "one connection, no retry; ") +
                        read + (held ? " once the tool had ended" : ", then " + got[faultConnections.back()].ended);
    }
}

// The faults of the "Network peer" rows, each with what a quiet run must end with: a refusal
// before anything is sent (4), a send cut off or stalled (5), a slow but steady reader (0).
INSTANTIATE_TEST_SUITE_P(
    Peers, QuietPeerFaultTest,
    ::testing::Values(
        QuietPeerFault{"Refuses", "Peer refuses the connection", "127.0.0.93", "off", 0, Pieces::None, 1, 4,
                       "Unable to connect to port 9100 on device", false, 0},
        QuietPeerFault{"AcceptsAndNeverReads", "Peer accepts and never reads, closes after 5 s", "127.0.0.94",
                       "never-read", 5000, Pieces::First, 2, 5, "WSAError: send: 10054", true, 5000},
        QuietPeerFault{"ResetsMidTransfer", "Peer resets after reading 8 KB", "127.0.0.95", "reset-after:8192",
                       0, Pieces::First, 3, 5, "WSAError: send: 10054", true, 0},
        QuietPeerFault{"ClosesUnread", "Peer closes 200 ms after accepting, having read nothing", "127.0.0.96",
                       "close-unread:200", 0, Pieces::First, 3, 5, "WSAError: send: 10054", true, 0},
        QuietPeerFault{"ClosesAtOnce", "Peer closes at once, before any byte arrives", "127.0.0.97", "close-at-once",
                       0, Pieces::First, 2, 5, "WSAError: send: 10054", true, 0},
        QuietPeerFault{"NeverReadsAndHolds", "Peer accepts, never reads and holds the connection", "127.0.0.98",
                       "never-read", 0, Pieces::First, 1, 5, TIMED_OUT, false, SEND_TIME_LIMIT_SECONDS * 1000},
        // At most 1024 bytes every 281 ms, as the dialog's row: the job takes at least 90 s.
        QuietPeerFault{"ReadsSlowlyButSteadily",
                       "Peer reads slowly but steadily: at most 1024 bytes every 281 ms, so that the whole job takes "
                       "at least 90.0 s, half as long again as the send limit",
                       "127.0.0.99", "slow-read:1024:281", 0, Pieces::All, 1, 0, nullptr, false,
                       SEND_TIME_LIMIT_SECONDS * 1000}));

} // namespace
