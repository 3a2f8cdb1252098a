// Unattended runs of a tool whose job was damaged after it was built (a copy of the exe with one
// byte of the job flipped): every run that would send ends with 2 and says why, on stdout and in
// the log, shows no box, and its printer gets no connection; /info shows both digests and ends
// with 2. On a display, so that a passive run's dialog can open.
#include "unattended_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "peer.h"
#include "sha256.h"

using harness::Peer;

namespace {

const std::string DAMAGED = "The firmware job in this program is damaged: its SHA-256 does not match the one "
                            "recorded when it was built. Nothing can be sent.";

// The damaged copy, made for each test in a folder named after it (the tests run side by side),
// and the SHA-256 of the job it carries.
class DamagedJobE2eTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string folder = std::string("damaged-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::string job;
        ASSERT_TRUE(delivery::writeDamagedCopy(harness::defaultExePath(), folder, &exe_, &job));
        char hex[SHA256_HEX_SIZE];
        sha256Hex(job.data(), static_cast<unsigned long>(job.size()), hex);
        damagedSha256_ = hex;
        ASSERT_NE(damagedSha256_, unattended::JOB_SHA256);
    }

    std::string exe_;
    std::string damagedSha256_;
};

struct RefusedRun {
    const char *name;
    const char *mode;       // the run's mode, as the command line and the log name it
    const char *host;       // its printer, which must get nothing
    const char *switches;   // what else it is given
};

// Each run a mode and switches that would send: the job, then the wait, then the page; with
// /verify, the printer's query before the job is not sent either.
const RefusedRun REFUSED_RUNS[] = {
    {"QuietNoWait", "quiet", "127.0.16.60", "/nowait"},
    {"QuietWaitAndPage", "quiet", "127.0.16.61", "/config"},
    {"Passive", "passive", "127.0.16.62", ""},
    {"QuietVerify", "quiet", "127.0.16.63", "/verify /expect 2.0"},
};

TEST_F(DamagedJobE2eTest, EveryRunThatWouldSendEndsWithTwoSaysWhyAndSendsNothing)
{
    for (const RefusedRun &run : REFUSED_RUNS) {
        SCOPED_TRACE(run.name);
        Peer printer;
        ASSERT_TRUE(printer.listen(run.host, delivery::PRINTER_PORT)) << printer.error();
        const std::string log = unattended::freshTempFile(std::string("damaged-") + run.name + ".log");
        harness::FlashProcess tool;
        const ULONGLONG startedAt = unattended::nowSeconds();
        ASSERT_TRUE(unattended::start(tool, std::string("/") + run.mode + " /host " + run.host + " " + run.switches +
                                                " /log " + unattended::quoted(log), false, exe_));
        DWORD code = 99;
        std::string output;
        ASSERT_TRUE(unattended::finishShowingNoBox(tool, &code, &output));
        EXPECT_EQ(code, 2u);
        EXPECT_EQ(unattended::lines(output), std::vector<std::string>{DAMAGED}) << output;
        // A connection the run made would be accepted or waiting in the backlog by its end.
        EXPECT_EQ(printer.stop(), 0u) << "connections to " << run.host;

        unattended::LogLine line;
        ASSERT_TRUE(unattended::onlyLogLine(log, unattended::since(startedAt), &line));
        EXPECT_EQ(line.mode, run.mode);
        EXPECT_EQ(line.transport, "network");
        EXPECT_EQ(line.target, run.host);
        EXPECT_EQ(line.delivered, "0");
        EXPECT_EQ(line.size, std::to_string(unattended::JOB_SIZE));
        EXPECT_EQ(line.sha256, damagedSha256_) << "the digest of the job the exe carries";
        EXPECT_EQ(line.code, "2");
        EXPECT_EQ(line.firmwareBefore, "") << "the printer was never asked";
        EXPECT_EQ(line.firmwareAfter, "");
        EXPECT_EQ(line.message, DAMAGED);
        DeleteFileA(log.c_str());
    }
}

TEST_F(DamagedJobE2eTest, InfoShowsBothDigestsAndEndsWithTwo)
{
    harness::FlashProcess tool;
    ASSERT_TRUE(unattended::start(tool, "/info", false, exe_));
    DWORD code = 99;
    std::string output;
    ASSERT_TRUE(unattended::finish(tool, &code, &output));
    EXPECT_EQ(code, 2u);
    EXPECT_EQ(unattended::lines(output),
              (std::vector<std::string>{
                  "Firmware job: " + std::to_string(unattended::JOB_SIZE) + " bytes, SHA-256 " + damagedSha256_,
                  std::string("Recorded at build: SHA-256 ") + unattended::JOB_SHA256, "Matches: no"}))
        << output;
}

} // namespace
