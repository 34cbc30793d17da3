/* FoxPro index keys for numbers: the 8-byte big-endian double, sign bit set
 * for values with a clear sign, all bytes inverted for the others, so that
 * keys compare like the values; and the 4-byte keys of Visual FoxPro
 * integers, big-endian with the sign bit flipped. */
#define XB_MODULE "C_ALL/OKNUM"
#include <string.h>

#include "cdx.h"
#include "engine.h"

int32_t CdxKeyFromNumber(uint8_t *out_key, double value) {
    if (!out_key) return XB_FAIL(kErrNullParameter);
    uint64_t bits = 0;
    memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 8; ++i) out_key[i] = (uint8_t)(bits >> (56 - 8 * i));
    if (out_key[0] & 0x80) {
        for (int i = 0; i < 8; ++i) out_key[i] = (uint8_t)~out_key[i];
    } else {
        out_key[0] |= 0x80;
    }
    return EngineSetStatus(0);
}

int32_t IdxKeyFromNumber(uint8_t *out_key, double value) {
    if (CdxKeyFromNumber(out_key, value) < 0) return XB_PASS();
    return EngineGetStatus();
}

int32_t CdxKeyFromInteger(uint8_t *out_key, int32_t value) {
    if (!out_key) return XB_FAIL(kErrNullParameter);
    const uint32_t v = (uint32_t)value ^ 0x80000000u;
    for (int i = 0; i < kCdxIntegerKeySize; ++i) out_key[i] = (uint8_t)(v >> (24 - 8 * i));
    return EngineSetStatus(0);
}
