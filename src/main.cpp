// The firmware update tool's entry: one modal dialog that delivers the embedded firmware job to
// one printer, or, with arguments, the same delivery run unattended from the command line.
#include <windows.h>

#include <stdlib.h>

#include "delivery.h"
#include "dialog.h"
#include "unattended.h"

// With arguments the run ends with its own code; the dialog's end is always 0.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    hMainInstance = instance;
    if (__argc > 1)
        return runCommandLine(__argc - 1, __argv + 1);
    showDialog(NULL);
    return 0;
}
