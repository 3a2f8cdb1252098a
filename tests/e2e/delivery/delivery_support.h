// What the delivery end-to-end tests share: the queues that tests/env.d/20-delivery-queues.sh
// creates, loopback peers standing in for printers and for the queues' devices, the payloads
// the tool must deliver, and the private spooler's job records.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace delivery {

// A raw queue of the main spooler whose device is socket://127.0.0.1:<port>.
struct Queue {
    const char *name;
    unsigned short port;
};

// One queue and one sink port per test: the tests run in parallel.
constexpr Queue FLOW_QUEUE = {"delivery-flow", 19101};
constexpr Queue CONFIG_QUEUE = {"delivery-config", 19102};

// Queues that are only listed, created in the order Order-Mike, order-alpha, ORDER-zulu,
// order-Bravo; here in the order of their names compared without case.
const std::vector<std::string> &orderQueues();

// The port every network printer listens on.
constexpr unsigned short PRINTER_PORT = 9100;

// The configuration-page job: PJL universal exit, the self-test command, LF, universal exit.
const std::string &configPage();

// The firmware job as built into the tool: resource "FILE"/1009 of the exe at windowsExePath.
// Empty when the exe or the resource can't be read.
std::string firmwareResource(const std::string &windowsExePath);

// res/firmware.bin of the source tree ($FLASH_SOURCE_DIR through Wine's Z: drive).
std::string firmwareSourceFile();

// A whole file's bytes; empty when it can't be read.
std::string readFile(const std::string &windowsPath);

// The value of an environment variable; empty when unset.
std::string env(const char *name);

// A loopback TCP listener that takes connections one after another and records what each
// one carried. It never sends anything back.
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

// A job that the private spooler has recorded (its control file in the spool folder).
struct Job {
    std::string file;           // the control file's name, c00001 ...
    std::string printerUri;     // job-printer-uri
    std::string name;           // job-name
};

// The jobs recorded for the named queue of the main spooler, oldest first.
std::vector<Job> spoolerJobs(const std::string &queue);

// What the environment's reset peer (127.0.0.4:9100, tests/e2e/delivery/reset_peer.py) got
// on each connection before it reset it, oldest first.
std::vector<std::string> resetPeerConnections();

} // namespace delivery
