/* Keys of FoxPro tags on Visual FoxPro fields: integer tags hold 4-byte
 * keys, currency and double tags numeric keys of the value, date-time tags
 * numeric keys of the Julian day with the time of day as its fraction; a
 * nullable field's keys carry one more leading byte, 0x00 for null (so that
 * nulls come first) and 0x80 before every value. */
#include "vfpkeys.h"

#include <math.h>
#include <string.h>

#include "cdx.h"
#include "dbf.h"
#include "engine.h"

namespace {

enum : int32_t { kMsPerDay = 86400000, kHalfSecond = 500 };

/* The key length a field's key takes without the null byte. */
int32_t ValueKeyLength(uint8_t kind, int32_t field_length) {
    switch (kind) {
    case kDbfKindInteger: return kCdxIntegerKeySize;
    case kDbfKindCurrency: case kDbfKindDouble: case kDbfKindDateTime: case kDbfKindNumber: case kDbfKindDate:
        return 8;
    case kDbfKindLogical: return 1;
    case kDbfKindText: case kDbfKindVarchar: return field_length;
    default: return -1;
    }
}

bool FieldNamed(int32_t table, const char *name, int32_t *field) {
    if (DbfFieldNumber(table, field, name) == 0) return true;
    EngineSetStatus(0);
    return false;
}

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
    else if (n != at + 6) return false;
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

/* The span of moments a date-time text names: its whole day for a date
 * alone, else the second it shows (the host's texts are rounded to the
 * second). */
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

bool NumberKey(uint8_t kind, double value, uint8_t *out, bool lower_bound) {
    if (kind == kDbfKindInteger) {
        // The first integer not below the value: a range's bound between
        // two integers starts at the greater.
        double v = lower_bound ? ceil(value) : value;
        if (!(v >= -2147483648.0 && v <= 2147483647.0)) return false;
        return CdxKeyFromInteger(out, (int32_t)v) == 0;
    }
    return CdxKeyFromNumber(out, value) == 0;
}

}  // namespace

bool VfpKeyOf(const DataFileContext *context, const IndexFamily *family, int32_t handle, VfpKey *out) {
    memset(out, 0, sizeof *out);
    if (!family || (family->kind != kIndexCdx && family->kind != kIndexIdx) || !family->expression) return false;
    IndexDescription d = {};
    if (family->describe(handle, &d) < 0) {
        EngineSetStatus(0);
        return false;
    }
    char expression[300] = "";
    if (d.expression_length >= (int32_t)sizeof expression - 1 || family->expression(handle, expression) < 0) {
        EngineSetStatus(0);
        return false;
    }
    // A plain field name; long names (kept by a database container) stand
    // for the table's field of their first 10 characters.
    int32_t field = -1;
    if (!FieldNamed(context->table, expression, &field)) {
        if (strlen(expression) <= 10) return false;
        expression[10] = '\0';
        if (!FieldNamed(context->table, expression, &field)) return false;
    }
    DbfFieldKind kind = {};
    DbfFieldInfo info[1];
    if (DbfGetFieldKind(context->table, field, &kind) != 0) {
        EngineSetStatus(0);
        return false;
    }
    // The field's length, for text keys.
    int32_t field_length = 0;
    {
        DbfRecordInfo record = {};
        if (DbfGetRecordInfo(context->table, &record) != 0 || record.field_count < 1) {
            EngineSetStatus(0);
            return false;
        }
        DbfFieldInfo *fields = nullptr;
        if (EngineAlloc(&fields, sizeof(DbfFieldInfo) * (size_t)record.field_count) != 0) {
            EngineSetStatus(0);
            return false;
        }
        int32_t longest = 0;
        if (DbfGetFieldInfo(context->table, &longest, fields) == 0) info[0] = fields[field];
        else memset(info, 0, sizeof info);
        EngineFree(fields);
        EngineSetStatus(0);
        field_length = info[0].length;
    }
    const int32_t value_length = ValueKeyLength(kind.kind, field_length);
    if (value_length < 1) return false;
    out->kind = kind.kind;
    out->field = field;
    out->key_length = d.key_length;
    out->null_byte = kind.nullable && d.key_length == value_length + 1 ? 1 : 0;
    if (!out->null_byte && !VfpEncodesValue(*out)) return false;
    // A key of another length than the field's is some other expression.
    if (d.key_length != value_length + out->null_byte) return false;
    return true;
}

bool VfpEncodesValue(const VfpKey &key) {
    return key.kind == kDbfKindInteger || key.kind == kDbfKindCurrency || key.kind == kDbfKindDouble ||
           key.kind == kDbfKindDateTime;
}

char VfpKeyType(const VfpKey &key) {
    switch (key.kind) {
    case kDbfKindInteger: return 'I';
    case kDbfKindCurrency: return 'Y';
    case kDbfKindDouble: return 'B';
    case kDbfKindDateTime: return 'T';
    case kDbfKindNumber: return 'N';
    case kDbfKindDate: return 'D';
    case kDbfKindLogical: return 'L';
    default: return 'C';
    }
}

bool VfpLowerKey(const VfpKey &key, uint16_t host_type, const void *value, bool included, uint8_t *out,
                 uint16_t *size, bool *include) {
    *include = included;
    if (key.kind == kDbfKindDateTime) {
        // Host text: a date alone covers its whole day, a time its second.
        char text[32];
        memset(text, 0, sizeof text);
        if (host_type == kHostDate) {
            int32_t day;
            memcpy(&day, value, sizeof day);
            DayNumberToText(day, text);
        } else {
            strncpy(text, (const char *)value, sizeof text - 1);
        }
        uint8_t low[8], high[8];
        if (!DateTimeSpan(text, low, high)) return false;
        memcpy(out, included ? low : high, 8);
        *include = true;
        *size = 8;
        return true;
    }
    double v;
    if (host_type == kHostInteger) {
        int32_t i;
        memcpy(&i, value, sizeof i);
        v = i;
    } else if (host_type == kHostDouble || host_type == kHostDouble7) {
        memcpy(&v, value, sizeof v);
        v /= 100.0;  // host doubles carry the value times 100
    } else {
        return false;
    }
    if (!NumberKey(key.kind, v, out, true)) return false;
    *size = (uint16_t)(key.kind == kDbfKindInteger ? kCdxIntegerKeySize : 8);
    return true;
}

int32_t VfpLookupKeys(const VfpKey &key, char value_type, const void *value, uint8_t *low, uint8_t *high,
                      bool *span) {
    *span = false;
    const int32_t prefix = key.null_byte;
    const int32_t length = key.key_length - prefix;
    memset(low, 0, (size_t)key.key_length);
    memset(high, 0, (size_t)key.key_length);
    if (prefix) low[0] = high[0] = kVfpKeyValue;
    uint8_t *lo = low + prefix, *hi = high + prefix;
    if (key.kind == kDbfKindDateTime) {
        char text[32];
        memset(text, 0, sizeof text);
        strncpy(text, (const char *)value, value_type == 'D' ? 8 : sizeof text - 1);
        if (!DateTimeSpan(text, lo, hi)) return EngineSetStatus(kWarnKeyNotFound);
        *span = true;
        return EngineSetStatus(0);
    }
    if (VfpEncodesValue(key)) {
        double v;
        if (value_type == 'I') {
            int32_t i;
            memcpy(&i, value, sizeof i);
            v = i;
        } else if (value_type == 'N' || value_type == 'F' || value_type == 'Y' || value_type == 'B') {
            memcpy(&v, value, sizeof v);
        } else {
            return EngineSetStatus(kWarnKeyNotFound);
        }
        // An integer key matches integral values only.
        if (key.kind == kDbfKindInteger && v != floor(v)) return EngineSetStatus(kWarnKeyNotFound);
        if (!NumberKey(key.kind, v, lo, false)) return EngineSetStatus(kWarnKeyNotFound);
        return EngineSetStatus(0);
    }
    // Keys the families encode (text, dates, numbers) behind a null byte.
    switch (key.kind) {
    case kDbfKindDate: {
        char text[9];
        memset(text, 0, sizeof text);
        strncpy(text, (const char *)value, 8);
        if (CdxKeyFromDate(lo, text, kDateDbase) < 0) return EngineGetStatus();
        break;
    }
    case kDbfKindNumber: {
        double v;
        memcpy(&v, value, sizeof v);
        if (CdxKeyFromNumber(lo, v) < 0) return EngineGetStatus();
        break;
    }
    default: {
        const char *v = (const char *)value;
        size_t n = strnlen(v, (size_t)length);
        memcpy(lo, v, n);
        break;
    }
    }
    return EngineSetStatus(0);
}
