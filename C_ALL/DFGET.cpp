/* Field values of the current record of an open DBF table, converted by
 * field type: text as it stands, dates in the current date format, numbers
 * as doubles, memo block numbers as integers, logicals as one byte, raw
 * binary fields as their bytes; in Visual FoxPro tables also integers,
 * doubles, currency, date-times as text, variable-length text, and null
 * values marked in the hidden null flags. */
#define XB_MODULE "C_ALL/DFGET"
#include <emmintrin.h>
#include <string.h>

#include "dbf.h"

namespace {

/* The blank date of each date format; null for the formats without one. */
const char *BlankDate(int32_t code) {
    switch (code) {
    case 2:
    case 8:
    case 10: return "  /  /  ";
    case 3:
    case 9:
    case 11: return "  /  /    ";
    case 4:
    case 6: return "  .  .  ";
    case 5: return "    .  .  ";
    case 7: return "  .  .    ";
    case 12: return "  -  -  ";
    case 13: return "  -  -    ";
    case 15: return "        ";
    case 16: return "      ";
    case 19: return "    /   ";
    default: return nullptr;
    }
}

/* Bytes that raw binary fields deliver. */
int32_t RawSize(uint8_t type) {
    switch (type) {
    case kDbfRaw8: return 8;
    case kDbfRaw4a:
    case kDbfRaw4b:
    case kDbfRaw4c: return 4;
    case kDbfRaw2a:
    case kDbfRaw2b: return 2;
    default: return 0;
    }
}

bool AllBlank(const uint8_t *text, int32_t length) {
    if (length < 1) return false;
    for (int32_t i = 0; i < length; ++i)
        if (text[i] != ' ') return false;
    return true;
}

/* The double nearest to m / 10^k (ties to even), for 0 < m < 2^50 and
 * k <= 3: m and 10^k are doubles exactly, and SSE2's division rounds their
 * exact quotient once, to nearest, as IEEE arithmetic defines it. It is the
 * value a correctly rounding strtod gives for the text. (The x87 unit would
 * round twice, to its 64-bit significand first; SSE2 is required.) */
__attribute__((target("sse2"))) double NearestQuotient(uint64_t m, int32_t k) {
    static const double kPowers[] = {1.0, 10.0, 100.0, 1000.0};
    // m in two parts that 32-bit conversions take as they are; their sum is
    // below 2^50 and so exact.
    const __m128d high = _mm_cvtsi32_sd(_mm_setzero_pd(), (int32_t)(m >> 25));
    const __m128d low = _mm_cvtsi32_sd(_mm_setzero_pd(), (int32_t)(m & 0x1FFFFFFu));
    const __m128d whole = _mm_add_sd(_mm_mul_sd(high, _mm_set_sd(33554432.0)), low);
    double q;
    _mm_store_sd(&q, _mm_div_sd(whole, _mm_set_sd(kPowers[k])));
    return q;
}

/* A field's number read in place when it is a plain decimal number: blanks,
 * an optional minus, digits with at most 15 in all, an optional point with at
 * most 3 digits after it, then blanks. Such a text needs no more than the
 * exact arithmetic above to give the very value strtod gives (a minus zero
 * stays negative). Anything else is left to the full conversion: false. */
bool PlainDecimalNumber(const uint8_t *text, int32_t length, double *out) {
    int32_t i = 0;
    while (i < length && text[i] == ' ') ++i;
    const bool negative = i < length && text[i] == '-';
    if (negative) ++i;
    // The digits gather in 32 bits in one pass (a byte below '0' wraps to a
    // large value, so one comparison says digit); more than nine of them,
    // which 32 bits may not hold, are gathered again in 64.
    const int32_t start = i;
    uint32_t low = 0, digit;
    for (; i < length && (digit = (uint32_t)text[i] - '0') <= 9; ++i) low = low * 10 + digit;
    int32_t digits = i - start, decimals = 0;
    if (i < length && text[i] == '.') {
        const int32_t first = ++i;
        for (; i < length && (digit = (uint32_t)text[i] - '0') <= 9; ++i) low = low * 10 + digit;
        decimals = i - first;
        digits += decimals;
    }
    const int32_t end = i;
    if (digits == 0 || digits > 15 || decimals > 3) return false;
    while (i < length && text[i] == ' ') ++i;
    if (i != length) return false;
    uint64_t value = low;
    if (digits > 9) {
        value = 0;
        for (int32_t k = start; k < end; ++k)
            if (text[k] != '.') value = value * 10 + (uint32_t)(text[k] - '0');
    }
    // Below 10^15 the value converts as a signed one, directly and exactly;
    // nine digits or fewer as a 32-bit one, which the processor loads
    // without waiting for two halves.
    const double whole = digits <= 9 ? (double)(int32_t)low : (double)(int64_t)value;
    const double magnitude = value == 0 || decimals == 0 ? whole : NearestQuotient(value, decimals);
    *out = negative ? -magnitude : magnitude;
    return true;
}

/* A memo block number read in place when the field holds blanks, up to 9
 * digits and blanks, as strtol reads it; false for anything else. A tenth
 * digit leaves before it is taken in: nine digits always fit. */
bool PlainBlockNumber(const uint8_t *text, int32_t length, int32_t *out) {
    int32_t i = 0;
    while (i < length && text[i] == ' ') ++i;
    int32_t value = 0, digits = 0;
    while (i < length && text[i] >= '0' && text[i] <= '9') {
        if (++digits > 9) return false;
        value = value * 10 + (text[i++] - '0');
    }
    if (digits == 0) return false;
    while (i < length && text[i] == ' ') ++i;
    if (i != length) return false;
    *out = value;
    return true;
}

/* A date of eight digits that names a real day, to be delivered in the
 * dBASE format: that text is the date as stored. The same test as the
 * date parser's, the leap-year table included. */
bool StoredFormValid(const uint8_t *text) {
    // Four bytes at a time: a byte below '0' sets its top bit when '0' is
    // taken away, one above '9' when 0x46 is added, one of 0x80 or more has
    // it already; a borrow or carry between bytes starts only at such a byte.
    uint32_t a, b;
    memcpy(&a, text, sizeof a);
    memcpy(&b, text + 4, sizeof b);
    if ((((a - 0x30303030U) | (a + 0x46464646U) | a) | ((b - 0x30303030U) | (b + 0x46464646U) | b)) & 0x80808080U)
        return false;
    const int32_t year = (text[0] - '0') * 1000 + (text[1] - '0') * 100 + (text[2] - '0') * 10 + (text[3] - '0');
    const int32_t month = (text[4] - '0') * 10 + (text[5] - '0');
    const int32_t day = (text[6] - '0') * 10 + (text[7] - '0');
    DateIsLeapYear(year);
    return month >= 1 && month <= 12 && day >= 1 && day <= DateDaysInMonth(month);
}

/* A date that is not in its stored form (the caller delivers that one). */
int32_t GetDate(const uint8_t *text, int32_t length, bool empty, char *out) {
    const int32_t format = EngineCurrentDateFormat();
    if (empty) {
        const char *blank = BlankDate(format);
        if (blank) memcpy(out, blank, strlen(blank) + 1);
        return EngineSetStatus(kWarnFieldEmpty);
    }
    // A date is 8 characters; a shorter field is cut short (and so invalid),
    // a longer one gives its first 8.
    const int32_t n = length < 8 ? length : 8;
    out[8] = '\0';
    memcpy(out, text, (size_t)n);
    out[n] = '\0';
    if (n < 8) return XB_FAIL(kErrInvalidDate);
    int32_t year = 0, month = 0, day = 0;
    if (DateParse(&year, &month, &day, out, kDateDbase) != 0) return XB_PASS();
    if (DateFormat(out, format, year, month, day) != 0) return XB_PASS();
    return EngineGetStatus();
}

/* The little-endian value of a binary field of up to 8 bytes; a field
 * shorter than its value gives what it has, the rest zero. */
uint64_t BinaryValue(const uint8_t *text, int32_t length, int32_t size) {
    uint8_t bytes[8] = {};
    memcpy(bytes, text, (size_t)(length < size ? (length > 0 ? length : 0) : size));
    uint64_t v = 0;
    for (int32_t i = size - 1; i >= 0; --i) v = (v << 8) | bytes[i];
    return v;
}

void PutDigits(char *out, int32_t value, int32_t count) {
    for (int32_t i = count - 1; i >= 0; --i) {
        out[i] = (char)('0' + value % 10);
        value /= 10;
    }
}

/* A Julian day and the milliseconds since its midnight as the text
 * YYYY-MM-DD hh:mm:ss, rounded to the nearest second (in the proleptic
 * Gregorian calendar). False for a value no such text can show. */
bool DateTimeText(int64_t julian_day, int64_t milliseconds, char *out) {
    if (milliseconds < 0 || milliseconds >= 86400000) return false;
    enum : int64_t { kLastJulianDay = 5373484 };  // 9999-12-31, the last day the text shows
    int64_t seconds = (milliseconds + 500) / 1000;
    // The last second of the last day stays there: rounding must not carry
    // a value the text can show past its end.
    if (seconds == 86400 && julian_day == kLastJulianDay) seconds = 86399;
    if (seconds == 86400) {
        seconds = 0;
        ++julian_day;
    }
    int32_t year = 0, month = 0, day = 0;
    if (!DateOfJulianDay(julian_day, &year, &month, &day)) return false;
    PutDigits(out, year, 4);
    out[4] = '-';
    PutDigits(out + 5, month, 2);
    out[7] = '-';
    PutDigits(out + 8, day, 2);
    out[10] = ' ';
    PutDigits(out + 11, (int32_t)(seconds / 3600), 2);
    out[13] = ':';
    PutDigits(out + 14, (int32_t)(seconds / 60 % 60), 2);
    out[16] = ':';
    PutDigits(out + 17, (int32_t)(seconds % 60), 2);
    out[19] = '\0';
    return true;
}

/* The big-endian value of up to 8 bytes of a field; a field shorter than
 * its value gives what it has, the rest zero. */
uint64_t BigEndianValue(const uint8_t *text, int32_t length, int32_t size) {
    uint64_t v = 0;
    for (int32_t i = 0; i < size; ++i) v = (v << 8) | (i < length ? text[i] : 0);
    return v;
}

/* A Julian day and milliseconds from a level 7 timestamp: a double of
 * milliseconds in which day 1 is 0001-01-01. False for a value that is no
 * time at all (not finite, before the first day, beyond what 32 bits of
 * days hold). */
bool TimestampParts(double value, int64_t *julian_day, int64_t *milliseconds) {
    enum : int64_t { kMsPerDay = 86400000, kJulianOfDayZero = 1721425 };
    if (!(value >= (double)kMsPerDay && value < 4.0e15)) return false;
    const int64_t total = (int64_t)value;
    *julian_day = total / kMsPerDay + kJulianOfDayZero;
    *milliseconds = total % kMsPerDay;
    return true;
}

/* The value of a field that holds none (marked null, or binary zeros in a
 * level 7 table): its kind's empty value. */
void PutNull(const DbfFieldDesc &f, uint8_t *out) {
    switch (f.form) {
    case kDbfFormLeInteger:
    case kDbfFormBeInteger:
    case kDbfFormBlock4:
    case kDbfFormTextBlock: memset(out, 0, 4); return;
    case kDbfFormLeDouble:
    case kDbfFormBeDouble:
    case kDbfFormCurrency: {
        const double zero = 0.0;
        memcpy(out, &zero, sizeof zero);
        return;
    }
    case kDbfFormDayAndMs:
    case kDbfFormBeTimestamp:
    case kDbfFormVarchar:
    case kDbfFormUnknown: out[0] = '\0'; return;
    case kDbfFormNothing: return;
    default: break;
    }
    switch ((uint8_t)f.type) {
    case 'C':
        memset(out, ' ', (size_t)f.length);
        out[f.length] = '\0';
        break;
    case 'D': {
        const char *blank = BlankDate(EngineCurrentDateFormat());
        if (blank) memcpy(out, blank, strlen(blank) + 1);
        break;
    }
    case 'N':
    case 'F': {
        const double zero = 0.0;
        memcpy(out, &zero, sizeof zero);
        break;
    }
    case 'M':
    case 'B': memset(out, 0, 4); break;
    case 'L': out[0] = kDbfLogicalEmpty; break;
    default: break;
    }
}

bool AllZero(const uint8_t *text, int32_t length) {
    for (int32_t i = 0; i < length; ++i)
        if (text[i] != 0) return false;
    return length >= 1;
}

/* The values held in binary and the extended forms. True when the field
 * has one of those forms. */
bool GetFormField(const DbfTable *t, const DbfFieldDesc &f, const uint8_t *text, uint8_t *out, int32_t *status) {
    const int32_t length = f.length;
    *status = 0;
    switch (f.form) {
    case kDbfFormLeInteger: {
        const int32_t v = (int32_t)(uint32_t)BinaryValue(text, length, 4);
        memcpy(out, &v, sizeof v);
        return true;
    }
    case kDbfFormBeInteger: {
        // The top bit flipped makes the bytes sort as the numbers do.
        const int32_t v = (int32_t)((uint32_t)BigEndianValue(text, length, 4) ^ 0x80000000U);
        memcpy(out, &v, sizeof v);
        return true;
    }
    case kDbfFormLeDouble: {
        const uint64_t bits = BinaryValue(text, length, 8);
        double v;
        memcpy(&v, &bits, sizeof v);
        memcpy(out, &v, sizeof v);
        return true;
    }
    case kDbfFormBeDouble: {
        // Positive values are stored with the sign bit set, negative ones
        // with every bit complemented: the bytes sort as the numbers do.
        uint64_t bits = BigEndianValue(text, length, 8);
        bits = (bits & 0x8000000000000000ULL) ? bits ^ 0x8000000000000000ULL : ~bits;
        double v;
        memcpy(&v, &bits, sizeof v);
        memcpy(out, &v, sizeof v);
        return true;
    }
    case kDbfFormCurrency: {
        const double v = (double)(int64_t)BinaryValue(text, length, 8) / 10000.0;
        memcpy(out, &v, sizeof v);
        return true;
    }
    case kDbfFormDayAndMs: {
        const uint32_t day = (uint32_t)BinaryValue(text, length, 4);
        const uint32_t ms = (uint32_t)BinaryValue(length > 4 ? text + 4 : text, length - 4, 4);
        out[0] = '\0';
        // Both words 0 (or the blanks some writers leave) is no value.
        if ((day == 0 && ms == 0) || AllBlank(text, length)) {
            *status = kWarnFieldEmpty;
            return true;
        }
        if (!DateTimeText((int64_t)(int32_t)day, (int64_t)(int32_t)ms, (char *)out)) {
            out[0] = '\0';
            *status = kErrInvalidDate;
        }
        return true;
    }
    case kDbfFormBeTimestamp: {
        const uint64_t bits = BigEndianValue(text, length, 8);
        double v;
        memcpy(&v, &bits, sizeof v);
        int64_t day = 0, ms = 0;
        out[0] = '\0';
        if (!TimestampParts(v, &day, &ms) || !DateTimeText(day, ms, (char *)out)) {
            out[0] = '\0';
            *status = kErrInvalidDate;
        }
        return true;
    }
    case kDbfFormVarchar: {
        int32_t n = length;
        // A shorter value keeps its length in the field's last byte.
        if (length > 0 && DbfFlagBit(t, f.varlen_bit)) {
            n = text[length - 1];
            if (n > length - 1) n = length - 1;
        }
        memcpy(out, text, (size_t)(n > 0 ? n : 0));
        out[n > 0 ? n : 0] = '\0';
        if (n <= 0) *status = kWarnFieldEmpty;
        return true;
    }
    case kDbfFormBlock4: {
        const int32_t block = (int32_t)(uint32_t)BinaryValue(text, length, 4);
        memcpy(out, &block, sizeof block);
        if (block == 0) *status = kWarnFieldEmpty;
        return true;
    }
    case kDbfFormNothing: return true;  // nothing is written
    case kDbfFormUnknown:
        // A type this engine cannot read: no value, whatever the bytes.
        out[0] = '\0';
        *status = kWarnFieldEmpty;
        return true;
    default: return false;
    }
}

/* Leading blanks of a field: how many, and whether they are all of it
 * (a field of length 0 is not blank). */
int32_t LeadingBlanks(const uint8_t *text, int32_t length, bool *empty) {
    int32_t i = 0;
    for (uint32_t word; i + 4 <= length; i += 4) {
        memcpy(&word, text + i, sizeof word);
        if (word != 0x20202020U) break;
    }
    while (i < length && text[i] == ' ') ++i;
    *empty = length >= 1 && i == length;
    return i;
}

/* The values of text, date and number fields outside Visual FoxPro
 * tables, and the status each ends with. */
int32_t TextValue(const uint8_t *text, int32_t length, uint8_t *out) {
    const bool empty = AllBlank(text, length);
    memcpy(out, text, (size_t)length);
    out[length] = '\0';
    return EngineSetStatus(empty ? kWarnFieldEmpty : 0);
}

int32_t DateValue(const uint8_t *text, int32_t length, char *out) {
    // Eight digits are not blank: the stored form is delivered before
    // blanks are looked for.
    if (length >= 8 && EngineCurrentDateFormat() == kDateDbase && StoredFormValid(text)) {
        memcpy(out, text, 8);
        out[8] = '\0';
        return EngineSetStatus(0);
    }
    return GetDate(text, length, AllBlank(text, length), out);
}

/* Whether a numeric field's text past its leading blanks is asterisks
 * (and blanks after them): writers fill a field so when the value was too
 * wide for it. The value is unknown. */
bool Overflowed(const uint8_t *text, int32_t length) {
    if (length < 1 || text[0] != '*') return false;
    int32_t i = 1;
    while (i < length && text[i] == '*') ++i;
    while (i < length && text[i] == ' ') ++i;
    return i == length;
}

int32_t NumberValue(const uint8_t *text, int32_t length, double *out) {
    bool empty = false;
    const int32_t blanks = LeadingBlanks(text, length, &empty);
    if (!empty && Overflowed(text + blanks, length - blanks)) {
        *out = 0.0;
        return EngineSetStatus(kWarnFieldEmpty);
    }
    if (!empty && !PlainDecimalNumber(text + blanks, length - blanks, out))
        *out = EngineTextToDouble((const char *)text, (size_t)length, nullptr);
    return EngineSetStatus(empty ? kWarnFieldEmpty : 0);
}

/* The value of field f of t's current record into out; the status it ends
 * with. */
int32_t FieldValue(const DbfTable *t, const DbfFieldDesc &f, uint8_t *out) {
    const uint8_t *text = t->current + f.offset;
    const int32_t length = f.length;
    if (t->vfp && DbfFlagBit(t, f.null_bit)) {
        PutNull(f, out);
        return EngineSetStatus(kWarnFieldEmpty);
    }
    // A level 7 field of binary zeros holds no value, whatever its type.
    if (t->level7 && AllZero(text, length)) {
        PutNull(f, out);
        return EngineSetStatus(kWarnFieldEmpty);
    }
    if (f.form != kDbfFormLetter && f.form != kDbfFormTextBlock) {
        int32_t form_status = 0;
        if (GetFormField(t, f, text, out, &form_status)) {
            if (form_status < 0) return XB_FAIL(form_status);
            return EngineSetStatus(form_status);
        }
    }
    bool empty = false;
    const uint8_t letter = f.form == kDbfFormTextBlock ? (uint8_t)'M' : (uint8_t)f.type;
    switch (letter) {
    case 'C': return TextValue(text, length, out);
    case 'D': return DateValue(text, length, (char *)out);
    case 'N':
    case 'F': {
        double value = 0.0;
        const int32_t status = NumberValue(text, length, &value);
        memcpy(out, &value, sizeof value);
        return status;
    }
    case 'M':
    case 'B': {
        int32_t block = 0;
        const int32_t blanks = LeadingBlanks(text, length, &empty);
        if (!empty && !PlainBlockNumber(text + blanks, length - blanks, &block))
            block = EngineTextToLong((const char *)text, (size_t)length, nullptr);
        // Level 7 writers pad block numbers with zeros: all of them is no memo.
        if (f.form == kDbfFormTextBlock && block == 0) empty = true;
        memcpy(out, &block, sizeof block);
        break;
    }
    case 'L':
        empty = AllBlank(text, length);
        if (empty) {
            out[0] = kDbfLogicalEmpty;
            break;
        }
        // A field of length 0 has no byte to read (it ends the record):
        // like an unknown byte, it writes nothing.
        if (length < 1) break;
        switch (text[0]) {
        case 'T':
        case 't':
        case 'Y':
        case 'y':
        case 0x01: out[0] = 1; break;
        case 'F':
        case 'f':
        case 'N':
        case 'n':
        case 0x00: out[0] = 0; break;
        default: break;  // an unknown byte writes nothing
        }
        break;
    default: {
        empty = AllBlank(text, length);
        const int32_t size = RawSize((uint8_t)f.type);
        // A raw field shorter than its value gives what it has, the rest
        // zero: nothing is read past the field.
        memset(out, 0, (size_t)size);
        if (!empty) memcpy(out, text, (size_t)(length < size ? length : size));
        break;
    }
    }
    return EngineSetStatus(empty ? kWarnFieldEmpty : 0);
}

/* The most bytes field f's value takes (FieldValue and PutNull), by the
 * field's form: the letter alone does not say it ('I', '+', '@', 'O' of
 * level 7 tables, 'T' and 'Y' in tables of other kinds). */
int32_t ValueSize(const DbfFieldDesc &f) {
    const int32_t text = f.length + 1;
    switch (f.form) {
    case kDbfFormLeInteger:
    case kDbfFormBeInteger:
    case kDbfFormBlock4:
    case kDbfFormTextBlock: return 4;
    case kDbfFormLeDouble:
    case kDbfFormBeDouble:
    case kDbfFormCurrency: return 8;
    case kDbfFormDayAndMs:
    case kDbfFormBeTimestamp: return kDbfDateTimeTextSize;
    case kDbfFormVarchar: return text;
    case kDbfFormNothing: return 0;
    case kDbfFormUnknown: return 1;
    default: break;
    }
    switch ((uint8_t)f.type) {
    case 'C': return text;
    case 'D': return text > kDbfDateValueSize ? text : kDbfDateValueSize;
    case 'N':
    case 'F': return kDbfNumberValueSize;
    case 'M':
    case 'B': return kDbfMemoValueSize;
    case 'L': return kDbfLogicalValueSize;
    default: return RawSize((uint8_t)f.type);
    }
}

}  // namespace

int32_t DbfGetField(int32_t handle, int32_t field_number, void *out_value) {
    if (DbfCheckFieldNumber(handle, field_number) != 0) return XB_PASS();
    if (!out_value) return XB_FAIL(kErrNullParameter);
    const DbfTable *t = DbfSelected();
    return FieldValue(t, t->fields[field_number], (uint8_t *)out_value);
}

int32_t DbfGetTableField(const DbfTable *table, int32_t field_number, void *out_value) {
    EngineSetStatus(0);  // as the handle's selection leaves it
    return FieldValue(table, table->fields[field_number], (uint8_t *)out_value);
}

int32_t DbfGetTableText(const DbfTable *table, int32_t field_number, void *out_value) {
    const DbfFieldDesc &f = table->fields[field_number];
    if (table->vfp || table->level7 || f.type != 'C') return DbfGetTableField(table, field_number, out_value);
    return TextValue(table->current + f.offset, f.length, (uint8_t *)out_value);
}

int32_t DbfGetTableNumber(const DbfTable *table, int32_t field_number, double *out_value) {
    const DbfFieldDesc &f = table->fields[field_number];
    if (table->vfp || table->level7 || (f.type != 'N' && f.type != 'F'))
        return DbfGetTableField(table, field_number, out_value);
    *out_value = 0.0;
    return NumberValue(table->current + f.offset, f.length, out_value);
}

int32_t DbfGetTableDate(const DbfTable *table, int32_t field_number, char *out_value) {
    const DbfFieldDesc &f = table->fields[field_number];
    if (table->vfp || table->level7 || f.type != 'D') return DbfGetTableField(table, field_number, out_value);
    EngineSetStatus(0);  // a date in another format ends with the status word
    return DateValue(table->current + f.offset, f.length, out_value);
}

__attribute__((target("sse2"))) double DbfSmallQuotient(uint32_t m, int32_t k) {
    static const double kPowers[] = {1.0, 10.0, 100.0, 1000.0};
    double q;
    _mm_store_sd(&q, _mm_div_sd(_mm_cvtsi32_sd(_mm_setzero_pd(), (int32_t)m), _mm_set_sd(kPowers[k])));
    return q;
}

bool DbfNumberAtSlowly(const uint8_t *text, int32_t length, double *out_value) {
    bool empty = false;
    const int32_t blanks = LeadingBlanks(text, length, &empty);
    *out_value = 0.0;
    if (!empty && Overflowed(text + blanks, length - blanks)) return true;
    if (!empty && !PlainDecimalNumber(text + blanks, length - blanks, out_value))
        *out_value = EngineTextToDouble((const char *)text, (size_t)length, nullptr);
    return empty;
}

bool DbfStoredDateAt(const uint8_t *text, int32_t length) {
    return length >= 8 && EngineCurrentDateFormat() == kDateDbase && StoredFormValid(text);
}

bool DbfBlockNumberAt(const uint8_t *text, int32_t length, int32_t *out_block) {
    bool empty = false;
    const int32_t blanks = LeadingBlanks(text, length, &empty);
    *out_block = 0;
    if (!empty && !PlainBlockNumber(text + blanks, length - blanks, out_block))
        *out_block = EngineTextToLong((const char *)text, (size_t)length, nullptr);
    return empty;
}

int32_t DbfGetFieldSized(int32_t handle, int32_t field_number, void *out_value, int32_t size) {
    if (DbfCheckFieldNumber(handle, field_number) != 0) return XB_PASS();
    if (!out_value) return XB_FAIL(kErrNullParameter);
    const DbfTable *t = DbfSelected();
    const DbfFieldDesc &f = t->fields[field_number];
    if (ValueSize(f) > size) return XB_FAIL(kErrFieldLength);
    return FieldValue(t, f, (uint8_t *)out_value);
}
