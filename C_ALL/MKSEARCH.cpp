/* Key search and traversal in a dBASE index tag (NDX or MDX): comparison of
 * every key type, search, first, next and previous along the path from the
 * root page to the current leaf entry. Reads the index pages. */
#define XB_MODULE "C_ALL/MKSEARCH"
#include <string.h>

#include "mdx.h"

namespace {

/* One tag's work: the file, the tag and its slot. */
struct Walk {
    MdxFile *file;
    MdxTag *tag;
    int32_t slot;
};

/* A loaded page, checked against the tag: its keys lie inside it. */
struct Page {
    uint8_t *bytes;
    int32_t count;
    bool branch;
};

int32_t CompareFloat(const uint8_t *a, const uint8_t *b, int32_t n) {
    bool neg_a = (a[n - 1] & 0x80) != 0, neg_b = (b[n - 1] & 0x80) != 0;
    if (neg_a != neg_b) return neg_a ? -1 : 1;
    int32_t r = (int32_t)(a[n - 1] & 0x7F) - (int32_t)(b[n - 1] & 0x7F);
    for (int32_t i = n - 2; r == 0 && i >= 0; --i) r = (int32_t)a[i] - (int32_t)b[i];
    return neg_a ? -r : r;
}

int32_t CompareUnsigned(const uint8_t *a, const uint8_t *b, int32_t n) {
    for (int32_t i = n - 1; i >= 0; --i)
        if (a[i] != b[i]) return (int32_t)a[i] - (int32_t)b[i];
    return 0;
}

int32_t CompareSigned(const uint8_t *a, const uint8_t *b, int32_t n) {
    bool neg_a = (a[n - 1] & 0x80) != 0, neg_b = (b[n - 1] & 0x80) != 0;
    if (neg_a != neg_b) return neg_a ? -1 : 1;
    int32_t r = (int32_t)(a[n - 1] & 0x7F) - (int32_t)(b[n - 1] & 0x7F);
    for (int32_t i = n - 2; r == 0 && i >= 0; --i) r = (int32_t)a[i] - (int32_t)b[i];
    return r;
}

/* Packed decimal: sign in the top bit of byte 1, exponent in byte 0, digits
 * from byte 2 on. */
int32_t ComparePacked(const uint8_t *a, const uint8_t *b, int32_t n) {
    bool neg_a = (a[1] & 0x80) != 0, neg_b = (b[1] & 0x80) != 0;
    if (neg_a != neg_b) return neg_a ? -1 : 1;
    int32_t r = (int32_t)a[0] - (int32_t)b[0];
    for (int32_t i = 2; r == 0 && i < n; ++i) r = (int32_t)a[i] - (int32_t)b[i];
    return neg_a ? -r : r;
}

/* Negative when the search key a sorts before the entry key b. */
int32_t Compare(const uint8_t *a, const uint8_t *b, int32_t type, int32_t n) {
    switch (type) {
    case 0:
        if (n == 0) return -1;
        return memcmp(a, b, (size_t)n);
    case 1: case 2: case 'D': return CompareFloat(a, b, n);
    case 3: case 5: return CompareUnsigned(a, b, n);
    case 4: case 6: return CompareSigned(a, b, n);
    case 'F': return ComparePacked(a, b, n);
    case 'L': return (int32_t)a[0] - (int32_t)b[0];
    default: return 0;
    }
}

uint32_t Pointer(const Walk &w, const Page &p, int32_t entry) {
    return GetLE32(p.bytes + w.tag->entry_offsets[entry]);
}

const uint8_t *KeyAt(const Walk &w, const Page &p, int32_t entry) {
    return p.bytes + w.tag->entry_offsets[entry] + w.tag->key_offset;
}

/* Loads a page and checks that the key count and every entry it reads fit
 * the tag and the page; a damaged page is refused. */
int32_t Load(const Walk &w, int32_t page_number, Page *out) {
    int32_t status = MdxLoadPage(w.file, w.slot, page_number, &out->bytes);
    if (status < 0) return XB_PASS_STATUS(status);
    const MdxTag *t = w.tag;
    int32_t count = GetLE16(out->bytes);
    if (count > t->max_keys) return XB_FAIL(kErrCorrupted);
    int32_t size = w.file->page_size;
    // An entry holds its pointer, the record number and then the key.
    if (count > 0 && t->entry_offsets[count - 1] + t->key_offset + t->key_length > size)
        return XB_FAIL(kErrCorrupted);
    out->count = count;
    // A page whose last key reaches its end has no room for a rightmost
    // child: it is a leaf.
    int32_t after = t->entry_offsets[count];
    out->branch = after + 4 <= size && GetLE32(out->bytes + after) != 0;
    return 0;
}

/* Copies the key and record number of the current (leaf) entry. */
int32_t Fetch(const Walk &w, const Page &p, char *key, int32_t *record) {
    MdxTag *t = w.tag;
    int32_t entry = t->path[t->path_level].entry;
    if (entry < 0 || entry >= p.count) return XB_FAIL(kErrCorrupted);
    const uint8_t *e = p.bytes + t->entry_offsets[entry];
    *record = (int32_t)GetLE32(e + t->record_offset);
    memcpy(key, e + t->key_offset, (size_t)t->key_length);
    if (t->key_type == 0) key[t->key_length] = '\0';
    return 0;
}

/* Goes one level down to a child page; refuses a tree deeper than the path
 * and a child already on the path (a loop). */
int32_t Descend(const Walk &w, uint32_t child, int32_t entry, Page *page) {
    MdxTag *t = w.tag;
    if (t->path_level + 1 >= t->path_length) return XB_FAIL(kErrCorrupted);
    for (int32_t i = 0; i <= t->path_level; ++i)
        if ((uint32_t)t->path[i].page == child) return XB_FAIL(kErrCorrupted);
    int32_t status = Load(w, (int32_t)child, page);
    if (status < 0) return XB_PASS_STATUS(status);
    if (!page->branch && page->count == 0) return XB_FAIL(kErrCorrupted);  // an empty leaf below the root
    ++t->path_level;
    t->path[t->path_level].page = (int32_t)child;
    t->path[t->path_level].entry = (int16_t)(entry < 0 ? page->count : entry);
    return 0;
}

/* Follows entry 0 (or the rightmost child when rightmost) down to a leaf. */
int32_t DownToLeaf(const Walk &w, Page *page, bool rightmost) {
    MdxTag *t = w.tag;
    while (page->branch) {
        uint32_t child = Pointer(w, *page, t->path[t->path_level].entry);
        int32_t status = Descend(w, child, rightmost ? -1 : 0, page);
        if (status < 0) return XB_PASS_STATUS(status);
    }
    if (rightmost) t->path[t->path_level].entry = (int16_t)(page->count - 1);
    return 0;
}

int32_t LoadRoot(const Walk &w, Page *page) {
    MdxTag *t = w.tag;
    t->path_level = -1;
    int32_t status = Load(w, (int32_t)t->root, page);
    if (status < 0) return XB_PASS_STATUS(status);
    if (page->count == 0) return EngineSetStatus(kWarnEmpty);
    t->path_level = 0;
    t->path[0].page = (int32_t)t->root;
    return 0;
}

int32_t GoFirst(const Walk &w, char *key, int32_t *record) {
    Page page;
    int32_t status = LoadRoot(w, &page);
    if (status != 0) return status;
    w.tag->path[0].entry = 0;
    if ((status = DownToLeaf(w, &page, false)) < 0) return XB_PASS_STATUS(status);
    if ((status = Fetch(w, page, key, record)) < 0) return XB_PASS_STATUS(status);
    return 0;
}

int32_t GoLast(const Walk &w, char *key, int32_t *record) {
    Page page;
    int32_t status = LoadRoot(w, &page);
    if (status != 0) return status;
    w.tag->path[0].entry = (int16_t)page.count;
    if ((status = DownToLeaf(w, &page, true)) < 0) return XB_PASS_STATUS(status);
    if ((status = Fetch(w, page, key, record)) < 0) return XB_PASS_STATUS(status);
    return 0;
}

/* The next key; kMdxPastEnd when there is none (the position stays). */
int32_t Advance(const Walk &w, char *key, int32_t *record) {
    MdxTag *t = w.tag;
    if (t->path_level < 0) return GoFirst(w, key, record);
    Page page;
    int32_t level = t->path_level;
    int32_t status = Load(w, t->path[level].page, &page);
    if (status < 0) return XB_PASS_STATUS(status);
    ++t->path[level].entry;
    if (t->path[level].entry < page.count) return Fetch(w, page, key, record);
    for (;;) {
        if (--level < 0) {
            for (int32_t i = 0; i <= t->path_level; ++i) --t->path[i].entry;
            if ((status = Load(w, t->path[t->path_level].page, &page)) < 0)
                return XB_PASS_STATUS(status);
            if ((status = Fetch(w, page, key, record)) < 0) return XB_PASS_STATUS(status);
            return kMdxPastEnd;
        }
        if ((status = Load(w, t->path[level].page, &page)) < 0) return XB_PASS_STATUS(status);
        if (++t->path[level].entry <= page.count) break;
    }
    t->path_level = (int16_t)level;
    if ((status = DownToLeaf(w, &page, false)) < 0) return XB_PASS_STATUS(status);
    if ((status = Fetch(w, page, key, record)) < 0) return XB_PASS_STATUS(status);
    return 0;
}

/* The previous key; kMdxBeforeStart when there is none (on the first key). */
int32_t Retreat(const Walk &w, char *key, int32_t *record) {
    MdxTag *t = w.tag;
    if (t->path_level < 0) return GoLast(w, key, record);
    Page page;
    int32_t level = t->path_level;
    int32_t status = Load(w, t->path[level].page, &page);
    if (status < 0) return XB_PASS_STATUS(status);
    --t->path[level].entry;
    if (t->path[level].entry >= 0) return Fetch(w, page, key, record);
    for (;;) {
        if (--level < 0) {
            if ((status = GoFirst(w, key, record)) != 0) return status;
            return kMdxBeforeStart;
        }
        if ((status = Load(w, t->path[level].page, &page)) < 0) return XB_PASS_STATUS(status);
        if (--t->path[level].entry >= 0) {
            // The path no longer fits a page that changed since it was set.
            if (t->path[level].entry > page.count) return XB_FAIL(kErrCorrupted);
            break;
        }
    }
    t->path_level = (int16_t)level;
    if ((status = DownToLeaf(w, &page, true)) < 0) return XB_PASS_STATUS(status);
    if ((status = Fetch(w, page, key, record)) < 0) return XB_PASS_STATUS(status);
    return 0;
}

/* Walks down from the root comparing the search key; 0 found or positioned
 * on the first greater key (smaller is noted in *missed), kMdxPastEnd, 202. */
int32_t Search(const Walk &w, const uint8_t *search, int32_t length, char *key, int32_t *record,
               bool *missed) {
    MdxTag *t = w.tag;
    const bool descending = (t->flags & kMdxDescending) != 0;
    Page page;
    int32_t status = LoadRoot(w, &page);
    if (status != 0) return status;
    t->path[0].entry = 0;
    *missed = false;
    for (;;) {
        int16_t &entry = t->path[t->path_level].entry;
        if (entry >= page.count) {
            if (page.branch) {
                entry = (int16_t)page.count;
                status = Descend(w, Pointer(w, page, entry), 0, &page);
                if (status < 0) return XB_PASS_STATUS(status);
                continue;
            }
            entry = (int16_t)(page.count - 1);  // from the last key to the next leaf
            status = Advance(w, key, record);
            if (status < 0) return XB_PASS_STATUS(status);
            if (status == kMdxPastEnd) return status;
            if ((status = Load(w, t->path[t->path_level].page, &page)) < 0)
                return XB_PASS_STATUS(status);
            continue;
        }
        int32_t r = Compare(search, KeyAt(w, page, entry), t->key_type, length);
        if (descending) r = -r;
        if (r <= 0 && page.branch) {
            status = Descend(w, Pointer(w, page, entry), 0, &page);
            if (status < 0) return XB_PASS_STATUS(status);
            continue;
        }
        if (r <= 0) {
            *missed = r != 0;
            if ((status = Fetch(w, page, key, record)) < 0) return XB_PASS_STATUS(status);
            return 0;
        }
        ++entry;
    }
}

int32_t Begin(int32_t tag_handle, const char *key, const int32_t *record, Walk *w) {
    if (!key || !record) return XB_FAIL(kErrNullParameter);
    if (MdxCheckTag(tag_handle, &w->file, &w->tag) < 0) return XB_PASS();
    w->slot = tag_handle >> 16;
    return 0;
}

/* The header refresh of a search or a positioning. */
int32_t Refresh(const Walk &w, bool *changed = nullptr) {
    int32_t status = MdxRefreshHeader(w.file, w.slot << 16, changed);
    if (status < 0) return XB_PASS_STATUS(status);
    return 0;
}

/* Notes the key a first key or a search stood on: a walk begins there. */
void StandOn(const Walk &w, const char *key, const int32_t *record, int32_t status) {
    MdxTag *t = w.tag;
    t->walk_known = status >= 0 && status != kWarnEmpty;
    if (t->walk_known) {
        memcpy(t->walk_key, key, (size_t)t->key_length);
        t->walk_record = (uint32_t)*record;
    }
    WalkRestart(&t->walk);
}

/* After a step in index order (direction +1 next, -1 previous): the key may
 * not come before the one the walk stood on, in the step's direction, and
 * the walk may not take more steps than the file holds keys. */
int32_t CheckStep(const Walk &w, const char *key, const int32_t *record, int32_t direction) {
    MdxTag *t = w.tag;
    int32_t status = WalkCount(&t->walk, w.file->file, w.file->page_size, (uint32_t)t->max_keys, direction);
    if (status == kErrCorrupted) return XB_FAIL(status);
    if (status < 0) return XB_PASS_STATUS(status);
    if (t->walk_known) {
        int32_t order = Compare(t->walk_key, (const uint8_t *)key, t->key_type, t->key_length);
        if (t->flags & kMdxDescending) order = -order;
        if ((direction > 0 && order > 0) || (direction < 0 && order < 0)) return XB_FAIL(kErrCorrupted);
    }
    t->walk_known = true;
    memcpy(t->walk_key, key, (size_t)t->key_length);
    t->walk_record = (uint32_t)*record;
    return 0;
}

/* A step of the walk: checked when it moved from a position. */
int32_t Stepped(const Walk &w, const char *key, const int32_t *record, int32_t status, bool had_position,
                int32_t direction) {
    if (status < 0) {
        w.tag->walk_known = false;
        return status;
    }
    if (!had_position) {
        StandOn(w, key, record, status);
        return status;
    }
    if (status != 0) return status;  // at the end: the position stays
    int32_t checked = CheckStep(w, key, record, direction);
    if (checked < 0) w.tag->walk_known = false;
    return checked;
}

/* Whether a step (+1 next, -1 previous) stays in the leaf page the position
 * stands on, and the cache holds that page: such a step reads nothing and
 * uses no header value. */
bool StepInCachedPage(const Walk &w, int32_t direction) {
    const MdxTag *t = w.tag;
    if (t->path_level < 0) return false;
    const MdxPathLevel &at = t->path[t->path_level];
    const uint8_t *page = PageCachePeek(&w.file->cache, (int64_t)at.page * kMdxUnit);
    if (!page) return false;
    const int32_t count = GetLE16(page);
    if (direction > 0) return at.entry >= 0 && at.entry + 1 < count;
    return at.entry >= 1 && at.entry <= count;
}

/* The position again in an index another program changed: the path names
 * pages of the old tree. Searches the key the position stood on and goes on
 * over equal keys to its record number. 0 on that entry again;
 * kMdxAfterGone when it is gone (the position is on the first entry after
 * it); kMdxPastEnd when every entry comes before it (the position is the
 * last entry); 202 for an index now empty; or a failure. */
int32_t Refind(const Walk &w, char *key, int32_t *record) {
    MdxTag *t = w.tag;
    const int32_t length = t->key_length;
    uint8_t wanted[kMdxMaxKeyLength];
    memcpy(wanted, t->walk_key, (size_t)length);
    const uint32_t wanted_record = t->walk_record;
    bool missed = false;
    int32_t status = Search(w, wanted, length, key, record, &missed);
    // Equal keys: no more than the file holds keys.
    int64_t left = ((int64_t)w.file->unit_count * kMdxUnit / w.file->page_size + 1) * t->max_keys;
    while (status == 0 && memcmp(key, wanted, (size_t)length) == 0) {
        if ((uint32_t)*record == wanted_record) return 0;
        if (left-- <= 0) return XB_FAIL(kErrCorrupted);
        status = Advance(w, key, record);
    }
    if (status == 0) return kMdxAfterGone;
    return status;
}

/* A step in index order (+1 next, -1 previous). One that stays in the cached
 * leaf it stands on is taken at once; any other re-reads the header first,
 * and when the header shows another program changed the index, the step
 * goes from the entry the position stood on, found again in the new tree. */
int32_t StepFrom(const Walk &w, char *key, int32_t *record, int32_t direction) {
    MdxTag *t = w.tag;
    if (!StepInCachedPage(w, direction)) {
        bool changed = false;
        int32_t status = Refresh(w, &changed);
        if (status < 0) return status;
        if (changed && t->path_level >= 0 && t->walk_known) {
            int32_t found = Refind(w, key, record);
            if (found < 0 || found == kWarnEmpty) return found;
            if (found == kMdxAfterGone) return direction > 0 ? 0 : Retreat(w, key, record);
            if (found == kMdxPastEnd) return direction > 0 ? found : 0;
        }
    }
    return direction > 0 ? Advance(w, key, record) : Retreat(w, key, record);
}

/* Ends an operation: warnings become the status, failures were reported. */
int32_t Finish(int32_t status) {
    if (status < 0) return XB_REPORT(status), EngineSetStatus(status);
    return EngineSetStatus(status);
}

}  // namespace

int32_t MdxKeySeek(int32_t tag_handle, char *key, int32_t *record, int32_t mode) {
    Walk w;
    int32_t status = Begin(tag_handle, key, record, &w);
    if (status < 0) return status;
    if (mode != kMdxSeekExact && mode != kMdxSeekPosition) return XB_FAIL(kErrInvalidCommand);
    if (Refresh(w) < 0) return EngineGetStatus();
    MdxTag *t = w.tag;
    // The search key, copied aside: a character key ends at its terminator.
    uint8_t search[kMdxMaxKeyLength + 1] = {0};
    int32_t length = t->key_length;
    if (t->key_type == 0) length = (int32_t)strnlen(key, (size_t)t->key_length);
    memcpy(search, key, (size_t)length);
    bool missed = false;
    status = Search(w, search, length, key, record, &missed);
    if (status >= 0 && mode == kMdxSeekExact) {
        if (status == kMdxPastEnd) {
            status = kWarnKeyNotFound;
        } else if (status == 0 && missed) {
            status = Retreat(w, key, record);
            if (status >= 0) status = status == kMdxBeforeStart ? kWarnNoMoreKeys : kWarnKeyNotFound;
        }
    }
    StandOn(w, key, record, status);
    return Finish(status);
}

int32_t MdxKeyFirst(int32_t tag_handle, char *out_key, int32_t *out_record) {
    Walk w;
    int32_t status = Begin(tag_handle, out_key, out_record, &w);
    if (status < 0) return status;
    if (Refresh(w) < 0) return EngineGetStatus();
    status = GoFirst(w, out_key, out_record);
    StandOn(w, out_key, out_record, status);
    return Finish(status);
}

int32_t MdxKeyNext(int32_t tag_handle, char *out_key, int32_t *out_record) {
    Walk w;
    int32_t status = Begin(tag_handle, out_key, out_record, &w);
    if (status < 0) return status;
    const bool had_position = w.tag->path_level >= 0;
    status = Stepped(w, out_key, out_record, StepFrom(w, out_key, out_record, 1), had_position, 1);
    return Finish(status == kMdxPastEnd ? kWarnNoMoreKeys : status);
}

int32_t MdxKeyPrev(int32_t tag_handle, char *out_key, int32_t *out_record) {
    Walk w;
    int32_t status = Begin(tag_handle, out_key, out_record, &w);
    if (status < 0) return status;
    const bool had_position = w.tag->path_level >= 0;
    status = Stepped(w, out_key, out_record, StepFrom(w, out_key, out_record, -1), had_position, -1);
    return Finish(status == kMdxBeforeStart ? kWarnNoMoreKeys : status);
}

int32_t NdxKeySeek(int32_t handle, char *key, int32_t *record, int32_t mode) {
    return MdxKeySeek(handle, key, record, mode);
}
int32_t NdxKeyFirst(int32_t handle, char *out_key, int32_t *out_record) {
    return MdxKeyFirst(handle, out_key, out_record);
}
int32_t NdxKeyNext(int32_t handle, char *out_key, int32_t *out_record) {
    return MdxKeyNext(handle, out_key, out_record);
}
int32_t NdxKeyPrev(int32_t handle, char *out_key, int32_t *out_record) {
    return MdxKeyPrev(handle, out_key, out_record);
}
