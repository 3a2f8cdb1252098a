// The printer asked both ways at once. The PJL side connects to port 9100, sends the query in
// one write and reads until the last echo; the SNMP side sends a request, waits a second for
// its answer and asks again. One select waits on both sockets, a slice at a time, with the
// thread's windows answering between slices; both sockets are non-blocking, so a printer that
// accepts and never answers, or sends without end, costs at most the query's time and 64 KiB.
#include "printer_query.h"

#include <winsock.h>

#include <string.h>

#include "wait.h"

static const unsigned short PRINTER_PORT = 9100;
static const unsigned short SNMP_PORT = 161;
static const DWORD SLICE_MS = 100;          // the longest a socket wait holds up the windows' messages
static const DWORD SNMP_ANSWER_MS = 1000;   // for each SNMP request's answer
static const int DATAGRAM_SIZE = 65536;     // the most a UDP datagram holds

static DWORD msLeft(DWORD deadline)
{
    LONG left = (LONG)(deadline - GetTickCount());
    return left > 0 ? (DWORD)left : 0;
}

static bool addressOf(const char *host, unsigned short port, struct sockaddr_in *address)
{
    const struct hostent *entry = gethostbyname(host);
    if (!entry || entry->h_addrtype != AF_INET || !entry->h_addr_list[0])
        return false;
    memset(address, 0, sizeof *address);
    address->sin_family = AF_INET;
    address->sin_port = htons(port);
    memcpy(&address->sin_addr, entry->h_addr_list[0], sizeof address->sin_addr);
    return true;
}

static SOCKET nonBlockingSocket(int type)
{
    SOCKET peer = socket(AF_INET, type, 0);
    u_long nonBlocking = 1;
    if (peer != INVALID_SOCKET && ioctlsocket(peer, FIONBIO, &nonBlocking) == SOCKET_ERROR) {
        closesocket(peer);
        return INVALID_SOCKET;
    }
    return peer;
}

// A connect under way, or INVALID_SOCKET when it failed at once.
static SOCKET startConnect(const struct sockaddr_in &address, int type)
{
    SOCKET peer = nonBlockingSocket(type);
    if (peer != INVALID_SOCKET
        && connect(peer, reinterpret_cast<const struct sockaddr *>(&address), sizeof address) == SOCKET_ERROR
        && WSAGetLastError() != WSAEWOULDBLOCK) {
        closesocket(peer);
        return INVALID_SOCKET;
    }
    return peer;
}

static void closeSocket(SOCKET *peer)
{
    if (*peer != INVALID_SOCKET)
        closesocket(*peer);
    *peer = INVALID_SOCKET;
}

// ---- The PJL side: connect, one write, read until the last echo ----

enum PjlPhase { PJL_CONNECTING, PJL_READING, PJL_OVER };

struct PjlSide {
    SOCKET peer;
    PjlPhase phase;
    bool connected;
    char token[32];
    int length;                 // of the answer read so far
    unsigned echoes;            // the echoes that came back, bit N for token-N
};

static char answerBytes[QUERY_ANSWER_LIMIT];    // one query at a time, on the one thread

// A token no other run shares: the process and the moment.
static void makeToken(char *token)
{
    wsprintfA(token, "FLASH%lu-%lu", GetCurrentProcessId(), GetTickCount());
}

static void endPjl(PjlSide *pjl)
{
    closeSocket(&pjl->peer);
    pjl->phase = PJL_OVER;
}

// The connect is through (or failed); ask: the query goes out, a few hundred bytes that a
// socket just connected takes in one send.
static void connected(PjlSide *pjl, bool ask)
{
    int error = 0, size = sizeof error;
    if (getsockopt(pjl->peer, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &size) == SOCKET_ERROR || error) {
        endPjl(pjl);
        return;
    }
    pjl->connected = true;
    char query[PJL_QUERY_SIZE];
    formatPjlQuery(pjl->token, query);
    int length = lstrlenA(query);
    if (!ask || send(pjl->peer, query, length, 0) != length) {
        endPjl(pjl);
        return;
    }
    pjl->phase = PJL_READING;
}

// What arrived, up to the limit of bytes; over at the last echo, the peer's end or the limit.
static void readAnswer(PjlSide *pjl)
{
    int got = recv(pjl->peer, answerBytes + pjl->length, QUERY_ANSWER_LIMIT - pjl->length, 0);
    if (got == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK)
        return;
    if (got <= 0) {
        endPjl(pjl);
        return;
    }
    int before = pjl->length;
    pjl->length += got;
    if (pjlEchoesArrived(answerBytes, pjl->length, before, pjl->token, &pjl->echoes) || pjl->length == QUERY_ANSWER_LIMIT)
        endPjl(pjl);
}

// ---- The SNMP side: one request at a time, a second for each answer ----

struct SnmpSide {
    SOCKET peer;
    struct sockaddr_in address;
    SnmpAsk ask;
    DWORD sentAt;               // when the request was sent
    DWORD uptimeAt;             // when the answer that told the uptime came
};

static unsigned char datagram[DATAGRAM_SIZE];

static bool snmpOver(const SnmpSide &snmp)
{
    return snmp.peer == INVALID_SOCKET;
}

// The ask's next request sent (a new one or the same again), or the side closed when the asking
// is over or the request cannot go out.
static void sendRequest(SnmpSide *snmp)
{
    static unsigned char request[SNMP_REQUEST_SIZE];
    int length = snmpRequest(snmp->ask, request, sizeof request);
    if (length <= 0 || send(snmp->peer, reinterpret_cast<const char *>(request), length, 0) != length) {
        closeSocket(&snmp->peer);
        return;
    }
    snmp->sentAt = GetTickCount();
}

// A datagram from the printer's own address and port is offered to the ask; others are
// dropped. An error here is the ICMP port unreachable of a closed port: no SNMP.
static void readDatagram(SnmpSide *snmp)
{
    struct sockaddr_in from;
    int fromSize = sizeof from;
    int got = recvfrom(snmp->peer, reinterpret_cast<char *>(datagram), sizeof datagram, 0,
                       reinterpret_cast<struct sockaddr *>(&from), &fromSize);
    if (got == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK)
        return;
    if (got == SOCKET_ERROR) {
        snmpPortClosed(&snmp->ask);
        closeSocket(&snmp->peer);
        return;
    }
    bool fromPrinter = fromSize >= (int)sizeof from && from.sin_port == snmp->address.sin_port
                       && from.sin_addr.s_addr == snmp->address.sin_addr.s_addr;
    bool uptimeBefore = snmp->ask.record.uptimeKnown;
    if (!fromPrinter || !snmpTakeAnswer(&snmp->ask, datagram, got))
        return;
    // The uptime holds at its answer's moment: the rest of the query may take seconds more.
    if (!uptimeBefore && snmp->ask.record.uptimeKnown)
        snmp->uptimeAt = GetTickCount();
    sendRequest(snmp);
}

// A closed port answers with an ICMP port unreachable. Windows reports it on the next receive;
// Wine keeps it as the socket's error and never marks the socket readable, so it is looked
// at after each wait.
static bool portRefused(SOCKET peer)
{
    int error = 0, size = sizeof error;
    return getsockopt(peer, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &size) != SOCKET_ERROR
           && (error == WSAECONNREFUSED || error == WSAECONNRESET);
}

static void checkSnmpTime(SnmpSide *snmp)
{
    if (!snmpOver(*snmp) && portRefused(snmp->peer)) {
        snmpPortClosed(&snmp->ask);
        closeSocket(&snmp->peer);
    }
    if (snmpOver(*snmp) || GetTickCount() - snmp->sentAt < SNMP_ANSWER_MS)
        return;
    snmpNoAnswer(&snmp->ask);
    sendRequest(snmp);
}

// ---- Both at once ----

static DWORD sliceFor(const SnmpSide &snmp, DWORD deadline)
{
    DWORD slice = msLeft(deadline) < SLICE_MS ? msLeft(deadline) : SLICE_MS;
    if (!snmpOver(snmp)) {
        DWORD waited = GetTickCount() - snmp.sentAt;
        DWORD untilRetry = waited < SNMP_ANSWER_MS ? SNMP_ANSWER_MS - waited : 0;
        slice = untilRetry < slice ? untilRetry : slice;
    }
    return slice;
}

// A socket added to a set that holds at most the two of one query (FD_SET would first search
// the set for it).
static void watch(fd_set *set, SOCKET peer)
{
    set->fd_array[set->fd_count++] = peer;
}

// One wait on both sockets, then what each of them has to do; ask: a connected PJL side sends
// its query (else it only marks the connection made).
static void waitOnBoth(PjlSide *pjl, SnmpSide *snmp, DWORD deadline, bool ask)
{
    fd_set readable, writable, failed;
    readable.fd_count = writable.fd_count = failed.fd_count = 0;
    if (pjl->phase == PJL_CONNECTING) {
        watch(&writable, pjl->peer);
        watch(&failed, pjl->peer);
    } else if (pjl->phase == PJL_READING) {
        watch(&readable, pjl->peer);
    }
    if (!snmpOver(*snmp))
        watch(&readable, snmp->peer);
    DWORD slice = sliceFor(*snmp, deadline);
    struct timeval timeout = { 0, (long)slice * 1000 };
    int count = select(0, &readable, &writable, &failed, &timeout);
    if (count == SOCKET_ERROR) {
        endPjl(pjl);
        closeSocket(&snmp->peer);
        return;
    }
    if (pjl->phase == PJL_CONNECTING && FD_ISSET(pjl->peer, &failed))
        endPjl(pjl);
    else if (pjl->phase == PJL_CONNECTING && FD_ISSET(pjl->peer, &writable))
        connected(pjl, ask);
    else if (pjl->phase == PJL_READING && FD_ISSET(pjl->peer, &readable))
        readAnswer(pjl);
    if (!snmpOver(*snmp) && FD_ISSET(snmp->peer, &readable))
        readDatagram(snmp);
    checkSnmpTime(snmp);
}

static void startPjl(const struct sockaddr_in &address, PjlSide *pjl)
{
    memset(pjl, 0, sizeof *pjl);
    makeToken(pjl->token);
    pjl->peer = startConnect(address, SOCK_STREAM);
    pjl->phase = pjl->peer == INVALID_SOCKET ? PJL_OVER : PJL_CONNECTING;
}

static void startSnmp(const struct sockaddr_in &address, const char *community, SnmpSide *snmp)
{
    snmp->address = address;
    snmp->address.sin_port = htons(SNMP_PORT);
    snmp->uptimeAt = 0;
    // Connected, so that the socket layer reports a closed port (ICMP) on the next receive.
    snmp->peer = community ? startConnect(snmp->address, SOCK_DGRAM) : INVALID_SOCKET;
    startSnmpAsk(&snmp->ask, community ? community : "", GetTickCount() ^ (GetCurrentProcessId() << 16));
    if (snmp->peer != INVALID_SOCKET)
        sendRequest(snmp);
}

static QueryOutcome outcomeOf(const PjlSide &pjl, const SnmpSide &snmp, FirmwareRank preferred, QueryResult *result)
{
    PjlAnswer answer;
    readPjlAnswer(answerBytes, pjl.length, pjl.token, &answer);
    result->connected = pjl.connected;
    combineRecord(answer, snmp.ask.record, preferred, &result->record);
    result->record.uptimeReadAt = snmp.uptimeAt;
    if (answer.answered || snmp.ask.record.answered)
        return QUERY_ANSWERED;
    return pjl.connected ? QUERY_NO_ANSWER : QUERY_NOT_CONNECTED;
}

QueryOutcome queryPrinter(const char *host, const char *community, FirmwareRank preferred, QueryResult *result)
{
    DWORD deadline = GetTickCount() + QUERY_TIME_LIMIT_MS;
    struct sockaddr_in address;
    memset(result, 0, sizeof *result);
    if (!addressOf(host, PRINTER_PORT, &address))
        return QUERY_NO_SUCH_HOST;
    PjlSide pjl;
    static SnmpSide snmp;
    startPjl(address, &pjl);
    startSnmp(address, community, &snmp);
    while ((pjl.phase != PJL_OVER || !snmpOver(snmp)) && msLeft(deadline) > 0) {
        waitOnBoth(&pjl, &snmp, deadline, true);
        DispatchPendingMessages();
    }
    endPjl(&pjl);
    closeSocket(&snmp.peer);
    return outcomeOf(pjl, snmp, preferred, result);
}

// ---- Only whether port 9100 accepts ----

QueryOutcome probePrinter(const char *host)
{
    DWORD deadline = GetTickCount() + QUERY_TIME_LIMIT_MS;
    struct sockaddr_in address;
    if (!addressOf(host, PRINTER_PORT, &address))
        return QUERY_NO_SUCH_HOST;
    PjlSide pjl;
    SnmpSide none;
    none.peer = INVALID_SOCKET;
    startPjl(address, &pjl);
    // The connect alone: the query waits to be sent once it is through.
    while (pjl.phase == PJL_CONNECTING && msLeft(deadline) > 0) {
        waitOnBoth(&pjl, &none, deadline, false);
        DispatchPendingMessages();
    }
    endPjl(&pjl);
    return pjl.connected ? QUERY_ANSWERED : QUERY_NOT_CONNECTED;
}
