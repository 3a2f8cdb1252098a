// A test program's hold on the stand-in winspool.drv (winspool_stub.c) that it loaded in place
// of the system's: its control exports, found by name.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "winspool_stub.h"

struct WinspoolStub {
    StubWinspoolMagicFn magic = nullptr;
    StubResetFn reset = nullptr;
    StubConfigureFn configure = nullptr;
    StubCallsFn calls = nullptr;

    // Empty when the stand-in is the winspool.drv this process loaded; otherwise why not.
    std::string load()
    {
        HMODULE module = GetModuleHandleA("winspool.drv");
        if (!module)
            return "winspool.drv is not loaded at all";
        char path[MAX_PATH] = "";
        GetModuleFileNameA(module, path, sizeof path);
        magic = (StubWinspoolMagicFn)(void *)GetProcAddress(module, "stub_winspool_magic");
        reset = (StubResetFn)(void *)GetProcAddress(module, "stub_reset");
        configure = (StubConfigureFn)(void *)GetProcAddress(module, "stub_configure");
        calls = (StubCallsFn)(void *)GetProcAddress(module, "stub_calls");
        if (!magic || !reset || !configure || !calls || magic() != STUB_WINSPOOL_MAGIC)
            return std::string("the system's winspool.drv was loaded (") + path +
                   "), not the stand-in: it must sit next to the test program, which runs with "
                   "WINEDLLOVERRIDES=winspool.drv=n";
        return "";
    }

    std::vector<StubCall> recorded() const
    {
        LONG count = 0;
        const StubCall *first = calls(&count);
        return std::vector<StubCall>(first, first + (count < STUB_MAX_CALLS ? count : STUB_MAX_CALLS));
    }
};
