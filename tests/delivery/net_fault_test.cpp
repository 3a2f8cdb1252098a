// The network transport against the stand-in wsock32.dll, which fails the socket calls named in
// FLASH_STUB_WSOCK_FAIL (read at every call, so each case sets it for itself): failures that
// loopback cannot be made to produce.
#include <gtest/gtest.h>

#include <winsock.h>

#include <string>

#include "box_catcher.h"
#include "flash_api.h"
#include "resource.h"
#include "tool_dialog.h"

namespace {

class NetFaultTest : public testing::Test {
protected:
    void SetUp() override
    {
        SetEnvironmentVariableA("FLASH_STUB_WSOCK_FAIL", nullptr);
        ASSERT_NO_FATAL_FAILURE(openToolDialog(1, &dialog));
    }

    void TearDown() override
    {
        catcher.stop();
        SetEnvironmentVariableA("FLASH_STUB_WSOCK_FAIL", nullptr);
        closeToolDialog(dialog);
    }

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

    HWND dialog = nullptr;
    BoxCatcher catcher;
};

struct SocketFault {
    const char *name;
    std::string faults;     // FLASH_STUB_WSOCK_FAIL
    std::string title;
    std::string text;
};

// Each socket step failing in turn: the socket layer's code is shown where the tool reports
// one (socket), and the step's own message where it does not (lookup, connect).
TEST_F(NetFaultTest, SocketFaultTable)
{
    const SocketFault cases[] = {
        {"SocketFails", "socket:10024", "Error", "WSAError: socket: 10024"},
        {"SocketFailsOtherCode", "socket:10047", "Error", "WSAError: socket: 10047"},
        {"LookupFails", "gethostbyname:11001", "Info", "Couldn't find printer:  127.0.0.44"},
        {"ConnectFails", "connect:10060", "Info", "Unable to connect to port 9100 on device"},
    };
    const char payload[] = "job";
    SetDlgItemTextA(dialog, IDC_HOSTBOX, "127.0.0.44");
    for (const SocketFault &c : cases) {
        SCOPED_TRACE(c.name);
        inject(c.faults);
        catcher.start(nullptr, dialog);
        char name[] = "";
        EXPECT_EQ(SendDataTo(name, (void *)payload, 3), 0);
        catcher.stop();
        ASSERT_EQ(catcher.boxes().size(), 1u);
        EXPECT_EQ(catcher.boxes()[0].title, c.title);
        EXPECT_EQ(catcher.boxes()[0].text, c.text);
    }
}

}  // namespace
