/* The page cache that every index family shares: most-recently-used page
 * buffers of one file, with the file's page size and the range of offsets a
 * page may come from. The cache knows nothing of what a page holds; the
 * index modules read their trees through fetch and report every failure the
 * cache gives them (the cache itself reports nothing). */
#ifndef XB_PCACHE_H
#define XB_PCACHE_H

#include <stdint.h>

#include "engine.h"

enum : uint8_t { kPageNoOwner = 48 };  // owner of a buffer that belongs to no tag

struct PageCacheEntry {
    int64_t offset;   // file offset of the page held (valid while in use)
    uint8_t *buffer;  // page-size bytes
    uint64_t serial;  // which read of the file filled the buffer (1, 2, ...)
    uint8_t owner;    // tag slot that loaded it, kPageNoOwner for none
    uint8_t in_use;
};

/* Entries 0 .. loaded_count - 1 hold pages, entry 0 the page used last;
 * entries loaded_count .. buffer_count - 1 have a buffer and hold none. */
struct PageCache {
    PageCacheEntry *entries;
    uint16_t capacity;      // entries allocated
    uint16_t buffer_count;  // entries with a buffer
    uint16_t loaded_count;  // entries holding a page
    uint32_t page_size;     // bytes read for a page
    uint32_t unit;          // page offsets are multiples of this
    int64_t first;          // lowest offset a page may have
    int64_t end;            // every page lies below this offset
    uint64_t reads;         // pages read since the cache was made
};

/* One page as fetch gives it. */
struct PageRef {
    uint8_t *bytes;
    uint64_t serial;  // changes whenever the buffer is filled again
    bool fresh;       // read from the file by this fetch
};

/* Allocates `count` buffers of page_size bytes (stopping early when memory
 * runs out); fewer than `minimum`: -203, nothing kept. */
int32_t PageCacheInit(PageCache *cache, uint32_t page_size, uint32_t unit, uint16_t count,
                      uint16_t minimum);
/* Frees every buffer and the entries. */
void PageCacheFree(PageCache *cache);
/* The range of offsets fetch accepts: first <= offset < end, offset a
 * multiple of the unit. The families set it from their headers. */
void PageCacheSetBounds(PageCache *cache, int64_t first, int64_t end);
/* Sets the number of buffers: a smaller count drops the pages held by the
 * released buffers; a larger one allocates buffers one by one and gives 209
 * with the count reached when memory runs out. */
int32_t PageCacheResize(PageCache *cache, uint16_t count);
/* The buffer-count operation of every family: mode 1 gives the count, mode
 * 0 sets it (at least `minimum`, at most 65535; else -212) and gives the
 * count reached, with 209 when memory ran out. */
int32_t PageCacheSetBuffers(PageCache *cache, int32_t *count, int32_t mode, uint16_t minimum);
/* Makes the page at offset the most recently used one: -204 for an offset
 * outside the bounds; a failed read gives the file layer's status and leaves
 * the buffer holding no page. Success is 0, whatever the status word holds. */
int32_t PageCacheFetch(PageCache *cache, FileHandle file, int64_t offset, uint8_t owner,
                       PageRef *out);
/* The bytes of the page at offset when the cache holds it, else null; reads
 * nothing and leaves the order of use as it is. */
const uint8_t *PageCachePeek(const PageCache *cache, int64_t offset);
/* Like peek, with the page's serial number in out (fresh false). */
bool PageCacheLookup(const PageCache *cache, int64_t offset, PageRef *out);
/* Forgets the page at offset (after its contents were refused, or to read
 * it again). */
void PageCacheForget(PageCache *cache, int64_t offset);
/* Forgets every page one tag loaded. */
void PageCacheDropOwner(PageCache *cache, uint8_t owner);
/* Forgets every page (the file changed under the cache). */
void PageCacheDropAll(PageCache *cache);

#endif
