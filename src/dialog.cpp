// The update dialog: start-up, the four commands, the wait and the face, close; and a passive
// run's delivery, shown in it. Every outcome reaches the user through the messages of boxes.h.
#include "dialog.h"

#include <winsock.h>

#include <stdlib.h>
#include <string.h>

#include "boxes.h"
#include "delivery.h"
#include "job_check.h"
#include "progressbar.h"
#include "report.h"
#include "wait.h"
#include "../res/resource.h"

// ---- State: process-wide, set at start-up or by the commands, never released ----

HBITMAP hFaceSmile;                 // the smiling face, loaded at start-up, shown after a firmware send
HWND hExitButton;                   // "E&xit", set at start-up
HWND hSendButton;                   // "&Send Firmware", set at start-up
HWND hConfigButton;                 // "&Print Config", set at start-up; hidden for the whole run
HWND hComboBox;                     // drop-down list of the spooler's printers, set at start-up
HWND hComboText;                    // label of the list, set at start-up
HWND hHostBox;                      // host name or address entry, set at start-up
HWND hHostText;                     // label of the host entry, set at start-up
int sent_fw_update;                 // 1 once a firmware send has succeeded; never cleared
WNDPROC netButtonProc;              // the "&Net" button's own window procedure, kept by its subclass
static const PassiveRun *passiveRun;    // the passive run the dialog shows, set at start-up; null for a person

const char *localtext = "Select Printer to Update:";
const char *nettext = "Enter network printer name or IP address:";

static const UINT WM_PASSIVE_RUN = WM_APP + 1;   // a passive run's delivery, once its dialog has opened
static const UINT_PTR PASSIVE_END_TIMER = 1;     // a passive run's end, once its face has been seen
static const UINT PASSIVE_FACE_MS = 2000;        // how long a passive run shows the face before it closes

// ---- Start-up: sockets, bar, face, controls, the job and the printer list ----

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

// A person's dialog cannot work without the socket layer: after its box the process ends.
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

// The dialog's parameter is the passive run it shows, or null.
static void onInitDialog(HWND dialog, LPARAM passive)
{
    hMainWnd = dialog;
    passiveRun = reinterpret_cast<const PassiveRun *>(passive);
    if (!passiveRun)
        startSockets();     // a passive run's socket layer is the run's, started and stopped by it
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
    } else if (!CheckDownloadableFile()) {
        EnableWindow(hSendButton, FALSE);   // a damaged job is never sent
    }
    EnumLocalPrinters(dialog);
    if (passiveRun)
        startPassiveRun(dialog);
}

// ---- Commands: send the firmware, print the configuration page, toggle the mode ----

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
    if (!SendableJob())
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
    if (!sent_fw_update && SendableJob())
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

// ---- A passive run: shown, delivered and closed without a person ----

// A passive run shows its target as a person would have picked or typed it, and takes no
// input: the dialog is disabled, and the delivery starts once the dialog has opened.
static void startPassiveRun(HWND dialog)
{
    if (passiveRun->host) {
        SetWindowTextA(hHostBox, passiveRun->host);
        onToggleMode();
    } else {
        LRESULT item = SendMessageA(hComboBox, CB_FINDSTRINGEXACT, (WPARAM)-1, (LPARAM)passiveRun->printer);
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
    passiveRun->deliver(passiveRun->context, target, waitThenShowFace);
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

// ---- Close and exit ----

// A passive run closes itself when it is done; a close request would end it unfinished.
static void onClose(HWND dialog)
{
    if (!passiveRun)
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

INT_PTR CALLBACK DialogFunc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG: onInitDialog(dialog, lParam);     return TRUE;
    case WM_COMMAND:    onCommand(dialog, LOWORD(wParam)); return FALSE;
    case WM_CLOSE:      onClose(dialog);                  return TRUE;
    case WM_DESTROY:    EndDialog(dialog, 0);             return TRUE;
    case WM_PASSIVE_RUN: onPassiveRun(dialog);            return TRUE;
    case WM_TIMER:      onTimer(dialog, wParam);          return TRUE;
    default:                                              return FALSE;
    }
}

INT_PTR showDialog(const PassiveRun *passive)
{
    return DialogBoxParamA(hMainInstance, MAKEINTRESOURCEA(IDD_FLASH), NULL, DialogFunc,
                           reinterpret_cast<LPARAM>(passive));
}
