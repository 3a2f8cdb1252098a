// SNMP messages in BER: the requests written byte for byte as net-snmp writes them, the
// responses of a net-snmp agent read, and malformed datagrams refused whole.
#include "snmp_message.h"

#include "snmp_ber.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

std::string repeat(const char *hex, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += std::string(hex) + " ";
    return text;
}

Oid oidOf(const char *dotted)
{
    Oid oid;
    EXPECT_TRUE(oidFromText(dotted, &oid)) << dotted;
    return oid;
}

std::string dottedWithParts(int count)
{
    std::string dotted = "1.3";
    for (int i = 2; i < count; ++i)
        dotted += "." + std::to_string(i);
    return dotted;
}

// A copy of the bytes that ends where a page the process may not read begins: the reader
// touching one byte past the datagram faults, and the test fails.
class GuardedBytes {
public:
    explicit GuardedBytes(const std::string &bytes)
    {
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        size_t page = system.dwPageSize;
        size_t pages = (bytes.size() + page - 1) / page + 1;
        base_ = (unsigned char *)VirtualAlloc(nullptr, pages * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        DWORD was;
        VirtualProtect(base_ + (pages - 1) * page, page, PAGE_NOACCESS, &was);
        data_ = base_ + (pages - 1) * page - bytes.size();
        memcpy(data_, bytes.data(), bytes.size());
    }
    ~GuardedBytes() { VirtualFree(base_, 0, MEM_RELEASE); }
    GuardedBytes(const GuardedBytes &) = delete;
    GuardedBytes &operator=(const GuardedBytes &) = delete;
    const unsigned char *data() const { return data_; }

private:
    unsigned char *base_;
    unsigned char *data_;
};

bool readGuarded(const std::string &bytes, SnmpResponse *response)
{
    GuardedBytes guarded(bytes);
    return readSnmpResponse(guarded.data(), (int)bytes.size(), response);
}

// ---- Object identifiers ----

struct OidTextCase {
    const char *name;
    std::string text;
    bool valid;
};

const OidTextCase OID_TEXT_CASES[] = {
    {"SysDescr", "1.3.6.1.2.1.1.1.0", true},
    {"TwoParts", "0.0", true},
    {"LargeSecondUnderTwo", "2.999", true},
    {"PartOf32Bits", "1.3.4294967295", true},
    {"MaximumParts", dottedWithParts(OID_MAX_PARTS), true},
    {"Empty", "", false},
    {"OnePart", "1", false},
    {"LeadingDot", ".1.3.6", false},
    {"TrailingDot", "1.3.6.", false},
    {"EmptyPart", "1..3", false},
    {"Letter", "1.3a", false},
    {"Blank", " 1.3", false},
    {"Minus", "-1.3", false},
    {"FirstAboveTwo", "3.1", false},
    {"SecondFortyUnderOne", "1.40", false},
    {"PartAbove32Bits", "1.3.4294967296", false},
    {"TooManyParts", dottedWithParts(OID_MAX_PARTS + 1), false},
};

class OidTextTest : public ::testing::TestWithParam<OidTextCase> {};

TEST_P(OidTextTest, ReadsDottedTextAndWritesItBack)
{
    const OidTextCase &c = GetParam();
    Oid oid;
    ASSERT_EQ(oidFromText(c.text.c_str(), &oid), c.valid);
    if (c.valid) {
        char text[OID_TEXT_SIZE];
        oidToText(oid, text);
        EXPECT_EQ(std::string(text), c.text);
    }
}

INSTANTIATE_TEST_SUITE_P(Oids, OidTextTest, ::testing::ValuesIn(OID_TEXT_CASES),
                         [](const ::testing::TestParamInfo<OidTextCase> &info) { return std::string(info.param.name); });

TEST(OidText, LongestTextFits)
{
    Oid oid;
    oid.length = OID_MAX_PARTS;
    for (int i = 0; i < OID_MAX_PARTS; ++i)
        oid.parts[i] = 4294967295ul;
    char text[OID_TEXT_SIZE + 1];
    text[OID_TEXT_SIZE] = 'X';
    oidToText(oid, text);
    EXPECT_EQ(strlen(text), (size_t)(OID_MAX_PARTS * 11 - 1));
    EXPECT_EQ(text[OID_TEXT_SIZE], 'X');
}

struct OidCompareCase {
    const char *oid;
    const char *prefix;
    bool startsWith;
    bool equal;
};

const OidCompareCase OID_COMPARE_CASES[] = {
    {"1.3.6.1.2.1.47.1.1.1.1.9.1", "1.3.6.1.2.1.47.1.1.1.1.9", true, false},
    {"1.3.6.1.2.1.47.1.1.1.1.9", "1.3.6.1.2.1.47.1.1.1.1.9", true, true},
    {"1.3.6.1.2.1.47.1.1.1.1.10.1", "1.3.6.1.2.1.47.1.1.1.1.9", false, false},
    {"1.3.6.1.2.1.47.1.1.1.1.1", "1.3.6.1.2.1.47.1.1.1.1.10", false, false},
    {"1.3.6.1.2.1.47", "1.3.6.1.2.1.47.1", false, false},
    {"1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.1.1", false, false},
};

TEST(OidCompare, StartsWithAndEquality)
{
    for (const OidCompareCase &c : OID_COMPARE_CASES) {
        SCOPED_TRACE(std::string(c.oid) + " against " + c.prefix);
        Oid oid = oidOf(c.oid), prefix = oidOf(c.prefix);
        EXPECT_EQ(oidStartsWith(oid, prefix), c.startsWith);
        EXPECT_EQ(oidEqual(oid, prefix), c.equal);
        EXPECT_EQ(oidEqual(prefix, oid), c.equal);
    }
}

// ---- Requests ----

struct RequestCase {
    const char *name;
    int version;
    std::string community;
    int pduType;
    long requestId;
    std::vector<const char *> names;
    std::string expected;      // hex
};

const char *const ALL_TEN[] = {
    "1.3.6.1.4.1.11.2.3.9.4.2.1.1.3.6.0", "1.3.6.1.4.1.11.2.3.9.4.2.1.1.3.5.0", "1.3.6.1.4.1.2435.2.4.3.1240.6.5.0",
    "1.3.6.1.4.1.1347.43.5.4.1.5.1.1",    "1.3.6.1.4.1.1602.1.1.1.4.0",         "1.3.6.1.2.1.25.3.2.1.3.1",
    "1.3.6.1.2.1.1.1.0",                  "1.3.6.1.2.1.25.3.2.1.5.1",           "1.3.6.1.2.1.25.3.5.1.1.1",
    "1.3.6.1.2.1.1.3.0",
};

// The first five as net-snmp 5.9's snmpget and snmpgetnext -d sent them; the rest by hand.
const RequestCase REQUEST_CASES[] = {
    {"V2cGetSysDescr", SNMP_VERSION_2C, "public", SNMP_GET_REQUEST, 0x483474FF, {"1.3.6.1.2.1.1.1.0"},
     "30 29 02 01 01 04 06 70 75 62 6C 69 63 A0 1C 02 04 48 34 74 FF 02 01 00 02 01 00 30 0E 30 0C 06 08 2B 06 01 02 01 "
     "01 01 00 05 00"},
    {"V1GetNextBothColumns", SNMP_VERSION_1, "private", SNMP_GET_NEXT_REQUEST, 0x1FAD9372,
     {"1.3.6.1.2.1.47.1.1.1.1.9", "1.3.6.1.2.1.47.1.1.1.1.10"},
     "30 3E 02 01 00 04 07 70 72 69 76 61 74 65 A1 30 02 04 1F AD 93 72 02 01 00 02 01 00 30 22 30 0F 06 0B 2B 06 01 02 "
     "01 2F 01 01 01 01 09 05 00 30 0F 06 0B 2B 06 01 02 01 2F 01 01 01 01 0A 05 00"},
    {"V2cGetAllTenObjects", SNMP_VERSION_2C, "public", SNMP_GET_REQUEST, 0x7F034865,
     std::vector<const char *>(ALL_TEN, ALL_TEN + 10),
     "30 81 D3 02 01 01 04 06 70 75 62 6C 69 63 A0 81 C5 02 04 7F 03 48 65 02 01 00 02 01 00 30 81 B6 "
     "30 14 06 10 2B 06 01 04 01 0B 02 03 09 04 02 01 01 03 06 00 05 00 "
     "30 14 06 10 2B 06 01 04 01 0B 02 03 09 04 02 01 01 03 05 00 05 00 "
     "30 13 06 0F 2B 06 01 04 01 93 03 02 04 03 89 58 06 05 00 05 00 "
     "30 12 06 0E 2B 06 01 04 01 8A 43 2B 05 04 01 05 01 01 05 00 "
     "30 10 06 0C 2B 06 01 04 01 8C 42 01 01 01 04 00 05 00 "
     "30 0F 06 0B 2B 06 01 02 01 19 03 02 01 03 01 05 00 "
     "30 0C 06 08 2B 06 01 02 01 01 01 00 05 00 "
     "30 0F 06 0B 2B 06 01 02 01 19 03 02 01 05 01 05 00 "
     "30 0F 06 0B 2B 06 01 02 01 19 03 05 01 01 01 05 00 "
     "30 0C 06 08 2B 06 01 02 01 01 03 00 05 00"},
    {"V1GetCommunityOf200", SNMP_VERSION_1, std::string(200, 'c'), SNMP_GET_REQUEST, 0x049A0010, {"1.3.6.1.2.1.1.3.0"},
     "30 81 EC 02 01 00 04 81 C8 " + repeat("63", 200) +
         "A0 1C 02 04 04 9A 00 10 02 01 00 02 01 00 30 0E 30 0C 06 08 2B 06 01 02 01 01 03 00 05 00"},
    {"V2cGetNextLargeParts", SNMP_VERSION_2C, "public", SNMP_GET_NEXT_REQUEST, 0x405CFC64,
     {"1.3.6.1.2.1.47.1.1.1.1.9.4294967295", "2.999.128.16383.16384"},
     "30 40 02 01 01 04 06 70 75 62 6C 69 63 A1 33 02 04 40 5C FC 64 02 01 00 02 01 00 30 25 30 14 06 10 2B 06 01 02 01 "
     "2F 01 01 01 01 09 8F FF FF FF 7F 05 00 30 0D 06 09 88 37 81 00 FF 7F 81 80 00 05 00"},
    // An id with its top bit set in one octet takes a leading zero.
    {"RequestIdOf0x80", SNMP_VERSION_1, "public", SNMP_GET_REQUEST, 0x80, {"1.3.6.1.2.1.1.3.0"},
     "30 27 02 01 00 04 06 70 75 62 6C 69 63 A0 1A 02 02 00 80 02 01 00 02 01 00 30 0E 30 0C 06 08 2B 06 01 02 01 01 03 "
     "00 05 00"},
    {"LargestRequestId", SNMP_VERSION_1, "public", SNMP_GET_NEXT_REQUEST, 0x7FFFFFFF, {"1.3.6.1.2.1.47.1.1.1.1.10"},
     "30 2C 02 01 00 04 06 70 75 62 6C 69 63 A1 1F 02 04 7F FF FF FF 02 01 00 02 01 00 30 11 30 0F 06 0B 2B 06 01 02 01 "
     "2F 01 01 01 01 0A 05 00"},
    {"NegativeRequestId", SNMP_VERSION_2C, "", SNMP_GET_REQUEST, -129, {},
     "30 13 02 01 01 04 00 A0 0C 02 02 FF 7F 02 01 00 02 01 00 30 00"},
    {"EmptyCommunityNoNames", SNMP_VERSION_2C, "", SNMP_GET_REQUEST, 0, {},
     "30 12 02 01 01 04 00 A0 0B 02 01 00 02 01 00 02 01 00 30 00"},
    {"LengthsInTwoOctets", SNMP_VERSION_2C, std::string(300, 'x'), SNMP_GET_REQUEST, 1, {},
     "30 82 01 40 02 01 01 04 82 01 2C " + repeat("78", 300) + "A0 0B 02 01 01 02 01 00 02 01 00 30 00"},
};

class SnmpRequestTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(SnmpRequestTest, WritesTheBytes)
{
    const RequestCase &c = GetParam();
    std::vector<Oid> names;
    for (const char *name : c.names)
        names.push_back(oidOf(name));
    std::string expected = ber::fromHex(c.expected.c_str());
    unsigned char out[1024];
    int length = writeSnmpRequest(c.version, c.community.c_str(), c.pduType, c.requestId, names.data(),
                                  (int)names.size(), out, sizeof out);
    EXPECT_EQ(ber::hex(std::string((const char *)out, length)), ber::hex(expected));
}

// Every buffer too small by any number of bytes gets nothing, and nothing is written past it.
TEST_P(SnmpRequestTest, WritesNothingIntoTooSmallABuffer)
{
    const RequestCase &c = GetParam();
    std::vector<Oid> names;
    for (const char *name : c.names)
        names.push_back(oidOf(name));
    int needed = (int)ber::fromHex(c.expected.c_str()).size();
    for (int size = 0; size < needed; ++size) {
        std::vector<unsigned char> out(needed + 16, 0xEE);
        ASSERT_EQ(writeSnmpRequest(c.version, c.community.c_str(), c.pduType, c.requestId, names.data(),
                                   (int)names.size(), out.data(), size),
                  0)
            << "size " << size;
        for (int i = size; i < (int)out.size(); ++i)
            ASSERT_EQ(out[i], 0xEE) << "size " << size << ", byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Requests, SnmpRequestTest, ::testing::ValuesIn(REQUEST_CASES),
                         [](const ::testing::TestParamInfo<RequestCase> &info) { return std::string(info.param.name); });

TEST(SnmpRequest, RefusesOidsBerCannotHold)
{
    struct {
        const char *name;
        std::vector<unsigned long> parts;
    } cases[] = {
        {"NoParts", {}},
        {"OnePart", {1}},
        {"FirstAboveTwo", {3, 1}},
        {"SecondFortyUnderOne", {1, 40}},
        {"SecondFortyUnderZero", {0, 40}},
        {"FirstPairAbove32Bits", {2, 4294967295ul}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Oid oid;
        oid.length = (int)c.parts.size();
        for (size_t i = 0; i < c.parts.size(); ++i)
            oid.parts[i] = c.parts[i];
        Oid names[2] = {oidOf("1.3.6.1.2.1.1.1.0"), oid};
        unsigned char out[256];
        EXPECT_EQ(writeSnmpRequest(SNMP_VERSION_2C, "public", SNMP_GET_REQUEST, 1, names, 2, out, sizeof out), 0);
    }
}

// ---- Responses ----

struct ExpectedVarbind {
    std::string name;
    int type;
    std::string bytes;              // hex of the contents
    long integer;
    unsigned long long number;
};

struct ResponseCase {
    const char *name;
    std::string bytes;
    int version;
    long requestId;
    long errorStatus;
    long errorIndex;
    std::vector<ExpectedVarbind> varbinds;
};

const char *const V2C_END_OF_MIB_VIEW =
    "30 27 02 01 01 04 06 70 75 62 6C 69 63 A2 1A 02 04 7B 21 39 D6 02 01 00 02 01 00 30 0C 30 0A 06 06 2B 06 01 06 03 "
    "63 82 00";

std::string nullVarbinds(int count)
{
    std::string varbinds;
    for (int i = 0; i < count; ++i)
        varbinds += ber::varbind("1.3.6.1.2.1.1." + std::to_string(i + 1) + ".0", ber::null());
    return varbinds;
}

std::vector<ExpectedVarbind> expectedNulls(int count)
{
    std::vector<ExpectedVarbind> expected;
    for (int i = 0; i < count; ++i)
        expected.push_back({"1.3.6.1.2.1.1." + std::to_string(i + 1) + ".0", SNMP_NULL, "", 0, 0});
    return expected;
}

// The first five as net-snmp 5.9's agent answered; the rest made for the limits.
const ResponseCase RESPONSE_CASES[] = {
    {"V2cStringTicksAndExceptions",
     ber::fromHex("30 81 81 02 01 01 04 06 70 75 62 6C 69 63 A2 74 02 04 7A 6C 74 6E 02 01 00 02 01 00 30 66 30 1E 06 08 "
                  "2B 06 01 02 01 01 01 00 04 12 54 65 73 74 20 70 72 69 6E 74 65 72 20 61 67 65 6E 74 30 0E 06 08 2B 06 "
                  "01 02 01 01 03 00 43 02 00 C3 30 0F 06 0B 2B 06 01 02 01 19 03 02 01 05 01 81 00 30 14 06 10 2B 06 01 "
                  "04 01 0B 02 03 09 04 02 01 01 03 06 00 80 00 30 0D 06 09 2B 06 01 02 01 01 09 01 09 80 00"),
     SNMP_VERSION_2C, 0x7A6C746E, 0, 0,
     {{"1.3.6.1.2.1.1.1.0", SNMP_OCTET_STRING, ber::hex("Test printer agent"), 0, 0},
      {"1.3.6.1.2.1.1.3.0", SNMP_TIMETICKS, "00 C3", 0, 195},
      {"1.3.6.1.2.1.25.3.2.1.5.1", SNMP_NO_SUCH_INSTANCE, "", 0, 0},
      {"1.3.6.1.4.1.11.2.3.9.4.2.1.1.3.6.0", SNMP_NO_SUCH_OBJECT, "", 0, 0},
      {"1.3.6.1.2.1.1.9.1.9", SNMP_NO_SUCH_OBJECT, "", 0, 0}}},
    {"V1NoSuchName",
     ber::fromHex("30 48 02 01 00 04 06 70 75 62 6C 69 63 A2 3B 02 04 0F 40 61 11 02 01 02 02 01 02 30 2D 30 0C 06 08 2B "
                  "06 01 02 01 01 01 00 05 00 30 0F 06 0B 2B 06 01 02 01 19 03 02 01 05 01 05 00 30 0C 06 08 2B 06 01 02 "
                  "01 01 03 00 05 00"),
     SNMP_VERSION_1, 0x0F406111, SNMP_NO_SUCH_NAME, 2,
     {{"1.3.6.1.2.1.1.1.0", SNMP_NULL, "", 0, 0},
      {"1.3.6.1.2.1.25.3.2.1.5.1", SNMP_NULL, "", 0, 0},
      {"1.3.6.1.2.1.1.3.0", SNMP_NULL, "", 0, 0}}},
    {"V1Values",
     ber::fromHex("30 4B 02 01 00 04 06 70 75 62 6C 69 63 A2 3E 02 04 0F 40 61 12 02 01 00 02 01 00 30 30 30 1E 06 08 2B "
                  "06 01 02 01 01 01 00 04 12 54 65 73 74 20 70 72 69 6E 74 65 72 20 61 67 65 6E 74 30 0E 06 08 2B 06 01 "
                  "02 01 01 03 00 43 02 03 B0"),
     SNMP_VERSION_1, 0x0F406112, 0, 0,
     {{"1.3.6.1.2.1.1.1.0", SNMP_OCTET_STRING, ber::hex("Test printer agent"), 0, 0},
      {"1.3.6.1.2.1.1.3.0", SNMP_TIMETICKS, "03 B0", 0, 944}}},
    {"V2cEndOfMibView", ber::fromHex(V2C_END_OF_MIB_VIEW), SNMP_VERSION_2C, 0x7B2139D6, 0, 0,
     {{"1.3.6.1.6.3.99", SNMP_END_OF_MIB_VIEW, "", 0, 0}}},
    {"V2cEveryOtherType",
     ber::fromHex("30 81 95 02 01 01 04 06 70 75 62 6C 69 63 A2 81 87 02 04 71 B6 6C F8 02 01 00 02 01 00 30 79 30 16 06 "
                  "08 2B 06 01 02 01 01 02 00 06 0A 2B 06 01 04 01 BF 08 03 02 0A 30 10 06 0A 2B 06 01 02 01 02 02 01 0A "
                  "01 41 02 10 9E 30 12 06 0A 2B 06 01 02 01 02 02 01 05 01 42 04 00 98 96 80 30 11 06 0B 2B 06 01 02 01 "
                  "1F 01 01 01 06 01 46 02 10 9E 30 15 06 0D 2B 06 01 02 01 04 14 01 01 7F 00 00 01 40 04 7F 00 00 01 30 "
                  "0F 06 0A 2B 06 01 02 01 02 02 01 01 01 02 01 01"),
     SNMP_VERSION_2C, 0x71B66CF8, 0, 0,
     {{"1.3.6.1.2.1.1.2.0", SNMP_OBJECT_ID, "2B 06 01 04 01 BF 08 03 02 0A", 0, 0},
      {"1.3.6.1.2.1.2.2.1.10.1", SNMP_COUNTER32, "10 9E", 0, 4254},
      {"1.3.6.1.2.1.2.2.1.5.1", SNMP_GAUGE32, "00 98 96 80", 0, 10000000},
      {"1.3.6.1.2.1.31.1.1.1.6.1", SNMP_COUNTER64, "10 9E", 0, 4254},
      {"1.3.6.1.2.1.4.20.1.1.127.0.0.1", SNMP_IP_ADDRESS, "7F 00 00 01", 0, 0},
      {"1.3.6.1.2.1.2.2.1.1.1", SNMP_INTEGER, "01", 1, 0}}},
    {"NumbersAtTheirLimits",
     ber::response(1, -2147483647 - 1,
                   ber::varbind("1.3.1", ber::integer(-2147483647 - 1)) + ber::varbind("1.3.2", ber::integer(2147483647)) +
                       ber::varbind("1.3.3", ber::integer(-1)) + ber::varbind("1.3.4", ber::number(0x41, 4294967295ull)) +
                       ber::varbind("1.3.5", ber::number(0x42, 0)) +
                       ber::varbind("1.3.6", ber::timeticks(4294967295ull)) +
                       ber::varbind("1.3.7", ber::number(0x46, 18446744073709551615ull)) +
                       ber::varbind("1.3.8", ber::tlv(0x41, std::string("\xFF\xFF\xFF\xFF", 4))),
                   2147483647, -2147483647 - 1),
     SNMP_VERSION_2C, -2147483647 - 1, 2147483647, -2147483647 - 1,
     {{"1.3.1", SNMP_INTEGER, "80 00 00 00", -2147483647 - 1, 0},
      {"1.3.2", SNMP_INTEGER, "7F FF FF FF", 2147483647, 0},
      {"1.3.3", SNMP_INTEGER, "FF", -1, 0},
      {"1.3.4", SNMP_COUNTER32, "00 FF FF FF FF", 0, 4294967295ull},
      {"1.3.5", SNMP_GAUGE32, "00", 0, 0},
      {"1.3.6", SNMP_TIMETICKS, "00 FF FF FF FF", 0, 4294967295ull},
      {"1.3.7", SNMP_COUNTER64, "00 FF FF FF FF FF FF FF FF", 0, 18446744073709551615ull},
      // Some agents write a Counter32 past 2^31 without its leading zero: still the same number.
      {"1.3.8", SNMP_COUNTER32, "FF FF FF FF", 0, 4294967295ull}}},
    // Padded long-form lengths are BER too.
    {"LengthInFourOctets", ber::fromHex((std::string("30 84 00 00 00 27") + (V2C_END_OF_MIB_VIEW + 5)).c_str()),
     SNMP_VERSION_2C, 0x7B2139D6, 0, 0, {{"1.3.6.1.6.3.99", SNMP_END_OF_MIB_VIEW, "", 0, 0}}},
    {"NoVarbinds", ber::response(0, 7, ""), SNMP_VERSION_1, 7, 0, 0, {}},
    {"MostVarbinds", ber::response(1, 8, nullVarbinds(SNMP_MAX_VARBINDS)), SNMP_VERSION_2C, 8, 0, 0,
     expectedNulls(SNMP_MAX_VARBINDS)},
    {"OtherPrimitiveTypeKept", ber::response(1, 9, ber::varbind("1.3.6.1.4.1.1", ber::tlv(0x44, "\x9f\x78\x04"))),
     SNMP_VERSION_2C, 9, 0, 0, {{"1.3.6.1.4.1.1", 0x44, "9F 78 04", 0, 0}}},
    {"NameOfMostParts",
     ber::response(1, 10, ber::varbind(dottedWithParts(OID_MAX_PARTS), ber::octets("")) +
                              ber::varbind("2.4294967215.4294967295", ber::octets("x"))),
     SNMP_VERSION_2C, 10, 0, 0,
     {{dottedWithParts(OID_MAX_PARTS), SNMP_OCTET_STRING, "", 0, 0},
      {"2.4294967215.4294967295", SNMP_OCTET_STRING, "78", 0, 0}}},
};

class SnmpResponseTest : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(SnmpResponseTest, ReadsEveryField)
{
    const ResponseCase &c = GetParam();
    GuardedBytes guarded(c.bytes);
    const unsigned char *bytes = guarded.data();
    SnmpResponse response;
    ASSERT_TRUE(readSnmpResponse(bytes, (int)c.bytes.size(), &response));
    EXPECT_EQ(response.version, c.version);
    EXPECT_EQ(response.requestId, c.requestId);
    EXPECT_EQ(response.errorStatus, c.errorStatus);
    EXPECT_EQ(response.errorIndex, c.errorIndex);
    ASSERT_EQ(response.count, (int)c.varbinds.size());
    for (int i = 0; i < response.count; ++i) {
        SCOPED_TRACE("varbind " + std::to_string(i + 1));
        const ExpectedVarbind &expected = c.varbinds[i];
        const SnmpVarbind &varbind = response.varbinds[i];
        char name[OID_TEXT_SIZE];
        oidToText(varbind.name, name);
        EXPECT_EQ(std::string(name), expected.name);
        EXPECT_EQ(varbind.value.type, expected.type);
        // The value's bytes are the datagram's own, not a copy.
        ASSERT_GE(varbind.value.bytes, bytes);
        ASSERT_LE(varbind.value.bytes + varbind.value.length, bytes + c.bytes.size());
        EXPECT_EQ(ber::hex(std::string((const char *)varbind.value.bytes, varbind.value.length)), expected.bytes);
        EXPECT_EQ(varbind.value.integer, expected.integer);
        EXPECT_EQ(varbind.value.number, expected.number);
    }
}

INSTANTIATE_TEST_SUITE_P(Responses, SnmpResponseTest, ::testing::ValuesIn(RESPONSE_CASES),
                         [](const ::testing::TestParamInfo<ResponseCase> &info) { return std::string(info.param.name); });

TEST(SnmpResponse, ObjectIdentifierValue)
{
    const ResponseCase &c = RESPONSE_CASES[4];
    ASSERT_STREQ(c.name, "V2cEveryOtherType");
    SnmpResponse response;
    ASSERT_TRUE(readSnmpResponse((const unsigned char *)c.bytes.data(), (int)c.bytes.size(), &response));
    Oid value;
    ASSERT_TRUE(snmpValueOid(response.varbinds[0].value, &value));
    EXPECT_TRUE(oidEqual(value, oidOf("1.3.6.1.4.1.8072.3.2.10")));
    EXPECT_FALSE(snmpValueOid(response.varbinds[1].value, &value));
}

// Cut anywhere, each of the agent's answers is no message, and nothing past the cut is read.
TEST(SnmpResponse, EveryTruncationIsRefused)
{
    for (const ResponseCase &c : RESPONSE_CASES) {
        SCOPED_TRACE(c.name);
        for (size_t length = 0; length < c.bytes.size(); ++length) {
            SnmpResponse response;
            ASSERT_FALSE(readGuarded(c.bytes.substr(0, length), &response))
                << "cut at " << length;
        }
    }
}

// Each length of the endOfMibView answer one more than it holds reaches past its parent (or,
// for the outermost, past the datagram); one less leaves a byte over or cuts an element.
TEST(SnmpResponse, EveryWrongLengthIsRefused)
{
    //  0  1 |  2  3  4 |  5  6  7..12 | 13 14 | 15 16 17..20 | 21 22 23 | 24 25 26 | 27 28 | 29 30 | 31 32 33..38 | 39 40
    //  30 27 | 02 01 01 | 04 06 public | A2 1A | 02 04 id     | 02 01 00 | 02 01 00 | 30 0C | 30 0A | 06 06 oid    | 82 00
    const size_t LENGTHS[] = {1, 3, 6, 14, 16, 22, 25, 28, 30, 32, 40};
    const std::string good = ber::fromHex(V2C_END_OF_MIB_VIEW);
    for (size_t at : LENGTHS) {
        for (int change : {+1, -1}) {
            if (good[at] == 0 && change < 0)
                continue;
            std::string bad = good;
            bad[at] = (char)(bad[at] + change);
            SnmpResponse response;
            EXPECT_FALSE(readGuarded(bad, &response))
                << "length at " << at << (change > 0 ? " one more" : " one less");
        }
    }
}

struct MalformedCase {
    const char *name;
    std::string bytes;
};

std::string withVarbinds(const std::string &varbinds)
{
    return ber::response(1, 1, varbinds);
}

const std::string ONE_VARBIND = ber::varbind("1.3.6.1.2.1.1.1.0", ber::octets("x"));
const std::string PDU_CONTENTS = ber::integer(1) + ber::integer(0) + ber::integer(0) + ber::sequence(ONE_VARBIND);

std::string messageAround(const std::string &pdu)
{
    return ber::sequence(ber::integer(1) + ber::octets("public") + pdu);
}

const std::string GOOD = messageAround(ber::tlv(0xA2, PDU_CONTENTS));   // its length in one octet

// GOOD with its outermost length written as lengthOctets.
std::string withOuterLength(const std::string &lengthOctets)
{
    return "\x30" + lengthOctets + GOOD.substr(2);
}

const MalformedCase MALFORMED_CASES[] = {
    {"Empty", ""},
    {"NotASequence", "\x31" + GOOD.substr(1)},
    {"LengthPastTheDatagram", withOuterLength("\x7f")},
    {"LengthInFiveOctets", withOuterLength(std::string("\x85\x00\x00\x00\x00", 5) + GOOD[1])},
    {"IndefiniteLength", withOuterLength("\x80") + std::string("\0\0", 2)},
    {"ReservedLengthOctet", withOuterLength("\xff")},
    // An indefinite length where nothing follows it, the lengths around it alike: no empty string.
    {"IndefiniteLengthAtTheEnd", withVarbinds(ber::sequence(ber::oid("1.3.1") + "\x04\x80"))},
    {"LengthOctetsCutOff", std::string("\x30\x82\x01", 3)},
    {"NestedLengthPastItsParent",
     ber::sequence(ber::integer(1) + ber::octets("public") + std::string("\xA2\x7f", 2) + PDU_CONTENTS)},
    // The last varbind and its name claim 5 bytes more, alike, the lengths around them none: the
    // name's OID would be read past the datagram's end.
    {"NestedLengthsPastTheDatagram",
     withVarbinds("\x30" + ber::length(ONE_VARBIND.size() - 2 + 5) + "\x06" +
                  ber::length(ber::oid("1.3.6.1.2.1.1.1.0").size() - 2 + 5) + ONE_VARBIND.substr(4))},
    {"VersionTwo", ber::response(2, 1, ONE_VARBIND)},
    {"VersionThree", ber::response(3, 1, ONE_VARBIND)},
    {"VersionNegative", ber::response(-1, 1, ONE_VARBIND)},
    {"CommunityNotAString",
     ber::sequence(ber::integer(1) + ber::integer(7) + ber::tlv(0xA2, PDU_CONTENTS))},
    {"GetRequestTag", ber::response(1, 1, ONE_VARBIND, 0, 0, "public", 0xA0)},
    {"GetNextRequestTag", ber::response(1, 1, ONE_VARBIND, 0, 0, "public", 0xA1)},
    {"SetRequestTag", ber::response(1, 1, ONE_VARBIND, 0, 0, "public", 0xA3)},
    {"V1TrapTag", ber::response(1, 1, ONE_VARBIND, 0, 0, "public", 0xA4)},
    {"V2TrapTag", ber::response(1, 1, ONE_VARBIND, 0, 0, "public", 0xA7)},
    {"ReportTag", ber::response(1, 1, ONE_VARBIND, 0, 0, "public", 0xA8)},
    {"RequestIdInFiveOctets",
     messageAround(ber::tlv(0xA2, ber::tlv(0x02, std::string("\x00\x80\x00\x00\x00", 5)) + ber::integer(0) +
                                      ber::integer(0) + ber::sequence(ONE_VARBIND)))},
    {"ErrorStatusEmpty",
     messageAround(ber::tlv(0xA2, ber::integer(1) + ber::tlv(0x02, "") + ber::integer(0) + ber::sequence(ONE_VARBIND)))},
    {"IntegerValueInFiveOctets",
     withVarbinds(ber::varbind("1.3.1", ber::tlv(0x02, std::string("\x00\x80\x00\x00\x00", 5))))},
    {"IntegerValueEmpty", withVarbinds(ber::varbind("1.3.1", ber::tlv(0x02, "")))},
    {"Counter32InSixOctets",
     withVarbinds(ber::varbind("1.3.1", ber::tlv(0x41, std::string("\x00\x00\xff\xff\xff\xff", 6))))},
    {"Counter32FiveOctetsNoLeadingZero",
     withVarbinds(ber::varbind("1.3.1", ber::tlv(0x41, std::string("\x01\x00\x00\x00\x00", 5))))},
    {"TimeTicksEmpty", withVarbinds(ber::varbind("1.3.1", ber::tlv(0x43, "")))},
    {"Counter64InTenOctets", withVarbinds(ber::varbind("1.3.1", ber::tlv(0x46, std::string(1, '\0') + std::string(9, '\xff'))))},
    {"NameOfTooManyParts", withVarbinds(ber::varbind(dottedWithParts(OID_MAX_PARTS + 1), ber::null()))},
    {"NamePartAbove32Bits", withVarbinds(ber::varbind("1.3.4294967296", ber::null()))},
    {"NameFirstPairAbove32Bits", withVarbinds(ber::varbind("2.4294967216", ber::null()))},
    {"NameCutInsideAPart", withVarbinds(ber::sequence(ber::tlv(0x06, "\x2b\x06\x81") + ber::null()))},
    {"NameEmpty", withVarbinds(ber::sequence(ber::tlv(0x06, "") + ber::null()))},
    {"NameNotAnOid", withVarbinds(ber::sequence(ber::octets("1.3.6") + ber::null()))},
    {"OidValueCutInsideAPart", withVarbinds(ber::varbind("1.3.1", ber::tlv(0x06, "\x2b\x86")))},
    {"NullWithContents", withVarbinds(ber::varbind("1.3.1", ber::tlv(0x05, std::string(1, '\0'))))},
    {"NoSuchObjectWithContents", withVarbinds(ber::varbind("1.3.1", ber::tlv(0x80, std::string(1, '\0'))))},
    {"EndOfMibViewWithContents", withVarbinds(ber::varbind("1.3.1", ber::tlv(0x82, "x")))},
    {"IpAddressOfFiveOctets", withVarbinds(ber::varbind("1.3.1", ber::tlv(0x40, "\x7f\x01\x01\x01\x01")))},
    {"ConstructedValue", withVarbinds(ber::varbind("1.3.1", ber::sequence(ber::null())))},
    {"HighTagNumberValue", withVarbinds(ber::varbind("1.3.1", std::string("\x5f\x81\x01\x00", 4)))},
    {"VarbindWithoutValue", withVarbinds(ber::sequence(ber::oid("1.3.1")))},
    {"ByteOverInsideAVarbind", withVarbinds(ber::sequence(ber::oid("1.3.1") + ber::null() + std::string(1, '\0')))},
    {"NoSequenceInTheList", withVarbinds(ONE_VARBIND + ber::null())},
    {"ByteOverInsideThePdu", messageAround(ber::tlv(0xA2, PDU_CONTENTS + std::string(1, '\0')))},
    {"ByteOverInsideTheMessage", ber::sequence(ber::integer(1) + ber::octets("public") + ber::tlv(0xA2, PDU_CONTENTS) +
                                               std::string(1, '\0'))},
    {"ByteOverAfterTheMessage", GOOD + std::string(1, '\0')},
    {"TooManyVarbinds", withVarbinds(nullVarbinds(SNMP_MAX_VARBINDS + 1))},
};

class SnmpMalformedTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(SnmpMalformedTest, IsRefused)
{
    const std::string &bytes = GetParam().bytes;
    SnmpResponse response;
    EXPECT_FALSE(readGuarded(bytes, &response))
        << ber::hex(bytes);
}

INSTANTIATE_TEST_SUITE_P(Malformed, SnmpMalformedTest, ::testing::ValuesIn(MALFORMED_CASES),
                         [](const ::testing::TestParamInfo<MalformedCase> &info) { return std::string(info.param.name); });

// The datagrams the malformed ones are made from are read: each refusal is its fault's.
TEST(SnmpMalformed, TheirGoodTwinsAreRead)
{
    const std::string twins[] = {
        GOOD,
        withOuterLength(std::string("\x84\x00\x00\x00", 4) + GOOD[1]),
        ber::response(0, 1, ONE_VARBIND),
        withVarbinds(ber::varbind("1.3.1", ber::tlv(0x02, std::string("\x80\x00\x00\x00", 4)))),
        withVarbinds(ber::varbind("1.3.1", ber::tlv(0x41, std::string("\x00\xff\xff\xff\xff", 5)))),
        withVarbinds(ber::varbind("1.3.4294967295", ber::null())),
        withVarbinds(ber::varbind("2.4294967215", ber::null())),
        withVarbinds(ber::varbind("1.3.1", ber::tlv(0x06, ""))),
        withVarbinds(ber::varbind("1.3.1", ber::tlv(0x40, "\x7f\x01\x01\x01"))),
        withVarbinds(ber::varbind("1.3.1", ber::tlv(0x80, ""))),
    };
    for (const std::string &bytes : twins) {
        SnmpResponse response;
        EXPECT_TRUE(readGuarded(bytes, &response))
            << ber::hex(bytes);
    }
}

}  // namespace
