/* Description of an open MDX tag: name, key length and type, order flags
 * and key expression, copied from the tag's loaded header. */
#define XB_MODULE "C_ALL/MTINFO"
#include <string.h>

#include "mdx.h"

int32_t MdxTagInfo(int32_t tag_handle, MdxTagInfoRecord *out_info) {
    if (!out_info) return XB_FAIL(kErrNullParameter);
    MdxFile *f = nullptr;
    MdxTag *t = nullptr;
    if (MdxCheckTag(tag_handle, &f, &t) < 0) return XB_PASS();
    memcpy(out_info->tag_name, t->name, sizeof t->name);
    out_info->key_length = t->key_length;
    out_info->key_type = t->key_type == 0 ? 'C' : t->key_type;
    out_info->flags = t->flags;
    size_t length = strlen(t->expression);
    out_info->expression_length = (int32_t)length;
    out_info->descending = (t->flags & kMdxDescending) ? 1 : 0;
    size_t n = length + 1 < sizeof out_info->expression ? length + 1 : sizeof out_info->expression;
    memcpy(out_info->expression, t->expression, n);
    return EngineSetStatus(0);
}
