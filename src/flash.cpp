// The firmware update tool: one modal dialog that delivers the embedded firmware job to one
// printer, through the local spooler as a RAW document or over TCP port 9100.
#include <windows.h>
#include <winsock.h>
#include <winspool.h>

#include <stdlib.h>
#include <string.h>

#include "flash.h"
#include "progressbar.h"
#include "unattended.h"
#include "../res/resource.h"

// ---- State: process-wide, set at start-up or by the commands, never released ----

HINSTANCE hMainInstance;            // the executable's module, set by WinMain
HWND hMainWnd;                      // the dialog, set first at start-up; the network send reads its host box
CProgressBar *p_progressBar;        // the one progress bar, made at start-up, never deleted
HBITMAP hFaceSmile;                 // the smiling face, loaded at start-up, shown after a firmware send
const void *lpFirmwareFileData;     // the embedded firmware job; null until located
DWORD dwFirmwareFileSize;           // its length in bytes; 0 until located
HWND hExitButton;                   // "E&xit", set at start-up
HWND hSendButton;                   // "&Send Firmware", set at start-up
HWND hConfigButton;                 // "&Print Config", set at start-up; hidden for the whole run
HWND hComboBox;                     // drop-down list of the spooler's printers, set at start-up
HWND hComboText;                    // label of the list, set at start-up
HWND hHostBox;                      // host name or address entry, set at start-up
HWND hHostText;                     // label of the host entry, set at start-up
alignas(8) BYTE printers[0x4000];   // the spooler's level-1 enumeration, filled once at start-up
int sent_fw_update;                 // 1 once a firmware send has succeeded; never cleared
int directnet;                      // 0: local mode (spooler printer), 1: network mode (host)
WNDPROC netButtonProc;              // the "&Net" button's own window procedure, kept by its subclass

const char *configpage = "\x1b%-12345X@PJL DEFAULT TESTPAGE=SELFTEST\n\x1b%-12345X";
const char *localtext = "Select Printer to Update:";
const char *nettext = "Enter network printer name or IP address:";

static const unsigned short PRINTER_PORT = 9100;
static const int HOST_SIZE = 256;           // host text read from the host box, terminator included
static const int BOX_TEXT_SIZE = 1024;      // wsprintfA never writes more than this
static const unsigned long WAIT_SECONDS = 60;
static const UINT WM_PASSIVE_RUN = WM_APP + 1;   // a passive run's delivery, once its dialog has opened
static const UINT_PTR PASSIVE_END_TIMER = 1;     // a passive run's end, once its face has been seen
static const UINT PASSIVE_FACE_MS = 2000;        // how long a passive run shows the face before it closes
extern const unsigned long SEND_TIME_LIMIT_SECONDS = 60;    // a network send call not done by then fails
extern const unsigned long SEND_PIECE_SIZE = 0x20000;       // the most that one network send call is given

int EnumLocalPrinters(HWND dialog);
int SendDataToSpooler(char *printerName, void *data, unsigned long length);
int SendDataToNetHost(void *data, unsigned long length);
void ScrollbarWait(unsigned long seconds);
void displayMsg2(const char *first, const char *second);
void displayMsg3(const char *first, const char *second, const char *third);

// ---- Entry and dialog: start-up, the four commands, close ----

// With arguments the same exe runs unattended (src/unattended.cpp) and ends with the run's code.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    hMainInstance = instance;
    if (__argc > 1)
        return runCommandLine(__argc - 1, __argv + 1);
    DialogBoxParamA(hMainInstance, MAKEINTRESOURCEA(IDD_FLASH), NULL, DialogFunc, 0);
    return 0;
}

// The dialog manager answers Alt+N with BM_CLICK, and a button only reports a click whose
// point lies inside it; the zero-size "&Net" button contains no point, so the mnemonic
// would just move the focus. The button reports BM_CLICK to its parent itself instead.
static LRESULT CALLBACK NetButtonProc(HWND button, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == BM_CLICK) {
        SendMessageA(GetParent(button), WM_COMMAND, MAKEWPARAM(IDC_NET, BN_CLICKED), (LPARAM)button);
        return 0;
    }
    return CallWindowProcA(netButtonProc, button, message, wParam, lParam);
}

static void startSockets()
{
    WSADATA data;
    if (WSAStartup(0x0001, &data) != 0) {
        displayWSAError("WSAStartup");
        exit(1);
    }
}

static void removeSystemMenuItems(HWND dialog)
{
    HMENU menu = GetSystemMenu(dialog, FALSE);
    DeleteMenu(menu, 0, MF_BYPOSITION);
    DeleteMenu(menu, 1, MF_BYPOSITION);
    DeleteMenu(menu, 2, MF_BYPOSITION);
}

static void findControls(HWND dialog)
{
    hExitButton = GetDlgItem(dialog, IDC_EXIT);
    hSendButton = GetDlgItem(dialog, IDC_SEND);
    hConfigButton = GetDlgItem(dialog, IDC_CONFIG);
    EnableWindow(hConfigButton, FALSE);
    ShowWindow(hConfigButton, SW_HIDE);
    hComboBox = GetDlgItem(dialog, IDC_COMBOBOX);
    hComboText = GetDlgItem(dialog, IDC_COMBOTEXT);
    hHostBox = GetDlgItem(dialog, IDC_HOSTBOX);
    hHostText = GetDlgItem(dialog, IDC_HOSTTEXT);
    HWND netButton = GetDlgItem(dialog, IDC_NET);
    netButtonProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(netButton, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(NetButtonProc)));
}

static void startPassiveRun(HWND dialog);

static void onInitDialog(HWND dialog)
{
    hMainWnd = dialog;
    startSockets();
    p_progressBar = new CProgressBar(dialog, hMainInstance, 55, 102, 350, 20);
    p_progressBar->setBarColor(0, 0, 136);
    removeSystemMenuItems(dialog);
    SetClassLongA(dialog, GCL_HICON, (LONG)(LONG_PTR)LoadIconA(NULL, IDI_EXCLAMATION));
    hFaceSmile = LoadBitmapA(hMainInstance, MAKEINTRESOURCEA(IDB_FACE_SMILE));
    findControls(dialog);
    SendDlgItemMessageA(dialog, IDC_COMBOTEXT, WM_SETTEXT, 0, (LPARAM)localtext);
    SendDlgItemMessageA(dialog, IDC_HOSTTEXT, WM_SETTEXT, 0, (LPARAM)nettext);
    ShowWindow(hHostBox, SW_HIDE);
    ShowWindow(hHostText, SW_HIDE);
    if (!FindDownloadableFile()) {
        displayLastError();
        EnableWindow(hSendButton, FALSE);   // nothing to send: an empty send must never end in the smiling face
    }
    EnumLocalPrinters(dialog);
    if (speaksUnattended())
        startPassiveRun(dialog);
}

static void readTarget(HWND dialog, char *target)
{
    SendDlgItemMessageA(dialog, IDC_COMBOBOX, WM_GETTEXT, TARGET_SIZE, (LPARAM)target);
}

static void disableButtons()
{
    EnableWindow(hSendButton, FALSE);
    EnableWindow(hConfigButton, FALSE);
    EnableWindow(hExitButton, FALSE);
}

// The printer's 60 seconds after a firmware send, with nothing to press, then the face.
static void waitThenShowFace()
{
    disableButtons();
    ScrollbarWait(WAIT_SECONDS);
    SendDlgItemMessageA(hMainWnd, IDC_FACE, STM_SETIMAGE, IMAGE_BITMAP, (LPARAM)hFaceSmile);
    sent_fw_update = 1;
}

static void onSendFirmware(HWND dialog)
{
    char target[TARGET_SIZE];
    if (!lpFirmwareFileData)
        return;
    readTarget(dialog, target);
    if (!SendDataTo(target, const_cast<void *>(lpFirmwareFileData), dwFirmwareFileSize))
        return;
    waitThenShowFace();
    EnableWindow(hExitButton, TRUE);
    EnableWindow(hConfigButton, TRUE);
}

static void onPrintConfig(HWND dialog)
{
    char target[TARGET_SIZE];
    readTarget(dialog, target);
    disableButtons();
    if (SendDataTo(target, const_cast<char *>(configpage), static_cast<unsigned long>(strlen(configpage))) == 1)
        displayMsg1("Sent Configuration Page");
    if (!sent_fw_update && lpFirmwareFileData)
        EnableWindow(hSendButton, TRUE);
    EnableWindow(hConfigButton, TRUE);
    EnableWindow(hExitButton, TRUE);
}

static void onToggleMode()
{
    if (directnet) {
        ShowWindow(hHostBox, SW_HIDE);
        ShowWindow(hHostText, SW_HIDE);
        ShowWindow(hComboBox, SW_SHOW);
        ShowWindow(hComboText, SW_SHOW);
        directnet = 0;
    } else {
        ShowWindow(hComboBox, SW_HIDE);
        ShowWindow(hComboText, SW_HIDE);
        ShowWindow(hHostBox, SW_SHOW);
        ShowWindow(hHostText, SW_SHOW);
        directnet = 1;
    }
}

// A passive run shows its target as a person would have picked or typed it, and takes no
// input: the dialog is disabled, and the delivery starts once the dialog has opened.
static void startPassiveRun(HWND dialog)
{
    const RunOptions &run = unattendedOptions();
    if (run.host) {
        SetWindowTextA(hHostBox, run.host);
        onToggleMode();
    } else {
        LRESULT item = SendMessageA(hComboBox, CB_FINDSTRINGEXACT, (WPARAM)-1, (LPARAM)run.printer);
        if (item != CB_ERR)
            SendMessageA(hComboBox, CB_SETCURSEL, (WPARAM)item, 0);
    }
    EnableWindow(dialog, FALSE);
    PostMessageA(dialog, WM_PASSIVE_RUN, 0, 0);
}

// The delivery takes the dialog's own steps, from the target it shows; then the dialog closes.
// The dialog manager shows a dialog once its queue first runs empty, and this run keeps it busy
// from its first message to its last: the dialog shows itself.
static void onPassiveRun(HWND dialog)
{
    ShowWindow(dialog, SW_SHOWNORMAL);
    UpdateWindow(dialog);
    char target[TARGET_SIZE];
    readTarget(dialog, target);
    deliverUnattended(target, waitThenShowFace);
    // After the wait the face stays a moment: set and closed in one step, it was never drawn.
    if (!sent_fw_update || !SetTimer(dialog, PASSIVE_END_TIMER, PASSIVE_FACE_MS, NULL))
        EndDialog(dialog, 0);
}

static void onTimer(HWND dialog, UINT_PTR timer)
{
    if (timer != PASSIVE_END_TIMER)
        return;
    KillTimer(dialog, timer);
    EndDialog(dialog, 0);
}

// A passive run closes itself when it is done; a close request would end it unfinished.
static void onClose(HWND dialog)
{
    if (!speaksUnattended())
        EndDialog(dialog, 0);
}

static void onExit(HWND dialog)
{
    WSACleanup();
    DestroyWindow(dialog);
}

// Commands go by control ID alone; IDCANCEL (Escape) and the controls' notifications do nothing.
static void onCommand(HWND dialog, WORD id)
{
    switch (id) {
    case IDC_EXIT:   onExit(dialog);         break;
    case IDC_SEND:   onSendFirmware(dialog); break;
    case IDC_CONFIG: onPrintConfig(dialog);  break;
    case IDC_NET:    onToggleMode();         break;
    default:                                 break;
    }
}

INT_PTR CALLBACK DialogFunc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG: onInitDialog(dialog);             return TRUE;
    case WM_COMMAND:    onCommand(dialog, LOWORD(wParam)); return FALSE;
    case WM_CLOSE:      onClose(dialog);                  return TRUE;
    case WM_DESTROY:    EndDialog(dialog, 0);             return TRUE;
    case WM_PASSIVE_RUN: onPassiveRun(dialog);            return TRUE;
    case WM_TIMER:      onTimer(dialog, wParam);          return TRUE;
    default:                                              return FALSE;
    }
}

// ---- Resources: the firmware job compiled into the executable ----

int FindDownloadableFile()
{
    HRSRC found = FindResourceA(hMainInstance, MAKEINTRESOURCEA(IDR_FIRMWARE), "FILE");
    HGLOBAL loaded = LoadResource(hMainInstance, found);
    if (!loaded)
        return 0;
    lpFirmwareFileData = LockResource(loaded);
    if (!lpFirmwareFileData)
        return 0;
    dwFirmwareFileSize = SizeofResource(hMainInstance, found);
    return 1;
}

// ---- Printer list: the spooler's printers and connections, in its order ----

// The system's description of an error code, or null when it has none. Inserts are ignored:
// without arguments to fill them, a text with inserts would otherwise come back as nothing.
static char *allocSystemText(DWORD code)
{
    char *text = NULL;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   NULL, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&text), 0, NULL);
    return text;
}

static void freeSystemText(char *text)
{
    if (text)
        LocalFree(text);
}

static void showBox(const char *text, const char *title, UINT style = MB_OK);

static void showEnumFailure(DWORD needed)
{
    char *description = allocSystemText(GetLastError());
    char text[BOX_TEXT_SIZE];
    wsprintfA(text, "Can't find any printers to update\n\n  EnumPrinters said: \n%.800s\nEnumPrinters needs %d bytes and we sent %d",
              description ? description : "", (int)needed, (int)sizeof printers);
    showBox(text, "Failure!", MB_OK | MB_ICONINFORMATION);
    freeSystemText(description);
}

// The spooler's printers and connections into printers; a failure is explained in its box.
static BOOL enumeratePrinters(DWORD *returned)
{
    DWORD needed = 0;
    *returned = 0;
    if (EnumPrintersA(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, NULL, 1, printers, sizeof printers,
                      &needed, returned))
        return TRUE;
    showEnumFailure(needed);
    return FALSE;
}

int EnumLocalPrinters(HWND dialog)
{
    DWORD returned;
    if (!enumeratePrinters(&returned))
        return 0;
    const PRINTER_INFO_1A *info = reinterpret_cast<const PRINTER_INFO_1A *>(printers);
    for (DWORD i = 0; i < returned; ++i)
        SendDlgItemMessageA(dialog, IDC_COMBOBOX, CB_ADDSTRING, 0, (LPARAM)info[i].pName);
    return 1;
}

// A run without the dialog sends only to a printer its list would show, by the spooler's own
// spelling of the name (which ignores case, as the list's search does). listed is left empty
// when none has that name; 0 when the spooler could not be asked.
int FindListedPrinter(const char *name, char listed[TARGET_SIZE])
{
    DWORD returned;
    listed[0] = '\0';
    if (!enumeratePrinters(&returned))
        return 0;
    const PRINTER_INFO_1A *info = reinterpret_cast<const PRINTER_INFO_1A *>(printers);
    for (DWORD i = 0; i < returned; ++i)
        if (info[i].pName && lstrcmpiA(info[i].pName, name) == 0)
            lstrcpynA(listed, info[i].pName, TARGET_SIZE);
    return 1;
}

// ---- Delivery: one payload, whole, to the spooler or to port 9100 ----

int SendDataTo(char *target, void *data, unsigned long length)
{
    if (directnet)
        return SendDataToNetHost(data, length);
    return SendDataToSpooler(target, data, length);
}

// Clean-up of a failed spooler step: the calls run after the failure, so the failing call's
// own code is kept and put back before the box, which would otherwise show theirs.
enum SpoolerCleanup { CLOSE_ONLY, END_DOC, ABORT_JOB };

static int spoolerFailure(HANDLE printer, SpoolerCleanup cleanup)
{
    DWORD code = GetLastError();
    if (cleanup == ABORT_JOB)
        AbortPrinter(printer);
    if (cleanup == END_DOC)
        EndDocPrinter(printer);
    ClosePrinter(printer);
    SetLastError(code);
    displayLastError();
    return 0;
}

// The whole payload goes in one call when the spooler takes it; a short write is completed
// with further calls. A call that fails or takes nothing ends the write; a failure that left
// no code of its own is reported as a write fault.
static BOOL writeWhole(HANDLE printer, const BYTE *data, DWORD length)
{
    DWORD done = 0;
    noteDeliveryStep(STEP_TRANSFERRING);
    do {
        DWORD written = 0;
        SetLastError(ERROR_SUCCESS);
        BOOL ok = WritePrinter(printer, const_cast<BYTE *>(data + done), length - done, &written);
        if (!ok || (written == 0 && done < length)) {
            if (GetLastError() == ERROR_SUCCESS)
                SetLastError(ERROR_WRITE_FAULT);
            return FALSE;
        }
        done += written < length - done ? written : length - done;
        noteBytesHandedOver(done);
    } while (done < length);
    return TRUE;
}

int SendDataToSpooler(char *printerName, void *data, unsigned long length)
{
    // An empty name is no printer; some spoolers reject it as a bad parameter instead of
    // an unknown printer, and the user must be told to pick one either way.
    if (printerName[0] == '\0') {
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        displayLastError();
        return 0;
    }
    noteDeliveryStep(STEP_STARTING);
    HANDLE printer = NULL;
    if (!OpenPrinterA(printerName, &printer, NULL)) {
        displayLastError();
        return 0;
    }
    DOC_INFO_1A document = { const_cast<LPSTR>("Firmware Update"), NULL, const_cast<LPSTR>("RAW") };
    if (!StartDocPrinterA(printer, 1, reinterpret_cast<LPBYTE>(&document)))
        return spoolerFailure(printer, CLOSE_ONLY);
    if (!StartPagePrinter(printer))
        return spoolerFailure(printer, END_DOC);
    // The spooler would print a job that was ended after a failed write: abort it instead.
    if (!writeWhole(printer, static_cast<const BYTE *>(data), length))
        return spoolerFailure(printer, ABORT_JOB);
    if (!EndPagePrinter(printer))
        return spoolerFailure(printer, END_DOC);
    if (!EndDocPrinter(printer))
        return spoolerFailure(printer, CLOSE_ONLY);
    ClosePrinter(printer);
    return 1;
}

// A host text that does not resolve, or resolves to no IPv4 address, names no printer.
static const struct hostent *resolveHost(const char *host)
{
    const struct hostent *entry = gethostbyname(host);
    if (!entry || entry->h_addrtype != AF_INET || !entry->h_addr_list[0])
        return NULL;
    return entry;
}

// A peer that accepts and stops reading, or a reset that the socket layer misses, would keep a
// blocking send, and with it the dialog, waiting for good; with the limit the send fails like
// any other. Should the option not take, the send is only as it was without it.
static void limitSendTime(SOCKET peer)
{
    DWORD limit = SEND_TIME_LIMIT_SECONDS * 1000;
    setsockopt(peer, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char *>(&limit), sizeof limit);
}

// Hands every byte to the socket, a piece at a time. The send limit bounds each call as a whole,
// however many bytes it has moved meanwhile (Windows times the request, Wine the whole call): the
// job in one call would fail at the limit to a printer that reads all along but needs longer than
// that for all of it. In pieces, a send fails only when the printer takes less than a piece in
// the whole limit. The piece is large because each call costs Wine about 70 us: the 320 KiB
// firmware job goes in three calls instead of one. A call that takes fewer bytes than it was
// given is followed by sends of the rest.
static BOOL sendWhole(SOCKET peer, const char *data, unsigned long length)
{
    unsigned long done = 0;
    noteDeliveryStep(STEP_TRANSFERRING);
    do {
        unsigned long piece = length - done < SEND_PIECE_SIZE ? length - done : SEND_PIECE_SIZE;
        int sent = send(peer, data + done, (int)piece, 0);
        if (sent == SOCKET_ERROR || (sent == 0 && done < length))
            return FALSE;
        done += (unsigned long)sent;
        noteBytesHandedOver(done);
    } while (done < length);
    return TRUE;
}

// The host box's text; a quiet run has no dialog, and gives the host it was asked for.
static int readHost(char *host)
{
    if (!hMainWnd)
        return copyUnattendedHost(host, HOST_SIZE - 1);
    return (int)SendDlgItemMessageA(hMainWnd, IDC_HOSTBOX, WM_GETTEXT, HOST_SIZE - 1, (LPARAM)host);
}

int SendDataToNetHost(void *data, unsigned long length)
{
    char host[HOST_SIZE];
    if (readHost(host) == 0) {
        displayMsg1("Please Enter Host Name");
        return 0;
    }
    const struct hostent *entry = resolveHost(host);
    if (!entry) {
        displayMsg2("Couldn't find printer: ", host);
        return 0;
    }
    noteDeliveryStep(STEP_STARTING);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(PRINTER_PORT);
    memcpy(&address.sin_addr, entry->h_addr_list[0], sizeof address.sin_addr);

    SOCKET peer = socket(AF_INET, SOCK_STREAM, 0);
    if (peer == INVALID_SOCKET) {
        displayWSAError("socket");
        return 0;
    }
    if (connect(peer, reinterpret_cast<const struct sockaddr *>(&address), sizeof address) == SOCKET_ERROR) {
        displayMsg1("Unable to connect to port 9100 on device");
        closesocket(peer);
        return 0;
    }
    limitSendTime(peer);
    if (!sendWhole(peer, static_cast<const char *>(data), length)) {
        displayWSAError("send");
        closesocket(peer);
        return 0;
    }
    closesocket(peer);
    return 1;
}

// ---- Wait: the printer's 60 seconds, shown on the bar while the dialog keeps working ----

void ScrollbarWait(unsigned long seconds)
{
    unsigned long ticks = seconds * 10;
    MSG message;
    p_progressBar->setRange(0, (int)ticks);
    p_progressBar->setStep(1);
    p_progressBar->setPos(0);
    for (unsigned long tick = 0; tick < ticks; ++tick) {
        Sleep(100);
        while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        p_progressBar->step();
    }
}

// Without a dialog there is nothing to show or to keep answering: the printer's time passes
// in one sleep.
void QuietWait()
{
    Sleep(WAIT_SECONDS * 1000);
}

// ---- Message boxes: every outcome reaches the user here, in a box with no owner ----

// Texts are cut with a precision so that no composition can outgrow BOX_TEXT_SIZE. An
// unattended run says the same words on stdout and in its log instead: no box waits there.
static void showBox(const char *text, const char *title, UINT style)
{
    if (speaksUnattended())
        sayUnattended(text);
    else
        MessageBoxA(NULL, text, title, style);
}

void displayLastError()
{
    DWORD code = GetLastError();
    char *description = allocSystemText(code);
    char text[BOX_TEXT_SIZE];
    if (code == ERROR_INVALID_PRINTER_NAME)
        lstrcpyA(text, "Please select printer in drop-down box");
    else
        wsprintfA(text, "failure with error %d: %.990s", (int)code, description ? description : "");
    showBox(text, "Error");
    freeSystemText(description);
}

void displayMsg1(const char *text)
{
    char composed[BOX_TEXT_SIZE];
    wsprintfA(composed, "%.1000s", text);
    showBox(composed, "Info");
}

void displayMsg2(const char *first, const char *second)
{
    char composed[BOX_TEXT_SIZE];
    wsprintfA(composed, "%.500s %.500s", first, second);
    showBox(composed, "Info");
}

void displayMsg3(const char *first, const char *second, const char *third)
{
    char composed[BOX_TEXT_SIZE];
    wsprintfA(composed, "%.330s %.330s %.330s", first, second, third);
    showBox(composed, "Info");
}

void displayWSAError(const char *name)
{
    int code = WSAGetLastError();
    char composed[BOX_TEXT_SIZE];
    wsprintfA(composed, "WSAError: %.990s: %d", name, code);
    showBox(composed, "Error");
}
