// SNMP v1 and v2c messages in BER, one to a UDP datagram: the GetRequest and GetNextRequest the
// tool sends, and the GetResponse it reads from bytes that came from the network and are trusted
// in nothing.
#pragma once

// ---- Object identifiers ----

static const int OID_MAX_PARTS = 128;       // SNMP's own limit of sub-identifiers
static const int OID_TEXT_SIZE = 1420;      // 128 parts of up to 10 digits, their dots, the terminator

struct Oid {
    int length;                             // parts in use
    unsigned long parts[OID_MAX_PARTS];     // each 0 to 4294967295
};

// "1.3.6.1.2.1.1.1.0": digits and single dots, 2 to 128 parts, each of 32 bits, the first 0 to 2
// and the second below 40 unless the first is 2 (else BER cannot write it). False otherwise.
bool oidFromText(const char *dotted, Oid *oid);
// The OID as dotted digits.
void oidToText(const Oid &oid, char text[OID_TEXT_SIZE]);
bool oidEqual(const Oid &a, const Oid &b);
// Whether oid's parts begin with all of prefix's (an OID equal to prefix does too).
bool oidStartsWith(const Oid &oid, const Oid &prefix);

// ---- Requests ----

static const int SNMP_VERSION_1 = 0;        // the version field of the message
static const int SNMP_VERSION_2C = 1;

static const int SNMP_GET_REQUEST = 0xA0;   // PDU tags
static const int SNMP_GET_NEXT_REQUEST = 0xA1;
static const int SNMP_GET_RESPONSE = 0xA2;

// Writes the request (version, community, PDU type, request id, the names each with a NULL
// value) into out. Returns its length, or 0 when it does not fit in size bytes or an OID cannot
// be written (fewer than 2 parts, first above 2, second 40 or more under a first of 0 or 1).
int writeSnmpRequest(int version, const char *community, int pduType, long requestId, const Oid *names, int count,
                     unsigned char *out, int size);

// ---- Responses ----

// Value types (the tag of the value); a value of another primitive tag is kept with its tag
// and its bytes, and means nothing to the tool.
static const int SNMP_INTEGER = 0x02;
static const int SNMP_OCTET_STRING = 0x04;
static const int SNMP_NULL = 0x05;
static const int SNMP_OBJECT_ID = 0x06;
static const int SNMP_IP_ADDRESS = 0x40;
static const int SNMP_COUNTER32 = 0x41;
static const int SNMP_GAUGE32 = 0x42;
static const int SNMP_TIMETICKS = 0x43;
static const int SNMP_COUNTER64 = 0x46;
static const int SNMP_NO_SUCH_OBJECT = 0x80;    // v2c: the agent has no such object
static const int SNMP_NO_SUCH_INSTANCE = 0x81;  // v2c: the object has no such instance
static const int SNMP_END_OF_MIB_VIEW = 0x82;   // v2c: a GetNext went past the last object

static const int SNMP_NO_ERROR = 0;             // error-status values
static const int SNMP_NO_SUCH_NAME = 2;         // v1: error-index names the object the agent lacks

struct SnmpValue {
    int type;                       // the tag, e.g. SNMP_OCTET_STRING
    const unsigned char *bytes;     // the contents, inside the datagram read: valid while it is
    int length;
    long integer;                   // SNMP_INTEGER
    unsigned long long number;      // Counter32, Gauge32, TimeTicks, Counter64
};

static const int SNMP_MAX_VARBINDS = 16;        // the tool asks at most 10 objects at once

struct SnmpVarbind {
    Oid name;
    SnmpValue value;
};

struct SnmpResponse {
    int version;                    // SNMP_VERSION_1 or SNMP_VERSION_2C
    long requestId;
    long errorStatus;               // SNMP_NO_ERROR, SNMP_NO_SUCH_NAME, ...
    long errorIndex;                // 1-based, the varbind the error is about; 0 for none
    int count;                      // varbinds in use
    SnmpVarbind varbinds[SNMP_MAX_VARBINDS];
};

// Reads a GetResponse of version 1 or 2c (its community is not checked). False for anything
// else or anything malformed: a length past its parent or the datagram, a long-form length of
// more than 4 octets or an indefinite one, a number too long for its type, an OID of more than
// OID_MAX_PARTS parts or a part above 32 bits, more than SNMP_MAX_VARBINDS varbinds, a
// constructed value, or bytes left over inside any sequence or after the message.
bool readSnmpResponse(const unsigned char *bytes, int length, SnmpResponse *response);

// The OID that an SNMP_OBJECT_ID value holds (checked when it was read); false for other types.
bool snmpValueOid(const SnmpValue &value, Oid *oid);
