// What the tool knows of a printer once it has asked both ways, PJL and SNMP: one model, one
// firmware with the answer it came from, one state, and the time since the printer started.
#pragma once

#include "pjl_answer.h"
#include "snmp_record.h"

// Where a firmware may come from, the makers' own values first, the whole-string answers last.
enum FirmwareRank {
    RANK_PJL_CONFIG,            // INFO CONFIG's FIRMWARE or DATECODE line
    RANK_PJL_PRODINFO,          // INFO PRODINFO's FirmwareDateCode, or a name holding Firmware
    RANK_SNMP_MAKER,            // a maker's own object (HP, Brother, Kyocera, Canon)
    RANK_SNMP_ENTITY_FIRMWARE,  // ENTITY-MIB's entPhysicalFirmwareRev
    RANK_SNMP_ENTITY_SOFTWARE,  // ENTITY-MIB's entPhysicalSoftwareRev
    RANK_SNMP_SYSDESCR,         // sysDescr as a whole
    RANK_PJL_ID,                // INFO ID as a whole
    FIRMWARE_RANKS,
    RANK_NONE = FIRMWARE_RANKS, // no source gave a firmware
};

struct PrinterRecord {
    bool pjlAnswered;                   // the PJL query's echoes came back
    bool snmpAnswered;                  // the SNMP agent answered
    char model[PRINTER_VALUE_SIZE];     // or FIRMWARE_UNKNOWN's "unknown"
    FirmwareValue firmware;             // value "unknown" and no source when none came
    FirmwareRank rank;                  // which source the firmware came from
    PrinterState state;                 // not ready when either way says so
    char stateWords[STATE_WORDS_SIZE];  // "ready", "not ready: 40021 CLOSE DOOR", "state unknown", ...
    bool uptimeKnown;
    unsigned long uptimeSeconds;        // since the printer started, by sysUpTime
    unsigned long uptimeReadAt;         // GetTickCount when the answer with it came (set by the query)
};

// The record of both answers. preferred is the source to take first (the one the firmware came
// from before the job, so that before and after compare like with like), or RANK_NONE.
void combineRecord(const PjlAnswer &pjl, const SnmpRecord &snmp, FirmwareRank preferred, PrinterRecord *record);

// "20201022 (INFO PRODINFO FirmwareDateCode)", or "unknown".
static const int FIRMWARE_TEXT_SIZE = PRINTER_VALUE_SIZE + SOURCE_SIZE + 4;
void describeFirmware(const PrinterRecord &record, char text[FIRMWARE_TEXT_SIZE]);
