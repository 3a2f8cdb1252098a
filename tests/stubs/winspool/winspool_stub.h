// Control interface of the stand-in winspool.drv: what a test configures and what it reads back.
// The test reaches these exports with GetProcAddress(GetModuleHandleA("winspool.drv"), ...).
#pragma once

#include <windows.h>

#define STUB_WINSPOOL_MAGIC 0x57535442u     // answer of stub_winspool_magic: the stand-in is loaded
#define STUB_KEEP_ERROR     0xFFFFFFFFu     // as a last-error setting: leave the caller's value alone
#define STUB_TAKE_ALL       (-1L)           // as a written count: the spooler takes every byte offered
#define STUB_PRINTER_HANDLE ((HANDLE)(ULONG_PTR)0x5A5A0100u)  // the handle OpenPrinterA hands out
#define STUB_JOB_ID         42u             // the job id StartDocPrinterA hands out

#define STUB_JOB_GONE       0xFFFFFFFFu     // as a job status: GetJobA fails with 87, the job has left the queue
#define STUB_JOB_ASKED_SIZE 0xFFFFFFFEu     // as a recorded job status: the buffer was too small, nothing answered

#define STUB_MAX_CALLS      64
#define STUB_MAX_WRITES     8
#define STUB_MAX_JOB_STATES 8
#define STUB_MAX_PRINTERS   32
#define STUB_TEXT_SIZE      80

// The spooler calls the stand-in answers; also the step a test makes fail.
enum StubStep {
    STUB_NONE = 0,
    STUB_OPEN,          // OpenPrinterA
    STUB_START_DOC,     // StartDocPrinterA
    STUB_START_PAGE,    // StartPagePrinter
    STUB_WRITE,         // WritePrinter
    STUB_END_PAGE,      // EndPagePrinter
    STUB_END_DOC,       // EndDocPrinter
    STUB_ABORT,         // AbortPrinter
    STUB_CLOSE,         // ClosePrinter
    STUB_ENUM,          // EnumPrintersA
    STUB_GET_JOB        // GetJobA
};

// One WritePrinter answer of a script: the n-th call gets the n-th entry.
typedef struct StubWrite {
    BOOL result;        // what the call returns
    LONG take;          // bytes reported written (clamped to what was offered), or STUB_TAKE_ALL
    DWORD error;        // last-error the call leaves, or STUB_KEEP_ERROR
} StubWrite;

// What GetJobA answers for a while: the job's Status (JOB_STATUS_*, 0 while it waits in the
// queue) or STUB_JOB_GONE, for this many answers; the last entry answers from then on.
typedef struct StubJobState {
    DWORD status;
    int answers;
} StubJobState;

typedef struct StubSpoolerConfig {
    int failStep;               // enum StubStep: this call fails every time; STUB_NONE for none
    DWORD failError;            // last-error the failing call leaves
    DWORD noiseError;           // last-error every succeeding call leaves, or STUB_KEEP_ERROR
    int writeCount;             // entries in writes; calls past them take all and succeed
    StubWrite writes[STUB_MAX_WRITES];
    int printerCount;           // EnumPrintersA answers these names, in this order
    char printers[STUB_MAX_PRINTERS][STUB_TEXT_SIZE];
    DWORD enumNeeded;           // when EnumPrintersA fails by failStep: the size it reports needed
    int jobStateCount;          // entries in jobStates; none: the job has left (GetJobA fails with 87)
    StubJobState jobStates[STUB_MAX_JOB_STATES];
} StubSpoolerConfig;

// One recorded call, with the arguments that matter for it.
typedef struct StubCall {
    int step;                   // enum StubStep
    HANDLE handle;              // printer handle passed (OpenPrinterA: the one handed out)
    DWORD level;                // StartDocPrinterA, EnumPrintersA, GetJobA
    BOOL textNull[3];           // which of text[] were null pointers
    char text[3][STUB_TEXT_SIZE];  // OpenPrinterA: name; StartDocPrinterA: pDocName, pOutputFile,
                                   // pDatatype; EnumPrintersA: server name
    BOOL defaultsNull;          // OpenPrinterA: PRINTER_DEFAULTS was null
    const void *data;           // WritePrinter: buffer; EnumPrintersA: buffer
    DWORD length;               // WritePrinter: bytes offered; EnumPrintersA, GetJobA: buffer size
    DWORD flags;                // EnumPrintersA
    DWORD jobId;                // GetJobA
    DWORD jobStatus;            // GetJobA: the Status answered, STUB_JOB_GONE or STUB_JOB_ASKED_SIZE
    DWORD tick;                 // GetTickCount when the call was made
} StubCall;

typedef DWORD (*StubWinspoolMagicFn)(void);
typedef void (*StubResetFn)(void);
typedef void (*StubConfigureFn)(const StubSpoolerConfig *config);
typedef const StubCall *(*StubCallsFn)(LONG *count);
