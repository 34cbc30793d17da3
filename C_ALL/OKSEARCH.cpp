/* FoxPro IDX and CDX key search and traversal, walked by the index cursor
 * (C_ALL/KCURSOR) over the primitives of this file: standard nodes, compact
 * inner nodes and compact leaves (packed entry information with
 * record-number, duplicate and trailing counts, key bytes stored from the
 * page end down). */
#define XB_MODULE "C_ALL/OKSEARCH"
#include <string.h>

#include "cdx.h"
#include "engine.h"
#include "kcursor.h"

namespace {

/* One operation's tag: the file, the tag and its slot. */
struct Walk {
    CdxFile *file;
    CdxTag *tag;
    int32_t slot;
};

/* A node as the cursor sees it, its key count checked against the page:
 * false for a damaged node. */
bool View(const CdxTag *tag, const uint8_t *bytes, uint64_t serial, uint32_t id, CursorPage *out) {
    const int32_t count = (int16_t)GetLE16(bytes + kCdxNodeKeyCount);
    const bool leaf = (GetLE16(bytes + kCdxNodeAttributes) & kCdxAttrLeaf) != 0;
    if (count < 0) return false;
    if (tag->layout && leaf) {
        uint8_t b = bytes[kCdxLeafEntryBytes];
        if (count > (kCdxPageSize - kCdxLeafEntries) / (b ? b : 1)) return false;
    } else if (count > tag->max_keys) {
        return false;
    }
    out->bytes = bytes;
    out->serial = serial;
    out->id = id;
    out->count = count;
    out->children = leaf ? 0 : count;
    out->keys_here = leaf;
    return true;
}

int32_t LoadPage(void *owner, uint32_t id, bool reread, CursorPage *out) {
    const Walk &w = *(const Walk *)owner;
    if (reread) PageCacheForget(&w.file->cache, id);
    uint8_t *bytes = nullptr;
    uint64_t serial = 0;
    if (CdxPageLoad(w.file, w.slot, id, &bytes, &serial) != 0) return XB_PASS();
    if (!View(w.tag, bytes, serial, id, out)) return XB_FAIL(kErrCorrupted);
    return 0;
}

bool PeekPage(void *owner, uint32_t id, CursorPage *out) {
    const Walk &w = *(const Walk *)owner;
    PageRef ref;
    return PageCacheLookup(&w.file->cache, id, &ref) && View(w.tag, ref.bytes, ref.serial, id, out);
}

/* Starts decoding the compact leaf n from entry 0. */
int32_t LeafBegin(const CdxTag *tag, const CursorPage &n, CdxLeafCache *c) {
    const uint8_t *p = n.bytes;
    c->page_serial = 0;
    c->count = n.count;
    c->record_mask = GetLE32(p + kCdxLeafRecordMask);
    c->dup_mask = p[kCdxLeafDupMask];
    c->trail_mask = p[kCdxLeafTrailMask];
    c->entry_bytes = p[kCdxLeafEntryBytes];
    uint32_t record_bits = p[kCdxLeafRecordBits], dup_bits = p[kCdxLeafDupBits];
    uint32_t bits = record_bits + dup_bits + p[kCdxLeafTrailBits];
    if (c->entry_bytes == 0 || c->entry_bytes > 8 || bits > 8u * c->entry_bytes) return XB_FAIL(kErrCorrupted);
    // Both at most 64 now: the entry information has at most 8 bytes.
    c->dup_shift = (uint8_t)record_bits;
    c->trail_shift = (uint8_t)(record_bits + dup_bits);
    c->info_end = kCdxLeafEntries + n.count * c->entry_bytes;
    if (c->info_end > kCdxPageSize) return XB_FAIL(kErrCorrupted);
    c->key_end = kCdxPageSize;
    c->decoded = 0;
    c->node = n.id;
    c->pad_byte = tag->pad_byte;
    c->page_serial = n.serial;
    return 0;
}

/* Decodes the next entry of the leaf on top of the key before it. */
int32_t LeafDecode(const CdxTag *tag, CdxLeafCache *c, const uint8_t *page) {
    const int32_t i = c->decoded;
    if (i >= c->count) return XB_FAIL(kErrCorrupted);
    const uint8_t *info = page + kCdxLeafEntries + i * c->entry_bytes;
    uint32_t dup, trail, record;
    if (c->entry_bytes <= 4) {
        // The counts then lie in the low 32 bits (shifts of at most 32).
        uint32_t v = 0;
        for (int32_t b = c->entry_bytes - 1; b >= 0; --b) v = (v << 8) | info[b];
        dup = c->dup_shift < 32 ? (v >> c->dup_shift) & c->dup_mask : 0;
        trail = c->trail_shift < 32 ? (v >> c->trail_shift) & c->trail_mask : 0;
        record = v & c->record_mask;
    } else {
        uint64_t v = 0;
        for (int32_t b = c->entry_bytes - 1; b >= 0; --b) v = (v << 8) | info[b];
        dup = c->dup_shift < 64 ? (uint32_t)(v >> c->dup_shift) & c->dup_mask : 0;
        trail = c->trail_shift < 64 ? (uint32_t)(v >> c->trail_shift) & c->trail_mask : 0;
        record = (uint32_t)v & c->record_mask;
    }
    const uint32_t length = tag->key_length;
    if (dup > (i == 0 ? 0 : length) || dup + trail > length) return XB_FAIL(kErrCorrupted);
    uint32_t stored = length - dup - trail;
    if (c->key_end - (int32_t)stored < c->info_end) return XB_FAIL(kErrCorrupted);
    c->key_end -= (int32_t)stored;
    uint8_t *key = c->keys + (size_t)i * length;
    // The shared bytes of the key before, 4 at a time: what lands past the
    // shared bytes is overwritten below or lies in the slots not decoded yet
    // (or the slack after the last).
    if (dup) {
        const uint8_t *previous = key - length;
        for (uint32_t k = 0; k < dup; k += 4) {
            uint32_t w;
            memcpy(&w, previous + k, 4);
            memcpy(key + k, &w, 4);
        }
    }
    uint32_t k = dup;
    const uint8_t *bytes = page + c->key_end;
    for (uint32_t n = 0; n < stored; ++n) key[k++] = bytes[n];
    for (; k < length; ++k) key[k] = tag->pad_byte;
    c->records[i] = record;
    c->decoded = i + 1;
    return 0;
}

/* Key and record number of entry `entry` (below the key count) of the
 * compact leaf n. The entries decoded for the same read of the same page
 * with the same pad byte are taken as they are; the rest are decoded on. */
int32_t LeafEntry(CdxTag *tag, const CursorPage &n, int32_t entry, const uint8_t **key, uint32_t *record) {
    CdxLeafCache *c = &tag->leaf;
    if (c->page_serial != n.serial || c->node != n.id || c->pad_byte != tag->pad_byte) {
        if (LeafBegin(tag, n, c) != 0) return XB_PASS();
    }
    while (c->decoded <= entry)
        if (LeafDecode(tag, c, n.bytes) != 0) return XB_PASS();
    *key = c->keys + (size_t)entry * tag->key_length;
    *record = c->records[entry];
    return 0;
}

uint32_t ChildOf(void *owner, const CursorPage &page, int32_t slot) {
    const CdxTag *tag = ((const Walk *)owner)->tag;
    return GetBE32(page.bytes + tag->entry_offsets[slot] + tag->child_offset);
}

/* Compact leaves decode their entries; standard nodes and compact inner
 * nodes hold each key whole, followed by the big-endian record number. */
int32_t EntryOf(void *owner, const CursorPage &page, int32_t i, const uint8_t **key, uint32_t *record) {
    CdxTag *tag = ((const Walk *)owner)->tag;
    if (tag->layout && page.keys_here) {
        if (LeafEntry(tag, page, i, key, record) != 0) return XB_PASS();
        return 0;
    }
    const uint8_t *e = page.bytes + tag->entry_offsets[i];
    *key = e;
    *record = GetBE32(e + tag->record_offset);
    return 0;
}

/* Bytes, unsigned, over the compare length only. */
int32_t CompareKeys(void *, const uint8_t *search, const uint8_t *key, int32_t length) {
    return length > 0 ? CompareKeyBytes(search, key, (size_t)length) : 0;
}

int32_t ScanPage(void *owner, const CursorPage &page, int32_t end, const uint8_t *search, int32_t length,
                 bool reverse, int32_t *at, int32_t *result) {
    CdxTag *tag = ((const Walk *)owner)->tag;
    const bool compact_leaf = tag->layout && page.keys_here;
    CdxLeafCache *c = &tag->leaf;
    if (compact_leaf && end > 0) {
        // Entry 0 starts the decoding of the leaf (or finds it decoded);
        // each later one is decoded on top of the one before.
        const uint8_t *key;
        uint32_t record;
        if (LeafEntry(tag, page, 0, &key, &record) != 0) return XB_PASS();
    }
    for (int32_t i = 0; i < end; ++i) {
        const uint8_t *key;
        if (compact_leaf) {
            if (i >= c->decoded && LeafDecode(tag, c, page.bytes) != 0) return XB_PASS();
            key = c->keys + (size_t)i * tag->key_length;
        } else {
            key = page.bytes + tag->entry_offsets[i];
        }
        int32_t r = length > 0 ? CompareKeyBytes(search, key, (size_t)length) : 0;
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

void SiblingsOf(void *, const CursorPage &leaf, uint32_t *left, uint32_t *right) {
    *left = GetLE32(leaf.bytes + kCdxNodeLeft);
    *right = GetLE32(leaf.bytes + kCdxNodeRight);
}

int32_t RefreshHeader(void *owner, bool *changed) {
    const Walk &w = *(const Walk *)owner;
    if (CdxRefreshHeader(w.file, w.tag, changed) != 0) return XB_PASS();
    return 0;
}

uint32_t RootOf(void *owner) { return ((const Walk *)owner)->tag->root; }

void ForgetPages(void *owner) { PageCacheDropAll(&((const Walk *)owner)->file->cache); }

void DropPage(void *owner, uint32_t id) { PageCacheForget(&((const Walk *)owner)->file->cache, id); }
uint64_t EpochOf(void *owner) { return ((const Walk *)owner)->file->cache.epoch; }
uint8_t *OrderMarkOf(void *owner, const CursorPage &page) {
    return PageCacheOrderMark(&((const Walk *)owner)->file->cache, page.id, page.serial);
}

/* The compact layout links its leaves both ways, and a walk checks the
 * links of the leaves it crosses; the standard layout's links are not
 * read. */
const CursorOps kCompactOps = {LoadPage,      PeekPage, ChildOf,     EntryOf,  CompareKeys, ScanPage,   SiblingsOf,
                               RefreshHeader, RootOf,   ForgetPages, DropPage, EpochOf,     OrderMarkOf};
const CursorOps kStandardOps = {LoadPage,      PeekPage, ChildOf,     EntryOf,  CompareKeys, ScanPage,   nullptr,
                                RefreshHeader, RootOf,   ForgetPages, DropPage, EpochOf,     OrderMarkOf};

int32_t Begin(int32_t tag_handle, const void *key, const int32_t *record, Walk *w) {
    EngineSetStatus(0);
    int32_t status = CdxResolve(tag_handle, &w->file, &w->tag);
    if (status != 0) return XB_FAIL(status);
    if (!key || !record) return XB_FAIL(kErrNullParameter);
    w->slot = tag_handle >> 16;
    return 0;
}

/* The cursor of the tag for one operation; the file keeps every key
 * ascending. */
CursorWalk CursorOf(Walk *w) {
    CursorWalk c;
    CdxTag *tag = w->tag;
    c.ops = tag->layout ? &kCompactOps : &kStandardOps;
    c.owner = w;
    c.cursor = &tag->cursor;
    c.file = w->file->file;
    c.page_size = kCdxPageSize;
    c.unit = kCdxPageSize;
    c.keys_per_page = tag->layout ? (uint32_t)kCdxLeafMaxEntries : tag->max_keys;
    c.key_length = tag->key_length;
    c.reverse = false;
    c.miss_after_leaf_not_found = false;
    c.miss_stays = false;
    return c;
}

/* Ends an operation: the key and record number of the position go to the
 * caller, warnings become the status, failures are reported again. */
int32_t Finish(const CursorWalk &c, char *key, int32_t *record, int32_t status) {
    if (status < 0) return XB_REPORT(status), EngineSetStatus(status);
    if (status != kWarnEmpty) CursorDeliver(c, key, record, ((const Walk *)c.owner)->tag->key_type == 'C');
    return EngineSetStatus(status);
}

/* First, next and previous in the tag's order: a descending tag is read
 * from the file's last key back. */
int32_t Move(int32_t tag_handle, char *key, int32_t *record, int32_t kind) {
    Walk w;
    if (Begin(tag_handle, key, record, &w) != 0) return EngineGetStatus();
    const bool descending = (w.tag->flags & kCdxTagDescending) != 0;
    const CursorWalk c = CursorOf(&w);
    if (kind == 0) return Finish(c, key, record, CursorEnd(c, descending));
    return Finish(c, key, record, CursorStep(c, (kind > 0) != descending ? 1 : -1));
}

}  // namespace

int32_t CdxKeySeek(int32_t tag_handle, char *key, int32_t *record, int32_t mode) {
    Walk w;
    if (Begin(tag_handle, key, record, &w) != 0) return EngineGetStatus();
    CdxTag *tag = w.tag;
    // The search text: a character key may be shorter than the key length
    // and is not read past its terminator.
    uint8_t wanted[kCdxMaxKeyLength + 1];
    int32_t length = tag->key_length;
    if (tag->key_type == 'C') length = (int32_t)strnlen(key, tag->key_length);
    memcpy(wanted, key, (size_t)length);
    const CursorWalk c = CursorOf(&w);
    const bool noting = PageCacheNoteReads(&w.file->cache, true);
    const int32_t status = CursorSeek(c, wanted, length, mode);
    PageCacheNoteReads(&w.file->cache, noting);
    return Finish(c, key, record, status);
}
int32_t IdxKeySeek(int32_t tag_handle, char *key, int32_t *record, int32_t mode) {
    if (CdxKeySeek(tag_handle, key, record, mode) < 0) return XB_PASS();
    return EngineGetStatus();
}

int32_t CdxKeyFirst(int32_t tag_handle, char *key, int32_t *record) { return Move(tag_handle, key, record, 0); }
int32_t CdxKeyNext(int32_t tag_handle, char *key, int32_t *record) { return Move(tag_handle, key, record, 1); }
int32_t CdxKeyPrev(int32_t tag_handle, char *key, int32_t *record) { return Move(tag_handle, key, record, -1); }

int32_t IdxKeyFirst(int32_t tag_handle, char *key, int32_t *record) {
    if (CdxKeyFirst(tag_handle, key, record) < 0) return XB_PASS();
    return EngineGetStatus();
}

int32_t IdxKeyNext(int32_t tag_handle, char *key, int32_t *record) {
    if (CdxKeyNext(tag_handle, key, record) < 0) return XB_PASS();
    return EngineGetStatus();
}

int32_t IdxKeyPrev(int32_t tag_handle, char *key, int32_t *record) {
    if (CdxKeyPrev(tag_handle, key, record) < 0) return XB_PASS();
    return EngineGetStatus();
}

int32_t CdxKeyRefresh(int32_t tag_handle, int32_t forget, int32_t *changed) {
    Walk w;
    int32_t scratch = 0;
    if (Begin(tag_handle, "", &scratch, &w) != 0) return EngineGetStatus();
    if (!changed) return XB_FAIL(kErrNullParameter);
    bool found = false;
    const CursorWalk c = CursorOf(&w);
    if (CursorCheck(c, forget != 0, &found) < 0) return XB_PASS();
    *changed = found ? 1 : 0;
    return EngineSetStatus(0);
}

int32_t CdxKeyCompare(int32_t tag_handle, const char *a, const char *b, int32_t length, int32_t *result) {
    Walk w;
    int32_t scratch = 0;
    if (Begin(tag_handle, "", &scratch, &w) != 0) return EngineGetStatus();
    if (!a || !b || !result) return XB_FAIL(kErrNullParameter);
    if (length < 0 || length > w.tag->key_length) return XB_FAIL(kErrKeyLength);
    const CursorWalk c = CursorOf(&w);
    *result = CursorCompare(c, (const uint8_t *)a, (const uint8_t *)b, length);
    return EngineSetStatus(0);
}

int32_t CdxKeyNextCounted(int32_t tag_handle, char *key, int32_t *record, uint32_t *out_pages_read) {
    Walk w;
    if (Begin(tag_handle, key, record, &w) != 0) return EngineGetStatus();
    if (!out_pages_read) return XB_FAIL(kErrNullParameter);
    const bool descending = (w.tag->flags & kCdxTagDescending) != 0;
    const CursorWalk c = CursorOf(&w);
    const int32_t status = CursorStep(c, descending ? -1 : 1);
    *out_pages_read = (uint32_t)w.file->cache.reads;
    return Finish(c, key, record, status);
}

int32_t CdxKeyNextRun(int32_t tag_handle, char *keys, int32_t stride, int32_t *records, int32_t room,
                      int32_t *count, uint32_t *out_pages_read) {
    Walk w;
    if (Begin(tag_handle, keys, records, &w) != 0) return EngineGetStatus();
    if (!count || !out_pages_read) return XB_FAIL(kErrNullParameter);
    if (room < 1 || stride <= w.tag->key_length) return XB_FAIL(kErrKeyLength);
    const bool descending = (w.tag->flags & kCdxTagDescending) != 0;
    const CursorWalk c = CursorOf(&w);
    const int32_t status = CursorStepRun(c, descending ? -1 : 1, (uint8_t *)keys, stride, w.tag->key_type == 'C',
                                         (uint32_t *)records, room, count);
    *out_pages_read = (uint32_t)w.file->cache.reads;
    if (status < 0) return XB_REPORT(status), EngineSetStatus(status);
    if (status != 0) *count = 0;
    return EngineSetStatus(status);
}

int32_t CdxKeysInOrder(int32_t tag_handle, int32_t length, int32_t descending, int32_t noted, int32_t *in_order) {
    Walk w;
    int32_t scratch = 0;
    if (Begin(tag_handle, "", &scratch, &w) != 0) return EngineGetStatus();
    if (!in_order) return XB_FAIL(kErrNullParameter);
    bool ordered = true;
    const bool backwards = (w.tag->flags & kCdxTagDescending) != 0;
    const CursorWalk c = CursorOf(&w);
    const bool noting = PageCacheNoteReads(&w.file->cache, noted != 0);
    const int32_t status = CursorKeysInOrder(c, backwards ? -1 : 1, length, descending != 0, &ordered);
    PageCacheNoteReads(&w.file->cache, noting);
    *in_order = ordered ? 1 : 0;
    if (status < 0) return XB_REPORT(status), EngineSetStatus(status);
    return EngineSetStatus(0);
}

int32_t CdxKeyLookAhead(int32_t tag_handle, const char *stop, int32_t stop_length, int32_t stop_sign,
                        int32_t *records, int32_t room, int32_t *count) {
    if (!count) return XB_FAIL(kErrNullParameter);
    *count = 0;
    Walk w;
    int32_t scratch = 0;
    if (Begin(tag_handle, "", &scratch, &w) != 0) return EngineGetStatus();
    if (!records || (stop_sign != 0 && !stop)) return XB_FAIL(kErrNullParameter);
    if (stop_length < 0 || stop_length > w.tag->key_length) return XB_FAIL(kErrKeyLength);
    const bool descending = (w.tag->flags & kCdxTagDescending) != 0;
    const CursorWalk c = CursorOf(&w);
    const CursorStop at = {(const uint8_t *)stop, stop_length, stop_sign};
    CursorLookAhead(c, descending ? -1 : 1, at, (uint32_t *)records, room, count);
    return EngineSetStatus(0);
}
