// What the in-process tests reach in src/flash.cpp: its process-wide state and functions.
#pragma once

#include <windows.h>

class CProgressBar;

extern HINSTANCE hMainInstance;
extern HWND hMainWnd;
extern CProgressBar *p_progressBar;
extern HBITMAP hFaceSmile;
extern const void *lpFirmwareFileData;
extern DWORD dwFirmwareFileSize;
extern HWND hExitButton;
extern HWND hSendButton;
extern HWND hConfigButton;
extern HWND hComboBox;
extern HWND hComboText;
extern HWND hHostBox;
extern HWND hHostText;
extern BYTE printers[0x4000];
extern int sent_fw_update;
extern int directnet;
extern const char *configpage;
extern const char *localtext;
extern const char *nettext;
extern const unsigned long SEND_TIME_LIMIT_SECONDS;
extern const unsigned long SEND_PIECE_SIZE;

INT_PTR CALLBACK DialogFunc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
int FindDownloadableFile();
int EnumLocalPrinters(HWND dialog);
int SendDataTo(char *target, void *data, unsigned long length);
int SendDataToSpooler(char *printerName, void *data, unsigned long length);
int SendDataToNetHost(void *data, unsigned long length);
void ScrollbarWait(unsigned long seconds);
void displayLastError();
void displayMsg1(const char *text);
void displayMsg2(const char *first, const char *second);
void displayMsg3(const char *first, const char *second, const char *third);
void displayWSAError(const char *name);
