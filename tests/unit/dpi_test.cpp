// The progress bar's rectangle at each screen DPI. This program runs in the 120-DPI prefix
// (tests/harness/wine-prefix.sh dpi120). A process takes its DPI from the prefix's LogPixels
// when it starts, so each other DPI is set in the registry and read by a fresh dpi_probe.exe.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "progressbar.h"

namespace {

const DWORD PREFIX_DPI = 120;   // the prefix's own LogPixels; every test leaves it so
const char DESKTOP_KEY[] = "Control Panel\\Desktop";

struct Rect {
    int x, y, width, height;
};

bool operator==(const Rect &a, const Rect &b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

void PrintTo(const Rect &r, std::ostream *os)
{
    *os << "(" << r.x << ", " << r.y << ", " << r.width << " x " << r.height << ")";
}

bool setLogPixels(DWORD dpi)
{
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, DESKTOP_KEY, 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL) != ERROR_SUCCESS)
        return false;
    LONG result = RegSetValueExA(key, "LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&dpi), sizeof dpi);
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

DWORD logPixels()
{
    DWORD dpi = 0;
    DWORD size = sizeof dpi;
    if (RegGetValueA(HKEY_CURRENT_USER, DESKTOP_KEY, "LogPixels", RRF_RT_REG_DWORD, NULL, &dpi, &size) != ERROR_SUCCESS)
        return 0;
    return dpi;
}

// Puts the prefix's DPI back however the test ends: the end-to-end check of the 120-DPI
// dialog shares this prefix (CTest RESOURCE_LOCK dpi120-prefix).
class LogPixelsRestorer {
public:
    ~LogPixelsRestorer() { EXPECT_TRUE(setLogPixels(PREFIX_DPI)) << "LogPixels not restored to 120"; }
};

std::string probePath()
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(NULL, path, sizeof path);
    std::string result(path, length);
    return result.substr(0, result.find_last_of("\\/") + 1) + "dpi_probe.exe";
}

// Runs dpi_probe.exe and answers its one line of output, or an empty text on failure.
std::string runProbe()
{
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, NULL, TRUE};
    HANDLE readEnd, writeEnd;
    if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0))
        return "";
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process = {};
    std::string path = probePath();
    std::string commandLine = "\"" + path + "\"";
    BOOL started = CreateProcessA(path.c_str(), &commandLine[0], NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process);
    CloseHandle(writeEnd);
    std::string output;
    if (started) {
        char chunk[256];
        DWORD got;
        while (ReadFile(readEnd, chunk, sizeof chunk, &got, NULL) && got > 0)
            output.append(chunk, got);
        WaitForSingleObject(process.hProcess, 60000);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(readEnd);
    return output;
}

TEST(DpiTest, ScreenDpiIsThePrefixLogPixels)
{
    ASSERT_EQ(logPixels(), PREFIX_DPI) << "the 120-DPI prefix was left at another DPI";
    EXPECT_EQ(CProgressBar::GetScreenDPI(), 120);
}

TEST(DpiTest, BarAt120DpiDropsTheFractions)
{
    ASSERT_EQ(CProgressBar::GetScreenDPI(), 120);
    HWND parent = CreateWindowExA(0, "STATIC", "bar parent", WS_OVERLAPPEDWINDOW, 0, 0, 800, 600, NULL, NULL,
                                  GetModuleHandleA(NULL), NULL);
    ASSERT_NE(parent, nullptr);
    CProgressBar bar(parent, GetModuleHandleA(NULL), 55, 102, 350, 20);
    HWND control = FindWindowExA(parent, NULL, PROGRESS_CLASSA, NULL);
    ASSERT_NE(control, nullptr);
    RECT rect;
    GetWindowRect(control, &rect);
    MapWindowPoints(NULL, parent, reinterpret_cast<POINT *>(&rect), 2);
    // 68.75, 127.5, 437.5 and 25: rounding would give 69, 128 and 438.
    EXPECT_EQ((Rect{rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top}), (Rect{68, 127, 437, 25}));
    DestroyWindow(parent);
}

TEST(DpiTest, BarRectangleIsScaledByTheScreenDpi)
{
    const struct {
        DWORD dpi;
        Rect expected;
    } cases[] = {
        {72, {41, 76, 262, 15}},
        {96, {55, 102, 350, 20}},
        // The single-precision factor for 112 lies a little below 7/6: 102 gives 118, not 119.
        {112, {64, 118, 408, 23}},
        {120, {68, 127, 437, 25}},
        {144, {82, 153, 525, 30}},
        {192, {110, 204, 700, 40}},
    };
    ASSERT_EQ(logPixels(), PREFIX_DPI) << "the 120-DPI prefix was left at another DPI";
    LogPixelsRestorer restorer;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.dpi << " DPI");
        ASSERT_TRUE(setLogPixels(c.dpi));
        std::string output = runProbe();
        int dpi = 0;
        Rect shown = {};
        ASSERT_EQ(std::sscanf(output.c_str(), "%d %d %d %d %d", &dpi, &shown.x, &shown.y, &shown.width, &shown.height),
                  5)
            << "dpi_probe.exe said: " << output;
        ASSERT_EQ(dpi, static_cast<int>(c.dpi)) << "the probe did not start at the DPI set";
        EXPECT_EQ(shown, c.expected);
    }
}

} // namespace
