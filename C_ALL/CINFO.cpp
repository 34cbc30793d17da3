/* The description of an open NTX: file name, access, key size, decimals,
 * unique and descending flags and the key expression from the header. */
#define XB_MODULE "C_ALL/CINFO"
#include <string.h>

#include "engine.h"
#include "ntx.h"

int32_t NtxInfo(int32_t handle, NtxInfoRecord *info) {
    if (!info) return XB_FAIL(kErrNullParameter);
    NtxFile *ntx = (NtxFile *)EngineSlotRecord(handle, kSlotNtx);
    if (!ntx) return XB_FAIL(kErrInvalidHandle);
    memcpy(info->file_name, ntx->name, sizeof info->file_name);
    info->access &= ~(uint32_t)7;
    if (ntx->state_flags & kStateReadOnly) info->access |= 1;
    if (ntx->state_flags & kStateShared) info->access |= 2;
    info->key_length = ntx->key_size;
    info->key_type = '?';
    info->flags = ntx->flags & (kNtxUnique | kNtxDescending);
    info->header_flags = info->flags;
    if (strncmp(ntx->expression, "DESCEND", 7) == 0) info->flags |= kNtxDescending;
    info->decimals = ntx->decimals;
    info->header_lock = 0;
    size_t length = strlen(ntx->expression);
    info->expression_length = (int32_t)length;
    size_t copy = length + 1 < sizeof info->expression ? length + 1 : sizeof info->expression;
    memcpy(info->expression, ntx->expression, copy);
    return EngineSetStatus(0);
}
