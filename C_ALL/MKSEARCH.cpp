/* Key search and traversal in a dBASE index tag (NDX or MDX): the
 * comparison of every key type and the primitives the index cursor walks
 * the tag's pages with (C_ALL/KCURSOR): page loads and their checks, the
 * child of a branch entry, the key and record number of an entry. */
#define XB_MODULE "C_ALL/MKSEARCH"
#include <string.h>

#include "kfamily.h"
#include "mdx.h"

namespace {

/* One tag's work: the file, the tag and its slot. */
struct Walk {
    MdxFile *file;
    MdxTag *tag;
    int32_t slot;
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
        return CompareKeyBytes(a, b, (size_t)n);
    case 1:
    case 2:
    case 'D': return CompareFloat(a, b, n);
    case 3:
    case 5: return CompareUnsigned(a, b, n);
    case 4:
    case 6: return CompareSigned(a, b, n);
    case 'F': return ComparePacked(a, b, n);
    case 'L': return (int32_t)a[0] - (int32_t)b[0];
    default: return 0;
    }
}

/* What the cursor reads of a page, checked against the tag: the key count
 * and every entry it reads lie inside the page. False for a damaged page. */
bool View(const Walk &w, const uint8_t *bytes, uint64_t serial, uint32_t id, CursorPage *out) {
    const MdxTag *t = w.tag;
    const int32_t count = GetLE16(bytes);
    if (count > t->max_keys) return false;
    const int32_t size = w.file->page_size;
    // An entry holds its pointer, the record number and then the key.
    if (count > 0 && t->entry_offsets[count - 1] + t->key_offset + t->key_length > size) return false;
    // A page whose last key reaches its end has no room for a rightmost
    // child: it is a leaf.
    const int32_t after = t->entry_offsets[count];
    const bool branch = after + 4 <= size && GetLE32(bytes + after) != 0;
    out->bytes = bytes;
    out->serial = serial;
    out->id = id;
    out->count = count;
    out->children = branch ? count + 1 : 0;
    out->keys_here = !branch;
    return true;
}

int32_t LoadPage(void *owner, uint32_t id, bool reread, CursorPage *out) {
    const Walk &w = *(const Walk *)owner;
    if (reread) PageCacheForget(&w.file->cache, (int64_t)id * kMdxUnit);
    uint8_t *bytes = nullptr;
    uint64_t serial = 0;
    int32_t status = MdxLoadPage(w.file, w.slot, (int32_t)id, &bytes, &serial);
    if (status < 0) return XB_PASS_STATUS(status);
    if (!View(w, bytes, serial, id, out)) return XB_FAIL(kErrCorrupted);
    return 0;
}

bool PeekPage(void *owner, uint32_t id, CursorPage *out) {
    const Walk &w = *(const Walk *)owner;
    PageRef ref = {};
    return PageCacheLookup(&w.file->cache, (int64_t)id * kMdxUnit, &ref) && View(w, ref.bytes, ref.serial, id, out);
}

uint32_t ChildOf(void *owner, const CursorPage &page, int32_t slot) {
    return GetLE32(page.bytes + ((const Walk *)owner)->tag->entry_offsets[slot]);
}

int32_t EntryOf(void *owner, const CursorPage &page, int32_t i, const uint8_t **key, uint32_t *record) {
    const MdxTag *t = ((const Walk *)owner)->tag;
    const uint8_t *e = page.bytes + t->entry_offsets[i];
    *key = e + t->key_offset;
    *record = GetLE32(e + t->record_offset);
    return 0;
}

int32_t CompareKeys(void *owner, const uint8_t *search, const uint8_t *key, int32_t length) {
    return Compare(search, key, ((const Walk *)owner)->tag->key_type, length);
}

int32_t ScanPage(void *owner, const CursorPage &page, int32_t end, const uint8_t *search, int32_t length,
                 bool reverse, int32_t *at, int32_t *result) {
    const MdxTag *t = ((const Walk *)owner)->tag;
    const uint8_t *keys = page.bytes + t->key_offset;
    for (int32_t i = 0; i < end; ++i) {
        int32_t r = Compare(search, keys + t->entry_offsets[i], t->key_type, length);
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
    const Walk &w = *(const Walk *)owner;
    int32_t status = MdxRefreshHeader(w.file, w.slot << 16, changed);
    if (status < 0) return XB_PASS_STATUS(status);
    return 0;
}

uint32_t RootOf(void *owner) { return ((const Walk *)owner)->tag->root; }

const CursorOps kOps = {LoadPage, PeekPage, ChildOf,       EntryOf, CompareKeys,
                        ScanPage, nullptr,  RefreshHeader, RootOf};

/* The tag of a handle and the cursor of one operation on it. Descending
 * tags keep their keys in reading order: searches compare the other way
 * round. */
int32_t Resolve(int32_t tag_handle, CursorTarget<Walk> *t) {
    Walk &w = t->owner;
    if (MdxCheckTag(tag_handle, &w.file, &w.tag) < 0) return XB_PASS();
    w.slot = tag_handle >> 16;
    // Page numbers count 512-byte units.
    t->walk = CursorWalkOf(&kOps, &w, &w.tag->cursor, w.file->file, w.file->page_size, 1, &w.file->cache, kMdxUnit,
                           (uint32_t)w.tag->max_keys, w.tag->key_length);
    t->walk.reverse = (w.tag->flags & kMdxDescending) != 0;
    t->text = t->terminate = w.tag->key_type == 0;
    t->backwards = t->every_mode = false;
    return 0;
}

typedef CursorKeys<Walk, Resolve> Keys;

}  // namespace

XB_CURSOR_KEY_EXPORTS(Mdx, Keys)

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
