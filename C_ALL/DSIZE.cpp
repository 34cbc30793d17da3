/* The record count of an open DBF table: header bytes 4 to 7, re-read from
 * the file for shared tables (other programs append records, and pack or
 * empty the table), or worked out from the file size in dialects 5 and 6;
 * and whether a record lies past the end of the file. The count is asked
 * for again every time; reading a record re-reads it for a record beyond
 * the count last read and before a run fills the read block (C_ALL/DRGET).
 * A count read again below the one before keeps in the read block only the
 * records the table still counts, and is counted as a drop. */
#define XB_MODULE "C_ALL/DSIZE"
#include <string.h>

#include "dbf.h"

namespace {

/* Records left the table when its count went down: the block keeps only
 * those it still counts (their places may hold other records now, but a
 * read under way is told of the drop), and the runs kept for jumps go. */
void AfterCount(DbfTable *t, int32_t before) {
    if (t->record_count >= before) return;
    ++t->count_drops;
    if (t->records_in_block > 0 &&
        (int64_t)t->block_first_record + t->records_in_block - 1 > (int64_t)t->record_count) {
        const int64_t keep = (int64_t)t->record_count - t->block_first_record + 1;
        t->records_in_block = keep > 0 ? (int32_t)keep : 0;
    }
    // The runs kept for jumps were read under the higher count.
    DbfFreeJumpBlocks(t);
}

}  // namespace

int32_t DbfRefreshCount(void) {
    DbfTable *t = DbfSelected();
    if (!t) return XB_FAIL(kErrInvalidHandle);
    const int32_t before = t->record_count;
    if (DbfCountsFromSize(t)) {
        int64_t size = 0;
        if (FileSize(t->file, &size) != 0) return XB_PASS();
        DbfSetCountFromSize(t, size);
        AfterCount(t, before);
        return EngineGetStatus();
    }
    uint8_t bytes[4];
    if (FileReadAt(t->file, kDbfHdrRecordCount, bytes, sizeof bytes) != 0) return XB_FAIL(EngineGetStatus());
    memcpy(t->header + kDbfHdrRecordCount, bytes, sizeof bytes);
    t->record_count = (int32_t)GetLE32(bytes);
    AfterCount(t, before);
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

int32_t DbfTableCutShort(int32_t handle, int32_t *out_cut) {
    if (!out_cut) return XB_FAIL(kErrNullParameter);
    *out_cut = 0;
    if (DbfSelect(handle) != 0) return XB_PASS();
    const DbfTable *t = DbfSelected();
    if (DbfCountsFromSize(t) || t->record_count < 1) return EngineGetStatus();
    int64_t size = 0;
    if (FileSize(t->file, &size) != 0) return XB_PASS();
    *out_cut = (int64_t)t->header_length + (int64_t)t->record_count * t->record_length > size ? 1 : 0;
    return EngineGetStatus();
}
