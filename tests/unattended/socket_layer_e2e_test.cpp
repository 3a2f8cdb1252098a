// The socket layer of an unattended run, through the stand-in wsock32.dll beside a copy of the
// tool: each start gets its stop, and a start that fails ends the run with 4 and the socket
// layer's words on stdout and in the log, in both modes (a person's dialog ends with 1 there, see
// tests/e2e/dialog_test.cpp). The passive runs show their dialog: on a display, by messages only.
#include "unattended_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "peer.h"

namespace {

// A run of the tool beside the stand-in, with its stdout a pipe, that records the socket
// layer's starts and stops in a file of its own; more stand-in settings in env.
::testing::AssertionResult runBesideStub(const std::string &arguments, const std::string &startsFile,
                                         std::vector<std::pair<std::string, std::string>> env, DWORD *code,
                                         std::string *output)
{
    harness::FlashProcess tool;
    harness::StartOptions options;
    options.exe = harness::toolPath("wsock-stub/flash.exe");
    options.arguments = arguments;
    options.captureOutput = true;
    options.env = std::move(env);
    options.env.push_back({"FLASH_STUB_WSOCK_STARTS", startsFile});
    if (!tool.start(options))
        return ::testing::AssertionFailure() << tool.lastError();
    return unattended::finish(tool, code, output);
}

struct ModeCase {
    const char *name;
    const char *mode;           // the switch, and the log's name of the mode
    const char *host;           // a loopback printer of this case's own
};

void PrintTo(const ModeCase &c, std::ostream *out) { *out << c.name; }

const ModeCase MODES[] = {
    {"Quiet", "quiet", "127.0.16.30"},
    {"Passive", "passive", "127.0.16.31"},
};

std::string nameOf(const ::testing::TestParamInfo<ModeCase> &info) { return info.param.name; }

class SocketLayerE2eTest : public ::testing::TestWithParam<ModeCase> {};

// A delivered run starts the socket layer once and stops it once, whatever shows it. A second
// start may fail where the first did not (too many processes use the socket layer, say), and a
// passive run's dialog, starting it again, would then end the process with 1: the stand-in fails
// every second start, and none is made.
TEST_P(SocketLayerE2eTest, EveryStartHasItsStop)
{
    const ModeCase &c = GetParam();
    harness::Peer printer;
    ASSERT_TRUE(printer.listen(c.host, delivery::PRINTER_PORT)) << printer.error();
    const std::string starts = unattended::freshTempFile(std::string("sockets-") + c.name + ".txt");
    DWORD code = 99;
    std::string output;
    ASSERT_TRUE(runBesideStub(std::string("/") + c.mode + " /host " + c.host + " /nowait", starts,
                              {{"FLASH_STUB_WSOCK_FAIL", "WSAStartup#2:10067"}}, &code, &output));
    EXPECT_EQ(code, 0u) << output;
    ASSERT_TRUE(printer.waitForFinished(1, 10000)) << "the job did not reach the printer";
    EXPECT_EQ(printer.stop(), 1u);
    EXPECT_EQ(unattended::lines(harness::readFile(starts)),
              (std::vector<std::string>{"WSAStartup 0", "WSACleanup 0"}));
    DeleteFileA(starts.c_str());
}

// Codes the socket layer gives for a start-up it cannot do: WSASYSNOTREADY, WSAVERNOTSUPPORTED,
// WSAEPROCLIM. A failed start is owed no stop, and nothing is sent.
TEST_P(SocketLayerE2eTest, FailedStartEndsWithFourAndSaysWhy)
{
    const ModeCase &c = GetParam();
    for (int failure : {10091, 10092, 10067}) {
        SCOPED_TRACE(failure);
        const std::string words = "WSAError: WSAStartup: " + std::to_string(failure);
        const std::string log = unattended::freshTempFile(std::string("sockets-failed-") + c.name + ".log");
        const std::string starts = unattended::freshTempFile(std::string("sockets-failed-") + c.name + ".txt");
        DWORD code = 99;
        std::string output;
        const ULONGLONG startedAt = unattended::nowSeconds();
        ASSERT_TRUE(runBesideStub(std::string("/") + c.mode + " /host " + c.host + " /log " + unattended::quoted(log),
                                  starts, {{"FLASH_STUB_WSOCK_FAIL", "WSAStartup:" + std::to_string(failure)}},
                                  &code, &output));
        EXPECT_EQ(code, 4u);
        EXPECT_EQ(unattended::lines(output), std::vector<std::string>{words});
        unattended::LogLine line;
        ASSERT_TRUE(unattended::onlyLogLine(log, unattended::since(startedAt), &line));
        EXPECT_EQ(line.mode, c.mode);
        EXPECT_EQ(line.target, c.host);
        EXPECT_EQ(line.delivered, "0");
        EXPECT_EQ(line.code, "4");
        EXPECT_EQ(line.message, words);
        EXPECT_EQ(unattended::lines(harness::readFile(starts)),
                  std::vector<std::string>{"WSAStartup " + std::to_string(failure)});
        DeleteFileA(log.c_str());
        DeleteFileA(starts.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, SocketLayerE2eTest, ::testing::ValuesIn(MODES), nameOf);

} // namespace
