// Reading a printer's answer to the PJL query in the dialects printers speak: the echoes that
// frame each command's answer, what an earlier client left in the buffer, the model, the
// firmware and its source, the state, and answers that try to break a log line or a screen.
#include "pjl_answer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char *const TOKEN = "FLASH42-7";

std::string echo(int n)
{
    return "@PJL ECHO FLASH42-7-" + std::to_string(n) + "\r\n\f";
}

// An answer as most printers give it: each command's own line, CR LF lines, a form feed, and
// the run's echoes between the commands.
std::string answer(const std::string &id, const std::string &config, const std::string &prodinfo = "?\r\n",
                   const std::string &status = "CODE=10001\r\nDISPLAY=\"Ready\"\r\nONLINE=TRUE\r\n")
{
    return echo(0) + "@PJL INFO ID\r\n" + id + "\f" + echo(1) + "@PJL INFO CONFIG\r\n" + config + "\f" + echo(2) +
           "@PJL INFO PRODINFO\r\n" + prodinfo + "\f" + echo(3) + "@PJL INFO STATUS\r\n" + status + "\f" + echo(4);
}

const std::string CONFIG = "IN TRAYS [2 ENUMERATED]\r\n\tINTRAY1 250\r\nMEMORY=65536\r\nFIRMWARE DATECODE=20240101\r\n";

struct AnswerCase {
    const char *name;
    std::string bytes;
    const char *model;
    const char *configFirmware;     // and its source, below
    const char *configSource;
    const char *prodinfoFirmware;
    const char *idFirmware;
    PrinterState state;
    const char *stateWords;
};

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

const std::string USUAL = answer("\"LASER 9000\"\r\n", CONFIG);

const AnswerCase ANSWER_CASES[] = {
    {"Usual", USUAL, "LASER 9000", "20240101", "INFO CONFIG FIRMWARE DATECODE", "", "LASER 9000", STATE_READY, "ready"},
    {"LfLines", replaced(USUAL, "\r\n", "\n"), "LASER 9000", "20240101", "INFO CONFIG FIRMWARE DATECODE", "",
     "LASER 9000", STATE_READY, "ready"},
    {"BlankAfterTheCommandsWord", replaced(USUAL, "@PJL INFO ID\r\n", "@PJL INFO ID \r\n"), "LASER 9000", "20240101",
     "INFO CONFIG FIRMWARE DATECODE", "", "LASER 9000", STATE_READY, "ready"},
    {"NoQuotes", answer("LASER 9000\r\n", CONFIG), "LASER 9000", "20240101", "INFO CONFIG FIRMWARE DATECODE", "",
     "LASER 9000", STATE_READY, "ready"},
    {"EmptyId", answer("\r\n", CONFIG), "", "20240101", "INFO CONFIG FIRMWARE DATECODE", "", "", STATE_READY, "ready"},
    {"QuotedEmptyId", answer("\"\"\r\n", CONFIG), "", "20240101", "INFO CONFIG FIRMWARE DATECODE", "", "",
     STATE_READY, "ready"},
    {"EotAfterTheFormFeed", replaced(USUAL, "\f", "\f\x04"), "LASER 9000", "20240101",
     "INFO CONFIG FIRMWARE DATECODE", "", "LASER 9000", STATE_READY, "ready"},
    {"NulAndEotBeforeTheCommandsLine", replaced(USUAL, "@PJL INFO", std::string("\0\x04", 2) + "@PJL INFO"),
     "LASER 9000", "20240101", "INFO CONFIG FIRMWARE DATECODE", "", "LASER 9000", STATE_READY, "ready"},
    {"EscInPlaceOfTheFormFeed", replaced(USUAL, "\f", "\x1b"), "LASER 9000", "20240101",
     "INFO CONFIG FIRMWARE DATECODE", "", "LASER 9000", STATE_READY, "ready"},
    {"NoFormFeedAtAll", replaced(USUAL, "\f", ""), "LASER 9000", "20240101", "INFO CONFIG FIRMWARE DATECODE", "",
     "LASER 9000", STATE_READY, "ready"},
    // Each answer its value alone: the echoes alone say which command it answers.
    {"NoCommandLinesEchoed",
     echo(0) + "\"LASER 9000\"\r\n\f" + echo(1) + CONFIG + "\f" + echo(2) + "?\r\n\f" + echo(3) + "CODE=10001\r\n\f" +
         echo(4),
     "LASER 9000", "20240101", "INFO CONFIG FIRMWARE DATECODE", "", "LASER 9000", STATE_READY, "ready"},
    {"QuotedQuestionMarkForConfig", answer("\"LASER 9000\"\r\n", "\"?\"\r\n"), "LASER 9000", "", "", "", "LASER 9000",
     STATE_READY, "ready"},
    {"NothingForConfig",
     echo(0) + "@PJL INFO ID\r\n\"LASER 9000\"\r\n\f" + echo(1) + echo(2) + "@PJL INFO STATUS\r\nCODE=10001\r\n\f" + echo(3) + echo(4),
     "LASER 9000", "", "", "", "LASER 9000", STATE_READY, "ready"},
    // An earlier client's answers wait in the buffer, its own echo among them: none of it counts.
    {"EarlierClientsAnswersBeforeOurs",
     "@PJL INFO ID\r\n\"OLD MODEL\"\r\n\f@PJL INFO CONFIG\r\nFIRMWARE DATECODE=19990101\r\n\f@PJL ECHO FLASH1-1-4\r\n\f" +
         USUAL,
     "LASER 9000", "20240101", "INFO CONFIG FIRMWARE DATECODE", "", "LASER 9000", STATE_READY, "ready"},
    {"ProdinfoOnly",
     answer("?\r\n", "?\r\n", "ProductName = LASER 9000 MFP\r\nFormatterNumber = Q910\r\nFirmwareDateCode = 20201022\r\n"),
     "", "", "", "20201022", "", STATE_READY, "ready"},
    {"ProdinfoDateCodeWinsOverOtherFirmwareNames",
     answer("?\r\n", "?\r\n", "FirmwareBundleVersion = 5.3\r\nFirmwareDateCode = 20201022\r\n"), "", "", "", "20201022",
     "", STATE_READY, "ready"},
    {"StatusNotReadyByCode",
     answer("\"LASER 9000\"\r\n", CONFIG, "?\r\n", "CODE=40021\r\nDISPLAY=\"CLOSE DOOR\"\r\nONLINE=FALSE\r\n"),
     "LASER 9000", "20240101", "INFO CONFIG FIRMWARE DATECODE", "", "LASER 9000", STATE_NOT_READY,
     "not ready: 40021 CLOSE DOOR"},
    {"StatusOfflineWithAReadyCode", answer("\"L\"\r\n", CONFIG, "?\r\n", "CODE=10001\r\nONLINE=FALSE\r\n"), "L",
     "20240101", "INFO CONFIG FIRMWARE DATECODE", "", "L", STATE_NOT_READY, "not ready: 10001"},
    {"StatusHardwareError", answer("\"L\"\r\n", CONFIG, "?\r\n", "CODE=50003\r\nDISPLAY=\"50.3 FUSER ERROR\"\r\n"), "L",
     "20240101", "INFO CONFIG FIRMWARE DATECODE", "", "L", STATE_NOT_READY, "not ready: 50003 50.3 FUSER ERROR"},
    {"StatusPowerSaveIsReady", answer("\"L\"\r\n", CONFIG, "?\r\n", "CODE=35078\r\nONLINE=TRUE\r\n"), "L", "20240101",
     "INFO CONFIG FIRMWARE DATECODE", "", "L", STATE_READY, "ready"},
    {"StatusCodeOutsideTheGroupsIsUnknown", answer("\"L\"\r\n", CONFIG, "?\r\n", "CODE=25000\r\n"), "L", "20240101",
     "INFO CONFIG FIRMWARE DATECODE", "", "L", STATE_UNKNOWN, "state unknown"},
    {"NoStatusAnswer", answer("\"L\"\r\n", CONFIG, "?\r\n", "?\r\n"), "L", "20240101", "INFO CONFIG FIRMWARE DATECODE",
     "", "L", STATE_UNKNOWN, "state unknown"},
    // A printer that answers out of order still names each answer by its command's line.
    {"AnswersOutOfOrder",
     echo(0) + "@PJL INFO CONFIG\r\nDATECODE=77\r\n\f@PJL INFO ID\r\n\"P 1\"\r\n\f" + echo(1) + echo(2) + echo(3) + echo(4),
     "P 1", "77", "INFO CONFIG DATECODE", "", "P 1", STATE_UNKNOWN, "state unknown"},
    // A line named FIRMWARE without a value is no firmware line: the value counts, not the word.
    {"FirmwareWordInAHeading", answer("\"L\"\r\n", "FIRMWARE [1 LIST]\r\nDATECODE=5\r\n"), "L", "5",
     "INFO CONFIG DATECODE", "", "L", STATE_READY, "ready"},
    // Tabs and control bytes show as '?'; a lone CR, NUL or ESC ends a line.
    {"HostileBytesShowAsQuestionMarks", answer("\"M\tX\x01\"\r\n", std::string("DATECODE=1\t2\x7f" "3\xff\r\n")), "M?X?",
     "1?2?3?", "INFO CONFIG DATECODE", "", "M?X?", STATE_READY, "ready"},
};

void PrintTo(const AnswerCase &c, std::ostream *out)
{
    *out << c.name;
}

class PjlAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(PjlAnswerTest, ReadsEveryCommandsAnswer)
{
    const AnswerCase &c = GetParam();
    unsigned seen = 0;
    EXPECT_TRUE(pjlEchoesArrived(c.bytes.data(), (int)c.bytes.size(), 0, TOKEN, &seen));
    PjlAnswer read;
    readPjlAnswer(c.bytes.data(), (int)c.bytes.size(), TOKEN, &read);
    EXPECT_TRUE(read.answered);
    EXPECT_STREQ(read.model, c.model);
    EXPECT_STREQ(read.config.value, c.configFirmware);
    if (c.configFirmware[0]) {
        EXPECT_STREQ(read.config.source, c.configSource);
    }
    EXPECT_STREQ(read.prodinfo.value, c.prodinfoFirmware);
    EXPECT_STREQ(read.id.value, c.idFirmware);
    EXPECT_EQ(read.state, c.state);
    EXPECT_STREQ(read.stateWords, c.stateWords);
}

INSTANTIATE_TEST_SUITE_P(Dialects, PjlAnswerTest, ::testing::ValuesIn(ANSWER_CASES),
                         [](const ::testing::TestParamInfo<AnswerCase> &info) { return std::string(info.param.name); });

TEST(PjlAnswerSources, ProdinfoNamesItsSourceAndProduct)
{
    std::string bytes = answer("\r\n", "?\r\n", "ProductName = LASER 9000 MFP\r\nFirmwareDateCode = 20201022\r\n");
    PjlAnswer read;
    readPjlAnswer(bytes.data(), (int)bytes.size(), TOKEN, &read);
    EXPECT_STREQ(read.prodinfo.source, "INFO PRODINFO FirmwareDateCode");
    EXPECT_STREQ(read.product, "LASER 9000 MFP");
    EXPECT_STREQ(read.id.source, "");
}

TEST(PjlAnswerSources, WithoutTheFirstEchoNothingCounts)
{
    std::string bytes = "@PJL INFO ID\r\n\"OLD\"\r\n\f@PJL INFO CONFIG\r\nDATECODE=1\r\n\f@PJL ECHO FLASH42-7-1\r\n";
    PjlAnswer read;
    readPjlAnswer(bytes.data(), (int)bytes.size(), TOKEN, &read);
    EXPECT_FALSE(read.answered);
    EXPECT_STREQ(read.model, "");
    EXPECT_STREQ(read.config.value, "");
}

TEST(PjlAnswerSources, SomeCommandsAnsweredAreAnAnswer)
{
    std::string bytes = echo(0) + "@PJL INFO ID\r\n\"P\"\r\n\f" + echo(1);
    PjlAnswer read;
    readPjlAnswer(bytes.data(), (int)bytes.size(), TOKEN, &read);
    EXPECT_TRUE(read.answered);
    EXPECT_STREQ(read.model, "P");
    EXPECT_STREQ(read.stateWords, "state unknown");
}

TEST(PjlAnswerLimits, EveryValueIsCutAt255Characters)
{
    std::string bytes = answer(std::string(300, 'm') + "\r\n", "DATECODE=" + std::string(100000, 'x') + "\r\n");
    PjlAnswer read;
    readPjlAnswer(bytes.data(), (int)bytes.size(), TOKEN, &read);
    EXPECT_EQ(std::string(read.model), std::string(255, 'm'));
    EXPECT_EQ(std::string(read.config.value), std::string(255, 'x'));
}

TEST(PjlAnswerLimits, EveryByteOfAValueIsPrintable)
{
    std::string every;
    for (int c = 0; c < 256; ++c)
        if (c != '\r' && c != '\n' && c != '\f' && c != 0 && c != 4 && c != 0x1b)
            every += static_cast<char>(c);
    std::string bytes = answer("\"L\"\r\n", "DATECODE=" + every + "\r\n");
    PjlAnswer read;
    readPjlAnswer(bytes.data(), (int)bytes.size(), TOKEN, &read);
    ASSERT_GT(strlen(read.config.value), 200u);
    for (const char *c = read.config.value; *c; ++c)
        EXPECT_TRUE(*c >= 0x20 && *c <= 0x7e) << "byte " << (int)(unsigned char)*c;
}

struct EchoCase {
    const char *name;
    std::string bytes;
    int from;
    unsigned seen;      // the echoes found
};

const EchoCase ECHO_CASES[] = {
    {"All", echo(0) + echo(1) + echo(2) + echo(3) + echo(4), 0, 0x1f},
    {"TheLastWithoutALineEnd", echo(0) + echo(1) + echo(2) + echo(3) + "@PJL ECHO FLASH42-7-4", 0, 0x1f},
    {"AnotherToken", "@PJL ECHO FLASH42-8-0\r\n@PJL ECHO FLASH1-7-4\r\n", 0, 0},
    {"TokenWithoutItsNumber", "@PJL ECHO FLASH42-7\r\n", 0, 0},
    {"NumberPastTheCommands", "@PJL ECHO FLASH42-7-5\r\n@PJL ECHO FLASH42-7-44\r\n", 0, 0},
    {"InsideAnotherLine", "xx@PJL ECHO FLASH42-7-0\r\n", 0, 0},
    {"BlankAfter", "@PJL ECHO FLASH42-7-2 \r\n", 0, 0x4},
    // The last read brought only the echo line's end: the line began in an earlier read.
    {"LineStartedInAnEarlierRead", "@PJL INFO ID\r\n@PJL ECHO FLASH42-7-3\r\n", 30, 0x8},
};

void PrintTo(const EchoCase &c, std::ostream *out)
{
    *out << c.name;
}

class PjlEchoTest : public ::testing::TestWithParam<EchoCase> {};

TEST_P(PjlEchoTest, EchoesArrived)
{
    const EchoCase &c = GetParam();
    unsigned seen = 0;
    EXPECT_EQ(pjlEchoesArrived(c.bytes.data(), (int)c.bytes.size(), c.from, TOKEN, &seen), c.seen == 0x1f);
    EXPECT_EQ(seen, c.seen);
}

INSTANTIATE_TEST_SUITE_P(Echoes, PjlEchoTest, ::testing::ValuesIn(ECHO_CASES),
                         [](const ::testing::TestParamInfo<EchoCase> &info) { return std::string(info.param.name); });

TEST(PjlEchoes, ReadAByteAtATimeAsAtOnce)
{
    const std::string &bytes = USUAL;
    const int lastEchoEnd = (int)bytes.rfind("-4") + 2;
    unsigned seen = 0;
    for (int length = 1; length <= (int)bytes.size(); ++length)
        EXPECT_EQ(pjlEchoesArrived(bytes.data(), length, length - 1, TOKEN, &seen), length >= lastEchoEnd)
            << "after " << length << " of " << bytes.size() << " bytes";
}

TEST(PjlQuery, IsOnePjlJobEachCommandFramedByAnEcho)
{
    char query[PJL_QUERY_SIZE];
    formatPjlQuery(TOKEN, query);
    EXPECT_STREQ(query, "\x1b%-12345X@PJL\r\n@PJL ECHO FLASH42-7-0\r\n@PJL INFO ID\r\n@PJL ECHO FLASH42-7-1\r\n"
                        "@PJL INFO CONFIG\r\n@PJL ECHO FLASH42-7-2\r\n@PJL INFO PRODINFO\r\n@PJL ECHO FLASH42-7-3\r\n"
                        "@PJL INFO STATUS\r\n@PJL ECHO FLASH42-7-4\r\n\x1b%-12345X");
}

TEST(FirmwareContains, IgnoresTheCaseOfLetters)
{
    EXPECT_TRUE(firmwareContains("20240101 V2.0", "v2.0"));
    EXPECT_TRUE(firmwareContains("abc", ""));
    EXPECT_FALSE(firmwareContains("20240101 1.0", "2.0"));
}

} // namespace
