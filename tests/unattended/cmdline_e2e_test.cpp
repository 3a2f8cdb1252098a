// The command line end to end: the real tool, started with no display and its stdout a pipe, for
// each command line its exit code, what it printed, and whether anything reached a printer (a
// loopback network printer and a spooler queue's sink, each counting its connections).
#include "unattended_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "host_texts.h"
#include "peer.h"

using harness::Peer;
using unattended::deliveredLine;

namespace {

const char *const HOST = "127.0.16.1";          // the table's network printer
const std::string QUEUE = unattended::TABLE_QUEUE.name;
const std::string NOT_FOUND = "Couldn't find printer:  ";
const std::string SELECT_PRINTER = "Please select printer in drop-down box";
// The job's size and digest, the digest recorded at build, and that the two match.
const std::vector<std::string> JOB_INFO = {
    "Firmware job: " + std::to_string(unattended::JOB_SIZE) + " bytes, SHA-256 " + unattended::JOB_SHA256,
    std::string("Recorded at build: SHA-256 ") + unattended::JOB_SHA256, "Matches: yes"};

enum class Shows {
    Lines,      // exactly these lines
    Refused,    // "The command line was not understood: <reason>.", a blank line, then the usage
    Usage,      // the usage alone
};

enum class Reaches { Nothing, Network, Spooler };

struct CommandLineCase {
    const char *name;
    std::string arguments;          // as typed after flash.exe
    DWORD code;
    Shows shows;
    std::vector<std::string> lines; // Lines: the whole output; Refused: the reason
    Reaches reaches;
};

std::string with(const std::string &arguments)
{
    std::string out = arguments;
    size_t at;
    while ((at = out.find("{host}")) != std::string::npos)
        out.replace(at, 6, HOST);
    return out;
}

CommandLineCase delivered(const char *name, const std::string &arguments, Reaches reaches, const std::string &target)
{
    return {name, with(arguments), 0, Shows::Lines, {deliveredLine(reaches == Reaches::Network, target)}, reaches};
}

CommandLineCase refused(const char *name, const std::string &arguments, const std::string &reason)
{
    return {name, with(arguments), 1, Shows::Refused, {reason}, Reaches::Nothing};
}

CommandLineCase says(const char *name, const std::string &arguments, DWORD code, const std::vector<std::string> &lines)
{
    return {name, with(arguments), code, Shows::Lines, lines, Reaches::Nothing};
}

CommandLineCase says(const char *name, const std::string &arguments, DWORD code, const std::string &line)
{
    return says(name, arguments, code, std::vector<std::string>{line});
}

CommandLineCase usage(const char *name, const std::string &arguments)
{
    return {name, with(arguments), 0, Shows::Usage, {}, Reaches::Nothing};
}

const std::string NEEDS_ONE_MODE = "a delivery needs exactly one of /quiet and /passive";
const std::string NEEDS_ONE_TARGET = "a delivery needs exactly one of /host and /printer";

// {host} stands for the table's network printer. Deliveries do not wait (/nowait): the wait has
// tests of its own.
const std::vector<CommandLineCase> &commandLineCases()
{
    static const std::vector<CommandLineCase> cases = {
        // Spellings: / or -, any case, the value next or after =.
        delivered("SlashLowerCase", "/quiet /host {host} /nowait", Reaches::Network, HOST),
        delivered("DashUpperCase", "-QUIET -HOST {host} -NOWAIT", Reaches::Network, HOST),
        delivered("MixedCaseWithEquals", "/Quiet /Host={host} /NoWait", Reaches::Network, HOST),
        delivered("ShortQ", "/q -host={host} /nowait", Reaches::Network, HOST),
        delivered("ShortSUpperCase", "-S /host {host} -nowait", Reaches::Network, HOST),
        // The queue is named as the spooler spells it, whatever case the command line used.
        delivered("QueueInAnotherCase", "/quiet /printer cli-table /nowait", Reaches::Spooler, QUEUE),
        delivered("QuotedSwitchWithEquals", "/quiet \"/printer=Cli-Table\" /nowait", Reaches::Spooler, QUEUE),
        // Blanks inside a quoted value stay in the value: one name, no printer of that name.
        says("QuotedHostWithBlanksAfterEquals", "/quiet \"/host=no such host\" /nowait", 3, NOT_FOUND + "no such host"),
        says("QuotedHostWithBlanks", "/quiet /host \"no such host\" /nowait", 3, NOT_FOUND + "no such host"),
        says("QuotedQueueWithBlanksAfterEquals", "/quiet \"/printer=My Queue\" /nowait", 3, SELECT_PRINTER),
        says("QuotedQueueWithBlanks", "/quiet /printer \"My Queue\" /nowait", 3, SELECT_PRINTER),
        // The longest names the dialog takes are looked up; one more character is refused, never cut.
        says("Host254Characters", "/quiet /host " + letters(254) + " /nowait", 3, NOT_FOUND + letters(254)),
        refused("Host255Characters", "/quiet /host " + letters(255) + " /nowait",
                "the host name is longer than the 254 characters the host box takes"),
        says("Queue255Characters", "/quiet /printer " + letters(255) + " /nowait", 3, SELECT_PRINTER),
        refused("Queue256Characters", "/quiet /printer " + letters(256) + " /nowait",
                "the printer name is longer than the 255 characters the list takes"),
        // A value left out, at the end or before the next switch; an empty one.
        refused("HostLast", "/quiet /host", "needs a value: \"/host\""),
        refused("HostBeforeASwitch", "/quiet /host /nowait", "needs a value: \"/host\""),
        refused("HostBeforeTheMode", "/host /quiet", "needs a value: \"/host\""),
        refused("LogLast", "/quiet /host {host} /nowait /log", "needs a value: \"/log\""),
        says("EmptyHostAfterEquals", "/quiet /host= /nowait", 3, "Please Enter Host Name"),
        // Targets and modes.
        refused("BothTargets", "/quiet /host {host} /printer Cli-Table /nowait", NEEDS_ONE_TARGET),
        refused("NoTarget", "/quiet /nowait", NEEDS_ONE_TARGET),
        refused("NeitherQuietNorPassive", "/host {host} /nowait", NEEDS_ONE_MODE),
        refused("QuietAndPassive", "/quiet /passive /host {host} /nowait", NEEDS_ONE_MODE),
        // Switches that are not understood.
        refused("UnknownSwitch", "/quiet /host {host} /nowait /fast", "unknown switch: \"/fast\""),
        refused("NotASwitch", "/quiet {host} /nowait", std::string("not a switch: \"") + HOST + "\""),
        refused("HostTwice", "/quiet /host {host} /host {host} /nowait", "given twice: \"/host\""),
        refused("QuietTwiceInTwoSpellings", "/quiet -q /host {host} /nowait", "given twice: \"-q\""),
        refused("ValueForASwitchWithout", "/quiet=yes /host {host} /nowait", "takes no value: \"/quiet=yes\""),
        // Confirming the result: what each switch needs, and what it cannot go with.
        refused("VerifyWithNowait", "/quiet /host {host} /verify /nowait", "/verify needs the wait: it cannot go with /nowait"),
        refused("VerifytimeWithoutVerify", "/quiet /host {host} /verifytime 10", "/verifytime needs /verify"),
        refused("VerifytimeWithAUnit", "/quiet /host {host} /verify /verifytime 5s",
                "/verifytime takes whole seconds, 0 to 86400: \"5s\""),
        refused("VerifytimeOverADay", "/quiet /host {host} /verify /verifytime=86401",
                "/verifytime takes whole seconds, 0 to 86400: \"86401\""),
        refused("VerifytimeNegative", "/quiet /host {host} /verify /verifytime=-1",
                "/verifytime takes whole seconds, 0 to 86400: \"-1\""),
        refused("ExpectWithoutVerify", "/quiet /host {host} /nowait /expect 2.0", "/expect needs /verify or /query"),
        refused("ExpectEmpty", "/quiet /host {host} /verify /expect=", "/expect needs a text"),
        refused("Expect256Characters", "/quiet /host {host} /verify /expect " + letters(256),
                "the /expect text is longer than the 255 characters a firmware is read to"),
        refused("ExpectForAQueue", "/quiet /printer Cli-Table /verify /expect 2.0",
                "/expect needs /host: a spooler printer's RAW job has no way back to tell its firmware"),
        refused("ForceWithoutVerify", "/quiet /host {host} /force", "/force needs /verify"),
        refused("ForceWithExpectWithoutVerify", "/query /host {host} /expect 2.0 /force",
                "/query goes only with /host, /expect, /community, /log and /quiet"),
        refused("CommunityWithoutVerifyOrQuery", "/quiet /host {host} /nowait /community s3cret",
                "/community needs /verify or /query"),
        refused("CommunityForAQueue", "/quiet /printer Cli-Table /verify /community s3cret",
                "/community needs /host: a spooler printer is not asked over SNMP"),
        refused("CommunityEmpty", "/query /host {host} /community=", "/community needs a name of 1 to 255 characters"),
        refused("Community256Characters", "/query /host {host} /community " + letters(256),
                "/community needs a name of 1 to 255 characters"),
        refused("QueryForAQueue", "/query /printer Cli-Table",
                "/query needs /host: a spooler printer's RAW job has no way back"),
        refused("QueryWithoutHost", "/query /quiet", "/query needs /host"),
        refused("QueryWithPassive", "/query /passive /host {host}", "/query goes only with /host, /expect, /community, /log and /quiet"),
        refused("QueryWithVerify", "/query /host {host} /verify", "/query goes only with /host, /expect, /community, /log and /quiet"),
        refused("InfoWithQuery", "/info /query", "/info stands alone"),
        // The job's size and digests; nothing is sent.
        says("Info", "/info", 0, JOB_INFO),
        says("InfoDashUpperCase", "-INFO", 0, JOB_INFO),
        refused("InfoWithQuiet", "/info /quiet", "/info stands alone"),
        refused("InfoWithADelivery", "/info /quiet /host {host} /nowait", "/info stands alone"),
        // The usage; asking for it wins over everything else on the line.
        usage("QuestionMark", "/?"),
        usage("Help", "/help"),
        usage("DashQuestionMark", "-?"),
        usage("HelpUpperCase", "/HELP"),
        usage("HelpWithADelivery", "/quiet /host {host} /nowait /?"),
    };
    return cases;
}

// The rows of the exit-code table of the unattended runs' page: "| 0 | the job was delivered whole ... |".
std::vector<std::string> documentedExitCodes()
{
    std::string page = harness::readFile("Z:" + delivery::env("FLASH_SOURCE_DIR") + "/docs/unattended.md");
    std::vector<std::string> rows;
    bool inTable = false;
    for (const std::string &line : unattended::lines(page)) {
        if (line == "## Exit codes")
            inTable = true;
        else if (inTable && line.rfind("## ", 0) == 0)
            break;
        else if (inTable && line.size() > 6 && line[0] == '|' && line[2] >= '0' && line[2] <= '9') {
            const size_t bar = line.find(" | ", 2);
            rows.push_back(line.substr(2, bar - 2) + "  " + line.substr(bar + 3, line.size() - bar - 5));
        }
    }
    return rows;
}

// The usage's lines under "Exit codes:", without their indent.
std::vector<std::string> usageExitCodes(const std::string &usage)
{
    std::vector<std::string> rows;
    bool inTable = false;
    for (const std::string &line : unattended::lines(usage)) {
        if (line == "Exit codes:")
            inTable = true;
        else if (inTable && !line.empty())
            rows.push_back(line.substr(line.find_first_not_of(' ')));
    }
    return rows;
}

// The words of a text, split at blanks, commas, brackets and bars.
std::set<std::string> words(const std::string &text)
{
    std::set<std::string> out;
    std::string word;
    for (char c : text + " ") {
        if (std::string(" \r\n,[]|").find(c) != std::string::npos) {
            if (!word.empty())
                out.insert(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return out;
}

} // namespace

// The usage names every switch in each spelling and gives the exit codes as docs/unattended.md does.
TEST(UsageE2eTest, NamesEverySwitchAndGivesTheDocumentedExitCodes)
{
    DWORD code = 99;
    std::string usage;
    ASSERT_TRUE(unattended::runToEnd("/?", &code, &usage));
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(usage.rfind("Usage: flash.exe ", 0), 0u) << usage;
    std::set<std::string> spelled = words(usage);
    for (const char *name : {"/host", "/printer", "/quiet", "/q", "/s", "/passive", "/nowait", "/config", "/log",
                             "/query", "/verify", "/verifytime", "/expect", "/force", "/community", "/info", "/?", "/help"})
        EXPECT_EQ(spelled.count(name), 1u) << name << " is not in the usage:\n" << usage;
    std::vector<std::string> documented = documentedExitCodes();
    ASSERT_EQ(documented.size(), 11u) << "the exit-code table of docs/unattended.md";
    EXPECT_EQ(usageExitCodes(usage), documented);
}

TEST(CommandLineE2eTest, EachLineEndsWithItsCodeAndWordsAndReachesOnlyItsPrinter)
{
    ASSERT_TRUE(delivery::env("DISPLAY").empty()) << "these runs are made with no display";
    Peer host;
    ASSERT_TRUE(host.listen(HOST, delivery::PRINTER_PORT)) << host.error();
    Peer sink;
    ASSERT_TRUE(sink.listen("127.0.0.1", unattended::TABLE_QUEUE.port)) << sink.error();

    std::string usage;
    DWORD code = 99;
    ASSERT_TRUE(unattended::runToEnd("/?", &code, &usage));
    ASSERT_FALSE(usage.empty());

    const size_t jobsBefore = delivery::spoolerJobs(QUEUE).size();
    size_t networkDeliveries = 0;
    size_t spoolerDeliveries = 0;
    for (const CommandLineCase &c : commandLineCases()) {
        SCOPED_TRACE(std::string(c.name) + ": flash.exe " + c.arguments.substr(0, 120));
        const size_t connectionsBefore = host.accepted();
        std::unique_ptr<unattended::SpoolerTurn> turn;
        if (c.reaches == Reaches::Spooler) {
            turn.reset(new unattended::SpoolerTurn);
            ASSERT_TRUE(turn->taken());
        }
        std::string output;
        code = 99;
        ASSERT_TRUE(unattended::runToEnd(c.arguments, &code, &output));
        EXPECT_EQ(code, c.code);
        switch (c.shows) {
        case Shows::Lines:
            EXPECT_EQ(unattended::lines(output), c.lines) << output;
            break;
        case Shows::Refused:
            EXPECT_EQ(output, "The command line was not understood: " + c.lines[0] + ".\r\n\r\n" + usage);
            break;
        case Shows::Usage:
            EXPECT_EQ(output, usage);
            break;
        }

        // The network printer: a connection that the run made is there once the run has ended.
        const bool network = c.reaches == Reaches::Network;
        networkDeliveries += network ? 1 : 0;
        harness::waitUntil([&] { return host.accepted() > connectionsBefore; }, network ? 5000 : 200);
        EXPECT_EQ(host.accepted() - connectionsBefore, network ? 1u : 0u) << "connections to " << HOST;
        // The spooler passes a job on to the queue's sink after the run has ended; a job that
        // should not be there shows in the count at the end.
        if (c.reaches == Reaches::Spooler) {
            ++spoolerDeliveries;
            EXPECT_TRUE(sink.waitForFinished(spoolerDeliveries, 30000)) << "no job reached " << QUEUE << "'s sink";
        }
    }

    // Every delivery brought the whole job, and nothing else arrived.
    ASSERT_TRUE(host.waitForFinished(networkDeliveries, 10000));
    EXPECT_EQ(delivery::spoolerJobs(QUEUE).size() - jobsBefore, spoolerDeliveries) << "jobs for " << QUEUE;
    EXPECT_EQ(host.stop(), networkDeliveries);
    EXPECT_EQ(sink.stop(), spoolerDeliveries);
    for (const Peer::Connection &got : host.finished())
        EXPECT_TRUE(got.bytes == unattended::job()) << "network printer got " << got.bytes.size() << " bytes";
    for (const Peer::Connection &got : sink.finished())
        EXPECT_TRUE(got.bytes == unattended::job()) << "queue's sink got " << got.bytes.size() << " bytes";
}
