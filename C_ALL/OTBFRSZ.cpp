/* FoxPro IDX and CDX files: the number of 512-byte page buffers that the
 * file's page cache keeps (at least 4). */
#define XB_MODULE "C_ALL/OTBFRSZ"
#include "cdx.h"
#include "engine.h"

int32_t CdxSetBuffers(int32_t handle, int32_t *count, int32_t mode) {
    if (!count) return XB_FAIL(kErrNullParameter);
    CdxFile *f = nullptr;
    int32_t status = handle < 0 ? kErrInvalidHandle : CdxResolve(handle & 0xFFFF, &f, nullptr);
    if (status != 0) return XB_FAIL(status);
    EngineSetStatus(0);
    status = PageCacheSetBuffers(&f->cache, count, mode, kCdxMinBuffers);
    if (status != 0) return XB_FAIL(status);
    return 0;
}

int32_t IdxSetBuffers(int32_t handle, int32_t *count, int32_t mode) {
    if (CdxSetBuffers(handle, count, mode) < 0) return XB_PASS();
    return EngineGetStatus();
}
