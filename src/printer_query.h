// Asking a network printer what it runs: the PJL query on port 9100, in one connection, and its
// answer read within a bound of time and of bytes.
#pragma once

#include "pjl_answer.h"

enum QueryOutcome {
    QUERY_ANSWERED,         // the echo came back: the answer is read
    QUERY_NO_ANSWER,        // connected, but no whole PJL answer within the bound
    QUERY_NOT_CONNECTED,    // nothing accepted a connection on port 9100
    QUERY_NO_SUCH_HOST,     // the host has no IPv4 address
};

static const unsigned long QUERY_TIME_LIMIT_MS = 10000;    // the most one query takes
static const int QUERY_ANSWER_LIMIT = 64 * 1024;           // the most of an answer that is read

// Connects to host's port 9100, sends the query and reads until its echo: QUERY_ANSWERED with
// answer filled in, or why not. Nothing is said: the caller tells what the outcome means.
QueryOutcome queryPrinter(const char *host, PjlAnswer *answer);

// Whether host's port 9100 accepts a connection now, within the bound; nothing is sent.
QueryOutcome probePrinter(const char *host);
