// Asking a network printer what it runs: the PJL query on port 9100 and the SNMP request on UDP
// port 161, side by side on the one thread, each read within a bound of time and of bytes.
#pragma once

#include "printer_record.h"

enum QueryOutcome {
    QUERY_ANSWERED,         // PJL or SNMP answered: the record is read
    QUERY_NO_ANSWER,        // neither answered within the bound
    QUERY_NOT_CONNECTED,    // nothing accepted a connection on port 9100, and SNMP gave no answer
    QUERY_NO_SUCH_HOST,     // the host has no IPv4 address
};

static const unsigned long QUERY_TIME_LIMIT_MS = 10000;    // the most one query takes
static const int QUERY_ANSWER_LIMIT = 64 * 1024;           // the most of a PJL answer that is read

struct QueryResult {
    bool connected;         // port 9100 accepted the connection
    PrinterRecord record;
};

// Asks host both ways at once, for at most the PJL limit: community is SNMP's, never shown (null:
// PJL alone). The firmware is taken from preferred first when it gives one. Nothing is said:
// the caller tells what the outcome means.
QueryOutcome queryPrinter(const char *host, const char *community, FirmwareRank preferred, QueryResult *result);

// Whether host's port 9100 accepts a connection now, within the bound; nothing is sent.
QueryOutcome probePrinter(const char *host);
