// The reference for the start-up figure: one modal dialog from a template and nothing else,
// built with the same compiler, flags and static link as the tool. Built a second time with
// MINIMAL_WITH_TOOL_IMPORTS, it also imports (without calling) the DLLs the tool imports, which
// tells the cost of loading them apart from the cost of the tool's own start-up work.
#include <windows.h>

#include "minimal_dialog.h"

#ifdef MINIMAL_WITH_TOOL_IMPORTS
#include <commctrl.h>
#include <uxtheme.h>
#include <winsock.h>
#include <winspool.h>

// One reference per DLL puts it in the import table; nothing calls them.
void *const volatile toolImports[] = {
    reinterpret_cast<void *>(&InitCommonControls),  // COMCTL32
    reinterpret_cast<void *>(&GetDeviceCaps),       // GDI32
    reinterpret_cast<void *>(&SetWindowTheme),      // UXTHEME
    reinterpret_cast<void *>(&EnumPrintersA),       // WINSPOOL
    reinterpret_cast<void *>(&WSAStartup),          // WSOCK32
};
#endif

static INT_PTR CALLBACK MinimalDialogFunc(HWND dialog, UINT message, WPARAM, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG: return TRUE;
    case WM_CLOSE:      EndDialog(dialog, 0); return TRUE;
    default:            return FALSE;
    }
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_MINIMAL), NULL, MinimalDialogFunc, 0);
    return 0;
}
