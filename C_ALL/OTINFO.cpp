/* FoxPro CDX tags: the description of an open tag (name, key length and
 * type, unique, compact and descending flags, expression). */
#define XB_MODULE "C_ALL/OTINFO"
#include <string.h>

#include "cdx.h"
#include "engine.h"

// Resolves the tag handle, then fills the caller's cleared record from the open tag and its file
// in memory, with no page read; a bad handle is reported before a null record.
int32_t CdxTagInfo(int32_t tag_handle, CdxTagInfoRecord *out_info) {
    CdxFile *f = nullptr;
    CdxTag *tag = nullptr;
    int32_t status = CdxResolve(tag_handle, &f, &tag);
    if (status != 0) return XB_FAIL(status);
    if (!out_info) return XB_FAIL(kErrNullParameter);
    memset(out_info, 0, sizeof *out_info);
    memcpy(out_info->tag_name, tag->name, sizeof tag->name);
    out_info->key_length = tag->key_length;
    out_info->key_type = tag->key_type;
    out_info->flags = tag->flags & kCdxTagUnique;
    // Compactness comes from the file's layout flags, not from the tag's own.
    if (f->layout_flags & kCdxOptCompact) out_info->flags |= kCdxTagCompactFlag;
    // Descending and collated bits are passed on only when the tag's layout is nonzero.
    if (tag->layout) out_info->flags |= tag->flags & (kCdxTagDescending | kCdxTagCollated);
    size_t length = strlen(tag->expression);
    out_info->expression_length = (int32_t)length;
    memcpy(out_info->expression, tag->expression,
           length + 1 < sizeof out_info->expression ? length + 1 : sizeof out_info->expression);
    return EngineSetStatus(0);
}
