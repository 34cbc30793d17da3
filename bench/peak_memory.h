/* The peak resident memory of this process image in KiB, or -1: VmHWM on
 * Linux (the rusage figure would carry over the spawning process's), the
 * peak working set on Windows. */
#ifndef XB_BENCH_PEAK_MEMORY_H
#define XB_BENCH_PEAK_MEMORY_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>

inline long PeakKiB() {
    PROCESS_MEMORY_COUNTERS counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return -1;
    return (long)(counters.PeakWorkingSetSize / 1024);
}
#else
inline long PeakKiB() {
    FILE *f = fopen("/proc/self/status", "r");
    char line[256];
    long kib = -1;
    while (f && fgets(line, sizeof line, f))
        if (!strncmp(line, "VmHWM:", 6)) kib = atol(line + 6);
    if (f) fclose(f);
    return kib;
}
#endif

#endif
