// Unattended runs: the same exe, driven by its command line instead of a person, ending with
// an exit code that says what happened, its words on stdout and in a log instead of in boxes.
#pragma once

#include <windows.h>

#include "cmdline.h"

// Where a delivery got to. A failure before the printer was found, before the first byte went
// out, or after it, tells the caller whether the printer may hold part of the job.
enum DeliveryStep {
    STEP_FINDING,       // looking for the printer: its name or host
    STEP_STARTING,      // reaching it: socket, connect, open, start of document and page
    STEP_TRANSFERRING,  // the job on its way: write or send, end of page and document
};

void noteDeliveryStep(DeliveryStep step);
void noteBytesHandedOver(unsigned long bytes);

// True during an unattended run: every message goes to stdout and the log instead of a box.
bool speaksUnattended();
void sayUnattended(const char *text);

// The host a run without a dialog was given, in place of the host box's text; 0 when none.
int copyUnattendedHost(char *host, int size);

// The whole run of a command line with arguments; the result is the process's exit code.
int runCommandLine(int argc, char **argv);

// The passive dialog's part: the options it shows, and the delivery that ends it. The wait is
// the dialog's own.
const RunOptions &unattendedOptions();
ExitCode deliverUnattended(char *target, void (*waitForPrinter)());
