/* The floors of the benchmark: what a minimal C program needs on this
 * machine for the work a read through the driver does, without any of the
 * driver's rules (no re-reads, no checks against damage, no code pages).
 *
 *   floor record TABLE       reads the table in 32 KiB blocks and decodes
 *                            every field of every live record into the
 *                            host's values (text zero-terminated without
 *                            its trailing blanks, numbers as doubles times
 *                            100, dates as day numbers, logicals as 16-bit
 *                            flags, memo block numbers as integers)
 *   floor index TABLE NDX    reads the table into memory in 32 KiB blocks,
 *                            then walks the NDX reading each page once
 *                            (one positioned read per page) and decodes
 *                            the records in key order from memory
 *
 * Prints "records seconds peak-KiB" as the benchmark's jobs do. Sound files
 * only: the benchmark's own. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>


/* Times one pass over a table, in record order or in the order of an index. ReadHeader must run
   first: it sets the record count, the lengths and the field list that the rest works from.
   RecordOrder reads and decodes block by block, while IndexOrder loads the whole table and lets
   Walk pick records from memory. Both hand live records to Decode, which overwrites the same host
   buffer each time, so only the count of records survives. */
enum { kBlock = 32768 };

/* The offset counts from the start of the record, deletion byte included; host is the position of
   the decoded value in the host buffer. */
struct Field {
    char type;
    int offset, length, decimals, host;
};

static struct Field fields[255];
static int field_count, header_length, record_length;
static int32_t record_count;
static uint8_t host[4096];
/* Volatile, so the addition at the end of Decode has to be carried out for each record. */
static volatile uint32_t sink;

/* VmHWM is the peak resident size the Linux kernel reports; -1 means it could not be read. */
static long PeakKiB(void) {
    FILE *f = fopen("/proc/self/status", "r");
    char line[256];
    long kib = -1;
    while (f && fgets(line, sizeof line, f))
        if (!strncmp(line, "VmHWM:", 6)) kib = atol(line + 6);
    if (f) fclose(f);
    return kib;
}

static double Now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

static int ReadHeader(int fd) {
    uint8_t h[32];
    if (pread(fd, h, 32, 0) != 32) return -1;
    memcpy(&record_count, h + 4, 4);
    header_length = h[8] | h[9] << 8;
    record_length = h[10] | h[11] << 8;
    uint8_t *d = malloc((size_t)header_length);
    if (!d || pread(fd, d, (size_t)header_length, 0) != header_length) return -1;
    /* Byte 0 of a record is the deletion mark, so fields start at 1. A text field of 10 followed
       by a number of 8 gives offsets 1 and 11, and host positions 0 and 11. */
    int offset = 1, at = 0;
    /* Descriptors end at the 0x0D byte, or where a full 32 bytes no longer fit in the header. */
    for (int p = 32; p + 32 <= header_length && d[p] != 0x0D; p += 32) {
        struct Field *f = &fields[field_count++];
        f->type = (char)d[p + 11];
        f->length = d[p + 16];
        f->decimals = d[p + 17];
        f->offset = offset;
        f->host = at;
        offset += f->length;
        /* Text takes one byte more for its zero, other types take 8. Values may therefore lie
           unaligned, which is why Decode stores them with memcpy. */
        at += f->type == 'C' ? f->length + 1 : 8;
    }
    free(d);
    return 0;
}

/* Counts years from March, so that a leap day comes last and January and February belong to the
   year before. The result is the Julian day number less one: 20000101 gives 2451544. A blank date,
   or a month or day out of range, gives -1. */
static int32_t DayNumber(const uint8_t *t) {
    int y = (t[0] - '0') * 1000 + (t[1] - '0') * 100 + (t[2] - '0') * 10 + (t[3] - '0');
    int m = (t[4] - '0') * 10 + (t[5] - '0'), d = (t[6] - '0') * 10 + (t[7] - '0');
    if (t[0] == ' ' || m < 1 || m > 12 || d < 1 || d > 31) return -1;
    int a = (14 - m) / 12, yy = y + 4800 - a, mm = m + 12 * a - 3;
    return d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045 - 1;
}

/* Indexed by the number of decimals, so Decode can scale numbers with up to five. */
static const double kPowers[] = {1, 10, 100, 1000, 10000, 100000};

static void Decode(const uint8_t *r) {
    for (int i = 0; i < field_count; ++i) {
        const struct Field *f = &fields[i];
        const uint8_t *t = r + f->offset;
        uint8_t *out = host + f->host;
        switch (f->type) {
        case 'C': {
            int n = f->length;
            while (n > 0 && t[n - 1] == ' ') --n;
            memcpy(out, t, (size_t)n);
            out[n] = 0;
            break;
        }
        case 'N': {
            /* The digits are gathered as one integer and decimals stays -1 until a point is met.
               "-12.50" gives 1250 with 2 decimals, then 12.5 times 100, stored as -1250. A blank
               field gives 0. */
            int k = 0, neg = 0, decimals = -1;
            int64_t v = 0;
            while (k < f->length && t[k] == ' ') ++k;
            if (k < f->length && t[k] == '-') neg = 1, ++k;
            for (; k < f->length && t[k] != ' '; ++k) {
                if (t[k] == '.') decimals = 0;
                else {
                    v = v * 10 + (t[k] - '0');
                    if (decimals >= 0) ++decimals;
                }
            }
            double value = (double)v / kPowers[decimals > 0 ? decimals : 0] * 100.0;
            if (neg) value = -value;
            memcpy(out, &value, 8);
            break;
        }
        case 'D': {
            int32_t day = DayNumber(t);
            memcpy(out, &day, 4);
            break;
        }
        case 'L': {
            int16_t b = t[0] == 'T' || t[0] == 't' || t[0] == 'Y' || t[0] == 'y';
            memcpy(out, &b, 2);
            break;
        }
        case 'M': {
            int32_t block = 0;
            /* Blanks are skipped wherever they stand, so an empty memo field gives block 0. */
            for (int k = 0; k < f->length; ++k)
                if (t[k] != ' ') block = block * 10 + (t[k] - '0');
            memcpy(out, &block, 4);
            break;
        }
        default: break;
        }
    }
    sink += host[0];
}

/* Reads whole records only: at 100 bytes a record, a block holds 327 of them, and 1000 records
   take reads of 327, 327, 327 and 19. */
static long RecordOrder(int fd) {
    uint8_t *block = malloc((size_t)kBlock / (size_t)record_length * (size_t)record_length);
    const int per_block = kBlock / record_length;
    long delivered = 0;
    for (int32_t n = 0; n < record_count; n += per_block) {
        int count = record_count - n < per_block ? record_count - n : per_block;
        ssize_t want = (ssize_t)count * record_length;
        if (pread(fd, block, (size_t)want, header_length + (off_t)n * record_length) != want) return -1;
        for (int i = 0; i < count; ++i) {
            const uint8_t *r = block + (size_t)i * (size_t)record_length;
            /* A first byte other than a blank marks a record that is not live; it is neither
               decoded nor counted. */
            if (r[0] != ' ') continue;
            Decode(r);
            ++delivered;
        }
    }
    free(block);
    return delivered;
}

static uint8_t *table;
static int ndx, item_length;
static long walked;

/* Visits the tree depth first, left to right, which yields key order. The depth limit ends the
   descent if pages point back at each other, and a -1 from any level abandons the whole walk. */
static int Walk(int32_t page, int depth) {
    uint8_t p[512];
    if (depth > 32 || pread(ndx, p, 512, (off_t)page * 512) != 512) return -1;
    const int keys = p[0] | p[1] << 8;
    int32_t child;
    /* One more child pointer follows the last entry. With 3 keys of 20 bytes it lies at 4 + 60 =
       64; zero there marks a leaf. */
    memcpy(&child, p + 4 + keys * item_length, 4);
    const int leaf = child == 0;
    for (int i = 0; i < keys + (leaf ? 0 : 1); ++i) {
        const uint8_t *e = p + 4 + i * item_length;
        int32_t left, recno;
        memcpy(&left, e, 4);
        memcpy(&recno, e + 4, 4);
        /* Inner pages have one child more than keys, and their record numbers are passed over
           because the leaves supply the records. */
        if (!leaf) {
            if (Walk(left, depth + 1) != 0) return -1;
            continue;
        }
        /* Record numbers start at 1; the test keeps the pointer below inside the loaded table. */
        if (recno < 1 || recno > record_count) return -1;
        const uint8_t *r = table + header_length + (size_t)(recno - 1) * (size_t)record_length;
        if (r[0] != ' ') continue;
        Decode(r);
        ++walked;
    }
    return 0;
}

/* Key order jumps about the table, so loading it first leaves one read per index page as the only
   input during the walk. */
static long IndexOrder(int fd, const char *index) {
    const size_t size = (size_t)header_length + (size_t)record_count * (size_t)record_length;
    table = malloc(size);
    for (size_t at = 0; at < size; at += kBlock) {
        size_t want = size - at < kBlock ? size - at : kBlock;
        if (pread(fd, table + at, want, (off_t)at) != (ssize_t)want) return -1;
    }
    ndx = open(index, O_RDONLY);
    uint8_t h[32];
    if (ndx < 0 || pread(ndx, h, 32, 0) != 32) return -1;
    int32_t root;
    memcpy(&root, h, 4);
    item_length = h[18];
    if (Walk(root, 0) != 0) return -1;
    close(ndx);
    free(table);
    return walked;
}

int main(int argc, char **argv) {
    if (argc < 3) return fprintf(stderr, "usage: floor record TABLE | floor index TABLE NDX\n"), 2;
    /* The clock starts before the table is opened, so the header and, for an index run, the
       loading of the table are part of the time. */
    const double t0 = Now();
    int fd = open(argv[2], O_RDONLY);
    if (fd < 0 || ReadHeader(fd) != 0) return fprintf(stderr, "floor: cannot read %s\n", argv[2]), 1;
    /* Anything but "index" with a third argument runs in record order. */
    long delivered = !strcmp(argv[1], "index") && argc > 3 ? IndexOrder(fd, argv[3]) : RecordOrder(fd);
    close(fd);
    if (delivered < 0) return fprintf(stderr, "floor: read failed\n"), 1;
    printf("%ld %.6f %ld\n", delivered, Now() - t0, PeakKiB());
    return 0;
}
