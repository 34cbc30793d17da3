/* FoxPro IDX and CDX key search and traversal, walked by the index cursor
 * (C_ALL/KCURSOR) over the primitives of this file: standard nodes, compact
 * inner nodes and compact leaves (packed entry information with
 * record-number, duplicate and trailing counts, key bytes stored from the
 * page end down). */
#define XB_MODULE "C_ALL/OKSEARCH"
#include <string.h>

#include "cdx.h"
#include "engine.h"
#include "kfamily.h"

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


/* The compact layout links its leaves both ways, and a walk checks the
 * links of the leaves it crosses; the standard layout's links are not
 * read. */
const CursorOps kCompactOps = {LoadPage, PeekPage,   ChildOf,       EntryOf, CompareKeys,
                               ScanPage, SiblingsOf, RefreshHeader, RootOf};
const CursorOps kStandardOps = {LoadPage, PeekPage, ChildOf,       EntryOf, CompareKeys,
                                ScanPage, nullptr,  RefreshHeader, RootOf};

/* The tag of a handle and the cursor of one operation on it. The file
 * keeps every key ascending; a descending tag is read from the file's
 * last key back. */
int32_t Resolve(int32_t tag_handle, CursorTarget<Walk> *t) {
    Walk &w = t->owner;
    const int32_t status = CdxResolve(tag_handle, &w.file, &w.tag);
    if (status != 0) return XB_FAIL(status);
    w.slot = tag_handle >> 16;
    CdxTag *tag = w.tag;
    // Page ids are offsets.
    t->walk = CursorWalkOf(tag->layout ? &kCompactOps : &kStandardOps, &w, &tag->cursor, w.file->file, kCdxPageSize,
                           kCdxPageSize, &w.file->cache, 1,
                           tag->layout ? (uint32_t)kCdxLeafMaxEntries : tag->max_keys, tag->key_length);
    t->text = t->terminate = tag->key_type == 'C';
    t->backwards = (tag->flags & kCdxTagDescending) != 0;
    t->every_mode = true;
    return 0;
}

typedef CursorKeys<Walk, Resolve> Keys;

}  // namespace

XB_CURSOR_KEY_EXPORTS(Cdx, Keys)

int32_t IdxKeySeek(int32_t tag_handle, char *key, int32_t *record, int32_t mode) {
    if (CdxKeySeek(tag_handle, key, record, mode) < 0) return XB_PASS();
    return EngineGetStatus();
}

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
