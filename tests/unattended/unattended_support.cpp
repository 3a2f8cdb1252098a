// Runs of the real tool with a command line, and the lines they leave on stdout and in the log.
#include "unattended_support.h"

namespace unattended {

// ---- Runs ----

SpoolerTurn::SpoolerTurn()
    : mutex_(CreateMutexA(nullptr, FALSE, "flash-tests-main-spooler-turn")),
      taken_(false)
{
    if (!mutex_)
        return;
    DWORD waited = WaitForSingleObject(mutex_, 300000);
    taken_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

SpoolerTurn::~SpoolerTurn()
{
    if (taken_)
        ReleaseMutex(mutex_);
    if (mutex_)
        CloseHandle(mutex_);
}

std::string targetSwitch(const Target &target)
{
    return std::string(target.network ? "/host " : "/printer ") + target.name;
}

::testing::AssertionResult TargetPrinter::open(const Target &target)
{
    if (!peer.listen(target.address, target.port))
        return ::testing::AssertionFailure() << peer.error();
    if (!target.network) {
        turn_.reset(new SpoolerTurn);
        if (!turn_->taken())
            return ::testing::AssertionFailure() << "the spooler's turn never came";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult start(harness::FlashProcess &tool, const std::string &arguments, bool suspended,
                                 const std::string &exe)
{
    harness::StartOptions options;
    options.exe = exe;
    options.arguments = arguments;
    options.captureOutput = true;
    options.suspended = suspended;
    if (!tool.start(options))
        return ::testing::AssertionFailure() << tool.lastError();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult finish(harness::FlashProcess &tool, DWORD *code, std::string *output, DWORD timeoutMs)
{
    if (!tool.waitForExit(code, timeoutMs))
        return ::testing::AssertionFailure() << "the run did not end within " << timeoutMs << " ms";
    if (!tool.output(output))
        return ::testing::AssertionFailure() << "the run ended, but its stdout did not";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult finishShowingNoBox(harness::FlashProcess &tool, DWORD *code, std::string *output)
{
    std::vector<harness::Box> boxes;
    harness::waitUntil([&] { return !(boxes = tool.messageBoxes()).empty() || !tool.running(); });
    if (!boxes.empty())
        return ::testing::AssertionFailure() << "the run showed a box: " << boxes[0].title << ": " << boxes[0].text;
    return finish(tool, code, output);
}

::testing::AssertionResult runToEnd(const std::string &arguments, DWORD *code, std::string *output, DWORD timeoutMs)
{
    harness::FlashProcess tool;
    ::testing::AssertionResult started = start(tool, arguments);
    if (!started)
        return started;
    return finish(tool, code, output, timeoutMs);
}

std::string quoted(const std::string &text)
{
    return "\"" + text + "\"";
}

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out.push_back(line);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return out;
}

std::string deliveredLine(bool network, const std::string &target)
{
    return "Delivered " + std::to_string(JOB_SIZE) + " of " + std::to_string(JOB_SIZE) + " bytes to " +
           (network ? "network" : "spooler") + " printer " + target + ", SHA-256 " + JOB_SHA256;
}

const std::string &job()
{
    static const std::string bytes = delivery::firmwareResource(harness::defaultExePath());
    return bytes;
}

// ---- The clock ----

// Whole seconds since 1601; 0 for a time that is no date.
static ULONGLONG seconds(const SYSTEMTIME &time)
{
    FILETIME file;
    if (!SystemTimeToFileTime(&time, &file))
        return 0;
    return ((static_cast<ULONGLONG>(file.dwHighDateTime) << 32) | file.dwLowDateTime) / 10000000;
}

ULONGLONG nowSeconds()
{
    SYSTEMTIME now;
    GetSystemTime(&now);
    return seconds(now);
}

UtcSpan since(ULONGLONG from)
{
    return {from, nowSeconds()};
}

// Seconds since 1601 as the log writes a time, for the messages.
static std::string utcText(ULONGLONG at)
{
    const ULONGLONG ticks = at * 10000000;
    FILETIME file = {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME time;
    if (!FileTimeToSystemTime(&file, &time))
        return "(no time)";
    char text[32];
    wsprintfA(text, "%04u-%02u-%02uT%02u:%02u:%02uZ", time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute,
              time.wSecond);
    return text;
}

// Local time minus UTC in this process, in minutes, read as a program that writes the time
// reads them: GetLocalTime and GetSystemTime. The two readings may straddle a second, hence
// the rounding to the nearest minute.
static long localMinusUtcMinutes()
{
    SYSTEMTIME utc, local;
    GetSystemTime(&utc);
    GetLocalTime(&local);
    const long long difference = static_cast<long long>(seconds(local)) - static_cast<long long>(seconds(utc));
    return static_cast<long>((difference + (difference < 0 ? -30 : 30)) / 60);
}

// ---- The log ----

static bool digits(const std::string &text, size_t at, size_t count)
{
    for (size_t i = at; i < at + count; ++i)
        if (i >= text.size() || text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

// The time of a log line, YYYY-MM-DDTHH:MM:SSZ, as whole seconds since 1601.
static ULONGLONG logTimeSeconds(const std::string &time)
{
    SYSTEMTIME parsed = {};
    parsed.wYear = static_cast<WORD>(std::stoi(time.substr(0, 4)));
    parsed.wMonth = static_cast<WORD>(std::stoi(time.substr(5, 2)));
    parsed.wDay = static_cast<WORD>(std::stoi(time.substr(8, 2)));
    parsed.wHour = static_cast<WORD>(std::stoi(time.substr(11, 2)));
    parsed.wMinute = static_cast<WORD>(std::stoi(time.substr(14, 2)));
    parsed.wSecond = static_cast<WORD>(std::stoi(time.substr(17, 2)));
    return seconds(parsed);
}

::testing::AssertionResult parseLogLine(const std::string &line, const UtcSpan &run, LogLine *out)
{
    std::vector<std::string> fields;
    size_t at = 0;
    for (;;) {
        size_t tab = line.find('\t', at);
        fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos)
            break;
        at = tab + 1;
    }
    if (fields.size() != 11)
        return ::testing::AssertionFailure() << fields.size() << " fields, not 11: \"" << line << "\"";
    *out = {fields[0], fields[1], fields[2], fields[3], fields[4], fields[5],
            fields[6], fields[7], fields[8], fields[9], fields[10]};
    const std::string &t = out->time;
    // YYYY-MM-DDTHH:MM:SSZ
    bool utc = t.size() == 20 && digits(t, 0, 4) && t[4] == '-' && digits(t, 5, 2) && t[7] == '-' && digits(t, 8, 2) &&
               t[10] == 'T' && digits(t, 11, 2) && t[13] == ':' && digits(t, 14, 2) && t[16] == ':' &&
               digits(t, 17, 2) && t[19] == 'Z';
    if (!utc)
        return ::testing::AssertionFailure() << "time \"" << t << "\" is not YYYY-MM-DDTHH:MM:SSZ";
    // A local time passes for UTC where the two agree. The tests that read the log run in a
    // time zone 5:30 from UTC (TZ, set by tests/unattended/CMakeLists.txt and inherited by the
    // tools they start); without tzdata, or with a zone Wine does not know, local time would
    // silently stay UTC.
    const long away = localMinusUtcMinutes();
    if (away != AWAY_FROM_UTC_MINUTES) {
        char zone[256] = "";
        GetEnvironmentVariableA("TZ", zone, sizeof zone);
        return ::testing::AssertionFailure()
               << "local time here is " << away << " minutes from UTC, not " << AWAY_FROM_UTC_MINUTES << " (TZ=\""
               << zone << "\", wanted " << AWAY_FROM_UTC_ZONE << "): a log time is told from UTC only away from it";
    }
    // The log and the span keep whole seconds of one clock; a second of slack on either side
    // is nothing beside a slip between local time and UTC.
    const ULONGLONG logged = logTimeSeconds(t);
    if (logged + 1 < run.from || logged > run.to + 1)
        return ::testing::AssertionFailure() << "time " << t << " lies outside the run, which the UTC clock saw from "
                                             << utcText(run.from) << " to " << utcText(run.to);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult onlyLogLine(const std::string &path, const UtcSpan &run, LogLine *line)
{
    const std::string text = harness::readFile(path);
    std::vector<std::string> logged = lines(text);
    if (logged.size() != 1)
        return ::testing::AssertionFailure() << logged.size() << " lines, not 1: \"" << text << "\"";
    return parseLogLine(logged[0], run, line);
}

void expectDelivered(const LogLine &line, const char *mode, const Target &target)
{
    EXPECT_EQ(line.mode, mode);
    EXPECT_EQ(line.transport, target.network ? "network" : "spooler");
    EXPECT_EQ(line.target, target.name);
    EXPECT_EQ(line.delivered, std::to_string(JOB_SIZE));
    EXPECT_EQ(line.size, std::to_string(JOB_SIZE));
    EXPECT_EQ(line.sha256, JOB_SHA256);
    EXPECT_EQ(line.code, "0");
    EXPECT_EQ(line.firmwareBefore, "");
    EXPECT_EQ(line.firmwareAfter, "");
}

// ---- Temporary files ----

std::string tempPath(const std::string &name)
{
    char folder[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    return folder + name;
}

std::string freshTempFile(const std::string &name)
{
    std::string path = tempPath(name);
    DeleteFileA(path.c_str());
    return path;
}

std::string replaced(std::string text, const std::string &what, const std::string &with)
{
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

std::string joined(const std::vector<std::string> &lines)
{
    std::string out;
    for (const std::string &line : lines)
        out += (out.empty() ? "" : "; ") + line;
    return out;
}

::testing::AssertionResult printableLines(const std::string &text, bool tabSeparated)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool lineEnd = (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ||
                             (c == '\n' && i > 0 && text[i - 1] == '\r');
        if (!lineEnd && !(tabSeparated && c == '\t') && (c < 0x20 || c > 0x7E))
            return ::testing::AssertionFailure() << "byte " << static_cast<int>(c) << " at " << i << " of \"" << text
                                                 << "\"";
    }
    return ::testing::AssertionSuccess();
}

std::string shown(const harness::PjlPrinter::Connection &connection)
{
    static const char hex[] = "0123456789abcdef";
    std::string out = std::to_string(connection.bytes.size()) + " bytes \"";
    for (size_t i = 0; i < connection.bytes.size() && i < 240; ++i) {
        const unsigned char c = static_cast<unsigned char>(connection.bytes[i]);
        out += c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c))
                                     : std::string("\\x") + hex[c >> 4] + hex[c & 15];
    }
    return out + "\"";
}

} // namespace unattended
