// The unattended command line as one table: each switch once, with the kind of its value and
// its line of usage, so that the usage printed is the table that parses.
#include "cmdline.h"

#include <windows.h>

#include <algorithm>
#include <initializer_list>
#include <string.h>

enum SwitchId {
    SW_HOST, SW_PRINTER, SW_QUIET, SW_PASSIVE, SW_NOWAIT, SW_CONFIG, SW_LOG,
    SW_QUERY, SW_VERIFY, SW_VERIFYTIME, SW_EXPECT, SW_FORCE, SW_COMMUNITY, SW_INFO, SW_HELP
};

struct Switch {
    SwitchId id;
    const char *names;      // the name and its other spellings, separated by '|'
    const char *value;      // what its value is, or null for a switch without one
    const char *usage;
};

static const Switch SWITCHES[] = {
    { SW_HOST,    "host",      "NAME", "the printer is NAME on the network (port 9100), as typed into the host box" },
    { SW_PRINTER, "printer",   "NAME", "the printer is the spooler queue NAME, as picked in the list" },
    { SW_QUIET,   "quiet|q|s", NULL,   "no window and no box; runs with no display" },
    { SW_PASSIVE, "passive",   NULL,   "the dialog shows the target and the wait, takes no input and closes itself" },
    { SW_NOWAIT,  "nowait",    NULL,   "end right after the delivery, without the 60-second wait" },
    { SW_CONFIG,  "config",    NULL,   "after the wait, also send the configuration page" },
    { SW_LOG,     "log",       "FILE", "append one line per run to FILE" },
    { SW_QUERY,   "query",     NULL,   "ask the network printer of /host what it runs and its state; nothing else is sent" },
    { SW_VERIFY,  "verify",    NULL,   "ask the printer before the job, and after the wait until it answers again" },
    { SW_VERIFYTIME, "verifytime", "SECONDS", "how long after the wait /verify waits for the printer (default 300)" },
    { SW_EXPECT,  "expect",    "TEXT", "the firmware after must contain TEXT; a printer that already has it is sent nothing" },
    { SW_FORCE,   "force",     NULL,   "with /verify: send even to a printer that is not ready, or that already has /expect's TEXT" },
    { SW_COMMUNITY, "community", "NAME", "the SNMP community (default public); FLASH_SNMP_COMMUNITY keeps it out of process lists" },
    { SW_INFO,    "info",      NULL,   "print the embedded job's size and SHA-256, the SHA-256 recorded at build and whether they match; nothing is sent" },
    { SW_HELP,    "?|help",    NULL,   "this usage" },
};

struct ExitCodeLine {
    ExitCode code;
    const char *meaning;
};

static const ExitCodeLine EXIT_CODES[] = {
    { EXIT_DELIVERED,        "the job was delivered whole (then the wait, and the configuration page when asked)" },
    { EXIT_BAD_COMMAND_LINE, "the command line was not understood: the usage is printed, nothing is sent" },
    { EXIT_NO_FIRMWARE,      "this exe carries no firmware job, or its job is damaged (its SHA-256 is not the one recorded at build): nothing is sent" },
    { EXIT_NO_SUCH_PRINTER,  "no such printer: unknown or empty queue name, host name without an IPv4 address; nothing is sent" },
    { EXIT_NOT_REACHED,      "the printer could not be reached or would not start a job (socket layer, connect, open, start of document or page); nothing is sent" },
    { EXIT_INCOMPLETE,       "the delivery started and did not complete (write, send, the send limit, end of page or document): the printer may hold part of the job" },
    { EXIT_CONFIG_FAILED,    "the job was delivered, but the configuration page failed" },
    { EXIT_LOG_FAILED,       "the log file could not be opened or written; nothing is sent when that is known before the send" },
    { EXIT_NO_ANSWER,        "delivered, but the printer did not answer again within /verifytime, or its spooler job did not leave the queue: a person must look; /query: neither a PJL nor an SNMP answer" },
    { EXIT_WRONG_FIRMWARE,   "the printer answered with a firmware that does not contain /expect's TEXT" },
    { EXIT_NOT_READY,        "/verify: the printer is not ready (a jam, an open cover, no paper, an error): nothing is sent; /force sends it" },
};

static char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}

// Whether one of the '|'-separated names is the given name, ASCII letters in any case.
static bool namesMatch(const char *names, const char *name, size_t length)
{
    for (const char *start = names; *start;) {
        size_t candidate = strcspn(start, "|");
        if (candidate == length) {
            size_t i = 0;
            while (i < length && lowerAscii(start[i]) == lowerAscii(name[i]))
                ++i;
            if (i == length)
                return true;
        }
        start += candidate;
        if (*start == '|')
            ++start;
    }
    return false;
}

static const Switch *findSwitch(const char *name, size_t length)
{
    const Switch *end = SWITCHES + sizeof SWITCHES / sizeof SWITCHES[0];
    const Switch *found = std::find_if(SWITCHES, end, [&](const Switch &sw) { return namesMatch(sw.names, name, length); });
    return found == end ? NULL : found;
}

static bool isSwitchText(const char *arg)
{
    return arg[0] == '/' || arg[0] == '-';
}

// A following argument that is itself one of the switches is a value left out, not a value.
static bool namesASwitch(const char *arg)
{
    return isSwitchText(arg) && findSwitch(arg + 1, strcspn(arg + 1, "=")) != NULL;
}

// The first reason is kept: it is the one to fix first. The argument it names is cut to fit.
static void refuse(RunOptions *options, const char *why, const char *arg = NULL)
{
    if (options->mode == RUN_REFUSED)
        return;
    options->mode = RUN_REFUSED;
    if (arg)
        wsprintfA(options->reason, "%s: \"%.100s\"", why, arg);
    else
        wsprintfA(options->reason, "%s", why);
}

struct Given {
    bool seen[SW_HELP + 1];
    const char *values[SW_HELP + 1];
};

static void readArguments(int argc, char **argv, RunOptions *options, Given *given)
{
    for (int i = 0; i < argc; ++i) {
        const char *arg = argv[i];
        if (!isSwitchText(arg)) {
            refuse(options, "not a switch", arg);
            continue;
        }
        size_t nameLength = strcspn(arg + 1, "=");
        const Switch *sw = findSwitch(arg + 1, nameLength);
        if (!sw) {
            refuse(options, "unknown switch", arg);
            continue;
        }
        if (given->seen[sw->id])
            refuse(options, "given twice", arg);
        given->seen[sw->id] = true;
        const char *inlineValue = arg[1 + nameLength] == '=' ? arg + 2 + nameLength : NULL;
        if (!sw->value) {
            if (inlineValue)
                refuse(options, "takes no value", arg);
        } else if (inlineValue) {
            given->values[sw->id] = inlineValue;
        } else if (i + 1 < argc && !namesASwitch(argv[i + 1])) {
            given->values[sw->id] = argv[++i];
        } else {
            refuse(options, "needs a value", arg);
        }
    }
}

static int countGiven(const Given &given, SwitchId first, SwitchId second)
{
    return (given.seen[first] ? 1 : 0) + (given.seen[second] ? 1 : 0);
}

static bool anyGiven(const Given &given, std::initializer_list<SwitchId> ids)
{
    return std::any_of(ids.begin(), ids.end(), [&](SwitchId id) { return given.seen[id]; });
}

// A count of seconds: decimal digits only, at most the largest allowed.
static bool readSeconds(const char *text, unsigned long *seconds)
{
    *seconds = 0;
    if (!*text)
        return false;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9' || *seconds > VERIFY_SECONDS_MAX)
            return false;
        *seconds = *seconds * 10 + (unsigned long)(*text - '0');
    }
    return *seconds <= VERIFY_SECONDS_MAX;
}

static void readValues(RunOptions *options, const Given &given)
{
    options->host = given.values[SW_HOST];
    options->printer = given.values[SW_PRINTER];
    options->logPath = given.values[SW_LOG];
    options->noWait = given.seen[SW_NOWAIT];
    options->config = given.seen[SW_CONFIG];
    options->quietAsked = given.seen[SW_QUIET];
    options->verify = given.seen[SW_VERIFY];
    options->expect = given.values[SW_EXPECT];
    options->force = given.seen[SW_FORCE];
    options->community = given.values[SW_COMMUNITY];
    options->verifySeconds = VERIFY_SECONDS_DEFAULT;
}

// The switches that confirm the result, checked against what else was asked for.
static void checkConfirmation(RunOptions *options, const Given &given)
{
    if (given.seen[SW_VERIFYTIME] && !readSeconds(given.values[SW_VERIFYTIME], &options->verifySeconds))
        refuse(options, "/verifytime takes whole seconds, 0 to 86400", given.values[SW_VERIFYTIME]);
    else if (given.seen[SW_VERIFYTIME] && !given.seen[SW_VERIFY])
        refuse(options, "/verifytime needs /verify");
    else if (given.seen[SW_VERIFY] && given.seen[SW_NOWAIT])
        refuse(options, "/verify needs the wait: it cannot go with /nowait");
    else if (options->expect && !options->expect[0])
        refuse(options, "/expect needs a text");
    else if (options->expect && lstrlenA(options->expect) > EXPECT_MAX_LENGTH)
        refuse(options, "the /expect text is longer than the 255 characters a firmware is read to");
    else if (options->expect && !given.seen[SW_VERIFY] && !given.seen[SW_QUERY])
        refuse(options, "/expect needs /verify or /query");
    else if (options->expect && given.seen[SW_PRINTER])
        refuse(options, "/expect needs /host: a spooler printer's RAW job has no way back to tell its firmware");
    else if (given.seen[SW_FORCE] && !given.seen[SW_VERIFY])
        refuse(options, "/force needs /verify");
    else if (options->community && !given.seen[SW_VERIFY] && !given.seen[SW_QUERY])
        refuse(options, "/community needs /verify or /query");
    else if (options->community && !options->host)
        refuse(options, "/community needs /host: a spooler printer is not asked over SNMP");
    else if (options->community && (!options->community[0] || lstrlenA(options->community) > COMMUNITY_MAX_LENGTH))
        refuse(options, "/community needs a name of 1 to 255 characters");
}

// A query asks a network printer and sends it nothing else.
static void settleQuery(RunOptions *options, const Given &given)
{
    if (given.seen[SW_PRINTER])
        refuse(options, "/query needs /host: a spooler printer's RAW job has no way back");
    else if (!given.seen[SW_HOST])
        refuse(options, "/query needs /host");
    else if (anyGiven(given, { SW_PASSIVE, SW_NOWAIT, SW_CONFIG, SW_VERIFY, SW_VERIFYTIME, SW_FORCE }))
        refuse(options, "/query goes only with /host, /expect, /community, /log and /quiet");
    else
        options->mode = RUN_QUERY;
}

// What the switches ask for together; a name longer than the dialog takes is refused, never
// cut, since a cut name can be another printer.
static void settleMode(RunOptions *options, const Given &given)
{
    readValues(options, given);
    if (given.seen[SW_HELP]) {
        options->mode = RUN_HELP;
        return;
    }
    if (options->mode == RUN_REFUSED)
        return;
    int others = 0;
    for (int id = SW_HOST; id < SW_INFO; ++id)
        others += given.seen[id] ? 1 : 0;
    if (given.seen[SW_INFO]) {
        if (others)
            refuse(options, "/info stands alone");
        else
            options->mode = RUN_INFO;
        return;
    }
    if (options->host && lstrlenA(options->host) > HOST_NAME_MAX_LENGTH)
        refuse(options, "the host name is longer than the 254 characters the host box takes");
    else if (options->printer && lstrlenA(options->printer) > PRINTER_NAME_MAX_LENGTH)
        refuse(options, "the printer name is longer than the 255 characters the list takes");
    else if (given.seen[SW_QUERY])
        settleQuery(options, given);
    else if (countGiven(given, SW_QUIET, SW_PASSIVE) != 1)
        refuse(options, "a delivery needs exactly one of /quiet and /passive");
    else if (countGiven(given, SW_HOST, SW_PRINTER) != 1)
        refuse(options, "a delivery needs exactly one of /host and /printer");
    else
        options->mode = given.seen[SW_QUIET] ? RUN_QUIET : RUN_PASSIVE;
    checkConfirmation(options, given);
}

void parseCommandLine(int argc, char **argv, RunOptions *options)
{
    memset(options, 0, sizeof *options);
    options->mode = RUN_DIALOG;
    if (argc == 0)
        return;
    Given given;
    memset(&given, 0, sizeof given);
    readArguments(argc, argv, options, &given);
    settleMode(options, given);
}

// The switch's spellings as the usage shows them: "/quiet, /q, /s", then its value.
static void spellSwitch(const Switch &sw, char *spelled)
{
    spelled[0] = '\0';
    for (const char *name = sw.names; *name;) {
        int length = (int)strcspn(name, "|");
        lstrcatA(spelled, spelled[0] ? ", /" : "/");
        lstrcpynA(spelled + lstrlenA(spelled), name, length + 1);
        name += length + (name[length] == '|');
    }
    if (sw.value)
        wsprintfA(spelled + lstrlenA(spelled), " %s", sw.value);
}

// Lines end in CR LF, as the rest of the run's output does: Windows' own line end.
void formatUsage(char *text)
{
    lstrcpyA(text, "Usage: flash.exe /quiet|/passive /host NAME|/printer NAME [/nowait] [/config] [/log FILE]\r\n"
                   "                [/verify [/verifytime SECONDS] [/expect TEXT] [/force] [/community NAME]]\r\n"
                   "       flash.exe /query /host NAME [/expect TEXT] [/community NAME] [/log FILE]\r\n"
                   "       flash.exe /info | /?\r\n"
                   "Without arguments the dialog opens. Switches start with / or -, in any case; a value follows\r\n"
                   "as the next argument or after = (/host=10.0.0.5).\r\n\r\n");
    for (const Switch &sw : SWITCHES) {
        char spelled[48];
        spellSwitch(sw, spelled);
        wsprintfA(text + lstrlenA(text), "  %-20s %s\r\n", spelled, sw.usage);
    }
    lstrcatA(text, "\r\nExit codes:\r\n");
    for (const ExitCodeLine &line : EXIT_CODES)
        wsprintfA(text + lstrlenA(text), "  %d  %s\r\n", (int)line.code, line.meaning);
}
