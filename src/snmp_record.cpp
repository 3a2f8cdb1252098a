// The SNMP asking of one printer: one GET of every object the tool reads, then GetNext walks of
// the two ENTITY-MIB columns, each request tried three times, v1 when v2c is never answered;
// and the record its answers make.
#include "snmp_record.h"

#include <string.h>

// ---- What is asked ----

// The GET's objects, in the order the request names them; the maker objects first, in the order
// their values count.
enum GetObject {
    HP_FW_ROM_REVISION,
    HP_FW_ROM_DATECODE,
    BROTHER_FIRMWARE,
    KYOCERA_FIRMWARE,
    CANON_FIRMWARE,
    HR_DEVICE_DESCR,
    SYS_DESCR,
    HR_DEVICE_STATUS,
    HR_PRINTER_STATUS,
    SYS_UPTIME,
};
static const int MAKER_OBJECTS = CANON_FIRMWARE + 1;
static const int FIRST_COLUMN = SNMP_GET_OBJECTS;   // the columns' names follow the objects' in NAMES

// Every name asked, as the BER contents a request carries them in, each after its length: the
// GET's objects, then the columns. A sub-identifier above 127 takes two octets (2435 is 0x93 0x03).
static const unsigned char NAMES[] = {
    16, 0x2B, 6, 1, 4, 1, 11, 2, 3, 9, 4, 2, 1, 1, 3, 6, 0,     // 1.3.6.1.4.1.11.2.3.9.4.2.1.1.3.6.0 HP fw-rom-revision
    16, 0x2B, 6, 1, 4, 1, 11, 2, 3, 9, 4, 2, 1, 1, 3, 5, 0,     // 1.3.6.1.4.1.11.2.3.9.4.2.1.1.3.5.0 HP fw-rom-datecode
    15, 0x2B, 6, 1, 4, 1, 0x93, 0x03, 2, 4, 3, 0x89, 0x58, 6, 5, 0,   // 1.3.6.1.4.1.2435.2.4.3.1240.6.5.0 Brother
    14, 0x2B, 6, 1, 4, 1, 0x8A, 0x43, 43, 5, 4, 1, 5, 1, 1,     // 1.3.6.1.4.1.1347.43.5.4.1.5.1.1 Kyocera
    12, 0x2B, 6, 1, 4, 1, 0x8C, 0x42, 1, 1, 1, 4, 0,            // 1.3.6.1.4.1.1602.1.1.1.4.0 Canon
    11, 0x2B, 6, 1, 2, 1, 25, 3, 2, 1, 3, 1,                    // 1.3.6.1.2.1.25.3.2.1.3.1 hrDeviceDescr
    8, 0x2B, 6, 1, 2, 1, 1, 1, 0,                               // 1.3.6.1.2.1.1.1.0 sysDescr
    11, 0x2B, 6, 1, 2, 1, 25, 3, 2, 1, 5, 1,                    // 1.3.6.1.2.1.25.3.2.1.5.1 hrDeviceStatus
    11, 0x2B, 6, 1, 2, 1, 25, 3, 5, 1, 1, 1,                    // 1.3.6.1.2.1.25.3.5.1.1.1 hrPrinterStatus
    8, 0x2B, 6, 1, 2, 1, 1, 3, 0,                               // 1.3.6.1.2.1.1.3.0 sysUpTime
    11, 0x2B, 6, 1, 2, 1, 47, 1, 1, 1, 1, 9,                    // 1.3.6.1.2.1.47.1.1.1.1.9 entPhysicalFirmwareRev
    11, 0x2B, 6, 1, 2, 1, 47, 1, 1, 1, 1, 10,                   // 1.3.6.1.2.1.47.1.1.1.1.10 entPhysicalSoftwareRev
};

// A GetObject's name, or the name of column c at FIRST_COLUMN + c.
static SnmpOid nameOf(int item)
{
    const unsigned char *at = NAMES;
    for (; item > 0; --item)
        at += 1 + *at;
    SnmpOid name = {at + 1, *at};
    return name;
}

// ---- What the answers mean ----

static bool isPrintable(unsigned char c)
{
    return c >= 0x20 && c <= 0x7E;
}

// An OCTET STRING's text as it may be shown, into text (empty when there is none); false when
// the varbind is missing, holds no string or no text. HP's datecode may come as a date in text
// ("2022-01-21") or as an octet string whose first two bytes are no text (01 15 "20201022"):
// with datecode, those two are no part of it.
static bool textOf(const SnmpVarbind *varbind, char text[PRINTER_VALUE_SIZE], bool datecode)
{
    text[0] = '\0';
    if (!varbind || varbind->value.type != SNMP_OCTET_STRING)
        return false;
    const unsigned char *bytes = varbind->value.bytes;
    int length = varbind->value.length;
    if (datecode && length >= 2 && !isPrintable(bytes[0]) && !isPrintable(bytes[1])) {
        bytes += 2;
        length -= 2;
    }
    copyPrintable(reinterpret_cast<const char *>(bytes), length, text);
    return text[0] != '\0';
}

// The varbind's text as the firmware's value, "SNMP <its name>" (cut to the room) as its
// source; false when it has no text.
static bool takeFirmware(FirmwareValue *firmware, const SnmpVarbind *varbind, bool datecode)
{
    static const char PREFIX[] = "SNMP ";
    if (!textOf(varbind, firmware->value, datecode))
        return false;
    memcpy(firmware->source, PREFIX, sizeof PREFIX - 1);
    oidToText(varbind->name, firmware->source + sizeof PREFIX - 1, SOURCE_SIZE - (int)(sizeof PREFIX - 1));
    return true;
}

// Words of the tool's own, which always fit their fields.
static void copyWords(char *to, const char *words)
{
    while ((*to++ = *words++) != '\0') {
    }
}

// An INTEGER's value; 0 (which no status the tool reads takes) for none.
static long integerOf(const SnmpVarbind *varbind)
{
    return varbind && varbind->value.type == SNMP_INTEGER ? (long)varbind->value.number : 0;
}

static void takeStatus(SnmpRecord *record, const SnmpVarbind *device, const SnmpVarbind *printer)
{
    // hrDeviceStatus: 1 unknown, 2 running, 3 warning, 4 testing, 5 down.
    static const char NOT_READY[] = "not ready: hrDeviceStatus ";
    long status = integerOf(device);
    if (status == 2 || status == 3) {
        record->state = STATE_READY;
        copyWords(record->stateWords, "ready");
    } else if (status == 4 || status == 5) {
        record->state = STATE_NOT_READY;
        copyWords(record->stateWords, NOT_READY);
        copyWords(record->stateWords + sizeof NOT_READY - 1, status == 4 ? "testing" : "down");
    }
    static const char PRINTER_STATUS[][sizeof "printing"] = {"other", "unknown", "idle", "printing", "warmup"};
    unsigned long printerStatus = (unsigned long)integerOf(printer) - 1;    // 1 to 5
    if (printerStatus < sizeof PRINTER_STATUS / sizeof PRINTER_STATUS[0])
        copyWords(record->printerStatus, PRINTER_STATUS[printerStatus]);
}

// The values of an error-free answer to the GET, each found by its name.
static void takeGetValues(SnmpRecord *record, const SnmpResponse &response)
{
    const SnmpVarbind *values[SNMP_GET_OBJECTS] = {};
    for (int i = response.count - 1; i >= 0; --i)       // backwards: the first of a name counts
        for (int object = 0; object < SNMP_GET_OBJECTS; ++object)
            if (oidEqual(response.varbinds[i].name, nameOf(object)))
                values[object] = &response.varbinds[i];
    for (int object = 0; object < MAKER_OBJECTS && !record->maker.value[0]; ++object)
        takeFirmware(&record->maker, values[object], object == HP_FW_ROM_DATECODE);
    takeFirmware(&record->sysDescr, values[SYS_DESCR], false);
    if (!textOf(values[HR_DEVICE_DESCR], record->model, false))
        textOf(values[SYS_DESCR], record->model, false);
    takeStatus(record, values[HR_DEVICE_STATUS], values[HR_PRINTER_STATUS]);
    const SnmpVarbind *uptime = values[SYS_UPTIME];
    if (uptime && uptime->value.type == SNMP_TIMETICKS) {
        record->uptimeKnown = true;
        record->uptimeTicks = uptime->value.number;
    }
}

// ---- The steps of the asking ----

static void setWalkAt(SnmpAsk *ask, int column, const SnmpOid &name)
{
    memcpy(ask->walkAt[column], name.bytes, name.length);
    ask->walkLength[column] = name.length;
}

// Each step asks its items: the GET every object, the walk both columns from their own names.
static void startStep(SnmpAsk *ask, SnmpStep step)
{
    static const int ITEMS[] = {SNMP_GET_OBJECTS, SNMP_COLUMNS, 0};
    ask->step = step;
    ask->itemCount = ITEMS[step];
    for (int item = 0; item < ask->itemCount; ++item) {
        ask->items[item] = item;
        if (step == SNMP_STEP_WALK) {
            setWalkAt(ask, item, nameOf(FIRST_COLUMN + item));
            ask->walkSteps[item] = 0;
        }
    }
}

static void newRequest(SnmpAsk *ask)
{
    ask->requestId = (ask->requestId + 1) & 0x7FFFFFFF;
    ask->tries = 0;
}

void startSnmpAsk(SnmpAsk *ask, const char *community, unsigned long firstRequestId)
{
    memset(ask, 0, sizeof *ask);    // the record unanswered, its state STATE_UNKNOWN
    ask->version = SNMP_VERSION_2C;
    ask->requestId = (long)(firstRequestId & 0x7FFFFFFF);
    size_t length = strlen(community);
    if (length >= (size_t)SNMP_COMMUNITY_SIZE) {
        startStep(ask, SNMP_STEP_DONE);
        return;
    }
    memcpy(ask->community, community, length);
    startStep(ask, SNMP_STEP_GET);
}

int snmpRequest(const SnmpAsk &ask, unsigned char *out, int size)
{
    if (ask.step == SNMP_STEP_DONE)
        return 0;
    SnmpOid names[SNMP_GET_OBJECTS];
    for (int i = 0; i < ask.itemCount; ++i) {
        int item = ask.items[i];
        if (ask.step == SNMP_STEP_GET) {
            names[i] = nameOf(item);
        } else {
            names[i].bytes = ask.walkAt[item];
            names[i].length = ask.walkLength[item];
        }
    }
    return writeSnmpRequest(ask.version, ask.community,
                            ask.step == SNMP_STEP_GET ? SNMP_GET_REQUEST : SNMP_GET_NEXT_REQUEST, ask.requestId,
                            names, ask.itemCount, out, size);
}

// One column's GetNext answer; false once its walk is over: the answer left the column or is
// endOfMibView, it gave the column its value, or it was the last of SNMP_WALK_STEPS.
static bool walkOn(SnmpAsk *ask, int column, const SnmpVarbind &varbind)
{
    SnmpOid prefix = nameOf(FIRST_COLUMN + column);
    if (varbind.value.type == SNMP_END_OF_MIB_VIEW || varbind.name.length <= prefix.length ||
        !oidStartsWith(varbind.name, prefix))
        return false;
    if (takeFirmware(column == 0 ? &ask->record.entityFirmware : &ask->record.entitySoftware, &varbind, false))
        return false;
    setWalkAt(ask, column, varbind.name);
    return ++ask->walkSteps[column] < SNMP_WALK_STEPS;
}

bool snmpTakeAnswer(SnmpAsk *ask, const unsigned char *bytes, int length)
{
    SnmpResponse response;
    if (ask->step == SNMP_STEP_DONE || !readSnmpResponse(bytes, length, &response) ||
        response.requestId != ask->requestId)
        return false;
    SnmpRecord *record = &ask->record;
    if (!record->answered) {
        record->answered = true;
        copyWords(record->stateWords, "state unknown");
        copyWords(record->printerStatus, "unknown");
    }
    unsigned long named = (unsigned long)response.errorIndex - 1;  // the item an error is about
    if (response.errorStatus == SNMP_NO_SUCH_NAME && named < (unsigned long)ask->itemCount) {
        // v1 answers a GET of an object it lacks, or a GetNext past the end of its MIB, with
        // none of the values: that item is asked no more, the others again as they were.
        for (int i = (int)named + 1; i < ask->itemCount; ++i)
            ask->items[i - 1] = ask->items[i];
        --ask->itemCount;
    } else if (response.errorStatus != SNMP_NO_ERROR) {
        ask->itemCount = 0;
    } else if (ask->step == SNMP_STEP_GET) {
        takeGetValues(record, response);
        ask->itemCount = 0;
    } else if (response.count != ask->itemCount) {
        // A GetNext answered with other than one varbind a column cannot say which is which.
        ask->itemCount = 0;
    } else {
        int walking = 0;
        for (int i = 0; i < response.count; ++i)
            if (walkOn(ask, ask->items[i], response.varbinds[i]))
                ask->items[walking++] = ask->items[i];
        ask->itemCount = walking;
    }
    // The step is over once nothing is left to ask: the GET goes on to the walk, the walk ends it all.
    if (ask->itemCount == 0)
        startStep(ask, (SnmpStep)(ask->step + 1));
    newRequest(ask);
    return true;
}

void snmpNoAnswer(SnmpAsk *ask)
{
    if (ask->step == SNMP_STEP_DONE || ++ask->tries < SNMP_TRIES)
        return;
    if (ask->version == SNMP_VERSION_2C && !ask->record.answered) {
        // An agent that speaks only v1 drops v2c requests unanswered.
        ask->version = SNMP_VERSION_1;
        startStep(ask, SNMP_STEP_GET);
        newRequest(ask);
    } else {
        ask->step = SNMP_STEP_DONE;
    }
}

void snmpPortClosed(SnmpAsk *ask)
{
    ask->step = SNMP_STEP_DONE;
}

bool snmpDone(const SnmpAsk &ask)
{
    return ask.step == SNMP_STEP_DONE;
}
