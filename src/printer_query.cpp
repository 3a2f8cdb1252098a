// The PJL query over TCP. Every step is bounded by one deadline, and the socket is
// non-blocking: a printer that accepts and never answers, or sends without end, costs at most
// the query's time and 64 KiB. While it waits the thread keeps its windows answering.
#include "printer_query.h"

#include <winsock.h>

#include <string.h>

#include "wait.h"

static const unsigned short PRINTER_PORT = 9100;
static const long SLICE_MS = 100;     // the longest a socket wait holds up the windows' messages

static DWORD msLeft(DWORD deadline)
{
    LONG left = (LONG)(deadline - GetTickCount());
    return left > 0 ? (DWORD)left : 0;
}

// Waits for the socket to become readable (or writable), a slice at a time, dispatching the
// thread's messages between slices; false at the deadline or on a failed connect.
static bool waitForSocket(SOCKET peer, bool writable, DWORD deadline)
{
    for (;;) {
        fd_set ready, failed;
        FD_ZERO(&ready);
        FD_ZERO(&failed);
        FD_SET(peer, &ready);
        FD_SET(peer, &failed);
        DWORD left = msLeft(deadline);
        long slice = left < (DWORD)SLICE_MS ? (long)left : SLICE_MS;
        struct timeval timeout = { 0, slice * 1000 };
        int count = select(0, writable ? NULL : &ready, writable ? &ready : NULL, &failed, &timeout);
        if (count == SOCKET_ERROR || FD_ISSET(peer, &failed))
            return false;
        if (count > 0)
            return true;
        DispatchPendingMessages();
        if (left == 0)
            return false;
    }
}

static bool addressOf(const char *host, struct sockaddr_in *address)
{
    const struct hostent *entry = gethostbyname(host);
    if (!entry || entry->h_addrtype != AF_INET || !entry->h_addr_list[0])
        return false;
    memset(address, 0, sizeof *address);
    address->sin_family = AF_INET;
    address->sin_port = htons(PRINTER_PORT);
    memcpy(&address->sin_addr, entry->h_addr_list[0], sizeof address->sin_addr);
    return true;
}

// A connected non-blocking socket, or INVALID_SOCKET when nothing accepted by the deadline.
static SOCKET connectBy(const struct sockaddr_in &address, DWORD deadline)
{
    SOCKET peer = socket(AF_INET, SOCK_STREAM, 0);
    if (peer == INVALID_SOCKET)
        return INVALID_SOCKET;
    u_long nonBlocking = 1;
    int error = 0, size = sizeof error;
    if (ioctlsocket(peer, FIONBIO, &nonBlocking) == SOCKET_ERROR
        || (connect(peer, reinterpret_cast<const struct sockaddr *>(&address), sizeof address) == SOCKET_ERROR
            && WSAGetLastError() != WSAEWOULDBLOCK)
        || !waitForSocket(peer, true, deadline)
        || getsockopt(peer, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &size) == SOCKET_ERROR || error) {
        closesocket(peer);
        return INVALID_SOCKET;
    }
    return peer;
}

static bool sendAll(SOCKET peer, const char *data, int length, DWORD deadline)
{
    int done = 0;
    while (done < length) {
        int sent = send(peer, data + done, length - done, 0);
        if (sent == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK && waitForSocket(peer, true, deadline))
            continue;
        if (sent <= 0)
            return false;
        done += sent;
    }
    return true;
}

// Reads until the echo of token, the peer's end, the limit of bytes or the deadline.
static bool readUntilEcho(SOCKET peer, const char *token, char *answer, int *length, DWORD deadline)
{
    *length = 0;
    while (*length < QUERY_ANSWER_LIMIT && waitForSocket(peer, false, deadline)) {
        int got = recv(peer, answer + *length, QUERY_ANSWER_LIMIT - *length, 0);
        if (got == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK)
            continue;
        if (got <= 0)
            break;
        int before = *length;
        *length += got;
        if (pjlEchoArrived(answer, *length, before, token))
            return true;
    }
    return false;
}

// A token no other run shares: the process and the moment.
static void makeToken(char *token)
{
    wsprintfA(token, "FLASH%lu-%lu", GetCurrentProcessId(), GetTickCount());
}

static char answerBytes[QUERY_ANSWER_LIMIT];    // one query at a time, on the one thread

// The host's port 9100 connected by the deadline, or why not.
static QueryOutcome reach(const char *host, DWORD deadline, SOCKET *peer)
{
    struct sockaddr_in address;
    if (!addressOf(host, &address))
        return QUERY_NO_SUCH_HOST;
    *peer = connectBy(address, deadline);
    return *peer == INVALID_SOCKET ? QUERY_NOT_CONNECTED : QUERY_ANSWERED;
}

QueryOutcome queryPrinter(const char *host, PjlAnswer *answer)
{
    DWORD deadline = GetTickCount() + QUERY_TIME_LIMIT_MS;
    SOCKET peer;
    QueryOutcome reached = reach(host, deadline, &peer);
    if (reached != QUERY_ANSWERED)
        return reached;
    char token[32], query[PJL_QUERY_SIZE];
    makeToken(token);
    formatPjlQuery(token, query);
    int length = 0;
    bool answered = sendAll(peer, query, lstrlenA(query), deadline)
                    && readUntilEcho(peer, token, answerBytes, &length, deadline);
    closesocket(peer);
    if (!answered)
        return QUERY_NO_ANSWER;
    readPjlAnswer(answerBytes, length, answer);
    return QUERY_ANSWERED;
}

QueryOutcome probePrinter(const char *host)
{
    SOCKET peer;
    QueryOutcome reached = reach(host, GetTickCount() + QUERY_TIME_LIMIT_MS, &peer);
    if (reached == QUERY_ANSWERED)
        closesocket(peer);
    return reached;
}
