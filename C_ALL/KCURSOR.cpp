/* The index cursor shared by every index family: positioning on the first
 * and last entry, steps in file order, searches, the position found again
 * after another program changed the index, and the bounds of a walk. The
 * families' primitives (kcursor.h) read and decode their pages. */
#define XB_MODULE "C_ALL/KCURSOR"
#include <string.h>

#include "kcursor.h"

namespace {

/* A step still to be taken from the position (Revalidate). */
const int32_t kStepOn = 1;

int32_t AheadLoad(const CursorWalk &w, uint32_t id, CursorPage *out);

int32_t Load(const CursorWalk &w, uint32_t id, CursorPage *page) {
    int32_t status = w.ahead ? AheadLoad(w, id, page) : w.ops->load(w.owner, id, false, page);
    if (status < 0) return XB_PASS_STATUS(status);
    return 0;
}

/* Forgets one page when the cache holds it (no change of the file). */
void DropPage(const CursorWalk &w, uint32_t id) { PageCacheForget(w.cache, (int64_t)id * w.id_bytes); }

/* The order mark of a page as loaded (PageCacheOrderMark): null when the
 * cache no longer holds that read of it. */
uint8_t *OrderMark(const CursorWalk &w, const CursorPage &page) {
    return PageCacheOrderMark(w.cache, (int64_t)page.id * w.id_bytes, page.serial);
}

/* The entry number a level starts on when a walk comes down into a page:
 * the first slot or entry, or the last. */
int32_t StartEntry(const CursorPage &page, bool last) {
    if (!last) return 0;
    return page.children > 0 ? page.children - 1 : page.count - 1;
}

/* Forgets the pages descended into. */
void ClearSeen(IndexCursor *c) {
    for (uint32_t i = 0; i < c->dirty_count; ++i) c->seen[c->dirty[i]] = 0;
    c->dirty_count = 0;
}

/* Notes a page descended into: -206 when the walk came down into it
 * before (a page under two parents, or a cycle). The page was loaded, so
 * its id lies inside the file and the bits never outgrow the file. */
int32_t MarkSeen(const CursorWalk &w, uint32_t id) {
    IndexCursor *c = w.cursor;
    const uint32_t bit = id / w.unit;
    const uint32_t word = bit >> 5, mask = 1u << (bit & 31);
    if (word >= c->seen_words) {
        uint64_t words = c->seen_words ? c->seen_words : 64;
        while (words <= word) words *= 2;
        if (EngineRealloc(&c->seen, (size_t)words * sizeof(uint32_t)) != 0 ||
            EngineRealloc(&c->dirty, (size_t)words * sizeof(uint32_t)) != 0)
            return XB_PASS();
        c->seen_words = (uint32_t)words;
    }
    if (c->seen[word] & mask) return XB_FAIL(kErrCorrupted);
    if (!c->seen[word]) c->dirty[c->dirty_count++] = word;
    c->seen[word] |= mask;
    return 0;
}

/* A walk begins at the position: the pages on its path are the ones
 * descended into, and the step budget starts again. */
int32_t BeginWalk(const CursorWalk &w, bool keep_budget) {
    IndexCursor *c = w.cursor;
    ClearSeen(c);
    for (int32_t i = 0; i <= c->level; ++i)
        if (MarkSeen(w, c->path[i].page) < 0) return XB_PASS();
    c->budget.steps = 0;
    c->budget.direction = 0;
    if (!keep_budget) c->budget.limit = 0;
    return 0;
}

/* The most keys the file's pages can hold: its real size (never a header's
 * page count) over the page size, plus one, times the most keys a page
 * holds. */
int32_t KeysTheFileHolds(const CursorWalk &w, uint32_t *out) {
    int64_t size = 0;
    int32_t status = FileSize(w.file, &size);
    if (status != 0) return XB_PASS_STATUS(status);
    int64_t limit = (size / w.page_size + 1) * (int64_t)(w.keys_per_page ? w.keys_per_page : 1);
    *out = limit > 0xFFFFFFFF ? 0xFFFFFFFFu : (uint32_t)limit;
    return 0;
}

/* Counts a step of the walk against the budget. */
int32_t CountStep(const CursorWalk &w) {
    CursorBudget *b = &w.cursor->budget;
    if (b->limit == 0 && KeysTheFileHolds(w, &b->limit) < 0) return XB_PASS();
    if (++b->steps > b->limit) return XB_FAIL(kErrCorrupted);
    return 0;
}

/* Takes the key and record number of the position's entry. */
int32_t Fetch(const CursorWalk &w, const CursorPage &page) {
    IndexCursor *c = w.cursor;
    const int32_t e = c->path[c->level].entry;
    if (!page.keys_here || e < 0 || e >= page.count) return XB_FAIL(kErrCorrupted);
    const uint8_t *key = nullptr;
    uint32_t record = 0;
    int32_t status = w.ops->entry(w.owner, page, e, &key, &record);
    if (status < 0) return XB_PASS_STATUS(status);
    memcpy(c->key, key, (size_t)w.key_length);
    c->record = record;
    c->state = kCursorOn;
    if (page.children == 0) {
        c->held = page;
        c->held_epoch = w.cache->epoch;
    }
    return 0;
}

/* One level down into a child page, on its first or last slot or entry.
 * Refuses a tree deeper than the path, a child already on the path, a page
 * with neither keys nor children below the root, and a page the walk came
 * down into before. */
int32_t Descend(const CursorWalk &w, uint32_t child, bool last, CursorPage *page) {
    IndexCursor *c = w.cursor;
    if (c->level + 1 >= c->path_length) return XB_FAIL(kErrCorrupted);
    for (int32_t i = 0; i <= c->level; ++i)
        if (c->path[i].page == child) return XB_FAIL(kErrCorrupted);
    if (Load(w, child, page) < 0) return XB_PASS();
    if (page->children == 0 && page->count == 0) return XB_FAIL(kErrCorrupted);
    if (MarkSeen(w, child) < 0) return XB_PASS();
    ++c->level;
    c->path[c->level].page = child;
    c->path[c->level].entry = StartEntry(*page, last);
    return 0;
}

/* The child a slot of a branch page leads to; -206 for a slot that is not
 * one of the page's child slots (every slot is taken from the path, which
 * a damaged tree may have left anywhere). In a page whose entries are keys
 * (Clipper), a slot that names page 0 (the header in every family) has no
 * child: the subtree on that side of the key is empty. */
int32_t ChildAt(const CursorWalk &w, const CursorPage &page, int32_t slot, uint32_t *child) {
    if (slot < 0 || slot >= page.children) return XB_FAIL(kErrCorrupted);
    *child = w.ops->child(w.owner, page, slot);
    return 0;
}

/* From the slot of the position's level down to the first (or last) entry
 * of a leaf, or of a branch page whose slot names no child. */
int32_t DownToLeaf(const CursorWalk &w, CursorPage *page, bool last) {
    IndexCursor *c = w.cursor;
    while (page->children > 0) {
        const int32_t slot = c->path[c->level].entry;
        uint32_t child = 0;
        if (ChildAt(w, *page, slot, &child) < 0) return XB_PASS();
        if (child == 0 && page->keys_here) {
            // The key beside the empty subtree: after it going down first,
            // before it going down last.
            c->path[c->level].entry = last ? slot - 1 : slot;
            return 0;
        }
        if (Descend(w, child, last, page) < 0) return XB_PASS();
    }
    return 0;
}

/* The root as the position's first level; 202 when it holds no entry. */
int32_t Root(const CursorWalk &w, CursorPage *page, bool last) {
    IndexCursor *c = w.cursor;
    c->level = -1;
    const uint32_t root = w.ops->root(w.owner);
    if (Load(w, root, page) < 0) return XB_PASS();
    if (page->count == 0) return kWarnEmpty;
    if (MarkSeen(w, root) < 0) return XB_PASS();
    c->level = 0;
    c->path[0].page = root;
    c->path[0].entry = StartEntry(*page, last);
    return 0;
}

int32_t GoEnd(const CursorWalk &w, bool last) {
    ClearSeen(w.cursor);
    CursorPage page;
    int32_t status = Root(w, &page, last);
    if (status != 0) return status;
    if (DownToLeaf(w, &page, last) < 0 || Fetch(w, page) < 0) return XB_PASS();
    return 0;
}

/* The sibling links of two leaves a step crossed must agree: going right,
 * the new leaf's left link names the old leaf and the old one's right link
 * the new one; going left, the other way round. */
int32_t CheckSiblings(const CursorWalk &w, int32_t direction, uint32_t from, uint32_t from_left,
                      uint32_t from_right, const CursorPage &to) {
    uint32_t left = 0, right = 0;
    w.ops->siblings(w.owner, to, &left, &right);
    const bool agree = direction > 0 ? left == from && from_right == to.id : right == from && from_left == to.id;
    if (!agree) return XB_FAIL(kErrCorrupted);
    return 0;
}

/* One entry on in file order from the position: 0, or kCursorPastEnd /
 * kCursorBeforeStart with the position as it was. At the end going forward
 * the leaf is read again from the file (reread_at_end), for keys another
 * program appended to it. */
int32_t Step(const CursorWalk &w, int32_t direction, bool reread_at_end = true) {
    IndexCursor *c = w.cursor;
    if (c->level < 0) return GoEnd(w, direction < 0);
    const bool last = direction < 0;
    CursorPage page;
    const int32_t level = c->level;
    const uint32_t at_page = c->path[level].page;
    if (Load(w, at_page, &page) < 0) return XB_PASS();
    const int32_t at = c->path[level].entry;
    // The position is an entry of a page whose entries are keys.
    if (!page.keys_here || at < 0 || at >= page.count) return XB_FAIL(kErrCorrupted);
    if (page.children > 0) {
        // On a key of a branch page (Clipper): the keys between it and its
        // neighbour lie in the child between them.
        const int32_t slot = direction > 0 ? at + 1 : at;
        uint32_t child = 0;
        if (ChildAt(w, page, slot, &child) < 0) return XB_PASS();
        if (child != 0) {
            c->path[level].entry = slot;
            if (Descend(w, child, last, &page) < 0) return XB_PASS();
            if (DownToLeaf(w, &page, last) < 0 || Fetch(w, page) < 0) return XB_PASS();
            return 0;
        }
    }
    const int32_t next = at + direction;
    if (next >= 0 && next < page.count) {
        c->path[level].entry = next;
        return Fetch(w, page) < 0 ? XB_PASS() : 0;
    }
    uint32_t leaf_left = 0, leaf_right = 0;
    if (w.ops->siblings && page.children == 0) w.ops->siblings(w.owner, page, &leaf_left, &leaf_right);
    // Up to the first level that has a neighbour in this direction (coming
    // back up to a page is no descent); the path is changed only there.
    for (int32_t up = level - 1; up >= 0; --up) {
        CursorPage parent;
        if (Load(w, c->path[up].page, &parent) < 0) return XB_PASS();
        const int32_t slot = c->path[up].entry;
        if (slot < 0 || slot >= parent.children) return XB_FAIL(kErrCorrupted);
        if (parent.keys_here) {
            // Clipper: the key after child i is key i, the one before it key i - 1.
            const int32_t key = direction > 0 ? slot : slot - 1;
            if (key < 0 || key >= parent.count) continue;
            c->level = (int16_t)up;
            c->path[up].entry = key;
            return Fetch(w, parent) < 0 ? XB_PASS() : 0;
        }
        const int32_t beside = slot + direction;
        if (beside < 0 || beside >= parent.children) continue;
        uint32_t child = 0;
        if (ChildAt(w, parent, beside, &child) < 0) return XB_PASS();
        c->level = (int16_t)up;
        c->path[up].entry = beside;
        if (Descend(w, child, last, &page) < 0) return XB_PASS();
        if (DownToLeaf(w, &page, last) < 0) return XB_PASS();
        if (w.ops->siblings && page.children == 0 &&
            CheckSiblings(w, direction, at_page, leaf_left, leaf_right, page) < 0)
            return XB_PASS();
        return Fetch(w, page) < 0 ? XB_PASS() : 0;
    }
    if (direction < 0) return kCursorBeforeStart;
    if (!reread_at_end) return kCursorPastEnd;
    // The end of the tree as the cache holds it. Keys another program
    // appended to the leaf the position stands on change no header value:
    // the leaf read again from the file shows them.
    if (w.ops->load(w.owner, at_page, true, &page) < 0) return XB_PASS();
    if (page.children == 0 && next < page.count) {
        c->path[level].entry = next;
        return Fetch(w, page) < 0 ? XB_PASS() : 0;
    }
    return kCursorPastEnd;
}

int32_t Compare(const CursorWalk &w, const uint8_t *search, const uint8_t *key, int32_t length) {
    int32_t r = w.ops->compare(w.owner, search, key, length);
    return w.reverse ? -r : r;
}

/* What the searches know of the keys of a page as loaded, kept with the
 * page's buffer in the cache (its order mark, cleared whenever the buffer
 * is filled again): nothing yet, met by one search, in order, not in
 * order. */
enum : uint8_t { kOrderUnknown = 0, kOrderSearchedOnce, kOrderKnown, kOrderBroken };

/* Notes a leaf as loaded whose keys, compared whole, a walk found in the
 * order the searches compare in. */
void NoteInOrder(const CursorWalk &w, const CursorPage &page) {
    uint8_t *mark = OrderMark(w, page);
    if (mark) *mark = kOrderKnown;
}

/* Whether the first n entries of a page are in the order the search
 * compares in, each key not after the next, as far as its order mark
 * says: a page is checked on the second search that meets it as loaded (a
 * search that meets it once scans it, as the check would), or known from
 * a walk that took its keys in order, and then remembered until it is read
 * again or leaves the cache (a refresh that finds the index changed drops
 * every page). False when not known to be in order. */
bool KeysInOrder(const CursorWalk &w, const CursorPage &page, int32_t n) {
    if (n < 8) return false;  // a short scan costs no more
    uint8_t *mark = OrderMark(w, page);
    if (!mark) return false;
    if (*mark == kOrderUnknown) {
        *mark = kOrderSearchedOnce;
        return false;
    }
    if (*mark == kOrderSearchedOnce) {
        uint8_t before[kCursorMaxKey + kCursorKeySlack];
        const uint8_t *key = nullptr;
        uint32_t record = 0;
        bool ordered = true;
        for (int32_t i = 0; i < n && ordered; ++i) {
            if (w.ops->entry(w.owner, page, i, &key, &record) < 0) {
                EngineSetStatus(0);
                return false;  // the scan meets the failure and reports it
            }
            if (i > 0) ordered = Compare(w, before, key, w.key_length) <= 0;
            memcpy(before, key, (size_t)w.key_length);
        }
        *mark = ordered ? kOrderKnown : kOrderBroken;
    }
    return *mark == kOrderKnown;
}

/* The first of the first n entries of a page whose key the search key does
 * not come after (n when none): by halving the range where the page's keys
 * are known to be in order and the whole key is compared, else by a scan
 * from the first entry, which on keys out of order gives the answer it
 * always gave. *r is the comparison with that entry (1 when none). */
int32_t FirstNotBefore(const CursorWalk &w, const CursorPage &page, int32_t n, const uint8_t *search,
                       int32_t length, int32_t *r) {
    const uint8_t *key = nullptr;
    uint32_t record = 0;
    *r = 1;
    if (length == w.key_length && KeysInOrder(w, page, n)) {
        int32_t low = 0, high = n;  // the answer lies in [low, high]
        while (low < high) {
            const int32_t mid = low + (high - low) / 2;
            if (w.ops->entry(w.owner, page, mid, &key, &record) < 0) return XB_PASS();
            if (Compare(w, search, key, length) <= 0) high = mid;
            else
                low = mid + 1;
        }
        if (low < n) {
            if (w.ops->entry(w.owner, page, low, &key, &record) < 0) return XB_PASS();
            *r = Compare(w, search, key, length);
        }
        return low;
    }
    int32_t i = 0;
    if (w.ops->scan(w.owner, page, n, search, length, w.reverse, &i, r) < 0) return XB_PASS();
    return i;
}

/* From the root to the first entry not before the search key in file order
 * (branch_found: an equal key of a branch page is taken where it is): 0 on
 * an equal key, kCursorMissed on the first one after it, kCursorPastEnd on
 * the last entry when every entry comes before it, 202 for an empty index.
 * *crossed when the answer came after the end of a leaf. */
int32_t SeekRaw(const CursorWalk &w, const uint8_t *search, int32_t length, bool branch_found, bool *crossed) {
    IndexCursor *c = w.cursor;
    *crossed = false;
    ClearSeen(c);
    CursorPage page;
    int32_t status = Root(w, &page, false);
    if (status != 0) return status;
    for (;;) {
        CursorLevel &at = c->path[c->level];
        if (!page.keys_here) {
            // Entry i guides to child i: the first whose key is not before
            // the search key, else the last child.
            int32_t r = 1;
            const int32_t i = FirstNotBefore(w, page, page.children - 1, search, length, &r);
            uint32_t child = 0;
            if (i < 0 || ChildAt(w, page, i, &child) < 0) return XB_PASS();
            at.entry = i;
            if (Descend(w, child, false, &page) < 0) return XB_PASS();
            continue;
        }
        int32_t r = 1;
        const int32_t i = FirstNotBefore(w, page, page.count, search, length, &r);
        if (i < 0) return XB_PASS();
        if (i < page.count && r == 0 && (page.children == 0 || branch_found)) {
            at.entry = i;
            if (Fetch(w, page) < 0) return XB_PASS();
            return 0;
        }
        // Down left of the first key not before the search key (an equal
        // key of a branch page too), or into the rightmost child.
        const int32_t slot = i < page.count ? i : page.children - 1;
        uint32_t child = 0;
        if (page.children > 0 && ChildAt(w, page, slot, &child) < 0) return XB_PASS();
        if (child != 0) {
            at.entry = slot;
            if (Descend(w, child, false, &page) < 0) return XB_PASS();
            continue;
        }
        if (i < page.count) {
            at.entry = i;
            if (Fetch(w, page) < 0) return XB_PASS();
            return r == 0 ? 0 : kCursorMissed;
        }
        // Every key of the leaf comes before the search key: on through the
        // entries after it.
        at.entry = page.count - 1;
        if (Fetch(w, page) < 0) return XB_PASS();
        *crossed = true;
        for (;;) {
            status = Step(w, 1);
            if (status < 0) return XB_PASS_STATUS(status);
            if (status == kCursorPastEnd) return status;
            r = Compare(w, search, c->key, length);
            if (r <= 0) return r == 0 ? 0 : kCursorMissed;
        }
    }
}

/* What the cursor knows of pages goes when the index changed: the pages
 * are read again (their order marks with them), and the path names pages of
 * the old tree. */
void Forget(IndexCursor *c) { c->held_epoch = 0; }

/* The position found again in an index another program changed, where the
 * path names pages of the old tree: a search for the key the position
 * stood on, then on over equal keys to its record number. 0 on that entry;
 * kCursorMissed when it is gone (on the first entry after it);
 * kCursorPastEnd when every entry comes before it (on the last entry); 202
 * for an index now empty; or a failure. */
int32_t Reposition(const CursorWalk &w) {
    IndexCursor *c = w.cursor;
    uint8_t wanted[kCursorMaxKey];
    memcpy(wanted, c->key, (size_t)w.key_length);
    const uint32_t wanted_record = c->record;
    bool crossed = false;
    int32_t status = SeekRaw(w, wanted, w.key_length, false, &crossed);
    // Equal keys: no more than the file holds keys.
    uint32_t left = 0;
    if (status == 0 && KeysTheFileHolds(w, &left) < 0) return XB_PASS();
    while (status == 0 && memcmp(c->key, wanted, (size_t)w.key_length) == 0) {
        if (c->record == wanted_record) return 0;
        if (left-- == 0) return XB_FAIL(kErrCorrupted);
        status = Step(w, 1);
    }
    if (status == 0 || status == kCursorMissed) return kCursorMissed;
    if (status < 0) return XB_PASS_STATUS(status);
    return status;
}

/* Before a step that leaves the cached leaf: the header is read again, and
 * when another program changed the index, the position is found again in
 * the new tree, and the pages descended into and the step budget start
 * from there (the file may have grown). The one place a change found by a
 * refresh is answered. Gives kStepOn when the step is still to be taken
 * from the position, or the step's own result: 0 (the entry after a gone
 * one, or the last entry going back), kCursorPastEnd, 202, a failure. */
int32_t Revalidate(const CursorWalk &w, int32_t direction) {
    IndexCursor *c = w.cursor;
    bool changed = false;
    int32_t status = w.ops->refresh(w.owner, &changed);
    if (status < 0) return XB_PASS_STATUS(status);
    if (changed) Forget(c);
    changed = changed || c->moved;
    c->moved = false;
    if (!changed) return kStepOn;
    int32_t found = Reposition(w);
    if (found < 0) return XB_PASS_STATUS(found);
    if (found == kWarnEmpty) return found;
    const int8_t walking = c->budget.direction;
    const uint32_t steps = c->budget.steps;
    if (BeginWalk(w, false) < 0) return XB_PASS();
    c->budget.direction = walking;
    c->budget.steps = steps;
    if (found == kCursorMissed) return direction > 0 ? 0 : kStepOn;
    if (found == kCursorPastEnd) return direction > 0 ? kCursorPastEnd : 0;
    return kStepOn;
}

/* The position of a leaf entry one step on, when the cache holds its leaf:
 * such a step reads nothing and uses no header value. */
bool InCachedLeaf(const CursorWalk &w, int32_t direction, CursorPage *page) {
    IndexCursor *c = w.cursor;
    const CursorLevel &at = c->path[c->level];
    if (c->held_epoch != 0 && c->held.id == at.page && w.cache->epoch == c->held_epoch) {
        *page = c->held;
    } else {
        if (!w.ops->peek(w.owner, at.page, page) || page->children != 0) return false;
        c->held = *page;
        c->held_epoch = w.cache->epoch;
    }
    const int32_t next = at.entry + direction;
    return at.entry >= 0 && at.entry < page->count && next >= 0 && next < page->count;
}

/* Ends an operation: a failure fails the cursor, so that no later step
 * goes on from a path the failure may have left half changed. */
int32_t Done(IndexCursor *c, int32_t status) {
    if (status < 0) {
        c->state = kCursorFailed;
        c->failure = status;
    }
    return status;
}

/* A first, last or search begins afresh: after a refresh, from the root. */
int32_t Refresh(const CursorWalk &w) {
    IndexCursor *c = w.cursor;
    c->state = kCursorUnplaced;
    c->moved = false;
    bool changed = false;
    int32_t status = w.ops->refresh(w.owner, &changed);
    if (status < 0) return XB_PASS_STATUS(status);
    if (changed) Forget(c);
    return 0;
}

/* A walk begins where a search left the position: from the pages of its
 * path when it stepped on from where it went down, else with the pages it
 * came into, which are those of the path. */
int32_t AfterSearch(const CursorWalk &w, bool stepped) {
    if (stepped) return BeginWalk(w, false);
    IndexCursor *c = w.cursor;
    c->budget.steps = 0;
    c->budget.direction = 0;
    c->budget.limit = 0;
    return 0;
}

}  // namespace

int32_t CursorInit(IndexCursor *c, int32_t path_length) {
    memset(c, 0, sizeof *c);
    c->level = -1;
    if (EngineAlloc(&c->path, sizeof(CursorLevel) * (size_t)path_length) != 0) return kErrMemory;
    c->path_length = (int16_t)path_length;
    return 0;
}

void CursorFree(IndexCursor *c) {
    EngineFree(c->path);
    EngineFree(c->seen);
    EngineFree(c->dirty);
    c->path = nullptr;
    c->seen = c->dirty = nullptr;
    c->seen_words = c->dirty_count = 0;
    c->path_length = 0;
    c->level = -1;
}

int32_t CursorEnd(const CursorWalk &w, bool last) {
    IndexCursor *c = w.cursor;
    if (Refresh(w) < 0) return Done(c, XB_PASS());
    int32_t status = GoEnd(w, last);
    if (status != 0) return Done(c, status < 0 ? XB_PASS_STATUS(status) : status);
    if (BeginWalk(w, false) < 0) return Done(c, XB_PASS());
    return 0;
}

int32_t CursorStep(const CursorWalk &w, int32_t direction) {
    IndexCursor *c = w.cursor;
    if (c->state == kCursorFailed) return XB_FAIL(c->failure);
    if (c->state == kCursorUnplaced || c->level < 0) return CursorEnd(w, direction < 0);
    CursorBudget *b = &c->budget;
    if (b->direction != direction) {
        // A change of direction begins a walk from the position.
        if (b->direction != 0 && BeginWalk(w, true) < 0) return Done(c, XB_PASS());
        b->direction = (int8_t)direction;
        b->steps = 0;
    }
    int32_t status;
    CursorPage page;
    if (!c->moved && InCachedLeaf(w, direction, &page)) {
        c->path[c->level].entry += direction;
        status = Fetch(w, page);
    } else {
        status = Revalidate(w, direction);
        if (status == kStepOn) status = Step(w, direction);
    }
    if (status < 0) return Done(c, XB_PASS_STATUS(status));
    if (status == kCursorPastEnd || status == kCursorBeforeStart) {
        c->state = kCursorAtEnd;
        return kWarnNoMoreKeys;
    }
    if (status == kWarnEmpty) c->state = kCursorUnplaced;
    if (status != 0) return status;
    if (CountStep(w) < 0) return Done(c, XB_PASS());
    return 0;
}

int32_t CursorStepRun(const CursorWalk &w, int32_t direction, uint8_t *keys, int32_t stride, bool terminate,
                      uint32_t *records, int32_t room, int32_t *count) {
    IndexCursor *c = w.cursor;
    *count = 0;
    const int32_t status = CursorStep(w, direction);
    if (status != 0) return status;
    const size_t length = (size_t)w.key_length;
    memcpy(keys, c->key, length);
    if (terminate) keys[length] = 0;
    records[0] = c->record;
    int32_t n = 1;
    // The rest of the leaf the step came to, while the cache holds it as
    // it was: steps that read nothing, each counted.
    CursorPage page;
    if (room > 1 && InCachedLeaf(w, direction, &page)) {
        const CursorBudget &b = c->budget;
        const uint32_t left = b.limit > b.steps ? b.limit - b.steps : 0;
        if ((uint32_t)room - 1 > left) room = (int32_t)left + 1;
        int32_t e = c->path[c->level].entry;
        for (int32_t next = e + direction; n < room && next >= 0 && next < page.count; next += direction) {
            const uint8_t *key = nullptr;
            uint32_t record = 0;
            if (w.ops->entry(w.owner, page, next, &key, &record) < 0) {
                // The next step meets the failure.
                EngineSetStatus(0);
                break;
            }
            uint8_t *at = keys + (size_t)n * (size_t)stride;
            memcpy(at, key, length);
            if (terminate) at[length] = 0;
            records[n++] = record;
            e = next;
        }
        if (n > 1) {
            c->path[c->level].entry = e;
            c->budget.steps += (uint32_t)(n - 1);
            if (Fetch(w, page) < 0) return Done(c, XB_PASS());
        }
    }
    *count = n;
    return 0;
}

int32_t CursorKeysInOrder(const CursorWalk &w, int32_t direction, int32_t length, bool descending, bool *in_order) {
    IndexCursor *c = w.cursor;
    *in_order = true;
    int32_t status = CursorEnd(w, direction < 0);
    if (status == kWarnEmpty) return 0;
    if (status != 0) return status;
    const size_t n = (size_t)(length < 0 ? 0 : length < w.key_length ? length : w.key_length);
    uint8_t previous[kCursorMaxKey + kCursorKeySlack];
    memcpy(previous, c->key, n);
    c->budget.direction = (int8_t)direction;
    c->budget.steps = 0;
    for (;;) {
        // The rest of the leaf the position stands on, in place: steps
        // inside a cached leaf read nothing, and are counted as steps.
        CursorPage page;
        const CursorLevel &at = c->path[c->level];
        if (w.ops->peek(w.owner, at.page, &page) && page.children == 0 && at.entry >= 0 && at.entry < page.count) {
            const int32_t end = direction > 0 ? page.count - 1 : 0;
            int32_t e = at.entry, taken = 0;
            bool broken = false;
            while (e != end && !broken) {
                e += direction;
                const uint8_t *key = nullptr;
                uint32_t record = 0;
                if (w.ops->entry(w.owner, page, e, &key, &record) < 0) return Done(c, XB_PASS());
                ++taken;
                const int order = CompareKeyBytes(previous, key, n);
                broken = descending ? order < 0 : order > 0;
                memcpy(previous, key, n);
            }
            // A leaf whose keys were all taken in order, whole and in the
            // order the searches compare in, is one a search may halve.
            if (!broken && at.entry == (direction > 0 ? 0 : page.count - 1) && n == (size_t)w.key_length &&
                descending == (direction > 0 ? w.reverse : !w.reverse))
                NoteInOrder(w, page);
            if (taken > 0) {
                c->path[c->level].entry = e;
                if (Fetch(w, page) < 0) return Done(c, XB_PASS());
                if (c->budget.limit == 0 && KeysTheFileHolds(w, &c->budget.limit) < 0) return Done(c, XB_PASS());
                c->budget.steps += (uint32_t)taken;
                if (c->budget.steps > c->budget.limit) return Done(c, XB_FAIL(kErrCorrupted));
            }
            if (broken) {
                *in_order = false;
                return 0;
            }
        }
        status = CursorStep(w, direction);
        if (status == kWarnNoMoreKeys) return 0;
        if (status != 0) return status < 0 ? XB_PASS_STATUS(status) : status;
        const int order = CompareKeyBytes(previous, c->key, n);
        if (descending ? order < 0 : order > 0) {
            *in_order = false;
            return 0;
        }
        memcpy(previous, c->key, n);
    }
}

int32_t CursorSeek(const CursorWalk &w, const uint8_t *search, int32_t length, int32_t mode) {
    IndexCursor *c = w.cursor;
    if (Refresh(w) < 0) return Done(c, XB_PASS());
    const bool exact = mode == 1;
    bool crossed = false, stepped_back = false;
    int32_t status = SeekRaw(w, search, length, !exact, &crossed);
    if (status < 0) return Done(c, XB_PASS_STATUS(status));
    if (status == kWarnEmpty) return status;
    if (exact && status == kCursorPastEnd) {
        status = kWarnKeyNotFound;
    } else if (exact && status == kCursorMissed) {
        // The key before the search key, unless the file's rule keeps the
        // one after it: a step back, which may go down again into pages
        // the search came through.
        status = kWarnKeyNotFound;
        if (!w.miss_stays) {
            if (BeginWalk(w, false) < 0) return Done(c, XB_PASS());
            stepped_back = true;
            int32_t back = Step(w, -1);
            if (back < 0) return Done(c, XB_PASS_STATUS(back));
            if (back == kCursorBeforeStart) {
                status = kWarnNoMoreKeys;
                c->state = kCursorAtEnd;
            }
        }
    } else if (status == kCursorMissed) {
        status = crossed && w.miss_after_leaf_not_found ? kWarnKeyNotFound : 0;
    }
    if (AfterSearch(w, crossed || stepped_back) < 0) return Done(c, XB_PASS());
    return status;
}

int32_t CursorFind(const CursorWalk &w, const uint8_t *search, int32_t length, const uint8_t *to, int32_t to_length,
                   bool backwards) {
    IndexCursor *c = w.cursor;
    if (Refresh(w) < 0) return Done(c, XB_PASS());
    const bool before_to = backwards && to;
    bool crossed = false, stepped = false;
    int32_t status = before_to ? SeekRaw(w, to, to_length, false, &crossed)
                               : SeekRaw(w, search, length, false, &crossed);
    if (status < 0) return Done(c, XB_PASS_STATUS(status));
    if (status == kWarnEmpty) return status;
    if (!backwards) {
        // The first key not before the search key; none when every key
        // comes before it (the position is then the last key).
        status = status == kCursorPastEnd ? kWarnNoMoreKeys : 0;
    } else if (status == kCursorPastEnd) {
        // Every key comes before the search key (or before the end): the
        // last key is the first one read.
        status = 0;
    } else if (status == 0 && !before_to) {
        // On an equal key, the first in the file: on through the keys
        // equal to it to the last one.
        if (BeginWalk(w, false) < 0) return Done(c, XB_PASS());
        stepped = true;
        for (;;) {
            status = Step(w, 1);
            if (status < 0) return Done(c, XB_PASS_STATUS(status));
            if (status == kCursorPastEnd) break;
            if (Compare(w, search, c->key, length) != 0) {
                if (BeginWalk(w, false) < 0) return Done(c, XB_PASS());
                status = Step(w, -1);
                if (status < 0) return Done(c, XB_PASS_STATUS(status));
                break;
            }
        }
        status = 0;
    } else {
        // On the first key after the wanted ones: the key before it, or
        // none when it is the first key.
        if (BeginWalk(w, false) < 0) return Done(c, XB_PASS());
        stepped = true;
        status = Step(w, -1);
        if (status < 0) return Done(c, XB_PASS_STATUS(status));
        if (status == kCursorBeforeStart) {
            status = kWarnNoMoreKeys;
            c->state = kCursorAtEnd;
        }
    }
    if (AfterSearch(w, crossed || stepped) < 0) return Done(c, XB_PASS());
    return status;
}

int32_t CursorCheck(const CursorWalk &w, bool forget, bool *changed) {
    IndexCursor *c = w.cursor;
    *changed = false;
    int32_t status = w.ops->refresh(w.owner, changed);
    if (status < 0) return Done(c, XB_PASS_STATUS(status));
    if (forget && !*changed) {
        PageCacheDropAll(w.cache);
        *changed = true;
    }
    if (*changed) {
        Forget(c);
        if (c->state == kCursorOn || c->state == kCursorAtEnd) c->moved = true;
    }
    return 0;
}

int32_t CursorCompare(const CursorWalk &w, const uint8_t *a, const uint8_t *b, int32_t length) {
    return w.ops->compare(w.owner, a, b, length);
}

void CursorDeliver(const CursorWalk &w, char *key, int32_t *record, bool terminate) {
    memcpy(key, w.cursor->key, (size_t)w.key_length);
    if (terminate) key[w.key_length] = '\0';
    *record = (int32_t)w.cursor->record;
}

/* A look ahead walks the tree over the walk's own primitives, noting the
 * pages it read that the cache did not hold, to forget them again. */
struct CursorAhead {
    uint32_t *fresh;  // branch pages read
    uint32_t fresh_count, fresh_room;
    uint32_t leaf;  // the leaf read last, forgotten when the walk leaves it (0 none)
    bool leaf_fresh;
};

namespace {

/* Forgets the leaf read last when it was not held before. */
void LeaveLeaf(const CursorWalk &w) {
    CursorAhead *a = w.ahead;
    if (a->leaf_fresh) DropPage(w, a->leaf);
    a->leaf_fresh = false;
    a->leaf = 0;
}

int32_t AheadLoad(const CursorWalk &w, uint32_t id, CursorPage *out) {
    CursorAhead *a = w.ahead;
    if (id == a->leaf) return w.ops->load(w.owner, id, false, out);
    CursorPage held;
    const bool was_held = w.ops->peek(w.owner, id, &held);
    const int32_t status = w.ops->load(w.owner, id, false, out);
    if (status != 0 || was_held) return status;
    if (out->children == 0) {
        // The leaf before goes once the walk has come to another one.
        LeaveLeaf(w);
        a->leaf = id;
        a->leaf_fresh = true;
    } else {
        if (a->fresh_count == a->fresh_room) {
            const uint32_t more = a->fresh_room ? 2 * a->fresh_room : 64;
            if (EngineRealloc(&a->fresh, sizeof(uint32_t) * more) != 0) {
                EngineSetStatus(0);
                DropPage(w, id);  // no room to note it: it goes now
                return status;
            }
            a->fresh_room = more;
        }
        a->fresh[a->fresh_count++] = id;
    }
    return status;
}

}  // namespace

int32_t CursorLookAhead(const CursorWalk &w, int32_t direction, const CursorStop &stop, uint32_t *records,
                        int32_t room, int32_t *count) {
    IndexCursor *c = w.cursor;
    *count = 0;
    if (c->state != kCursorOn || c->moved || c->level < 0 || room < 1 || !records) return 0;
    // The pages read ahead are read under the header as it is now; a
    // change found is answered by the next step, as after CursorCheck.
    bool changed = false;
    if (w.ops->refresh(w.owner, &changed) < 0) return 0;  // the next step meets the failure
    if (changed) {
        Forget(c);
        c->moved = true;
        return 0;
    }
    // A walk of its own on a copy of the path: the position, the pages the
    // walk descended into and its step budget stay as they are.
    IndexCursor ahead;
    memset(&ahead, 0, sizeof ahead);
    CursorAhead a = {nullptr, 0, 0, 0, false};
    if (EngineAlloc(&ahead.path, sizeof(CursorLevel) * (size_t)c->path_length) != 0) {
        EngineSetStatus(0);
        return 0;
    }
    ahead.path_length = c->path_length;
    ahead.level = c->level;
    memcpy(ahead.path, c->path, sizeof(CursorLevel) * (size_t)(c->level + 1));
    ahead.state = kCursorOn;
    CursorWalk aw = w;
    aw.ahead = &a;
    aw.cursor = &ahead;
    if (BeginWalk(aw, false) == 0) {
        for (;;) {
            CursorPage page;
            if (Load(aw, ahead.path[ahead.level].page, &page) < 0) break;
            int32_t e = ahead.path[ahead.level].entry;
            if (!page.keys_here || e < 0 || e >= page.count) break;
            // A leaf's entries one after the other; a key of a branch page
            // (Clipper) alone, its neighbours lying in the children beside it.
            const int32_t last = page.children > 0 ? e : direction > 0 ? page.count - 1 : 0;
            bool done = false;
            for (;; e += direction) {
                const uint8_t *key = nullptr;
                uint32_t record = 0;
                if (w.ops->entry(w.owner, page, e, &key, &record) < 0) {
                    done = true;
                    break;
                }
                if (stop.sign != 0 && stop.bytes) {
                    const int32_t r = w.ops->compare(w.owner, key, stop.bytes, stop.length);
                    if ((r > 0 && stop.sign > 0) || (r < 0 && stop.sign < 0)) {
                        done = true;
                        break;
                    }
                }
                records[(*count)++] = record;
                if (*count >= room) {
                    done = true;
                    break;
                }
                if (e == last) break;
            }
            if (done) break;
            ahead.path[ahead.level].entry = last;
            if (Step(aw, direction, false) != 0) break;
        }
    }
    LeaveLeaf(aw);
    for (uint32_t i = 0; i < a.fresh_count; ++i) DropPage(w, a.fresh[i]);
    EngineFree(a.fresh);
    CursorFree(&ahead);
    EngineSetStatus(0);
    return 0;
}

bool CursorPositionPage(const IndexCursor *cursor, uint32_t *out_page) {
    if (!cursor->path || cursor->level < 0 || cursor->level >= cursor->path_length) return false;
    *out_page = cursor->path[cursor->level].page;
    return true;
}
