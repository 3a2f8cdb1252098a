// The delivery: the firmware job compiled into the executable, the spooler's printers, and one
// payload sent whole through the spooler as a RAW document or over TCP port 9100.
#include "delivery.h"

#include <winsock.h>
#include <winspool.h>

#include <string.h>

#include "boxes.h"
#include "report.h"
#include "../res/resource.h"

// ---- State: process-wide, set at start-up or by the Net command, never released ----

HINSTANCE hMainInstance;            // the executable's module, set by WinMain
const void *lpFirmwareFileData;     // the embedded firmware job; null until located
DWORD dwFirmwareFileSize;           // its length in bytes; 0 until located
alignas(8) BYTE printers[0x4000];   // the spooler's level-1 enumeration, filled once at start-up
int directnet;                      // 0: local mode (spooler printer), 1: network mode (host)
DWORD dwSpoolerJobId;               // the spooler's id of the last job started; 0 before any

const char *configpage = "\x1b%-12345X@PJL DEFAULT TESTPAGE=SELFTEST\n\x1b%-12345X";

static const unsigned short PRINTER_PORT = 9100;
static const int HOST_SIZE = 256;           // host text read from the host box, terminator included
extern const unsigned long SEND_TIME_LIMIT_SECONDS = 60;    // a network send call not done by then fails
extern const unsigned long SEND_PIECE_SIZE = 0x20000;       // the most that one network send call is given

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

static void showEnumFailure(DWORD needed)
{
    char *description = allocSystemText(GetLastError());
    char text[BOX_TEXT_SIZE];
    wsprintfA(text, "Can't find any printers to update\n\n  EnumPrinters said: \n%.800s\nEnumPrinters needs %d bytes and we sent %d",
              description ? description : "", (int)needed, (int)sizeof printers);
    reportMessage(text, "Failure!", MB_OK | MB_ICONINFORMATION);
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

// A printer the list would show, by the spooler's own spelling of the name (which ignores case,
// as the list's search does), for a run that has no list to pick from. listed is left empty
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
    reportStep(STEP_TRANSFERRING);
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
        reportBytes(done);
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
    reportStep(STEP_STARTING);
    HANDLE printer = NULL;
    if (!OpenPrinterA(printerName, &printer, NULL)) {
        displayLastError();
        return 0;
    }
    DOC_INFO_1A document = { const_cast<LPSTR>("Firmware Update"), NULL, const_cast<LPSTR>("RAW") };
    dwSpoolerJobId = StartDocPrinterA(printer, 1, reinterpret_cast<LPBYTE>(&document));
    if (!dwSpoolerJobId)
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
    reportStep(STEP_TRANSFERRING);
    do {
        unsigned long piece = length - done < SEND_PIECE_SIZE ? length - done : SEND_PIECE_SIZE;
        int sent = send(peer, data + done, (int)piece, 0);
        if (sent == SOCKET_ERROR || (sent == 0 && done < length))
            return FALSE;
        done += (unsigned long)sent;
        reportBytes(done);
    } while (done < length);
    return TRUE;
}

// The host the front-end gives: the dialog's is its host box's text.
static int readHost(char *host)
{
    return reportHost(host, HOST_SIZE - 1);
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
    reportStep(STEP_STARTING);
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
