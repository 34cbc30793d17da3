/* Opening and closing dBASE index files, loading their tags and the
 * most-recently-used page cache that the tags of a file share. Reads the NDX
 * header page, the MDX file header, its tag table and the tag headers. */
#define XB_MODULE "C_ALL/MOPEN"
#include <windows.h>

#include <ctype.h>
#include <string.h>

#include "mdx.h"

namespace {

/* NDX header (page 0). */
enum {
    kNdxRoot = 0,
    kNdxPages = 4,
    kNdxKeyLength = 12,
    kNdxMaxKeys = 14,
    kNdxKeyType = 16,
    kNdxItemLength = 18,
    kNdxUnique = 23,
    kNdxMaxItemsBytes = 508,  // a page less its key count
};

/* MDX file header. */
enum {
    kMdxHeaderBytes = 48,
    kMdxVersion = 0,
    kMdxYear = 1,
    kMdxMonth = 2,
    kMdxDay = 3,
    kMdxPageUnits = 20,
    kMdxPageBytes = 22,
    kMdxTableEntries = 25,
    kMdxTableEntryLength = 26,
    kMdxTagCount = 28,
    kMdxUnitCount = 32,
    kMdxKept1 = 36,
    kMdxKept2 = 40,
    kMdxTagTableOffset = 512,
    kMdxTagTableEntry = 32,
    kMdxTagTableName = 4,
    kMdxMaxTags = 47,
    kMdxFirstPage = 4,
    kMdxPageOverhead = 12,
};

/* Tag header (NDX page 0 or an MDX tag header page). */
enum {
    kTagHeaderBytes = 248,
    kTagRoot = 0,
    kTagSwitches = 8,
    kTagKeyType = 9,
    kTagKeyLength = 12,
    kTagMaxKeys = 14,
    kTagItemLength = 18,
    kTagExpression = 24,
};

enum : uint8_t {
    kSwitchDescending = 0x08,
    kSwitchUnique = 0x40,
    kSwitchesRefused = 0xA7,
};

const char kNdxTagName[] = "dBASEIII+";

int16_t GetI16(const uint8_t *p) { return (int16_t)GetLE16(p); }
int32_t GetI32(const uint8_t *p) { return (int32_t)GetLE32(p); }

/* Reads count bytes at offset; a short read keeps the file layer's -202. */
int32_t ReadAt(FileHandle file, int64_t offset, void *buffer, uint32_t count) {
    if (FileReadAt(file, offset, buffer, count) != 0) return XB_PASS();
    return 0;
}

/* The name of a tag-table entry, at most 10 characters. */
void EntryName(char *out, const uint8_t *entry) {
    memcpy(out, entry + kMdxTagTableName, kMdxNameLength);
    out[kMdxNameLength] = '\0';
}

void FreeTag(MdxTag *tag) {
    if (!tag) return;
    EngineFree(tag->entry_offsets);
    CursorFree(&tag->cursor);
    EngineFree(tag->expression);
    EngineFree(tag);
}

/* Drops the pages a tag loaded from the cache and frees its state. */
void ReleaseTag(MdxFile *f, int32_t slot) {
    MdxTag *tag = f->tags[slot];
    if (!tag) return;
    PageCacheDropOwner(&f->cache, (uint8_t)slot);
    FreeTag(tag);
    f->tags[slot] = nullptr;
}

/* Pages lie from the first page up to the unit count. */
void KeepBounds(MdxFile *f) {
    PageCacheSetBounds(&f->cache, (int64_t)f->first_page * kMdxUnit, (int64_t)f->unit_count * kMdxUnit);
}

/* The header of an NDX file, which is its one tag: 0 or the refusal. */
int32_t CheckNdxHeader(MdxFile *f, MdxTag *tag, const uint8_t *h) {
    const int32_t kl = tag->key_length, item = tag->item_length, max = tag->max_keys;
    const int32_t pages = GetI32(h + kNdxPages);
    const int32_t even1 = ((kl + 1) & ~1) + 8, even3 = ((kl + 3) & ~1) + 8;
    if ((int32_t)tag->root < 1 || (int32_t)tag->root >= pages) return kErrRootPage;
    if (item != kl + 8 && item != even1 && item != even3) return kErrItemLength;
    if (max < 2 || item * max > kNdxMaxItemsBytes) return kErrMaxKeys;
    tag->key_type = GetLE16(h + kNdxKeyType) == 0 ? 0 : 1;
    if (h[kNdxUnique] & 1) tag->flags |= kMdxUnique;
    f->unit_count = pages;
    tag->record_offset = 4;
    tag->key_offset = 8;
    return 0;
}

/* The header of a tag in an MDX file: 0 or the refusal. */
int32_t CheckMdxTagHeader(MdxFile *f, MdxTag *tag, const uint8_t *h) {
    const int32_t kl = tag->key_length, item = tag->item_length, max = tag->max_keys;
    const uint8_t switches = h[kTagSwitches];
    const uint8_t type = h[kTagKeyType];
    if ((int32_t)tag->root < kMdxFirstPage || (int32_t)tag->root >= f->unit_count) return kErrRootPage;
    if (item >= 128) return kErrItemLength;  // the item length is a signed byte
    if (max < 2 || item * max > f->page_size - kMdxPageOverhead) return kErrMaxKeys;
    if (switches & kSwitchesRefused) return kErrKeyFormat;
    bool item_rule = true;  // key length + 4
    switch (type) {
    case 'C':
        tag->key_type = 0;
        item_rule = false;
        break;
    case 'D': tag->key_type = 'D'; break;
    case 'F':
    case 'N': tag->key_type = 'F'; break;
    case 'L': tag->key_type = 'L'; break;
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6: tag->key_type = (int8_t)type; break;
    default: return kErrKeyType;
    }
    if (item_rule && item != kl + 4) return kErrItemLength;
    if (switches & kSwitchUnique) tag->flags |= kMdxUnique;
    if (switches & kSwitchDescending) tag->flags |= kMdxDescending;
    tag->record_offset = 0;
    tag->key_offset = 4;
    return 0;
}

/* The expression without blanks and in upper case, the entry offsets of a
 * page and a path for the deepest tree whose pages are at least half full:
 * 0 or -203. */
int32_t AllocTagState(MdxFile *f, MdxTag *tag, const uint8_t *expr, size_t expr_len) {
    const int32_t item = tag->item_length, max = tag->max_keys;
    if (EngineAlloc(&tag->expression, expr_len + 1) != 0) return kErrMemory;
    size_t n = 0;
    for (size_t i = 0; i < expr_len; ++i)
        if (expr[i] != ' ') tag->expression[n++] = (char)expr[i];
    tag->expression[n] = '\0';
    CharUpperA(tag->expression);
    if (EngineAlloc(&tag->entry_offsets, sizeof(uint16_t) * (size_t)(max + 1)) != 0) return kErrMemory;
    for (int32_t i = 0; i <= max; ++i) tag->entry_offsets[i] = (uint16_t)(f->entry_start + i * item);
    tag->half = (int16_t)(max / 2);
    int32_t p = 1, levels = 1;
    while (2147483647 / (tag->half + 1) > p) {
        p *= tag->half + 1;
        ++levels;
    }
    if (CursorInit(&tag->cursor, levels) != 0) return kErrMemory;
    return 0;
}

/* Loads a tag into a free slot from its header page. */
int32_t LoadTag(MdxFile *f, int32_t file_handle, int32_t slot, uint32_t header_page, const char *name,
                int32_t *out_tag) {
    MdxTag *tag = nullptr;
    if (EngineAlloc(&tag, sizeof(MdxTag)) != 0) return XB_PASS_STATUS(kErrMemory);
    tag->header_page = header_page;
    strncpy(tag->name, name, kMdxNameLength);
    tag->name[kMdxNameLength] = '\0';

    uint8_t h[kTagHeaderBytes];
    int32_t status = ReadAt(f->file, (int64_t)header_page * kMdxUnit, h, sizeof h);
    if (status < 0) {
        FreeTag(tag);
        return XB_PASS_STATUS(status);
    }
    tag->root = GetLE32(h + kTagRoot);
    tag->key_length = GetI16(h + kTagKeyLength);
    tag->max_keys = GetI16(h + kTagMaxKeys);
    tag->item_length = h[kTagItemLength];
    tag->header_sum = HeaderSum(h, sizeof h);

    const uint8_t *expr = h + kTagExpression;
    size_t expr_len = 0;
    while (expr_len <= kMdxMaxExpression && expr[expr_len] != 0) ++expr_len;
    if (tag->key_length < 1 || tag->key_length > kMdxMaxKeyLength) status = kErrKeyLength;
    else if (expr_len > kMdxMaxExpression)
        status = kErrBadExpression;
    else if (f->kind == kMdxKindNdx)
        status = CheckNdxHeader(f, tag, h);
    else
        status = CheckMdxTagHeader(f, tag, h);
    if (status == 0) status = AllocTagState(f, tag, expr, expr_len);
    if (status != 0) {
        FreeTag(tag);
        if (status == kErrMemory) return XB_PASS_STATUS(status);
        return XB_FAIL(status);
    }
    f->tags[slot] = tag;
    *out_tag = slot * 65536 + file_handle;
    return 0;
}

int32_t AllocBuffers(MdxFile *f) {
    if (PageCacheInit(&f->cache, f->page_size, kMdxUnit, kMdxInitialBuffers, kMdxMinBuffers) != 0)
        return XB_FAIL(kErrMemory);
    KeepBounds(f);
    EngineSetStatus(0);
    return 0;
}

int32_t CheckMdxHeader(const uint8_t *h) {
    int16_t units = GetI16(h + kMdxPageUnits);
    int16_t tags = GetI16(h + kMdxTagCount);
    // Any year byte: files changed in 2020 and later carry 120 and above,
    // and some writers count the year from 2000. Writers that keep no date
    // leave all three bytes zero; the date only informs.
    const bool no_date = h[kMdxYear] == 0 && h[kMdxMonth] == 0 && h[kMdxDay] == 0;
    if (h[kMdxVersion] != 2) return kErrInvalidVersion;
    if (!no_date && (h[kMdxMonth] < 1 || h[kMdxMonth] > 12 || h[kMdxDay] < 1 || h[kMdxDay] > 31))
        return kErrChangeDate;
    if (units < 1 || units > 32) return kErrPageSize;
    if (GetI16(h + kMdxPageBytes) != units * kMdxUnit) return kErrPageOffsetAdder;
    if (h[kMdxTableEntries] != 48) return kErrMaxTagElements;
    if (h[kMdxTableEntryLength] != 32) return kErrTagElementLength;
    if (GetI32(h + kMdxUnitCount) < 4) return kErrHeaderLength;
    if (tags < 0 || tags > kMdxMaxTags) return kErrTagCount;
    return 0;
}

int32_t Open(int32_t *out_handle, const char *file_name, uint32_t access, uint8_t kind) {
    if (!out_handle || !file_name) return XB_FAIL(kErrNullParameter);
    MdxFile *f = nullptr;
    int32_t handle = -1;
    if (EngineAllocHandle(&handle, kSlotMdx, (void **)&f, sizeof(MdxFile)) != 0) {
        *out_handle = -1;
        return XB_PASS();
    }
    EngineRegisterClose(kSlotMdx, MdxClose);
    f->file = XB_INVALID_FILE;
    int32_t status = FileOpen(&f->file, file_name, access, &f->state_flags);
    if (status >= 0) {
        if (f->state_flags & kStateShared) f->state_flags |= kStateStale;
        strncpy(f->name, file_name, kMdxPathMax - 1);
        f->kind = kind;
        int8_t dialect = (int8_t)(access & kAccessDialectMask);
        if (kind == kMdxKindNdx) {
            f->first_page = 1;
            f->entry_start = 4;
            if (dialect != 0 && dialect != 1 && dialect != 2 && dialect != 7) {
                status = XB_FAIL(kErrInvalidVersion);
            } else {
                f->page_size = kMdxUnit;
                f->tag_count = 1;
                int32_t tag = -1;
                status = LoadTag(f, handle, 0, 0, kNdxTagName, &tag);
                if (status < 0) XB_REPORT(status);
            }
        } else {
            f->first_page = kMdxFirstPage;
            f->entry_start = 8;
            uint8_t h[kMdxHeaderBytes];
            if (dialect != 0 && dialect != 2) status = XB_FAIL(kErrInvalidVersion);
            else if ((status = ReadAt(f->file, 0, h, sizeof h)) < 0)
                XB_REPORT(status);
            else if ((status = CheckMdxHeader(h)) < 0)
                XB_FAIL(status);
            else {
                f->page_size = (uint16_t)GetI16(h + kMdxPageBytes);
                f->unit_count = GetI32(h + kMdxUnitCount);
                f->tag_count = (uint16_t)GetI16(h + kMdxTagCount);
                f->kept[0] = GetLE32(h + kMdxKept1);
                f->kept[1] = GetLE32(h + kMdxKept2);
                f->file_sum = HeaderSum(h, sizeof h);
            }
        }
        if (status >= 0 && (status = AllocBuffers(f)) < 0) XB_REPORT(status);
    } else {
        XB_REPORT(status);
    }
    if (status >= 0) {
        int64_t size = 0;
        if ((status = FileSize(f->file, &size)) != 0) {
            XB_REPORT(status);
        } else {
            int64_t expected = (int64_t)f->unit_count * kMdxUnit;
            bool fits = kind == kMdxKindNdx ? size == expected : (size == expected || size == expected + 1);
            status = EngineSetStatus(fits ? 0 : kWarnFileLength);
        }
    }
    if (status < 0) {
        if (f->file != XB_INVALID_FILE) FileClose(f->file);
        PageCacheFree(&f->cache);
        FreeTag(f->tags[0]);
        EngineFreeHandle(handle);
        *out_handle = -1;
        return EngineSetStatus(status);
    }
    *out_handle = handle;
    return status;
}

/* The slot a tag of this name is open in, or -1. */
int32_t OpenSlotNamed(const MdxFile *f, const char *name) {
    for (int32_t s = 1; s <= f->tag_count && s < kMdxTagSlots; ++s)
        if (f->tags[s] && SameLetters(f->tags[s]->name, name)) return s;
    return -1;
}

int32_t FreeSlot(const MdxFile *f) {
    for (int32_t s = 1; s <= f->tag_count && s < kMdxTagSlots; ++s)
        if (!f->tags[s]) return s;
    return -1;
}

int32_t ReadTagTable(MdxFile *f, uint8_t *table) {
    int32_t status = ReadAt(f->file, kMdxTagTableOffset, table, 48 * kMdxTagTableEntry);
    if (status < 0) return XB_PASS_STATUS(status);
    return status;
}

/* Opens tag number n of the table into the lowest free slot. */
int32_t OpenTableEntry(MdxFile *f, int32_t file_handle, const uint8_t *table, int32_t n, int32_t *out_tag) {
    const uint8_t *entry = table + n * kMdxTagTableEntry;
    char name[kMdxNameLength + 1];
    EntryName(name, entry);
    if (OpenSlotNamed(f, name) >= 0) return XB_FAIL(kErrTagInUse);
    int32_t slot = FreeSlot(f);
    if (slot < 0) return XB_FAIL(kErrTagInUse);
    int32_t status = LoadTag(f, file_handle, slot, GetLE32(entry), name, out_tag);
    if (status < 0) return XB_PASS_STATUS(status);
    return EngineSetStatus(0);
}

/* An open MDX file (not an NDX): the tag table operations need one. */
MdxFile *MdxFileFor(int32_t file_handle) {
    MdxFile *f = MdxFileOf(file_handle);
    return f && f->kind == kMdxKindMdx ? f : nullptr;
}

/* The expression as a tag keeps it: blanks removed, upper case. */
void NormalExpression(const uint8_t *expr, size_t expr_len, char *out) {
    size_t n = 0;
    for (size_t i = 0; i < expr_len; ++i)
        if (expr[i] != ' ') out[n++] = (char)expr[i];
    out[n] = '\0';
    CharUpperA(out);
}

/* After another program rewrote the file: the layout of the tag in slot
 * `slot` read again from its header, an MDX tag found again by its name in
 * the tag table (a tag added before it moves its header). A layout that
 * still gives the key the tag was opened with (its length, type, order and
 * expression) replaces the old one; another key is refused with -290. */
int32_t RereadTag(MdxFile *f, int32_t slot) {
    MdxTag *tag = f->tags[slot];
    uint32_t header_page = tag->header_page;
    if (f->kind == kMdxKindMdx) {
        uint8_t h[kMdxHeaderBytes];
        int32_t status = ReadAt(f->file, 0, h, sizeof h);
        if (status < 0) return XB_PASS_STATUS(status);
        if ((status = CheckMdxHeader(h)) < 0) return XB_FAIL(status);
        const uint16_t page_size = (uint16_t)GetI16(h + kMdxPageBytes);
        f->tag_count = (uint16_t)GetI16(h + kMdxTagCount);
        f->file_sum = HeaderSum(h, sizeof h);
        if (page_size != f->page_size) {
            // Pages of another size: a cache of buffers of that size.
            const uint16_t buffers = f->cache.buffer_count;
            PageCacheFree(&f->cache);
            f->page_size = page_size;
            if (PageCacheInit(&f->cache, f->page_size, kMdxUnit, buffers, kMdxMinBuffers) != 0)
                return XB_FAIL(kErrMemory);
        }
        uint8_t table[48 * kMdxTagTableEntry];
        if ((status = ReadTagTable(f, table)) < 0) return XB_PASS_STATUS(status);
        int32_t found = -1;
        for (int32_t n = 1; n <= f->tag_count && found < 0; ++n) {
            char name[kMdxNameLength + 1];
            EntryName(name, table + n * kMdxTagTableEntry);
            if (SameLetters(name, tag->name)) found = n;
        }
        if (found < 0) return XB_FAIL(kErrIndexKeyChanged);  // the tag is gone
        header_page = GetLE32(table + found * kMdxTagTableEntry);
    }
    uint8_t h[kTagHeaderBytes];
    int32_t status = ReadAt(f->file, (int64_t)header_page * kMdxUnit, h, sizeof h);
    if (status < 0) return XB_PASS_STATUS(status);
    MdxTag fresh = {};
    fresh.root = GetLE32(h + kTagRoot);
    fresh.key_length = GetI16(h + kTagKeyLength);
    fresh.max_keys = GetI16(h + kTagMaxKeys);
    fresh.item_length = h[kTagItemLength];
    const uint8_t *expr = h + kTagExpression;
    size_t expr_len = 0;
    while (expr_len <= kMdxMaxExpression && expr[expr_len] != 0) ++expr_len;
    if (fresh.key_length < 1 || fresh.key_length > kMdxMaxKeyLength) return XB_FAIL(kErrKeyLength);
    if (expr_len > kMdxMaxExpression) return XB_FAIL(kErrBadExpression);
    status = f->kind == kMdxKindNdx ? CheckNdxHeader(f, &fresh, h) : CheckMdxTagHeader(f, &fresh, h);
    if (status < 0) return XB_FAIL(status);
    char expression[kMdxMaxExpression + 2];
    NormalExpression(expr, expr_len, expression);
    if (fresh.key_length != tag->key_length || fresh.key_type != tag->key_type ||
        (fresh.flags & kMdxDescending) != (tag->flags & kMdxDescending) || strcmp(expression, tag->expression) != 0)
        return XB_FAIL(kErrIndexKeyChanged);
    // The same key in a layout of its own: entries, pages, tree depth.
    if (fresh.max_keys != tag->max_keys || fresh.item_length != tag->item_length) {
        if (EngineRealloc(&tag->entry_offsets, sizeof(uint16_t) * (size_t)(fresh.max_keys + 1)) != 0)
            return XB_PASS();
        for (int32_t i = 0; i <= fresh.max_keys; ++i)
            tag->entry_offsets[i] = (uint16_t)(f->entry_start + i * fresh.item_length);
        const int16_t half = (int16_t)(fresh.max_keys / 2);
        int32_t p = 1, levels = 1;
        while (2147483647 / (half + 1) > p) {
            p *= half + 1;
            ++levels;
        }
        if (levels > tag->cursor.path_length) {
            // A deeper tree: the cursor keeps its position (key and record),
            // its path gets room for the depth.
            if (EngineRealloc(&tag->cursor.path, sizeof(CursorLevel) * (size_t)levels) != 0) return XB_PASS();
            tag->cursor.path_length = (int16_t)levels;
        }
        tag->half = half;
        tag->max_keys = fresh.max_keys;
        tag->item_length = fresh.item_length;
    }
    tag->header_page = header_page;
    tag->header_sum = HeaderSum(h, sizeof h);
    tag->root = fresh.root;
    tag->record_offset = fresh.record_offset;
    tag->key_offset = fresh.key_offset;
    tag->flags = fresh.flags;
    return 0;
}

}  // namespace

MdxFile *MdxFileOf(int32_t file_handle) { return (MdxFile *)EngineSlotRecord(file_handle, kSlotMdx); }

int32_t MdxCheckTag(int32_t tag_handle, MdxFile **out_file, MdxTag **out_tag) {
    if (tag_handle < 0) return XB_FAIL(kErrInvalidHandle);
    MdxFile *f = MdxFileOf(tag_handle & 0xFFFF);
    if (!f) return XB_FAIL(kErrInvalidHandle);
    int32_t slot = tag_handle >> 16;
    bool valid = f->kind == kMdxKindNdx ? slot == 0 : slot >= 1 && slot <= f->tag_count && slot < kMdxTagSlots;
    if (!valid || !f->tags[slot]) return XB_FAIL(kErrTagHandle);
    *out_file = f;
    *out_tag = f->tags[slot];
    return EngineSetStatus(0);
}

int32_t NdxOpen(int32_t *out_handle, const char *file_name, uint32_t access) {
    return Open(out_handle, file_name, access, kMdxKindNdx);
}

int32_t MdxOpen(int32_t *out_handle, const char *file_name, uint32_t access) {
    return Open(out_handle, file_name, access, kMdxKindMdx);
}

int32_t MdxTagOpen(int32_t *out_tag, int32_t file_handle, const char *tag_name) {
    if (!out_tag || !tag_name) return XB_FAIL(kErrNullParameter);
    *out_tag = -1;
    size_t len = strlen(tag_name);
    if (len < 1 || len > kMdxNameLength) return XB_FAIL(kErrTagName);
    MdxFile *f = MdxFileFor(file_handle);
    if (!f) return XB_FAIL(kErrInvalidHandle);
    EngineSetStatus(0);
    if (OpenSlotNamed(f, tag_name) >= 0) return XB_FAIL(kErrTagInUse);
    uint8_t table[48 * kMdxTagTableEntry];
    int32_t status = ReadTagTable(f, table);
    if (status < 0) return XB_PASS_STATUS(status);
    for (int32_t n = 1; n <= f->tag_count; ++n) {
        char name[kMdxNameLength + 1];
        EntryName(name, table + n * kMdxTagTableEntry);
        if (!SameLetters(name, tag_name)) continue;
        status = OpenTableEntry(f, file_handle, table, n, out_tag);
        if (status < 0) return XB_PASS_STATUS(status);
        return status;
    }
    return XB_FAIL(kErrTagName);
}

int32_t MdxTagOpenByNumber(int32_t *out_tag, int32_t file_handle, int32_t tag_number) {
    if (!out_tag) return XB_FAIL(kErrNullParameter);
    *out_tag = -1;
    MdxFile *f = MdxFileFor(file_handle);
    if (!f) return XB_FAIL(kErrInvalidHandle);
    EngineSetStatus(0);
    if (tag_number < 1 || tag_number > f->tag_count) return XB_FAIL(kErrTagName);
    uint8_t table[48 * kMdxTagTableEntry];
    int32_t status = ReadTagTable(f, table);
    if (status < 0) return XB_PASS_STATUS(status);
    status = OpenTableEntry(f, file_handle, table, tag_number, out_tag);
    if (status < 0) return XB_PASS_STATUS(status);
    return status;
}

int32_t MdxTagClose(int32_t tag_handle) {
    MdxFile *f = nullptr;
    MdxTag *tag = nullptr;
    if (MdxCheckTag(tag_handle, &f, &tag) < 0) return XB_PASS();
    ReleaseTag(f, tag_handle >> 16);
    return EngineSetStatus(0);
}

int32_t MdxClose(int32_t file_handle) {
    MdxFile *f = MdxFileOf(file_handle);
    if (!f) return XB_FAIL(kErrInvalidHandle);
    EngineSetStatus(0);
    // Every occupied slot, also above a tag count that a refresh lowered.
    for (int32_t s = 0; s < kMdxTagSlots; ++s) ReleaseTag(f, s);
    int32_t status = FileClose(f->file);
    PageCacheFree(&f->cache);
    EngineFreeHandle(file_handle);
    if (status < 0) return XB_PASS_STATUS(status);
    return EngineSetStatus(0);
}

int32_t NdxClose(int32_t handle) { return MdxClose(handle); }

int32_t MdxRefreshHeader(MdxFile *f, int32_t tag_handle, bool *changed) {
    if (!(f->state_flags & kStateStale)) return 0;
    int32_t slot = tag_handle >> 16;
    MdxTag *tag = f->tags[slot];
    const uint32_t root = tag->root, kept0 = f->kept[0], kept1 = f->kept[1];
    const uint32_t tag_sum = tag->header_sum, file_sum = f->file_sum;
    const int32_t units = f->unit_count;
    const uint16_t tag_count = f->tag_count;
    // The headers whole, in one read each: the values other programs change
    // as they add keys, and the key's layout, whose rewrite shows in the sum.
    uint8_t h[kTagHeaderBytes];
    int32_t status = 0;
    if (f->kind == kMdxKindMdx) {
        uint8_t b[kMdxHeaderBytes];
        if ((status = ReadAt(f->file, 0, b, sizeof b)) < 0) return XB_PASS_STATUS(status);
        int16_t tags = GetI16(b + kMdxTagCount);
        // The tag slots hold at most 47 tags; a count beyond is no MDX header.
        if (tags < 0 || tags > kMdxMaxTags) return XB_FAIL(kErrTagCount);
        f->tag_count = (uint16_t)tags;
        f->unit_count = GetI32(b + kMdxUnitCount);
        f->kept[0] = GetLE32(b + kMdxKept1);
        f->kept[1] = GetLE32(b + kMdxKept2);
        f->file_sum = HeaderSum(b, sizeof b);
    }
    if ((status = ReadAt(f->file, (int64_t)tag->header_page * kMdxUnit, h, sizeof h)) < 0)
        return XB_PASS_STATUS(status);
    tag->root = GetLE32(h + kTagRoot);
    tag->header_sum = HeaderSum(h, sizeof h);
    if (f->kind == kMdxKindNdx) f->unit_count = GetI32(h + kNdxPages);
    // Another program rewrote the index: the cached pages may be old ones,
    // and the tag's layout is read again.
    if (tag->root != root || f->unit_count != units || f->tag_count != tag_count || f->kept[0] != kept0 ||
        f->kept[1] != kept1 || tag->header_sum != tag_sum || f->file_sum != file_sum) {
        PageCacheDropAll(&f->cache);
        if (changed) *changed = true;
        if ((status = RereadTag(f, slot)) < 0) {
            // The values stay those of the layout the tag still has, so
            // that every later operation finds the change again and fails
            // until the file holds that layout again.
            tag->root = root;
            tag->header_sum = tag_sum;
            f->file_sum = file_sum;
            f->unit_count = units;
            f->tag_count = tag_count;
            f->kept[0] = kept0;
            f->kept[1] = kept1;
            KeepBounds(f);
            return XB_PASS_STATUS(status);
        }
    }
    KeepBounds(f);
    return 0;
}

int32_t MdxLoadPage(MdxFile *f, int32_t tag_slot, int32_t page, uint8_t **out_buffer, uint64_t *out_serial) {
    PageRef ref;
    int32_t status = PageCacheFetch(&f->cache, f->file, (int64_t)page * kMdxUnit, (uint8_t)tag_slot, &ref);
    if (status < 0) return XB_FAIL(status);
    *out_buffer = ref.bytes;
    if (out_serial) *out_serial = ref.serial;
    return 0;
}

int32_t MdxChangeCount(int32_t handle, uint32_t *out_count) {
    if (!out_count) return XB_FAIL(kErrNullParameter);
    MdxFile *f = handle < 0 ? nullptr : MdxFileOf(handle & 0xFFFF);
    if (!f) return XB_FAIL(kErrInvalidHandle);
    *out_count = f->cache.changes;
    return EngineSetStatus(0);
}
