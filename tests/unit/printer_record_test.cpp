// One record of a printer from its PJL and SNMP answers: the firmware from the first source in
// rank order (the makers' own values first, the whole-string answers last) or from the source
// asked for, the model, and the state that either way reports.
#include "printer_record.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

namespace {

void set(FirmwareValue *value, const char *text, const char *source)
{
    strcpy(value->value, text);
    strcpy(value->source, source);
}

struct Answers {
    PjlAnswer pjl;
    SnmpRecord snmp;
    Answers()
    {
        memset(&pjl, 0, sizeof pjl);
        memset(&snmp, 0, sizeof snmp);
    }
};

// Every source with a value of its own: each row takes some away.
Answers everySource()
{
    Answers a;
    a.pjl.answered = a.snmp.answered = true;
    set(&a.pjl.config, "CFG", "INFO CONFIG FIRMWARE DATECODE");
    set(&a.pjl.prodinfo, "PROD", "INFO PRODINFO FirmwareDateCode");
    set(&a.snmp.maker, "MAKER", "SNMP 1.3.6.1.4.1.11.2.3.9.4.2.1.1.3.5.0");
    set(&a.snmp.entityFirmware, "ENTFW", "SNMP 1.3.6.1.2.1.47.1.1.1.1.9.2");
    set(&a.snmp.entitySoftware, "ENTSW", "SNMP 1.3.6.1.2.1.47.1.1.1.1.10.1");
    set(&a.snmp.sysDescr, "SYSDESCR", "SNMP 1.3.6.1.2.1.1.1.0");
    set(&a.pjl.id, "ID", "INFO ID");
    return a;
}

TEST(PrinterRecordTest, FirmwareComesFromTheFirstSourceInRankOrder)
{
    // Taking the winning source away each time walks the whole order.
    const char *const order[] = {"CFG", "PROD", "MAKER", "ENTFW", "ENTSW", "SYSDESCR", "ID", "unknown"};
    Answers a = everySource();
    FirmwareValue *byRank[] = {&a.pjl.config,          &a.pjl.prodinfo,       &a.snmp.maker, &a.snmp.entityFirmware,
                               &a.snmp.entitySoftware, &a.snmp.sysDescr,      &a.pjl.id};
    for (int rank = 0; rank <= FIRMWARE_RANKS; ++rank) {
        SCOPED_TRACE(order[rank]);
        PrinterRecord record;
        combineRecord(a.pjl, a.snmp, RANK_NONE, &record);
        EXPECT_STREQ(record.firmware.value, order[rank]);
        EXPECT_EQ(record.rank, (FirmwareRank)rank);
        if (rank < FIRMWARE_RANKS)
            byRank[rank]->value[0] = '\0';
    }
}

TEST(PrinterRecordTest, ThePreferredSourceWinsWhenItGivesAValue)
{
    Answers a = everySource();
    PrinterRecord record;
    combineRecord(a.pjl, a.snmp, RANK_SNMP_SYSDESCR, &record);
    EXPECT_STREQ(record.firmware.value, "SYSDESCR");
    a.snmp.sysDescr.value[0] = '\0';
    combineRecord(a.pjl, a.snmp, RANK_SNMP_SYSDESCR, &record);
    EXPECT_STREQ(record.firmware.value, "CFG") << "a source that gives nothing falls back to the order";
}

TEST(PrinterRecordTest, FirmwareIsDescribedWithItsSource)
{
    Answers a = everySource();
    PrinterRecord record;
    char text[FIRMWARE_TEXT_SIZE];
    combineRecord(a.pjl, a.snmp, RANK_PJL_PRODINFO, &record);
    describeFirmware(record, text);
    EXPECT_STREQ(text, "PROD (INFO PRODINFO FirmwareDateCode)");
    Answers none;
    combineRecord(none.pjl, none.snmp, RANK_NONE, &record);
    describeFirmware(record, text);
    EXPECT_STREQ(text, "unknown");
}

struct ModelCase {
    const char *name;
    const char *id, *product, *snmp;
    const char *model;
};

TEST(PrinterRecordTest, ModelFromIdThenProdinfoThenTheAgentElseUnknown)
{
    const ModelCase cases[] = {
        {"Id", "LX-4", "LX-4 MFP", "HP LX", "LX-4"},
        {"Prodinfo", "", "LX-4 MFP", "HP LX", "LX-4 MFP"},
        {"Agent", "", "", "HP LX", "HP LX"},
        {"None", "", "", "", "unknown"},
    };
    for (const ModelCase &c : cases) {
        SCOPED_TRACE(c.name);
        Answers a;
        strcpy(a.pjl.model, c.id);
        strcpy(a.pjl.product, c.product);
        strcpy(a.snmp.model, c.snmp);
        PrinterRecord record;
        combineRecord(a.pjl, a.snmp, RANK_NONE, &record);
        EXPECT_STREQ(record.model, c.model);
    }
}

struct StateCase {
    const char *name;
    bool pjlAnswered;
    PrinterState pjl;
    const char *pjlWords;
    bool snmpAnswered;
    PrinterState snmp;
    const char *snmpWords;
    const char *printerStatus;
    PrinterState state;
    const char *words;
};

TEST(PrinterRecordTest, EitherWaySayingNotReadyHoldsTheJobBack)
{
    const StateCase cases[] = {
        {"PjlNotReady", true, STATE_NOT_READY, "not ready: 40021 CLOSE DOOR", true, STATE_READY, "ready", "idle",
         STATE_NOT_READY, "not ready: 40021 CLOSE DOOR, printer idle"},
        {"SnmpNotReady", true, STATE_READY, "ready", true, STATE_NOT_READY, "not ready: hrDeviceStatus down", "other",
         STATE_NOT_READY, "not ready: hrDeviceStatus down, printer other"},
        {"OneReadyOneUnknown", true, STATE_UNKNOWN, "state unknown", true, STATE_READY, "ready", "", STATE_READY,
         "ready"},
        {"PjlOnly", true, STATE_READY, "ready", false, STATE_UNKNOWN, "", "", STATE_READY, "ready"},
        {"NeitherKnows", true, STATE_UNKNOWN, "state unknown", false, STATE_UNKNOWN, "", "", STATE_UNKNOWN,
         "state unknown"},
        // A way that gave no answer says nothing, whatever its fields hold.
        {"SilentWayCounts", false, STATE_NOT_READY, "not ready: 40021", false, STATE_NOT_READY, "x", "idle",
         STATE_UNKNOWN, "state unknown"},
    };
    for (const StateCase &c : cases) {
        SCOPED_TRACE(c.name);
        Answers a;
        a.pjl.answered = c.pjlAnswered;
        a.pjl.state = c.pjl;
        strcpy(a.pjl.stateWords, c.pjlWords);
        a.snmp.answered = c.snmpAnswered;
        a.snmp.state = c.snmp;
        strcpy(a.snmp.stateWords, c.snmpWords);
        strcpy(a.snmp.printerStatus, c.printerStatus);
        PrinterRecord record;
        combineRecord(a.pjl, a.snmp, RANK_NONE, &record);
        EXPECT_EQ(record.state, c.state);
        EXPECT_STREQ(record.stateWords, c.words);
    }
}

TEST(PrinterRecordTest, UptimeInSecondsOnlyFromAnAgentThatAnswered)
{
    Answers a;
    a.snmp.uptimeKnown = true;
    a.snmp.uptimeTicks = 12345;
    PrinterRecord record;
    combineRecord(a.pjl, a.snmp, RANK_NONE, &record);
    EXPECT_FALSE(record.uptimeKnown);
    a.snmp.answered = true;
    combineRecord(a.pjl, a.snmp, RANK_NONE, &record);
    EXPECT_TRUE(record.uptimeKnown);
    EXPECT_EQ(record.uptimeSeconds, 123u);
}

} // namespace
