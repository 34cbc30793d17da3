/* FoxPro IDX and CDX tags: the stored key expression (blanks removed, upper
 * case) as read from the index or tag header. */
#define XB_MODULE "C_ALL/OTEXPR"
#include <string.h>

#include "cdx.h"
#include "engine.h"

int32_t CdxKeyExpression(int32_t tag_handle, char *buffer) {
    CdxFile *f = nullptr;
    CdxTag *tag = nullptr;
    int32_t status = CdxResolve(tag_handle, &f, &tag);
    if (status != 0) return XB_FAIL(status);
    if (!buffer) return XB_FAIL(kErrNullParameter);
    strcpy(buffer, tag->expression);
    return EngineSetStatus(0);
}

int32_t IdxKeyExpression(int32_t tag_handle, char *buffer) {
    if (CdxKeyExpression(tag_handle, buffer) < 0) return XB_PASS();
    return EngineGetStatus();
}
