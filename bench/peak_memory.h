/* The peak resident memory of this process image (VmHWM) in KiB, or -1; the
 * rusage figure would carry over the spawning process's. */
#ifndef XB_BENCH_PEAK_MEMORY_H
#define XB_BENCH_PEAK_MEMORY_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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
