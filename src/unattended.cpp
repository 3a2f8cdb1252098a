// Unattended runs: /quiet delivers without any window, /passive through the dialog that shows
// the target and the wait but takes no input. Both end with an exit code by what happened, say
// every message the dialog would show in a box on stdout, and append a line to the log.
#include "unattended.h"

#include <winsock.h>

#include <string.h>

#include "boxes.h"
#include "cmdline.h"
#include "confirm.h"
#include "delivery.h"
#include "dialog.h"
#include "job_check.h"
#include "printer_query.h"
#include "report.h"
#include "sha256.h"
#include "wait.h"

// ---- State of the one run, set from the command line and by the delivery's steps ----

static const int MESSAGES_SIZE = 2048;
static const int LOG_LINE_SIZE = 4096;
static const DWORD LOG_TURN_OFFSET_HIGH = 0x7FFFFFFF;   // the log writers' lock: byte 0x7FFFFFFF00000000

static RunOptions options;              // what the command line asked for
static HANDLE output;                   // stdout when the process has one, else null
static HANDLE logFile;                  // the log, open before anything is sent; null without /log
static DeliveryStep reachedStep;        // where the last delivery got to
static unsigned long handedOver;        // bytes of the job that the spooler or the socket took
static char messages[MESSAGES_SIZE];    // the run's messages, for its log line
static char listedPrinter[TARGET_SIZE];  // the queue as the spooler spells it, once found
static bool deliveryDone;               // the delivery has run to its end, failed or not
static ExitCode deliveryResult;         // and this is how it ended
static bool jobDelivered;               // the job went out whole
static DWORD deliveredAt;               // GetTickCount when it had
static char community[COMMUNITY_MAX_LENGTH + 1];  // SNMP's, from /community or the environment; never shown
static PrinterRecord before;            // what the printer reported before the job
static char firmwareBefore[PRINTER_VALUE_SIZE];  // the firmware then, for the log; empty when not asked
static char firmwareAfter[PRINTER_VALUE_SIZE];   // and after the wait; empty when not asked
static char confirmation[700];          // how the printer or its job came out, for the last line

// The printer the run is for: a queue by the spooler's own spelling once it was found in the
// list (its names ignore case), else as the command line gave it.
static const char *targetName()
{
    if (options.host)
        return options.host;
    return listedPrinter[0] ? listedPrinter : options.printer;
}

// ---- Where the words go: stdout when there is one, and the log ----

// An engine or a redirect gives a GUI process a stdout; a process started from a desktop has none.
static HANDLE findOutput()
{
    HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    if (handle == NULL || handle == INVALID_HANDLE_VALUE || GetFileType(handle) == FILE_TYPE_UNKNOWN)
        return NULL;
    return handle;
}

static void writeOutput(const char *text)
{
    DWORD written;
    if (output) {
        WriteFile(output, text, (DWORD)lstrlenA(text), &written, NULL);
        WriteFile(output, "\r\n", 2, &written, NULL);
    }
}

// A box's text on one line: its line breaks (and tabs, the log's separator) become blanks, and
// the line break that system texts end with is dropped.
static void flattenText(const char *text, char *flat, int size)
{
    int length = 0;
    for (; *text && length < size - 1; ++text)
        flat[length++] = (*text == '\r' || *text == '\n' || *text == '\t') ? ' ' : *text;
    while (length > 0 && flat[length - 1] == ' ')
        --length;
    flat[length] = '\0';
}

static void sayUnattended(const char *text)
{
    char flat[1024];
    flattenText(text, flat, sizeof flat);
    writeOutput(flat);
    int used = lstrlenA(messages);
    if (used + 2 + lstrlenA(flat) < MESSAGES_SIZE)
        wsprintfA(messages + used, "%s%s", used ? "; " : "", flat);
}

// ---- The run's report: its steps and bytes kept, its messages said, its host given ----

static void noteStep(void *, DeliveryStep step)
{
    reachedStep = step;
}

static void noteBytes(void *, unsigned long bytes)
{
    handedOver = bytes;
}

// No box waits in a run: its words go to stdout and the log.
static void sayMessage(void *, const char *text, const char *, UINT)
{
    sayUnattended(text);
}

// A network send's host is the one the run was asked for; the dialog shows the same text.
static int giveHost(void *, char *host, int size)
{
    if (!options.host)
        return 0;
    lstrcpynA(host, options.host, size);
    return lstrlenA(host);
}

static const DeliveryReport RUN_REPORT = { NULL, noteStep, noteBytes, sayMessage, giveHost };

// The usage and /info speak on stdout; started from a desktop they have none, and show a box
// as installers do. A quiet run shows nothing, whatever happens.
static void showText(const char *text, const char *title)
{
    DWORD written;
    if (output)
        WriteFile(output, text, (DWORD)lstrlenA(text), &written, NULL);
    else if (!options.quietAsked)
        MessageBoxA(NULL, text, title, MB_OK);
}

// Opened before anything is sent, for appending and shared, so that many runs at once can
// write into one file: each line goes out in one write, at the end of the file. Reading is
// asked for too, since only a handle that may read or write can take the writers' turn below.
static bool openLog()
{
    logFile = CreateFileA(options.logPath, FILE_APPEND_DATA | FILE_READ_DATA,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, NULL);
    if (logFile != INVALID_HANDLE_VALUE)
        return true;
    logFile = NULL;
    return false;
}

static void sayLogFailure(const char *what)
{
    DWORD code = GetLastError();
    char text[600];
    wsprintfA(text, "Couldn't %s the log %.300s: error %lu", what, options.logPath, code);
    sayUnattended(text);
}

static const char *modeName()
{
    switch (options.mode) {
    case RUN_QUIET: return "quiet";
    case RUN_QUERY: return "query";
    default:        return "passive";
    }
}

static bool writeLogLine(ExitCode code, unsigned long delivered, const char *hash)
{
    SYSTEMTIME now;
    GetSystemTime(&now);
    char target[TARGET_SIZE];
    flattenText(targetName(), target, sizeof target);
    char line[LOG_LINE_SIZE];
    wsprintfA(line, "%04u-%02u-%02uT%02u:%02u:%02uZ\t%s\t%s\t%s\t%lu\t%lu\t%s\t%d\t%s\t%s\t%.2048s\r\n",
              now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, modeName(),
              options.host ? "network" : "spooler", target, delivered, dwFirmwareFileSize, hash, (int)code,
              firmwareBefore, firmwareAfter, messages);
    DWORD length = (DWORD)lstrlenA(line), written = 0;
    // Windows puts each write to a file open for appending at its end in one step; Wine looks
    // up the end and then writes there, and runs at once would write over each other's lines.
    // The writers take turns by a lock on one byte far past the end of any log, where it holds
    // up no reader of the lines.
    OVERLAPPED turn = {};
    turn.OffsetHigh = LOG_TURN_OFFSET_HIGH;
    BOOL locked = LockFileEx(logFile, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn);
    BOOL whole = WriteFile(logFile, line, length, &written, NULL) && written == length;
    if (locked)
        UnlockFileEx(logFile, 0, 1, 0, &turn);
    return whole;
}

// ---- The run: the job, the printer, the delivery, the wait and the page ----

static ExitCode failedDelivery()
{
    switch (reachedStep) {
    case STEP_FINDING:  return EXIT_NO_SUCH_PRINTER;
    case STEP_STARTING: return EXIT_NOT_REACHED;
    default:            return EXIT_INCOMPLETE;
    }
}

// The run's transport, by what it was asked for: the host's port 9100, or the queue.
static int sendToTarget(char *target, const void *data, unsigned long length)
{
    if (options.host)
        return SendDataToNetHost(const_cast<void *>(data), length);
    return SendDataToSpooler(target, const_cast<void *>(data), length);
}

// ---- The printer asked before the job and after its wait ----

static void sayFormatted(const char *format, const char *first, const char *second = "", const char *third = "")
{
    char text[1024];
    wsprintfA(text, format, first, second, third);
    sayUnattended(text);
}

// A query that reached no printer says so in the delivery's own words, with its code.
static ExitCode unreached(QueryOutcome outcome)
{
    if (outcome == QUERY_NO_SUCH_HOST) {
        displayMsg2("Couldn't find printer: ", options.host);
        return EXIT_NO_SUCH_PRINTER;
    }
    displayMsg1("Unable to connect to port 9100 on device");
    return EXIT_NOT_REACHED;
}

// The community the printer is asked with: the switch's, else the environment's, else public.
// The environment keeps it out of every process list.
static void findCommunity()
{
    if (options.community)
        lstrcpynA(community, options.community, sizeof community);
    else if (!GetEnvironmentVariableA("FLASH_SNMP_COMMUNITY", community, sizeof community) || !community[0])
        lstrcpyA(community, "public");
}

// "not ready: 40021 CLOSE DOOR" as the reason after "is ".
static void sayNotReady(const PrinterRecord &record)
{
    sayFormatted("Printer %s is %s; nothing sent", options.host, record.stateWords);
}

// What the printer runs before its job, and whether it may take it: a printer that gives no
// answer may still take the job; one that is not ready, or already current, is sent nothing.
static ExitCode askBeforeJob(bool *sendNothing)
{
    static QueryResult result;
    QueryOutcome outcome = queryPrinter(options.host, community, RANK_NONE, &result);
    *sendNothing = false;
    if (outcome == QUERY_NO_SUCH_HOST || !result.connected)
        return unreached(outcome == QUERY_NO_SUCH_HOST ? outcome : QUERY_NOT_CONNECTED);
    before = result.record;
    lstrcpyA(firmwareBefore, before.firmware.value);
    char firmware[FIRMWARE_TEXT_SIZE];
    describeFirmware(before, firmware);
    sayFormatted("Firmware before: %s", firmware);
    bool answered = before.pjlAnswered || before.snmpAnswered;
    bool current = answered && options.expect && firmwareContains(firmwareBefore, options.expect);
    if (current && !options.force) {
        sayFormatted("Printer %s is already at firmware %s: nothing sent", options.host, firmwareBefore);
        *sendNothing = true;
        return EXIT_DELIVERED;
    }
    if (before.state == STATE_NOT_READY && !options.force) {
        sayNotReady(before);
        *sendNothing = true;
        return EXIT_NOT_READY;
    }
    return EXIT_DELIVERED;
}

// What sysUpTime says of the restart: the printer started again after the job ended when it
// had been up for less time than had passed since, both at the moment the uptime was read.
// Nothing is said without it.
static bool describeRestart(const PrinterRecord &after, char *words)
{
    unsigned long sinceJob = (after.uptimeReadAt - deliveredAt) / 1000;
    words[0] = '\0';
    bool restarted = after.uptimeKnown && after.uptimeSeconds < sinceJob;
    if (restarted)
        wsprintfA(words, ", restarted %lu s after the job", sinceJob - after.uptimeSeconds);
    else if (after.uptimeKnown)
        lstrcpyA(words, ", did not restart");
    return restarted;
}

// Back is a connection accepted again, and the answers the printer gave before: PJL from one
// that answered PJL, SNMP from one that answered SNMP, and one of them when a firmware is
// expected. The firmware after is read from the source it came from before.
static ExitCode confirmPrinterBack()
{
    static PrinterRecord after;
    // SNMP is asked again where it answered before, or where neither way did: a printer whose
    // SNMP is filtered away would cost each question its retries.
    bool askSnmp = before.snmpAnswered || !before.pjlAnswered;
    const BackWhen when = { before.pjlAnswered, before.snmpAnswered, options.expect != NULL, options.expect,
                            askSnmp ? community : NULL, before.rank };
    PrinterReturn back = awaitPrinter(options.host, when, options.verifySeconds, &after);
    lstrcpyA(firmwareAfter, after.firmware.value);
    if (back == PRINTER_SILENT) {
        wsprintfA(confirmation, "; it did not answer again within %lu s after the wait", options.verifySeconds);
        return EXIT_NO_ANSWER;
    }
    unsigned long seconds = (GetTickCount() - deliveredAt + 500) / 1000;
    char firmware[FIRMWARE_TEXT_SIZE], restart[64];
    describeFirmware(after, firmware);
    sayFormatted("Firmware after: %s", firmware);
    if (back == PRINTER_WRONG_FIRMWARE)
        sayFormatted("Printer %s answered with firmware %s, not %s", options.host, firmwareAfter, options.expect);
    bool restarted = describeRestart(after, restart);
    char change[2 * PRINTER_VALUE_SIZE + 40];
    if (lstrcmpA(firmwareBefore, firmwareAfter) != 0)
        wsprintfA(change, "firmware %s -> %s%s", firmwareBefore, firmwareAfter, restart);
    else if (restarted || !restart[0])
        wsprintfA(change, "firmware unchanged: %s%s", firmwareAfter, restart);
    else
        wsprintfA(change, "unchanged%s: firmware %s", restart, firmwareAfter);
    wsprintfA(confirmation, "; it answered %lu s after the job, %s", seconds, change);
    return back == PRINTER_WRONG_FIRMWARE ? EXIT_WRONG_FIRMWARE : EXIT_DELIVERED;
}

// A job the spooler took is the printer's once it has left the queue.
static ExitCode confirmJobLeft(const char *target)
{
    char words[JOB_WORDS_SIZE];
    JobFate fate = followSpoolerJob(target, dwSpoolerJobId, options.verifySeconds, words);
    wsprintfA(confirmation, "; its job %s", words);
    return fate == JOB_DONE ? EXIT_DELIVERED : EXIT_NO_ANSWER;
}

// ---- The run: the job, the printer, the delivery, the wait and the page ----

static ExitCode sendConfigPage(char *target)
{
    // The page's send counts its own bytes; the run reports the job's.
    int sent = sendToTarget(target, configpage, (unsigned long)lstrlenA(configpage));
    handedOver = dwFirmwareFileSize;
    if (sent != 1)
        return EXIT_CONFIG_FAILED;
    displayMsg1("Sent Configuration Page");
    return EXIT_DELIVERED;
}

static ExitCode deliver(char *target, void (*waitForPrinter)())
{
    if (!SendableJob())
        return EXIT_NO_FIRMWARE;
    lstrcpynA(listedPrinter, options.host ? "" : target, TARGET_SIZE);
    reachedStep = STEP_FINDING;
    handedOver = 0;
    if (options.verify && options.host) {
        bool sendNothing;
        ExitCode asked = askBeforeJob(&sendNothing);
        if (asked != EXIT_DELIVERED || sendNothing)
            return asked;
    }
    if (!sendToTarget(target, lpFirmwareFileData, dwFirmwareFileSize))
        return failedDelivery();
    handedOver = dwFirmwareFileSize;
    jobDelivered = true;
    deliveredAt = GetTickCount();
    if (!options.noWait)
        waitForPrinter();
    if (options.verify) {
        ExitCode confirmed = options.host ? confirmPrinterBack() : confirmJobLeft(target);
        if (confirmed != EXIT_DELIVERED)
            return confirmed;
    }
    return options.config ? sendConfigPage(target) : EXIT_DELIVERED;
}

static ExitCode deliverUnattended(char *target, void (*waitForPrinter)())
{
    deliveryResult = deliver(target, waitForPrinter);
    deliveryDone = true;
    return deliveryResult;
}

// The last words of a run: what was delivered, and its log line.
static int finishRun(ExitCode code)
{
    char hash[SHA256_HEX_SIZE] = "";
    if (lpFirmwareFileData)
        sha256Hex(lpFirmwareFileData, dwFirmwareFileSize, hash);
    unsigned long delivered = handedOver;
    if (jobDelivered) {
        char text[1200];
        wsprintfA(text, "Delivered %lu of %lu bytes to %s printer %.255s, SHA-256 %s%s", delivered, dwFirmwareFileSize,
                  options.host ? "network" : "spooler", targetName(), hash, confirmation);
        sayUnattended(text);
    }
    if (logFile && !writeLogLine(code, delivered, hash)) {
        sayLogFailure("write to");
        code = EXIT_LOG_FAILED;
    }
    return code;
}

static ExitCode runQuiet()
{
    if (!FindDownloadableFile()) {
        displayLastError();
        return EXIT_NO_FIRMWARE;
    }
    if (!CheckDownloadableFile())
        return EXIT_NO_FIRMWARE;
    char target[TARGET_SIZE] = "";
    if (options.printer && !FindListedPrinter(options.printer, target))
        return EXIT_NOT_REACHED;
    return deliverUnattended(target, QuietWait);
}

// The passive dialog's delivery: the run's own, with the dialog's wait.
static void deliverShown(void *, char *target, void (*waitForPrinter)())
{
    deliverUnattended(target, waitForPrinter);
}

// The dialog takes the run over from here: it shows the target, delivers when it has opened,
// and closes itself when the delivery is done.
static ExitCode runPassive()
{
    const PassiveRun passive = { options.host, options.printer, NULL, deliverShown };
    if (showDialog(&passive) == -1) {
        displayLastError();     // no dialog, as with no display: nothing was sent
        return EXIT_NOT_REACHED;
    }
    if (!deliveryDone) {
        sayUnattended("The dialog closed before the delivery started");
        return EXIT_NOT_REACHED;
    }
    return deliveryResult;
}

// Only the query goes to the printer: its firmware, its state, and with /expect whether it is
// the one. A printer that answers SNMP has answered, whatever its port 9100 does.
static ExitCode runQuery()
{
    FindDownloadableFile();     // the log names the job this exe carries, as every run's line does
    static QueryResult result;
    QueryOutcome outcome = queryPrinter(options.host, community, RANK_NONE, &result);
    if (outcome == QUERY_NO_SUCH_HOST || outcome == QUERY_NOT_CONNECTED)
        return unreached(outcome);
    if (outcome == QUERY_NO_ANSWER) {
        lstrcpyA(firmwareBefore, FIRMWARE_UNKNOWN);
        sayFormatted("Printer %s gave no PJL answer within 10 s, and no SNMP answer", options.host);
        return EXIT_NO_ANSWER;
    }
    const PrinterRecord &record = result.record;
    lstrcpyA(firmwareBefore, record.firmware.value);
    bool expected = !options.expect || firmwareContains(firmwareBefore, options.expect);
    char firmware[FIRMWARE_TEXT_SIZE], text[1024];
    describeFirmware(record, firmware);
    wsprintfA(text, "Printer %s runs firmware %s, model %s, %s", options.host, firmware, record.model, record.stateWords);
    if (!expected)
        wsprintfA(text + lstrlenA(text), ", not %s", options.expect);
    sayUnattended(text);
    return expected ? EXIT_DELIVERED : EXIT_WRONG_FIRMWARE;
}

static int showJobInfo()
{
    if (!FindDownloadableFile()) {
        installReport(&RUN_REPORT);
        displayLastError();
        return EXIT_NO_FIRMWARE;
    }
    char text[JOB_DESCRIPTION_SIZE];
    int intact = DescribeJob(text);
    showText(text, "Info");
    return intact ? EXIT_DELIVERED : EXIT_NO_FIRMWARE;
}

static int refuseCommandLine()
{
    static char text[USAGE_SIZE + 200];
    wsprintfA(text, "The command line was not understood: %s.\r\n\r\n", options.reason);
    formatUsage(text + lstrlenA(text));
    showText(text, "Error");
    return EXIT_BAD_COMMAND_LINE;
}

int runCommandLine(int argc, char **argv)
{
    parseCommandLine(argc, argv, &options);
    output = findOutput();
    if (options.mode == RUN_HELP) {
        static char usage[USAGE_SIZE];
        formatUsage(usage);
        showText(usage, "Info");
        return EXIT_DELIVERED;
    }
    if (options.mode == RUN_INFO)
        return showJobInfo();
    if (options.mode == RUN_REFUSED)
        return refuseCommandLine();
    installReport(&RUN_REPORT);
    findCommunity();
    if (options.logPath && !openLog()) {
        sayLogFailure("open");
        return EXIT_LOG_FAILED;
    }
    // The socket layer is the run's in both modes, started once here and stopped once, so that a
    // failure to start it ends the run with its code and log line: a passive run's dialog does
    // not start it again (a person's dialog ends the process there).
    WSADATA data;
    if (WSAStartup(0x0001, &data) != 0) {
        displayWSAError("WSAStartup");
        return finishRun(EXIT_NOT_REACHED);
    }
    ExitCode code = options.mode == RUN_QUIET ? runQuiet() : options.mode == RUN_QUERY ? runQuery() : runPassive();
    WSACleanup();
    return finishRun(code);
}
