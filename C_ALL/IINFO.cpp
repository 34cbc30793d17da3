/* FoxPro IDX files: the description of an open index (file name, access,
 * key length and type, unique and descending flags, layout, expression). */
#define XB_MODULE "C_ALL/IINFO"
#include <string.h>

#include "cdx.h"
#include "engine.h"

// The handle is resolved before out_info is checked, so a bad handle is reported even when
// out_info is null; on either failure the caller's record is left untouched.
int32_t IdxInfo(int32_t tag_handle, IdxInfoRecord *out_info) {
    CdxFile *f = nullptr;
    CdxTag *tag = nullptr;
    int32_t status = CdxResolve(tag_handle, &f, &tag);
    if (status != 0) return XB_FAIL(status);
    if (!out_info) return XB_FAIL(kErrNullParameter);
    memset(out_info, 0, sizeof *out_info);
    memcpy(out_info->file_name, f->name, sizeof out_info->file_name);
    out_info->file_name[sizeof out_info->file_name - 1] = '\0';
    // Read-only adds 1 and shared adds 2, so a file that is both gives 3 and one that is neither
    // gives 0.
    out_info->access_bits = ((f->state_flags & kStateReadOnly) ? 1 : 0) | ((f->state_flags & kStateShared) ? 2 : 0);
    out_info->key_length = tag->key_length;
    out_info->key_type = tag->key_type;
    out_info->flags = tag->flags & kCdxTagUnique;
    // With a zero layout only the unique bit is passed on, even if the tag's flags carry the
    // descending or collated bits.
    if (tag->layout) out_info->flags |= tag->flags & (kCdxTagDescending | kCdxTagCollated);
    out_info->layout_code = tag->layout ? 8 : 3;
    out_info->header_lock_state = 0;
    size_t length = strlen(tag->expression);
    out_info->expression_length = (int32_t)length;
    memcpy(out_info->expression, tag->expression,
           length + 1 < sizeof out_info->expression ? length + 1 : sizeof out_info->expression);
    return EngineSetStatus(0);
}
