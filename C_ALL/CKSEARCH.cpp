/* Key search and traversal in NTX trees: exact and position searches, first,
 * next and previous key. Keys in branch pages are real keys, so the walk in
 * key order visits branch entries between their left and right subtrees. */
#define XB_MODULE "C_ALL/CKSEARCH"
#include <string.h>

#include "engine.h"
#include "ntx.h"

namespace {

struct Cursor {
    NtxFile *ntx;
    char *key;
    int32_t *record;
};

int32_t KeyCount(const uint8_t *page) { return GetLE16(page + kNtxPageKeyCount); }

/* Entry i of a loaded page; the page load has checked that entries 0 to the
 * key count lie inside the page. */
const uint8_t *Entry(const uint8_t *page, int32_t i) {
    return page + (int16_t)GetLE16(page + kNtxPageEntryTable + 2 * i);
}

uint32_t Child(const uint8_t *page, int32_t i) { return GetLE32(Entry(page, i) + kNtxEntryChild); }

int32_t Load(Cursor &c, uint32_t offset, uint8_t **page) {
    if (NtxLoadPage(c.ntx, offset, page) < 0) return XB_PASS();
    return 0;
}

/* Key and record number at the current position. */
int32_t Fetch(Cursor &c, const uint8_t *page) {
    const NtxPathLevel &at = c.ntx->path[c.ntx->path_level];
    const uint8_t *entry = Entry(page, at.entry);
    *c.record = (int32_t)GetLE32(entry + kNtxEntryRecord);
    memcpy(c.key, entry + kNtxEntryKey, (size_t)c.ntx->key_size);
    c.key[c.ntx->key_size] = '\0';
    return 0;
}

/* Raises the path level to a child page and loads it. A damaged tree may be
 * deeper than any tree of its key size can be, or name a page already on
 * the way down; both are refused rather than followed. */
int32_t Descend(Cursor &c, uint32_t child, int16_t entry, uint8_t **page) {
    NtxFile *ntx = c.ntx;
    if (ntx->path_level + 1 >= ntx->path_length) return XB_FAIL(kErrCorrupted);
    for (int16_t i = 0; i <= ntx->path_level; ++i)
        if (ntx->path[i].page == child) return XB_FAIL(kErrCorrupted);
    if (Load(c, child, page) != 0) return EngineGetStatus();
    ++ntx->path_level;
    ntx->path[ntx->path_level].page = child;
    ntx->path[ntx->path_level].entry = entry;
    return 0;
}

/* Follows entry 0 (leftmost) or the entry after the last key (rightmost)
 * down to a leaf, starting from the page of the current level, and fetches
 * the leaf's first or last key. */
int32_t DownToLeaf(Cursor &c, uint8_t *page, bool rightmost) {
    NtxFile *ntx = c.ntx;
    for (;;) {
        NtxPathLevel &at = ntx->path[ntx->path_level];
        at.entry = rightmost ? (int16_t)KeyCount(page) : 0;
        uint32_t child = Child(page, at.entry);
        if (child == 0) break;
        if (Descend(c, child, 0, &page) != 0) return EngineGetStatus();
    }
    int32_t count = KeyCount(page);
    // Only the root may be empty; an empty page further down has no key to
    // stand on.
    if (count == 0) return XB_FAIL(kErrCorrupted);
    if (rightmost) ntx->path[ntx->path_level].entry = (int16_t)(count - 1);
    return Fetch(c, page);
}

int32_t GoEnd(Cursor &c, bool last) {
    NtxFile *ntx = c.ntx;
    uint8_t *page = nullptr;
    ntx->path_level = -1;
    if (Load(c, ntx->root, &page) != 0) return EngineGetStatus();
    if (KeyCount(page) == 0) return EngineSetStatus(kWarnEmpty);
    ntx->path_level = 0;
    ntx->path[0].page = ntx->root;
    ntx->path[0].entry = 0;
    return DownToLeaf(c, page, last);
}

int32_t GoFirst(Cursor &c) { return GoEnd(c, false); }
int32_t GoLast(Cursor &c) { return GoEnd(c, true); }

/* To the next key in order; 100 when the position was on the last key (the
 * position then is the last key again). */
int32_t Advance(Cursor &c) {
    NtxFile *ntx = c.ntx;
    if (ntx->path_level < 0) return GoFirst(c);
    uint8_t *page = nullptr;
    NtxPathLevel *at = &ntx->path[ntx->path_level];
    if (Load(c, at->page, &page) != 0) return EngineGetStatus();
    int32_t count = KeyCount(page);
    if (at->entry >= count) return XB_FAIL(kErrCorrupted);
    ++at->entry;
    uint32_t child = Child(page, at->entry);
    if (child != 0) {
        if (Descend(c, child, 0, &page) != 0) return EngineGetStatus();
        return DownToLeaf(c, page, false);
    }
    if (at->entry < count) return Fetch(c, page);
    while (ntx->path_level > 0) {
        --ntx->path_level;
        at = &ntx->path[ntx->path_level];
        if (Load(c, at->page, &page) != 0) return EngineGetStatus();
        if (at->entry < KeyCount(page)) return Fetch(c, page);
    }
    if (GoLast(c) != 0) return EngineGetStatus();
    return EngineSetStatus(kNtxPastEnd);
}

/* To the previous key in order; 101 when the position was on the first key
 * (the position then is the first key again). */
int32_t Retreat(Cursor &c) {
    NtxFile *ntx = c.ntx;
    if (ntx->path_level < 0) return GoLast(c);
    uint8_t *page = nullptr;
    NtxPathLevel *at = &ntx->path[ntx->path_level];
    if (Load(c, at->page, &page) != 0) return EngineGetStatus();
    if (at->entry < 0 || at->entry > KeyCount(page)) return XB_FAIL(kErrCorrupted);
    uint32_t child = Child(page, at->entry);
    if (child != 0) {
        if (Descend(c, child, 0, &page) != 0) return EngineGetStatus();
        return DownToLeaf(c, page, true);
    }
    if (at->entry >= 1) {
        --at->entry;
        return Fetch(c, page);
    }
    while (ntx->path_level > 0) {
        --ntx->path_level;
        at = &ntx->path[ntx->path_level];
        if (Load(c, at->page, &page) != 0) return EngineGetStatus();
        --at->entry;
        if (at->entry >= 0) return Fetch(c, page);
    }
    if (GoFirst(c) != 0) return EngineGetStatus();
    return EngineSetStatus(kNtxBeforeStart);
}

/* Checks shared by every operation; gives the cursor or a failure. */
int32_t Begin(Cursor &c, int32_t handle, char *key, int32_t *record) {
    if (!key || !record) return XB_FAIL(kErrNullParameter);
    c.ntx = (NtxFile *)EngineSlotRecord(handle, kSlotNtx);
    if (!c.ntx) return XB_FAIL(kErrInvalidHandle);
    c.key = key;
    c.record = record;
    EngineSetStatus(0);
    return 0;
}

/* The search of the tree; the mode 1 adjustments are made by the caller. */
int32_t Search(Cursor &c, const uint8_t *search, size_t length, int32_t mode) {
    NtxFile *ntx = c.ntx;
    bool descending = (ntx->flags & kNtxDescending) != 0;
    uint8_t *page = nullptr;
    ntx->path_level = -1;
    if (Load(c, ntx->root, &page) != 0) return EngineGetStatus();
    if (KeyCount(page) == 0) return EngineSetStatus(kWarnEmpty);
    ntx->path_level = 0;
    ntx->path[0].page = ntx->root;
    ntx->path[0].entry = 0;
    for (;;) {
        NtxPathLevel &at = ntx->path[ntx->path_level];
        int32_t count = KeyCount(page);
        uint32_t down = 0;
        int16_t i = 0;
        for (; i < count; ++i) {
            at.entry = i;
            const uint8_t *entry = Entry(page, i);
            uint32_t child = GetLE32(entry + kNtxEntryChild);
            int cmp = length ? memcmp(search, entry + kNtxEntryKey, length) : 0;
            if (descending) cmp = -cmp;
            if (cmp == 0 && !(mode == kNtxSeekExact && child != 0)) return Fetch(c, page);
            if (cmp <= 0) {
                if (child == 0) {
                    Fetch(c, page);
                    return mode == kNtxSeekExact ? EngineSetStatus(kWarnKeyNotFound) : 0;
                }
                down = child;
                break;
            }
        }
        if (i == count) {
            down = Child(page, count);
            if (down == 0) {
                // Past the last key of a leaf: the next key in order, which
                // may be a branch key above, decides.
                at.entry = (int16_t)(count - 1);
                int32_t status = Advance(c);
                if (status < 0) return status;
                if (status == kNtxPastEnd) return status;
                if (length && memcmp(search, c.key, length) != 0) return EngineSetStatus(kWarnKeyNotFound);
                return EngineSetStatus(0);
            }
            at.entry = (int16_t)count;
        }
        if (Descend(c, down, 0, &page) != 0) return EngineGetStatus();
    }
}

/* Notes the key a first key or a search stood on: a walk begins there. */
void StandOn(Cursor &c, int32_t status) {
    NtxFile *ntx = c.ntx;
    ntx->walk_known = status >= 0 && status != kWarnEmpty;
    if (ntx->walk_known) {
        memcpy(ntx->walk_key, c.key, (size_t)ntx->key_size);
        ntx->walk_record = (uint32_t)*c.record;
    }
    WalkRestart(&ntx->walk);
}

/* Whether a step (+1 next, -1 previous) stays in the leaf page the position
 * stands on, and the cache holds that page: such a step reads nothing and
 * uses no header value. */
bool StepInCachedPage(const NtxFile *ntx, int32_t direction) {
    if (ntx->path_level < 0) return false;
    const NtxPathLevel &at = ntx->path[ntx->path_level];
    const uint8_t *page = PageCachePeek(&ntx->cache, at.page);
    if (!page) return false;
    const int32_t count = KeyCount(page);
    if (direction > 0) return at.entry >= 0 && at.entry + 1 < count && Child(page, at.entry + 1) == 0;
    return at.entry >= 1 && at.entry <= count && Child(page, at.entry) == 0;
}

/* The position again in an index another program changed: the path names
 * pages of the old tree. Searches the key the position stood on and goes on
 * over equal keys to its record number. 0 on that entry again; kNtxAfterGone
 * when it is gone (the position is on the first entry after it);
 * kNtxPastEnd when every entry comes before it (the position is the last
 * entry); 202 for an index now empty; or a failure. */
int32_t Refind(Cursor &c) {
    NtxFile *ntx = c.ntx;
    const size_t length = (size_t)ntx->key_size;
    uint8_t key[kNtxMaxKeySize];
    memcpy(key, ntx->walk_key, length);
    const uint32_t record = ntx->walk_record;
    int32_t status = Search(c, key, length, kNtxSeekExact);
    // Equal keys: no more than the file holds keys.
    int64_t left = (ntx->file_size / kNtxPageSize + 1) * (int64_t)ntx->max_keys;
    while (status == 0 && memcmp(c.key, key, length) == 0) {
        if ((uint32_t)*c.record == record) return 0;
        if (left-- <= 0) return XB_FAIL(kErrCorrupted);
        status = Advance(c);
    }
    if (status == 0 || status == kWarnKeyNotFound) return kNtxAfterGone;
    return status;
}

/* A step in index order (+1 next, -1 previous). One that stays in the cached
 * leaf it stands on is taken at once; any other re-reads the header first,
 * and when the header shows another program changed the index, the step
 * goes from the entry the position stood on, found again in the new tree. */
int32_t StepFrom(Cursor &c, int32_t direction) {
    NtxFile *ntx = c.ntx;
    if (!StepInCachedPage(ntx, direction)) {
        bool changed = false;
        if (NtxRefreshHeader(ntx, &changed) != 0) return XB_PASS();
        if (changed && ntx->path_level >= 0 && ntx->walk_known) {
            int32_t found = Refind(c);
            if (found < 0 || found == kWarnEmpty) return found;
            if (found == kNtxAfterGone) return direction > 0 ? 0 : Retreat(c);
            if (found == kNtxPastEnd) return direction > 0 ? found : 0;
        }
    }
    return direction > 0 ? Advance(c) : Retreat(c);
}


/* After a step in index order (direction +1 next, -1 previous) from a
 * position: the key may not come before the one the walk stood on, in the
 * step's direction, and the walk may not take more steps than the file
 * holds keys. A step from no position stands on its key. */
int32_t CheckStep(Cursor &c, int32_t status, bool had_position, int32_t direction) {
    NtxFile *ntx = c.ntx;
    if (status < 0 || !had_position) {
        StandOn(c, status);
        return status;
    }
    if (status != 0) return status;  // at the end: the position stays
    ntx->walk_known = false;
    int32_t counted = WalkCount(&ntx->walk, ntx->file, kNtxPageSize, (uint32_t)ntx->max_keys, direction);
    if (counted == kErrCorrupted) return XB_FAIL(counted);
    if (counted < 0) return XB_PASS_STATUS(counted);
    int order = memcmp(ntx->walk_key, c.key, (size_t)ntx->key_size);
    if (ntx->flags & kNtxDescending) order = -order;
    if ((direction > 0 && order > 0) || (direction < 0 && order < 0)) return XB_FAIL(kErrCorrupted);
    ntx->walk_known = true;
    memcpy(ntx->walk_key, c.key, (size_t)ntx->key_size);
    ntx->walk_record = (uint32_t)*c.record;
    return 0;
}

}  // namespace

int32_t NtxKeySeek(int32_t handle, char *key, int32_t *record, int32_t mode) {
    Cursor c;
    if (Begin(c, handle, key, record) != 0) return EngineGetStatus();
    if (mode != kNtxSeekExact && mode != kNtxSeekPosition) return XB_FAIL(kErrInvalidCommand);
    if (NtxRefreshHeader(c.ntx) != 0) return XB_PASS();
    NtxFile *ntx = c.ntx;
    uint8_t search[kNtxMaxKeySize];
    size_t length = (size_t)ntx->key_size;
    if (ntx->key_form == 0) {
        const void *end = memchr(key, 0, length);
        if (end) length = (size_t)((const char *)end - key);
    }
    memcpy(search, key, length);
    int32_t status = Search(c, search, length, mode);
    if (status >= 0 && mode == kNtxSeekExact) {
        if (status == kWarnKeyNotFound && !(ntx->flags & kNtxDescending)) {
            int32_t back = Retreat(c);
            if (back < 0) status = back;
            else status = back == kNtxBeforeStart ? kWarnNoMoreKeys : kWarnKeyNotFound;
        } else if (status == kNtxPastEnd) {
            status = kWarnKeyNotFound;
        }
    }
    StandOn(c, status);
    if (status < 0) return XB_PASS_STATUS(status);
    return EngineSetStatus(status);
}

int32_t NtxKeyFirst(int32_t handle, char *key, int32_t *record) {
    Cursor c;
    if (Begin(c, handle, key, record) != 0) return EngineGetStatus();
    if (NtxRefreshHeader(c.ntx) != 0) return XB_PASS();
    int32_t status = GoFirst(c);
    StandOn(c, status);
    if (status < 0) return XB_PASS_STATUS(status);
    return EngineSetStatus(status);
}

int32_t NtxKeyNext(int32_t handle, char *key, int32_t *record) {
    Cursor c;
    if (Begin(c, handle, key, record) != 0) return EngineGetStatus();
    const bool had_position = c.ntx->path_level >= 0;
    int32_t status = CheckStep(c, StepFrom(c, 1), had_position, 1);
    if (status < 0) return XB_PASS_STATUS(status);
    return EngineSetStatus(status == kNtxPastEnd ? kWarnNoMoreKeys : status);
}

int32_t NtxKeyPrev(int32_t handle, char *key, int32_t *record) {
    Cursor c;
    if (Begin(c, handle, key, record) != 0) return EngineGetStatus();
    const bool had_position = c.ntx->path_level >= 0;
    int32_t status = CheckStep(c, StepFrom(c, -1), had_position, -1);
    if (status < 0) return XB_PASS_STATUS(status);
    return EngineSetStatus(status == kNtxBeforeStart ? kWarnNoMoreKeys : status);
}
