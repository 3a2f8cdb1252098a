// Printers that answer SNMP, end to end: the real tool's /query and /verify against the test
// environment's agents (tests/env.d/60-snmp-agents.sh), each alone or beside the tests' PJL
// printer on port 9100 of its address, against the hostile responders, and against an agent of
// the test's own that falls silent for a while (silenceable_agent.py). One table of
// profiles against the switches; each row checks the exit code, the lines on stdout, the log's
// fields, that no community shows in either, and every byte that reached the PJL printer. The
// rows run side by side, one thread for each address, so that the /verify rows' 60-second
// waits pass together; rows of one address run one after another.
#include <winsock2.h>

#include "unattended_support.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "peer.h"
#include "pjl_printer.h"

using harness::PjlAnswers;
using harness::PjlPrinter;
using unattended::joined;
using unattended::printableLines;
using unattended::replaced;
using unattended::shown;
using Phase = harness::PjlPrinter::Phase;

namespace {

const DWORD WAIT_MS = 60000;            // the tool's wait after the job
const DWORD POLL_MS = 5000;             // from one question to the next after the wait
const DWORD QUERY_LIMIT_MS = 10000;     // the most one question takes
const DWORD SLACK_MS = 500;             // the tool's clock and the printer's, a loop of either apart
const DWORD RESTART_SLACK_S = 2;        // whole seconds on both sides of the tool's restart sum

const std::string MODEL = "Vellanor LX-4";
const std::string OLD_FIRMWARE = "20240101";
const std::string CONFIG_SOURCE = "INFO CONFIG FIRMWARE DATECODE";
const std::string UNKNOWN = "\"?\"";

const std::string HP_REVISION_SOURCE = "SNMP 1.3.6.1.4.1.11.2.3.9.4.2.1.1.3.6.0";
const std::string HP_DATECODE_SOURCE = "SNMP 1.3.6.1.4.1.11.2.3.9.4.2.1.1.3.5.0";
const std::string M404 = "HP LaserJet Pro M404dn";
const std::string XEROX = "Xerox VersaLink B400 Printer; System 72.26.11, Controller 1.64.6";
const std::string EIGHT_BIT = "FW?? 2.0???????";    // b"FW\xe9\xfc 2.0\x00\r\n\t\x1b\xff\x80"

// A restart agent's boots: as the environment starts it, and the one a test appends.
const std::string RESTART_OLD = "2409048_052604";
const std::string RESTART_NEW = "2509515_000481";
const std::string RESTART_NEW_DATECODE = "20250915";
const DWORD BOOT_AFTER_JOB_MS = 5000;

// The test's own agent, which falls silent on the test's word: an address no profile has.
const char *const OWN_AGENT = "127.0.161.40";
const std::string OWN_AGENT_FIRMWARE = "2412120_000042";

const std::string UNREACHED = "Unable to connect to port 9100 on device";

// ---- The PJL printers beside the agents ----

PjlAnswers oldFirmware() { return harness::pjlFirmware(MODEL, OLD_FIRMWARE); }

// INFO ID alone names the printer: no firmware in INFO CONFIG or PRODINFO, so the agent's
// firmware, ranked above INFO ID, is the one that counts.
PjlAnswers idOnly()
{
    PjlAnswers answers = oldFirmware();
    answers.config = {UNKNOWN};
    answers.prodinfo = {UNKNOWN};
    return answers;
}

// Only asked: it never takes a job.
PjlPrinter::Script answering(const PjlAnswers &answers) { return {answers, answers, 0, PjlPrinter::NEVER_BACK, 0}; }

// Takes the job and stops listening for downMs, as a printer restarting does.
PjlPrinter::Script restarting(const PjlAnswers &answers, DWORD downMs) { return {answers, answers, 0, downMs, 0}; }

// Takes the job and goes on answering as before.
PjlPrinter::Script stayingUp(const PjlAnswers &answers) { return {answers, answers, 3600000, 3000, 0}; }

// ---- The table ----

enum class Reaches {
    Nobody,         // port 9100 is closed
    QueryOnly,      // the PJL printer, and the one query only
    Job,            // the query, the job exactly, then nothing but queries
};

// How a /verify row's printer comes back after the job, and when its answer may count.
struct Return {
    bool boots;                 // restart-1 boots BOOT_AFTER_JOB_MS after the job, with new firmware
    DWORD silentForMs;          // the test's own agent answers nothing from the job's end until this later
    DWORD answerMs;             // the answer that counted came this soon after its question's accept
    DWORD notBackBeforeMs;      // not back, whatever it answers, before this long after the job
};
const Return AT_ONCE = {false, 0, 2000, 0};
const Return BOOTS = {true, 0, 2000, 0};
// A plain print server's question ends at the query's limit.
const Return BOOTS_BEHIND_PLAIN = {true, 0, QUERY_LIMIT_MS + 2000, 0};
const Return PLAIN_ACCEPTS_AT_67 = {false, 0, QUERY_LIMIT_MS + 2000, 67000};
const Return SNMP_SILENT_UNTIL_75 = {false, 75000, QUERY_LIMIT_MS, 75000};

// What a hostile responder's datagrams come to: the tool asks again as if none had come (each
// GET three times in v2c, then three in v1), or takes the answer at the first GET.
enum class Spoiled { No, Ignored, Taken };

struct SnmpCase {
    const char *name;
    const char *address;            // the environment's variable holding the address, or the address
    bool pjl;                       // a PJL printer listens on port 9100 of the address
    PjlPrinter::Script printer;
    std::string switches;           // besides /host, /verifytime and /log; {secret}: the secret community
    unsigned verifySeconds;         // /verifytime; 0: not given
    std::string envCommunity;       // FLASH_SNMP_COMMUNITY of the run; empty: not set; {secret} as above
    DWORD code;
    std::vector<std::string> lines; // {host}, {delivered}; {s}: seconds after the job, {r}: of the restart
    std::string before, after;      // the log's firmware fields
    Reaches reaches;
    DWORD withinMs = 0;             // the run ends this soon; 0: not timed
    Return back = AT_ONCE;
    Spoiled spoiled = Spoiled::No;
};

std::string runs(const std::string &value, const std::string &source, const std::string &model,
                 const std::string &state)
{
    return "Printer {host} runs firmware " + value + " (" + source + "), model " + model + ", " + state;
}

std::string firmwareLine(const char *when, const std::string &value, const std::string &source)
{
    return std::string("Firmware ") + when + ": " + value + " (" + source + ")";
}

std::string unchanged(const std::string &value)
{
    return "{delivered}; it answered {s} s after the job, unchanged, did not restart: firmware " + value;
}

// What the huge responder's first string holds, cut where the tool cuts a value.
std::string hugeValue()
{
    std::string value = "HUGE";
    for (size_t i = 0; value.size() < 255; ++i)
        value += static_cast<char>('0' + i % 10);
    return value;
}

const std::vector<SnmpCase> &snmpCases()
{
    const std::string pjlReady = runs(OLD_FIRMWARE, CONFIG_SOURCE, MODEL, "ready");
    const std::string infoIdAlone = runs(MODEL, "INFO ID", MODEL, "ready");
    const std::string restartBefore = firmwareLine("before", RESTART_OLD, HP_REVISION_SOURCE);
    const std::string restartedToNew = "{delivered}; it answered {s} s after the job, firmware " + RESTART_OLD +
                                       " -> " + RESTART_NEW + ", restarted {r} s after the job";
    static const std::vector<SnmpCase> cases = {
        // No agent, a closed port: ICMP ends the SNMP side at once, not after 3 + 3 s of tries.
        {"NoAgentNothingOn9100", "FLASH_SNMP_NO_AGENT", false, {}, "/query", 0, "", 4, {UNREACHED}, "", "",
         Reaches::Nobody, 2000},
        {"NoAgentPjlAnswersAtOnce", "FLASH_SNMP_NO_AGENT", true, answering(oldFirmware()), "/query", 0, "", 0,
         {pjlReady}, OLD_FIRMWARE, "", Reaches::QueryOnly, 2000},

        // Each maker's object, port 9100 closed: SNMP alone has answered.
        {"HpDatecode", "FLASH_SNMP_HP_DATECODE", false, {}, "/query", 0, "", 0,
         {runs("20201022", HP_DATECODE_SOURCE, M404, "ready, printer idle")}, "20201022", "", Reaches::Nobody},
        {"HpRevision", "FLASH_SNMP_HP_REVISION", false, {}, "/query", 0, "", 0,
         {runs("2509515_000481", HP_REVISION_SOURCE, "HP Color LaserJet Pro M454dw", "ready, printer idle")},
         "2509515_000481", "", Reaches::Nobody},
        {"Brother", "FLASH_SNMP_BROTHER", false, {}, "/query", 0, "", 0,
         {runs("1.15", "SNMP 1.3.6.1.4.1.2435.2.4.3.1240.6.5.0", "Brother HL-L8360CDW series", "ready, printer idle")},
         "1.15", "", Reaches::Nobody},
        {"Kyocera", "FLASH_SNMP_KYOCERA", false, {}, "/query", 0, "", 0,
         {runs("2T8_2000.004.201", "SNMP 1.3.6.1.4.1.1347.43.5.4.1.5.1.1", "ECOSYS P3145dn", "ready, printer idle")},
         "2T8_2000.004.201", "", Reaches::Nobody},
        {"Canon", "FLASH_SNMP_CANON", false, {}, "/query", 0, "", 0,
         {runs("V03.07", "SNMP 1.3.6.1.4.1.1602.1.1.1.4.0", "Canon iR-ADV C5535 /P", "ready, printer idle")}, "V03.07",
         "", Reaches::Nobody},
        // ENTITY-MIB: the first instance that is not empty, named as the source.
        {"EntityFirmwareOnly", "FLASH_SNMP_ENTITY_ONLY", false, {}, "/query", 0, "", 0,
         {runs("V4.10 2021-03-04", "SNMP 1.3.6.1.2.1.47.1.1.1.1.9.2", "NetPrint NP-100", "ready, printer idle")},
         "V4.10 2021-03-04", "", Reaches::Nobody},
        {"EntitySoftwareOnly", "FLASH_SNMP_ENTITY_SOFTWARE", false, {}, "/query", 0, "", 0,
         {runs("3.4.1", "SNMP 1.3.6.1.2.1.47.1.1.1.1.10.2", "NetPrint NP-200", "ready, printer idle")}, "3.4.1", "",
         Reaches::Nobody},
        // sysDescr alone is the firmware and the model; neither hrDeviceStatus nor hrPrinterStatus:
        // both unknown.
        {"SysDescrOnly", "FLASH_SNMP_SYSDESCR_ONLY", false, {}, "/query", 0, "", 0,
         {runs(XEROX, "SNMP 1.3.6.1.2.1.1.1.0", XEROX, "state unknown, printer unknown")}, XEROX, "", Reaches::Nobody},
        // v2c unanswered, then v1, whose noSuchName for the objects it lacks takes them out.
        {"V1Only", "FLASH_SNMP_V1_ONLY", false, {}, "/query", 0, "", 0,
         {runs("20190613", HP_DATECODE_SOURCE, "HP LaserJet 4250", "ready, printer idle")}, "20190613", "",
         Reaches::Nobody},

        // "public" gets no answer: nothing at all, or PJL's answer alone.
        {"WrongCommunityNothingOn9100", "FLASH_SNMP_WRONG_COMMUNITY", false, {}, "/query", 0, "", 4, {UNREACHED}, "",
         "", Reaches::Nobody},
        {"WrongCommunityPjlAlone", "FLASH_SNMP_WRONG_COMMUNITY", true, answering(oldFirmware()), "/query", 0, "", 0,
         {pjlReady}, OLD_FIRMWARE, "", Reaches::QueryOnly},
        // The switch wins over the environment, either way round; neither ever shows.
        {"SecretBySwitchOverTheEnvironment", "FLASH_SNMP_SECRET", false, {}, "/query /community {secret}", 0, "public",
         0, {runs("2411111_000777", HP_REVISION_SOURCE, "HP LaserJet Enterprise M611dn", "ready, printer idle")},
         "2411111_000777", "", Reaches::Nobody},
        {"SecretByTheEnvironment", "FLASH_SNMP_SECRET", false, {}, "/query", 0, "{secret}", 0,
         {runs("2411111_000777", HP_REVISION_SOURCE, "HP LaserJet Enterprise M611dn", "ready, printer idle")},
         "2411111_000777", "", Reaches::Nobody},
        {"WrongSwitchOverTheSecretInTheEnvironment", "FLASH_SNMP_SECRET", false, {}, "/query /community fleet-wrong",
         0, "{secret}", 4, {UNREACHED}, "", "", Reaches::Nobody},

        // SNMP alone answers a query; a job needs port 9100.
        {"SnmpOnlyVerifyNeedsPort9100", "FLASH_SNMP_HP_DATECODE", false, {}, "/quiet /verify", 10, "", 4, {UNREACHED},
         "", "", Reaches::Nobody},
        // PJL and SNMP disagree: INFO CONFIG before the maker's object, the maker's object before
        // INFO ID; the model from INFO ID.
        {"PjlConfigOverTheMakersObject", "FLASH_SNMP_HP_DATECODE", true, answering(oldFirmware()), "/query", 0, "", 0,
         {runs(OLD_FIRMWARE, CONFIG_SOURCE, MODEL, "ready, printer idle")}, OLD_FIRMWARE, "", Reaches::QueryOnly},
        {"MakersObjectOverInfoId", "FLASH_SNMP_HP_REVISION", true, answering(idOnly()), "/query", 0, "", 0,
         {runs("2509515_000481", HP_REVISION_SOURCE, MODEL, "ready, printer idle")}, "2509515_000481", "",
         Reaches::QueryOnly},

        // hrDeviceStatus down: said by /query; /verify sends nothing, though PJL says ready, unless forced.
        {"StateDownQuery", "FLASH_SNMP_STATE_DOWN", false, {}, "/query", 0, "", 0,
         {runs("20201022", HP_DATECODE_SOURCE, M404, "not ready: hrDeviceStatus down, printer other")}, "20201022", "",
         Reaches::Nobody},
        {"StateDownVerifySendsNothing", "FLASH_SNMP_STATE_DOWN", true, answering(oldFirmware()), "/quiet /verify", 10,
         "", 10,
         {firmwareLine("before", OLD_FIRMWARE, CONFIG_SOURCE),
          "Printer {host} is not ready: hrDeviceStatus down, printer other; nothing sent"},
         OLD_FIRMWARE, "", Reaches::QueryOnly},
        {"StateDownVerifyForced", "FLASH_SNMP_STATE_DOWN", true, stayingUp(oldFirmware()), "/quiet /verify /force", 10,
         "", 0,
         {firmwareLine("before", OLD_FIRMWARE, CONFIG_SOURCE), firmwareLine("after", OLD_FIRMWARE, CONFIG_SOURCE),
          unchanged(OLD_FIRMWARE)},
         OLD_FIRMWARE, OLD_FIRMWARE, Reaches::Job},

        // Hostile responders: nothing they spoil is taken. Beside INFO ID, a datagram the tool
        // took would show its fw-rom-revision, which names that datagram, and "printer idle".
        {"HostileLengthsPastTheDatagram", "FLASH_SNMP_HOSTILE_OVERLONG", true, answering(idOnly()), "/query", 0, "", 0,
         {infoIdAlone}, MODEL, "", Reaches::QueryOnly, 0, AT_ONCE, Spoiled::Ignored},
        {"HostileWrongRequestId", "FLASH_SNMP_HOSTILE_WRONG_ID", true, answering(idOnly()), "/query", 0, "", 0,
         {infoIdAlone}, MODEL, "", Reaches::QueryOnly, 0, AT_ONCE, Spoiled::Ignored},
        {"HostileReplyFromAnotherPort", "FLASH_SNMP_HOSTILE_OTHER_PORT", true, answering(idOnly()), "/query", 0, "", 0,
         {infoIdAlone}, MODEL, "", Reaches::QueryOnly, 0, AT_ONCE, Spoiled::Ignored},
        // Neither way answers: a plain print server, and a responder that never answers.
        {"HostileSilentBehindAPlainPrintServer", "FLASH_SNMP_HOSTILE_SILENT", true,
         answering(harness::plainPrintServer()), "/query", 0, "", 8,
         {"Printer {host} gave no PJL answer within 10 s, and no SNMP answer"}, "unknown", "", Reaches::QueryOnly, 0,
         AT_ONCE, Spoiled::Ignored},
        {"HostileEightBitBytes", "FLASH_SNMP_HOSTILE_EIGHT_BIT", false, {}, "/query", 0, "", 0,
         {runs(EIGHT_BIT, HP_REVISION_SOURCE, EIGHT_BIT, "ready, printer idle")}, EIGHT_BIT, "", Reaches::Nobody, 0,
         AT_ONCE, Spoiled::Taken},
        {"HostileHugeAnswerReadWhole", "FLASH_SNMP_HOSTILE_HUGE", false, {}, "/query", 0, "", 0,
         {runs(hugeValue(), HP_REVISION_SOURCE, "Hostile huge", "ready, printer idle")}, hugeValue(), "",
         Reaches::Nobody, 0, AT_ONCE, Spoiled::Taken},
        {"HostileValidAfterMalformed", "FLASH_SNMP_HOSTILE_LATE_VALID", false, {}, "/query", 0, "", 0,
         {runs("LATE-VALID 2.0", HP_REVISION_SOURCE, "Hostile late-valid", "ready, printer idle")}, "LATE-VALID 2.0",
         "", Reaches::Nobody, 0, AT_ONCE, Spoiled::Taken},

        // /verify at restart-1, one after another: its uptime runs on; it restarts 5 s after the
        // job with new firmware, behind a PJL printer that gives INFO ID alone, or behind a
        // plain print server, whose questions take the whole 10 s. The firmware comes from
        // fw-rom-revision before and after.
        {"RestartAgentNotRestarted", "FLASH_SNMP_RESTART_1", true, restarting(idOnly(), 3000), "/quiet /verify", 20, "",
         0, {restartBefore, firmwareLine("after", RESTART_OLD, HP_REVISION_SOURCE), unchanged(RESTART_OLD)},
         RESTART_OLD, RESTART_OLD, Reaches::Job},
        {"RestartAgentRestartedWithNewFirmware", "FLASH_SNMP_RESTART_1", true, restarting(idOnly(), 3000),
         "/quiet /verify", 20, "", 0,
         {restartBefore, firmwareLine("after", RESTART_NEW, HP_REVISION_SOURCE), restartedToNew},
         RESTART_OLD, RESTART_NEW, Reaches::Job, 0, BOOTS},
        {"RestartAgentRestartedBehindAPlainPrintServer", "FLASH_SNMP_RESTART_1", true,
         restarting(harness::plainPrintServer(), 3000), "/quiet /verify", 20, "", 0,
         {restartBefore, firmwareLine("after", RESTART_NEW, HP_REVISION_SOURCE), restartedToNew},
         RESTART_OLD, RESTART_NEW, Reaches::Job, 0, BOOTS_BEHIND_PLAIN},

        // Back takes both: port 9100 accepting again while SNMP answers throughout (a plain
        // print server, which answers no PJL, down until 67 s after the job: not back at 60 or
        // 65 s), and SNMP answering again while port 9100 accepts and PJL answers (the test's
        // agent silent until 75 s after the job). hrDeviceStatus warning is ready.
        {"BackOnlyOnceItAcceptsOn9100", "FLASH_SNMP_STATE_WARNING", true,
         restarting(harness::plainPrintServer(), 67000), "/quiet /verify", 30, "", 0,
         {firmwareLine("before", "20201022", HP_DATECODE_SOURCE), firmwareLine("after", "20201022", HP_DATECODE_SOURCE),
          unchanged("20201022")},
         "20201022", "20201022", Reaches::Job, 0, PLAIN_ACCEPTS_AT_67},
        {"BackOnlyOnceSnmpAnswersAgain", OWN_AGENT, true, restarting(idOnly(), 3000), "/quiet /verify", 30, "", 0,
         {firmwareLine("before", OWN_AGENT_FIRMWARE, HP_REVISION_SOURCE),
          firmwareLine("after", OWN_AGENT_FIRMWARE, HP_REVISION_SOURCE), unchanged(OWN_AGENT_FIRMWARE)},
         OWN_AGENT_FIRMWARE, OWN_AGENT_FIRMWARE, Reaches::Job, 0, SNMP_SILENT_UNTIL_75},
    };
    return cases;
}

// ---- The test's own agent, which falls silent when told ----

// Milliseconds since 1970, the clock of the agents on the Linux side.
ULONGLONG unixMs()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const ULONGLONG ticks = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return (ticks - 116444736000000000ULL) / 10000;
}

bool writeFile(const std::string &path, const std::string &bytes, bool append)
{
    HANDLE file = CreateFileA(path.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, append ? OPEN_EXISTING : CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const BOOL whole = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return whole && written == bytes.size();
}

// A Unix moment as the Linux side reads it: seconds, a tenth.
std::string unixText(ULONGLONG ms) { return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100); }

bool exists(const std::string &path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// tests/unattended/silenceable_agent.py on UDP port 161 of an address, started as a Linux
// process (Wine starts one from CreateProcess): a socket of this program there would clash
// with the environment's agents on the other addresses. It answers as a printer with
// fw-rom-revision OWN_AGENT_FIRMWARE and a sysUpTime of an hour and more.
class SilenceableAgent {
public:
    struct Request {
        ULONGLONG atMs;     // Unix milliseconds
        bool answered;
    };

    SilenceableAgent() = default;
    ~SilenceableAgent() { stop(); }
    SilenceableAgent(const SilenceableAgent &) = delete;
    SilenceableAgent &operator=(const SilenceableAgent &) = delete;

    // Starts it and waits until it listens; false with the reason in *error.
    bool start(const char *address, std::string *error)
    {
        unixFolder_ = delivery::env("FLASH_TESTENV_DIR") + "/snmp-e2e-agent";
        folder_ = harness::windowsPath(unixFolder_);
        CreateDirectoryA(folder_.c_str(), nullptr);
        for (const char *name : {"\\requests.log", "\\silent-until", "\\listening"})
            DeleteFileA((folder_ + name).c_str());
        if (!writeFile(folder_ + "\\run", "", false)) {
            *error = "the agent's folder " + folder_ + " can't be written";
            return false;
        }
        std::string command = "/usr/bin/env python3 " + delivery::env("FLASH_SOURCE_DIR") +
                              "/tests/unattended/silenceable_agent.py " + unixFolder_ + " " + address + " " +
                              OWN_AGENT_FIRMWARE;
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
            *error = "the agent did not start: error " + std::to_string(GetLastError()) + ": " + command;
            return false;
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        running_ = true;
        if (!harness::waitUntil([this] { return exists(folder_ + "\\listening"); }, 20000)) {
            *error = "the agent did not listen on " + std::string(address) + ":161: " + command;
            return false;
        }
        return true;
    }

    // Answers nothing until the Unix moment untilMs.
    bool silenceUntil(ULONGLONG untilMs)
    {
        return writeFile(folder_ + "\\silent-until", unixText(untilMs) + "\n", false);
    }

    // Ends it, and waits until it has.
    void stop()
    {
        if (!running_)
            return;
        running_ = false;
        DeleteFileA((folder_ + "\\run").c_str());
        harness::waitUntil([this] { return !exists(folder_ + "\\listening"); }, 10000);
    }

    // What it was asked, from its record.
    std::vector<Request> requests() const
    {
        std::vector<Request> out;
        for (const std::string &line : unattended::lines(harness::readFile(folder_ + "\\requests.log"))) {
            const size_t blank = line.find(' ');
            if (blank == std::string::npos)
                continue;
            const double at = std::stod(line.substr(0, blank));
            out.push_back({static_cast<ULONGLONG>(at * 1000), line.compare(blank + 1, 9, "answered ") == 0});
        }
        return out;
    }

private:
    std::string unixFolder_, folder_;
    bool running_ = false;
};

// ---- What a row's run left ----

std::string secretCommunity() { return delivery::env("FLASH_SNMP_SECRET_COMMUNITY"); }

std::string withSecret(const std::string &text) { return replaced(text, "{secret}", secretCommunity()); }

// The communities a row gives, which must show nowhere.
std::vector<std::string> communitiesOf(const SnmpCase &c)
{
    std::vector<std::string> given = {secretCommunity()};
    const std::string switches = withSecret(c.switches);
    const size_t at = switches.find("/community ");
    if (at != std::string::npos)
        given.push_back(switches.substr(at + 11, switches.find(' ', at + 11) - at - 11));
    if (!c.envCommunity.empty())
        given.push_back(withSecret(c.envCommunity));
    return given;
}

std::string addressOf(const SnmpCase &c)
{
    return c.address[0] >= '0' && c.address[0] <= '9' ? c.address : delivery::env(c.address);
}

// restart-1's state file, as Windows sees it.
std::string restartState() { return harness::windowsPath(delivery::env("FLASH_SNMP_DIR") + "/restart-1.state"); }

struct RowRun {
    std::string host;
    std::string failure;                    // the row could not be run as it says; empty: it ran
    DWORD code = 99;
    std::string output, log;
    unattended::UtcSpan span = {0, 0};
    DWORD startedAt = 0, endedAt = 0;       // GetTickCount around the run, the start and its end
    std::vector<PjlPrinter::Connection> connections;
    std::string printerError;
    bool tookJob = false;
    DWORD jobEndedAt = 0;
    ULONGLONG jobEndedAtUnixMs = 0;         // the same moment by the Linux side's clock
    std::string bootLine;                   // what the test appended to restart-1's state
    std::vector<SilenceableAgent::Request> agentRequests;
    std::string hostileRequests;            // the lines the hostile responder recorded during the run
};

// The hostile responder's record of the requests to address (tests/snmp/hostile_responder.py).
std::string hostileLog(const std::string &address)
{
    return harness::windowsPath(delivery::env("FLASH_SNMP_DIR") + "/hostile/" + address + ".log");
}

// The row's run: its printer and agent set up, the tool to its end, the printer's record.
void runRow(const SnmpCase &c, RowRun *run)
{
    run->host = addressOf(c);
    std::unique_ptr<PjlPrinter> printer;
    if (c.pjl) {
        printer.reset(new PjlPrinter);
        if (!printer->listen(run->host.c_str(), c.printer)) {
            run->failure = "the PJL printer: " + printer->error();
            return;
        }
    }
    SilenceableAgent agent;
    if (c.back.silentForMs && !agent.start(run->host.c_str(), &run->failure))
        return;
    std::string kept;
    if (c.back.boots) {
        kept = harness::readFile(restartState());
        if (kept.empty()) {
            run->failure = "restart-1's state " + restartState() + " can't be read";
            return;
        }
    }
    const std::string log = unattended::freshTempFile(std::string("snmp-") + c.name + ".log");
    std::string arguments = withSecret(c.switches) + " /host " + run->host;
    if (c.verifySeconds)
        arguments += " /verifytime " + std::to_string(c.verifySeconds);
    arguments += " /log " + unattended::quoted(log);
    harness::StartOptions options;
    options.arguments = arguments;
    options.captureOutput = true;
    if (!c.envCommunity.empty())
        options.env.push_back({"FLASH_SNMP_COMMUNITY", withSecret(c.envCommunity)});
    const size_t hostileBefore = c.spoiled != Spoiled::No ? harness::readFile(hostileLog(run->host)).size() : 0;
    harness::FlashProcess tool;
    const ULONGLONG utcFrom = unattended::nowSeconds();
    run->startedAt = GetTickCount();
    if (!tool.start(options)) {
        run->failure = "the tool did not start: " + tool.lastError();
        return;
    }
    // The moment the job is in, the restart agent's next boot is set, or the test's agent silenced.
    if (printer && (c.back.boots || c.back.silentForMs)) {
        while (tool.running() && !printer->tookJob())
            Sleep(20);
        if (printer->tookJob()) {
            run->jobEndedAtUnixMs = unixMs() - (GetTickCount() - printer->jobEndedAt());
            if (c.back.silentForMs && !agent.silenceUntil(run->jobEndedAtUnixMs + c.back.silentForMs))
                run->failure = "the agent could not be silenced";
            if (c.back.boots) {
                const ULONGLONG at = run->jobEndedAtUnixMs + BOOT_AFTER_JOB_MS;
                run->bootLine = unixText(at) + " " + RESTART_NEW + " " + RESTART_NEW_DATECODE + "\n";
                if (!writeFile(restartState(), run->bootLine, true))
                    run->failure = "restart-1's boot could not be appended";
            }
        }
    }
    const DWORD limit = harness::WAIT_LIMIT_MS + 3000 * c.verifySeconds;
    const ::testing::AssertionResult finished = unattended::finish(tool, &run->code, &run->output, limit);
    run->endedAt = GetTickCount();
    run->span = unattended::since(utcFrom);
    if (!finished && run->failure.empty())
        run->failure = finished.message();
    run->log = harness::readFile(log);
    DeleteFileA(log.c_str());
    if (c.spoiled != Spoiled::No) {
        const std::string requests = harness::readFile(hostileLog(run->host));
        run->hostileRequests = requests.substr(requests.size() >= hostileBefore ? hostileBefore : 0);
    }
    if (c.back.boots && !writeFile(restartState(), kept, false) && run->failure.empty())
        run->failure = "restart-1's state could not be put back";
    agent.stop();
    run->agentRequests = agent.requests();
    if (printer) {
        if (!printer->waitIdle(10000) && run->failure.empty())
            run->failure = "a connection to the PJL printer stayed open after the run";
        printer->stop();
        run->printerError = printer->error();
        run->connections = printer->finished();
        run->tookJob = printer->tookJob();
        run->jobEndedAt = printer->jobEndedAt();
    }
}

// ---- Reading what the run said ----

// Whether actual is expected, where {s} and {r} in expected each stand for a whole number,
// which goes to (*numbers)['s'] or ['r'].
bool matches(const std::string &expected, const std::string &actual, std::map<char, long> *numbers)
{
    size_t e = 0, a = 0;
    while (e < expected.size()) {
        if (expected.compare(e, 3, "{s}") == 0 || expected.compare(e, 3, "{r}") == 0) {
            const size_t digits = actual.find_first_not_of("0123456789", a);
            const size_t end = digits == std::string::npos ? actual.size() : digits;
            if (end == a)
                return false;
            (*numbers)[expected[e + 1]] = std::stol(actual.substr(a, end - a));
            a = end;
            e += 3;
        } else if (a < actual.size() && expected[e] == actual[a]) {
            ++e;
            ++a;
        } else {
            return false;
        }
    }
    return a == actual.size();
}

// ---- The checks of one row ----

// Exit code, stdout, the log's fields, and no community anywhere; the numbers {s} and {r} said.
std::map<char, long> expectSaidAndLogged(const SnmpCase &c, const RowRun &run)
{
    EXPECT_EQ(run.code, c.code);
    std::vector<std::string> expected;
    for (const std::string &line : c.lines)
        expected.push_back(replaced(replaced(line, "{delivered}", unattended::deliveredLine(true, run.host)), "{host}",
                                    run.host));
    const std::vector<std::string> said = unattended::lines(run.output);
    std::map<char, long> numbers;
    bool same = said.size() == expected.size();
    for (size_t i = 0; same && i < said.size(); ++i)
        same = matches(expected[i], said[i], &numbers);
    EXPECT_TRUE(same) << "expected:\n" << joined(expected) << "\nsaid:\n" << run.output;
    EXPECT_TRUE(printableLines(run.output));
    EXPECT_TRUE(printableLines(run.log, true));
    for (const std::string &community : communitiesOf(c)) {
        EXPECT_EQ(run.output.find(community), std::string::npos) << "stdout shows the community " << community;
        EXPECT_EQ(run.log.find(community), std::string::npos) << "the log shows the community " << community;
    }

    const std::vector<std::string> logged = unattended::lines(run.log);
    EXPECT_EQ(logged.size(), 1u) << run.log;
    if (logged.empty())
        return numbers;
    unattended::LogLine line;
    EXPECT_TRUE(unattended::parseLogLine(logged[0], run.span, &line));
    const bool job = c.reaches == Reaches::Job;
    EXPECT_EQ(line.mode, c.switches.find("/query") != std::string::npos ? "query" : "quiet");
    EXPECT_EQ(line.transport, "network");
    EXPECT_EQ(line.target, run.host);
    EXPECT_EQ(line.delivered, job ? std::to_string(unattended::JOB_SIZE) : "0");
    EXPECT_EQ(line.size, std::to_string(unattended::JOB_SIZE));
    EXPECT_EQ(line.sha256, unattended::JOB_SHA256);
    EXPECT_EQ(line.code, std::to_string(c.code));
    EXPECT_EQ(line.firmwareBefore, c.before);
    EXPECT_EQ(line.firmwareAfter, c.after);
    std::map<char, long> loggedNumbers;
    EXPECT_TRUE(matches(joined(expected), line.message, &loggedNumbers)) << line.message;
    EXPECT_EQ(loggedNumbers, numbers) << "the numbers on stdout and in the log";
    return numbers;
}

// Every byte that reached the PJL printer: the query first; the job, when one was sent, exactly
// and once, right after it; then nothing but queries, the first after the wait, none past the
// limit. *counted: the question that ended the run's asking.
void expectPrinterGot(const SnmpCase &c, const RowRun &run, const PjlPrinter::Connection **counted)
{
    *counted = nullptr;
    EXPECT_EQ(run.printerError, "");
    const std::vector<PjlPrinter::Connection> &got = run.connections;
    ASSERT_FALSE(got.empty()) << "the PJL printer was never asked";
    EXPECT_TRUE(harness::isPjlQuery(got[0].bytes)) << "the first connection: " << shown(got[0]);
    if (c.reaches == Reaches::QueryOnly) {
        EXPECT_EQ(got.size(), 1u) << "connections besides the query";
        EXPECT_FALSE(run.tookJob) << "a job reached the printer";
        return;
    }
    ASSERT_GE(got.size(), 3u) << "the query, the job and a question after it";
    EXPECT_TRUE(got[1].job && got[1].bytes == unattended::job()) << "the job: " << shown(got[1]);
    EXPECT_TRUE(got[1].endedByClient) << "the job's connection was not closed by the tool";
    const DWORD jobConnected = got[1].acceptedAt;
    const DWORD limitMs = WAIT_MS + 1000 * c.verifySeconds;
    for (size_t i = 2; i < got.size(); ++i) {
        const DWORD at = got[i].acceptedAt - run.jobEndedAt;
        SCOPED_TRACE("connection " + std::to_string(i + 1) + " at " + std::to_string(at) + " ms after the job: " +
                     shown(got[i]));
        EXPECT_FALSE(got[i].job);
        EXPECT_TRUE(harness::isPjlQuery(got[i].bytes));
        EXPECT_GE(got[i].acceptedAt - jobConnected, WAIT_MS - SLACK_MS) << "asked before the wait was over";
        EXPECT_LE(at, limitMs + SLACK_MS) << "asked after the limit";
        if (i > 2 && got[i].acceptedAt - jobConnected < limitMs - SLACK_MS) {
            EXPECT_GE(got[i].acceptedAt - got[i - 1].acceptedAt, POLL_MS - SLACK_MS) << "asked again too soon";
        }
    }
    *counted = &got.back();
}

void expectRow(const SnmpCase &c, const RowRun &run)
{
    const std::map<char, long> numbers = expectSaidAndLogged(c, run);
    if (c.withinMs) {
        EXPECT_LE(run.endedAt - run.startedAt, c.withinMs) << "the run took too long";
    }
    if (c.spoiled != Spoiled::No) {
        // "TIME VERSION COMMUNITY get|getnext ID OIDS"; Snmp.Agents may ask too, with snmpget.
        size_t v2cGets = 0, v1Gets = 0;
        for (const std::string &line : unattended::lines(run.hostileRequests)) {
            v2cGets += line.find(" v2c public get ") != std::string::npos;
            v1Gets += line.find(" v1 public get ") != std::string::npos;
        }
        const bool ignored = c.spoiled == Spoiled::Ignored;
        EXPECT_GE(v2cGets, ignored ? 3u : 1u) << run.hostileRequests;
        EXPECT_GE(v1Gets, ignored ? 3u : 0u) << run.hostileRequests;
    }
    if (!c.pjl)
        return;
    const PjlPrinter::Connection *counted = nullptr;
    expectPrinterGot(c, run, &counted);
    if (c.reaches != Reaches::Job || !counted)
        return;

    // {s}: when the answer that counted came; not before the printer was back both ways.
    const auto s = numbers.find('s');
    ASSERT_TRUE(s != numbers.end()) << "no seconds after the job were said";
    const long countedAt = static_cast<long>(counted->acceptedAt - run.jobEndedAt);
    EXPECT_GE(s->second * 1000, countedAt - 2000) << "the seconds after the job";
    EXPECT_LE(s->second * 1000, countedAt + static_cast<long>(c.back.answerMs)) << "the seconds after the job";
    EXPECT_GE(s->second * 1000, static_cast<long>(c.back.notBackBeforeMs) - 1000) << "back before it was";

    // {r}: the restart by the agent's uptime, as the boot the test appended has it.
    if (c.back.boots) {
        EXPECT_NE(run.bootLine, "") << "the boot was not appended";
        const auto r = numbers.find('r');
        ASSERT_TRUE(r != numbers.end()) << "no restart was said";
        EXPECT_NEAR(r->second, static_cast<long>(BOOT_AFTER_JOB_MS / 1000), static_cast<long>(RESTART_SLACK_S))
            << "the restart's seconds after the job; the boot appended: " << run.bootLine;
    }

    // The test's agent: asked while silent after the wait, with port 9100 answering, and
    // answering again only once the silence was over.
    if (c.back.silentForMs) {
        size_t unansweredAfterTheWait = 0, answeredAfterTheJob = 0;
        for (const SilenceableAgent::Request &request : run.agentRequests) {
            const long long after = static_cast<long long>(request.atMs) - static_cast<long long>(run.jobEndedAtUnixMs);
            unansweredAfterTheWait += after >= static_cast<long long>(WAIT_MS - SLACK_MS) && !request.answered;
            answeredAfterTheJob += after > 0 && request.answered;
        }
        EXPECT_GT(unansweredAfterTheWait, 0u) << "the agent was not asked while it was silent";
        EXPECT_GT(answeredAfterTheJob, 0u) << "the agent was never asked once its silence was over";
        bool pjlAnsweredWhileSilent = false;
        for (size_t i = 2; i < run.connections.size(); ++i)
            pjlAnsweredWhileSilent = pjlAnsweredWhileSilent ||
                                     (run.connections[i].echoed &&
                                      run.connections[i].acceptedAt - run.jobEndedAt < c.back.silentForMs - SLACK_MS);
        EXPECT_TRUE(pjlAnsweredWhileSilent) << "no question after the wait met PJL answering while SNMP was silent";
    }
}

// ---- The test ----

TEST(SnmpE2eTest, ProfilesAgainstSwitches)
{
    ASSERT_TRUE(delivery::env("DISPLAY").empty()) << "these runs are made with no display";
    ASSERT_TRUE(delivery::env("FLASH_SNMP_COMMUNITY").empty()) << "every run would inherit the community";
    ASSERT_NE(delivery::env("FLASH_SNMP_DIR"), "") << "not in the test environment (tests/env.d/60-snmp-agents.sh)";
    ASSERT_NE(secretCommunity(), "") << "FLASH_SNMP_SECRET_COMMUNITY is not set";
    const std::vector<SnmpCase> &cases = snmpCases();
    for (const SnmpCase &c : cases)
        ASSERT_NE(addressOf(c), "") << c.name << ": " << c.address << " is not set";
    ASSERT_FALSE(unattended::job().empty()) << "the job of the tool under test";

    // The timed rows one at a time, before the others load the machine; then one thread for
    // each address, its rows in the table's order.
    std::vector<RowRun> runs(cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        if (cases[i].withinMs)
            runRow(cases[i], &runs[i]);
    std::map<std::string, std::vector<size_t>> byAddress;
    for (size_t i = 0; i < cases.size(); ++i)
        if (!cases[i].withinMs)
            byAddress[addressOf(cases[i])].push_back(i);
    std::vector<std::thread> threads;
    for (const auto &address : byAddress)
        threads.emplace_back([&cases, &runs, rows = address.second] {
            for (size_t i : rows)
                runRow(cases[i], &runs[i]);
        });
    for (std::thread &thread : threads)
        thread.join();

    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(std::string("row ") + cases[i].name + " at " + runs[i].host);
        if (!runs[i].failure.empty()) {
            ADD_FAILURE() << runs[i].failure;
            continue;
        }
        expectRow(cases[i], runs[i]);
    }
}

} // namespace
