/* Date keys of dBASE indexes (NDX and MDX): the day number of a date as an
 * 8-byte floating-point value; an empty date gives 1.0E100, which sorts after
 * every real date. */
#define XB_MODULE "C_ALL/MKDATE"
#include <string.h>

#include "mdx.h"

int32_t MdxKeyFromDate(char *out_key, const char *date_text, int32_t date_format) {
    static const uint8_t kEmptyDateKey[8] = {0x7D, 0xC3, 0x94, 0x25, 0xAD, 0x49, 0xB2, 0x54};
    // The true day number, as other programs store it, in every century.
    double day = 0.0;
    const int32_t status = DateKeyDay(out_key, date_text, date_format, &day);
    if (status < 0) return XB_PASS_STATUS(status);
    memcpy(out_key, status == kWarnEmpty ? kEmptyDateKey : (const uint8_t *)&day, sizeof day);
    return EngineSetStatus(0);
}

int32_t NdxKeyFromDate(char *out_key, const char *date_text, int32_t date_format) {
    return MdxKeyFromDate(out_key, date_text, date_format);
}
