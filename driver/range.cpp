/* Reading through the attached index: the range the host asks for (a lower
 * key in the index's key format, upper bounds checked against each record),
 * the start position, the step to the next key and the test that ends a
 * range. Without an index a read goes in record-number order. */
#include <string.h>

#include "codepage.h"
#include "context.h"
#include "dbf.h"
#include "engine.h"
#include "families.h"

namespace {

/* A key buffer that holds any lower key with its terminator and whatever
 * key the engine writes back. */
enum { kSearchRoom = kLowerKeySize + 8 };

/* Room for a field value read for the stop test: bounds lie within the
 * upper key, so their fields are no longer than it (text plus terminator,
 * date text with terminator, double, logical byte). */
enum { kFieldRoom = kUpperKeySize + 16 };

DriverResult CannotServe(int32_t status, char *msg) {
    if (status < 0) {
        EngineSetStatus(status);
        LoadStatusMessage(msg);
    }
    EngineSetStatus(0);
    return kResultCannotServe;
}

char KeyTypeOf(uint16_t xbase_type) {
    switch (xbase_type) {
    case 'D': return 'D';
    case 'N': case 'F': return 'N';
    case 'L': return 'L';
    default: return 'C';
    }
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

char LogicalLetter(bool value, bool fox) {
    if (fox) return value ? 'T' : 'F';
    return value ? 'Y' : 'N';
}

bool LogicalOf(const void *value) {
    int16_t v;
    memcpy(&v, value, sizeof v);
    return v != 0;
}

/* The upper-bound form of a host value: text padded, the plain double, the
 * YYYYMMDD text, or the logical letter. Gives the part's size. */
uint16_t UpperPart(uint8_t *out, const HostFieldInfo &f, const void *value, bool fox, bool oem) {
    switch (f.host_type) {
    case kHostInteger: case kHostDouble: case kHostDouble7: {
        double v = NumberOf(f.host_type, value);
        memcpy(out, &v, sizeof v);
        return 8;
    }
    case kHostDate: {
        int32_t day;
        memcpy(&day, value, sizeof day);
        char text[9];
        DayNumberToText(day, text);
        memcpy(out, text, 8);
        return 8;
    }
    case kHostBoolean:
        out[0] = (uint8_t)LogicalLetter(LogicalOf(value), fox);
        return 1;
    default:
        TextPart(out, (const char *)value, f.value_size, oem);
        return f.value_size;
    }
}

/* The lower-key form of a host value in the index's key format. False when
 * the encoder refused the value. */
bool LowerPart(uint8_t *out, uint16_t *size, const HostFieldInfo &f, const void *value,
               const IndexFamily *family, int32_t handle, bool oem) {
    char key[kKeyRoom];
    memset(key, 0, sizeof key);
    int32_t n = 0;
    switch (f.host_type) {
    case kHostInteger: case kHostDouble: case kHostDouble7:
        if (family->key_from_number(handle, key, NumberOf(f.host_type, value), &n) < 0) return false;
        break;
    case kHostDate: {
        int32_t day;
        memcpy(&day, value, sizeof day);
        char text[9];
        DayNumberToText(day, text);
        if (family->key_from_date(handle, key, text, &n) < 0) return false;
        break;
    }
    case kHostBoolean:
        out[0] = (uint8_t)LogicalLetter(LogicalOf(value), family->kind == kIndexCdx);
        *size = 1;
        return true;
    default:
        TextPart(out, (const char *)value, f.value_size, oem);
        *size = f.value_size;
        return true;
    }
    EngineSetStatus(0);  // a rounding warning still gives the key
    if (n < 0 || n >= kKeyRoom) return false;
    memcpy(out, key, (size_t)n);
    *size = (uint16_t)n;
    return true;
}

void TrimBlanks(uint8_t *key, uint16_t from, uint16_t *length) {
    while (*length > from && key[*length - 1] == ' ') key[--*length] = '\0';
}

/* Positions the index at the first key not before the lower key (its first
 * length bytes) in reading order; with include clear, past the keys equal
 * to it. Length 0: the first key. */
DriverResult PositionAt(DataFileContext *c, uint16_t length, bool include, char key_type, char *msg) {
    ReadState *s = c->read_state;
    const IndexFamily *family = nullptr;
    int32_t handle = -1;
    if (!SearchHandle(c, &family, &handle)) return CannotServe(family ? kErrTagHandle : 0, msg);
    char key[kSearchRoom];
    memset(key, 0, sizeof key);
    int32_t record = 0;
    int32_t status;
    if (length == 0) {
        status = family->first(handle, key, &record);
        if (status < 0) return CannotServe(status, msg);
        // An empty index has nothing to deliver: the next step ends the read.
        s->positioned = status == 0 ? 1 : 0;
        if (status == 0) s->record_number = record;
        EngineSetStatus(0);
        c->index_order = 1;
        return kResultOk;
    }

    IndexDescription d = {};
    if (family->describe(handle, &d) < 0) return CannotServe(EngineGetStatus(), msg);
    const size_t compare = length < d.key_length ? length : (size_t)(d.key_length > 0 ? d.key_length : 0);
    // FoxPro keys compare by the key type: text as a prefix, padded with
    // blanks; an IDX as much as a CDX tag.
    if (family->set_key_type && family->set_key_type(handle, key_type) < 0)
        return CannotServe(EngineGetStatus(), msg);
    memcpy(key, s->lower_key, length);
    status = family->seek(handle, key, &record, kSeekExact);
    if (status < 0) return CannotServe(status, msg);
    EngineSetStatus(0);

    char step[kSearchRoom];
    int32_t step_record = 0;
    s->positioned = 0;
    const bool descending = s->ascending == 0;
    if (status == kWarnEmpty) {
        // Nothing to deliver.
    } else if (!ReadsBackwards(family, descending)) {
        // The first key not before the lower key: the one found, the first
        // key when every key comes after it, or the key after the one the
        // missed search stepped back to.
        bool have = false;
        if (status == 0 || status == kWarnNoMoreKeys) {
            have = true;
        } else if (status == kWarnKeyNotFound && descending && family->descending_miss_after) {
            // The search stayed on the key after the lower key, unless every
            // key comes before it (then on the last key, above it in bytes).
            have = memcmp(key, s->lower_key, compare) < 0;
        } else if (status == kWarnKeyNotFound) {
            have = family->next(handle, key, &record) == 0;
        }
        // With the lower value excluded, the keys that begin with it are
        // passed over; files whose searches compare whole keys have them
        // after a missed search too.
        while (have && !include && SameKey(family, key, s->lower_key, compare, key_type))
            have = family->next(handle, key, &record) == 0;
        if (have) {
            s->positioned = 1;
            s->record_number = record;
        }
    } else {
        // Keys kept ascending, read descending: the search stands on the
        // first equal key in file order, or on the greatest key below.
        if (status == 0 && include) {
            int32_t first = record;
            for (;;) {
                if (family->prev(handle, step, &step_record) != 0) break;
                if (!SameKey(family, step, s->lower_key, compare, key_type)) {
                    family->next(handle, step, &step_record);
                    break;
                }
                first = step_record;
            }
            s->positioned = 1;
            s->record_number = first;
        } else if (status == 0) {
            if (family->next(handle, step, &step_record) == 0) {
                s->positioned = 1;
                s->record_number = step_record;
            }
        } else if (status == kWarnKeyNotFound) {
            s->positioned = 1;
            s->record_number = record;
        }
        // 203: every key lies above the lower key, before it in reading
        // order: the next step ends the read.
    }
    EngineSetStatus(0);
    c->index_order = 1;
    return kResultOk;
}

/* Zero-terminated texts compared as unsigned bytes over at most n
 * characters. */
int CompareText(const uint8_t *a, const uint8_t *b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        if (a[i] == 0) return 0;
    }
    return 0;
}

}  // namespace

DriverResult PrepareRange(DataFileContext *context, HostFileInfo *file_info,
                          const HostIndexInfo *index_info, void *const *requests, uint16_t count,
                          uint16_t *range_used, char *msg) {
    ReadState *s = context->read_state;
    context->range_prepared = 0;
    s->bound_count = 0;
    s->upper_key_length = 0;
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
    if (EngineAlloc(&s->bound_list, sizeof(RangeBound) * count) != 0) {
        EngineSetStatus(0);
        return kResultMemory;
    }
    RangeBound *bounds = (RangeBound *)s->bound_list;
    s->positioned = 1;
    memset(s->lower_key, 0, sizeof s->lower_key);
    memset(s->upper_key, 0, sizeof s->upper_key);
    bool lower_grows = true, upper_grows = true, lower_included = true;
    bool failed = false, number_part = false, used = false;
    const bool oem = TableTextsAreOem(context->table);  // text bounds in the table's character set
    s->ascending = entry.ascending;
    uint16_t lower_length = 0;
    char key_type = 'C';
    const IndexFamily *family = nullptr;
    int32_t handle = -1;
    const bool searchable = SearchHandle(context, &family, &handle);
    const bool fox = context->index_kind == kIndexCdx;

    for (uint16_t k = 0; k < count; ++k) {
        const HostRangeRequest *request = (const HostRangeRequest *)requests[k];
        if (!request || request->has_condition == 0 || request->condition_kind != kRangeBetween) break;
        const HostValuePair *pair = request->values;
        if (!pair || k >= entry.key_field_count || !entry.key_fields) break;
        const uint16_t field = entry.key_fields[k];
        if (field >= file_info->field_count) break;
        const HostFieldInfo &f = file_info->fields[field];
        used = true;
        if (k == 0) key_type = KeyTypeOf(f.xbase_type);
        if (!IsText(f.host_type) && f.host_type != kHostBoolean) number_part = true;

        if (lower_grows && pair->low) {
            uint8_t part[kLowerKeySize];
            uint16_t size = 0;
            if (f.value_size > sizeof part || !searchable ||
                !LowerPart(part, &size, f, pair->low, family, handle, oem)) {
                EngineSetStatus(0);
                failed = true;
                break;
            }
            // The lower key never grows past its area: a range whose key
            // does not fit is read as the whole index.
            if (lower_length + size > kLowerKeySize) {
                failed = true;
                break;
            }
            memcpy(s->lower_key + lower_length, part, size);
            lower_length = (uint16_t)(lower_length + size);
        } else if (!pair->low) {
            lower_grows = false;
        }
        if (lower_grows && pair->low_included == 0) lower_included = false;

        uint8_t high[kUpperKeySize];
        uint16_t high_size = 0;
        if (upper_grows && pair->high) {
            if (f.value_size > sizeof high) {
                failed = true;
                break;
            }
            high_size = UpperPart(high, f, pair->high, fox, oem);
            if (s->upper_key_length + high_size > kUpperKeySize) {
                failed = true;
                break;
            }
            memcpy(s->upper_key + s->upper_key_length, high, high_size);
            RangeBound &b = bounds[s->bound_count++];
            b.field_number = field;
            b.position = s->upper_key_length;
            b.value_size = f.value_size;
            b.xbase_type = f.xbase_type;
            b.high_included = pair->high_included;
            s->upper_key_length = (uint16_t)(s->upper_key_length + high_size);
        } else if (!pair->high) {
            upper_grows = false;
        }
        bool equal = false;
        if (pair->low && pair->high && f.value_size <= kUpperKeySize) {
            uint8_t low[kUpperKeySize];
            if (high_size == 0) high_size = UpperPart(high, f, pair->high, fox, oem);
            equal = UpperPart(low, f, pair->low, fox, oem) == high_size &&
                    memcmp(low, high, high_size) == 0;
        }
        if (!equal) upper_grows = false;
        if (!lower_grows) break;
    }
    *range_used = used ? 1 : 0;

    if (used && number_part && entry.key_field_count >= 2) {
        s->bound_count = 0;
        *range_used = 0;
        return PositionAt(context, 0, true, key_type, msg);
    }
    if (!failed && used) {
        if (key_type == 'C') TrimBlanks(s->lower_key, 0, &lower_length);
        DriverResult r = PositionAt(context, lower_length, lower_included, key_type, msg);
        if (r != kResultOk) return r;
        if (key_type == 'C' && s->bound_count > 0) {
            const RangeBound &last = bounds[s->bound_count - 1];
            TrimBlanks(s->upper_key, last.position, &s->upper_key_length);
        }
        context->range_prepared = s->bound_count > 0 ? 1 : 0;
        return kResultOk;
    }
    // No usable request, or a part that could not be built: the whole index
    // is read, and the host is told that no range is in force.
    s->bound_count = 0;
    *range_used = 0;
    DriverResult r = PositionAt(context, 0, true, key_type, msg);
    return r;
}

DriverResult PositionAtFirstKey(DataFileContext *context, char *msg) {
    return PositionAt(context, 0, true, 'C', msg);
}

DriverResult AdvanceInIndex(DataFileContext *context, bool *end) {
    *end = false;
    ReadState *s = context->read_state;
    if (context->index_kind == kIndexNone) {
        ++s->record_number;
        return kResultOk;
    }
    const IndexFamily *family = nullptr;
    int32_t handle = -1;
    if (!SearchHandle(context, &family, &handle)) return kResultCannotServe;
    char key[kSearchRoom];
    int32_t record = 0;
    if (family->next(handle, key, &record) != 0) {
        EngineSetStatus(0);
        *end = true;
        return kResultOk;
    }
    s->record_number = record;
    return kResultOk;
}

DriverResult RecordPastBound(DataFileContext *context, bool *past, char *msg) {
    *past = false;
    const ReadState *s = context->read_state;
    const RangeBound *bounds = (const RangeBound *)s->bound_list;
    const bool fox = context->index_kind == kIndexCdx;
    for (uint16_t i = 0; bounds && i < s->bound_count; ++i) {
        const RangeBound &b = bounds[i];
        uint8_t value[kFieldRoom];
        memset(value, 0, sizeof value);
        if (DbfGetField(context->table, b.field_number, value) < 0) return ReportEngineFailure(msg);
        EngineSetStatus(0);
        const uint8_t *bound = s->upper_key + b.position;
        int cmp;
        switch (b.xbase_type) {
        case 'D':
            cmp = memcmp(value, bound, b.value_size < 8 ? b.value_size : 8);
            break;
        case 'N':
        case 'F': {
            double v, w;
            memcpy(&v, value, sizeof v);
            memcpy(&w, bound, sizeof w);
            cmp = v < w ? -1 : (v > w ? 1 : 0);
            break;
        }
        case 'L':
            // The record's logical value in the letters the bound is kept in.
            if (value[0] == 0 || value[0] == 1) value[0] = (uint8_t)LogicalLetter(value[0] == 1, fox);
            value[1] = 0;
            cmp = CompareText(value, bound, 1);
            break;
        default: {
            size_t n = 0;
            while (n < b.value_size && bound[n]) ++n;
            cmp = CompareText(value, bound, n);
            break;
        }
        }
        const bool included = b.high_included != 0;
        const bool beyond = s->ascending ? (included ? cmp > 0 : cmp >= 0) : (included ? cmp < 0 : cmp <= 0);
        if (beyond) {
            *past = true;
            return kResultOk;
        }
    }
    return kResultOk;
}
