/* FoxPro IDX and CDX tags: the key type, which decides the pad byte of
 * compact-leaf keys and whether searches compare only the text's length. */
#define XB_MODULE "C_ALL/OKTYPE"
#include "cdx.h"
#include "engine.h"

int32_t CdxSetKeyType(int32_t tag_handle, int32_t type) {
    CdxFile *f = nullptr;
    CdxTag *tag = nullptr;
    int32_t status = CdxResolve(tag_handle, &f, &tag);
    if (status != 0) return XB_FAIL(status);
    if (type >= 'a' && type <= 'z') type -= 'a' - 'A';
    if (type == 'C') {
        tag->pad_byte = ' ';
    } else if (type == 'D' || type == 'L' || type == 'N' || (type >= 1 && type <= 6) ||
               // Visual FoxPro integer, currency, double and date-time keys.
               type == 'I' || type == 'Y' || type == 'B' || type == 'T') {
        tag->pad_byte = 0;
    } else {
        return XB_FAIL(kErrKeyType);
    }
    tag->key_type = (uint8_t)type;
    return EngineSetStatus(0);
}

int32_t IdxSetKeyType(int32_t tag_handle, int32_t type) {
    if (CdxSetKeyType(tag_handle, type) < 0) return XB_PASS();
    return EngineGetStatus();
}
