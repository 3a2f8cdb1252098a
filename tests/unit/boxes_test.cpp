// The five message-box functions: each box's title, text and style. A WH_CBT hook finds the
// #32770 box as it is activated; the box is read from inside its own loop, then closed with OK.
#include <windows.h>
#include <winsock.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "boxes.h"
#include "harness.h"
#include "system_text.h"

namespace {

// What a box showed, read from its controls (MessageBoxA's style is not kept anywhere else), and
// the window behind it as seen from inside the box's loop.
struct Box : harness::Box {
    bool behindEnabled = false;
    bool closedByWatchdog = false;
    int behindMessagesHandled = 0;  // of those posted to the window behind before the box
};

const UINT BEHIND_MESSAGE = WM_APP + 1;

struct BoxLog {
    int behindHandled = 0;       // BEHIND_MESSAGE handled by the window behind
    std::vector<Box> boxes;
    std::vector<HWND> seen;      // boxes already read (a box can be activated more than once)
    HWND behind = nullptr;
};
BoxLog boxLog;

bool hasClass(HWND window, const char *name)
{
    char className[64];
    return GetClassNameA(window, className, sizeof className) && lstrcmpiA(className, name) == 0;
}

Box readBox(HWND dialog)
{
    Box box;
    static_cast<harness::Box &>(box) = harness::readBox(dialog);
    box.behindEnabled = boxLog.behind && IsWindowEnabled(boxLog.behind);
    box.behindMessagesHandled = boxLog.behindHandled;
    return box;
}

bool alreadySeen(HWND dialog)
{
    for (HWND seen : boxLog.seen)
        if (seen == dialog)
            return true;
    return false;
}

// Reads and closes the box from inside its own message loop: by then its dialog procedure has
// set it up, and an owner or the task's other windows would be disabled if the box were modal
// to them.
void CALLBACK dismiss(HWND, UINT, UINT_PTR timer, DWORD)
{
    KillTimer(NULL, timer);
    HWND dialog = boxLog.seen.back();
    Box box = readBox(dialog);
    boxLog.boxes.push_back(box);
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
}

// A box is activated as it is shown, which can come before its set-up has finished (a
// topmost box is activated from its WM_INITDIALOG); the box is read once its loop runs.
LRESULT CALLBACK cbtHook(int code, WPARAM wParam, LPARAM lParam)
{
    HWND window = reinterpret_cast<HWND>(wParam);
    if (code == HCBT_ACTIVATE && hasClass(window, "#32770") && !alreadySeen(window)) {
        boxLog.seen.push_back(window);
        SetTimer(NULL, 0, 0, dismiss);
    }
    return CallNextHookEx(NULL, code, wParam, lParam);
}

// Should the hook miss a box, the box's own loop still runs this thread timer: it closes every
// box of the thread so that a test fails instead of waiting for a person.
BOOL CALLBACK closeBox(HWND window, LPARAM)
{
    if (hasClass(window, "#32770")) {
        if (!alreadySeen(window)) {
            boxLog.seen.push_back(window);
            Box box = readBox(window);
            box.closedByWatchdog = true;
            boxLog.boxes.push_back(box);
        }
        EndDialog(window, IDOK);
    }
    return TRUE;
}

void CALLBACK watchdog(HWND, UINT, UINT_PTR, DWORD)
{
    EnumThreadWindows(GetCurrentThreadId(), closeBox, 0);
}

LRESULT CALLBACK behindProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == BEHIND_MESSAGE) {
        ++boxLog.behindHandled;
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void showLastError(DWORD code)
{
    SetLastError(code);   // the sentinel: nothing may run between it and the box function
    displayLastError();
}

void showWSAError(const char *name, int code)
{
    WSASetLastError(code);
    displayWSAError(name);
}

class BoxesTest : public ::testing::Test {
public:
    void SetUp() override
    {
        boxLog = BoxLog();
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = behindProc;
        windowClass.hInstance = GetModuleHandleA(NULL);
        windowClass.lpszClassName = "FlashBoxesBehind";
        RegisterClassA(&windowClass);
        behind = CreateWindowExA(0, "FlashBoxesBehind", "behind", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300,
                                 NULL, NULL, GetModuleHandleA(NULL), NULL);
        ASSERT_NE(behind, nullptr);
        boxLog.behind = behind;
        hook = SetWindowsHookExA(WH_CBT, cbtHook, NULL, GetCurrentThreadId());
        ASSERT_NE(hook, nullptr);
    }

    void TearDown() override
    {
        if (hook)
            UnhookWindowsHookEx(hook);
        DestroyWindow(behind);
    }

    // Raises the box(es) of one call and answers what they showed; the call must have returned.
    std::vector<Box> capture(const std::function<void()> &show)
    {
        boxLog.boxes.clear();
        boxLog.seen.clear();
        UINT_PTR timer = SetTimer(NULL, 0, 10000, watchdog);
        show();
        KillTimer(NULL, timer);
        return boxLog.boxes;
    }

    // One OK button, no icon, no owner, not topmost, the window behind still enabled.
    static void expectPlainOwnerlessBox(const Box &box)
    {
        EXPECT_FALSE(box.closedByWatchdog) << "the CBT hook did not see the box activated";
        EXPECT_EQ(box.buttonIds, std::vector<int>{IDOK}) << "one visible button, OK";
        EXPECT_EQ(box.buttons, std::vector<std::string>{"OK"});
        EXPECT_FALSE(box.hasIcon) << "no icon";
        EXPECT_EQ(box.owner, nullptr) << "no owner window";
        EXPECT_FALSE(box.topmost) << "application-modal, not system-modal";
        EXPECT_TRUE(box.behindEnabled) << "the window behind stays enabled";
        EXPECT_EQ(box.textStatics, 1);
    }

protected:
    HWND behind = nullptr;
    HHOOK hook = nullptr;
};

struct BoxCase {
    const char *name;
    std::function<void()> show;
    const char *title;
    std::string text;
};

TEST_F(BoxesTest, SystemTextsTheCasesRelyOn)
{
    // The cases below take the system's own texts; these are what makes each case mean something.
    std::string accessDenied = systemText(ERROR_ACCESS_DENIED);
    ASSERT_GE(accessDenied.size(), 3u);
    EXPECT_EQ(accessDenied.substr(accessDenied.size() - 2), "\r\n") << "system texts end with CR LF";
    EXPECT_FALSE(systemText(ERROR_SUCCESS).empty());
    EXPECT_FALSE(systemText(0x80004005).empty());
    EXPECT_NE(systemText(ERROR_BAD_EXE_FORMAT).find("%1"), std::string::npos) << "a text with an insert";
    EXPECT_TRUE(systemText(0x2A000000).empty()) << "a code with no system text";
}

// The box runs a message loop of its own: what the window behind was posted is handled while
// the box is still up, so a dialog behind a box keeps working (and can be entered again).
TEST_F(BoxesTest, BoxLoopDispatchesTheMessagesOfTheWindowBehind)
{
    std::vector<Box> boxes = capture([this] {
        PostMessageA(behind, BEHIND_MESSAGE, 0, 0);
        PostMessageA(behind, BEHIND_MESSAGE, 0, 0);
        displayMsg1("Sent Configuration Page");
    });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].behindMessagesHandled, 2) << "handled inside the box's loop, before it closed";
    expectPlainOwnerlessBox(boxes[0]);
}

// One box per case: its title and its whole text, and a plain box.
void expectBoxes(BoxesTest &test, const std::vector<BoxCase> &cases)
{
    for (const BoxCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Box> boxes = test.capture(c.show);
        ASSERT_EQ(boxes.size(), 1u) << "one box per call";
        EXPECT_EQ(boxes[0].title, c.title);
        EXPECT_EQ(boxes[0].text, c.text);
        BoxesTest::expectPlainOwnerlessBox(boxes[0]);
    }
}

TEST_F(BoxesTest, LastErrorShowsCodeAndSystemText)
{
    expectBoxes(*this, {
        {"AccessDenied", [] { showLastError(ERROR_ACCESS_DENIED); }, "Error",
         "failure with error 5: " + systemText(ERROR_ACCESS_DENIED)},
        {"InvalidPrinterNameIsTheFixedText", [] { showLastError(ERROR_INVALID_PRINTER_NAME); }, "Error",
         "Please select printer in drop-down box"},
        {"ZeroShowsTheSuccessText", [] { showLastError(ERROR_SUCCESS); }, "Error",
         "failure with error 0: " + systemText(ERROR_SUCCESS)},
        {"TopBitIsNegative", [] { showLastError(0x80004005); }, "Error",
         "failure with error -2147467259: " + systemText(0x80004005)},
        {"InsertIsShownAsWritten", [] { showLastError(ERROR_BAD_EXE_FORMAT); }, "Error",
         "failure with error 193: " + systemText(ERROR_BAD_EXE_FORMAT)},
        {"NoSystemTextEndsAfterTheColon", [] { showLastError(0x2A000000); }, "Error",
         "failure with error 704643072: "},
    });
}

TEST_F(BoxesTest, InfoBoxesShowTheirTextsUnchanged)
{
    expectBoxes(*this, {
        {"Msg1", [] { displayMsg1("Sent Configuration Page"); }, "Info", "Sent Configuration Page"},
        {"Msg1PercentIsNotInterpreted", [] { displayMsg1("100% %s %d %n"); }, "Info", "100% %s %d %n"},
        {"Msg1EmptyText", [] { displayMsg1(""); }, "Info", ""},
        {"Msg2JoinsWithOneBlank", [] { displayMsg2("Couldn't find printer: ", "nosuchhost"); }, "Info",
         "Couldn't find printer:  nosuchhost"},
        {"Msg2PercentIsNotInterpreted", [] { displayMsg2("%s", "50%"); }, "Info", "%s 50%"},
        {"Msg3JoinsWithBlanks", [] { displayMsg3("one", "two", "three"); }, "Info", "one two three"},
        {"Msg3PercentIsNotInterpreted", [] { displayMsg3("%d", "%%", "%s"); }, "Info", "%d %% %s"},
    });
}

TEST_F(BoxesTest, WSAErrorShowsNameAndSocketCode)
{
    expectBoxes(*this, {
        {"Socket", [] { showWSAError("socket", WSAEMFILE); }, "Error", "WSAError: socket: 10024"},
        {"CodeIsSigned", [] { showWSAError("send", -1); }, "Error", "WSAError: send: -1"},
        {"PercentInNameIsNotInterpreted", [] { showWSAError("%s%d", WSAECONNRESET); }, "Error",
         "WSAError: %s%d: 10054"},
    });
}

// A composition cut to fit: every fixed piece there whole, every inserted text shortened to a
// prefix of itself that is not empty, the pieces in order and nothing after them. A piece lost
// at the buffer's end (a code, a host) fails, and so does an inserted text cut to nothing.
struct Piece {
    bool inserted;
    std::string text;
};

::testing::AssertionResult isCutComposition(const std::string &shown, const std::vector<Piece> &pieces)
{
    size_t at = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const Piece &piece = pieces[i];
        size_t taken = 0;
        while (taken < piece.text.size() && at + taken < shown.size() && shown[at + taken] == piece.text[taken])
            ++taken;
        if (!piece.inserted && taken < piece.text.size())
            return ::testing::AssertionFailure() << "fixed piece " << i << " (\"" << piece.text << "\") is not whole at "
                                                 << at << " of " << shown.size();
        if (piece.inserted && taken == 0)
            return ::testing::AssertionFailure() << "inserted piece " << i << " is empty at " << at << " of "
                                                 << shown.size();
        at += taken;
    }
    if (at != shown.size())
        return ::testing::AssertionFailure() << shown.size() - at << " characters after the last piece";
    return ::testing::AssertionSuccess();
}

TEST_F(BoxesTest, OverlongTextsAreCutToFit)
{
    static const std::string a(5000, 'a');
    static const std::string b(5000, 'b');
    static const std::string c(5000, 'c');
    const struct {
        const char *name;
        std::function<void()> show;
        const char *title;
        std::vector<Piece> pieces;
    } cases[] = {
        {"Msg1", [] { displayMsg1(a.c_str()); }, "Info", {{true, a}}},
        {"Msg2", [] { displayMsg2(a.c_str(), b.c_str()); }, "Info", {{true, a}, {false, " "}, {true, b}}},
        {"Msg2LongHost", [] { displayMsg2("Couldn't find printer: ", b.c_str()); }, "Info",
         {{false, "Couldn't find printer:  "}, {true, b}}},
        {"Msg3", [] { displayMsg3(a.c_str(), b.c_str(), c.c_str()); }, "Info",
         {{true, a}, {false, " "}, {true, b}, {false, " "}, {true, c}}},
        {"WSAError", [] { showWSAError(a.c_str(), WSAEMFILE); }, "Error",
         {{false, "WSAError: "}, {true, a}, {false, ": 10024"}}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<Box> boxes = capture(k.show);
        ASSERT_EQ(boxes.size(), 1u) << "one box per call";
        const Box &box = boxes[0];
        EXPECT_EQ(box.title, k.title);
        EXPECT_LE(box.text.size(), 1023u);
        EXPECT_GE(box.text.size(), 255u) << "cut at a buffer's end, not emptied";
        EXPECT_TRUE(isCutComposition(box.text, k.pieces)) << "shown: " << box.text.substr(0, 80) << "...";
        expectPlainOwnerlessBox(box);
    }
}

} // namespace
