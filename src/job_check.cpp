// The firmware job against its record: firmware_file.h, written by the build for the job it
// embeds, holds that job's SHA-256; this code carries it apart from the job's resource, so that
// a change to the job's bytes does not change the record with them.
#include "job_check.h"

#include <windows.h>

#include <string.h>

#include "delivery.h"
#include "firmware_file.h"
#include "report.h"
#include "sha256.h"

// ---- State: the record, and what the check found ----

#ifdef FLASH_NO_FIRMWARE
static const char RECORDED_SHA256[] = "";     // a build without a job records none
#else
static const char RECORDED_SHA256[] = FLASH_FIRMWARE_RECORDED_SHA256;
#endif

static int sendable_job;    // 1 once the located job matched the record; set at start-up

const char *const damagedjobtext = "The firmware job in this program is damaged: its SHA-256 does not match "
                                   "the one recorded when it was built. Nothing can be sent.";

// ---- The check ----

// The located job's SHA-256 into hash, and whether it is the recorded one; no record matches
// nothing, so a job without one is never sent.
static int jobMatchesRecord(char hash[SHA256_HEX_SIZE])
{
    sha256Hex(lpFirmwareFileData, dwFirmwareFileSize, hash);
    return RECORDED_SHA256[0] && strcmp(hash, RECORDED_SHA256) == 0;
}

int CheckDownloadableFile()
{
    char hash[SHA256_HEX_SIZE];
    sendable_job = jobMatchesRecord(hash);
    if (!sendable_job)
        reportMessage(damagedjobtext, "Error", MB_OK);
    return sendable_job;
}

int SendableJob()
{
    return sendable_job;
}

int DescribeJob(char text[JOB_DESCRIPTION_SIZE])
{
    char hash[SHA256_HEX_SIZE];
    int matches = jobMatchesRecord(hash);
    wsprintfA(text, "Firmware job: %lu bytes, SHA-256 %s\r\nRecorded at build: %s%s\r\nMatches: %s\r\n",
              dwFirmwareFileSize, hash, RECORDED_SHA256[0] ? "SHA-256 " : "none", RECORDED_SHA256,
              matches ? "yes" : "no");
    return matches;
}
