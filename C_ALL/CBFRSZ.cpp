/* The number of page buffers of an open NTX: enlarging and shrinking the
 * cache of 1024-byte index pages, or reporting its size. */
#define XB_MODULE "C_ALL/CBFRSZ"
#include "engine.h"
#include "ntx.h"

int32_t NtxSetBuffers(int32_t handle, uint16_t *count, int32_t mode) {
    if (!count) return XB_FAIL(kErrNullParameter);
    NtxFile *ntx = (NtxFile *)EngineSlotRecord(handle, kSlotNtx);
    if (!ntx) return XB_FAIL(kErrInvalidHandle);
    EngineSetStatus(0);
    int32_t wanted = *count;
    int32_t status = PageCacheSetBuffers(&ntx->cache, &wanted, mode, kNtxMinBuffers);
    if (status < 0) return XB_FAIL(status);
    *count = (uint16_t)wanted;
    return EngineSetStatus(status);
}
