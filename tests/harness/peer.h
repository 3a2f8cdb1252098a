// Network printers for the tests, on loopback: a listener run by the test program itself, and the
// records of those that the Linux side plays (tests/reliability/rig.py), which can do what Winsock
// can't (a small TCP segment size, a reset timed by the kernel's queues).
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace harness {

// Keeps a socket out of the processes the test starts. A socket's handle is inheritable, and
// the tool, started to inherit its stdout pipe, would hold every socket of the test open: a
// listener that the test closes would go on listening in the tool.
void keepFromChildren(UINT_PTR socket);

// A TCP socket listening on address:port (SO_REUSEADDR, so that a printer that stops listening
// can listen again at once), with room for backlog connections; INVALID_SOCKET with the reason
// in *error when it can't; kept from children. The caller has started Winsock.
UINT_PTR listeningSocket(const char *address, unsigned short port, int backlog, std::string *error);

// Waits up to milliseconds for the socket to become readable (a listener: a connection waits).
bool readable(UINT_PTR socket, int milliseconds);

// A loopback TCP listener on a thread of its own that takes connections one after another, reads
// each to its end and records what it carried. It never sends anything back.
class Peer {
public:
    struct Connection {
        std::string bytes;              // everything received, in order
        bool endedByClient = false;     // the client closed its side (recv gave 0)
        bool failed = false;            // recv failed (the client reset)
        DWORD acceptedAt = 0;           // GetTickCount at accept
        DWORD endedAt = 0;              // GetTickCount when the connection was over
    };

    Peer() = default;
    ~Peer();
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    // Listens on address:port; false with the reason in error() when it can't.
    bool listen(const char *address, unsigned short port);
    const std::string &error() const { return error_; }

    // Connections accepted so far (the last one may still be open).
    size_t accepted() const;
    // Waits until count connections have been accepted and are over; false on time-out.
    bool waitForFinished(size_t count, DWORD timeoutMs);
    // Copies of the connections that are over.
    std::vector<Connection> finished() const;
    // Stops serving and returns how many connections were made: those accepted and any still
    // waiting in the backlog (a client's connect has completed once it is there).
    size_t stop();

private:
    void run();
    void serve(SOCKET client);

    SOCKET listener_ = INVALID_SOCKET;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    size_t accepted_ = 0;
    std::vector<Connection> finished_;
    std::string error_;
    bool started_ = false;
};

// One connection that a peer of the Linux side has finished with, from its folder:
// connection-N.open while it is open, then connection-N.bin (the bytes read) and connection-N.txt.
struct PeerConnection {
    std::string bytes;              // what the peer read
    std::string ended;              // fin, reset, released, closed-by-peer, reset-by-peer, timeout
    int closeAfterLastByteMs = -1;  // how long the client kept the connection after its last byte
    int readSpanMs = -1;            // from the first byte read to the last (the rig's peers)
    int longestPauseMs = -1;        // the longest time between two reads that brought bytes (the rig's peers)
};

// The finished connections recorded in a peer's folder (a Windows path), oldest first.
std::vector<PeerConnection> recordedConnections(const std::string &folder);
// Connections recorded there so far, open or finished.
size_t recordedAccepted(const std::string &folder);

// The folder of a peer that the test environment runs for the whole run
// (tests/env.d/20-delivery-queues.sh), on address:9100.
std::string environmentPeerFolder(const std::string &address);

} // namespace harness
