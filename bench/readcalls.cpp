/* The cost of one positioned read through the Win32 file calls, the two
 * ways the file layer can make it: ReadFile with the offset in an
 * OVERLAPPED structure, or SetFilePointer and then a plain ReadFile. Reads
 * one record-sized piece at each of a series of scattered offsets (as index
 * order does), each way in turn, and prints the microseconds per read.
 * Built for both targets; on Linux it measures the stand-in.
 *
 *     xbreadcalls FILE [READS [BYTES]] */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <vector>

using Clock = std::chrono::steady_clock;

int main(int argc, char **argv) {
    if (argc < 2) return fprintf(stderr, "usage: xbreadcalls FILE [READS [BYTES]]\n"), 2;
    const long reads = argc > 2 ? atol(argv[2]) : 200000;
    const DWORD bytes = argc > 3 ? (DWORD)atol(argv[3]) : 106;
    HANDLE file = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fprintf(stderr, "xbreadcalls: cannot open %s\n", argv[1]), 1;
    DWORD high = 0;
    const DWORD size = GetFileSize(file, &high);
    if (high != 0 || size <= bytes) return fprintf(stderr, "xbreadcalls: %s: size not usable\n", argv[1]), 1;
    std::vector<DWORD> offsets((size_t)reads);
    unsigned seed = 7;
    for (DWORD &o : offsets) {
        seed = seed * 1103515245u + 12345u;
        o = (DWORD)(((unsigned long long)seed << 8 | (seed >> 24)) % (size - bytes));
    }
    std::vector<char> buffer(bytes);
    long failures = 0;
    auto overlapped = [&]() {
        for (DWORD o : offsets) {
            OVERLAPPED at = {};
            at.Offset = o;
            DWORD got = 0;
            if (!ReadFile(file, buffer.data(), bytes, &got, &at) || got != bytes) ++failures;
        }
    };
    auto seek_then_read = [&]() {
        for (DWORD o : offsets) {
            DWORD got = 0;
            if (SetFilePointer(file, (LONG)o, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
                !ReadFile(file, buffer.data(), bytes, &got, nullptr) || got != bytes)
                ++failures;
        }
    };
    // Each way twice, alternating, so that neither has the cache to itself.
    double seconds[2] = {0, 0};
    for (int round = 0; round < 4; ++round) {
        const int way = round % 2;
        const auto t0 = Clock::now();
        if (way == 0) overlapped();
        else
            seek_then_read();
        seconds[way] += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    printf(
        "%ld reads of %lu bytes: ReadFile at an OVERLAPPED offset %.2f us, SetFilePointer + ReadFile %.2f us"
        " per read%s\n",
        reads, (unsigned long)bytes, seconds[0] / (2.0 * reads) * 1e6, seconds[1] / (2.0 * reads) * 1e6,
        failures ? " (some reads failed)" : "");
    CloseHandle(file);
    return failures ? 1 : 0;
}
