// What a printer answered to the PJL query: its model (INFO ID) and its firmware (the first
// INFO CONFIG value named FIRMWARE or DATECODE, else the model), read from bytes that came from
// the network and are trusted in nothing.
#pragma once

static const int PJL_VALUE_SIZE = 256;      // 255 characters and the terminator
static const char *const FIRMWARE_UNKNOWN = "unknown";

struct PjlAnswer {
    char model[PJL_VALUE_SIZE];     // INFO ID's answer, without its quotes; empty when none came
    char firmware[PJL_VALUE_SIZE];  // the firmware, or FIRMWARE_UNKNOWN
};

// The query the printer is sent: INFO ID, INFO CONFIG and an ECHO of token, framed as a PJL job.
static const int PJL_QUERY_SIZE = 160;
void formatPjlQuery(const char *token, char query[PJL_QUERY_SIZE]);

// Whether the answer is complete: a line that echoes the token has arrived. Only the lines that
// reach past from (the length before the last read) are looked at, so that an answer read a
// byte at a time costs no more than one read at once.
bool pjlEchoArrived(const char *bytes, int length, int from, const char *token);

// The model and firmware in the bytes. A CR, LF or form feed ends a line, so a value stops
// there; every other byte that is not printable ASCII (a tab, a control or 8-bit byte) shows as
// '?', so nothing a printer sends can split a log line; each value is cut at 255 characters.
void readPjlAnswer(const char *bytes, int length, PjlAnswer *answer);

// Whether the firmware contains text, ignoring the case of ASCII letters.
bool firmwareContains(const char *firmware, const char *text);
