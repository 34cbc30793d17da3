/* The record count of an open DBF table: header bytes 4 to 7, re-read from
 * the file for shared tables (other programs append records), or worked
 * out from the file size in dialects 5 and 6; and whether a record lies
 * past the end of the file. */
#define XB_MODULE "C_ALL/DSIZE"
#include <string.h>

#include "dbf.h"

int32_t DbfRefreshCount(void) {
    DbfTable *t = DbfSelected();
    if (!t) return XB_FAIL(kErrInvalidHandle);
    if (t->dialect == kDbfDialectCountFromSize1 || t->dialect == kDbfDialectCountFromSize2) {
        int64_t size = 0;
        if (FileSize(t->file, &size) != 0) return XB_PASS();
        int64_t count = (size - t->header_length) / t->record_length;
        if (count > INT32_MAX) count = INT32_MAX;
        if (count < INT32_MIN) count = INT32_MIN;
        t->record_count = (int32_t)count;
        uint32_t raw = (uint32_t)t->record_count;
        for (int i = 0; i < 4; ++i) t->header[kDbfHdrRecordCount + i] = (uint8_t)(raw >> (8 * i));
        return EngineGetStatus();
    }
    uint8_t bytes[4];
    if (FileReadAt(t->file, kDbfHdrRecordCount, bytes, sizeof bytes) != 0) return XB_FAIL(EngineGetStatus());
    memcpy(t->header + kDbfHdrRecordCount, bytes, sizeof bytes);
    t->record_count = (int32_t)GetLE32(bytes);
    return EngineGetStatus();
}

int32_t DbfGetRecordCount(int32_t handle, int32_t *out_count) {
    if (DbfSelect(handle) != 0) return XB_PASS();
    if (!out_count) return XB_FAIL(kErrNullParameter);
    DbfTable *t = DbfSelected();
    int32_t status = 0;
    if (t->state_flags & kStateStale) status = DbfRefreshCount();
    *out_count = t->record_count;
    if (status != 0) XB_REPORT(status);
    return status != 0 ? status : EngineGetStatus();
}

int32_t DbfRecordPastEnd(int32_t handle, int32_t record_number, int32_t *out_past) {
    if (!out_past) return XB_FAIL(kErrNullParameter);
    *out_past = 0;
    if (DbfSelect(handle) != 0) return XB_PASS();
    const DbfTable *t = DbfSelected();
    int64_t size = 0;
    if (FileSize(t->file, &size) != 0) return XB_PASS();
    *out_past = (int64_t)t->header_length + (int64_t)(record_number - 1) * t->record_length >= size ? 1 : 0;
    return EngineGetStatus();
}
