/* Resizing the read block of an open DBF table: the number of consecutive
 * records that one file read brings in. */
#define XB_MODULE "C_ALL/DBFRSZ"
#include <stdint.h>

#include "dbf.h"

int32_t DbfResizeBuffer(int32_t handle, int32_t *count, int32_t mode) {
    if (DbfSelect(handle) != 0) return XB_PASS();
    if (!count) return XB_FAIL(kErrNullParameter);
    DbfTable *t = DbfSelected();
    if (mode == 1) {
        *count = t->records_per_block;
        return EngineGetStatus();
    }
    if (mode != 0) return XB_FAIL(kErrInvalidCommand);

    int32_t wanted = *count < 1 ? 1 : *count;
    const int64_t bytes = (int64_t)wanted * t->record_length;
    // Both sizes are worked out in 64 bits: the block must stay addressable
    // with the signed 32-bit block size, and the offsets (four bytes a
    // record) must fit in an address-sized size, which on a 32-bit build
    // the block size alone does not ensure. A larger request is treated like
    // memory that cannot be had, before anything is resized.
    const uint64_t offset_bytes = (uint64_t)sizeof(int32_t) * (uint64_t)wanted;
    if (bytes > INT32_MAX || offset_bytes > (uint64_t)(SIZE_MAX / 2)) {
        *count = t->records_per_block;
        return EngineSetStatus(kWarnPartialAlloc);
    }
    // The offsets are made first, apart from the old ones, and the block is
    // resized after them: whatever fails, the block, its offsets and the
    // records per block stay sized for one another (a block shrunk under
    // the old count would be filled past its end).
    int32_t *offsets = nullptr;
    if (EngineAlloc(&offsets, (size_t)offset_bytes) != 0) return XB_PASS();
    DbfKeepCurrentRecord(t);  // the block may move
    if (EngineRealloc(&t->block, (size_t)bytes) != 0) {
        EngineFree(offsets);
        *count = t->records_per_block;
        return EngineSetStatus(kWarnPartialAlloc);
    }
    for (int32_t i = 0; i < wanted; ++i) offsets[i] = i * t->record_length;
    EngineFree(t->record_offsets);
    t->record_offsets = offsets;
    if (t->records_in_block > wanted) t->records_in_block = wanted;
    t->records_per_block = wanted;
    t->block_size = (int32_t)bytes;
    return EngineGetStatus();
}
