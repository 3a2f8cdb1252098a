// A spooler delivery's /verify, in process: the product's own unattended run against the
// stand-in winspool.drv, which reports the job's status as each row says (a real spooler under
// Wine hands every job to CUPS at once, so there the job has always left). After the wait the
// run follows its job, GetJobA level 1 with the id StartDocPrinterA gave, until it has left the
// queue or is printed: each row checks the exit code, the words, the log line and those calls.
#include <windows.h>
#include <winspool.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "delivery.h"
#include "unattended.h"
#include "unattended_support.h"
#include "winspool_control.h"

namespace {

const DWORD WAIT_MS = 60000;        // the tool's wait after the job
const DWORD SLACK_MS = 500;         // between the stand-in's clock readings and the run's
const char *const PRINTER = "Stub Printer";

struct JobStatusCase {
    const char *name;
    std::vector<StubJobState> states;   // what GetJobA answers, in turn
    unsigned verifySeconds;
    DWORD code;
    std::string ending;                 // after the Delivered line's start
    int answers;                        // GetJobA answers the run takes; 0: until the limit
};

void PrintTo(const JobStatusCase &c, std::ostream *out) { *out << c.name; }

const DWORD QUEUED = 0;             // no status bit: waiting in the queue

const std::vector<JobStatusCase> &jobStatusCases()
{
    static const std::vector<JobStatusCase> cases = {
        {"Printed", {{JOB_STATUS_PRINTED, 1}}, 10, 0, "; its job was printed", 1},
        {"PrintingThenPrinted", {{JOB_STATUS_PRINTING, 2}, {JOB_STATUS_PRINTED, 1}}, 20, 0, "; its job was printed", 3},
        {"LeftTheQueue", {{QUEUED, 1}, {STUB_JOB_GONE, 1}}, 15, 0, "; its job left the queue", 2},
        {"LeftAtOnce", {}, 10, 0, "; its job left the queue", 1},
        {"Error", {{JOB_STATUS_ERROR, 1}}, 10, 8, "; its job is in error", 1},
        {"ErrorWhilePrinting", {{JOB_STATUS_PRINTING | JOB_STATUS_ERROR, 1}}, 10, 8, "; its job is in error", 1},
        {"Offline", {{JOB_STATUS_OFFLINE, 1}}, 10, 8, "; its job is offline", 1},
        {"OfflineAfterPrinting", {{JOB_STATUS_PRINTING, 1}, {JOB_STATUS_OFFLINE, 1}}, 15, 8, "; its job is offline", 2},
        {"PaperOut", {{JOB_STATUS_PAPEROUT, 1}}, 10, 8, "; its job is out of paper", 1},
        {"Blocked", {{JOB_STATUS_BLOCKED_DEVQ, 1}}, 10, 8, "; its job is blocked", 1},
        {"WaitingForTheUser", {{JOB_STATUS_USER_INTERVENTION, 1}}, 10, 8, "; its job is waiting for the user", 1},
        {"StillQueuedAtTheLimit", {{QUEUED, 1}}, 12, 8, "; its job is still in the queue after 12 s", 0},
    };
    return cases;
}

// The product's run keeps its state in process-wide globals: one run a process. CTest runs each
// row as a process of its own.
bool ranBefore = false;

// A run of the product's unattended front-end in this process, its stdout a file.
DWORD runInProcess(const std::string &name, std::vector<std::string> arguments, std::string *output)
{
    const std::string path = unattended::freshTempFile("spooler-status-" + name + ".out");
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE stdoutBefore = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, file);
    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(&argument[0]);
    hMainInstance = GetModuleHandleA(nullptr);
    const int code = runCommandLine(static_cast<int>(argv.size()), argv.data());
    SetStdHandle(STD_OUTPUT_HANDLE, stdoutBefore);
    CloseHandle(file);
    *output = harness::readFile(path);
    DeleteFileA(path.c_str());
    return static_cast<DWORD>(code);
}

class JobStatusTest : public ::testing::TestWithParam<JobStatusCase> {};

TEST_P(JobStatusTest, FollowsTheJobUntilItEndsAndSaysHow)
{
    const JobStatusCase &c = GetParam();
    ASSERT_FALSE(ranBefore) << "one row a process: run the rows through CTest, or one at a time by --gtest_filter";
    ranBefore = true;
    WinspoolStub stub;
    ASSERT_EQ(stub.load(), "");
    stub.reset();
    StubSpoolerConfig config = {};
    config.noiseError = STUB_KEEP_ERROR;
    config.printerCount = 1;
    lstrcpyA(config.printers[0], PRINTER);
    ASSERT_LE(c.states.size(), static_cast<size_t>(STUB_MAX_JOB_STATES));
    config.jobStateCount = static_cast<int>(c.states.size());
    for (size_t i = 0; i < c.states.size(); ++i)
        config.jobStates[i] = c.states[i];
    stub.configure(&config);

    const std::string log = unattended::freshTempFile(std::string("spooler-status-") + c.name + ".log");
    const ULONGLONG startedAt = unattended::nowSeconds();
    std::string output;
    const DWORD code = runInProcess(c.name, {"/quiet", "/printer", PRINTER, "/verify", "/verifytime",
                                     std::to_string(c.verifySeconds), "/log", log},
                                    &output);
    const DWORD endedAt = GetTickCount();
    EXPECT_EQ(code, c.code);
    const std::string said = unattended::deliveredLine(false, PRINTER) + c.ending;
    EXPECT_EQ(unattended::lines(output), std::vector<std::string>{said}) << output;

    unattended::LogLine line;
    ASSERT_TRUE(unattended::onlyLogLine(log, unattended::since(startedAt), &line));
    DeleteFileA(log.c_str());
    EXPECT_EQ(line.mode, "quiet");
    EXPECT_EQ(line.transport, "spooler");
    EXPECT_EQ(line.target, PRINTER);
    EXPECT_EQ(line.delivered, std::to_string(unattended::JOB_SIZE));
    EXPECT_EQ(line.code, std::to_string(c.code));
    EXPECT_EQ(line.firmwareBefore, "");
    EXPECT_EQ(line.firmwareAfter, "");
    EXPECT_EQ(line.message, said);

    // The job's status, asked after the wait, of the job the run started, until an answer ends
    // it or the limit comes.
    DWORD jobEnded = 0;
    std::vector<StubCall> asked;
    for (const StubCall &call : stub.recorded()) {
        if (call.step == STUB_END_DOC)
            jobEnded = call.tick;
        if (call.step != STUB_GET_JOB)
            continue;
        EXPECT_EQ(call.handle, STUB_PRINTER_HANDLE);
        EXPECT_EQ(call.jobId, STUB_JOB_ID) << "asked for another job";
        EXPECT_EQ(call.level, 1u);
        if (call.jobStatus != STUB_JOB_ASKED_SIZE)
            asked.push_back(call);
    }
    ASSERT_NE(jobEnded, 0u) << "the job was never ended";
    ASSERT_FALSE(asked.empty()) << "the job's status was never asked";
    EXPECT_GE(asked.front().tick - jobEnded, WAIT_MS - SLACK_MS) << "asked before the wait was over";
    const DWORD limitMs = WAIT_MS + 1000 * c.verifySeconds;
    EXPECT_LE(asked.back().tick - jobEnded, limitMs + SLACK_MS) << "asked after the limit";
    if (c.answers) {
        EXPECT_EQ(asked.size(), static_cast<size_t>(c.answers)) << "answers taken";
    } else {
        EXPECT_GE(asked.size(), 2u) << "asked only once in " << c.verifySeconds << " s";
        EXPECT_GE(endedAt - jobEnded, limitMs - 5000) << "gave up before the limit";
    }
}

INSTANTIATE_TEST_SUITE_P(Statuses, JobStatusTest, ::testing::ValuesIn(jobStatusCases()),
                         [](const ::testing::TestParamInfo<JobStatusCase> &info) { return std::string(info.param.name); });

} // namespace
