// The seam between the delivery and the front-end that runs it: where a delivery got to, the
// bytes it handed over, each message with the title and style of its box, and the host of a
// network send. The dialog's ways are the default: its boxes, and the text of its host box.
#pragma once

#include <windows.h>

// Where a delivery got to. A failure before the printer was found, before the first byte went
// out, or after it, tells the caller whether the printer may hold part of the job.
enum DeliveryStep {
    STEP_FINDING,       // looking for the printer: its name or host
    STEP_STARTING,      // reaching it: socket, connect, open, start of document and page
    STEP_TRANSFERRING,  // the job on its way: write or send, end of page and document
};

// A front-end's answers to the delivery, each called with the context installed with them.
struct DeliveryReport {
    void *context;
    void (*onStep)(void *context, DeliveryStep step);
    void (*onBytes)(void *context, unsigned long bytes);   // the job's bytes handed over so far
    void (*onMessage)(void *context, const char *text, const char *title, UINT style);
    int (*hostFor)(void *context, char *host, int size);   // the host text and its length; 0: none
};

extern HWND hMainWnd;   // the dialog, set first at its start-up; the default host is its host box's

// The report the deliveries speak through from now on; null puts the dialog's back.
void installReport(const DeliveryReport *report);

void reportStep(DeliveryStep step);
void reportBytes(unsigned long bytes);
void reportMessage(const char *text, const char *title, UINT style);
int reportHost(char *host, int size);
