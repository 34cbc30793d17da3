/* The key expression of an open NTX as stored at open (blanks removed,
 * upper case), copied whole into the caller's buffer. */
#define XB_MODULE "C_ALL/CEXPR"
#include <string.h>

#include "engine.h"
#include "ntx.h"

int32_t NtxKeyExpression(int32_t handle, char *buffer) {
    if (!buffer) return XB_FAIL(kErrNullParameter);
    NtxFile *ntx = (NtxFile *)EngineSlotRecord(handle, kSlotNtx);
    if (!ntx) return XB_FAIL(kErrInvalidHandle);
    memcpy(buffer, ntx->expression, strlen(ntx->expression) + 1);
    return EngineSetStatus(0);
}
