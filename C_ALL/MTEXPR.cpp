/* The key expression of an open NDX or MDX tag, whole, as loaded from the
 * tag header (blanks removed, upper case). */
#define XB_MODULE "C_ALL/MTEXPR"
#include <string.h>

#include "mdx.h"

int32_t MdxKeyExpression(int32_t tag_handle, char *out_expression) {
    if (!out_expression) return XB_FAIL(kErrNullParameter);
    MdxFile *f = nullptr;
    MdxTag *t = nullptr;
    if (MdxCheckTag(tag_handle, &f, &t) < 0) return XB_PASS();
    memcpy(out_expression, t->expression, strlen(t->expression) + 1);
    return EngineSetStatus(0);
}

int32_t NdxKeyExpression(int32_t handle, char *out_expression) { return MdxKeyExpression(handle, out_expression); }
