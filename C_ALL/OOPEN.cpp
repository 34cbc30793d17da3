/* FoxPro IDX and CDX files: opening and closing, loading tag headers (both
 * layouts), opening tags through the CDX tag directory, the page cache of
 * 512-byte index pages and the header refresh of files opened shared. */
#define XB_MODULE "C_ALL/OOPEN"
#include <windows.h>

#include <string.h>

#include "cdx.h"
#include "engine.h"

namespace {

bool IsFoxKind(int32_t kind) { return kind == kSlotCdx || kind == kSlotFoxAlt; }

CdxFile *FileRecord(int32_t handle) {
    if (handle < 0) return nullptr;
    int32_t kind = EngineSlotKindOf(handle);
    if (!IsFoxKind(kind)) return nullptr;
    return (CdxFile *)EngineSlotRecord(handle, kind);
}

void FreeTagState(CdxTag *tag) {
    if (tag->entry_offsets) EngineFree(tag->entry_offsets);
    if (tag->expression) EngineFree(tag->expression);
    CursorFree(&tag->cursor);
    if (tag->leaf.keys) EngineFree(tag->leaf.keys);
    if (tag->leaf.records) EngineFree(tag->leaf.records);
    EngineFree(tag);
}

/* Empties a slot and gives the pages it loaded back to the cache. */
void ReleaseTag(CdxFile *f, int32_t slot) {
    CdxTag *tag = f->tags[slot];
    if (!tag) return;
    FreeTagState(tag);
    f->tags[slot] = nullptr;
    PageCacheDropOwner(&f->cache, (uint8_t)slot);
}

/* Pages lie from offset 512 up to the end of file. */
void KeepBounds(CdxFile *f) { PageCacheSetBounds(&f->cache, kCdxPageSize, f->end_of_file); }

/* Trailing blanks off, upper case, at most 10 characters. */
void TagName(char *out, const char *name) {
    size_t n = name ? strlen(name) : 0;
    if (n > kCdxTagNameLength) n = kCdxTagNameLength;
    memcpy(out, name ? name : "", n);
    out[n] = '\0';
    while (n > 0 && out[n - 1] == ' ') out[--n] = '\0';
    CharUpperA(out);
}

/* The fixed part of a tag header: root, key length and options. The standard
 * layout keeps the file's end in every header. */
int32_t ReadTagHead(CdxFile *f, CdxTag *tag) {
    uint8_t head[kCdxHdrCommonSize];
    if (FileReadAt(f->file, tag->header_offset, head, sizeof head) != 0) return XB_PASS();
    tag->root = GetLE32(head + kCdxHdrRoot);
    const uint16_t key_length = GetLE16(head + kCdxHdrKeyLength);
    const uint8_t options = head[kCdxHdrOptions];
    if (options & kCdxOptUnique) tag->flags |= kCdxTagUnique;
    tag->layout = (uint8_t)(options & kCdxOptLayoutMask);
    const uint16_t longest = tag->layout ? kCdxMaxKeyLength : kCdxMaxStandardKeyLength;
    if (key_length < 1 || key_length > longest) return XB_FAIL(kErrKeyLength);
    tag->key_length = key_length;
    // The file's end is the header's in a file of the standard layout (the
    // directory's, or an IDX's one tag), and the file's size otherwise, as
    // a refresh takes it again: a standard tag inside a compact file must
    // not move it, or every refresh would find the file changed.
    if (!tag->layout && !(f->layout_flags & kCdxOptLayoutMask)) f->end_of_file = GetLE32(head + kCdxHdrEndOfFile);
    return 0;
}

/* Whether the 8 bytes of a tag header's collation area name a collation
 * whose keys are weights rather than the text's bytes: a name other than
 * MACHINE. Writers that keep no collation leave the area zero or blank. */
bool NamesCollation(const uint8_t *area) {
    static const char kMachine[] = "MACHINE";
    size_t n = kCdxHdrCollationSize;
    while (n > 0 && (area[n - 1] == 0 || area[n - 1] == ' ')) --n;
    if (n == 0) return false;
    if (n != sizeof kMachine - 1) return true;
    for (size_t i = 0; i < n; ++i) {
        const char c = (char)area[i];
        if ((c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c) != kMachine[i]) return true;
    }
    return false;
}

/* The key expression, without blanks and in upper case, and the item layout:
 * the compact layout keeps the expression in the pool after the order area,
 * the standard one in a field of fixed size. */
int32_t ReadTagExpression(CdxFile *f, CdxTag *tag) {
    const uint16_t key_length = tag->key_length;
    int64_t from;
    uint32_t count;
    if (tag->layout) {
        // The collation's name, then the order area.
        uint8_t area[kCdxHdrCollationSize + kCdxHdrOrderAreaSize];
        if (FileReadAt(f->file, tag->header_offset + kCdxHdrCollation, area, sizeof area) != 0) return XB_PASS();
        if (NamesCollation(area)) tag->flags |= kCdxTagCollated;
        const uint8_t *order = area + kCdxHdrCollationSize;
        if (GetLE16(order)) tag->flags |= kCdxTagDescending;
        count = GetLE16(order + (kCdxHdrPoolLength - kCdxHdrOrder));
        from = (int64_t)tag->header_offset + kCdxHdrPool;
        tag->record_offset = key_length;
        tag->child_offset = (uint16_t)(key_length + 4);
        tag->item_length = (uint8_t)(key_length + 8);
    } else {
        count = kCdxMaxExpression;
        from = (int64_t)tag->header_offset + kCdxHdrStdExpression;
        tag->record_offset = tag->child_offset = key_length;
        tag->item_length = (uint8_t)(key_length + 4);
    }
    // The buffer is one byte longer than the text read: it ends in a zero.
    if (EngineAlloc(&tag->expression, (size_t)count + 1) != 0) return XB_PASS();
    char *text = tag->expression;
    if (count && FileReadAt(f->file, from, text, count) != 0) return XB_PASS();
    if (strlen(text) >= kCdxMaxExpression) return XB_FAIL(kErrBadExpression);
    size_t w = 0;
    for (size_t r = 0; text[r]; ++r)
        if (text[r] != ' ') text[w++] = text[r];
    text[w] = '\0';
    CharUpperA(text);
    return 0;
}

/* What a walk through the tag needs: the entry offsets of a node, a path
 * for the deepest tree whose inner nodes are at least half full, and for
 * the compact layout the decoded keys of one leaf. */
int32_t AllocWalkState(CdxTag *tag) {
    tag->max_keys = (uint16_t)(500 / tag->item_length);
    if (EngineAlloc(&tag->entry_offsets, sizeof(uint16_t) * ((size_t)tag->max_keys + 1)) != 0) return XB_PASS();
    for (uint16_t i = 0; i <= tag->max_keys; ++i)
        tag->entry_offsets[i] = (uint16_t)(kCdxNodeEntries + i * tag->item_length);
    int32_t half = tag->max_keys / 2;
    if (half < 2) half = 2;
    int32_t levels = 1;
    for (int64_t p = 1; 2147483647 / half > p; p *= half) ++levels;
    if (CursorInit(&tag->cursor, levels) != 0) return XB_FAIL(kErrMemory);
    if (tag->layout &&
        (EngineAlloc(&tag->leaf.keys, (size_t)kCdxLeafMaxEntries * tag->key_length + kCdxLeafKeySlack) != 0 ||
         EngineAlloc(&tag->leaf.records, sizeof(uint32_t) * kCdxLeafMaxEntries) != 0))
        return XB_PASS();
    return 0;
}

/* Reads the bytes of a tag header that say what the tag is: the first 512
 * and, in the compact layout, the expression pool after them, as far as the
 * file goes. The number of bytes read goes to *got. */
/* A compact file's directory and a tag's header that both lie in this many
 * first bytes of the file are read again in one read. */
enum : uint32_t { kCdxHeadersTogether = 4096 };

/* How many bytes of a header HeaderBytes reads at offset. */
uint32_t HeaderLength(const CdxFile *f, uint32_t offset, uint8_t layout) {
    uint32_t n = layout ? 2 * kCdxPageSize : kCdxPageSize;
    if (f->end_of_file > offset && f->end_of_file - offset < n) n = f->end_of_file - offset;
    if (n < kCdxHdrCommonSize) n = kCdxHdrCommonSize;
    return n;
}

int32_t HeaderBytes(CdxFile *f, uint32_t offset, uint8_t layout, uint8_t *bytes, uint32_t *got) {
    const uint32_t n = HeaderLength(f, offset, layout);
    if (FileReadAt(f->file, offset, bytes, n) < 0) return XB_PASS();
    *got = n;
    return 0;
}

/* The sum of the bytes of a tag header HeaderBytes read that say what the
 * tag is: the fixed part (root, free list, end of file, key length,
 * options), and the expression: in the compact layout the order area and
 * the pool's text, in the standard one the text of fixed size. */
uint32_t TagSum(const uint8_t *bytes, uint32_t got, uint8_t layout) {
    uint32_t sum = HeaderSum(bytes, kCdxHdrCommonSize);
    if (layout && got >= kCdxPageSize) {
        sum = sum * 31u + HeaderSum(bytes + kCdxHdrOrder, kCdxHdrOrderAreaSize);
        uint32_t pool = GetLE16(bytes + kCdxHdrPoolLength);
        if (pool > got - kCdxPageSize) pool = got - kCdxPageSize;
        sum = sum * 31u + HeaderSum(bytes + kCdxHdrPool, pool);
    } else if (!layout && got > kCdxHdrStdExpression) {
        const uint32_t room = got - kCdxHdrStdExpression < kCdxMaxExpression ? got - kCdxHdrStdExpression
                                                                             : (uint32_t)kCdxMaxExpression;
        sum = sum * 31u +
              HeaderSum(bytes + kCdxHdrStdExpression, strnlen((const char *)bytes + kCdxHdrStdExpression, room));
    }
    return sum;
}

/* Loads the header at header_offset into a free slot. */
int32_t LoadTag(CdxFile *f, int32_t slot, uint32_t header_offset, const char *name) {
    CdxTag *tag = nullptr;
    if (EngineAlloc(&tag, sizeof(CdxTag)) != 0) return XB_PASS();
    tag->header_offset = header_offset;
    tag->key_type = '?';
    tag->pad_byte = 0;
    TagName(tag->name, name);
    int32_t status = ReadTagHead(f, tag);
    if (status == 0) status = ReadTagExpression(f, tag);
    if (status == 0 && (tag->root < kCdxPageSize || tag->root >= f->end_of_file)) status = XB_FAIL(kErrRootPage);
    if (status == 0) status = AllocWalkState(tag);
    uint8_t bytes[2 * kCdxPageSize];
    uint32_t got = 0;
    if (status == 0 && (status = HeaderBytes(f, header_offset, tag->layout, bytes, &got)) == 0)
        tag->header_sum = TagSum(bytes, got, tag->layout);
    if (status != 0) {
        FreeTagState(tag);
        return status;
    }
    f->tags[slot] = tag;
    // Only a header that loaded decides the file's layout: the first one,
    // the directory's (or an IDX's one tag).
    if (slot == 0) f->layout_flags = tag->layout;
    return EngineSetStatus(0);
}

int32_t OpenIndex(int32_t *out_handle, const char *name, uint32_t access) {
    EngineRegisterClose(kSlotCdx, IdxClose);
    if (!out_handle || !name) return XB_FAIL(kErrNullParameter);
    EngineSetStatus(0);
    CdxFile *f = nullptr;
    int32_t h = -1;
    if (EngineAllocHandle(&h, kSlotCdx, (void **)&f, sizeof(CdxFile)) != 0) {
        *out_handle = -1;
        return XB_PASS();
    }
    f->file = XB_INVALID_FILE;
    int32_t status = 0;
    int64_t size = 0;
    if (FileOpen(&f->file, name, access, &f->state_flags) != 0) {
        status = EngineGetStatus();
        XB_REPORT(status);
        f->file = XB_INVALID_FILE;
    } else {
        if (f->state_flags & kStateShared) f->state_flags |= kStateStale;
        int8_t dialect = (int8_t)(access & kAccessDialectMask);
        if (dialect != 0 && dialect != 3 && dialect != 4 && dialect != 8) {
            status = XB_FAIL(kErrInvalidVersion);
        } else if (FileSize(f->file, &size) != 0) {
            status = EngineGetStatus();
            XB_REPORT(status);
        }
    }
    if (status == 0) {
        strncpy(f->name, name, sizeof f->name - 1);
        if (PageCacheInit(&f->cache, kCdxPageSize, kCdxPageSize, kCdxInitialBuffers, kCdxMinBuffers) != 0)
            status = XB_FAIL(kErrMemory);
        EngineSetStatus(status);
    }
    if (status == 0) {
        f->end_of_file = size > 0xFFFFFFFF ? 0xFFFFFFFFu : (uint32_t)size;
        if (LoadTag(f, 0, 0, "") != 0) {
            status = EngineGetStatus();
            XB_REPORT(status);
        } else if (f->tags[0]->layout & kCdxOptCompoundMask) {
            // The tag directory: tag names, compared as text.
            f->tags[0]->key_type = 'C';
            f->tags[0]->pad_byte = ' ';
        }
    }
    if (status != 0) {
        if (f->tags[0]) ReleaseTag(f, 0);
        if (f->file != XB_INVALID_FILE) FileClose(f->file);
        PageCacheFree(&f->cache);
        EngineFreeHandle(h);
        *out_handle = -1;
        return EngineSetStatus(status);
    }
    *out_handle = h;
    f->handle = h;
    if ((int64_t)f->end_of_file != size) return EngineSetStatus(kWarnFileLength);
    return EngineSetStatus(0);
}

/* After another program rewrote the file: the tag's header read again, a
 * CDX tag found again by its name in the tag directory (a tag added before
 * it moves its header). A header that still gives the key the tag was
 * opened with (its length, layout, order and expression) goes on with it;
 * another key is refused with -290. */
int32_t RereadTag(CdxFile *f, CdxTag *tag) {
    uint32_t header_offset = tag->header_offset;
    if (tag != f->tags[0] && f->tags[0] && (f->tags[0]->layout & kCdxOptCompoundMask)) {
        char key[kCdxMaxKeyLength + 1];
        memset(key, 0, sizeof key);
        memcpy(key, tag->name, strlen(tag->name));
        int32_t found = 0;
        const int32_t status = CdxKeySeek(f->handle, key, &found, kCdxSeekExact);
        if (status < 0) return XB_PASS_STATUS(status);
        if (status != 0) return XB_FAIL(kErrIndexKeyChanged);  // the tag is gone
        header_offset = (uint32_t)found;
    }
    CdxTag fresh = {};
    fresh.header_offset = header_offset;
    int32_t status = ReadTagHead(f, &fresh);
    if (status == 0) status = ReadTagExpression(f, &fresh);
    bool same = status == 0 && fresh.key_length == tag->key_length && fresh.layout == tag->layout &&
                (fresh.flags & kCdxTagDescending) == (tag->flags & kCdxTagDescending) &&
                strcmp(fresh.expression, tag->expression) == 0;
    if (status == 0 && (fresh.root < kCdxPageSize || fresh.root >= f->end_of_file)) status = XB_FAIL(kErrRootPage);
    EngineFree(fresh.expression);
    if (status != 0) return status;
    if (!same) return XB_FAIL(kErrIndexKeyChanged);
    uint8_t bytes[2 * kCdxPageSize];
    uint32_t got = 0;
    if (HeaderBytes(f, header_offset, tag->layout, bytes, &got) != 0) return XB_PASS();
    tag->header_sum = TagSum(bytes, got, tag->layout);
    tag->header_offset = header_offset;
    tag->root = fresh.root;
    tag->flags = (uint16_t)((tag->flags & ~kCdxTagUnique) | (fresh.flags & kCdxTagUnique));
    return 0;
}

}  // namespace

int32_t CdxResolve(int32_t tag_handle, CdxFile **out_file, CdxTag **out_tag) {
    if (tag_handle < 0) return kErrInvalidHandle;
    CdxFile *f = FileRecord(tag_handle & 0xFFFF);
    if (!f) return kErrInvalidHandle;
    int32_t slot = tag_handle >> 16;
    if (slot >= kCdxTagSlots || !f->tags[slot]) return kErrTagHandle;
    *out_file = f;
    if (out_tag) *out_tag = f->tags[slot];
    return 0;
}

int32_t CdxOpen(int32_t *out_handle, const char *name, uint32_t access) {
    if (OpenIndex(out_handle, name, access) < 0) return XB_PASS();
    return EngineGetStatus();
}

int32_t IdxOpen(int32_t *out_handle, const char *name, uint32_t access) {
    if (CdxOpen(out_handle, name, access) < 0) return XB_PASS();
    return EngineGetStatus();
}

int32_t CdxClose(int32_t handle) {
    CdxFile *f = handle < 0 ? nullptr : FileRecord(handle & 0xFFFF);
    if (!f) return XB_FAIL(kErrInvalidHandle);
    handle &= 0xFFFF;
    EngineSetStatus(0);
    for (int32_t slot = kCdxTagSlots - 1; slot >= 0; --slot) ReleaseTag(f, slot);
    int32_t status = 0;
    if (FileClose(f->file) != 0) {
        status = EngineGetStatus();
        XB_REPORT(status);
    }
    PageCacheFree(&f->cache);
    EngineFreeHandle(handle);
    return EngineSetStatus(status);
}

int32_t IdxClose(int32_t handle) {
    if (CdxClose(handle) < 0) return XB_PASS();
    return EngineGetStatus();
}

int32_t CdxTagOpen(int32_t *out_tag, int32_t file_handle, const char *tag_name) {
    if (!out_tag || !tag_name) return XB_FAIL(kErrNullParameter);
    CdxFile *f = file_handle < 0 ? nullptr : FileRecord(file_handle & 0xFFFF);
    if (!f) return XB_FAIL(kErrInvalidHandle);
    file_handle &= 0xFFFF;
    if (!f->tags[0]) return XB_FAIL(kErrTagHandle);
    size_t len = strlen(tag_name);
    if (len < 1 || len > kCdxTagNameLength) return XB_FAIL(kErrTagName);
    char wanted[kCdxTagNameLength + 1];
    TagName(wanted, tag_name);
    int32_t free_slot = -1;
    for (int32_t slot = 1; slot < kCdxTagSlots; ++slot) {
        if (!f->tags[slot]) {
            if (free_slot < 0) free_slot = slot;
        } else if (strcmp(f->tags[slot]->name, wanted) == 0) {
            return XB_FAIL(kErrTagInUse);
        }
    }
    if (free_slot < 0) return XB_FAIL(kErrMaxTagElements);

    // The directory compares only as many characters as the name has.
    char key[kCdxMaxKeyLength + 1];
    memset(key, 0, sizeof key);
    memcpy(key, tag_name, len);
    CharUpperA(key);
    int32_t header_offset = 0;
    if (CdxKeySeek(file_handle, key, &header_offset, kCdxSeekExact) != 0) return XB_FAIL(kErrTagName);
    if (LoadTag(f, free_slot, (uint32_t)header_offset, tag_name) != 0) {
        return XB_PASS();
    }
    *out_tag = free_slot * 65536 + file_handle;
    return EngineSetStatus(0);
}

int32_t CdxTagClose(int32_t tag_handle) {
    CdxFile *f = nullptr;
    int32_t status = CdxResolve(tag_handle, &f, nullptr);
    if (status != 0) return XB_FAIL(status);
    ReleaseTag(f, tag_handle >> 16);
    return EngineSetStatus(0);
}

int32_t CdxPageLoad(CdxFile *f, int32_t tag_slot, uint32_t offset, uint8_t **out_page, uint64_t *out_serial) {
    PageRef ref;
    KeepBounds(f);
    int32_t status = PageCacheFetch(&f->cache, f->file, offset, (uint8_t)tag_slot, &ref);
    if (status < 0) return XB_FAIL(status);
    *out_page = ref.bytes;
    if (out_serial) *out_serial = ref.serial;
    return 0;
}

int32_t CdxRefreshHeader(CdxFile *f, CdxTag *tag, bool *changed) {
    if (!(f->state_flags & kStateStale)) return 0;
    CdxTag *directory = f->tags[0];
    const uint32_t end_of_file = f->end_of_file;
    const uint32_t directory_root = directory ? directory->root : 0;
    const uint32_t directory_sum = directory ? directory->header_sum : 0;
    const uint32_t tag_root = tag ? tag->root : 0, tag_sum = tag ? tag->header_sum : 0;
    // The headers whole: the values other programs change as they add
    // keys, and the key's layout, whose rewrite shows in the sum. The
    // compact layout's end is the file's size, taken first; its directory
    // and the tag's header are one read where both lie in its first
    // kCdxHeadersTogether bytes, else one read each.
    const bool compact = (f->layout_flags & kCdxOptLayoutMask) != 0;
    if (compact) {
        int64_t size = 0;
        if (FileSize(f->file, &size) != 0) return XB_PASS();
        f->end_of_file = size > 0xFFFFFFFF ? 0xFFFFFFFFu : (uint32_t)size;
    }
    uint8_t head[kCdxHeadersTogether];
    const uint8_t *directory_bytes = head;
    uint32_t got = 0, tag_got = 0;
    const uint32_t directory_n = HeaderLength(f, 0, (uint8_t)(f->layout_flags & kCdxOptLayoutMask));
    const bool other_tag = tag && tag != directory;
    const uint32_t tag_n = other_tag ? HeaderLength(f, tag->header_offset, tag->layout) : 0;
    if (compact && other_tag && tag->header_offset <= kCdxHeadersTogether - tag_n) {
        const uint32_t tag_end = tag->header_offset + tag_n;
        const uint32_t n = tag_end > directory_n ? tag_end : directory_n;
        if (FileReadAt(f->file, 0, head, n) < 0) return XB_PASS();
        got = directory_n;
        tag_got = tag_n;
    } else {
        if (HeaderBytes(f, 0, (uint8_t)(f->layout_flags & kCdxOptLayoutMask), head, &got) != 0) return XB_PASS();
    }
    if (directory) {
        directory->root = GetLE32(directory_bytes + kCdxHdrRoot);
        directory->header_sum = TagSum(directory_bytes, got, directory->layout);
    }
    if (!compact) f->end_of_file = GetLE32(directory_bytes + kCdxHdrEndOfFile);
    if (other_tag) {
        // The tag's header in the one read, or read on its own.
        const uint8_t *tag_bytes = head;
        if (tag_got != 0) tag_bytes += tag->header_offset;
        else if (HeaderBytes(f, tag->header_offset, tag->layout, head, &tag_got) != 0)
            return XB_PASS();
        tag->root = GetLE32(tag_bytes + kCdxHdrRoot);
        tag->header_sum = TagSum(tag_bytes, tag_got, tag->layout);
    }
    // Another program rewrote the index: the cached pages may be old ones,
    // and the tag's header is read again.
    if (f->end_of_file != end_of_file ||
        (directory && (directory->root != directory_root || directory->header_sum != directory_sum)) ||
        (tag && (tag->root != tag_root || tag->header_sum != tag_sum))) {
        PageCacheDropAll(&f->cache);
        if (changed) *changed = true;
        KeepBounds(f);
        if (tag && RereadTag(f, tag) != 0) {
            // A key of another kind: the values stay those of the key the
            // tag still has, so that every later operation fails until it
            // is back.
            const int32_t status = EngineGetStatus();
            f->end_of_file = end_of_file;
            if (directory) {
                directory->root = directory_root;
                directory->header_sum = directory_sum;
            }
            tag->root = tag_root;
            tag->header_sum = tag_sum;
            KeepBounds(f);
            return XB_PASS_STATUS(status);
        }
    }
    KeepBounds(f);
    return 0;
}

int32_t CdxChangeCount(int32_t handle, uint32_t *out_count) {
    if (!out_count) return XB_FAIL(kErrNullParameter);
    CdxFile *f = handle < 0 ? nullptr : FileRecord(handle & 0xFFFF);
    if (!f) return XB_FAIL(kErrInvalidHandle);
    *out_count = f->cache.changes;
    return EngineSetStatus(0);
}
