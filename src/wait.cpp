// The timed wait after a firmware send, on the progress bar or without one.
#include "wait.h"

#include <windows.h>

#include "progressbar.h"

CProgressBar *p_progressBar;        // the one progress bar, made at start-up, never deleted

// The bar fills in ticks of 100 ms; between them the dialog's messages are dispatched, so the
// dialog keeps answering (and can be entered again) during the wait.
void ScrollbarWait(unsigned long seconds)
{
    unsigned long ticks = seconds * 10;
    p_progressBar->setRange(0, (int)ticks);
    p_progressBar->setStep(1);
    p_progressBar->setPos(0);
    for (unsigned long tick = 0; tick < ticks; ++tick) {
        Sleep(100);
        DispatchPendingMessages();
        p_progressBar->step();
    }
}

void DispatchPendingMessages()
{
    MSG message;
    while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

// In steps of 100 ms, as the bar's wait: a dialog that shows the run never looks hung.
void PassTime(unsigned long ms)
{
    for (unsigned long passed = 0; passed < ms; passed += 100) {
        Sleep(ms - passed < 100 ? ms - passed : 100);
        DispatchPendingMessages();
    }
}

// Without a dialog there is nothing to show or to keep answering: the printer's time passes
// in one sleep.
void QuietWait()
{
    Sleep(WAIT_SECONDS * 1000);
}
