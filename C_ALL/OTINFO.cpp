/* FoxPro CDX tags: the description of an open tag (name, key length and
 * type, unique, compact and descending flags, expression). */
#define XB_MODULE "C_ALL/OTINFO"
#include "cdx.h"

namespace {

/* The tag's name, and whether the file is of the compact layout. */
void FillTag(const CdxFile &f, const CdxTag &tag, CdxTagInfoRecord *out) {
    memcpy(out->tag_name, tag.name, sizeof tag.name);
    if (f.layout_flags & kCdxOptCompact) out->flags |= kCdxTagCompactFlag;
}

}  // namespace

int32_t CdxTagInfo(int32_t tag_handle, CdxTagInfoRecord *out_info) {
    const int32_t status = CdxDescribeTag(tag_handle, out_info, FillTag);
    return status != 0 ? XB_FAIL(status) : EngineSetStatus(0);
}
