// SNMP messages in BER. The reader goes through one bounded cursor: every get checks what is
// left of the element it reads in, past the end it returns an empty value and marks the whole
// message failed, and readSnmpResponse checks that mark once at the end. An element's contents
// are a cursor of their own over exactly its length, so nothing nested can reach past its parent.
// The writer fills its buffer from the end, each element's contents before its header, so that
// every length is known when it is written; the message then moves to the buffer's start.
#include "snmp_message.h"

#include <string.h>

static const int BER_SEQUENCE = 0x30;
static const int BER_CONSTRUCTED = 0x20;
static const int BER_HIGH_TAG = 0x1F;           // a tag number in further octets: none in SNMP
static const int BER_LENGTH_OCTETS_MAX = 4;     // a datagram's lengths fit in 2; agents may pad them

// ---- Object identifiers ----

static void putChar(char *text, int *at, int size, char c)
{
    if (*at < size - 1)
        text[(*at)++] = c;
}

static void putDecimal(char *text, int *at, int size, unsigned long number)
{
    if (number >= 10)
        putDecimal(text, at, size, number / 10);
    putChar(text, at, size, (char)('0' + number % 10));
}

void oidToText(const SnmpOid &oid, char *text, int size)
{
    int at = 0;
    unsigned long subid = 0;
    for (int i = 0; i < oid.length; ++i) {
        subid = subid << 7 | (oid.bytes[i] & 0x7F);
        if (oid.bytes[i] & 0x80)
            continue;
        if (at == 0) {
            // The first sub-identifier holds the first two parts: 40 * first + second.
            unsigned long first = subid < 80 ? subid / 40 : 2;
            putDecimal(text, &at, size, first);
            subid -= first * 40;
        }
        putChar(text, &at, size, '.');
        putDecimal(text, &at, size, subid);
        subid = 0;
    }
    text[at] = '\0';
}

bool oidEqual(const SnmpOid &a, const SnmpOid &b)
{
    return a.length == b.length && oidStartsWith(a, b);
}

bool oidStartsWith(const SnmpOid &oid, const SnmpOid &prefix)
{
    return oid.length >= prefix.length && memcmp(oid.bytes, prefix.bytes, prefix.length) == 0;
}

// Whether BER contents are an OID the tool can hold: 2 to OID_MAX_PARTS parts, each
// sub-identifier whole, in its fewest octets and of 32 bits at most.
static bool oidValid(const unsigned char *bytes, int length)
{
    int subids = 0;
    for (int at = 0; at < length; ++subids) {
        int first = at;
        if (bytes[at] == 0x80)
            return false;
        while (bytes[at] & 0x80)
            if (++at == length)
                return false;
        ++at;
        // 32 bits take 5 octets of 7, the first holding the top 4.
        if (at - first > 5 || (at - first == 5 && bytes[first] > 0x8F))
            return false;
    }
    return subids > 0 && subids < OID_MAX_PARTS;
}

// ---- Writing: back to front ----

struct BerSink {
    unsigned char *start;   // the buffer's first byte
    unsigned char *at;      // the first byte written so far
    bool failed;            // a write before start: the message does not fit
};

static void putByte(BerSink *sink, int byte)
{
    if (sink->at == sink->start)
        sink->failed = true;
    else
        *--sink->at = (unsigned char)byte;
}

// A tag and a length in the fewest octets, as agents and net-snmp write them, in front of the
// contents written since the sink stood at end.
static void putHeader(BerSink *sink, int tag, const unsigned char *end)
{
    unsigned long length = (unsigned long)(end - sink->at);
    if (length >= 0x80) {
        int octets = 0x80;
        for (; length != 0; length >>= 8, ++octets)
            putByte(sink, (int)(length & 0xFF));
        length = octets;
    }
    putByte(sink, (int)length);
    putByte(sink, tag);
}

static void putElement(BerSink *sink, int tag, const void *contents, int length)
{
    const unsigned char *end = sink->at;
    const unsigned char *bytes = static_cast<const unsigned char *>(contents);
    while (length > 0)
        putByte(sink, bytes[--length]);
    putHeader(sink, tag, end);
}

// An INTEGER in the fewest two's-complement octets that keep its sign.
static void putInteger(BerSink *sink, long value)
{
    const unsigned char *end = sink->at;
    for (;;) {
        putByte(sink, (int)(value & 0xFF));
        if ((unsigned long)value + 0x80 < 0x100)
            break;
        value >>= 8;
    }
    putHeader(sink, SNMP_INTEGER, end);
}

int writeSnmpRequest(int version, const char *community, int pduType, long requestId, const SnmpOid *names,
                     int count, unsigned char *out, int size)
{
    BerSink sink = {out, out + size, false};
    const unsigned char *end = sink.at;
    for (int i = count - 1; i >= 0; --i) {
        const unsigned char *varbindEnd = sink.at;
        putHeader(&sink, SNMP_NULL, sink.at);          // the value: NULL, no contents
        putElement(&sink, SNMP_OBJECT_ID, names[i].bytes, names[i].length);
        putHeader(&sink, BER_SEQUENCE, varbindEnd);
    }
    putHeader(&sink, BER_SEQUENCE, end);            // the varbind list
    putInteger(&sink, 0);                           // error-index
    putInteger(&sink, SNMP_NO_ERROR);               // error-status
    putInteger(&sink, requestId);
    putHeader(&sink, pduType, end);
    putElement(&sink, SNMP_OCTET_STRING, community, (int)strlen(community));
    putInteger(&sink, version);
    putHeader(&sink, BER_SEQUENCE, end);
    if (sink.failed)
        return 0;
    int length = (int)(end - sink.at);
    memmove(out, sink.at, length);
    return length;
}

// ---- Reading: one bounded cursor ----

struct BerSource {
    const unsigned char *at;
    int left;           // bytes of this element's contents not read yet
    bool *failed;       // the message's one mark, shared by every cursor inside it
};

static void fail(BerSource *source)
{
    *source->failed = true;
    source->left = 0;
}

static int getByte(BerSource *source)
{
    if (source->left < 1) {
        fail(source);
        return 0;
    }
    --source->left;
    return *source->at++;
}

// The length of an element: short form, or long form in 1 to 4 octets, never more than the
// bytes left. The indefinite form (0x80) has no place in SNMP.
static int getLength(BerSource *source)
{
    unsigned long length = (unsigned long)getByte(source);
    if (length & 0x80) {
        int octets = (int)(length & 0x7F);
        if (octets == 0 || octets > BER_LENGTH_OCTETS_MAX)
            fail(source);
        for (length = 0; octets > 0; --octets)
            length = length << 8 | (unsigned long)getByte(source);
    }
    if (length > (unsigned long)source->left) {
        fail(source);
        return 0;
    }
    return (int)length;
}

// The next element: its tag in *tag, its contents as a cursor of their own; the source moves
// past it. Empty when anything is wrong.
static BerSource getElement(BerSource *source, int *tag)
{
    *tag = getByte(source);
    if ((*tag & BER_HIGH_TAG) == BER_HIGH_TAG)
        fail(source);
    int length = getLength(source);
    BerSource contents = {source->at, length, source->failed};
    source->at += length;
    source->left -= length;
    return contents;
}

static BerSource getExpected(BerSource *source, int expectedTag)
{
    int tag;
    BerSource contents = getElement(source, &tag);
    if (tag != expectedTag)
        fail(&contents);
    return contents;
}

// Bytes left over inside a sequence (or after the message) make it no message of SNMP's.
static void expectEnd(BerSource *source)
{
    if (source->left != 0)
        fail(source);
}

// A number of 32 bits in 1 to 4 octets: an INTEGER's in two's complement; an unsigned one's
// may take a fifth, a leading zero octet (the octet that keeps a BER integer with its top bit
// set positive).
static unsigned long decodeNumber(BerSource *contents, bool isSigned)
{
    if (!isSigned && contents->left == 5 && contents->at[0] == 0)
        getByte(contents);
    if (contents->left < 1 || contents->left > 4) {
        fail(contents);
        return 0;
    }
    unsigned long value = isSigned && (contents->at[0] & 0x80) ? 0xFFFFFFFFul : 0;
    while (contents->left > 0)
        value = value << 8 | (unsigned long)getByte(contents);
    return value;
}

static long getInteger(BerSource *source)
{
    BerSource contents = getExpected(source, SNMP_INTEGER);
    return (long)decodeNumber(&contents, true);
}

static void getValue(BerSource *source, SnmpValue *value)
{
    BerSource contents = getElement(source, &value->type);
    int type = value->type;
    value->bytes = contents.at;
    value->length = contents.left;
    value->number = 0;
    if (type == SNMP_INTEGER || (type >= SNMP_COUNTER32 && type <= SNMP_TIMETICKS))
        value->number = decodeNumber(&contents, type == SNMP_INTEGER);
    else if ((type & BER_CONSTRUCTED) ||
             ((type == SNMP_NULL || (type >= SNMP_NO_SUCH_OBJECT && type <= SNMP_END_OF_MIB_VIEW)) && contents.left != 0))
        fail(&contents);
}

bool readSnmpResponse(const unsigned char *bytes, int length, SnmpResponse *response)
{
    bool failed = false;
    BerSource datagram = {bytes, length, &failed};
    BerSource message = getExpected(&datagram, BER_SEQUENCE);
    expectEnd(&datagram);
    long version = getInteger(&message);
    if (version != SNMP_VERSION_1 && version != SNMP_VERSION_2C)
        fail(&message);
    response->version = (int)version;
    getExpected(&message, SNMP_OCTET_STRING);      // the community
    BerSource pdu = getExpected(&message, SNMP_GET_RESPONSE);
    expectEnd(&message);
    response->requestId = getInteger(&pdu);
    response->errorStatus = getInteger(&pdu);
    response->errorIndex = getInteger(&pdu);
    BerSource list = getExpected(&pdu, BER_SEQUENCE);
    expectEnd(&pdu);
    response->count = 0;
    while (!failed && list.left > 0) {
        if (response->count == SNMP_MAX_VARBINDS) {
            fail(&list);
            break;
        }
        SnmpVarbind *varbind = &response->varbinds[response->count++];
        BerSource sequence = getExpected(&list, BER_SEQUENCE);
        BerSource name = getExpected(&sequence, SNMP_OBJECT_ID);
        varbind->name.bytes = name.at;
        varbind->name.length = name.left;
        if (!oidValid(name.at, name.left))
            fail(&name);
        getValue(&sequence, &varbind->value);
        expectEnd(&sequence);
    }
    return !failed;
}
