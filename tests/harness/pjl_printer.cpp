// The tests' PJL printer: one thread that listens, serves one connection at a time as a printer
// does (others wait in the backlog), reads its PJL commands and answers them in its dialect,
// and restarts on its script once a job has come.
#include <winsock2.h>

#include "pjl_printer.h"

#include "harness.h"
#include "peer.h"

namespace harness {

namespace {

const unsigned short PJL_PORT = 9100;
const std::string UEL = "\x1b%-12345X";        // universal exit: ends a job, and opens PJL
const size_t LONGEST_COMMAND = 65536;           // a longer line is no command: data
const char *const QUERIED[] = {"INFO ID", "INFO CONFIG", "INFO PRODINFO", "INFO STATUS"};
const int ECHOES = 5;                           // the query's ECHO lines, one before each command and one last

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

// The query's command lines, without their line ends.
std::vector<std::string> queryLines(const std::string &token)
{
    std::vector<std::string> lines = {"@PJL"};
    for (int i = 0; i < ECHOES; ++i) {
        lines.push_back("@PJL ECHO " + token + "-" + std::to_string(i));
        if (i < ECHOES - 1)
            lines.push_back(std::string("@PJL ") + QUERIED[i]);
    }
    return lines;
}

// An answer as the dialect frames it: its first line (none when empty), its lines, its end.
std::string framed(const PjlDialect &dialect, const std::string &first, const std::vector<std::string> &lines)
{
    std::string out = dialect.beforeAnswer;
    if (!first.empty())
        out += first + dialect.lineEnd;
    for (const std::string &line : lines)
        out += line + dialect.lineEnd;
    return out + dialect.answerEnd;
}

// What a PJL command line makes the printer do.
enum class Command { None, Answered, Data };

// The answer to one command line (without its line end), and whether it is an ECHO's: nothing
// for a command that is not asked of it, or that the printer leaves unanswered.
Command answerTo(const PjlAnswers &answers, const std::string &line, std::string *text, bool *echo)
{
    const std::string name = upper(line);
    text->clear();
    *echo = false;
    if (!startsWith(name, "@PJL"))
        return Command::Data;
    const std::string rest = after(name, 4);
    const PjlDialect &dialect = answers.dialect;
    if (startsWith(rest, "ECHO")) {
        const std::string words = after(line, line.size() - rest.size() + 4);
        *text = framed(dialect, "@PJL ECHO " + (answers.echo.empty() ? words : answers.echo), {});
        *echo = true;
        return Command::Answered;
    }
    if (startsWith(rest, "ENTER LANGUAGE"))
        return Command::Data;
    for (const char *queried : QUERIED) {
        const std::string category = queried;
        if (rest != category && !startsWith(rest, category + " "))
            continue;
        for (const std::string &unanswered : answers.unanswered)
            if (upper(unanswered) == category)
                return Command::Answered;
        const std::vector<std::string> lines = category == "INFO ID"         ? std::vector<std::string>{answers.id}
                                               : category == "INFO CONFIG"   ? answers.config
                                               : category == "INFO PRODINFO" ? answers.prodinfo
                                                                             : answers.status;
        *text = framed(dialect, dialect.echoesCommands ? line + dialect.afterCommand : "", lines);
        return Command::Answered;
    }
    return Command::None;
}

} // namespace

PjlAnswers pjlFirmware(const std::string &model, const std::string &firmware)
{
    PjlAnswers answers;
    answers.id = "\"" + model + "\"";
    // Headers with tab-indented items, a value that speaks of firmware under another name, then
    // the firmware's datecode and, after it, the engine's.
    answers.config = {"IN TRAYS [1 ENUMERATED]", "\tINTRAY1 MP", "MEMORY=65536",
                      "DISPLAY MESSAGE=FIRMWARE UPDATE READY", "FIRMWARE DATECODE=" + firmware,
                      "ENGINE DATECODE=19990101", "DISPLAY LINES=2"};
    answers.prodinfo = {"ProductName = " + model, "FormatterNumber = Q7701A", "FirmwareDateCode = " + firmware,
                        "MaxPrintResolution = 1200"};
    answers.status = {"CODE=10001", "DISPLAY=\"00 READY\"", "ONLINE=TRUE"};
    return answers;
}

PjlAnswers plainPrintServer()
{
    PjlAnswers answers;
    answers.speaksPjl = false;
    return answers;
}

std::string pjlQuery(const std::string &token)
{
    std::string out = UEL;
    for (const std::string &line : queryLines(token))
        out += line + "\r\n";
    return out + UEL;
}

bool isPjlQuery(const std::string &bytes)
{
    // The token is what the first ECHO gives before its "-0".
    const std::string head = UEL + "@PJL\r\n@PJL ECHO FLASH";
    if (!startsWith(bytes, head))
        return false;
    const size_t end = bytes.find("-0\r\n", head.size());
    if (end == std::string::npos)
        return false;
    const std::string token = bytes.substr(head.size() - 5, end - head.size() + 5);
    const size_t dash = token.find('-');
    const std::string pid = token.substr(5, dash == std::string::npos ? std::string::npos : dash - 5);
    const std::string tick = dash == std::string::npos ? "" : token.substr(dash + 1);
    return !pid.empty() && !tick.empty() && pid.find_first_not_of("0123456789") == std::string::npos &&
           tick.find_first_not_of("0123456789") == std::string::npos && bytes == pjlQuery(token);
}

std::string pjlQueryAnswer(const PjlAnswers &answers, const std::string &token)
{
    std::string out, text;
    bool echo;
    for (const std::string &line : queryLines(token))
        if (answerTo(answers, line, &text, &echo) == Command::Answered)
            out += text;
    return out;
}

// ---- The connection being served ----

struct PjlPrinter::Client {
    SOCKET socket = INVALID_SOCKET;
    Connection record;
    std::string line;           // the command line being read
    bool inPjl = true;          // reading commands: until ENTER LANGUAGE or data that is not PJL
    std::string pending;        // answers not yet sent
    size_t sent = 0;            // bytes of answers sent so far
    size_t echoEnd = 0;         // where the last ECHO's answer ends among the bytes answered; 0: gone out
    DWORD pieceAt = 0;          // when the last piece went out, for a dialect that sends pieces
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
        long waitMs = 100;
        if (serving) {
            if (!client.readAll)
                FD_SET(client.socket, &reads);
            // Pieces go out pieceGapMs apart.
            const PjlAnswers *answers = answersFor(client);
            const DWORD gap = answers ? answers->dialect.pieceGapMs : 0;
            const DWORD since = GetTickCount() - client.pieceAt;
            if (!client.pending.empty() && since >= gap)
                FD_SET(client.socket, &writes);
            else if (!client.pending.empty())
                waitMs = static_cast<long>(gap - since);
        } else {
            FD_SET(listener_, &reads);
        }
        timeval wait = {0, waitMs * 1000};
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

// Down once the job has been over for stayUpMs, listening again downMs later, answering again
// silentMs after that.
void PjlPrinter::followSchedule(Client &client)
{
    const DWORD now = GetTickCount();
    bool goDown, comeBack;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        goDown = state_ == State::StillUp && now - jobEndedAt_ >= script_.stayUpMs;
        comeBack = state_ == State::Down && script_.downMs != NEVER_BACK && now - downAt_ >= script_.downMs;
        if (state_ == State::Silent && now - listeningAt_ >= script_.silentMs)
            state_ = State::Back;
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
        if (listener_ != INVALID_SOCKET) {
            // Wine now and then refuses the first bind after the close (10013); the next tick's
            // try is the printer coming back, and the rows' times say when it did.
            state_ = script_.silentMs ? State::Silent : State::Back;
            listeningAt_ = now;
            error_.clear();
        } else {
            error_ = "listening again after the restart: " + why;
        }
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
    {
        std::lock_guard<std::mutex> lock(mutex_);
        client.record.phase = state_ == State::Back        ? Phase::Back
                              : state_ == State::Silent    ? Phase::Silent
                              : state_ == State::BeforeJob ? Phase::BeforeJob
                                                           : Phase::StillUp;
    }
    const PjlAnswers *answers = answersFor(client);
    if (answers && answers->dialect.pieceBytes) {
        // Each piece a segment of its own.
        BOOL noDelay = TRUE;
        setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&noDelay), sizeof noDelay);
    }
    if (answers && !answers->dialect.earlier.empty())
        answer(client, answers->dialect.earlier, false);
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
        const PjlAnswers *answers = answersFor(client);
        const size_t most = answers && answers->dialect.pieceBytes ? answers->dialect.pieceBytes : 65536;
        const int piece = static_cast<int>(client.pending.size() < most ? client.pending.size() : most);
        int sent = send(client.socket, client.pending.data(), piece, 0);
        if (sent == SOCKET_ERROR) {
            if (WSAGetLastError() != WSAEWOULDBLOCK) {
                client.record.failed = true;
                end(client);
            }
            return;
        }
        client.pieceAt = GetTickCount();
        client.pending.erase(0, static_cast<size_t>(sent));
        client.sent += static_cast<size_t>(sent);
        if (client.echoEnd && client.sent >= client.echoEnd) {
            client.record.echoed = true;
            client.record.echoedAt = client.pieceAt;
            client.echoEnd = 0;
        }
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

// The firmware a connection meets: the new one once the printer is back; none while it is
// silent after its restart.
const PjlAnswers *PjlPrinter::answersFor(const Client &client) const
{
    switch (client.record.phase) {
    case Phase::Back: return &script_.after;
    case Phase::Silent: return nullptr;
    default: return &script_.before;
    }
}

void PjlPrinter::command(Client &client, const std::string &line)
{
    // Which command it is does not depend on the firmware; a silent printer reads commands too.
    std::string text;
    bool echo;
    const PjlAnswers *answers = answersFor(client);
    if (answerTo(answers ? *answers : script_.before, line, &text, &echo) == Command::Data) {
        client.inPjl = false;
        client.record.job = true;
    } else if (!text.empty()) {
        answer(client, text, echo);
    }
}

// Answers go out as they are made; a flood goes out once, in place of every answer.
void PjlPrinter::answer(Client &client, const std::string &text, bool echo)
{
    const PjlAnswers *answers = answersFor(client);
    if (!answers || !answers->speaksPjl || client.flooded)
        return;
    client.flooded = !answers->flood.empty();
    const std::string &out = client.flooded ? answers->flood : text;
    client.pending += out;
    client.record.answered += out;
    if (echo && !client.flooded) {
        client.echoEnd = client.sent + client.pending.size();
        client.record.echoed = false;
    }
}

void PjlPrinter::end(Client &client)
{
    client.record.othersWaiting = listener_ != INVALID_SOCKET && readable(listener_, 0);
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
