/* The index page cache shared by the dBASE, Clipper and FoxPro index
 * families: most-recently-used buffers of one file's pages, the bounds check
 * every page read passes, and the ways pages leave the cache. Returns
 * statuses and reports none; the calling family reports them. */
#define XB_MODULE "C_ALL/PCACHE"
#include <string.h>

#include "pcache.h"

namespace {

/* Moves entry i to the end of the loaded entries and marks it free. */
void Unload(PageCache *c, int32_t i) {
    PageCacheEntry gone = c->entries[i];
    int32_t last = (int32_t)c->loaded_count - 1;
    memmove(&c->entries[i], &c->entries[i + 1], sizeof(PageCacheEntry) * (size_t)(last - i));
    gone.in_use = 0;
    gone.owner = kPageNoOwner;
    c->entries[last] = gone;
    --c->loaded_count;
}

/* Makes room for `count` entries; new ones have no buffer. */
bool Reserve(PageCache *c, uint16_t count) {
    if (count <= c->capacity) return true;
    PageCacheEntry *entries = c->entries;
    if (EngineRealloc(&entries, sizeof(PageCacheEntry) * count) != 0) return false;
    memset(&entries[c->capacity], 0, sizeof(PageCacheEntry) * (size_t)(count - c->capacity));
    for (uint32_t i = c->capacity; i < count; ++i) entries[i].owner = kPageNoOwner;
    c->entries = entries;
    c->capacity = count;
    return true;
}

}  // namespace

int32_t PageCacheInit(PageCache *c, uint32_t page_size, uint32_t unit, uint16_t count,
                      uint16_t minimum) {
    memset(c, 0, sizeof *c);
    c->page_size = page_size;
    c->unit = unit;
    if (!Reserve(c, count)) return kErrMemory;
    PageCacheResize(c, count);
    if (c->buffer_count < minimum) {
        PageCacheFree(c);
        return kErrMemory;
    }
    return 0;
}

void PageCacheFree(PageCache *c) {
    if (c->entries) {
        for (uint32_t i = 0; i < c->capacity; ++i) EngineFree(c->entries[i].buffer);
        EngineFree(c->entries);
    }
    c->entries = nullptr;
    c->capacity = c->buffer_count = c->loaded_count = 0;
}

void PageCacheSetBounds(PageCache *c, int64_t first, int64_t end) {
    c->first = first;
    c->end = end;
}

int32_t PageCacheResize(PageCache *c, uint16_t count) {
    if (count < c->buffer_count) {
        // The loaded entries come first: the released ones take their
        // pages with them.
        for (uint32_t i = count; i < c->buffer_count; ++i) {
            EngineFree(c->entries[i].buffer);
            c->entries[i].buffer = nullptr;
            c->entries[i].in_use = 0;
            c->entries[i].owner = kPageNoOwner;
        }
        c->buffer_count = count;
        if (c->loaded_count > count) c->loaded_count = count;
        return 0;
    }
    if (!Reserve(c, count)) return kWarnPartialAlloc;
    while (c->buffer_count < count) {
        PageCacheEntry *e = &c->entries[c->buffer_count];
        if (!e->buffer && EngineAlloc(&e->buffer, c->page_size) != 0) return kWarnPartialAlloc;
        e->in_use = 0;
        e->owner = kPageNoOwner;
        ++c->buffer_count;
    }
    return 0;
}

int32_t PageCacheSetBuffers(PageCache *c, int32_t *count, int32_t mode, uint16_t minimum) {
    if (mode == 1) {
        *count = c->buffer_count;
        return 0;
    }
    if (mode != 0 || *count < minimum || *count > 0xFFFF) return kErrInvalidCommand;
    int32_t status = PageCacheResize(c, (uint16_t)*count);
    *count = c->buffer_count;
    return status;
}

int32_t PageCacheFetch(PageCache *c, FileHandle file, int64_t offset, uint8_t owner,
                       PageRef *out) {
    if (offset < c->first || offset >= c->end || offset % c->unit != 0 || c->buffer_count == 0)
        return kErrReposition;
    int32_t found = 0;
    while (found < c->loaded_count && c->entries[found].offset != offset) ++found;
    bool fresh = found == c->loaded_count;
    if (fresh) {
        if (found >= c->buffer_count) found = c->buffer_count - 1;
        PageCacheEntry *e = &c->entries[found];
        if (!e->in_use) {
            e->in_use = 1;
            ++c->loaded_count;
        }
        e->offset = offset;
        e->owner = owner;
        e->serial = ++c->reads;
        // The file layer returns the status word, which may still hold an
        // earlier step's warning or error: the read is judged on a cleared
        // word, and the word is given back as it was when the read succeeds.
        int32_t before = EngineGetStatus();
        EngineSetStatus(0);
        int32_t status = FileReadAt(file, offset, e->buffer, c->page_size);
        if (status < 0) {
            Unload(c, found);
            return status;
        }
        EngineSetStatus(before);
    }
    if (found > 0) {
        PageCacheEntry moved = c->entries[found];
        memmove(&c->entries[1], &c->entries[0], sizeof(PageCacheEntry) * (size_t)found);
        c->entries[0] = moved;
    }
    out->bytes = c->entries[0].buffer;
    out->serial = c->entries[0].serial;
    out->fresh = fresh;
    return 0;
}

const uint8_t *PageCachePeek(const PageCache *c, int64_t offset) {
    for (uint32_t i = 0; i < c->loaded_count; ++i)
        if (c->entries[i].offset == offset) return c->entries[i].buffer;
    return nullptr;
}

bool PageCacheLookup(const PageCache *c, int64_t offset, PageRef *out) {
    for (uint32_t i = 0; i < c->loaded_count; ++i) {
        if (c->entries[i].offset == offset) {
            out->bytes = c->entries[i].buffer;
            out->serial = c->entries[i].serial;
            out->fresh = false;
            return true;
        }
    }
    return false;
}

void PageCacheForget(PageCache *c, int64_t offset) {
    for (int32_t i = 0; i < c->loaded_count; ++i) {
        if (c->entries[i].offset == offset) {
            Unload(c, i);
            return;
        }
    }
}

void PageCacheDropOwner(PageCache *c, uint8_t owner) {
    for (int32_t i = (int32_t)c->loaded_count - 1; i >= 0; --i)
        if (c->entries[i].owner == owner) Unload(c, i);
}

void PageCacheDropAll(PageCache *c) {
    for (uint32_t i = 0; i < c->loaded_count; ++i) {
        c->entries[i].in_use = 0;
        c->entries[i].owner = kPageNoOwner;
    }
    c->loaded_count = 0;
}
