/* The key operations every index family exports (search, first, next,
 * previous, the counted step, the header check outside a step and the
 * comparison of two keys), written once over the index cursor
 * (C_ALL/KCURSOR). A family supplies one function, its Resolve: the check
 * of a handle and the cursor walk of one operation on it (CursorTarget).
 * The operations are templates over that function, so that each family's
 * exports compile to the straight calls they were; failures they pass on
 * are reported under the including module (XB_MODULE). */
#ifndef XB_KFAMILY_H
#define XB_KFAMILY_H

#include <string.h>

#include "engine.h"
#include "kcursor.h"
#include "pcache.h"

/* One operation's cursor as a family's Resolve gives it. The walk's owner
 * may point into the target (owner), so a target is never copied. */
template <class Owner>
struct CursorTarget {
    Owner owner;  // the family's record of the operation
    CursorWalk walk;
    bool text;        // a search key ends at its first zero byte
    bool terminate;   // a zero byte follows every key delivered
    bool backwards;   // first, next and previous run against the file's order
    bool every_mode;  // a search mode other than exact searches by position
};

/* The walk of one operation over a family's primitives and owner, the
 * cursor, the file, its pages (bytes, page ids per unit of the seen bits,
 * the page cache and the bytes a page id counts, entries a page holds) and
 * the key length; the search rules of the walk (reverse,
 * miss_after_leaf_not_found, miss_stays) start cleared, and it is no look
 * ahead's. */
inline CursorWalk CursorWalkOf(const CursorOps *ops, void *owner, IndexCursor *cursor, FileHandle file,
                               uint32_t page_size, uint32_t unit, PageCache *cache, uint32_t id_bytes,
                               uint32_t keys_per_page, int32_t key_length) {
    // The fields in their order, the rules last.
    return CursorWalk{ops,      owner,         cursor,     file,  page_size, unit,  cache,
                      id_bytes, keys_per_page, key_length, false, false,     false, nullptr};
}

/* Resolve: checks the handle and fills the target: 0, or a failure that is
 * set and reported. */
template <class Owner, int32_t (*Resolve)(int32_t handle, CursorTarget<Owner> *out)>
struct CursorKeys {
    typedef CursorTarget<Owner> Target;

    /* Checks shared by every operation (its argument pointers first, as
     * pointers_given says them, the handle next); gives the target or a
     * failure. */
    static int32_t Begin(int32_t handle, bool pointers_given, Target *t) {
        if (!pointers_given) return XB_FAIL(kErrNullParameter);
        if (Resolve(handle, t) != 0) return EngineGetStatus();
        EngineSetStatus(0);
        return 0;
    }

    /* Ends an operation: the key and record number of the position go to
     * the caller, warnings become the status, failures are reported again. */
    static int32_t Finish(const Target &t, char *key, int32_t *record, int32_t status) {
        if (status < 0) return XB_REPORT(status), EngineSetStatus(status);
        if (status != kWarnEmpty) CursorDeliver(t.walk, key, record, t.terminate);
        return EngineSetStatus(status);
    }

    /* A search key, copied aside: a text key ends at its terminator. Its
     * length. */
    static int32_t SearchKey(const Target &t, const char *key, uint8_t *out) {
        const int32_t length = t.text ? (int32_t)strnlen(key, (size_t)t.walk.key_length) : t.walk.key_length;
        memcpy(out, key, (size_t)length);
        return length;
    }

    static int32_t Seek(int32_t handle, char *key, int32_t *record, int32_t mode) {
        Target t;
        if (Begin(handle, key && record, &t) != 0) return EngineGetStatus();
        if (!t.every_mode && mode != 1 && mode != 3) return XB_FAIL(kErrInvalidCommand);
        uint8_t search[kCursorMaxKey + kCursorKeySlack] = {0};
        const int32_t length = SearchKey(t, key, search);
        // The pages a search reads are noted: a search that comes back to
        // them keeps them (the page cache's bound for pages read again).
        const bool noting = PageCacheNoteReads(t.walk.cache, true);
        const int32_t status = CursorSeek(t.walk, search, length, mode);
        PageCacheNoteReads(t.walk.cache, noting);
        return Finish(t, key, record, status);
    }

    /* The first key in reading order that a read from the search key
     * starts at (CursorFind). */
    static int32_t Find(int32_t handle, char *key, int32_t *record, const char *to) {
        Target t;
        if (Begin(handle, key && record, &t) != 0) return EngineGetStatus();
        uint8_t search[kCursorMaxKey + kCursorKeySlack] = {0}, end[kCursorMaxKey + kCursorKeySlack] = {0};
        const int32_t length = SearchKey(t, key, search);
        const int32_t end_length = to ? SearchKey(t, to, end) : 0;
        const bool noting = PageCacheNoteReads(t.walk.cache, true);
        const int32_t status = CursorFind(t.walk, search, length, to ? end : nullptr, end_length, t.backwards);
        PageCacheNoteReads(t.walk.cache, noting);
        return Finish(t, key, record, status);
    }

    /* First (0), next (1) and previous (-1) in the index's order. */
    static int32_t Move(int32_t handle, char *key, int32_t *record, int32_t kind) {
        Target t;
        if (Begin(handle, key && record, &t) != 0) return EngineGetStatus();
        if (kind == 0) return Finish(t, key, record, CursorEnd(t.walk, t.backwards));
        return Finish(t, key, record, CursorStep(t.walk, (kind > 0) != t.backwards ? 1 : -1));
    }

    static int32_t NextCounted(int32_t handle, char *key, int32_t *record, uint32_t *out_pages_read) {
        Target t;
        if (Begin(handle, key && record && out_pages_read, &t) != 0) return EngineGetStatus();
        const int32_t status = CursorStep(t.walk, t.backwards ? -1 : 1);
        *out_pages_read = (uint32_t)t.walk.cache->reads;
        return Finish(t, key, record, status);
    }

    /* NextCounted, and the rest of the cached leaf it came to
     * (CursorStepRun): 0 with *count entries, or a warning with none. */
    static int32_t NextRun(int32_t handle, char *keys, int32_t stride, int32_t *records, int32_t room,
                           int32_t *count, uint32_t *out_pages_read) {
        Target t;
        if (Begin(handle, keys && records && count && out_pages_read, &t) != 0) return EngineGetStatus();
        if (room < 1 || stride <= t.walk.key_length) return XB_FAIL(kErrKeyLength);
        const int32_t status = CursorStepRun(t.walk, t.backwards ? -1 : 1, (uint8_t *)keys, stride, t.terminate,
                                             (uint32_t *)records, room, count);
        *out_pages_read = (uint32_t)t.walk.cache->reads;
        if (status < 0) return XB_REPORT(status), EngineSetStatus(status);
        if (status != 0) *count = 0;
        return EngineSetStatus(status);
    }

    /* The pass over every key in reading order (CursorKeysInOrder); its
     * pages noted as a search's when noted. */
    static int32_t KeysInOrder(int32_t handle, int32_t length, int32_t descending, int32_t noted,
                               int32_t *in_order) {
        Target t;
        if (Begin(handle, in_order != nullptr, &t) != 0) return EngineGetStatus();
        bool ordered = true;
        const bool noting = PageCacheNoteReads(t.walk.cache, noted != 0);
        const int32_t status = CursorKeysInOrder(t.walk, t.backwards ? -1 : 1, length, descending != 0, &ordered);
        PageCacheNoteReads(t.walk.cache, noting);
        *in_order = ordered ? 1 : 0;
        if (status < 0) return XB_REPORT(status), EngineSetStatus(status);
        return EngineSetStatus(0);
    }

    /* The record numbers ahead of the position, none past the key stop
     * (CursorLookAhead). */
    static int32_t LookAhead(int32_t handle, const char *stop, int32_t stop_length, int32_t stop_sign,
                             int32_t *records, int32_t room, int32_t *count) {
        if (!count) return XB_FAIL(kErrNullParameter);
        *count = 0;
        Target t;
        if (Begin(handle, records && (stop_sign == 0 || stop), &t) != 0) return EngineGetStatus();
        if (stop_length < 0 || stop_length > t.walk.key_length) return XB_FAIL(kErrKeyLength);
        const CursorStop at = {(const uint8_t *)stop, stop_length, stop_sign};
        CursorLookAhead(t.walk, t.backwards ? -1 : 1, at, (uint32_t *)records, room, count);
        return EngineSetStatus(0);
    }

    static int32_t Refresh(int32_t handle, int32_t forget, int32_t *changed) {
        Target t;
        if (Begin(handle, changed != nullptr, &t) != 0) return EngineGetStatus();
        bool found = false;
        if (CursorCheck(t.walk, forget != 0, &found) < 0) return XB_PASS();
        *changed = found ? 1 : 0;
        return EngineSetStatus(0);
    }

    static int32_t Compare(int32_t handle, const char *a, const char *b, int32_t length, int32_t *result) {
        Target t;
        if (Begin(handle, a && b && result, &t) != 0) return EngineGetStatus();
        if (length < 0 || length > t.walk.key_length) return XB_FAIL(kErrKeyLength);
        *result = CursorCompare(t.walk, (const uint8_t *)a, (const uint8_t *)b, length);
        return EngineSetStatus(0);
    }
};

/* Defines a family's exported key operations (PrefixKeySeek, KeyFind,
 * KeyFirst, KeyNext, KeyPrev, KeyRefresh, KeyCompare, KeyNextCounted,
 * KeyNextRun, KeysInOrder, KeyLookAhead) over its Keys, a CursorKeys. */
#define XB_CURSOR_KEY_EXPORTS(Prefix, Keys)                                                                     \
    int32_t Prefix##KeySeek(int32_t handle, char *key, int32_t *record, int32_t mode) {                         \
        return Keys::Seek(handle, key, record, mode);                                                           \
    }                                                                                                           \
    int32_t Prefix##KeyFind(int32_t handle, char *key, int32_t *record, const char *to) {                       \
        return Keys::Find(handle, key, record, to);                                                             \
    }                                                                                                           \
    int32_t Prefix##KeyFirst(int32_t handle, char *key, int32_t *record) {                                      \
        return Keys::Move(handle, key, record, 0);                                                              \
    }                                                                                                           \
    int32_t Prefix##KeyNext(int32_t handle, char *key, int32_t *record) {                                       \
        return Keys::Move(handle, key, record, 1);                                                              \
    }                                                                                                           \
    int32_t Prefix##KeyPrev(int32_t handle, char *key, int32_t *record) {                                       \
        return Keys::Move(handle, key, record, -1);                                                             \
    }                                                                                                           \
    int32_t Prefix##KeyRefresh(int32_t handle, int32_t forget, int32_t *changed) {                              \
        return Keys::Refresh(handle, forget, changed);                                                          \
    }                                                                                                           \
    int32_t Prefix##KeyCompare(int32_t handle, const char *a, const char *b, int32_t length, int32_t *result) { \
        return Keys::Compare(handle, a, b, length, result);                                                     \
    }                                                                                                           \
    int32_t Prefix##KeyNextCounted(int32_t handle, char *key, int32_t *record, uint32_t *out_pages_read) {      \
        return Keys::NextCounted(handle, key, record, out_pages_read);                                          \
    }                                                                                                           \
    int32_t Prefix##KeyNextRun(int32_t handle, char *keys, int32_t stride, int32_t *records, int32_t room,      \
                               int32_t *count, uint32_t *out_pages_read) {                                      \
        return Keys::NextRun(handle, keys, stride, records, room, count, out_pages_read);                       \
    }                                                                                                           \
    int32_t Prefix##KeysInOrder(int32_t handle, int32_t length, int32_t descending, int32_t noted,              \
                                int32_t *in_order) {                                                            \
        return Keys::KeysInOrder(handle, length, descending, noted, in_order);                                  \
    }                                                                                                           \
    int32_t Prefix##KeyLookAhead(int32_t handle, const char *stop, int32_t stop_length, int32_t stop_sign,      \
                                 int32_t *records, int32_t room, int32_t *count) {                              \
        return Keys::LookAhead(handle, stop, stop_length, stop_sign, records, room, count);                     \
    }

#endif
