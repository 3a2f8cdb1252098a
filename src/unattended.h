// Unattended runs: the same exe, driven by its command line instead of a person, ending with
// an exit code that says what happened, its words on stdout and in a log instead of in boxes.
#pragma once

// The whole run of a command line with arguments; the result is the process's exit code.
int runCommandLine(int argc, char **argv);
