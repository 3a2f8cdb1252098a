// The reference of the network delivery figure: a file sent to port 9100 with the five socket
// calls a raw TCP print needs and nothing else. The socket layer is started before the timed
// calls, as the tool starts it with its dialog. bench.py times it from the first call (printed
// as FIRST), made on the driver's word, and from the peer's accept, to the peer's EOF.
// Usage: minimal_sender HOST FILE
#include <windows.h>
#include <winsock.h>

#include <string.h>

#include "minimal_job.h"

int main(int argc, char **argv)
{
    MinimalJob job;
    WSADATA wsa;
    if (argc != 3 || !readJob(argv[2], &job) || WSAStartup(0x0001, &wsa) != 0) {
        fputs("usage: minimal_sender HOST FILE (a readable, non-empty file)\n", stderr);
        return 2;
    }
    awaitStart();
    double first = nowMs();
    const struct hostent *entry = gethostbyname(argv[1]);
    if (!entry)
        return report("gethostbyname", (unsigned long)WSAGetLastError(), first);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(9100);
    memcpy(&address.sin_addr, entry->h_addr_list[0], sizeof address.sin_addr);
    SOCKET peer = socket(AF_INET, SOCK_STREAM, 0);
    if (peer == INVALID_SOCKET)
        return report("socket", (unsigned long)WSAGetLastError(), first);
    const char *failed = nullptr;
    if (connect(peer, reinterpret_cast<const struct sockaddr *>(&address), sizeof address) != 0)
        failed = "connect";
    else if (send(peer, job.data, (int)job.size, 0) != (int)job.size)
        failed = "send";
    unsigned long code = (unsigned long)WSAGetLastError();
    closesocket(peer);
    return report(failed, code, first);
}
