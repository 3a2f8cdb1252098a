// Values from the network made safe to show: nothing a printer sends can split a line of
// stdout or the log, or run past its field.
#include "printer_values.h"

static bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

void copyPrintable(const char *bytes, int length, char value[PRINTER_VALUE_SIZE])
{
    while (length > 0 && isBlank(bytes[0])) {
        ++bytes;
        --length;
    }
    while (length > 0 && isBlank(bytes[length - 1]))
        --length;
    if (length > PRINTER_VALUE_SIZE - 1)
        length = PRINTER_VALUE_SIZE - 1;
    for (int i = 0; i < length; ++i) {
        unsigned char c = (unsigned char)bytes[i];
        value[i] = c >= 0x20 && c <= 0x7E ? (char)c : '?';
    }
    value[length] = '\0';
}
