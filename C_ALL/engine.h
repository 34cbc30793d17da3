/* The xBase engine core: runtime (handles, status word, error log, memory),
 * file access and dates. Every engine module includes this header; the
 * table, memo and index families add their own headers beside it. */
#ifndef XB_ENGINE_H
#define XB_ENGINE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "status.h"

/* Every engine source file names itself for the error log before including
 * this header, e.g. #define XB_MODULE "C_ALL/DOPEN". */
#define XB_REPORT(status) EngineReportError(XB_MODULE, __LINE__, (status))

/* Sets the status word to an error, reports it here and yields it. */
#define XB_FAIL(status) (EngineSetStatus(status), XB_REPORT(status), (int32_t)(status))

/* Passes on a failure that a callee has set and reported: reports it again
 * here and yields it. XB_PASS takes the status word, XB_PASS_STATUS the
 * status given. */
#define XB_PASS() (XB_REPORT(EngineGetStatus()), EngineGetStatus())
#define XB_PASS_STATUS(status) (XB_REPORT(status), (int32_t)(status))

/* Engine handle kinds. */
enum EngineSlotKind : uint8_t {
    kSlotFree = 0,
    kSlotDbf = 1,
    kSlotUnused2 = 2,
    kSlotDbt = 3,
    kSlotFpt = 4,
    kSlotMdx = 5,  // NDX or MDX
    kSlotFoxAlt = 6,
    kSlotNtx = 7,
    kSlotCdx = 8,  // IDX or CDX
    kSlotKindCount = 9
};

/* The record that each kind keeps for an open file. The kind's own module
 * defines the real layout; the runtime only allocates and frees it. */
struct EngineHandleSlot {
    uint8_t kind;
    void *record;
};

typedef int32_t (*EngineCloseOp)(int32_t handle);

/* Engine start-up and runtime (C_WIN32/INITW32). */
int32_t EngineInit(int32_t handle_count, int32_t options);
int32_t EngineShutdown(void);
int32_t EngineAllocHandle(int32_t *out_handle, int32_t kind, void **out_record, size_t record_size);
int32_t EngineGetStatus(void);
int32_t EngineSetStatus(int32_t value);
void EngineReportError(const char *module, int line, int32_t status);
int32_t EngineSetErrorLog(int32_t mode, const char *log_file_name);
int32_t EngineGetVersion(char *out_text);

/* Used by openers and close operations. */
void EngineRegisterClose(int32_t kind, EngineCloseOp op);
/* The record of an open handle of the given kind, or null when the handle is
 * out of range, names a free slot or a slot of another kind. Leaves the
 * status word alone. */
void *EngineSlotRecord(int32_t handle, int32_t kind);
/* The kind stored in a slot, or kSlotFree for a handle out of range. */
int32_t EngineSlotKindOf(int32_t handle);
/* Frees a slot and its record (the kind's own buffers must be gone). */
void EngineFreeHandle(int32_t handle);
int32_t EngineSlotCount(void);
int32_t EngineOpenCount(void);
int32_t EngineCurrentDateFormat(void);
void EngineSetCurrentDateFormat(int32_t code);

/* Memory (C_WIN32/MALOCW32). Blocks are zero-filled. */
int32_t EngineAlloc(void *pointer_variable, size_t size);
int32_t EngineRealloc(void *pointer_variable, size_t new_size);
int32_t EngineFree(void *block);
/* Frees the block a pointer variable holds and sets the variable to null. */
template <class T>
inline void EngineRelease(T **pointer_variable) {
    EngineFree((void *)*pointer_variable);
    *pointer_variable = nullptr;
}

/* File access (C_WIN32/INITW32 opens and closes, C_WIN32/FILEW32 the rest).
 * A file handle is the operating system's handle as a 32-bit value. */
typedef uintptr_t FileHandle;
#define XB_INVALID_FILE ((FileHandle)(intptr_t)-1)

enum AccessCode : uint32_t {
    kAccessDialectMask = 0xFF,
    kAccessReadOnly = 0x100,
    kAccessShared = 0x400,
};

/* State flag bits that each file record starts with. */
enum FileStateFlag : uint32_t {
    kStateReadOnly = 0x1,
    kStateShared = 0x4,
    kStateStale = 0x20,  // shared: header values must be re-read before use
};

int32_t FileOpen(FileHandle *out_file, const char *name, uint32_t access, uint32_t *state_flags);
int32_t FileClose(FileHandle file);
/* Whether a file of that name is there and opens read-only and shared; the
 * status word is cleared either way (a file that is not there is an answer,
 * not a failure). */
bool FileThere(const char *path);
/* The file name part of a path: after its last '\\', ':' or '/'. */
const char *PathFileName(const char *path);
/* The path of a file beside a table, as its memo and index files are
 * named: the path with everything from its file name's first '.' replaced
 * by the extension (given with its '.'). False, out empty, when the file
 * name has no '.' or out has not the room. */
bool PathWithExtension(const char *path, const char *extension, char *out, size_t room);
/* Whether two names are the same, ASCII letters compared without case. */
bool SameLetters(const char *a, const char *b);
int32_t FileRead(FileHandle file, void *buffer, uint32_t count);
int32_t FileReadLong(FileHandle file, void *buffer, uint32_t count);
/* Offsets are bytes from the start of the file. Positions beyond 2 GiB are
 * reached with the high half of the Win32 call. */
int32_t FileSeek(FileHandle file, int64_t offset);
int32_t FileTell(FileHandle file, int64_t *out_position);
int32_t FileSize(FileHandle file, int64_t *out_size);
int32_t FileAtEnd(FileHandle file, int32_t *out_flag);
/* Reads count bytes at offset: FileSeek followed by FileRead (FileReadLong
 * for FileReadLongAt), with their statuses. The file position afterwards is
 * not to be relied on; a caller that reads on sequentially positions with
 * FileSeek. */
int32_t FileReadAt(FileHandle file, int64_t offset, void *buffer, uint32_t count);
int32_t FileReadLongAt(FileHandle file, int64_t offset, void *buffer, uint32_t count);
uint32_t SwapBytes32(uint32_t value);
void SwapBytes64(void *destination, const void *source);
uint16_t LastReadCount(void);

/* Dates (C_ALL/DATE). */
enum DateFormatCode : int32_t { kDateDbase = 15 };
int32_t DateSetFormat(int32_t code);
int32_t DateParse(int32_t *out_year, int32_t *out_month, int32_t *out_day, const char *text, int32_t code);
int32_t DateFormat(char *out_text, int32_t code, int32_t year, int32_t month, int32_t day);
/* The day number a date key holds: the Julian Day Number of a date text
 * (DateParse, then DateJulianDay), for the key encoders, which check their
 * key buffer here too (-221). 0, 202 for an empty date (*out_day 0), or
 * a failure, reported. */
int32_t DateKeyDay(const void *out_key, const char *text, int32_t code, double *out_day);
int32_t DateIsLeapYear(int32_t year);
int32_t DateDaysInMonth(int32_t month);   /* from the days-per-month table, month 1..12 */
const char *DateFormatName(int32_t code); /* "" for codes without a name */

/* The Julian Day Number of a date of the proleptic Gregorian calendar
 * (2000-01-01 is 2451545, 1900-01-01 is 2415021; year 0 is a leap year):
 * the day number that dBASE and FoxPro index files store for date keys.
 * The month must lie in 1 .. 12. */
static inline int32_t DateJulianDay(int32_t year, int32_t month, int32_t day) {
    static const int32_t kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // Whole years before this one, counted from 1 January of year 1.
    const int64_t y = (int64_t)year - 1;
    const int64_t floor4 = y >= 0 ? y / 4 : -((-y + 3) / 4);
    const int64_t floor100 = y >= 0 ? y / 100 : -((-y + 99) / 100);
    const int64_t floor400 = y >= 0 ? y / 400 : -((-y + 399) / 400);
    const int64_t before = 365 * y + floor4 - floor100 + floor400;
    return (int32_t)(1721425 + before + kDaysBefore[month - 1] + (leap && month > 2 ? 1 : 0) + day);
}
/* The date of a Julian Day Number, the other way from DateJulianDay; false
 * for a day outside the years 1 .. 9999. */
bool DateOfJulianDay(int64_t julian_day, int32_t *out_year, int32_t *out_month, int32_t *out_day);

/* Numbers in text, the same in every locale of the process (C_ALL/NUMTEXT).
 * The text ends at its length or at a zero byte; used, when given, receives
 * the number of characters that make the number (0: none). */
/* As the C library's strtod reads the text in the C locale: blanks, a sign,
 * decimal digits with a point and an exponent, hexadecimal digits after
 * 0x, inf, infinity or nan; the correctly rounded double. */
double EngineTextToDouble(const char *text, size_t length, size_t *used);
/* As strtol (base 10) reads the text in the C locale, saturated to 32 bits. */
int32_t EngineTextToLong(const char *text, size_t length, size_t *used);
/* Turns the decimal point that the C library's formatted output wrote in
 * the process locale back into '.'. */
void EngineRadixToPoint(char *text);

/* Little-endian and big-endian field decoding for file bytes. */
static inline uint16_t GetLE16(const uint8_t *p) { return (uint16_t)(p[0] | (p[1] << 8)); }
static inline uint32_t GetLE32(const uint8_t *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
static inline uint16_t GetBE16(const uint8_t *p) { return (uint16_t)((p[0] << 8) | p[1]); }
static inline uint32_t GetBE32(const uint8_t *p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}

/* The sign memcmp gives two keys of n bytes (the first byte that differs
 * decides, unsigned), four bytes at a time in line: keys are short, and a
 * call of the library costs more than they take. */
static inline int32_t CompareKeyBytes(const uint8_t *a, const uint8_t *b, size_t n) {
    size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        uint32_t x, y;
        memcpy(&x, a + k, sizeof x);
        memcpy(&y, b + k, sizeof y);
        if (x != y) return __builtin_bswap32(x) < __builtin_bswap32(y) ? -1 : 1;
    }
    for (; k < n; ++k)
        if (a[k] != b[k]) return a[k] < b[k] ? -1 : 1;
    return 0;
}

/* A 32-bit sum of header bytes, sixteen at a time in four lanes that do
 * not wait for one another (a header is read again at every search): a
 * header read again whose sum differs was rewritten. */
static inline uint32_t HeaderSum(const uint8_t *p, size_t n) {
    uint32_t a = 2166136261u, b = 0x9E3779B9u, c = 0x85EBCA6Bu, d = 0xC2B2AE35u;
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        uint32_t w[4];
        memcpy(w, p + i, sizeof w);
        a = (a ^ w[0]) * 16777619u + (a >> 15);
        b = (b ^ w[1]) * 16777619u + (b >> 15);
        c = (c ^ w[2]) * 16777619u + (c >> 15);
        d = (d ^ w[3]) * 16777619u + (d >> 15);
    }
    uint32_t h = (a * 31u + b) * 31u + (c * 31u + d);
    for (; i + 4 <= n; i += 4) h = (h ^ GetLE32(p + i)) * 16777619u + (h >> 15);
    for (; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

#endif
