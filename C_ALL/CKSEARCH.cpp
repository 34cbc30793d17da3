/* Key search and traversal in NTX trees: exact and position searches, first,
 * next and previous key, walked by the index cursor (C_ALL/KCURSOR) over
 * the primitives of this file. Keys in branch pages are real keys, so the
 * walk in key order visits branch entries between their left and right
 * subtrees. */
#define XB_MODULE "C_ALL/CKSEARCH"
#include <string.h>

#include "engine.h"
#include "kcursor.h"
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

void ForgetPages(void *owner) { PageCacheDropAll(&((NtxFile *)owner)->cache); }

void DropPage(void *owner, uint32_t id) { PageCacheForget(&((NtxFile *)owner)->cache, id); }
uint64_t EpochOf(void *owner) { return ((NtxFile *)owner)->cache.epoch; }
uint8_t *OrderMarkOf(void *owner, const CursorPage &page) {
    return PageCacheOrderMark(&((NtxFile *)owner)->cache, page.id, page.serial);
}

const CursorOps kOps = {LoadPage,      PeekPage, ChildOf,     EntryOf,  CompareKeys, ScanPage,   nullptr,
                        RefreshHeader, RootOf,   ForgetPages, DropPage, EpochOf,     OrderMarkOf};

/* Checks shared by every operation; gives the file or a failure. */
int32_t Begin(int32_t handle, const char *key, const int32_t *record, NtxFile **ntx) {
    if (!key || !record) return XB_FAIL(kErrNullParameter);
    *ntx = (NtxFile *)EngineSlotRecord(handle, kSlotNtx);
    if (!*ntx) return XB_FAIL(kErrInvalidHandle);
    EngineSetStatus(0);
    return 0;
}

/* The cursor of the file for one operation. A descending file keeps its
 * keys in reading order: searches compare the other way round, and an
 * exact search that misses stays on the key after the search key. */
CursorWalk CursorOf(NtxFile *ntx) {
    CursorWalk c;
    const bool descending = (ntx->flags & kNtxDescending) != 0;
    c.ops = &kOps;
    c.owner = ntx;
    c.cursor = &ntx->cursor;
    c.file = ntx->file;
    c.page_size = kNtxPageSize;
    c.unit = kNtxPageSize;
    c.keys_per_page = (uint32_t)ntx->max_keys;
    c.key_length = ntx->key_size;
    c.reverse = descending;
    c.miss_after_leaf_not_found = true;
    c.miss_stays = descending;
    return c;
}

/* Ends an operation: the key and record number of the position go to the
 * caller, warnings become the status, failures are reported again. */
int32_t Finish(const CursorWalk &c, char *key, int32_t *record, int32_t status) {
    if (status < 0) return XB_REPORT(status), EngineSetStatus(status);
    if (status != kWarnEmpty) CursorDeliver(c, key, record, true);
    return EngineSetStatus(status);
}

}  // namespace

int32_t NtxKeySeek(int32_t handle, char *key, int32_t *record, int32_t mode) {
    NtxFile *ntx = nullptr;
    if (Begin(handle, key, record, &ntx) != 0) return EngineGetStatus();
    if (mode != kNtxSeekExact && mode != kNtxSeekPosition) return XB_FAIL(kErrInvalidCommand);
    uint8_t search[kNtxMaxKeySize];
    size_t length = (size_t)ntx->key_size;
    if (ntx->key_form == 0) {
        const void *end = memchr(key, 0, length);
        if (end) length = (size_t)((const char *)end - key);
    }
    memcpy(search, key, length);
    const CursorWalk c = CursorOf(ntx);
    const bool noting = PageCacheNoteReads(&ntx->cache, true);
    const int32_t status = CursorSeek(c, search, (int32_t)length, mode);
    PageCacheNoteReads(&ntx->cache, noting);
    return Finish(c, key, record, status);
}

int32_t NtxKeyFirst(int32_t handle, char *key, int32_t *record) {
    NtxFile *ntx = nullptr;
    if (Begin(handle, key, record, &ntx) != 0) return EngineGetStatus();
    const CursorWalk c = CursorOf(ntx);
    return Finish(c, key, record, CursorEnd(c, false));
}

int32_t NtxKeyNext(int32_t handle, char *key, int32_t *record) {
    NtxFile *ntx = nullptr;
    if (Begin(handle, key, record, &ntx) != 0) return EngineGetStatus();
    const CursorWalk c = CursorOf(ntx);
    return Finish(c, key, record, CursorStep(c, 1));
}

int32_t NtxKeyPrev(int32_t handle, char *key, int32_t *record) {
    NtxFile *ntx = nullptr;
    if (Begin(handle, key, record, &ntx) != 0) return EngineGetStatus();
    const CursorWalk c = CursorOf(ntx);
    return Finish(c, key, record, CursorStep(c, -1));
}

int32_t NtxKeyRefresh(int32_t handle, int32_t forget, int32_t *changed) {
    NtxFile *ntx = nullptr;
    int32_t scratch = 0;
    if (Begin(handle, "", &scratch, &ntx) != 0) return EngineGetStatus();
    if (!changed) return XB_FAIL(kErrNullParameter);
    bool found = false;
    const CursorWalk c = CursorOf(ntx);
    if (CursorCheck(c, forget != 0, &found) < 0) return XB_PASS();
    *changed = found ? 1 : 0;
    return EngineSetStatus(0);
}

int32_t NtxKeyCompare(int32_t handle, const char *a, const char *b, int32_t length, int32_t *result) {
    NtxFile *ntx = nullptr;
    int32_t scratch = 0;
    if (Begin(handle, "", &scratch, &ntx) != 0) return EngineGetStatus();
    if (!a || !b || !result) return XB_FAIL(kErrNullParameter);
    if (length < 0 || length > ntx->key_size) return XB_FAIL(kErrKeyLength);
    const CursorWalk c = CursorOf(ntx);
    *result = CursorCompare(c, (const uint8_t *)a, (const uint8_t *)b, length);
    return EngineSetStatus(0);
}

int32_t NtxKeyNextCounted(int32_t handle, char *key, int32_t *record, uint32_t *out_pages_read) {
    NtxFile *ntx = nullptr;
    if (Begin(handle, key, record, &ntx) != 0) return EngineGetStatus();
    if (!out_pages_read) return XB_FAIL(kErrNullParameter);
    const CursorWalk c = CursorOf(ntx);
    const int32_t status = CursorStep(c, 1);
    *out_pages_read = (uint32_t)ntx->cache.reads;
    return Finish(c, key, record, status);
}

int32_t NtxKeyNextRun(int32_t handle, char *keys, int32_t stride, int32_t *records, int32_t room, int32_t *count,
                      uint32_t *out_pages_read) {
    NtxFile *ntx = nullptr;
    if (Begin(handle, keys, records, &ntx) != 0) return EngineGetStatus();
    if (!count || !out_pages_read) return XB_FAIL(kErrNullParameter);
    if (room < 1 || stride <= ntx->key_size) return XB_FAIL(kErrKeyLength);
    const CursorWalk c = CursorOf(ntx);
    const int32_t status = CursorStepRun(c, 1, (uint8_t *)keys, stride, true, (uint32_t *)records, room, count);
    *out_pages_read = (uint32_t)ntx->cache.reads;
    if (status < 0) return XB_REPORT(status), EngineSetStatus(status);
    if (status != 0) *count = 0;
    return EngineSetStatus(status);
}

int32_t NtxKeysInOrder(int32_t handle, int32_t length, int32_t descending, int32_t noted, int32_t *in_order) {
    NtxFile *ntx = nullptr;
    int32_t scratch = 0;
    if (Begin(handle, "", &scratch, &ntx) != 0) return EngineGetStatus();
    if (!in_order) return XB_FAIL(kErrNullParameter);
    bool ordered = true;
    const CursorWalk c = CursorOf(ntx);
    const bool noting = PageCacheNoteReads(&ntx->cache, noted != 0);
    const int32_t status = CursorKeysInOrder(c, 1, length, descending != 0, &ordered);
    PageCacheNoteReads(&ntx->cache, noting);
    *in_order = ordered ? 1 : 0;
    if (status < 0) return XB_REPORT(status), EngineSetStatus(status);
    return EngineSetStatus(0);
}

int32_t NtxKeyLookAhead(int32_t handle, const char *stop, int32_t stop_length, int32_t stop_sign, int32_t *records,
                        int32_t room, int32_t *count) {
    if (!count) return XB_FAIL(kErrNullParameter);
    *count = 0;
    NtxFile *ntx = nullptr;
    int32_t scratch = 0;
    if (Begin(handle, "", &scratch, &ntx) != 0) return EngineGetStatus();
    if (!records || (stop_sign != 0 && !stop)) return XB_FAIL(kErrNullParameter);
    if (stop_length < 0 || stop_length > ntx->key_size) return XB_FAIL(kErrKeyLength);
    const CursorWalk c = CursorOf(ntx);
    const CursorStop at = {(const uint8_t *)stop, stop_length, stop_sign};
    CursorLookAhead(c, 1, at, (uint32_t *)records, room, count);
    return EngineSetStatus(0);
}
