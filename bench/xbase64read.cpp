/* An independent reader for the benchmark: reads a table with the Xbase64
 * library (Debian's libxbase64-dev, 32-bit), in record order or through an
 * NDX index, every field of every live record fetched, memo texts
 * included. Prints "records 0 peak-KiB" like the other readers; the
 * benchmark takes the time around the process.
 *
 *     xbase64read record TABLE
 *     xbase64read ndx TABLE INDEX */
#include <xbase64/xbase64.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "peak_memory.h"

int main(int argc, char **argv) {
    const bool by_index = argc == 4 && !strcmp(argv[1], "ndx");
    if (!(argc == 3 && !strcmp(argv[1], "record")) && !by_index)
        return fprintf(stderr, "usage: xbase64read record TABLE | ndx TABLE INDEX\n"), 2;
    xbXBase x;
    xbDbf table(&x);
    table.AutoLockOff();
    if (table.OpenDatabase(argv[2]) != XB_NO_ERROR)
        return fprintf(stderr, "xbase64read: cannot open %s\n", argv[2]), 1;
    const int fields = table.FieldCount();
    std::vector<char> value(65536), memo(65536);
    long records = 0;
    auto fetch = [&]() {
        for (int i = 0; i < fields; ++i) {
            if (table.GetFieldType((xbShort)i) == 'M') {
                const long length = table.GetMemoFieldLen((xbShort)i);
                if (length > 0 && length < (long)memo.size())
                    table.GetMemoField((xbShort)i, length, memo.data(), 0);
            } else {
                table.GetField((xbShort)i, value.data());
            }
        }
        ++records;
    };
    if (by_index) {
        xbNdx index(&table);
        if (index.OpenIndex(argv[3]) != XB_NO_ERROR)
            return fprintf(stderr, "xbase64read: cannot open %s\n", argv[3]), 1;
        for (xbShort rc = index.GetFirstKey(); rc == XB_NO_ERROR; rc = index.GetNextKey())
            if (!table.RecordDeleted()) fetch();
    } else {
        for (xbShort rc = table.GetFirstRecord(); rc == XB_NO_ERROR; rc = table.GetNextRecord())
            if (!table.RecordDeleted()) fetch();
    }
    printf("%ld 0 %ld\n", records, PeakKiB());
    return 0;
}
