// The unattended command line: what it asks for, and the exit codes an unattended run ends with.
#pragma once

// Small codes by what happened: they survive where only the low 8 bits reach the caller, and
// none of them is a code that deployment engines read as success or reboot (1641, 1707, 3010).
enum ExitCode {
    EXIT_DELIVERED = 0,         // the job was delivered whole (then the wait, and the configuration page when asked)
    EXIT_BAD_COMMAND_LINE = 1,  // the command line was not understood: the usage is printed, nothing is sent
    EXIT_NO_FIRMWARE = 2,       // this exe carries no firmware job, or a damaged one: nothing is sent
    EXIT_NO_SUCH_PRINTER = 3,   // unknown or empty queue name, host name without an IPv4 address; nothing is sent
    EXIT_NOT_REACHED = 4,       // the printer could not be reached or would not start a job; nothing is sent
    EXIT_INCOMPLETE = 5,        // the delivery started and did not complete: the printer may hold part of the job
    EXIT_CONFIG_FAILED = 6,     // the job was delivered, but the configuration page failed
    EXIT_LOG_FAILED = 7,        // the log file could not be opened or written
    EXIT_NO_ANSWER = 8,         // delivered, but the printer did not answer again or its job did not leave the queue; a query got neither a PJL nor an SNMP answer
    EXIT_WRONG_FIRMWARE = 9,    // the printer answered with a firmware that is not the one expected
    EXIT_NOT_READY = 10,        // the printer says it is not ready (a jam, an open cover, no paper, an error): nothing is sent
};

enum RunMode {
    RUN_DIALOG,     // no arguments: the dialog, as always
    RUN_QUIET,      // no window and no box
    RUN_PASSIVE,    // the dialog shows the run and closes itself; it takes no input
    RUN_QUERY,      // a network printer asked what it runs; nothing else is sent
    RUN_INFO,       // the embedded job's size and SHA-256, and the SHA-256 recorded at build
    RUN_HELP,       // the usage
    RUN_REFUSED,    // not understood: the usage, with the reason
};

struct RunOptions {
    RunMode mode;
    const char *host;       // /host: the network printer; null when not given
    const char *printer;    // /printer: the spooler queue; null when not given
    const char *logPath;    // /log: the file a line per run is appended to; null when not given
    bool noWait;            // /nowait: end right after the delivery
    bool config;            // /config: the configuration page after the wait
    bool verify;            // /verify: the printer asked before the job and until it is back after it
    unsigned long verifySeconds;    // /verifytime: how long after the wait it may take to be back
    const char *expect;     // /expect: the firmware the printer must report after; null when not given
    bool force;             // /force: send even to a printer that is not ready or already reports the expected firmware
    const char *community;  // /community: the SNMP community; null when not given (never shown)
    bool quietAsked;        // /quiet was among the switches, also of a refused command line: no box
    char reason[160];       // why a command line was refused
};

// The longest names the dialog takes: its host box reads 254 characters, its list 255.
static const int HOST_NAME_MAX_LENGTH = 254;
static const int PRINTER_NAME_MAX_LENGTH = 255;
static const unsigned long VERIFY_SECONDS_DEFAULT = 300;
static const unsigned long VERIFY_SECONDS_MAX = 86400;
static const int EXPECT_MAX_LENGTH = 255;     // a firmware value is cut there: a longer text never matches
static const int COMMUNITY_MAX_LENGTH = 255;

// argv as the run-time library split it, without the program's own name.
void parseCommandLine(int argc, char **argv, RunOptions *options);
// The usage, its switches and its exit codes, from the tables that parse and end runs.
static const int USAGE_SIZE = 6144;
void formatUsage(char text[USAGE_SIZE]);
