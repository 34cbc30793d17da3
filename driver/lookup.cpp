/* Lookups for linked tables: preparing a table for them, and delivering,
 * for a key value, the first and then each further record whose index key
 * matches it, one per call, converted as any record read. */
#include <string.h>

#include "xbase.h"
#include "engine.h"
#include "exports.h"
#include "families.h"
#include "keyorder.h"
#include "steps.h"

namespace {

/* The host's link request and link description: a count, then the host's
 * own words; the second word of the description is the trim word. */
struct HostLinkRequest {
    uint16_t count;
};
struct HostLinkDescription {
    uint16_t host0;
    uint16_t trim_word;
};

char TypeLetter(uint16_t key_type) {
    char t = (char)(key_type & 0xFF);
    if (t >= 'a' && t <= 'z') t = (char)(t - 'a' + 'A');
    return t;
}

/* Whether the host gives a lookup value of this type letter as text to
 * match as a prefix ('T' date-time text matches as a moment). */
bool IsTextType(char t) {
    return t != 'D' && t != 'N' && t != 'F' && t != 'L' && t != 'I' && t != 'Y' && t != 'B' && t != 'T';
}

/* The lookup value as a search value, by the host's key type letter. False
 * when the value says it has none. */
bool LookupValueOf(char type, const void *value, size_t key_length, SearchValue *out) {
    *out = SearchValue{};
    out->decimals = -1;
    switch (type) {
    case 'D': {
        const char *v = (const char *)value;
        out->type = 'D';
        for (size_t i = 0; i < 8 && v[i]; ++i) out->date[i] = v[i];
        return true;
    }
    case 'N':
    case 'F':
    case 'Y':
    case 'B':
        out->type = 'N';
        memcpy(&out->number, value, sizeof out->number);
        return true;
    case 'I': {
        int32_t i;
        memcpy(&i, value, sizeof i);
        out->type = 'N';
        out->number = i;
        return true;
    }
    case 'L': {
        if (((const uint8_t *)value)[0] == '?') return false;
        uint16_t word;
        memcpy(&word, value, sizeof word);
        out->type = 'L';
        out->logical = word != 0;
        return true;
    }
    default: {
        // Text as long as the key; a date-time text as long as its own
        // form, whatever the key's length.
        const char *v = (const char *)value;
        const size_t limit = type == 'T' ? (size_t)kDbfDateTimeTextSize : key_length;
        size_t n = 0;
        while (n < limit && v[n]) ++n;
        out->type = 'C';
        out->text = (const uint8_t *)v;
        out->text_length = n;
        return true;
    }
    }
}

/* How a lookup searches a key that holds its field inverted (-QTY,
 * DESCEND(NAME)): by the key in its own form, or, for inverted forms the
 * driver does not build, by each record's field. */
enum : uint8_t { kInvertedBuilt = 1, kInvertedByField = 2 };

/* The shape of the lookup's key, as the preparation found it. */
SearchKeyShape LookupShape(const DataFileContext *c) {
    const ReadState *s = c->read_state;
    SearchKeyShape shape = {};
    shape.type = s->lookup_key_type;
    shape.length = s->lookup_key_length - 1;
    shape.decimals = s->lookup_key_decimals;
    shape.descending = c->descending != 0;
    shape.null_byte = s->lookup_key_null_byte != 0;
    shape.text_decimals = s->lookup_text_decimals;
    shape.collated = s->lookup_collated != 0;
    shape.inverted = s->lookup_inverted == kInvertedBuilt;
    return shape;
}

/* Builds the search key into the first lookup key buffer. 0, a warning
 * (no key holds the value) or a negative status. An empty text is the key
 * of blanks: it matches the records whose key is blank. */
int32_t BuildLookupKey(DataFileContext *c, const IndexFamily *family, int32_t handle, char type,
                       const void *value) {
    ReadState *s = c->read_state;
    const size_t key_length = (size_t)(s->lookup_key_length - 1);
    memset(s->lookup_key, 0, s->lookup_key_length);
    SearchValue v;
    if (!LookupValueOf(type, value, key_length, &v)) return EngineSetStatus(kWarnKeyNotFound);
    uint8_t blanks[kKeyRoom];
    if (v.type == 'C' && v.text_length == 0) {
        const size_t n = key_length - s->lookup_key_null_byte;
        memset(blanks, ' ', n);
        v.text = blanks;
        v.text_length = n;
    }
    const SearchKeyShape shape = LookupShape(c);
    if (family->set_key_type && family->set_key_type(handle, shape.type == 'X' ? 'C' : shape.type) < 0)
        return EngineGetStatus();
    char key[kKeyRoom], span_end[kKeyRoom];
    int32_t size = 0;
    SearchKeyOutcome outcome = kKeyExact;
    s->lookup_span = 0;
    if (BuildSearchKey(family, handle, shape, v, kRoundNone, key, sizeof key, &size, &outcome, span_end) < 0)
        return EngineGetStatus();
    if (outcome == kKeySpan && key_length <= sizeof s->upper_key) {
        // The keys from the value's first key up to the span's end match.
        memset(s->upper_key, 0, key_length);
        memcpy(s->upper_key, span_end, (size_t)size < key_length ? (size_t)size : key_length);
        s->lookup_span = 1;
    } else if (outcome != kKeyExact) {
        return EngineSetStatus(kWarnKeyNotFound);
    }
    const size_t n = (size_t)size < key_length ? (size_t)size : key_length;
    memcpy(s->lookup_key, key, n);
    return 0;
}

/* How many bytes of the lookup key a key must share to match: the text's
 * length for a text prefix (after a null byte), the whole key otherwise. */
size_t SearchedLength(const ReadState *s, char type, const char *value) {
    const size_t key_length = (size_t)(s->lookup_key_length - 1);
    const size_t prefix = s->lookup_key_null_byte;
    if (type == 'L') return 1 + prefix;
    if (!IsTextType(type)) return key_length;
    size_t n = 0;
    while (n + prefix < key_length && value[n]) ++n;
    return n == 0 ? key_length : n + prefix;
}

/* Whether a found key matches the lookup: the encoded key for dates and
 * numbers, the first byte for logicals, a prefix of the value's length (the
 * whole key when the value is empty or longer) for text. */
bool Matches(const IndexFamily *family, const ReadState *s, char type, const char *value, const char *found) {
    if (s->lookup_span) {
        // Within the span the value covers.
        const size_t key_length = (size_t)(s->lookup_key_length - 1);
        return memcmp(found, s->lookup_key, key_length) >= 0 && memcmp(found, s->upper_key, key_length) < 0;
    }
    const size_t n = SearchedLength(s, type, value);
    if (type == 'L' || IsTextType(type)) return memcmp(s->lookup_key, found, n) == 0;
    return SameKey(family, s->lookup_key, found, n, s->lookup_key_type);
}

/* The first key after every key that matches the lookup key, in file
 * order: the searched bytes followed by the highest bytes, or for a whole
 * key the next key in byte order. False when no key can follow it. */
bool KeyAfterMatches(const ReadState *s, size_t searched, char *out) {
    const size_t key_length = (size_t)(s->lookup_key_length - 1);
    memset(out, 0, kKeyRoom);
    if (s->lookup_span) {
        memcpy(out, s->upper_key, key_length);  // the span's end
        return true;
    }
    memcpy(out, s->lookup_key, key_length);
    if (searched < key_length) {
        memset(out + searched, 0xFF, key_length - searched);
        return true;
    }
    for (size_t i = key_length; i-- > 0;) {
        uint8_t *b = (uint8_t *)out + i;
        if (*b != 0xFF) {
            ++*b;
            return true;
        }
        *b = 0;
    }
    return false;
}

/* How a lookup finds its matches: by the tree search, by testing every key
 * in reading order (keys not in byte order), or by testing every record's
 * field key (keys of collation weights). */
enum LookupScan : uint8_t { kScanNone = 0, kScanKeys = 1, kScanFields = 2 };

/* Whether the record of a key matches a lookup by its field key: the
 * field's text begins with the value (the whole field for an empty value). */
bool FieldMatches(DataFileContext *c, const FieldKey &field, const char *value, int32_t record) {
    uint8_t text[kKeyRoom + 8];
    size_t n = 0;
    if (DbfReadRecord(c->table, record) < 0 || !FieldKeyText(c, field, text, sizeof text, &n)) {
        EngineSetStatus(0);
        return false;
    }
    EngineSetStatus(0);
    size_t m = 0;
    while (m < n && value[m]) ++m;
    if (m == 0) {
        while (m < n && text[m] == ' ') ++m;
        return m == n;
    }
    return memcmp(text, value, m) == 0;
}

/* Steps on in reading order from the key the index stands on (or from the
 * first key) to the next key that matches: 0 with *found, or a result. */
DriverResult ScanToMatch(DataFileContext *c, const IndexFamily *family, int32_t handle, char type,
                         const char *value, bool from_first, bool *found, int32_t *record, char *msg) {
    ReadState *s = c->read_state;
    char *key = (char *)s->found_key;
    FieldKey field = {-1, false};
    if (s->scan_lookup == kScanFields && !FieldKeyOf(c, family, handle, &field) &&
        !(s->lookup_inverted == kInvertedByField &&
          InvertedFieldKey(c, family, handle, &field.field, &field.upper)))
        return kResultOk;
    int32_t status = from_first ? family->first(handle, key, record) : family->next(handle, key, record);
    while (status == 0) {
        if (s->scan_lookup == kScanFields ? FieldMatches(c, field, value, *record)
                                          : Matches(family, s, type, value, key)) {
            *found = true;
            return kResultOk;
        }
        status = family->next(handle, key, record);
    }
    if (status < 0) return ReportEngineFailure(msg);
    EngineSetStatus(0);
    return kResultOk;
}

/* The first matching key in reading order. 0 with *found set, or 0 without
 * a match, or 1. */
DriverResult SeekFirstOnce(DataFileContext *c, char type, const char *value, bool *found, int32_t *record,
                           char *msg) {
    *found = false;
    ReadState *s = c->read_state;
    const IndexFamily *family = nullptr;
    int32_t handle = -1;
    if (!SearchHandle(c, &family, &handle)) return kResultCannotServe;
    // Keys of collation weights are matched by the record's field; keys
    // not in byte order by reading each in turn.
    const SearchKeyShape shape = LookupShape(c);
    bool in_order = true;
    if ((s->lookup_collated && IsTextType(type)) || s->lookup_inverted == kInvertedByField) {
        s->scan_lookup = kScanFields;
    } else {
        KeysInByteOrder(c, family, handle, shape, true, &in_order);
        s->scan_lookup = in_order ? kScanNone : kScanKeys;
    }
    if (s->scan_lookup == kScanFields) return ScanToMatch(c, family, handle, type, value, true, found, record, msg);
    int32_t status = BuildLookupKey(c, family, handle, type, value);
    if (status < 0) return ReportEngineFailure(msg);
    if (status > 0) {
        EngineSetStatus(0);
        return kResultOk;
    }
    if (s->scan_lookup == kScanKeys) return ScanToMatch(c, family, handle, type, value, true, found, record, msg);
    // The first key in reading order of those from the lookup key up to
    // the first key after its matches; it is compared as every later match
    // is (a search that compares whole keys meets keys that only begin with
    // the value, and a key not before the value need not match it).
    memcpy(s->found_key, s->lookup_key, s->lookup_key_length);
    char *key = (char *)s->found_key;
    char after[kKeyRoom];
    const bool bounded = KeyAfterMatches(s, SearchedLength(s, type, value), after);
    status = family->find(handle, key, record, bounded ? after : nullptr);
    if (status < 0) return ReportEngineFailure(msg);
    EngineSetStatus(0);
    *found = status == 0 && Matches(family, s, type, value, key);
    return kResultOk;
}

/* The logical field named like the context's open tag, or -1 when the
 * table has none (a field of that name of another type is no match). */
int32_t LogicalFieldOfTag(const DataFileContext *c) {
    int32_t field = -1;
    DbfFieldKind kind = {};
    const bool logical = c->tag_name && DbfFieldNumber(c->table, &field, c->tag_name) == 0 &&
                         DbfGetFieldKind(c->table, field, &kind) == 0 && kind.kind == kDbfKindLogical;
    EngineSetStatus(0);
    return logical ? field : -1;
}

/* The first match; the search again when its header refresh found the
 * index changed since its key order was found (the order is then found
 * anew). */
DriverResult SeekFirst(DataFileContext *c, char type, const char *value, bool *found, int32_t *record, char *msg) {
    DriverResult r = SeekFirstOnce(c, type, value, found, record, msg);
    const IndexFamily *family = nullptr;
    int32_t handle = -1;
    if (r == kResultOk && SearchHandle(c, &family, &handle) && KeyOrderStale(c, family, handle))
        r = SeekFirstOnce(c, type, value, found, record, msg);
    return r;
}

/* The next matching key after the last one, in reading order. */
DriverResult NextMatch(DataFileContext *c, char type, const char *value, bool *found, int32_t *record, char *msg) {
    *found = false;
    ReadState *s = c->read_state;
    const IndexFamily *family = nullptr;
    int32_t handle = -1;
    if (!SearchHandle(c, &family, &handle)) return kResultCannotServe;
    if (s->scan_lookup != kScanNone) return ScanToMatch(c, family, handle, type, value, false, found, record, msg);
    char *key = (char *)s->found_key;
    int32_t status = family->next(handle, key, record);
    if (status < 0) return ReportEngineFailure(msg);
    if (status > 0) {
        EngineSetStatus(0);
        return kResultOk;
    }
    const int32_t field = type == 'L' && family->logical_matched_by_field ? LogicalFieldOfTag(c) : -1;
    if (field >= 0) {
        // A logical tag is matched by the record's logical field of the
        // tag's name; every non-zero host word is true.
        uint16_t word;
        memcpy(&word, value, sizeof word);
        for (;;) {
            if (DbfReadRecord(c->table, *record) < 0) return ReportEngineFailure(msg);
            uint8_t logical = 0;
            if (DbfGetFieldSized(c->table, field, &logical, sizeof logical) < 0) return ReportEngineFailure(msg);
            EngineSetStatus(0);
            if ((logical == 1) == (word != 0)) break;
            status = family->next(handle, key, record);
            if (status < 0) return ReportEngineFailure(msg);
            if (status > 0) {
                EngineSetStatus(0);
                return kResultOk;
            }
        }
    }
    *found = Matches(family, s, type, value, key);
    return kResultOk;
}

}  // namespace

extern "C" {

DriverResult WINAPI InitDataFileAndIndexForReadV115(DataFileContext *context, HostFileInfo *file_info,
                                                    const void *link_request, const void *link_description,
                                                    char *msg) {
    if (!context) return ReportStatus(kErrNullParameter, msg);
    uint16_t used = 0;
    DriverResult r = InitDataFileForReadingVer17(context, file_info, nullptr, nullptr, 0, &used, msg);
    context->index_order = 0;  // lookups position every record themselves
    if (r != kResultOk) return r;
    const HostLinkRequest *request = (const HostLinkRequest *)link_request;
    if (!request || request->count == 0) return kResultOk;

    const IndexFamily *family = nullptr;
    int32_t handle = -1;
    if (!SearchHandle(context, &family, &handle)) {
        ReleaseReadState(context);
        return kResultCannotServe;
    }
    IndexDescription d = {};
    if (family->describe(handle, &d) < 0) {
        r = ReportEngineFailure(msg);
        ReleaseReadState(context);
        return r;
    }
    EngineSetStatus(0);
    if (d.key_length < 1 || d.key_length >= kKeyRoom) {
        r = ReportStatus(kErrKeyLength, msg);
        ReleaseReadState(context);
        return r;
    }
    SearchKeyShape shape = {};
    if (DescribeSearchKey(context, family, handle, &shape) < 0) {
        r = ReportEngineFailure(msg);
        ReleaseReadState(context);
        return r;
    }
    EngineSetStatus(0);
    ReadState *s = context->read_state;
    s->lookup_key_length = (uint16_t)(d.key_length + 1);
    s->lookup_key_type = shape.type;
    s->lookup_key_decimals = (uint8_t)(shape.decimals > 0 && shape.decimals < 256 ? shape.decimals : 0);
    s->lookup_key_null_byte = shape.null_byte ? 1 : 0;
    s->lookup_collated = shape.collated && shape.type == 'C' ? 1 : 0;
    s->lookup_text_decimals = (int8_t)(shape.text_decimals >= 0 && shape.text_decimals <= 100 ? shape.text_decimals
                                                                                              : -1);
    s->lookup_span = 0;
    s->lookup_inverted = 0;
    if (shape.inverted) {
        // An inverted form the driver does not build is matched by the
        // record's field; without a field to match, the key cannot be
        // looked up.
        int32_t field = -1;
        bool upper = false;
        if (shape.type == 'X' && !InvertedFieldKey(context, family, handle, &field, &upper)) {
            ReleaseReadState(context);
            return kResultCannotServe;
        }
        s->lookup_inverted = shape.type == 'X' ? kInvertedByField : kInvertedBuilt;
    }
    context->descending = (d.flags & kIndexDescending) ? 1 : 0;
    if (EngineAlloc(&s->lookup_key, s->lookup_key_length) != 0 ||
        EngineAlloc(&s->found_key, s->lookup_key_length) != 0) {
        EngineSetStatus(0);
        ReleaseReadState(context);
        return kResultMemory;
    }
    const HostLinkDescription *description = (const HostLinkDescription *)link_description;
    s->trim_word = description ? description->trim_word : 0;
    return kResultOk;
}

DriverResult WINAPI LookupMatchingRecurringRecVer15(DataFileContext *context, char *value, void *,
                                                    uint16_t key_type, uint16_t first_call, uint8_t *record,
                                                    uint16_t *nulls, uint8_t *link, uint16_t *link_nulls,
                                                    uint16_t *got, char *msg) {
    if (got) *got = 0;
    if (!context || !context->read_state || !value || !got) return ReportStatus(kErrNullParameter, msg);
    ReadState *s = context->read_state;
    if (!FamilyOf(context->index_kind) || !s->lookup_key || !s->found_key) return kResultCannotServe;
    const char type = TypeLetter(key_type);
    if (s->trim_word && IsTextType(type)) {
        size_t n = strlen(value);
        while (n > 0 && value[n - 1] == ' ') value[--n] = '\0';
        if (n == 0) return kResultOk;
    }

    bool found = false;
    int32_t number = 0;
    // A new lookup answers from the table as it is now: no record is kept
    // from the lookups before it.
    if (first_call) {
        if (DbfDropReadBlock(context->table) != 0 || DbfReadJumpsAlone(context->table) != 0)
            return ReportEngineFailure(msg);
        // Records that left the table before this lookup are no concern of
        // it: it reaches its records through the index as it is now.
        if (const DbfTable *t = DbfTableOf(context->table)) s->table_drops = (uint16_t)DbfDropCount(t);
    }
    DriverResult r = first_call ? SeekFirst(context, type, value, &found, &number, msg)
                                : NextMatch(context, type, value, &found, &number, msg);
    while (r == kResultOk && found) {
        if (s->record_limit >= 1 && s->records_delivered >= s->record_limit) return kResultOk;
        s->positioned = 1;
        s->record_number = number;
        s->stop_on_deleted = 1;
        int32_t skipped = 0;
        r = ReadNextRecurringRecordVer15(context, record, nulls, link, link_nulls, got, &skipped, msg);
        if (r != kResultOk || *got) return r;
        // The record is deleted (or unreadable): the next match stands in.
        r = NextMatch(context, type, value, &found, &number, msg);
    }
    return r;
}

}  // extern "C"
