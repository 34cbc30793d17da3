/* Reading through the attached index: the range the host asks for (a lower
 * key in the index's key format, upper bounds checked against each record),
 * the start position, the step to the next key and the test that ends a
 * range. Without an index a read goes in record-number order. */
#include <string.h>

#include "codepage.h"
#include "xbase.h"
#include "engine.h"
#include "families.h"
#include "keyorder.h"
#include "steps.h"
#include "vfpkeys.h"

namespace {

/* A key buffer that holds any lower key with its terminator and whatever
 * key the engine writes back. */
enum { kSearchRoom = kLowerKeySize + 8 };

/* Room for a field value read for the stop test: bounds lie within the
 * upper key, so their fields are no longer than it (text plus terminator,
 * date text with terminator, double, logical byte). */

DriverResult CannotServe(int32_t status, char *msg) {
    if (status < 0) {
        EngineSetStatus(status);
        LoadStatusMessage(msg);
    }
    EngineSetStatus(0);
    return kResultCannotServe;
}

bool IsText(uint16_t host_type) {
    return host_type != kHostInteger && host_type != kHostDouble && host_type != kHostDouble7 &&
           host_type != kHostDate && host_type != kHostBoolean;
}

/* A host text in the table's character set (OEM unless the table was
 * written in an ANSI page), blank-padded to size; nothing past its
 * terminator is read. */
void TextPart(uint8_t *out, const char *text, uint16_t size, bool oem) {
    uint16_t n = 0;
    while (n < size && text[n]) ++n;
    memcpy(out, text, n);
    if (oem) CharToOemBuffA((const char *)out, (char *)out, n);
    memset(out + n, ' ', (size_t)(size - n));
}

double NumberOf(uint16_t host_type, const void *value) {
    if (host_type == kHostInteger) {
        int32_t v;
        memcpy(&v, value, sizeof v);
        return (double)v;
    }
    double v;
    memcpy(&v, value, sizeof v);
    return v / 100.0;  // host doubles carry the value times 100
}

bool LogicalOf(const void *value) {
    int16_t v;
    memcpy(&v, value, sizeof v);
    return v != 0;
}

/* A host value as a search value: text converted to OEM and padded to the
 * field's value size into text_room, numbers as doubles with the field's
 * decimals, dates as YYYYMMDD text, booleans as truth values. */
SearchValue SearchValueOf(const HostFieldInfo &f, const void *value, uint8_t *text_room, bool oem) {
    SearchValue v = {};
    switch (f.host_type) {
    case kHostInteger:
    case kHostDouble:
    case kHostDouble7:
        v.type = 'N';
        v.number = NumberOf(f.host_type, value);
        v.decimals = f.decimals;
        break;
    case kHostDate: {
        int32_t day;
        memcpy(&day, value, sizeof day);
        v.type = 'D';
        DayNumberToText(day, v.date);
        break;
    }
    case kHostBoolean:
        v.type = 'L';
        v.logical = LogicalOf(value);
        break;
    default:
        v.type = 'C';
        TextPart(text_room, (const char *)value, f.value_size, oem);
        v.text = text_room;
        v.text_length = f.value_size;
        break;
    }
    return v;
}

/* A range on an index whose keys are not in byte order is read by
 * stepping through every key in reading order and testing each against the
 * range's bounds, compared byte by byte over each bound's length: a key
 * (or, for keys of collation weights, the record's field key) lies within
 * the range when it is not before the lower bound and not after the upper
 * one in the reading direction. */
enum BoundTest : int8_t { kTestNone = 0, kTestAtLeast, kTestAbove, kTestAtMost, kTestBelow };

struct ScanBound {
    uint8_t bytes[kKeyRoom];
    uint16_t length;
    int8_t test;
};

struct KeyFilter {
    ScanBound lower, upper;
    FieldKey field;  // field.field >= 0: the record's field key is tested
    uint16_t key_length;
};

/* A range read through the tree search: its start, to find it again, and
 * its upper bound in the key's own form, which every entry's key is
 * compared with as the index's searches compare (the stop test). */
struct RangeKeys {
    uint8_t start[kLowerKeySize];
    uint16_t start_length;
    uint8_t start_included;
    uint16_t key_length;
    ScanBound upper;  // kTestNone: no upper bound
};

/* Whether a comparison of a key with a bound (negative: the key sorts
 * before it) lies on the bound's side. */
bool OnSide(int8_t test, int cmp) {
    switch (test) {
    case kTestAtLeast: return cmp >= 0;
    case kTestAbove: return cmp > 0;
    case kTestAtMost: return cmp <= 0;
    case kTestBelow: return cmp < 0;
    default: return true;
    }
}

/* A key within a bound, compared byte by byte over the bound's length. */
bool Within(const ScanBound &b, const uint8_t *key, size_t key_length) {
    if (b.test == kTestNone) return true;
    const size_t n = b.length < key_length ? b.length : key_length;
    int cmp = memcmp(key, b.bytes, n);
    if (cmp == 0 && n < b.length) cmp = -1;  // a shorter key sorts before the bound
    return OnSide(b.test, cmp);
}

/* The test of a lower or upper bound in the reading direction. */
int8_t LowerTest(bool ascending, bool included) {
    return ascending ? (included ? kTestAtLeast : kTestAbove) : (included ? kTestAtMost : kTestBelow);
}
int8_t UpperTest(bool ascending, bool included) {
    return ascending ? (included ? kTestAtMost : kTestBelow) : (included ? kTestAtLeast : kTestAbove);
}

/* Whether the key a step reached (and its record) lies within the range. */
bool KeyPasses(DataFileContext *c, const KeyFilter &f, const uint8_t *key, int32_t record, size_t key_length) {
    if (f.field.field < 0) return Within(f.lower, key, key_length) && Within(f.upper, key, key_length);
    uint8_t text[kKeyRoom + 8];
    size_t n = 0;
    // A record that cannot be read is left to the read, which reports it.
    if (DbfReadRecord(c->table, record) < 0 || !FieldKeyText(c, f.field, text, sizeof text, &n)) {
        EngineSetStatus(0);
        return true;
    }
    EngineSetStatus(0);
    return Within(f.lower, text, n) && Within(f.upper, text, n);
}

/* The index being read and the shape of its key. */
struct Searched {
    const IndexFamily *family = nullptr;
    int32_t handle = -1;
    bool searchable = false;  // the context has an index and an open tag
    bool oem = true;          // text bounds go to the table's OEM character set
    SearchKeyShape shape = {};
};

/* The key part of a host value in the key's own type. False when the value
 * cannot be expressed in it or the encoder refused it. */
bool KeyPart(const Searched &x, const HostFieldInfo &f, const void *value, SearchRounding rounding, uint8_t *out,
             uint16_t *size, SearchKeyOutcome *outcome, uint8_t *span_end = nullptr) {
    uint8_t text[kLowerKeySize];
    if (!x.searchable || f.value_size > sizeof text) return false;
    const SearchValue v = SearchValueOf(f, value, text, x.oem);
    char key[kLowerKeySize + 1], end[kLowerKeySize + 1];
    int32_t n = 0;
    if (BuildSearchKey(x.family, x.handle, x.shape, v, rounding, key, sizeof key, &n, outcome, end) < 0) {
        EngineSetStatus(0);
        return false;
    }
    if (*outcome == kKeyInexpressible || n > kLowerKeySize) return false;
    memcpy(out, key, (size_t)n);
    if (span_end) memcpy(span_end, end, (size_t)n);
    *size = (uint16_t)n;
    return true;
}

void TrimBlanks(uint8_t *key, uint16_t from, uint16_t *length) {
    while (*length > from && key[*length - 1] == ' ') key[--*length] = '\0';
}

/* The type letter FoxPro searches compare by; any other family ignores it. */
char CompareType(const SearchKeyShape &shape) { return shape.type == 'X' ? 'C' : shape.type; }

/* Places the reading state on a record and keeps the key it was reached by
 * for the stop test. */
void StandOn(ReadState *s, int32_t record, const char *key, int32_t key_length) {
    s->positioned = 1;
    s->record_number = record;
    memset(s->lower_key, 0, sizeof s->lower_key);
    if (key_length > 0 && key_length < kKeyRoom) memcpy(s->lower_key, key, (size_t)key_length);
}

/* Positions the index at the first key not before the lower key (its first
 * length bytes) in reading order; with include clear, past the keys equal
 * to it. Length 0: the first key. 0, or 7 with the engine's message when
 * the index cannot be positioned. */
DriverResult PositionAt(DataFileContext *c, const Searched &x, uint16_t length, bool include, char *msg) {
    ReadState *s = c->read_state;
    const IndexFamily *family = x.family;
    const int32_t handle = x.handle;
    if (!x.searchable) return CannotServe(family ? kErrTagHandle : 0, msg);
    const int32_t key_length = x.shape.length;
    char key[kSearchRoom];
    memset(key, 0, sizeof key);
    int32_t record = 0;
    int32_t status;
    c->index_order = 1;
    s->positioned = 0;
    if (length == 0) {
        status = family->first(handle, key, &record);
        if (status < 0) return CannotServe(status, msg);
        // An empty index has nothing to deliver: the next step ends the read.
        if (status == 0) StandOn(s, record, key, key_length);
        EngineSetStatus(0);
        if (s->positioned && s->skip_null_keys && s->lower_key[0] == kVfpKeyNull) s->positioned = 0;
        // A key outside a scanned range is no start: the next step goes on.
        const KeyFilter *filter = (const KeyFilter *)s->key_filter;
        if (s->positioned && filter && !KeyPasses(c, *filter, s->lower_key, record, (size_t)key_length))
            s->positioned = 0;
        return kResultOk;
    }

    const char key_type = CompareType(x.shape);
    const size_t compare = length < key_length ? length : (size_t)(key_length > 0 ? key_length : 0);
    // FoxPro keys compare by the key type: text as a prefix, padded with
    // blanks; an IDX as much as a CDX tag.
    if (family->set_key_type && family->set_key_type(handle, key_type) < 0)
        return CannotServe(EngineGetStatus(), msg);
    memcpy(key, s->lower_key, length);
    status = family->find(handle, key, &record, nullptr);
    if (status < 0) return CannotServe(status, msg);
    EngineSetStatus(0);
    // The first key not before the lower key in reading order (none when
    // every key comes before it, or the index is empty). With the lower
    // value excluded, the keys that begin with it are passed over.
    int32_t have = status == 0 ? 0 : 1;
    while (have == 0 && !include && SameKey(family, key, s->lower_key, compare, key_type))
        have = family->next(handle, key, &record);
    if (have < 0) return CannotServe(have, msg);
    if (have == 0) StandOn(s, record, key, key_length);
    // 203: every key lies before the lower key in reading order: the
    // position is the last key, and the next step ends the read.
    EngineSetStatus(0);
    // A null key is no start: the next step passes over it.
    if (s->positioned && s->skip_null_keys && s->lower_key[0] == kVfpKeyNull) s->positioned = 0;
    return kResultOk;
}
/* The range requests that apply, one per leading key field: each with a
 * condition between two values, up to the first without a lower value. */
struct RangeParts {
    const HostFieldInfo *fields[kLowerKeySize];
    const HostValuePair *pairs[kLowerKeySize];
    uint16_t field_numbers[kLowerKeySize];
    bool number_part = false;  // a number or date bounds a part
    bool too_many = false;     // more parts than any lower key holds
};

uint16_t CollectParts(const HostFileInfo *file_info, const HostIndexEntry &entry, void *const *requests,
                      uint16_t count, RangeParts *parts) {
    uint16_t n = 0;
    for (uint16_t k = 0; k < count; ++k) {
        if (k == kLowerKeySize) {
            parts->too_many = true;
            break;
        }
        const HostRangeRequest *request = (const HostRangeRequest *)requests[k];
        if (!request || request->has_condition == 0 || request->condition_kind != kRangeBetween) break;
        const HostValuePair *pair = request->values;
        if (!pair || k >= entry.key_field_count || !entry.key_fields) break;
        const uint16_t field = entry.key_fields[k];
        if (field >= file_info->field_count) break;
        const HostFieldInfo &f = file_info->fields[field];
        parts->fields[n] = &f;
        parts->pairs[n] = pair;
        parts->field_numbers[n] = field;
        ++n;
        if (!IsText(f.host_type) && f.host_type != kHostBoolean) parts->number_part = true;
        // The lower key ends with the first part without a lower value.
        if (!pair->low) break;
    }
    return n;
}

struct LowerKey {
    uint16_t length = 0;
    bool included = true;
};

/* The side a range's first key lies on from its lower value, in reading
 * order, and the side of its upper value. */
SearchRounding LowerRounding(const ReadState *s) { return s->ascending ? kRoundUp : kRoundDown; }
SearchRounding UpperRounding(const ReadState *s) { return s->ascending ? kRoundDown : kRoundUp; }

/* The lower key: the parts' low values in the key's own type, one after
 * the other, up to the first part without one. A value that lies between
 * two keys starts the range at the next key inside it and ends the lower
 * key. False when a part cannot be built or the key does not fit its
 * area. */
bool BuildLowerKey(DataFileContext *c, const Searched &x, const RangeParts &parts, uint16_t n, LowerKey *lower) {
    ReadState *s = c->read_state;
    for (uint16_t k = 0; k < n; ++k) {
        const HostFieldInfo &f = *parts.fields[k];
        const HostValuePair &pair = *parts.pairs[k];
        if (!pair.low) break;
        uint8_t part[kLowerKeySize], span_end[kLowerKeySize];
        uint16_t size = 0;
        SearchKeyOutcome outcome = kKeyExact;
        if (!KeyPart(x, f, pair.low, LowerRounding(s), part, &size, &outcome, span_end)) return false;
        if (lower->length + size > kLowerKeySize) return false;
        if (outcome == kKeySpan) {
            // The value covers a span of keys: the range starts at its first
            // key, or past its last when the value is excluded (in reading
            // order: the span's end comes first on a descending index).
            const bool included = pair.low_included != 0;
            memcpy(s->lower_key + lower->length, included == (s->ascending != 0) ? part : span_end, size);
            lower->length = (uint16_t)(lower->length + size);
            lower->included = s->ascending != 0;
            break;
        }
        memcpy(s->lower_key + lower->length, part, size);
        lower->length = (uint16_t)(lower->length + size);
        if (outcome == kKeyInside) break;  // no key equals the value
        if (pair.low_included == 0) lower->included = false;
    }
    return true;
}

/* The upper bound of a range as a key: the parts' high values in the key's
 * own type, one after the other while every earlier part is bounded by one
 * value. False when a part cannot be built. */
bool BuildUpperKey(DataFileContext *c, const Searched &x, const RangeParts &parts, uint16_t n, ScanBound *out) {
    const ReadState *s = c->read_state;
    const bool ascending = s->ascending != 0;
    uint16_t length = 0, text_from = 0;
    bool included = true, any = false;
    out->test = kTestNone;
    for (uint16_t k = 0; k < n; ++k) {
        const HostFieldInfo &f = *parts.fields[k];
        const HostValuePair &pair = *parts.pairs[k];
        if (!pair.high) break;
        uint8_t part[kLowerKeySize], span_end[kLowerKeySize];
        uint16_t size = 0;
        SearchKeyOutcome outcome = kKeyExact;
        if (!KeyPart(x, f, pair.high, UpperRounding(s), part, &size, &outcome, span_end)) return false;
        if (length + size > kKeyRoom) return false;
        any = true;
        if (outcome == kKeySpan) {
            // A value that covers a span of keys: up to the span's end, or
            // up to its start when excluded (in reading order).
            const bool inc = pair.high_included != 0;
            memcpy(out->bytes + length, ascending == inc ? span_end : part, size);
            out->length = (uint16_t)(length + size);
            out->test = ascending ? kTestBelow : kTestAtLeast;
            return true;
        }
        text_from = length;
        memcpy(out->bytes + length, part, size);
        length = (uint16_t)(length + size);
        // A value between two keys is bounded by the nearest key inside.
        included = outcome == kKeyInside || pair.high_included != 0;
        if (outcome == kKeyInside || !pair.low) break;
        uint8_t low[kLowerKeySize];
        uint16_t low_size = 0;
        SearchKeyOutcome low_outcome = kKeyExact;
        if (!KeyPart(x, f, pair.low, LowerRounding(s), low, &low_size, &low_outcome) || low_outcome != kKeyExact ||
            low_size != size || memcmp(low, part, size) != 0)
            break;
    }
    if (!any) return true;
    // Text keys are bounded as a prefix (an inverted key's are not trimmed:
    // a byte 0x20 of its complemented text stands for 0xE0).
    if (x.shape.type == 'C' && !x.shape.inverted) TrimBlanks(out->bytes, text_from, &length);
    out->length = length;
    out->test = UpperTest(ascending, included);
    return true;
}

/* The index a context reads through and the shape of its key. 0, or 7
 * with the engine's message when the key cannot be described. */
DriverResult Prepare(const DataFileContext *c, Searched *x, char *msg) {
    x->oem = TableTextsAreOem(c->table);
    x->searchable = SearchHandle(c, &x->family, &x->handle);
    if (x->searchable && DescribeSearchKey(c, x->family, x->handle, &x->shape) < 0)
        return CannotServe(EngineGetStatus(), msg);
    return kResultOk;
}

}  // namespace

namespace {

DriverResult PrepareRangeOnce(DataFileContext *context, HostFileInfo *file_info, const HostIndexInfo *index_info,
                              void *const *requests, uint16_t count, uint16_t *range_used, char *msg) {
    ReadState *s = context->read_state;
    context->range_prepared = 0;
    s->bound_count = 0;
    s->upper_key_length = 0;
    s->skip_null_keys = 0;
    EngineFree(s->key_filter);
    s->key_filter = nullptr;
    *range_used = 0;
    if (count == 0 || !requests) return kResultOk;
    // Key fields come from the chosen entry of the host's description; a
    // range without one, or without an index, cannot be applied and the
    // read keeps record-number order.
    if (!index_info || !index_info->entries || index_info->chosen >= index_info->count) return kResultOk;
    if (!FamilyOf(context->index_kind)) return kResultOk;
    const HostIndexEntry &entry = index_info->entries[index_info->chosen];

    EngineFree(s->bound_list);
    s->bound_list = nullptr;
    RangeKeys *keys = nullptr;
    if (EngineAlloc(&keys, sizeof(RangeKeys)) != 0) {
        EngineSetStatus(0);
        return kResultMemory;
    }
    s->bound_list = keys;
    s->positioned = 1;
    memset(s->lower_key, 0, sizeof s->lower_key);
    memset(s->upper_key, 0, sizeof s->upper_key);
    s->ascending = entry.ascending;
    Searched x;
    if (Prepare(context, &x, msg) != kResultOk) return kResultCannotServe;

    RangeParts parts;
    const uint16_t n = CollectParts(file_info, entry, requests, count, &parts);
    *range_used = n > 0 ? 1 : 0;
    if (n == 0) return PositionAt(context, x, 0, true, msg);
    // A key that holds its field inverted (-QTY, DESCEND(NAME)) runs the
    // field's order the other way. Bounded in the key's form, the range
    // runs in the file's order of keys; bounded by the field, every key is
    // read and its record's field compared, in the field's order; without
    // either no range is in force.
    FieldKey inverted_field = {-1, false};
    if (x.searchable && x.shape.inverted) {
        if (InvertedBoundsByKey(x.family, x.shape)) {
            s->ascending = x.shape.descending ? 0 : 1;
        } else if (!InvertedFieldKey(context, x.family, x.handle, &inverted_field.field, &inverted_field.upper)) {
            *range_used = 0;
            return PositionAt(context, x, 0, true, msg);
        }
    }
    // Numbers and dates are not bounded on an index of several key fields.
    if (parts.number_part && entry.key_field_count >= 2) {
        *range_used = 0;
        return PositionAt(context, x, 0, true, msg);
    }
    // Keys of collation weights are tested by the record's field; keys not
    // in byte order are each tested against the range: both read the whole
    // index.
    KeyFilter *filter = nullptr;
    FieldKey field_key = {-1, false};
    bool scan = false;
    if (inverted_field.field >= 0) {
        field_key = inverted_field;
        // The bounds are the field's text (a date's YYYYMMDD).
        x.shape.type = 'C';
        x.shape.inverted = false;
        x.shape.null_byte = false;
        x.shape.text_decimals = -1;
        scan = true;
    } else if (x.shape.collated && x.shape.type == 'C') {
        if (!FieldKeyOf(context, x.family, x.handle, &field_key)) {
            *range_used = 0;
            return PositionAt(context, x, 0, true, msg);
        }
        x.shape.null_byte = false;  // the bounds are the field's text
        scan = true;
    } else {
        bool in_order = true;
        KeysInByteOrder(context, x.family, x.handle, x.shape, false, &in_order);
        scan = !in_order;
    }
    if (scan) {
        // FoxPro keys are read with the pad byte of their key type.
        if (x.family->set_key_type && x.family->set_key_type(x.handle, CompareType(x.shape)) < 0)
            return CannotServe(EngineGetStatus(), msg);
        if (EngineAlloc(&filter, sizeof(KeyFilter)) != 0) {
            EngineSetStatus(0);
            return kResultMemory;
        }
        filter->field = field_key;
        filter->key_length = (uint16_t)(x.shape.length > 0 && x.shape.length < kKeyRoom ? x.shape.length : 0);
    }
    LowerKey lower;
    if (parts.too_many || !BuildLowerKey(context, x, parts, n, &lower) ||
        !BuildUpperKey(context, x, parts, n, scan ? &filter->upper : &keys->upper)) {
        EngineFree(filter);
        // A part that could not be built, or a value the key cannot hold:
        // the whole index is read, and the host is told that no range is in
        // force.
        s->bound_count = 0;
        *range_used = 0;
        return PositionAt(context, x, 0, true, msg);
    }
    s->skip_null_keys = x.shape.null_byte ? 1 : 0;
    // Text keys are searched as a prefix; the upper bound acts as one too.
    // (An inverted key's bounds were built as prefixes: a byte 0x20 of its
    // complemented text stands for 0xE0, not for padding.)
    const bool text = x.shape.type == 'C' && !x.shape.inverted;
    if (text) TrimBlanks(s->lower_key, 0, &lower.length);
    if (scan) {
        memcpy(filter->lower.bytes, s->lower_key, lower.length);
        filter->lower.length = lower.length;
        filter->lower.test = lower.length > 0 ? LowerTest(s->ascending != 0, lower.included) : (int8_t)kTestNone;
        s->key_filter = filter;
        s->bound_count = 0;
        return PositionAt(context, x, 0, true, msg);
    }
    // The start is kept to find it again (a walk that must find its place
    // before it delivered a record), and the stop test compares each
    // entry's key with the upper bound.
    memcpy(keys->start, s->lower_key, lower.length);
    keys->start_length = lower.length;
    keys->start_included = lower.included ? 1 : 0;
    keys->key_length = (uint16_t)(x.shape.length > 0 && x.shape.length < kKeyRoom ? x.shape.length : 0);
    s->bound_count = keys->upper.test != kTestNone && keys->key_length > 0 ? 1 : 0;
    DriverResult r = PositionAt(context, x, lower.length, lower.included, msg);
    if (r != kResultOk) return r;
    context->range_prepared = s->bound_count > 0 ? 1 : 0;
    return kResultOk;
}

}  // namespace

DriverResult PrepareRange(DataFileContext *context, HostFileInfo *file_info, const HostIndexInfo *index_info,
                          void *const *requests, uint16_t count, uint16_t *range_used, char *msg) {
    DriverResult r = PrepareRangeOnce(context, file_info, index_info, requests, count, range_used, msg);
    // The positioning's header refresh may have found the index changed
    // since its key order was found: the range is prepared again, with the
    // order found anew.
    const IndexFamily *family = nullptr;
    int32_t handle = -1;
    if (r == kResultOk && *range_used && SearchHandle(context, &family, &handle) &&
        KeyOrderStale(context, family, handle))
        r = PrepareRangeOnce(context, file_info, index_info, requests, count, range_used, msg);
    return r;
}

DriverResult PositionAtFirstKey(DataFileContext *context, char *msg) {
    Searched x;
    if (Prepare(context, &x, msg) != kResultOk) return kResultCannotServe;
    return PositionAt(context, x, 0, true, msg);
}

DriverResult PositionAfterCurrentKey(DataFileContext *context, char *msg) {
    Searched x;
    if (Prepare(context, &x, msg) != kResultOk) return kResultCannotServe;
    if (x.shape.length < 1 || x.shape.length >= kKeyRoom) return CannotServe(kErrKeyLength, msg);
    // A text key as FoxPro leaves give it before its key type is set ends in
    // zero bytes where the key holds blanks.
    if (x.shape.type == 'C') {
        ReadState *s = context->read_state;
        for (int32_t i = 0; i < x.shape.length; ++i)
            if (s->lower_key[i] == 0) s->lower_key[i] = ' ';
    }
    return PositionAt(context, x, (uint16_t)x.shape.length, false, msg);
}

DriverResult AdvanceInIndex(DataFileContext *context, bool *end, char *msg) {
    *end = false;
    ReadState *s = context->read_state;
    if (context->index_kind == kIndexNone) {
        ++s->record_number;
        return kResultOk;
    }
    const IndexFamily *family = nullptr;
    int32_t handle = -1;
    if (!SearchHandle(context, &family, &handle)) return kResultCannotServe;
    // The key goes straight to the lower key area, where it stays for the
    // stop test (keys are shorter than the area).
    char *key = (char *)s->lower_key;
    int32_t record = 0;
    const KeyFilter *filter = (const KeyFilter *)s->key_filter;
    const size_t key_length = filter ? filter->key_length : 0;
    uint32_t pages = 0;
    int32_t status = NextInWalk(context, family, handle, key, &record, &pages);
    // Keys of null values lie within no range; a scanned range passes over
    // the keys outside it.
    while (status == 0 && ((s->skip_null_keys && (uint8_t)key[0] == kVfpKeyNull) ||
                           (filter && !KeyPasses(context, *filter, (const uint8_t *)key, record, key_length))))
        status = NextInWalk(context, family, handle, key, &record, &pages);
    NoteStepPages(context, pages);
    // A step that fails is a damaged index, not the end of the data.
    if (status < 0) return ReportEngineFailure(msg);
    EngineSetStatus(0);
    if (status != 0) {
        *end = true;
        return kResultOk;
    }
    s->record_number = record;
    return kResultOk;
}

int32_t LookAheadInIndex(DataFileContext *context, int32_t *records, int32_t room, int32_t *count) {
    *count = 0;
    const ReadState *s = context->read_state;
    const IndexFamily *family = nullptr;
    int32_t handle = -1;
    if (!SearchHandle(context, &family, &handle)) return 0;
    // None past the upper bound: the stop test's comparison, the bound's
    // side turned into the side of the keys past it.
    const RangeKeys *keys = (const RangeKeys *)s->bound_list;
    const char *stop = nullptr;
    int32_t stop_length = 0, stop_sign = 0;
    if (keys && s->bound_count > 0 && keys->upper.test != kTestNone) {
        const ScanBound &b = keys->upper;
        stop = (const char *)b.bytes;
        stop_length = b.length < keys->key_length ? b.length : keys->key_length;
        stop_sign = b.test == kTestAtMost || b.test == kTestBelow ? 1 : -1;
    }
    return family->look_ahead(handle, stop, stop_length, stop_sign, records, room, count);
}

DriverResult RecordPastBound(DataFileContext *context, bool *past, char *msg) {
    *past = false;
    const ReadState *s = context->read_state;
    const RangeKeys *keys = (const RangeKeys *)s->bound_list;
    if (!keys || s->bound_count == 0 || keys->upper.test == kTestNone) return kResultOk;
    const IndexFamily *family = nullptr;
    int32_t handle = -1;
    if (!SearchHandle(context, &family, &handle)) return kResultCannotServe;
    // The key the entry holds, as the index's searches compare it, over the
    // bound's length: a text bound acts as a prefix.
    const ScanBound &b = keys->upper;
    const uint16_t n = b.length < keys->key_length ? b.length : keys->key_length;
    int32_t cmp = 0;
    if (n > 0 && family->compare_keys(handle, (const char *)s->lower_key, (const char *)b.bytes, n, &cmp) < 0)
        return ReportEngineFailure(msg);
    EngineSetStatus(0);
    if (cmp == 0 && n < b.length) cmp = -1;  // a shorter key sorts before the bound
    *past = !OnSide(b.test, cmp);
    return kResultOk;
}

DriverResult PositionAtRangeStart(DataFileContext *context, char *msg) {
    ReadState *s = context->read_state;
    const RangeKeys *keys = (const RangeKeys *)s->bound_list;
    Searched x;
    if (Prepare(context, &x, msg) != kResultOk) return kResultCannotServe;
    if (!keys || keys->start_length == 0 || keys->start_length > kLowerKeySize)
        return PositionAt(context, x, 0, true, msg);
    memset(s->lower_key, 0, sizeof s->lower_key);
    memcpy(s->lower_key, keys->start, keys->start_length);
    return PositionAt(context, x, keys->start_length, keys->start_included != 0, msg);
}
