// Reading a printer's answer to the PJL query: the model and the firmware as PJL printers give
// them, the echo that ends the answer, and answers that try to break a log line or a screen.
#include "pjl_answer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char *const TOKEN = "FLASH42-7";

std::string answer(const std::string &config, const std::string &id = "\"LASER 9000\"")
{
    return "@PJL INFO ID\r\n" + id + "\r\n\f@PJL INFO CONFIG\r\n" + config + "\f@PJL ECHO FLASH42-7\r\n\f";
}

struct AnswerCase {
    const char *name;
    std::string bytes;
    const char *model;
    const char *firmware;
};

const AnswerCase ANSWER_CASES[] = {
    {"DatecodeAmongOtherLines",
     answer("IN TRAYS [2 ENUMERATED]\r\n\tINTRAY1 250\r\nMEMORY=65536\r\nFIRMWARE DATECODE=20240101 1.0\r\n"),
     "LASER 9000", "20240101 1.0"},
    {"FirmwareNameInAnyCase", answer("Firmware Version=\"2.1.7\"\r\nDATECODE=19990101\r\n"), "LASER 9000", "2.1.7"},
    {"NoFirmwareLineGivesTheModel", answer("MEMORY=65536\r\n"), "LASER 9000", "LASER 9000"},
    {"LineEndsOfLfOnly", "@PJL INFO ID\n\"P 1\"\n\f@PJL INFO CONFIG\nDATECODE=77\n\f@PJL ECHO FLASH42-7\n\f", "P 1",
     "77"},
    // A line named FIRMWARE without a value is no firmware line: the value counts, not the word.
    {"FirmwareWordInAHeading", answer("FIRMWARE [1 LIST]\r\nDATECODE=5\r\n"), "LASER 9000", "5"},
    {"NothingButTheEcho", "@PJL ECHO FLASH42-7\r\n\f", "", "unknown"},
    // Tabs, a lone CR inside a value is a line end; a control byte and 8-bit bytes show as '?'.
    {"HostileBytesShowAsQuestionMarks", answer(std::string("DATECODE=1\t2\x01" "3\xff\r\n"), "\"M\tX\""), "M?X",
     "1?2?3?"},
};

class PjlAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(PjlAnswerTest, ReadsModelAndFirmware)
{
    const AnswerCase &c = GetParam();
    PjlAnswer read;
    ASSERT_TRUE(pjlEchoArrived(c.bytes.data(), (int)c.bytes.size(), 0, TOKEN));
    readPjlAnswer(c.bytes.data(), (int)c.bytes.size(), &read);
    EXPECT_STREQ(read.model, c.model);
    EXPECT_STREQ(read.firmware, c.firmware);
}

INSTANTIATE_TEST_SUITE_P(Answers, PjlAnswerTest, ::testing::ValuesIn(ANSWER_CASES),
                         [](const ::testing::TestParamInfo<AnswerCase> &info) { return std::string(info.param.name); });

TEST(PjlAnswerLimits, EveryValueIsCutAt255Characters)
{
    std::string bytes = answer("DATECODE=" + std::string(100000, 'x') + "\r\n", std::string(300, 'm'));
    PjlAnswer read;
    readPjlAnswer(bytes.data(), (int)bytes.size(), &read);
    EXPECT_EQ(std::string(read.model), std::string(255, 'm'));
    EXPECT_EQ(std::string(read.firmware), std::string(255, 'x'));
}

TEST(PjlAnswerLimits, EveryByteOfAValueIsPrintable)
{
    std::string every;
    for (int c = 0; c < 256; ++c)
        if (c != '\r' && c != '\n' && c != '\f')
            every += static_cast<char>(c);
    std::string bytes = answer("DATECODE=" + every + "\r\n");
    PjlAnswer read;
    readPjlAnswer(bytes.data(), (int)bytes.size(), &read);
    ASSERT_GT(strlen(read.firmware), 200u);
    for (const char *c = read.firmware; *c; ++c)
        EXPECT_TRUE(*c >= 0x20 && *c <= 0x7e) << "byte " << (int)(unsigned char)*c;
}

struct EchoCase {
    const char *name;
    std::string bytes;
    int from;
    bool arrived;
};

const EchoCase ECHO_CASES[] = {
    {"Whole", "@PJL ECHO FLASH42-7\r\n\f", 0, true},
    {"AnotherToken", "@PJL ECHO FLASH42-8\r\n\f", 0, false},
    {"TokenAsPrefixOfALongerOne", "@PJL ECHO FLASH42-77\r\n", 0, false},
    {"InsideAnotherLine", "xx@PJL ECHO FLASH42-7\r\n", 0, false},
    // The last read brought only the echo line's end: the line began in an earlier read.
    {"LineStartedInAnEarlierRead", "@PJL INFO ID\r\n@PJL ECHO FLASH42-7\r\n", 30, true},
};

class PjlEchoTest : public ::testing::TestWithParam<EchoCase> {};

TEST_P(PjlEchoTest, EchoArrived)
{
    const EchoCase &c = GetParam();
    EXPECT_EQ(pjlEchoArrived(c.bytes.data(), (int)c.bytes.size(), c.from, TOKEN), c.arrived);
}

INSTANTIATE_TEST_SUITE_P(Echoes, PjlEchoTest, ::testing::ValuesIn(ECHO_CASES),
                         [](const ::testing::TestParamInfo<EchoCase> &info) { return std::string(info.param.name); });

TEST(PjlQuery, IsOnePjlJobWithTheThreeCommands)
{
    char query[PJL_QUERY_SIZE];
    formatPjlQuery(TOKEN, query);
    EXPECT_STREQ(query, "\x1b%-12345X@PJL\r\n@PJL INFO ID\r\n@PJL INFO CONFIG\r\n@PJL ECHO FLASH42-7\r\n\x1b%-12345X");
}

TEST(FirmwareContains, IgnoresTheCaseOfLetters)
{
    EXPECT_TRUE(firmwareContains("20240101 V2.0", "v2.0"));
    EXPECT_TRUE(firmwareContains("abc", ""));
    EXPECT_FALSE(firmwareContains("20240101 1.0", "2.0"));
}

} // namespace
