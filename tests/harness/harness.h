// End-to-end harness: starts the real flash.exe in its own process and drives its dialog and
// message boxes from outside, the way a person at the keyboard would see and touch them.
//
// Everything crosses the process boundary with window messages, so each read goes through
// SendMessageTimeout (a hung tool fails the test instead of hanging it: a read that a window
// still there does not answer fails the running test, and is never taken for a 0 or an empty
// text), texts are read with WM_GETTEXT (GetWindowText returns a stored copy that typing does
// not update) and list texts with the W form of CB_GETLBTEXT (the A form returns UTF-16 across
// processes under Wine).
//
// Typical use:
//     harness::FlashProcess tool;
//     ASSERT_TRUE(tool.start());                       // build/flash.exe, inherited environment
//     ASSERT_TRUE(tool.waitForDialog());
//     harness::Control send = tool.control(IDC_SEND);
//     EXPECT_TRUE(send.enabled);
//     tool.setHostText("127.0.0.2");
//     tool.click(IDC_NET);                             // BM_CLICK, posted
//     harness::Box box;
//     ASSERT_TRUE(tool.waitForBox(&box));
//     EXPECT_EQ(box.text, "...");
//     tool.answerBox(box);
//     // the destructor kills the process if it is still running
//
// Keyboard and mouse input go through SendInput to the foreground window of the prefix, and any
// dialog that opens comes to the front. Test programs that send input therefore run in the
// keyboard prefix, where only such tests open dialogs, and take turns there by its CTest lock:
// flash_add_test(... PREFIX keyboard ...) in tests/CMakeLists.txt gives them both.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace harness {

// Caption of the update dialog.
constexpr const char *DIALOG_CAPTION = "Vellanor Firmware Update 20080312";

// Time-outs in milliseconds. They bound what the tool does in its own time so that a hung tool
// fails its test instead of stopping the run; none of them measures the tool. A loaded 2-core
// machine running the suite, a dozen Wine processes at a time, takes many times what an idle one
// takes (a dialog 30 s to open), and that is still the tool working: each bound is a hang guard
// far past that, or comes from what the product itself promises.
constexpr DWORD DEFAULT_TIMEOUT = 120000;   // start-up, a box, the end of a run
// One SendMessageTimeout: the dialog answers between the ticks of its wait, 100 ms apart. Half
// the 60-second wait, so that a wait that stops answering still fails the read, while a dialog
// that a loaded machine holds up for seconds does not.
constexpr DWORD MESSAGE_TIMEOUT = 30000;
// The tool's 60-second wait after a send: 600 ticks of a 100 ms sleep and a drain of the queue,
// each of which a loaded machine may stretch. Three times the wait.
constexpr DWORD WAIT_LIMIT_MS = 180000;

// A Unix path (/x/y) as Wine sees it (Z:\x\y); any other path is returned unchanged.
std::string windowsPath(const std::string &path);

// The tool under test: $FLASH_EXE when set, otherwise toolPath("flash.exe").
std::string defaultExePath();

// A path inside this build's directory (e.g. "tests/e2e"), as Windows sees it.
std::string buildPath(const std::string &relative);

// A path inside the build folder of the tool under test, as Windows sees it: $FLASH_TOOL_DIR
// when set (the clang build, which the end-to-end tests run on a second time), otherwise this
// build's. Such a folder holds flash.exe and the variants the tests start: nofw/flash.exe
// (without the firmware job) and wsock-stub/flash.exe (beside the stand-in wsock32.dll).
std::string toolPath(const std::string &relative);

// Polls condition every 20 ms until it holds or timeoutMs pass; true when it held.
bool waitUntil(const std::function<bool()> &condition, DWORD timeoutMs = DEFAULT_TIMEOUT);

// The top-level windows of process pid whose class is className, visible or not, in Z order.
std::vector<HWND> topLevelWindows(DWORD pid, const std::string &className);

// What the screen shows in rect (screen coordinates), as a screenshot takes it: rect's pixels
// row by row from the top left. Empty when the screen can't be read.
std::vector<COLORREF> screenPixels(const RECT &rect);

// One control of the dialog, as read at one moment.
struct Control {
    HWND hwnd = nullptr;
    int id = 0;                 // GetDlgCtrlID; -1 for IDC_STATIC
    std::string className;      // "Button", "Edit", "ComboBox", "Static", "msctls_progress32"
    std::string text;           // WM_GETTEXT
    LONG style = 0;             // GWL_STYLE
    LONG exStyle = 0;           // GWL_EXSTYLE
    bool visible = false;       // WS_VISIBLE of the control itself
    bool enabled = false;
    RECT rect = {};             // in the dialog's client coordinates (pixels)
};

// One message box, as its own controls show it.
struct Box {
    HWND hwnd = nullptr;
    std::string title;
    std::string text;                   // the box's visible text static
    int textStatics = 0;                // visible text statics: a box has one
    bool hasIcon = false;               // icon static visible and holding an icon
    HICON icon = nullptr;               // the icon static's icon, shown or not
    std::vector<std::string> buttons;   // texts of the visible buttons, in child order
    std::vector<int> buttonIds;         // their IDs, in the same order
    HWND owner = nullptr;               // GW_OWNER
    bool topmost = false;               // WS_EX_TOPMOST: system-modal
};

// Reads a message box (a #32770 window) from its controls, in this process or another: the
// boxes of a tool under test, and those that in-process tests catch on their own thread.
Box readBox(HWND box);

// A whole file's bytes (a Windows path); empty when it can't be read.
std::string readFile(const std::string &path);

// How to start the tool.
//
// env adds to or replaces variables of the Windows environment the tool inherits (what
// GetEnvironmentVariable reads, e.g. FLASH_STUB_WSOCK_FAIL for the stand-in wsock32.dll).
// Wine's own variables are another matter: WINEDLLOVERRIDES, WINEPREFIX, DISPLAY, WINEDEBUG and
// the like are read from the Unix environment when a process starts, and a process started by
// CreateProcess inherits the Unix environment of its parent (the test program) whatever block it
// is given. Set them for the whole test program instead, in its CTest ENVIRONMENT (or, for
// another prefix, with a launcher: see tests/e2e/CMakeLists.txt); start() fails when env asks
// for a value of one of them that differs from the test program's own, so that a stand-in DLL
// can never be silently left out.
//
// arguments is the command line after the exe's own (quoted) path, as a person types it: the
// tool's run-time splits it, quotes included. With captureOutput the tool's standard output is
// a pipe that output() reads, as a deployment engine or a redirect gives one; with noOutput it
// has no standard handles at all, as when started from a desktop (otherwise Wine hands it the
// test program's own). With suspended the tool's first thread waits for resume(), so that many
// runs can be let go at one moment.
struct StartOptions {
    std::string exe;                                            // empty: defaultExePath(); Unix paths are translated
    std::vector<std::pair<std::string, std::string>> env;       // added to / overriding the inherited environment
    std::string workDir;                                        // empty: the exe's folder
    std::string arguments;                                      // after the exe's path; empty: none
    bool captureOutput = false;                                 // stdout is a pipe read by output()
    bool noOutput = false;                                      // no stdin, stdout or stderr
    bool suspended = false;                                     // the first thread waits for resume()
};

class FlashProcess {
public:
    FlashProcess() = default;
    ~FlashProcess();                    // kills the process if it still runs
    FlashProcess(const FlashProcess &) = delete;
    FlashProcess &operator=(const FlashProcess &) = delete;

    // Starts the tool; false (with the reason in lastError()) when CreateProcess fails.
    bool start(const StartOptions &options = StartOptions());

    // Waits until the dialog window of this process exists and is visible.
    bool waitForDialog(DWORD timeoutMs = DEFAULT_TIMEOUT);
    HWND dialog() const { return dialog_; }
    DWORD pid() const { return info_.dwProcessId; }
    HANDLE process() const { return info_.hProcess; }
    const std::string &lastError() const { return error_; }

    // ---- Reading the dialog ----
    Control control(int id) const;                  // a control by ID (hwnd null when missing)
    Control read(HWND control) const;
    std::vector<Control> controls() const;          // every child, in creation (tab) order
    std::string text(HWND window) const;            // WM_GETTEXT
    int defaultButton() const;                      // DM_GETDEFID, 0 when none
    HWND focus() const;                             // the control with the keyboard focus
    HWND progressBar() const;                       // the msctls_progress32 child with ID 0
    std::pair<int, int> progressRange() const;      // PBM_GETRANGE low, high
    int progressPos() const;                        // PBM_GETPOS
    bool faceHasImage() const;                      // STM_GETIMAGE(IMAGE_BITMAP) on IDC_FACE
    std::vector<std::string> comboItems() const;    // items of IDC_COMBOBOX
    int comboSelection() const;                     // CB_GETCURSEL, -1 when none

    // ---- Changing the dialog without the keyboard ----
    bool selectComboItem(int index);                // CB_SETCURSEL (no notification is sent)
    bool selectComboItem(const std::string &name);  // the first item with that text
    bool setHostText(const std::string &text);      // WM_SETTEXT on IDC_HOSTBOX
    bool click(int id);                             // posts BM_CLICK to the control
    bool close();                                   // posts WM_CLOSE to the dialog
    bool command(int id);                           // posts WM_COMMAND(id, BN_CLICKED) to the dialog, as
                                                    // another program could (e.g. for the hidden "&Print Config")

    // ---- Real input (hold the keyboard lock) ----
    bool bringToFront();                            // makes the dialog the foreground window
    bool focusControl(int id);                      // front, then WM_NEXTDLGCTL to the control
    bool pressKey(WORD vk, WORD modifier = 0);      // front, then modifier (VK_MENU, VK_SHIFT, ...) and key in one SendInput
    bool typeText(const std::string &text);         // printable ASCII, one key at a time
    bool mouseClick(int id);                        // left click at the centre of the control

    // ---- Message boxes ----
    std::vector<Box> messageBoxes() const;   // open #32770 windows of this process other than the dialog
    // Waits for a box (matching title, when not empty) and fills *box.
    bool waitForBox(Box *box, const std::string &title = "", DWORD timeoutMs = DEFAULT_TIMEOUT);
    bool waitForNoBox(DWORD timeoutMs = DEFAULT_TIMEOUT);
    bool answerBox(const Box &box);          // presses its OK button

    // ---- Process ----
    bool resume();                                  // lets a suspended start run
    // Everything the tool wrote to its standard output (captureOutput), once it has closed it:
    // waits up to timeoutMs for that; false when the output did not end in time.
    bool output(std::string *text, DWORD timeoutMs = DEFAULT_TIMEOUT);
    bool running() const;
    bool waitForExit(DWORD *exitCode, DWORD timeoutMs = DEFAULT_TIMEOUT);
    void kill();
    DWORD handleCount() const;                      // GetProcessHandleCount, 0 on failure
    DWORD gdiObjects() const;                       // GetGuiResources(GR_GDIOBJECTS); Wine answers 0
    DWORD userObjects() const;                      // GetGuiResources(GR_USEROBJECTS); Wine answers 0

private:
    HWND findDialog() const;

    PROCESS_INFORMATION info_ = {};
    HWND dialog_ = nullptr;
    std::string error_;
    struct OutputReader;                // the read end of the tool's stdout and the thread that reads it
    OutputReader *reader_ = nullptr;
};

// Waits for the tool to end; success when it ended with exit code 0.
::testing::AssertionResult endsWithZero(FlashProcess &tool, DWORD timeoutMs = DEFAULT_TIMEOUT);

// Presses "E&xit"; success when the tool then ends with exit code 0.
::testing::AssertionResult exitsByExit(FlashProcess &tool);

} // namespace harness
