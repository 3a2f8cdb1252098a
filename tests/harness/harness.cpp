// End-to-end harness: the tool in its own process, read and driven by window messages and
// real input. See harness.h for what each call does and why it is done that way.
#include "harness.h"

#include <commctrl.h>

#include <gtest/gtest.h>

#include <stdio.h>

#include <mutex>

#include "resource.h"

#ifndef FLASH_HARNESS_BUILD_DIR
#error "FLASH_HARNESS_BUILD_DIR must name the build directory"
#endif

namespace harness {

namespace {

const DWORD POLL_MS = 20;

std::string narrow(const std::wstring &wide)
{
    if (wide.empty())
        return std::string();
    int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), (int)wide.size(), nullptr, 0, nullptr, nullptr);
    std::string out(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), (int)wide.size(), &out[0], size, nullptr, nullptr);
    return out;
}

std::wstring widen(const std::string &text)
{
    if (text.empty())
        return std::wstring();
    int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0);
    std::wstring out(size, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), &out[0], size);
    return out;
}

// A window of the tool that is still there and did not answer within MESSAGE_TIMEOUT: the tool
// is hung, and whatever the read would return ("no image", position 0, an empty text) is no
// observation. It fails the running test, or says so on stderr outside one (make run's driver,
// the benchmarks). A window that is gone is no such failure: the callers that read while the
// dialog ends check the process themselves.
void noAnswer(HWND window, UINT message)
{
    char what[160];
    wsprintfA(what, "the tool did not answer: message 0x%04X to window %p got no reply within %lu ms", message,
              (void *)window, (unsigned long)MESSAGE_TIMEOUT);
    if (::testing::UnitTest::GetInstance()->current_test_info())
        ADD_FAILURE() << what;
    else
        fprintf(stderr, "harness: %s\n", what);
}

// One message to a window of the tool, with a time-out; false (and *result 0) when it got no
// answer, which fails the test when the window is still there.
bool send(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT *result = nullptr)
{
    DWORD_PTR answer = 0;
    bool ok = SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, MESSAGE_TIMEOUT, &answer) != 0;
    if (!ok && IsWindow(window))
        noAnswer(window, message);
    if (result)
        *result = ok ? (LRESULT)answer : 0;
    return ok;
}

LRESULT ask(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0)
{
    LRESULT result = 0;
    send(window, message, wParam, lParam, &result);
    return result;
}

std::string classOf(HWND window)
{
    char name[256] = "";
    GetClassNameA(window, name, sizeof name);
    return name;
}

std::vector<HWND> children(HWND parent)
{
    std::vector<HWND> out;
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        out.push_back(child);
    return out;
}

struct TopLevelSearch {
    DWORD pid;
    const std::string &className;
    std::vector<HWND> found;
};

BOOL CALLBACK collectTopLevel(HWND window, LPARAM param)
{
    TopLevelSearch *search = reinterpret_cast<TopLevelSearch *>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == search->pid && classOf(window) == search->className)
        search->found.push_back(window);
    return TRUE;
}

// The #32770 windows of one process, visible or not.
std::vector<HWND> dialogsOf(DWORD pid)
{
    return topLevelWindows(pid, "#32770");
}

std::string textOf(HWND window)
{
    LRESULT length = 0;
    if (!send(window, WM_GETTEXTLENGTH, 0, 0, &length))
        return std::string();
    std::wstring buffer((size_t)length + 1, L'\0');
    LRESULT copied = 0;
    if (!send(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(&buffer[0]), &copied))
        return std::string();
    buffer.resize((size_t)copied);
    return narrow(buffer);
}

// Across processes GetWindowText sends nothing: it returns the caption as it was last set.
std::string storedCaptionOf(HWND window)
{
    wchar_t caption[256] = L"";
    GetWindowTextW(window, caption, 256);
    return narrow(caption);
}

bool sendInputs(std::vector<INPUT> &inputs)
{
    return SendInput((UINT)inputs.size(), inputs.data(), sizeof(INPUT)) == inputs.size();
}

INPUT keyInput(WORD vk, bool up)
{
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.wScan = (WORD)MapVirtualKeyA(vk, MAPVK_VK_TO_VSC);
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    switch (vk) {
    case VK_LEFT: case VK_RIGHT: case VK_UP: case VK_DOWN:
    case VK_HOME: case VK_END: case VK_PRIOR: case VK_NEXT: case VK_INSERT: case VK_DELETE:
        input.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
        break;
    default:
        break;
    }
    return input;
}

} // namespace

std::vector<HWND> topLevelWindows(DWORD pid, const std::string &className)
{
    TopLevelSearch search = { pid, className, {} };
    EnumWindows(collectTopLevel, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::string windowsPath(const std::string &path)
{
    if (path.empty() || path[0] != '/')
        return path;
    std::string out = "Z:" + path;
    for (char &c : out)
        if (c == '/')
            c = '\\';
    return out;
}

namespace {

// A variable of the Unix environment that holds a path; empty when it is not set.
std::string pathFromEnvironment(const char *name)
{
    char value[MAX_PATH * 2];
    DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    return length > 0 && length < sizeof value ? std::string(value) : std::string();
}

} // namespace

std::string defaultExePath()
{
    std::string exe = pathFromEnvironment("FLASH_EXE");
    return exe.empty() ? toolPath("flash.exe") : windowsPath(exe);
}

std::string buildPath(const std::string &relative)
{
    return windowsPath(std::string(FLASH_HARNESS_BUILD_DIR) + "/" + relative);
}

std::string toolPath(const std::string &relative)
{
    std::string dir = pathFromEnvironment("FLASH_TOOL_DIR");
    return dir.empty() ? buildPath(relative) : windowsPath(dir + "/" + relative);
}

bool waitUntil(const std::function<bool()> &condition, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    for (;;) {
        if (condition())
            return true;
        if (GetTickCount() - start >= timeoutMs)
            return false;
        Sleep(POLL_MS);
    }
}

std::vector<COLORREF> screenPixels(const RECT &rect)
{
    int width = rect.right - rect.left;
    int height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0)
        return {};
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;      // top-down: row 0 is the top row
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP picture = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    std::vector<COLORREF> out;
    if (memory && picture) {
        HGDIOBJ old = SelectObject(memory, picture);
        if (BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY | CAPTUREBLT)) {
            const BYTE *pixel = static_cast<const BYTE *>(bits);  // blue, green, red, unused
            for (int i = 0; i < width * height; ++i, pixel += 4)
                out.push_back(RGB(pixel[2], pixel[1], pixel[0]));
        }
        SelectObject(memory, old);
    }
    if (picture)
        DeleteObject(picture);
    if (memory)
        DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return out;
}

// ---- Process ----

// The tool's stdout, read to its end on a thread of its own: the tool would block on a full pipe.
// It lives on the heap, so that a reader still blocked when its process object goes (a pipe
// that something else holds open) is left alone rather than freed under it.
struct FlashProcess::OutputReader {
    HANDLE pipe = nullptr;
    HANDLE thread = nullptr;
    std::string text;

    static DWORD WINAPI run(void *param)
    {
        OutputReader *reader = static_cast<OutputReader *>(param);
        char chunk[4096];
        DWORD got = 0;
        while (ReadFile(reader->pipe, chunk, sizeof chunk, &got, nullptr) && got > 0)
            reader->text.append(chunk, got);
        return 0;
    }
};

FlashProcess::~FlashProcess()
{
    kill();
    if (reader_ && WaitForSingleObject(reader_->thread, DEFAULT_TIMEOUT) == WAIT_OBJECT_0) {
        CloseHandle(reader_->thread);
        CloseHandle(reader_->pipe);
        delete reader_;
    }
    if (info_.hThread)
        CloseHandle(info_.hThread);
    if (info_.hProcess)
        CloseHandle(info_.hProcess);
}

// The inherited environment with the given variables added or replaced (names compare
// without case, as Windows does), as a sorted-enough UTF-16 block for CreateProcessW.
static std::wstring environmentBlock(const std::vector<std::pair<std::string, std::string>> &changes)
{
    std::vector<std::wstring> entries;
    wchar_t *inherited = GetEnvironmentStringsW();
    for (const wchar_t *entry = inherited; *entry; entry += wcslen(entry) + 1)
        entries.push_back(entry);
    FreeEnvironmentStringsW(inherited);

    for (const auto &change : changes) {
        std::wstring name = widen(change.first);
        std::wstring prefix = name + L"=";
        bool replaced = false;
        for (std::wstring &entry : entries) {
            if (entry.size() >= prefix.size() &&
                CompareStringOrdinal(entry.c_str(), (int)prefix.size(), prefix.c_str(), (int)prefix.size(), TRUE) == CSTR_EQUAL) {
                entry = prefix + widen(change.second);
                replaced = true;
            }
        }
        if (!replaced)
            entries.push_back(prefix + widen(change.second));
    }
    std::wstring block;
    for (const std::wstring &entry : entries) {
        block += entry;
        block += L'\0';
    }
    block += L'\0';
    return block;
}

// Variables that Wine reads from the Unix environment at process start (see StartOptions).
static const char *const UNIX_LEVEL_VARIABLES[] = {
    "WINEDLLOVERRIDES", "WINEPREFIX", "WINESERVER", "WINELOADER", "WINEDEBUG", "WINEARCH", "DISPLAY",
};

static std::string currentValue(const std::string &name)
{
    char value[4096];
    DWORD length = GetEnvironmentVariableA(name.c_str(), value, sizeof value);
    return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

bool FlashProcess::start(const StartOptions &options)
{
    for (const auto &change : options.env) {
        for (const char *name : UNIX_LEVEL_VARIABLES) {
            if (lstrcmpiA(change.first.c_str(), name) == 0 && currentValue(name) != change.second) {
                error_ = change.first + "=" + change.second + " cannot be given to one process: Wine takes it from "
                         "the test program's own Unix environment (set it in the test's CTest ENVIRONMENT); "
                         "the test program has '" + currentValue(name) + "'";
                return false;
            }
        }
    }
    std::string exe = options.exe.empty() ? defaultExePath() : windowsPath(options.exe);
    std::string dir = options.workDir;
    if (dir.empty()) {
        size_t slash = exe.find_last_of("\\/");
        dir = slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
    }
    std::wstring exeW = widen(exe);
    std::wstring dirW = widen(windowsPath(dir));
    std::wstring commandLine = L"\"" + exeW + L"\"";
    std::wstring environment = environmentBlock(options.env);

    if (!options.arguments.empty())
        commandLine += L" " + widen(options.arguments);

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | (options.suspended ? CREATE_SUSPENDED : 0);
    // The pipe's write end is the one handle the tool inherits, and it is closed here as soon as
    // the tool has its copy: another start at the same time must not inherit it too, or the
    // pipe would not end with the tool.
    static std::mutex starting;
    std::lock_guard<std::mutex> lock(starting);
    HANDLE writeEnd = nullptr;
    if (options.captureOutput) {
        SECURITY_ATTRIBUTES inheritable = { sizeof inheritable, nullptr, TRUE };
        reader_ = new OutputReader;
        if (!CreatePipe(&reader_->pipe, &writeEnd, &inheritable, 0)) {
            error_ = "CreatePipe failed with " + std::to_string(GetLastError());
            delete reader_;
            reader_ = nullptr;
            return false;
        }
        SetHandleInformation(reader_->pipe, HANDLE_FLAG_INHERIT, 0);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = writeEnd;
    } else if (options.noOutput) {
        startup.dwFlags = STARTF_USESTDHANDLES;
    }
    BOOL started = CreateProcessW(exeW.c_str(), &commandLine[0], nullptr, nullptr, writeEnd != nullptr, flags,
                                  &environment[0], dirW.c_str(), &startup, &info_);
    DWORD code = GetLastError();
    if (writeEnd)
        CloseHandle(writeEnd);
    if (!started) {
        error_ = "CreateProcess(" + exe + ") failed with " + std::to_string(code);
        if (reader_) {
            CloseHandle(reader_->pipe);
            delete reader_;
            reader_ = nullptr;
        }
        return false;
    }
    if (reader_)
        reader_->thread = CreateThread(nullptr, 0, OutputReader::run, reader_, 0, nullptr);
    return true;
}

bool FlashProcess::resume()
{
    return info_.hThread && ResumeThread(info_.hThread) != (DWORD)-1;
}

bool FlashProcess::output(std::string *text, DWORD timeoutMs)
{
    text->clear();
    if (!reader_ || !reader_->thread || WaitForSingleObject(reader_->thread, timeoutMs) != WAIT_OBJECT_0)
        return false;
    *text = reader_->text;
    return true;
}

bool FlashProcess::running() const
{
    return info_.hProcess && WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT;
}

bool FlashProcess::waitForExit(DWORD *exitCode, DWORD timeoutMs)
{
    if (!info_.hProcess || WaitForSingleObject(info_.hProcess, timeoutMs) != WAIT_OBJECT_0)
        return false;
    DWORD code = 0;
    GetExitCodeProcess(info_.hProcess, &code);
    if (exitCode)
        *exitCode = code;
    return true;
}

void FlashProcess::kill()
{
    if (running()) {
        TerminateProcess(info_.hProcess, 255);
        WaitForSingleObject(info_.hProcess, DEFAULT_TIMEOUT);
    }
}

DWORD FlashProcess::handleCount() const
{
    DWORD count = 0;
    if (!info_.hProcess || !GetProcessHandleCount(info_.hProcess, &count))
        return 0;
    return count;
}

DWORD FlashProcess::gdiObjects() const
{
    return info_.hProcess ? GetGuiResources(info_.hProcess, GR_GDIOBJECTS) : 0;
}

DWORD FlashProcess::userObjects() const
{
    return info_.hProcess ? GetGuiResources(info_.hProcess, GR_USEROBJECTS) : 0;
}

// ---- Dialog ----

HWND FlashProcess::findDialog() const
{
    for (HWND window : dialogsOf(pid()))
        if (textOf(window) == DIALOG_CAPTION)
            return window;
    return nullptr;
}

bool FlashProcess::waitForDialog(DWORD timeoutMs)
{
    return waitUntil([this] {
        HWND found = findDialog();
        if (found && IsWindowVisible(found)) {
            dialog_ = found;
            return true;
        }
        return false;
    }, timeoutMs);
}

std::string FlashProcess::text(HWND window) const
{
    return textOf(window);
}

Control FlashProcess::read(HWND window) const
{
    Control out;
    if (!window || !IsWindow(window))
        return out;
    out.hwnd = window;
    out.id = (int)(short)GetDlgCtrlID(window);
    out.className = classOf(window);
    out.text = textOf(window);
    out.style = GetWindowLongA(window, GWL_STYLE);
    out.exStyle = GetWindowLongA(window, GWL_EXSTYLE);
    out.visible = (out.style & WS_VISIBLE) != 0;
    out.enabled = IsWindowEnabled(window) != FALSE;
    GetWindowRect(window, &out.rect);
    MapWindowPoints(HWND_DESKTOP, dialog_, reinterpret_cast<POINT *>(&out.rect), 2);
    return out;
}

Control FlashProcess::control(int id) const
{
    return read(GetDlgItem(dialog_, id));
}

std::vector<Control> FlashProcess::controls() const
{
    std::vector<Control> out;
    for (HWND child : children(dialog_))
        out.push_back(read(child));
    return out;
}

int FlashProcess::defaultButton() const
{
    LRESULT answer = ask(dialog_, DM_GETDEFID);
    return HIWORD(answer) == DC_HASDEFID ? LOWORD(answer) : 0;
}

HWND FlashProcess::focus() const
{
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    DWORD thread = GetWindowThreadProcessId(dialog_, nullptr);
    if (!thread || !GetGUIThreadInfo(thread, &info))
        return nullptr;
    return info.hwndFocus;
}

HWND FlashProcess::progressBar() const
{
    for (HWND child : children(dialog_))
        if (classOf(child) == PROGRESS_CLASSA && GetDlgCtrlID(child) == 0)
            return child;
    return nullptr;
}

std::pair<int, int> FlashProcess::progressRange() const
{
    HWND bar = progressBar();
    return { (int)ask(bar, PBM_GETRANGE, TRUE), (int)ask(bar, PBM_GETRANGE, FALSE) };
}

int FlashProcess::progressPos() const
{
    return (int)ask(progressBar(), PBM_GETPOS);
}

bool FlashProcess::faceHasImage() const
{
    return ask(GetDlgItem(dialog_, IDC_FACE), STM_GETIMAGE, IMAGE_BITMAP) != 0;
}

std::vector<std::string> FlashProcess::comboItems() const
{
    std::vector<std::string> out;
    HWND combo = GetDlgItem(dialog_, IDC_COMBOBOX);
    int count = (int)ask(combo, CB_GETCOUNT);
    for (int i = 0; i < count; ++i) {
        LRESULT length = ask(combo, CB_GETLBTEXTLEN, i);
        std::wstring item((size_t)(length > 0 ? length : 0) + 1, L'\0');
        LRESULT copied = 0;
        send(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(&item[0]), &copied);
        item.resize(copied > 0 ? (size_t)copied : 0);
        out.push_back(narrow(item));
    }
    return out;
}

int FlashProcess::comboSelection() const
{
    return (int)ask(GetDlgItem(dialog_, IDC_COMBOBOX), CB_GETCURSEL);
}

bool FlashProcess::selectComboItem(int index)
{
    return ask(GetDlgItem(dialog_, IDC_COMBOBOX), CB_SETCURSEL, index) == index;
}

bool FlashProcess::selectComboItem(const std::string &name)
{
    std::vector<std::string> items = comboItems();
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i] == name)
            return selectComboItem((int)i);
    return false;
}

bool FlashProcess::setHostText(const std::string &text)
{
    std::wstring wide = widen(text);
    return ask(GetDlgItem(dialog_, IDC_HOSTBOX), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str())) == TRUE;
}

// BM_CLICK would press even a disabled button; a person cannot, so neither does this.
bool FlashProcess::click(int id)
{
    HWND button = GetDlgItem(dialog_, id);
    if (!button || !IsWindowEnabled(button))
        return false;
    return PostMessageW(button, BM_CLICK, 0, 0) != FALSE;
}

bool FlashProcess::close()
{
    return PostMessageW(dialog_, WM_CLOSE, 0, 0) != FALSE;
}

bool FlashProcess::command(int id)
{
    HWND control = GetDlgItem(dialog_, id);
    return PostMessageW(dialog_, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control)) != FALSE;
}

// ---- Real input ----

bool FlashProcess::bringToFront()
{
    if (GetForegroundWindow() != dialog_)
        SetForegroundWindow(dialog_);
    return waitUntil([this] { return GetForegroundWindow() == dialog_; }, MESSAGE_TIMEOUT);
}

bool FlashProcess::focusControl(int id)
{
    HWND target = GetDlgItem(dialog_, id);
    if (!target || !bringToFront())
        return false;
    send(dialog_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(target), TRUE);
    return waitUntil([this, target] { return focus() == target; }, MESSAGE_TIMEOUT);
}

// Input goes to the foreground window, and another dialog of the prefix may have taken that
// place since the last key: every key is preceded by the check.
bool FlashProcess::pressKey(WORD vk, WORD modifier)
{
    if (!bringToFront())
        return false;
    std::vector<INPUT> inputs;
    if (modifier)
        inputs.push_back(keyInput(modifier, false));
    inputs.push_back(keyInput(vk, false));
    inputs.push_back(keyInput(vk, true));
    if (modifier)
        inputs.push_back(keyInput(modifier, true));
    return sendInputs(inputs);
}

bool FlashProcess::typeText(const std::string &text)
{
    for (char c : text) {
        SHORT key = VkKeyScanA(c);
        if (key == -1)
            return false;
        if (!pressKey(LOBYTE(key), (HIBYTE(key) & 1) ? VK_SHIFT : 0))
            return false;
    }
    return true;
}

bool FlashProcess::mouseClick(int id)
{
    HWND target = GetDlgItem(dialog_, id);
    RECT rect;
    if (!target || !GetWindowRect(target, &rect) || !bringToFront())
        return false;
    int width = GetSystemMetrics(SM_CXSCREEN) - 1;
    int height = GetSystemMetrics(SM_CYSCREEN) - 1;
    LONG x = ((rect.left + rect.right) / 2) * 65535 / width;
    LONG y = ((rect.top + rect.bottom) / 2) * 65535 / height;
    std::vector<INPUT> inputs(3);
    const DWORD flags[3] = { MOUSEEVENTF_MOVE, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP };
    for (int i = 0; i < 3; ++i) {
        inputs[i].type = INPUT_MOUSE;
        inputs[i].mi.dx = x;
        inputs[i].mi.dy = y;
        inputs[i].mi.dwFlags = flags[i] | MOUSEEVENTF_ABSOLUTE;
    }
    return sendInputs(inputs);
}

// ---- Message boxes ----

Box readBox(HWND window)
{
    Box box;
    box.hwnd = window;
    box.title = textOf(window);
    box.owner = GetWindow(window, GW_OWNER);
    box.topmost = (GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    for (HWND child : children(window)) {
        std::string name = classOf(child);
        LONG style = GetWindowLongA(child, GWL_STYLE);
        bool visible = (style & WS_VISIBLE) != 0;
        if (lstrcmpiA(name.c_str(), "Static") == 0 && (style & SS_TYPEMASK) == SS_ICON) {
            box.icon = reinterpret_cast<HICON>(ask(child, STM_GETICON));
            box.hasIcon = box.hasIcon || (visible && box.icon);
        } else if (lstrcmpiA(name.c_str(), "Static") == 0 && visible) {
            ++box.textStatics;
            box.text = textOf(child);
        } else if (lstrcmpiA(name.c_str(), "Button") == 0 && visible) {
            box.buttons.push_back(textOf(child));
            box.buttonIds.push_back((int)(short)GetDlgCtrlID(child));
        }
    }
    return box;
}

std::string readFile(const std::string &path)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "";
    std::string bytes;
    char chunk[65536];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0)
        bytes.append(chunk, got);
    CloseHandle(file);
    return bytes;
}

std::vector<Box> FlashProcess::messageBoxes() const
{
    std::vector<Box> out;
    for (HWND window : dialogsOf(pid())) {
        // The dialog is known by its handle, or by the caption that the window manager keeps for
        // it (read without asking the window): blocked inside a send, it could not tell it.
        if (!IsWindowVisible(window) || window == dialog_ || storedCaptionOf(window) == DIALOG_CAPTION)
            continue;
        if (textOf(window) != DIALOG_CAPTION)
            out.push_back(readBox(window));
    }
    return out;
}

bool FlashProcess::waitForBox(Box *box, const std::string &title, DWORD timeoutMs)
{
    return waitUntil([&] {
        for (const Box &found : messageBoxes()) {
            if (title.empty() || found.title == title) {
                if (box)
                    *box = found;
                return true;
            }
        }
        return false;
    }, timeoutMs);
}

bool FlashProcess::waitForNoBox(DWORD timeoutMs)
{
    return waitUntil([this] { return messageBoxes().empty(); }, timeoutMs);
}

bool FlashProcess::answerBox(const Box &box)
{
    HWND ok = GetDlgItem(box.hwnd, IDOK);
    if (!ok)
        return false;
    PostMessageW(ok, BM_CLICK, 0, 0);
    return waitUntil([&box] { return !IsWindow(box.hwnd) || !IsWindowVisible(box.hwnd); });
}

::testing::AssertionResult endsWithZero(FlashProcess &tool, DWORD timeoutMs)
{
    DWORD code = 99;
    if (!tool.waitForExit(&code, timeoutMs))
        return ::testing::AssertionFailure() << "the tool did not end within " << timeoutMs << " ms";
    if (code != 0)
        return ::testing::AssertionFailure() << "the tool ended with exit code " << code;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult exitsByExit(FlashProcess &tool)
{
    if (!tool.click(IDC_EXIT))
        return ::testing::AssertionFailure() << "\"E&xit\" can't be pressed";
    return endsWithZero(tool);
}

} // namespace harness
