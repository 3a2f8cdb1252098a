// The progress-bar message recorder, the control reader and the side-by-side checker.
#include "bar_recorder.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

// Captures the setter messages sent to progress bars under one parent and checks them against
// expected tables. While a BarRecorder lives, hookProc reaches it through activeRecorder and
// appends each matching message to its list, which sameSequence then compares with a Sequence.
// readControl asks the control itself for its state, and its queries leave the record unchanged. A
// TestWindow can serve as the parent, and has to exist before the recorder that takes its handle.
BarRecorder *activeRecorder;   // the hook has no context argument; one recorder per thread

// The setters under test; queries (PBM_GETPOS, PBM_GETRANGE) stay out of the record.
bool isSetter(UINT message)
{
    switch (message) {
    case PBM_SETRANGE: case PBM_SETPOS: case PBM_DELTAPOS: case PBM_SETSTEP: case PBM_STEPIT:
    case PBM_SETRANGE32: case PBM_SETBARCOLOR: case PBM_SETBKCOLOR:
        return true;
    default:
        return false;
    }
}

// Keep in step with isSetter: a message accepted there but absent here is recorded and compared
// correctly, yet prints as "?".
const char *nameOf(UINT message)
{
    switch (message) {
    case PBM_SETRANGE:    return "PBM_SETRANGE";
    case PBM_SETPOS:      return "PBM_SETPOS";
    case PBM_DELTAPOS:    return "PBM_DELTAPOS";
    case PBM_SETSTEP:     return "PBM_SETSTEP";
    case PBM_STEPIT:      return "PBM_STEPIT";
    case PBM_SETRANGE32:  return "PBM_SETRANGE32";
    case PBM_SETBARCOLOR: return "PBM_SETBARCOLOR";
    case PBM_SETBKCOLOR:  return "PBM_SETBKCOLOR";
    default:              return "?";
    }
}

// The name is padded to 15 characters, the length of PBM_SETBARCOLOR, so a row is 15+1+8+1+8 = 33
// wide and fills the %-33s columns of sameSequence. PBM_SETPOS with 50 ends in "00000032
// 00000000".
std::string describe(const BarMessage &row)
{
    char text[96];
    std::snprintf(text, sizeof text, "%-15s %08lx %08lx", nameOf(row.message),
                  static_cast<unsigned long>(row.wParam), static_cast<unsigned long>(row.lParam));
    return text;
}

bool isBar(HWND window)
{
    char className[64];
    // A zero length means the call failed, and the && then keeps the unfilled buffer from being
    // compared. Window class names ignore case, hence lstrcmpiA.
    return GetClassNameA(window, className, sizeof className) && lstrcmpiA(className, PROGRESS_CLASSA) == 0;
}

} // namespace

bool operator==(const BarMessage &a, const BarMessage &b)
{
    return a.message == b.message && a.wParam == b.wParam && a.lParam == b.lParam;
}

BarRecorder::BarRecorder(HWND parentWindow) : parent(parentWindow)
{
    // Set before the hook is installed, so that the first message it sees already has a recorder
    // to go to.
    activeRecorder = this;
    hook = SetWindowsHookExA(WH_CALLWNDPROC, hookProc, NULL, GetCurrentThreadId());
    EXPECT_NE(hook, nullptr) << "SetWindowsHookEx(WH_CALLWNDPROC) failed: " << GetLastError();
}

BarRecorder::~BarRecorder()
{
    if (hook)
        UnhookWindowsHookEx(hook);
    activeRecorder = nullptr;
}

size_t BarRecorder::count(UINT message) const
{
    return static_cast<size_t>(std::count_if(recorded.begin(), recorded.end(),
                                             [message](const BarMessage &row) { return row.message == message; }));
}

LRESULT CALLBACK BarRecorder::hookProc(int code, WPARAM wParam, LPARAM lParam)
{
    const CWPSTRUCT *sent = reinterpret_cast<const CWPSTRUCT *>(lParam);
    // lParam is read as a CWPSTRUCT only once code is HC_ACTION. The hook runs before the window
    // procedure, so a row holds what was sent, whatever the control makes of it.
    if (code == HC_ACTION && activeRecorder && isSetter(sent->message) &&
        GetParent(sent->hwnd) == activeRecorder->parent && isBar(sent->hwnd))
        activeRecorder->recorded.push_back(BarMessage{sent->message, sent->wParam, sent->lParam});
    return CallNextHookEx(NULL, code, wParam, lParam);
}

HWND findBar(HWND parent)
{
    return FindWindowExA(parent, NULL, PROGRESS_CLASSA, NULL);
}

ControlState readControl(HWND bar)
{
    PBRANGE range = {0, 0};
    // TRUE only selects which limit is returned; both limits come from the structure, which stays
    // 0..0 if nothing fills it.
    SendMessageA(bar, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range));
    int pos = static_cast<int>(SendMessageA(bar, PBM_GETPOS, 0, 0));
    return ControlState{range.iLow, range.iHigh, pos};
}

bool operator==(const ControlState &a, const ControlState &b)
{
    return a.low == b.low && a.high == b.high && a.pos == b.pos;
}

void PrintTo(const ControlState &state, std::ostream *os)
{
    *os << "{range " << state.low << ".." << state.high << ", pos " << state.pos << "}";
}

::testing::AssertionResult sameSequence(Sequence expected, const std::vector<BarMessage> &actual)
{
    // The counts must be compared first, because std::equal reads as many expected rows as there
    // are actual ones. For noMessages against an empty record it reads none, so the null rows
    // pointer is harmless.
    bool same = expected.count == actual.size() &&
                std::equal(actual.begin(), actual.end(), expected.rows);
    if (same)
        return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "message sequences differ (" << expected.count << " expected, " << actual.size() << " sent)\n";
    char header[128];
    std::snprintf(header, sizeof header, "  #  %-33s   %-33s\n", "expected", "actual");
    failure << header;
    size_t rows = std::max(expected.count, actual.size());
    for (size_t i = 0; i < rows; ++i) {
        std::string left = i < expected.count ? describe(expected.rows[i]) : "-";
        std::string right = i < actual.size() ? describe(actual[i]) : "-";
        // The bounds tests come first to guard the indexing. With 2 rows expected and 3 sent, the
        // last line shows "-" on the left and is marked "<>".
        bool differs = i >= expected.count || i >= actual.size() || !(expected.rows[i] == actual[i]);
        char line[160];
        std::snprintf(line, sizeof line, "%3u  %-33s %s %-33s\n", static_cast<unsigned>(i), left.c_str(),
                      differs ? "<>" : "  ", right.c_str());
        failure << line;
    }
    return failure;
}

TestWindow::TestWindow(const char *className, WNDPROC procedure)
{
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = GetModuleHandleA(NULL);
    windowClass.lpszClassName = className;
    // The first registration keeps its procedure, so a later window of the same class name gets
    // that one, whatever it passes.
    RegisterClassA(&windowClass);   // fails harmlessly when an earlier window registered it
    window = CreateWindowExA(0, className, "bar parent", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, NULL, NULL,
                             GetModuleHandleA(NULL), NULL);
    EXPECT_NE(window, nullptr) << "CreateWindowEx failed: " << GetLastError();
}

TestWindow::~TestWindow()
{
    if (window)
        DestroyWindow(window);
}
