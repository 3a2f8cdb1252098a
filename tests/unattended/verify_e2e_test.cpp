// A network printer asked what it runs, end to end: /query, and /verify's questions before and
// after a delivery, against the tests' PJL printer (tests/harness/pjl_printer.h) in each of its
// ways: the ways real printers frame their answers, back with new firmware, back unchanged,
// never back, back but silent for a while, a plain print server, hostile, long and cut answers,
// still up with its old firmware after the wait, already current, not ready. Each row checks the
// exit code, the lines on stdout, the log's fields and every byte that reached the printer.
#include "unattended_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "pjl_printer.h"

using harness::PjlAnswers;
using harness::PjlPrinter;
using unattended::joined;
using unattended::printableLines;
using unattended::replaced;
using unattended::shown;
using Phase = harness::PjlPrinter::Phase;

namespace {

const DWORD WAIT_MS = 60000;        // the tool's wait after the job
const DWORD POLL_MS = 5000;         // from one question to the next after the wait
const DWORD QUERY_LIMIT_MS = 10000; // the most one question takes
// The tool's clock and the printer's start from the job's end as each of them sees it, a few
// milliseconds apart on loopback; the printer notices a connection within 100 ms.
const DWORD SLACK_MS = 500;
// The tool closes a question's connection as soon as the answer's last echo is in.
const DWORD CLOSE_MS = 1000;

const std::string MODEL = "Vellanor LX-4";
const std::string OLD_FIRMWARE = "20240101";
const std::string NEW_FIRMWARE = "20250301";
const std::string CONFIG_SOURCE = "INFO CONFIG FIRMWARE DATECODE";
const std::string PRODINFO_SOURCE = "INFO PRODINFO FirmwareDateCode";
const std::string UNKNOWN = "\"?\"";        // a category the printer does not know

// ---- The printers ----

PjlAnswers oldFirmware() { return harness::pjlFirmware(MODEL, OLD_FIRMWARE); }
PjlAnswers newFirmware() { return harness::pjlFirmware(MODEL, NEW_FIRMWARE); }

// The old firmware's printer with other INFO CONFIG lines, and no INFO PRODINFO: what it shows
// comes from INFO CONFIG, or else INFO ID.
PjlAnswers configuredAs(const std::vector<std::string> &config)
{
    PjlAnswers answers = oldFirmware();
    answers.config = config;
    answers.prodinfo = {UNKNOWN};
    return answers;
}

// The old firmware's printer framing its answers in another way.
PjlAnswers framedAs(void (*change)(harness::PjlDialect &))
{
    PjlAnswers answers = oldFirmware();
    change(answers.dialect);
    return answers;
}

// The old firmware's printer with other answers (change edits them).
PjlAnswers answeringAs(void (*change)(PjlAnswers &))
{
    PjlAnswers answers = oldFirmware();
    change(answers);
    return answers;
}

// Values with a tab, an escape sequence, a NUL, a vertical tab, a DEL and bytes past ASCII, each
// answer ending as it should and the echo right. A lone CR ends a line as the tool reads
// answers, and an ESC or a NUL ends the answer: what follows them is no part of a value. No
// PRODINFO values and no STATUS lines: the state is unknown.
PjlAnswers hostileBefore()
{
    PjlAnswers answers;
    answers.id = "\"LX\t4\x01\xe9\"";
    answers.config = {"MEMORY=65536", std::string("FIRMWARE DATECODE=2024\t01\x1b[7m") + '\0' + "\xff\r01"};
    return answers;
}
const std::string HOSTILE_MODEL = "LX?4??";
const std::string HOSTILE_BEFORE = "2024?01";

PjlAnswers hostileAfter()
{
    PjlAnswers answers = hostileBefore();
    answers.config = {"FIRMWARE DATECODE=\x7f" "2025\v03\x80" "01"};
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

// Right answers, and echoes of a token that is not the run's.
PjlAnswers echoOfAnotherToken()
{
    PjlAnswers answers = oldFirmware();
    answers.echo = "FLASH1-1";
    return answers;
}

// INFO CONFIG of about size bytes: settings that name no firmware, then the firmware's line.
std::vector<std::string> longConfig(size_t size)
{
    std::vector<std::string> lines;
    size_t bytes = 0;
    while (bytes < size) {
        lines.push_back("SETTING" + std::to_string(lines.size()) + "=" + std::string(60, 'x'));
        bytes += lines.back().size() + 2;
    }
    lines.push_back("FIRMWARE DATECODE=" + OLD_FIRMWARE);
    return lines;
}

// The answers of another client's query still in the printer's buffer: another model and
// firmware, not ready, and the echoes of that client's token.
std::string earlierClientsAnswers()
{
    PjlAnswers other = harness::pjlFirmware("Other Model 9", "19990909");
    other.status = {"CODE=40021", "DISPLAY=\"CLOSE DOOR\"", "ONLINE=FALSE"};
    return harness::pjlQueryAnswer(other, "FLASH7-99");
}

PjlAnswers notReady(PjlAnswers answers)
{
    answers.status = {"CODE=40021", "DISPLAY=\"CLOSE DOOR\"", "ONLINE=FALSE"};
    return answers;
}

// A printer that is only asked: it answers the same way throughout.
PjlPrinter::Script answering(const PjlAnswers &answers)
{
    return {answers, answers, 0, PjlPrinter::NEVER_BACK, 0};
}

// A printer that takes the job, answers as before for stayUpMs, is down for downMs, listens
// without answering for silentMs and then answers as after.
PjlPrinter::Script restarting(const PjlAnswers &before, const PjlAnswers &after, DWORD downMs, DWORD stayUpMs = 0,
                              DWORD silentMs = 0)
{
    return {before, after, stayUpMs, downMs, silentMs};
}

// ---- The table ----

enum class Reaches {
    Nobody,         // there is no printer at that address, or the name has none
    QueryOnly,      // the printer, and nothing but the query
    Job,            // the query, then the job exactly, then nothing but queries
};

// Milliseconds from a connection's accept to its end, both inclusive; 0 to 0: not measured.
struct Span {
    DWORD fromMs, toMs;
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
    Span held = {0, 0};             // how long each question before the job held its connection
    unsigned runs = 1;              // runs of the tool started at once, each to say and log the same
};

void PrintTo(const PrinterCase &c, std::ostream *out) { *out << c.name; }

std::string runsFirmware(const std::string &value, const std::string &source, const std::string &model = MODEL,
                         const std::string &state = "ready")
{
    return "Printer {host} runs firmware " + value + " (" + source + "), model " + model + ", " + state;
}

const std::string RUNS_OLD = runsFirmware(OLD_FIRMWARE, CONFIG_SOURCE);
const std::string NO_ANSWER = "Printer {host} gave no PJL answer within 10 s, and no SNMP answer";
const std::string BEFORE_OLD = "Firmware before: " + OLD_FIRMWARE + " (" + CONFIG_SOURCE + ")";
const std::string BEFORE_NEW = "Firmware before: " + NEW_FIRMWARE + " (" + CONFIG_SOURCE + ")";
const std::string AFTER_OLD = "Firmware after: " + OLD_FIRMWARE + " (" + CONFIG_SOURCE + ")";
const std::string AFTER_NEW = "Firmware after: " + NEW_FIRMWARE + " (" + CONFIG_SOURCE + ")";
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
    const Span atOnce = {0, 3000};      // well inside the question's 10 s
    static const std::vector<PrinterCase> cases = {
        // /query: the answer, and nothing sent but the query.
        {"QueryAnswered", "127.0.21.10", answering(oldFirmware()), "/query", 0, 0, {RUNS_OLD},
         OLD_FIRMWARE, "", Reaches::QueryOnly, Phase::BeforeJob, atOnce},
        {"QueryExpectingItsFirmware", "127.0.21.11", answering(oldFirmware()), "/query /expect 0240", 0, 0, {RUNS_OLD},
         OLD_FIRMWARE, "", Reaches::QueryOnly, Phase::BeforeJob},
        {"QueryExpectingAnother", "127.0.21.12", answering(oldFirmware()), "/query /expect 2025", 0, 9,
         {RUNS_OLD + ", not 2025"},
         OLD_FIRMWARE, "", Reaches::QueryOnly, Phase::BeforeJob},
        // The first line named like a firmware, in any case, its value trimmed.
        {"QueryFirstFirmwareLineInAnyCase", "127.0.21.13",
         answering(configuredAs({"MEMORY=65536", "Pcl Datecode= 20231115 ", "firmware version=3.1.4"})), "/query", 0,
         0, {runsFirmware("20231115", "INFO CONFIG Pcl Datecode")}, "20231115", "", Reaches::QueryOnly,
         Phase::BeforeJob},
        {"QueryWithoutAFirmwareLine", "127.0.21.14", answering(configuredAs({"MEMORY=65536", "DISPLAY LINES=2"})),
         "/query", 0, 0, {runsFirmware(MODEL, "INFO ID")}, MODEL, "", Reaches::QueryOnly, Phase::BeforeJob},
        {"QueryValueCutAt255", "127.0.21.15", answering(configuredAs({"FIRMWARE DATECODE=" + digits(300)})),
         "/query", 0, 0, {runsFirmware(digits(255), CONFIG_SOURCE)}, digits(255), "", Reaches::QueryOnly,
         Phase::BeforeJob},
        // Hostile answers: every byte that is not printable ASCII shows as '?'.
        {"QueryHostileValues", "127.0.21.16", answering(hostileBefore()), "/query", 0, 0,
         {runsFirmware(HOSTILE_BEFORE, CONFIG_SOURCE, HOSTILE_MODEL, "state unknown")}, HOSTILE_BEFORE, "",
         Reaches::QueryOnly, Phase::BeforeJob},
        {"QueryFloodWithoutEcho", "127.0.21.17", answering(flood()), "/query", 0, 8, {NO_ANSWER}, "unknown", "",
         Reaches::QueryOnly, Phase::BeforeJob},
        {"QueryEchoOfAnotherToken", "127.0.21.18", answering(echoOfAnotherToken()), "/query", 0, 8, {NO_ANSWER},
         "unknown", "", Reaches::QueryOnly, Phase::BeforeJob},
        // It takes the connection and never answers: the question ends at its limit, not before
        // and not much after (the printer takes the connection up to 100 ms after the tool's
        // connect, from which the tool counts).
        {"QueryPlainPrintServer", "127.0.21.19", answering(harness::plainPrintServer()), "/query", 0, 8, {NO_ANSWER},
         "unknown", "", Reaches::QueryOnly, Phase::BeforeJob, {QUERY_LIMIT_MS - 200, QUERY_LIMIT_MS + 1000}},
        {"QueryNothingListening", "127.0.21.20", {}, "/query", 0, 4, {"Unable to connect to port 9100 on device"},
         "", "", Reaches::Nobody, Phase::BeforeJob},
        {"QueryNameWithoutAddress", "pjl-printer.invalid", {}, "/query", 0, 3,
         {"Couldn't find printer:  pjl-printer.invalid"}, "", "", Reaches::Nobody, Phase::BeforeJob},

        // The ways real printers frame their answers: each is read as the reference printer's.
        {"QueryLfLines", "127.0.21.21", answering(framedAs([](harness::PjlDialect &d) { d.lineEnd = "\n"; })),
         "/query", 0, 0, {RUNS_OLD}, OLD_FIRMWARE, "", Reaches::QueryOnly, Phase::BeforeJob, atOnce},
        {"QueryBlankAfterCommandWords", "127.0.21.22",
         answering(framedAs([](harness::PjlDialect &d) { d.afterCommand = " "; })), "/query", 0, 0, {RUNS_OLD},
         OLD_FIRMWARE, "", Reaches::QueryOnly, Phase::BeforeJob, atOnce},
        // The model from INFO ID alone: PRODINFO names none.
        {"QueryIdWithoutQuotes", "127.0.21.23", answering(answeringAs([](PjlAnswers &a) {
             a.id = MODEL;
             a.prodinfo = {UNKNOWN};
         })),
         "/query", 0, 0, {RUNS_OLD}, OLD_FIRMWARE, "", Reaches::QueryOnly, Phase::BeforeJob, atOnce},
        // No model anywhere: the model is unknown, never empty.
        {"QueryEmptyIdAndNoProductName", "127.0.21.24", answering(answeringAs([](PjlAnswers &a) {
             a.id = "";
             a.prodinfo = {UNKNOWN};
         })),
         "/query", 0, 0, {runsFirmware(OLD_FIRMWARE, CONFIG_SOURCE, "unknown")}, OLD_FIRMWARE, "",
         Reaches::QueryOnly, Phase::BeforeJob, atOnce},
        {"QueryEotAfterFormFeed", "127.0.21.25",
         answering(framedAs([](harness::PjlDialect &d) { d.answerEnd = "\f\x04"; })), "/query", 0, 0, {RUNS_OLD},
         OLD_FIRMWARE, "", Reaches::QueryOnly, Phase::BeforeJob, atOnce},
        {"QueryNulAndEotBeforeEachAnswer", "127.0.21.26",
         answering(framedAs([](harness::PjlDialect &d) { d.beforeAnswer = std::string("\0\x04", 2); })), "/query", 0,
         0, {RUNS_OLD}, OLD_FIRMWARE, "", Reaches::QueryOnly, Phase::BeforeJob, atOnce},
        {"QueryEscInPlaceOfFormFeed", "127.0.21.27",
         answering(framedAs([](harness::PjlDialect &d) { d.answerEnd = "\x1b"; })), "/query", 0, 0, {RUNS_OLD},
         OLD_FIRMWARE, "", Reaches::QueryOnly, Phase::BeforeJob, atOnce},
        {"QueryNoFormFeed", "127.0.21.28", answering(framedAs([](harness::PjlDialect &d) { d.answerEnd = ""; })),
         "/query", 0, 0, {RUNS_OLD}, OLD_FIRMWARE, "", Reaches::QueryOnly, Phase::BeforeJob, atOnce},
        // Each INFO answer its lines alone: the echoes before and after it frame it.
        {"QueryNoCommandLinesEchoed", "127.0.21.29",
         answering(framedAs([](harness::PjlDialect &d) { d.echoesCommands = false; })), "/query", 0, 0, {RUNS_OLD},
         OLD_FIRMWARE, "", Reaches::QueryOnly, Phase::BeforeJob, atOnce},
        // INFO CONFIG gives nothing: the firmware comes from INFO PRODINFO, the next in order.
        {"QueryConfigUnknownCategory", "127.0.21.30",
         answering(answeringAs([](PjlAnswers &a) { a.config = {UNKNOWN}; })), "/query", 0, 0,
         {runsFirmware(OLD_FIRMWARE, PRODINFO_SOURCE)}, OLD_FIRMWARE, "", Reaches::QueryOnly, Phase::BeforeJob,
         atOnce},
        {"QueryConfigUnanswered", "127.0.21.31",
         answering(answeringAs([](PjlAnswers &a) { a.unanswered = {"INFO CONFIG"}; })), "/query", 0, 0,
         {runsFirmware(OLD_FIRMWARE, PRODINFO_SOURCE)}, OLD_FIRMWARE, "", Reaches::QueryOnly, Phase::BeforeJob,
         atOnce},
        // Another client's answers wait in the printer's buffer before ours, with another
        // model, firmware and state and the echoes of its own token: none of it counts.
        {"QueryEarlierClientsAnswersFirst", "127.0.21.32",
         answering(framedAs([](harness::PjlDialect &d) { d.earlier = earlierClientsAnswers(); })), "/query", 0, 0,
         {RUNS_OLD}, OLD_FIRMWARE, "", Reaches::QueryOnly, Phase::BeforeJob, atOnce},
        {"QueryAnswerInOneBytePieces", "127.0.21.33", answering(framedAs([](harness::PjlDialect &d) {
             d.pieceBytes = 1;
             d.pieceGapMs = 2;
         })),
         "/query", 0, 0, {RUNS_OLD}, OLD_FIRMWARE, "", Reaches::QueryOnly, Phase::BeforeJob, {0, 8000}},
        // The printer serves one connection at a time: two runs at once, the second waiting in
        // the backlog while the first is answered (slowly, a byte at a time), is served as soon
        // as the first has its last echo and closes; both say the same.
        {"QueryTwoRunsAtOnce", "127.0.21.34", answering(framedAs([](harness::PjlDialect &d) {
             d.pieceBytes = 1;
             d.pieceGapMs = 2;
         })),
         "/query", 0, 0, {RUNS_OLD}, OLD_FIRMWARE, "", Reaches::QueryOnly, Phase::BeforeJob, {0, 8000}, 2},
        // Only INFO PRODINFO knows the printer (INFO ID and INFO CONFIG answer "?"): its
        // FirmwareDateCode wins over another name holding Firmware, and its ProductName is the
        // model; blanks around '='.
        {"QueryProdinfoOnly", "127.0.21.35", answering(answeringAs([](PjlAnswers &a) {
             a.id = "?";
             a.config = {UNKNOWN};
             a.prodinfo = {"ProductName = Vellanor LX-4 Duplex", "FirmwareVersion = 4.2.1",
                           "FirmwareDateCode = 20201022", "ServiceID = 22190"};
         })),
         "/query", 0, 0, {runsFirmware("20201022", PRODINFO_SOURCE, "Vellanor LX-4 Duplex")}, "20201022", "",
         Reaches::QueryOnly, Phase::BeforeJob, atOnce},
        {"QueryProdinfoNameHoldingFirmware", "127.0.21.36", answering(answeringAs([](PjlAnswers &a) {
             a.config = {UNKNOWN};
             a.prodinfo = {"ProductName = Vellanor LX-4", "FirmwareVersion = 4.2.1"};
         })),
         "/query", 0, 0, {runsFirmware("4.2.1", "INFO PRODINFO FirmwareVersion")}, "4.2.1", "", Reaches::QueryOnly,
         Phase::BeforeJob, atOnce},
        // INFO CONFIG's firmware and INFO ID's model win over INFO PRODINFO's.
        {"QueryConfigAndIdBeforeProdinfo", "127.0.21.37", answering(answeringAs([](PjlAnswers &a) {
             a.prodinfo = {"ProductName = LX-4 Formatter", "FirmwareDateCode = 20201022"};
         })),
         "/query", 0, 0, {RUNS_OLD}, OLD_FIRMWARE, "", Reaches::QueryOnly, Phase::BeforeJob, atOnce},
        {"QueryNotReady", "127.0.21.38", answering(notReady(oldFirmware())), "/query", 0, 0,
         {runsFirmware(OLD_FIRMWARE, CONFIG_SOURCE, MODEL, "not ready: 40021 CLOSE DOOR")}, OLD_FIRMWARE, "",
         Reaches::QueryOnly, Phase::BeforeJob, atOnce},
        // An answer of about 40 KiB is read whole, its firmware line last; past 64 KiB the tool
        // reads no more and closes at once: the firmware line beyond is not seen, nor PRODINFO or
        // STATUS, and the firmware falls back to INFO ID, read before the cut.
        {"QueryLongAnswerReadWhole", "127.0.21.39",
         answering(answeringAs([](PjlAnswers &a) { a.config = longConfig(40 * 1024); })), "/query", 0, 0, {RUNS_OLD},
         OLD_FIRMWARE, "", Reaches::QueryOnly, Phase::BeforeJob, atOnce},
        {"QueryAnswerCutAt64KiB", "127.0.21.51",
         answering(answeringAs([](PjlAnswers &a) { a.config = longConfig(70 * 1024); })), "/query", 0, 0,
         {runsFirmware(MODEL, "INFO ID", MODEL, "state unknown")}, MODEL, "", Reaches::QueryOnly, Phase::BeforeJob,
         atOnce},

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
         {"Firmware before: " + HOSTILE_BEFORE + " (" + CONFIG_SOURCE + ")",
          "Firmware after: " + HOSTILE_AFTER + " (" + CONFIG_SOURCE + ")",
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
        // Not ready (a door open): nothing sent, unless forced. /verifytime bounds a run that
        // sends the job all the same.
        {"NotReady", "127.0.21.52", answering(notReady(oldFirmware())), "/quiet /verify", 10, 10,
         {BEFORE_OLD, "Printer {host} is not ready: 40021 CLOSE DOOR; nothing sent"}, OLD_FIRMWARE, "",
         Reaches::QueryOnly, Phase::BeforeJob},
        {"NotReadyForced", "127.0.21.53", restarting(notReady(oldFirmware()), newFirmware(), fewSeconds),
         "/quiet /verify /force", 10, 0, {BEFORE_OLD, AFTER_NEW, OLD_TO_NEW}, OLD_FIRMWARE, NEW_FIRMWARE,
         Reaches::Job, Phase::Back},
        // Back 71 s after the job, 1 s before the limit: refused at 60, 65 and 70 s, found by the
        // last look, at the limit.
        {"BackJustBeforeTheLimit", "127.0.21.54", restarting(oldFirmware(), newFirmware(), WAIT_MS + 11000),
         "/quiet /verify", 12, 0, {BEFORE_OLD, AFTER_NEW, OLD_TO_NEW}, OLD_FIRMWARE, NEW_FIRMWARE, Reaches::Job,
         Phase::Back},
        // Listening again 55 s after the job, but silent for 20 s more: the questions it takes
        // then get no answer and do not count; it is back when it answers, with the new firmware.
        {"SilentAfterItsRestart", "127.0.21.55", restarting(oldFirmware(), newFirmware(), 55000, 0, 20000),
         "/quiet /verify", 40, 0, {BEFORE_OLD, AFTER_NEW, OLD_TO_NEW}, OLD_FIRMWARE, NEW_FIRMWARE, Reaches::Job,
         Phase::Back},
    };
    return cases;
}

// ---- Reading what the run said ----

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

// ---- The test ----

// What one run said, and when it ended.
struct ToolRun {
    DWORD code = 99;
    std::string output;
    DWORD endedAt = 0;
    double seconds = -1;            // {s} as stdout gave it
};

// The row's words and log of one run: the row's lines, each one line of printable text, and
// one log line of eleven printable fields that match them.
void expectSaidAndLogged(const PrinterCase &c, const std::string &log, unattended::UtcSpan span, ToolRun *run)
{
    EXPECT_EQ(run->code, c.code);
    std::vector<std::string> expected;
    for (const std::string &line : c.lines)
        expected.push_back(replaced(replaced(line, "{delivered}", unattended::deliveredLine(true, c.host)), "{host}",
                                    c.host));
    const std::vector<std::string> said = unattended::lines(run->output);
    bool same = said.size() == expected.size();
    for (size_t i = 0; same && i < said.size(); ++i)
        same = matches(expected[i], said[i], &run->seconds);
    EXPECT_TRUE(same) << "expected:\n" << joined(expected) << "\nsaid:\n" << run->output;
    EXPECT_TRUE(printableLines(run->output));

    unattended::LogLine line;
    const std::string logged = harness::readFile(log);
    EXPECT_TRUE(printableLines(logged, true));
    ASSERT_TRUE(unattended::onlyLogLine(log, span, &line));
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
    EXPECT_EQ(loggedSeconds, run->seconds) << "the seconds on stdout and in the log";
}

// The answers a connection met.
const PjlAnswers &answersMet(const PrinterCase &c, const PjlPrinter::Connection &connection)
{
    return connection.phase == Phase::Back ? c.printer.after : c.printer.before;
}

class PrinterE2eTest : public ::testing::TestWithParam<PrinterCase> {};

TEST_P(PrinterE2eTest, EndsWithItsCodeWordsLogFieldsAndBytes)
{
    const PrinterCase &c = GetParam();
    ASSERT_TRUE(delivery::env("DISPLAY").empty()) << "these runs are made with no display";
    PjlPrinter printer;
    if (c.reaches != Reaches::Nobody) {
        ASSERT_TRUE(printer.listen(c.host.c_str(), c.printer)) << printer.error();
    }
    std::vector<std::string> logs;
    std::vector<std::unique_ptr<harness::FlashProcess>> tools;
    const ULONGLONG startedAt = unattended::nowSeconds();
    // Runs more than one are started suspended and let go together, so that they ask at once.
    for (unsigned i = 0; i < c.runs; ++i) {
        logs.push_back(unattended::freshTempFile(std::string("printer-") + c.name + "-" + std::to_string(i) + ".log"));
        std::string arguments = c.switches + " /host " + c.host;
        if (c.verifySeconds)
            arguments += " /verifytime " + std::to_string(c.verifySeconds);
        arguments += " /log " + unattended::quoted(logs.back());
        tools.emplace_back(new harness::FlashProcess);
        ASSERT_TRUE(unattended::start(*tools.back(), arguments, c.runs > 1));
    }
    if (c.runs > 1) {
        for (const auto &tool : tools)
            ASSERT_TRUE(tool->resume());
    }
    std::vector<ToolRun> runs(c.runs);
    for (unsigned i = 0; i < c.runs; ++i) {
        ASSERT_TRUE(unattended::finish(*tools[i], &runs[i].code, &runs[i].output,
                                       harness::WAIT_LIMIT_MS + 3000 * c.verifySeconds));
        runs[i].endedAt = GetTickCount();
    }
    const unattended::UtcSpan span = unattended::since(startedAt);
    for (unsigned i = 0; i < c.runs; ++i) {
        SCOPED_TRACE("run " + std::to_string(i + 1));
        expectSaidAndLogged(c, logs[i], span, &runs[i]);
    }
    const double seconds = runs[0].seconds;
    const DWORD endedAt = runs[0].endedAt;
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
    for (size_t i = 0; i < got.size(); ++i) {
        const PjlPrinter::Connection &connection = got[i];
        SCOPED_TRACE("connection " + std::to_string(i + 1) + ": " + shown(connection));
        if (connection.job) {
            ++jobs;
            EXPECT_EQ(i, 1u) << "the job came after another question";
            EXPECT_TRUE(connection.bytes == unattended::job()) << "the job";
            EXPECT_TRUE(connection.endedByClient) << "the job's connection was not closed by the tool";
            continue;
        }
        EXPECT_TRUE(harness::isPjlQuery(connection.bytes) || (jobs && connection.bytes.empty()));
        // Its last echo in, the tool closes the question's connection at once.
        if (connection.echoed && answersMet(c, connection).echo.empty() && !connection.cutByRestart) {
            EXPECT_LE(connection.endedAt - connection.echoedAt, CLOSE_MS) << "the connection stayed open after the last echo";
        }
        if (c.held.toMs && !jobs) {
            const DWORD held = connection.endedAt - connection.acceptedAt;
            EXPECT_GE(held, c.held.fromMs) << "the question ended before its time";
            EXPECT_LE(held, c.held.toMs) << "the question held its connection too long";
        }
        if (jobs)
            questions.push_back(&connection);
    }
    EXPECT_EQ(jobs, c.reaches == Reaches::Job ? 1u : 0u) << "jobs that reached the printer";
    EXPECT_GE(got.size() - jobs, c.runs) << "questions for the runs";
    if (c.runs > 1) {
        // The runs asked at once: the second waited while the first was served, and was served
        // as soon as the first was over.
        ASSERT_EQ(got.size(), c.runs);
        for (size_t i = 1; i < got.size(); ++i) {
            EXPECT_TRUE(got[i - 1].othersWaiting) << "run " << i + 1 << " did not wait for the one before it";
            EXPECT_LE(got[i].acceptedAt - got[i - 1].endedAt, CLOSE_MS) << "run " << i + 1 << " served late";
        }
    }
    if (c.reaches != Reaches::Job)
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
    // A printer silent for a while after its restart was asked while it was so.
    if (c.printer.silentMs) {
        bool metSilent = false;
        for (const PjlPrinter::Connection *question : questions)
            metSilent = metSilent || (question->phase == Phase::Silent && question->answered.empty());
        EXPECT_TRUE(metSilent) << "no question met the printer silent after its restart";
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
