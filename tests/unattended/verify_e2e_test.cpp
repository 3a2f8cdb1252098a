// A network printer asked what it runs, end to end: /query, and /verify's questions before and
// after a delivery, against the tests' PJL printer (tests/harness/pjl_printer.h) in each of its
// ways: back with new firmware, back unchanged, never back, a plain print server, hostile
// answers, still up with its old firmware after the wait, already current. Each row checks the
// exit code, the lines on stdout, the log's fields and every byte that reached the printer.
#include "unattended_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "pjl_printer.h"

using harness::PjlAnswers;
using harness::PjlPrinter;
using Phase = harness::PjlPrinter::Phase;

namespace {

const DWORD WAIT_MS = 60000;        // the tool's wait after the job
const DWORD POLL_MS = 5000;         // from one question to the next after the wait
// The tool's clock and the printer's start from the job's end as each of them sees it, a few
// milliseconds apart on loopback; the printer notices a connection within 100 ms.
const DWORD SLACK_MS = 500;

const std::string MODEL = "Vellanor LX-4";
const std::string OLD_FIRMWARE = "20240101";
const std::string NEW_FIRMWARE = "20250301";

// ---- The printers ----

PjlAnswers oldFirmware() { return harness::pjlFirmware(MODEL, OLD_FIRMWARE); }
PjlAnswers newFirmware() { return harness::pjlFirmware(MODEL, NEW_FIRMWARE); }

// The old firmware's printer with other INFO CONFIG lines.
PjlAnswers configuredAs(const std::string &config)
{
    PjlAnswers answers = oldFirmware();
    answers.config = config;
    return answers;
}

// Values with a tab, an escape sequence, a NUL, a vertical tab, a DEL and bytes past ASCII, each
// answer ending as it should and the echo right. A lone CR ends a line as the tool reads
// answers: what follows it on the line is a line of its own, without a name.
PjlAnswers hostileBefore()
{
    PjlAnswers answers;
    answers.id = "\"LX\t4\x01\xe9\"";
    answers.config = std::string("MEMORY=65536\r\nFIRMWARE DATECODE=2024\t01\x1b[7m") + '\0' + "\xff\r01\r\n";
    return answers;
}
const std::string HOSTILE_MODEL = "LX?4??";
const std::string HOSTILE_BEFORE = "2024?01?[7m??";

PjlAnswers hostileAfter()
{
    PjlAnswers answers = hostileBefore();
    answers.config = "FIRMWARE DATECODE=\x7f" "2025\v03\x80" "01\r\n";
    return answers;
}
const std::string HOSTILE_AFTER = "?2025?03?01";

// 1 MiB of every byte value, line breaks and form feeds among them, and no echo.
PjlAnswers flood()
{
    PjlAnswers answers;
    answers.flood.resize(1 << 20);
    for (size_t i = 0; i < answers.flood.size(); ++i)
        answers.flood[i] = static_cast<char>((i * 131 + i / 256) & 0xFF);
    return answers;
}

// Right answers, and an echo of a token that is not the run's.
PjlAnswers echoOfAnotherToken()
{
    PjlAnswers answers = oldFirmware();
    answers.echo = "FLASH1-1";
    return answers;
}

// A printer that is only asked: it answers the same way throughout.
PjlPrinter::Script answering(const PjlAnswers &answers)
{
    return {answers, answers, 0, PjlPrinter::NEVER_BACK};
}

// A printer that takes the job, answers as before for stayUpMs, is down for downMs and comes
// back answering as after.
PjlPrinter::Script restarting(const PjlAnswers &before, const PjlAnswers &after, DWORD downMs, DWORD stayUpMs = 0)
{
    return {before, after, stayUpMs, downMs};
}

// ---- The table ----

enum class Reaches {
    Nobody,         // there is no printer at that address, or the name has none
    QueryOnly,      // the printer, and nothing but the query
    Job,            // the query, then the job exactly, then nothing but queries
};

struct PrinterCase {
    const char *name;
    std::string host;               // the printer's address, or a name
    PjlPrinter::Script printer;
    std::string switches;           // besides /host, /verifytime and /log
    unsigned verifySeconds;         // /verifytime; 0: not given
    DWORD code;
    std::vector<std::string> lines; // {host}; {delivered}: the start of the Delivered line; {s}: seconds
    std::string before, after;      // the log's firmware fields
    Reaches reaches;
    Phase answeredBy;               // for {s}: the printer whose answer counted, as it was then
};

void PrintTo(const PrinterCase &c, std::ostream *out) { *out << c.name; }

const std::string RUNS_OLD = "Printer {host} runs firmware " + OLD_FIRMWARE + " (model " + MODEL + ")";
const std::string NO_ANSWER = "Printer {host} gave no PJL answer within 10 s";
const std::string BEFORE_OLD = "Firmware before: " + OLD_FIRMWARE;
const std::string BEFORE_NEW = "Firmware before: " + NEW_FIRMWARE;
const std::string AFTER_OLD = "Firmware after: " + OLD_FIRMWARE;
const std::string AFTER_NEW = "Firmware after: " + NEW_FIRMWARE;
const std::string OLD_TO_NEW = "{delivered}; it answered {s} s after the job, firmware " + OLD_FIRMWARE + " -> " + NEW_FIRMWARE;
const std::string OLD_UNCHANGED = "{delivered}; it answered {s} s after the job, firmware unchanged: " + OLD_FIRMWARE;

std::string digits(size_t count)
{
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += static_cast<char>('0' + i % 10);
    return out;
}

// Each row has an address of its own: the rows run side by side.
const std::vector<PrinterCase> &printerCases()
{
    const DWORD fewSeconds = 3000;
    static const std::vector<PrinterCase> cases = {
        // /query: the answer, and nothing sent but the query.
        {"QueryAnswered", "127.0.21.10", answering(oldFirmware()), "/query", 0, 0, {RUNS_OLD},
         OLD_FIRMWARE, "", Reaches::QueryOnly, Phase::BeforeJob},
        {"QueryExpectingItsFirmware", "127.0.21.11", answering(oldFirmware()), "/query /expect 0240", 0, 0, {RUNS_OLD},
         OLD_FIRMWARE, "", Reaches::QueryOnly, Phase::BeforeJob},
        {"QueryExpectingAnother", "127.0.21.12", answering(oldFirmware()), "/query /expect 2025", 0, 9,
         {RUNS_OLD + ", not 2025"},
         OLD_FIRMWARE, "", Reaches::QueryOnly, Phase::BeforeJob},
        // The first line named like a firmware, in any case, its value trimmed.
        {"QueryFirstFirmwareLineInAnyCase", "127.0.21.13",
         answering(configuredAs("MEMORY=65536\r\nPcl Datecode= 20231115 \r\nfirmware version=3.1.4\r\n")), "/query", 0,
         0, {"Printer {host} runs firmware 20231115 (model " + MODEL + ")"}, "20231115", "", Reaches::QueryOnly,
         Phase::BeforeJob},
        {"QueryWithoutAFirmwareLine", "127.0.21.14", answering(configuredAs("MEMORY=65536\r\nDISPLAY LINES=2\r\n")),
         "/query", 0, 0, {"Printer {host} runs firmware " + MODEL + " (model " + MODEL + ")"}, MODEL, "",
         Reaches::QueryOnly, Phase::BeforeJob},
        {"QueryValueCutAt255", "127.0.21.15", answering(configuredAs("FIRMWARE DATECODE=" + digits(300) + "\r\n")),
         "/query", 0, 0, {"Printer {host} runs firmware " + digits(255) + " (model " + MODEL + ")"}, digits(255), "",
         Reaches::QueryOnly, Phase::BeforeJob},
        // Hostile answers: every byte that is not printable ASCII shows as '?'.
        {"QueryHostileValues", "127.0.21.16", answering(hostileBefore()), "/query", 0, 0,
         {"Printer {host} runs firmware " + HOSTILE_BEFORE + " (model " + HOSTILE_MODEL + ")"}, HOSTILE_BEFORE, "",
         Reaches::QueryOnly, Phase::BeforeJob},
        {"QueryFloodWithoutEcho", "127.0.21.17", answering(flood()), "/query", 0, 8, {NO_ANSWER}, "unknown", "",
         Reaches::QueryOnly, Phase::BeforeJob},
        {"QueryEchoOfAnotherToken", "127.0.21.18", answering(echoOfAnotherToken()), "/query", 0, 8, {NO_ANSWER},
         "unknown", "", Reaches::QueryOnly, Phase::BeforeJob},
        {"QueryPlainPrintServer", "127.0.21.19", answering(harness::plainPrintServer()), "/query", 0, 8, {NO_ANSWER},
         "unknown", "", Reaches::QueryOnly, Phase::BeforeJob},
        {"QueryNothingListening", "127.0.21.20", {}, "/query", 0, 4, {"Unable to connect to port 9100 on device"},
         "", "", Reaches::Nobody, Phase::BeforeJob},
        {"QueryNameWithoutAddress", "pjl-printer.invalid", {}, "/query", 0, 3,
         {"Couldn't find printer:  pjl-printer.invalid"}, "", "", Reaches::Nobody, Phase::BeforeJob},

        // /verify: asked before, the job, the wait, then asked every 5 s until it answers.
        {"NewFirmware", "127.0.21.40", restarting(oldFirmware(), newFirmware(), fewSeconds), "/quiet /verify", 10, 0,
         {BEFORE_OLD, AFTER_NEW, OLD_TO_NEW}, OLD_FIRMWARE, NEW_FIRMWARE, Reaches::Job, Phase::Back},
        // Down until 67 s after the job: the questions at 60 and 65 s are refused.
        {"NewFirmwareAfterRefusedQuestions", "127.0.21.41", restarting(oldFirmware(), newFirmware(), 67000),
         "/quiet /verify", 20, 0, {BEFORE_OLD, AFTER_NEW, OLD_TO_NEW}, OLD_FIRMWARE, NEW_FIRMWARE, Reaches::Job,
         Phase::Back},
        {"Unchanged", "127.0.21.42", restarting(oldFirmware(), oldFirmware(), fewSeconds), "/quiet /verify", 10, 0,
         {BEFORE_OLD, AFTER_OLD, OLD_UNCHANGED}, OLD_FIRMWARE, OLD_FIRMWARE, Reaches::Job, Phase::Back},
        {"NeverBack", "127.0.21.43", restarting(oldFirmware(), oldFirmware(), PjlPrinter::NEVER_BACK),
         "/quiet /verify", 12, 8, {BEFORE_OLD, "{delivered}; it did not answer again within 12 s after the wait"},
         OLD_FIRMWARE, "unknown", Reaches::Job, Phase::Back},
        // No PJL before: back once it takes a connection again.
        {"PlainPrintServer", "127.0.21.44",
         restarting(harness::plainPrintServer(), harness::plainPrintServer(), fewSeconds), "/quiet /verify", 10, 0,
         {"Firmware before: unknown", "Firmware after: unknown",
          "{delivered}; it answered {s} s after the job, firmware unchanged: unknown"},
         "unknown", "unknown", Reaches::Job, Phase::Back},
        {"HostileValuesBeforeAndAfter", "127.0.21.45", restarting(hostileBefore(), hostileAfter(), fewSeconds),
         "/quiet /verify", 10, 0,
         {"Firmware before: " + HOSTILE_BEFORE, "Firmware after: " + HOSTILE_AFTER,
          "{delivered}; it answered {s} s after the job, firmware " + HOSTILE_BEFORE + " -> " + HOSTILE_AFTER},
         HOSTILE_BEFORE, HOSTILE_AFTER, Reaches::Job, Phase::Back},
        // Still up with the old firmware until 8 s after the wait, down for 4 s, then the new one:
        // without /expect its first answer counts; with it, the tool asks on until the new one.
        {"OldFirmwareAfterTheWait", "127.0.21.46", restarting(oldFirmware(), newFirmware(), 4000, WAIT_MS + 8000),
         "/quiet /verify", 25, 0, {BEFORE_OLD, AFTER_OLD, OLD_UNCHANGED}, OLD_FIRMWARE, OLD_FIRMWARE, Reaches::Job,
         Phase::StillUp},
        {"OldFirmwareAfterTheWaitExpectingTheNew", "127.0.21.47",
         restarting(oldFirmware(), newFirmware(), 4000, WAIT_MS + 8000), "/quiet /verify /expect 2025", 25, 0,
         {BEFORE_OLD, AFTER_NEW, OLD_TO_NEW}, OLD_FIRMWARE, NEW_FIRMWARE, Reaches::Job, Phase::Back},
        {"BackWithoutTheExpected", "127.0.21.48", restarting(oldFirmware(), oldFirmware(), fewSeconds),
         "/quiet /verify /expect 2025", 12, 9,
         {BEFORE_OLD, AFTER_OLD, "Printer {host} answered with firmware " + OLD_FIRMWARE + ", not 2025", OLD_UNCHANGED},
         OLD_FIRMWARE, OLD_FIRMWARE, Reaches::Job, Phase::Back},
        // Already current: nothing sent, unless forced.
        {"AlreadyCurrent", "127.0.21.49", answering(newFirmware()), "/quiet /verify /expect 2025", 0, 0,
         {BEFORE_NEW, "Printer {host} is already at firmware " + NEW_FIRMWARE + ": nothing sent"}, NEW_FIRMWARE, "",
         Reaches::QueryOnly, Phase::BeforeJob},
        {"AlreadyCurrentForced", "127.0.21.50", restarting(newFirmware(), newFirmware(), fewSeconds),
         "/quiet /verify /expect 2025 /force", 10, 0,
         {BEFORE_NEW, AFTER_NEW, "{delivered}; it answered {s} s after the job, firmware unchanged: " + NEW_FIRMWARE},
         NEW_FIRMWARE, NEW_FIRMWARE, Reaches::Job, Phase::Back},
    };
    return cases;
}

// ---- Reading what the run said ----

std::string replaced(std::string text, const std::string &what, const std::string &with)
{
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

std::string joined(const std::vector<std::string> &lines)
{
    std::string out;
    for (const std::string &line : lines)
        out += (out.empty() ? "" : "; ") + line;
    return out;
}

// Whether actual is expected, where {s} in expected stands for a number of seconds (whole or
// with a fraction), which goes to *seconds.
bool matches(const std::string &expected, const std::string &actual, double *seconds)
{
    const size_t at = expected.find("{s}");
    if (at == std::string::npos)
        return expected == actual;
    const std::string head = expected.substr(0, at), tail = expected.substr(at + 3);
    if (actual.size() <= head.size() + tail.size() || actual.compare(0, head.size(), head) != 0 ||
        actual.compare(actual.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const std::string number = actual.substr(head.size(), actual.size() - head.size() - tail.size());
    if (number.find_first_not_of("0123456789.") != std::string::npos || number[0] == '.')
        return false;
    *seconds = std::stod(number);
    return true;
}

// Lines on stdout, or of a log (tabs between the fields): printable ASCII, and CR LF to end
// each line.
::testing::AssertionResult printableLines(const std::string &text, bool tabSeparated = false)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool lineEnd = (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ||
                             (c == '\n' && i > 0 && text[i - 1] == '\r');
        if (!lineEnd && !(tabSeparated && c == '\t') && (c < 0x20 || c > 0x7E))
            return ::testing::AssertionFailure() << "byte " << static_cast<int>(c) << " at " << i << " of \"" << text
                                                 << "\"";
    }
    return ::testing::AssertionSuccess();
}

std::string shown(const PjlPrinter::Connection &connection)
{
    std::string out = std::to_string(connection.bytes.size()) + " bytes \"";
    for (size_t i = 0; i < connection.bytes.size() && i < 120; ++i) {
        const unsigned char c = static_cast<unsigned char>(connection.bytes[i]);
        static const char hex[] = "0123456789abcdef";
        out += c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c)) : std::string("\\x") + hex[c >> 4] + hex[c & 15];
    }
    return out + "\"";
}

// ---- The test ----

class PrinterE2eTest : public ::testing::TestWithParam<PrinterCase> {};

TEST_P(PrinterE2eTest, EndsWithItsCodeWordsLogFieldsAndBytes)
{
    const PrinterCase &c = GetParam();
    ASSERT_TRUE(delivery::env("DISPLAY").empty()) << "these runs are made with no display";
    PjlPrinter printer;
    if (c.reaches != Reaches::Nobody) {
        ASSERT_TRUE(printer.listen(c.host.c_str(), c.printer)) << printer.error();
    }
    const std::string log = unattended::freshTempFile(std::string("printer-") + c.name + ".log");
    std::string arguments = c.switches + " /host " + c.host;
    if (c.verifySeconds)
        arguments += " /verifytime " + std::to_string(c.verifySeconds);
    arguments += " /log " + unattended::quoted(log);

    harness::FlashProcess tool;
    const ULONGLONG startedAt = unattended::nowSeconds();
    ASSERT_TRUE(unattended::start(tool, arguments));
    DWORD code = 99;
    std::string output;
    ASSERT_TRUE(unattended::finish(tool, &code, &output, harness::WAIT_LIMIT_MS + 3000 * c.verifySeconds));
    const DWORD endedAt = GetTickCount();
    EXPECT_EQ(code, c.code);

    // The words: the row's lines, each of them one line of printable text.
    std::vector<std::string> expected;
    for (const std::string &line : c.lines)
        expected.push_back(replaced(replaced(line, "{delivered}", unattended::deliveredLine(true, c.host)), "{host}",
                                    c.host));
    const std::vector<std::string> said = unattended::lines(output);
    double seconds = -1;
    bool same = said.size() == expected.size();
    for (size_t i = 0; same && i < said.size(); ++i)
        same = matches(expected[i], said[i], &seconds);
    EXPECT_TRUE(same) << "expected:\n" << joined(expected) << "\nsaid:\n" << output;
    EXPECT_TRUE(printableLines(output));

    // The log: one line of eleven printable fields.
    unattended::LogLine line;
    const std::string logged = harness::readFile(log);
    EXPECT_TRUE(printableLines(logged, true));
    ASSERT_TRUE(unattended::onlyLogLine(log, unattended::since(startedAt), &line));
    DeleteFileA(log.c_str());
    const bool job = c.reaches == Reaches::Job;
    EXPECT_EQ(line.mode, c.switches.find("/query") != std::string::npos ? "query" : "quiet");
    EXPECT_EQ(line.transport, "network");
    EXPECT_EQ(line.target, c.host);
    EXPECT_EQ(line.delivered, job ? std::to_string(unattended::JOB_SIZE) : "0");
    EXPECT_EQ(line.size, std::to_string(unattended::JOB_SIZE));
    EXPECT_EQ(line.sha256, unattended::JOB_SHA256);
    EXPECT_EQ(line.code, std::to_string(c.code));
    EXPECT_EQ(line.firmwareBefore, c.before);
    EXPECT_EQ(line.firmwareAfter, c.after);
    double loggedSeconds = -1;
    EXPECT_TRUE(matches(joined(expected), line.message, &loggedSeconds)) << line.message;
    EXPECT_EQ(loggedSeconds, seconds) << "the seconds on stdout and in the log";
    if (c.reaches == Reaches::Nobody)
        return;

    // The printer: first the query; the job, when one is sent, exactly and once, right after it;
    // nothing else but queries (or, to a plain print server, a connection with nothing).
    ASSERT_TRUE(printer.waitIdle(10000)) << "a connection to the printer stayed open after the run";
    printer.stop();
    EXPECT_EQ(printer.error(), "");
    const std::vector<PjlPrinter::Connection> got = printer.finished();
    ASSERT_FALSE(got.empty()) << "the printer was never asked";
    EXPECT_TRUE(harness::isPjlQuery(got[0].bytes)) << "the first connection: " << shown(got[0]);
    std::vector<const PjlPrinter::Connection *> questions;     // those after the job
    size_t jobs = 0;
    for (size_t i = 1; i < got.size(); ++i) {
        const PjlPrinter::Connection &connection = got[i];
        if (connection.job) {
            ++jobs;
            EXPECT_EQ(i, 1u) << "the job came after another question";
            EXPECT_TRUE(connection.bytes == unattended::job()) << "the job: " << shown(connection);
            EXPECT_TRUE(connection.endedByClient) << "the job's connection was not closed by the tool";
            continue;
        }
        EXPECT_TRUE(harness::isPjlQuery(connection.bytes) || (jobs && connection.bytes.empty()))
            << "connection " << i + 1 << ": " << shown(connection);
        if (jobs)
            questions.push_back(&connection);
    }
    EXPECT_EQ(jobs, job ? 1u : 0u) << "jobs that reached the printer";
    if (!job)
        return;

    // After the job: the wait, then a question every 5 s, none past the limit; a run that ends
    // at the limit asked until its last 5 s. The tool's wait begins between the job's connection
    // and its end as the printer saw them (a loaded printer may read the job's end late): the
    // wait is counted from the one, the limit from the other.
    ASSERT_TRUE(printer.tookJob());
    const DWORD jobEnded = printer.jobEndedAt();
    const DWORD jobConnected = got.size() > 1 ? got[1].acceptedAt : 0;
    const DWORD limitMs = WAIT_MS + 1000 * c.verifySeconds;
    for (size_t i = 0; i < questions.size(); ++i) {
        const DWORD at = questions[i]->acceptedAt - jobEnded;
        SCOPED_TRACE("question " + std::to_string(i + 1) + " after the job, at " + std::to_string(at) + " ms");
        EXPECT_GE(questions[i]->acceptedAt - jobConnected, WAIT_MS - SLACK_MS) << "asked before the wait was over";
        EXPECT_LE(at, limitMs + SLACK_MS) << "asked after the limit";
        // The last question may come sooner, at the limit.
        const bool atTheLimit = questions[i]->acceptedAt - jobConnected >= limitMs - SLACK_MS;
        if (i > 0 && !atTheLimit) {
            EXPECT_GE(questions[i]->acceptedAt - questions[i - 1]->acceptedAt, POLL_MS - SLACK_MS) << "asked again too soon";
        }
    }
    if (c.code != 0) {
        EXPECT_GE(endedAt - jobConnected, limitMs - POLL_MS) << "gave up before the limit";
    }

    // {s}: when the answer that counted came, by the printer's clock: the first that ended the
    // questions, or, where none did (9), the last, whose firmware the run reports.
    if (seconds < 0)
        return;
    const PjlPrinter::Connection *counted = nullptr;
    for (const PjlPrinter::Connection *question : questions)
        if ((!counted || c.code == 9) && question->phase == c.answeredBy &&
            (question->echoed || !c.printer.after.speaksPjl))
            counted = question;
    ASSERT_NE(counted, nullptr) << "the printer gave no answer that could count";
    EXPECT_NEAR(seconds, (counted->acceptedAt - jobEnded) / 1000.0, 2.0) << "the seconds after the job";
}

INSTANTIATE_TEST_SUITE_P(Printers, PrinterE2eTest, ::testing::ValuesIn(printerCases()),
                         [](const ::testing::TestParamInfo<PrinterCase> &info) { return std::string(info.param.name); });

} // namespace
