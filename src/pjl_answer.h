// What a printer answered to the PJL query: INFO ID, INFO CONFIG, INFO PRODINFO and INFO STATUS,
// each framed by an ECHO of the run's own, read from bytes that came from the network and are
// trusted in nothing.
#pragma once

#include "printer_values.h"

struct PjlAnswer {
    bool answered;                      // the run's first echo came back: the printer speaks PJL
    char model[PRINTER_VALUE_SIZE];     // INFO ID's answer without its quotes; empty when none came
    char product[PRINTER_VALUE_SIZE];   // PRODINFO's ProductName, else DeviceDescription; or empty
    FirmwareValue config;               // INFO CONFIG's line named FIRMWARE or DATECODE
    FirmwareValue prodinfo;             // PRODINFO's FirmwareDateCode, else a name holding Firmware
    FirmwareValue id;                   // INFO ID's answer as a whole
    PrinterState state;                 // from INFO STATUS's CODE and ONLINE
    char stateWords[STATE_WORDS_SIZE];  // "ready", "not ready: 40021 CLOSE DOOR", "state unknown"
};

// The query the printer is sent in one write: ECHO token-0, then each command followed by an
// ECHO of its own number (token-1 to token-4), framed as a PJL job.
static const int PJL_QUERY_SIZE = 320;
static const int PJL_TOKEN_MAX = 40;
void formatPjlQuery(const char *token, char query[PJL_QUERY_SIZE]);

// Marks in *seen (bit N for token-N) the echoes found in the lines that reach past from (the
// length before the last read), so that an answer read a byte at a time costs no more than one
// read at once; true once every echo has come back.
bool pjlEchoesArrived(const char *bytes, int length, int from, const char *token, unsigned *seen);

// The answer in the bytes: only what follows the echo of token-0 counts (what came before it
// is an earlier client's, left in the printer's buffer). Between two echoes stands the answer
// of the command between them, with or without the command's own line.
void readPjlAnswer(const char *bytes, int length, const char *token, PjlAnswer *answer);

// Whether the firmware contains text, ignoring the case of ASCII letters.
bool firmwareContains(const char *firmware, const char *text);
