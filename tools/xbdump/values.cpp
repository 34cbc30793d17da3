/* A delivered value as printed: numbers, dates, texts and memos in the
 * forms of csv, json and the table. */
#include "values.h"

#include <math.h>
#include <string.h>

#include <charconv>

namespace xbdump {

/* x with d decimals exactly as std::to_chars gives it (the exact value
 * rounded to d decimals), when that is quick to know: x * 10^d lies within
 * a quarter of a whole number r below 2^50, so that the rounding error of
 * the product (at most an eighth) cannot move the exact value to another
 * whole number, and r is the answer's digits. False otherwise. */
namespace {

bool AppendFixedQuickly(std::string *out, double x, int d) {
    static const double kPowers[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
    if (d < 0 || d > 8) return false;
    const double y = x * kPowers[d];
    const double r = nearbyint(y);
    if (!(fabs(y - r) < 0.25) || !(fabs(r) < 1125899906842624.0)) return false;
    char buf[32];
    char *end = buf + sizeof buf, *p = end;
    unsigned long long digits = (unsigned long long)fabs(r);
    for (int k = 0; k < d; ++k, digits /= 10) *--p = (char)('0' + digits % 10);
    if (d > 0) *--p = '.';
    do {
        *--p = (char)('0' + digits % 10);
        digits /= 10;
    } while (digits);
    if (signbit(x)) *--p = '-';  // to_chars writes the sign of -0 too
    out->append(p, (size_t)(end - p));
    return true;
}

}  // namespace

void AppendNumberText(std::string *out, double host_value, uint8_t xbase_type, int decimals) {
    char buf[400];
    const double x = host_value / 100.0;
    if (xbase_type != 'B' && xbase_type != 'O' && AppendFixedQuickly(out, x, xbase_type == 'Y' ? 4 : decimals))
        return;
    std::to_chars_result r;
    // Currency always has four decimals, whatever its descriptor says;
    // doubles ('B', 'O') print whole, their decimals byte being no part of
    // the value.
    if (xbase_type == 'B' || xbase_type == 'O') {
        r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 15);
    } else {
        const int d = xbase_type == 'Y' ? 4 : decimals;
        r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, d);
    }
    if (r.ec != std::errc()) return;
    out->append(buf, (size_t)(r.ptr - buf));
}

void AppendInt(std::string *out, int32_t v) {
    char buf[16];
    std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
    out->append(buf, (size_t)(r.ptr - buf));
}

void AppendInt(std::string *out, long long v) {
    char buf[24];
    std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
    out->append(buf, (size_t)(r.ptr - buf));
}

/* The digits and decimal exponent of x's shortest round-trip text laid
 * out as JSON writers do: fixed notation for decimal exponents from -4 to
 * 15, a ".0" on whole numbers, otherwise d.ddde+XX. */
void AppendJsonDouble(std::string *out, double x) {
    if (!isfinite(x)) return out->append("null"), (void)0;
    if (signbit(x)) {
        out->push_back('-');
        x = -x;
    }
    if (x == 0) return out->append("0.0"), (void)0;
    char buf[64];
    std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    // d[.ddd]e±XX
    char digits[32];
    int k = 0;
    const char *p = buf;
    for (; p < r.ptr && *p != 'e'; ++p)
        if (*p != '.') digits[k++] = *p;
    int e = 0;
    std::from_chars(p + 1 + (p[1] == '+'), r.ptr, e);
    const int n = e + 1;  // the place of the decimal point after the first digit
    char text[64];
    int t = 0;
    if (k <= n && n <= 15) {
        memcpy(text, digits, (size_t)k);
        t = k;
        while (t < n) text[t++] = '0';
        text[t++] = '.';
        text[t++] = '0';
    } else if (0 < n && n <= 15) {
        memcpy(text, digits, (size_t)n);
        t = n;
        text[t++] = '.';
        memcpy(text + t, digits + n, (size_t)(k - n));
        t += k - n;
    } else if (-4 < n && n <= 0) {
        text[t++] = '0';
        text[t++] = '.';
        for (int z = 0; z < -n; ++z) text[t++] = '0';
        memcpy(text + t, digits, (size_t)k);
        t += k;
    } else {
        text[t++] = digits[0];
        if (k > 1) {
            text[t++] = '.';
            memcpy(text + t, digits + 1, (size_t)(k - 1));
            t += k - 1;
        }
        text[t++] = 'e';
        int x10 = n - 1;
        text[t++] = x10 < 0 ? '-' : '+';
        if (x10 < 0) x10 = -x10;
        if (x10 >= 100) {
            text[t++] = (char)('0' + x10 / 100);
            x10 %= 100;
            text[t++] = (char)('0' + x10 / 10);
            text[t++] = (char)('0' + x10 % 10);
        } else {
            text[t++] = (char)('0' + x10 / 10);
            text[t++] = (char)('0' + x10 % 10);
        }
    }
    out->append(text, (size_t)t);
}

size_t JsonDecimalLength(const char *text, size_t n) {
    size_t i = n > 0 && text[0] == '-';
    const size_t whole = i;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == whole || i == n || text[i] != '.' || (text[whole] == '0' && i - whole > 1)) return 0;
    const size_t point = i++;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
    if (i != n || i == point + 1) return 0;
    size_t end = n;
    while (end > point + 2 && text[end - 1] == '0') --end;
    // The significant digits, from the first that is not zero; a whole
    // number's ".0" counted too (no harm: it only sends more to the long way).
    size_t first = whole;
    while (first < end && (text[first] == '0' || text[first] == '.')) ++first;
    if (first == end) return end;     // zero: 0.0 or -0.0
    if (first > point + 4) return 0;  // below 1e-4: JSON writes it with an exponent
    const size_t digits = end - first - (first < point ? 1 : 0);
    return digits <= 15 ? end : 0;
}

void AppendJsonNumber(std::string *out, const char *text, size_t n) {
    // A text of digits alone (and a sign) is an integer while it fits 64
    // bits; anything else, or one that does not fit, is read as a double.
    bool integer = n > 0;
    for (size_t i = 0; i < n && integer; ++i)
        integer = (text[i] >= '0' && text[i] <= '9') || (i == 0 && text[i] == '-' && n > 1);
    if (integer) {
        if (text[0] == '-') {
            long long v = 0;
            std::from_chars_result r = std::from_chars(text, text + n, v);
            if (r.ec == std::errc()) return AppendInt(out, (long long)v);
        } else {
            unsigned long long v = 0;
            std::from_chars_result r = std::from_chars(text, text + n, v);
            if (r.ec == std::errc()) {
                char buf[24];
                std::to_chars_result w = std::to_chars(buf, buf + sizeof buf, v);
                return out->append(buf, (size_t)(w.ptr - buf)), (void)0;
            }
        }
    }
    if (const size_t cut = JsonDecimalLength(text, n)) return out->append(text, cut), (void)0;
    double x = 0;
    std::from_chars_result r = std::from_chars(text, text + n, x);
    if (r.ec != std::errc() || r.ptr != text + n) {
        // Texts such as "inf" and "nan": no JSON number.
        return out->append("null"), (void)0;
    }
    AppendJsonDouble(out, x);
}

void AppendDate(std::string *out, int32_t n) {
    int year, month, day;
    if (DayNumberDate(n, &year, &month, &day) && year >= 0 && year <= 9999 && month >= 1 && month <= 12 &&
        day >= 0 && day <= 99) {
        const char text[10] = {(char)('0' + year / 1000),
                               (char)('0' + year / 100 % 10),
                               (char)('0' + year / 10 % 10),
                               (char)('0' + year % 10),
                               '-',
                               (char)('0' + month / 10),
                               (char)('0' + month % 10),
                               '-',
                               (char)('0' + day / 10),
                               (char)('0' + day % 10)};
        out->append(text, 10);
        return;
    }
    out->append(DayNumberText(n));
}

void AppendHex(std::string *out, const uint8_t *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    const size_t at = out->size();
    out->resize(at + 2 * n);
    char *q = &(*out)[at];
    for (size_t i = 0; i < n; ++i) {
        *q++ = digits[p[i] >> 4];
        *q++ = digits[p[i] & 15];
    }
}

void AppendBase64(std::string *out, const uint8_t *p, size_t n) {
    static const char set[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < n; i += 3) {
        uint32_t v = (uint32_t)p[i] << 16 | (i + 1 < n ? p[i + 1] << 8 : 0) | (i + 2 < n ? p[i + 2] : 0);
        out->push_back(set[(v >> 18) & 63]);
        out->push_back(set[(v >> 12) & 63]);
        out->push_back(i + 1 < n ? set[(v >> 6) & 63] : '=');
        out->push_back(i + 2 < n ? set[v & 63] : '=');
    }
}

void AppendJsonString(std::string *out, const char *p, size_t n) {
    static const char hex[] = "0123456789abcdef";
    out->push_back('"');
    size_t run = 0;  // bytes copied as they are
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = (unsigned char)p[i];
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out->append(p + run, i - run);
        run = i + 1;
        switch (c) {
        case '"': out->append("\\\""); break;
        case '\\': out->append("\\\\"); break;
        case '\b': out->append("\\b"); break;
        case '\f': out->append("\\f"); break;
        case '\n': out->append("\\n"); break;
        case '\r': out->append("\\r"); break;
        case '\t': out->append("\\t"); break;
        default: {
            const char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out->append(u, 6);
        }
        }
    }
    out->append(p + run, n - run);
    out->push_back('"');
}

void AppendCsvField(std::string *out, const char *p, size_t n) {
    bool quote = false;
    for (size_t i = 0; i < n && !quote; ++i) quote = p[i] == ',' || p[i] == '"' || p[i] == '\r' || p[i] == '\n';
    if (!quote) return out->append(p, n), (void)0;
    out->push_back('"');
    size_t run = 0;
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != '"') continue;
        out->append(p + run, i + 1 - run);
        out->push_back('"');
        run = i + 1;
    }
    out->append(p + run, n - run);
    out->push_back('"');
}

void AppendCell(const Plan &plan, const Batch &b, size_t i, const Column &c, CellForm form, std::string *out,
                std::string *scratch) {
    const size_t at = out->size();
    if (form == CellForm::kCsv) {
        if (CellOf(plan, b, i, c, out, false) != CellKind::kText) return;
        const char *p = out->data() + at;
        const size_t n = out->size() - at;
        bool quote = false;
        for (size_t k = 0; k < n && !quote; ++k) quote = p[k] == ',' || p[k] == '"' || p[k] == '\r' || p[k] == '\n';
        if (!quote) return;
        scratch->assign(p, n);
        out->resize(at);
        AppendCsvField(out, scratch->data(), scratch->size());
        return;
    }
    // JSON: texts quoted and escaped, numbers in JSON's forms. A text is
    // written after its opening quote and escaped afterwards only when it
    // holds a character to escape.
    out->push_back('"');
    const CellKind kind = CellOf(plan, b, i, c, out, false);
    switch (kind) {
    case CellKind::kNull:
        out->resize(at);
        out->append("null");
        return;
    case CellKind::kText: {
        const char *p = out->data() + at + 1;
        const size_t n = out->size() - at - 1;
        bool escape = false;
        for (size_t k = 0; k < n && !escape; ++k)
            escape = (unsigned char)p[k] < 0x20 || p[k] == '"' || p[k] == '\\';
        if (!escape) return out->push_back('"'), (void)0;
        scratch->assign(p, n);
        out->resize(at);
        AppendJsonString(out, scratch->data(), scratch->size());
        return;
    }
    case CellKind::kBoolean: out->erase(at, 1); return;
    case CellKind::kNumber:
        if (c.kind == Column::kField && c.host_type == kHostDouble) {
            if (const size_t cut = JsonDecimalLength(out->data() + at + 1, out->size() - at - 1)) {
                out->erase(at, 1);
                out->resize(at + cut);
                return;
            }
            scratch->assign(out->data() + at + 1, out->size() - at - 1);
            out->resize(at);
            AppendJsonNumber(out, scratch->data(), scratch->size());
        } else {
            out->erase(at, 1);  // an integer's text is its JSON
        }
        return;
    }
}

CellKind CellOf(const Plan &plan, const Batch &b, size_t i, const Column &c, std::string *text, bool clear) {
    if (clear) text->clear();
    if (c.kind == Column::kRecno) return AppendInt(text, (int32_t)b.recnos[i]), CellKind::kNumber;
    if (c.kind == Column::kDeleted) return text->append(b.deleted[i] ? "true" : "false"), CellKind::kBoolean;
    if (!c.memo_usable) return CellKind::kNull;
    if (c.memo >= 0) {
        const MemoValue &m = b.memos[i * plan.memo_count + (size_t)c.memo];
        const char *p = b.arena.data() + m.offset;
        switch (m.state) {
        case MemoValue::kNull: return CellKind::kNull;
        case MemoValue::kEmpty: return CellKind::kText;
        case MemoValue::kText: AppendUtf8(text, p, m.size, plan.memo_oem); return CellKind::kText;
        case MemoValue::kBinary:
            if (plan.memo_format == "size") {
                AppendInt(text, (long long)m.size);
                text->append(" bytes");
            } else if (plan.memo_format == "base64") {
                AppendBase64(text, (const uint8_t *)p, m.size);
            } else {
                AppendHex(text, (const uint8_t *)p, m.size);
            }
            return CellKind::kText;
        }
        return CellKind::kNull;
    }
    if (plan.Nulls(b, i)[c.null_slot]) return CellKind::kNull;
    const uint8_t *v = plan.Record(b, i) + c.host_offset;
    switch (c.host_type) {
    case kHostText: {
        AppendUtf8(text, (const char *)v, c.host_length, plan.text_oem);  // up to its zero byte
        return CellKind::kText;
    }
    case kHostInteger: {
        int32_t n;
        memcpy(&n, v, 4);
        AppendInt(text, n);
        return CellKind::kNumber;
    }
    case kHostDouble: {
        double x;
        memcpy(&x, v, 8);
        AppendNumberText(text, x, c.xbase_type, c.decimals);
        return CellKind::kNumber;
    }
    case kHostBoolean: {
        uint16_t f;
        memcpy(&f, v, 2);
        text->append(f ? "true" : "false");
        return CellKind::kBoolean;
    }
    case kHostDate: {
        int32_t n;
        memcpy(&n, v, 4);
        if (n < 0) return CellKind::kNull;
        AppendDate(text, n);
        return CellKind::kText;
    }
    default: return CellKind::kNull;
    }
}

}  // namespace xbdump
