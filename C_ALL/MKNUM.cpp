/* Numeric keys of MDX tags: the 12-byte packed decimal form built from the
 * value's text with six decimals: an exponent byte, a sign byte and up to 20
 * digits, two to a byte. */
#define XB_MODULE "C_ALL/MKNUM"
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "mdx.h"

namespace {

enum {
    kPackedKeyLength = 12,
    kPackedExponent = 0,
    kPackedSign = 1,
    kPackedDigits = 2,
    kPackedMaxDigits = 20,
    kExponentBase = 52,
};

const uint8_t kNegative = 0x80;

/* Values from 10^20 on have more digits before the point than the key
 * holds. */
const double kPackedLimit = 1e20;

void PutDigit(uint8_t *key, int32_t index, char digit) {
    uint8_t value = (uint8_t)(digit & 0x0F);
    uint8_t &b = key[kPackedDigits + index / 2];
    b = (uint8_t)(index % 2 == 0 ? (b | (value << 4)) : (b | value));
}

}  // namespace

int32_t MdxKeyFromNumber(char *out_key, double value) {
    if (!out_key) return XB_FAIL(kErrNullParameter);
    if (!(fabs(value) < kPackedLimit)) return XB_FAIL(kErrBadData);  // also NaN
    char text[64];
    snprintf(text, sizeof text, "%lf", value);
    EngineRadixToPoint(text);  // the same key in every locale
    uint8_t key[kPackedKeyLength] = {0};
    key[kPackedExponent] = kExponentBase;
    key[kPackedSign] = 1;
    const char *p = text;
    while (*p == ' ') ++p;
    if (*p == '-') {
        key[kPackedSign] |= kNegative;
        ++p;
    } else if (*p == '+') {
        ++p;
    }
    while (*p == '0') ++p;
    int32_t stored = 0;
    if (*p == '.') {
        ++p;
        int32_t zeros = 0;
        while (*p == '0') ++p, ++zeros;
        for (; *p >= '0' && *p <= '9' && stored < kPackedMaxDigits; ++p) PutDigit(key, stored++, *p);
        key[kPackedExponent] = (uint8_t)(kExponentBase - zeros);
    } else {
        int32_t before = 0;
        for (; *p >= '0' && *p <= '9' && stored < kPackedMaxDigits; ++p, ++before) PutDigit(key, stored++, *p);
        if (*p == '.') ++p;
        for (; *p >= '0' && *p <= '9' && stored < kPackedMaxDigits; ++p) PutDigit(key, stored++, *p);
        key[kPackedExponent] = (uint8_t)(kExponentBase + before);
    }
    memcpy(out_key, key, sizeof key);
    return EngineSetStatus(0);
}
