// Confirming a delivery's result after the printer's wait: a network printer asked until it
// answers again, or a spooler job followed until it has left its queue.
#pragma once

#include <windows.h>

#include "printer_query.h"

static const unsigned long POLL_INTERVAL_MS = 5000;     // between two attempts to reach the printer
static const unsigned long JOB_POLL_INTERVAL_MS = 1000; // between two looks at a spooler job

enum PrinterReturn {
    PRINTER_BACK,           // it answered again (with the expected firmware, when one is expected)
    PRINTER_SILENT,         // it did not answer again within the limit
    PRINTER_WRONG_FIRMWARE, // it answered, but never with the expected firmware
};

// What a printer must do again to count as back after its job.
struct BackWhen {
    bool pjl;               // answer the PJL query, as it did before the job
    bool snmp;              // answer SNMP, as it did before the job
    bool any;               // answer one way or the other (a firmware is expected)
    const char *expect;     // report a firmware that contains this; null: any
    const char *community;  // SNMP's
    FirmwareRank rank;      // the source the firmware came from before the job
};

// Reaches host every 5 seconds for at most limitSeconds, the last attempt at the limit. Back is
// a connection accepted on port 9100 and the answers that when asks for. after is the last
// answer (its firmware unknown when none came).
PrinterReturn awaitPrinter(const char *host, const BackWhen &when, unsigned long limitSeconds, PrinterRecord *after);

enum JobFate {
    JOB_DONE,       // left the queue, or reported printed
    JOB_FAILED,     // reported a fault that holds it in the queue
    JOB_QUEUED,     // still in the queue at the limit
};

static const int JOB_WORDS_SIZE = 96;

// Follows job id of printer through the spooler (GetJob, level 1) for at most limitSeconds.
// words says how it ended: "left the queue", "was printed", "is offline", ...
JobFate followSpoolerJob(const char *printer, DWORD id, unsigned long limitSeconds, char words[JOB_WORDS_SIZE]);
