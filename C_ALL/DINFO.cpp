/* The table description of an open DBF table: access flags, file name,
 * dialect, memo fields and the header's index, transaction and encryption
 * flags. */
#define XB_MODULE "C_ALL/DINFO"
#include <string.h>

#include "dbf.h"

int32_t DbfGetTableInfo(int32_t handle, DbfTableInfo *out_info) {
    if (DbfSelect(handle) != 0) return XB_PASS();
    if (!out_info) return XB_FAIL(kErrNullParameter);
    const DbfTable *t = DbfSelected();
    uint32_t flags = out_info->flags & ~(uint32_t)(kDbfInfoReadOnly | kDbfInfoShared | kDbfInfoAlwaysClear);
    if (t->state_flags & kStateReadOnly) flags |= kDbfInfoReadOnly;
    if (t->state_flags & kStateShared) flags |= kDbfInfoShared;
    out_info->flags = flags;
    memcpy(out_info->file_name, t->file_name, sizeof out_info->file_name);
    out_info->dialect = t->dialect;
    out_info->has_memo = t->has_memo;
    out_info->production_index = (int8_t)t->header[kDbfHdrProductionIndex];
    out_info->transaction = (int8_t)t->header[kDbfHdrTransaction];
    out_info->encryption = (int8_t)t->header[kDbfHdrEncryption];
    out_info->lock_state = t->lock_state;
    out_info->lock_count = t->lock_count;
    return EngineGetStatus();
}
