/* Keys built from records: the reading of a tag's key expression against
 * the table's fields, the key of a record in the encodings of the index's
 * family (C_ALL/MKNUM, NKNUM, MKDATE, CKNUM, OKNUM, OKDATE), the one form
 * two keys of the same value are brought to, and keys as text. */
#define XB_MODULE "C_ALL/KEXPR"
#include "kexpr.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "cdx.h"
#include "dbf.h"
#include "mdx.h"
#include "ntx.h"

namespace {

/* The pieces a key is made of. */
enum KeyPartOp : uint8_t {
    kOpText,      // a text field's bytes
    kOpDtos,      // a date field's YYYYMMDD (blanks when empty)
    kOpStr,       // STR() of a number
    kOpLetter,    // a logical field's T or F
    kOpNumber,    // the family's numeric key of a number
    kOpDate,      // the family's date key of a date field
    kOpInteger,   // the FoxPro integer key of an integer field
    kOpBintoc,    // BINTOC(): an integer in width bytes, big-endian, the sign bit flipped
    kOpDateTime,  // the FoxPro date-time key
};

/* How a number field holds its value. */
enum KeySource : uint8_t {
    kSourceText,      // N, F: digits as text
    kSourceInteger,   // I: 4 bytes, little-endian
    kSourceCurrency,  // Y: 8 bytes, ten-thousandths
    kSourceDouble,    // Visual FoxPro B: a little-endian double
};

/* The types of the values an expression's pieces have. */
enum ValueType : uint8_t { kNone, kText, kNumber, kDate, kLogical, kInteger, kDateTime };

struct Value {
    ValueType type = kNone;
    // Text: the parts first .. first + count - 1 of the expression, and
    // their length.
    int16_t first = 0, count = 0;
    int32_t length = 0;
    // The other types: one field.
    int16_t field = -1;
    uint8_t negate = 0;
    uint8_t source = kSourceText;
};

/* The reading of one expression. */
struct Parser {
    const char *p;
    const DbfTable *table;
    bool long_names;  // FoxPro: a name longer than a field's names the field of its first 10 characters
    KeyExpr *out;
    bool failed = false;
};

char Upper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }
bool IsNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

void SkipBlanks(Parser &ps) {
    while (*ps.p == ' ') ++ps.p;
}

bool Take(Parser &ps, char c) {
    SkipBlanks(ps);
    if (*ps.p != c) return false;
    ++ps.p;
    return true;
}

/* The field of a name, without regard to case; -1 when there is none. */
int16_t FieldNamed(const Parser &ps, const char *name, size_t n) {
    const DbfTable *t = ps.table;
    for (int pass = 0; pass < 2; ++pass) {
        size_t m = n;
        if (pass == 1) {
            if (!ps.long_names || n <= 10) break;
            m = 10;
        }
        for (int16_t i = 0; i < t->field_count; ++i) {
            const char *f = t->fields[i].name;
            size_t k = 0;
            while (k < m && f[k] && Upper(f[k]) == Upper(name[k])) ++k;
            if (k == m && f[m] == '\0') return i;
        }
    }
    return -1;
}

/* A part appended to the expression; null when there is no room. */
KeyPart *NewPart(Parser &ps, uint8_t op, int16_t field) {
    KeyExpr *e = ps.out;
    if (e->part_count >= kKeyMaxParts) return nullptr;
    KeyPart *part = &e->parts[e->part_count++];
    memset(part, 0, sizeof *part);
    part->op = op;
    part->field = field;
    part->null_bit = -1;
    if (field >= 0) {
        const DbfFieldDesc &f = ps.table->fields[field];
        part->offset = f.offset;
        part->length = f.length;
        part->null_bit = ps.table->vfp ? f.null_bit : -1;
    }
    return part;
}

/* The value a field gives in an expression. */
Value FieldValue(Parser &ps, int16_t field) {
    Value v;
    const DbfFieldDesc &f = ps.table->fields[field];
    v.field = field;
    switch (f.form) {
    case kDbfFormLetter:
        switch (f.type) {
        case 'C': {
            KeyPart *part = NewPart(ps, kOpText, field);
            if (!part) return Value();
            v.type = kText;
            v.first = (int16_t)(ps.out->part_count - 1);
            v.count = 1;
            v.length = f.length;
            return v;
        }
        case 'N':
        case 'F': v.type = kNumber; return v;
        case 'D': v.type = kDate; return v;
        case 'L': v.type = kLogical; return v;
        default: return Value();
        }
    // Binary fields take their value's bytes whole: a field shorter than
    // that (a damaged header) gives no key.
    case kDbfFormLeInteger:
        if (f.length < 4) return Value();
        v.type = kInteger;
        v.source = kSourceInteger;
        return v;
    case kDbfFormCurrency:
        if (f.length < 8) return Value();
        v.type = kNumber;
        v.source = kSourceCurrency;
        return v;
    case kDbfFormLeDouble:
        if (f.length < 8) return Value();
        v.type = kNumber;
        v.source = kSourceDouble;
        return v;
    case kDbfFormDayAndMs:
        if (f.length < 8) return Value();
        v.type = kDateTime;
        return v;
    default: return Value();
    }
}

/* A whole number given as a function's argument. */
bool Literal(Parser &ps, int32_t *out) {
    SkipBlanks(ps);
    int32_t v = 0, digits = 0;
    while (*ps.p >= '0' && *ps.p <= '9' && digits < 4) v = v * 10 + (*ps.p++ - '0'), ++digits;
    if (digits == 0 || (*ps.p >= '0' && *ps.p <= '9')) return false;
    *out = v;
    return true;
}

Value Sum(Parser &ps);

/* A number as the value of a number-typed piece: number fields, and an
 * integer field once it is negated. */
bool AsNumber(Value *v) {
    if (v->type == kInteger) {
        v->type = kNumber;
        return true;
    }
    return v->type == kNumber;
}

/* NAME(...): the functions keys are built with. */
Value Call(Parser &ps, const char *name, size_t n) {
    auto is = [&](const char *word) { return strlen(word) == n && memcmp(name, word, n) == 0; };
    Value arg = Sum(ps);
    if (ps.failed) return Value();
    Value v;
    if (is("UPPER")) {
        if (arg.type != kText) return Value();
        for (int16_t i = arg.first; i < arg.first + arg.count; ++i) {
            if (ps.out->parts[i].descend) return Value();
            ps.out->parts[i].upper = 1;
        }
        v = arg;
    } else if (is("DESCEND")) {
        if (arg.type == kText) {
            for (int16_t i = arg.first; i < arg.first + arg.count; ++i) ps.out->parts[i].descend ^= 1;
            v = arg;
        } else if (AsNumber(&arg)) {
            arg.negate ^= 1;
            v = arg;
        } else {
            return Value();
        }
    } else if (is("DTOS")) {
        if (arg.type != kDate) return Value();
        if (!NewPart(ps, kOpDtos, arg.field)) return Value();
        v.type = kText;
        v.first = (int16_t)(ps.out->part_count - 1);
        v.count = 1;
        v.length = 8;
    } else if (is("STR")) {
        if (!AsNumber(&arg)) return Value();
        int32_t width = 10, decimals = 0;
        if (Take(ps, ',') && (!Literal(ps, &width) || (Take(ps, ',') && !Literal(ps, &decimals)))) return Value();
        if (width < 1 || width > kKeyMaxLength || decimals < 0 || decimals > 15) return Value();
        KeyPart *part = NewPart(ps, kOpStr, arg.field);
        if (!part) return Value();
        part->width = (int16_t)width;
        part->decimals = (int16_t)decimals;
        part->negate = arg.negate;
        part->source = arg.source;
        v.type = kText;
        v.first = (int16_t)(ps.out->part_count - 1);
        v.count = 1;
        v.length = width;
    } else if (is("BINTOC")) {
        int32_t width = 4;
        if (Take(ps, ',') && !Literal(ps, &width)) return Value();
        if ((arg.type != kInteger && !(arg.type == kNumber && arg.source == kSourceText)) || arg.negate ||
            (width != 1 && width != 2 && width != 4))
            return Value();
        KeyPart *part = NewPart(ps, kOpBintoc, arg.field);
        if (!part) return Value();
        part->width = (int16_t)width;
        part->source = arg.source;
        v.type = kInteger;
        v.field = -2;  // the part is made: the key is this part alone
    } else {
        return Value();
    }
    if (!Take(ps, ')')) return Value();
    return v;
}

/* A field, a call or a parenthesised sum. */
Value Primary(Parser &ps) {
    SkipBlanks(ps);
    if (Take(ps, '(')) {
        Value v = Sum(ps);
        if (!Take(ps, ')')) return Value();
        return v;
    }
    const char *start = ps.p;
    while (IsNameChar(*ps.p)) ++ps.p;
    size_t n = (size_t)(ps.p - start);
    if (n == 0 || (*start >= '0' && *start <= '9')) return Value();
    if (ps.p[0] == '-' && ps.p[1] == '>') {
        // An alias: the field follows it.
        ps.p += 2;
        start = ps.p;
        while (IsNameChar(*ps.p)) ++ps.p;
        n = (size_t)(ps.p - start);
        if (n == 0) return Value();
    }
    char name[40];
    if (n >= sizeof name) return Value();
    for (size_t i = 0; i < n; ++i) name[i] = Upper(start[i]);
    name[n] = '\0';
    if (Take(ps, '(')) return Call(ps, name, n);
    const int16_t field = FieldNamed(ps, name, n);
    if (field < 0) return Value();
    return FieldValue(ps, field);
}

Value Unary(Parser &ps) {
    SkipBlanks(ps);
    if (ps.p[0] == '-' && ps.p[1] != '>') {
        ++ps.p;
        Value v = Unary(ps);
        if (!AsNumber(&v)) return Value();
        v.negate ^= 1;
        return v;
    }
    return Primary(ps);
}

/* Terms joined by '+': text only. */
Value Sum(Parser &ps) {
    Value v = Unary(ps);
    while (v.type != kNone && Take(ps, '+')) {
        Value next = Unary(ps);
        if (v.type != kText || next.type != kText || next.first != v.first + v.count) return Value();
        v.count = (int16_t)(v.count + next.count);
        v.length += next.length;
    }
    if (v.type == kNone) ps.failed = true;
    return v;
}

/* The form a tag's keys take when no expression builds them. */
uint8_t FormOfTarget(const KeyTarget &t) {
    switch (t.kind) {
    case kKeyNdx: return t.key_type == 0 ? kKeyFormText : kKeyFormNumber;
    case kKeyMdx:
        switch (t.key_type) {
        case 0: return kKeyFormText;
        case 'F': return kKeyFormNumber;
        case 'D': return kKeyFormDate;
        case 'L': return kKeyFormLogical;
        default: return kKeyFormBinary;
        }
    case kKeyNtx: return kKeyFormText;
    default: return kKeyFormBinary;
    }
}

/* The key length a single-field key of the form takes in the family. */
int32_t NaturalLength(const KeyTarget &t, uint8_t form, int32_t width) {
    switch (form) {
    case kKeyFormNumber:
        if (t.kind == kKeyMdx) return 12;
        if (t.kind == kKeyNtx) return t.key_length;
        return 8;
    case kKeyFormDate: return 8;
    case kKeyFormLogical: return 1;
    case kKeyFormInteger: return width;
    case kKeyFormDateTime: return 8;
    default: return -1;
    }
}

/* The last parts of compiling: the whole value's form in the target's
 * family, the null byte, and where each part lies in the key. */
bool Place(const KeyTarget &t, const Value &v, const DbfTable *table, KeyExpr *e) {
    const bool fox = t.kind == kKeyIdx || t.kind == kKeyCdx;
    int32_t natural = 0;
    // A value of one field is the key's one part (BINTOC() made its own).
    if (v.type != kText && e->part_count != (v.type == kInteger && v.field == -2 ? 1 : 0)) return false;
    switch (v.type) {
    case kText:
        e->form = kKeyFormText;
        if (t.kind == kKeyNdx && t.key_type != 0) return false;
        if (t.kind == kKeyMdx && t.key_type != 0) return false;
        natural = v.length;
        break;
    case kNumber: {
        e->form = kKeyFormNumber;
        if ((t.kind == kKeyNdx && t.key_type == 0) || (t.kind == kKeyMdx && t.key_type != 'F')) return false;
        if (!fox && v.source != kSourceText) return false;
        if (t.kind == kKeyNtx) {
            // The text of a number with decimals in an NTX key is each
            // writer's own: only whole numbers are built.
            const NtxFile *ntx = (const NtxFile *)EngineSlotRecord(t.ntx_handle, kSlotNtx);
            if (!ntx || ntx->decimals != 0) return false;
        }
        KeyPart *part = &e->parts[e->part_count++];
        memset(part, 0, sizeof *part);
        part->op = kOpNumber;
        part->negate = v.negate;
        part->source = v.source;
        part->field = v.field;
        natural = NaturalLength(t, e->form, 0);
        break;
    }
    case kDate:
        e->form = kKeyFormDate;
        if ((t.kind == kKeyNdx && t.key_type == 0) || (t.kind == kKeyMdx && t.key_type != 'D')) return false;
        e->parts[e->part_count].op = t.kind == kKeyNtx ? (uint8_t)kOpDtos : (uint8_t)kOpDate;
        e->parts[e->part_count++].field = v.field;
        natural = 8;
        break;
    case kLogical:
        e->form = kKeyFormLogical;
        if (!fox && t.kind != kKeyNtx) return false;
        e->parts[e->part_count].op = kOpLetter;
        e->parts[e->part_count++].field = v.field;
        natural = 1;
        break;
    case kInteger:
        e->form = kKeyFormInteger;
        if (!fox) return false;
        if (v.field != -2) {
            e->parts[e->part_count].op = kOpInteger;
            e->parts[e->part_count].width = kCdxIntegerKeySize;
            e->parts[e->part_count++].field = v.field;
        }
        natural = e->parts[e->part_count - 1].width;
        break;
    case kDateTime:
        e->form = kKeyFormDateTime;
        if (!fox) return false;
        e->parts[e->part_count].op = kOpDateTime;
        e->parts[e->part_count++].field = v.field;
        natural = 8;
        break;
    default: return false;
    }
    // Where each part lies; the fields of the scalar parts added here.
    for (int16_t i = 0; i < e->part_count; ++i) {
        KeyPart &part = e->parts[i];
        if (part.field >= 0) {
            const DbfFieldDesc &f = table->fields[part.field];
            part.offset = f.offset;
            part.length = f.length;
            part.null_bit = table->vfp ? f.null_bit : -1;
        } else {
            part.null_bit = -1;
        }
    }
    // A part wholly past the key's length adds nothing to it.
    int32_t at = 0;
    for (int16_t i = 0; i < e->part_count; ++i) {
        KeyPart &part = e->parts[i];
        part.at = (int16_t)(at < kKeyMaxLength ? at : kKeyMaxLength);
        if (v.type == kText) {
            part.width = part.op == kOpText ? part.length : (part.op == kOpDtos ? 8 : part.width);
        } else if (v.type != kInteger) {
            part.width = (int16_t)natural;
        }
        at += part.width;
    }
    // A nullable field's keys carry a byte before the value (FoxPro), when
    // the key has room for it.
    if (fox && e->part_count == 1 && e->parts[0].null_bit >= 0 && t.key_length == natural + 1) {
        e->null_byte = 1;
        e->parts[0].at = 1;
        natural += 1;
    }
    if (e->form == kKeyFormText) return t.key_length >= 1 && t.key_length <= kKeyMaxLength;
    return t.key_length == natural;
}

/* The number a part's field holds, negated when the part says so: false
 * when the field holds no value its key can be told from. */
bool NumberOf(const KeyPart &part, const uint8_t *record, double *out) {
    const uint8_t *p = record + part.offset;
    double v = 0.0;
    switch (part.source) {
    case kSourceText: {
        // A field of asterisks held a value too wide for it: unknown.
        int32_t i = 0;
        while (i < part.length && p[i] == ' ') ++i;
        if (i < part.length && p[i] == '*') return false;
        DbfNumberAt(p, part.length, &v);
        break;
    }
    case kSourceInteger: v = (double)(int32_t)GetLE32(p); break;
    case kSourceCurrency: {
        int64_t units = 0;
        memcpy(&units, p, sizeof units);
        v = (double)units / 10000.0;
        break;
    }
    case kSourceDouble: memcpy(&v, p, sizeof v); break;
    default: return false;
    }
    if (part.negate) v = -v;
    if (v == 0.0) v = 0.0;  // -0 is 0
    *out = v;
    return !isnan(v);
}

/* A date field's text as the date keys take it: eight digits that name a
 * day, or blanks; false for anything else. */
bool DateText(const KeyPart &part, const uint8_t *record, char *out) {
    const uint8_t *p = record + part.offset;
    if (part.length != 8) return false;
    memcpy(out, p, 8);
    out[8] = '\0';
    bool blank = true;
    for (int i = 0; i < 8; ++i) blank = blank && p[i] == ' ';
    if (blank) return true;
    return DbfStoredDateAt(p, 8);
}

/* STR(): the number in width characters with that many decimals, rounded
 * half away from zero, right-aligned; asterisks when a whole number does
 * not fit. From the digits a text field holds, so that no binary rounding
 * comes in. False when the value cannot be told. */
bool StrOf(const KeyPart &part, const uint8_t *record, char *out) {
    // Room for the printed text of a double below (under 80 characters),
    // which gives every one of its digits here.
    enum { kRoom = 80 };
    char digits[kRoom];  // the integer digits, then the decimals wanted
    int32_t integer = 0;
    bool negative = false;
    const int32_t want = part.decimals;
    if (part.source == kSourceText) {
        const uint8_t *p = record + part.offset;
        int32_t i = 0, n = part.length;
        while (i < n && p[i] == ' ') ++i;
        if (i < n && (p[i] == '-' || p[i] == '+')) negative = p[i++] == '-';
        char whole[40], fraction[40];
        int32_t w = 0, f = 0;
        while (i < n && p[i] >= '0' && p[i] <= '9' && w < 30) whole[w++] = (char)p[i++];
        if (i < n && p[i] == '.') {
            ++i;
            while (i < n && p[i] >= '0' && p[i] <= '9' && f < 30) fraction[f++] = (char)p[i++];
        }
        while (i < n && p[i] == ' ') ++i;
        if (i != n) return false;
        int32_t lead = 0;
        while (lead < w - 1 && whole[lead] == '0') ++lead;
        for (int32_t k = lead; k < w; ++k) digits[integer++] = whole[k];
        if (integer == 0) digits[integer++] = '0';
        for (int32_t k = 0; k < want; ++k) digits[integer + k] = k < f ? fraction[k] : '0';
        int32_t total = integer + want;
        if (want < f && fraction[want] >= '5') {
            // Half away from zero: carry from the last digit kept.
            int32_t k = total - 1;
            for (; k >= 0; --k) {
                if (digits[k] == '9') {
                    digits[k] = '0';
                } else {
                    ++digits[k];
                    break;
                }
            }
            if (k < 0) {
                memmove(digits + 1, digits, (size_t)total);
                digits[0] = '1';
                ++integer;
                ++total;
            }
        }
        if (part.negate) negative = !negative;
        bool zero = true;
        for (int32_t k = 0; k < total; ++k) zero = zero && digits[k] == '0';
        if (zero) negative = false;
    } else {
        double v = 0.0;
        if (!NumberOf(part, record, &v)) return false;
        char text[kRoom];
        const int n = snprintf(text, sizeof text, "%.*f", (int)want, fabs(v));
        if (n <= 0 || n >= (int)sizeof text) return false;
        EngineRadixToPoint(text);
        negative = v < 0;
        for (const char *c = text; *c; ++c)
            if (*c != '.') digits[integer++] = *c;
        integer -= want;
        bool zero = true;
        for (int32_t k = 0; k < integer + want; ++k) zero = zero && digits[k] == '0';
        if (zero) negative = false;
    }
    const int32_t length = (negative ? 1 : 0) + integer + (want > 0 ? want + 1 : 0);
    const int32_t width = part.width;
    if (length > width) {
        if (want > 0) return false;  // writers differ in how they shorten the decimals
        memset(out, '*', (size_t)width);
        return true;
    }
    memset(out, ' ', (size_t)width);
    char *at = out + width - length;
    if (negative) *at++ = '-';
    memcpy(at, digits, (size_t)integer);
    at += integer;
    if (want > 0) {
        *at++ = '.';
        memcpy(at, digits + integer, (size_t)want);
    }
    return true;
}

/* An integer key: the value offset by half the width's range, big-endian. */
bool IntegerKey(double v, int32_t width, uint8_t *out) {
    const double half = width == 1 ? 128.0 : (width == 2 ? 32768.0 : 2147483648.0);
    if (v != floor(v) || !(v >= -half && v <= half - 1.0)) return false;
    if (width == kCdxIntegerKeySize) return CdxKeyFromInteger(out, (int32_t)v) >= 0;
    const uint32_t key = (uint32_t)(int64_t)(v + half);
    for (int32_t i = 0; i < width; ++i) out[i] = (uint8_t)(key >> (8 * (width - 1 - i)));
    return true;
}

/* One part's bytes at out: its width of them, no more than room. */
bool BuildPart(const KeyExpr &e, const KeyPart &part, const DbfTable *t, uint8_t *out, int32_t room) {
    const uint8_t *record = t->current;
    const uint8_t kind = e.target.kind;
    const int32_t width = part.width < room ? part.width : room;
    char text[kKeyMaxLength + 16];
    const bool piece = part.op == kOpText || part.op == kOpDtos || part.op == kOpStr;
    if (!piece && part.width > room) return false;
    switch (part.op) {
    case kOpText: memcpy(out, record + part.offset, (size_t)width); break;
    case kOpDtos:
        if (!DateText(part, record, text)) return false;
        memcpy(out, text, (size_t)(width < 8 ? width : 8));
        break;
    case kOpStr:
        if (!StrOf(part, record, text)) return false;
        memcpy(out, text, (size_t)width);
        break;
    case kOpLetter: {
        const uint8_t c = record[part.offset];
        out[0] = (c == 'T' || c == 't' || c == 'Y' || c == 'y') ? 'T' : 'F';
        break;
    }
    case kOpNumber: {
        double v = 0.0;
        if (!NumberOf(part, record, &v)) return false;
        int32_t status = 0;
        switch (kind) {
        case kKeyNdx: status = NdxKeyFromNumber((char *)out, v); break;
        case kKeyMdx: status = MdxKeyFromNumber((char *)out, v); break;
        case kKeyNtx:
            status = NtxKeyFromNumber(e.target.ntx_handle, text, v);
            memcpy(out, text, (size_t)part.width);
            break;
        default: status = CdxKeyFromNumber(out, v); break;
        }
        EngineSetStatus(0);
        return status >= 0;
    }
    case kOpDate: {
        if (!DateText(part, record, text)) return false;
        int32_t status = 0;
        if (kind == kKeyNdx || kind == kKeyMdx) status = MdxKeyFromDate((char *)out, text, kDateDbase);
        else
            status = CdxKeyFromDate(out, text, kDateDbase);
        EngineSetStatus(0);
        return status >= 0;
    }
    case kOpInteger: return CdxKeyFromInteger(out, (int32_t)GetLE32(record + part.offset)) >= 0;
    case kOpBintoc: {
        double v = 0.0;
        return NumberOf(part, record, &v) && IntegerKey(v, part.width, out);
    }
    case kOpDateTime: {
        const int32_t day = (int32_t)GetLE32(record + part.offset);
        const int32_t ms = (int32_t)GetLE32(record + part.offset + 4);
        const int32_t status = CdxKeyFromDateTime(out, day, ms);
        EngineSetStatus(0);
        return status >= 0;
    }
    default: return false;
    }
    if (part.upper)
        for (int32_t i = 0; i < width; ++i)
            if (out[i] >= 'a' && out[i] <= 'z') out[i] = (uint8_t)(out[i] - 'a' + 'A');
    if (part.descend) KeyDescend(out, width);
    return true;
}

/* The FoxPro ordered double of a numeric key. */
double FoxNumber(const uint8_t *key) {
    uint8_t b[8];
    memcpy(b, key, 8);
    if (b[0] & 0x80) {
        b[0] &= 0x7F;
    } else {
        for (int i = 0; i < 8; ++i) b[i] = (uint8_t)~b[i];
    }
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = (bits << 8) | b[i];
    double v = 0.0;
    memcpy(&v, &bits, sizeof v);
    return v;
}

/* An MDX packed decimal key as a number's text. */
void PackedText(const uint8_t *key, char *out, int32_t room) {
    char digits[24];
    int32_t n = 0;
    for (int32_t i = 2; i < 12; ++i) {
        digits[n++] = (char)('0' + (key[i] >> 4));
        digits[n++] = (char)('0' + (key[i] & 0x0F));
    }
    while (n > 1 && digits[n - 1] == '0') --n;
    const int32_t exponent = (int32_t)key[0] - 52;  // digits before the point
    char text[80];
    int32_t k = 0;
    if ((key[1] & 0x80) && !(n == 1 && digits[0] == '0')) text[k++] = '-';
    if (exponent <= 0) {
        text[k++] = '0';
        if (!(n == 1 && digits[0] == '0')) {
            text[k++] = '.';
            for (int32_t z = 0; z < -exponent && k < 60; ++z) text[k++] = '0';
            for (int32_t i = 0; i < n; ++i) text[k++] = digits[i];
        }
    } else {
        for (int32_t i = 0; i < exponent && k < 60; ++i) text[k++] = i < n ? digits[i] : '0';
        if (n > exponent) {
            text[k++] = '.';
            for (int32_t i = exponent; i < n; ++i) text[k++] = digits[i];
        }
    }
    text[k] = '\0';
    snprintf(out, (size_t)room, "%s", text);
}

void NumberText(double v, char *out, int32_t room) {
    snprintf(out, (size_t)room, "%.15g", v);
    EngineRadixToPoint(out);
}

void DateKeyText(double number, char *out, int32_t room) {
    int32_t y = 0, m = 0, d = 0;
    // A date key's day number is the Julian Day Number of its date.
    if (number == floor(number) && fabs(number) < 1.0e9 && DateOfJulianDay((int64_t)number, &y, &m, &d))
        snprintf(out, (size_t)room, "%04d%02d%02d", (int)y, (int)m, (int)d);
    else
        NumberText(number, out, room);
}

void HexText(const uint8_t *key, int32_t length, char *out, int32_t room) {
    static const char kHex[] = "0123456789ABCDEF";
    int32_t k = 0;
    for (int32_t i = 0; i < length && k + 3 < room; ++i) {
        out[k++] = kHex[key[i] >> 4];
        out[k++] = kHex[key[i] & 0x0F];
    }
    out[k] = '\0';
}

}  // namespace

void KeyDescend(uint8_t *bytes, int32_t length) {
    for (int32_t i = 0; i < length; ++i) bytes[i] = (uint8_t)(256 - bytes[i]);
}

int32_t KeyExprCompile(int32_t table, const char *expression, const KeyTarget &target, KeyExpr *out) {
    memset(out, 0, sizeof *out);
    out->target = target;
    out->form = FormOfTarget(target);
    if (!expression) return XB_FAIL(kErrNullParameter);
    const DbfTable *t = (const DbfTable *)EngineSlotRecord(table, kSlotDbf);
    if (!t) return XB_FAIL(kErrInvalidHandle);
    Parser ps;
    ps.p = expression;
    ps.table = t;
    ps.long_names = target.kind == kKeyIdx || target.kind == kKeyCdx;
    ps.out = out;
    const Value v = Sum(ps);
    SkipBlanks(ps);
    KeyExpr compiled = *out;
    if (!ps.failed && *ps.p == '\0' && Place(target, v, t, &compiled)) {
        *out = compiled;
        out->built = 1;
    } else {
        const KeyTarget kept = out->target;
        memset(out, 0, sizeof *out);
        out->target = kept;
        out->form = FormOfTarget(kept);
    }
    return EngineSetStatus(0);
}

bool KeyExprBuild(const KeyExpr &e, const DbfTable *t, uint8_t *out) {
    const int32_t length = e.target.key_length;
    if (!e.built || length < 1 || length > kKeyMaxLength) return false;
    uint8_t key[kKeyMaxLength + 16];
    memset(key, e.form == kKeyFormText ? ' ' : 0, (size_t)length);
    if (e.null_byte) {
        if (DbfFlagBit(t, e.parts[0].null_bit)) {
            memset(out, 0, (size_t)length);
            return true;
        }
        key[0] = 0x80;
    }
    for (int16_t i = 0; i < e.part_count; ++i) {
        const KeyPart &part = e.parts[i];
        if (part.at >= length) break;
        // A nullable field in a key without its byte: its value cannot be told.
        if (!e.null_byte && DbfFlagBit(t, part.null_bit)) return false;
        if (!BuildPart(e, part, t, key + part.at, length - part.at)) return false;
    }
    memcpy(out, key, (size_t)length);
    return true;
}

void KeyExprCanon(const KeyExpr &e, uint8_t *key) {
    const int32_t length = e.target.key_length;
    if (e.null_byte && key[0] == 0x00) {
        memset(key + 1, 0, (size_t)(length - 1));
        return;
    }
    if (!e.built) return;
    switch (e.form) {
    case kKeyFormText: {
        for (int16_t i = 0; i < e.part_count; ++i) {
            const KeyPart &part = e.parts[i];
            if (part.at >= length) break;
            const int32_t n = part.at + part.width > length ? length - part.at : part.width;
            uint8_t *p = key + part.at;
            if (part.descend) KeyDescend(p, n);
            if (part.upper) {
                // Writers upper-case letters of their own code page: the
                // national letters are taken as one.
                for (int32_t k = 0; k < n; ++k) {
                    if (p[k] >= 'a' && p[k] <= 'z') p[k] = (uint8_t)(p[k] - 'a' + 'A');
                    else if (p[k] >= 0x80)
                        p[k] = 0x80;
                }
            }
        }
        // Some writers pad text keys with zero bytes.
        for (int32_t k = length - 1; k >= 0 && key[k] == 0x00; --k) key[k] = ' ';
        break;
    }
    case kKeyFormLogical: {
        const int32_t at = e.null_byte ? 1 : 0;
        const uint8_t c = key[at];
        key[at] = (c == 'T' || c == 't' || c == 'Y' || c == 'y') ? 'T' : 'F';
        break;
    }
    case kKeyFormNumber: {
        uint8_t *p = key + (e.null_byte ? 1 : 0);
        if (e.target.kind == kKeyMdx) {
            // Byte 1 holds the sign; writers also put a count of digits in
            // its other bits, which no comparison reads.
            bool zero = true;
            for (int32_t k = 2; k < 12; ++k) zero = zero && p[k] == 0;
            p[1] = (uint8_t)((zero ? 0 : (p[1] & 0x80)) | 0x01);  // -0 is 0
        } else if (e.target.kind == kKeyNdx) {
            static const uint8_t kMinusZero[8] = {0, 0, 0, 0, 0, 0, 0, 0x80};
            if (memcmp(p, kMinusZero, 8) == 0) p[7] = 0;
        } else if (e.target.kind != kKeyNtx) {
            static const uint8_t kMinusZero[8] = {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
            static const uint8_t kZero[8] = {0x80, 0, 0, 0, 0, 0, 0, 0};
            if (memcmp(p, kMinusZero, 8) == 0) memcpy(p, kZero, 8);
        }
        break;
    }
    default: break;
    }
}

void KeyExprText(const KeyExpr &e, const uint8_t *key, char *out, int32_t room, uint8_t *as_text) {
    int32_t length = e.target.key_length;
    *as_text = 0;
    out[0] = '\0';
    if (room < 4 || length < 1) return;
    if (e.null_byte) {
        if (key[0] == 0x00) {
            *as_text = 2;
            return;
        }
        ++key;
        --length;
    }
    uint8_t bytes[kKeyMaxLength + 8];
    if (length > kKeyMaxLength) length = kKeyMaxLength;
    memcpy(bytes, key, (size_t)length);
    const bool fox = e.target.kind == kKeyIdx || e.target.kind == kKeyCdx;
    switch (e.form) {
    case kKeyFormText: {
        for (int16_t i = 0; e.built && i < e.part_count; ++i) {
            const KeyPart &part = e.parts[i];
            const int32_t at = part.at - (e.null_byte ? 1 : 0);
            if (at >= length) break;
            if (part.descend) KeyDescend(bytes + at, at + part.width > length ? length - at : part.width);
        }
        const int32_t n = length < room - 1 ? length : room - 1;
        memcpy(out, bytes, (size_t)n);
        out[n] = '\0';
        // A text key cut at its first zero byte would hide its other bytes.
        if ((int32_t)strlen(out) != n) {
            HexText(bytes, length, out, room);
            return;
        }
        *as_text = 1;
        return;
    }
    case kKeyFormNumber:
        if (e.target.kind == kKeyNtx) {
            // Negative numbers are kept with their characters mapped.
            bool negative = false;
            for (int32_t i = 0; i < length; ++i) negative = negative || (bytes[i] < '0' && bytes[i] != '.');
            int32_t k = 0;
            if (negative) out[k++] = '-';
            for (int32_t i = 0; i < length && k < room - 1; ++i)
                out[k++] = negative && bytes[i] != '.' ? (char)(92 - bytes[i]) : (char)bytes[i];
            out[k] = '\0';
        } else if (e.target.kind == kKeyMdx && length == 12) {
            PackedText(bytes, out, room);
        } else if (e.target.kind == kKeyNdx && length == 8) {
            double v = 0.0;
            memcpy(&v, bytes, 8);
            NumberText(v, out, room);
        } else if (fox && length == 8) {
            NumberText(FoxNumber(bytes), out, room);
        } else {
            HexText(bytes, length, out, room);
        }
        return;
    case kKeyFormDate:
        if (e.target.kind == kKeyNtx || (e.target.kind != kKeyNdx && e.target.kind != kKeyMdx && !fox)) break;
        if (length != 8) break;
        if (fox) {
            const double v = FoxNumber(bytes);
            if (v == 0.0) return;  // the empty date
            DateKeyText(v, out, room);
        } else {
            double v = 0.0;
            memcpy(&v, bytes, 8);
            if (v == 1.0e100) return;  // the empty date
            DateKeyText(v, out, room);
        }
        return;
    case kKeyFormLogical:
        out[0] = (char)bytes[0];
        out[1] = '\0';
        return;
    case kKeyFormInteger:
        if (length >= 1 && length <= 4) {
            uint32_t v = 0;
            for (int32_t i = 0; i < length; ++i) v = (v << 8) | bytes[i];
            const int64_t half = (int64_t)1 << (8 * length - 1);
            snprintf(out, (size_t)room, "%lld", (long long)((int64_t)v - half));
            return;
        }
        break;
    case kKeyFormDateTime:
        if (length == 8) {
            const double v = FoxNumber(bytes);
            double day = floor(v);
            int64_t ms = (int64_t)floor((v - day) * 86400000.0 + 0.5);
            if (ms >= 86400000) ms -= 86400000, day += 1;
            // The Julian Day Number as a date of the Gregorian calendar.
            const int64_t a = (int64_t)day + 32044, b = (4 * a + 3) / 146097, c = a - 146097 * b / 4;
            const int64_t d = (4 * c + 3) / 1461, f = c - 1461 * d / 4, m = (5 * f + 2) / 153;
            const int64_t dd = f - (153 * m + 2) / 5 + 1, mm = m + 3 - 12 * (m / 10),
                          yy = 100 * b + d - 4800 + m / 10;
            if (day < 1 || yy > 9999) break;
            snprintf(out, (size_t)room, "%04d-%02d-%02d %02d:%02d:%02d", (int)yy, (int)mm, (int)dd,
                     (int)(ms / 3600000), (int)(ms / 60000 % 60), (int)(ms / 1000 % 60));
            return;
        }
        break;
    default: break;
    }
    // Keys of no form known here: text when every byte can be shown, else hex.
    bool printable = true;
    for (int32_t i = 0; i < length; ++i) printable = printable && bytes[i] >= 0x20 && bytes[i] != 0x7F;
    if (printable) {
        const int32_t n = length < room - 1 ? length : room - 1;
        memcpy(out, bytes, (size_t)n);
        out[n] = '\0';
        *as_text = 1;
        return;
    }
    HexText(bytes, length, out, room);
}
