// Stand-in wsock32.dll for fault injection: every export the tool imports is passed on to the
// system's ws2_32, except the calls named in the environment variable
//
//     FLASH_STUB_WSOCK_FAIL=name:code[,name:code...]     e.g. WSAStartup:10091 or socket:10024
//
// A named call then fails without reaching ws2_32: WSAStartup returns the code; socket returns
// INVALID_SOCKET, gethostbyname NULL, connect, setsockopt, send, closesocket and WSACleanup
// SOCKET_ERROR, each after WSASetLastError(code). htons and WSAGetLastError are always passed on.
// The variable is read at every call, so the whole run of the tool sees the same faults.
// WSAStartup#N:code fails only the process's Nth start (from 1), as a start may fail where an
// earlier one did not (WSAEPROCLIM, say).
// The transport's calls (all but WSAStartup, WSACleanup, htons and WSAGetLastError) are recorded
// in order, failed or not, with the arguments that matter: stub_wsock_calls reads them,
// stub_wsock_reset empties the record (wsock32_stub.h).
// The starts and stops of the socket layer are recorded for a test in another process: with
//
//     FLASH_STUB_WSOCK_STARTS=path
//
// each WSAStartup and WSACleanup appends a line "WSAStartup <result>" or "WSACleanup <result>"
// to that file (0 for success), so that a test can pair every start with its stop.
//
// Use: put this DLL next to a copy of flash.exe (flash_exe_folder in tests/harness) and run the
// test program with WINEDLLOVERRIDES="wsock32=n,b" in its CTest ENVIRONMENT (Wine reads it from
// the Unix environment, which every process the test starts inherits). The copy then loads this
// DLL from its own folder, which is searched first; a tool without a wsock32.dll beside it falls
// back to the system's. FLASH_STUB_WSOCK_FAIL, a plain Windows variable, is given per process
// (harness::StartOptions::env).
#include <winsock2.h>
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include "wsock32_stub.h"

#define FAIL_VARIABLE "FLASH_STUB_WSOCK_FAIL"
#define STARTS_VARIABLE "FLASH_STUB_WSOCK_STARTS"

static StubSocketCall calls[STUB_WSOCK_MAX_CALLS];  // the first STUB_WSOCK_MAX_CALLS calls
static LONG callCount;                              // every call, also those past the record

static StubSocketCall *record(const char *name)
{
    static StubSocketCall overflow;     // recording target past the end; never read
    StubSocketCall *call = callCount < STUB_WSOCK_MAX_CALLS ? &calls[callCount] : &overflow;
    ++callCount;
    memset(call, 0, sizeof *call);
    lstrcpynA(call->name, name, sizeof call->name);
    return call;
}

void stub_wsock_reset(void)
{
    memset(calls, 0, sizeof calls);
    callCount = 0;
}

const StubSocketCall *stub_wsock_calls(LONG *count)
{
    *count = callCount;
    return calls;
}

// The injected code for the call named name, the process's nth such call (0: any), or 0 when
// it is to be passed on.
static int injectedCodeOf(const char *name, int nth)
{
    char faults[512];
    DWORD length = GetEnvironmentVariableA(FAIL_VARIABLE, faults, sizeof faults);
    if (length == 0 || length >= sizeof faults)
        return 0;
    size_t nameLength = strlen(name);
    for (char *entry = strtok(faults, ","); entry; entry = strtok(NULL, ",")) {
        if (strncmp(entry, name, nameLength) != 0)
            continue;
        const char *rest = entry + nameLength;
        if (*rest == '#' && nth) {
            char *end;
            if (strtol(rest + 1, &end, 10) != nth || *end != ':')
                continue;
            rest = end;
        }
        if (*rest == ':')
            return atoi(rest + 1);
    }
    return 0;
}

static int injectedCode(const char *name)
{
    return injectedCodeOf(name, 0);
}

// Appends "name result" to the file of STARTS_VARIABLE, when it names one. The last error is the
// caller's to read afterwards (WSAGetLastError reads it too), so it is kept across the lookup of
// the variable, which sets it when the variable is missing, and the file calls.
static int noteStartOrStop(const char *name, int result)
{
    DWORD lastError = GetLastError();
    char path[MAX_PATH];
    DWORD length = GetEnvironmentVariableA(STARTS_VARIABLE, path, sizeof path);
    if (length == 0 || length >= sizeof path) {
        SetLastError(lastError);
        return result;
    }
    HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE) {
        char line[64];
        DWORD written;
        wsprintfA(line, "%s %d\r\n", name, result);
        WriteFile(file, line, (DWORD)lstrlenA(line), &written, NULL);
        CloseHandle(file);
    }
    SetLastError(lastError);
    return result;
}

int WINAPI stub_WSAStartup(WORD version, LPWSADATA data)
{
    static int starts;      // this process's calls, this one included
    int code = injectedCodeOf("WSAStartup", ++starts);
    if (code) {
        WSASetLastError(code);
        return noteStartOrStop("WSAStartup", code);
    }
    return noteStartOrStop("WSAStartup", WSAStartup(version, data));
}

int WINAPI stub_WSACleanup(void)
{
    int code = injectedCode("WSACleanup");
    if (code) {
        WSASetLastError(code);
        return noteStartOrStop("WSACleanup", SOCKET_ERROR);
    }
    return noteStartOrStop("WSACleanup", WSACleanup());
}

int WINAPI stub_WSAGetLastError(void)
{
    return WSAGetLastError();
}

struct hostent *WINAPI stub_gethostbyname(const char *name)
{
    record("gethostbyname");
    int code = injectedCode("gethostbyname");
    if (code) {
        WSASetLastError(code);
        return NULL;
    }
    return gethostbyname(name);
}

u_short WINAPI stub_htons(u_short value)
{
    return htons(value);
}

SOCKET WINAPI stub_socket(int family, int type, int protocol)
{
    record("socket");
    int code = injectedCode("socket");
    if (code) {
        WSASetLastError(code);
        return INVALID_SOCKET;
    }
    return socket(family, type, protocol);
}

int WINAPI stub_connect(SOCKET peer, const struct sockaddr *address, int length)
{
    record("connect");
    int code = injectedCode("connect");
    if (code) {
        WSASetLastError(code);
        return SOCKET_ERROR;
    }
    return connect(peer, address, length);
}

int WINAPI stub_setsockopt(SOCKET peer, int level, int name, const char *value, int length)
{
    StubSocketCall *call = record("setsockopt");
    call->level = level;
    call->option = name;
    call->value = -1;
    if (value && length == (int)sizeof(int))
        memcpy(&call->value, value, sizeof(int));
    int code = injectedCode("setsockopt");
    if (code) {
        WSASetLastError(code);
        return SOCKET_ERROR;
    }
    return setsockopt(peer, level, name, value, length);
}

int WINAPI stub_send(SOCKET peer, const char *data, int length, int flags)
{
    record("send")->length = length;
    int code = injectedCode("send");
    if (code) {
        WSASetLastError(code);
        return SOCKET_ERROR;
    }
    return send(peer, data, length, flags);
}

int WINAPI stub_closesocket(SOCKET peer)
{
    record("closesocket");
    int code = injectedCode("closesocket");
    if (code) {
        WSASetLastError(code);
        return SOCKET_ERROR;
    }
    return closesocket(peer);
}
