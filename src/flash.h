// What the unattended runs share with the dialog's code in flash.cpp: its state and the steps
// a run is made of, the same ones the dialog's commands take.
#pragma once

#include <windows.h>

extern HINSTANCE hMainInstance;
extern const void *lpFirmwareFileData;
extern DWORD dwFirmwareFileSize;
extern int directnet;
extern const char *configpage;

static const int TARGET_SIZE = 256;         // printer name read from the list, terminator included

INT_PTR CALLBACK DialogFunc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
int FindDownloadableFile();
int FindListedPrinter(const char *name, char listed[TARGET_SIZE]);
int SendDataTo(char *target, void *data, unsigned long length);
void QuietWait();
void displayLastError();
void displayMsg1(const char *text);
void displayWSAError(const char *name);
