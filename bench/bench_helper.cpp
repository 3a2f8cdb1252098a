// Windows side of the benchmarks: starts the tool (or the minimal dialog) through the test
// harness, prepares it, and acts on the driver's word, one command line in, one answer line out.
//
// Commands (answers start with the word shown, or "FAIL <reason>"):
//   start EXE              start EXE and wait for its dialog            READY <pid>
//   net HOST               network mode with HOST typed                 READY
//   select NAME            pick NAME in the printer list                READY
//   click                  press "&Send Firmware" at once               CLICKED <ms when posted>
//   clock                  this side's clock                            CLOCK <ms>
//   busy                   wait until the send is over and the wait runs BUSY
//   kill                   end the tool                                 KILLED
//   startup EXE LIST       ms from CreateProcess to its visible dialog  STARTUP <ms>
//                          (LIST 1: and its printer list filled); then ends it
//   jobcheck EXE           ms of the SHA-256 of EXE's job by the tool's JOBCHECK <ms> <bytes> <sha256>
//                          own code, as its start-up check computes it
//   memidle MS             GetProcessMemoryInfo of the tool, sampled    MEM <max private> <samples> <peak ws>
//                          for MS ms
//   wait                   click, then time it to the smiling face      WAIT <s> <range min> <range max> <pos>
//   quit
//
// The driver times the deliveries from the click posted here to the bytes arriving at its peers,
// on one clock (bench_clock.h); "clock" lets the driver check that. What only this side can see
// (windows, the bar) is timed here.
#include <windows.h>
#include <psapi.h>

#include <stdio.h>

#include <memory>
#include <sstream>
#include <string>

#include "bench_clock.h"
#include "harness.h"
#include "resource.h"
#include "sha256.h"

namespace {

const DWORD PREPARE_TIMEOUT_MS = 20000;
const DWORD SEND_TIMEOUT_MS = 30000;
const DWORD WAIT_TIMEOUT_MS = 120000;   // the tool's wait is 60 s

std::string milliseconds(double ms)
{
    char text[32];
    snprintf(text, sizeof text, "%.4f", ms);
    return text;
}

void answer(const std::string &line)
{
    fputs(line.c_str(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

// The send is over and the wait has started when "&Send Firmware" and "E&xit" are both disabled.
bool busy(const harness::FlashProcess &tool)
{
    return !IsWindowEnabled(GetDlgItem(tool.dialog(), IDC_SEND)) && !IsWindowEnabled(GetDlgItem(tool.dialog(), IDC_EXIT));
}

std::string firstBoxText(const harness::FlashProcess &tool)
{
    for (const harness::Box &box : tool.messageBoxes())
        return box.title + ": " + box.text;
    return std::string();
}

HWND visibleDialog(DWORD pid)
{
    for (HWND window : harness::topLevelWindows(pid, "#32770"))
        if (IsWindowVisible(window))
            return window;
    return nullptr;
}

// Milliseconds from CreateProcess to a visible dialog of the new process (with items in its
// printer list when withList), polled every millisecond; negative when it never comes.
double startupMs(const std::string &exe, bool withList)
{
    harness::FlashProcess tool;
    harness::StartOptions options;
    options.exe = exe;
    double start = nowMs();
    if (!tool.start(options))
        return -1;
    for (;;) {
        HWND dialog = visibleDialog(tool.pid());
        if (dialog) {
            DWORD_PTR items = 0;
            if (!withList || (SendMessageTimeoutA(GetDlgItem(dialog, IDC_COMBOBOX), CB_GETCOUNT, 0, 0,
                                                  SMTO_NORMAL, harness::MESSAGE_TIMEOUT, &items) && items > 0 &&
                              items != (DWORD_PTR)CB_ERR))
                return nowMs() - start;
        }
        if (nowMs() - start > PREPARE_TIMEOUT_MS)
            return -1;
        Sleep(1);
    }
}

// The start-up check's own work, timed alone: the SHA-256 of the job (resource FILE/1009 of exe,
// read as a data file) by the tool's code, src/sha256.cpp at the optimisation the tool has.
std::string timeJobCheck(const std::string &exe)
{
    HMODULE module = LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    HRSRC found = module ? FindResourceA(module, MAKEINTRESOURCEA(IDR_FIRMWARE), "FILE") : nullptr;
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const void *job = loaded ? LockResource(loaded) : nullptr;
    if (!job) {
        if (module)
            FreeLibrary(module);
        return "FAIL no job in " + exe;
    }
    DWORD size = SizeofResource(module, found);
    char hex[SHA256_HEX_SIZE];
    double start = nowMs();
    sha256Hex(job, size, hex);
    double ms = nowMs() - start;
    FreeLibrary(module);
    return "JOBCHECK " + milliseconds(ms) + " " + std::to_string(size) + " " + hex;
}

// Private bytes of the tool as Windows reports them for another process.
struct MemorySample {
    SIZE_T maxPrivate = 0;
    SIZE_T peakWorkingSet = 0;
    unsigned samples = 0;

    bool take(HANDLE process)
    {
        PROCESS_MEMORY_COUNTERS_EX counters = {};
        counters.cb = sizeof counters;
        if (!GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&counters), sizeof counters))
            return false;
        if (counters.PrivateUsage > maxPrivate)
            maxPrivate = counters.PrivateUsage;
        if (counters.PeakWorkingSetSize > peakWorkingSet)
            peakWorkingSet = counters.PeakWorkingSetSize;
        ++samples;
        return true;
    }

    std::string line() const
    {
        std::ostringstream out;
        out << "MEM " << maxPrivate << " " << samples << " " << peakWorkingSet;
        return out.str();
    }
};

class Helper {
public:
    std::string run(const std::string &command, std::istringstream &args);

private:
    std::string start(const std::string &exe);
    std::string net(const std::string &host);
    std::string select(const std::string &name);
    std::string waitBusy();
    std::string memIdle(DWORD ms);
    std::string timeWait();

    std::unique_ptr<harness::FlashProcess> tool_;
};

std::string Helper::start(const std::string &exe)
{
    tool_.reset(new harness::FlashProcess);
    harness::StartOptions options;
    options.exe = exe;
    if (!tool_->start(options))
        return "FAIL " + tool_->lastError();
    if (!tool_->waitForDialog(PREPARE_TIMEOUT_MS))
        return "FAIL no dialog";
    // The dialog is shown before the tool has gone idle in its modal loop: wait for that, so a
    // click is handled at once.
    DWORD_PTR ignored = 0;
    SendMessageTimeoutA(tool_->dialog(), WM_NULL, 0, 0, SMTO_NORMAL, harness::MESSAGE_TIMEOUT, &ignored);
    return "READY " + std::to_string(tool_->pid());
}

std::string Helper::net(const std::string &host)
{
    if (!tool_->click(IDC_NET))
        return "FAIL Net can't be clicked";
    if (!harness::waitUntil([this] { return tool_->control(IDC_HOSTBOX).visible; }, PREPARE_TIMEOUT_MS))
        return "FAIL no host box";
    if (!tool_->setHostText(host) || tool_->control(IDC_HOSTBOX).text != host)
        return "FAIL host text not set";
    return "READY";
}

std::string Helper::select(const std::string &name)
{
    return tool_->selectComboItem(name) ? "READY" : "FAIL no printer " + name;
}

std::string Helper::waitBusy()
{
    bool ok = harness::waitUntil([this] { return busy(*tool_) || !tool_->messageBoxes().empty(); }, SEND_TIMEOUT_MS);
    if (ok && busy(*tool_))
        return "BUSY";
    return "FAIL send not over: " + firstBoxText(*tool_);
}

std::string Helper::memIdle(DWORD ms)
{
    MemorySample sample;
    double start = nowMs();
    while (nowMs() - start < ms) {
        if (!sample.take(tool_->process()))
            return "FAIL GetProcessMemoryInfo " + std::to_string(GetLastError());
        Sleep(1);
    }
    return sample.line();
}

// From the click to the face appearing, with the bar's range and position at the end. Nothing is
// sent to the tool during the wait (a message is answered only between two ticks, and reading
// would slow the wait down): the enabled states come from the window manager. The send is over
// when "&Send Firmware" and "E&xit" are both disabled, and the wait when "E&xit" is enabled
// again, which the tool does right after setting the face. The face and the bar are read then.
std::string Helper::timeWait()
{
    double clicked = nowMs();
    if (!tool_->click(IDC_SEND))
        return "FAIL Send can't be clicked";
    while (!busy(*tool_)) {
        if (nowMs() - clicked > SEND_TIMEOUT_MS)
            return "FAIL send not over: " + firstBoxText(*tool_);
        Sleep(1);
    }
    HWND exitButton = GetDlgItem(tool_->dialog(), IDC_EXIT);
    while (!IsWindowEnabled(exitButton)) {
        if (nowMs() - clicked > WAIT_TIMEOUT_MS)
            return "FAIL the wait does not end";
        Sleep(1);
    }
    double seconds = (nowMs() - clicked) / 1000.0;
    if (!tool_->faceHasImage())
        return "FAIL no face after the wait";
    std::pair<int, int> range = tool_->progressRange();
    std::ostringstream out;
    out.precision(6);
    out << std::fixed << "WAIT " << seconds << " " << range.first << " " << range.second << " " << tool_->progressPos();
    return out.str();
}

std::string Helper::run(const std::string &command, std::istringstream &args)
{
    std::string word;
    if (command == "start") {
        std::getline(args >> std::ws, word);
        return start(word);
    }
    if (command == "clock")
        return "CLOCK " + milliseconds(nowMs());
    if (command == "startup") {
        int withList = 0;
        args >> word >> withList;
        double ms = startupMs(word, withList != 0);
        return ms < 0 ? "FAIL no dialog from " + word : "STARTUP " + std::to_string(ms);
    }
    if (command == "jobcheck") {
        std::getline(args >> std::ws, word);
        return timeJobCheck(word);
    }
    if (!tool_)
        return "FAIL no tool started";
    if (command == "click") {
        double posted = nowMs();
        return tool_->click(IDC_SEND) ? "CLICKED " + milliseconds(posted) : "FAIL Send can't be clicked";
    }
    if (command == "net") {
        args >> word;
        return net(word);
    }
    if (command == "select") {
        std::getline(args >> std::ws, word);
        return select(word);
    }
    if (command == "busy")
        return waitBusy();
    if (command == "kill") {
        tool_.reset();
        return "KILLED";
    }
    if (command == "memidle") {
        DWORD ms = 0;
        args >> ms;
        return memIdle(ms);
    }
    if (command == "wait")
        return timeWait();
    return "FAIL unknown command " + command;
}

} // namespace

int main()
{
    Helper helper;
    char line[4096];
    answer("HELLO");
    while (fgets(line, sizeof line, stdin)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        std::istringstream args(text);
        std::string command;
        args >> command;
        if (command == "quit")
            break;
        if (command.empty())
            continue;
        answer(helper.run(command, args));
    }
    return 0;
}
