// Delivery at the DLL boundary: the spooler transport and the printer list against the
// stand-in winspool.drv (every call recorded, any step failed on demand), and the network
// transport against real loopback peers.
#include <gtest/gtest.h>

#include <winsock.h>
#include <winspool.h>

#include <string>
#include <vector>

#include "box_catcher.h"
#include "call_table.h"
#include "delivery.h"
#include "harness.h"
#include "host_texts.h"
#include "peer.h"
#include "resource.h"
#include "system_text.h"
#include "tool_dialog.h"
#include "winspool_control.h"

namespace {

// ---- The stand-in spooler, reached through its control exports ----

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

    // One box caught: its title, its text, its icon (shown only where asked for) and one OK.
    void expectOneBox(const std::string &title, const std::string &text, bool icon = false)
    {
        ASSERT_EQ(catcher.boxes().size(), 1u);
        EXPECT_EQ(catcher.boxes()[0].title, title);
        EXPECT_EQ(catcher.boxes()[0].text, text);
        EXPECT_EQ(catcher.boxes()[0].hasIcon, icon);
        EXPECT_EQ(catcher.boxes()[0].buttons, std::vector<std::string>{"OK"});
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
            expectOneBox("Failure!", failureText, true);
            if (!catcher.boxes().empty()) {
                EXPECT_EQ(catcher.boxes()[0].icon, LoadIconA(nullptr, IDI_INFORMATION));
            }
        } else {
            EXPECT_TRUE(catcher.boxes().empty());
        }
    }
}

// ---- Network transport, against peers on loopback ----

class NetTransportTest : public DeliveryTest {};

// Sets the host box as typing would: the text is UTF-8, the box holds UTF-16, and the tool
// reads it back through its ANSI call.
void setHost(HWND dialog, const std::string &host)
{
    std::wstring wide(host.size() + 1, L'\0');
    wide.resize(MultiByteToWideChar(CP_UTF8, 0, host.c_str(), (int)host.size(), &wide[0], (int)wide.size()));
    SetDlgItemTextW(dialog, IDC_HOSTBOX, wide.c_str());
}

struct NetFailure {
    const char *name;
    std::string host;
    std::string title;
    std::string text;
};

// What the user is told when no byte can be delivered: each host text that leads nowhere, and
// a host where nothing listens on port 9100.
TEST_F(NetTransportTest, FailureTable)
{
    std::vector<NetFailure> cases;
    for (const HostTextCase &c : hostTextCases())
        cases.push_back({c.name, c.host, "Info", c.text});
    cases.push_back({"NothingListening", "127.0.0.41", "Info", "Unable to connect to port 9100 on device"});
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
        harness::Peer peer;
        ASSERT_TRUE(peer.listen(p.address, 9100)) << peer.error();
        setHost(dialog, p.address);
        EXPECT_EQ(SendDataToNetHost((void *)p.data, p.length), 1);
        ASSERT_TRUE(peer.waitForFinished(1, 30000)) << "the connection never ended";
        const harness::Peer::Connection got = peer.finished()[0];
        const char *bytes = (const char *)p.data;
        EXPECT_TRUE(got.bytes == std::string(bytes, bytes + p.length))
            << "received " << got.bytes.size() << " bytes, expected " << p.length;
        EXPECT_TRUE(got.endedByClient) << "the tool did not close the connection";
        EXPECT_EQ(peer.stop(), 1u);
    }
    EXPECT_TRUE(catcher.boxes().empty());
}

// A peer that resets the connection while the payload is still going out: the send fails and
// its socket error is shown. The peer is the environment's on 127.0.0.42 (it reads 8 KB, waits
// until the send is blocked against its full window, and resets).
TEST_F(NetTransportTest, PeerResetMidTransfer)
{
    const std::string peer = harness::environmentPeerFolder("127.0.0.42");
    const size_t before = harness::recordedAccepted(peer);
    // Far more than loopback buffers hold, so the send is still blocked when the reset comes.
    std::string payload(32 << 20, 'x');
    for (size_t i = 0; i < payload.size(); i += 4093)
        payload[i] = (char)('a' + i % 26);
    setHost(dialog, "127.0.0.42");
    EXPECT_EQ(SendDataToNetHost(&payload[0], (unsigned long)payload.size()), 0);
    expectOneBox("Error", "WSAError: send: 10054");
    ASSERT_TRUE(harness::waitUntil([&] { return harness::recordedConnections(peer).size() > before; }, 30000))
        << "the peer recorded no connection";
    std::vector<harness::PeerConnection> got = harness::recordedConnections(peer);
    ASSERT_EQ(got.size(), before + 1);
    EXPECT_EQ(harness::recordedAccepted(peer), before + 1) << "one connection";
    EXPECT_EQ(got.back().ended, "reset-by-peer");
    EXPECT_EQ(got.back().bytes, payload.substr(0, 8192)) << "the reset came before any transfer, or not at 8 KB";
}

}  // namespace
