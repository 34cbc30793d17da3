/* Reading records of an open DBF table into its current-record image,
 * through the read block: a block holds a run of consecutive records and
 * is filled from the record asked for forward when reading runs forward;
 * a record away from the block (a jump, as in index order) is read alone.
 * The current record is read where the block holds it, not copied.
 * Record n starts at header length + (n - 1) * record length, computed in
 * 64 bits so that records beyond 2 GiB are reached. A shared table's
 * record count is read again when a record beyond the count last read is
 * asked for and before a run fills the block; a count below the one
 * before (the table packed or emptied) leaves in the block only the
 * records it still counts (C_ALL/DSIZE). */
#define XB_MODULE "C_ALL/DRGET"
#include "dbf.h"
#include "pcache.h"

namespace {

/* The jumps of a round by which the full block cache for jumps is judged. */
const uint32_t kJumpRound = 4096;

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
    if (status == kErrFileRead) {
        // A file shorter than the count last read: the count is read again
        // (records may have left the table), and a record beyond it is
        // beyond the table.
        if (t->state_flags & kStateStale) {
            EngineSetStatus(0);
            if (DbfRefreshCount() != 0) return XB_PASS();
            if (n > t->record_count) return XB_FAIL(kErrReposition);
        }
        return XB_FAIL(kErrFileRead);
    }
    if (status != 0) return status;
    t->records_in_block = records;
    t->block_first_record = n;
    return EngineGetStatus();
}

/* Record n through the table block cache for jumps, into t->current:
 * false when the cache cannot serve it (a run of the cache's size that the
 * table's count does not cover whole, no memory) and the record is read
 * alone; otherwise true with *status. */
bool JumpThroughBlocks(DbfTable *t, int32_t n, int32_t *status) {
    if (t->jump_bypass) return false;
    if (!t->jump_blocks) {
        const int32_t per_block = kJumpBlockBytes / t->record_length;
        if (per_block < 2) return false;
        PageCache *cache = nullptr;
        if (EngineAlloc(&cache, sizeof(PageCache)) != 0) {
            EngineSetStatus(0);
            return false;
        }
        if (PageCacheInit(cache, (uint32_t)(per_block * t->record_length), 1, 1, 1) != 0) {
            EngineFree(cache);
            return false;
        }
        PageCacheSetByteBound(cache, kJumpCacheBytesPerTable);
        t->jump_blocks = cache;
        t->jump_records = per_block;
    }
    const int32_t per_block = t->jump_records;
    const int32_t first = (n - 1) / per_block * per_block + 1;  // of n's run
    if ((int64_t)first + per_block - 1 > t->record_count) return false;
    const int64_t at = (int64_t)t->header_length + (int64_t)(first - 1) * t->record_length;
    PageCacheSetBounds(t->jump_blocks, at, at + 1);
    // The buffer that held the current record may be read into.
    DbfKeepCurrentRecord(t);
    PageRef run = {};
    *status = PageCacheFetch(t->jump_blocks, t->file, at, kPageNoOwner, &run);
    if (*status == kErrFileRead) {
        // A file cut short of its header's count: the record alone.
        EngineSetStatus(0);
        return false;
    }
    if (*status != 0) return true;
    if (t->jump_blocks->reuses > 0) {  // full: its bounds or the budget reached
        ++(run.fresh ? t->jump_misses : t->jump_hits);
        if (t->jump_hits + t->jump_misses >= kJumpRound) {
            t->jump_bypass = t->jump_hits < t->jump_misses;
            t->jump_hits = t->jump_misses = 0;
        }
    }
    t->current = run.bytes + (size_t)(n - first) * (size_t)t->record_length;
    *status = EngineGetStatus();
    return true;
}

}  // namespace

void DbfFreeJumpBlocks(DbfTable *t) {
    t->jump_hits = t->jump_misses = 0;
    t->jump_bypass = 0;
    if (!t->jump_blocks) return;
    DbfKeepCurrentRecord(t);
    PageCacheFree(t->jump_blocks);
    EngineFree(t->jump_blocks);
    t->jump_blocks = nullptr;
}

int32_t DbfDropJumpBlocks(int32_t handle) {
    if (DbfSelect(handle) != 0) return XB_PASS();
    DbfFreeJumpBlocks(DbfSelected());
    return EngineGetStatus();
}

int32_t DbfReadRecord(int32_t handle, int32_t record_number) {
    if (DbfSelect(handle) != 0) return XB_PASS();
    DbfTable *t = DbfSelected();
    const bool shared = (t->state_flags & kStateStale) != 0;
    // A record beyond the count last read needs the count read again (so
    // the end of a read still finds what was appended).
    bool refreshed = false;
    if (record_number > t->record_count && shared) {
        if (DbfRefreshCount() != 0) return XB_PASS();
        refreshed = true;
    }
    if (record_number < 1 || record_number > t->record_count) return XB_FAIL(kErrReposition);
    const int32_t first = t->block_first_record;
    if (t->records_in_block == 0 || record_number < first || record_number - first >= t->records_in_block) {
        // A run that goes on from the block, or starts afresh (at open, or
        // at record 1 after the block was dropped), fills the whole block;
        // a jump goes through the table block cache for jumps, or reads the
        // one record and no more.
        const bool run = t->records_in_block == 0 ? (first == 0 || record_number == first)
                                                  : record_number - first == t->records_in_block;
        // A run reads the count first, once a block: the records it brings
        // in are those the table counts now, and a count that dropped
        // (records left the table) is seen within a block of reading.
        if (run && shared && !refreshed) {
            if (DbfRefreshCount() != 0) return XB_PASS();
            if (record_number > t->record_count) return XB_FAIL(kErrReposition);
        }
        int32_t status = 0;
        if (!run && JumpThroughBlocks(t, record_number, &status)) {
            if (status < 0) return XB_FAIL(status);
            t->current_record = record_number;
            if (t->current[0] != kDbfLiveFlag) return EngineSetStatus(kWarnDeleted);
            return EngineGetStatus();
        }
        if (FillBlock(t, record_number, run ? t->records_per_block : 1) != 0) return XB_PASS();
    }
    t->current = t->block + t->record_offsets[record_number - t->block_first_record];
    t->current_record = record_number;
    if (t->current[0] != kDbfLiveFlag) return EngineSetStatus(kWarnDeleted);
    return EngineGetStatus();
}

namespace {

/* Whether field f holds a memo block number (the memo kinds of
 * DbfGetFieldKind). */
bool IsMemoField(const DbfFieldDesc &f) {
    if (f.form == kDbfFormBlock4 || f.form == kDbfFormTextBlock)
        return f.type == 'M' || f.type == 'B' || f.type == 'G' || f.type == 'W';
    return f.form == kDbfFormLetter && (f.type == 'M' || f.type == 'B');
}

/* The room DbfTable.again names, made at first need. False without memory. */
bool AgainRoom(DbfTable *t) {
    if (t->again) return true;
    const size_t n = (size_t)t->record_length;
    if (EngineAlloc(&t->again, 3 * n) != 0) return false;
    uint8_t *mask = t->again + 2 * n;
    for (int16_t i = 0; i < t->field_count; ++i) {
        const DbfFieldDesc &f = t->fields[i];
        if (!IsMemoField(f)) continue;
        for (int32_t k = 0; k < f.length && f.offset + k < t->record_length; ++k) mask[f.offset + k] = 1;
    }
    return true;
}

/* How image b of a record compares with image a. */
uint8_t CompareImages(const DbfTable *t, const uint8_t *a, const uint8_t *b) {
    const size_t n = (size_t)t->record_length;
    if (memcmp(a, b, n) == 0) return kDbfAgainSame;
    const uint8_t *mask = t->again + 2 * n;
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i] && !mask[i]) return kDbfAgainChanged;
    return kDbfAgainMemos;
}

/* Whether the fresh image of record n is one the read block holds for a
 * later record m, and the file holds another record at m now: the records
 * were moved down (a pack). Records alike by chance stay where they were. */
bool MovedDown(DbfTable *t, int32_t n, const uint8_t *fresh) {
    const int32_t first = t->block_first_record;
    if (t->records_in_block < 1 || n < first) return false;
    uint8_t *second = t->again + t->record_length;
    for (int32_t m = n + 1; m - first < t->records_in_block; ++m) {
        const uint8_t *held = t->block + t->record_offsets[m - first];
        if (CompareImages(t, held, fresh) == kDbfAgainChanged) continue;
        const int64_t position = (int64_t)t->header_length + (int64_t)(m - 1) * t->record_length;
        if (FileReadAt(t->file, position, second, (uint32_t)t->record_length) != 0) {
            // No record at m any more: the table got shorter.
            EngineSetStatus(0);
            return true;
        }
        return CompareImages(t, held, second) == kDbfAgainChanged;
    }
    return false;
}

/* Reads record n of the selected table again, into t->again, and compares
 * it with the image held of it; a change drops what was kept after it. The
 * current record stays the image it was (in DbfTable.record). */
int32_t ReadAgain(DbfTable *t, int32_t record_number, uint8_t *change) {
    *change = kDbfAgainChanged;
    const bool shared = (t->state_flags & kStateStale) != 0;
    if (record_number > t->record_count && shared && DbfRefreshCount() != 0) return XB_PASS();
    if (record_number < 1 || record_number > t->record_count) return XB_FAIL(kErrReposition);
    if (!AgainRoom(t)) return XB_PASS();
    const int64_t position = (int64_t)t->header_length + (int64_t)(record_number - 1) * t->record_length;
    const int32_t first = t->block_first_record;
    const bool held = t->records_in_block > 0 && record_number >= first &&
                      record_number - first < t->records_in_block;
    uint8_t *copy = held ? t->block + t->record_offsets[record_number - first] : nullptr;
    const uint8_t *image = t->current && t->current_record == record_number ? t->current : copy;
    uint8_t *fresh = t->again;
    const int32_t status = FileReadAt(t->file, position, fresh, (uint32_t)t->record_length);
    if (status == 0 && image) *change = CompareImages(t, image, fresh);
    if (status == 0 && *change == kDbfAgainChanged && MovedDown(t, record_number, fresh)) {
        // Records left the table as surely as when its count drops: the
        // numbers after this one name other records now.
        *change = kDbfAgainMoved;
        ++t->count_drops;
    }
    // A record that reads otherwise than the block holds it, or not at all,
    // was changed by another program: the count is read again, so that
    // records that left the table are seen as gone.
    const bool changed = status != 0 || !copy || *change != kDbfAgainSame;
    if (changed && shared) {
        EngineSetStatus(0);
        if (DbfRefreshCount() != 0) return XB_PASS();
        if (record_number > t->record_count) {
            if (held) t->records_in_block = 0;
            return XB_FAIL(kErrReposition);
        }
    }
    if (status != 0) {
        if (held) t->records_in_block = 0;
        return status == kErrFileRead ? XB_FAIL(kErrFileRead) : EngineSetStatus(status);
    }
    if (*change != kDbfAgainSame) {
        // Everything kept was read before the change: the block keeps the
        // record as it is now and none after it, and the runs for jumps go.
        DbfKeepCurrentRecord(t);
        DbfFreeJumpBlocks(t);
        if (held && t->block_first_record == first) {
            memcpy(copy, fresh, (size_t)t->record_length);
            t->records_in_block = record_number - first + 1;
        }
    }
    return EngineSetStatus(0);
}

}  // namespace

int32_t DbfReadRecordAgain(int32_t handle, int32_t record_number, uint8_t *out_change) {
    if (DbfSelect(handle) != 0) return XB_PASS();
    DbfTable *t = DbfSelected();
    uint8_t change = kDbfAgainChanged;
    const int32_t status = ReadAgain(t, record_number, &change);
    if (out_change) *out_change = change;
    if (status != 0) return status;
    DbfKeepCurrentRecord(t);
    memcpy(t->record, t->again, (size_t)t->record_length);
    t->current = t->record;
    t->current_record = record_number;
    if (t->record[0] != kDbfLiveFlag) return EngineSetStatus(kWarnDeleted);
    return EngineSetStatus(0);
}

int32_t DbfReadFieldAgain(int32_t handle, int32_t record_number, int32_t field_number, void *out_value,
                          uint8_t *out_change) {
    if (DbfCheckFieldNumber(handle, field_number) != 0) return XB_PASS();
    if (!out_value) return XB_FAIL(kErrNullParameter);
    DbfTable *t = DbfSelected();
    uint8_t change = kDbfAgainChanged;
    const int32_t status = ReadAgain(t, record_number, &change);
    if (out_change) *out_change = change;
    if (status != 0) return status;
    // The field's value in the image just read; the current record stays.
    const uint8_t *kept = t->current;
    t->current = t->again;
    const int32_t value_status = DbfGetTableField(t, field_number, out_value);
    t->current = kept;
    return value_status;
}

int32_t DbfDropReadBlock(int32_t handle) {
    if (DbfSelect(handle) != 0) return XB_PASS();
    DbfTable *t = DbfSelected();
    DbfKeepCurrentRecord(t);
    t->records_in_block = 0;
    t->block_first_record = 1;
    DbfFreeJumpBlocks(t);
    return EngineGetStatus();
}

int32_t DbfReadJumpsAlone(int32_t handle) {
    if (DbfSelect(handle) != 0) return XB_PASS();
    DbfTable *t = DbfSelected();
    DbfFreeJumpBlocks(t);
    t->jump_bypass = 1;
    return EngineGetStatus();
}
