// The Windows side's clock for the benchmarks: QueryPerformanceCounter in milliseconds. Wine
// reads it from CLOCK_MONOTONIC_RAW, the clock of bench.py's peers, so a time taken in a Windows
// program and one taken at a peer are on one scale (bench.py checks that at its start).
#pragma once

#include <windows.h>

inline double nowMs()
{
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return 1000.0 * (double)counter.QuadPart / (double)frequency.QuadPart;
}
