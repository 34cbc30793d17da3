/* FoxPro IDX and CDX key search and traversal: standard nodes, compact inner
 * nodes and compact leaves (packed entry information with record-number,
 * duplicate and trailing counts, key bytes stored from the page end down). */
#define XB_MODULE "C_ALL/OKSEARCH"
#include <string.h>

#include "cdx.h"
#include "engine.h"

namespace {

struct Node {
    const uint8_t *page;
    uint64_t serial;  // the read of the page in the cache
    uint32_t offset;
    int32_t count;
    bool leaf;
};

bool IsCompactLeaf(const CdxTag *tag, const Node &n) { return tag->layout && n.leaf; }

/* Loads a node and checks that its key count fits the page. */
int32_t LoadNode(CdxFile *f, int32_t slot, CdxTag *tag, uint32_t offset, Node *out) {
    uint8_t *page = nullptr;
    if (CdxPageLoad(f, slot, offset, &page, &out->serial) != 0) return XB_PASS();
    out->page = page;
    out->offset = offset;
    out->count = (int16_t)GetLE16(page + kCdxNodeKeyCount);
    out->leaf = (GetLE16(page + kCdxNodeAttributes) & kCdxAttrLeaf) != 0;
    if (out->count < 0) return XB_FAIL(kErrCorrupted);
    if (IsCompactLeaf(tag, *out)) {
        uint8_t b = page[kCdxLeafEntryBytes];
        if (out->count > (kCdxPageSize - kCdxLeafEntries) / (b ? b : 1)) return XB_FAIL(kErrCorrupted);
    } else if (out->count > tag->max_keys) {
        return XB_FAIL(kErrCorrupted);
    }
    return 0;
}

/* Starts decoding the compact leaf n from entry 0. */
int32_t LeafBegin(const CdxTag *tag, const Node &n, CdxLeafCache *c) {
    const uint8_t *p = n.page;
    c->page_serial = 0;
    c->count = n.count;
    c->record_mask = GetLE32(p + kCdxLeafRecordMask);
    c->dup_mask = p[kCdxLeafDupMask];
    c->trail_mask = p[kCdxLeafTrailMask];
    c->entry_bytes = p[kCdxLeafEntryBytes];
    uint32_t record_bits = p[kCdxLeafRecordBits], dup_bits = p[kCdxLeafDupBits];
    uint32_t bits = record_bits + dup_bits + p[kCdxLeafTrailBits];
    if (c->entry_bytes == 0 || c->entry_bytes > 8 || bits > 8u * c->entry_bytes)
        return XB_FAIL(kErrCorrupted);
    // Both at most 64 now: the entry information has at most 8 bytes.
    c->dup_shift = (uint8_t)record_bits;
    c->trail_shift = (uint8_t)(record_bits + dup_bits);
    c->info_end = kCdxLeafEntries + n.count * c->entry_bytes;
    if (c->info_end > kCdxPageSize) return XB_FAIL(kErrCorrupted);
    c->key_end = kCdxPageSize;
    c->decoded = 0;
    c->node = n.offset;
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
int32_t LeafEntry(CdxTag *tag, const Node &n, int32_t entry, const uint8_t **key, uint32_t *record) {
    CdxLeafCache *c = &tag->leaf;
    if (c->page_serial != n.serial || c->node != n.offset || c->pad_byte != tag->pad_byte) {
        if (LeafBegin(tag, n, c) != 0) return XB_PASS();
    }
    while (c->decoded <= entry)
        if (LeafDecode(tag, c, n.page) != 0) return XB_PASS();
    *key = c->keys + (size_t)entry * tag->key_length;
    *record = c->records[entry];
    return 0;
}

uint32_t Child(const CdxTag *tag, const Node &n, int32_t entry) {
    return GetBE32(n.page + tag->entry_offsets[entry] + tag->child_offset);
}

/* Key and record number at the current position (always a leaf entry); n is
 * the node of the current level. */
int32_t Fetch(CdxTag *tag, const Node &n) {
    const CdxPathLevel *at = &tag->path[tag->path_level];
    if (!n.leaf || at->entry < 0 || at->entry >= n.count) return XB_FAIL(kErrCorrupted);
    if (IsCompactLeaf(tag, n)) {
        const uint8_t *key = nullptr;
        if (LeafEntry(tag, n, at->entry, &key, &tag->record) != 0)
            return XB_PASS();
        memcpy(tag->key, key, tag->key_length);
    } else {
        const uint8_t *e = n.page + tag->entry_offsets[at->entry];
        memcpy(tag->key, e, tag->key_length);
        tag->record = GetBE32(e + tag->record_offset);
    }
    tag->key[tag->key_length] = '\0';
    return 0;
}

/* Goes one level down from the current level into child, recording entry 0
 * or the last entry; refuses trees deeper than the path and nodes that lead
 * back to one already on it. */
int32_t Descend(CdxFile *f, int32_t slot, CdxTag *tag, uint32_t child, bool last, Node *n) {
    if (tag->path_level + 1 >= tag->path_levels) return XB_FAIL(kErrCorrupted);
    for (int32_t i = 0; i <= tag->path_level; ++i)
        if (tag->path[i].node == child) return XB_FAIL(kErrCorrupted);
    if (LoadNode(f, slot, tag, child, n) != 0) return XB_PASS();
    if (n->count == 0) {
        if (tag->path_level >= 0) return XB_FAIL(kErrCorrupted);
        return EngineSetStatus(kWarnEmpty);
    }
    ++tag->path_level;
    tag->path[tag->path_level].node = child;
    tag->path[tag->path_level].entry = (int16_t)(last ? n->count - 1 : 0);
    return 0;
}

/* From the entry at the current level down to a leaf, then fetch. */
int32_t DescendToLeaf(CdxFile *f, int32_t slot, CdxTag *tag, Node n, bool last) {
    while (!n.leaf) {
        int32_t entry = tag->path[tag->path_level].entry;
        if (entry < 0 || entry >= n.count) return XB_FAIL(kErrCorrupted);
        if (Descend(f, slot, tag, Child(tag, n, entry), last, &n) != 0)
            return XB_PASS();
    }
    return Fetch(tag, n);
}

int32_t GoEnd(CdxFile *f, int32_t slot, CdxTag *tag, bool last) {
    tag->path_level = -1;
    Node n;
    int32_t status = Descend(f, slot, tag, tag->root, last, &n);
    if (status != 0) return status;
    if (DescendToLeaf(f, slot, tag, n, last) != 0) return XB_PASS();
    return 0;
}

/* One key forward (step +1) or back (step -1) in file order. */
int32_t Step(CdxFile *f, int32_t slot, CdxTag *tag, int32_t step) {
    if (tag->path_level < 0) return GoEnd(f, slot, tag, step < 0);
    Node n;
    for (;;) {
        CdxPathLevel *at = &tag->path[tag->path_level];
        if (LoadNode(f, slot, tag, at->node, &n) != 0) return XB_PASS();
        int32_t entry = at->entry + step;
        if (entry >= 0 && entry < n.count) {
            at->entry = (int16_t)entry;
            break;
        }
        if (tag->path_level == 0) {
            int32_t status = GoEnd(f, slot, tag, step > 0);
            if (status != 0) return status;
            return EngineSetStatus(step > 0 ? kCdxPastEnd : kCdxBeforeStart);
        }
        --tag->path_level;
    }
    if (DescendToLeaf(f, slot, tag, n, step < 0) != 0) return XB_PASS();
    return 0;
}

int32_t Compare(const uint8_t *a, const uint8_t *b, int32_t length) {
    return length > 0 ? memcmp(a, b, (size_t)length) : 0;
}

int32_t Begin(int32_t tag_handle, const void *key, const int32_t *record, CdxFile **f, CdxTag **tag) {
    EngineSetStatus(0);
    int32_t status = CdxResolve(tag_handle, f, tag);
    if (status != 0) return XB_FAIL(status);
    if (!key || !record) return XB_FAIL(kErrNullParameter);
    return 0;
}

/* From the root to the first entry at or after the search text (of
 * `length` bytes) in file order: 0 there (*missed when its key differs),
 * kCdxPastEnd when every key is below it (on the last entry), 202 for an
 * empty tag, or a failure (reported). */
int32_t Locate(CdxFile *f, int32_t slot, CdxTag *tag, const uint8_t *wanted, int32_t length, bool *missed) {
    *missed = false;
    tag->path_level = -1;
    Node n;
    int32_t status = Descend(f, slot, tag, tag->root, false, &n);
    if (status != 0) return status < 0 ? XB_PASS_STATUS(status) : status;
    if (tag->layout) memset(tag->key, tag->pad_byte, tag->key_length);

    // In a sound file a search crosses no more leaves than the file has pages.
    uint32_t leaves_left = f->end_of_file / kCdxPageSize;
    for (;;) {
        CdxPathLevel *at = &tag->path[tag->path_level];
        if (n.leaf) {
            bool compact = IsCompactLeaf(tag, n);
            int32_t cmp = 1;
            int32_t i = 0;
            const uint8_t *entry_key;
            if (compact && LeafEntry(tag, n, 0, &entry_key, &tag->record) != 0)
                return XB_PASS();
            CdxLeafCache *c = &tag->leaf;
            for (; i < n.count; ++i) {
                at->entry = (int16_t)i;
                if (compact) {
                    // Entries 0 .. i - 1 are decoded: at most this one is not.
                    if (i >= c->decoded && LeafDecode(tag, c, n.page) != 0)
                        return XB_PASS();
                    entry_key = c->keys + (size_t)i * tag->key_length;
                    tag->record = c->records[i];
                } else {
                    entry_key = n.page + tag->entry_offsets[i];
                }
                cmp = Compare(wanted, entry_key, length);
                if (cmp <= 0) break;
            }
            if (i < n.count) {
                if (Fetch(tag, n) != 0) return XB_PASS();
                *missed = cmp < 0;
                return 0;
            }
            // Every key of this leaf is below the search text: the next leaf.
            if (leaves_left-- == 0) return XB_FAIL(kErrCorrupted);
            at->entry = (int16_t)(n.count - 1);
            status = Step(f, slot, tag, 1);
            if (status < 0) return XB_REPORT(status), EngineSetStatus(status);
            if (status == kCdxPastEnd) return status;
            // Step fetched entry 0 of the new leaf; compare from there on.
            if (LoadNode(f, slot, tag, tag->path[tag->path_level].node, &n) != 0)
                return XB_PASS();
            continue;
        }
        int32_t i = 0;
        for (; i < n.count - 1; ++i)
            if (Compare(wanted, n.page + tag->entry_offsets[i], length) <= 0) break;
        at->entry = (int16_t)i;
        if (Descend(f, slot, tag, Child(tag, n, i), false, &n) != 0)
            return XB_PASS();
    }
}

/* Whether a step in file order (+1, -1) stays in the leaf the position
 * stands on, and the cache holds that leaf: such a step reads nothing and
 * uses no header value. */
bool StepInCachedPage(const CdxFile *f, const CdxTag *tag, int32_t step) {
    if (tag->path_level < 0) return false;
    const CdxPathLevel &at = tag->path[tag->path_level];
    const uint8_t *page = PageCachePeek(&f->cache, at.node);
    if (!page || !(GetLE16(page + kCdxNodeAttributes) & kCdxAttrLeaf)) return false;
    const int32_t entry = at.entry + step;
    return at.entry >= 0 && entry >= 0 && entry < (int16_t)GetLE16(page + kCdxNodeKeyCount);
}

/* The position again in an index another program changed: the path names
 * pages of the old tree. Searches the key the position stood on and goes on
 * over equal keys to its record number. 0 on that entry again;
 * kCdxAfterGone when it is gone (the position is on the first entry after
 * it in file order); kCdxPastEnd when every entry comes before it (the
 * position is the last entry); 202 for a tag now empty; or a failure. */
int32_t Refind(CdxFile *f, int32_t slot, CdxTag *tag) {
    const int32_t length = tag->key_length;
    uint8_t wanted[kCdxMaxKeyLength];
    memcpy(wanted, tag->key, (size_t)length);
    const uint32_t wanted_record = tag->record;
    bool missed = false;
    int32_t status = Locate(f, slot, tag, wanted, length, &missed);
    // Equal keys: no more than the file's pages hold keys.
    uint32_t per_page = tag->layout ? (uint32_t)kCdxLeafMaxEntries : tag->max_keys;
    int64_t left = ((int64_t)f->end_of_file / kCdxPageSize + 1) * per_page;
    while (status == 0 && memcmp(tag->key, wanted, (size_t)length) == 0) {
        if (tag->record == wanted_record) return 0;
        if (left-- <= 0) return XB_FAIL(kErrCorrupted);
        status = Step(f, slot, tag, 1);
    }
    if (status == 0) return kCdxAfterGone;
    return status;
}

/* A step in file order (+1, -1) from a position (from_position: the key the
 * last operation stood on is known). One that stays in the cached leaf it
 * stands on is taken at once; any other re-reads the header first, and when
 * the header shows another program changed the index, the step goes from the
 * entry the position stood on, found again in the new tree. */
int32_t StepFrom(CdxFile *f, int32_t slot, CdxTag *tag, int32_t step, bool from_position) {
    if (!(from_position && StepInCachedPage(f, tag, step))) {
        bool changed = false;
        if (CdxRefreshHeader(f, tag, &changed) != 0) return XB_PASS();
        if (changed && from_position) {
            int32_t found = Refind(f, slot, tag);
            if (found < 0 || found == kWarnEmpty) return found;
            if (found == kCdxAfterGone) return step > 0 ? 0 : Step(f, slot, tag, step);
            if (found == kCdxPastEnd) return step > 0 ? found : 0;
        }
    }
    return Step(f, slot, tag, step);
}

void Deliver(const CdxTag *tag, char *key, int32_t *record) {
    memcpy(key, tag->key, tag->key_length);
    if (tag->key_type == 'C') key[tag->key_length] = '\0';
    *record = (int32_t)tag->record;
}

/* After a step in file order (+1 or -1) from a position: the key may not
 * come before the one the walk stood on, in the step's direction, and the
 * walk may not take more steps than the file's pages hold keys. */
int32_t CheckStep(CdxFile *f, CdxTag *tag, const uint8_t *before, int32_t step) {
    uint32_t per_page = tag->layout ? (uint32_t)kCdxLeafMaxEntries : tag->max_keys;
    int32_t status = WalkCount(&tag->walk, f->file, kCdxPageSize, per_page, step);
    if (status == kErrCorrupted) return XB_FAIL(status);
    if (status < 0) return XB_PASS_STATUS(status);
    int order = memcmp(before, tag->key, tag->key_length);
    if ((step > 0 && order > 0) || (step < 0 && order < 0)) return XB_FAIL(kErrCorrupted);
    return 0;
}

/* First, next and previous in the tag's order. */
int32_t Move(int32_t tag_handle, char *key, int32_t *record, int32_t kind) {
    CdxFile *f = nullptr;
    CdxTag *tag = nullptr;
    if (Begin(tag_handle, key, record, &f, &tag) != 0) return EngineGetStatus();
    int32_t slot = tag_handle >> 16;
    bool descending = (tag->flags & kCdxTagDescending) != 0;
    const bool from_position = kind != 0 && tag->walk_known && tag->path_level >= 0;
    const int32_t step = (kind > 0) != descending ? 1 : -1;
    uint8_t before[kCdxMaxKeyLength];
    if (from_position) memcpy(before, tag->key, tag->key_length);
    tag->walk_known = false;
    int32_t status;
    if (kind == 0) {
        if (CdxRefreshHeader(f, tag) != 0) return XB_PASS();
        status = GoEnd(f, slot, tag, descending);
    } else {
        status = StepFrom(f, slot, tag, step, from_position);
    }
    if (status == 0 && from_position) status = CheckStep(f, tag, before, step);
    else if (status >= 0 && status != kCdxPastEnd && status != kCdxBeforeStart) WalkRestart(&tag->walk);
    if (status < 0) return XB_REPORT(status), EngineSetStatus(status);
    if (status == kWarnEmpty) return EngineSetStatus(status);
    tag->walk_known = true;
    Deliver(tag, key, record);
    if (status == kCdxPastEnd || status == kCdxBeforeStart) status = kWarnNoMoreKeys;
    return EngineSetStatus(status);
}

}  // namespace

int32_t CdxKeySeek(int32_t tag_handle, char *key, int32_t *record, int32_t mode) {
    CdxFile *f = nullptr;
    CdxTag *tag = nullptr;
    if (Begin(tag_handle, key, record, &f, &tag) != 0) return EngineGetStatus();
    int32_t slot = tag_handle >> 16;

    // The search text: a character key may be shorter than the key length
    // and is not read past its terminator.
    uint8_t wanted[kCdxMaxKeyLength + 1];
    int32_t length = tag->key_length;
    if (tag->key_type == 'C') length = (int32_t)strnlen(key, tag->key_length);
    memcpy(wanted, key, (size_t)length);

    if (CdxRefreshHeader(f, tag) != 0) return XB_PASS();
    tag->walk_known = false;
    bool missed = false;
    int32_t status = Locate(f, slot, tag, wanted, length, &missed);
    if (status < 0) return EngineSetStatus(status);
    if (status == kWarnEmpty) return status;
    if (status == 0 && missed && mode == kCdxSeekExact) status = kWarnKeyNotFound;

    if (mode == kCdxSeekExact) {
        if (status == kWarnKeyNotFound) {
            int32_t back = Step(f, slot, tag, -1);
            if (back < 0) return XB_REPORT(back), EngineSetStatus(back);
            if (back == kCdxBeforeStart) status = kWarnNoMoreKeys;
        } else if (status == kCdxPastEnd) {
            status = kWarnKeyNotFound;
        }
    }
    tag->walk_known = true;
    WalkRestart(&tag->walk);
    Deliver(tag, key, record);
    return EngineSetStatus(status);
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
