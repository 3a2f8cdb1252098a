// The printer's 60 seconds after a firmware send: shown on the dialog's bar while the dialog
// keeps working, or, without a dialog, passed in one sleep.
#pragma once

class CProgressBar;

extern CProgressBar *p_progressBar;     // the one progress bar, made by the dialog at start-up

static const unsigned long WAIT_SECONDS = 60;

void ScrollbarWait(unsigned long seconds);
void QuietWait();

// The thread's pending messages, dispatched: a dialog on this thread keeps answering.
void DispatchPendingMessages();
// Time that passes while a printer is asked again, with the thread's windows answering.
void PassTime(unsigned long ms);
