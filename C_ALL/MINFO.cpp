/* Description of an open MDX file: its number of tags, access bits and
 * name, copied from the file's record. */
#define XB_MODULE "C_ALL/MINFO"
#include <string.h>

#include "mdx.h"

int32_t MdxInfo(int32_t file_handle, MdxInfoRecord *out_info) {
    if (!out_info) return XB_FAIL(kErrNullParameter);
    MdxFile *f = MdxFileOf(file_handle);
    if (!f) return XB_FAIL(kErrInvalidHandle);
    out_info->tag_count = f->tag_count;
    int32_t access = out_info->access & ~7;
    if (f->state_flags & kStateReadOnly) access |= 1;
    if (f->state_flags & kStateShared) access |= 2;
    out_info->access = access;
    memcpy(out_info->file_name, f->name, sizeof out_info->file_name);
    out_info->header_lock = 0;
    return EngineSetStatus(0);
}
