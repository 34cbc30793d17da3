/* The number of page buffers of an open NTX: enlarging and shrinking the
 * cache of 1024-byte index pages, or reporting its size. */
#define XB_MODULE "C_ALL/CBFRSZ"
#include <string.h>

#include "engine.h"
#include "ntx.h"

namespace {

int32_t Grow(NtxFile *ntx, uint16_t count) {
    if (ntx->page_capacity < count) {
        size_t old_bytes = sizeof(NtxPageBuffer) * ntx->page_capacity;
        NtxPageBuffer *pages = ntx->pages;
        if (EngineRealloc(&pages, sizeof(NtxPageBuffer) * count) != 0)
            return EngineSetStatus(kWarnPartialAlloc);
        memset((uint8_t *)pages + old_bytes, 0, sizeof(NtxPageBuffer) * count - old_bytes);
        ntx->pages = pages;
        ntx->page_capacity = count;
    }
    while (ntx->buffer_count < count) {
        NtxPageBuffer *entry = &ntx->pages[ntx->buffer_count];
        if (EngineAlloc(&entry->buffer, kNtxPageSize) != 0) return EngineSetStatus(kWarnPartialAlloc);
        entry->offset = 0;
        entry->in_use = 0;
        entry->entry_table = nullptr;
        ++ntx->buffer_count;
    }
    return EngineSetStatus(0);
}

void Shrink(NtxFile *ntx, uint16_t count) {
    for (uint16_t i = count; i < ntx->buffer_count; ++i) {
        NtxPageBuffer *entry = &ntx->pages[i];
        EngineFree(entry->buffer);
        entry->buffer = nullptr;
        entry->entry_table = nullptr;
        entry->offset = 0;
        entry->in_use = 0;
    }
    ntx->buffer_count = count;
    if (ntx->loaded_count > count) ntx->loaded_count = count;
}

}  // namespace

int32_t NtxSetBuffers(int32_t handle, uint16_t *count, int32_t mode) {
    if (!count) return XB_FAIL(kErrNullParameter);
    NtxFile *ntx = (NtxFile *)EngineSlotRecord(handle, kSlotNtx);
    if (!ntx) return XB_FAIL(kErrInvalidHandle);
    EngineSetStatus(0);
    if (mode == 1) {
        *count = ntx->buffer_count;
        return 0;
    }
    if (mode != 0 || *count < kNtxMinBuffers) return XB_FAIL(kErrInvalidCommand);
    if (*count == ntx->buffer_count) return 0;
    if (*count < ntx->buffer_count) {
        Shrink(ntx, *count);
        return 0;
    }
    int32_t status = Grow(ntx, *count);
    *count = ntx->buffer_count;
    return status;
}
