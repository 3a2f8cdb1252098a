// The PJL query and its answer. A PJL printer answers each command with the command's own line,
// the answer's lines (CR LF or LF) and a form feed; INFO CONFIG's lines are NAME=VALUE, or a
// NAME [COUNT ...] heading followed by indented values.
#include "pjl_answer.h"

#include <windows.h>

#include <string.h>

static const char *const UEL = "\x1b%-12345X";     // the universal exit that frames a PJL job

void formatPjlQuery(const char *token, char query[PJL_QUERY_SIZE])
{
    wsprintfA(query, "%s@PJL\r\n@PJL INFO ID\r\n@PJL INFO CONFIG\r\n@PJL ECHO %.40s\r\n%s", UEL, token, UEL);
}

// ---- Lines: split at CR, LF and form feed, each read as printable ASCII ----

struct Line {
    const char *start;
    int length;
};

static bool endsLine(char c)
{
    return c == '\n' || c == '\r' || c == '\f';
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

static bool lineIs(Line line, const char *text)
{
    line = trimmed(line);
    int length = lstrlenA(text);
    if (line.length != length)
        return false;
    for (int i = 0; i < length; ++i)
        if (lowerAscii(line.start[i]) != lowerAscii(text[i]))
            return false;
    return true;
}

static bool startsWithPjl(Line line)
{
    line = trimmed(line);
    return line.length >= 4 && lowerAscii(line.start[0]) == '@' && lowerAscii(line.start[1]) == 'p'
           && lowerAscii(line.start[2]) == 'j' && lowerAscii(line.start[3]) == 'l';
}

// A value as it may be shown and logged: printable ASCII, other bytes as '?', without blanks
// or quotes around it, at most 255 characters.
static void copyValue(Line line, char value[PJL_VALUE_SIZE])
{
    line = trimmed(line);
    if (line.length >= 2 && line.start[0] == '"' && line.start[line.length - 1] == '"') {
        ++line.start;
        line.length -= 2;
    }
    int length = line.length < PJL_VALUE_SIZE - 1 ? line.length : PJL_VALUE_SIZE - 1;
    for (int i = 0; i < length; ++i) {
        unsigned char c = (unsigned char)line.start[i];
        value[i] = c >= 0x20 && c <= 0x7E ? (char)c : '?';
    }
    value[length] = '\0';
    while (length > 0 && value[length - 1] == ' ')
        value[--length] = '\0';
}

// ---- The answer ----

bool pjlEchoArrived(const char *bytes, int length, int from, const char *token)
{
    char echo[64];
    wsprintfA(echo, "@PJL ECHO %.40s", token);
    // Back to the start of the line that from lies in; a line longer than any echo line is
    // no echo, however it ends.
    int at = from;
    while (at > 0 && !endsLine(bytes[at - 1]) && from - at < (int)sizeof echo)
        --at;
    Line line;
    while (nextLine(bytes, length, &at, &line))
        if (lineIs(line, echo))
            return true;
    return false;
}

static bool containsIgnoringCase(const char *text, int textLength, const char *part)
{
    int partLength = lstrlenA(part);
    for (int start = 0; start + partLength <= textLength; ++start) {
        int i = 0;
        while (i < partLength && lowerAscii(text[start + i]) == lowerAscii(part[i]))
            ++i;
        if (i == partLength)
            return true;
    }
    return false;
}

bool firmwareContains(const char *firmware, const char *text)
{
    return containsIgnoringCase(firmware, lstrlenA(firmware), text);
}

// A NAME=VALUE line of INFO CONFIG whose name tells a firmware version.
static bool isFirmwareLine(Line line, Line *value)
{
    const char *equals = static_cast<const char *>(memchr(line.start, '=', (size_t)line.length));
    if (!equals)
        return false;
    int nameLength = (int)(equals - line.start);
    if (!containsIgnoringCase(line.start, nameLength, "FIRMWARE") && !containsIgnoringCase(line.start, nameLength, "DATECODE"))
        return false;
    value->start = equals + 1;
    value->length = line.length - nameLength - 1;
    return true;
}

// The lines after a command's own line, up to the form feed that ends its answer.
static int answerEnd(const char *bytes, int length, int from)
{
    const char *feed = static_cast<const char *>(memchr(bytes + from, '\f', (size_t)(length - from)));
    return feed ? (int)(feed - bytes) : length;
}

static void readModel(const char *bytes, int end, int at, PjlAnswer *answer)
{
    Line line;
    if (!answer->model[0] && nextLine(bytes, end, &at, &line) && !startsWithPjl(line))
        copyValue(line, answer->model);
}

static bool readConfig(const char *bytes, int end, int at, char firmware[PJL_VALUE_SIZE])
{
    Line line, value;
    while (nextLine(bytes, end, &at, &line)) {
        if (startsWithPjl(line))
            return false;
        if (isFirmwareLine(line, &value)) {
            copyValue(value, firmware);
            return true;
        }
    }
    return false;
}

void readPjlAnswer(const char *bytes, int length, PjlAnswer *answer)
{
    answer->model[0] = '\0';
    answer->firmware[0] = '\0';
    int at = 0;
    Line line;
    while (nextLine(bytes, length, &at, &line)) {
        int end = answerEnd(bytes, length, at);
        if (lineIs(line, "@PJL INFO ID"))
            readModel(bytes, end, at, answer);
        else if (lineIs(line, "@PJL INFO CONFIG") && !answer->firmware[0])
            readConfig(bytes, end, at, answer->firmware);
    }
    if (!answer->firmware[0])
        lstrcpyA(answer->firmware, answer->model[0] ? answer->model : FIRMWARE_UNKNOWN);
}
