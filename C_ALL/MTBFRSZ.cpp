/* The number of page buffers of an open dBASE index file (NDX or MDX): set
 * or read. Shrinking drops the pages the released buffers held. */
#define XB_MODULE "C_ALL/MTBFRSZ"
#include "mdx.h"

int32_t MdxSetBuffers(int32_t file_handle, int16_t *count, int32_t mode) {
    if (!count) return XB_FAIL(kErrNullParameter);
    MdxFile *f = MdxFileOf(file_handle);
    if (!f) return XB_FAIL(kErrInvalidHandle);
    EngineSetStatus(0);
    int32_t wanted = *count;
    int32_t status = PageCacheSetBuffers(&f->cache, &wanted, mode, kMdxMinBuffers);
    if (status < 0) return XB_FAIL(status);
    *count = (int16_t)wanted;
    return EngineSetStatus(status);
}

int32_t NdxSetBuffers(int32_t handle, int16_t *count, int32_t mode) { return MdxSetBuffers(handle, count, mode); }
