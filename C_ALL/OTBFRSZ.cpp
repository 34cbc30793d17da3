/* FoxPro IDX and CDX files: the number of 512-byte page buffers that the
 * file's page cache keeps (at least 4). */
#define XB_MODULE "C_ALL/OTBFRSZ"
#include <string.h>

#include "cdx.h"
#include "engine.h"

int32_t CdxSetBuffers(int32_t handle, int32_t *count, int32_t mode) {
    if (!count) return XB_FAIL(kErrNullParameter);
    CdxFile *f = nullptr;
    int32_t status = handle < 0 ? kErrInvalidHandle : CdxResolve(handle & 0xFFFF, &f, nullptr);
    if (status != 0) return XB_FAIL(status);
    EngineSetStatus(0);
    if (mode == 1) {
        *count = f->buffer_count;
        return 0;
    }
    if (mode != 0 || *count < kCdxMinBuffers || *count > 0xFFFF) return XB_FAIL(kErrInvalidCommand);
    int32_t wanted = *count;
    if (wanted == f->buffer_count) return 0;
    if (wanted > f->buffer_count) {
        if (wanted > f->page_capacity) {
            void *pages = f->pages;
            if (EngineRealloc(&pages, sizeof(CdxPageEntry) * (size_t)wanted) != 0) {
                *count = f->buffer_count;
                return XB_FAIL(kWarnPartialAlloc);
            }
            f->pages = (CdxPageEntry *)pages;
            memset(&f->pages[f->page_capacity], 0,
                   sizeof(CdxPageEntry) * (size_t)(wanted - f->page_capacity));
            for (int32_t i = f->page_capacity; i < wanted; ++i) f->pages[i].tag_slot = kCdxNoTag;
            f->page_capacity = (uint16_t)wanted;
        }
        while (f->buffer_count < wanted) {
            CdxPageEntry *e = &f->pages[f->buffer_count];
            if (!e->buffer && EngineAlloc(&e->buffer, kCdxPageSize) != 0) {
                *count = f->buffer_count;
                return XB_FAIL(kWarnPartialAlloc);
            }
            ++f->buffer_count;
        }
        return EngineSetStatus(0);
    }
    // Pages held by the released buffers leave the cache with them; the
    // buffers in use always come first.
    for (int32_t i = wanted; i < f->buffer_count; ++i) {
        EngineFree(f->pages[i].buffer);
        f->pages[i].buffer = nullptr;
        f->pages[i].in_use = 0;
        f->pages[i].tag_slot = kCdxNoTag;
    }
    f->buffer_count = (uint16_t)wanted;
    if (f->loaded_count > wanted) f->loaded_count = (uint16_t)wanted;
    return EngineSetStatus(0);
}

int32_t IdxSetBuffers(int32_t handle, int32_t *count, int32_t mode) {
    if (CdxSetBuffers(handle, count, mode) < 0) XB_REPORT(EngineGetStatus());
    return EngineGetStatus();
}
