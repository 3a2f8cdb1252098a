// The conversation with one printer's SNMP agent, as a state machine without a socket or a
// clock (its caller sends, waits and tells it what happened), and what the answers say of the
// printer: its model, its firmware as each SNMP source gives it, its state and its uptime.
#pragma once

#include "printer_values.h"
#include "snmp_message.h"

struct SnmpRecord {
    bool answered;                      // a valid answer to one of the requests came, even one of errors only
    char model[PRINTER_VALUE_SIZE];     // hrDeviceDescr, else sysDescr; empty when neither has a value
    FirmwareValue maker;                // the first of the maker objects (HP, Brother, Kyocera, Canon) with a value
    FirmwareValue entityFirmware;       // the first non-empty entPhysicalFirmwareRev, its instance the source
    FirmwareValue entitySoftware;       // the first non-empty entPhysicalSoftwareRev, likewise
    FirmwareValue sysDescr;             // sysDescr as a whole
    PrinterState state;                 // from hrDeviceStatus: running or warning ready, testing or down not
    char stateWords[STATE_WORDS_SIZE];  // "ready", "not ready: hrDeviceStatus down", "state unknown"; empty when
                                        // not answered
    char printerStatus[32];             // hrPrinterStatus: "idle", "printing", "warmup", "other", "unknown";
                                        // empty when not answered
    bool uptimeKnown;                   // sysUpTime came as TimeTicks
    unsigned long uptimeTicks;          // sysUpTime: hundredths of a second since the agent started
};

static const int SNMP_TRIES = 3;                // each request: the first try and two more
static const int SNMP_WALK_STEPS = 32;          // GetNext steps of a column before its walk gives up
static const int SNMP_COMMUNITY_SIZE = 256;     // 255 characters and the terminator
// Room for any request the asking sends: 255 characters of community and two GetNext names of
// 128 parts of 5 octets each come to at most 1,577 bytes.
static const int SNMP_REQUEST_SIZE = 2048;
static const int SNMP_GET_OBJECTS = 10;         // the objects of the GET
static const int SNMP_COLUMNS = 2;              // the columns walked: entPhysicalFirmwareRev, ...SoftwareRev

enum SnmpStep {
    SNMP_STEP_GET,      // the one GET of every object
    SNMP_STEP_WALK,     // GetNext of the columns still walking, both in one request
    SNMP_STEP_DONE,     // nothing more to send
};

// One printer's asking. The caller reads record and treats the rest as the asking's own.
//   startSnmpAsk(&ask, community, id);
//   while (!snmpDone(ask)) {
//       send snmpRequest(ask, out, SNMP_REQUEST_SIZE) bytes;
//       each datagram from the agent's address and port: if snmpTakeAnswer(...), the next request;
//       a second without the answer: snmpNoAnswer; ICMP port unreachable: snmpPortClosed
//   }
struct SnmpAsk {
    SnmpRecord record;                  // what the answers said so far; whole once snmpDone
    char community[SNMP_COMMUNITY_SIZE];
    int version;                        // SNMP_VERSION_2C, SNMP_VERSION_1 once v2c got no answer at all
    SnmpStep step;
    long requestId;                     // the current request's; a retry sends the same id again, a new
                                        // request takes the next (so a late answer to an earlier try counts)
    int tries;                          // times the current request went unanswered
    int items[SNMP_GET_OBJECTS];        // what the step still asks, in the request's order: the GET's
                                        // objects (a noSuchName removes one), or the columns still walking
    int itemCount;
    unsigned char walkAt[SNMP_COLUMNS][OID_BER_SIZE];   // the name each column's next GetNext asks after
    int walkLength[SNMP_COLUMNS];
    int walkSteps[SNMP_COLUMNS];        // GetNext answers inside the column so far
};

// Starts the asking in v2c with the given community; the first request takes firstRequestId
// (its low 31 bits), each new one the next. A community of more than 255 characters asks
// nothing: the asking is over at once and the record unanswered.
void startSnmpAsk(SnmpAsk *ask, const char *community, unsigned long firstRequestId);

// The datagram to send now into out (SNMP_REQUEST_SIZE is always enough): the current request,
// the same again after snmpNoAnswer. Its length, or 0 once the asking is over.
int snmpRequest(const SnmpAsk &ask, unsigned char *out, int size);

// A datagram from the agent: true when it is the answer to the current request (a well-formed
// GetResponse carrying its request id); the record takes what it says and the asking moves on.
// Anything else changes nothing and gives false.
//  - GET, no error: every value it holds. noSuchName with error-index i: object i is asked no
//    more and the GET goes again without it. Any other error: no values.
//  - GetNext: each column ends when its answer leaves the column or is endOfMibView, on
//    noSuchName for it, on any other error, or after SNMP_WALK_STEPS; it has its value at the
//    first OCTET STRING that is not empty. Both columns ended: the asking is over.
// noSuchObject, noSuchInstance and empty strings are no value.
bool snmpTakeAnswer(SnmpAsk *ask, const unsigned char *bytes, int length);

// The second passed without the answer: the same request again, up to SNMP_TRIES in all; then,
// if v2c got no answer at all, everything again in v1 with tries of its own; else it is over.
void snmpNoAnswer(SnmpAsk *ask);

// The agent's port is closed (ICMP port unreachable): the asking is over at once.
void snmpPortClosed(SnmpAsk *ask);

bool snmpDone(const SnmpAsk &ask);
