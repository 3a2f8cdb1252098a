// The network transport under faults of a real peer, bad host texts, and the dialog entered
// again while a failure box is open or the wait runs. The peers are the rig's
// (tests/reliability/rig.py) on 127.0.0.70-99; no keyboard: runs in parallel with anything.
#include "reliability_steps.h"
#include "reliability_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "delivery.h"
#include "harness.h"
#include "host_texts.h"
#include "resource.h"

using harness::FlashProcess;
using reliability::Group;
using reliability::PeerConnection;
using reliability::counted;
using reliability::seconds;

namespace {

// ---- The network peer misbehaves ----

// The tool's send limit, from its own code, and the time its box may take to come after it.
const DWORD SEND_LIMIT_MS = SEND_TIME_LIMIT_SECONDS * 1000;
const DWORD BOX_MARGIN_MS = SEND_LIMIT_MS / 30;
const char *const TIMED_OUT = "WSAError: send: 10060";


// A tool whose send succeeded ends by itself: its wait runs out, then "E&xit" ends it with 0.
::testing::AssertionResult exitsAfterItsWait(FlashProcess &tool)
{
    if (!harness::waitUntil([&] { return tool.control(IDC_EXIT).enabled; }, delivery::WAIT_LIMIT_MS))
        return ::testing::AssertionFailure() << "the wait did not end";
    if (!tool.faceHasImage())
        return ::testing::AssertionFailure() << "no face after the wait";
    return harness::exitsByExit(tool);
}

// Every fault but the refusal ends the connection while the tool's send is under way (the peer's
// small window keeps it there). Under Wine 8 a blocking send sometimes misses the peer's reset:
// the tool's send limit then ends it with the time-out box. Each fault is tried more than once,
// each time in a fresh tool, and every try must end with a box, the fault's own or, once the
// limit has passed, the time-out's, within the limit and a margin. A try without one fails: the
// dialog would be frozen inside its send. After each box the same dialog sends again to the
// peer, now reading, which must get the whole job; that tool then ends by its own Exit.
struct PeerFault {
    const char *name;
    const char *caseText;       // the report's words for the case
    const char *address;
    const char *mode;           // the rig peer's mode while the fault lasts
    bool blocks;                // the tool's send blocks until the peer is released
    int tries;
    const char *title;
    const char *text;
};

void PrintTo(const PeerFault &c, std::ostream *out) { *out << c.name; }

// What the tries of one fault showed.
struct Tally {
    std::vector<std::string> shown;         // the box of each try, as a report cell
    std::vector<DWORD> timedOutMs;          // Send to the time-out box, for each try that timed out
    std::vector<size_t> faultConnections;   // the peer's connection numbers (from 0) made during the faults
    std::vector<std::string> after;         // the next send of each try, as a report cell
};

class PeerFaultTest : public ::testing::TestWithParam<PeerFault> {
protected:
    void TearDown() override { reliability::rig(std::string("peer ") + GetParam().address + " off"); }

    // One send into the fault with a fresh tool, then one to the peer reading again.
    void tryOnce(FlashProcess &tool, Tally *tally)
    {
        const PeerFault &c = GetParam();
        ASSERT_TRUE(reliability::rig(std::string("peer ") + c.address + " " + c.mode));
        ASSERT_TRUE(delivery::startTool(tool));
        ASSERT_TRUE(delivery::enterNetworkMode(tool, c.address));
        const size_t before = reliability::peerAccepted(c.address);
        ASSERT_TRUE(tool.click(IDC_SEND));
        const DWORD clicked = GetTickCount();
        if (c.blocks) {
            ASSERT_TRUE(harness::waitUntil([&] { return reliability::peerAccepted(c.address) == before + 1; }))
                << "the tool never connected";
            // Inside its send the tool pumps no messages: the dialog answers nothing for as long
            // as the peer holds the connection, and no box and no wait appear meanwhile.
            DWORD start = GetTickCount();
            int answered = 0;
            while (GetTickCount() - start < 5000)
                answered += reliability::dialogAnswers(tool, 500);
            EXPECT_EQ(answered, 0) << "the dialog answered while its send was blocked";
            EXPECT_EQ(reliability::peerConnections(c.address).size(), before) << "the connection ended by itself";
            ASSERT_TRUE(reliability::rig(std::string("release ") + c.address));
        }
        const DWORD limit = SEND_LIMIT_MS + BOX_MARGIN_MS;
        DWORD spent = GetTickCount() - clicked;
        reliability::Outcome outcome = reliability::waitForOutcome(tool, spent < limit ? limit - spent : 0);
        const DWORD took = GetTickCount() - clicked;
        ASSERT_NE(outcome, reliability::Outcome::Wait) << "the send succeeded";
        ASSERT_EQ(outcome, reliability::Outcome::Box)
            << "no box within " << seconds(limit) << " of Send (the send limit is " << seconds(SEND_LIMIT_MS)
            << "): the send neither ended nor failed, the dialog answers "
            << (reliability::dialogAnswers(tool, 1000) ? "messages" : "nothing");
        harness::Box box;
        ASSERT_TRUE(delivery::waitForBox(tool, &box, c.title));
        if (box.text == TIMED_OUT) {
            EXPECT_GE(took, SEND_LIMIT_MS) << "the send timed out before its limit";
            EXPECT_EQ(reliability::peerConnections(c.address).size(), before + 1)
                << "the peer had not ended the connection";
            tally->timedOutMs.push_back(took);
        } else {
            EXPECT_EQ(box.text, c.text);
        }
        EXPECT_EQ(delivery::buttons(tool), delivery::IDLE_BEFORE_FIRMWARE) << "behind the box";
        std::string text;
        ASSERT_TRUE(delivery::answerOnlyBox(tool, box.title, &text));
        EXPECT_EQ(delivery::settledButtons(tool), delivery::IDLE_BEFORE_FIRMWARE);
        EXPECT_FALSE(tool.faceHasImage());
        EXPECT_EQ(tool.control(IDC_HOSTBOX).text, c.address) << "the host text is kept for another try";
        tally->shown.push_back(reliability::describe(box));

        // A failed send is not retried: one connection for the try, or none when refused.
        size_t made = reliability::peerAccepted(c.address) - before;
        EXPECT_EQ(made, c.mode == std::string("off") ? 0u : 1u) << "connections during the fault";
        ASSERT_TRUE(harness::waitUntil([&] { return reliability::peerConnections(c.address).size() ==
                                                    reliability::peerAccepted(c.address); }));
        for (size_t i = 0; i < made; ++i)
            tally->faultConnections.push_back(before + i);

        // The fault cleared, the same dialog delivers.
        std::string after;
        ASSERT_TRUE(reliability::deliversToPeer(tool, c.address, &after));
        tally->after.push_back(after);
    }
};

TEST_P(PeerFaultTest, EveryTryEndsInItsBoxAndTheNextSendDelivers)
{
    const PeerFault &c = GetParam();
    reliability::Row &row = reliability::row(Group::NetworkFault, c.caseText);
    const std::string firmware = delivery::expectedFirmware();
    ASSERT_EQ(firmware.size(), delivery::FIRMWARE_SIZE);
    ASSERT_TRUE(reliability::rig(std::string("peer ") + c.address + " off"));

    std::vector<std::unique_ptr<FlashProcess>> tools;
    Tally tally;
    for (int n = 1; n <= c.tries; ++n) {
        SCOPED_TRACE("try " + std::to_string(n));
        tools.emplace_back(new FlashProcess);
        tryOnce(*tools.back(), &tally);
        if (HasFatalFailure())
            return;
    }
    std::string shown = counted(tally.shown, c.tries);
    if (!tally.timedOutMs.empty()) {
        std::string first = seconds(*std::min_element(tally.timedOutMs.begin(), tally.timedOutMs.end()));
        std::string last = seconds(*std::max_element(tally.timedOutMs.begin(), tally.timedOutMs.end()));
        shown += " (at the send limit, " + first + (last == first ? "" : " to " + last) +
                 " after Send, though the peer had ended the connection)";
    }
    row.shown = (c.blocks ? "the send blocks: the dialog answers no message while the peer holds the connection "
                            "(5 s); released, " : "") + shown;

    // What the peer got during the faults is the start of the job, never more than it read.
    std::vector<PeerConnection> got = reliability::peerConnections(c.address);
    size_t most = 0;
    for (size_t i : tally.faultConnections) {
        ASSERT_LT(i, got.size());
        EXPECT_LT(got[i].bytes.size(), firmware.size());
        EXPECT_TRUE(firmware.compare(0, got[i].bytes.size(), got[i].bytes) == 0) << "not the start of the job";
        most = std::max(most, got[i].bytes.size());
    }
    std::string during = tally.faultConnections.empty()
                             ? "none: refused"
                             : (most == 0 ? std::string("nothing read by the peer")
                                          : "at most " + std::to_string(most) + " bytes read by the peer, the job's first") +
                                   ", then " + got[tally.faultConnections.back()].ended;

    // No try needed a kill: each tool, its next send delivered, ends by its own Exit.
    for (std::unique_ptr<FlashProcess> &tool : tools)
        ASSERT_TRUE(exitsAfterItsWait(*tool));
    row.shown += c.tries > 1 ? "; after each box the next send from the same dialog succeeded, and every tool "
                               "ended by its own Exit after the wait (exit code 0)"
                             : "; after the box the next send from the same dialog succeeded, and the tool ended "
                               "by its own Exit after the wait (exit code 0)";
    bool sameAfter = std::count(tally.after.begin(), tally.after.end(), tally.after[0]) == c.tries;
    row.delivered = "during the fault: " + during + "; the next send after " +
                    (c.tries > 1 ? "each box" : "the box") + ": " +
                    (sameAfter ? tally.after[0] : counted(tally.after, c.tries));
}

INSTANTIATE_TEST_SUITE_P(
    Peers, PeerFaultTest,
    ::testing::Values(
        PeerFault{"Refuses", "Peer refuses the connection", "127.0.0.70", "off", false, 1, "Info",
                  "Unable to connect to port 9100 on device"},
        PeerFault{"AcceptsAndNeverReads", "Peer accepts and never reads, closes after 5 s", "127.0.0.71",
                  "never-read", true, 2, "Error", "WSAError: send: 10054"},
        PeerFault{"ResetsMidTransfer", "Peer resets after reading 8 KB", "127.0.0.72", "reset-after:8192", false, 3,
                  "Error", "WSAError: send: 10054"},
        PeerFault{"ClosesUnread", "Peer closes 200 ms after accepting, having read nothing", "127.0.0.73",
                  "close-unread:200", false, 3, "Error", "WSAError: send: 10054"},
        PeerFault{"ClosesAtOnce", "Peer closes at once, before any byte arrives", "127.0.0.79", "close-at-once", false,
                  2, "Error", "WSAError: send: 10054"}));

// A fresh peer on address in the given mode, and a fresh tool that presses Send towards it;
// *clicked is when, and the tool has connected.
::testing::AssertionResult sendToNewPeer(FlashProcess &tool, const std::string &address, const std::string &mode,
                                         DWORD *clicked)
{
    ::testing::AssertionResult ok = reliability::rig("peer " + address + " off");
    if (ok)
        ok = reliability::rig("peer " + address + " " + mode);
    if (ok)
        ok = delivery::startTool(tool);
    if (ok)
        ok = delivery::enterNetworkMode(tool, address);
    if (!ok)
        return ok;
    if (!tool.click(IDC_SEND))
        return ::testing::AssertionFailure() << "Send can't be pressed";
    *clicked = GetTickCount();
    if (!harness::waitUntil([&] { return reliability::peerAccepted(address) == 1; }))
        return ::testing::AssertionFailure() << "the tool never connected";
    return ::testing::AssertionSuccess();
}

// A peer that accepts, never reads and holds the connection: its small window fills, the rest of
// the job stays in the tool, and the send can never finish. Shortly before the limit the send is
// shown to be still under way: the dialog has answered nothing since Send, and the kernel holds less
// than the job. The limit ends it: the time-out box within the limit and its margin, the socket
// closed once the box is answered, no wait, no face, and the dialog ready for the next send.
TEST(SendLimitTest, PeerThatNeverReadsGetsTheTimeOutBoxAtTheLimit)
{
    const std::string address = "127.0.0.75";
    reliability::Row &row = reliability::row(Group::NetworkFault, "Peer accepts, never reads and holds the connection");
    const std::string firmware = delivery::expectedFirmware();
    ASSERT_EQ(firmware.size(), delivery::FIRMWARE_SIZE);
    FlashProcess tool;
    DWORD clicked = 0;
    ASSERT_TRUE(sendToNewPeer(tool, address, "never-read", &clicked));

    int asked = 0;
    int answered = 0;
    reliability::KernelQueues held;
    while (GetTickCount() - clicked < SEND_LIMIT_MS - 3 * BOX_MARGIN_MS) {
        ++asked;
        answered += reliability::dialogAnswers(tool, 1000);
        // Counted without a message: reading a box's texts would wait on the blocked dialog.
        ASSERT_EQ(harness::topLevelWindows(tool.pid(), "#32770").size(), 1u)
            << "a box " << seconds(GetTickCount() - clicked) << " after Send";
    }
    ASSERT_TRUE(reliability::kernelQueues(address, &held));
    const DWORD sampled = GetTickCount() - clicked;
    EXPECT_EQ(answered, 0) << "the dialog answered " << answered << " of " << asked << " messages during its send";
    EXPECT_EQ(held.client, "established");
    EXPECT_GT(held.sender, 0u) << "the tool's socket holds nothing the peer has not taken";
    ASSERT_LT(held.sender + held.receiver, firmware.size())
        << "the kernel holds the whole job: the send could have finished";

    const DWORD limit = SEND_LIMIT_MS + BOX_MARGIN_MS;
    DWORD spent = GetTickCount() - clicked;
    reliability::Outcome outcome = reliability::waitForOutcome(tool, spent < limit ? limit - spent : 0);
    const DWORD took = GetTickCount() - clicked;
    ASSERT_EQ(outcome, reliability::Outcome::Box) << "no box within " << seconds(limit) << " of Send";
    EXPECT_GE(took, SEND_LIMIT_MS) << "the box came before the limit";
    harness::Box box;
    ASSERT_TRUE(delivery::waitForBox(tool, &box, "Error"));
    EXPECT_EQ(box.text, TIMED_OUT);
    EXPECT_EQ(delivery::buttons(tool), delivery::IDLE_BEFORE_FIRMWARE) << "behind the box";
    reliability::KernelQueues boxOpen;
    ASSERT_TRUE(reliability::kernelQueues(address, &boxOpen));
    EXPECT_EQ(boxOpen.client, "established") << "the socket was closed before the box was answered";
    std::string text;
    ASSERT_TRUE(delivery::answerOnlyBox(tool, "Error", &text));
    reliability::KernelQueues closed;
    EXPECT_TRUE(harness::waitUntil([&] {
        return reliability::kernelQueues(address, &closed) && closed.client != "established";
    })) << "the tool did not close its socket after the box";
    EXPECT_EQ(delivery::settledButtons(tool), delivery::IDLE_BEFORE_FIRMWARE);
    EXPECT_FALSE(tool.faceHasImage());
    EXPECT_EQ(tool.progressRange(), std::make_pair(0, 100)) << "a wait ran";

    // Read now, the connection brings what the kernel had of the job, then its end.
    ASSERT_TRUE(reliability::rig("drain " + address));
    ASSERT_TRUE(reliability::waitForPeerConnections(address, 1, 30000));
    PeerConnection job = reliability::peerConnections(address)[0];
    EXPECT_EQ(job.ended, "fin");
    EXPECT_LT(job.bytes.size(), firmware.size());
    EXPECT_TRUE(firmware.compare(0, job.bytes.size(), job.bytes) == 0) << "not the start of the job";

    std::string after;
    ASSERT_TRUE(reliability::deliversToPeer(tool, address, &after));
    ASSERT_TRUE(exitsAfterItsWait(tool));
    row.shown = "the send blocks: the dialog answered none of " + std::to_string(asked) + " messages over " +
                seconds(sampled) + ", when the kernel held " + std::to_string(held.sender + held.receiver) +
                " bytes of the job (" + std::to_string(held.receiver) + " unread at the peer, " +
                std::to_string(held.sender) + " in the tool's socket); " + reliability::describe(box) + " " +
                seconds(took) + " after Send; answered, the socket closed, the dialog as before";
    row.delivered = "during the fault: " + std::to_string(job.bytes.size()) + " of " +
                    std::to_string(firmware.size()) + " bytes, the job's first, read by the peer once the tool had "
                    "closed the connection; after it: " + after;
    reliability::rig("peer " + address + " off");
}

// A peer that reads all along, but so slowly that the whole job takes at least half as long again
// as the send limit: a little at a time on a fixed schedule, never pausing for long. The limit is
// for a send that stalls, not for a slow one: once the limit and its margin have passed, the tool
// is still inside its send (its dialog has answered nothing since Send) and no box has come; the
// send then succeeds, the peer has exactly the job, and the wait and the face follow.
TEST(SendLimitTest, PeerThatReadsSlowlyButSteadilyGetsTheWholeJob)
{
    const std::string address = "127.0.0.76";
    const unsigned long piece = 1024;
    const DWORD span = SEND_LIMIT_MS * 3 / 2;     // the peer's whole read at its pace
    const DWORD every = (DWORD)(span * piece / delivery::FIRMWARE_SIZE);
    reliability::Row &row = reliability::row(
        Group::NetworkFault, "Peer reads slowly but steadily: at most " + std::to_string(piece) + " bytes every " +
                                 std::to_string(every) + " ms, so that the whole job takes at least " +
                                 seconds(span) + ", half as long again as the send limit");
    const std::string firmware = delivery::expectedFirmware();
    ASSERT_EQ(firmware.size(), delivery::FIRMWARE_SIZE);
    FlashProcess tool;
    DWORD clicked = 0;
    ASSERT_TRUE(sendToNewPeer(tool, address, "slow-read:" + std::to_string(piece) + ":" + std::to_string(every),
                              &clicked));

    int asked = 0;
    int answered = 0;
    size_t windows = 1;
    while (GetTickCount() - clicked < SEND_LIMIT_MS + BOX_MARGIN_MS && windows == 1) {
        ++asked;
        answered += reliability::dialogAnswers(tool, 1000);
        // Counted without a message: reading a box's texts would wait on the blocked dialog.
        windows = harness::topLevelWindows(tool.pid(), "#32770").size();
    }
    const DWORD looked = GetTickCount() - clicked;
    if (windows != 1) {
        harness::Box box;
        delivery::waitForBox(tool, &box, "");
        FAIL() << "a box " << seconds(looked) << " after Send, while the peer was still reading: "
               << reliability::describe(box);
    }
    EXPECT_EQ(answered, 0) << "the dialog answered " << answered << " of " << asked
                           << " messages: the send had ended before the limit, so this peer does not try it";

    const DWORD limit = 2 * SEND_LIMIT_MS;
    DWORD spent = GetTickCount() - clicked;
    reliability::Outcome outcome = reliability::waitForOutcome(tool, spent < limit ? limit - spent : 0);
    const DWORD sent = GetTickCount() - clicked;
    ASSERT_NE(outcome, reliability::Outcome::Box) << delivery::openBoxes(tool) << " " << seconds(sent) << " after Send";
    ASSERT_EQ(outcome, reliability::Outcome::Wait) << "the send had not ended " << seconds(sent) << " after Send";
    ASSERT_TRUE(reliability::waitForPeerConnections(address, 1, 30000)) << "the connection did not end";
    PeerConnection job = reliability::peerConnections(address)[0];
    EXPECT_EQ(job.bytes, firmware) << reliability::deliveredCell(job.bytes, firmware);
    EXPECT_EQ(job.ended, "fin");
    EXPECT_GE(job.readSpanMs, (int)(SEND_LIMIT_MS * 5 / 4)) << "the peer read the job faster than planned";
    EXPECT_LT(job.longestPauseMs, (int)BOX_MARGIN_MS) << "the peer paused in its reading";
    EXPECT_FALSE(reliability::hasBox(tool)) << delivery::openBoxes(tool);
    ASSERT_TRUE(exitsAfterItsWait(tool));
    row.shown = "no box: " + seconds(looked) + " after Send the send was still under way (the dialog had answered " +
                std::to_string(answered) + " of " + std::to_string(asked) + " messages); it succeeded " +
                seconds(sent) + " after Send, the 60-second wait ran, then the face; the tool ended by its own Exit "
                "(exit code 0)";
    row.delivered = reliability::deliveredCell(job.bytes, firmware) + ", read over " + seconds(job.readSpanMs) +
                    " (longest pause between reads " + seconds(job.longestPauseMs) + "), then the tool's end of the "
                    "connection";
    reliability::rig("peer " + address + " off");
}

// ---- Host texts ----

// Pastes text into the host box through the clipboard. The clipboard belongs to the whole
// desktop: the cases that paste take turns by a mutex of the prefix.
::testing::AssertionResult paste(FlashProcess &tool, const std::string &text)
{
    HANDLE turn = CreateMutexA(nullptr, FALSE, "flash-reliability-clipboard");
    DWORD waited = turn ? WaitForSingleObject(turn, 60000) : WAIT_FAILED;
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        if (turn)
            CloseHandle(turn);
        return ::testing::AssertionFailure() << "no turn at the clipboard within 60 s";
    }
    std::wstring wide(text.size() + 1, L'\0');
    wide.resize(MultiByteToWideChar(CP_UTF8, 0, text.c_str(), (int)text.size(), &wide[0], (int)wide.size()));
    bool placed = false;
    if (OpenClipboard(nullptr)) {
        EmptyClipboard();
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * sizeof(wchar_t));
        wchar_t *copy = static_cast<wchar_t *>(GlobalLock(memory));
        wcscpy(copy, wide.c_str());
        GlobalUnlock(memory);
        placed = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
        CloseClipboard();
    }
    HWND box = GetDlgItem(tool.dialog(), IDC_HOSTBOX);
    DWORD_PTR answer = 0;
    bool answered = tool.setHostText("") &&
                    SendMessageTimeoutW(box, WM_PASTE, 0, 0, SMTO_NORMAL, harness::MESSAGE_TIMEOUT, &answer) != 0;
    std::string inBox = tool.control(IDC_HOSTBOX).text;
    ReleaseMutex(turn);
    CloseHandle(turn);
    if (!placed)
        return ::testing::AssertionFailure() << "the clipboard can't be set";
    if (!answered)
        return ::testing::AssertionFailure() << "the tool did not answer WM_SETTEXT or WM_PASTE";
    if (inBox != text)
        return ::testing::AssertionFailure() << "the host box holds " << inBox.size() << " bytes after the paste, not "
                                             << text.size();
    return ::testing::AssertionSuccess();
}

class HostTextTest : public ::testing::TestWithParam<HostTextCase> {
protected:
    void TearDown() override
    {
        if (GetParam().listener)
            reliability::rig(std::string("peer ") + GetParam().listener + " off");
    }
    FlashProcess tool;
};

TEST_P(HostTextTest, GivesItsBoxAndLeavesTheDialogUsable)
{
    const HostTextCase &c = GetParam();
    reliability::Row &row = reliability::row(Group::HostText, c.caseText);
    if (c.listener) {
        ASSERT_TRUE(reliability::rig(std::string("peer ") + c.listener + " accept"));
    }
    // Where a tool that connected anyway would go; the cases run in parallel, so each counts
    // what its own run adds.
    std::vector<std::string> listeners(std::begin(reliability::ALWAYS_LISTENING),
                                       std::end(reliability::ALWAYS_LISTENING));
    if (c.listener)
        listeners.push_back(c.listener);
    std::vector<size_t> before;
    for (const std::string &address : listeners)
        before.push_back(reliability::peerAccepted(address));
    ASSERT_TRUE(delivery::startTool(tool));
    ASSERT_TRUE(delivery::enterNetworkMode(tool, c.pasted ? "" : c.host));
    if (c.pasted) {
        ASSERT_TRUE(paste(tool, c.host));
    }

    harness::Box box;
    ASSERT_TRUE(reliability::sendAndFail(tool, &box));
    row.shown = reliability::describe(box);
    EXPECT_EQ(box.title, "Info");
    EXPECT_EQ(box.text, c.text);
    // The box's text fits the 1,024-byte buffer it was composed in.
    std::wstring wide(box.text.size() + 1, L'\0');
    wide.resize(MultiByteToWideChar(CP_UTF8, 0, box.text.c_str(), (int)box.text.size(), &wide[0], (int)wide.size()));
    EXPECT_LE(wide.size(), 1023u);

    EXPECT_TRUE(tool.running()) << "the tool ended";
    EXPECT_TRUE(reliability::dialogAnswers(tool, 2000));
    std::string delivered;
    for (size_t i = 0; i < listeners.size(); ++i) {
        size_t made = reliability::peerAccepted(listeners[i]) - before[i];
        EXPECT_EQ(made, 0u) << "the tool connected to " << listeners[i];
        std::string where = listeners[i].find(':') != std::string::npos ? "[" + listeners[i] + "]" : listeners[i];
        delivered += (i == 0 ? "" : i + 1 == listeners.size() ? " and " : ", ") + std::to_string(made) +
                     " connections to " + where + ":9100";
    }
    row.delivered = delivered + ", each listening";
}

INSTANTIATE_TEST_SUITE_P(Texts, HostTextTest, ::testing::ValuesIn(hostTextCases()));

// ---- Re-entered while a failure box is open ----

class ReentrancyTest : public ::testing::Test {
protected:
    FlashProcess tool;
};

// A second "&Send Firmware" pressed behind the first send's failure box runs a send of its own:
// it delivers, and its wait runs inside the box's message loop. The first send, once its box is
// answered, returns without touching what the second one set.
TEST_F(ReentrancyTest, SecondSendBehindAFailureBoxRunsOnItsOwn)
{
    const std::string address = "127.0.0.80";
    reliability::Row &row = reliability::row(
        Group::Reentrancy, "Second \"&Send Firmware\" while the first send's failure box is open (peer refused, "
                           "then listening)");
    ASSERT_TRUE(reliability::rig("peer " + address + " off"));
    ASSERT_TRUE(delivery::startTool(tool));
    ASSERT_TRUE(delivery::enterNetworkMode(tool, address));
    ASSERT_TRUE(tool.click(IDC_SEND));
    harness::Box first;
    ASSERT_TRUE(delivery::waitForBox(tool, &first, "Info"));
    ASSERT_EQ(first.text, "Unable to connect to port 9100 on device");
    ASSERT_EQ(delivery::buttons(tool), delivery::IDLE_BEFORE_FIRMWARE) << "the dialog is usable behind the box";

    ASSERT_TRUE(reliability::rig("peer " + address + " accept"));
    ASSERT_TRUE(tool.click(IDC_SEND));
    DWORD sentAt = GetTickCount();
    // Inside its send the dialog answers no message: its buttons are read without asking it.
    ASSERT_TRUE(harness::waitUntil([&] { return delivery::buttonsWithoutAsking(tool) == delivery::BUSY; }))
        << "the nested send did not succeed: " << delivery::openBoxes(tool);
    EXPECT_TRUE(IsWindowVisible(first.hwnd)) << "the first box is still open";
    ASSERT_TRUE(reliability::waitForPeerConnections(address, 1, 30000));
    PeerConnection job = reliability::peerConnections(address)[0];
    const std::string firmware = delivery::expectedFirmware();
    EXPECT_EQ(job.bytes, firmware) << reliability::deliveredCell(job.bytes, firmware);

    // The first box answered during the nested wait: it goes, the wait goes on.
    ASSERT_TRUE(tool.answerBox(first));
    EXPECT_TRUE(tool.messageBoxes().empty());
    EXPECT_EQ(delivery::buttons(tool), delivery::BUSY);
    ASSERT_TRUE(harness::waitUntil([&] { return tool.control(IDC_EXIT).enabled; }, delivery::WAIT_LIMIT_MS))
        << "the nested wait did not end";
    EXPECT_GE(GetTickCount() - sentAt, 59000u);
    EXPECT_EQ(delivery::settledButtons(tool), delivery::IDLE_AFTER_FIRMWARE)
        << "the first send's return touched the buttons";
    EXPECT_TRUE(tool.faceHasImage());
    EXPECT_TRUE(tool.messageBoxes().empty());
    EXPECT_EQ(reliability::peerAccepted(address), 1u);
    row.shown = "the first box stays open; the second send runs its 60 s wait inside it; answering the box "
                "during the wait closes it; after the wait: face, Send disabled, Exit enabled, unchanged by "
                "the first send's return";
    row.delivered = "the second send: " + reliability::deliveredCell(job.bytes, firmware) +
                    "; the first: nothing (refused), no retry";

    ASSERT_TRUE(harness::exitsByExit(tool));
    reliability::rig("peer " + address + " off");
}

struct ExitCase {
    const char *name;
    const char *caseText;
    bool network;
    const char *address;
    const char *text;
};

void PrintTo(const ExitCase &c, std::ostream *out) { *out << c.name; }

class ExitBehindBoxTest : public ::testing::TestWithParam<ExitCase> {
protected:
    FlashProcess tool;
};

// "E&xit" pressed behind a failure box ends the dialog; the box stays until it is answered, the
// failing send then returns, and the process ends with 0.
TEST_P(ExitBehindBoxTest, EndsTheDialogAndTheFailingSendStillReturns)
{
    const ExitCase &c = GetParam();
    reliability::Row &row = reliability::row(Group::Reentrancy, c.caseText);
    ASSERT_TRUE(delivery::startTool(tool));
    if (c.network) {
        ASSERT_TRUE(reliability::rig(std::string("peer ") + c.address + " off"));
        ASSERT_TRUE(delivery::enterNetworkMode(tool, c.address));
    }
    ASSERT_TRUE(tool.click(IDC_SEND));
    harness::Box box;
    ASSERT_TRUE(delivery::waitForBox(tool, &box, ""));
    EXPECT_EQ(box.text, c.text);
    HWND dialog = tool.dialog();
    ASSERT_TRUE(tool.click(IDC_EXIT));
    ASSERT_TRUE(harness::waitUntil([&] { return !IsWindow(dialog); })) << "Exit did not end the dialog";
    EXPECT_TRUE(IsWindowVisible(box.hwnd)) << "the box went with the dialog";
    EXPECT_TRUE(tool.running()) << "the process ended before the box was answered";
    ASSERT_TRUE(tool.answerBox(box));
    DWORD code = 1;
    ASSERT_TRUE(tool.waitForExit(&code)) << "the failing send never returned";
    EXPECT_EQ(code, 0u);
    row.shown = reliability::describe(box) + " stays open after Exit has destroyed the dialog; answered, the "
                "process ends with exit code " + std::to_string(code);
    row.delivered = "0 bytes (nothing delivered, nothing pending)";
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, ExitBehindBoxTest,
    ::testing::Values(ExitCase{"SpoolerNoPrinter", "\"E&xit\" while the spooler's failure box is open (no printer picked)",
                               false, nullptr, "Please select printer in drop-down box"},
                      ExitCase{"NetworkRefused", "\"E&xit\" while the network failure box is open (peer refused)", true,
                               "127.0.0.81", "Unable to connect to port 9100 on device"}));

// ---- Re-entered during the wait ----

// A close request during the wait ends the dialog only after the wait has run out and the rest
// of the command has run; the command buttons stay disabled all along.
TEST_F(ReentrancyTest, CloseDuringTheWaitEndsTheDialogOnlyAfterIt)
{
    const std::string address = "127.0.0.82";
    reliability::Row &row = reliability::row(Group::Reentrancy, "WM_CLOSE 10 s into the 60-second wait");
    ASSERT_TRUE(reliability::rig("peer " + address + " accept"));
    ASSERT_TRUE(delivery::startTool(tool));
    ASSERT_TRUE(delivery::enterNetworkMode(tool, address));
    ASSERT_TRUE(reliability::sendAndSucceed(tool));
    DWORD sentAt = GetTickCount();
    ASSERT_TRUE(harness::waitUntil([&] { return tool.progressPos() >= 100; }, delivery::WAIT_LIMIT_MS));
    ASSERT_TRUE(tool.close());
    DWORD closedAt = GetTickCount();

    int samples = 0;
    int busy = 0;
    int lastPos = 0;
    bool visibleAfterClose = true;
    // The wait ends by enabling Exit and Print Config, and the close is carried out only after
    // that, so a sample counts when the bar, read after the buttons, was still short of its end.
    while (tool.running() && GetTickCount() - sentAt < delivery::WAIT_LIMIT_MS) {
        HWND dialog = tool.dialog();
        if (IsWindow(dialog)) {
            delivery::Buttons now = delivery::buttons(tool);
            int pos = tool.progressPos();
            if (tool.running() && IsWindow(dialog)) {
                lastPos = std::max(lastPos, pos);
                visibleAfterClose = visibleAfterClose && IsWindowVisible(dialog);
                if (pos < delivery::WAIT_TICKS) {
                    ++samples;
                    busy += now == delivery::BUSY;
                }
            }
        }
        Sleep(200);
    }
    DWORD code = 1;
    ASSERT_TRUE(tool.waitForExit(&code));
    DWORD endedAt = GetTickCount();
    EXPECT_EQ(code, 0u);
    EXPECT_GE(endedAt - sentAt, 59000u) << "the dialog ended before the wait ran out";
    EXPECT_GT(samples, 30);
    EXPECT_EQ(busy, samples) << "a command button was enabled during the wait";
    EXPECT_GE(lastPos, 590);
    ASSERT_TRUE(reliability::waitForPeerConnections(address, 1, 10000));
    PeerConnection job = reliability::peerConnections(address)[0];
    const std::string firmware = delivery::expectedFirmware();
    EXPECT_EQ(job.bytes, firmware);
    row.shown = "the dialog stays " + std::string(visibleAfterClose ? "visible" : "open, hidden,") +
                " with Send, Exit and Print Config disabled in all " + std::to_string(samples) +
                " samples; the bar runs on to " + std::to_string(lastPos) + " of " +
                std::to_string(delivery::WAIT_TICKS) + "; the process ends " +
                std::to_string((endedAt - sentAt) / 1000) + " s after Send (" +
                std::to_string((endedAt - closedAt) / 1000) + " s after WM_CLOSE), exit code " + std::to_string(code);
    row.delivered = reliability::deliveredCell(job.bytes, firmware);
    reliability::rig("peer " + address + " off");
}

} // namespace
