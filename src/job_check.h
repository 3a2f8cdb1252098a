// The firmware job checked before anything may send it: its SHA-256 against the one the build
// recorded apart from the job, so that a job damaged on the way (a bad copy, a flipped bit) is
// never sent. Part of the delivery: it knows no front-end and speaks through the report.
#pragma once

// What the dialog's box and the unattended runs say of a job that does not match its record.
extern const char *const damagedjobtext;

// Checks the job that FindDownloadableFile located against the record; a mismatch is told in an
// "Error" box with damagedjobtext. 1 when they match: only then is the job sendable.
int CheckDownloadableFile();

// 1 once CheckDownloadableFile has found the job whole; every send of the firmware job asks first.
int SendableJob();

// The located job as /info shows it, one line each: its size and SHA-256, the SHA-256 recorded
// at build, and whether the two match. 1 when they do.
static const int JOB_DESCRIPTION_SIZE = 256;
int DescribeJob(char text[JOB_DESCRIPTION_SIZE]);
