// Rig requests, peer records, quiet runs of the tool and report rows of the reliability tests.
#include "reliability_support.h"

#include <wincrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <sstream>

#include "delivery_support.h"

#include <winternl.h>

#ifndef FLASH_RELIABILITY_ROWS_DIR
#error "FLASH_RELIABILITY_ROWS_DIR must name the folder of the report rows"
#endif

namespace reliability {

namespace {

// The environment holds the folder as the rig names it; windowsPath turns it into a path that the
// Win32 file calls here can open.
std::string rigFolder()
{
    return harness::windowsPath(delivery::env("FLASH_RELIABILITY_DIR"));
}

bool exists(const std::string &path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Replaces whatever the path held and returns true only when every byte was written, so a short
// write counts as a failure. The file can't be opened by others until the handle closes, as the
// share mode is 0.
bool writeFile(const std::string &path, const std::string &bytes)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}

// An IPv6 address's folder has '-' for each ':', which a Windows path can't hold.
std::string peerFolder(const std::string &address)
{
    std::string name = address;
    for (char &c : name)
        if (c == ':')
            c = '-';
    return rigFolder() + "\\peers\\" + name;
}

} // namespace

// ---- The rig ----

::testing::AssertionResult rig(const std::string &request, std::string *output)
{
    if (delivery::env("FLASH_RELIABILITY_DIR").empty())
        return ::testing::AssertionFailure() << "FLASH_RELIABILITY_DIR is not set: not in the test environment";
    // Tests of three prefixes (main, keyboard, reliability) send requests into one folder, and
    // each prefix's wineserver hands out the same process ids: the prefix is part of the name.
    static LONG counter = 0;
    std::string prefix = delivery::env("WINEPREFIX");
    // Keeps the last part of the path: "/tmp/wine/main" gives "main". Without a separator
    // find_last_of returns npos, npos + 1 wraps to 0 and the whole string stays.
    prefix = prefix.substr(prefix.find_last_of("/\\") + 1);
    std::ostringstream name;
    // The process id and counter tell requests of one prefix apart, and the tick count keeps a
    // reused process id from meeting an older name.
    name << rigFolder() << "\\requests\\" << prefix << "-" << GetTickCount() << "-" << GetCurrentProcessId() << "-"
         << InterlockedIncrement(&counter);
    std::string base = name.str();
    // The request is written under .tmp and then renamed, so a .req file never appears with only
    // part of its text.
    if (!writeFile(base + ".tmp", request + "\n") || !MoveFileA((base + ".tmp").c_str(), (base + ".req").c_str()))
        return ::testing::AssertionFailure() << "can't write the request \"" << request << "\" to " << base;
    std::string answer;
    if (!harness::waitUntil([&] { return exists(base + ".out"); }, 60000))
        return ::testing::AssertionFailure() << "the rig did not answer \"" << request << "\"";
    answer = harness::readFile(base + ".out");
    DeleteFileA((base + ".out").c_str());
    // The answer must begin with the three characters "ok\n"; what follows them goes to the
    // caller. On any failure *output is left as it was.
    if (answer.compare(0, 3, "ok\n") != 0)
        return ::testing::AssertionFailure() << "the rig failed \"" << request << "\": " << answer;
    if (output)
        *output = answer.substr(3);
    return ::testing::AssertionSuccess();
}

std::vector<PeerConnection> peerConnections(const std::string &address)
{
    return harness::recordedConnections(peerFolder(address));
}

size_t peerAccepted(const std::string &address)
{
    return harness::recordedAccepted(peerFolder(address));
}

bool waitForPeerConnections(const std::string &address, size_t count, DWORD timeoutMs)
{
    // The records are read again at each check, so connections finished during the wait are
    // counted. More than count also satisfies it.
    return harness::waitUntil([&] { return peerConnections(address).size() >= count; }, timeoutMs);
}

::testing::AssertionResult kernelQueues(const std::string &address, KernelQueues *out)
{
    std::string lines;
    ::testing::AssertionResult ok = rig("queues " + address, &lines);
    if (!ok)
        return ok;
    std::istringstream in(lines);
    std::string key;
    // Reads pairs of a word and its value in any order, for example "client established sender
    // 4096 receiver 0". A field whose key doesn't come up keeps the value the caller gave it.
    while (in >> key) {
        if (key == "client")
            in >> out->client;
        else if (key == "sender")
            in >> out->sender;
        else if (key == "receiver")
            in >> out->receiver;
    }
    return ::testing::AssertionSuccess();
}

int spoolerJobCount(const std::string &queue)
{
    std::string lines;
    if (!rig(queue.empty() ? std::string("jobs") : "jobs " + queue, &lines))
        return -1;
    // Each line that isn't empty is one job, so an empty answer gives 0, which differs from the -1
    // of a failed request.
    int count = 0;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            ++count;
    return count;
}

// ---- The tool ----

std::string describe(const harness::Box &box)
{
    std::string text;
    // A "\r\n" pair becomes one arrow, since its '\r' is skipped here and its '\n' replaced below.
    // A '\r' without a '\n' after it is kept.
    for (size_t i = 0; i < box.text.size(); ++i) {
        if (box.text[i] == '\r' && i + 1 < box.text.size() && box.text[i + 1] == '\n')
            continue;
        text += box.text[i] == '\n' ? std::string("\xe2\x86\xb5") : std::string(1, box.text[i]);
    }
    // Counted in characters, not UTF-8 bytes.
    size_t characters = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx, so masking with 0xc0 gives 0x80 and they
    // add nothing: the two bytes c3 a9 count as one character. The count is taken from the
    // original text, where "\r\n" is two characters.
    for (char c : box.text)
        characters += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    const size_t keep = 48;
    if (characters > 80) {
        size_t cut = keep;
        // keep is a number of bytes, so the cut may fall inside a character; moving it past
        // continuation bytes keeps the UTF-8 whole. With an arrow (e2 86 b5) at bytes 47 to 49,
        // cut goes from 48 to 50.
        while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80)
            ++cut;
        text = text.substr(0, cut) + "\xe2\x80\xa6 (" + std::to_string(characters) + " characters)";
    }
    return box.title + ": \"" + text + "\"";
}

namespace {

// The layout of SystemHandleInformation (class 16), which winternl.h does not spell out.
struct HandleEntry {
    ULONG ownerPid;
    BYTE objectType;
    BYTE flags;
    USHORT value;
    PVOID object;
    ULONG access;
};

// Declared with one entry but followed in the buffer by count of them, so indexing beyond the
// first reads on through the query's result. The order and sizes of the fields in both structs
// must match what the system writes.
struct HandleTable {
    ULONG count;
    HandleEntry entries[1];
};

const SYSTEM_INFORMATION_CLASS SYSTEM_HANDLE_INFORMATION = static_cast<SYSTEM_INFORMATION_CLASS>(16);
const NTSTATUS STATUS_INFO_LENGTH_MISMATCH_CODE = static_cast<NTSTATUS>(0xC0000004);

// Carried through the window enumerations as their LPARAM: pid is what to look for, count is what
// both callbacks add to.
struct WindowSearch {
    DWORD pid;
    size_t count;
};

BOOL CALLBACK countChild(HWND, LPARAM param)
{
    ++reinterpret_cast<WindowSearch *>(param)->count;
    return TRUE;
}

BOOL CALLBACK countTopLevel(HWND window, LPARAM param)
{
    WindowSearch *search = reinterpret_cast<WindowSearch *>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == search->pid) {
        ++search->count;
        // EnumChildWindows goes down through nested children by itself, so countChild must not
        // enumerate again or deeper windows would be counted more than once.
        EnumChildWindows(window, countChild, param);
    }
    // TRUE keeps the enumeration going; FALSE would stop it at the first window of another
    // process.
    return TRUE;
}

} // namespace

long systemHandleCount(DWORD pid)
{
    // The size of the table isn't known beforehand and may change between two calls, so the buffer
    // starts at 65536 bytes and doubles until the query fits: 131072, 262144 and so on.
    std::vector<BYTE> buffer(1 << 16);
    for (;;) {
        ULONG needed = 0;
        NTSTATUS status = NtQuerySystemInformation(SYSTEM_HANDLE_INFORMATION, buffer.data(),
                                                   static_cast<ULONG>(buffer.size()), &needed);
        if (status == STATUS_INFO_LENGTH_MISMATCH_CODE) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (status != 0)
            return -1;
        const HandleTable *table = reinterpret_cast<const HandleTable *>(buffer.data());
        long count = 0;
        // The table covers the whole system, so the entries of other processes are passed over by
        // comparing the owner.
        for (ULONG i = 0; i < table->count; ++i)
            count += table->entries[i].ownerPid == pid;
        return count;
    }
}

size_t windowCount(DWORD pid)
{
    WindowSearch search = {pid, 0};
    EnumWindows(countTopLevel, reinterpret_cast<LPARAM>(&search));
    return search.count;
}

bool dialogAnswers(const harness::FlashProcess &tool, DWORD timeoutMs)
{
    DWORD_PTR answer = 0;
    // WM_NULL has no effect on the dialog, so this only tests whether its thread handles messages.
    // The return value decides, not answer: it is 0 on a time-out or failure, whatever the dialog
    // replied.
    return SendMessageTimeoutW(tool.dialog(), WM_NULL, 0, 0, SMTO_NORMAL, timeoutMs, &answer) != 0;
}

// Equal lengths aren't enough for "exact"; the contents are compared too. With nothing expected,
// got decides between "nothing to deliver" and bytes that should not have come.
std::string deliveredCell(const std::string &got, const std::string &expected)
{
    std::ostringstream out;
    out << got.size() << " of " << expected.size() << " bytes";
    if (expected.empty())
        out << (got.empty() ? " (nothing to deliver)" : ": bytes where none were due");
    else
        out << (got == expected ? ", exact" : ", NOT the job's bytes");
    return out.str();
}

std::string seconds(DWORD ms)
{
    char text[32];
    snprintf(text, sizeof text, "%.1f s", ms / 1000.0);
    return text;
}

// Cells are listed in the order they first came, and each is then counted over the full list. The
// "in N of M tries" part is left out for a single try, where it would say nothing.
std::string counted(const std::vector<std::string> &cells, int tries)
{
    std::vector<std::string> distinct;
    for (const std::string &cell : cells)
        if (std::find(distinct.begin(), distinct.end(), cell) == distinct.end())
            distinct.push_back(cell);
    std::string out;
    for (const std::string &cell : distinct) {
        out += (out.empty() ? "" : "; ") + cell;
        if (tries > 1)
            out += " in " + std::to_string(std::count(cells.begin(), cells.end(), cell)) + " of " +
                   std::to_string(tries) + " tries";
    }
    return out;
}

// ---- The tool, run unattended ----

namespace {

// Takes what the pipe holds now, without waiting for more.
void drainPipe(HANDLE pipe, std::string *into)
{
    DWORD available = 0;
    // ReadFile on an empty pipe would block until the tool writes or exits, so the pipe is asked
    // first and no more than the available bytes are read.
    while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
        char buffer[4096];
        DWORD got = 0;
        if (!ReadFile(pipe, buffer, available < sizeof buffer ? available : sizeof buffer, &got, nullptr) || got == 0)
            return;
        into->append(buffer, got);
    }
}

} // namespace

::testing::AssertionResult runQuiet(const std::string &arguments, DWORD boundMs, QuietRun *run,
                                    const std::function<void(DWORD)> &during)
{
    *run = QuietRun();
    // The third field makes the handles inheritable, which the child needs in order to use the
    // pipe and the null device as its standard handles.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        return ::testing::AssertionFailure() << "no pipe: error " << GetLastError();
    // The read end stays with this process. Were the tool to inherit it, the pipe would keep a
    // reader even after this side closed its own.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE null = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null;
    startup.hStdOutput = writeEnd;
    startup.hStdError = null;
    const std::string exe = harness::defaultExePath();
    std::string commandLine = "\"" + exe + "\" " + arguments;
    PROCESS_INFORMATION info = {};
    const DWORD start = GetTickCount();
    // CreateProcess may write to the command line, so it gets the string's own buffer and not a
    // constant. Handle inheritance must be TRUE for the standard handles in startup to reach the
    // tool.
    BOOL started = CreateProcessA(exe.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                  &startup, &info);
    // Saved at once, because the CloseHandle calls below may change the last error before it is
    // reported.
    DWORD error = GetLastError();
    CloseHandle(writeEnd);      // the pipe ends when the tool's copy closes
    CloseHandle(null);
    if (!started) {
        CloseHandle(readEnd);
        return ::testing::AssertionFailure() << "can't start " << commandLine << ": error " << error;
    }
    for (;;) {
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it
        // gives 32 ms.
        DWORD elapsed = GetTickCount() - start;
        run->mostWindows = std::max(run->mostWindows, harness::topLevelWindows(info.dwProcessId, "#32770").size());
        // Emptied on each pass, since a tool that fills the pipe would block in its write and
        // never reach its end.
        drainPipe(readEnd, &run->output);
        // The end is tested before the bound, so a tool that finished during the last wait counts
        // as ended even if the bound has passed by now.
        if (WaitForSingleObject(info.hProcess, 0) == WAIT_OBJECT_0) {
            run->ended = true;
            break;
        }
        if (elapsed >= boundMs)
            break;
        // Runs on this thread, so the time it takes delays the next sample and the check of the
        // bound.
        if (during)
            during(elapsed);
        // Waiting on the process instead of sleeping lets the loop go on as soon as the tool ends.
        WaitForSingleObject(info.hProcess, 50);
    }
    run->tookMs = GetTickCount() - start;
    if (run->ended) {
        GetExitCodeProcess(info.hProcess, &run->exitCode);
    } else {
        // TerminateProcess may return before the process is gone, hence the wait. exitCode keeps
        // its 0, so it means something only when ended is true.
        TerminateProcess(info.hProcess, 1);
        WaitForSingleObject(info.hProcess, 10000);
    }
    // Everything the tool wrote, up to the pipe's end.
    for (;;) {
        char buffer[4096];
        DWORD got = 0;
        // Blocks while any write end is open and fails once the last one closes. That is why
        // writeEnd had to be closed after the start: with this process's own copy open, the loop
        // would never finish.
        if (!ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) || got == 0)
            break;
        run->output.append(buffer, got);
    }
    CloseHandle(readEnd);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult withoutDisplay()
{
    // Wine fills a process's Windows environment from its Unix one when it starts.
    char value[256];
    // The call returns 0 for a variable that doesn't exist, and for an empty one too, so both
    // count as no display.
    if (GetEnvironmentVariableA("DISPLAY", value, sizeof value) > 0)
        return ::testing::AssertionFailure() << "DISPLAY=" << value << ": the test program has a display";
    return ::testing::AssertionSuccess();
}

std::string describe(const QuietRun &run)
{
    if (!run.ended)
        return "did not end within " + seconds(run.tookMs) + ": killed";
    std::string lines;
    std::istringstream in(run.output);
    for (std::string line; std::getline(in, line);) {
        // getline removes only the '\n', so the '\r' of a Windows line end is dropped here:
        // "a\r\nb\r\n" is shown as "a; b".
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines += (lines.empty() ? "" : "; ") + line;
    }
    return "exit code " + std::to_string(run.exitCode) + ", stdout " + (lines.empty() ? "empty" : "\"" + lines + "\"");
}

std::string deliveredLine(const std::string &target, const std::string &job)
{
    std::string hex;
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    BYTE digest[32];
    DWORD size = sizeof digest;
    // CRYPT_VERIFYCONTEXT asks for no stored key container, which hashing doesn't need. Each
    // nested step releases only what was acquired, and hex stays empty if one of them fails.
    if (CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) {
        if (CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash)) {
            if (CryptHashData(hash, reinterpret_cast<const BYTE *>(job.data()), (DWORD)job.size(), 0) &&
                CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0) && size == sizeof digest)
                for (BYTE b : digest) {
                    char two[3];
                    // Two digits with a leading zero, so the byte 0x0a gives "0a"; the third char
                    // of the buffer is for the terminator.
                    snprintf(two, sizeof two, "%02x", b);
                    hex += two;
                }
            CryptDestroyHash(hash);
        }
        CryptReleaseContext(provider, 0);
    }
    // 32 digest bytes make 64 hex digits. A failure here marks the test as failed but doesn't stop
    // it, and the line is still returned.
    EXPECT_EQ(hex.size(), 64u) << "the system's SHA-256 provider failed";
    return "Delivered " + std::to_string(job.size()) + " of " + std::to_string(job.size()) + " bytes to " + target +
           ", SHA-256 " + hex + "\r\n";
}

// ---- Report rows ----

namespace {

// Indexed by the value of Group, so the names must keep the enum's order, and a new group needs
// its name at the same place.
const char *const GROUP_NAMES[] = {
    "Spooler goes away", "Network peer", "Repetition", "Host text", "Printer name", "Re-entrancy", "Quiet run",
};

struct RecordedRow {
    Group group;
    Row row;
};

// A list, because row() hands out references to its elements: later push_backs leave them valid,
// where a vector could move its rows.
std::list<RecordedRow> &pendingRows()
{
    static std::list<RecordedRow> rows;
    return rows;
}

// Tabs and line breaks separate the fields and rows of the file, so inside a text they become
// spaces.
std::string cell(const std::string &text)
{
    std::string out;
    for (char c : text)
        out += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
    return out;
}

// Each test's rows live in ROWS_DIR/<suite>.<test>.tsv, one line per row led by its group's
// place in the report. The file is written as the test starts, with one "incomplete" row, and
// replaced when it ends by the rows it recorded, their verdict its outcome: a test killed by its
// time-out or cut off with its wineserver leaves the "incomplete" row, and one that ended
// without a row (its SetUp failed, say) leaves a "missing" row, so neither keeps the rows of an
// earlier run. The environment empties the folder when it starts.
class RowWriter : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo &info) override
    {
        pendingRows().clear();
        write(info, unfinishedRow(info, "the test started and never ended: killed by its time-out, its wineserver "
                                        "gone, or cut off", "incomplete"));
    }

    void OnTestEnd(const ::testing::TestInfo &info) override
    {
        // The verdict is known only now, so it is added here, the same one for every row of the
        // test.
        std::list<RecordedRow> &rows = pendingRows();
        std::string verdict = info.result()->Passed() ? "pass" : "FAIL";
        if (rows.empty()) {
            write(info, unfinishedRow(info, "the test ended (" + verdict + ") without recording its row", "missing"));
            return;
        }
        std::string body;
        for (const RecordedRow &r : rows)
            body += line(std::to_string(static_cast<int>(r.group)), GROUP_NAMES[static_cast<int>(r.group)],
                         r.row.caseName, r.row.shown, r.row.delivered, verdict);
        write(info, body);
        // From here on, references that row() gave to this test are no longer valid.
        rows.clear();
    }

    static std::string line(const std::string &place, const std::string &group, const std::string &caseName,
                            const std::string &shown, const std::string &delivered, const std::string &verdict)
    {
        return place + "\t" + cell(group) + "\t" + cell(caseName) + "\t" + cell(shown) + "\t" + cell(delivered) +
               "\t" + verdict + "\n";
    }

    // The row of a test that has no rows of its own (yet), after every group of the report.
    static std::string unfinishedRow(const ::testing::TestInfo &info, const std::string &shown,
                                     const std::string &verdict)
    {
        // The number of groups, 7 here, is one more than the last group's place, 6, so these rows
        // come after all the others when ordered by place.
        return line(std::to_string(sizeof GROUP_NAMES / sizeof GROUP_NAMES[0]), "Test without its rows",
                    testName(info), shown, "-", verdict);
    }

    static std::string testName(const ::testing::TestInfo &info)
    {
        return std::string(info.test_suite_name()) + "." + info.name();
    }

    static void write(const ::testing::TestInfo &info, const std::string &body)
    {
        std::string folder = harness::windowsPath(FLASH_RELIABILITY_ROWS_DIR);
        // Fails when the folder already exists, which is fine; a folder that couldn't be made
        // shows up as a failed write below.
        CreateDirectoryA(folder.c_str(), nullptr);
        std::string name = testName(info);
        // Parameterized tests have '/' in their names, which would be taken as a folder:
        // "Sizes/Send.Job/0" becomes "Sizes_Send.Job_0".
        for (char &c : name)
            if (c == '/' || c == '\\')
                c = '_';
        std::string path = folder + "\\" + name + ".tsv";
        if (!writeFile(path, body))
            ADD_FAILURE() << "can't write the report rows to " << path;
    }
};

// Initialized before main runs, so the listener is in place when the first test starts. The
// listener list takes ownership of the RowWriter and deletes it.
const bool rowWriterInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new RowWriter);
    return true;
}();

} // namespace

// The reference may be filled in until the test ends. Each call adds a row, even for a group and
// case name already used.
Row &row(Group group, const std::string &caseName)
{
    (void)rowWriterInstalled;
    pendingRows().push_back(RecordedRow{group, Row{caseName, "", ""}});
    return pendingRows().back().row;
}

} // namespace reliability
