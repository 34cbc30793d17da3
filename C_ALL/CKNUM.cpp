/* Numeric search keys for NTX indexes: the value as the text the index
 * stores, zero-padded to the key size, rounded to the key's decimals, with
 * the characters of negative values mapped so that keys sort like values. */
#define XB_MODULE "C_ALL/CKNUM"
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "engine.h"
#include "ntx.h"

namespace {

/* "%+040.17lf" writes a sign, 21 integer digits, the point and 17 decimals
 * for every value below 10^21 in magnitude. */
const int kTextLength = 40;
const int kPoint = 22;
const int kDecimalsWritten = 17;
/* The last position an exact half looks at for a non-zero digit. */
const int kHalfScanEnd = 37;
/* Longest key that holds digits only: the 21 integer digits. */
const int kMaxKeyDigits = kPoint - 1;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int32_t NtxKeyFromNumber(int32_t handle, char *out_key, double value) {
    NtxFile *ntx = (NtxFile *)EngineSlotRecord(handle, kSlotNtx);
    if (!ntx) return XB_FAIL(kErrInvalidHandle);
    if (!out_key) return XB_FAIL(kErrNullParameter);
    int length = ntx->key_size;
    int decimals = ntx->decimals;
    // The key is cut from the formatted text: it must fit the integer digits
    // (and, with decimals, the point and the decimals written).
    if (length > kMaxKeyDigits) return XB_FAIL(kErrKeyLength);
    if (decimals > 0 && (decimals > kDecimalsWritten || decimals + 1 > length)) return XB_FAIL(kErrDecimals);
    if (!isfinite(value) || fabs(value) >= 1e21) return XB_FAIL(kErrBadData);

    // Negative zero is written with a sign; its key is that of zero.
    if (value == 0.0) value = 0.0;
    char text[64];
    snprintf(text, sizeof text, "%+040.17lf", value);
    EngineRadixToPoint(text);  // the same key in every locale
    const int written = (int)strlen(text);
    if (written != kTextLength || text[kPoint] != '.') return XB_FAIL(kErrBadData);

    // Characters start .. end - 1 make the key; the digit at `round_at`
    // decides the rounding.
    int start, end;
    if (decimals == 0) {
        start = kPoint - length;
        end = kPoint;
    } else {
        start = kPoint - (length - decimals - 1);
        end = kPoint + decimals + 1;
    }
    int round_at = end == kPoint ? kPoint + 1 : end;

    int32_t status = 0;
    bool up = false;
    if (round_at < kTextLength) {
        char decider = text[round_at];
        if (decider > '5') up = true;
        else if (decider == '5')
            for (int i = round_at + 1; i <= kHalfScanEnd; ++i)
                if (text[i] != '0') up = true;
    }
    if (up) {
        bool carry = true;
        for (int i = end - 1; i >= start && carry; --i) {
            if (!IsDigit(text[i])) continue;
            if (text[i] == '9') {
                text[i] = '0';
            } else {
                ++text[i];
                carry = false;
            }
        }
        if (carry) status = kWarnRounded;
    }
    memcpy(out_key, text + start, (size_t)length);
    out_key[length] = '\0';
    if (text[0] == '-')
        for (int i = 0; i < length; ++i)
            if (out_key[i] != '.') out_key[i] = (char)(92 - out_key[i]);
    return EngineSetStatus(status);
}
