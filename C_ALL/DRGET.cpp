/* Reading records of an open DBF table into its current-record image,
 * through the read block: a block holds a run of consecutive records and
 * is filled from the record asked for forward when reading runs forward;
 * a record away from the block (a jump, as in index order) is read alone.
 * The current record is read where the block holds it, not copied.
 * Record n starts at header length + (n - 1) * record length, computed in
 * 64 bits so that records beyond 2 GiB are reached. A shared table's
 * record count is read again only when a record beyond the count last read
 * is asked for. */
#define XB_MODULE "C_ALL/DRGET"
#include "dbf.h"

namespace {

int32_t ReadRun(DbfTable *t, int32_t n, int32_t records) {
    const int64_t position = (int64_t)t->header_length + (int64_t)(n - 1) * t->record_length;
    return FileReadAt(t->file, position, t->block, (uint32_t)(records * t->record_length));
}

int32_t FillBlock(DbfTable *t, int32_t n, int32_t records) {
    if ((int64_t)n + records > (int64_t)t->record_count + 1) records = t->record_count + 1 - n;
    // The block no longer holds what it held; it holds the new run only
    // once the whole read arrived. The current record stays what it was
    // until a read succeeds.
    DbfKeepCurrentRecord(t);
    t->records_in_block = 0;
    int32_t status = ReadRun(t, n, records);
    if (status == kErrFileRead && records > 1) {
        // A file cut short of its header's count: the records that are
        // there are still read, one at a time.
        EngineSetStatus(0);
        records = 1;
        status = ReadRun(t, n, records);
    }
    if (status == kErrFileRead) return XB_FAIL(kErrFileRead);
    if (status != 0) return status;
    t->records_in_block = records;
    t->block_first_record = n;
    return EngineGetStatus();
}

}  // namespace

int32_t DbfReadRecord(int32_t handle, int32_t record_number) {
    if (DbfSelect(handle) != 0) return XB_PASS();
    DbfTable *t = DbfSelected();
    // Other programs only append to a shared table: a record within the
    // count last read is there, and only a record beyond it needs the count
    // read again (so the end of a read still finds what was appended).
    if (record_number > t->record_count && (t->state_flags & kStateStale) && DbfRefreshCount() != 0)
        return XB_PASS();
    if (record_number < 1 || record_number > t->record_count) return XB_FAIL(kErrReposition);
    const int32_t first = t->block_first_record;
    if (t->records_in_block == 0 || record_number < first || record_number - first >= t->records_in_block) {
        // A run that goes on from the block, or starts afresh, fills the
        // whole block; a jump reads the one record and no more.
        const bool run = t->records_in_block == 0 || record_number - first == t->records_in_block;
        if (FillBlock(t, record_number, run ? t->records_per_block : 1) != 0) return XB_PASS();
    }
    t->current = t->block + t->record_offsets[record_number - t->block_first_record];
    if (t->current[0] != kDbfLiveFlag) return EngineSetStatus(kWarnDeleted);
    return EngineGetStatus();
}
