/* Host dates: day numbers counted as the Julian Day Number minus one, in
 * the Julian calendar before 15 October 1582 and the Gregorian calendar
 * from then on. Every division and conversion truncates toward zero. */
#include <string.h>

#include "steps.h"

namespace {

const int8_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool IsLeap(int32_t year) {
    if (year < 1582) return year % 4 == 0;
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

enum : int32_t {
    kFirstYear = -4713,
    kGregorianStart = 15821015,  // y * 10000 + m * 100 + d
    kGregorianDayNumber = 2299161,
};

}  // namespace

int32_t DateToDayNumber(int32_t year, int32_t month, int32_t day) {
    if (year < kFirstYear || month < 1 || month > 12) return -1;
    const int32_t days = kMonthDays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0);
    if (day < 1 || day > days) return -1;
    int32_t y = year < 0 ? year + 1 : year;
    int32_t m = month;
    if (m < 3) {
        y -= 1;
        m += 12;
    }
    int32_t b = 0;
    if (day + 100 * m + 10000 * y >= kGregorianStart) {
        const int32_t a = y / 100;
        b = 2 - a + a / 4;
    }
    // 365.25 * y and 30.6001 * (m + 1), truncated, in integers: 365.25 is
    // 1461 / 4 exactly, and 30.6001 * k for k of 4 to 15 lies far enough from
    // a whole number that the exact quotient truncates the same way.
    return (int32_t)((int64_t)1461 * y / 4) + 306001 * (m + 1) / 10000 + day + 1720994 + b;
}

bool StoredDateDayNumber(const uint8_t *text, int32_t *out_day_number) {
    // Eight digits, four bytes at a time (as the engine tests them).
    uint32_t a, b;
    memcpy(&a, text, sizeof a);
    memcpy(&b, text + 4, sizeof b);
    const uint32_t da = a - 0x30303030U, db = b - 0x30303030U;
    if ((da | (a + 0x46464646U) | a | db | (b + 0x46464646U) | b) & 0x80808080U) return false;
    const uint32_t pa = (da * 10 + (da >> 8)) & 0x00FF00FFU, pb = (db * 10 + (db >> 8)) & 0x00FF00FFU;
    const int32_t year = (int32_t)((pa * 100 + (pa >> 16)) & 0xFFFFU);
    const int32_t month = (int32_t)(pb & 0xFF), day = (int32_t)((pb >> 16) & 0xFF);
    // Gregorian years only: there both the engine's test of the stored form
    // and the day number take the Gregorian leap years.
    if (year < 1583 || month < 1 || month > 12 || day < 1) return false;
    if (day > kMonthDays[month - 1] &&
        !(month == 2 && day == 29 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)))
        return false;
    // DateToDayNumber's formula for such a date, every term positive.
    const int32_t y = month < 3 ? year - 1 : year, m = month < 3 ? month + 12 : month;
    const int32_t centuries = y / 100;
    *out_day_number = 1461 * y / 4 + 306001 * (m + 1) / 10000 + day + 1720994 + 2 - centuries + centuries / 4;
    return true;
}

/* The factors 1 / 36524.25, 1 / 365.25 and 1 / 30.6001 are applied as
 * divisions: the product with a factor rounded to a double falls just short
 * of a whole number where the quotient is one (1 March 1900 would become
 * 29 February), and extended-precision arithmetic makes that worse. */
void DayNumberToDate(int32_t day_number, int32_t *year, int32_t *month, int32_t *day) {
    const int32_t z = day_number + 1;
    int32_t a = z;
    if (z >= kGregorianDayNumber) {
        const int32_t alpha = (int32_t)((z - 1867216.25) / 36524.25);
        a = z + 1 + alpha - alpha / 4;
    }
    const int32_t b = a > 1721423 ? a + 1524 : a + 1158;
    const int32_t c = (int32_t)((b - 122.1) / 365.25);
    const int32_t d = (int32_t)(365.25 * c);
    const int32_t e = (int32_t)((b - d) / 30.6001);
    *day = b - d - (int32_t)(30.6001 * e);
    *month = e < 13.5 ? e - 1 : e - 13;
    *year = *month > 2.5 ? c - 4716 : c - 4715;
}

void DayNumberToText(int32_t day_number, char *out_text) {
    int32_t year = 0, month = 0, day = 0;
    DayNumberToDate(day_number, &year, &month, &day);
    const int32_t parts[3] = {((year % 10000) + 10000) % 10000, ((month % 100) + 100) % 100,
                              ((day % 100) + 100) % 100};
    const int widths[3] = {4, 2, 2};
    char *p = out_text;
    for (int i = 0; i < 3; ++i) {
        int32_t v = parts[i];
        for (int k = widths[i] - 1; k >= 0; --k) {
            p[k] = (char)('0' + v % 10);
            v /= 10;
        }
        p += widths[i];
    }
    *p = '\0';
}
