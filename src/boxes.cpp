// The message boxes: "Error" with a code, "Info" with plain texts. Texts are cut with a
// precision so that no composition can outgrow BOX_TEXT_SIZE.
#include "boxes.h"

#include <winsock.h>

#include "report.h"

// Inserts are ignored: without arguments to fill them, a text with inserts would otherwise
// come back as nothing.
char *allocSystemText(DWORD code)
{
    char *text = NULL;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   NULL, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&text), 0, NULL);
    return text;
}

void freeSystemText(char *text)
{
    if (text)
        LocalFree(text);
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
    reportMessage(text, "Error", MB_OK);
    freeSystemText(description);
}

void displayMsg1(const char *text)
{
    char composed[BOX_TEXT_SIZE];
    wsprintfA(composed, "%.1000s", text);
    reportMessage(composed, "Info", MB_OK);
}

void displayMsg2(const char *first, const char *second)
{
    char composed[BOX_TEXT_SIZE];
    wsprintfA(composed, "%.500s %.500s", first, second);
    reportMessage(composed, "Info", MB_OK);
}

void displayMsg3(const char *first, const char *second, const char *third)
{
    char composed[BOX_TEXT_SIZE];
    wsprintfA(composed, "%.330s %.330s %.330s", first, second, third);
    reportMessage(composed, "Info", MB_OK);
}

void displayWSAError(const char *name)
{
    int code = WSAGetLastError();
    char composed[BOX_TEXT_SIZE];
    wsprintfA(composed, "WSAError: %.990s: %d", name, code);
    reportMessage(composed, "Error", MB_OK);
}
