// After the wait: the printer asked again until it is back, or its spooler job followed until
// it has left the queue. The time passes with the thread's windows answering.
#include "confirm.h"

#include <winspool.h>

#include <algorithm>
#include <iterator>
#include <string.h>

#include "printer_query.h"
#include "wait.h"

// Until the next attempt, interval after the last one (spent after start), but never past the
// limit, where the last attempt is made.
static void passUntilNext(DWORD start, DWORD spent, DWORD interval, DWORD limit)
{
    DWORD next = std::min(spent + interval, limit);
    DWORD now = GetTickCount() - start;
    if (next > now)
        PassTime(next - now);
}

// ---- A network printer, back on port 9100 ----

static bool answersAsAsked(const QueryResult &result, const BackWhen &when)
{
    const PrinterRecord &record = result.record;
    return result.connected && (!when.pjl || record.pjlAnswered) && (!when.snmp || record.snmpAnswered)
           && (!when.any || record.pjlAnswered || record.snmpAnswered);
}

static bool isBack(const char *host, const BackWhen &when, PrinterRecord *after, bool *answered)
{
    if (!when.pjl && !when.snmp && !when.any)
        return probePrinter(host) == QUERY_ANSWERED;
    static QueryResult result;
    queryPrinter(host, when.community, when.rank, &result);
    if (!answersAsAsked(result, when))
        return false;
    *after = result.record;
    *answered = true;
    return !when.expect || firmwareContains(after->firmware.value, when.expect);
}

static void clearRecord(PrinterRecord *record)
{
    memset(record, 0, sizeof *record);
    lstrcpyA(record->firmware.value, FIRMWARE_UNKNOWN);
    lstrcpyA(record->model, FIRMWARE_UNKNOWN);
    record->rank = RANK_NONE;
}

PrinterReturn awaitPrinter(const char *host, const BackWhen &when, unsigned long limitSeconds, PrinterRecord *after)
{
    DWORD start = GetTickCount(), limit = limitSeconds * 1000;
    bool answered = false;
    clearRecord(after);
    for (;;) {
        DWORD attempt = GetTickCount();
        if (isBack(host, when, after, &answered))
            return PRINTER_BACK;
        DWORD spent = attempt - start;
        if (spent >= limit)
            return answered ? PRINTER_WRONG_FIRMWARE : PRINTER_SILENT;
        passUntilNext(start, spent, POLL_INTERVAL_MS, limit);
    }
}

// ---- A spooler job, out of its queue ----

struct JobFault {
    DWORD status;
    const char *words;
};

// The statuses that hold a job in its queue until someone acts.
static const JobFault JOB_FAULTS[] = {
    { JOB_STATUS_ERROR,             "is in error" },
    { JOB_STATUS_OFFLINE,           "is offline" },
    { JOB_STATUS_PAPEROUT,          "is out of paper" },
    { JOB_STATUS_BLOCKED_DEVQ,      "is blocked" },
    { JOB_STATUS_USER_INTERVENTION, "is waiting for the user" },
    { JOB_STATUS_DELETED,           "was deleted" },
    { JOB_STATUS_DELETING,          "is being deleted" },
};

// The job's status now: JOB_DONE, JOB_FAILED or JOB_QUEUED (not yet out), with its words.
static JobFate lookAtJob(HANDLE printer, DWORD id, char words[JOB_WORDS_SIZE])
{
    alignas(8) static BYTE info[4096];
    DWORD needed = 0;
    // A spooler that no longer holds the job fails with ERROR_INVALID_PARAMETER; Wine's fails
    // without a code of its own.
    SetLastError(ERROR_SUCCESS);
    if (!GetJobA(printer, id, 1, info, sizeof info, &needed)) {
        DWORD code = GetLastError();
        if (code == ERROR_INVALID_PARAMETER || code == ERROR_SUCCESS) {
            lstrcpyA(words, "left the queue");
            return JOB_DONE;
        }
        wsprintfA(words, "could not be followed: GetJob failed with error %lu", code);
        return JOB_FAILED;
    }
    DWORD status = reinterpret_cast<const JOB_INFO_1A *>(info)->Status;
    if (status & JOB_STATUS_PRINTED) {
        lstrcpyA(words, "was printed");
        return JOB_DONE;
    }
    const JobFault *fault = std::find_if(std::begin(JOB_FAULTS), std::end(JOB_FAULTS),
                                         [&](const JobFault &f) { return (status & f.status) != 0; });
    if (fault == std::end(JOB_FAULTS))
        return JOB_QUEUED;
    lstrcpyA(words, fault->words);
    return JOB_FAILED;
}

JobFate followSpoolerJob(const char *printerName, DWORD id, unsigned long limitSeconds, char words[JOB_WORDS_SIZE])
{
    HANDLE printer = NULL;
    if (!OpenPrinterA(const_cast<LPSTR>(printerName), &printer, NULL)) {
        wsprintfA(words, "could not be followed: OpenPrinter failed with error %lu", GetLastError());
        return JOB_FAILED;
    }
    DWORD start = GetTickCount(), limit = limitSeconds * 1000;
    JobFate fate;
    for (;;) {
        DWORD spent = GetTickCount() - start;
        fate = lookAtJob(printer, id, words);
        if (fate != JOB_QUEUED || spent >= limit)
            break;
        passUntilNext(start, spent, JOB_POLL_INTERVAL_MS, limit);
    }
    if (fate == JOB_QUEUED)
        wsprintfA(words, "is still in the queue after %lu s", limitSeconds);
    ClosePrinter(printer);
    return fate;
}
