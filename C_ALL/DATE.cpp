/* Date texts in the engine's date formats: parsing, writing, leap years,
 * the days-per-month table and the current date format. */
#define XB_MODULE "C_ALL/DATE"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "engine.h"

namespace {

int8_t g_days_per_month[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

enum PartOrder { kMDY, kYMD, kDMY, kYD };

struct DateFormatSpec {
    int32_t code;
    const char *name;
    const char *output;  // printf format, or null when the code cannot be written
    PartOrder order;
    int min_len, max_len;
    char separator;  // 0: fixed positions
    bool backslash_is_slash;
};

const DateFormatSpec kFormats[] = {
    {2, "Gregorian (mm/dd/yy)", "%02d/%02d/%02d", kMDY, 6, 8, '/', true},
    {3, "Gregorian (mm/dd/yyyy)", "%02d/%02d/%04d", kMDY, 8, 10, '/', true},
    {4, "ENSI (yy.mm.dd)", "%02d.%02d.%02d", kYMD, 6, 8, '.', false},
    {5, "ENSI (yyyy.mm.dd)", "%04d.%02d.%02d", kYMD, 8, 10, '.', false},
    {6, "German (dd.mm.yy)", "%02d.%02d.%02d", kDMY, 6, 8, '.', false},
    {7, "German (dd.mm.yyyy)", "%02d.%02d.%04d", kDMY, 8, 10, '.', false},
    {8, "British (dd/mm/yy)", "%02d/%02d/%02d", kDMY, 6, 8, '/', false},
    {9, "British (dd/mm/yyyy)", "%02d/%02d/%04d", kDMY, 8, 10, '/', false},
    {10, "French (dd/mm/yy)", "%02d/%02d/%02d", kDMY, 6, 8, '/', false},
    {11, "French (dd/mm/yyyy)", "%02d/%02d/%04d", kDMY, 8, 10, '/', false},
    {12, "Italian (dd-mm-yy)", "%02d-%02d-%02d", kDMY, 6, 8, '-', false},
    {13, "Italian (dd-mm-yyyy)", "%02d-%02d-%04d", kDMY, 8, 10, '-', false},
    {15, "dBASE (yyyymmdd)", "%04d%02d%02d", kYMD, 8, 8, 0, false},
    {16, "DMY (ddmmyy)", "%02d%02d%02d", kDMY, 6, 6, 0, false},
    {19, "Julian (yyyy/ddd)", "%04d/%03d", kYD, 8, 8, '/', true},
};

const DateFormatSpec *FindFormat(int32_t code) {
    for (const DateFormatSpec &f : kFormats)
        if (f.code == code) return &f;
    return nullptr;
}

bool Blank(const char *text) {
    for (; *text; ++text)
        if (*text != ' ') return false;
    return true;
}

/* The standard text-to-integer conversion of a piece of text. */
/* The number at the start of a piece of date text, read as atol reads it:
 * leading white space, a sign, then digits up to the first other byte.
 * Pieces of up to 9 bytes cannot overflow and are read in place. */
int32_t ToInt(const char *text, size_t length) {
    if (length <= 9) {
        size_t i = 0;
        while (i < length && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
        bool negative = false;
        if (i < length && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
        int32_t value = 0;
        while (i < length && text[i] >= '0' && text[i] <= '9') value = value * 10 + (text[i++] - '0');
        return negative ? -value : value;
    }
    if (length > 15) length = 15;
    return EngineTextToLong(text, length, nullptr);
}

void PutDigits(char *out, int32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        out[i] = (char)('0' + value % 10);
        value /= 10;
    }
}

bool Valid(int32_t year, int32_t month, int32_t day) {
    DateIsLeapYear(year);
    return year >= 0 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= g_days_per_month[month - 1];
}

int32_t Assign(const DateFormatSpec &f, int32_t a, int32_t b, int32_t c, int32_t *y, int32_t *m, int32_t *d) {
    switch (f.order) {
    case kMDY:
        *m = a;
        *d = b;
        *y = c;
        break;
    case kYMD:
        *y = a;
        *m = b;
        *d = c;
        break;
    case kDMY:
        *d = a;
        *m = b;
        *y = c;
        break;
    case kYD: break;
    }
    return 0;
}

}  // namespace

int32_t DateIsLeapYear(int32_t year) {
    int32_t leap = (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) ? 1 : 0;
    g_days_per_month[1] = (int8_t)(leap ? 29 : 28);
    return leap;
}

int32_t DateDaysInMonth(int32_t month) { return month >= 1 && month <= 12 ? g_days_per_month[month - 1] : 0; }

bool DateOfJulianDay(int64_t julian_day, int32_t *out_year, int32_t *out_month, int32_t *out_day) {
    enum : int64_t { kFirstDay = 1721426, kLastDay = 5373484 };  // 0001-01-01, 9999-12-31
    if (julian_day < kFirstDay || julian_day > kLastDay) return false;
    // The civil-calendar algorithm on 400-year eras, counted from 0000-03-01.
    const int64_t z = julian_day - 1721120;
    const int64_t era = z / 146097, doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    *out_day = (int32_t)(doy - (153 * mp + 2) / 5 + 1);
    *out_month = (int32_t)month;
    *out_year = (int32_t)(yoe + era * 400 + (month <= 2 ? 1 : 0));
    return true;
}

const char *DateFormatName(int32_t code) {
    const DateFormatSpec *f = FindFormat(code);
    return f ? f->name : "";
}

int32_t DateSetFormat(int32_t code) {
    if (code < 1 || code > 19) return EngineSetStatus(kErrInvalidCommand);
    EngineSetCurrentDateFormat(code);
    return 0;
}

int32_t DateParse(int32_t *out_year, int32_t *out_month, int32_t *out_day, const char *text, int32_t code) {
    if (!out_year || !out_month || !out_day || !text) return XB_FAIL(kErrNullParameter);
    *out_year = *out_month = *out_day = 0;
    if (Blank(text)) return EngineSetStatus(kWarnEmpty);
    const DateFormatSpec *f = FindFormat(code);
    if (!f) return XB_FAIL(kErrInvalidCommand);
    size_t len = strlen(text);
    if ((int)len < f->min_len || (int)len > f->max_len) return XB_FAIL(kErrInvalidDate);

    int32_t year = 0, month = 0, day = 0;
    if (f->separator) {
        char copy[16];
        size_t n = 0;
        for (size_t i = 0; i < len; ++i) {
            char c = text[i];
            if (c == ' ') continue;
            if (c == '\\' && f->backslash_is_slash) c = '/';
            copy[n++] = c;
        }
        copy[n] = '\0';
        int separators_wanted = f->order == kYD ? 1 : 2;
        if ((int)n == separators_wanted && copy[0] == f->separator && (n == 1 || copy[1] == f->separator))
            return EngineSetStatus(kWarnEmpty);
        char *first = strchr(copy, f->separator);
        if (!first) return XB_FAIL(kErrInvalidDate);
        int32_t a = ToInt(copy, (size_t)(first - copy));
        if (f->order == kYD) {
            year = a;
            *out_year = year;
            int32_t day_of_year = ToInt(first + 1, strlen(first + 1));
            DateIsLeapYear(year);
            month = 1;
            while (month <= 12 && day_of_year > g_days_per_month[month - 1]) {
                day_of_year -= g_days_per_month[month - 1];
                ++month;
            }
            day = day_of_year;
        } else {
            char *second = strchr(first + 1, f->separator);
            if (!second) return XB_FAIL(kErrInvalidDate);
            int32_t b = ToInt(first + 1, (size_t)(second - first - 1));
            int32_t c = ToInt(second + 1, strlen(second + 1));
            Assign(*f, a, b, c, &year, &month, &day);
        }
    } else if (code == 15) {
        year = ToInt(text, 4);
        month = ToInt(text + 4, 2);
        day = ToInt(text + 6, 2);
    } else {  // 16
        day = ToInt(text, 2);
        month = ToInt(text + 2, 2);
        year = ToInt(text + 4, 2);
    }
    if (code % 2 == 0 && year >= 0 && year <= 99) year += 1900;
    *out_year = year;
    *out_month = month;
    *out_day = day;
    if (!Valid(year, month, day)) return XB_FAIL(kErrInvalidDate);
    return EngineSetStatus(0);
}

int32_t DateKeyDay(const void *out_key, const char *text, int32_t code, double *out_day) {
    *out_day = 0.0;
    if (!out_key || !text) return XB_FAIL(kErrNullParameter);
    int32_t year = 0, month = 0, day = 0;
    const int32_t status = DateParse(&year, &month, &day, text, code);
    if (status < 0) return XB_PASS_STATUS(status);
    if (status == 0) *out_day = (double)DateJulianDay(year, month, day);
    return status;
}

int32_t DateFormat(char *out_text, int32_t code, int32_t year, int32_t month, int32_t day) {
    if (!out_text) return XB_FAIL(kErrNullParameter);
    if (!Valid(year, month, day)) return XB_FAIL(kErrInvalidDate);
    const DateFormatSpec *f = FindFormat(code);
    if (!f || !f->output) return XB_FAIL(kErrInvalidCommand);
    if (code == 15) {
        // yyyymmdd, the form every date of a table passes through: the
        // digits are written directly (a valid year has at most 4).
        PutDigits(out_text, year, 4);
        PutDigits(out_text + 4, month, 2);
        PutDigits(out_text + 6, day, 2);
        out_text[8] = '\0';
        return EngineSetStatus(0);
    }
    char text[32];
    switch (f->order) {
    case kMDY: snprintf(text, sizeof text, f->output, month, day, f->max_len == 8 ? year % 100 : year); break;
    case kYMD:
        snprintf(text, sizeof text, f->output, (f->max_len == 8 && code != 15) ? year % 100 : year, month, day);
        break;
    case kDMY:
        snprintf(text, sizeof text, f->output, day, month, (f->max_len == 8 || code == 16) ? year % 100 : year);
        break;
    case kYD: {
        int32_t day_of_year = day;
        for (int32_t m = 1; m < month; ++m) day_of_year += g_days_per_month[m - 1];
        snprintf(text, sizeof text, f->output, year, day_of_year);
        break;
    }
    }
    memcpy(out_text, text, strlen(text) + 1);
    return EngineSetStatus(0);
}
