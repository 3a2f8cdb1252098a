// Unattended runs on a display: a passive run shows its target and the wait in the dialog, takes
// no close request and closes itself; a failing one shows no box; a quiet run shows no window
// at all; /? and /info started without a stdout show their text in a box, a quiet run never.
#include "unattended_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "peer.h"
#include "resource.h"

using harness::Peer;

namespace {

using harness::WAIT_LIMIT_MS;
const int WAIT_TICKS = 600;            // the bar's range during the wait

struct WindowSearch {
    DWORD pid;
    std::vector<HWND> found;
};

BOOL CALLBACK collectWindow(HWND window, LPARAM param)
{
    WindowSearch *search = reinterpret_cast<WindowSearch *>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->pid)
        search->found.push_back(window);
    return TRUE;
}

// Every top-level window of a process, of any class, visible or not.
std::vector<HWND> windowsOf(DWORD pid)
{
    WindowSearch search = {pid, {}};
    EnumWindows(collectWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::string describe(const std::vector<HWND> &windows)
{
    std::string out;
    for (HWND window : windows) {
        char name[128] = "";
        GetClassNameA(window, name, sizeof name);
        out += std::string(" [") + name + (IsWindowVisible(window) ? ", visible]" : ", hidden]");
    }
    return out;
}

// ---- Passive runs ----

struct PassiveCase {
    const char *name;
    unattended::Target target;
};

void PrintTo(const PassiveCase &c, std::ostream *out) { *out << c.name; }

class PassiveE2eTest : public ::testing::TestWithParam<PassiveCase> {};

TEST_P(PassiveE2eTest, ShowsTheTargetAndTheWaitIgnoresCloseAndClosesItself)
{
    const PassiveCase &c = GetParam();
    const bool network = c.target.network;
    const std::string target = c.target.name;
    unattended::TargetPrinter printer;
    ASSERT_TRUE(printer.open(c.target));
    const std::string log = unattended::freshTempFile(std::string("passive-") + c.name + ".log");
    harness::FlashProcess tool;
    const ULONGLONG startedAt = unattended::nowSeconds();
    ASSERT_TRUE(unattended::start(tool, "/passive " + unattended::targetSwitch(c.target) + " /log " +
                                            unattended::quoted(log)));
    ASSERT_TRUE(tool.waitForDialog());

    // The target, as a person would have typed or picked it, in the mode that shows it.
    harness::Control hostBox = tool.control(IDC_HOSTBOX);
    harness::Control list = tool.control(IDC_COMBOBOX);
    EXPECT_EQ(hostBox.visible, network);
    EXPECT_EQ(tool.control(IDC_HOSTTEXT).visible, network);
    EXPECT_EQ(list.visible, !network);
    EXPECT_EQ(tool.control(IDC_COMBOTEXT).visible, !network);
    if (network) {
        EXPECT_EQ(hostBox.text, target);
    } else {
        std::vector<std::string> items = tool.comboItems();
        int selected = tool.comboSelection();
        ASSERT_GE(selected, 0) << "nothing selected in the list";
        EXPECT_EQ(items[selected], target);
    }
    // It takes no input: the dialog itself is disabled.
    EXPECT_FALSE(IsWindowEnabled(tool.dialog()));

    // The wait runs on the bar, and a close request does not end the run.
    ASSERT_TRUE(harness::waitUntil([&] { return tool.progressPos() > 0; })) << "the wait did not start";
    ASSERT_TRUE(printer.peer.waitForFinished(1, 30000)) << "the job did not reach the printer";
    printer.endTurn();
    EXPECT_EQ(tool.progressRange(), std::make_pair(0, WAIT_TICKS));
    ASSERT_TRUE(tool.close());
    const int before = tool.progressPos();
    Sleep(1500);
    EXPECT_TRUE(tool.running());
    EXPECT_TRUE(IsWindowVisible(tool.dialog())) << "the close request hid the dialog";
    EXPECT_GT(tool.progressPos(), before) << "the bar stopped after the close request";
    EXPECT_FALSE(IsWindowEnabled(tool.dialog()));
    EXPECT_FALSE(tool.control(IDC_SEND).enabled);
    EXPECT_FALSE(tool.control(IDC_EXIT).enabled);

    // The face at the end of the wait, then the dialog closes itself.
    bool face = false;
    harness::waitUntil([&] { return (face = face || tool.faceHasImage()) || !tool.running(); }, WAIT_LIMIT_MS);
    EXPECT_TRUE(face) << "the face never showed";
    EXPECT_TRUE(tool.messageBoxes().empty());
    DWORD code = 99;
    std::string output;
    ASSERT_TRUE(unattended::finish(tool, &code, &output, WAIT_LIMIT_MS));
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(unattended::lines(output), std::vector<std::string>{unattended::deliveredLine(network, target)});

    EXPECT_EQ(printer.peer.stop(), 1u);
    EXPECT_TRUE(printer.peer.finished()[0].bytes == unattended::job()) << printer.peer.finished()[0].bytes.size();

    unattended::LogLine line;
    ASSERT_TRUE(unattended::onlyLogLine(log, unattended::since(startedAt), &line));
    unattended::expectDelivered(line, "passive", c.target);
    DeleteFileA(log.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Transports, PassiveE2eTest,
    ::testing::Values(PassiveCase{"Network", {true, "127.0.16.20", "127.0.16.20", delivery::PRINTER_PORT}},
                      PassiveCase{"Spooler", {false, unattended::PASSIVE_QUEUE.name, "127.0.0.1",
                                              unattended::PASSIVE_QUEUE.port}}),
    [](const ::testing::TestParamInfo<PassiveCase> &info) { return std::string(info.param.name); });

// A passive run that fails says so on stdout, shows no box, and ends by itself.
TEST(PassiveFailureE2eTest, ShowsNoBoxAndEndsWithFour)
{
    harness::FlashProcess tool;
    ASSERT_TRUE(unattended::start(tool, "/passive /host 127.0.16.21"));     // nothing listens there
    DWORD code = 99;
    std::string output;
    ASSERT_TRUE(unattended::finishShowingNoBox(tool, &code, &output));
    EXPECT_EQ(code, 4u);
    EXPECT_EQ(unattended::lines(output), std::vector<std::string>{"Unable to connect to port 9100 on device"});
}

// ---- Quiet runs ----

// With a display to show them on, a quiet run shows no window, neither during the wait nor for
// the configuration page.
TEST(QuietOnADisplayE2eTest, ShowsNoWindowThroughTheWaitAndThePage)
{
    ASSERT_FALSE(delivery::env("DISPLAY").empty()) << "this test needs a display";
    const char *const host = "127.0.16.22";
    Peer printer;
    ASSERT_TRUE(printer.listen(host, delivery::PRINTER_PORT)) << printer.error();
    harness::FlashProcess tool;
    ASSERT_TRUE(unattended::start(tool, std::string("/quiet /host ") + host + " /config"));
    // A window the run showed would stay for much of it (the dialog through the 60-second wait, a
    // box until someone answers it): a look at least every 10 s from the start to the end sees it,
    // however often a loaded machine lets the test look.
    std::vector<HWND> seen;
    const DWORD startedAt = GetTickCount();
    DWORD lastLook = startedAt;
    DWORD longestGap = 0;
    harness::waitUntil([&] {
        const DWORD now = GetTickCount();
        if (now - lastLook > longestGap)
            longestGap = now - lastLook;
        lastLook = now;
        if (seen.empty())
            seen = windowsOf(tool.pid());
        return !tool.running();
    }, WAIT_LIMIT_MS);
    EXPECT_TRUE(seen.empty()) << "windows:" << describe(seen);
    EXPECT_FALSE(tool.running()) << "the run did not end";
    EXPECT_GE(lastLook - startedAt, 60000u) << "the run ended before its 60-second wait";
    EXPECT_LT(longestGap, 10000u) << "the run was not watched through its wait: " << longestGap << " ms between two looks";
    DWORD code = 99;
    std::string output;
    ASSERT_TRUE(unattended::finish(tool, &code, &output));
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(unattended::lines(output),
              (std::vector<std::string>{"Sent Configuration Page", unattended::deliveredLine(true, host)}));
    ASSERT_TRUE(printer.waitForFinished(2, 10000));
    EXPECT_EQ(printer.stop(), 2u);
}

// ---- Without a stdout ----

struct NoOutputCase {
    const char *name;
    std::string arguments;
    DWORD code;
    const char *title;          // the box's title; null: no box
    std::string text;           // its text; "USAGE" stands for the usage
};

void PrintTo(const NoOutputCase &c, std::ostream *out) { *out << c.name; }

class NoOutputE2eTest : public ::testing::TestWithParam<NoOutputCase> {};

TEST_P(NoOutputE2eTest, ShowsItsTextInABoxUnlessQuiet)
{
    const NoOutputCase &c = GetParam();
    std::string usage;
    DWORD code = 99;
    ASSERT_TRUE(unattended::runToEnd("/?", &code, &usage));
    std::string expected = c.text;
    size_t at = expected.find("USAGE");
    if (at != std::string::npos)
        expected.replace(at, 5, usage);

    harness::FlashProcess tool;
    harness::StartOptions options;
    options.arguments = c.arguments;
    options.noOutput = true;
    ASSERT_TRUE(tool.start(options)) << tool.lastError();
    std::vector<harness::Box> boxes;
    harness::waitUntil([&] {
        for (const harness::Box &box : tool.messageBoxes()) {
            boxes.push_back(box);
            tool.answerBox(box);
        }
        return !tool.running();
    });
    code = 99;
    ASSERT_TRUE(tool.waitForExit(&code)) << "the run did not end";
    EXPECT_EQ(code, c.code);
    if (!c.title) {
        EXPECT_TRUE(boxes.empty()) << boxes[0].title << ": " << boxes[0].text;
        return;
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, c.title);
    EXPECT_EQ(boxes[0].text, expected);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, NoOutputE2eTest,
    ::testing::Values(
        NoOutputCase{"Info", "/info", 0, "Info",
                     "Firmware job: " + std::to_string(unattended::JOB_SIZE) + " bytes, SHA-256 " +
                         unattended::JOB_SHA256 + "\r\nRecorded at build: SHA-256 " + unattended::JOB_SHA256 +
                         "\r\nMatches: yes\r\n"},
        NoOutputCase{"Help", "/?", 0, "Info", "USAGE"},
        NoOutputCase{"RefusedPassive", "/passive /nosuch", 1, "Error",
                     "The command line was not understood: unknown switch: \"/nosuch\".\r\n\r\nUSAGE"},
        NoOutputCase{"RefusedQuiet", "/quiet /nosuch", 1, nullptr, ""},
        NoOutputCase{"QuietFailure", "/quiet /host 127.0.16.23 /nowait", 4, nullptr, ""}),
    [](const ::testing::TestParamInfo<NoOutputCase> &info) { return std::string(info.param.name); });

} // namespace
