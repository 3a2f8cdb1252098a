// The tests' PJL printer: one thread that listens, serves one connection at a time as a printer
// does (others wait in the backlog), reads its PJL commands and answers them, and restarts on
// its script once a job has come.
#include <winsock2.h>

#include "pjl_printer.h"

#include "harness.h"
#include "peer.h"

namespace harness {

namespace {

const unsigned short PJL_PORT = 9100;
const std::string UEL = "\x1b%-12345X";        // universal exit: ends a job, and opens PJL
const size_t LONGEST_COMMAND = 65536;           // a longer line is no command: data

bool startsWith(const std::string &text, const std::string &prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string upper(std::string text)
{
    for (char &c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The words after a command's name, without the blanks before them.
std::string after(const std::string &text, size_t at)
{
    while (at < text.size() && text[at] == ' ')
        ++at;
    return text.substr(at);
}

} // namespace

PjlAnswers pjlFirmware(const std::string &model, const std::string &firmware)
{
    PjlAnswers answers;
    answers.id = "\"" + model + "\"";
    // Headers with tab-indented items, a value that speaks of firmware under another name, then
    // the firmware's datecode and, after it, the engine's.
    answers.config = "IN TRAYS [1 ENUMERATED]\r\n"
                     "\tINTRAY1 MP\r\n"
                     "MEMORY=65536\r\n"
                     "DISPLAY MESSAGE=FIRMWARE UPDATE READY\r\n"
                     "FIRMWARE DATECODE=" + firmware + "\r\n"
                     "ENGINE DATECODE=19990101\r\n"
                     "DISPLAY LINES=2\r\n";
    return answers;
}

PjlAnswers plainPrintServer()
{
    PjlAnswers answers;
    answers.speaksPjl = false;
    return answers;
}

bool isPjlQuery(const std::string &bytes)
{
    const std::string head = UEL + "@PJL\r\n@PJL INFO ID\r\n@PJL INFO CONFIG\r\n@PJL ECHO FLASH";
    const std::string tail = "\r\n" + UEL;
    if (bytes.size() <= head.size() + tail.size() || !startsWith(bytes, head) ||
        bytes.compare(bytes.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const std::string token = bytes.substr(head.size(), bytes.size() - head.size() - tail.size());
    return token.find_first_not_of("0123456789-") == std::string::npos && token.find_first_of("0123456789") == 0;
}

// ---- The connection being served ----

struct PjlPrinter::Client {
    SOCKET socket = INVALID_SOCKET;
    Connection record;
    std::string line;           // the command line being read
    bool inPjl = true;          // reading commands: until ENTER LANGUAGE or data that is not PJL
    std::string pending;        // answers not yet sent
    bool readAll = false;       // the client has closed its side: only the answers still go out
    bool flooded = false;       // the flood went out in place of the answers
};

PjlPrinter::~PjlPrinter()
{
    stop();
    if (listener_ != INVALID_SOCKET)
        closesocket(listener_);
    if (started_)
        WSACleanup();
}

bool PjlPrinter::listen(const char *address, const Script &script)
{
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        error_ = "WSAStartup failed";
        return false;
    }
    started_ = true;
    address_ = address;
    script_ = script;
    listener_ = listeningSocket(address, PJL_PORT, 4, &error_);
    if (listener_ == INVALID_SOCKET)
        return false;
    thread_ = std::thread([this] { run(); });
    return true;
}

std::string PjlPrinter::error() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

void PjlPrinter::run()
{
    Client client;
    while (!stop_) {
        followSchedule(client);
        const bool listening = listener_ != INVALID_SOCKET;
        const bool serving = client.socket != INVALID_SOCKET;
        if (!listening && !serving) {
            idle_ = true;
            Sleep(100);
            continue;
        }
        fd_set reads, writes;
        FD_ZERO(&reads);
        FD_ZERO(&writes);
        if (serving) {
            if (!client.readAll)
                FD_SET(client.socket, &reads);
            if (!client.pending.empty())
                FD_SET(client.socket, &writes);
        } else {
            FD_SET(listener_, &reads);
        }
        timeval wait = {0, 100000};
        if (select(0, &reads, &writes, nullptr, &wait) > 0) {
            if (serving)
                serve(client, FD_ISSET(client.socket, &reads), FD_ISSET(client.socket, &writes));
            else
                accept(client);
        }
        idle_ = client.socket == INVALID_SOCKET && !(listener_ != INVALID_SOCKET && readable(listener_, 0));
    }
    // Its sockets end on the thread that used them: the listener may be one it made again.
    if (client.socket != INVALID_SOCKET)
        end(client);
    if (listener_ != INVALID_SOCKET)
        closesocket(listener_);
    listener_ = INVALID_SOCKET;
}

// Down once the job has been over for stayUpMs, back downMs later.
void PjlPrinter::followSchedule(Client &client)
{
    const DWORD now = GetTickCount();
    bool goDown, comeBack;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        goDown = state_ == State::StillUp && now - jobEndedAt_ >= script_.stayUpMs;
        comeBack = state_ == State::Down && script_.downMs != NEVER_BACK && now - downAt_ >= script_.downMs;
    }
    if (goDown) {
        if (client.socket != INVALID_SOCKET) {
            // A printer that restarts drops what it holds: a reset.
            linger abrupt = {1, 0};
            setsockopt(client.socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&abrupt), sizeof abrupt);
            client.record.cutByRestart = true;
            end(client);
        }
        closesocket(listener_);
        listener_ = INVALID_SOCKET;
        std::lock_guard<std::mutex> lock(mutex_);
        state_ = State::Down;
        downAt_ = now;
    }
    if (comeBack) {
        std::string why;
        listener_ = listeningSocket(address_.c_str(), PJL_PORT, 4, &why);
        std::lock_guard<std::mutex> lock(mutex_);
        if (listener_ != INVALID_SOCKET)
            state_ = State::Back;
        else
            error_ = "listening again after the restart: " + why;
    }
}

void PjlPrinter::accept(Client &client)
{
    SOCKET accepted = ::accept(listener_, nullptr, nullptr);
    if (accepted == INVALID_SOCKET)
        return;
    keepFromChildren(accepted);
    u_long nonBlocking = 1;
    ioctlsocket(accepted, FIONBIO, &nonBlocking);
    client = Client();
    client.socket = accepted;
    client.record.acceptedAt = GetTickCount();
    std::lock_guard<std::mutex> lock(mutex_);
    client.record.phase = state_ == State::Back      ? Phase::Back
                          : state_ == State::BeforeJob ? Phase::BeforeJob
                                                       : Phase::StillUp;
}

void PjlPrinter::serve(Client &client, bool canRead, bool canWrite)
{
    if (canRead) {
        char chunk[4096];
        int got = recv(client.socket, chunk, sizeof chunk, 0);
        if (got == 0) {
            // A client that has said all may still read the answers to it.
            client.record.endedByClient = true;
            client.readAll = true;
            if (client.pending.empty())
                end(client);
            return;
        }
        if (got == SOCKET_ERROR) {
            if (WSAGetLastError() != WSAEWOULDBLOCK) {
                client.record.failed = true;
                end(client);
            }
            return;
        }
        take(client, chunk, got);
    }
    if (canWrite && !client.pending.empty()) {
        const int piece = static_cast<int>(client.pending.size() < 65536 ? client.pending.size() : 65536);
        int sent = send(client.socket, client.pending.data(), piece, 0);
        if (sent == SOCKET_ERROR) {
            if (WSAGetLastError() != WSAEWOULDBLOCK) {
                client.record.failed = true;
                end(client);
            }
            return;
        }
        client.pending.erase(0, static_cast<size_t>(sent));
        if (client.readAll && client.pending.empty())
            end(client);
    }
}

// The bytes of a connection: lines of commands while it speaks PJL (a universal exit ends one
// too), then data, which only the record keeps.
void PjlPrinter::take(Client &client, const char *data, int length)
{
    client.record.bytes.append(data, static_cast<size_t>(length));
    for (int i = 0; i < length && client.inPjl; ++i) {
        std::string &line = client.line;
        line += data[i];
        if (data[i] == '\n') {
            line.pop_back();
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
        } else if (line.size() >= UEL.size() && line.compare(line.size() - UEL.size(), UEL.size(), UEL) == 0) {
            line.erase(line.size() - UEL.size());
        } else {
            // A command, or the start of one or of a universal exit, is read to its end.
            const bool command = startsWith(line, "@PJL") || startsWith("@PJL", line) || startsWith(UEL, line);
            if (!command || line.size() >= LONGEST_COMMAND) {
                client.inPjl = false;
                client.record.job = true;
            }
            continue;
        }
        if (!line.empty())
            command(client, line);
        line.clear();
    }
}

// The firmware a connection meets: the new one once the printer is back.
const PjlAnswers &PjlPrinter::answersFor(const Client &client) const
{
    return client.record.phase == Phase::Back ? script_.after : script_.before;
}

void PjlPrinter::command(Client &client, const std::string &line)
{
    const std::string name = upper(line);
    if (!startsWith(name, "@PJL")) {
        client.inPjl = false;
        client.record.job = true;
        return;
    }
    const PjlAnswers &answers = answersFor(client);
    const std::string rest = after(name, 4);
    if (startsWith(rest, "INFO ID")) {
        answer(client, line + "\r\n" + answers.id + "\r\n\f");
    } else if (startsWith(rest, "INFO CONFIG")) {
        answer(client, line + "\r\n" + answers.config + "\f");
    } else if (startsWith(rest, "ECHO")) {
        const std::string token = after(line, line.size() - rest.size() + 4);
        answer(client, "@PJL ECHO " + (answers.echo.empty() ? token : answers.echo) + "\r\n\f");
        client.record.echoed = client.record.echoed || (answers.speaksPjl && answers.flood.empty());
    } else if (startsWith(rest, "ENTER LANGUAGE")) {
        client.inPjl = false;
        client.record.job = true;
    }
}

// Answers go out as they are made; a flood goes out once, in place of every answer.
void PjlPrinter::answer(Client &client, const std::string &text)
{
    const PjlAnswers &answers = answersFor(client);
    if (!answers.speaksPjl || client.flooded)
        return;
    client.flooded = !answers.flood.empty();
    const std::string &out = client.flooded ? answers.flood : text;
    client.pending += out;
    client.record.answered += out;
}

void PjlPrinter::end(Client &client)
{
    closesocket(client.socket);
    client.socket = INVALID_SOCKET;
    client.record.endedAt = GetTickCount();
    std::lock_guard<std::mutex> lock(mutex_);
    if (client.record.job && state_ == State::BeforeJob) {
        state_ = State::StillUp;
        jobEndedAt_ = client.record.endedAt;
    }
    finished_.push_back(client.record);
}

bool PjlPrinter::waitIdle(DWORD timeoutMs)
{
    // Twice idle, a loop of the printer's apart: a connection that waited may just have been taken.
    return waitUntil([this] {
        if (!idle_)
            return false;
        Sleep(150);
        return idle_.load();
    }, timeoutMs);
}

std::vector<PjlPrinter::Connection> PjlPrinter::finished() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
}

bool PjlPrinter::tookJob() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return state_ != State::BeforeJob;
}

DWORD PjlPrinter::jobEndedAt() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return jobEndedAt_;
}

void PjlPrinter::stop()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

} // namespace harness
