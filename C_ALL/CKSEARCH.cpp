/* Key search and traversal in NTX trees: exact and position searches, first,
 * next and previous key, walked by the index cursor (C_ALL/KCURSOR) over
 * the primitives of this file. Keys in branch pages are real keys, so the
 * walk in key order visits branch entries between their left and right
 * subtrees. */
#define XB_MODULE "C_ALL/CKSEARCH"
#include <string.h>

#include "engine.h"
#include "kfamily.h"
#include "ntx.h"

namespace {

int32_t KeyCount(const uint8_t *page) { return GetLE16(page + kNtxPageKeyCount); }

/* Entry i of a loaded page; the page load has checked that entries 0 to the
 * key count lie inside the page. */
const uint8_t *Entry(const uint8_t *page, int32_t i) {
    return page + (int16_t)GetLE16(page + kNtxPageEntryTable + 2 * i);
}

uint32_t Child(const uint8_t *page, int32_t i) { return GetLE32(Entry(page, i) + kNtxEntryChild); }

/* A page as the cursor sees it: every entry is a key; a page whose first
 * entry has a left child is a branch page with a child on each side of
 * every key. */
void View(const uint8_t *bytes, uint64_t serial, uint32_t id, CursorPage *out) {
    const int32_t count = KeyCount(bytes);
    out->bytes = bytes;
    out->serial = serial;
    out->id = id;
    out->count = count;
    out->children = Child(bytes, 0) != 0 ? count + 1 : 0;
    out->keys_here = true;
}

int32_t LoadPage(void *owner, uint32_t id, bool reread, CursorPage *out) {
    NtxFile *ntx = (NtxFile *)owner;
    if (reread) PageCacheForget(&ntx->cache, id);
    uint8_t *bytes = nullptr;
    uint64_t serial = 0;
    if (NtxLoadPage(ntx, id, &bytes, &serial) < 0) return XB_PASS();
    View(bytes, serial, id, out);
    return 0;
}

/* Pages in the cache passed the load's checks when they were read. */
bool PeekPage(void *owner, uint32_t id, CursorPage *out) {
    PageRef ref = {};
    if (!PageCacheLookup(&((NtxFile *)owner)->cache, id, &ref)) return false;
    View(ref.bytes, ref.serial, id, out);
    return true;
}

uint32_t ChildOf(void *, const CursorPage &page, int32_t slot) { return Child(page.bytes, slot); }

int32_t EntryOf(void *, const CursorPage &page, int32_t i, const uint8_t **key, uint32_t *record) {
    const uint8_t *e = Entry(page.bytes, i);
    *key = e + kNtxEntryKey;
    *record = GetLE32(e + kNtxEntryRecord);
    return 0;
}

/* Unsigned bytes over the compare length; a length of 0 makes every key
 * equal. */
int32_t CompareKeys(void *, const uint8_t *search, const uint8_t *key, int32_t length) {
    return length ? CompareKeyBytes(search, key, (size_t)length) : 0;
}

int32_t ScanPage(void *, const CursorPage &page, int32_t end, const uint8_t *search, int32_t length, bool reverse,
                 int32_t *at, int32_t *result) {
    for (int32_t i = 0; i < end; ++i) {
        int32_t r = length ? CompareKeyBytes(search, Entry(page.bytes, i) + kNtxEntryKey, (size_t)length) : 0;
        if (reverse) r = -r;
        if (r <= 0) {
            *at = i;
            *result = r;
            return 0;
        }
    }
    *at = end;
    *result = 1;
    return 0;
}

int32_t RefreshHeader(void *owner, bool *changed) {
    if (NtxRefreshHeader((NtxFile *)owner, changed) < 0) return XB_PASS();
    return 0;
}

uint32_t RootOf(void *owner) { return ((NtxFile *)owner)->root; }

const CursorOps kOps = {LoadPage, PeekPage, ChildOf,       EntryOf, CompareKeys,
                        ScanPage, nullptr,  RefreshHeader, RootOf};

/* The file of a handle and the cursor of one operation on it. A
 * descending file keeps its keys in reading order: searches compare the
 * other way round, and an exact search that misses stays on the key after
 * the search key. */
int32_t Resolve(int32_t handle, CursorTarget<NtxFile *> *t) {
    NtxFile *ntx = (NtxFile *)EngineSlotRecord(handle, kSlotNtx);
    if (!ntx) return XB_FAIL(kErrInvalidHandle);
    const bool descending = (ntx->flags & kNtxDescending) != 0;
    t->owner = ntx;
    // Page ids are offsets.
    t->walk = CursorWalkOf(&kOps, ntx, &ntx->cursor, ntx->file, kNtxPageSize, kNtxPageSize, &ntx->cache, 1,
                           (uint32_t)ntx->max_keys, ntx->key_size);
    t->walk.reverse = t->walk.miss_stays = descending;
    t->walk.miss_after_leaf_not_found = true;
    t->text = ntx->key_form == 0;
    t->terminate = true;
    t->backwards = t->every_mode = false;
    return 0;
}

typedef CursorKeys<NtxFile *, Resolve> Keys;

}  // namespace

XB_CURSOR_KEY_EXPORTS(Ntx, Keys)
