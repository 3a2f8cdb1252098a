// The seam the delivery reports through, and its default: the dialog's boxes and host box.
#include "report.h"

#include "../res/resource.h"

HWND hMainWnd;      // the dialog, set first at start-up; the network send reads its host box

static void ignoreStep(void *, DeliveryStep) {}

static void ignoreBytes(void *, unsigned long) {}

// Every box has no owner window: the dialog stays enabled behind it.
static void showBox(void *, const char *text, const char *title, UINT style)
{
    MessageBoxA(NULL, text, title, style);
}

static int readHostBox(void *, char *host, int size)
{
    return (int)SendDlgItemMessageA(hMainWnd, IDC_HOSTBOX, WM_GETTEXT, size, (LPARAM)host);
}

static const DeliveryReport DIALOG_REPORT = { NULL, ignoreStep, ignoreBytes, showBox, readHostBox };
static const DeliveryReport *installed = &DIALOG_REPORT;   // the front-end's report, or the dialog's

void installReport(const DeliveryReport *report)
{
    installed = report ? report : &DIALOG_REPORT;
}

void reportStep(DeliveryStep step)
{
    installed->onStep(installed->context, step);
}

void reportBytes(unsigned long bytes)
{
    installed->onBytes(installed->context, bytes);
}

void reportMessage(const char *text, const char *title, UINT style)
{
    installed->onMessage(installed->context, text, title, style);
}

int reportHost(char *host, int size)
{
    return installed->hostFor(installed->context, host, size);
}
