// The values a printer reports of itself, as the tool shows them: printable ASCII, cut at 255.
#pragma once

static const int PRINTER_VALUE_SIZE = 256;      // 255 characters and the terminator
static const int SOURCE_SIZE = 96;              // "INFO CONFIG FIRMWARE DATECODE", "SNMP 1.3.6...."
static const char *const FIRMWARE_UNKNOWN = "unknown";

struct FirmwareValue {
    char value[PRINTER_VALUE_SIZE];     // empty: this source gave none
    char source[SOURCE_SIZE];           // where the value came from
};

enum PrinterState { STATE_UNKNOWN, STATE_READY, STATE_NOT_READY };
static const int STATE_WORDS_SIZE = 300;

// bytes as a value may be shown and logged: each byte that is not printable ASCII becomes '?',
// blanks around it dropped, cut at 255 characters.
void copyPrintable(const char *bytes, int length, char value[PRINTER_VALUE_SIZE]);
