// The network transport against the stand-in wsock32.dll, which fails the socket calls named in
// FLASH_STUB_WSOCK_FAIL (read at every call, so each case sets it for itself): failures that
// loopback cannot be made to produce, against a host where a printer listens.
#include <gtest/gtest.h>

#include <winsock.h>

#include <string>

#include "box_catcher.h"
#include "flash_api.h"
#include "resource.h"
#include "tool_dialog.h"

namespace {

// The system's socket calls, straight from ws2_32: the stand-in wsock32.dll that this program
// loads passes on only the calls the tool imports (to ws2_32, loaded with it), and a listener
// needs more.
template <typename Call>
Call ws2(const char *name)
{
    return reinterpret_cast<Call>(reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("ws2_32.dll"), name)));
}

class NetFaultTest : public testing::Test {
protected:
    void SetUp() override
    {
        SetEnvironmentVariableA("FLASH_STUB_WSOCK_FAIL", nullptr);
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

    static constexpr const char *HOST = "127.0.0.44";
    HWND dialog = nullptr;
    SOCKET listener = INVALID_SOCKET;
    BoxCatcher catcher;
};

    // Fails the named socket calls from now on, after proving that the stand-in is the
    // wsock32.dll this process loaded: a socket call made here must fail as told.
    void inject(const std::string &faults)
    {
        SetEnvironmentVariableA("FLASH_STUB_WSOCK_FAIL", "socket:10093");
        SOCKET probe = socket(AF_INET, SOCK_STREAM, 0);
        int code = WSAGetLastError();
        if (probe != INVALID_SOCKET)
            closesocket(probe);
        ASSERT_TRUE(probe == INVALID_SOCKET && code == 10093)
            << "the stand-in wsock32.dll is not loaded: it must sit next to the test program, "
               "which runs with WINEDLLOVERRIDES=wsock32=n";
        SetEnvironmentVariableA("FLASH_STUB_WSOCK_FAIL", faults.c_str());
    }

struct SocketFault {
    const char *name;
    std::string faults;     // FLASH_STUB_WSOCK_FAIL
    std::string title;
    std::string text;
};

// Each socket step failing in turn: the socket layer's code is shown where the tool reports
// one (socket), and the step's own message where it does not (lookup, connect). A printer
// listens on the host all along, and no failing send reaches it; without a fault the same
// send does.
TEST_F(NetFaultTest, SocketFaultTable)
{
    const SocketFault cases[] = {
        {"SocketFails", "socket:10024", "Error", "WSAError: socket: 10024"},
        {"SocketFailsOtherCode", "socket:10047", "Error", "WSAError: socket: 10047"},
        {"LookupFails", "gethostbyname:11001", "Info", "Couldn't find printer:  127.0.0.44"},
        {"ConnectFails", "connect:10060", "Info", "Unable to connect to port 9100 on device"},
    };
    const char payload[] = "job";
    char name[] = "";
    for (const SocketFault &c : cases) {
        SCOPED_TRACE(c.name);
        inject(c.faults);
        catcher.start(nullptr, dialog);
        EXPECT_EQ(SendDataTo(name, (void *)payload, 3), 0);
        catcher.stop();
        SetEnvironmentVariableA("FLASH_STUB_WSOCK_FAIL", nullptr);
        EXPECT_EQ(takeConnections(), 0) << "the failing send reached the printer";
        ASSERT_EQ(catcher.boxes().size(), 1u);
        EXPECT_EQ(catcher.boxes()[0].title, c.title);
        EXPECT_EQ(catcher.boxes()[0].text, c.text);
    }

    catcher.start(nullptr, dialog);
    EXPECT_EQ(SendDataTo(name, (void *)payload, 3), 1) << "the printer on " << HOST << " can't be reached at all";
    catcher.stop();
    EXPECT_TRUE(catcher.boxes().empty());
    EXPECT_EQ(takeConnections(), 1);
}

}  // namespace
