// What the minimal delivery programs share: the job read whole from a file before any timed
// call, the driver's word to start (the tool, too, is started and idle before its click), and
// the answer line that tells bench.py when the first call was made.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include "bench_clock.h"

struct MinimalJob {
    char *data = nullptr;
    unsigned long size = 0;
};

// The whole file in memory, or false.
inline bool readJob(const char *path, MinimalJob *job)
{
    FILE *file = fopen(path, "rb");
    if (!file)
        return false;
    bool ok = fseek(file, 0, SEEK_END) == 0;
    long size = ok ? ftell(file) : -1;
    ok = size > 0 && fseek(file, 0, SEEK_SET) == 0;
    job->data = ok ? static_cast<char *>(malloc((size_t)size)) : nullptr;
    ok = job->data && fread(job->data, 1, (size_t)size, file) == (size_t)size;
    fclose(file);
    job->size = ok ? (unsigned long)size : 0;
    return ok;
}

// "READY", then waits for a line on stdin: the timed calls start on the driver's word.
inline void awaitStart()
{
    char line[16];
    puts("READY");
    fflush(stdout);
    if (!fgets(line, sizeof line, stdin))
        exit(2);
}

// "FIRST <ms>" (the first timed call) on success; "FAIL <call> <code>" and exit status 1 otherwise.
inline int report(const char *failedCall, unsigned long code, double firstMs)
{
    if (failedCall) {
        printf("FAIL %s %lu\n", failedCall, code);
        return 1;
    }
    printf("FIRST %.4f\n", firstMs);
    return 0;
}
