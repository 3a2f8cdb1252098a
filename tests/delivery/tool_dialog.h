// The tool's own dialog for the in-process delivery tests: made from its template with a
// procedure that does nothing, so that the transports find their controls, with the tool's
// globals pointing at it and winsock started, as at start-up.
#pragma once

#include <gtest/gtest.h>

#include <winsock.h>

#include "delivery.h"
#include "report.h"
#include "resource.h"

inline INT_PTR CALLBACK quietDialogProc(HWND, UINT message, WPARAM, LPARAM)
{
    return message == WM_INITDIALOG;
}

// network is the mode the transports see (directnet). Call under ASSERT_NO_FATAL_FAILURE.
inline void openToolDialog(int network, HWND *dialog)
{
    hMainInstance = GetModuleHandleA(nullptr);
    *dialog = CreateDialogParamA(hMainInstance, MAKEINTRESOURCEA(IDD_FLASH), nullptr, quietDialogProc, 0);
    ASSERT_NE(*dialog, nullptr);
    hMainWnd = *dialog;
    directnet = network;
    WSADATA data;
    ASSERT_EQ(WSAStartup(0x0101, &data), 0);
}

inline void closeToolDialog(HWND dialog)
{
    WSACleanup();
    directnet = 0;
    hMainWnd = nullptr;
    if (dialog)
        DestroyWindow(dialog);
}
