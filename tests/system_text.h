// The system's own description of an error code, as the tool's "Error" boxes show it.
#pragma once

#include <windows.h>

#include <string>

inline std::string systemText(DWORD code)
{
    char *text = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&text), 0,
                   nullptr);
    std::string result = text ? text : "";
    if (text)
        LocalFree(text);
    return result;
}
