// A network printer that speaks PJL on loopback port 9100, run by the test program: it answers
// INFO ID, INFO CONFIG and ECHO as such printers do, takes a job, restarts as a printer does
// after a firmware job (it stops listening for a while) and comes back answering as its new
// firmware, all on a schedule of the test's. It records what every connection brought.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace harness {

// What a printer answers to PJL, as one firmware makes it answer. Each answer begins with the
// command line it answers, its lines end in CR LF and a form feed ends it.
struct PjlAnswers {
    bool speaksPjl = true;      // false: a plain print server, which reads and never answers
    std::string id;             // INFO ID: the line after the command line, as sent
    std::string config;         // INFO CONFIG: the lines after the command line, each with its CR LF
    std::string echo;           // ECHO: this in place of the token it was given; empty: the token
    std::string flood;          // when set, sent once in place of the first answer, and nothing else
};

// A printer of this model and firmware: INFO ID answers the model in quotes, and INFO CONFIG
// holds among other lines "FIRMWARE DATECODE=<firmware>", and after it an engine's datecode.
PjlAnswers pjlFirmware(const std::string &model, const std::string &firmware);
// A print server that takes jobs and answers nothing.
PjlAnswers plainPrintServer();

class PjlPrinter {
public:
    static constexpr DWORD NEVER_BACK = INFINITE;

    // What the printer does once a job has come (a connection that brought more than PJL
    // commands): it answers as before for stayUpMs after the job, then stops listening for
    // downMs (connections are refused), then listens again answering as after.
    struct Script {
        PjlAnswers before;
        PjlAnswers after;
        DWORD stayUpMs = 0;
        DWORD downMs = 3000;    // NEVER_BACK: it stays down
    };

    // Whom a connection met.
    enum class Phase {
        BeforeJob,      // the printer before any job
        StillUp,        // after the job, before its restart: still the old firmware
        Back,           // after its restart: the new firmware
    };

    struct Connection {
        std::string bytes;              // everything received, in order
        std::string answered;           // everything sent back
        Phase phase = Phase::BeforeJob;
        bool job = false;               // it brought more than PJL commands
        bool echoed = false;            // it was answered an ECHO
        bool endedByClient = false;     // the client closed its side (recv gave 0)
        bool failed = false;            // recv or send failed (the client reset)
        bool cutByRestart = false;      // open when the printer went down
        DWORD acceptedAt = 0;           // GetTickCount at accept
        DWORD endedAt = 0;              // GetTickCount when the connection was over
    };

    PjlPrinter() = default;
    ~PjlPrinter();
    PjlPrinter(const PjlPrinter &) = delete;
    PjlPrinter &operator=(const PjlPrinter &) = delete;

    // Listens on address:9100; false with the reason in error() when it can't. error() also
    // says when the printer could not listen again after its restart.
    bool listen(const char *address, const Script &script);
    std::string error() const;

    // Waits until no connection is open or waiting, for timeoutMs at most; false on time-out.
    bool waitIdle(DWORD timeoutMs);
    // Copies of the connections that are over, oldest first.
    std::vector<Connection> finished() const;
    // Whether a job has come, and GetTickCount when its connection ended.
    bool tookJob() const;
    DWORD jobEndedAt() const;
    // Stops serving: a connection still open is recorded as it is.
    void stop();

private:
    struct Client;
    void run();
    void followSchedule(Client &client);
    void accept(Client &client);
    void serve(Client &client, bool canRead, bool canWrite);
    void take(Client &client, const char *data, int length);
    const PjlAnswers &answersFor(const Client &client) const;
    void command(Client &client, const std::string &line);
    void answer(Client &client, const std::string &text);
    void end(Client &client);

    std::string address_;
    Script script_;
    UINT_PTR listener_ = ~UINT_PTR(0);
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> idle_{true};
    mutable std::mutex mutex_;
    std::vector<Connection> finished_;
    std::string error_;
    enum class State { BeforeJob, StillUp, Down, Back };
    State state_ = State::BeforeJob;
    DWORD jobEndedAt_ = 0;      // when the job's connection ended
    DWORD downAt_ = 0;          // when the printer stopped listening
    bool started_ = false;
};

// Whether bytes are exactly the tool's PJL query: a universal exit and @PJL, INFO ID, INFO
// CONFIG, ECHO with a token of FLASH and digits and '-', each line ending in CR LF, and a
// universal exit to end it.
bool isPjlQuery(const std::string &bytes);

} // namespace harness
