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
static const char *const GET_OIDS[SNMP_GET_OBJECTS] = {
    "1.3.6.1.4.1.11.2.3.9.4.2.1.1.3.6.0",       // HP fw-rom-revision
    "1.3.6.1.4.1.11.2.3.9.4.2.1.1.3.5.0",       // HP fw-rom-datecode
    "1.3.6.1.4.1.2435.2.4.3.1240.6.5.0",        // Brother
    "1.3.6.1.4.1.1347.43.5.4.1.5.1.1",          // Kyocera
    "1.3.6.1.4.1.1602.1.1.1.4.0",               // Canon
    "1.3.6.1.2.1.25.3.2.1.3.1",                 // hrDeviceDescr
    "1.3.6.1.2.1.1.1.0",                        // sysDescr
    "1.3.6.1.2.1.25.3.2.1.5.1",                 // hrDeviceStatus
    "1.3.6.1.2.1.25.3.5.1.1.1",                 // hrPrinterStatus
    "1.3.6.1.2.1.1.3.0",                        // sysUpTime
};
static const char *const COLUMN_OIDS[SNMP_COLUMNS] = {
    "1.3.6.1.2.1.47.1.1.1.1.9",                 // entPhysicalFirmwareRev
    "1.3.6.1.2.1.47.1.1.1.1.10",                // entPhysicalSoftwareRev
};

static Oid oidOf(const char *dotted)
{
    Oid oid;
    oidFromText(dotted, &oid);
    return oid;
}

// ---- What the answers mean ----

static bool isPrintable(unsigned char c)
{
    return c >= 0x20 && c <= 0x7E;
}

// An OCTET STRING's text as it may be shown; false when it is none or has no text.
static bool textOf(const SnmpValue *value, char text[PRINTER_VALUE_SIZE])
{
    text[0] = '\0';
    if (!value || value->type != SNMP_OCTET_STRING)
        return false;
    copyPrintable((const char *)value->bytes, value->length, text);
    return text[0] != '\0';
}

// HP's datecode may come as a date in text ("2022-01-21") or as an octet string whose first two
// bytes are no text (01 15 "20201022"): those two are no part of it.
static bool datecodeOf(const SnmpValue *value, char text[PRINTER_VALUE_SIZE])
{
    if (value && value->type == SNMP_OCTET_STRING && value->length >= 2 && !isPrintable(value->bytes[0]) &&
        !isPrintable(value->bytes[1])) {
        SnmpValue rest = *value;
        rest.bytes += 2;
        rest.length -= 2;
        return textOf(&rest, text);
    }
    return textOf(value, text);
}

// "SNMP <oid>", cut to the source's room.
static void setSource(FirmwareValue *firmware, const Oid &oid)
{
    char text[OID_TEXT_SIZE];
    oidToText(oid, text);
    static const char PREFIX[] = "SNMP ";
    memcpy(firmware->source, PREFIX, sizeof PREFIX - 1);
    int length = (int)strlen(text);
    int room = SOURCE_SIZE - (int)sizeof PREFIX;
    if (length > room)
        length = room;
    memcpy(firmware->source + sizeof PREFIX - 1, text, length);
    firmware->source[sizeof PREFIX - 1 + length] = '\0';
}

static void setFirmware(FirmwareValue *firmware, const char text[PRINTER_VALUE_SIZE], const Oid &oid)
{
    strcpy(firmware->value, text);
    setSource(firmware, oid);
}

static void copyWords(char *to, int size, const char *words)
{
    int length = (int)strlen(words);
    if (length > size - 1)
        length = size - 1;
    memcpy(to, words, length);
    to[length] = '\0';
}

static void takeState(SnmpRecord *record, const SnmpValue *status)
{
    // hrDeviceStatus: 1 unknown, 2 running, 3 warning, 4 testing, 5 down.
    long value = status && status->type == SNMP_INTEGER ? status->integer : 1;
    if (value == 2 || value == 3) {
        record->state = STATE_READY;
        copyWords(record->stateWords, STATE_WORDS_SIZE, "ready");
    } else if (value == 4 || value == 5) {
        record->state = STATE_NOT_READY;
        copyWords(record->stateWords, STATE_WORDS_SIZE,
                  value == 4 ? "not ready: hrDeviceStatus testing" : "not ready: hrDeviceStatus down");
    }
}

static void takePrinterStatus(SnmpRecord *record, const SnmpValue *status)
{
    static const char *const NAMES[] = {"other", "unknown", "idle", "printing", "warmup"};  // 1 to 5
    if (status && status->type == SNMP_INTEGER && status->integer >= 1 && status->integer <= 5)
        copyWords(record->printerStatus, sizeof record->printerStatus, NAMES[status->integer - 1]);
}

// The values of an error-free answer to the GET, each found by its name.
static void takeGetValues(SnmpAsk *ask, const SnmpResponse &response)
{
    const SnmpValue *values[SNMP_GET_OBJECTS] = {};
    Oid names[SNMP_GET_OBJECTS];
    for (int object = 0; object < SNMP_GET_OBJECTS; ++object) {
        names[object] = oidOf(GET_OIDS[object]);
        for (int i = 0; i < response.count && !values[object]; ++i)
            if (oidEqual(response.varbinds[i].name, names[object]))
                values[object] = &response.varbinds[i].value;
    }
    SnmpRecord *record = &ask->record;
    char text[PRINTER_VALUE_SIZE];
    for (int object = 0; object < MAKER_OBJECTS && !record->maker.value[0]; ++object) {
        bool found = object == HP_FW_ROM_DATECODE ? datecodeOf(values[object], text) : textOf(values[object], text);
        if (found)
            setFirmware(&record->maker, text, names[object]);
    }
    if (textOf(values[SYS_DESCR], text))
        setFirmware(&record->sysDescr, text, names[SYS_DESCR]);
    if (!textOf(values[HR_DEVICE_DESCR], record->model))
        strcpy(record->model, record->sysDescr.value);
    takeState(record, values[HR_DEVICE_STATUS]);
    takePrinterStatus(record, values[HR_PRINTER_STATUS]);
    const SnmpValue *uptime = values[SYS_UPTIME];
    if (uptime && uptime->type == SNMP_TIMETICKS) {
        record->uptimeKnown = true;
        record->uptimeTicks = (unsigned long)uptime->number;
    }
}

// ---- The steps of the asking ----

static void newRequest(SnmpAsk *ask)
{
    ask->requestId = (ask->requestId + 1) & 0x7FFFFFFF;
    ask->tries = 0;
}

static void startGet(SnmpAsk *ask)
{
    ask->step = SNMP_STEP_GET;
    for (int object = 0; object < SNMP_GET_OBJECTS; ++object)
        ask->objects[object] = object;
    ask->objectCount = SNMP_GET_OBJECTS;
}

static void startWalk(SnmpAsk *ask)
{
    ask->step = SNMP_STEP_WALK;
    for (int column = 0; column < SNMP_COLUMNS; ++column) {
        ask->walking[column] = true;
        ask->walkAt[column] = oidOf(COLUMN_OIDS[column]);
        ask->walkSteps[column] = 0;
    }
    newRequest(ask);
}

void startSnmpAsk(SnmpAsk *ask, const char *community, unsigned long firstRequestId)
{
    memset(ask, 0, sizeof *ask);
    ask->record.state = STATE_UNKNOWN;
    ask->version = SNMP_VERSION_2C;
    ask->requestId = (long)(firstRequestId & 0x7FFFFFFF);
    startGet(ask);
    if (strlen(community) >= (size_t)SNMP_COMMUNITY_SIZE)
        ask->step = SNMP_STEP_DONE;
    else
        strcpy(ask->community, community);
}

// The columns of the GetNext, in the order its varbinds name them.
static int walkingColumns(const SnmpAsk &ask, int columns[SNMP_COLUMNS])
{
    int count = 0;
    for (int column = 0; column < SNMP_COLUMNS; ++column)
        if (ask.walking[column])
            columns[count++] = column;
    return count;
}

int snmpRequest(const SnmpAsk &ask, unsigned char *out, int size)
{
    Oid names[SNMP_GET_OBJECTS];
    int count = 0;
    int pduType = SNMP_GET_REQUEST;
    if (ask.step == SNMP_STEP_GET) {
        for (int i = 0; i < ask.objectCount; ++i)
            names[count++] = oidOf(GET_OIDS[ask.objects[i]]);
    } else if (ask.step == SNMP_STEP_WALK) {
        pduType = SNMP_GET_NEXT_REQUEST;
        int columns[SNMP_COLUMNS];
        int walking = walkingColumns(ask, columns);
        for (int i = 0; i < walking; ++i)
            names[count++] = ask.walkAt[columns[i]];
    } else {
        return 0;
    }
    return writeSnmpRequest(ask.version, ask.community, pduType, ask.requestId, names, count, out, size);
}

// The error names one of the request's count varbinds.
static bool namesVarbind(const SnmpResponse &response, int count)
{
    return response.errorIndex >= 1 && response.errorIndex <= count;
}

static void takeGetAnswer(SnmpAsk *ask, const SnmpResponse &response)
{
    if (response.errorStatus == SNMP_NO_SUCH_NAME && namesVarbind(response, ask->objectCount)) {
        // v1 answers a GET of an object it lacks with none of the values: the rest are asked again.
        int removed = (int)response.errorIndex - 1;
        memmove(&ask->objects[removed], &ask->objects[removed + 1],
                (ask->objectCount - removed - 1) * sizeof ask->objects[0]);
        if (--ask->objectCount > 0) {
            newRequest(ask);
            return;
        }
    } else if (response.errorStatus == SNMP_NO_ERROR) {
        takeGetValues(ask, response);
    }
    startWalk(ask);
}

// One column's GetNext answer.
static void takeWalkStep(SnmpAsk *ask, int column, const SnmpVarbind &varbind)
{
    Oid columnOid = oidOf(COLUMN_OIDS[column]);
    if (varbind.value.type == SNMP_END_OF_MIB_VIEW || varbind.name.length <= columnOid.length ||
        !oidStartsWith(varbind.name, columnOid)) {
        ask->walking[column] = false;
        return;
    }
    char text[PRINTER_VALUE_SIZE];
    if (textOf(&varbind.value, text)) {
        setFirmware(column == 0 ? &ask->record.entityFirmware : &ask->record.entitySoftware, text, varbind.name);
        ask->walking[column] = false;
        return;
    }
    ask->walkAt[column] = varbind.name;
    if (++ask->walkSteps[column] >= SNMP_WALK_STEPS)
        ask->walking[column] = false;
}

static void takeWalkAnswer(SnmpAsk *ask, const SnmpResponse &response)
{
    int columns[SNMP_COLUMNS];
    int count = walkingColumns(*ask, columns);
    if (response.errorStatus == SNMP_NO_SUCH_NAME && namesVarbind(response, count)) {
        // v1's end of the MIB for that column; the other walks on from where it was.
        ask->walking[columns[response.errorIndex - 1]] = false;
    } else if (response.errorStatus != SNMP_NO_ERROR || response.count != count) {
        for (int i = 0; i < count; ++i)
            ask->walking[columns[i]] = false;
    } else {
        for (int i = 0; i < count; ++i)
            takeWalkStep(ask, columns[i], response.varbinds[i]);
    }
    if (walkingColumns(*ask, columns) == 0)
        ask->step = SNMP_STEP_DONE;
    else
        newRequest(ask);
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
        copyWords(record->stateWords, STATE_WORDS_SIZE, "state unknown");
        copyWords(record->printerStatus, sizeof record->printerStatus, "unknown");
    }
    if (ask->step == SNMP_STEP_GET)
        takeGetAnswer(ask, response);
    else
        takeWalkAnswer(ask, response);
    return true;
}

void snmpNoAnswer(SnmpAsk *ask)
{
    if (ask->step == SNMP_STEP_DONE || ++ask->tries < SNMP_TRIES)
        return;
    if (ask->version == SNMP_VERSION_2C && !ask->record.answered) {
        // An agent that speaks only v1 drops v2c requests unanswered.
        ask->version = SNMP_VERSION_1;
        startGet(ask);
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
