/* Reading FoxPro memos (FPT): each memo block starts with an 8-byte header,
 * the memo type and the data length, both big-endian; the data runs on over
 * as many blocks as it needs. Text and binary memos are read alike. */
#define XB_MODULE "C_ALL/WRGET"
#include "engine.h"
#include "memo.h"

namespace {

enum {
    kOffsetNextFree = 0,
    kBlockHeaderBytes = 8,
    kOffsetLength = 4,
};

/* Other programs may add memos to a shared file: re-read the next free
 * block from the header. */
int32_t RefreshNextFree(FptFile *fpt) {
    uint8_t word[4];
    if (FileReadAt(fpt->file, kOffsetNextFree, word, 4) != 0) return EngineGetStatus();
    fpt->next_free_block = (int32_t)GetBE32(word);
    return 0;
}

}  // namespace

int32_t FptRead(int32_t handle, int32_t block, char **out_data, int32_t max_length, uint32_t *out_length) {
    if (out_length) *out_length = 0;
    if (!out_data) return XB_FAIL(kErrNullParameter);
    *out_data = nullptr;
    FptFile *fpt = (FptFile *)EngineSlotRecord(handle, kSlotFpt);
    if (!fpt) return XB_FAIL(kErrInvalidHandle);
    EngineSetStatus(0);

    // A block at or beyond the next free block last read sends a shared
    // file's header to be read again; blocks below it are memos already.
    if (block >= fpt->next_free_block && (fpt->state_flags & kStateStale) && RefreshNextFree(fpt) != 0) {
        return XB_PASS();
    }
    if (block < 1 || block >= fpt->next_free_block) return XB_FAIL(kErrReposition);

    int64_t offset = (int64_t)block * fpt->block_size;
    uint8_t header[kBlockHeaderBytes];
    if (FileReadAt(fpt->file, offset, header, kBlockHeaderBytes) != 0) {
        return XB_PASS();
    }
    uint32_t length = GetBE32(header + kOffsetLength);
    // A length with its top bit set is no memo: it would make the count
    // negative.
    if (length & 0x80000000U) return XB_FAIL(kErrCorrupted);
    int32_t count = (int32_t)length;
    if (count > max_length) count = max_length;
    if (count < 0) count = 0;

    // Data running past the end of the file cannot be read whole; refuse it
    // before allocating for it. The size last found holds for what lies
    // within it; a shared file's size is found again for data beyond it.
    const int64_t end = offset + kBlockHeaderBytes + count;
    if (end > fpt->file_size && (fpt->state_flags & kStateStale)) {
        int64_t size = 0;
        if (FileSize(fpt->file, &size) != 0) {
            return XB_PASS();
        }
        fpt->file_size = size;
    }
    if (end > fpt->file_size) return XB_FAIL(kErrFileRead);

    char *data = nullptr;
    if (EngineAlloc(&data, (size_t)count + 1) != 0) {
        return XB_PASS();
    }
    data[count] = 0;
    if (count > 0 && FileReadAt(fpt->file, offset + kBlockHeaderBytes, data, (uint32_t)count) != 0) {
        int32_t status = EngineGetStatus();
        XB_REPORT(status);
        EngineFree(data);
        return EngineSetStatus(status);
    }
    *out_data = data;
    if (out_length) *out_length = (uint32_t)count;
    return EngineSetStatus(0);
}

int32_t FptRefresh(int32_t handle) {
    FptFile *fpt = (FptFile *)EngineSlotRecord(handle, kSlotFpt);
    if (!fpt) return XB_FAIL(kErrInvalidHandle);
    EngineSetStatus(0);
    if (!(fpt->state_flags & kStateStale)) return 0;
    if (RefreshNextFree(fpt) != 0) return XB_PASS();
    int64_t size = 0;
    if (FileSize(fpt->file, &size) != 0) return XB_PASS();
    fpt->file_size = size;
    return EngineSetStatus(0);
}
