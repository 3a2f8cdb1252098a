// The PJL query and its answer. Printers answer in many dialects: each answer may or may not
// start with the command's own line (with a blank after its word or not), its lines end in
// CR LF or LF alone, and it ends with a form feed, an ESC, an EOT, a NUL or nothing at all;
// NUL and EOT bytes may come before it. An unknown command or category is answered with ? or
// "?", or not at all. Every echo of the run's own token marks where one command's answer ends.
#include "pjl_answer.h"

#include <windows.h>

#include <string.h>

static const char *const UEL = "\x1b%-12345X";     // the universal exit that frames a PJL job

// The commands in the order they are asked; the answer of command N stands before token-N.
enum PjlCommand { NO_COMMAND, INFO_ID, INFO_CONFIG, INFO_PRODINFO, INFO_STATUS, PJL_COMMANDS };
static const char *const COMMAND_LINES[PJL_COMMANDS] = {
    "", "@PJL INFO ID", "@PJL INFO CONFIG", "@PJL INFO PRODINFO", "@PJL INFO STATUS",
};
static const unsigned ALL_ECHOES = (1u << PJL_COMMANDS) - 1;     // token-0 to token-4

void formatPjlQuery(const char *token, char query[PJL_QUERY_SIZE])
{
    int length = wsprintfA(query, "%s@PJL\r\n@PJL ECHO %.40s-0\r\n", UEL, token);
    for (int command = INFO_ID; command < PJL_COMMANDS; ++command)
        length += wsprintfA(query + length, "%s\r\n@PJL ECHO %.40s-%d\r\n", COMMAND_LINES[command], token, command);
    lstrcpyA(query + length, UEL);
}

// ---- Lines: split at every byte that ends a line or an answer ----

struct Line {
    const char *start;
    int length;
};

static bool endsLine(char c)
{
    return c == '\n' || c == '\r' || c == '\f' || c == '\x1b' || c == '\x04' || c == '\0';
}

// The next non-empty line at or after *at, or false at the end of the bytes.
static bool nextLine(const char *bytes, int length, int *at, Line *line)
{
    while (*at < length && endsLine(bytes[*at]))
        ++*at;
    if (*at >= length)
        return false;
    line->start = bytes + *at;
    while (*at < length && !endsLine(bytes[*at]))
        ++*at;
    line->length = (int)(bytes + *at - line->start);
    return true;
}

static char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}

static bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The line without its leading and trailing blanks.
static Line trimmed(Line line)
{
    while (line.length > 0 && isBlank(line.start[0])) {
        ++line.start;
        --line.length;
    }
    while (line.length > 0 && isBlank(line.start[line.length - 1]))
        --line.length;
    return line;
}

static bool sameIgnoringCase(const char *a, const char *b, int length)
{
    for (int i = 0; i < length; ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

static bool startsWith(Line line, const char *text)
{
    int length = lstrlenA(text);
    return line.length >= length && sameIgnoringCase(line.start, text, length);
}

static bool lineIs(Line line, const char *text)
{
    return line.length == lstrlenA(text) && startsWith(line, text);
}

// A line as a printer sent it, without its blanks and without the rest of a universal exit
// that the printer sent back (its ESC ended the line before).
static Line received(Line line)
{
    static const int UEL_REST = 8;      // "%-12345X"
    if (line.length >= UEL_REST && memcmp(line.start, UEL + 1, UEL_REST) == 0) {
        line.start += UEL_REST;
        line.length -= UEL_REST;
    }
    return trimmed(line);
}

// A value without the quotes around it.
static Line unquoted(Line line)
{
    line = trimmed(line);
    if (line.length >= 2 && line.start[0] == '"' && line.start[line.length - 1] == '"') {
        ++line.start;
        line.length -= 2;
    }
    return trimmed(line);
}

// ? or "?": the printer does not know the command or the category; no value.
static bool isUnknown(Line line)
{
    line = unquoted(line);
    return line.length == 1 && line.start[0] == '?';
}

// ---- The echoes ----

// The number N of a line "@PJL ECHO token-N", or -1 for any other line.
static int echoNumber(Line line, const char *token)
{
    static const char ECHO_WORD[] = "@PJL ECHO ";
    int tokenLength = lstrlenA(token), head = (int)sizeof ECHO_WORD - 1;
    if (line.length != head + tokenLength + 2 || !startsWith(line, ECHO_WORD)
        || !sameIgnoringCase(line.start + head, token, tokenLength) || line.start[head + tokenLength] != '-')
        return -1;
    char digit = line.start[line.length - 1];
    return digit >= '0' && digit < '0' + PJL_COMMANDS ? digit - '0' : -1;
}

bool pjlEchoesArrived(const char *bytes, int length, int from, const char *token, unsigned *seen)
{
    // Back to the start of the line that from lies in; a line longer than any echo line is
    // no echo, however it ends.
    int longest = (int)sizeof "@PJL ECHO " + PJL_TOKEN_MAX + 4;
    int at = from;
    while (at > 0 && !endsLine(bytes[at - 1]) && from - at < longest)
        --at;
    Line line;
    while (nextLine(bytes, length, &at, &line)) {
        int number = echoNumber(received(line), token);
        if (number >= 0)
            *seen |= 1u << number;
    }
    return (*seen & ALL_ECHOES) == ALL_ECHOES;
}

// ---- The commands' answers ----

static bool containsIgnoringCase(const char *text, int textLength, const char *part)
{
    int partLength = lstrlenA(part);
    for (int start = 0; start + partLength <= textLength; ++start)
        if (sameIgnoringCase(text + start, part, partLength))
            return true;
    return false;
}

bool firmwareContains(const char *firmware, const char *text)
{
    return containsIgnoringCase(firmware, lstrlenA(firmware), text);
}

// A NAME=VALUE line split at its first '=', each side without blanks; false without one.
static bool splitAssignment(Line line, Line *name, Line *value)
{
    const char *equals = static_cast<const char *>(memchr(line.start, '=', (size_t)line.length));
    if (!equals)
        return false;
    name->start = line.start;
    name->length = (int)(equals - line.start);
    *name = trimmed(*name);
    value->start = equals + 1;
    value->length = (int)(line.start + line.length - value->start);
    *value = unquoted(*value);
    return true;
}

static void copyLine(Line line, char value[PRINTER_VALUE_SIZE])
{
    copyPrintable(line.start, line.length, value);
}

// The value and "INFO CATEGORY NAME" as its source, when the value is not empty.
static void takeFirmware(Line name, Line value, const char *category, FirmwareValue *firmware)
{
    copyLine(value, firmware->value);
    if (!firmware->value[0])
        return;
    char shownName[PRINTER_VALUE_SIZE];
    copyLine(name, shownName);
    wsprintfA(firmware->source, "INFO %s %.60s", category, shownName);
}

static void readIdLine(Line line, PjlAnswer *answer)
{
    if (answer->model[0])
        return;
    copyLine(unquoted(line), answer->model);
    if (!answer->model[0])
        return;
    lstrcpyA(answer->id.value, answer->model);
    lstrcpyA(answer->id.source, "INFO ID");
}

static void readConfigLine(Line line, PjlAnswer *answer)
{
    Line name, value;
    if (answer->config.value[0] || !splitAssignment(line, &name, &value))
        return;
    if (containsIgnoringCase(name.start, name.length, "FIRMWARE") || containsIgnoringCase(name.start, name.length, "DATECODE"))
        takeFirmware(name, value, "CONFIG", &answer->config);
}

// PRODINFO's FirmwareDateCode wins over any other name that holds Firmware, wherever it stands.
static void readProdinfoLine(Line line, PjlAnswer *answer, bool *dateCode)
{
    Line name, value;
    if (!splitAssignment(line, &name, &value))
        return;
    if (lineIs(name, "FirmwareDateCode") && !*dateCode) {
        takeFirmware(name, value, "PRODINFO", &answer->prodinfo);
        *dateCode = answer->prodinfo.value[0] != '\0';
    } else if (!*dateCode && !answer->prodinfo.value[0] && containsIgnoringCase(name.start, name.length, "Firmware")) {
        takeFirmware(name, value, "PRODINFO", &answer->prodinfo);
    } else if (lineIs(name, "ProductName") || (lineIs(name, "DeviceDescription") && !answer->product[0])) {
        copyLine(value, answer->product);
    }
}

// INFO STATUS's lines: CODE=nnnnn, DISPLAY="...", ONLINE=TRUE|FALSE.
struct Status {
    char code[PRINTER_VALUE_SIZE];
    char display[PRINTER_VALUE_SIZE];
    int online;     // 1 TRUE, 0 FALSE, -1 no ONLINE line
};

static void readStatusLine(Line line, Status *status)
{
    Line name, value;
    if (!splitAssignment(line, &name, &value))
        return;
    if (lineIs(name, "CODE") && !status->code[0])
        copyLine(value, status->code);
    else if (lineIs(name, "DISPLAY") && !status->display[0])
        copyLine(value, status->display);
    else if (lineIs(name, "ONLINE"))
        status->online = lineIs(value, "FALSE") ? 0 : lineIs(value, "TRUE") ? 1 : status->online;
}

// 10xxx informational, 30xxx auto-continuable and 35xxx a warning leave the printer ready;
// 40xxx to 44xxx need a person (a jam, an open cover, no paper), 50xxx is a hardware error.
static PrinterState stateOfCode(const char *code)
{
    if (lstrlenA(code) != 5)
        return STATE_UNKNOWN;
    for (const char *c = code; *c; ++c)
        if (*c < '0' || *c > '9')
            return STATE_UNKNOWN;
    int group = (code[0] - '0') * 10 + (code[1] - '0');
    if (group == 10 || group == 30 || group == 35)
        return STATE_READY;
    if ((group >= 40 && group <= 44) || group == 50)
        return STATE_NOT_READY;
    return STATE_UNKNOWN;
}

static void judgeStatus(const Status &status, PjlAnswer *answer)
{
    PrinterState byCode = stateOfCode(status.code);
    answer->state = status.online == 0 || byCode == STATE_NOT_READY ? STATE_NOT_READY
                    : byCode == STATE_READY                         ? STATE_READY
                                                                     : STATE_UNKNOWN;
    if (answer->state == STATE_READY)
        lstrcpyA(answer->stateWords, "ready");
    else if (answer->state == STATE_UNKNOWN)
        lstrcpyA(answer->stateWords, "state unknown");
    else if (status.code[0] || status.display[0])
        wsprintfA(answer->stateWords, "not ready: %.20s%s%.200s", status.code, status.code[0] && status.display[0] ? " " : "",
                  status.display);
    else
        lstrcpyA(answer->stateWords, "not ready: offline");
}

// The command a line of "@PJL ..." opens: one of ours by its own line, else none (an unsolicited
// status, another client's echo), so that what follows it is no answer of ours.
static PjlCommand commandOfLine(Line line)
{
    for (int command = INFO_ID; command < PJL_COMMANDS; ++command)
        if (lineIs(line, COMMAND_LINES[command]))
            return (PjlCommand)command;
    return NO_COMMAND;
}

static void clearAnswer(PjlAnswer *answer)
{
    memset(answer, 0, sizeof *answer);
    answer->state = STATE_UNKNOWN;
}

// The index after the echo of token-0's line, or -1 when it never came.
static int afterFirstEcho(const char *bytes, int length, const char *token)
{
    int at = 0;
    Line line;
    while (nextLine(bytes, length, &at, &line))
        if (echoNumber(received(line), token) == 0)
            return at;
    return -1;
}

void readPjlAnswer(const char *bytes, int length, const char *token, PjlAnswer *answer)
{
    clearAnswer(answer);
    Status status;
    memset(&status, 0, sizeof status);
    status.online = -1;
    bool statusCame = false, dateCode = false;
    int at = afterFirstEcho(bytes, length, token);
    answer->answered = at >= 0;
    PjlCommand current = INFO_ID;
    Line line;
    while (at >= 0 && nextLine(bytes, length, &at, &line)) {
        line = received(line);
        int echo = echoNumber(line, token);
        if (echo >= 0) {
            current = echo + 1 < PJL_COMMANDS ? (PjlCommand)(echo + 1) : NO_COMMAND;
            continue;
        }
        if (startsWith(line, "@PJL")) {
            current = commandOfLine(line);
            continue;
        }
        if (line.length == 0 || isUnknown(line))
            continue;
        switch (current) {
        case INFO_ID:       readIdLine(line, answer); break;
        case INFO_CONFIG:   readConfigLine(line, answer); break;
        case INFO_PRODINFO: readProdinfoLine(line, answer, &dateCode); break;
        case INFO_STATUS:   readStatusLine(line, &status); statusCame = true; break;
        default:            break;
        }
    }
    if (statusCame)
        judgeStatus(status, answer);
    else
        lstrcpyA(answer->stateWords, "state unknown");
}
