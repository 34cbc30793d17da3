/* Lookups for linked tables: preparing a table for them, and delivering,
 * for a key value, the first and then each further record whose index key
 * matches it, one per call, converted as any record read. */
#include <string.h>

#include "context.h"
#include "dbf.h"
#include "engine.h"
#include "exports.h"
#include "families.h"
#include "vfpkeys.h"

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

bool IsTextType(char t) { return t != 'D' && t != 'N' && t != 'F' && t != 'L'; }

/* The file order continues from a found key in the direction the lookup
 * steps: FoxPro reads descending tags backwards, so their file order is the
 * tag's previous key. */
int32_t StepInFile(const DataFileContext *c, const IndexFamily *family, int32_t handle, char *key,
                   int32_t *record) {
    if (ReadsBackwards(family, c->descending != 0)) return family->prev(handle, key, record);
    return family->next(handle, key, record);
}

/* Whether a found key matches the lookup: the encoded key for dates and
 * numbers, the first byte for logicals, a prefix of the value's length (the
 * whole key when the value is empty or longer) for text. */
bool Matches(const IndexFamily *family, const ReadState *s, char type, const char *value, const char *found) {
    const size_t key_length = (size_t)(s->lookup_key_length - 1);
    if (s->lookup_vfp) {
        // Visual FoxPro keys: within the span, or the key itself; a text
        // behind a null byte as a prefix of its length.
        const uint8_t *k = (const uint8_t *)found;
        if (s->lookup_span)
            return memcmp(k, s->lookup_key, key_length) >= 0 && memcmp(k, s->upper_key, key_length) < 0;
        if (!IsTextType(type) || type == 'I' || type == 'Y' || type == 'B' || type == 'T')
            return memcmp(k, s->lookup_key, key_length) == 0;
        size_t n = 0;
        while (n < key_length - 1 && value[n]) ++n;
        return n == 0 ? memcmp(k, s->lookup_key, key_length) == 0 : memcmp(k, s->lookup_key, n + 1) == 0;
    }
    switch (type) {
    case 'D':
        return SameKey(family, s->lookup_key, found, key_length, 'D');
    case 'N': case 'F':
        return SameKey(family, s->lookup_key, found, key_length, 'N');
    case 'L':
        return s->lookup_key[0] == (uint8_t)found[0];
    default: {
        // The value is read up to its terminator only.
        size_t n = 0;
        while (n <= key_length && value[n]) ++n;
        if (n == 0) return memcmp(s->lookup_key, found, key_length) == 0;
        return memcmp(value, found, n < key_length ? n : key_length) == 0;
    }
    }
}

/* Builds the search key into the first lookup key buffer. 0, a warning
 * (no value to seek) or a negative status. */
int32_t BuildLookupKey(DataFileContext *c, const IndexFamily *family, int32_t handle, char type,
                       const void *value) {
    ReadState *s = c->read_state;
    const size_t key_length = (size_t)(s->lookup_key_length - 1);
    memset(s->lookup_key, 0, s->lookup_key_length);
    VfpKey vfp = {};
    s->lookup_vfp = 0;
    s->lookup_span = 0;
    if (VfpKeyOf(c, family, handle, &vfp) && (size_t)vfp.key_length == key_length &&
        key_length <= sizeof s->upper_key) {
        // A tag on a Visual FoxPro field: its keys, and how they compare.
        bool span = false;
        const int32_t status = VfpLookupKeys(vfp, type, value, s->lookup_key, s->upper_key, &span);
        if (status != 0) return status;
        if (family->set_key_type && family->set_key_type(handle, VfpKeyType(vfp)) < 0) return EngineGetStatus();
        s->lookup_vfp = 1;
        s->lookup_span = span ? 1 : 0;
        return EngineSetStatus(0);
    }
    char key[kKeyRoom];
    memset(key, 0, sizeof key);
    int32_t size = 0;
    switch (type) {
    case 'D': {
        char text[9];
        memset(text, 0, sizeof text);
        const char *v = (const char *)value;
        for (size_t i = 0; i < 8 && v[i]; ++i) text[i] = v[i];
        if (family->key_from_date(handle, key, text, &size) < 0) return EngineGetStatus();
        break;
    }
    case 'N': case 'F': {
        double v;
        memcpy(&v, value, sizeof v);
        if (family->key_from_number(handle, key, v, &size) < 0) return EngineGetStatus();
        break;
    }
    case 'L': {
        const uint8_t *v = (const uint8_t *)value;
        if (c->index_kind == kIndexCdx) {
            if (v[0] == '?') return EngineSetStatus(kWarnKeyNotFound);
            uint16_t word;
            memcpy(&word, value, sizeof word);
            key[0] = word != 0 ? 'T' : 'F';
            size = 1;
        } else {
            memcpy(key, value, 2);
            size = 2;
        }
        break;
    }
    default: {
        const char *v = (const char *)value;
        while ((size_t)size < key_length && v[size]) ++size;
        memcpy(key, v, (size_t)size);
        if (family->set_key_type && family->set_key_type(handle, 'C') < 0) return EngineGetStatus();
        break;
    }
    }
    EngineSetStatus(0);  // a rounding warning still gives the key
    const size_t n = (size_t)size < key_length ? (size_t)size : key_length;
    memcpy(s->lookup_key, key, n);
    return 0;
}

/* The first matching key. 0 with *found set, or 0 without a match, or 1. */
DriverResult SeekFirst(DataFileContext *c, char type, const char *value, bool *found, int32_t *record,
                       char *msg) {
    *found = false;
    ReadState *s = c->read_state;
    const IndexFamily *family = nullptr;
    int32_t handle = -1;
    if (!SearchHandle(c, &family, &handle)) return kResultCannotServe;
    int32_t status = BuildLookupKey(c, family, handle, type, value);
    if (status < 0) return ReportEngineFailure(msg);
    if (status > 0) {
        EngineSetStatus(0);
        return kResultOk;
    }
    // A descending index is searched for its first key not before the
    // value; a Clipper file, whose position search may stop inside a run of
    // equal keys, is searched exactly.
    const bool position = c->descending && c->index_kind != kIndexNtx;
    memcpy(s->found_key, s->lookup_key, s->lookup_key_length);
    char *key = (char *)s->found_key;
    status = family->seek(handle, key, record, position ? kSeekPosition : kSeekExact);
    if (status < 0) return ReportEngineFailure(msg);
    EngineSetStatus(0);
    if (status == 0 && !position) {
        *found = true;
        return kResultOk;
    }
    // Otherwise the key the search stands on, or the one after it, may still
    // match: the position search stops on the first key not before the
    // value, and files whose searches compare whole keys miss keys that only
    // begin with it. The key is compared as every later match is.
    bool have = false;
    if (status == 0 || status == kWarnNoMoreKeys) {
        have = true;
    } else if (status == kWarnKeyNotFound && c->descending && family->descending_miss_after) {
        have = true;
    } else if (status == kWarnKeyNotFound) {
        have = StepInFile(c, family, handle, key, record) == 0;
        if (EngineGetStatus() < 0) return ReportEngineFailure(msg);
    }
    EngineSetStatus(0);
    *found = have && Matches(family, s, type, value, key);
    return kResultOk;
}

/* The next matching key after the last one. */
DriverResult NextMatch(DataFileContext *c, char type, const char *value, bool *found, int32_t *record,
                       char *msg) {
    *found = false;
    ReadState *s = c->read_state;
    const IndexFamily *family = nullptr;
    int32_t handle = -1;
    if (!SearchHandle(c, &family, &handle)) return kResultCannotServe;
    char *key = (char *)s->found_key;
    int32_t status = StepInFile(c, family, handle, key, record);
    if (status < 0) return ReportEngineFailure(msg);
    if (status > 0) {
        EngineSetStatus(0);
        return kResultOk;
    }
    if (type == 'L' && c->index_kind == kIndexCdx) {
        // A logical tag is matched by the record's field of the tag's name.
        int32_t field = -1;
        for (;;) {
            if (DbfReadRecord(c->table, *record) < 0) return ReportEngineFailure(msg);
            if (field < 0 && DbfFieldNumber(c->table, &field, c->tag_name ? c->tag_name : "") < 0)
                return ReportEngineFailure(msg);
            uint8_t logical = 0;
            if (DbfGetField(c->table, field, &logical) < 0) return ReportEngineFailure(msg);
            EngineSetStatus(0);
            if (logical == (uint8_t)value[0]) break;
            status = StepInFile(c, family, handle, key, record);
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
                                                    const void *link_request,
                                                    const void *link_description, char *msg) {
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
    ReadState *s = context->read_state;
    s->lookup_key_length = (uint16_t)(d.key_length + 1);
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
                                                    uint16_t key_type, uint16_t first_call,
                                                    uint8_t *record, uint16_t *nulls, uint8_t *link,
                                                    uint16_t *link_nulls, uint16_t *got, char *msg) {
    if (!context || !context->read_state || !value || !got) return ReportStatus(kErrNullParameter, msg);
    *got = 0;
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
