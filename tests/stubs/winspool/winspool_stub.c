// Stand-in winspool.drv for the delivery tests: answers the spooler calls the tool imports,
// records each call with its arguments, and fails the step a test names with a chosen code.
//
// Loaded in place of the system's spooler DLL when it sits next to the test program and the
// program runs with WINEDLLOVERRIDES="winspool.drv=n". A test controls it through the exports
// declared in winspool_stub.h: stub_winspool_magic (proves this DLL is the one loaded),
// stub_reset (no failures, no printers, nothing recorded), stub_configure (which step fails, with
// which last-error; the WritePrinter script; the printer names EnumPrintersA answers; the job
// states GetJobA answers in turn) and stub_calls (what was called so far). Every call made after a failure succeeds, leaving the
// configured noise code, so a test can tell whose code the tool reports.
#include <windows.h>
#include <winspool.h>

#include <string.h>

#include "winspool_stub.h"

static StubSpoolerConfig config;        // what the test asked for; all zero: nothing fails
static StubCall calls[STUB_MAX_CALLS];  // the first STUB_MAX_CALLS calls
static LONG callCount;                  // every call, also those past the record
static int writesAnswered;              // WritePrinter calls answered so far, for the script
static int jobAnswers;                  // GetJobA calls answered so far, for the job states

static void copyText(char *to, BOOL *isNull, const char *from)
{
    *isNull = from == NULL;
    to[0] = '\0';
    if (from)
        lstrcpynA(to, from, STUB_TEXT_SIZE);
}

static StubCall *record(int step, HANDLE handle)
{
    static StubCall overflow;           // recording target past the end; never read
    StubCall *call = callCount < STUB_MAX_CALLS ? &calls[callCount] : &overflow;
    ++callCount;
    memset(call, 0, sizeof *call);
    call->step = step;
    call->handle = handle;
    call->tick = GetTickCount();
    return call;
}

static void leaveError(DWORD error)
{
    if (error != STUB_KEEP_ERROR)
        SetLastError(error);
}

// The common answer: fail with the configured code when this step is the failing one,
// otherwise succeed and leave the noise code.
static BOOL answer(int step)
{
    if (config.failStep == step) {
        SetLastError(config.failError);
        return FALSE;
    }
    leaveError(config.noiseError);
    return TRUE;
}

// ---- Control exports ----

DWORD stub_winspool_magic(void)
{
    return STUB_WINSPOOL_MAGIC;
}

void stub_reset(void)
{
    memset(&config, 0, sizeof config);
    config.noiseError = STUB_KEEP_ERROR;
    memset(calls, 0, sizeof calls);
    callCount = 0;
    writesAnswered = 0;
    jobAnswers = 0;
}

void stub_configure(const StubSpoolerConfig *wanted)
{
    config = *wanted;
}

const StubCall *stub_calls(LONG *count)
{
    *count = callCount;
    return calls;
}

// ---- The spooler calls ----

WINBOOL WINAPI OpenPrinterA(LPSTR name, LPHANDLE printer, LPPRINTER_DEFAULTSA defaults)
{
    StubCall *call = record(STUB_OPEN, STUB_PRINTER_HANDLE);
    copyText(call->text[0], &call->textNull[0], name);
    call->defaultsNull = defaults == NULL;
    if (!answer(STUB_OPEN))
        return FALSE;
    *printer = STUB_PRINTER_HANDLE;
    return TRUE;
}

DWORD WINAPI StartDocPrinterA(HANDLE printer, DWORD level, LPBYTE info)
{
    StubCall *call = record(STUB_START_DOC, printer);
    call->level = level;
    if (level == 1 && info) {
        const DOC_INFO_1A *document = (const DOC_INFO_1A *)info;
        copyText(call->text[0], &call->textNull[0], document->pDocName);
        copyText(call->text[1], &call->textNull[1], document->pOutputFile);
        copyText(call->text[2], &call->textNull[2], document->pDatatype);
    }
    return answer(STUB_START_DOC) ? STUB_JOB_ID : 0;
}

WINBOOL WINAPI StartPagePrinter(HANDLE printer)
{
    record(STUB_START_PAGE, printer);
    return answer(STUB_START_PAGE);
}

WINBOOL WINAPI WritePrinter(HANDLE printer, LPVOID data, DWORD length, LPDWORD written)
{
    StubCall *call = record(STUB_WRITE, printer);
    call->data = data;
    call->length = length;
    int index = writesAnswered++;
    *written = 0;
    if (index >= config.writeCount) {
        if (!answer(STUB_WRITE))
            return FALSE;
        *written = length;
        return TRUE;
    }
    const StubWrite *scripted = &config.writes[index];
    DWORD taken = length;
    if (scripted->take != STUB_TAKE_ALL && (DWORD)scripted->take < length)
        taken = (DWORD)scripted->take;
    *written = taken;
    leaveError(scripted->error);
    return scripted->result;
}

WINBOOL WINAPI EndPagePrinter(HANDLE printer)
{
    record(STUB_END_PAGE, printer);
    return answer(STUB_END_PAGE);
}

WINBOOL WINAPI EndDocPrinter(HANDLE printer)
{
    record(STUB_END_DOC, printer);
    return answer(STUB_END_DOC);
}

WINBOOL WINAPI AbortPrinter(HANDLE printer)
{
    record(STUB_ABORT, printer);
    return answer(STUB_ABORT);
}

WINBOOL WINAPI ClosePrinter(HANDLE printer)
{
    record(STUB_CLOSE, printer);
    return answer(STUB_CLOSE);
}

// Level-1 records first, then their texts, all inside the caller's buffer, as the spooler
// lays them out. A buffer too small fails with 122 and the size needed.
WINBOOL WINAPI EnumPrintersA(DWORD flags, LPSTR name, DWORD level, LPBYTE buffer, DWORD size,
                             LPDWORD needed, LPDWORD returned)
{
    StubCall *call = record(STUB_ENUM, NULL);
    call->flags = flags;
    copyText(call->text[0], &call->textNull[0], name);
    call->level = level;
    call->data = buffer;
    call->length = size;
    *returned = 0;
    if (config.failStep == STUB_ENUM) {
        *needed = config.enumNeeded;
        SetLastError(config.failError);
        return FALSE;
    }
    DWORD total = config.printerCount * (DWORD)sizeof(PRINTER_INFO_1A);
    for (int i = 0; i < config.printerCount; ++i)
        total += 2 * (lstrlenA(config.printers[i]) + 1) + 1;
    *needed = total;
    if (total > size || (total > 0 && !buffer)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    PRINTER_INFO_1A *records = (PRINTER_INFO_1A *)buffer;
    char *texts = (char *)(records + config.printerCount);
    for (int i = 0; i < config.printerCount; ++i) {
        int bytes = lstrlenA(config.printers[i]) + 1;
        records[i].Flags = PRINTER_ENUM_ICON8;
        records[i].pName = texts;
        memcpy(texts, config.printers[i], bytes);
        texts += bytes;
        records[i].pDescription = texts;
        memcpy(texts, config.printers[i], bytes);
        texts += bytes;
        records[i].pComment = texts;
        *texts++ = '\0';
    }
    *returned = config.printerCount;
    leaveError(config.noiseError);
    return TRUE;
}

// The job's state as the script has it at this answer: each entry for its count of answers,
// the last one for good; with no script, the job has left the queue.
static DWORD scriptedJobStatus(int answer)
{
    for (int i = 0; i < config.jobStateCount; ++i) {
        if (answer < config.jobStates[i].answers || i == config.jobStateCount - 1)
            return config.jobStates[i].status;
        answer -= config.jobStates[i].answers;
    }
    return STUB_JOB_GONE;
}

// Level 1 only, as the spooler lays it out: the record, then its texts. A buffer too small fails
// with 122 and the size needed, and is no answer of the script. A job that has left the queue
// fails with 87, as the spooler answers for a job id it does not hold; so does any id but the
// one StartDocPrinterA handed out.
WINBOOL WINAPI GetJobA(HANDLE printer, DWORD jobId, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed)
{
    static const char document[] = "Firmware Update";
    StubCall *call = record(STUB_GET_JOB, printer);
    call->jobId = jobId;
    call->level = level;
    call->length = size;
    call->jobStatus = STUB_JOB_ASKED_SIZE;
    if (config.failStep == STUB_GET_JOB) {
        SetLastError(config.failError);
        return FALSE;
    }
    if (level != 1) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    const DWORD total = (DWORD)(sizeof(JOB_INFO_1A) + sizeof document);
    if (needed)
        *needed = total;
    const DWORD status = jobId == STUB_JOB_ID ? scriptedJobStatus(jobAnswers) : STUB_JOB_GONE;
    if (status != STUB_JOB_GONE && (size < total || !buffer)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    if (jobId == STUB_JOB_ID)
        ++jobAnswers;
    call->jobStatus = status;
    if (status == STUB_JOB_GONE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    JOB_INFO_1A *job = (JOB_INFO_1A *)buffer;
    memset(job, 0, sizeof *job);
    job->JobId = jobId;
    job->pDocument = (LPSTR)(job + 1);
    memcpy(job->pDocument, document, sizeof document);
    job->Status = status;
    job->Priority = 1;
    GetSystemTime(&job->Submitted);
    leaveError(config.noiseError);
    return TRUE;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH)
        stub_reset();
    return TRUE;
}
