// Steps on the tool that the reliability tests share, on top of the harness and the delivery
// end-to-end steps (tests/e2e/delivery/dialog_steps.h).
#pragma once

#include "dialog_steps.h"
#include "reliability_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "harness.h"
#include "resource.h"

namespace reliability {

// How a send ended, as the dialog shows it: a box, or the 60-second wait that follows success.
enum class Outcome { Box, Wait, Neither };

// Whether a box of the tool is open. A dialog blocked inside its send can't tell its caption, so
// the harness would take it for a box: it is told apart by its handle.
inline bool hasBox(const harness::FlashProcess &tool)
{
    for (const harness::Box &box : tool.messageBoxes())
        if (box.hwnd != tool.dialog())
            return true;
    return false;
}

// Waits until a send shows a box or starts the wait. A dialog blocked inside its send answers no
// message: it is asked briefly, so that a hung send costs no more than the time-out, and its
// buttons are read without asking it (it may enter its send right after answering).
inline Outcome waitForOutcome(harness::FlashProcess &tool, DWORD timeoutMs = 60000)
{
    Outcome outcome = Outcome::Neither;
    harness::waitUntil([&] {
        if (hasBox(tool))
            outcome = Outcome::Box;
        else if (dialogAnswers(tool, 200) && delivery::buttonsWithoutAsking(tool) == delivery::BUSY)
            outcome = Outcome::Wait;
        return outcome != Outcome::Neither;
    }, timeoutMs);
    return outcome;
}

// Presses "&Send Firmware" and expects a failure box: fills *box, checks that the dialog behind it
// is as before, answers it, and checks that nothing of a success is left.
inline ::testing::AssertionResult sendAndFail(harness::FlashProcess &tool, harness::Box *box,
                                              DWORD timeoutMs = 60000)
{
    if (!tool.click(IDC_SEND))
        return ::testing::AssertionFailure() << "Send can't be pressed";
    Outcome outcome = waitForOutcome(tool, timeoutMs);
    if (outcome == Outcome::Wait)
        return ::testing::AssertionFailure() << "the send succeeded: the wait runs";
    if (outcome == Outcome::Neither)
        return ::testing::AssertionFailure() << "neither a box nor the wait";
    ::testing::AssertionResult found = delivery::waitForBox(tool, box, "");
    if (!found)
        return found;
    if (!(delivery::buttons(tool) == delivery::IDLE_BEFORE_FIRMWARE))
        return ::testing::AssertionFailure() << "buttons " << delivery::buttons(tool) << " behind the box";
    if (box->buttons != std::vector<std::string>{"OK"} || box->hasIcon)
        return ::testing::AssertionFailure() << describe(*box) << ": not a plain OK box";
    if (!tool.answerBox(*box) || !tool.waitForNoBox())
        return ::testing::AssertionFailure() << describe(*box) << " stays open";
    if (!(delivery::settledButtons(tool) == delivery::IDLE_BEFORE_FIRMWARE) || tool.faceHasImage() ||
        tool.progressRange() != std::make_pair(0, 100))
        return ::testing::AssertionFailure() << "after " << describe(*box) << " the dialog is not as it was";
    return ::testing::AssertionSuccess();
}

// Presses "&Send Firmware" and expects the success state: the wait, with no box.
inline ::testing::AssertionResult sendAndSucceed(harness::FlashProcess &tool, DWORD timeoutMs = 60000)
{
    if (!tool.click(IDC_SEND))
        return ::testing::AssertionFailure() << "Send can't be pressed";
    Outcome outcome = waitForOutcome(tool, timeoutMs);
    if (outcome == Outcome::Box)
        return ::testing::AssertionFailure() << "a box instead of the wait: " << delivery::openBoxes(tool);
    if (outcome == Outcome::Neither)
        return ::testing::AssertionFailure() << "neither a box nor the wait";
    return ::testing::AssertionSuccess();
}

// The clearing of each fault, and the later send that must then succeed: the peer reads the
// whole job, which must be the firmware byte for byte, and the tool closes right after.
inline ::testing::AssertionResult deliversToPeer(harness::FlashProcess &tool, const std::string &address, std::string *cell)
{
    size_t before = peerConnections(address).size();
    ::testing::AssertionResult ok = rig("peer " + address + " accept");
    if (!ok)
        return ok;
    ok = sendAndSucceed(tool);
    if (!ok)
        return ok;
    if (!waitForPeerConnections(address, before + 1, 30000))
        return ::testing::AssertionFailure() << "the job never ended at " << address;
    PeerConnection job = peerConnections(address)[before];
    const std::string firmware = delivery::expectedFirmware();
    *cell = deliveredCell(job.bytes, firmware);
    if (job.bytes != firmware)
        return ::testing::AssertionFailure() << "after the fault: " << *cell;
    if (job.ended != "fin" || job.closeAfterLastByteMs > 2000)
        return ::testing::AssertionFailure() << "the tool did not close right after its send: ended " << job.ended
                                             << ", " << job.closeAfterLastByteMs << " ms after the last byte";
    *cell += ", closed by the tool " + std::to_string(job.closeAfterLastByteMs) + " ms after its last byte";
    return ::testing::AssertionSuccess();
}

// What a failing send left in the spooler: its job count before and after it (equal, checked here)
// and the device's connections (none).
inline std::string nothingLeft(const char *jobsOf, int jobsBefore, int jobsAfter, const harness::Peer &device)
{
    EXPECT_GE(jobsBefore, 0) << "the spooler can't count its jobs";
    EXPECT_EQ(jobsAfter, jobsBefore) << "the failing send left a job";
    EXPECT_EQ(device.accepted(), 0u) << "the failing send reached the device";
    return std::to_string(jobsAfter - jobsBefore) + " new jobs (" + jobsOf + ": " + std::to_string(jobsBefore) +
           " before, " + std::to_string(jobsAfter) + " after), " + std::to_string(device.accepted()) +
           " connections to its device";
}

// A job that the spooler took for a device that refuses connections: it waits in the queue, and
// once the device listens (a few seconds later) it reaches it, once and whole. *cell says so.
inline ::testing::AssertionResult heldJobReachesDevice(const std::string &queue, const char *address, int jobsBefore,
                                                       std::string *cell)
{
    if (!harness::waitUntil([&] { return spoolerJobCount(queue) == jobsBefore + 1; }))
        return ::testing::AssertionFailure() << "the job is not in the queue " << queue;
    Sleep(3000);
    harness::Peer device;
    const DWORD upAt = GetTickCount();
    if (!device.listen(address, 9100))
        return ::testing::AssertionFailure() << device.error();
    if (!device.waitForFinished(1, 60000))
        return ::testing::AssertionFailure() << "the held job never reached the device";
    const DWORD took = GetTickCount() - upAt;
    Sleep(2000);
    const std::string firmware = delivery::expectedFirmware();
    std::vector<harness::Peer::Connection> got = device.finished();
    *cell = "held in the queue while refused; " + std::to_string(took / 1000) + " s after the device listens: " +
            deliveredCell(got[0].bytes, firmware) + ", one connection, one job";
    if (device.accepted() != 1)
        return ::testing::AssertionFailure() << "the job was delivered " << device.accepted() << " times";
    if (got[0].bytes != firmware)
        return ::testing::AssertionFailure() << *cell;
    if (spoolerJobCount(queue) != jobsBefore + 1)
        return ::testing::AssertionFailure() << "the queue's jobs changed once delivered";
    return ::testing::AssertionSuccess();
}

// What a process holds, by every count there is under Wine.
struct Resources {
    long handles;               // the system's handle table
    size_t windows;             // USER windows
    DWORD handleCountCall;      // GetProcessHandleCount (Wine 8: 0)
    DWORD gdiObjects;           // GetGuiResources(GR_GDIOBJECTS) (Wine 8: 0)
};

inline Resources resources(const harness::FlashProcess &tool)
{
    return {systemHandleCount(tool.pid()), windowCount(tool.pid()), tool.handleCount(), tool.gdiObjects()};
}

// The handle count is an instrument of its own: it must see a handle that this process makes.
inline ::testing::AssertionResult handleCountWorks()
{
    long before = systemHandleCount(GetCurrentProcessId());
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    long during = systemHandleCount(GetCurrentProcessId());
    CloseHandle(event);
    long after = systemHandleCount(GetCurrentProcessId());
    if (before < 0 || during != before + 1 || after != before)
        return ::testing::AssertionFailure() << "the handle table does not count: " << before << ", " << during
                                             << ", " << after;
    return ::testing::AssertionSuccess();
}

// Repeats a failing send, checking each, and measures what the tool holds before and after.
// The first failure of each kind comes before the baseline: what a layer sets up once is no leak.
template <typename Fail>
::testing::AssertionResult repeatFailures(harness::FlashProcess &tool, int times, Fail fail, std::string *cell)
{
    ::testing::AssertionResult ok = handleCountWorks();
    if (!ok)
        return ok;
    Resources before = resources(tool);
    long handlesMax = before.handles;
    for (int i = 0; i < times; ++i) {
        ok = fail(i);
        if (!ok)
            return ::testing::AssertionFailure() << "failure " << i + 1 << ": " << ok.message();
        handlesMax = std::max(handlesMax, systemHandleCount(tool.pid()));
    }
    harness::waitUntil([&] { return windowCount(tool.pid()) <= before.windows; });
    Resources after = resources(tool);
    *cell = "handles " + std::to_string(before.handles) + " before, " + std::to_string(after.handles) +
            " after (at most " + std::to_string(handlesMax) + " between); windows " + std::to_string(before.windows) +
            " -> " + std::to_string(after.windows) + "; GetProcessHandleCount " +
            std::to_string(before.handleCountCall) + " -> " + std::to_string(after.handleCountCall) +
            " and GetGuiResources(GDI) " + std::to_string(before.gdiObjects) + " -> " +
            std::to_string(after.gdiObjects) + " (both not implemented in Wine 8: GDI objects are not counted)";
    if (after.handles > before.handles + 2 || after.windows > before.windows)
        return ::testing::AssertionFailure() << "the tool grew over " << times << " failures: " << *cell;
    return ::testing::AssertionSuccess();
}

} // namespace reliability
