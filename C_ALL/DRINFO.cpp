/* The record description of an open DBF table: record length, field count
 * and the current-record image. */
#define XB_MODULE "C_ALL/DRINFO"
#include "dbf.h"

int32_t DbfGetRecordInfo(int32_t handle, DbfRecordInfo *out_info) {
    if (DbfSelect(handle) != 0) return XB_PASS();
    if (!out_info) return XB_FAIL(kErrNullParameter);
    DbfTable *t = DbfSelected();
    DbfKeepCurrentRecord(t);
    out_info->record_length = t->record_length;
    out_info->field_count = t->field_count;
    out_info->record = t->record;
    return EngineGetStatus();
}
