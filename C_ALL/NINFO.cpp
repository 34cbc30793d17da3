/* Description of an open NDX file: name, access bits, key length and type,
 * uniqueness and key expression, copied from its loaded header. */
#define XB_MODULE "C_ALL/NINFO"
#include <string.h>

#include "mdx.h"

int32_t NdxInfo(int32_t handle, NdxInfoRecord *out_info) {
    if (!out_info) return XB_FAIL(kErrNullParameter);
    MdxFile *f = nullptr;
    MdxTag *t = nullptr;
    if (MdxCheckTag(handle, &f, &t) < 0) return XB_PASS();
    memcpy(out_info->file_name, f->name, sizeof out_info->file_name);
    int32_t access = out_info->access & ~7;
    if (f->state_flags & kStateReadOnly) access |= 1;
    if (f->state_flags & kStateShared) access |= 2;
    out_info->access = access;
    out_info->key_length = t->key_length;
    out_info->key_type = t->key_type == 0 ? 'C' : 'N';
    out_info->flags = (t->flags & kMdxUnique) ? kMdxUnique : 0;
    out_info->header_lock = 0;
    size_t length = strlen(t->expression);
    out_info->expression_length = (int32_t)length;
    size_t n = length + 1 < sizeof out_info->expression ? length + 1 : sizeof out_info->expression;
    memcpy(out_info->expression, t->expression, n);
    return EngineSetStatus(0);
}
