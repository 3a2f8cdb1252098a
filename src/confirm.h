// Confirming a delivery's result after the printer's wait: a network printer asked until it
// answers again, or a spooler job followed until it has left its queue.
#pragma once

#include <windows.h>

#include "pjl_answer.h"

static const unsigned long POLL_INTERVAL_MS = 5000;     // between two attempts to reach the printer
static const unsigned long JOB_POLL_INTERVAL_MS = 1000; // between two looks at a spooler job

enum PrinterReturn {
    PRINTER_BACK,           // it answered again (with the expected firmware, when one is expected)
    PRINTER_SILENT,         // it did not answer again within the limit
    PRINTER_WRONG_FIRMWARE, // it answered, but never with the expected firmware
};

// Reaches host every 5 seconds for at most limitSeconds, the last attempt at the limit. Back is
// a connection accepted on port 9100; with needsAnswer, an answer to the query too, and with
// expect (null: any), a firmware that contains it. after is the last answer, or unknown.
PrinterReturn awaitPrinter(const char *host, bool needsAnswer, const char *expect, unsigned long limitSeconds,
                           PjlAnswer *after);

enum JobFate {
    JOB_DONE,       // left the queue, or reported printed
    JOB_FAILED,     // reported a fault that holds it in the queue
    JOB_QUEUED,     // still in the queue at the limit
};

static const int JOB_WORDS_SIZE = 96;

// Follows job id of printer through the spooler (GetJob, level 1) for at most limitSeconds.
// words says how it ended: "left the queue", "was printed", "is offline", ...
JobFate followSpoolerJob(const char *printer, DWORD id, unsigned long limitSeconds, char words[JOB_WORDS_SIZE]);
