/* Opening and closing dBASE memo files (DBT). The header block gives the
 * block size of the dBASE IV layout; the dBASE III layout always uses
 * 512-byte blocks. */
#define XB_MODULE "C_ALL/TOPEN"
#include "engine.h"
#include "memo.h"

namespace {

enum {
    kHeaderBytes = 24,
    kOffsetBlockSize = 20,  // dBASE IV: signed 16-bit block size
    kMaxBlockSize = 16384,
    kMinSizeDbase3 = 512,
    kMinSizeDbase4 = 24,
};

/* Takes down a half-opened file and yields the first failure. */
int32_t FailOpen(int32_t *out_handle, int32_t handle, DbtFile *dbt, int32_t status) {
    if (dbt->file != XB_INVALID_FILE) FileClose(dbt->file);
    EngineFreeHandle(handle);
    *out_handle = -1;
    return EngineSetStatus(status);
}

}  // namespace

int32_t DbtOpen(int32_t *out_handle, const char *name, uint32_t access) {
    EngineRegisterClose(kSlotDbt, DbtClose);
    if (!out_handle || !name) return XB_FAIL(kErrNullParameter);
    EngineSetStatus(0);

    int32_t handle = -1;
    DbtFile *dbt = nullptr;
    if (EngineAllocHandle(&handle, kSlotDbt, (void **)&dbt, sizeof(DbtFile)) != 0) {
        *out_handle = -1;
        return XB_PASS();
    }
    dbt->file = XB_INVALID_FILE;
    dbt->layout_code = (int8_t)(access & kAccessDialectMask);

    if (FileOpen(&dbt->file, name, access, &dbt->state_flags) != 0) {
        int32_t status = EngineGetStatus();
        XB_REPORT(status);
        dbt->file = XB_INVALID_FILE;
        return FailOpen(out_handle, handle, dbt, status);
    }
    if (dbt->state_flags & kStateShared) dbt->state_flags |= kStateStale;

    uint8_t code = (uint8_t)dbt->layout_code;
    if (code > 7 || code == 4) {
        XB_FAIL(kErrInvalidVersion);
        return FailOpen(out_handle, handle, dbt, kErrInvalidVersion);
    }
    if (code == 0) dbt->layout_code = kDbtLayoutDbase3;
    bool dbase4 = dbt->layout_code == kDbtLayoutDbase4;

    int64_t size = 0;
    if (FileSize(dbt->file, &size) != 0) {
        int32_t status = EngineGetStatus();
        XB_REPORT(status);
        return FailOpen(out_handle, handle, dbt, status);
    }
    if (size < (dbase4 ? kMinSizeDbase4 : kMinSizeDbase3)) {
        XB_FAIL(kErrNotDbt);
        return FailOpen(out_handle, handle, dbt, kErrNotDbt);
    }

    uint8_t header[kHeaderBytes];
    if (FileReadAt(dbt->file, 0, header, kHeaderBytes) != 0) {
        int32_t status = EngineGetStatus();
        XB_REPORT(status);
        return FailOpen(out_handle, handle, dbt, status);
    }
    if (dbase4) {
        int32_t block_size = (int16_t)GetLE16(header + kOffsetBlockSize);
        // A block size of 0 or below cannot place any block: refused like
        // one that is too large, before anything divides by it.
        if (block_size > kMaxBlockSize || block_size <= 0) {
            XB_FAIL(kErrPageSize);
            return FailOpen(out_handle, handle, dbt, kErrPageSize);
        }
        dbt->block_size = block_size;
    } else {
        dbt->block_size = kDbt3ChunkSize;
    }

    int64_t count = size / dbt->block_size;
    if (count > INT32_MAX) count = INT32_MAX;
    dbt->block_count = count < 1 ? 1 : (int32_t)count;
    dbt->file_size = size;
    *out_handle = handle;
    return EngineSetStatus(0);
}

int32_t DbtClose(int32_t handle) {
    DbtFile *dbt = (DbtFile *)EngineSlotRecord(handle, kSlotDbt);
    if (!dbt) return XB_FAIL(kErrInvalidHandle);
    EngineSetStatus(0);
    int32_t status = 0;
    if (dbt->file != XB_INVALID_FILE && FileClose(dbt->file) != 0) {
        status = EngineGetStatus();
        XB_REPORT(status);
    }
    EngineFreeHandle(handle);
    return EngineSetStatus(status);
}
