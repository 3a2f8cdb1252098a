// Loopback printers of the test program, and the records of the Linux side's.
#include <winsock2.h>

#include "peer.h"

#include <sstream>

#include "harness.h"

namespace harness {

// The order matters: stop() joins the serving thread, which still uses listener_, before the
// socket is closed, and WSACleanup() comes last because closesocket() needs Winsock running.
Peer::~Peer()
{
    stop();
    if (listener_ != INVALID_SOCKET)
        closesocket(listener_);
    if (started_)
        WSACleanup();
}

void keepFromChildren(UINT_PTR socket)
{
    // Winsock sockets are inheritable by default. A child started with handle inheritance would
    // hold a duplicate, and the port or connection would stay open after closesocket() here.
    SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}

// Needs Winsock started. The caller owns the returned socket; on failure the result is
// INVALID_SOCKET, nothing stays open, and *error names the failing step with its Winsock code.
UINT_PTR listeningSocket(const char *address, unsigned short port, int backlog, std::string *error)
{
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) {
        *error = "socket: " + std::to_string(WSAGetLastError());
        return INVALID_SOCKET;
    }
    keepFromChildren(listener);
    BOOL reuse = TRUE;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&reuse), sizeof reuse);
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = inet_addr(address);
    // The error code is read before closesocket(), which could overwrite it.
    if (bind(listener, reinterpret_cast<const sockaddr *>(&local), sizeof local) == SOCKET_ERROR) {
        *error = std::string("bind ") + address + ":" + std::to_string(port) + ": " + std::to_string(WSAGetLastError());
        closesocket(listener);
        return INVALID_SOCKET;
    }
    if (::listen(listener, backlog) == SOCKET_ERROR) {
        *error = "listen: " + std::to_string(WSAGetLastError());
        closesocket(listener);
        return INVALID_SOCKET;
    }
    return listener;
}

// Short waits, so that a serving thread sees its stop flag in time.
bool readable(UINT_PTR s, int milliseconds)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us. With 0,
    // select() polls and returns at once.
    timeval wait = {milliseconds / 1000, (milliseconds % 1000) * 1000};
    // A time-out and a select() error both give false. A connection closed by the other end counts
    // as readable, so recv() then reports the end without blocking.
    return select(0, &set, nullptr, nullptr, &wait) > 0;
}

bool Peer::listen(const char *address, unsigned short port)
{
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        error_ = "WSAStartup failed";
        return false;
    }
    // Set before the listener is tried, so the destructor balances WSAStartup() even when binding
    // fails.
    started_ = true;
    listener_ = listeningSocket(address, port, 4, &error_);
    if (listener_ == INVALID_SOCKET)
        return false;
    // Started last, because run() reads listener_ without a lock.
    thread_ = std::thread([this] { run(); });
    return true;
}

void Peer::run()
{
    while (!stop_) {
        if (!readable(listener_, 100))
            continue;
        SOCKET client = accept(listener_, nullptr, nullptr);
        if (client == INVALID_SOCKET)
            continue;
        {
            // Counted before serve(), so accepted() includes a connection that is still open while
            // finished() does not. Clients are served one at a time; later ones wait in the
            // backlog.
            std::lock_guard<std::mutex> lock(mutex_);
            ++accepted_;
        }
        serve(client);
    }
}

void Peer::serve(SOCKET client)
{
    Connection connection;
    connection.acceptedAt = GetTickCount();
    char chunk[4096];
    while (!stop_) {
        if (!readable(client, 100))
            continue;
        int got = recv(client, chunk, sizeof chunk, 0);
        if (got == 0) {
            connection.endedByClient = true;
            break;
        }
        if (got == SOCKET_ERROR) {
            connection.failed = true;
            break;
        }
        connection.bytes.append(chunk, got);
    }
    // Closed before the record is published, so whoever sees a finished connection knows its
    // socket is closed. When stop_ ended the loop, neither endedByClient nor failed is set here.
    closesocket(client);
    connection.endedAt = GetTickCount();
    std::lock_guard<std::mutex> lock(mutex_);
    finished_.push_back(std::move(connection));
}

size_t Peer::accepted() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return accepted_;
}

bool Peer::waitForFinished(size_t count, DWORD timeoutMs)
{
    // The lock is held only for each check, so the serving thread can add its record between
    // polls.
    return waitUntil([&] {
        std::lock_guard<std::mutex> lock(mutex_);
        return finished_.size() >= count;
    }, timeoutMs);
}

std::vector<Peer::Connection> Peer::finished() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
}

size_t Peer::stop()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    // With the thread joined, the count no longer changes. A client still waiting in the backlog
    // adds one, however many wait: 2 accepted and 3 waiting give 3.
    return accepted() + (listener_ != INVALID_SOCKET && readable(listener_, 0) ? 1 : 0);
}

// ---- Peers of the Linux side ----

static bool exists(const std::string &path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<PeerConnection> recordedConnections(const std::string &folder)
{
    std::vector<PeerConnection> out;
    // Numbering starts at 1 and ends at the first gap: with .txt files 1, 2 and 4, two connections
    // are returned.
    for (int n = 1;; ++n) {
        std::string base = folder + "\\connection-" + std::to_string(n);
        if (!exists(base + ".txt"))
            break;
        PeerConnection connection;
        connection.bytes = readFile(base + ".bin");
        std::istringstream meta(readFile(base + ".txt"));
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

size_t recordedAccepted(const std::string &folder)
{
    size_t count = 0;
    for (int n = 1;; ++n) {
        std::string base = folder + "\\connection-" + std::to_string(n);
        // Either file counts here, whereas recordedConnections() needs the .txt: 1.txt and 2.open
        // give 2 here and one record there.
        if (!exists(base + ".txt") && !exists(base + ".open"))
            return count;
        ++count;
    }
}

std::string environmentPeerFolder(const std::string &address)
{
    char value[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("FLASH_PEERS_DIR", value, sizeof value);
    // The API returns 0 for an unset variable and the required size, terminator included, when the
    // buffer is too small, so only a complete value passes both tests.
    std::string folder = length > 0 && length < sizeof value ? windowsPath(value) : std::string();
    return folder + "\\" + address;
}

} // namespace harness
