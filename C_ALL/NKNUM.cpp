/* Numeric keys of NDX files: the value as an 8-byte floating-point number
 * in the machine's (little-endian) byte order. */
#define XB_MODULE "C_ALL/NKNUM"
#include <string.h>

#include "mdx.h"

int32_t NdxKeyFromNumber(char *out_key, double value) {
    if (!out_key) return XB_FAIL(kErrNullParameter);
    memcpy(out_key, &value, sizeof value);
    return EngineSetStatus(0);
}
