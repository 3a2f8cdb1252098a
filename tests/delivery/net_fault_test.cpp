// The network transport against the stand-in wsock32.dll, which records the socket calls in
// order and fails those named in FLASH_STUB_WSOCK_FAIL (read at every call, so each case sets it
// for itself): failures that loopback cannot be made to produce, against a host where a printer
// listens, and the order of the calls, the send limit's among them.
#include <gtest/gtest.h>

#include <winsock.h>

#include <string>
#include <vector>

#include "box_catcher.h"
#include "call_table.h"
#include "delivery.h"
#include "peer.h"
#include "resource.h"
#include "tool_dialog.h"
#include "wsock32_stub.h"

namespace {

// The system's socket calls, straight from ws2_32: the stand-in wsock32.dll that this program
// loads passes on only the calls the tool imports (to ws2_32, loaded with it), and a listener
// needs more.
template <typename Call>
Call ws2(const char *name)
{
    return reinterpret_cast<Call>(reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("ws2_32.dll"), name)));
}

// The stand-in's record of the calls, through its control exports.
struct WsockStub {
    StubWsockResetFn reset = nullptr;
    StubWsockCallsFn calls = nullptr;

    bool load()
    {
        HMODULE module = GetModuleHandleA("wsock32.dll");
        reset = module ? (StubWsockResetFn)(void *)GetProcAddress(module, "stub_wsock_reset") : nullptr;
        calls = module ? (StubWsockCallsFn)(void *)GetProcAddress(module, "stub_wsock_calls") : nullptr;
        return reset && calls;
    }

    // The recorded calls as text. A run of sends is one entry with the bytes they offered in
    // all: how the job is cut into pieces is not what these cases are about.
    std::vector<std::string> recorded() const
    {
        LONG count = 0;
        const StubSocketCall *first = calls(&count);
        std::vector<std::string> out;
        long sent = -1;     // bytes of the run of sends under way, -1 when none is
        for (LONG i = 0; i < count && i < STUB_WSOCK_MAX_CALLS; ++i) {
            const StubSocketCall &call = first[i];
            const std::string name = call.name;
            if (name == "send") {
                sent = (sent < 0 ? 0 : sent) + call.length;
                continue;
            }
            if (sent >= 0)
                out.push_back(sendAll(sent));
            sent = -1;
            if (name == "setsockopt")
                out.push_back(setsockopt(call.level, call.option, call.value));
            else
                out.push_back(name);
        }
        if (sent >= 0)
            out.push_back(sendAll(sent));
        return out;
    }

    static std::string sendAll(long bytes) { return "send (" + std::to_string(bytes) + " bytes in all)"; }

    static std::string setsockopt(int level, int option, int value)
    {
        std::string levelText = level == SOL_SOCKET ? "SOL_SOCKET" : std::to_string(level);
        std::string optionText = option == SO_SNDTIMEO ? "SO_SNDTIMEO" : std::to_string(option);
        return "setsockopt(" + levelText + ", " + optionText + ", " + std::to_string(value) + ")";
    }
};

class NetFaultTest : public testing::Test {
protected:
    void SetUp() override
    {
        SetEnvironmentVariableA("FLASH_STUB_WSOCK_FAIL", nullptr);
        ASSERT_TRUE(wsock.load()) << "the stand-in wsock32.dll is not loaded: it must sit next to the test "
                                     "program, which runs with WINEDLLOVERRIDES=wsock32=n";
        ASSERT_NO_FATAL_FAILURE(openToolDialog(1, &dialog));
        ASSERT_NO_FATAL_FAILURE(listenAt(HOST));
        SetDlgItemTextA(dialog, IDC_HOSTBOX, HOST);
    }

    void TearDown() override
    {
        catcher.stop();
        SetEnvironmentVariableA("FLASH_STUB_WSOCK_FAIL", nullptr);
        if (listener != INVALID_SOCKET)
            ws2<decltype(&::closesocket)>("closesocket")(listener);
        closeToolDialog(dialog);
    }

    // A printer on host:9100, so that a real connect there succeeds: only an injected fault can
    // make it fail. Connections wait in its backlog; the tool's few bytes fit its buffers.
    void listenAt(const char *host)
    {
        listener = ws2<decltype(&::socket)>("socket")(AF_INET, SOCK_STREAM, 0);
        ASSERT_NE(listener, INVALID_SOCKET);
        sockaddr_in where = {};
        where.sin_family = AF_INET;
        where.sin_port = ws2<decltype(&::htons)>("htons")(9100);
        where.sin_addr.s_addr = ws2<decltype(&::inet_addr)>("inet_addr")(host);
        ASSERT_EQ(ws2<decltype(&::bind)>("bind")(listener, reinterpret_cast<const sockaddr *>(&where), sizeof where), 0)
            << "can't listen on " << host << ":9100: " << ws2<decltype(&::WSAGetLastError)>("WSAGetLastError")();
        ASSERT_EQ(ws2<decltype(&::listen)>("listen")(listener, 8), 0);
    }

    // Takes the connections that reached the listener since the last call and counts them.
    int takeConnections()
    {
        int count = 0;
        for (;;) {
            fd_set set;
            FD_ZERO(&set);
            FD_SET(listener, &set);
            timeval none = {0, 0};
            if (ws2<decltype(&::select)>("select")(0, &set, nullptr, nullptr, &none) != 1)
                return count;
            SOCKET client = ws2<decltype(&::accept)>("accept")(listener, nullptr, nullptr);
            if (client == INVALID_SOCKET)
                return count;
            ws2<decltype(&::closesocket)>("closesocket")(client);
            ++count;
        }
    }

    // Fails the named socket calls from now on, after proving that the stand-in fails calls
    // as told (a socket call made here must fail), and starts its record afresh.
    void inject(const std::string &faults)
    {
        SetEnvironmentVariableA("FLASH_STUB_WSOCK_FAIL", "socket:10093");
        SOCKET probe = socket(AF_INET, SOCK_STREAM, 0);
        int code = WSAGetLastError();
        if (probe != INVALID_SOCKET)
            closesocket(probe);
        ASSERT_TRUE(probe == INVALID_SOCKET && code == 10093) << "the stand-in wsock32.dll does not fail calls";
        SetEnvironmentVariableA("FLASH_STUB_WSOCK_FAIL", faults.c_str());
        wsock.reset();
    }

    static constexpr const char *HOST = "127.0.0.44";
    // A printer of the test environment's that reads every connection to its end and records
    // it (tests/env.d/20-delivery-queues.sh): the sends that must succeed go there.
    static constexpr const char *JOB_PEER = "127.0.0.45";
    HWND dialog = nullptr;
    SOCKET listener = INVALID_SOCKET;
    BoxCatcher catcher;
    WsockStub wsock;
};

struct SocketFault {
    const char *name;
    std::string faults;                 // FLASH_STUB_WSOCK_FAIL
    std::vector<std::string> calls;     // the socket calls, in order
    int result;                         // SendDataTo's
    std::string title;                  // the box; none when empty
    std::string text;
};

// Each socket step failing in turn: the socket layer's code is shown where the tool reports
// one (socket), and the step's own message where it does not (lookup, connect). A printer
// listens on the host all along, and no failing send reaches it. The send limit is set on the
// connected socket only, after connect and before the first send (a failed connect never gets
// one), and a limit that can't be set leaves the send as it was: the whole job is delivered,
// without a box. Those sends go to a printer that reads them; without a fault the same calls
// come in the same order.
TEST_F(NetFaultTest, SocketFaultTable)
{
    ASSERT_EQ(FindDownloadableFile(), 1);
    const std::string job((const char *)lpFirmwareFileData, dwFirmwareFileSize);
    const std::string lookup = "gethostbyname", open = "socket", connected = "connect", closed = "closesocket";
    const std::string limit = WsockStub::setsockopt(SOL_SOCKET, SO_SNDTIMEO, SEND_TIME_LIMIT_SECONDS * 1000);
    const std::string sendJob = WsockStub::sendAll((long)job.size());
    const SocketFault cases[] = {
        {"SocketFails", "socket:10024", {lookup, open}, 0, "Error", "WSAError: socket: 10024"},
        {"SocketFailsOtherCode", "socket:10047", {lookup, open}, 0, "Error", "WSAError: socket: 10047"},
        {"LookupFails", "gethostbyname:11001", {lookup}, 0, "Info", "Couldn't find printer:  127.0.0.44"},
        {"ConnectFails", "connect:10060", {lookup, open, connected, closed}, 0, "Info",
         "Unable to connect to port 9100 on device"},
        {"SendLimitFails", "setsockopt:10042", {lookup, open, connected, limit, sendJob, closed}, 1, "", ""},
        {"NoFault", "", {lookup, open, connected, limit, sendJob, closed}, 1, "", ""},
    };
    const std::string peer = harness::environmentPeerFolder(JOB_PEER);
    char name[] = "";
    for (const SocketFault &c : cases) {
        SCOPED_TRACE(c.name);
        SetDlgItemTextA(dialog, IDC_HOSTBOX, c.result ? JOB_PEER : HOST);
        const size_t delivered = harness::recordedConnections(peer).size();
        inject(c.faults);
        catcher.start(nullptr, dialog);
        EXPECT_EQ(SendDataTo(name, (void *)job.data(), (unsigned long)job.size()), c.result);
        catcher.stop();
        SetEnvironmentVariableA("FLASH_STUB_WSOCK_FAIL", nullptr);
        expectCalls(c.calls, wsock.recorded());
        if (c.title.empty()) {
            EXPECT_TRUE(catcher.boxes().empty()) << catcher.boxes()[0].title << ": " << catcher.boxes()[0].text;
        } else {
            ASSERT_EQ(catcher.boxes().size(), 1u);
            EXPECT_EQ(catcher.boxes()[0].title, c.title);
            EXPECT_EQ(catcher.boxes()[0].text, c.text);
        }
        if (c.result) {
            ASSERT_TRUE(harness::waitUntil([&] { return harness::recordedConnections(peer).size() > delivered; }, 30000))
                << "the printer on " << JOB_PEER << " recorded no connection";
            const std::vector<harness::PeerConnection> got = harness::recordedConnections(peer);
            EXPECT_EQ(got.size(), delivered + 1) << "one connection";
            EXPECT_TRUE(got.back().bytes == job) << "received " << got.back().bytes.size() << " bytes, expected the "
                                                 << job.size() << " of the job";
            EXPECT_EQ(got.back().ended, "fin") << "the tool did not close the connection";
        }
        EXPECT_EQ(takeConnections(), 0) << "a send reached the printer on " << HOST;
    }

    // The printer on HOST can be reached: the failures above kept the sends away from it.
    SetDlgItemTextA(dialog, IDC_HOSTBOX, HOST);
    const char payload[] = "job";
    catcher.start(nullptr, dialog);
    EXPECT_EQ(SendDataTo(name, (void *)payload, 3), 1) << "the printer on " << HOST << " can't be reached at all";
    catcher.stop();
    EXPECT_TRUE(catcher.boxes().empty());
    EXPECT_EQ(takeConnections(), 1);
}

}  // namespace
