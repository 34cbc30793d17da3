/* The number of page buffers of an open dBASE index file (NDX or MDX): set
 * or read. Shrinking drops the pages the released buffers held. */
#define XB_MODULE "C_ALL/MTBFRSZ"
#include <string.h>

#include "mdx.h"

int32_t MdxSetBuffers(int32_t file_handle, int16_t *count, int32_t mode) {
    if (!count) return XB_FAIL(kErrNullParameter);
    MdxFile *f = MdxFileOf(file_handle);
    if (!f) return XB_FAIL(kErrInvalidHandle);
    EngineSetStatus(0);
    if (mode == 1) {
        *count = (int16_t)f->buffer_count;
        return 0;
    }
    if (mode != 0 || *count < kMdxMinBuffers) return XB_FAIL(kErrInvalidCommand);
    uint16_t wanted = (uint16_t)*count;
    if (wanted == f->buffer_count) return 0;
    if (wanted > f->buffer_count) {
        if (wanted > f->entry_capacity) {
            MdxPageEntry *entries = f->entries;
            if (EngineRealloc(&entries, sizeof(MdxPageEntry) * wanted) != 0) {
                *count = (int16_t)f->buffer_count;
                return EngineSetStatus(kWarnPartialAlloc);
            }
            for (uint32_t i = f->entry_capacity; i < wanted; ++i) {
                entries[i].tag_slot = kMdxNoTag;
                entries[i].in_use = 0;
            }
            f->entries = entries;
            f->entry_capacity = wanted;
        }
        while (f->buffer_count < wanted) {
            MdxPageEntry *e = &f->entries[f->buffer_count];
            if (!e->buffer && EngineAlloc(&e->buffer, f->page_size) != 0) {
                *count = (int16_t)f->buffer_count;
                return EngineSetStatus(kWarnPartialAlloc);
            }
            e->tag_slot = kMdxNoTag;
            e->in_use = 0;
            ++f->buffer_count;
        }
        return 0;
    }
    for (uint32_t i = wanted; i < f->buffer_count; ++i) {
        MdxPageEntry *e = &f->entries[i];
        EngineFree(e->buffer);
        e->buffer = nullptr;
        e->tag_slot = kMdxNoTag;
        e->in_use = 0;
    }
    f->buffer_count = wanted;
    if (f->loaded_count > wanted) f->loaded_count = wanted;
    return 0;
}

int32_t NdxSetBuffers(int32_t handle, int16_t *count, int32_t mode) {
    return MdxSetBuffers(handle, count, mode);
}
