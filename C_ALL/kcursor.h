/* The index cursor: one walk over the trees of every index family (NDX,
 * MDX, NTX, IDX, CDX). The cursor owns the position (the key and record
 * number it stands on and the path of pages and entries from the root to
 * it) and the whole sequence of a step: refresh the header, find the
 * position again when another program changed the index, step, and bound
 * the walk by what the file's structure can hold. Each family supplies only
 * its primitives (CursorOps): load a page and say what it holds, the child
 * of a branch slot, the key and record number of an entry, the comparison
 * of a search key with an entry's key, the sibling links of a leaf where
 * the family keeps them, and its header refresh.
 *
 * The tree as the cursor sees it: a page holds `count` entries and, when it
 * is a branch page, `children` child slots. Keys are delivered from the
 * pages whose entries are keys (`keys_here`): the leaves, and in Clipper
 * files also the branch pages, whose entry i lies between child i and child
 * i + 1. In the other families a branch page's entries only guide
 * searches (entry i is the highest key under child i). Walks follow the
 * order the file holds the keys in, whatever their byte order. */
#ifndef XB_KCURSOR_H
#define XB_KCURSOR_H

#include <stdint.h>

#include "engine.h"
#include "pcache.h"

enum : int32_t {
    kCursorMaxKey = 250,  // the longest key of any family (Clipper files)
    kCursorKeySlack = 4,  // decoded keys may be copied 4 bytes at a time
};

/* Results of the cursor's steps and searches besides the status table's. */
enum CursorStatus : int32_t {
    kCursorPastEnd = 100,      // no entry after the position (it stays)
    kCursorBeforeStart = 101,  // no entry before it
    kCursorMissed = 102,       // a search stands on the first entry after the key
};

/* One level of the path: a page and the entry (in the page the position is
 * on) or child slot (in the pages above it). */
struct CursorLevel {
    uint32_t page;  // the family's page id: a page number or a file offset
    int32_t entry;
};

/* The step budget: steps in one direction since the walk began, and the
 * most the file's pages hold keys (0: not yet known). */
struct CursorBudget {
    uint32_t steps;
    uint32_t limit;
    int8_t direction;  // +1, -1 in file order; 0: no step since the walk began
};

/* What a cursor stands on. A failed operation may leave its path half
 * changed: every later step fails again with the same status, until a
 * first, last or search positions it afresh. */
enum CursorState : uint8_t {
    kCursorUnplaced = 0,  // no position (the path means nothing)
    kCursorOn,            // on an entry: key and record are its own
    kCursorAtEnd,         // on the first or last entry, after a step found none beyond it
    kCursorFailed,        // an operation failed; `failure` is its status
};

/* A page as a family's primitives give it. */
struct CursorPage {
    const uint8_t *bytes;
    uint64_t serial;  // the read of the page in the cache (PageRef's serial): another read, another serial
    uint32_t id;
    int32_t count;     // entries
    int32_t children;  // child slots; 0 in a leaf
    bool keys_here;    // its entries are keys a walk delivers
};

/* A cursor, kept in each open tag (or NTX file). */
struct IndexCursor {
    CursorLevel *path;  // path_length levels
    int16_t path_length;
    int16_t level;  // the level of the position; -1: no position
    uint8_t state;  // CursorState
    // A header refresh outside a step (CursorCheck) found the index
    // changed: the path names pages of the old tree, and the next step
    // finds the position again first.
    bool moved;
    int32_t failure;
    uint8_t key[kCursorMaxKey + kCursorKeySlack];
    uint32_t record;
    CursorBudget budget;
    // The pages descended into since the walk began: one bit per page
    // unit, and the words that have a bit set (cleared when a walk begins).
    uint32_t *seen;
    uint32_t seen_words;
    uint32_t *dirty;
    uint32_t dirty_count;
    // The leaf the position stands on as last loaded or peeked, and the
    // cache's epoch then: while the epoch stays, a step inside it needs no
    // look-up in the cache (held_epoch 0: none).
    CursorPage held;
    uint64_t held_epoch;
};


/* A family's primitives. `owner` is the family's record for the call. */
struct CursorOps {
    /* Makes the page the most recently used page of the cache (reread: from
     * the file even when the cache holds it) and checks that what the walk
     * reads of it lies inside it; a failure is reported by the family. */
    int32_t (*load)(void *owner, uint32_t id, bool reread, CursorPage *out);
    /* The page when the cache holds it and it passes the load's checks;
     * reads nothing. */
    bool (*peek)(void *owner, uint32_t id, CursorPage *out);
    /* The page a branch slot (below children) leads to. */
    uint32_t (*child)(void *owner, const CursorPage &page, int32_t slot);
    /* The key (key length bytes, valid until the next call) and record
     * number of entry i (below count): a failure is reported. */
    int32_t (*entry)(void *owner, const CursorPage &page, int32_t i, const uint8_t **key, uint32_t *record);
    /* Negative when the search key sorts before the entry's key over length
     * bytes, in the family's comparison of its key type. */
    int32_t (*compare)(void *owner, const uint8_t *search, const uint8_t *key, int32_t length);
    /* The search of one page: the first entry i in 0 .. end - 1 whose key
     * the search key does not sort after (the comparison's sign reversed
     * when reverse), or end when there is none; *result is the comparison
     * at i (0 equal, negative before). The entries' keys, compared as
     * compare does. A failure is reported. */
    int32_t (*scan)(void *owner, const CursorPage &page, int32_t end, const uint8_t *search, int32_t length,
                    bool reverse, int32_t *at, int32_t *result);
    /* The sibling links of a leaf; null for families that keep none. */
    void (*siblings)(void *owner, const CursorPage &leaf, uint32_t *left, uint32_t *right);
    /* Re-reads the header values other programs change; *changed when the
     * index changed (the family then dropped its cached pages). */
    int32_t (*refresh)(void *owner, bool *changed);
    /* The root page as the header last read gives it. */
    uint32_t (*root)(void *owner);
};

struct CursorAhead;

/* What one operation on a cursor needs. */
struct CursorWalk {
    const CursorOps *ops;
    void *owner;
    IndexCursor *cursor;
    FileHandle file;     // for the step budget: the file's real size
    uint32_t page_size;  // bytes of a page
    uint32_t unit;       // page ids per page unit of the seen bits (page ids / unit)
    // The file's page cache, and the bytes of the file a page id counts: the
    // cache's epoch (while it stays, a page peeked or loaded is where it
    // was), the order marks of pages as loaded, and the pages a walk drops.
    PageCache *cache;
    uint32_t id_bytes;
    uint32_t keys_per_page;  // the most entries a page holds
    int32_t key_length;
    bool reverse;  // searches compare with the sign reversed (descending files kept in reading order)
    /* Clipper rules: a position search that met the key only after a leaf's
     * end reports 204; an exact search that missed on a descending file
     * stays on the key after the search key. */
    bool miss_after_leaf_not_found;
    bool miss_stays;
    // A look ahead's walk: the pages it reads that the cache did not hold
    // are noted, to be forgotten again (null for every other walk).
    CursorAhead *ahead;
};

/* Allocates the path of a cursor; no position. -203 when memory runs out. */
int32_t CursorInit(IndexCursor *cursor, int32_t path_length);
/* Releases what the cursor holds. */
void CursorFree(IndexCursor *cursor);

/* Positions on the first (or, last, the last) entry in file order after a
 * header refresh: 0, 202 for an empty index, or a failure. */
int32_t CursorEnd(const CursorWalk &walk, bool last);
/* One entry on in file order (+1 next, -1 previous): 0; 203 at an end,
 * where the position stays; or a failure. Without a position, goes to the
 * first (or last) entry. */
int32_t CursorStep(const CursorWalk &walk, int32_t direction);
/* Searches `length` bytes of a search key (mode 1 exact, 3 position), after
 * a header refresh, with the statuses of the key searches: 0, 203, 204,
 * 100, 202, or a failure. */
int32_t CursorSeek(const CursorWalk &walk, const uint8_t *search, int32_t length, int32_t mode);
/* Positions on the first key, in the index's reading order, that a read
 * from the search key starts at: of the keys not before the search key
 * (its first `length` bytes; a key that begins with it counts as equal),
 * the first one read. A file read in its own order (ascending, or a
 * descending file that keeps its keys in reading order) gives the first
 * key not before the search key in the file. A file read backwards
 * (descending tags kept ascending) gives the last key before `to` in the
 * file, when the caller gives the first key after the ones it wants
 * (to_length bytes: a span of keys, or the key after every key that begins
 * with the search key), else the last key equal to the search key, or the
 * one before the first key after it. Searches go down as an exact search
 * does (to the first of equal keys), whatever the file's rules for a
 * missed search. After a header refresh: 0; 203 when every key comes
 * before the search key in reading order (the position is then the last
 * key read); 202 for an empty index; or a failure. */
int32_t CursorFind(const CursorWalk &walk, const uint8_t *search, int32_t length, const uint8_t *to,
                   int32_t to_length, bool backwards);
/* Re-reads the header outside a step: *changed when another program
 * changed the index since the header was last read, or when forget (the
 * caller knows of a change the header need not show, such as records that
 * left the table): the cached pages of the file are then dropped. The next
 * step finds the position again in the new tree, as a step that found the
 * change itself does. A failed cursor stays failed. 0 or a failure (which
 * fails the cursor). */
int32_t CursorCheck(const CursorWalk &walk, bool forget, bool *changed);
/* Compares a key with an entry's key over length bytes as searches do
 * (without the reversal of descending files): negative when a sorts
 * before b. */
int32_t CursorCompare(const CursorWalk &walk, const uint8_t *a, const uint8_t *b, int32_t length);
/* The key (key length bytes; a zero byte after it when terminate) and
 * record number of the position. */
void CursorDeliver(const CursorWalk &walk, char *key, int32_t *record, bool terminate);
/* CursorStep in direction, and then, as steps inside the cached leaf the
 * step came to, the entries after it in that leaf: at most room entries in
 * all (fewer where the step budget ends), their keys (key length bytes and,
 * when terminate, a zero byte, one every stride bytes) and record numbers;
 * the position ends on the last one given. CursorStep's statuses: on 0,
 * *count (at least 1) entries were given. */
int32_t CursorStepRun(const CursorWalk &walk, int32_t direction, uint8_t *keys, int32_t stride, bool terminate,
                      uint32_t *records, int32_t room, int32_t *count);
/* Whether the keys lie in byte order in direction (+1 file order, -1
 * against it): from the first entry on, each key's first length bytes not
 * after the key before's (not before it, when descending), stopping at the
 * first that is. The entries of each cached leaf are taken in place; the
 * walk crosses to the next leaf with an ordinary step (a refresh first,
 * every bound of a walk kept). 0 with *in_order (an empty index is in
 * order), or a failure. */
int32_t CursorKeysInOrder(const CursorWalk &walk, int32_t direction, int32_t length, bool descending,
                          bool *in_order);
/* Where a look ahead stops: before the first entry whose key, compared
 * with bytes over length as CursorCompare compares, comes after them (sign
 * +1) or before them (-1); sign 0: nowhere. */
struct CursorStop {
    const uint8_t *bytes;
    int32_t length;
    int32_t sign;
};
/* The record numbers of the position's entry and of the entries after it
 * in direction (+1 file order, -1 against it), for a reader that fetches
 * the records ahead of the walk: at most room of them, ending before the
 * stop. The header is read again first: a change found is left to the next
 * step (the cursor is moved, as by CursorCheck) and nothing is given. The
 * pages ahead are read under that header, and every page the cache did not
 * hold is forgotten again once read: the walk's own steps read them when
 * they get there, as they would have. The position, its path, the pages
 * the walk came down into and its step budget stay as they were, and a
 * failure (a damaged page ahead) ends the look ahead without failing the
 * cursor: the walk meets it when it gets there. Always 0; *count: the
 * records given. */
int32_t CursorLookAhead(const CursorWalk &walk, int32_t direction, const CursorStop &stop, uint32_t *records,
                        int32_t room, int32_t *count);
/* The page the position stands on (the deepest level of its path), as the
 * family's page id: after a failure, the page the walk had reached. False
 * when there is no position. */
bool CursorPositionPage(const IndexCursor *cursor, uint32_t *out_page);

#endif
