// The reference of the network delivery figure: a file sent to port 9100 with the five socket
// calls a raw TCP print needs and nothing else. The socket layer is started before the timed
// calls, as the tool starts it with its dialog. bench.py times it from the first call (printed
// as FIRST), made on the driver's word, and from the peer's accept, to the peer's EOF.
// Built with MINIMAL_TOOL_SEND (minimal_sender_tool_send), it sends as the tool must: the tool's
// send time limit set after connect, and the job in sends of at most the tool's piece size; both
// values are the tool's own, linked in from its delivery (src/delivery.cpp). Against the plain
// build this shows what the limit and the pieces cost under Wine.
// Then it prints "TOOLSEND <send calls> <piece size> <limit in seconds>" before its answer line.
// Usage: minimal_sender HOST FILE
#include <windows.h>
#include <winsock.h>

#include <string.h>

#include "minimal_job.h"
#ifdef MINIMAL_TOOL_SEND
#include "delivery.h"
#endif

// The job handed to the connected socket: nullptr, or the call that failed. With the tool's send,
// the number of send calls made goes to *calls.
static const char *sendJob(SOCKET peer, const MinimalJob &job, unsigned long *calls)
{
    *calls = 1;
#ifdef MINIMAL_TOOL_SEND
    DWORD limit = SEND_TIME_LIMIT_SECONDS * 1000;
    if (setsockopt(peer, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char *>(&limit), sizeof limit) != 0)
        return "setsockopt";
    *calls = 0;
    for (unsigned long done = 0; done < job.size; ++*calls) {
        unsigned long piece = job.size - done < SEND_PIECE_SIZE ? job.size - done : SEND_PIECE_SIZE;
        int sent = send(peer, job.data + done, (int)piece, 0);
        if (sent <= 0)
            return "send";
        done += (unsigned long)sent;
    }
    return nullptr;
#else
    return send(peer, job.data, (int)job.size, 0) == (int)job.size ? nullptr : "send";
#endif
}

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
    unsigned long calls = 0;
    if (!failed)
        failed = sendJob(peer, job, &calls);
    unsigned long code = (unsigned long)WSAGetLastError();
    closesocket(peer);
#ifdef MINIMAL_TOOL_SEND
    if (!failed)
        printf("TOOLSEND %lu %lu %lu\n", calls, SEND_PIECE_SIZE, SEND_TIME_LIMIT_SECONDS);
#endif
    return report(failed, code, first);
}
