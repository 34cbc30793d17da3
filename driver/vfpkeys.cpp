/* Keys of FoxPro tags on Visual FoxPro fields: integer tags hold 4-byte
 * keys, currency and double tags numeric keys of the value, date-time tags
 * numeric keys of the Julian day with the time of day as its fraction; a
 * nullable field's keys carry one more leading byte, 0x00 for null (so that
 * nulls come first) and 0x80 before every value. */
#include "vfpkeys.h"

#include <math.h>
#include <string.h>

#include "xbase.h"
#include "engine.h"

namespace {

enum : int32_t { kMsPerDay = 86400000, kHalfSecond = 500 };

int32_t Digits(const char *text, int count) {
    int32_t v = 0;
    for (int i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        v = v * 10 + (text[i] - '0');
    }
    return v;
}

/* The Julian day of a proleptic Gregorian date; -1 for no such date. */
int32_t JulianDayOf(int32_t year, int32_t month, int32_t day) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return -1;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return -1;
    const int32_t a = (14 - month) / 12, y = year + 4800 - a, m = month + 12 * a - 3;
    return day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

/* A date-time text: YYYY-MM-DD or YYYYMMDD, optionally followed by a blank
 * or 'T' and hh:mm or hh:mm:ss. *has_time tells whether a time was given. */
bool ParseDateTime(const char *text, int32_t *julian_day, int32_t *seconds, bool *has_time) {
    size_t n = strnlen(text, 32);
    while (n > 0 && text[n - 1] == ' ') --n;
    int32_t year, month, day;
    size_t at;
    if (n >= 10 && text[4] == '-' && text[7] == '-') {
        year = Digits(text, 4);
        month = Digits(text + 5, 2);
        day = Digits(text + 8, 2);
        at = 10;
    } else if (n >= 8) {
        year = Digits(text, 4);
        month = Digits(text + 4, 2);
        day = Digits(text + 6, 2);
        at = 8;
    } else {
        return false;
    }
    *julian_day = JulianDayOf(year, month, day);
    if (*julian_day < 0) return false;
    *seconds = 0;
    *has_time = false;
    if (at == n) return true;
    if ((text[at] != ' ' && text[at] != 'T') || n < at + 6 || text[at + 3] != ':') return false;
    const int32_t hours = Digits(text + at + 1, 2), minutes = Digits(text + at + 4, 2);
    int32_t secs = 0;
    if (n == at + 9 && text[at + 6] == ':') secs = Digits(text + at + 7, 2);
    else if (n != at + 6)
        return false;
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || secs < 0 || secs > 59) return false;
    *seconds = hours * 3600 + minutes * 60 + secs;
    *has_time = true;
    return true;
}

/* The key of a moment given as a Julian day and milliseconds that may run
 * past either end of the day. */
int32_t MomentKey(uint8_t *out, int32_t julian_day, int64_t ms) {
    while (ms < 0) {
        ms += kMsPerDay;
        --julian_day;
    }
    while (ms >= kMsPerDay) {
        ms -= kMsPerDay;
        ++julian_day;
    }
    return CdxKeyFromDateTime(out, julian_day, (int32_t)ms);
}

}  // namespace

char KeyTypeOfKind(uint8_t kind) {
    switch (kind) {
    case kDbfKindText:
    case kDbfKindVarchar: return 'C';
    case kDbfKindNumber: return 'N';
    case kDbfKindDate: return 'D';
    case kDbfKindLogical: return 'L';
    case kDbfKindInteger: return 'I';
    case kDbfKindCurrency: return 'Y';
    case kDbfKindDouble: return 'B';
    case kDbfKindDateTime: return 'T';
    default: return 'X';
    }
}

int32_t ValueKeyLength(char key_type, int32_t field_length) {
    switch (key_type) {
    case 'I': return kCdxIntegerKeySize;
    case 'N':
    case 'D':
    case 'Y':
    case 'B':
    case 'T': return 8;
    case 'L': return 1;
    case 'C': return field_length;
    default: return -1;
    }
}

bool IntegerSearchKey(double value, SearchRounding rounding, uint8_t *out, bool *inside, int32_t width) {
    double v = value;
    if (rounding == kRoundUp) v = ceil(value);
    else if (rounding == kRoundDown)
        v = floor(value);
    else if (v != floor(v))
        return false;  // an integer key matches integral values only
    *inside = v != value;
    if (width != 1 && width != 2 && width != kCdxIntegerKeySize) return false;
    const double half = width == 1 ? 128.0 : (width == 2 ? 32768.0 : 2147483648.0);
    if (!(v >= -half && v <= half - 1.0)) return false;
    // The value offset by half the width's range is the key, big-endian.
    const uint32_t key = (uint32_t)(int64_t)(v + half);
    for (int32_t i = 0; i < width; ++i) out[i] = (uint8_t)(key >> (8 * (width - 1 - i)));
    return true;
}

bool DateTimeSpan(const char *text, uint8_t *low, uint8_t *high) {
    int32_t day = 0, seconds = 0;
    bool has_time = false;
    if (!ParseDateTime(text, &day, &seconds, &has_time)) return false;
    const int64_t ms = (int64_t)seconds * 1000;
    if (has_time) {
        if (MomentKey(low, day, ms - kHalfSecond) != 0 || MomentKey(high, day, ms + kHalfSecond) != 0) return false;
    } else if (MomentKey(low, day, 0) != 0 || MomentKey(high, day + 1, 0) != 0) {
        return false;
    }
    return true;
}
