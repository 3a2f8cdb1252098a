// SNMP messages in BER. The reader goes through one bounded cursor: every get checks what is
// left of the element it reads in, past the end it returns an empty value and marks the whole
// message failed, and readSnmpResponse checks that mark once at the end. An element's contents
// are a cursor of their own over exactly its length, so nothing nested can reach past its parent.
#include "snmp_message.h"

#include <string.h>

static const int BER_SEQUENCE = 0x30;
static const int BER_CONSTRUCTED = 0x20;
static const int BER_HIGH_TAG = 0x1F;           // a tag number in further octets: none in SNMP
static const int BER_LENGTH_OCTETS_MAX = 4;     // a datagram's lengths fit in 2; agents may pad them

// ---- Object identifiers ----

bool oidFromText(const char *dotted, Oid *oid)
{
    oid->length = 0;
    const char *c = dotted;
    for (;;) {
        if (*c < '0' || *c > '9' || oid->length == OID_MAX_PARTS)
            return false;
        unsigned long long part = 0;
        while (*c >= '0' && *c <= '9') {
            part = part * 10 + (unsigned)(*c++ - '0');
            if (part > 0xFFFFFFFFull)
                return false;
        }
        oid->parts[oid->length++] = (unsigned long)part;
        if (*c == '\0')
            break;
        if (*c++ != '.')
            return false;
    }
    if (oid->length < 2 || oid->parts[0] > 2 || (oid->parts[0] < 2 && oid->parts[1] >= 40) ||
        oid->parts[0] * 40ull + oid->parts[1] > 0xFFFFFFFFull)
        return false;
    return true;
}

void oidToText(const Oid &oid, char text[OID_TEXT_SIZE])
{
    int at = 0;
    for (int i = 0; i < oid.length; ++i) {
        if (i > 0)
            text[at++] = '.';
        char digits[10];
        int count = 0;
        unsigned long part = oid.parts[i];
        do {
            digits[count++] = (char)('0' + part % 10);
            part /= 10;
        } while (part != 0);
        while (count > 0)
            text[at++] = digits[--count];
    }
    text[at] = '\0';
}

bool oidEqual(const Oid &a, const Oid &b)
{
    return a.length == b.length && memcmp(a.parts, b.parts, a.length * sizeof a.parts[0]) == 0;
}

bool oidStartsWith(const Oid &oid, const Oid &prefix)
{
    return oid.length >= prefix.length && memcmp(oid.parts, prefix.parts, prefix.length * sizeof oid.parts[0]) == 0;
}

// The parts of an OID's BER contents; false for a part above 32 bits, one cut off before its
// last octet, or more than OID_MAX_PARTS. No contents give no parts.
static bool decodeOid(const unsigned char *bytes, int length, Oid *oid)
{
    oid->length = 0;
    int at = 0;
    while (at < length) {
        unsigned long part = 0;
        unsigned char octet;
        do {
            if (at == length || part > 0xFFFFFFFFul >> 7)
                return false;
            octet = bytes[at++];
            part = part << 7 | (octet & 0x7F);
        } while (octet & 0x80);
        if (oid->length == 0) {
            // The first sub-identifier holds the first two parts: 40 * first + second.
            unsigned long first = part < 40 ? 0 : part < 80 ? 1 : 2;
            oid->parts[0] = first;
            oid->parts[1] = part - first * 40;
            oid->length = 2;
        } else {
            if (oid->length == OID_MAX_PARTS)
                return false;
            oid->parts[oid->length++] = part;
        }
    }
    return true;
}

bool snmpValueOid(const SnmpValue &value, Oid *oid)
{
    return value.type == SNMP_OBJECT_ID && decodeOid(value.bytes, value.length, oid);
}

// ---- Writing: sizes first, then the bytes front to back ----

static int lengthSize(int length)
{
    return length < 0x80 ? 1 : length < 0x100 ? 2 : length < 0x10000 ? 3 : 4;
}

static int elementSize(int contentLength)
{
    return 1 + lengthSize(contentLength) + contentLength;
}

// Octets of an INTEGER in two's complement, the fewest that keep its sign.
static int integerSize(long value)
{
    int size = 1;
    while (size < 4 && (value >> (8 * size - 1) != 0 && value >> (8 * size - 1) != -1))
        ++size;
    return size;
}

static int subidSize(unsigned long long subid)
{
    int size = 1;
    while (subid >>= 7)
        ++size;
    return size;
}

static unsigned long long firstSubid(const Oid &oid)
{
    return oid.parts[0] * 40ull + oid.parts[1];
}

// The length of the OID's contents, or -1 when BER cannot hold it.
static int oidSize(const Oid &oid)
{
    if (oid.length < 2 || oid.length > OID_MAX_PARTS || oid.parts[0] > 2 || (oid.parts[0] < 2 && oid.parts[1] >= 40) ||
        firstSubid(oid) > 0xFFFFFFFFull)
        return -1;
    int size = subidSize(firstSubid(oid));
    for (int i = 2; i < oid.length; ++i)
        size += subidSize(oid.parts[i]);
    return size;
}

struct BerSink {
    unsigned char *out;
    int size;
    int at;
    bool failed;    // a write past size: the message does not fit
};

static void putByte(BerSink *sink, int byte)
{
    if (sink->at >= sink->size) {
        sink->failed = true;
        return;
    }
    sink->out[sink->at++] = (unsigned char)byte;
}

// A tag and a length in the fewest octets, as agents and net-snmp write them.
static void putHeader(BerSink *sink, int tag, int length)
{
    putByte(sink, tag);
    if (length < 0x80) {
        putByte(sink, length);
        return;
    }
    int octets = lengthSize(length) - 1;
    putByte(sink, 0x80 | octets);
    for (int i = octets - 1; i >= 0; --i)
        putByte(sink, length >> (8 * i) & 0xFF);
}

static void putInteger(BerSink *sink, long value)
{
    int size = integerSize(value);
    putHeader(sink, SNMP_INTEGER, size);
    for (int i = size - 1; i >= 0; --i)
        putByte(sink, (int)(value >> (8 * i) & 0xFF));
}

static void putSubid(BerSink *sink, unsigned long long subid)
{
    for (int i = subidSize(subid) - 1; i >= 0; --i)
        putByte(sink, (int)(subid >> (7 * i) & 0x7F) | (i > 0 ? 0x80 : 0));
}

static void putOid(BerSink *sink, const Oid &oid, int size)
{
    putHeader(sink, SNMP_OBJECT_ID, size);
    putSubid(sink, firstSubid(oid));
    for (int i = 2; i < oid.length; ++i)
        putSubid(sink, oid.parts[i]);
}

int writeSnmpRequest(int version, const char *community, int pduType, long requestId, const Oid *names, int count,
                     unsigned char *out, int size)
{
    static const int NULL_SIZE = 2;                 // 05 00
    int communityLength = (int)strlen(community);
    if (communityLength > size)
        return 0;
    int listLength = 0;
    for (int i = 0; i < count; ++i) {
        int oidLength = oidSize(names[i]);
        if (oidLength < 0 || listLength > size)
            return 0;
        listLength += elementSize(elementSize(oidLength) + NULL_SIZE);
    }
    int pduLength = elementSize(integerSize(requestId)) + elementSize(1) + elementSize(1) + elementSize(listLength);
    int messageLength = elementSize(integerSize(version)) + elementSize(communityLength) + elementSize(pduLength);

    BerSink sink = {out, size, 0, false};
    putHeader(&sink, BER_SEQUENCE, messageLength);
    putInteger(&sink, version);
    putHeader(&sink, SNMP_OCTET_STRING, communityLength);
    for (int i = 0; i < communityLength; ++i)
        putByte(&sink, (unsigned char)community[i]);
    putHeader(&sink, pduType, pduLength);
    putInteger(&sink, requestId);
    putInteger(&sink, SNMP_NO_ERROR);               // error-status
    putInteger(&sink, 0);                           // error-index
    putHeader(&sink, BER_SEQUENCE, listLength);
    for (int i = 0; i < count; ++i) {
        int oidLength = oidSize(names[i]);
        putHeader(&sink, BER_SEQUENCE, elementSize(oidLength) + NULL_SIZE);
        putOid(&sink, names[i], oidLength);
        putHeader(&sink, SNMP_NULL, 0);
    }
    return sink.failed ? 0 : sink.at;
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
    if (*source->failed || source->left < 1) {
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
    int first = getByte(source);
    unsigned long length = first;
    if (first >= 0x80) {
        int octets = first & 0x7F;
        if (octets == 0 || octets > BER_LENGTH_OCTETS_MAX) {
            fail(source);
            return 0;
        }
        length = 0;
        while (octets-- > 0)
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
    BerSource contents = {source->at, *source->failed ? 0 : length, source->failed};
    source->at += contents.left;
    source->left -= contents.left;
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

// Two's complement in 1 to 4 octets.
static long decodeInteger(BerSource *contents)
{
    if (contents->left < 1 || contents->left > 4) {
        fail(contents);
        return 0;
    }
    unsigned long value = contents->at[0] & 0x80 ? 0xFFFFFFFFul : 0;
    while (contents->left > 0)
        value = value << 8 | (unsigned long)getByte(contents);
    return (long)value;
}

// An unsigned number of up to bits bits, with one leading zero octet allowed beyond them (the
// octet that keeps a BER integer with its top bit set positive).
static unsigned long long decodeUnsigned(BerSource *contents, int bits)
{
    int octets = bits / 8;
    if (contents->left < 1 || contents->left > octets + 1 || (contents->left == octets + 1 && contents->at[0] != 0)) {
        fail(contents);
        return 0;
    }
    unsigned long long value = 0;
    while (contents->left > 0)
        value = value << 8 | (unsigned)getByte(contents);
    return value;
}

static long getInteger(BerSource *source)
{
    BerSource contents = getExpected(source, SNMP_INTEGER);
    return decodeInteger(&contents);
}

static void getValue(BerSource *source, SnmpValue *value)
{
    BerSource contents = getElement(source, &value->type);
    value->bytes = contents.at;
    value->length = contents.left;
    value->integer = 0;
    value->number = 0;
    Oid oid;
    switch (value->type) {
    case SNMP_INTEGER:
        value->integer = decodeInteger(&contents);
        break;
    case SNMP_COUNTER32:
    case SNMP_GAUGE32:
    case SNMP_TIMETICKS:
        value->number = decodeUnsigned(&contents, 32);
        break;
    case SNMP_COUNTER64:
        value->number = decodeUnsigned(&contents, 64);
        break;
    case SNMP_OBJECT_ID:
        if (!decodeOid(contents.at, contents.left, &oid))
            fail(&contents);
        break;
    case SNMP_IP_ADDRESS:
        if (contents.left != 4)
            fail(&contents);
        break;
    case SNMP_NULL:
    case SNMP_NO_SUCH_OBJECT:
    case SNMP_NO_SUCH_INSTANCE:
    case SNMP_END_OF_MIB_VIEW:
        if (contents.left != 0)
            fail(&contents);
        break;
    default:
        if (value->type & BER_CONSTRUCTED)
            fail(&contents);
        break;
    }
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
        if (name.left == 0 || !decodeOid(name.at, name.left, &varbind->name))
            fail(&name);
        getValue(&sequence, &varbind->value);
        expectEnd(&sequence);
    }
    return !failed;
}
