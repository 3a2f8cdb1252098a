// The SNMP conversation with one printer and what its answers say. A small agent of the test's
// own answers each request as a v1 or v2c agent does (missing objects, GetNext in OID order,
// v1's noSuchName, silence, a closed port); each conversation is a table row of the agent, the
// requests the asking sent and the record it made.
#include "snmp_record.h"

#include "snmp_ber.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

const char *const HP_REV = "1.3.6.1.4.1.11.2.3.9.4.2.1.1.3.6.0";
const char *const HP_DATE = "1.3.6.1.4.1.11.2.3.9.4.2.1.1.3.5.0";
const char *const BROTHER = "1.3.6.1.4.1.2435.2.4.3.1240.6.5.0";
const char *const KYOCERA = "1.3.6.1.4.1.1347.43.5.4.1.5.1.1";
const char *const CANON = "1.3.6.1.4.1.1602.1.1.1.4.0";
const char *const HR_DESCR = "1.3.6.1.2.1.25.3.2.1.3.1";
const char *const SYS_DESCR = "1.3.6.1.2.1.1.1.0";
const char *const HR_STATUS = "1.3.6.1.2.1.25.3.2.1.5.1";
const char *const PR_STATUS = "1.3.6.1.2.1.25.3.5.1.1.1";
const char *const UPTIME = "1.3.6.1.2.1.1.3.0";
const std::string FW = "1.3.6.1.2.1.47.1.1.1.1.9";      // entPhysicalFirmwareRev
const std::string SW = "1.3.6.1.2.1.47.1.1.1.1.10";     // entPhysicalSoftwareRev
const std::string LOGICAL = "1.3.6.1.2.1.47.1.2.1.1.2.1";   // past both columns: entLogicalDescr.1

const unsigned long FIRST_ID = 1000;

// The short names the transcripts give the objects.
const struct {
    const char *oid;
    const char *label;
} LABELS[] = {
    {HP_REV, "hpRev"},         {HP_DATE, "hpDate"},       {BROTHER, "brother"},       {KYOCERA, "kyocera"},
    {CANON, "canon"},          {HR_DESCR, "hrDescr"},     {SYS_DESCR, "sysDescr"},    {HR_STATUS, "hrStatus"},
    {PR_STATUS, "prStatus"},   {UPTIME, "uptime"},
};

std::string label(const std::string &oid)
{
    for (const auto &l : LABELS)
        if (oid == l.oid)
            return l.label;
    if (oid.compare(0, FW.size(), FW) == 0 && (oid.size() == FW.size() || oid[FW.size()] == '.'))
        return "fw" + oid.substr(FW.size());
    if (oid.compare(0, SW.size(), SW) == 0 && (oid.size() == SW.size() || oid[SW.size()] == '.'))
        return "sw" + oid.substr(SW.size());
    return oid;
}

const char *const ALL = "hpRev hpDate brother kyocera canon hrDescr sysDescr hrStatus prStatus uptime";

// "2c get#0 hpRev ...": the version, the PDU, the request id less FIRST_ID, the names.
std::string describe(const ber::Request &request)
{
    std::string text = request.version == 0 ? "1" : request.version == 1 ? "2c" : "v?";
    text += request.pduTag == 0xA0 ? " get" : request.pduTag == 0xA1 ? " next" : " pdu?";
    text += "#" + std::to_string(request.requestId - (long long)FIRST_ID);
    for (const std::string &name : request.names)
        text += " " + label(name);
    return text;
}

// ---- The agent ----

struct Object {
    std::string oid;
    std::string value;      // its BER
};

struct Agent {
    std::vector<Object> objects;
    std::string community = "public";
    bool v1Only = false;    // drops v2c requests, as an agent of v1 alone does
    bool nextErrorsOfV1 = false;    // ends a v2c GetNext with v1's noSuchName, not endOfMibView
    int answerFrom = 0;     // requests before this one go unanswered
    int answerUntil = 1000; // this one and the later ones go unanswered
    int closedAt = -1;      // this request meets a closed port
    int getError = 0;       // the error-status of every answer to a GET, its values filled in
};

const Object *find(const Agent &agent, const std::string &oid)
{
    for (const Object &object : agent.objects)
        if (object.oid == oid)
            return &object;
    return nullptr;
}

// The first object after oid in OID order.
const Object *findNext(const Agent &agent, const std::string &oid)
{
    const Object *next = nullptr;
    std::vector<unsigned long long> after = ber::parts(oid);
    for (const Object &object : agent.objects) {
        std::vector<unsigned long long> parts = ber::parts(object.oid);
        if (after < parts && (!next || parts < ber::parts(next->oid)))
            next = &object;
    }
    return next;
}

std::string echo(const ber::Request &request)
{
    std::string varbinds;
    for (const std::string &name : request.names)
        varbinds += ber::varbind(name, ber::null());
    return varbinds;
}

// The agent's answer to request number n, or nothing.
std::string answer(const Agent &agent, const ber::Request &request, int n)
{
    if (n < agent.answerFrom || n >= agent.answerUntil || request.community != agent.community ||
        (agent.v1Only && request.version != 0))
        return "";
    bool v1 = request.version == 0 || (agent.nextErrorsOfV1 && request.pduTag == 0xA1);
    auto reply = [&](const std::string &varbinds, int status, int index) {
        return ber::response((int)request.version, request.requestId, varbinds, status, index, agent.community);
    };
    // An agent failing a GET may still fill in values: the error says they count for nothing.
    bool getError = request.pduTag == 0xA0 && agent.getError;
    std::string varbinds;
    for (size_t i = 0; i < request.names.size(); ++i) {
        const std::string &name = request.names[i];
        const Object *object = request.pduTag == 0xA0 ? find(agent, name) : findNext(agent, name);
        if (!object && v1 && !getError)
            return reply(echo(request), 2, (int)i + 1);
        if (!object)
            varbinds += ber::varbind(name, request.pduTag == 0xA0 ? ber::noSuchObject() : ber::endOfMibView());
        else
            varbinds += ber::varbind(object->oid, object->value);
    }
    return reply(varbinds, getError ? agent.getError : 0, 0);
}

struct Conversation {
    std::vector<std::string> transcript;    // each request sent, and "closed" when the port was
    std::unique_ptr<SnmpAsk> ask = std::unique_ptr<SnmpAsk>(new SnmpAsk);
    int longestRequest = 0;
};

// The asking against the agent until it is over.
void converse(const Agent &agent, Conversation *conversation, const char *community = "public")
{
    SnmpAsk *ask = conversation->ask.get();
    startSnmpAsk(ask, community, FIRST_ID);
    for (int n = 0; !snmpDone(*ask); ++n) {
        ASSERT_LT(n, 200) << "the asking does not end";
        unsigned char out[SNMP_REQUEST_SIZE];
        int length = snmpRequest(*ask, out, sizeof out);
        ASSERT_GT(length, 0) << "no request while the asking is not over";
        conversation->longestRequest = std::max(conversation->longestRequest, length);
        ber::Request request = ber::readRequest(std::string((const char *)out, length));
        ASSERT_TRUE(request.read) << ber::hex(std::string((const char *)out, length));
        EXPECT_EQ(request.community, community);
        EXPECT_EQ(request.errorStatus, 0);
        EXPECT_EQ(request.errorIndex, 0);
        EXPECT_TRUE(request.nullValues);
        conversation->transcript.push_back(describe(request));
        if (n == agent.closedAt) {
            snmpPortClosed(ask);
            conversation->transcript.push_back("closed");
            continue;
        }
        std::string datagram = answer(agent, request, n);
        if (datagram.empty())
            snmpNoAnswer(ask);
        else
            ASSERT_TRUE(snmpTakeAnswer(ask, (const unsigned char *)datagram.data(), (int)datagram.size()))
                << ber::hex(datagram);
    }
    unsigned char out[SNMP_REQUEST_SIZE];
    EXPECT_EQ(snmpRequest(*ask, out, sizeof out), 0);
}

std::string firmware(const FirmwareValue &value)
{
    if (!value.value[0] && !value.source[0])
        return "-";
    return std::string(value.value) + " (" + value.source + ")";
}

// The whole record in one line, so that a table row states all of it.
std::string summary(const SnmpRecord &record)
{
    static const char *const STATES[] = {"unknown", "ready", "not ready"};
    std::string text = record.answered ? "answered" : "unanswered";
    text += "; model " + std::string(record.model[0] ? record.model : "-");
    text += "; maker " + firmware(record.maker);
    text += "; entity fw " + firmware(record.entityFirmware);
    text += "; entity sw " + firmware(record.entitySoftware);
    text += "; sysDescr " + firmware(record.sysDescr);
    text += std::string("; ") + STATES[record.state] + " \"" + record.stateWords + "\"";
    text += "; printer \"" + std::string(record.printerStatus) + "\"";
    text += record.uptimeKnown ? "; up " + std::to_string(record.uptimeTicks) : "; up unknown";
    return text;
}

std::vector<std::string> times(int count, const std::string &line)
{
    return std::vector<std::string>(count, line);
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- Conversations ----

const std::vector<Object> FULL_PRINTER = {
    {HP_REV, ber::octets("2409048_052545")},   {HP_DATE, ber::octets("20240904")},
    {HR_DESCR, ber::octets("LASER 9000 dn")},  {SYS_DESCR, ber::octets("LASER 9000")},
    {HR_STATUS, ber::integer(2)},              {PR_STATUS, ber::integer(3)},
    {UPTIME, ber::timeticks(123456)},          {FW + ".1", ber::octets("FW 2.1")},
    {SW + ".1", ber::octets("SW 5.7")},        {LOGICAL, ber::octets("logical")},
};

std::vector<Object> fullPrinterWithout(const std::vector<std::string> &oids)
{
    std::vector<Object> objects;
    for (const Object &object : FULL_PRINTER)
        if (std::find(oids.begin(), oids.end(), object.oid) == oids.end())
            objects.push_back(object);
    return objects;
}

const std::string FULL_GET = "answered; model LASER 9000 dn; maker 2409048_052545 (SNMP 1.3.6.1.4.1.11.2.3.9.4.2.1.1.3.6.0)";
const std::string NO_MAKER = "answered; model LASER 9000 dn; maker -";
const std::string FULL_SYS = "; sysDescr LASER 9000 (SNMP 1.3.6.1.2.1.1.1.0); ready \"ready\"; printer \"idle\"; up 123456";
const std::string FULL_ENTITY =
    "; entity fw FW 2.1 (SNMP 1.3.6.1.2.1.47.1.1.1.1.9.1); entity sw SW 5.7 (SNMP 1.3.6.1.2.1.47.1.1.1.1.10.1)";
const std::string NO_ENTITY = "; entity fw -; entity sw -";
const std::string UNANSWERED = "unanswered; model -; maker -; entity fw -; entity sw -; sysDescr -; unknown \"\"; "
                               "printer \"\"; up unknown";

Agent agentOf(const std::vector<Object> &objects)
{
    Agent agent;
    agent.objects = objects;
    return agent;
}

Agent v1AgentOf(const std::vector<Object> &objects)
{
    Agent agent = agentOf(objects);
    agent.v1Only = true;
    return agent;
}

Agent withAnswers(Agent agent, int from, int until)
{
    agent.answerFrom = from;
    agent.answerUntil = until;
    return agent;
}

Agent closedAt(Agent agent, int n)
{
    agent.closedAt = n;
    return agent;
}

Agent withGetError(Agent agent, int status)
{
    agent.getError = status;
    return agent;
}

Agent withNextErrorsOfV1(Agent agent)
{
    agent.nextErrorsOfV1 = true;
    return agent;
}

// A v1 agent that has none of the objects: each GET names one fewer, the first being missing.
std::vector<std::string> v1RemovesAll()
{
    std::vector<std::string> transcript = times(3, std::string("2c get#0 ") + ALL);
    std::string names = ALL;
    for (int id = 1; id <= SNMP_GET_OBJECTS; ++id) {
        transcript.push_back("1 get#" + std::to_string(id) + " " + names);
        size_t blank = names.find(' ');
        names = blank == std::string::npos ? "" : names.substr(blank + 1);
    }
    return transcript + std::vector<std::string>{"1 next#11 fw sw", "1 next#12 sw"};
}

struct ConversationCase {
    const char *name;
    Agent agent;
    std::vector<std::string> transcript;
    std::string record;
};

const ConversationCase CONVERSATION_CASES[] = {
    {"V2cAnswersEverything", agentOf(FULL_PRINTER), {std::string("2c get#0 ") + ALL, "2c next#1 fw sw"},
     FULL_GET + FULL_ENTITY + FULL_SYS},
    {"V2cMissingObjectsAreNoValue",
     agentOf({{SYS_DESCR, ber::octets("LASER 9000")}, {HP_DATE, ber::noSuchInstance()}, {HR_STATUS, ber::integer(5)},
              {UPTIME, ber::timeticks(77)}}),
     {std::string("2c get#0 ") + ALL, "2c next#1 fw sw"},
     "answered; model LASER 9000; maker -; entity fw -; entity sw -; sysDescr LASER 9000 (SNMP 1.3.6.1.2.1.1.1.0); "
     "not ready \"not ready: hrDeviceStatus down\"; printer \"unknown\"; up 77"},
    {"V1RemovesMissingObjectsOneByOne",
     v1AgentOf({{KYOCERA, ber::octets("KY 2.0")}, {SYS_DESCR, ber::octets("LASER 9000")}, {HR_STATUS, ber::integer(3)},
                {UPTIME, ber::timeticks(500)}}),
     times(3, std::string("2c get#0 ") + ALL) +
         std::vector<std::string>{
             std::string("1 get#1 ") + ALL,
             "1 get#2 hpDate brother kyocera canon hrDescr sysDescr hrStatus prStatus uptime",
             "1 get#3 brother kyocera canon hrDescr sysDescr hrStatus prStatus uptime",
             "1 get#4 kyocera canon hrDescr sysDescr hrStatus prStatus uptime",
             "1 get#5 kyocera hrDescr sysDescr hrStatus prStatus uptime",
             "1 get#6 kyocera sysDescr hrStatus prStatus uptime",
             "1 get#7 kyocera sysDescr hrStatus uptime",
             "1 next#8 fw sw",     // both answered with the Kyocera object, past the columns
         },
     "answered; model LASER 9000; maker KY 2.0 (SNMP 1.3.6.1.4.1.1347.43.5.4.1.5.1.1); entity fw -; entity sw -; "
     "sysDescr LASER 9000 (SNMP 1.3.6.1.2.1.1.1.0); ready \"ready\"; printer \"unknown\"; up 500"},
    {"V1AgentWithNoneOfTheObjects", v1AgentOf({}), v1RemovesAll(),
     "answered; model -; maker -; entity fw -; entity sw -; sysDescr -; unknown \"state unknown\"; "
     "printer \"unknown\"; up unknown"},
    // Nothing past the software column (the maker objects would be): the agent's end of its MIB.
    {"V1WalksOnFromWhereItWas", v1AgentOf(fullPrinterWithout({SW + ".1", LOGICAL, HP_REV, HP_DATE})),
     times(3, std::string("2c get#0 ") + ALL) +
         std::vector<std::string>{
             std::string("1 get#1 ") + ALL,
             "1 get#2 hpDate brother kyocera canon hrDescr sysDescr hrStatus prStatus uptime",
             "1 get#3 brother kyocera canon hrDescr sysDescr hrStatus prStatus uptime",
             "1 get#4 kyocera canon hrDescr sysDescr hrStatus prStatus uptime",
             "1 get#5 canon hrDescr sysDescr hrStatus prStatus uptime",
             "1 get#6 hrDescr sysDescr hrStatus prStatus uptime",
             "1 next#7 fw sw",     // noSuchName 2: sw is over, fw is asked again as it was
             "1 next#8 fw",
         },
     NO_MAKER + "; entity fw FW 2.1 (SNMP 1.3.6.1.2.1.47.1.1.1.1.9.1); entity sw -" + FULL_SYS},
    {"NeverAnsweredGivesUpAfterV1", withAnswers(agentOf(FULL_PRINTER), 0, 0),
     times(3, std::string("2c get#0 ") + ALL) + times(3, std::string("1 get#1 ") + ALL), UNANSWERED},
    {"RetriesKeepTheRequestId", withAnswers(agentOf(FULL_PRINTER), 2, 1000),
     times(3, std::string("2c get#0 ") + ALL) + std::vector<std::string>{"2c next#1 fw sw"},
     FULL_GET + FULL_ENTITY + FULL_SYS},
    {"AnsweredV2cIsNotAskedInV1", withAnswers(agentOf(FULL_PRINTER), 0, 1),
     std::vector<std::string>{std::string("2c get#0 ") + ALL} + times(3, "2c next#1 fw sw"),
     FULL_GET + NO_ENTITY + FULL_SYS},
    {"PortClosedAtOnce", closedAt(agentOf(FULL_PRINTER), 0), {std::string("2c get#0 ") + ALL, "closed"}, UNANSWERED},
    {"PortClosedDuringTheWalk", closedAt(agentOf(FULL_PRINTER), 1),
     {std::string("2c get#0 ") + ALL, "2c next#1 fw sw", "closed"}, FULL_GET + NO_ENTITY + FULL_SYS},
    {"OtherErrorMeansNoValues", withGetError(agentOf(FULL_PRINTER), 5),
     {std::string("2c get#0 ") + ALL, "2c next#1 fw sw"},
     "answered; model -; maker -" + FULL_ENTITY + "; sysDescr -; unknown \"state unknown\"; printer \"unknown\"; up unknown"},
    {"V2cWithV1ErrorsInTheWalk", withNextErrorsOfV1(agentOf(fullPrinterWithout({SW + ".1", LOGICAL, HP_REV, HP_DATE}))),
     {std::string("2c get#0 ") + ALL, "2c next#1 fw sw", "2c next#2 fw"},
     NO_MAKER + "; entity fw FW 2.1 (SNMP 1.3.6.1.2.1.47.1.1.1.1.9.1); entity sw -" + FULL_SYS},
    {"WalkPassesEmptyValues",
     agentOf({{FW + ".1", ber::octets("")}, {FW + ".2", ber::octets("   ")}, {FW + ".3", ber::integer(7)},
              {FW + ".4", ber::octets("FW 4")}, {SW + ".1", ber::octets("SW 1")}}),
     {std::string("2c get#0 ") + ALL, "2c next#1 fw sw", "2c next#2 fw.1", "2c next#3 fw.2", "2c next#4 fw.3"},
     "answered; model -; maker -; entity fw FW 4 (SNMP 1.3.6.1.2.1.47.1.1.1.1.9.4); "
     "entity sw SW 1 (SNMP 1.3.6.1.2.1.47.1.1.1.1.10.1); sysDescr -; unknown \"state unknown\"; printer \"unknown\"; "
     "up unknown"},
    // The firmware column is empty: its GetNext answers with the software column's first.
    {"WalkLeavingItsColumnHasNoValue", agentOf({{SW + ".1", ber::octets("SW 1")}, {LOGICAL, ber::octets("x")}}),
     {std::string("2c get#0 ") + ALL, "2c next#1 fw sw"},
     "answered; model -; maker -; entity fw -; entity sw SW 1 (SNMP 1.3.6.1.2.1.47.1.1.1.1.10.1); sysDescr -; "
     "unknown \"state unknown\"; printer \"unknown\"; up unknown"},
    // A v2c agent names the asked instance again with endOfMibView: that walk is over.
    {"WalkToTheEndOfTheMib", agentOf({{FW + ".5", ber::octets("")}}),
     {std::string("2c get#0 ") + ALL, "2c next#1 fw sw", "2c next#2 fw.5"},
     "answered; model -; maker -; entity fw -; entity sw -; sysDescr -; unknown \"state unknown\"; "
     "printer \"unknown\"; up unknown"},
    {"WalkIntoTheNextTableHasNoValue",
     agentOf({{FW + ".5", ber::octets("")}, {FW + ".6", ber::octets("FW 6")}, {LOGICAL, ber::octets("x")}}),
     {std::string("2c get#0 ") + ALL, "2c next#1 fw sw", "2c next#2 fw.5"},
     "answered; model -; maker -; entity fw FW 6 (SNMP 1.3.6.1.2.1.47.1.1.1.1.9.6); entity sw -; sysDescr -; "
     "unknown \"state unknown\"; printer \"unknown\"; up unknown"},
};

class SnmpConversationTest : public ::testing::TestWithParam<ConversationCase> {};

TEST_P(SnmpConversationTest, AsksAndRecords)
{
    const ConversationCase &c = GetParam();
    Conversation conversation;
    converse(c.agent, &conversation);
    EXPECT_EQ(::testing::PrintToString(conversation.transcript), ::testing::PrintToString(c.transcript));
    EXPECT_EQ(summary(conversation.ask->record), c.record);
}

INSTANTIATE_TEST_SUITE_P(Conversations, SnmpConversationTest, ::testing::ValuesIn(CONVERSATION_CASES),
                         [](const ::testing::TestParamInfo<ConversationCase> &info) { return std::string(info.param.name); });

// ---- What the values mean ----

struct MeaningCase {
    const char *name;
    std::vector<Object> objects;
    std::string maker;
    std::string model;
    std::string sysDescr;
};

const MeaningCase MEANING_CASES[] = {
    {"FirstMakerWithAValueWins",
     {{HP_REV, ber::octets("")}, {HP_DATE, ber::noSuchInstance()}, {BROTHER, ber::octets("  \t ")},
      {KYOCERA, ber::integer(5)}, {CANON, ber::octets("C 2.0")}},
     "C 2.0 (SNMP 1.3.6.1.4.1.1602.1.1.1.4.0)", "-", "-"},
    {"MakersInTheirOrder",
     {{CANON, ber::octets("C")}, {KYOCERA, ber::octets("K")}, {BROTHER, ber::octets("B")}, {HP_DATE, ber::octets("D")}},
     "D (SNMP 1.3.6.1.4.1.11.2.3.9.4.2.1.1.3.5.0)", "-", "-"},
    {"BrotherBeforeKyocera", {{KYOCERA, ber::octets("K")}, {BROTHER, ber::octets("B 1.02")}},
     "B 1.02 (SNMP 1.3.6.1.4.1.2435.2.4.3.1240.6.5.0)", "-", "-"},
    {"HpDatecodeAsText", {{HP_DATE, ber::octets("2022-01-21")}}, "2022-01-21 (SNMP 1.3.6.1.4.1.11.2.3.9.4.2.1.1.3.5.0)",
     "-", "-"},
    {"HpDatecodeAfterTwoUnprintableBytes", {{HP_DATE, ber::octets(std::string("\x01\x15" "20201022"))}},
     "20201022 (SNMP 1.3.6.1.4.1.11.2.3.9.4.2.1.1.3.5.0)", "-", "-"},
    {"HpDatecodeOneUnprintableByteIsKept", {{HP_DATE, ber::octets(std::string("\x01" "2020"))}},
     "?2020 (SNMP 1.3.6.1.4.1.11.2.3.9.4.2.1.1.3.5.0)", "-", "-"},
    {"HpDatecodeOfTheTwoBytesAloneIsNone",
     {{HP_DATE, ber::octets(std::string("\x01\x15", 2))}, {CANON, ber::octets("C")}},
     "C (SNMP 1.3.6.1.4.1.1602.1.1.1.4.0)", "-", "-"},
    {"TwoBytesSkippedForTheDatecodeAlone", {{BROTHER, ber::octets(std::string("\x01\x15" "1.20"))}},
     "??1.20 (SNMP 1.3.6.1.4.1.2435.2.4.3.1240.6.5.0)", "-", "-"},
    {"EightBitBytesShowAsQuestionMarks",
     {{SYS_DESCR, ber::octets(std::string("Caf\xe9 \x01Printer\r\n\xff", 16))}},
     "-", "Caf? ?Printer???", "Caf? ?Printer??? (SNMP 1.3.6.1.2.1.1.1.0)"},
    {"ModelFromHrDeviceDescr", {{HR_DESCR, ber::octets(" LASER 9000 dn ")}, {SYS_DESCR, ber::octets("LASER")}}, "-",
     "LASER 9000 dn", "LASER (SNMP 1.3.6.1.2.1.1.1.0)"},
    {"EmptyHrDeviceDescrGivesSysDescr", {{HR_DESCR, ber::octets("")}, {SYS_DESCR, ber::octets("LASER")}}, "-", "LASER",
     "LASER (SNMP 1.3.6.1.2.1.1.1.0)"},
    {"ValuesCutAt255",
     {{HR_DESCR, ber::octets(std::string(300, 'm'))}, {KYOCERA, ber::octets(std::string(1000, 'k'))},
      {SYS_DESCR, ber::octets(std::string(256, 's'))}},
     std::string(255, 'k') + " (SNMP 1.3.6.1.4.1.1347.43.5.4.1.5.1.1)", std::string(255, 'm'),
     std::string(255, 's') + " (SNMP 1.3.6.1.2.1.1.1.0)"},
};

class SnmpMeaningTest : public ::testing::TestWithParam<MeaningCase> {};

TEST_P(SnmpMeaningTest, FirmwareAndModel)
{
    const MeaningCase &c = GetParam();
    Conversation conversation;
    converse(agentOf(c.objects), &conversation);
    const SnmpRecord &record = conversation.ask->record;
    EXPECT_EQ(firmware(record.maker), c.maker);
    EXPECT_EQ(std::string(record.model[0] ? record.model : "-"), c.model);
    EXPECT_EQ(firmware(record.sysDescr), c.sysDescr);
}

INSTANTIATE_TEST_SUITE_P(Meanings, SnmpMeaningTest, ::testing::ValuesIn(MEANING_CASES),
                         [](const ::testing::TestParamInfo<MeaningCase> &info) { return std::string(info.param.name); });

TEST(SnmpMeaning, WalkValuesAreShownLikeTheOthers)
{
    Conversation conversation;
    converse(agentOf({{FW + ".1", ber::octets(std::string(300, '\xe9'))}, {SW + ".7", ber::octets("\tS\x01 ")}}),
             &conversation);
    const SnmpRecord &record = conversation.ask->record;
    EXPECT_EQ(std::string(record.entityFirmware.value), std::string(255, '?'));
    EXPECT_STREQ(record.entitySoftware.value, "S?");
    EXPECT_STREQ(record.entitySoftware.source, "SNMP 1.3.6.1.2.1.47.1.1.1.1.10.7");
}

// A source names its OID as far as the room holds it.
TEST(SnmpMeaning, SourceOfALongNameIsCut)
{
    std::string name = FW;
    for (int i = 0; i < 10; ++i)
        name += ".4294967295";
    Conversation conversation;
    converse(agentOf({{name, ber::octets("FW 9")}, {SW + ".1", ber::octets("SW 1")}}), &conversation);
    const SnmpRecord &record = conversation.ask->record;
    EXPECT_STREQ(record.entityFirmware.value, "FW 9");
    EXPECT_EQ(std::string(record.entityFirmware.source), ("SNMP " + name).substr(0, SOURCE_SIZE - 1));
    EXPECT_STREQ(record.entitySoftware.value, "SW 1");
}

struct StatusCase {
    const char *name;
    std::string hrDeviceStatus;     // BER, or empty for none
    std::string hrPrinterStatus;
    std::string sysUpTime;
    PrinterState state;
    const char *stateWords;
    const char *printerStatus;
    bool uptimeKnown;
    unsigned long uptimeTicks;
};

const StatusCase STATUS_CASES[] = {
    {"UnknownOther", ber::integer(1), ber::integer(1), ber::timeticks(0), STATE_UNKNOWN, "state unknown", "other", true, 0},
    {"RunningUnknown", ber::integer(2), ber::integer(2), "", STATE_READY, "ready", "unknown", false, 0},
    {"WarningIdle", ber::integer(3), ber::integer(3), ber::timeticks(4294967295ull), STATE_READY, "ready", "idle", true,
     4294967295ul},
    {"TestingPrinting", ber::integer(4), ber::integer(4), "", STATE_NOT_READY, "not ready: hrDeviceStatus testing",
     "printing", false, 0},
    {"DownWarmup", ber::integer(5), ber::integer(5), "", STATE_NOT_READY, "not ready: hrDeviceStatus down", "warmup",
     false, 0},
    {"OutOfRangeAbove", ber::integer(6), ber::integer(6), "", STATE_UNKNOWN, "state unknown", "unknown", false, 0},
    {"OutOfRangeBelow", ber::integer(0), ber::integer(0), "", STATE_UNKNOWN, "state unknown", "unknown", false, 0},
    {"NotIntegers", ber::octets("2"), ber::octets("3"), ber::integer(100), STATE_UNKNOWN, "state unknown", "unknown",
     false, 0},
    {"Missing", "", "", "", STATE_UNKNOWN, "state unknown", "unknown", false, 0},
};

TEST(SnmpMeaning, StateAndUptime)
{
    for (const StatusCase &c : STATUS_CASES) {
        SCOPED_TRACE(c.name);
        std::vector<Object> objects;
        if (!c.hrDeviceStatus.empty())
            objects.push_back({HR_STATUS, c.hrDeviceStatus});
        if (!c.hrPrinterStatus.empty())
            objects.push_back({PR_STATUS, c.hrPrinterStatus});
        if (!c.sysUpTime.empty())
            objects.push_back({UPTIME, c.sysUpTime});
        Conversation conversation;
        converse(agentOf(objects), &conversation);
        const SnmpRecord &record = conversation.ask->record;
        EXPECT_EQ(record.state, c.state);
        EXPECT_STREQ(record.stateWords, c.stateWords);
        EXPECT_STREQ(record.printerStatus, c.printerStatus);
        EXPECT_EQ(record.uptimeKnown, c.uptimeKnown);
        EXPECT_EQ(record.uptimeTicks, c.uptimeTicks);
    }
}

// ---- Limits ----

// A walk's name inside the column at step k; the value shows at one of them.
TEST(SnmpWalk, GivesUpAfterItsSteps)
{
    for (int valueAt : {SNMP_WALK_STEPS, SNMP_WALK_STEPS + 1}) {
        SCOPED_TRACE("value at step " + std::to_string(valueAt));
        Agent agent;
        for (int k = 1; k <= SNMP_WALK_STEPS + 8; ++k)
            agent.objects.push_back({FW + "." + std::to_string(k), ber::octets(k == valueAt ? "late" : "")});
        Conversation conversation;
        converse(agent, &conversation);
        int fwSteps = 0;
        for (const std::string &line : conversation.transcript)
            fwSteps += line.find(" next#") != std::string::npos && line.find(" fw") != std::string::npos;
        EXPECT_EQ(fwSteps, SNMP_WALK_STEPS);
        EXPECT_STREQ(conversation.ask->record.entityFirmware.value, valueAt <= SNMP_WALK_STEPS ? "late" : "");
    }
}

// An agent that answers a GetNext with the name it was asked loops no longer than the steps.
TEST(SnmpWalk, AgentRepeatingTheNameIsBounded)
{
    SnmpAsk ask;
    startSnmpAsk(&ask, "public", FIRST_ID);
    int requests = 0;
    unsigned char out[SNMP_REQUEST_SIZE];
    for (int length; (length = snmpRequest(ask, out, sizeof out)) > 0 && requests < 100; ++requests) {
        ber::Request request = ber::readRequest(std::string((const char *)out, length));
        std::string varbinds;
        for (const std::string &name : request.names)
            varbinds += ber::varbind(request.pduTag == 0xA0 ? name : FW + ".1", ber::octets(""));
        std::string datagram = ber::response(1, request.requestId, varbinds);
        ASSERT_TRUE(snmpTakeAnswer(&ask, (const unsigned char *)datagram.data(), (int)datagram.size()));
    }
    EXPECT_TRUE(snmpDone(ask));
    EXPECT_EQ(requests, 1 + SNMP_WALK_STEPS);
}

TEST(SnmpAsking, CommunityIsSent)
{
    Agent agent = agentOf(FULL_PRINTER);
    agent.community = "s3cret";
    Conversation conversation;
    converse(agent, &conversation, "s3cret");
    EXPECT_EQ(summary(conversation.ask->record), FULL_GET + FULL_ENTITY + FULL_SYS);
}

// The longest names an agent can make the walk ask after, with the longest community.
TEST(SnmpAsking, LongestRequestFits)
{
    std::string name = FW;
    for (int part = 13; part <= OID_MAX_PARTS; ++part)
        name += ".4294967295";
    std::string software = SW;
    for (int part = 13; part <= OID_MAX_PARTS; ++part)
        software += ".4294967295";
    Agent agent = agentOf({{name, ber::octets("")}, {software, ber::octets("")}});
    agent.community = std::string(SNMP_COMMUNITY_SIZE - 1, 'c');
    Conversation conversation;
    converse(agent, &conversation, agent.community.c_str());
    ASSERT_EQ(conversation.transcript.size(), 3u);
    EXPECT_EQ(conversation.transcript[2], "2c next#2 " + label(name) + " " + label(software));
    EXPECT_GT(conversation.longestRequest, 1400);
    EXPECT_LE(conversation.longestRequest, SNMP_REQUEST_SIZE);
}

TEST(SnmpAsking, CommunityTooLongAsksNothing)
{
    SnmpAsk ask;
    startSnmpAsk(&ask, std::string(SNMP_COMMUNITY_SIZE, 'c').c_str(), FIRST_ID);
    unsigned char out[SNMP_REQUEST_SIZE];
    EXPECT_TRUE(snmpDone(ask));
    EXPECT_EQ(snmpRequest(ask, out, sizeof out), 0);
    EXPECT_FALSE(ask.record.answered);
}

// Ids are INTEGER32 and stay positive: the first takes the low 31 bits, the next wraps to 0.
TEST(SnmpAsking, RequestIdsStayPositive)
{
    SnmpAsk ask;
    startSnmpAsk(&ask, "public", 0xFFFFFFFFul);
    unsigned char out[SNMP_REQUEST_SIZE];
    ber::Request first = ber::readRequest(std::string((const char *)out, snmpRequest(ask, out, sizeof out)));
    EXPECT_EQ(first.requestId, 0x7FFFFFFF);
    std::string datagram = ber::response(1, first.requestId, "");
    ASSERT_TRUE(snmpTakeAnswer(&ask, (const unsigned char *)datagram.data(), (int)datagram.size()));
    ber::Request second = ber::readRequest(std::string((const char *)out, snmpRequest(ask, out, sizeof out)));
    EXPECT_EQ(second.requestId, 0);
}

// ---- Datagrams that are not the answer ----

TEST(SnmpAsking, IgnoresWhatIsNotTheAnswer)
{
    SnmpAsk ask;
    startSnmpAsk(&ask, "public", FIRST_ID);
    unsigned char out[SNMP_REQUEST_SIZE];
    std::string request((const char *)out, snmpRequest(ask, out, sizeof out));
    long long id = ber::readRequest(request).requestId;
    std::string values = ber::varbind(SYS_DESCR, ber::octets("LASER 9000")) + ber::varbind(HR_STATUS, ber::integer(2));
    std::string good = ber::response(1, id, values);
    const struct {
        const char *name;
        std::string bytes;
    } others[] = {
        {"IdOneMore", ber::response(1, id + 1, values)},
        {"IdOneLess", ber::response(1, id - 1, values)},
        {"RequestItself", request},
        {"GetRequestTag", ber::response(1, id, values, 0, 0, "public", 0xA0)},
        {"TrapTag", ber::response(1, id, values, 0, 0, "public", 0xA7)},
        {"Truncated", good.substr(0, good.size() - 1)},
        {"ByteOver", good + std::string(1, '\0')},
        {"VersionThree", ber::response(3, id, values)},
        {"Empty", ""},
    };
    for (const auto &other : others) {
        SCOPED_TRACE(other.name);
        EXPECT_FALSE(snmpTakeAnswer(&ask, (const unsigned char *)other.bytes.data(), (int)other.bytes.size()));
        EXPECT_FALSE(ask.record.answered);
        EXPECT_EQ(std::string((const char *)out, snmpRequest(ask, out, sizeof out)), request);
    }
    ASSERT_TRUE(snmpTakeAnswer(&ask, (const unsigned char *)good.data(), (int)good.size()));
    EXPECT_STREQ(ask.record.model, "LASER 9000");
    EXPECT_EQ(ask.record.state, STATE_READY);
    // A second copy of the same answer (the agent's answer to a retry) is no answer to the walk.
    std::string walk((const char *)out, snmpRequest(ask, out, sizeof out));
    EXPECT_FALSE(snmpTakeAnswer(&ask, (const unsigned char *)good.data(), (int)good.size()));
    EXPECT_EQ(std::string((const char *)out, snmpRequest(ask, out, sizeof out)), walk);
    // Once the asking is over nothing is taken.
    snmpPortClosed(&ask);
    std::string next = ber::response(1, ber::readRequest(walk).requestId, "");
    EXPECT_FALSE(snmpTakeAnswer(&ask, (const unsigned char *)next.data(), (int)next.size()));
}

// GetNext answers that end both walks with no value: fewer varbinds than asked cannot say which
// column is which; a name that is the column itself is not inside it (the agent did not move on).
TEST(SnmpWalk, AnswersThatEndIt)
{
    const struct {
        const char *name;
        std::string varbinds;
    } cases[] = {
        {"TooFewVarbinds", ber::varbind(FW + ".1", ber::octets("FW 1"))},
        {"TheColumnsThemselves", ber::varbind(FW, ber::octets("FW 1")) + ber::varbind(SW, ber::octets("SW 1"))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SnmpAsk ask;
        startSnmpAsk(&ask, "public", FIRST_ID);
        unsigned char out[SNMP_REQUEST_SIZE];
        ber::Request get = ber::readRequest(std::string((const char *)out, snmpRequest(ask, out, sizeof out)));
        std::string datagram = ber::response(1, get.requestId, "");
        ASSERT_TRUE(snmpTakeAnswer(&ask, (const unsigned char *)datagram.data(), (int)datagram.size()));
        ber::Request next = ber::readRequest(std::string((const char *)out, snmpRequest(ask, out, sizeof out)));
        ASSERT_EQ(describe(next), "2c next#1 fw sw");
        datagram = ber::response(1, next.requestId, c.varbinds);
        ASSERT_TRUE(snmpTakeAnswer(&ask, (const unsigned char *)datagram.data(), (int)datagram.size()));
        EXPECT_TRUE(snmpDone(ask));
        EXPECT_STREQ(ask.record.entityFirmware.value, "");
        EXPECT_STREQ(ask.record.entitySoftware.value, "");
    }
}

// v1 answers with an error-index that names no varbind are no noSuchName of an object.
TEST(SnmpAsking, NoSuchNameWithoutItsObjectEndsTheGet)
{
    for (int index : {0, SNMP_GET_OBJECTS + 1, -1}) {
        SCOPED_TRACE("error-index " + std::to_string(index));
        SnmpAsk ask;
        startSnmpAsk(&ask, "public", FIRST_ID);
        unsigned char out[SNMP_REQUEST_SIZE];
        ber::Request get = ber::readRequest(std::string((const char *)out, snmpRequest(ask, out, sizeof out)));
        std::string datagram = ber::response(0, get.requestId, echo(get), 2, index);
        ASSERT_TRUE(snmpTakeAnswer(&ask, (const unsigned char *)datagram.data(), (int)datagram.size()));
        ber::Request next = ber::readRequest(std::string((const char *)out, snmpRequest(ask, out, sizeof out)));
        EXPECT_EQ(describe(next), "2c next#1 fw sw");
    }
}

}  // namespace
