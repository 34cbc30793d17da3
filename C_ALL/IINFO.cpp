/* FoxPro IDX files: the description of an open index (file name, access,
 * key length and type, unique and descending flags, layout, expression). */
#define XB_MODULE "C_ALL/IINFO"
#include "cdx.h"

namespace {

/* The file's name and access and the layout, besides what every tag's
 * description gives. */
void FillIndex(const CdxFile &f, const CdxTag &tag, IdxInfoRecord *out) {
    memcpy(out->file_name, f.name, sizeof out->file_name);
    out->file_name[sizeof out->file_name - 1] = '\0';
    out->access_bits = ((f.state_flags & kStateReadOnly) ? 1 : 0) | ((f.state_flags & kStateShared) ? 2 : 0);
    out->layout_code = tag.layout ? 8 : 3;
    out->header_lock_state = 0;
}

}  // namespace

int32_t IdxInfo(int32_t tag_handle, IdxInfoRecord *out_info) {
    const int32_t status = CdxDescribeTag(tag_handle, out_info, FillIndex);
    return status != 0 ? XB_FAIL(status) : EngineSetStatus(0);
}
