// The update dialog, the tool's face for a person: pick a printer or type a host, send the
// firmware, wait, print the configuration page. A passive run shows its delivery in it too.
#pragma once

#include <windows.h>

// A passive run, handed to the dialog by the one that opens it: the target the dialog shows as a
// person would have picked or typed it, and the run's delivery, which the dialog starts once it
// has opened and which takes the dialog's wait. The socket layer is the run's: started before
// the dialog opens and stopped after it has closed.
struct PassiveRun {
    const char *host;       // the network printer; null for a spooler queue
    const char *printer;    // the queue, as it was asked for
    void *context;          // handed back to deliver
    void (*deliver)(void *context, char *target, void (*waitForPrinter)());
};

INT_PTR CALLBACK DialogFunc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The dialog, modal, with no owner, until it closes: for a person (passive null) or to show a
// passive run. DialogBoxParamA's result: -1 when it could not be made.
INT_PTR showDialog(const PassiveRun *passive);
