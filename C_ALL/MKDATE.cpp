/* Date keys of dBASE indexes (NDX and MDX): the day number of a date as an
 * 8-byte floating-point value; an empty date gives 1.0E100, which sorts after
 * every real date. */
#define XB_MODULE "C_ALL/MKDATE"
#include <string.h>

#include "mdx.h"

namespace {

const uint8_t kEmptyDateKey[8] = {0x7D, 0xC3, 0x94, 0x25, 0xAD, 0x49, 0xB2, 0x54};

}  // namespace

int32_t MdxKeyFromDate(char *out_key, const char *date_text, int32_t date_format) {
    if (!out_key || !date_text) return XB_FAIL(kErrNullParameter);
    EngineSetStatus(0);
    int32_t year = 0, month = 0, day = 0;
    int32_t status = DateParse(&year, &month, &day, date_text, date_format);
    if (status == kWarnEmpty) {
        memcpy(out_key, kEmptyDateKey, sizeof kEmptyDateKey);
        return EngineSetStatus(0);
    }
    if (status < 0) return XB_PASS_STATUS(status);
    // The true day number, as other programs store it, in every century.
    double value = (double)DateJulianDay(year, month, day);
    memcpy(out_key, &value, sizeof value);
    return EngineSetStatus(0);
}

int32_t NdxKeyFromDate(char *out_key, const char *date_text, int32_t date_format) {
    return MdxKeyFromDate(out_key, date_text, date_format);
}
