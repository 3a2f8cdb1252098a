// Both answers made one: the firmware from the first source in rank order that gave one, the
// model from INFO ID, PRODINFO or the agent, and the state from whichever way says more.
#include "printer_record.h"

#include <windows.h>

static void candidates(const PjlAnswer &pjl, const SnmpRecord &snmp, const FirmwareValue *byRank[FIRMWARE_RANKS])
{
    byRank[RANK_PJL_CONFIG] = &pjl.config;
    byRank[RANK_PJL_PRODINFO] = &pjl.prodinfo;
    byRank[RANK_SNMP_MAKER] = &snmp.maker;
    byRank[RANK_SNMP_ENTITY_FIRMWARE] = &snmp.entityFirmware;
    byRank[RANK_SNMP_ENTITY_SOFTWARE] = &snmp.entitySoftware;
    byRank[RANK_SNMP_SYSDESCR] = &snmp.sysDescr;
    byRank[RANK_PJL_ID] = &pjl.id;
}

static void pickFirmware(const PjlAnswer &pjl, const SnmpRecord &snmp, FirmwareRank preferred, PrinterRecord *record)
{
    const FirmwareValue *byRank[FIRMWARE_RANKS];
    candidates(pjl, snmp, byRank);
    record->rank = RANK_NONE;
    if (preferred != RANK_NONE && byRank[preferred]->value[0])
        record->rank = preferred;
    for (int rank = 0; record->rank == RANK_NONE && rank < FIRMWARE_RANKS; ++rank)
        if (byRank[rank]->value[0])
            record->rank = (FirmwareRank)rank;
    if (record->rank != RANK_NONE) {
        record->firmware = *byRank[record->rank];
        return;
    }
    lstrcpyA(record->firmware.value, FIRMWARE_UNKNOWN);
    record->firmware.source[0] = '\0';
}

static void pickModel(const PjlAnswer &pjl, const SnmpRecord &snmp, PrinterRecord *record)
{
    const char *model = pjl.model[0] ? pjl.model : pjl.product[0] ? pjl.product : snmp.model[0] ? snmp.model : FIRMWARE_UNKNOWN;
    lstrcpyA(record->model, model);
}

// Not ready when either way says so, in that way's words; ready when one says so; the
// agent's printer status said beside it, deciding nothing.
static void pickState(const PjlAnswer &pjl, const SnmpRecord &snmp, PrinterRecord *record)
{
    PrinterState byPjl = pjl.answered ? pjl.state : STATE_UNKNOWN;
    PrinterState bySnmp = snmp.answered ? snmp.state : STATE_UNKNOWN;
    const char *words = "state unknown";
    record->state = STATE_UNKNOWN;
    if (byPjl == STATE_NOT_READY || bySnmp == STATE_NOT_READY) {
        record->state = STATE_NOT_READY;
        words = byPjl == STATE_NOT_READY ? pjl.stateWords : snmp.stateWords;
    } else if (byPjl == STATE_READY || bySnmp == STATE_READY) {
        record->state = STATE_READY;
        words = "ready";
    }
    lstrcpyA(record->stateWords, words);
    if (snmp.answered && snmp.printerStatus[0])
        wsprintfA(record->stateWords + lstrlenA(record->stateWords), ", printer %s", snmp.printerStatus);
}

void combineRecord(const PjlAnswer &pjl, const SnmpRecord &snmp, FirmwareRank preferred, PrinterRecord *record)
{
    record->pjlAnswered = pjl.answered;
    record->snmpAnswered = snmp.answered;
    pickFirmware(pjl, snmp, preferred, record);
    pickModel(pjl, snmp, record);
    pickState(pjl, snmp, record);
    record->uptimeKnown = snmp.answered && snmp.uptimeKnown;
    record->uptimeSeconds = record->uptimeKnown ? snmp.uptimeTicks / 100 : 0;
}

void describeFirmware(const PrinterRecord &record, char text[FIRMWARE_TEXT_SIZE])
{
    if (record.rank == RANK_NONE)
        lstrcpyA(text, record.firmware.value);
    else
        wsprintfA(text, "%s (%s)", record.firmware.value, record.firmware.source);
}
