/* Opening and closing Clipper index files: the NTX header checks, the
 * traversal path, the most-recently-used cache of 1024-byte pages addressed
 * by file offset, and the header refresh of files opened shared. */
#define XB_MODULE "C_ALL/COPEN"
#include <windows.h>

#include <string.h>

#include "engine.h"
#include "ntx.h"

namespace {

/* Frees everything the record owns (not the record itself). */
void ReleaseParts(NtxFile *ntx) {
    PageCacheFree(&ntx->cache);
    CursorFree(&ntx->cursor);
    if (ntx->expression) EngineFree(ntx->expression);
    ntx->expression = nullptr;
}

/* Whether a page holds max_keys keys of item_size bytes: the key count,
 * the offset table (one slot more than keys, for the child after the last
 * key) and one item per slot. */
bool PageHolds(int32_t max_keys, int32_t item_size) {
    const int32_t slots = max_keys + 1;
    return (int32_t)kNtxPageEntryTable + 2 * slots + slots * item_size <= (int32_t)kNtxPageSize;
}

/* The checks of the header fields, in the order the file is refused. */
int32_t CheckHeader(const uint8_t *h, int64_t file_size) {
    int32_t key_size = (int16_t)GetLE16(h + kNtxHeaderKeySize);
    int32_t item_size = (int16_t)GetLE16(h + kNtxHeaderItemSize);
    uint32_t root = GetLE32(h + kNtxHeaderRoot);
    int32_t max_keys = (int16_t)GetLE16(h + kNtxHeaderMaxKeys);
    int32_t half = (int16_t)GetLE16(h + kNtxHeaderHalf);
    if (key_size < 1 || key_size > (int32_t)kNtxMaxKeySize) return XB_FAIL(kErrKeyLength);
    if (item_size != key_size + 8) return XB_FAIL(kErrItemLength);
    if (root < kNtxPageSize || (int64_t)root >= file_size || root % kNtxPageSize != 0) return XB_FAIL(kErrRootPage);
    // Writers count a page's items differently (one rounds down to an even
    // count and keeps a slot spare, another fills the page): the header's
    // count holds when a page of that many items, with its offset table,
    // fits the page, and the page holds enough keys for a tree.
    if (max_keys < (int32_t)kNtxMinPageKeys || !PageHolds(max_keys, item_size)) return XB_FAIL(kErrMaxKeys);
    if (half != max_keys / 2) return XB_FAIL(kErrMinKeys);
    if (memchr(h + kNtxHeaderExpression, 0, kNtxExpressionRoom) == nullptr) return XB_FAIL(kErrBadExpression);
    return 0;
}

/* The expression without blanks, in upper case. */
int32_t KeepExpression(NtxFile *ntx, const uint8_t *h) {
    const char *text = (const char *)(h + kNtxHeaderExpression);
    size_t length = strlen(text);
    if (EngineAlloc(&ntx->expression, length + 1) != 0) {
        int32_t status = EngineGetStatus();
        return XB_PASS_STATUS(status);
    }
    size_t n = 0;
    for (size_t i = 0; i < length; ++i)
        if (text[i] != ' ') ntx->expression[n++] = text[i];
    ntx->expression[n] = '\0';
    CharUpperA(ntx->expression);
    return 0;
}

/* Room for the deepest tree that 2147483647 keys could need. */
int16_t PathLength(int32_t half) {
    int32_t p = 1, levels = 1;
    while (2147483647 / (half + 1) > p) {
        p *= half;
        ++levels;
    }
    return (int16_t)levels;
}

/* The low byte of the access code, as a signed byte, names the dialect. */
bool DialectAccepted(uint32_t access) {
    int8_t dialect = (int8_t)(access & kAccessDialectMask);
    return dialect == 0 || dialect == 5 || dialect == 6;
}

/* A page is usable when its key count fits the page and every entry it
 * names (the keys and the child after the last one) lies inside the page
 * after the entry-offset table. */
bool PageFits(const NtxFile *ntx, const uint8_t *page) {
    int32_t count = GetLE16(page + kNtxPageKeyCount);
    if (count > ntx->max_keys) return false;
    int32_t table_end = (int32_t)kNtxPageEntryTable + 2 * (ntx->max_keys + 1);
    for (int32_t i = 0; i <= count; ++i) {
        int32_t at = (int16_t)GetLE16(page + kNtxPageEntryTable + 2 * i);
        if (at < table_end || at + ntx->item_size > (int32_t)kNtxPageSize) return false;
    }
    return true;
}

/* After another program rewrote the file: its header read again. A header
 * that still gives the key the file was opened with (size, decimals, order,
 * form and expression) goes on with it, the entry layout following from the
 * key size; another key is refused with -290. */
int32_t RereadHeader(NtxFile *ntx, const uint8_t *h, int64_t size) {
    int32_t status = CheckHeader(h, size);
    if (status != 0) return status;
    char expression[kNtxExpressionRoom];
    const char *text = (const char *)(h + kNtxHeaderExpression);
    size_t n = 0;
    for (size_t i = 0; text[i] && i < kNtxExpressionRoom; ++i)
        if (text[i] != ' ') expression[n++] = text[i];
    expression[n] = '\0';
    CharUpperA(expression);
    const bool descending = GetLE16(h + kNtxHeaderDescending) != 0;
    if ((int16_t)GetLE16(h + kNtxHeaderKeySize) != ntx->key_size ||
        GetLE16(h + kNtxHeaderDecimals) != ntx->decimals || descending != ((ntx->flags & kNtxDescending) != 0) ||
        h[kNtxHeaderKeyForm] != ntx->key_form || strcmp(expression, ntx->expression) != 0)
        return XB_FAIL(kErrIndexKeyChanged);
    if (GetLE16(h + kNtxHeaderUnique) != 0) ntx->flags |= kNtxUnique;
    else
        ntx->flags &= (uint16_t)~kNtxUnique;
    return 0;
}

}  // namespace

int32_t NtxOpen(int32_t *out_handle, const char *name, uint32_t access) {
    if (!out_handle || !name) return XB_FAIL(kErrNullParameter);
    NtxFile *ntx = nullptr;
    int32_t handle = -1;
    if (EngineAllocHandle(&handle, kSlotNtx, (void **)&ntx, sizeof(NtxFile)) != 0) {
        *out_handle = -1;
        return XB_PASS();
    }
    EngineRegisterClose(kSlotNtx, NtxClose);
    ntx->file = XB_INVALID_FILE;

    int32_t status = 0;
    uint8_t header[kNtxHeaderBytes];
    int64_t size = 0;
    if (FileOpen(&ntx->file, name, access, &ntx->state_flags) != 0) {
        status = EngineGetStatus();
        XB_REPORT(status);
        ntx->file = XB_INVALID_FILE;
    } else if (!DialectAccepted(access)) {
        status = XB_FAIL(kErrInvalidVersion);
    } else if (FileSize(ntx->file, &size) != 0 || FileReadAt(ntx->file, 0, header, kNtxHeaderBytes) != 0) {
        status = EngineGetStatus();
        XB_REPORT(status);
    } else {
        ntx->file_size = size;
        ntx->version = GetLE16(header + kNtxHeaderVersion);
        ntx->next_free = GetLE32(header + kNtxHeaderNextFree);
        status = CheckHeader(header, size);
    }
    if (status == 0) status = KeepExpression(ntx, header);
    if (status == 0) {
        size_t name_length = strlen(name);
        if (name_length >= sizeof ntx->name) name_length = sizeof ntx->name - 1;
        memcpy(ntx->name, name, name_length);
        ntx->name[name_length] = '\0';
        if (ntx->state_flags & kStateShared) ntx->state_flags |= kStateStale;
        ntx->root = GetLE32(header + kNtxHeaderRoot);
        ntx->item_size = (uint8_t)GetLE16(header + kNtxHeaderItemSize);
        ntx->key_size = (int16_t)GetLE16(header + kNtxHeaderKeySize);
        ntx->decimals = GetLE16(header + kNtxHeaderDecimals);
        ntx->max_keys = (int16_t)GetLE16(header + kNtxHeaderMaxKeys);
        ntx->half = (int16_t)GetLE16(header + kNtxHeaderHalf);
        if (GetLE16(header + kNtxHeaderUnique) != 0) ntx->flags |= kNtxUnique;
        if (GetLE16(header + kNtxHeaderDescending) != 0) ntx->flags |= kNtxDescending;
        ntx->key_form = header[kNtxHeaderKeyForm];
        ntx->header_sum = HeaderSum(header, kNtxHeaderBytes);
        if (CursorInit(&ntx->cursor, PathLength(ntx->half)) != 0) status = XB_FAIL(kErrMemory);
    }
    if (status == 0) {
        if (PageCacheInit(&ntx->cache, kNtxPageSize, kNtxPageSize, kNtxOpenBuffers, kNtxMinBuffers) != 0) {
            status = XB_FAIL(kErrMemory);
        } else {
            PageCacheSetBounds(&ntx->cache, kNtxPageSize, ntx->file_size);
            EngineSetStatus(0);
        }
    }
    if (status != 0) {
        if (ntx->file != XB_INVALID_FILE) FileClose(ntx->file);
        ReleaseParts(ntx);
        EngineFreeHandle(handle);
        *out_handle = -1;
        return EngineSetStatus(status);
    }
    *out_handle = handle;
    if (size % kNtxPageSize != 0) return EngineSetStatus(kWarnFileLength);
    return EngineSetStatus(0);
}

int32_t NtxClose(int32_t handle) {
    NtxFile *ntx = (NtxFile *)EngineSlotRecord(handle, kSlotNtx);
    if (!ntx) return XB_FAIL(kErrInvalidHandle);
    EngineSetStatus(0);
    int32_t status = 0;
    if (FileClose(ntx->file) != 0) {
        status = EngineGetStatus();
        XB_REPORT(status);
    }
    ReleaseParts(ntx);
    EngineFreeHandle(handle);
    return EngineSetStatus(status);
}

int32_t NtxLoadPage(NtxFile *ntx, uint32_t offset, uint8_t **out_page) {
    PageRef ref;
    int32_t status = PageCacheFetch(&ntx->cache, ntx->file, offset, kPageNoOwner, &ref);
    if (status < 0) return XB_FAIL(status);
    if (ref.fresh && !PageFits(ntx, ref.bytes)) {
        PageCacheForget(&ntx->cache, offset);
        return XB_FAIL(kErrCorrupted);
    }
    *out_page = ref.bytes;
    return 0;
}

int32_t NtxRefreshHeader(NtxFile *ntx, bool *changed) {
    if (!(ntx->state_flags & kStateStale)) return EngineGetStatus();
    // The header whole, in one read: the values other programs change as
    // they add keys, and the key's layout, whose rewrite shows in the sum.
    uint8_t h[kNtxHeaderBytes];
    int64_t size = 0;
    if (FileReadAt(ntx->file, 0, h, kNtxHeaderBytes) != 0 || FileSize(ntx->file, &size) != 0) return XB_PASS();
    const uint16_t version = GetLE16(h + kNtxHeaderVersion);
    const uint32_t root = GetLE32(h + kNtxHeaderRoot);
    const uint32_t next_free = GetLE32(h + kNtxHeaderNextFree);
    const uint32_t sum = HeaderSum(h, kNtxHeaderBytes);
    // Another program rewrote the index: the cached pages may be old ones,
    // and the header is read again.
    if (version != ntx->version || root != ntx->root || next_free != ntx->next_free || size != ntx->file_size ||
        sum != ntx->header_sum) {
        PageCacheDropAll(&ntx->cache);
        if (changed) *changed = true;
        // A key of another kind: the values stay those of the key the file
        // still has, so that every later operation fails until it is back.
        if (RereadHeader(ntx, h, size) != 0) return XB_PASS();
    }
    ntx->version = version;
    ntx->root = root;
    ntx->next_free = next_free;
    ntx->file_size = size;
    ntx->header_sum = sum;
    PageCacheSetBounds(&ntx->cache, kNtxPageSize, size);
    return EngineGetStatus();
}

int32_t NtxChangeCount(int32_t handle, uint32_t *out_count) {
    if (!out_count) return XB_FAIL(kErrNullParameter);
    NtxFile *ntx = (NtxFile *)EngineSlotRecord(handle, kSlotNtx);
    if (!ntx) return XB_FAIL(kErrInvalidHandle);
    *out_count = ntx->cache.changes;
    return EngineSetStatus(0);
}
