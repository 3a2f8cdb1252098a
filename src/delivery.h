// The delivery: the embedded firmware job, the spooler's printers, and one payload sent whole to
// a printer through the spooler or to its port 9100. It knows no front-end: it reports through
// report.h.
#pragma once

#include <windows.h>

extern HINSTANCE hMainInstance;         // the executable's module, set by WinMain
extern const void *lpFirmwareFileData;  // the embedded firmware job; null until located
extern DWORD dwFirmwareFileSize;        // its length in bytes; 0 until located
extern BYTE printers[0x4000];           // the spooler's level-1 enumeration
extern int directnet;                   // 0: local mode (spooler printer), 1: network mode (host)
extern DWORD dwSpoolerJobId;            // the spooler's id of the last job started; 0 before any
extern const char *configpage;          // the configuration-page job, its terminator not sent
extern const unsigned long SEND_TIME_LIMIT_SECONDS;    // a network send call not done by then fails
extern const unsigned long SEND_PIECE_SIZE;            // the most that one network send call is given

static const int TARGET_SIZE = 256;     // printer name read from the list, terminator included

int FindDownloadableFile();
int EnumLocalPrinters(HWND dialog);
int FindListedPrinter(const char *name, char listed[TARGET_SIZE]);
int SendDataTo(char *target, void *data, unsigned long length);
int SendDataToSpooler(char *printerName, void *data, unsigned long length);
int SendDataToNetHost(void *data, unsigned long length);
