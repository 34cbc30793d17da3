/* The record description of an open DBF table: record length, field count
 * and the current-record image; and the table as readers that take values
 * from its current record see it. */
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

const DbfTable *DbfTableOf(int32_t handle) { return (const DbfTable *)EngineSlotRecord(handle, kSlotDbf); }

const uint8_t *DbfCurrentRecord(const DbfTable *table) { return table->current; }

const DbfFieldDesc *DbfFields(const DbfTable *table, int32_t *out_count) {
    *out_count = table->field_count;
    return table->fields;
}

uint32_t DbfDropCount(const DbfTable *table) { return table->count_drops; }

int32_t DbfKnownCount(const DbfTable *table) { return table->record_count; }

void DbfGetTableKind(const DbfTable *table, DbfTableKind *out_kind) {
    out_kind->version = table->header[kDbfHdrVersion];
    out_kind->language_driver = table->header[kDbfHdrLanguageDriver];
    out_kind->vfp = table->vfp != 0;
    out_kind->level7 = table->level7 != 0;
    out_kind->language_name = table->language_name;
}
