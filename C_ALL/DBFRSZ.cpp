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
    // A block must stay addressable with the signed 32-bit block size; a
    // larger request is treated like memory that cannot be had.
    if (bytes > INT32_MAX || EngineRealloc(&t->block, (size_t)bytes) != 0) {
        *count = t->records_per_block;
        return EngineSetStatus(kWarnPartialAlloc);
    }
    if (EngineRealloc(&t->record_offsets, sizeof(int32_t) * (size_t)wanted) != 0) return XB_PASS();
    for (int32_t i = 0; i < wanted; ++i) t->record_offsets[i] = i * t->record_length;
    if (t->records_in_block > wanted) t->records_in_block = wanted;
    t->records_per_block = wanted;
    t->block_size = (int32_t)bytes;
    return EngineGetStatus();
}
