// SNMP v1 and v2c messages in BER, one to a UDP datagram: the GetRequest and GetNextRequest the
// tool sends, and the GetResponse it reads from bytes that came from the network and are trusted
// in nothing.
#pragma once

// ---- Object identifiers ----

// An OID is kept as the contents of its BER element, as it is sent and received: 1.3.6.1.2.1.1.1.0
// is 2B 06 01 02 01 01 01 00 (the first octet holds the first two parts, 40 * 1 + 3). Those the
// reader accepts are canonical (each sub-identifier in the fewest octets), so two OIDs are equal,
// or one begins with the other, exactly when their bytes are or do.
struct SnmpOid {
    const unsigned char *bytes;
    int length;
};

static const int OID_MAX_PARTS = 128;                   // SNMP's own limit of sub-identifiers
static const int OID_BER_SIZE = 5 * (OID_MAX_PARTS - 1); // 128 parts of 32 bits, the first two in one octet group
static const int OID_TEXT_SIZE = 1420;                  // 128 parts of up to 10 digits, their dots, the terminator

// The OID as dotted digits, cut to size - 1 characters and terminated.
void oidToText(const SnmpOid &oid, char *text, int size);
bool oidEqual(const SnmpOid &a, const SnmpOid &b);
// Whether oid begins with all of prefix's parts (an OID equal to prefix does too).
bool oidStartsWith(const SnmpOid &oid, const SnmpOid &prefix);

// ---- Requests ----

static const int SNMP_VERSION_1 = 0;        // the version field of the message
static const int SNMP_VERSION_2C = 1;

static const int SNMP_GET_REQUEST = 0xA0;   // PDU tags
static const int SNMP_GET_NEXT_REQUEST = 0xA1;
static const int SNMP_GET_RESPONSE = 0xA2;

// Writes the request (version, community, PDU type, request id, the names each with a NULL
// value) into out. Returns its length, or 0 when it does not fit in size bytes; nothing is
// written past size bytes.
int writeSnmpRequest(int version, const char *community, int pduType, long requestId, const SnmpOid *names,
                     int count, unsigned char *out, int size);

// ---- Responses ----

// Value types (the tag of the value). Every value keeps its tag and its bytes, and the numbers
// of 32 bits are decoded as well. The types the tool never reads (OBJECT IDENTIFIER, IpAddress,
// Counter64, Opaque, any other primitive tag) are only kept: their contents mean nothing to it.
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
    unsigned long number;           // SNMP_INTEGER (two's complement: read it as a long), Counter32,
                                    // Gauge32, TimeTicks; 0 for the other types
};

static const int SNMP_MAX_VARBINDS = 16;        // the tool asks at most 10 objects at once

struct SnmpVarbind {
    SnmpOid name;                   // inside the datagram read, like the value's bytes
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
// more than 4 octets or an indefinite one, an INTEGER, Counter32, Gauge32 or TimeTicks too long
// for 32 bits, a name that is empty, of more than OID_MAX_PARTS parts, with a part above 32
// bits, one cut off or one not in its fewest octets, contents in a NULL or an exception, more
// than SNMP_MAX_VARBINDS varbinds, a constructed value, or bytes left over inside any sequence
// or after the message.
bool readSnmpResponse(const unsigned char *bytes, int length, SnmpResponse *response);
