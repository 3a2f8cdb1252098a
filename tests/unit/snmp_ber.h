// The SNMP tests' own BER, apart from the product's: a builder of the datagrams an agent sends,
// and a reader of the requests the product writes. Written from X.690 and RFC 1157/3416 alone,
// so that a fault shared with the product's coder cannot hide.
#pragma once

#include <stdlib.h>

#include <string>
#include <vector>

namespace ber {

inline std::string length(size_t n)
{
    if (n < 0x80)
        return std::string(1, (char)n);
    std::string octets;
    for (; n; n >>= 8)
        octets.insert(octets.begin(), (char)(n & 0xFF));
    return std::string(1, (char)(0x80 | octets.size())) + octets;
}

inline std::string tlv(int tag, const std::string &contents)
{
    return std::string(1, (char)tag) + length(contents.size()) + contents;
}

inline std::string sequence(const std::string &contents)
{
    return tlv(0x30, contents);
}

// An INTEGER (or another tag) in the fewest two's-complement octets.
inline std::string integer(long long value, int tag = 0x02)
{
    std::string octets;
    for (;;) {
        octets.insert(octets.begin(), (char)(value & 0xFF));
        long long rest = value >> 8;
        bool sign = (octets[0] & 0x80) != 0;
        if ((rest == 0 && !sign) || (rest == -1 && sign))
            break;
        value = rest;
    }
    return tlv(tag, octets);
}

// Counter32, Gauge32, TimeTicks, Counter64: a leading zero octet when the top bit is set.
inline std::string number(int tag, unsigned long long value)
{
    std::string octets;
    do {
        octets.insert(octets.begin(), (char)(value & 0xFF));
        value >>= 8;
    } while (value);
    if (octets[0] & 0x80)
        octets.insert(octets.begin(), '\0');
    return tlv(tag, octets);
}

inline std::string timeticks(unsigned long long ticks)
{
    return number(0x43, ticks);
}

inline std::string octets(const std::string &text)
{
    return tlv(0x04, text);
}

inline std::string null()
{
    return std::string("\x05\x00", 2);
}

inline std::string noSuchObject()
{
    return std::string("\x80\x00", 2);
}

inline std::string noSuchInstance()
{
    return std::string("\x81\x00", 2);
}

inline std::string endOfMibView()
{
    return std::string("\x82\x00", 2);
}

inline std::vector<unsigned long long> parts(const std::string &dotted)
{
    std::vector<unsigned long long> parts;
    const char *c = dotted.c_str();
    while (*c) {
        char *end;
        parts.push_back(strtoull(c, &end, 10));
        c = *end == '.' ? end + 1 : end;
    }
    return parts;
}

inline std::string subid(unsigned long long value)
{
    std::string octets(1, (char)(value & 0x7F));
    while (value >>= 7)
        octets.insert(octets.begin(), (char)(0x80 | (value & 0x7F)));
    return octets;
}

// An OID's contents from its parts (no checks: tests write wrong ones on purpose).
inline std::string oidContents(const std::vector<unsigned long long> &parts)
{
    std::string contents = subid(parts[0] * 40 + parts[1]);
    for (size_t i = 2; i < parts.size(); ++i)
        contents += subid(parts[i]);
    return contents;
}

inline std::string oid(const std::string &dotted)
{
    return tlv(0x06, oidContents(parts(dotted)));
}

inline std::string varbind(const std::string &dotted, const std::string &value)
{
    return sequence(oid(dotted) + value);
}

// A GetResponse (or another PDU) around the varbinds' bytes.
inline std::string response(int version, long long requestId, const std::string &varbinds, int errorStatus = 0,
                            int errorIndex = 0, const std::string &community = "public", int pduTag = 0xA2)
{
    return sequence(integer(version) + octets(community) +
                    tlv(pduTag, integer(requestId) + integer(errorStatus) + integer(errorIndex) + sequence(varbinds)));
}

inline std::string hex(const std::string &bytes)
{
    static const char DIGITS[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char c : bytes) {
        if (!text.empty())
            text += ' ';
        text += DIGITS[c >> 4];
        text += DIGITS[c & 15];
    }
    return text;
}

inline std::string fromHex(const char *text)
{
    std::string bytes;
    for (const char *c = text; *c;) {
        if (*c == ' ') {
            ++c;
            continue;
        }
        bytes += (char)strtoul(std::string(c, 2).c_str(), nullptr, 16);
        c += 2;
    }
    return bytes;
}

// ---- Reading what the product sent: a request, trusted only to be read with checks ----

struct Element {
    int tag = -1;           // -1: nothing could be read
    std::string contents;
};

inline Element next(const std::string &bytes, size_t *at)
{
    Element element;
    if (*at + 2 > bytes.size())
        return element;
    int tag = (unsigned char)bytes[(*at)++];
    size_t n = (unsigned char)bytes[(*at)++];
    if (n & 0x80) {
        size_t octets = n & 0x7F;
        n = 0;
        while (octets--) {
            if (*at >= bytes.size())
                return element;
            n = n << 8 | (unsigned char)bytes[(*at)++];
        }
    }
    if (n > bytes.size() - *at)
        return element;
    element.tag = tag;
    element.contents = bytes.substr(*at, n);
    *at += n;
    return element;
}

inline long long toInteger(const std::string &contents)
{
    long long value = contents.empty() || !(contents[0] & 0x80) ? 0 : -1;
    for (unsigned char c : contents)
        value = value * 256 + c;
    return value;
}

inline std::string oidText(const std::string &contents)
{
    std::string text;
    unsigned long long value = 0;
    bool first = true;
    for (unsigned char c : contents) {
        value = value << 7 | (c & 0x7F);
        if (c & 0x80)
            continue;
        if (first) {
            unsigned long long top = value < 40 ? 0 : value < 80 ? 1 : 2;
            text = std::to_string(top) + "." + std::to_string(value - top * 40);
            first = false;
        } else {
            text += "." + std::to_string(value);
        }
        value = 0;
    }
    return text;
}

struct Request {
    bool read = false;              // every part of it was there, nothing left over
    long long version = -1;
    std::string community;
    int pduTag = 0;
    long long requestId = 0;
    long long errorStatus = -1, errorIndex = -1;
    std::vector<std::string> names; // dotted
    bool nullValues = true;         // every value was NULL
};

inline Request readRequest(const std::string &bytes)
{
    Request request;
    size_t at = 0;
    Element message = next(bytes, &at);
    if (message.tag != 0x30 || at != bytes.size())
        return request;
    size_t m = 0;
    Element version = next(message.contents, &m), community = next(message.contents, &m),
            pdu = next(message.contents, &m);
    if (version.tag != 0x02 || community.tag != 0x04 || pdu.tag < 0 || m != message.contents.size())
        return request;
    request.version = toInteger(version.contents);
    request.community = community.contents;
    request.pduTag = pdu.tag;
    size_t p = 0;
    Element id = next(pdu.contents, &p), status = next(pdu.contents, &p), index = next(pdu.contents, &p),
            list = next(pdu.contents, &p);
    if (id.tag != 0x02 || status.tag != 0x02 || index.tag != 0x02 || list.tag != 0x30 || p != pdu.contents.size())
        return request;
    request.requestId = toInteger(id.contents);
    request.errorStatus = toInteger(status.contents);
    request.errorIndex = toInteger(index.contents);
    size_t l = 0;
    while (l < list.contents.size()) {
        Element varbind = next(list.contents, &l);
        size_t v = 0;
        Element name = next(varbind.contents, &v), value = next(varbind.contents, &v);
        if (varbind.tag != 0x30 || name.tag != 0x06 || value.tag < 0 || v != varbind.contents.size())
            return request;
        request.names.push_back(oidText(name.contents));
        request.nullValues = request.nullValues && value.tag == 0x05 && value.contents.empty();
    }
    request.read = true;
    return request;
}

}  // namespace ber
