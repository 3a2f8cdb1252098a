// Delivery at the DLL boundary: the spooler transport and the printer list against the
// stand-in winspool.drv (every call recorded, any step failed on demand), and the network
// transport against real loopback peers run by this process.
#include <gtest/gtest.h>

#include <winsock.h>
#include <winspool.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "box_catcher.h"
#include "flash_api.h"
#include "resource.h"
#include "system_text.h"
#include "tool_dialog.h"
#include "winspool_stub.h"

namespace {

// ---- The stand-in spooler, reached through its control exports ----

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

WinspoolStub stub;

long stubCallCount()
{
    LONG count = 0;
    stub.calls(&count);
    return count;
}

std::string quoted(const StubCall &call, int field)
{
    return call.textNull[field] ? "null" : "\"" + std::string(call.text[field]) + "\"";
}

// One recorded call as text: the printer handle shows as h when it is the one handed out,
// and a write's buffer as its offset into the payload, so that a copy shows up.
std::string describe(const StubCall &call, const void *payload, DWORD payloadLength)
{
    char handle[24];
    if (call.handle == STUB_PRINTER_HANDLE)
        lstrcpyA(handle, "h");
    else
        wsprintfA(handle, "%p", call.handle);
    const std::string h = handle;
    switch (call.step) {
    case STUB_OPEN:
        return "OpenPrinterA(" + quoted(call, 0) + (call.defaultsNull ? ", null)" : ", defaults)");
    case STUB_START_DOC:
        return "StartDocPrinterA(" + h + ", " + std::to_string(call.level) + ", {" + quoted(call, 0) + ", " +
               quoted(call, 1) + ", " + quoted(call, 2) + "})";
    case STUB_START_PAGE: return "StartPagePrinter(" + h + ")";
    case STUB_END_PAGE:   return "EndPagePrinter(" + h + ")";
    case STUB_END_DOC:    return "EndDocPrinter(" + h + ")";
    case STUB_ABORT:      return "AbortPrinter(" + h + ")";
    case STUB_CLOSE:      return "ClosePrinter(" + h + ")";
    case STUB_WRITE: {
        const BYTE *base = (const BYTE *)payload;
        const BYTE *data = (const BYTE *)call.data;
        std::string where = data >= base && data <= base + payloadLength
                                ? "payload+" + std::to_string(data - base)
                                : "elsewhere";
        return "WritePrinter(" + h + ", " + where + ", " + std::to_string(call.length) + ")";
    }
    case STUB_ENUM:
        return "EnumPrintersA(" + std::to_string(call.flags) + ", " + quoted(call, 0) + ", " +
               std::to_string(call.level) + ", " + (call.data == printers ? "printers" : "elsewhere") + ", " +
               std::to_string(call.length) + ")";
    default:
        return "unknown call " + std::to_string(call.step);
    }
}

std::vector<std::string> describeAll(const void *payload, DWORD payloadLength)
{
    std::vector<std::string> described;
    for (const StubCall &call : stub.recorded())
        described.push_back(describe(call, payload, payloadLength));
    return described;
}

// Expected and actual call sequences side by side, marking the first difference.
void expectCalls(const std::vector<std::string> &expected, const std::vector<std::string> &actual)
{
    if (expected == actual)
        return;
    std::string table;
    bool marked = false;
    for (size_t i = 0; i < expected.size() || i < actual.size(); ++i) {
        std::string want = i < expected.size() ? expected[i] : "-";
        std::string got = i < actual.size() ? actual[i] : "-";
        bool differs = want != got;
        table += (differs && !marked ? "=> " : "   ") + want + std::string(want.size() < 56 ? 56 - want.size() : 1, ' ') +
                 got + "\n";
        marked = marked || differs;
    }
    ADD_FAILURE() << "spooler calls differ\n   expected" << std::string(48, ' ') << "actual\n" << table;
}

// ---- Expected texts ----

std::string lastErrorBox(DWORD code)
{
    return "failure with error " + std::to_string((int)code) + ": " + systemText(code);
}

// ---- The spooler calls as the tool should make them ----

const std::string kOpen = "OpenPrinterA(\"Stub Printer\", null)";
const std::string kStartDoc = "StartDocPrinterA(h, 1, {\"Firmware Update\", null, \"RAW\"})";
const std::string kStartPage = "StartPagePrinter(h)";
const std::string kEndPage = "EndPagePrinter(h)";
const std::string kEndDoc = "EndDocPrinter(h)";
const std::string kAbort = "AbortPrinter(h)";
const std::string kClose = "ClosePrinter(h)";

std::string write(DWORD offset, DWORD length)
{
    return "WritePrinter(h, payload+" + std::to_string(offset) + ", " + std::to_string(length) + ")";
}

const DWORD kSentinelError = 0x0BADF00D;    // set before the tool runs: never the code to show
const DWORD kNoiseError = 1234;             // left by every stand-in call that succeeds

class DeliveryTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string why = stub.load();
        ASSERT_EQ(why, "") << "stand-in spooler missing";
        stub.reset();
        ASSERT_NO_FATAL_FAILURE(openToolDialog(0, &dialog));
        catcher.start(stubCallCount, dialog);
    }

    void TearDown() override
    {
        catcher.stop();
        closeToolDialog(dialog);
    }

    void configure(const StubSpoolerConfig &config) { stub.configure(&config); }

    static StubSpoolerConfig quietConfig()
    {
        StubSpoolerConfig config = {};
        config.noiseError = kNoiseError;
        return config;
    }

    void expectOneBox(const std::string &title, const std::string &text)
    {
        ASSERT_EQ(catcher.boxes().size(), 1u);
        EXPECT_EQ(catcher.boxes()[0].title, title);
        EXPECT_EQ(catcher.boxes()[0].text, text);
    }

    HWND dialog = nullptr;
    BoxCatcher catcher;
};

// ---- Spooler transport ----

class SpoolerTransportTest : public DeliveryTest {};

std::vector<BYTE> firmwareSizedPayload()
{
    std::vector<BYTE> payload(327730);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = (BYTE)(i * 7 + i / 251);
    return payload;
}

struct SpoolerFault {
    const char *name;
    int failStep;                   // the stand-in step that fails, STUB_NONE for none
    DWORD failError;                // the code that step leaves
    std::vector<StubWrite> writes;  // the WritePrinter script; past its end every write takes all
    std::vector<std::string> calls; // the exact spooler calls
    bool box;                       // a failure box is expected ...
    DWORD boxError;                 // ... showing this code
    int result;
};

std::vector<SpoolerFault> spoolerFaults(DWORD n)
{
    const DWORD part = 100000;
    const std::vector<std::string> uptoWrite = {kOpen, kStartDoc, kStartPage, write(0, n)};
    auto then = [&](std::vector<std::string> rest) {
        std::vector<std::string> calls = uptoWrite;
        calls.insert(calls.end(), rest.begin(), rest.end());
        return calls;
    };
    return {
        {"OpenFails", STUB_OPEN, 5, {}, {kOpen}, true, 5, 0},
        {"StartDocFails", STUB_START_DOC, 1804, {}, {kOpen, kStartDoc, kClose}, true, 1804, 0},
        {"StartPageFails", STUB_START_PAGE, 6, {}, {kOpen, kStartDoc, kStartPage, kEndDoc, kClose}, true, 6, 0},
        {"WriteFails", STUB_WRITE, 28, {}, then({kAbort, kClose}), true, 28, 0},
        {"EndPageFails", STUB_END_PAGE, 112, {}, then({kEndPage, kEndDoc, kClose}), true, 112, 0},
        {"EndDocFails", STUB_END_DOC, 63, {}, then({kEndPage, kEndDoc, kClose}), true, 63, 0},
        {"EveryStepSucceeds", STUB_NONE, 0, {}, then({kEndPage, kEndDoc, kClose}), false, 0, 1},
        {"FailingCloseAfterSuccess", STUB_CLOSE, 6, {}, then({kEndPage, kEndDoc, kClose}), false, 0, 1},
        {"ShortWriteIsCompleted", STUB_NONE, 0, {{TRUE, (LONG)part, kNoiseError}},
         {kOpen, kStartDoc, kStartPage, write(0, n), write(part, n - part), kEndPage, kEndDoc, kClose}, false, 0, 1},
        {"ShortWritesUntilDone", STUB_NONE, 0, {{TRUE, 1, kNoiseError}, {TRUE, (LONG)part, kNoiseError}},
         {kOpen, kStartDoc, kStartPage, write(0, n), write(1, n - 1), write(part + 1, n - part - 1), kEndPage,
          kEndDoc, kClose},
         false, 0, 1},
        {"WriteTakesNothing", STUB_NONE, 0, {{TRUE, 0, STUB_KEEP_ERROR}}, then({kAbort, kClose}), true,
         ERROR_WRITE_FAULT, 0},
        {"WriteFailsLeavingNoCode", STUB_NONE, 0, {{FALSE, 0, ERROR_SUCCESS}}, then({kAbort, kClose}), true,
         ERROR_WRITE_FAULT, 0},
        {"WriteFailsAfterShortWrite", STUB_NONE, 0, {{TRUE, (LONG)part, kNoiseError}, {FALSE, 0, 28}},
         {kOpen, kStartDoc, kStartPage, write(0, n), write(part, n - part), kAbort, kClose}, true, 28, 0},
        {"WriteTakesNothingAfterShortWrite", STUB_NONE, 0, {{TRUE, (LONG)part, kNoiseError}, {TRUE, 0, STUB_KEEP_ERROR}},
         {kOpen, kStartDoc, kStartPage, write(0, n), write(part, n - part), kAbort, kClose}, true,
         ERROR_WRITE_FAULT, 0},
    };
}

// Every step of the spooler path failed in turn, and the write's partial answers: the exact
// calls, the code shown (the failing call's own, never the clean-up's or the caller's), and
// the box raised only after the printer is closed.
TEST_F(SpoolerTransportTest, FaultTable)
{
    std::vector<BYTE> payload = firmwareSizedPayload();
    const DWORD n = (DWORD)payload.size();
    for (const SpoolerFault &row : spoolerFaults(n)) {
        SCOPED_TRACE(row.name);
        stub.reset();
        StubSpoolerConfig config = quietConfig();
        config.failStep = row.failStep;
        config.failError = row.failError;
        config.writeCount = (int)row.writes.size();
        for (size_t i = 0; i < row.writes.size(); ++i)
            config.writes[i] = row.writes[i];
        configure(config);
        catcher.start(stubCallCount, dialog);

        char name[] = "Stub Printer";
        SetLastError(kSentinelError);
        int result = SendDataToSpooler(name, payload.data(), n);

        EXPECT_EQ(result, row.result);
        expectCalls(row.calls, describeAll(payload.data(), n));
        if (row.box) {
            expectOneBox("Error", lastErrorBox(row.boxError));
            if (!catcher.boxes().empty()) {
                EXPECT_EQ(catcher.boxes()[0].callsBefore, (long)row.calls.size()) << "box before the clean-up ended";
            }
        } else {
            EXPECT_TRUE(catcher.boxes().empty()) << catcher.boxes()[0].text;
        }
    }
}

struct SpoolerPayload {
    const char *name;
    const void *data;
    DWORD length;
};

// Both of the tool's payloads and an empty one reach the spooler through the dispatch in
// local mode: one RAW document "Firmware Update", one write of the caller's own bytes, whole.
TEST_F(SpoolerTransportTest, PayloadsGoWholeInOneWrite)
{
    ASSERT_EQ(FindDownloadableFile(), 1);
    ASSERT_GT(dwFirmwareFileSize, 0u);
    static const BYTE nothing[1] = {0};
    const SpoolerPayload payloads[] = {
        {"Firmware", lpFirmwareFileData, dwFirmwareFileSize},
        {"ConfigPage", configpage, 49},
        {"Empty", nothing, 0},
    };
    for (const SpoolerPayload &payload : payloads) {
        SCOPED_TRACE(payload.name);
        stub.reset();
        configure(quietConfig());
        char name[] = "Stub Printer";
        EXPECT_EQ(SendDataTo(name, (void *)payload.data, payload.length), 1);
        expectCalls({kOpen, kStartDoc, kStartPage, write(0, payload.length), kEndPage, kEndDoc, kClose},
                    describeAll(payload.data, payload.length));
    }
    EXPECT_TRUE(catcher.boxes().empty());
}

// Nothing selected: the user is told to pick a printer, and the spooler is never asked.
TEST_F(SpoolerTransportTest, EmptyPrinterNameAsksForSelection)
{
    configure(quietConfig());
    char name[] = "";
    const char payload[] = "job";
    SetLastError(kSentinelError);
    EXPECT_EQ(SendDataTo(name, (void *)payload, 3), 0);
    expectCalls({}, describeAll(payload, 3));
    expectOneBox("Error", "Please select printer in drop-down box");
}

class DispatchTest : public DeliveryTest {};

// Network mode never looks at the printer name nor the spooler: with an empty host box the
// network transport's own message comes back.
TEST_F(DispatchTest, NetworkModeBypassesSpooler)
{
    configure(quietConfig());
    directnet = 1;
    char name[] = "Stub Printer";
    const char payload[] = "job";
    EXPECT_EQ(SendDataTo(name, (void *)payload, 3), 0);
    expectCalls({}, describeAll(payload, 3));
    expectOneBox("Info", "Please Enter Host Name");
}

// ---- Printer list ----

class PrinterListTest : public DeliveryTest {};

std::vector<std::string> comboItems(HWND dialog)
{
    std::vector<std::string> items;
    LRESULT count = SendDlgItemMessageA(dialog, IDC_COMBOBOX, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        char text[256] = "";
        SendDlgItemMessageA(dialog, IDC_COMBOBOX, CB_GETLBTEXT, i, (LPARAM)text);
        items.push_back(text);
    }
    return items;
}

struct PrinterListCase {
    const char *name;
    std::vector<std::string> printers;  // what the spooler answers
    bool fails;                         // the enumeration fails with 122, needing 20000 bytes
    int result;
};

// The list gets the spooler's names in the spooler's order with none selected; a failed
// enumeration leaves it empty behind the "Failure!" box with the system's text and the sizes.
TEST_F(PrinterListTest, SpoolerAnswerTable)
{
    const PrinterListCase cases[] = {
        {"SeveralInSpoolerOrder", {"Zeta Laser", "alpha", "Mid Printer", "Beta"}, false, 1},
        {"NoPrinters", {}, false, 1},
        {"BufferTooSmall", {}, true, 0},
    };
    const std::string failureText = "Can't find any printers to update\n\n  EnumPrinters said: \n" +
                                    systemText(ERROR_INSUFFICIENT_BUFFER) +
                                    "\nEnumPrinters needs 20000 bytes and we sent 16384";
    for (const PrinterListCase &c : cases) {
        SCOPED_TRACE(c.name);
        stub.reset();
        SendDlgItemMessageA(dialog, IDC_COMBOBOX, CB_RESETCONTENT, 0, 0);
        StubSpoolerConfig config = quietConfig();
        config.printerCount = (int)c.printers.size();
        for (size_t i = 0; i < c.printers.size(); ++i)
            lstrcpynA(config.printers[i], c.printers[i].c_str(), STUB_TEXT_SIZE);
        if (c.fails) {
            config.failStep = STUB_ENUM;
            config.failError = ERROR_INSUFFICIENT_BUFFER;
            config.enumNeeded = 20000;
        }
        configure(config);
        catcher.start(stubCallCount, dialog);

        SetLastError(kSentinelError);
        EXPECT_EQ(EnumLocalPrinters(dialog), c.result);

        expectCalls({"EnumPrintersA(6, null, 1, printers, 16384)"}, describeAll(nullptr, 0));
        EXPECT_EQ(comboItems(dialog), c.printers);
        EXPECT_EQ(SendDlgItemMessageA(dialog, IDC_COMBOBOX, CB_GETCURSEL, 0, 0), CB_ERR);
        if (c.fails) {
            expectOneBox("Failure!", failureText);
            if (!catcher.boxes().empty()) {
                EXPECT_TRUE(catcher.boxes()[0].iconShown);
                EXPECT_EQ(catcher.boxes()[0].icon, LoadIconA(nullptr, IDI_INFORMATION));
            }
        } else {
            EXPECT_TRUE(catcher.boxes().empty());
        }
    }
}

// ---- Network transport, against peers on loopback ----

class NetTransportTest : public DeliveryTest {};

// A peer on port 9100 of one loopback address, run on a thread of its own: it accepts every
// connection and reads each to its end, or, as a resetting peer, reads a few KB of the first,
// waits until the sender has stalled against its full window, and resets it.
class LoopbackPeer {
public:
    LoopbackPeer(const char *address, bool resetting) : resetting(resetting)
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        BOOL reuse = TRUE;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, (const char *)&reuse, sizeof reuse);
        if (resetting) {
            // A small window keeps the sender blocked in send while the reset arrives.
            int size = 2048;
            setsockopt(listener, SOL_SOCKET, SO_RCVBUF, (const char *)&size, sizeof size);
        }
        sockaddr_in where = {};
        where.sin_family = AF_INET;
        where.sin_port = htons(9100);
        where.sin_addr.s_addr = inet_addr(address);
        ready = bind(listener, (sockaddr *)&where, sizeof where) == 0 && listen(listener, 4) == 0;
        if (ready)
            worker = std::thread([this] { serve(); });
    }

    ~LoopbackPeer()
    {
        stop();
        closesocket(listener);
    }

    // Stops serving and returns how many connections were made: those accepted and any still
    // waiting in the backlog (a client's connect has completed once it is there).
    int stopAndCountConnections()
    {
        stop();
        return connections + (readable(listener, 0) ? 1 : 0);
    }

    bool ready = false;
    std::atomic<int> connections{0};
    std::atomic<bool> done{false};      // the first connection has ended (read to EOF, or reset)
    std::vector<char> received;         // bytes of the first connection; read once done

    // Waits for the first connection to end.
    bool waitDone(int seconds)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done;
    }

private:
    void stop()
    {
        stopping = true;
        if (worker.joinable())
            worker.join();
    }

    bool readable(SOCKET s, int milliseconds)
    {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s, &set);
        timeval wait = {milliseconds / 1000, (milliseconds % 1000) * 1000};
        return select(0, &set, nullptr, nullptr, &wait) == 1;
    }

    // Wine's blocking send can miss a reset that arrives while it is handing the rest of a
    // partly sent buffer over to its wait (the send then never returns), so the reset is sent
    // only once no byte has arrived for a while: the sender is then settled in that wait.
    void waitStalled(SOCKET peer)
    {
        const auto quiet = std::chrono::milliseconds(300);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        u_long queued = 0;
        ioctlsocket(peer, FIONREAD, &queued);
        auto lastChange = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < until && std::chrono::steady_clock::now() - lastChange < quiet) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            u_long now = 0;
            ioctlsocket(peer, FIONREAD, &now);
            if (now != queued) {
                queued = now;
                lastChange = std::chrono::steady_clock::now();
            }
        }
    }

    void serve()
    {
        while (!stopping) {
            if (!readable(listener, 50))
                continue;
            SOCKET peer = accept(listener, nullptr, nullptr);
            if (peer == INVALID_SOCKET)
                continue;
            bool first = connections++ == 0;
            char chunk[4096];
            size_t taken = 0;
            for (;;) {
                if (!readable(peer, 50)) {
                    if (stopping)
                        break;
                    continue;
                }
                int got = recv(peer, chunk, resetting ? 1024 : sizeof chunk, 0);
                if (got <= 0)
                    break;
                if (first)
                    received.insert(received.end(), chunk, chunk + got);
                taken += got;
                if (resetting && taken >= 4096)
                    break;
            }
            if (resetting) {
                waitStalled(peer);
                linger hard = {1, 0};
                setsockopt(peer, SOL_SOCKET, SO_LINGER, (const char *)&hard, sizeof hard);
            }
            closesocket(peer);
            if (first)
                done = true;
        }
    }

    bool resetting;
    SOCKET listener = INVALID_SOCKET;
    std::atomic<bool> stopping{false};
    std::thread worker;
};

void setHost(HWND dialog, const std::string &host)
{
    SetDlgItemTextA(dialog, IDC_HOSTBOX, host.c_str());
}

struct NetFailure {
    const char *name;
    std::string host;
    std::string title;
    std::string text;
};

// What the user is told when no byte can be delivered: nothing typed, a name that does not
// resolve (only the first 254 characters of a longer text are looked up and shown), and a
// host where nothing listens on port 9100.
TEST_F(NetTransportTest, FailureTable)
{
    std::string longHost;
    for (int i = 0; i < 300; ++i)
        longHost += (char)('a' + i % 26);
    const NetFailure cases[] = {
        {"EmptyHost", "", "Info", "Please Enter Host Name"},
        {"Unresolvable", "no-such-printer.invalid", "Info", "Couldn't find printer:  no-such-printer.invalid"},
        {"LongHostCutTo254", longHost, "Info", "Couldn't find printer:  " + longHost.substr(0, 254)},
        {"NothingListening", "127.0.0.41", "Info", "Unable to connect to port 9100 on device"},
    };
    const char payload[] = "job";
    for (const NetFailure &c : cases) {
        SCOPED_TRACE(c.name);
        setHost(dialog, c.host);
        catcher.start(stubCallCount, dialog);
        EXPECT_EQ(SendDataToNetHost((void *)payload, 3), 0);
        expectOneBox(c.title, c.text);
    }
}

struct NetPayload {
    const char *name;
    const char *address;
    const void *data;
    DWORD length;
};

// A delivery is one connection carrying exactly the payload's bytes, then closed.
TEST_F(NetTransportTest, DeliversExactBytesOnOneConnection)
{
    ASSERT_EQ(FindDownloadableFile(), 1);
    static const char nothing[1] = {0};
    const NetPayload payloads[] = {
        {"Firmware", "127.0.0.40", lpFirmwareFileData, dwFirmwareFileSize},
        {"Empty", "127.0.0.43", nothing, 0},
    };
    for (const NetPayload &p : payloads) {
        SCOPED_TRACE(p.name);
        LoopbackPeer peer(p.address, false);
        ASSERT_TRUE(peer.ready) << "cannot listen on " << p.address << ":9100";
        setHost(dialog, p.address);
        EXPECT_EQ(SendDataToNetHost((void *)p.data, p.length), 1);
        ASSERT_TRUE(peer.waitDone(30)) << "the connection never ended";
        const char *bytes = (const char *)p.data;
        EXPECT_TRUE(peer.received == std::vector<char>(bytes, bytes + p.length))
            << "received " << peer.received.size() << " bytes, expected " << p.length;
        EXPECT_EQ(peer.stopAndCountConnections(), 1);
    }
    EXPECT_TRUE(catcher.boxes().empty());
}

// A peer that resets the connection while the payload is still going out: the send fails and
// its socket error is shown.
TEST_F(NetTransportTest, PeerResetMidTransfer)
{
    LoopbackPeer peer("127.0.0.42", true);
    ASSERT_TRUE(peer.ready) << "cannot listen on 127.0.0.42:9100";
    // Far more than loopback buffers hold, so the send is still blocked when the reset comes.
    std::vector<char> payload(32 << 20, 'x');
    setHost(dialog, "127.0.0.42");
    EXPECT_EQ(SendDataToNetHost(payload.data(), (unsigned long)payload.size()), 0);
    expectOneBox("Error", "WSAError: send: 10054");
    ASSERT_TRUE(peer.waitDone(30));
    EXPECT_GE(peer.received.size(), 4096u) << "the reset came before any transfer";
    EXPECT_LT(peer.received.size(), payload.size());
    EXPECT_EQ(peer.stopAndCountConnections(), 1);
}

}  // namespace
