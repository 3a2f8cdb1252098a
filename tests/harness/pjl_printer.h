// A network printer that speaks PJL on loopback port 9100, run by the test program: it answers
// ECHO, INFO ID, INFO CONFIG, INFO PRODINFO and INFO STATUS in the ways real printers do (its
// dialect), takes a job, restarts as a printer does after a firmware job (it stops listening for
// a while, and may then take connections for a while without answering them) and comes back
// answering as its new firmware, all on a schedule of the test's. It records what every
// connection brought.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace harness {

// How a printer frames its answers. The default is the reference printer's: each answer begins
// with the command line it answers, its lines end in CR LF and a form feed ends it. The others
// are ways real printers differ from it.
struct PjlDialect {
    std::string lineEnd = "\r\n";   // "\n": LF lines
    std::string afterCommand;       // after the command's words in an INFO answer's first line: " "
    bool echoesCommands = true;     // false: an INFO answer is its lines alone (ECHO still answers)
    std::string beforeAnswer;       // before each answer's first line (e.g. NUL and EOT)
    std::string answerEnd = "\f";   // what ends an answer: "\f\x04", "\x1b", "" (nothing)
    std::string earlier;            // an earlier client's answers, still in the printer's buffer:
                                    // they go out first, as soon as the connection is taken
    size_t pieceBytes = 0;          // the bytes go out this many at a time; 0: as they are made
    DWORD pieceGapMs = 0;           // and this long apart
};

// What a printer answers to PJL, as one firmware makes it answer. Each answer is its lines,
// without their line ends (the dialect adds them); a line of "?" or "\"?\"" is how printers say
// that they do not know a category.
struct PjlAnswers {
    bool speaksPjl = true;              // false: a plain print server, which reads and never answers
    std::string id;                     // INFO ID: its one line, as sent ("" : an empty line)
    std::vector<std::string> config;    // INFO CONFIG
    std::vector<std::string> prodinfo;  // INFO PRODINFO
    std::vector<std::string> status;    // INFO STATUS
    std::vector<std::string> unanswered; // commands ("INFO CONFIG") that get no answer at all
    std::string echo;                   // ECHO: this in place of the words it was given; empty: them
    std::string flood;                  // when set, sent once in place of the first answer, and nothing else
    PjlDialect dialect;
};

// A printer of this model and firmware, ready: INFO ID answers the model in quotes; INFO CONFIG
// holds among other lines "FIRMWARE DATECODE=<firmware>", and after it an engine's datecode;
// INFO PRODINFO "ProductName = <model>" and "FirmwareDateCode = <firmware>"; INFO STATUS
// CODE=10001, DISPLAY="00 READY", ONLINE=TRUE.
PjlAnswers pjlFirmware(const std::string &model, const std::string &firmware);
// A print server that takes jobs and answers nothing.
PjlAnswers plainPrintServer();

// The tool's query with the run's token T: a universal exit and @PJL, then ECHO T-0, INFO ID,
// ECHO T-1, INFO CONFIG, ECHO T-2, INFO PRODINFO, ECHO T-3, INFO STATUS, ECHO T-4, each line
// ending in CR LF, and a universal exit to end it.
std::string pjlQuery(const std::string &token);
// Whether bytes are exactly pjlQuery(T) for a token T of FLASH, digits, '-', digits.
bool isPjlQuery(const std::string &bytes);
// Everything a printer that answers so sends back to pjlQuery(token), in one piece.
std::string pjlQueryAnswer(const PjlAnswers &answers, const std::string &token);

class PjlPrinter {
public:
    static constexpr DWORD NEVER_BACK = INFINITE;

    // What the printer does once a job has come (a connection that brought more than PJL
    // commands): it answers as before for stayUpMs after the job, then stops listening for
    // downMs (connections are refused), then listens again: for silentMs it takes connections
    // and reads them without ever answering, then it answers as after.
    struct Script {
        PjlAnswers before;
        PjlAnswers after;
        DWORD stayUpMs = 0;
        DWORD downMs = 3000;    // NEVER_BACK: it stays down
        DWORD silentMs = 0;
    };

    // Whom a connection met.
    enum class Phase {
        BeforeJob,      // the printer before any job
        StillUp,        // after the job, before its restart: still the old firmware
        Silent,         // listening again after its restart, not answering yet
        Back,           // after its restart: the new firmware
    };

    struct Connection {
        std::string bytes;              // everything received, in order
        std::string answered;           // everything sent back
        Phase phase = Phase::BeforeJob;
        bool job = false;               // it brought more than PJL commands
        bool echoed = false;            // the answer to its last ECHO went out whole
        bool endedByClient = false;     // the client closed its side (recv gave 0)
        bool failed = false;            // recv or send failed (the client reset)
        bool cutByRestart = false;      // open when the printer went down
        bool othersWaiting = false;     // another connection waited in the backlog when it ended
        DWORD acceptedAt = 0;           // GetTickCount at accept
        DWORD echoedAt = 0;             // GetTickCount when its last ECHO's answer had gone out (echoed)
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
    const PjlAnswers *answersFor(const Client &client) const;
    void command(Client &client, const std::string &line);
    void answer(Client &client, const std::string &text, bool echo);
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
    enum class State { BeforeJob, StillUp, Down, Silent, Back };
    State state_ = State::BeforeJob;
    DWORD jobEndedAt_ = 0;      // when the job's connection ended
    DWORD downAt_ = 0;          // when the printer stopped listening
    DWORD listeningAt_ = 0;     // when it listened again
    bool started_ = false;
};

} // namespace harness
