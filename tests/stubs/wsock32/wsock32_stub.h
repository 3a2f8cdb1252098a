// Control interface of the stand-in wsock32.dll: the calls it recorded, for a test to read back.
// The test reaches these exports with GetProcAddress(GetModuleHandleA("wsock32.dll"), ...).
#pragma once

#include <windows.h>

#define STUB_WSOCK_MAX_CALLS 64
#define STUB_WSOCK_NAME_SIZE 16

// One recorded call of the transport's (gethostbyname, socket, connect, setsockopt, send,
// closesocket), failed or passed on, with the arguments that matter for it.
typedef struct StubSocketCall {
    char name[STUB_WSOCK_NAME_SIZE];
    int level;              // setsockopt
    int option;             // setsockopt
    int value;              // setsockopt: the option's value when it is an int (4 bytes), else -1
    int length;             // send: bytes offered
} StubSocketCall;

typedef void (*StubWsockResetFn)(void);
typedef const StubSocketCall *(*StubWsockCallsFn)(LONG *count);
