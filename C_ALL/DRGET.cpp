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
        PageCacheSetByteBound(cache, kJumpCacheBytesPerTable, kJumpCacheBytesPerTable);
        t->jump_blocks = cache;
        t->jump_records = per_block;
    }
    const int32_t per_block = t->jump_records;
    const int32_t first = (n - 1) / per_block * per_block + 1;  // of n's run
    if ((int64_t)first + per_block - 1 > t->record_count) return false;
    const int64_t at = (int64_t)t->header_length + (int64_t)(first - 1) * t->record_length;
    PageCache *cache = t->jump_blocks;
    PageRef run = {};
    if (at == t->jump_last && cache->epoch == t->jump_last_epoch) {
        // The run used last, where the cache holds it (the newest already).
        run.bytes = (uint8_t *)t->jump_last_bytes;
    } else {
        // A run not held is read into a buffer that may hold the current
        // record.
        if (!PageCacheTouch(cache, at, &run)) {
            DbfKeepCurrentRecord(t);
            PageCacheSetBounds(cache, at, at + 1);
            *status = PageCacheFetch(cache, t->file, at, kPageNoOwner, &run);
        }
    }
    if (*status == kErrFileRead) {
        // A file cut short of its header's count: the record alone.
        EngineSetStatus(0);
        return false;
    }
    if (*status != 0) return true;
    if (cache->reuses > 0) {  // full: its bounds or the budget reached
        ++(run.fresh ? t->jump_misses : t->jump_hits);
        if (t->jump_hits + t->jump_misses >= kJumpRound) {
            t->jump_bypass = t->jump_hits < t->jump_misses;
            t->jump_hits = t->jump_misses = 0;
        }
    }
    t->jump_last = at;
    t->jump_last_bytes = run.bytes;
    t->jump_last_epoch = cache->epoch;
    t->current = run.bytes + (size_t)(n - first) * (size_t)t->record_length;
    *status = EngineGetStatus();
    return true;
}

}  // namespace

/* The records read ahead for a walk in index order: request i (in the
 * order the walk asks for them) is record records[i] (0: not held), whose
 * bytes lie at where[i]: one record after the other in blocks of about
 * kAheadBlockBytes, so that the walk takes them in the order it reads
 * them, and so that the memory the runs for jumps gave back serves them. */
struct DbfAhead {
    int32_t count;     // requests given
    int32_t next;      // the request the walk is expected to ask for next
    int32_t capacity;  // requests there is room for
    int32_t *records;
    uint8_t **where;
    uint32_t *order;  // the held requests by record number, and room to sort them
    uint32_t *scratch;
    uint8_t **blocks;  // each holding per_block records
    uint32_t block_count;
    uint32_t per_block;
    uint8_t *staging;  // one run of records read whole
    uint32_t taken;    // bytes taken from the budget of the caches
};

namespace {

enum : uint32_t {
    kAheadSpanBytes = 65536,   // the most one read of records read ahead takes
    kAheadGapBytes = 16384,    // records further apart than this are read apart
    kAheadSlack = 8,           // requests a walk may pass over (records it met already)
    kAheadBlockBytes = 32768,  // the records read ahead are kept in blocks of this size at most
};

/* The bytes a room of `capacity` requests takes. */
uint64_t AheadBytes(const DbfTable *t, int32_t capacity) {
    return kAheadSpanBytes + (uint64_t)capacity * ((uint64_t)t->record_length + 4 * sizeof(uint32_t));
}

void FreeAhead(DbfTable *t) {
    DbfAhead *a = t->ahead;
    if (!a) return;
    DbfKeepCurrentRecord(t);
    EngineFree(a->records);
    EngineFree(a->where);
    EngineFree(a->order);
    EngineFree(a->scratch);
    for (uint32_t b = 0; b < a->block_count; ++b) EngineFree(a->blocks[b]);
    EngineFree(a->blocks);
    EngineFree(a->staging);
    CacheGive(a->taken);
    EngineFree(a);
    t->ahead = nullptr;
}

/* Room for n requests: the lists and the blocks of records; false (the
 * room as it was, whatever grew allocated) when memory runs out. */
bool GrowAhead(DbfTable *t, DbfAhead *a, uint32_t n) {
    const size_t length = (size_t)t->record_length;
    if (a->per_block == 0) a->per_block = length < kAheadBlockBytes ? (uint32_t)(kAheadBlockBytes / length) : 1;
    const uint32_t blocks = (n + a->per_block - 1) / a->per_block;
    if ((!a->staging && EngineAlloc(&a->staging, kAheadSpanBytes) != 0) ||
        EngineRealloc(&a->records, n * sizeof(int32_t)) != 0 ||
        EngineRealloc(&a->where, n * sizeof(uint8_t *)) != 0 ||
        EngineRealloc(&a->order, n * sizeof(uint32_t)) != 0 ||
        EngineRealloc(&a->scratch, n * sizeof(uint32_t)) != 0 ||
        EngineRealloc(&a->blocks, blocks * sizeof(uint8_t *)) != 0)
        return false;
    for (; a->block_count < blocks; ++a->block_count)
        if (EngineAlloc(&a->blocks[a->block_count], a->per_block * length) != 0) return false;
    for (uint32_t i = (uint32_t)a->capacity; i < n; ++i)
        a->where[i] = a->blocks[i / a->per_block] + (size_t)(i % a->per_block) * length;
    a->capacity = (int32_t)n;
    return true;
}

/* Room for *count requests (fewer when the budget has less, at most the
 * room there is): false when there is none. */
bool AheadRoom(DbfTable *t, int32_t *count) {
    DbfAhead *a = t->ahead;
    if (!a) {
        if (EngineAlloc(&a, sizeof(DbfAhead)) != 0) return false;
        t->ahead = a;
    }
    if (*count <= a->capacity) return true;
    // As many requests as the bytes it holds and the budget's rest allow.
    int32_t want = *count;
    const uint64_t per = (uint64_t)t->record_length + 4 * sizeof(uint32_t);
    const uint64_t reach = (uint64_t)a->taken + CacheRoom();
    if (AheadBytes(t, want) > reach)
        want = reach > kAheadSpanBytes ? (int32_t)((reach - kAheadSpanBytes) / per) : 0;
    if (want > a->capacity) {
        const uint32_t bytes = (uint32_t)AheadBytes(t, want);
        if (!CacheTake(bytes - a->taken)) return false;
        const uint32_t had = a->taken;
        a->taken = bytes;
        if (!GrowAhead(t, a, (uint32_t)want)) {
            EngineSetStatus(0);
            CacheGive(bytes - had);
            a->taken = had;
        }
    }
    if (*count > a->capacity) *count = a->capacity;
    return *count > 0;
}

/* The first n entries of a->order sorted by their record numbers (below
 * 2^31, the highest given): eleven bits a pass, lowest first. */
void SortByRecord(DbfAhead *a, uint32_t n, uint32_t highest) {
    for (uint32_t shift = 0; shift < 32 && (highest >> shift) != 0; shift += 11) {
        uint32_t counts[2048];
        memset(counts, 0, sizeof counts);
        for (uint32_t j = 0; j < n; ++j) ++counts[((uint32_t)a->records[a->order[j]] >> shift) & 2047];
        uint32_t at = 0;
        for (uint32_t d = 0; d < 2048; ++d) {
            const uint32_t c = counts[d];
            counts[d] = at;
            at += c;
        }
        for (uint32_t j = 0; j < n; ++j) {
            const uint32_t i = a->order[j];
            a->scratch[counts[((uint32_t)a->records[i] >> shift) & 2047]++] = i;
        }
        uint32_t *sorted = a->scratch;
        a->scratch = a->order;
        a->order = sorted;
    }
}

/* A record's bytes, eight at a time (a call of the library costs more for
 * the few bytes of a record). */
inline void CopyRecord(uint8_t *to, const uint8_t *from, uint32_t length) {
    uint32_t k = 0;
    for (uint64_t v; k + 8 <= length; k += 8) {
        memcpy(&v, from + k, sizeof v);
        memcpy(to + k, &v, sizeof v);
    }
    for (; k < length; ++k) to[k] = from[k];
}

/* Record n as the next request read ahead (or one a few after it), into
 * t->current: false when the window does not hold it there. */
bool FromAhead(DbfTable *t, int32_t n) {
    DbfAhead *a = t->ahead;
    const int32_t end = a->count - a->next > (int32_t)kAheadSlack ? a->next + (int32_t)kAheadSlack : a->count;
    for (int32_t i = a->next; i < end; ++i) {
        if (a->records[i] != n) continue;
        t->current = a->where[i];
        a->next = i + 1;
        return true;
    }
    return false;
}

/* The runs kept for jumps go (their bytes back to the budget). */
void FreeRuns(DbfTable *t) {
    if (!t->jump_blocks) return;
    DbfKeepCurrentRecord(t);
    PageCacheFree(t->jump_blocks);
    EngineFree(t->jump_blocks);
    t->jump_blocks = nullptr;
}

}  // namespace

void DbfFreeJumpBlocks(DbfTable *t) {
    t->jump_hits = t->jump_misses = 0;
    t->jump_bypass = 0;
    FreeAhead(t);
    FreeRuns(t);
}

int32_t DbfReadAheadPlace(int32_t handle, int32_t want, int32_t **out_records, int32_t *out_room) {
    if (!out_records || !out_room) return XB_FAIL(kErrNullParameter);
    *out_records = nullptr;
    *out_room = 0;
    if (DbfSelect(handle) != 0) return XB_PASS();
    DbfTable *t = DbfSelected();
    if (t->ahead) {
        DbfKeepCurrentRecord(t);
        t->ahead->count = t->ahead->next = 0;
    }
    // Jumps the block cache for jumps serves well (the records of a run
    // asked for again while it is held) are left to it: records are read
    // ahead once it found the jumps in no order and stood aside.
    const int32_t bound = t->record_length > 0 ? (int32_t)(kReadAheadBytesPerTable / (uint32_t)t->record_length)
                                               : 0;
    if (want > bound) want = bound;
    if (want < 2 || !t->jump_bypass) return EngineGetStatus();
    FreeRuns(t);  // they serve no more jumps in this read
    if (!AheadRoom(t, &want)) {
        // No room: the records are read when asked for.
        EngineSetStatus(0);
        return 0;
    }
    *out_records = t->ahead->records;
    *out_room = want;
    return EngineGetStatus();
}

int32_t DbfReadAhead(int32_t handle, int32_t count) {
    if (DbfSelect(handle) != 0) return XB_PASS();
    DbfTable *t = DbfSelected();
    if (!t->ahead || count < 1) return EngineGetStatus();
    if (count > t->ahead->capacity) count = t->ahead->capacity;
    // The records it brings in are those the table counts now; a count
    // that dropped drops what was kept, the requests too.
    if ((t->state_flags & kStateStale) && DbfRefreshCount() != 0) return XB_PASS();
    if (!t->ahead) return EngineGetStatus();
    DbfAhead *a = t->ahead;
    // The records of the runs the block cache for jumps would keep: those
    // of the aligned runs of its size that the count covers whole (the
    // records after them are read when asked for, so that appended records
    // are read then).
    const int32_t per_run = kJumpBlockBytes / t->record_length;
    const int32_t covered = per_run >= 2 ? t->record_count / per_run * per_run : 0;
    uint32_t n = 0, highest = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t r = a->records[i] >= 1 && a->records[i] <= covered ? a->records[i] : 0;
        a->records[i] = r;
        if (r == 0) continue;
        a->order[n++] = (uint32_t)i;
        if ((uint32_t)r > highest) highest = (uint32_t)r;
    }
    SortByRecord(a, n, highest);
    // Runs of records near one another in the file, one read each; a run
    // of records that follow one another, asked for one after the other,
    // is read straight into place.
    const uint32_t length = (uint32_t)t->record_length;
    for (uint32_t j = 0; j < n;) {
        const int32_t first = a->records[a->order[j]];
        int32_t last = first;
        uint32_t k = j + 1;
        for (; k < n; ++k) {
            const int32_t r = a->records[a->order[k]];
            if ((uint64_t)(r - first + 1) * length > kAheadSpanBytes ||
                (uint64_t)(r - last) * length > kAheadGapBytes)
                break;
            last = r;
        }
        bool dense = (uint32_t)(last - first + 1) == k - j;
        for (uint32_t m = j + 1; dense && m < k; ++m) dense = a->order[m] == a->order[m - 1] + 1;
        dense = dense && a->where[a->order[k - 1]] == a->where[a->order[j]] + (size_t)(k - 1 - j) * length;
        uint8_t *into = dense ? a->where[a->order[j]] : a->staging;
        const int64_t at = (int64_t)t->header_length + (int64_t)(first - 1) * length;
        if (FileReadAt(t->file, at, into, (uint32_t)(last - first + 1) * length) != 0) {
            // A file shorter than its count: these records and the rest
            // are read when asked for, as they would have been.
            EngineSetStatus(0);
            for (uint32_t m = j; m < n; ++m) a->records[a->order[m]] = 0;
            break;
        }
        for (uint32_t m = j; !dense && m < k; ++m) {
            const uint32_t i = a->order[m];
            // The places lie anywhere in the blocks: the one a few on is
            // fetched while this one is copied.
            if (m + 8 < n) __builtin_prefetch(a->where[a->order[m + 8]], 1);
            CopyRecord(a->where[i], a->staging + (size_t)(a->records[i] - first) * length, length);
        }
        j = k;
    }
    a->count = count;
    a->next = 0;
    return EngineGetStatus();
}

int32_t DbfDropJumpBlocks(int32_t handle) {
    if (DbfSelect(handle) != 0) return XB_PASS();
    DbfFreeJumpBlocks(DbfSelected());
    return EngineGetStatus();
}

int32_t DbfReadTableRecord(const DbfTable *table, int32_t handle, int32_t record_number) {
    DbfTable *t = (DbfTable *)table;
    if (!t || t->ahead) return DbfReadRecord(handle, record_number);
    // A record number from a damaged index may be anything.
    const int64_t i = (int64_t)record_number - t->block_first_record;
    if (i < 0 || i >= t->records_in_block) return DbfReadRecord(handle, record_number);
    // Within the block, and so within the count as last read.
    t->current = t->block + t->record_offsets[i];
    t->current_record = record_number;
    return EngineSetStatus(t->current[0] != kDbfLiveFlag ? kWarnDeleted : 0);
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
    if (t->ahead && t->ahead->next < t->ahead->count && FromAhead(t, record_number)) {
        t->current_record = record_number;
        if (t->current[0] != kDbfLiveFlag) return EngineSetStatus(kWarnDeleted);
        return EngineGetStatus();
    }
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

/* Whether field f holds a memo block number. */
bool IsMemoField(const DbfFieldDesc &f) {
    const uint8_t kind = DbfKindOf(f);
    return kind == kDbfKindTextMemo || kind == kDbfKindBinaryMemo;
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
