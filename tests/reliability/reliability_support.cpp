// Rig requests, peer records and report rows of the reliability tests.
#include "reliability_support.h"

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

std::string rigFolder()
{
    return harness::windowsPath(delivery::env("FLASH_RELIABILITY_DIR"));
}

bool exists(const std::string &path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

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

std::string peerFolder(const std::string &address)
{
    return rigFolder() + "\\peers\\" + address + "\\";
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
    prefix = prefix.substr(prefix.find_last_of("/\\") + 1);
    std::ostringstream name;
    name << rigFolder() << "\\requests\\" << prefix << "-" << GetTickCount() << "-" << GetCurrentProcessId() << "-"
         << InterlockedIncrement(&counter);
    std::string base = name.str();
    if (!writeFile(base + ".tmp", request + "\n") || !MoveFileA((base + ".tmp").c_str(), (base + ".req").c_str()))
        return ::testing::AssertionFailure() << "can't write the request \"" << request << "\" to " << base;
    std::string answer;
    if (!harness::waitUntil([&] { return exists(base + ".out"); }, 60000))
        return ::testing::AssertionFailure() << "the rig did not answer \"" << request << "\"";
    answer = delivery::readFile(base + ".out");
    DeleteFileA((base + ".out").c_str());
    if (answer.compare(0, 3, "ok\n") != 0)
        return ::testing::AssertionFailure() << "the rig failed \"" << request << "\": " << answer;
    if (output)
        *output = answer.substr(3);
    return ::testing::AssertionSuccess();
}

std::vector<PeerConnection> peerConnections(const std::string &address)
{
    std::vector<PeerConnection> out;
    for (int n = 1;; ++n) {
        std::string base = peerFolder(address) + "connection-" + std::to_string(n);
        if (!exists(base + ".txt"))
            break;
        PeerConnection connection;
        connection.bytes = delivery::readFile(base + ".bin");
        std::istringstream meta(delivery::readFile(base + ".txt"));
        std::string key;
        while (meta >> key) {
            if (key == "ended")
                meta >> connection.ended;
            else if (key == "close_after_last_byte_ms")
                meta >> connection.closeAfterLastByteMs;
            else if (key == "read_span_ms")
                meta >> connection.readSpanMs;
            else if (key == "longest_pause_ms")
                meta >> connection.longestPauseMs;
            else
                meta >> key;
        }
        out.push_back(connection);
    }
    return out;
}

size_t peerAccepted(const std::string &address)
{
    size_t count = 0;
    for (int n = 1;; ++n) {
        std::string base = peerFolder(address) + "connection-" + std::to_string(n);
        if (!exists(base + ".txt") && !exists(base + ".open"))
            return count;
        ++count;
    }
}

bool waitForPeerConnections(const std::string &address, size_t count, DWORD timeoutMs)
{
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
    if (!rig("jobs " + queue, &lines))
        return -1;
    int count = 0;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            ++count;
    return count;
}

// ---- The tool ----

std::string firmware()
{
    return delivery::firmwareResource(harness::defaultExePath());
}

std::string describe(const harness::Box &box)
{
    std::string text;
    for (size_t i = 0; i < box.text.size(); ++i) {
        if (box.text[i] == '\r' && i + 1 < box.text.size() && box.text[i + 1] == '\n')
            continue;
        text += box.text[i] == '\n' ? std::string("\xe2\x86\xb5") : std::string(1, box.text[i]);
    }
    // Counted in characters, not UTF-8 bytes.
    size_t characters = 0;
    for (char c : box.text)
        characters += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    const size_t keep = 48;
    if (characters > 80) {
        size_t cut = keep;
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

struct HandleTable {
    ULONG count;
    HandleEntry entries[1];
};

const SYSTEM_INFORMATION_CLASS SYSTEM_HANDLE_INFORMATION = static_cast<SYSTEM_INFORMATION_CLASS>(16);
const NTSTATUS STATUS_INFO_LENGTH_MISMATCH_CODE = static_cast<NTSTATUS>(0xC0000004);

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
        EnumChildWindows(window, countChild, param);
    }
    return TRUE;
}

} // namespace

long systemHandleCount(DWORD pid)
{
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
    return SendMessageTimeoutW(tool.dialog(), WM_NULL, 0, 0, SMTO_NORMAL, timeoutMs, &answer) != 0;
}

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

// ---- Report rows ----

namespace {

const char *const GROUP_NAMES[] = {
    "Spooler goes away", "Network peer", "Repetition", "Host text", "Printer name", "Re-entrancy",
};

struct RecordedRow {
    Group group;
    Row row;
};

std::list<RecordedRow> &pendingRows()
{
    static std::list<RecordedRow> rows;
    return rows;
}

std::string cell(const std::string &text)
{
    std::string out;
    for (char c : text)
        out += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
    return out;
}

// Writes the rows of each test when it ends, with its outcome as their verdict, into
// ROWS_DIR/<group>-<suite>.<test>.tsv, each row led by its group's place in the report.
class RowWriter : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo &info) override
    {
        std::list<RecordedRow> &rows = pendingRows();
        if (rows.empty())
            return;
        std::string folder = harness::windowsPath(FLASH_RELIABILITY_ROWS_DIR);
        CreateDirectoryA(folder.c_str(), nullptr);
        std::string name = std::string(info.test_suite_name()) + "." + info.name();
        for (char &c : name)
            if (c == '/' || c == '\\')
                c = '_';
        std::string verdict = info.result()->Passed() ? "pass" : "FAIL";
        std::string body;
        for (const RecordedRow &r : rows)
            body += std::to_string(static_cast<int>(r.group)) + "\t" + cell(GROUP_NAMES[static_cast<int>(r.group)]) +
                    "\t" + cell(r.row.caseName) + "\t" + cell(r.row.shown) + "\t" + cell(r.row.delivered) + "\t" +
                    verdict + "\n";
        writeFile(folder + "\\" + std::to_string(static_cast<int>(rows.front().group)) + "-" + name + ".tsv", body);
        rows.clear();
    }
};

const bool rowWriterInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new RowWriter);
    return true;
}();

} // namespace

Row &row(Group group, const std::string &caseName)
{
    (void)rowWriterInstalled;
    pendingRows().push_back(RecordedRow{group, Row{caseName, "", ""}});
    return pendingRows().back().row;
}

} // namespace reliability
