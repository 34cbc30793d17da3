/* FoxPro index keys for dates: the day number as an 8-byte big-endian
 * double with its sign bit flipped, so that keys compare like dates; and
 * Visual FoxPro date-time keys, the Julian day with the time of day as its
 * fraction, encoded the same way. */
#define XB_MODULE "C_ALL/OKDATE"
#include <string.h>

#include "cdx.h"
#include "engine.h"

int32_t CdxKeyFromDate(uint8_t *out_key, const char *date_text, int32_t format_code) {
    // The true day number, as other programs store it, in every century,
    // of a date the date library accepts (years 0 to 9999, real days); an
    // empty date sorts before every other.
    double day = 0.0;
    const int32_t status = DateKeyDay(out_key, date_text, format_code, &day);
    if (status < 0) return XB_PASS_STATUS(status);
    uint64_t bits = 0;
    if (status != kWarnEmpty) memcpy(&bits, &day, sizeof bits);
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
