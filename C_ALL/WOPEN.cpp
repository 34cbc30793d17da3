/* Opening and closing FoxPro memo files (FPT). The header block holds the
 * next free block and the block size, both big-endian 32-bit numbers. */
#define XB_MODULE "C_ALL/WOPEN"
#include "engine.h"
#include "memo.h"

namespace {

enum {
    kHeaderBytes = 8,
    kOffsetNextFree = 0,
    kOffsetBlockSize = 4,
    kMinFileSize = 512,
    // Visual FoxPro writes block size 1 for SET BLOCKSIZE TO 0; sizes up to
    // 32 KiB occur. The size is the header's bytes 4-7 as one big-endian
    // number: its bytes 6-7 with bytes 4-5 zero.
    kMinBlockSize = 1,
    kMaxBlockSize = 32768,
};

// Callers pass the status in because the clean-up calls come first; setting it last makes the
// first failure the one reported.
int32_t FailOpen(int32_t *out_handle, int32_t handle, FptFile *fpt, int32_t status) {
    if (fpt->file != XB_INVALID_FILE) FileClose(fpt->file);
    EngineFreeHandle(handle);
    *out_handle = -1;
    return EngineSetStatus(status);
}

}  // namespace

int32_t FptOpen(int32_t *out_handle, const char *name, uint32_t access) {
    EngineRegisterClose(kSlotFpt, FptClose);
    if (!out_handle || !name) return XB_FAIL(kErrNullParameter);
    EngineSetStatus(0);

    int32_t handle = -1;
    FptFile *fpt = nullptr;
    if (EngineAllocHandle(&handle, kSlotFpt, (void **)&fpt, sizeof(FptFile)) != 0) {
        *out_handle = -1;
        return XB_PASS();
    }
    // Until FileOpen succeeds, this mark keeps FailOpen and FptClose from closing a file that was
    // never opened.
    fpt->file = XB_INVALID_FILE;

    if (FileOpen(&fpt->file, name, access, &fpt->state_flags) != 0) {
        int32_t status = EngineGetStatus();
        XB_REPORT(status);
        fpt->file = XB_INVALID_FILE;
        return FailOpen(out_handle, handle, fpt, status);
    }
    // FptRead and FptRefresh re-read the next free block and the file size only under kStateStale,
    // so an unshared file keeps the values found here.
    if (fpt->state_flags & kStateShared) fpt->state_flags |= kStateStale;

    // The file is already open at this point, so a refused code has to go through FailOpen to
    // release both file and handle.
    int8_t code = (int8_t)(access & kAccessDialectMask);
    if (code != 0 && code != 4 && code != 8) {
        XB_FAIL(kErrInvalidVersion);
        return FailOpen(out_handle, handle, fpt, kErrInvalidVersion);
    }

    int64_t size = 0;
    if (FileSize(fpt->file, &size) != 0) {
        int32_t status = EngineGetStatus();
        XB_REPORT(status);
        return FailOpen(out_handle, handle, fpt, status);
    }
    if (size < kMinFileSize) {
        XB_FAIL(kErrNotDbt);
        return FailOpen(out_handle, handle, fpt, kErrNotDbt);
    }

    uint8_t header[kHeaderBytes];
    if (FileReadAt(fpt->file, 0, header, kHeaderBytes) != 0) {
        int32_t status = EngineGetStatus();
        XB_REPORT(status);
        return FailOpen(out_handle, handle, fpt, status);
    }
    // FptRead takes blocks from 1 up to one below this number: with 12 stored, block 11 is
    // readable and block 12 is refused.
    fpt->next_free_block = (int32_t)GetBE32(header + kOffsetNextFree);
    fpt->block_size = (int32_t)GetBE32(header + kOffsetBlockSize);
    // Bytes 00 00 00 40 give 64, which puts block 8 at offset 512. A value with its top bit set
    // turns negative and fails the lower bound.
    if (fpt->block_size < kMinBlockSize || fpt->block_size > kMaxBlockSize) {
        XB_FAIL(kErrPageSize);
        return FailOpen(out_handle, handle, fpt, kErrPageSize);
    }
    fpt->file_size = size;
    *out_handle = handle;
    return EngineSetStatus(0);
}

int32_t FptClose(int32_t handle) {
    FptFile *fpt = (FptFile *)EngineSlotRecord(handle, kSlotFpt);
    if (!fpt) return XB_FAIL(kErrInvalidHandle);
    EngineSetStatus(0);
    int32_t status = 0;
    if (fpt->file != XB_INVALID_FILE && FileClose(fpt->file) != 0) {
        status = EngineGetStatus();
        XB_REPORT(status);
    }
    // The handle is freed even when closing the file failed; the saved status still reaches the
    // caller.
    EngineFreeHandle(handle);
    return EngineSetStatus(status);
}
