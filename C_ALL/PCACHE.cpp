/* The index page cache shared by the dBASE, Clipper and FoxPro index
 * families: buffers of one file's pages found by a hash of the offset and
 * reused least recently used first, bounded in bytes; the bounds check every
 * page read passes; the ways pages leave the cache; and the one budget that
 * every cache of the engine takes its bytes from. Returns
 * statuses and reports none; the calling family reports them. */
#define XB_MODULE "C_ALL/PCACHE"
#include <string.h>

#include "pcache.h"

namespace {

uint32_t g_budget = kCacheBytesTotal;  // bytes all caches may hold together
uint32_t g_taken = 0;                  // bytes they hold
uint64_t g_epochs = 0;                 // the last epoch given to a cache

void Changed(PageCache *c) { c->epoch = ++g_epochs; }

int32_t Bucket(const PageCache *c, int64_t offset) {
    const uint64_t unit = (uint64_t)offset >> c->unit_shift;
    const uint32_t mixed = (uint32_t)unit ^ (uint32_t)(unit >> 32);
    return (int32_t)((mixed * 2654435761u) >> 7 & c->bucket_mask);
}

int32_t Find(const PageCache *c, int64_t offset) {
    if (!c->buckets) return -1;
    for (int32_t i = c->buckets[Bucket(c, offset)]; i >= 0; i = c->entries[i].chain)
        if (c->entries[i].offset == offset) return i;
    return -1;
}

void UnlinkUse(PageCache *c, int32_t i) {
    PageCacheEntry &e = c->entries[i];
    if (e.newer >= 0) c->entries[e.newer].older = e.older;
    else
        c->newest = e.older;
    if (e.older >= 0) c->entries[e.older].newer = e.newer;
    else
        c->oldest = e.newer;
    e.newer = e.older = -1;
}

void LinkNewest(PageCache *c, int32_t i) {
    PageCacheEntry &e = c->entries[i];
    e.newer = -1;
    e.older = c->newest;
    if (c->newest >= 0) c->entries[c->newest].newer = i;
    c->newest = i;
    if (c->oldest < 0) c->oldest = i;
}

void UnlinkBucket(PageCache *c, int32_t i) {
    int32_t *at = &c->buckets[Bucket(c, c->entries[i].offset)];
    while (*at >= 0 && *at != i) at = &c->entries[*at].chain;
    if (*at == i) *at = c->entries[i].chain;
    c->entries[i].chain = -1;
}

/* Entry i, loaded, holds no page any more: it goes to the free entries. */
void Unload(PageCache *c, int32_t i) {
    Changed(c);
    UnlinkBucket(c, i);
    UnlinkUse(c, i);
    PageCacheEntry &e = c->entries[i];
    e.in_use = 0;
    e.owner = kPageNoOwner;
    e.chain = c->free_list;
    c->free_list = i;
    --c->loaded_count;
}

/* A hash table with room for `count` entries (at least twice as many
 * buckets); the loaded entries are hashed again into it. */
bool Rehash(PageCache *c, uint32_t count) {
    uint32_t buckets = 16;
    while (buckets < count * 2) buckets *= 2;
    if (c->buckets && buckets <= c->bucket_mask + 1) return true;
    int32_t *heads = nullptr;
    if (EngineAlloc(&heads, sizeof(int32_t) * buckets) != 0) return false;
    EngineFree(c->buckets);
    c->buckets = heads;
    c->bucket_mask = buckets - 1;
    for (uint32_t k = 0; k < buckets; ++k) heads[k] = -1;
    for (int32_t i = c->newest; i >= 0; i = c->entries[i].older) {
        const int32_t b = Bucket(c, c->entries[i].offset);
        c->entries[i].chain = heads[b];
        heads[b] = i;
    }
    return true;
}

/* Makes room for `count` entries; new ones have no buffer. */
bool Reserve(PageCache *c, uint32_t count) {
    if (count <= c->capacity) return true;
    uint32_t room = c->capacity ? c->capacity : 8;
    while (room < count) room *= 2;
    if (room > c->limit && c->limit >= count) room = c->limit;
    PageCacheEntry *entries = c->entries;
    if (EngineRealloc(&entries, sizeof(PageCacheEntry) * room) != 0) return false;
    memset(&entries[c->capacity], 0, sizeof(PageCacheEntry) * (size_t)(room - c->capacity));
    for (uint32_t i = c->capacity; i < room; ++i) {
        entries[i].owner = kPageNoOwner;
        entries[i].chain = entries[i].newer = entries[i].older = -1;
    }
    c->entries = entries;
    c->capacity = room;
    return Rehash(c, room);
}

/* One more entry with a buffer, into the free entries: false when the
 * bound (limit entries), the budget (past the buffers the family set) or
 * memory says no. */
bool AddBuffer(PageCache *c, uint32_t limit) {
    if (c->allocated >= limit) return false;
    const bool kept = c->allocated < c->buffer_count;
    if (!Reserve(c, c->allocated + 1)) return false;
    if (!kept && !CacheTake(c->page_size)) return false;
    PageCacheEntry *e = &c->entries[c->allocated];
    if (!e->buffer && EngineAlloc(&e->buffer, c->page_size) != 0) {
        if (!kept) CacheGive(c->page_size);
        return false;
    }
    if (!kept) c->budget_bytes += c->page_size;
    e->in_use = 0;
    e->owner = kPageNoOwner;
    e->chain = c->free_list;
    c->free_list = (int32_t)c->allocated;
    ++c->allocated;
    return true;
}

void SetLimit(PageCache *c) {
    const uint32_t by_bytes = c->page_size ? c->byte_bound / c->page_size : 0;
    c->limit = c->buffer_count > by_bytes ? c->buffer_count : by_bytes;
    const uint32_t again = c->page_size ? c->again_bound / c->page_size : 0;
    c->again_limit = again > c->limit ? again : c->limit;
}

/* The page unit of an offset, for the bits of the pages read. */
uint32_t UnitOf(const PageCache *c, int64_t offset) {
    const uint64_t u = c->unit_shift ? (uint64_t)offset >> c->unit_shift : (uint64_t)offset / c->unit;
    return u > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)u;
}

/* Whether a search read the page at offset before (a word past the bits
 * kept: not yet). */
bool ReadBefore(const PageCache *c, int64_t offset) {
    const uint32_t unit = UnitOf(c, offset), word = unit >> 5;
    return word < c->read_before_words && (c->read_before[word] & (1u << (unit & 31))) != 0;
}

/* Notes that a search read the page at offset. Only pages read whole are
 * noted, so the bits never outgrow the file; without memory for them the
 * page counts as new when it comes again. */
void NoteRead(PageCache *c, int64_t offset) {
    const uint32_t unit = UnitOf(c, offset), word = unit >> 5;
    if (word >= c->read_before_words) {
        if (word >= 0x7FFFFFFu) return;
        uint32_t words = c->read_before_words ? c->read_before_words : 64;
        while (words <= word) words *= 2;
        if (EngineRealloc(&c->read_before, sizeof(uint32_t) * (size_t)words) != 0) {
            EngineSetStatus(0);
            return;
        }
        c->read_before_words = words;
    }
    c->read_before[word] |= 1u << (unit & 31);
}

}  // namespace

uint32_t CacheSetBudget(uint32_t bytes) {
    const uint32_t before = g_budget;
    g_budget = bytes;
    return before;
}

bool CacheTake(uint32_t bytes) {
    if (g_taken > g_budget || bytes > g_budget - g_taken) return false;
    g_taken += bytes;
    return true;
}

void CacheGive(uint32_t bytes) { g_taken = bytes > g_taken ? 0 : g_taken - bytes; }

uint32_t CacheRoom(void) { return g_taken >= g_budget ? 0 : g_budget - g_taken; }

int32_t PageCacheInit(PageCache *c, uint32_t page_size, uint32_t unit, uint16_t count, uint16_t minimum) {
    memset(c, 0, sizeof *c);
    c->page_size = page_size;
    c->unit = unit ? unit : 1;
    c->unit_mask = c->unit - 1;
    if ((c->unit & c->unit_mask) == 0)
        while ((1u << c->unit_shift) < c->unit) ++c->unit_shift;
    c->newest = c->oldest = c->free_list = -1;
    c->byte_bound = kPageCacheBytesPerFile;
    c->again_bound = kPageCacheBytesAgainPerFile;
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
    EngineFree(c->buckets);
    EngineFree(c->read_before);
    c->read_before = nullptr;
    c->read_before_words = 0;
    CacheGive(c->budget_bytes);
    c->budget_bytes = 0;
    Changed(c);
    c->entries = nullptr;
    c->buckets = nullptr;
    c->capacity = c->allocated = c->loaded_count = c->buffer_count = 0;
    c->newest = c->oldest = c->free_list = -1;
}

void PageCacheSetByteBound(PageCache *c, uint32_t bytes, uint32_t again_bytes) {
    c->byte_bound = bytes;
    c->again_bound = again_bytes;
    SetLimit(c);
}

void PageCacheSetBounds(PageCache *c, int64_t first, int64_t end) {
    c->first = first;
    c->end = end;
}

int32_t PageCacheResize(PageCache *c, uint16_t count) {
    if (count < c->allocated) {
        Changed(c);
        // Fewer buffers: the pages used last stay, moved into the entries
        // that keep their buffers; every other buffer is released.
        while (c->loaded_count > count) Unload(c, c->oldest);
        int64_t order[0x400];
        uint32_t kept = 0;
        const bool ordered = c->loaded_count <= sizeof order / sizeof *order;
        for (int32_t i = c->newest; ordered && i >= 0; i = c->entries[i].older)
            order[kept++] = c->entries[i].offset;
        if (!ordered) PageCacheDropAll(c);
        uint32_t hole = 0;
        for (uint32_t i = count; i < c->allocated; ++i) {
            if (!c->entries[i].in_use) continue;
            while (c->entries[hole].in_use) ++hole;
            const PageCacheEntry moved = c->entries[i];
            c->entries[i] = c->entries[hole];
            c->entries[hole] = moved;
        }
        for (uint32_t i = count; i < c->allocated; ++i) {
            EngineFree(c->entries[i].buffer);
            c->entries[i].buffer = nullptr;
            c->entries[i].in_use = 0;
            c->entries[i].owner = kPageNoOwner;
        }
        const uint32_t gone = (c->allocated - count) * c->page_size;
        const uint32_t given = gone < c->budget_bytes ? gone : c->budget_bytes;
        CacheGive(given);
        c->budget_bytes -= given;
        c->allocated = count;
        // The hash, the order of use and the free entries again.
        for (uint32_t k = 0; k <= c->bucket_mask && c->buckets; ++k) c->buckets[k] = -1;
        c->newest = c->oldest = c->free_list = -1;
        for (int32_t i = (int32_t)count - 1; i >= 0; --i) {
            PageCacheEntry &e = c->entries[i];
            e.newer = e.older = -1;
            if (e.in_use) {
                const int32_t b = Bucket(c, e.offset);
                e.chain = c->buckets[b];
                c->buckets[b] = i;
            } else {
                e.chain = c->free_list;
                c->free_list = i;
            }
        }
        for (uint32_t k = kept; k-- > 0;) LinkNewest(c, Find(c, order[k]));
    }
    c->buffer_count = count;
    SetLimit(c);
    // The buffers the family asks for are there from now on.
    while (c->allocated < count) {
        if (!AddBuffer(c, c->limit)) {
            c->buffer_count = (uint16_t)c->allocated;
            SetLimit(c);
            return kWarnPartialAlloc;
        }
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

int32_t PageCacheFetch(PageCache *c, FileHandle file, int64_t offset, uint8_t owner, PageRef *out) {
    // A unit that is a power of two (every family's) is checked by a mask.
    const bool off_unit = (c->unit & c->unit_mask) == 0 ? ((uint32_t)offset & c->unit_mask) != 0
                                                        : offset % c->unit != 0;
    if (offset < c->first || offset >= c->end || off_unit || c->buffer_count == 0) return kErrReposition;
    if (PageCacheTouch(c, offset, out)) return 0;
    // A page not held: a free buffer, a new one while the bounds allow (a
    // page read again may take one past the bound for new pages), else the
    // least recently used page's.
    int32_t i;
    const bool grows_again = c->again_limit > c->limit;
    const bool again = grows_again && ReadBefore(c, offset);
    if (c->free_list < 0) AddBuffer(c, again ? c->again_limit : c->limit);
    if (c->free_list >= 0) {
        i = c->free_list;
        c->free_list = c->entries[i].chain;
    } else {
        i = c->oldest;
        if (i < 0) return kErrReposition;
        ++c->reuses;
        UnlinkBucket(c, i);
        UnlinkUse(c, i);
        --c->loaded_count;
    }
    PageCacheEntry *e = &c->entries[i];
    e->offset = offset;
    e->owner = owner;
    e->serial = ++c->reads;
    e->order = 0;
    Changed(c);
    e->in_use = 1;
    const int32_t b = Bucket(c, offset);
    e->chain = c->buckets[b];
    c->buckets[b] = i;
    LinkNewest(c, i);
    ++c->loaded_count;
    int32_t status = FileReadAt(file, offset, e->buffer, c->page_size);
    if (status != 0) {
        Unload(c, i);
        return status;
    }
    if (grows_again && c->note_reads) NoteRead(c, offset);
    out->bytes = c->entries[i].buffer;
    out->serial = c->entries[i].serial;
    out->fresh = true;
    return 0;
}

bool PageCacheNoteReads(PageCache *c, bool note) {
    const bool before = c->note_reads != 0;
    c->note_reads = note ? 1 : 0;
    return before;
}

bool PageCacheTouch(PageCache *c, int64_t offset, PageRef *out) {
    const int32_t i = Find(c, offset);
    if (i < 0) return false;
    if (c->newest != i) {
        UnlinkUse(c, i);
        LinkNewest(c, i);
    }
    out->bytes = c->entries[i].buffer;
    out->serial = c->entries[i].serial;
    out->fresh = false;
    return true;
}

uint8_t *PageCacheOrderMark(PageCache *c, int64_t offset, uint64_t serial) {
    const int32_t i = Find(c, offset);
    return i >= 0 && c->entries[i].serial == serial ? &c->entries[i].order : nullptr;
}

bool PageCacheLookup(const PageCache *c, int64_t offset, PageRef *out) {
    const int32_t i = Find(c, offset);
    if (i < 0) return false;
    out->bytes = c->entries[i].buffer;
    out->serial = c->entries[i].serial;
    out->fresh = false;
    return true;
}

void PageCacheForget(PageCache *c, int64_t offset) {
    const int32_t i = Find(c, offset);
    if (i >= 0) Unload(c, i);
}

void PageCacheDropOwner(PageCache *c, uint8_t owner) {
    for (int32_t i = c->newest; i >= 0;) {
        const int32_t older = c->entries[i].older;
        if (c->entries[i].owner == owner) Unload(c, i);
        i = older;
    }
}

void PageCacheDropAll(PageCache *c) {
    while (c->newest >= 0) Unload(c, c->newest);
    ++c->changes;
}
