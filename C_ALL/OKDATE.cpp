/* FoxPro index keys for dates: the day number as an 8-byte big-endian
 * double with its sign bit flipped, so that keys compare like dates; and
 * Visual FoxPro date-time keys, the Julian day with the time of day as its
 * fraction, encoded the same way. */
#define XB_MODULE "C_ALL/OKDATE"
#include <string.h>

#include "cdx.h"
#include "engine.h"

namespace {

const uint8_t kEmptyDateKey[8] = {0x80, 0, 0, 0, 0, 0, 0, 0};

}  // namespace

int32_t CdxKeyFromDate(uint8_t *out_key, const char *date_text, int32_t format_code) {
    if (!out_key || !date_text) return XB_FAIL(kErrNullParameter);
    EngineSetStatus(0);
    int32_t year = 0, month = 0, day = 0;
    int32_t status = DateParse(&year, &month, &day, date_text, format_code);
    if (status == kWarnEmpty) {
        memcpy(out_key, kEmptyDateKey, sizeof kEmptyDateKey);
        return EngineSetStatus(0);
    }
    if (status < 0) return XB_REPORT(status), EngineSetStatus(status);
    static const int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (year < 0 || year > 9999 || month < 1 || month > 12) return XB_FAIL(kErrInvalidDate);
    int32_t month_length = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    if (day < 1 || day > month_length) return XB_FAIL(kErrInvalidDate);
    // The true day number, as other programs store it, in every century.
    double value = (double)DateJulianDay(year, month, day);
    uint64_t bits = 0;
    memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 8; ++i) out_key[i] = (uint8_t)(bits >> (56 - 8 * i));
    out_key[0] ^= 0x80;
    return EngineSetStatus(0);
}

int32_t IdxKeyFromDate(uint8_t *out_key, const char *date_text, int32_t format_code) {
    if (CdxKeyFromDate(out_key, date_text, format_code) < 0) return XB_PASS();
    return EngineGetStatus();
}

int32_t CdxKeyFromDateTime(uint8_t *out_key, int32_t julian_day, int32_t milliseconds) {
    if (!out_key) return XB_FAIL(kErrNullParameter);
    if (milliseconds < 0 || milliseconds > 86400000) return XB_FAIL(kErrInvalidDate);
    if (CdxKeyFromNumber(out_key, (double)julian_day + (double)milliseconds / 86400000.0) != 0) {
        XB_REPORT(EngineGetStatus());
        return EngineGetStatus();
    }
    return EngineSetStatus(0);
}
