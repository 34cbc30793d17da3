/* Date search keys for NTX indexes: the date as the eight characters
 * YYYYMMDD that the index stores, or eight blanks for an empty date. */
#define XB_MODULE "C_ALL/CKDATE"
#include <string.h>

#include "engine.h"
#include "ntx.h"

int32_t NtxKeyFromDate(char *out_key, const char *date_text, int32_t format_code) {
    if (!out_key || !date_text) return XB_FAIL(kErrNullParameter);
    int32_t year = 0, month = 0, day = 0;
    int32_t status = DateParse(&year, &month, &day, date_text, format_code);
    if (status == kWarnEmpty) {
        memcpy(out_key, "        ", 9);
        return EngineSetStatus(0);
    }
    if (status < 0) {
        return XB_PASS_STATUS(status);
    }
    if (DateFormat(out_key, kDateDbase, year, month, day) < 0) {
        status = EngineGetStatus();
        return XB_PASS_STATUS(status);
    }
    return EngineSetStatus(0);
}
