/* Reading dBASE memo texts (DBT): dBASE III memos run from their first
 * 512-byte block up to the first 0x1A byte, however many blocks that is; dBASE IV memo blocks start with
 * an 8-byte header whose second word is the length, header included. */
#define XB_MODULE "C_ALL/TRGET"
#include <string.h>

#include "engine.h"
#include "memo.h"

namespace {

enum {
    kEndOfText = 0x1A,
    kBlockHeaderBytes = 8,
    kOffsetLength = 4,           // in a dBASE IV block header, signed, header included
    kLongReadThreshold = 65521,  // texts this long go through the long read
};

/* Shared files may grow while open: find the current size and the block
 * count that follows from it. */
int32_t RefreshSize(DbtFile *dbt) {
    int64_t size = 0;
    if (FileSize(dbt->file, &size) != 0) return EngineGetStatus();
    dbt->file_size = size;
    int64_t count = size / dbt->block_size;
    dbt->block_count = count > INT32_MAX ? INT32_MAX : (int32_t)count;
    return 0;
}

/* Whether the file holds its first end bytes: by the size known, else, for
 * a shared file, by the size found again (it only grows). */
int32_t Holds(DbtFile *dbt, int64_t end, bool *holds) {
    if (end > dbt->file_size && (dbt->state_flags & kStateStale) && RefreshSize(dbt) != 0) {
        return XB_PASS();
    }
    *holds = end <= dbt->file_size;
    return 0;
}

/* The memo runs to its 0x1A however long it is: what bounds it is the
 * file, whose end reached without the marker means a memo without an end.
 * It is read in pieces that grow with the text (one 512-byte block first,
 * as short memos are the rule). */
int32_t ReadDbase3(DbtFile *dbt, int64_t offset, char **text, uint32_t *length) {
    size_t have = 0, room = 0;
    uint32_t piece = kDbt3ChunkSize;
    for (;;) {
        const int64_t at = offset + (int64_t)have;
        bool more = false;
        if (Holds(dbt, at + 1, &more) != 0) return EngineGetStatus();
        if (!more) return XB_FAIL(kErrCorrupted);  // the memo has no end
        const int64_t left = dbt->file_size - at;
        const uint32_t want = left < piece ? (uint32_t)left : piece;
        // One byte beyond the text keeps room for the terminator.
        if (have + want + 1 > room) {
            const size_t grown = have + want + 1;
            if ((room == 0 ? EngineAlloc(text, grown) : EngineRealloc(text, grown)) != 0) {
                return XB_PASS();
            }
            room = grown;
        }
        uint8_t *chunk = (uint8_t *)*text + have;
        // The end of the file may fall inside the piece: only the bytes
        // that arrived count.
        uint32_t got = want;
        if (FileReadAt(dbt->file, at, chunk, want) != 0) got = LastReadCount();
        if (got > want) got = want;
        if (got == 0) return XB_FAIL(kErrFileRead);
        EngineSetStatus(0);
        if (uint8_t *end = (uint8_t *)memchr(chunk, kEndOfText, got)) {
            *end = 0;
            *length = (uint32_t)(have + (size_t)(end - chunk));
            return 0;
        }
        have += got;
        if (have > UINT32_MAX - kDbt3MaxPiece - 1) return XB_FAIL(kErrCorrupted);
        if (piece < kDbt3MaxPiece) piece *= 2;
    }
}

int32_t ReadDbase4(DbtFile *dbt, int64_t offset, char **text, uint32_t *length) {
    uint8_t header[kBlockHeaderBytes];
    if (FileReadAt(dbt->file, offset, header, kBlockHeaderBytes) != 0) {
        return XB_PASS();
    }
    int64_t count = (int64_t)(int32_t)GetLE32(header + kOffsetLength) - kBlockHeaderBytes;
    if (count < 0) count = 0;
    // A length that runs past the end of the file cannot be read whole;
    // refuse it before allocating for it.
    bool whole = false;
    if (Holds(dbt, offset + kBlockHeaderBytes + count, &whole) != 0) return EngineGetStatus();
    if (!whole) return XB_FAIL(kErrFileRead);
    // A file larger than the address space may hold a length no buffer can.
    if ((uint64_t)count >= (uint64_t)SIZE_MAX) return XB_FAIL(kErrMemory);
    if (EngineAlloc(text, (size_t)count + 1) != 0) {
        return XB_PASS();
    }
    if (count > 0) {
        const int64_t at = offset + kBlockHeaderBytes;
        int32_t status = count >= kLongReadThreshold ? FileReadLongAt(dbt->file, at, *text, (uint32_t)count)
                                                     : FileReadAt(dbt->file, at, *text, (uint32_t)count);
        if (status != 0) {
            return XB_PASS();
        }
    }
    (*text)[count] = 0;
    *length = (uint32_t)count;
    return 0;
}

}  // namespace

int32_t DbtRead(int32_t handle, int32_t block, char **out_text, uint32_t *out_length) {
    if (out_length) *out_length = 0;
    if (!out_text) return XB_FAIL(kErrNullParameter);
    *out_text = nullptr;
    DbtFile *dbt = (DbtFile *)EngineSlotRecord(handle, kSlotDbt);
    if (!dbt) return XB_FAIL(kErrInvalidHandle);
    EngineSetStatus(0);

    // A block beyond the end last found sends a shared file's size and block
    // count to be read again, so that a memo another program appended
    // together with its record reads at once; blocks below it need nothing.
    if (block > dbt->file_size / dbt->block_size && (dbt->state_flags & kStateStale) && RefreshSize(dbt) != 0) {
        return XB_PASS();
    }
    if (block < 1 || block > dbt->block_count) return XB_FAIL(kErrReposition);
    const int64_t offset = (int64_t)block * dbt->block_size;

    char *text = nullptr;
    uint32_t length = 0;
    int32_t status = dbt->layout_code == kDbtLayoutDbase4 ? ReadDbase4(dbt, offset, &text, &length)
                                                          : ReadDbase3(dbt, offset, &text, &length);
    if (status != 0) {
        EngineFree(text);
        return EngineSetStatus(status);
    }
    *out_text = text;
    if (out_length) *out_length = length;
    return EngineSetStatus(0);
}

int32_t DbtRefresh(int32_t handle) {
    DbtFile *dbt = (DbtFile *)EngineSlotRecord(handle, kSlotDbt);
    if (!dbt) return XB_FAIL(kErrInvalidHandle);
    EngineSetStatus(0);
    if ((dbt->state_flags & kStateStale) && RefreshSize(dbt) != 0) return XB_PASS();
    return EngineSetStatus(0);
}
