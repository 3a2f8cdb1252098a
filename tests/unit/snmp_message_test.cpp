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

// Each copy ends in a space, so the text joins straight onto further hex: repeat("63", 200) + "A0
// 1C" keeps the last 63 and the A0 apart. A count of 0 gives an empty string.
std::string repeat(const char *hex, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += std::string(hex) + " ";
    return text;
}

// An OID's BER contents from dotted text, by the tests' own coder.
std::string berOf(const std::string &dotted)
{
    return ber::oidContents(ber::parts(dotted));
}

// The result borrows the string's buffer and copies nothing, so the string must outlive it and
// stay unchanged. Callers therefore keep the BER contents in a named variable, a table entry or a
// Names. The length counts octets, not parts: 2.999 is two parts but the two octets 88 37 of a
// single sub-identifier.
SnmpOid view(const std::string &contents)
{
    SnmpOid oid = {(const unsigned char *)contents.data(), (int)contents.size()};
    return oid;
}

std::string textOf(const SnmpOid &oid)
{
    // OID_TEXT_SIZE must hold the longest name this coder takes with its terminator;
    // LongestTextFits holds the constant to that.
    char text[OID_TEXT_SIZE];
    oidToText(oid, text, sizeof text);
    return text;
}

// Parts 0 and 1 are the fixed "1.3", and each later part is its own index, so a count of 4 gives
// 1.3.2.3. A count below 2 still gives 1.3. Called with OID_MAX_PARTS it makes the largest name
// accepted, and with one more the smallest refused for its part count.
std::string dottedWithParts(int count)
{
    std::string dotted = "1.3";
    for (int i = 2; i < count; ++i)
        dotted += "." + std::to_string(i);
    return dotted;
}

// 2.4294967215 and 126 parts of 4294967295: 127 sub-identifiers of 5 octets.
std::string longestName()
{
    // The first two parts share one sub-identifier, 40 times the first plus the second: 2 * 40 +
    // 4294967215 = 4294967295, the largest 32-bit value. That one and every later part are thus
    // the same five octets, 8F FF FF FF 7F, which is why the request table can write this name as
    // a plain repetition.
    std::string dotted = "2.4294967215";
    for (int i = 2; i < OID_MAX_PARTS; ++i)
        dotted += ".4294967295";
    return dotted;
}

// Must stay above REQUEST_CASES, which copies it: globals of one source file are initialised in
// the order they are defined.
const std::string LONGEST_NAME = longestName();

// A copy of the bytes that ends where a page the process may not read begins: the reader
// touching one byte past the datagram faults, and the test fails.
class GuardedBytes {
public:
    explicit GuardedBytes(const std::string &bytes)
    {
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        size_t page = system.dwPageSize;
        // Rounds the size up to whole pages and adds one more for the guard. With 4096-byte pages,
        // 41 bytes give (41 + 4095) / 4096 + 1 = 2 pages, and 4096 bytes also give 2. No bytes
        // give 1, the guard page alone, so data() then points at memory where even the first read
        // faults.
        size_t pages = (bytes.size() + page - 1) / page + 1;
        base_ = (unsigned char *)VirtualAlloc(nullptr, pages * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        // VirtualProtect fails when it is given no place for the old protection, so the variable
        // is needed though its value is not used.
        DWORD was;
        VirtualProtect(base_ + (pages - 1) * page, page, PAGE_NOACCESS, &was);
        // The copy is pushed up against the guard page instead of starting at base_: 41 bytes with
        // 4096-byte pages begin at offset 4055 and end at 4095. The start can therefore be at an
        // odd address.
        data_ = base_ + (pages - 1) * page - bytes.size();
        memcpy(data_, bytes.data(), bytes.size());
    }
    // With MEM_RELEASE the size must be 0 and the address the one VirtualAlloc returned, so base_
    // is kept apart from data_, which mostly points further in.
    ~GuardedBytes() { VirtualFree(base_, 0, MEM_RELEASE); }
    // A copy would hold the same base_, and both destructors would release it.
    GuardedBytes(const GuardedBytes &) = delete;
    GuardedBytes &operator=(const GuardedBytes &) = delete;
    const unsigned char *data() const { return data_; }

private:
    unsigned char *base_;
    unsigned char *data_;
};

// The guarded copy is freed on return, and the response's names and values point into it. After
// this call use the returned bool and leave those pointers alone; a test that looks at the
// varbinds keeps its own GuardedBytes, as ReadsEveryField does.
bool readGuarded(const std::string &bytes, SnmpResponse *response)
{
    GuardedBytes guarded(bytes);
    return readSnmpResponse(guarded.data(), (int)bytes.size(), response);
}

// ---- Object identifiers ----

struct OidTextCase {
    const char *name;
    std::string contents;   // BER
    std::string text;
};

// The first sub-identifier splits by size: below 40 the first part is 0, below 80 it is 1, and
// from 80 on it is 2 with all the rest in the second part. So 27 (39) is 0.39, 28 (40) is 1.0 and
// 50 (80) is 2.0. Each octet carries seven bits, with the top bit set on all but the last: 88 37
// is 8 * 128 + 55 = 1079, less 80 gives 2.999.
const OidTextCase OID_TEXT_CASES[] = {
    {"SysDescr", ber::fromHex("2B 06 01 02 01 01 01 00"), "1.3.6.1.2.1.1.1.0"},
    {"TwoParts", ber::fromHex("00"), "0.0"},
    // The first sub-identifier's two parts at each boundary of 40.
    {"FirstPairZeroThirtyNine", ber::fromHex("27"), "0.39"},
    {"FirstPairOneZero", ber::fromHex("28"), "1.0"},
    {"FirstPairOneThirtyNine", ber::fromHex("4F"), "1.39"},
    {"FirstPairTwoZero", ber::fromHex("50"), "2.0"},
    {"LargeSecondUnderTwo", ber::fromHex("88 37"), "2.999"},
    {"LargestFirstPair", ber::fromHex("8F FF FF FF 7F"), "2.4294967215"},
    {"PartOf32Bits", ber::fromHex("2B 8F FF FF FF 7F"), "1.3.4294967295"},
    {"PartsOfEveryOctetCount", ber::fromHex("2B 7F 81 00 FF 7F 81 80 00"), "1.3.127.128.16383.16384"},
    {"MaximumParts", berOf(dottedWithParts(OID_MAX_PARTS)), dottedWithParts(OID_MAX_PARTS)},
    {"Empty", "", ""},
};

class OidTextTest : public ::testing::TestWithParam<OidTextCase> {};

TEST_P(OidTextTest, WritesDottedText)
{
    const OidTextCase &c = GetParam();
    EXPECT_EQ(textOf(view(c.contents)), c.text);
}

// The lambda names each test after its table row instead of its index. GoogleTest accepts letters,
// digits and underscores here and needs the names unique within the suite, so a new row's name
// must keep to that.
INSTANTIATE_TEST_SUITE_P(Oids, OidTextTest, ::testing::ValuesIn(OID_TEXT_CASES),
                         [](const ::testing::TestParamInfo<OidTextCase> &info) { return std::string(info.param.name); });

// Checks both size constants against the worst case: the name with the most parts, each at its
// largest value, has to fill OID_BER_SIZE exactly and still come out whole as text.
TEST(OidText, LongestTextFits)
{
    std::string dotted = longestName();
    std::string contents = berOf(dotted);
    // 127 sub-identifiers of 5 octets are 635. If the constant and longestName() drift apart, the
    // text check below no longer tests the limit, so the test stops here.
    ASSERT_EQ(contents.size(), (size_t)OID_BER_SIZE);
    char text[OID_TEXT_SIZE + 1];
    // The array is one byte longer than the size passed to oidToText, and this mark in the extra
    // byte shows a write past the given room.
    text[OID_TEXT_SIZE] = 'X';
    oidToText(view(contents), text, OID_TEXT_SIZE);
    EXPECT_EQ(std::string(text), dotted);
    EXPECT_EQ(text[OID_TEXT_SIZE], 'X');
}

// A text cut to its room keeps what fits, terminated, and writes nothing past it.
TEST(OidText, CutToItsSize)
{
    // The full text is 17 characters, so 18 is the smallest size that holds it with its
    // terminator.
    const std::string sysDescr = berOf("1.3.6.1.2.1.1.1.0");
    const struct {
        // The room given to oidToText, terminator included, so size - 1 characters survive. The
        // cut falls between characters and not between parts: size 17 keeps 16 characters and ends
        // in a dot, and size 1 leaves just the terminator.
        int size;
        const char *text;
    } cases[] = {{1, ""}, {2, "1"}, {4, "1.3"}, {6, "1.3.6"}, {17, "1.3.6.1.2.1.1.1."}, {18, "1.3.6.1.2.1.1.1.0"}};
    for (const auto &c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size));
        char text[32];
        memset(text, 'X', sizeof text);
        oidToText(view(sysDescr), text, c.size);
        EXPECT_STREQ(text, c.text);
        // The array is larger than the greatest size in the table, so there are bytes past the
        // given room to check in every case.
        for (int i = c.size; i < (int)sizeof text; ++i)
            ASSERT_EQ(text[i], 'X') << "byte " << i;
    }
}

// One pair of names and the two answers expected for it. The prefix test has a direction, from oid
// to prefix; equality has none.
struct OidCompareCase {
    const char *oid;
    const char *prefix;
    bool startsWith;
    bool equal;
};

// The rows sit where a comparison of dotted text or of too few bytes would go wrong. As text
// "...1.10" begins with "...1.1", but the parts are the octets 0A and 01. In two rows the prefix
// is the longer name, once by a part of 1 and once by a part of 0, so a missing part must not
// count as zero.
const OidCompareCase OID_COMPARE_CASES[] = {
    {"1.3.6.1.2.1.47.1.1.1.1.9.1", "1.3.6.1.2.1.47.1.1.1.1.9", true, false},
    {"1.3.6.1.2.1.47.1.1.1.1.9", "1.3.6.1.2.1.47.1.1.1.1.9", true, true},
    {"1.3.6.1.2.1.47.1.1.1.1.10.1", "1.3.6.1.2.1.47.1.1.1.1.9", false, false},
    {"1.3.6.1.2.1.47.1.1.1.1.1", "1.3.6.1.2.1.47.1.1.1.1.10", false, false},
    {"1.3.6.1.2.1.47", "1.3.6.1.2.1.47.1", false, false},
    {"1.3.6.1.2.1.47", "1.3.6.1.2.1.47.0", false, false},
    {"1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.1.1", false, false},
    // A part in two octets (129: 81 01) does not begin with the part of its last octet alone (1).
    {"1.3.6.1.2.1.47.1.1.1.1.129", "1.3.6.1.2.1.47.1.1.1.1.1", false, false},
};

TEST(OidCompare, StartsWithAndEquality)
{
    for (const OidCompareCase &c : OID_COMPARE_CASES) {
        SCOPED_TRACE(std::string(c.oid) + " against " + c.prefix);
        // Both strings are named locals because the views below point into them; a view of a
        // temporary would dangle at the end of its statement.
        std::string oidBytes = berOf(c.oid), prefixBytes = berOf(c.prefix);
        SnmpOid oid = view(oidBytes), prefix = view(prefixBytes);
        EXPECT_EQ(oidStartsWith(oid, prefix), c.startsWith);
        EXPECT_EQ(oidEqual(oid, prefix), c.equal);
        // Equality is asked both ways round, so an answer that depended on which name is the
        // longer would show.
        EXPECT_EQ(oidEqual(prefix, oid), c.equal);
    }
}

// ---- Requests ----

struct RequestCase {
    const char *name;
    int version;
    std::string community;
    // The PDU's BER tag: in the expected bytes a GET starts with A0 and a GETNEXT with A1.
    int pduType;
    // Written as the shortest two's complement INTEGER: 0x80 becomes 00 80 so that it does not
    // read as negative, and -129 becomes FF 7F.
    long requestId;
    std::vector<std::string> names;    // dotted
    // The whole datagram, with every length in its shortest form: 41 is 29, 200 is 81 C8 and 300
    // is 82 01 2C. One more octet in a name can therefore lengthen each header around it as well.
    std::string expected;               // hex
};

// Together these names take the lengths over 127: the ten varbinds are 182 octets (81 B6), the PDU
// 197 (81 C5) and the message 211 (81 D3).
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
     std::vector<std::string>(ALL_TEN, ALL_TEN + 10),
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
    // The longest name a walk asks after: every length inside the PDU in two octets.
    {"NameOfMostParts", SNMP_VERSION_2C, "public", SNMP_GET_NEXT_REQUEST, 5, {LONGEST_NAME},
     "30 82 02 A1 02 01 01 04 06 70 75 62 6C 69 63 A1 82 02 92 02 01 05 02 01 00 02 01 00 30 82 02 85 "
     "30 82 02 81 06 82 02 7B " + repeat("8F FF FF FF 7F", OID_MAX_PARTS - 1) + "05 00"},
};

// The names' BER contents and the views of them the writer takes.
struct Names {
    // The views are taken in a second loop, once bytes has stopped growing. A push_back can move
    // the strings, and a short string may keep its characters inside itself, so views taken during
    // the first loop could be left dangling. Copying a Names would leave the copy's views on the
    // original's strings.
    explicit Names(const std::vector<std::string> &dotted)
    {
        for (const std::string &name : dotted)
            bytes.push_back(berOf(name));
        for (const std::string &contents : bytes)
            oids.push_back(view(contents));
    }
    std::vector<std::string> bytes;
    std::vector<SnmpOid> oids;
};

class SnmpRequestTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(SnmpRequestTest, WritesTheBytes)
{
    const RequestCase &c = GetParam();
    Names names(c.names);
    std::string expected = ber::fromHex(c.expected.c_str());
    // Must be larger than the longest expected request, NameOfMostParts: 4 octets of header and
    // 673 (02 A1) of contents, 677 in all.
    unsigned char out[1024];
    int length = writeSnmpRequest(c.version, c.community.c_str(), c.pduType, c.requestId, names.oids.data(),
                                  (int)names.oids.size(), out, sizeof out);
    // Both sides are turned into hex so that a failure prints readable octets.
    EXPECT_EQ(ber::hex(std::string((const char *)out, length)), ber::hex(expected));
}

// Every buffer too small by any number of bytes gets nothing, and nothing is written outside
// it, before it or past it.
TEST_P(SnmpRequestTest, WritesNothingIntoTooSmallABuffer)
{
    const RequestCase &c = GetParam();
    Names names(c.names);
    // Margin kept on each side of the buffer the writer is told about, so stray writes land in
    // memory the test owns and can inspect.
    const int GUARD = 16;
    int needed = (int)ber::fromHex(c.expected.c_str()).size();
    // Runs from no room at all to one octet short, so the writer runs out at each possible point
    // of the message: inside a header, a length, the community or a name.
    for (int size = 0; size < needed; ++size) {
        // Made anew for each size, so one round's writes cannot hide in the next. The vector has
        // room for the full message even when the writer is told less.
        std::vector<unsigned char> out(GUARD + needed + GUARD, 0xEE);
        ASSERT_EQ(writeSnmpRequest(c.version, c.community.c_str(), c.pduType, c.requestId, names.oids.data(),
                                   (int)names.oids.size(), out.data() + GUARD, size),
                  0)
            << "size " << size;
        for (int i = 0; i < (int)out.size(); ++i) {
            // Just the bytes outside the given size are compared. What lies inside it after a
            // refusal is left open, so callers have the returned 0 to go by and not the buffer.
            if (i < GUARD || i >= GUARD + size) {
                // The byte number in the message is relative to the buffer's start: negative is
                // before it, and size or more is past it.
                ASSERT_EQ(out[i], 0xEE) << "size " << size << ", byte " << i - GUARD;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Requests, SnmpRequestTest, ::testing::ValuesIn(REQUEST_CASES),
                         [](const ::testing::TestParamInfo<RequestCase> &info) { return std::string(info.param.name); });

// ---- Responses ----

struct ExpectedVarbind {
    std::string name;
    int type;
    // Spaced as ber::hex writes it, since the two texts are compared as strings.
    std::string bytes;              // hex of the contents
    // For INTEGER, Counter32, Gauge32 and TimeTicks the decoded value: 00 C3 is 195 and 10 9E is
    // 4254. An INTEGER of -1 is 0xFFFFFFFF, as unsigned long has 32 bits on Windows. For the other
    // types in the table, Counter64 included, it is 0 and the contents are in bytes alone.
    unsigned long number;           // an INTEGER's in two's complement
};

struct ResponseCase {
    const char *name;
    // The raw datagram, not hex.
    std::string bytes;
    int version;
    // A long has 32 bits on Windows, and the table goes to both ends of it. The lowest value is
    // spelled -2147483647 - 1 because 2147483648 does not fit a long before the minus is applied.
    long requestId;
    long errorStatus;
    long errorIndex;
    // In the datagram's order; the reader must keep both the order and the count.
    std::vector<ExpectedVarbind> varbinds;
};

// Kept as hex text because LengthInFourOctets skips its first five characters, "30 27", and puts a
// longer header in front. EveryWrongLengthIsRefused also points into its decoded bytes by fixed
// offsets, so a change here means changing both.
const char *const V2C_END_OF_MIB_VIEW =
    "30 27 02 01 01 04 06 70 75 62 6C 69 63 A2 1A 02 04 7B 21 39 D6 02 01 00 02 01 00 30 0C 30 0A 06 06 2B 06 01 06 03 "
    "63 82 00";

// Gives the varbinds one after another without the SEQUENCE around the list, which ber::response
// adds. The names differ in the part before the last: a count of 2 gives 1.3.6.1.2.1.1.1.0 and
// 1.3.6.1.2.1.1.2.0.
std::string nullVarbinds(int count)
{
    std::string varbinds;
    for (int i = 0; i < count; ++i)
        varbinds += ber::varbind("1.3.6.1.2.1.1." + std::to_string(i + 1) + ".0", ber::null());
    return varbinds;
}

// Has to build the same names in the same order as nullVarbinds, or MostVarbinds fails with
// nothing wrong in the reader.
std::vector<ExpectedVarbind> expectedNulls(int count)
{
    std::vector<ExpectedVarbind> expected;
    for (int i = 0; i < count; ++i)
        expected.push_back({"1.3.6.1.2.1.1." + std::to_string(i + 1) + ".0", SNMP_NULL, "", 0});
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
     {{"1.3.6.1.2.1.1.1.0", SNMP_OCTET_STRING, ber::hex("Test printer agent"), 0},
      {"1.3.6.1.2.1.1.3.0", SNMP_TIMETICKS, "00 C3", 195},
      {"1.3.6.1.2.1.25.3.2.1.5.1", SNMP_NO_SUCH_INSTANCE, "", 0},
      {"1.3.6.1.4.1.11.2.3.9.4.2.1.1.3.6.0", SNMP_NO_SUCH_OBJECT, "", 0},
      {"1.3.6.1.2.1.1.9.1.9", SNMP_NO_SUCH_OBJECT, "", 0}}},
    {"V1NoSuchName",
     ber::fromHex("30 48 02 01 00 04 06 70 75 62 6C 69 63 A2 3B 02 04 0F 40 61 11 02 01 02 02 01 02 30 2D 30 0C 06 08 2B "
                  "06 01 02 01 01 01 00 05 00 30 0F 06 0B 2B 06 01 02 01 19 03 02 01 05 01 05 00 30 0C 06 08 2B 06 01 02 "
                  "01 01 03 00 05 00"),
     SNMP_VERSION_1, 0x0F406111, SNMP_NO_SUCH_NAME, 2,
     {{"1.3.6.1.2.1.1.1.0", SNMP_NULL, "", 0},
      {"1.3.6.1.2.1.25.3.2.1.5.1", SNMP_NULL, "", 0},
      {"1.3.6.1.2.1.1.3.0", SNMP_NULL, "", 0}}},
    {"V1Values",
     ber::fromHex("30 4B 02 01 00 04 06 70 75 62 6C 69 63 A2 3E 02 04 0F 40 61 12 02 01 00 02 01 00 30 30 30 1E 06 08 2B "
                  "06 01 02 01 01 01 00 04 12 54 65 73 74 20 70 72 69 6E 74 65 72 20 61 67 65 6E 74 30 0E 06 08 2B 06 01 "
                  "02 01 01 03 00 43 02 03 B0"),
     SNMP_VERSION_1, 0x0F406112, 0, 0,
     {{"1.3.6.1.2.1.1.1.0", SNMP_OCTET_STRING, ber::hex("Test printer agent"), 0},
      {"1.3.6.1.2.1.1.3.0", SNMP_TIMETICKS, "03 B0", 944}}},
    {"V2cEndOfMibView", ber::fromHex(V2C_END_OF_MIB_VIEW), SNMP_VERSION_2C, 0x7B2139D6, 0, 0,
     {{"1.3.6.1.6.3.99", SNMP_END_OF_MIB_VIEW, "", 0}}},
    {"V2cEveryOtherType",
     ber::fromHex("30 81 95 02 01 01 04 06 70 75 62 6C 69 63 A2 81 87 02 04 71 B6 6C F8 02 01 00 02 01 00 30 79 30 16 06 "
                  "08 2B 06 01 02 01 01 02 00 06 0A 2B 06 01 04 01 BF 08 03 02 0A 30 10 06 0A 2B 06 01 02 01 02 02 01 0A "
                  "01 41 02 10 9E 30 12 06 0A 2B 06 01 02 01 02 02 01 05 01 42 04 00 98 96 80 30 11 06 0B 2B 06 01 02 01 "
                  "1F 01 01 01 06 01 46 02 10 9E 30 15 06 0D 2B 06 01 02 01 04 14 01 01 7F 00 00 01 40 04 7F 00 00 01 30 "
                  "0F 06 0A 2B 06 01 02 01 02 02 01 01 01 02 01 01"),
     SNMP_VERSION_2C, 0x71B66CF8, 0, 0,
     {{"1.3.6.1.2.1.1.2.0", SNMP_OBJECT_ID, "2B 06 01 04 01 BF 08 03 02 0A", 0},
      {"1.3.6.1.2.1.2.2.1.10.1", SNMP_COUNTER32, "10 9E", 4254},
      {"1.3.6.1.2.1.2.2.1.5.1", SNMP_GAUGE32, "00 98 96 80", 10000000},
      {"1.3.6.1.2.1.31.1.1.1.6.1", SNMP_COUNTER64, "10 9E", 0},
      {"1.3.6.1.2.1.4.20.1.1.127.0.0.1", SNMP_IP_ADDRESS, "7F 00 00 01", 0},
      {"1.3.6.1.2.1.2.2.1.1.1", SNMP_INTEGER, "01", 1}}},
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
     {{"1.3.1", SNMP_INTEGER, "80 00 00 00", 0x80000000ul},
      {"1.3.2", SNMP_INTEGER, "7F FF FF FF", 2147483647},
      {"1.3.3", SNMP_INTEGER, "FF", 0xFFFFFFFFul},
      {"1.3.4", SNMP_COUNTER32, "00 FF FF FF FF", 4294967295ul},
      {"1.3.5", SNMP_GAUGE32, "00", 0},
      {"1.3.6", SNMP_TIMETICKS, "00 FF FF FF FF", 4294967295ul},
      {"1.3.7", SNMP_COUNTER64, "00 FF FF FF FF FF FF FF FF", 0},
      // Some agents write a Counter32 past 2^31 without its leading zero: still the same number.
      {"1.3.8", SNMP_COUNTER32, "FF FF FF FF", 4294967295ul}}},
    // Padded long-form lengths are BER too.
    {"LengthInFourOctets", ber::fromHex((std::string("30 84 00 00 00 27") + (V2C_END_OF_MIB_VIEW + 5)).c_str()),
     SNMP_VERSION_2C, 0x7B2139D6, 0, 0, {{"1.3.6.1.6.3.99", SNMP_END_OF_MIB_VIEW, "", 0}}},
    {"NoVarbinds", ber::response(0, 7, ""), SNMP_VERSION_1, 7, 0, 0, {}},
    {"MostVarbinds", ber::response(1, 8, nullVarbinds(SNMP_MAX_VARBINDS)), SNMP_VERSION_2C, 8, 0, 0,
     expectedNulls(SNMP_MAX_VARBINDS)},
    {"OtherPrimitiveTypeKept", ber::response(1, 9, ber::varbind("1.3.6.1.4.1.1", ber::tlv(0x44, "\x9f\x78\x04"))),
     SNMP_VERSION_2C, 9, 0, 0, {{"1.3.6.1.4.1.1", 0x44, "9F 78 04", 0}}},
    {"NameOfMostParts",
     ber::response(1, 10, ber::varbind(dottedWithParts(OID_MAX_PARTS), ber::octets("")) +
                              ber::varbind("2.4294967215.4294967295", ber::octets("x"))),
     SNMP_VERSION_2C, 10, 0, 0,
     {{dottedWithParts(OID_MAX_PARTS), SNMP_OCTET_STRING, "", 0},
      {"2.4294967215.4294967295", SNMP_OCTET_STRING, "78", 0}}},
};

// The first 1 is the version field as it is on the wire, which stands for SNMP_VERSION_2C; the
// second is the request id.
std::string withVarbinds(const std::string &varbinds)
{
    return ber::response(1, 1, varbinds);
}

class SnmpResponseTest : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(SnmpResponseTest, ReadsEveryField)
{
    const ResponseCase &c = GetParam();
    // Lives to the end of the test, because the varbinds checked below point into it.
    GuardedBytes guarded(c.bytes);
    const unsigned char *bytes = guarded.data();
    SnmpResponse response;
    ASSERT_TRUE(readSnmpResponse(bytes, (int)c.bytes.size(), &response));
    EXPECT_EQ(response.version, c.version);
    EXPECT_EQ(response.requestId, c.requestId);
    EXPECT_EQ(response.errorStatus, c.errorStatus);
    EXPECT_EQ(response.errorIndex, c.errorIndex);
    // Fatal on a mismatch, since the loop indexes both lists by response.count.
    ASSERT_EQ(response.count, (int)c.varbinds.size());
    for (int i = 0; i < response.count; ++i) {
        SCOPED_TRACE("varbind " + std::to_string(i + 1));
        const ExpectedVarbind &expected = c.varbinds[i];
        const SnmpVarbind &varbind = response.varbinds[i];
        EXPECT_EQ(textOf(varbind.name), expected.name);
        EXPECT_EQ(varbind.value.type, expected.type);
        // The name's and the value's bytes are the datagram's own, not a copy.
        ASSERT_GE(varbind.name.bytes, bytes);
        // Equal to the end is allowed: in V2cEndOfMibView the last two octets are 82 00, so the
        // empty value starts and ends exactly where the datagram does.
        ASSERT_LE(varbind.name.bytes + varbind.name.length, bytes + c.bytes.size());
        ASSERT_GE(varbind.value.bytes, bytes);
        ASSERT_LE(varbind.value.bytes + varbind.value.length, bytes + c.bytes.size());
        EXPECT_EQ(ber::hex(std::string((const char *)varbind.value.bytes, varbind.value.length)), expected.bytes);
        EXPECT_EQ(varbind.value.number, expected.number);
    }
}

INSTANTIATE_TEST_SUITE_P(Responses, SnmpResponseTest, ::testing::ValuesIn(RESPONSE_CASES),
                         [](const ::testing::TestParamInfo<ResponseCase> &info) { return std::string(info.param.name); });

// The tool reads no OBJECT IDENTIFIER, IpAddress, Counter64 or Opaque value: whatever their
// contents, they are kept as their tag and bytes, inside the datagram, and decoded no further.
TEST(SnmpResponse, TypesTheToolDoesNotReadAreOnlyKept)
{
    const struct {
        const char *name;
        int type;
        std::string contents;
    } cases[] = {
        {"OidValueCutInsideAPart", SNMP_OBJECT_ID, "\x2b\x86"},
        {"OidValueEmpty", SNMP_OBJECT_ID, ""},
        {"IpAddressOfFiveOctets", SNMP_IP_ADDRESS, "\x7f\x01\x01\x01\x01"},
        {"Counter64InTenOctets", SNMP_COUNTER64, std::string(1, '\0') + std::string(9, '\xff')},
        {"OpaqueOfAnything", 0x44, std::string("\x30\x80\x00", 3)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The value under test is the last thing in the datagram, which puts its contents against
        // the guard page: reading on from a part cut short, such as the 86 of 2B 86, would fault.
        std::string bytes = withVarbinds(ber::varbind("1.3.1", ber::tlv(c.type, c.contents)));
        GuardedBytes guarded(bytes);
        SnmpResponse response;
        ASSERT_TRUE(readSnmpResponse(guarded.data(), (int)bytes.size(), &response)) << ber::hex(bytes);
        ASSERT_EQ(response.count, 1);
        const SnmpValue &value = response.varbinds[0].value;
        EXPECT_EQ(value.type, c.type);
        // As the contents come last, they must start their own length before the end. For the
        // empty OID that is the end itself.
        EXPECT_EQ(value.bytes, guarded.data() + bytes.size() - c.contents.size());
        EXPECT_EQ(std::string((const char *)value.bytes, value.length), c.contents);
        // Zero here means "not decoded": Counter64 and IpAddress have numeric contents too, but a
        // caller must take them from the bytes.
        EXPECT_EQ(value.number, 0ul);
    }
}

// Cut anywhere, each of the agent's answers is no message, and nothing past the cut is read.
TEST(SnmpResponse, EveryTruncationIsRefused)
{
    for (const ResponseCase &c : RESPONSE_CASES) {
        SCOPED_TRACE(c.name);
        // From the empty datagram to one octet short. Each cut gets its own guarded copy, so the
        // unreadable page begins exactly at the cut.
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
    // Each offset above is that of a length octet, just after its tag. For the outermost, 27 (39)
    // made 28 claims an octet that is not there, and made 26 leaves one over after the message.
    const std::string good = ber::fromHex(V2C_END_OF_MIB_VIEW);
    for (size_t at : LENGTHS) {
        for (int change : {+1, -1}) {
            // The length at offset 40 is already 0. One less would wrap to FF, a reserved length
            // octet and so another fault, which ReservedLengthOctet covers.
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

// A datagram meant to have a single fault, so that its refusal can be put down to that fault. A
// new row should come with an accepted near neighbour in TheirGoodTwinsAreRead, unless one there
// already serves.
struct MalformedCase {
    const char *name;
    std::string bytes;
};

// 15 octets: 30 0D, then the name as 06 08 and eight octets, then 04 01 78. Both leading lengths
// take one octet, and NestedLengthsPastTheDatagram relies on that when it drops the first four
// octets to write its own headers. There the name claims 13 octets where 11 are left.
const std::string ONE_VARBIND = ber::varbind("1.3.6.1.2.1.1.1.0", ber::octets("x"));
// In order the request id, error status, error index and varbind list. It uses ONE_VARBIND, and
// GOOD and the table below use it, so these globals must keep their order.
const std::string PDU_CONTENTS = ber::integer(1) + ber::integer(0) + ber::integer(0) + ber::sequence(ONE_VARBIND);

// Takes the PDU complete with its own tag and length, so a case can damage the PDU while the
// version and community around it stay correct.
std::string messageAround(const std::string &pdu)
{
    return ber::sequence(ber::integer(1) + ber::octets("public") + pdu);
}

const std::string GOOD = messageAround(ber::tlv(0xA2, PDU_CONTENTS));   // its length in one octet

// GOOD with its outermost length written as lengthOctets.
std::string withOuterLength(const std::string &lengthOctets)
{
    // Dropping two octets removes the tag and a length of one octet. GOOD is 30 27 and 39 octets
    // of contents; if it grew past 127, its length would need more octets and part of the old one
    // would be left in the result.
    return "\x30" + lengthOctets + GOOD.substr(2);
}

// Strings with a zero octet inside are built with an explicit count, as a bare literal would end
// at the first zero. Many rows sit one step past a limit: 00 80 00 00 00 is 2147483648, too large
// for an INTEGER, and 01 00 00 00 00 is 4294967296, too large for a Counter32. In
// HighTagNumberValue, 5F read as a whole tag would leave a well-formed element, length 81 01 and
// contents 00, so the refusal rests on the tag.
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
    {"NameOfTooManyParts", withVarbinds(ber::varbind(dottedWithParts(OID_MAX_PARTS + 1), ber::null()))},
    {"NamePartAbove32Bits", withVarbinds(ber::varbind("1.3.4294967296", ber::null()))},
    {"NameFirstPairAbove32Bits", withVarbinds(ber::varbind("2.4294967216", ber::null()))},
    {"NameCutInsideAPart", withVarbinds(ber::sequence(ber::tlv(0x06, "\x2b\x06\x81") + ber::null()))},
    // A sub-identifier in more octets than it needs: the same part could be written two ways.
    {"NamePartNotInItsFewestOctets", withVarbinds(ber::sequence(ber::tlv(0x06, "\x2b\x06\x80\x01") + ber::null()))},
    {"NameFirstPairNotInItsFewestOctets", withVarbinds(ber::sequence(ber::tlv(0x06, "\x80\x2b\x06") + ber::null()))},
    {"NameEmpty", withVarbinds(ber::sequence(ber::tlv(0x06, "") + ber::null()))},
    {"NameNotAnOid", withVarbinds(ber::sequence(ber::octets("1.3.6") + ber::null()))},
    {"NullWithContents", withVarbinds(ber::varbind("1.3.1", ber::tlv(0x05, std::string(1, '\0'))))},
    {"NoSuchObjectWithContents", withVarbinds(ber::varbind("1.3.1", ber::tlv(0x80, std::string(1, '\0'))))},
    {"EndOfMibViewWithContents", withVarbinds(ber::varbind("1.3.1", ber::tlv(0x82, "x")))},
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
    // These stand just inside the limits the malformed cases cross: a length in four octets,
    // -2147483648 in four octets, a Counter32 of 00 FF FF FF FF, and 4294967295 as a name's part.
    // An empty OID is accepted here as a value, while NameEmpty is refused as a name: names are
    // checked, OID values are just kept.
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
        withVarbinds(ber::sequence(ber::tlv(0x06, "\x2b\x06\x01") + ber::null())),
        withVarbinds(ber::sequence(ber::tlv(0x06, "\x2b\x06") + ber::null())),
    };
    for (const std::string &bytes : twins) {
        SnmpResponse response;
        EXPECT_TRUE(readGuarded(bytes, &response))
            << ber::hex(bytes);
    }
}

}  // namespace
