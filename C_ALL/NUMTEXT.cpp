/* Numbers in text, read and written the same whatever locale the host
 * process runs in. The C library's conversions follow the process locale
 * (a decimal comma, other blanks): field texts and index keys are read and
 * written here with the rules of the C locale instead. Reading gives the
 * correctly rounded double, as the C library's strtod does in the C locale:
 * the decimal value is worked out exactly in integers, then rounded once. */
#define XB_MODULE "C_ALL/NUMTEXT"
#include <locale.h>
#include <math.h>
#include <string.h>

#include "engine.h"

namespace {

bool IsSpaceC(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
char Lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

/* The text within its length and before a zero byte. */
struct Text {
    const char *p;
    size_t n;
    char At(size_t i) const { return i < n ? p[i] : '\0'; }
    bool StartsWithWord(size_t i, const char *word) const {
        for (size_t k = 0; word[k]; ++k)
            if (Lower(At(i + k)) != word[k]) return false;
        return true;
    }
};

Text Bounded(const char *text, size_t length) {
    const void *zero = memchr(text, '\0', length);
    return Text{text, zero ? (size_t)((const char *)zero - text) : length};
}

/* The double nearest to q × 2^e (ties to even); sticky says that the exact
 * value lies above q × 2^e by less than 2^e. Subnormal results are rounded
 * at their own last place; beyond the largest double the result is
 * infinite. */
double RoundToDouble(uint64_t q, int32_t e, bool sticky, bool negative) {
    double magnitude = 0.0;
    if (q != 0) {
        while (!(q >> 63)) {
            q <<= 1;
            --e;
        }
        const int32_t top = e + 63;  // the exponent of the leading bit
        int32_t keep = top >= -1022 ? 53 : top + 1075;
        if (top > 1023) {
            magnitude = HUGE_VAL;
        } else if (keep >= 0) {
            uint64_t mantissa = 0;
            bool up;
            if (keep == 0) {
                // Below half the smallest subnormal unless more follows.
                up = (q << 1) != 0 || sticky;
            } else {
                const int32_t drop = 64 - keep;
                mantissa = q >> drop;
                const uint64_t rest = q & ((1ULL << drop) - 1), half = 1ULL << (drop - 1);
                up = rest > half || (rest == half && (sticky || (mantissa & 1)));
            }
            if (up) ++mantissa;
            magnitude = ldexp((double)mantissa, top - keep + 1);
        }
    }
    return negative ? -magnitude : magnitude;
}

/* Unsigned integers of up to kLimbs 32-bit limbs, least significant first;
 * big enough for every decimal text a double can need (768 significant
 * digits and exponents to the end of the double range). */
struct Big {
    enum { kLimbs = 120 };
    uint32_t limb[kLimbs];
    int32_t used;  // limbs in use; the top one is not 0

    void Set(uint32_t v) {
        used = v ? 1 : 0;
        limb[0] = v;
    }
    void MulAdd(uint32_t m, uint32_t a) {
        uint64_t carry = a;
        for (int32_t i = 0; i < used; ++i) {
            carry += (uint64_t)limb[i] * m;
            limb[i] = (uint32_t)carry;
            carry >>= 32;
        }
        if (carry && used < kLimbs) limb[used++] = (uint32_t)carry;
    }
    int32_t Bits() const {
        if (used == 0) return 0;
        return 32 * (used - 1) + (32 - __builtin_clz(limb[used - 1]));
    }
    void ShiftLeft(int32_t bits) {
        if (used == 0 || bits <= 0) return;
        const int32_t whole = bits / 32, part = bits % 32;
        int32_t n = used + whole + 1;
        if (n > kLimbs) n = kLimbs;
        for (int32_t i = n - 1; i >= 0; --i) {
            const int32_t from = i - whole;
            uint32_t v = 0;
            if (from >= 0 && from < used) v = limb[from] << part;
            if (part && from - 1 >= 0 && from - 1 < used) v |= limb[from - 1] >> (32 - part);
            limb[i] = v;
        }
        used = n;
        while (used > 0 && limb[used - 1] == 0) --used;
    }
    void ShiftRightOne() {
        for (int32_t i = 0; i < used; ++i) limb[i] = (limb[i] >> 1) | (i + 1 < used ? limb[i + 1] << 31 : 0);
        while (used > 0 && limb[used - 1] == 0) --used;
    }
    int Compare(const Big &o) const {
        if (used != o.used) return used < o.used ? -1 : 1;
        for (int32_t i = used - 1; i >= 0; --i)
            if (limb[i] != o.limb[i]) return limb[i] < o.limb[i] ? -1 : 1;
        return 0;
    }
    void Subtract(const Big &o) {  // *this >= o
        int64_t borrow = 0;
        for (int32_t i = 0; i < used; ++i) {
            int64_t d = (int64_t)limb[i] - (i < o.used ? o.limb[i] : 0) - borrow;
            borrow = d < 0;
            limb[i] = (uint32_t)(d + (borrow << 32));
        }
        while (used > 0 && limb[used - 1] == 0) --used;
    }
    void PowerOfFive(int32_t k) {
        Set(1);
        for (; k >= 13; k -= 13) MulAdd(1220703125u, 0);  // 5^13
        uint32_t rest = 1;
        while (k-- > 0) rest *= 5;
        MulAdd(rest, 0);
    }
};

/* num / den × 2^e2 as a double: the quotient is scaled to 64 bits and
 * divided exactly; its remainder is the sticky part. */
double RoundQuotient(Big &num, Big &den, int32_t e2, bool sticky, bool negative) {
    const int32_t s = 63 - num.Bits() + den.Bits();  // num × 2^s / den in [2^62, 2^64)
    if (s > 0) num.ShiftLeft(s);
    else
        den.ShiftLeft(-s);
    e2 -= s;
    den.ShiftLeft(63);
    uint64_t q = 0;
    for (int bit = 63; bit >= 0; --bit) {
        if (num.Compare(den) >= 0) {
            num.Subtract(den);
            q |= 1ULL << bit;
        }
        den.ShiftRightOne();
    }
    return RoundToDouble(q, e2, sticky || num.used != 0, negative);
}

/* More significant digits than this never change the rounding: the rest
 * only counts as "more than these". */
const int32_t kMaxDigits = 780;
const int32_t kExponentLimit = 100000;

/* An exponent after the number at *i: the marker letter (either case), an
 * optional sign and at least one digit. Adds it to *exponent and moves *i
 * past it; without digits nothing is used. */
void ReadExponent(const Text &t, char marker, size_t *i, int32_t *exponent) {
    if (Lower(t.At(*i)) != marker) return;
    size_t j = *i + 1;
    bool minus = false;
    if (t.At(j) == '+' || t.At(j) == '-') minus = t.At(j++) == '-';
    if (!IsDigit(t.At(j))) return;
    int32_t x = 0;
    for (; IsDigit(t.At(j)); ++j)
        if (x < kExponentLimit) x = x * 10 + (t.At(j) - '0');
    *exponent += minus ? -x : x;
    *i = j;
}

/* Hexadecimal digits with an optional point and binary exponent, from i
 * (just after "0x"); 0 digits used means no number. */
double ReadHex(const Text &t, size_t i, bool negative, size_t *used) {
    uint64_t q = 0;
    int32_t e2 = 0, digits = 0;
    bool sticky = false, any = false, point = false;
    for (;; ++i) {
        const char c = t.At(i);
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        const int v = HexValue(c);
        if (v < 0) break;
        any = true;
        if (digits == 0 && v == 0) {
            if (point) e2 -= 4;
            continue;
        }
        if (digits < 16) {
            q = (q << 4) | (uint64_t)v;
            ++digits;
            if (point) e2 -= 4;
        } else {
            sticky |= v != 0;
            if (!point) e2 += 4;
        }
    }
    if (!any) return *used = 0, 0.0;
    ReadExponent(t, 'p', &i, &e2);
    *used = i;
    return RoundToDouble(q, e2, sticky, negative);
}

}  // namespace

double EngineTextToDouble(const char *text, size_t length, size_t *used) {
    size_t scratch = 0;
    if (!used) used = &scratch;
    *used = 0;
    if (!text) return 0.0;
    const Text t = Bounded(text, length);
    size_t i = 0;
    while (i < t.n && IsSpaceC(t.p[i])) ++i;
    bool negative = false;
    if (t.At(i) == '+' || t.At(i) == '-') negative = t.p[i++] == '-';

    if (t.StartsWithWord(i, "inf")) {
        *used = i + (t.StartsWithWord(i, "infinity") ? 8 : 3);
        return negative ? -HUGE_VAL : HUGE_VAL;
    }
    if (t.StartsWithWord(i, "nan")) {
        size_t j = i + 3;
        if (t.At(j) == '(') {
            size_t k = j + 1;
            while (IsDigit(t.At(k)) || (Lower(t.At(k)) >= 'a' && Lower(t.At(k)) <= 'z') || t.At(k) == '_') ++k;
            if (t.At(k) == ')') j = k + 1;
        }
        *used = j;
        return negative ? -NAN : NAN;
    }
    if (t.At(i) == '0' && Lower(t.At(i + 1)) == 'x') {
        size_t hex_used = 0;
        const double v = ReadHex(t, i + 2, negative, &hex_used);
        if (hex_used) {
            *used = hex_used;
            return v;
        }
        *used = i + 1;  // "0" alone
        return negative ? -0.0 : 0.0;
    }

    // Decimal: the significant digits (leading zeros dropped), and the power
    // of ten that scales them.
    Big num;
    num.Set(0);
    int32_t digits = 0, exponent = 0;
    bool any = false, point = false, sticky = false;
    uint32_t chunk = 0;
    int32_t in_chunk = 0;
    static const uint32_t kTens[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
    for (;; ++i) {
        const char c = t.At(i);
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (!IsDigit(c)) break;
        any = true;
        if (digits == 0 && c == '0') {
            if (point) --exponent;
            continue;
        }
        if (digits < kMaxDigits) {
            chunk = chunk * 10 + (uint32_t)(c - '0');
            if (++in_chunk == 9) {
                num.MulAdd(kTens[9], chunk);
                chunk = 0;
                in_chunk = 0;
            }
            ++digits;
            if (point) --exponent;
        } else {
            sticky |= c != '0';
            if (!point) ++exponent;
        }
    }
    if (!any) return 0.0;  // no number: nothing used
    if (in_chunk) num.MulAdd(kTens[in_chunk], chunk);
    ReadExponent(t, 'e', &i, &exponent);
    *used = i;
    if (digits == 0) return negative ? -0.0 : 0.0;
    // The value lies in [10^(digits - 1 + exponent), 10^(digits + exponent)).
    if (digits - 1 + exponent > 309) return negative ? -HUGE_VAL : HUGE_VAL;
    if (digits + exponent < -324) return negative ? -0.0 : 0.0;
    Big den;
    if (exponent >= 0) {
        // digits × 10^e = digits × 5^e × 2^e
        int32_t k = exponent;
        for (; k >= 13; k -= 13) num.MulAdd(1220703125u, 0);  // 5^13
        uint32_t rest = 1;
        while (k-- > 0) rest *= 5;
        num.MulAdd(rest, 0);
        den.Set(1);
        return RoundQuotient(num, den, exponent, sticky, negative);
    }
    den.PowerOfFive(-exponent);
    return RoundQuotient(num, den, exponent, sticky, negative);
}

int32_t EngineTextToLong(const char *text, size_t length, size_t *used) {
    size_t scratch = 0;
    if (!used) used = &scratch;
    *used = 0;
    if (!text) return 0;
    const Text t = Bounded(text, length);
    size_t i = 0;
    while (i < t.n && IsSpaceC(t.p[i])) ++i;
    bool negative = false;
    if (t.At(i) == '+' || t.At(i) == '-') negative = t.p[i++] == '-';
    if (!IsDigit(t.At(i))) return 0;
    // The magnitude saturates just past the 32-bit range, as the C
    // library's conversion to a 32-bit long does.
    const int64_t limit = (int64_t)INT32_MAX + 1;
    int64_t value = 0;
    for (; IsDigit(t.At(i)); ++i) {
        value = value * 10 + (t.At(i) - '0');
        if (value > limit) value = limit;
    }
    *used = i;
    if (negative) return value >= limit ? INT32_MIN : (int32_t)-value;
    return value >= limit ? INT32_MAX : (int32_t)value;
}

void EngineRadixToPoint(char *text) {
    if (!text) return;
    const struct lconv *lc = localeconv();
    const char *radix = lc && lc->decimal_point && lc->decimal_point[0] ? lc->decimal_point : ".";
    if (strcmp(radix, ".") == 0) return;
    char *at = strstr(text, radix);
    if (!at) return;
    const size_t n = strlen(radix);
    *at = '.';
    memmove(at + 1, at + n, strlen(at + n) + 1);
}
