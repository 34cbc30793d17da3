/* The page cache that every index family shares: page buffers of one file
 * found by a hash of their offset and reused least recently used first,
 * bounded in bytes, with the file's page size and the range of offsets a
 * page may come from. The cache knows nothing of what a page holds; the
 * index modules read their trees through fetch and report every failure the
 * cache gives them (the cache itself reports nothing). */
#ifndef XB_PCACHE_H
#define XB_PCACHE_H

#include <stdint.h>

#include "engine.h"

enum : uint8_t { kPageNoOwner = 48 };  // owner of a buffer that belongs to no tag

/* The bounds of the engine's caches, all in this one place. Every cache
 * takes the bytes of its buffers from one budget of the engine
 * (kCacheBytesTotal, 64 MiB unless CacheSetBudget changed it) and each
 * holds no more than its own bound: an index file's page cache
 * kPageCacheBytesPerFile (or the buffer count its family set, when that is
 * more), kPageCacheBytesAgainPerFile for pages a search reads again (a
 * search that comes back to them: a walk, which reads each leaf once,
 * leaves the budget to the others); a
 * table's block cache for jumps kJumpCacheBytesPerTable; the records a walk
 * reads ahead kReadAheadBytesPerTable. A cache that meets its bound or the
 * budget reuses its least recently used buffer. */
enum : uint32_t {
    kCacheBytesTotal = 64u << 20,
    kPageCacheBytesPerFile = 8u << 20,
    kPageCacheBytesAgainPerFile = 40u << 20,  // the same for pages a search reads again
    kJumpCacheBytesPerTable = 32u << 20,
    kJumpBlockBytes = 4096,               // a jump reads the aligned run of records of this size around it
    kReadAheadBytesPerTable = 32u << 20,  // the records a walk in index order reads ahead (DbfReadAhead)
};
/* Sets the budget of all caches together (bytes; tests use small ones) and
 * gives the one it replaced. Caches keep what they hold. */
uint32_t CacheSetBudget(uint32_t bytes);
/* Takes bytes from the budget: false (nothing taken) when it has no room. */
bool CacheTake(uint32_t bytes);
/* Gives bytes back to the budget. */
void CacheGive(uint32_t bytes);
/* The bytes the budget has left. */
uint32_t CacheRoom(void);

struct PageCacheEntry {
    int64_t offset;   // file offset of the page held (valid while in use)
    uint8_t *buffer;  // page-size bytes
    uint64_t serial;  // which read of the file filled the buffer (1, 2, ...)
    int32_t chain;    // next entry of the same hash bucket, or of the free entries; -1 none
    int32_t newer;    // order of use among the loaded entries; -1 none
    int32_t older;
    uint8_t owner;  // tag slot that loaded it, kPageNoOwner for none
    uint8_t in_use;
    uint8_t order;  // what searches know of the order of its keys (the cursor's); 0 when filled
};

/* Entries 0 .. allocated - 1 have a buffer: the loaded ones are in a hash
 * table by offset and in a list by use (newest first), the others in a
 * free list. Pages are found by hash, never by a scan. */
struct PageCache {
    PageCacheEntry *entries;
    int32_t *buckets;  // bucket_mask + 1 heads; -1 empty
    uint32_t bucket_mask;
    uint32_t capacity;       // entries allocated
    uint32_t allocated;      // entries with a buffer
    uint32_t loaded_count;   // entries holding a page
    uint32_t limit;          // the most entries: the buffer count or the byte bound, whichever is more
    uint16_t buffer_count;   // the count the family set: buffers kept whatever the budget
    int32_t newest, oldest;  // ends of the order of use; -1 none
    int32_t free_list;
    uint32_t page_size;     // bytes read for a page
    uint32_t unit;          // page offsets are multiples of this
    uint32_t unit_mask;     // unit - 1
    uint32_t unit_shift;    // log2 of the unit when it is a power of two, else 0
    int64_t first;          // lowest offset a page may have
    int64_t end;            // every page lies below this offset
    uint64_t reads;         // pages read since the cache was made
    uint32_t changes;       // times the file was found changed (PageCacheDropAll)
    uint32_t budget_bytes;  // bytes this cache took from the budget
    uint32_t byte_bound;    // the most bytes of pages it holds past its buffer count
    uint32_t again_bound;   // the same for pages it read before, which it reads again
    uint32_t again_limit;   // the most entries for those
    // One bit per page unit of the pages searches read (grown as they are
    // read), for telling a page read again; noted only while note_reads.
    uint32_t *read_before;
    uint32_t read_before_words;
    uint8_t note_reads;
    uint64_t reuses;  // pages read into a buffer that held another (the cache is full)
    // Changes whenever any buffer comes to hold another page or none (a
    // page read, forgotten, moved or dropped), to a value no cache of the
    // engine had before: a page found while it had a value is where it
    // was, with the same bytes, while it has that value.
    uint64_t epoch;
};

/* One page as fetch gives it. */
struct PageRef {
    uint8_t *bytes;
    uint64_t serial;  // changes whenever the buffer is filled again
    bool fresh;       // read from the file by this fetch
};

/* Allocates `count` buffers of page_size bytes (stopping early when memory
 * runs out); fewer than `minimum`: -203, nothing kept. More buffers are
 * allocated as pages are read, up to the cache's bound. */
int32_t PageCacheInit(PageCache *cache, uint32_t page_size, uint32_t unit, uint16_t count, uint16_t minimum);
/* The cache's own bounds in bytes: for pages read for the first time, and
 * for pages a search read before and reads again (after init
 * kPageCacheBytesPerFile and kPageCacheBytesAgainPerFile). */
void PageCacheSetByteBound(PageCache *cache, uint32_t bytes, uint32_t again_bytes);
/* Frees every buffer and the entries. */
void PageCacheFree(PageCache *cache);
/* The range of offsets fetch accepts: first <= offset < end, offset a
 * multiple of the unit. The families set it from their headers. */
void PageCacheSetBounds(PageCache *cache, int64_t first, int64_t end);
/* Sets the number of buffers kept: a smaller count drops the pages held
 * by buffers past the new bound; a larger one allocates buffers one by one
 * and gives 209 with the count reached when memory runs out. */
int32_t PageCacheResize(PageCache *cache, uint16_t count);
/* The buffer-count operation of every family: mode 1 gives the count, mode
 * 0 sets it (at least `minimum`, at most 65535; else -212) and gives the
 * count reached, with 209 when memory ran out. */
int32_t PageCacheSetBuffers(PageCache *cache, int32_t *count, int32_t mode, uint16_t minimum);
/* Whether the pages read from now on are noted as read by a search (the
 * families' searches note them; walks do not), and the setting before. */
bool PageCacheNoteReads(PageCache *cache, bool note);
/* Makes the page at offset the most recently used one: -204 for an offset
 * outside the bounds; a failed read gives the file layer's status and leaves
 * the buffer holding no page. Success is 0, whatever the status word holds. */
int32_t PageCacheFetch(PageCache *cache, FileHandle file, int64_t offset, uint8_t owner, PageRef *out);
/* The page at offset when the cache holds it, made the most recently used
 * one (its bytes and serial number, fresh false); reads nothing. */
bool PageCacheTouch(PageCache *cache, int64_t offset, PageRef *out);
/* The page at offset when the cache holds it (its bytes and serial number,
 * fresh false); reads nothing and leaves the order of use as it is. */
bool PageCacheLookup(const PageCache *cache, int64_t offset, PageRef *out);
/* The order mark of the page at offset as the read of the given serial
 * filled it (0 after the fill; the cursor keeps there what its searches
 * found of the page's keys): null when the cache holds no such read. */
uint8_t *PageCacheOrderMark(PageCache *cache, int64_t offset, uint64_t serial);
/* Forgets the page at offset (after its contents were refused, or to read
 * it again). */
void PageCacheForget(PageCache *cache, int64_t offset);
/* Forgets every page one tag loaded. */
void PageCacheDropOwner(PageCache *cache, uint8_t owner);
/* Forgets every page (the file changed under the cache) and counts the
 * change. */
void PageCacheDropAll(PageCache *cache);

#endif
